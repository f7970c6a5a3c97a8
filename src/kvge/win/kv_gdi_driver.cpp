// The GDI device and display drivers: capabilities, saved states, clipping, paths, rectangles
// and hairlines through GDI, paths anti-aliased through GDI+ where it is loaded.
#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_win_device.h"
#include "kvge/kv_win_support.h"
#include "kvge/kv_ge_module.h"

#include <cmath>
#include <vector>

namespace {

// Differs from StrokeArgb only in the flag: bit 24 is set here, while the stroke variant clears
// that bit and those above it. That is how KV_ColorToArgb is told which of the two colours is
// meant.
uint32_t FillArgb(uint32_t color, int alphaFlag, void* iccTransform) {
    uint32_t argb;
    KV_ColorToArgb(argb, color, alphaFlag | (1 << 24), iccTransform);
    return argb;
}

uint32_t StrokeArgb(uint32_t color, int alphaFlag, void* iccTransform) {
    uint32_t argb;
    KV_ColorToArgb(argb, color, alphaFlag & 0xFFFFFF, iccTransform);
    return argb;
}

// The alpha is discarded because a COLORREF has no place for it. Callers that care about
// transparency must look at the ARGB value first.
KV_COLORREF ColorrefOf(uint32_t argb) {
    int alpha;
    KV_COLORREF colorref;
    KV_ArgbToColorref(argb, alpha, colorref);
    return colorref;
}

// A null matrix leaves the point as it is, so callers need no check of their own.
void MapPoint(const CKV_AffineMatrix* matrix, float& x, float& y) {
    if (matrix) {
        matrix->TransformPoint(x, y);
    }
}

}  // namespace

CKV_WinDCDevice::CKV_WinDCDevice(HDC dc, int postScriptColor) {
    // A null driver is possible for printers, plotters and enhanced metafiles. The device then
    // stays without one.
    IKV_RenderDeviceDriver* driver = KV_CreateDriverForDC(dc, postScriptColor);
    if (driver) {
        AttachDriver(driver);
    }
}

IKV_RenderDeviceDriver* KV_CreateDriverForDC(HDC dc, int postScriptColor) {
    (void)postScriptColor;  // taken by the PostScript driver
    int technology = GetDeviceCaps(dc, TECHNOLOGY);
    DWORD objectType = GetObjectType(dc);
    // A context counts as a display unless it belongs to a raster printer or plotter or records an
    // enhanced metafile. Memory contexts are judged by the same technology value.
    if (technology != DT_RASPRINTER && technology != DT_PLOTTER && objectType != OBJ_ENHMETADC) {
        auto* driver = new CGdiDisplayDriver(dc);
        if (driver && KV_IsGdiplusLoaded()) {
            // The constructor sets only the basic capabilities. Alpha paths and images are added
            // here because they depend on GDI+ being loaded when the driver is created.
            driver->m_RenderCaps |= KV_RENDER_ALPHA_PATH | KV_RENDER_ALPHA_IMAGE;
        }
        return driver;
    }
    // Printers get the PostScript driver at a reported level, else the GDI printer driver;
    // neither is part of the engine yet.
    KV_PostScriptLevel(dc);
    return nullptr;
}

namespace {

bool EscapeSupported(HDC dc, int escape) {
    // QUERYESCSUPPORT takes the number of the escape in question as its input data. A positive
    // answer means that the driver implements it.
    return ExtEscape(dc, QUERYESCSUPPORT, sizeof(escape), reinterpret_cast<const char*>(&escape), 0, nullptr) > 0;
}

// The level GET_PS_FEATURESETTING reports, 0 when it answers none.
int AskLevel(HDC dc) {
    int feature = FEATURESETTING_PSLEVEL;
    int level = 0;
    int answer = ExtEscape(dc, GET_PS_FEATURESETTING, sizeof(feature), reinterpret_cast<const char*>(&feature),
                           sizeof(level), reinterpret_cast<char*>(&level));
    // Both the call and the value must be positive, so a driver that succeeds without filling in a
    // level counts as giving none.
    return answer > 0 && level > 0 ? level : 0;
}

}  // namespace

