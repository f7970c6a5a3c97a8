/*
 * Draws paths, pixels, rectangles and bitmaps into one bitmap, limited by a current clip. A filled
 * path goes through RasterizeFill and then either to RenderCoverage, which paints it, or to
 * SetClipMask, which narrows the clip; strokes take the same two exits from a rasterizer of their
 * own. A null clip stands for the whole bitmap; PushState and PopState save and restore it.
 * Transformed bitmaps are drawn in portions, from a begin call through resume calls to an abort
 * call that frees the job.
 */
#include "kv_agg_driver.h"

#include "kvge/kv_bitmap_composer.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_image_transform.h"
#include "kvge/kv_path.h"
#include "kvge/kv_stretch.h"
#include "kvge/kv_span_compositor.h"

#include <agg_scanline_u.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Clamps instead of wrapping, so an edge at 2147483000 + 1000 becomes INT_MAX and stays to the
// right of its start.
int Saturated(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The stroke's counterpart of KV_ColorAlpha.
int StrokeAlpha(uint32_t color, int alphaFlag) {
    // For a CMYK colour the alpha travels in alphaFlag. Otherwise it is the top byte of the
    // colour, so 0x80FF0000 has alpha 128.
    return KV_IsCmykColor(alphaFlag) ? KV_AlphaFlagStrokeAlpha(alphaFlag) : static_cast<int>(color >> 24);
}

}  // namespace

// Both bitmaps are borrowed: the destructor does not delete them, so they must outlive the driver.
// The clip starts out unset.
CKV_AggDeviceDriver::CKV_AggDeviceDriver(CKV_DIBitmap* bitmap, int rasterValue, int rgbByteOrder,
                                         CKV_DIBitmap* backdrop, int groupKnockout)
    : m_pBitmap(bitmap),
      m_RasterValue(rasterValue),
      m_bRgbByteOrder(rgbByteOrder),
      m_pBackdropBitmap(backdrop),
      m_bGroupKnockout(groupKnockout) {}

CKV_AggDeviceDriver::~CKV_AggDeviceDriver() {
    delete m_pClipRgn;
    // Saved entries are owned by the stack and may be null, for states pushed without a clip;
    // deleting null does nothing.
    for (int i = 0; i < m_StateStack.GetSize(); i++) {
        delete static_cast<CKV_ClipRegion*>(m_StateStack[i]);
    }
    m_StateStack.RemoveAll();
}

uint8_t* CKV_AggDeviceDriver::DeviceBuffer() const {
    return m_pBitmap->GetBuffer();
}

int CKV_AggDeviceDriver::QueryCaps(int capsId) const {
    switch (capsId) {
        case KV_CAPS_DEVICE_CLASS:
            return KV_DEVICE_DISPLAY;
        case KV_CAPS_PIXEL_WIDTH:
            return m_pBitmap->GetWidth();
        case KV_CAPS_PIXEL_HEIGHT:
            return m_pBitmap->GetHeight();
        case KV_CAPS_BITS_PIXEL:
            return m_pBitmap->GetBPP();
        case KV_CAPS_RASTER_VALUE:
            return m_RasterValue;
        case KV_CAPS_RENDER_CAPS: {
            int format = m_pBitmap->GetFormat();
            int caps;
            // Alpha is tested before the format, so a bitmap with alpha gets its own value
            // whatever its format. An id that is not listed answers 0.
            if (m_pBitmap->HasAlpha()) {
                caps = 0x1F1;
            } else if (format == KV_DIB_1bppMask) {
                caps = 0x1B3;
            } else if (format == KV_DIB_8bppMask) {
                caps = 0x1B5;
            } else {
                caps = 0x1B1;
            }
            return m_pBitmap->IsCmykImage() ? caps + KV_RENDER_CMYK_OUTPUT : caps;
        }
        default:
            return 0;
    }
}

