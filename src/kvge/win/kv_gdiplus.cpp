// Paths and bitmaps drawn through the GDI+ flat API of the graphics module's table.
#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvge/kv_win_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Beyond this GDI+ coordinates lose their precision.
constexpr float kCoordinateLimit = 50000.0f;

float Clamp(float value) {
    return std::clamp(value, -kCoordinateLimit, kCoordinateLimit);
}

// The point to store for a path point: where the mapped point lies beyond the limit, the path
// point that maps to the clamped device point.
GpPointF ClampedPoint(float x, float y, const CKV_AffineMatrix* matrix, const CKV_AffineMatrix* inverse) {
    // The limit holds for device coordinates while the result stays in path space. With a scale of
    // 100, x = 600 maps to 60000, is clamped to 50000 and comes back through the inverse as 500.
    float mx = x, my = y;
    if (matrix) {
        matrix->TransformPoint(mx, my);
    }
    float cx = Clamp(mx), cy = Clamp(my);
    // A point in range is returned as it came, so ordinary paths pick up no rounding from the trip
    // through the matrix and back.
    if (cx == mx && cy == my) {
        return {x, y};
    }
    if (!matrix) {
        return {cx, cy};
    }
    if (!inverse) {
        return {x, y};
    }
    inverse->TransformPoint(cx, cy);
    return {cx, cy};
}

// An overflowing or NaN determinant is refused like a zero one, so SetReverse never divides by it.
bool Invertible(const CKV_AffineMatrix& m) {
    float det = m.a * m.d - m.b * m.c;
    return std::isfinite(det) && det != 0;
}

// A GDI+ graphics on the context that draws in device pixels.
GpGraphics* PixelGraphics(const CKV_GdiplusTable& gdip, HDC dc) {
    GpGraphics* graphics = nullptr;
    KV_GDIP(gdip, GdipCreateFromHDC)(dc, &graphics);
    KV_GDIP(gdip, GdipSetPageUnit)(graphics, UnitPixel);
    return graphics;
}

}  // namespace

// The array comes from new[] in KV_GdiplusDashPattern. It may go while the pen lives on, because
// GdipSetPenDashArray copies the values.
KV_GdiplusDashes::~KV_GdiplusDashes() {
    delete[] m_pPattern;
}

// Keeps a stroke about one device pixel wide at least. With X and Y units of 0.5 the minimum is 1
// / 0.5 = 2, so a line width of 1 becomes 2 in path space. Units of 0 leave the width as it is.
float KV_GdiplusPenWidth(const CKV_StrokeStyle* stroke, const CKV_AffineMatrix* matrix) {
    float width = stroke->m_LineWidth;
    float minimum = 1.0f;
    if (matrix) {
        float units = (matrix->GetXUnit() + matrix->GetYUnit()) * 0.5f;
        minimum = units > 0 ? 1.0f / units : width;
    }
    return width < minimum ? minimum : width;
}

// Turns the dash array into on/off pairs measured in pen widths, so width must be the one the pen
// is made with. False means a solid line. True can come with a count of 0, when each pair had a
// zero part, so the caller tests the count.
bool KV_GdiplusDashPattern(const CKV_StrokeStyle* stroke, float width, KV_GdiplusDashes& dashes) {
    int n = stroke->m_DashCount;
    if (n <= 0 || !stroke->m_DashArray) {
        return false;
    }
    bool extended = stroke->m_LineCap == CKV_StrokeStyle::LineCapRound ||
                    stroke->m_LineCap == CKV_StrokeStyle::LineCapSquare;
    // An odd count is rounded up: three entries give two pairs. The final entry then serves as
    // both dash and gap, so a lone 3 means 3 on, 3 off.
    int pairs = (n + 1) / 2;
    dashes.m_pPattern = new float[static_cast<size_t>(pairs) * 2];
    if (!dashes.m_pPattern) {
        return false;
    }
    float carryOn = 0, carryOff = 0;
    for (int j = 0; j < n; j += 2) {
        float on = stroke->m_DashArray[j] / width;
        float off = stroke->m_DashArray[j + 1 < n ? j + 1 : j] / width;
        // At width 2, a dash of 6 and a gap of 4 come to 3 and 2, then to 4 and 1 here. The dash
        // gains what the gap loses, which keeps the period.
        if (extended) {
            // Caps lengthen each dash by half a width at both ends.
            off = off < 1 ? 0 : off - 1;
            on += 1;
        }
        // GDI+ refuses dash entries of 0, so such a pair is added to the last stored one or, when
        // there is none yet, carried into the next. At width 1 with flat caps, 3, 0, 2, 4 becomes
        // the single pair 5, 4.
        if (on == 0 || off == 0) {
            if (dashes.m_Count) {
                dashes.m_pPattern[dashes.m_Count - 2] += on;
                dashes.m_pPattern[dashes.m_Count - 1] += off;
            } else {
                carryOn += on;
                carryOff += off;
            }
            continue;
        }
        dashes.m_pPattern[dashes.m_Count++] = on + carryOn;
        dashes.m_pPattern[dashes.m_Count++] = off + carryOff;
        carryOn = carryOff = 0;
    }
    float offset = stroke->m_DashPhase;
    if (extended) {
        offset = offset < 0.5f ? 0 : offset - 0.5f;
    }
    dashes.m_Offset = offset;
    return true;
}