// Returns 0 for a context that is not a raster printer or shows no PostScript support. Otherwise
// it gives the reported level, or 2 when support is evident but no level is given. The level is
// asked for up to twice, before and after the driver is put into GDI-centric mode, since it may
// answer only once identified.
int KV_PostScriptLevel(HDC dc) {
    if (GetDeviceCaps(dc, TECHNOLOGY) != DT_RASPRINTER) {
        return 0;
    }
    bool featureSetting = EscapeSupported(dc, GET_PS_FEATURESETTING);
    if (featureSetting) {
        if (int level = AskLevel(dc)) {
            return level;
        }
    }
    // Without the identify escape, support for POSTSCRIPT_DATA alone is taken as proof of
    // PostScript, with the fallback level 2.
    if (!EscapeSupported(dc, POSTSCRIPT_IDENTIFY)) {
        return EscapeSupported(dc, POSTSCRIPT_DATA) ? 2 : 0;
    }
    DWORD mode = PSIDENT_GDICENTRIC;
    if (ExtEscape(dc, POSTSCRIPT_IDENTIFY, sizeof(mode), reinterpret_cast<const char*>(&mode), 0, nullptr) <= 0) {
        return 2;
    }
    if (featureSetting) {
        if (int level = AskLevel(dc)) {
            return level;
        }
    }
    return 2;
}

// Reads the depth and size once, and the other methods rely on these stored values. For a memory
// context they come from the selected bitmap, because GetDeviceCaps would describe the device the
// context is compatible with.
CGdiDeviceDriver::CGdiDeviceDriver(HDC dc, int deviceClass) : m_hDC(dc), m_DeviceClass(deviceClass) {
    SetStretchBltMode(dc, KV_IsNTFamily() ? HALFTONE : COLORONCOLOR);
    if (GetObjectType(dc) == OBJ_MEMDC) {
        // The selected bitmap comes out when another is selected in its place.
        HBITMAP probe = CreateBitmap(1, 1, 1, 1, nullptr);
        // A monochrome bitmap can be selected into any memory context. SelectObject returns the
        // bitmap it displaces, which is the one to measure.
        HGDIOBJ selected = SelectObject(dc, probe);
        BITMAP info = {};
        GetObjectA(selected, sizeof(info), &info);
        m_nBitsPerPixel = info.bmBitsPixel;
        m_Width = info.bmWidth;
        m_Height = std::abs(info.bmHeight);
        // The original bitmap goes back first: the caller still draws on it, and the probe cannot
        // be deleted while it is selected.
        SelectObject(dc, selected);
        DeleteObject(probe);
    } else {
        m_nBitsPerPixel = GetDeviceCaps(dc, BITSPIXEL);
        m_Width = GetDeviceCaps(dc, HORZRES);
        m_Height = GetDeviceCaps(dc, VERTRES);
    }
    // Reading pixels back is announced for displays only. The capability decides what callers of
    // QueryCaps may ask for.
    m_RenderCaps = KV_RENDER_BIT_MASK | (deviceClass == KV_DEVICE_DISPLAY ? KV_RENDER_GET_BITS : 0);
}

// An unknown id gives 0, which for the render capabilities would mean that none are present.
int CGdiDeviceDriver::QueryCaps(int capsId) const {
    switch (capsId) {
        case KV_CAPS_DEVICE_CLASS: return m_DeviceClass;
        case KV_CAPS_PIXEL_WIDTH: return m_Width;
        case KV_CAPS_PIXEL_HEIGHT: return m_Height;
        case KV_CAPS_BITS_PIXEL: return m_nBitsPerPixel;
        case KV_CAPS_RENDER_CAPS: return m_RenderCaps;
        default: return 0;
    }
}