// Saves a copy of the clip, so later narrowing does not reach the saved state. With no clip a null
// entry is pushed, which lets PopState return to the unclipped state and keeps pushes and pops
// paired.
void CKV_AggDeviceDriver::PushState() {
    CKV_ClipRegion* saved = nullptr;
    if (m_pClipRgn) {
        saved = new CKV_ClipRegion(*m_pClipRgn);
        if (!saved) {
            return;
        }
    }
    if (!m_StateStack.Add(saved)) {
        // The stack did not take the entry, so the copy still belongs to this method.
        delete saved;
    }
}

// Restores the last saved clip. With keepSaved the entry stays on the stack and a copy becomes
// current, so the same state can be restored again. An empty stack leaves the current clip
// untouched.
int CKV_AggDeviceDriver::PopState(int keepSaved) {
    int count = m_StateStack.GetSize();
    if (count == 0) {
        return 1;
    }
    delete m_pClipRgn;
    m_pClipRgn = nullptr;
    auto* top = static_cast<CKV_ClipRegion*>(m_StateStack[count - 1]);
    if (keepSaved) {
        if (top) {
            m_pClipRgn = new CKV_ClipRegion(*top);
        }
    } else {
        // The entry is removed without being deleted, because its ownership passes to m_pClipRgn.
        m_StateStack.RemoveAt(count - 1);
        m_pClipRgn = top;
    }
    return 1;
}

// For a mask clip this is just the bounding box; pixels inside it can still be masked out, so
// callers that draw must consult the mask as well.
int CKV_AggDeviceDriver::QueryClipBox(CKV_IntRect* rect) {
    *rect = m_pClipRgn ? m_pClipRgn->GetBox() : CKV_IntRect(0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight());
    return 1;
}

KV_CullBox CKV_AggDeviceDriver::DeviceCullBox() const {
    // One pixel of margin on every side: a 100 by 50 bitmap gives -1 to 101 and -1 to 51.
    return {-1.0, -1.0, m_pBitmap->GetWidth() + 1.0, m_pBitmap->GetHeight() + 1.0};
}

// The clipping methods narrow an existing region, so an unset clip is first made into one that
// covers the whole bitmap.
bool CKV_AggDeviceDriver::EnsureClip() {
    if (!m_pClipRgn) {
        m_pClipRgn = new CKV_ClipRegion(m_pBitmap->GetWidth(), m_pBitmap->GetHeight());
    }
    return m_pClipRgn != nullptr;
}

// Paints what the rasterizer holds, one scanline at a time. A return of 0 means that the renderer
// could not be set up; having no buffer or no coverage counts as success.
int CKV_AggDeviceDriver::RenderCoverage(KV_AggRasterizer& rasterizer, uint32_t color, int fullCover, int knockout,
                                        int alphaFlag, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    CKV_ScanlineRenderer renderer;
    // The backdrop is passed just for knockout drawing; otherwise the renderer gets null.
    if (!renderer.Init(m_pBitmap, knockout ? m_pBackdropBitmap : nullptr, m_pClipRgn, color, fullCover,
                       m_bRgbByteOrder, alphaFlag, iccTransform)) {
        return 0;
    }
    if (!rasterizer.rewind_scanlines()) {
        return 1;
    }
    agg::scanline32_u8 scanline;
    // The scanline sizes its coverage storage from the horizontal extent, which is known once
    // rewind_scanlines has sorted the cells, so this order matters.
    scanline.reset(rasterizer.min_x(), rasterizer.max_x());
    while (rasterizer.sweep_scanline(scanline)) {
        renderer.RenderScanline(scanline);
    }
    return 1;
}