// The caller owns the pen and frees it with GdipDeletePen. Null comes back when GDI+ is not loaded
// or the pen cannot be created.
GpPen* KV_GdiplusPenFromStyle(const CKV_StrokeStyle* stroke, const CKV_AffineMatrix* matrix, uint32_t argb) {
    const CKV_GdiplusTable* table = KV_LoadedGdiplusTable();
    if (!table) {
        return nullptr;
    }
    const CKV_GdiplusTable& gdip = *table;
    float width = KV_GdiplusPenWidth(stroke, matrix);
    GpPen* pen = nullptr;
    // UnitWorld makes the width scale with the world transform, which is why KV_GdiplusPenWidth
    // works out its minimum in path units.
    KV_GDIP(gdip, GdipCreatePen1)(argb, width, UnitWorld, &pen);
    if (!pen) {
        return nullptr;
    }
    GpLineCap cap = LineCapFlat;
    GpDashCap dashCap = DashCapFlat;
    if (stroke->m_LineCap == CKV_StrokeStyle::LineCapRound) {
        cap = LineCapRound;
        dashCap = DashCapRound;
    } else if (stroke->m_LineCap == CKV_StrokeStyle::LineCapSquare) {
        // GDI+ has no square dash cap. Dash ends stay flat, and the longer dashes from
        // KV_GdiplusDashPattern give the square look.
        cap = LineCapSquare;
    }
    KV_GDIP(gdip, GdipSetPenLineCap197819)(pen, cap, cap, dashCap);
    GpLineJoin join = stroke->m_LineJoin == CKV_StrokeStyle::LineJoinRound   ? LineJoinRound
               : stroke->m_LineJoin == CKV_StrokeStyle::LineJoinBevel ? LineJoinBevel
                                                                      : LineJoinMiterClipped;
    KV_GDIP(gdip, GdipSetPenLineJoin)(pen, join);
    KV_GdiplusDashes dashes;
    if (KV_GdiplusDashPattern(stroke, width, dashes)) {
        if (dashes.m_Count) {
            KV_GDIP(gdip, GdipSetPenDashArray)(pen, dashes.m_pPattern, dashes.m_Count);
        }
        KV_GDIP(gdip, GdipSetPenDashOffset)(pen, dashes.m_Offset);
    }
    KV_GDIP(gdip, GdipSetPenMiterLimit)(pen, stroke->m_MiterLimit);
    return pen;
}