void CGdiDeviceDriver::PushState() {
    SaveDC(m_hDC);
}

int CGdiDeviceDriver::PopState(int keepSaved) {
    // -1 restores the most recently saved state and removes it from the stack. With keepSaved it
    // is saved again at once, so a further PopState can return to the same state.
    int result = RestoreDC(m_hDC, -1);
    if (keepSaved) {
        result = SaveDC(m_hDC);
    }
    return result;
}

int CGdiDeviceDriver::QueryClipBox(CKV_IntRect* rect) {
    RECT box = {};
    int result = GetClipBox(m_hDC, &box);
    *rect = CKV_IntRect(box.left, box.top, box.right, box.bottom);
    // This is the region type from GetClipBox, not a plain success flag: 0 is an error, while an
    // empty clip still gives a nonzero value and an empty rectangle.
    return result;
}

// Returns a copy of the clip region that the caller must release, for example through
// DeleteGdiObject. Null stands for no clip region or a failed query. GetClipRgn fills an existing
// region and does not create one, hence the 1 by 1 placeholder.
HRGN CGdiDeviceDriver::GetClipRegionHandle() {
    HRGN region = CreateRectRgn(0, 0, 1, 1);
    if (GetClipRgn(m_hDC, region) == 1) {
        return region;
    }
    DeleteObject(region);
    return nullptr;
}

int CGdiDeviceDriver::SelectClipRegionHandle(HRGN region) {
    // GDI uses a copy of the region, so the caller keeps ownership of the handle. A null region
    // removes the clip, which matches the null that GetClipRegionHandle returns when there is
    // none.
    SelectClipRgn(m_hDC, region);
    return 1;
}

int CGdiDeviceDriver::DeleteGdiObject(HGDIOBJ object) {
    DeleteObject(object);
    return 1;
}

// Handles only the two extremes of alpha. A fully transparent fill is done at once, and an opaque
// one goes to GDI. Anything between returns 0 with nothing drawn, which leaves the blending to the
// caller.
int CGdiDeviceDriver::FillRectangle(const CKV_IntRect* rect, uint32_t color, int alphaFlag, void* iccTransform) {
    uint32_t argb = FillArgb(color, alphaFlag, iccTransform);
    int alpha = static_cast<int>(argb >> 24);
    if (alpha == 0) {
        return 1;
    }
    if (alpha < 255) {
        return 0;
    }
    HBRUSH brush = CreateSolidBrush(ColorrefOf(argb));
    RECT box = {rect->left, rect->top, rect->right, rect->bottom};
    // FillRect leaves out the right and bottom edges, so a rectangle from 10 to 20 covers 10
    // columns.
    FillRect(m_hDC, &box, brush);
    DeleteObject(brush);
    return 1;
}

int CGdiDeviceDriver::DrawHairline(float x1, float y1, float x2, float y2, uint32_t color, int alphaFlag,
                                   void* iccTransform) {
    // Alpha only decides between drawing and not drawing: any nonzero value gives a solid line.
    uint32_t argb = FillArgb(color, alphaFlag, iccTransform);
    if ((argb >> 24) == 0) {
        return 1;
    }
    HPEN pen = CreatePen(PS_SOLID, 1, ColorrefOf(argb));
    HGDIOBJ previous = SelectObject(m_hDC, pen);
    MoveToEx(m_hDC, KV_RoundToInt(x1), KV_RoundToInt(y1), nullptr);
    // LineTo does not draw the end point itself. RenderPath adds 1 to the far coordinate for that
    // reason.
    LineTo(m_hDC, KV_RoundToInt(x2), KV_RoundToInt(y2));
    // The old pen is put back before the new one is deleted, as a selected pen must not be
    // deleted.
    SelectObject(m_hDC, previous);
    DeleteObject(pen);
    return 1;
}