// Paints the fill first and the stroke over it. Either part is skipped when it has nothing to
// show, and the call still returns 1.
int CKV_AggDeviceDriver::RenderPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                    const CKV_StrokeStyle* stroke, uint32_t fillColor, uint32_t strokeColor,
                                    int fillMode, int alphaFlag, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    int width = m_pBitmap->GetWidth();
    int height = m_pBitmap->GetHeight();
    KV_CullBox device = DeviceCullBox();
    int fullCover = fillMode & KV_FILL_NO_ANTIALIAS;
    try {
        int fillRule = fillMode & KV_FILL_RULE_MASK;
        if (fillRule != KV_FILL_NONE && KV_ColorAlpha(fillColor, alphaFlag) != 0) {
            agg::path_storage storage;
            if (!KV_BuildAggPath(storage, path, matrix, device)) {
                return 1;
            }
            // Has to outlive the use of rasterizer, which may refer to the object built inside it.
            std::optional<KV_BitmapRasterizer> spare;
            KV_AggRasterizer& rasterizer = RasterizeFill(storage, fillRule, spare);
            if (!RenderCoverage(rasterizer, fillColor, fullCover, 0, alphaFlag, iccTransform)) {
                return 0;
            }
        }
        int strokeAlpha = StrokeAlpha(strokeColor, alphaFlag);
        // Under group knockout a fully transparent stroke is still rendered, because
        // RenderCoverage then works with the backdrop.
        if (!stroke || (strokeAlpha == 0 && !m_bGroupKnockout)) {
            return 1;
        }
        // Curves are flattened at the matrix's scale; the rest of the matrix maps the widened
        // outline, so that the flattening stays in device pixels under rotation and skew.
        float scale = 1;
        CKV_AffineMatrix remaining;
        if (matrix) {
            // The scale comes from the first row, or from the second if a and b are both 0. For a
            // = 0, b = 2, c = -3, d = 0 it is 2, and the remaining matrix is 0, 1, -1.5, 0.
            scale = std::max(std::fabs(matrix->a), std::fabs(matrix->b));
            if (scale == 0) {
                scale = std::max(std::fabs(matrix->c), std::fabs(matrix->d));
            }
            // Written as a negated comparison so that NaN is caught together with zero; the
            // division below needs a finite, positive scale.
            if (!(scale > 0) || !std::isfinite(scale)) {
                return 1;
            }
            // The translation is not divided: it is applied after the scaling, when the points are
            // already in device units.
            remaining = CKV_AffineMatrix(matrix->a / scale, matrix->b / scale, matrix->c / scale, matrix->d / scale,
                                         matrix->e, matrix->f);
        }
        KV_CullBox pathBox;
        if (!KV_StrokeCullBox(remaining, stroke, scale, device, pathBox)) {
            return 1;
        }
        CKV_AffineMatrix scaling(scale, 0, 0, scale, 0, 0);
        agg::path_storage storage;
        // The points are scaled but not yet rotated or moved, so they are culled against pathBox,
        // not the device box. A line lying outside the device can still reach into it by its
        // width.
        if (!KV_BuildAggPath(storage, path, &scaling, pathBox)) {
            return 1;
        }
        KV_BitmapRasterizer rasterizer(width, height);
        // A stroke's outline can overlap itself, at joins for example; the even-odd rule would
        // leave holes there.
        rasterizer.filling_rule(agg::fill_non_zero);
        if (!KV_RasterizeStroke(rasterizer, storage, remaining, stroke, scale, device)) {
            return 1;
        }
        // Puts the stroke's alpha in the low byte in place of the fill's, so the renderer receives
        // it as the alpha of the colour it draws. The second byte is kept.
        int strokeFlag = (alphaFlag & 0xFF00) | strokeAlpha;
        return RenderCoverage(rasterizer, strokeColor, fullCover, m_bGroupKnockout, strokeFlag, iccTransform);
    } catch (const std::bad_alloc&) {
        // The rasterizer's cells could not be had: what was drawn stays, the rest is dropped.
        m_pRasterizer.reset();
        return 1;
    }
}