// Looks for two corners less than 1.5 device pixels apart; 2.25 is that distance squared. The
// first output is the corner outside the close pair, the second one of the pair: (0,0), (100,0),
// (100,1) give 0 and 1. Needs at least three points, and leaves both outputs alone when it returns
// 0.
int KV_IsThinTriangle(const KV_PathPoint* points, const CKV_AffineMatrix* matrix, int& first, int& second) {
    static constexpr int kPairs[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (int k = 0; k < 3; k++) {
        float x1 = points[kPairs[k][0]].m_PointX, y1 = points[kPairs[k][0]].m_PointY;
        float x2 = points[kPairs[k][1]].m_PointX, y2 = points[kPairs[k][1]].m_PointY;
        if (matrix) {
            matrix->TransformPoint(x1, y1);
            matrix->TransformPoint(x2, y2);
        }
        float dx = x1 - x2, dy = y1 - y2;
        if (dx * dx + dy * dy < 2.25f) {
            first = k;
            second = kPairs[k][0];
            return 1;
        }
    }
    return 0;
}

// Fills first and strokes on top, so that the fill does not cover the inner half of the stroke. An
// empty path counts as drawn and returns 1; 0 means GDI+ is not loaded or the path object could
// not be made.
int KV_GdiplusDrawPath(HDC dc, const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                       const CKV_StrokeStyle* stroke, uint32_t fillArgb, uint32_t strokeArgb, int fillMode) {
    int n = path->GetPointCount();
    if (n == 0) {
        return 1;
    }
    const CKV_GdiplusTable* table = KV_LoadedGdiplusTable();
    if (!table) {
        return 0;
    }
    const CKV_GdiplusTable& gdip = *table;
    GpGraphics* graphics = PixelGraphics(gdip, dc);
    KV_GDIP(gdip, GdipSetPixelOffsetMode)(graphics, PixelOffsetModeHalf);
    GpMatrix* gpMatrix = nullptr;
    CKV_AffineMatrix inverse;
    bool haveInverse = false;
    if (matrix) {
        KV_GDIP(gdip, GdipCreateMatrix2)(matrix->a, matrix->b, matrix->c, matrix->d, matrix->e, matrix->f,
                                         &gpMatrix);
        // GDI+ applies the matrix itself, so the points below are passed in path space; the
        // inverse serves only to clamp them.
        KV_GDIP(gdip, GdipSetWorldTransform)(graphics, gpMatrix);
        if (Invertible(*matrix)) {
            inverse.SetReverse(*matrix);
            haveInverse = true;
        }
    }

    std::vector<GpPointF> points(static_cast<size_t>(n));
    std::vector<uint8_t> types(static_cast<size_t>(n));
    const KV_PathPoint* source = path->GetPoints();
    int subpaths = 0;
    int subpathStart = 0;
    int lastClosed = -1;  // the closed point of the current subpath that keeps the close bit
    bool straight = true;
    for (int i = 0; i < n; i++) {
        const KV_PathPoint& point = source[i];
        points[i] = ClampedPoint(point.m_PointX, point.m_PointY, matrix, haveInverse ? &inverse : nullptr);
        int type = point.Type();
        if (type == KV_PATH_MOVETO) {
            types[i] = PathPointTypeStart;
            subpaths++;
            subpathStart = i;
            lastClosed = -1;
            continue;
        }
        if (type == KV_PATH_LINETO) {
            types[i] = PathPointTypeLine;
            // A path from outside may start without a move-to: its first point has no previous one.
            const KV_PathPoint& previous = source[i > 0 ? i - 1 : 0];
            bool lastOfSubpath = i == n - 1 || source[i + 1].Type() == KV_PATH_MOVETO;
            if (i > 0 && previous.Type() == KV_PATH_MOVETO && lastOfSubpath && point.SamePlace(previous)) {
                // A one-segment subpath of zero length still shows as a dot.
                points[i].X += 0.01f;
                continue;
            }
            if (point.m_PointX != previous.m_PointX && point.m_PointY != previous.m_PointY) {
                straight = false;
            }
        } else {
            types[i] = PathPointTypeBezier;
            straight = false;
        }
        if (point.m_Flag & KV_PATH_CLOSEFIGURE) {
            types[i] |= PathPointTypeCloseSubpath;
            // Only the last flagged point of a subpath may end the figure. If points 3 and 5 are
            // both flagged, point 3 loses its bit when 5 is reached; otherwise GDI+ would close
            // the figure at 3 already.
            if (lastClosed >= 0) {
                types[lastClosed] &= static_cast<uint8_t>(~PathPointTypeCloseSubpath);
            }
            lastClosed = i;
            const KV_PathPoint& start = source[subpathStart];
            if (point.m_PointX != start.m_PointX && point.m_PointY != start.m_PointY) {
                straight = false;
            }
        }
    }

    int rule = fillMode & KV_FILL_RULE_MASK;
    // Unless the flag forbids it, smoothing is on for slanted or curved paths, for fills and for
    // strokes wider than 2. Thin horizontal and vertical lines stay unsmoothed, as they could blur
    // across two pixel rows.
    if (!(fillMode & KV_FILL_NO_ANTIALIAS) && (!straight || rule || (stroke && stroke->m_LineWidth > 2.0f))) {
        KV_GDIP(gdip, GdipSetSmoothingMode)(graphics, SmoothingModeAntiAlias);
    }

    int result = 1;
    GpPath* gpPath = nullptr;
    int first = 0, second = 0;
    GpFillMode gpFill = rule == KV_FILL_ALTERNATE ? FillModeAlternate : FillModeWinding;
    // Four points are taken as three corners and a closing point; KV_IsThinTriangle reads the
    // first three. gpPath stays null on this branch, so the release below has to test it.
    if (n == 4 && !stroke && KV_IsThinTriangle(source, matrix, first, second)) {
        // A sliver of a triangle is drawn as the line it looks like.
        GpPen* pen = nullptr;
        KV_GDIP(gdip, GdipCreatePen1)(fillArgb, 1.0f, UnitPixel, &pen);
        KV_GDIP(gdip, GdipDrawLineI)(
            graphics, pen, KV_RoundToInt(points[first].X), KV_RoundToInt(points[first].Y),
            KV_RoundToInt(points[second].X), KV_RoundToInt(points[second].Y));
        KV_GDIP(gdip, GdipDeletePen)(pen);
    } else {
        KV_GDIP(gdip, GdipCreatePath2)(points.data(), types.data(), n, gpFill, &gpPath);
        if (!gpPath) {
            result = 0;
        } else {
            if (rule) {
                GpSolidFill* brush = nullptr;
                KV_GDIP(gdip, GdipCreateSolidFill)(fillArgb, &brush);
                KV_GDIP(gdip, GdipSetPathFillMode)(gpPath, gpFill);
                KV_GDIP(gdip, GdipFillPath)(graphics, reinterpret_cast<GpBrush*>(brush), gpPath);
                KV_GDIP(gdip, GdipDeleteBrush)(reinterpret_cast<GpBrush*>(brush));
            }
            // A stroke of alpha 0 changes no pixel; stroking it would only cost time.
            if (stroke && (strokeArgb >> 24)) {
                GpPen* pen = KV_GdiplusPenFromStyle(stroke, matrix, strokeArgb);
                if (subpaths == 1) {
                    KV_GDIP(gdip, GdipDrawPath)(graphics, pen, gpPath);
                } else {
                    // Each subpath on its own, so that dashes restart at every subpath.
                    for (int start = 0; start < n;) {
                        int end = start + 1;
                        // Comparing the whole byte is enough, since a start point never gets the
                        // close bit. Types start, line, start, line, line are cut into points 0-1
                        // and 2-4.
                        while (end < n && types[end] != PathPointTypeStart) {
                            end++;
                        }
                        GpPath* part = nullptr;
                        KV_GDIP(gdip, GdipCreatePath2)(&points[start], &types[start],
                                                                               end - start, gpFill, &part);
                        if (part) {
                            KV_GDIP(gdip, GdipDrawPath)(graphics, pen, part);
                            KV_GDIP(gdip, GdipDeletePath)(part);
                        }
                        start = end;
                    }
                }
                KV_GDIP(gdip, GdipDeletePen)(pen);
            }
        }
    }
    if (gpMatrix) {
        KV_GDIP(gdip, GdipDeleteMatrix)(gpMatrix);
    }
    if (gpPath) {
        KV_GDIP(gdip, GdipDeletePath)(gpPath);
    }
    KV_GDIP(gdip, GdipDeleteGraphics)(graphics);
    return result;
}

// The source rectangle has to lie within the bitmap, as the pixel address is computed from it
// without a check.
void KV_GdiplusDrawBitmap(GpGraphics* graphics, const CKV_DIBitmap* bitmap, const CKV_IntRect* srcRect, int left, int top,
                          int width, int height) {
    const CKV_GdiplusTable* table = KV_LoadedGdiplusTable();
    if (!table) {
        return;
    }
    const CKV_GdiplusTable& gdip = *table;
    CKV_IntRect src = *srcRect;
    CKV_DIBitmap* owned = nullptr;
    int format = bitmap->GetFormat();
    if (format == KV_DIB_8bppRgba || format == KV_DIB_Rgba) {
        // Alpha held in a separate mask: GDI+ takes it only within the pixels.
        owned = bitmap->CopyAsFormat(KV_DIB_Argb, &src, nullptr);
    } else if (bitmap->GetBPP() == 1 && src.left % 8 != 0) {
        // A scan line handed to GDI+ begins on a whole byte. At left = 10 the first pixel lies two
        // bits into byte 1, so the region is copied to start at column 0; left = 16 needs no copy.
        owned = bitmap->CopyRegion(&src);
    }
    if (owned) {
        bitmap = owned;
        src = CKV_IntRect(0, 0, src.right - src.left, src.bottom - src.top);
        format = bitmap->GetFormat();
    }
    PixelFormat pixelFormat = 0;
    switch (format) {
        case KV_DIB_1bppRgb: pixelFormat = PixelFormat1bppIndexed; break;
        case KV_DIB_8bppRgb: pixelFormat = PixelFormat8bppIndexed; break;
        case KV_DIB_Rgb: pixelFormat = PixelFormat24bppRGB; break;
        case KV_DIB_Rgb32: pixelFormat = PixelFormat32bppRGB; break;
        case KV_DIB_Argb: pixelFormat = PixelFormat32bppARGB; break;
        default: break;
    }
    uint8_t* buffer = bitmap->GetBuffer();
    if (pixelFormat && buffer) {
        uint8_t* first = buffer + static_cast<size_t>(src.top) * bitmap->GetPitch() +
                         static_cast<size_t>(src.left) * bitmap->GetBPP() / 8;
        GpBitmap* image = nullptr;
        // GDI+ does not copy the pixels but reads them from this buffer, so the image has to be
        // disposed of before the owned copy is deleted.
        KV_GDIP(gdip, GdipCreateBitmapFromScan0)(
            src.right - src.left, src.bottom - src.top, static_cast<int>(bitmap->GetPitch()), pixelFormat, first,
            &image);
        if (image) {
            if (pixelFormat == PixelFormat8bppIndexed) {
                // A ColorPalette: flags, count, then the entries.
                uint32_t palette[2 + 256] = {0, 256};
                for (int i = 0; i < 256; i++) {
                    palette[2 + i] = bitmap->PaletteArgb(i);
                }
                KV_GDIP(gdip, GdipSetImagePalette)(reinterpret_cast<GpImage*>(image), reinterpret_cast<const ColorPalette*>(palette));
            }
            // The points are the target's top left, top right and bottom left corners. A negative
            // extent grows by one pixel: left = 100 and width = -50 put the second corner at x =
            // 49.
            int w = width < 0 ? width - 1 : width;
            int h = height < 0 ? height - 1 : height;
            GpPoint dest[3] = {{left, top}, {left + w, top}, {left, top + h}};
            KV_GDIP(gdip, GdipDrawImagePointsI)(graphics, reinterpret_cast<GpImage*>(image), dest, 3);
            KV_GDIP(gdip, GdipDisposeImage)(reinterpret_cast<GpImage*>(image));
        }
    }
    delete owned;
}

int KV_GdiplusStretchBitmap(HDC dc, const CKV_DIBitmap* bitmap, int left, int top, int width, int height) {
    const CKV_GdiplusTable* table = KV_LoadedGdiplusTable();
    if (!table) {
        return 1;
    }
    const CKV_GdiplusTable& gdip = *table;
    GpGraphics* graphics = PixelGraphics(gdip, dc);
    int bw = bitmap->GetWidth(), bh = bitmap->GetHeight();
    // Bilinear is used only when both sides grow to at least twice the source. From 100 x 100, a
    // target of 150 x 150 gives 75 < 100 and high quality; 200 x 200 gives bilinear.
    InterpolationMode mode = (std::abs(width) / 2 < bw || std::abs(height) / 2 < bh) ? InterpolationModeHighQuality
                                                                       : InterpolationModeBilinear;
    KV_GDIP(gdip, GdipSetInterpolationMode)(graphics, mode);
    CKV_IntRect src(0, 0, bw, bh);
    KV_GdiplusDrawBitmap(graphics, bitmap, &src, left, top, width, height);
    KV_GDIP(gdip, GdipDeleteGraphics)(graphics);
    return 1;
}