void CGdiDeviceDriver::DrawClippedSegment(float x1, float y1, float x2, float y2) {
    // One bit for each side of the device that the point lies beyond: left 1, right 2, top 4,
    // bottom 8. Points on the edge count as inside.
    auto outcode = [this](float x, float y) {
        return (x < 0 ? 1 : 0) | (x > m_Width ? 2 : 0) | (y < 0 ? 4 : 0) | (y > m_Height ? 8 : 0);
    };
    int code1 = outcode(x1, y1), code2 = outcode(x2, y2);
    // A shared bit means that both ends lie beyond the same side, so the segment cannot touch the
    // device.
    if (code1 & code2) {
        return;
    }
    if (code1 || code2) {
        const float box[4] = {0, 0, static_cast<float>(m_Width), static_cast<float>(m_Height)};
        float xs[3], ys[3];
        int count = KV_ClipSegmentToBox(x1, y1, x2, y2, box, xs, ys);
        if (count == 0) {
            return;
        }
        // A segment that starts inside yields one point, its new end. On a 100 by 100 device,
        // (50,50) to (150,50) gives (100,50) and the start is kept.
        if (count == 1) {
            x2 = xs[0];
            y2 = ys[0];
        } else {
            // A segment from (-50,50) to (150,50) on the same device yields (0,50) and (100,50),
            // which replace both ends.
            x1 = xs[0];
            y1 = ys[0];
            x2 = xs[count - 1];
            y2 = ys[count - 1];
        }
    }
    MoveToEx(m_hDC, KV_RoundToInt(x1), KV_RoundToInt(y1), nullptr);
    LineTo(m_hDC, KV_RoundToInt(x2), KV_RoundToInt(y2));
}

int CGdiDeviceDriver::ClipToFilledPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, int fillMode) {
    CKV_RealRect box;
    // A path of five points can be four corners and the return to the first. If it is a rectangle
    // under the matrix, the clip is cut with whole pixels enclosing it, with no need for a GDI
    // path.
    if (path->GetPointCount() == 5 && path->GetRectangle(matrix, &box)) {
        CKV_IntRect rect = box.GetOuterIntRect();
        IntersectClipRect(m_hDC, rect.left, rect.top, rect.right, rect.bottom);
        return 1;
    }
    KV_GdiPathFromPoints(m_hDC, path, matrix);
    // SelectClipPath turns the path into a region by the polygon fill mode, so the mode must be
    // set first. RGN_AND narrows the existing clip instead of replacing it.
    SetPolyFillMode(m_hDC, fillMode & KV_FILL_RULE_MASK);
    SelectClipPath(m_hDC, RGN_AND);
    return 1;
}

// Clips to the area the stroke would cover. WidenPath replaces the path by the outline of its
// stroke in the selected pen, so the pen has to be in place before that call. The pen's colour has
// no effect on the region.
int CGdiDeviceDriver::ClipToStrokedPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                        const CKV_StrokeStyle* stroke) {
    HPEN pen = KV_GdiPenFromStyle(stroke, matrix, 0xFF000000);
    HGDIOBJ previous = SelectObject(m_hDC, pen);
    KV_GdiPathFromPoints(m_hDC, path, matrix);
    WidenPath(m_hDC);
    // The outline of a stroke can overlap itself. Winding fill keeps such overlaps inside the
    // clip, where the alternate mode would punch holes.
    SetPolyFillMode(m_hDC, WINDING);
    int result = SelectClipPath(m_hDC, RGN_AND);
    SelectObject(m_hDC, previous);
    DeleteObject(pen);
    return result;
}