// Intersects the clip with the path's interior. A path that is a rectangle after the matrix takes
// a shortcut that needs no mask; others are rasterized to coverage, so their clip edges are
// antialiased.
int CKV_AggDeviceDriver::ClipToFilledPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                          int fillMode) {
    if (!EnsureClip()) {
        return 1;
    }
    int width = m_pBitmap->GetWidth();
    int height = m_pBitmap->GetHeight();
    int count = path->GetPointCount();
    CKV_RealRect rect;
    if ((count == 4 || count == 5) && path->GetRectangle(matrix, &rect)) {
        // CKV_RealRect is given its x range and then its y range here, unlike CKV_IntRect, which
        // takes left, top, right, bottom.
        rect.Intersect(CKV_RealRect(0, static_cast<float>(width), 0, static_cast<float>(height)));
        m_pClipRgn->ClipToRect(rect.GetOuterIntRect());
        return 1;
    }
    try {
        agg::path_storage storage;
        if (!KV_BuildAggPath(storage, path, matrix, DeviceCullBox())) {
            // A path that cannot be built counts as empty, so SetClipMask closes the clip. Keeping
            // the old clip would let later drawing through.
            storage.remove_all();
        }
        std::optional<KV_BitmapRasterizer> spare;
        SetClipMask(RasterizeFill(storage, fillMode & KV_FILL_RULE_MASK, spare));
    } catch (const std::bad_alloc&) {
        // The kept rasterizer may be left half filled and holding memory, so it is dropped and the
        // next fill builds another. The clip is closed, so later drawing is suppressed and does
        // not spill out.
        m_pRasterizer.reset();
        m_pClipRgn->ClipToRect(CKV_IntRect());
    }
    return 1;
}

// Intersects the clip with the area the stroke would cover. The path is widened in its own units,
// at scale 1, and the whole matrix maps the outline afterwards; RenderPath splits the matrix
// instead.
int CKV_AggDeviceDriver::ClipToStrokedPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                           const CKV_StrokeStyle* stroke) {
    if (!EnsureClip()) {
        return 1;
    }
    try {
        KV_BitmapRasterizer rasterizer(m_pBitmap->GetWidth(), m_pBitmap->GetHeight());
        rasterizer.filling_rule(agg::fill_non_zero);
        CKV_AffineMatrix mapping = matrix ? *matrix : CKV_AffineMatrix();
        KV_CullBox device = DeviceCullBox();
        KV_CullBox pathBox;
        agg::path_storage storage;
        // If the stroke is null or culling leaves nothing, the rasterizer stays empty and
        // SetClipMask closes the clip.
        if (stroke && KV_StrokeCullBox(mapping, stroke, 1, device, pathBox) &&
            KV_BuildAggPath(storage, path, nullptr, pathBox)) {
            KV_RasterizeStroke(rasterizer, storage, mapping, stroke, 1, device);
        }
        SetClipMask(rasterizer);
    } catch (const std::bad_alloc&) {
        m_pClipRgn->ClipToRect(CKV_IntRect());
    }
    return 1;
}

// Returns either the rasterizer kept between calls or one built in spare. The reference holds
// until the next fill or until spare goes out of scope, whichever applies, so callers use it at
// once.
KV_AggRasterizer& CKV_AggDeviceDriver::RasterizeFill(agg::path_storage& storage, int fillRule,
                                                     std::optional<KV_BitmapRasterizer>& spare) {
    int width = m_pBitmap->GetWidth();
    int height = m_pBitmap->GetHeight();
    KV_FillCells cells = KV_CountFillCells(storage, width, height);
    KV_AggRasterizer* rasterizer;
    if (KV_FitsKeptRasterizer(cells)) {
        // Rasterizers are tied to a bitmap size, so the kept one is replaced when the size has
        // changed.
        if (!m_pRasterizer || !m_pRasterizer->IsFor(width, height)) {
            m_pRasterizer = std::make_unique<KV_BitmapRasterizer>(width, height);
        }
        rasterizer = m_pRasterizer.get();
        // Clears the cells of the previous path, which would otherwise be drawn again with this
        // one.
        rasterizer->reset();
        KV_AddFill(*rasterizer, storage, cells);
    } else {
        // Past the kept rasterizer's reach the cell limit may drop cells: the path's own order.
        rasterizer = &spare.emplace(width, height);
        rasterizer->add_path(storage);
    }
    // Set on every call, since the kept rasterizer still has the rule of the last fill. The rule
    // takes effect when scanlines are swept, so setting it after the path was added is in time.
    rasterizer->filling_rule(fillRule == KV_FILL_WINDING ? agg::fill_non_zero : agg::fill_even_odd);
    return *rasterizer;
}

