/*
 * Draws through a driver and fills in for what the driver cannot do. An operation goes to the
 * driver when it accepts it or its capabilities allow it; otherwise the pixels under the target
 * are read back, composited in a memory bitmap and put back as plain pixels, which needs
 * KV_RENDER_GET_BITS. The capabilities, size and clip box are read when a driver is attached and
 * steer those choices. DrawPath also reroutes simple fills to hairlines or whole-pixel rectangles,
 * and can send a fill with a translucent stroke through a knockout group.
 */
#include "kvge/kv_render_device.h"

#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"

#include <algorithm>
#include <cmath>

IKV_RenderDeviceDriver::~IKV_RenderDeviceDriver() = default;

namespace {

int Saturated(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The sizes of rectangles from far-out coordinates saturate; bitmaps refuse such sizes.
int Width(const CKV_IntRect& rect) {
    return Saturated(int64_t{rect.right} - rect.left);
}

int Height(const CKV_IntRect& rect) {
    return Saturated(int64_t{rect.bottom} - rect.top);
}

// The solid colour blended over the whole read-back bitmap.
bool BlendSolidRect(CKV_DIBitmap& bitmap, int width, int height, uint32_t color, int alphaFlag, void* iccTransform) {
    return bitmap.BlendRect(0, 0, width, height, color, alphaFlag, static_cast<CCodec_IccTransform*>(iccTransform)) !=
           0;
}

// The source composited with the blend mode over the whole read-back bitmap.
bool BlendSourceBitmap(CKV_DIBitmap& dest, int width, int height, const CKV_DIBSource* source, int srcLeft,
                       int srcTop, int blendType, void* iccTransform) {
    // Set only when a temporary bitmap had to be made; if the source is usable as it stands, this
    // stays null and the source is not deleted.
    CKV_DIBitmap* owned = nullptr;
    const CKV_DIBitmap* readable = KV_BitmapFromSource(source, &owned);
    const bool done = readable && dest.BlendBitmap(0, 0, width, height, readable, srcLeft, srcTop, blendType, nullptr,
                                                   0, static_cast<CCodec_IccTransform*>(iccTransform)) != 0;
    KV_DeleteOwnedBitmap(&owned);
    return done;
}

// The integer rectangle a fill of the float box covers: at least one pixel each way, and no
// more pixels than the box's size rounded up, trimmed on the side the box covers least.
CKV_IntRect RectangleFillPixels(const CKV_RealRect& box) {
    // For x from 10.3 to 12.1 with outer columns 10 to 13, the size rounds up to 2 but 3 columns
    // are held. The gap is 0.3 on the left and 0.9 on the right, so the right column goes and 10
    // to 12 remains.
    CKV_IntRect rect = box.GetOuterIntRect();
    int width = KV_SaturateToInt(std::ceil(box.right - box.left));
    if (width < 1) {
        width = 1;
        // A box without width on a pixel boundary has an empty outer range; it is given one column
        // unless that would overflow.
        if (rect.left == rect.right && rect.right < INT_MAX) {
            rect.right++;
        }
    }
    int height = KV_SaturateToInt(std::ceil(box.top - box.bottom));
    if (height < 1) {
        height = 1;
        if (rect.top == rect.bottom && rect.bottom < INT_MAX) {
            rect.bottom++;
        }
    }
    if (int64_t{rect.right} - rect.left >= int64_t{width} + 1) {
        if (box.left - static_cast<float>(rect.left) > static_cast<float>(rect.right) - box.right) {
            rect.left++;
        } else {
            rect.right--;
        }
    }
    if (int64_t{rect.bottom} - rect.top >= int64_t{height} + 1) {
        // The float box has its smaller y in bottom, so bottom is matched with the integer
        // rectangle's top.
        if (box.bottom - static_cast<float>(rect.top) > static_cast<float>(rect.bottom) - box.top) {
            rect.top++;
        } else {
            rect.bottom--;
        }
    }
    return rect;
}

}  // namespace

CKV_DrawingDevice::~CKV_DrawingDevice() {
    delete m_pDeviceDriver;
}

// The device owns the driver from here on. The one it replaces is deleted, and the cached
// capabilities and clip box are read anew from the new one.
void CKV_DrawingDevice::AttachDriver(IKV_RenderDeviceDriver* driver) {
    delete m_pDeviceDriver;
    m_pDeviceDriver = driver;
    ReadDriverInfo();
}

void CKV_DrawingDevice::ReadDriverInfo() {
    if (!m_pDeviceDriver) {
        return;
    }
    m_Width = m_pDeviceDriver->QueryCaps(KV_CAPS_PIXEL_WIDTH);
    m_Height = m_pDeviceDriver->QueryCaps(KV_CAPS_PIXEL_HEIGHT);
    m_bpp = m_pDeviceDriver->QueryCaps(KV_CAPS_BITS_PIXEL);
    m_RenderCaps = m_pDeviceDriver->QueryCaps(KV_CAPS_RENDER_CAPS);
    m_DeviceClass = m_pDeviceDriver->QueryCaps(KV_CAPS_DEVICE_CLASS);
    // A driver that reports no clip box is taken to draw on its whole surface.
    if (!m_pDeviceDriver->QueryClipBox(&m_ClipBox)) {
        m_ClipBox = CKV_IntRect(0, 0, m_Width, m_Height);
    }
}

bool CKV_DrawingDevice::ClipToDevice(CKV_IntRect& rect) const {
    rect.Intersect(m_ClipBox);
    return rect.right > rect.left && rect.bottom > rect.top;
}

// The tests run in order of precedence: CMYK output wins over a byte mask, and a byte mask over
// alpha, so a device with CMYK and alpha set gets Cmyka.
int CKV_DrawingDevice::MakeDeviceBitmap(CKV_DIBitmap* bitmap, int width, int height) const {
    int format;
    if (m_RenderCaps & KV_RENDER_CMYK_OUTPUT) {
        format = (m_RenderCaps & KV_RENDER_ALPHA_OUTPUT) ? KV_DIB_Cmyka : KV_DIB_Cmyk;
    } else if (m_RenderCaps & KV_RENDER_BYTEMASK_OUTPUT) {
        format = KV_DIB_8bppMask;
    } else if (m_RenderCaps & KV_RENDER_ALPHA_OUTPUT) {
        format = KV_DIB_Argb;
    } else {
        format = KV_DIB_Rgb;
    }
    return bitmap->Create(width, height, format);
}

int CKV_DrawingDevice::FillIntRect(const CKV_IntRect* rect, uint32_t color, int alphaFlag, void* iccTransform) {
    if (m_pDeviceDriver->FillRectangle(rect, color, alphaFlag, iccTransform)) {
        return 1;
    }
    if (!(m_RenderCaps & KV_RENDER_GET_BITS)) {
        return 0;
    }
    // Only pixels of the device can be read back: a far larger rectangle costs no more memory.
    CKV_IntRect visible = *rect;
    // Nothing of the rectangle is visible in this case, which counts as drawn.
    if (!ClipToDevice(visible)) {
        return 1;
    }
    const int width = Width(visible);
    const int height = Height(visible);
    CKV_DIBitmap bitmap;
    // The order matters: the bitmap must exist before the device's pixels are read into it, and
    // the colour is blended over those.
    if (!MakeDeviceBitmap(&bitmap, width, height) ||
        !m_pDeviceDriver->ReadPixels(&bitmap, visible.left, visible.top, nullptr) ||
        !BlendSolidRect(bitmap, width, height, color, alphaFlag, iccTransform)) {
        return 0;
    }
    CKV_IntRect source(0, 0, width, height);
    m_pDeviceDriver->PutBitmap(&bitmap, 0, &source, visible.left, visible.top, 0, 0, nullptr);
    return 1;
}

int CKV_DrawingDevice::DrawHairlineSegment(float x1, float y1, float x2, float y2, uint32_t color, int alphaFlag,
                                           void* iccTransform) {
    const bool colorType = KV_AlphaFlagColorType(alphaFlag) != 0;
    // Without a colour type the alpha is the top byte, so comparing with 0xFF000000 asks for alpha
    // 255. The driver's own hairline is tried for opaque colours; others, and those it declines,
    // are stroked as a two-point path.
    const bool opaque = (!colorType && color >= 0xFF000000u) ||
                        ((m_RenderCaps & KV_RENDER_ALPHA_PATH) && colorType && KV_AlphaFlagFillAlpha(alphaFlag) == 255);
    if (opaque && m_pDeviceDriver->DrawHairline(x1, y1, x2, y2, color, alphaFlag, iccTransform)) {
        return 1;
    }
    CKV_PathPoints path;
    if (!path.ResetToCount(2)) {
        return 0;
    }
    path.PutPoint(0, x1, y1, KV_PATH_MOVETO);
    path.PutPoint(1, x2, y2, KV_PATH_LINETO);
    CKV_StrokeStyle style;
    return m_pDeviceDriver->RenderPath(&path, nullptr, &style, 0, color, KV_FILL_NONE, alphaFlag, iccTransform);
}

int CKV_DrawingDevice::CopyOutPixels(CKV_DIBitmap* bitmap, int left, int top, void* iccTransform) {
    if (!(m_RenderCaps & KV_RENDER_GET_BITS)) {
        return 0;
    }
    return m_pDeviceDriver->ReadPixels(bitmap, left, top, iccTransform);
}

int CKV_DrawingDevice::PutBitmapBlended(const CKV_DIBSource* bitmap, int left, int top, int blendType,
                                        void* iccTransform) {
    CKV_IntRect dest(left, top, Saturated(int64_t{left} + bitmap->GetWidth()),
                     Saturated(int64_t{top} + bitmap->GetHeight()));
    if (!ClipToDevice(dest)) {
        return 1;
    }
    // The part of the source that survived the clip. A bitmap 20 wide at left -5, with the clip
    // starting at 0, covers 0 to 15 on the device and 5 to 20 in the source.
    CKV_IntRect source(dest.left - left, dest.top - top, dest.right - left, dest.bottom - top);
    const bool blendUnsupported = blendType != 0 && !(m_RenderCaps & KV_RENDER_BLEND_MODE);
    const bool alphaUnsupported = bitmap->HasAlpha() && !(m_RenderCaps & KV_RENDER_ALPHA_IMAGE);
    if (!blendUnsupported && !alphaUnsupported) {
        return m_pDeviceDriver->PutBitmap(bitmap, 0, &source, dest.left, dest.top, blendType, 0, iccTransform);
    }
    if (!(m_RenderCaps & KV_RENDER_GET_BITS)) {
        return 0;
    }
    const int width = Width(dest);
    const int height = Height(dest);
    CKV_DIBitmap backdrop;
    // The backdrop has no alpha, so after blending it can be put with blend type 0 and asks the
    // driver for neither missing feature.
    if (!backdrop.Create(width, height, (m_RenderCaps & KV_RENDER_CMYK_OUTPUT) ? KV_DIB_Cmyk : KV_DIB_Rgb32) ||
        !m_pDeviceDriver->ReadPixels(&backdrop, dest.left, dest.top, nullptr) ||
        !BlendSourceBitmap(backdrop, width, height, bitmap, source.left, source.top, blendType, iccTransform)) {
        return 0;
    }
    CKV_IntRect whole(0, 0, width, height);
    return m_pDeviceDriver->PutBitmap(&backdrop, 0, &whole, dest.left, dest.top, 0, 0, nullptr);
}

int CKV_DrawingDevice::PutMask(const CKV_DIBSource* mask, int left, int top, uint32_t color, int alphaFlag,
                               void* iccTransform) {
    CKV_IntRect source(0, 0, mask->GetWidth(), mask->GetHeight());
    return m_pDeviceDriver->PutBitmap(mask, color, &source, left, top, 0, alphaFlag, iccTransform);
}

int CKV_DrawingDevice::DrawPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                const CKV_StrokeStyle* stroke, uint32_t fillColor, uint32_t strokeColor, int fillMode,
                                int alphaFlag, void* iccTransform) {
    const bool colorType = KV_AlphaFlagColorType(alphaFlag) != 0;
    const int fillRule = fillMode & KV_FILL_RULE_MASK;
    int fillAlpha = KV_ColorAlpha(fillColor, alphaFlag);
    int strokeAlpha = colorType ? KV_AlphaFlagStrokeAlpha(alphaFlag) : static_cast<int>(strokeColor >> 24);
    if (fillRule == KV_FILL_NONE) {
        fillAlpha = 0;
    }
    // A missing stroke counts as fully transparent, which opens the fill shortcuts below.
    if (!stroke) {
        strokeAlpha = 0;
    }
    const int count = path->GetPointCount();

    // Fill shortcuts: a two-point path as a hairline, an axis-parallel rectangle as whole pixels.
    if (fillRule != KV_FILL_NONE && strokeAlpha == 0) {
        if (count == 2) {
            float x1 = path->Point(0).m_PointX, y1 = path->Point(0).m_PointY;
            float x2 = path->Point(1).m_PointX, y2 = path->Point(1).m_PointY;
            // DrawHairlineSegment takes no matrix, so the points are brought to device space here.
            if (matrix) {
                matrix->TransformPoint(x1, y1);
                matrix->TransformPoint(x2, y2);
            }
            DrawHairlineSegment(x1, y1, x2, y2, fillColor, alphaFlag, iccTransform);
            return 1;
        }
        CKV_RealRect box;
        if ((count == 4 || count == 5) && !(fillMode & KV_FILL_NO_RECT_SHORTCUT) && path->GetRectangle(matrix, &box)) {
            CKV_IntRect rect = RectangleFillPixels(box);
            // If the fill is refused, the rectangle is still drawn as a path below.
            if (FillIntRect(&rect, fillColor, alphaFlag, iccTransform)) {
                return 1;
            }
        }
    }

    // Parts that enclose no area would not show in a fill: they are stroked as hairlines first,
    // diagonal ones at a quarter of the fill alpha.
    if (fillRule != KV_FILL_NONE && strokeAlpha == 0 && !(fillMode & KV_FILL_STROKE_GROUP)) {
        CKV_PathPoints zeroArea;
        bool thin = false;
        if (path->FindZeroAreaParts(zeroArea, matrix, thin)) {
            uint32_t hairColor = fillColor;
            int hairFlag = alphaFlag;
            if (thin) {
                if (colorType) {
                    // The fill alpha sits in bits 16 to 23 of the flag, so those are replaced. An
                    // alpha of 200 becomes 50 in either encoding.
                    hairFlag = (alphaFlag & ~0xFF0000) | ((fillAlpha / 4) << 16);
                } else {
                    hairColor = (fillColor & 0x00FFFFFFu) | (static_cast<uint32_t>(fillAlpha / 4) << 24);
                }
            }
            CKV_StrokeStyle hairline;
            m_pDeviceDriver->RenderPath(&zeroArea, matrix, &hairline, 0, hairColor, KV_FILL_NONE, hairFlag,
                                        iccTransform);
        }
    } else if (fillRule != KV_FILL_NONE && fillAlpha != 0 && strokeAlpha < 255 && (fillMode & KV_FILL_STROKE_GROUP)) {
        // Drawn one after the other, the fill would show through a stroke with alpha below 255; an
        // opaque stroke hides it and needs no group.
        return DrawStrokeGroup(path, matrix, stroke, fillColor, strokeColor, fillMode, alphaFlag, iccTransform);
    }
    return m_pDeviceDriver->RenderPath(path, matrix, stroke, fillColor, strokeColor, fillMode, alphaFlag,
                                       iccTransform);
}