// Tries three ways in turn. Without GDI+, a fill with no visible stroke that is too thin becomes a
// hairline. With GDI+, paths on non-printers are drawn anti-aliased, and dashed ones are drawn by
// it on printers too. What remains, including paths GDI+ could not draw, goes through a GDI path
// with pen and brush.
int CGdiDeviceDriver::RenderPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                 const CKV_StrokeStyle* stroke, uint32_t fillColor, uint32_t strokeColor,
                                 int fillMode, int alphaFlag, void* iccTransform) {
    uint32_t fill = FillArgb(fillColor, alphaFlag, iccTransform);
    uint32_t strokeArgb = StrokeArgb(strokeColor, alphaFlag, iccTransform);
    bool gdiplus = KV_IsGdiplusLoaded();
    if (path->GetPointCount() == 0) {
        return 1;
    }
    if (!gdiplus && (!stroke || strokeArgb == 0)) {
        // A fill thinner than a pixel shows as a hairline along its box.
        CKV_RealRect bounds = path->Bounds();
        if (matrix) {
            bounds.Transform(*matrix);
        }
        CKV_IntRect inner = bounds.GetInnerIntRect();
        auto left = static_cast<float>(inner.left), top = static_cast<float>(inner.top);
        if (inner.right <= inner.left) {
            // The extra 1 makes up for the end pixel LineTo leaves out, and gives a line of one
            // pixel even when the box has no inner height.
            return DrawHairline(left, top, left, static_cast<float>(inner.bottom) + 1, fillColor, alphaFlag,
                                iccTransform);
        }
        if (inner.bottom <= inner.top) {
            return DrawHairline(left, top, static_cast<float>(inner.right) + 1, top, fillColor, alphaFlag,
                                iccTransform);
        }
    }
    bool dashed = stroke && stroke->m_DashCount;
    if (gdiplus && ((m_DeviceClass != KV_DEVICE_PRINTER && !(fillMode & KV_FILL_NO_ANTIALIAS)) || dashed)) {
        // A failure is not final: control falls through to the GDI drawing below.
        if (KV_GdiplusDrawPath(m_hDC, path, matrix, stroke, fill, strokeArgb, fillMode)) {
            return 1;
        }
    }
    int rule = fillMode & KV_FILL_RULE_MASK;
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HGDIOBJ previousPen = nullptr;
    HGDIOBJ previousBrush = nullptr;
    // The pen and brush handles double as flags: each stays null when its part is not to be drawn,
    // and the code below chooses the GDI call and the cleanup by them.
    if (stroke && strokeArgb) {
        SetMiterLimit(m_hDC, stroke->m_MiterLimit, nullptr);
        pen = KV_GdiPenFromStyle(stroke, matrix, strokeArgb);
        previousPen = SelectObject(m_hDC, pen);
    }
    // A fill rule of 0 means no fill, whatever the fill colour is.
    if (rule && fill) {
        SetPolyFillMode(m_hDC, rule);
        brush = CreateSolidBrush(ColorrefOf(fill));
        previousBrush = SelectObject(m_hDC, brush);
    }
    if (path->GetPointCount() == 2 && dashed && pen) {
        // GDI dashes a lone segment only where it lies; a segment far outside the device is
        // cut to it first.
        float x1 = path->Point(0).m_PointX, y1 = path->Point(0).m_PointY;
        float x2 = path->Point(1).m_PointX, y2 = path->Point(1).m_PointY;
        MapPoint(matrix, x1, y1);
        MapPoint(matrix, x2, y2);
        DrawClippedSegment(x1, y1, x2, y2);
    } else if (pen || brush) {
        KV_GdiPathFromPoints(m_hDC, path, matrix);
        if (pen && brush) {
            // StrokePath and FillPath each discard the path after use, so drawing both parts needs
            // this single call.
            StrokeAndFillPath(m_hDC);
        } else if (pen) {
            StrokePath(m_hDC);
        } else {
            FillPath(m_hDC);
        }
    }
    if (pen) {
        SelectObject(m_hDC, previousPen);
        DeleteObject(pen);
    }
    if (brush) {
        SelectObject(m_hDC, previousBrush);
        DeleteObject(brush);
    }
    return 1;
}