// Turns coverage into an 8-bit mask and intersects the clip with it. The region must exist
// already, which both callers ensure through EnsureClip. No coverage, no overlap with the clip or
// no memory for the mask all end in a closed clip.
void CKV_AggDeviceDriver::SetClipMask(KV_AggRasterizer& rasterizer) {
    if (!rasterizer.rewind_scanlines()) {
        m_pClipRgn->ClipToRect(CKV_IntRect());
        return;
    }
    // The rasterizer's maxima are inclusive, while rectangle ends are exclusive, hence the + 1.
    CKV_IntRect rect(rasterizer.min_x(), rasterizer.min_y(), rasterizer.max_x() + 1, rasterizer.max_y() + 1);
    rect.Intersect(m_pClipRgn->GetBox());
    CKV_CountRef<CKV_DIBitmap> holder;
    CKV_DIBitmap* mask = nullptr;
    if (rect.right > rect.left && rect.bottom > rect.top) {
        mask = holder.GetWritable();
        if (mask && !mask->Create(rect.right - rect.left, rect.bottom - rect.top, KV_DIB_8bppMask)) {
            mask = nullptr;
        }
    }
    if (!mask) {
        m_pClipRgn->ClipToRect(CKV_IntRect());
        return;
    }
    // The loop writes just the pixels that spans cover, so the gaps must already be zero.
    std::memset(mask->GetBuffer(), 0, static_cast<size_t>(mask->GetPitch()) * mask->GetHeight());
    agg::scanline32_u8 scanline;
    scanline.reset(rasterizer.min_x(), rasterizer.max_x());
    while (rasterizer.sweep_scanline(scanline)) {
        int y = scanline.y();
        if (y < rect.top || y >= rect.bottom) {
            continue;
        }
        uint8_t* row = mask->GetBuffer() + static_cast<size_t>(y - rect.top) * mask->GetPitch();
        auto span = scanline.begin();
        for (unsigned n = scanline.num_spans(); n > 0; n--, ++span) {
            // Trims the span to the mask. A span at x = 5 of length 10 with a mask from 8 to 12
            // copies covers[3] to covers[6] into row[0] to row[3].
            int first = std::max<int>(span->x, rect.left);
            int end = std::min<int>(span->x + span->len, rect.right);
            for (int x = first; x < end; x++) {
                row[x - rect.left] = span->covers[x - span->x];
            }
        }
    }
    // The mask's first pixel lies at rect.left, rect.top on the device. The holder is moved, so
    // the clip takes over this reference to the bitmap.
    m_pClipRgn->ClipToMask(rect.left, rect.top, std::move(holder));
}

int CKV_AggDeviceDriver::PutPixel(int x, int y, uint32_t color, int alphaFlag, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    if (m_pClipRgn) {
        const CKV_IntRect& box = m_pClipRgn->GetBox();
        // Right and bottom are exclusive, so a pixel at box.right is outside.
        if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) {
            return 1;
        }
        if (m_pClipRgn->GetType() == CKV_ClipRegion::MaskF) {
            const CKV_DIBitmap* mask = m_pClipRgn->GetMask().GetObject();
            int m = mask->ScanlineAt(y - box.top)[x - box.left];
            // The mask scales the alpha: alpha 200 under a mask value of 128 gives 200 * 128 / 255
            // = 100. The mask is addressed from the corner of the clip box, not of the bitmap.
            int alpha = KV_ColorAlpha(color, alphaFlag) * m / 255;
            if (m_bRgbByteOrder) {
                KV_RgbOrderSetPixel(m_pBitmap, x, y, (color & 0x00FFFFFFu) | static_cast<uint32_t>(alpha) << 24);
                return 1;
            }
            // The reduced alpha goes back to where KV_ColorAlpha finds it: in the low byte of
            // alphaFlag for CMYK, in the top byte of the colour otherwise.
            if (KV_IsCmykColor(alphaFlag)) {
                alphaFlag = (alphaFlag & ~0xFF) | alpha;
            } else {
                color = (color & 0x00FFFFFFu) | static_cast<uint32_t>(alpha) << 24;
            }
            return m_pBitmap->SetPixelWithAlphaFlag(x, y, color, alphaFlag, iccTransform);
        }
    }
    if (m_bRgbByteOrder) {
        KV_RgbOrderSetPixel(m_pBitmap, x, y, color);
        return 1;
    }
    return m_pBitmap->SetPixelWithAlphaFlag(x, y, color, alphaFlag, iccTransform);
}

