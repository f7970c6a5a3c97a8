#include "kv_agg_driver.h"

#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_span_compositor.h"

#include <agg_scanline_u.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

int AlphaOf(uint32_t color, int alphaFlag, bool stroke) {
    if (KV_AlphaFlagColorType(alphaFlag)) {
        return stroke ? KV_AlphaFlagStrokeAlpha(alphaFlag) : KV_AlphaFlagFillAlpha(alphaFlag);
    }
    return static_cast<int>(color >> 24);
}

}  // namespace

CKV_AggDeviceDriver::CKV_AggDeviceDriver(CKV_DIBitmap* bitmap, int rasterValue, int rgbByteOrder,
                                         CKV_DIBitmap* backdrop, int groupKnockout)
    : m_pBitmap(bitmap),
      m_RasterValue(rasterValue),
      m_bRgbByteOrder(rgbByteOrder),
      m_pBackdropBitmap(backdrop),
      m_bGroupKnockout(groupKnockout) {}

CKV_AggDeviceDriver::~CKV_AggDeviceDriver() {
    delete m_pClipRgn;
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

void CKV_AggDeviceDriver::PushState() {
    CKV_ClipRegion* saved = nullptr;
    if (m_pClipRgn) {
        saved = new CKV_ClipRegion(*m_pClipRgn);
        if (!saved) {
            return;
        }
    }
    if (!m_StateStack.Add(saved)) {
        delete saved;
    }
}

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
        m_StateStack.RemoveAt(count - 1);
        m_pClipRgn = top;
    }
    return 1;
}

int CKV_AggDeviceDriver::QueryClipBox(CKV_IntRect* rect) {
    *rect = m_pClipRgn ? m_pClipRgn->GetBox() : CKV_IntRect(0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight());
    return 1;
}

KV_CullBox CKV_AggDeviceDriver::DeviceCullBox() const {
    return {-1.0, -1.0, m_pBitmap->GetWidth() + 1.0, m_pBitmap->GetHeight() + 1.0};
}

bool CKV_AggDeviceDriver::EnsureClip() {
    if (!m_pClipRgn) {
        m_pClipRgn = new CKV_ClipRegion(m_pBitmap->GetWidth(), m_pBitmap->GetHeight());
    }
    return m_pClipRgn != nullptr;
}

int CKV_AggDeviceDriver::RenderCoverage(KV_AggRasterizer& rasterizer, uint32_t color, int fullCover, int knockout,
                                        int alphaFlag, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    CKV_ScanlineRenderer renderer;
    if (!renderer.Init(m_pBitmap, knockout ? m_pBackdropBitmap : nullptr, m_pClipRgn, color, fullCover,
                       m_bRgbByteOrder, alphaFlag, iccTransform)) {
        return 0;
    }
    if (!rasterizer.rewind_scanlines()) {
        return 1;
    }
    agg::scanline32_u8 scanline;
    scanline.reset(rasterizer.min_x(), rasterizer.max_x());
    while (rasterizer.sweep_scanline(scanline)) {
        renderer.RenderScanline(scanline);
    }
    return 1;
}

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
        if (fillRule != KV_FILL_NONE && AlphaOf(fillColor, alphaFlag, false) != 0) {
            agg::path_storage storage;
            if (!KV_BuildAggPath(storage, path, matrix, device)) {
                return 1;
            }
            KV_AggRasterizer rasterizer(KV_RasterizerCellBlockLimit());
            KV_InitRasterizer(rasterizer, width, height);
            rasterizer.add_path(storage);
            rasterizer.filling_rule(fillRule == KV_FILL_WINDING ? agg::fill_non_zero : agg::fill_even_odd);
            if (!RenderCoverage(rasterizer, fillColor, fullCover, 0, alphaFlag, iccTransform)) {
                return 0;
            }
        }
        int strokeAlpha = AlphaOf(strokeColor, alphaFlag, true);
        if (!stroke || (strokeAlpha == 0 && !m_bGroupKnockout)) {
            return 1;
        }
        // Curves are flattened at the matrix's scale; the rest of the matrix maps the widened
        // outline, so that the flattening stays in device pixels under rotation and skew.
        float scale = 1;
        CKV_AffineMatrix remaining;
        if (matrix) {
            scale = std::max(std::fabs(matrix->a), std::fabs(matrix->b));
            if (scale == 0) {
                scale = std::max(std::fabs(matrix->c), std::fabs(matrix->d));
            }
            if (!(scale > 0) || !std::isfinite(scale)) {
                return 1;
            }
            remaining = CKV_AffineMatrix(matrix->a / scale, matrix->b / scale, matrix->c / scale, matrix->d / scale,
                                         matrix->e, matrix->f);
        }
        KV_CullBox pathBox;
        if (!KV_StrokeCullBox(remaining, stroke, scale, device, pathBox)) {
            return 1;
        }
        CKV_AffineMatrix scaling(scale, 0, 0, scale, 0, 0);
        agg::path_storage storage;
        if (!KV_BuildAggPath(storage, path, &scaling, pathBox)) {
            return 1;
        }
        KV_AggRasterizer rasterizer(KV_RasterizerCellBlockLimit());
        KV_InitRasterizer(rasterizer, width, height);
        rasterizer.filling_rule(agg::fill_non_zero);
        if (!KV_RasterizeStroke(rasterizer, storage, remaining, stroke, scale, device)) {
            return 1;
        }
        int strokeFlag = (alphaFlag & 0xFF00) | strokeAlpha;
        return RenderCoverage(rasterizer, strokeColor, fullCover, m_bGroupKnockout, strokeFlag, iccTransform);
    } catch (const std::bad_alloc&) {
        // The rasterizer's cells could not be had: what was drawn stays, the rest is dropped.
        return 1;
    }
}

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
        rect.Intersect(CKV_RealRect(0, static_cast<float>(width), 0, static_cast<float>(height)));
        m_pClipRgn->ClipToRect(rect.GetOuterIntRect());
        return 1;
    }
    try {
        KV_AggRasterizer rasterizer(KV_RasterizerCellBlockLimit());
        KV_InitRasterizer(rasterizer, width, height);
        agg::path_storage storage;
        if (KV_BuildAggPath(storage, path, matrix, DeviceCullBox())) {
            storage.close_polygon();
            rasterizer.add_path(storage);
        }
        rasterizer.filling_rule((fillMode & KV_FILL_RULE_MASK) == KV_FILL_WINDING ? agg::fill_non_zero
                                                                                 : agg::fill_even_odd);
        SetClipMask(rasterizer);
    } catch (const std::bad_alloc&) {
        m_pClipRgn->ClipToRect(CKV_IntRect());
    }
    return 1;
}