// Records the points as the current GDI path of the context and draws nothing. The caller consumes
// it by stroking, filling, widening or selecting it as a clip. Each point is mapped by the matrix
// and then rounded to whole pixels.
void KV_GdiPathFromPoints(HDC dc, const CKV_PathPoints* path, const CKV_AffineMatrix* matrix) {
    BeginPath(dc);
    const KV_PathPoint* points = path->GetPoints();
    int n = path->GetPointCount();
    auto mapped = [&](int i) {
        float x = points[i].m_PointX, y = points[i].m_PointY;
        MapPoint(matrix, x, y);
        return POINT{KV_RoundToInt(x), KV_RoundToInt(y)};
    };
    for (int i = 0; i < n; i++) {
        int type = points[i].Type();
        if (type == KV_PATH_MOVETO) {
            POINT p = mapped(i);
            MoveToEx(dc, p.x, p.y, nullptr);
        } else if (type == KV_PATH_LINETO) {
            POINT p = mapped(i);
            // The comparison is made on the unmapped points. A move to and a line to (10,10) thus
            // end at (11,10) when there is no matrix.
            if (i > 0 && points[i].SamePlace(points[i - 1])) {
                // GDI draws nothing for a segment of no length; one pixel across shows the dot.
                p.x++;
            }
            LineTo(dc, p.x, p.y);
        } else {
            if (i + 2 >= n) {
                break;  // an unfinished curve
            }
            // The curve starts at the current position, so three points are enough: two controls
            // and the end.
            POINT curve[3] = {mapped(i), mapped(i + 1), mapped(i + 2)};
            PolyBezierTo(dc, curve, 3);
            // Steps to the curve's last point, so the close flag tested below is that of its end
            // and the loop moves on to the next segment.
            i += 2;
        }
        if (points[i].m_Flag & KV_PATH_CLOSEFIGURE) {
            CloseFigure(dc);
        }
    }
    EndPath(dc);
}

// Returns a geometric pen that the caller must deselect and delete. Line width and dash lengths
// are scaled by the matrix, and caps and joins other than the named ones become round.
HPEN KV_GdiPenFromStyle(const CKV_StrokeStyle* stroke, const CKV_AffineMatrix* matrix, uint32_t argb) {
    // Looking at both a and b keeps the scale under a quarter turn, where a is 0 and b holds the
    // factor.
    float scale = matrix ? std::max(std::fabs(matrix->a), std::fabs(matrix->b)) : 1.0f;
    float width = scale * stroke->m_LineWidth;
    DWORD style = PS_GEOMETRIC;
    style |= stroke->m_LineCap == CKV_StrokeStyle::LineCapButt     ? PS_ENDCAP_FLAT
             : stroke->m_LineCap == CKV_StrokeStyle::LineCapSquare ? PS_ENDCAP_SQUARE
                                                                   : PS_ENDCAP_ROUND;
    if (stroke->m_DashCount) {
        style |= PS_USERSTYLE;
    }
    style |= stroke->m_LineJoin == CKV_StrokeStyle::LineJoinMiter   ? PS_JOIN_MITER
             : stroke->m_LineJoin == CKV_StrokeStyle::LineJoinBevel ? PS_JOIN_BEVEL
                                                                    : PS_JOIN_ROUND;
    LOGBRUSH brush = {BS_SOLID, ColorrefOf(argb), 0};
    std::vector<DWORD> dashes;
    for (int i = 0; i < stroke->m_DashCount && stroke->m_DashArray; i++) {
        float length = stroke->m_DashArray[i];
        if (matrix) {
            length = matrix->TransformDistance(length);
        }
        int rounded = KV_RoundToInt(length);
        // A dash or gap that rounds to 0 is raised to 1, since a style entry must have some
        // length.
        dashes.push_back(rounded > 0 ? static_cast<DWORD>(rounded) : 1u);
    }
    // Widths are rounded up and never fall below one pixel: a scale of 2 and a line width of 0.7
    // give 1.4, so a pen of 2.
    double penWidth = std::ceil(std::max(width, 1.0f));
    // The cap keeps the conversion in range, as casting a double too large for a DWORD is
    // undefined.
    DWORD widthPixels = penWidth < 1e9 ? static_cast<DWORD>(penWidth) : 1000000000u;
    return ExtCreatePen(style, widthPixels, &brush, static_cast<DWORD>(dashes.size()),
                        dashes.empty() ? nullptr : dashes.data());
}