// Fills the part of rect inside the clip box. Under a mask clip the mask itself becomes the shape
// that is painted, so its coverage softens the edges of the fill.
int CKV_AggDeviceDriver::FillRectangle(const CKV_IntRect* rect, uint32_t color, int alphaFlag,
                                       void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    CKV_IntRect box;
    QueryClipBox(&box);
    CKV_IntRect area = *rect;
    area.Intersect(box);
    int width = area.right - area.left;
    int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) {
        return 1;
    }
    auto* transform = static_cast<CCodec_IccTransform*>(iccTransform);
    if (m_pClipRgn && m_pClipRgn->GetType() == CKV_ClipRegion::MaskF) {
        // The source offset turns device coordinates into mask coordinates: with the box starting
        // at 10 and the area at 25, reading starts at column 15.
        m_pBitmap->BlendMask(area.left, area.top, width, height, m_pClipRgn->GetMask().GetObject(), color,
                             area.left - box.left, area.top - box.top, 0, nullptr, m_bRgbByteOrder, alphaFlag,
                             transform);
    } else if (m_bRgbByteOrder) {
        KV_RgbOrderFillRect(m_pBitmap, area.left, area.top, width, height, color);
    } else {
        m_pBitmap->BlendRect(area.left, area.top, width, height, color, alphaFlag, transform);
    }
    return 1;
}

// The size of the receiving bitmap decides how much is copied, starting from left, top on the
// device. The clip plays no part in reading.
int CKV_AggDeviceDriver::ReadPixels(CKV_DIBitmap* bitmap, int left, int top, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    if (m_bRgbByteOrder) {
        KV_RgbOrderCopyRect(bitmap, 0, 0, bitmap->GetWidth(), bitmap->GetHeight(), m_pBitmap, left, top);
    } else {
        bitmap->CopyRectFrom(0, 0, bitmap->GetWidth(), bitmap->GetHeight(), m_pBitmap, left, top,
                             static_cast<CCodec_IccTransform*>(iccTransform));
    }
    return 1;
}

// Draws srcRect at its own size, without scaling. An alpha mask carries no colours, so it is
// painted in color; other bitmaps ignore color. The clip is handed on to the blend calls.
int CKV_AggDeviceDriver::PutBitmap(const CKV_DIBSource* bitmap, uint32_t color, const CKV_IntRect* srcRect, int left,
                                   int top, int blendType, int alphaFlag, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    auto* transform = static_cast<CCodec_IccTransform*>(iccTransform);
    int width = srcRect->right - srcRect->left;
    int height = srcRect->bottom - srcRect->top;
    if (bitmap->IsAlphaMask()) {
        return m_pBitmap->BlendMask(left, top, width, height, bitmap, color, srcRect->left, srcRect->top, blendType,
                                    m_pClipRgn, m_bRgbByteOrder, alphaFlag, transform);
    }
    return m_pBitmap->BlendBitmap(left, top, width, height, bitmap, srcRect->left, srcRect->top, blendType,
                                  m_pClipRgn, m_bRgbByteOrder, transform);
}