// Fill and translucent stroke drawn together on a copy of the pixels under them, through a
// bitmap device in knockout mode, and put back.
int CKV_DrawingDevice::DrawStrokeGroup(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                       const CKV_StrokeStyle* stroke, uint32_t fillColor, uint32_t strokeColor,
                                       int fillMode, int alphaFlag, void* iccTransform) {
    if (!(m_RenderCaps & KV_RENDER_GET_BITS)) {
        return 0;
    }
    // A stroke reaches beyond the path by its width and mitres, so its bounds decide how much is
    // read back.
    CKV_RealRect box = stroke ? path->StrokeBounds(stroke->m_LineWidth, stroke->m_MiterLimit) : path->Bounds();
    if (matrix) {
        box.Transform(*matrix);
    }
    CKV_IntRect rect = box.GetOuterIntRect();
    if (!ClipToDevice(rect)) {
        return 1;
    }
    CKV_DIBitmap bitmap;
    if (!MakeDeviceBitmap(&bitmap, Width(rect), Height(rect)) ||
        !m_pDeviceDriver->ReadPixels(&bitmap, rect.left, rect.top, nullptr)) {
        return 0;
    }
    CKV_DIBitmap backdrop;
    // Taken before anything is drawn: the knockout needs the pixels as they were under the whole
    // group.
    if (!backdrop.CopyFromSource(&bitmap)) {
        return 1;
    }
    // Declared after both bitmaps, so it and its driver are destroyed before them.
    CKV_BitmapDevice group;
    if (!group.Attach(&bitmap, 0, 0, &backdrop, 1)) {
        return 0;
    }
    CKV_AffineMatrix toGroup = matrix ? *matrix : CKV_AffineMatrix();
    // Moves the rectangle's corner to the origin of the bitmap: with rect.left at 100, device x
    // 130 is drawn at 30.
    toGroup.Translate(-static_cast<float>(rect.left), -static_cast<float>(rect.top));
    // The driver is called directly because DrawPath would take the group branch again for the
    // same arguments.
    if (!group.GetDeviceDriver()->RenderPath(path, &toGroup, stroke, fillColor, strokeColor, fillMode, alphaFlag,
                                             iccTransform)) {
        return 0;
    }
    CKV_IntRect source(0, 0, bitmap.GetWidth(), bitmap.GetHeight());
    return m_pDeviceDriver->PutBitmap(&bitmap, 0, &source, rect.left, rect.top, 0, 0, nullptr);
}