// Clips by the parameter t, which runs from 0 at the start of the segment to 1 at its end. It
// compares the values at which the line enters and leaves the box in x and in y. The result is the
// number of points written, 0 to 3, so xs and ys need room for three. Besides points on the
// segment these can be box corners, as in Liang-Barsky polygon clipping. A start inside the box is
// not written.
int KV_ClipSegmentToBox(float x1, float y1, float x2, float y2, const float box[4], float* xs, float* ys) {
    const float xmin = box[0], ymin = box[1], xmax = box[2], ymax = box[3];
    float dx = x2 - x1, dy = y2 - y1;
    float xIn, xOut, yIn, yOut;
    auto edges = [](float d, float start, float low, float high, float& delta, float& in, float& out) {
        delta = d;
        // Picks the side met first in the direction of travel. A zero delta becomes a tiny one, so
        // the divisions below give huge values of t instead of dividing by zero. With y 50 in a
        // box from 0 to 100, entry is about -5e31 and exit about 5e31, which leaves the x values
        // to decide.
        if (d > 0 || (d == 0 && !(start > low))) {
            in = low;
            out = high;
            if (d == 0) {
                delta = 1e-30f;
            }
        } else {
            in = high;
            out = low;
            if (d == 0) {
                delta = -1e-30f;
            }
        }
    };
    edges(dx, x1, xmin, xmax, dx, xIn, xOut);
    edges(dy, y1, ymin, ymax, dy, yIn, yOut);
    float txIn = (xIn - x1) / dx, tyIn = (yIn - y1) / dy;
    float tIn1 = std::min(txIn, tyIn), tIn2 = std::max(txIn, tyIn);
    int count = 0;
    // The segment ends before it crosses even the first entry line.
    if (tIn1 > 1) {
        return 0;
    }
    // The start lies before both entry lines, so the corner where they meet is written first.
    if (tIn1 > 0) {
        xs[count] = xIn;
        ys[count++] = yIn;
    }
    if (tIn2 > 1) {
        return count;
    }
    float txOut = (xOut - x1) / dx, tyOut = (yOut - y1) / dy;
    float tOut1 = std::min(txOut, tyOut);
    // The line has left the box by the start of the segment and moves away from it.
    if (!(tIn2 > 0) && !(tOut1 > 0)) {
        return count;
    }
    if (tIn2 <= tOut1) {
        // A positive entry value means that the start is outside, so the entry point is written.
        // The later of the two entries is the real one, because both ranges must be met.
        if (tIn2 > 0) {
            if (txIn > tyIn) {
                xs[count] = xIn;
                ys[count++] = y1 + txIn * dy;
            } else {
                xs[count] = x1 + tyIn * dx;
                ys[count++] = yIn;
            }
        }
        // The exit lies within the segment, at the earlier of the two exit lines. Otherwise the
        // segment ends inside the box and its own end is the last point.
        if (tOut1 < 1) {
            if (tyOut > txOut) {
                xs[count] = xOut;
                ys[count++] = y1 + txOut * dy;
            } else {
                xs[count] = x1 + tyOut * dx;
                ys[count++] = yOut;
            }
        } else {
            xs[count] = x2;
            ys[count++] = y2;
        }
    } else {
        // The line leaves one range before it enters the other, so it misses the box. The corner
        // it passes is written: the entry side of the range entered last with the exit side of the
        // other.
        if (txIn > tyIn) {
            xs[count] = xIn;
            ys[count++] = yOut;
        } else {
            xs[count] = xOut;
            ys[count++] = yIn;
        }
    }
    return count;
}