int CKV_AggDeviceDriver::StretchBitmap(const CKV_DIBSource* bitmap, uint32_t color, int destLeft, int destTop,
                                       int destWidth, int destHeight, const CKV_IntRect* clipRect, uint32_t flags,
                                       int alphaFlag, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    // Equal size needs no resampling. Mirrored drawing has a negative width or height, which never
    // equals the bitmap's, so it goes on to the stretch below.
    if (destWidth == bitmap->GetWidth() && destHeight == bitmap->GetHeight()) {
        CKV_IntRect whole(0, 0, destWidth, destHeight);
        return PutBitmap(bitmap, color, &whole, destLeft, destTop, 0, alphaFlag, iccTransform);
    }
    CKV_IntRect rect(destLeft, destTop, Saturated(int64_t{destLeft} + destWidth),
                     Saturated(int64_t{destTop} + destHeight));
    // Orders the edges of a mirrored rectangle: destLeft 100 with width -40 becomes 60 to 100.
    rect.Normalize();
    CKV_IntRect area = rect;
    area.Intersect(*clipRect);
    if (area.right <= area.left || area.bottom <= area.top) {
        return 1;
    }
    CKV_BitmapComposer composer;
    composer.Setup(m_pBitmap, m_pClipRgn, 255, color, area, false, false, false, m_bRgbByteOrder, alphaFlag,
                   static_cast<CCodec_IccTransform*>(iccTransform));
    // The job's clip is relative to the destination rectangle's top-left corner, which for a
    // mirrored (negative) size is not (destLeft, destTop).
    CKV_IntRect relative(area.left - rect.left, area.top - rect.top, area.right - rect.left,
                         area.bottom - rect.top);
    CKV_BitmapStretchJob job;
    // The signed sizes are passed on, not those of the normalized rectangle, because their sign
    // carries the mirroring.
    if (job.Start(&composer, bitmap, destWidth, destHeight, relative, static_cast<int>(flags))) {
        job.Continue(nullptr);
    }
    return 1;
}

namespace {

// A transformed-bitmap job with a clip of its own: the driver's clip may be restored (and
// deleted) while the caller still resumes the job.
struct TransformedBitmap {
    CKV_ImageDrawJob job;
    // Null when the driver had no clip at the start; owned by this struct.
    CKV_ClipRegion* clip = nullptr;
    ~TransformedBitmap() { delete clip; }
};

}  // namespace

// Prepares the drawing and returns the job through handle; pixels are the business of
// ResumeTransformedBitmap. A null matrix is replaced by a default one. The job keeps pointing to
// the device bitmap, which must therefore stay alive until the job is done.
int CKV_AggDeviceDriver::BeginTransformedBitmap(const CKV_DIBSource* bitmap, int bitmapAlpha, uint32_t color,
                                                const CKV_AffineMatrix* matrix, uint32_t flags, void*& handle,
                                                int alphaFlag, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    auto* draw = new (std::nothrow) TransformedBitmap;
    handle = draw;
    if (!draw) {
        return 1;
    }
    if (m_pClipRgn) {
        draw->clip = new CKV_ClipRegion(*m_pClipRgn);
        if (!draw->clip) {
            delete draw;
            handle = nullptr;
            return 1;
        }
    }
    draw->job.Start(m_pBitmap, draw->clip, bitmap, bitmapAlpha, color, matrix ? *matrix : CKV_AffineMatrix(),
                    static_cast<int>(flags), m_bRgbByteOrder, alphaFlag,
                    static_cast<CCodec_IccTransform*>(iccTransform));
    return 1;
}

// Carries the job on, with pause able to interrupt it, and returns the job's own answer. A null
// handle gives 0. The job is not freed here, even when it has finished.
int CKV_AggDeviceDriver::ResumeTransformedBitmap(void* handle, IKV_PauseCheck* pause) {
    return handle ? static_cast<TransformedBitmap*>(handle)->job.Continue(pause) : 0;
}

// Frees the job and its copy of the clip, so it is needed after a completed drawing as well as an
// abandoned one. A null handle is accepted; any other must not be used again.
void CKV_AggDeviceDriver::AbortTransformedBitmap(void* handle) {
    delete static_cast<TransformedBitmap*>(handle);
}