int CKV_AggDeviceDriver::ClipToStrokedPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                           const CKV_StrokeStyle* stroke) {
    if (!EnsureClip()) {
        return 1;
    }
    try {
        KV_AggRasterizer rasterizer(KV_RasterizerCellBlockLimit());
        KV_InitRasterizer(rasterizer, m_pBitmap->GetWidth(), m_pBitmap->GetHeight());
        rasterizer.filling_rule(agg::fill_non_zero);
        CKV_AffineMatrix mapping = matrix ? *matrix : CKV_AffineMatrix();
        KV_CullBox device = DeviceCullBox();
        KV_CullBox pathBox;
        agg::path_storage storage;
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

void CKV_AggDeviceDriver::SetClipMask(KV_AggRasterizer& rasterizer) {
    if (!rasterizer.rewind_scanlines()) {
        m_pClipRgn->ClipToRect(CKV_IntRect());
        return;
    }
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
            int first = std::max<int>(span->x, rect.left);
            int end = std::min<int>(span->x + span->len, rect.right);
            for (int x = first; x < end; x++) {
                row[x - rect.left] = span->covers[x - span->x];
            }
        }
    }
    m_pClipRgn->ClipToMask(rect.left, rect.top, std::move(holder));
}

int CKV_AggDeviceDriver::PutPixel(int x, int y, uint32_t color, int alphaFlag, void* iccTransform) {
    if (!DeviceBuffer()) {
        return 1;
    }
    if (m_pClipRgn) {
        const CKV_IntRect& box = m_pClipRgn->GetBox();
        if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) {
            return 1;
        }
        if (m_pClipRgn->GetType() == CKV_ClipRegion::MaskF) {
            const CKV_DIBitmap* mask = m_pClipRgn->GetMask().GetObject();
            int m = mask->ScanlineAt(y - box.top)[x - box.left];
            int colorType = KV_AlphaFlagColorType(alphaFlag);
            int alpha = (colorType ? (alphaFlag & 0xFF) : static_cast<int>(color >> 24)) * m / 255;
            if (m_bRgbByteOrder) {
                KV_RgbOrderSetPixel(m_pBitmap, x, y, (color & 0x00FFFFFFu) | static_cast<uint32_t>(alpha) << 24);
                return 1;
            }
            if (colorType) {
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
    if (m_pClipRgn && m_pClipRgn->GetType() == CKV_ClipRegion::MaskF) {
        FillThroughMask(area, color, alphaFlag, iccTransform);
    } else if (m_bRgbByteOrder) {
        KV_RgbOrderFillRect(m_pBitmap, area.left, area.top, width, height, color);
    } else {
        m_pBitmap->BlendRect(area.left, area.top, width, height, color, alphaFlag,
                             static_cast<CCodec_IccTransform*>(iccTransform));
    }
    return 1;
}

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

void CKV_AggDeviceDriver::FillThroughMask(const CKV_IntRect& area, uint32_t color, int alphaFlag,
                                          void* iccTransform) {
    CKV_ScanlineRenderer renderer;
    if (!renderer.Init(m_pBitmap, nullptr, m_pClipRgn, color, 0, m_bRgbByteOrder, alphaFlag, iccTransform)) {
        return;
    }
    int width = area.right - area.left;
    uint8_t* covers = static_cast<uint8_t*>(Mem_AllocateArray(width, 1, 0));
    if (!covers) {
        return;
    }
    std::memset(covers, 255, static_cast<size_t>(width));
    for (int y = area.top; y < area.bottom; y++) {
        if (renderer.BeginRow(y)) {
            renderer.RenderSpan(area.left, width, covers);
        }
    }
    Mem_Free(covers, 0);
}

int CKV_AggDeviceDriver::PutBitmap(const CKV_DIBSource*, uint32_t, const CKV_IntRect*, int, int, int, int, void*) {
    return 0;
}

int CKV_AggDeviceDriver::StretchBitmap(const CKV_DIBSource*, uint32_t, int, int, int, int, const CKV_IntRect*,
                                       uint32_t, int, void*) {
    return 0;
}

int CKV_AggDeviceDriver::BeginTransformedBitmap(const CKV_DIBSource*, int, uint32_t, const CKV_AffineMatrix*,
                                                uint32_t, void*& handle, int, void*) {
    handle = nullptr;
    return 0;
}

int CKV_AggDeviceDriver::ResumeTransformedBitmap(void*, IKV_PauseCheck*) {
    return 0;
}

void CKV_AggDeviceDriver::AbortTransformedBitmap(void*) {}
