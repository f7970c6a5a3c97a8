// The image draw job: a bitmap drawn through an affine matrix by the cheapest route.
#include "kvge/kv_blend.h"
#include "kvge/kv_clip_region.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_image_transform.h"

#include <cmath>

CKV_ImageDrawJob::~CKV_ImageDrawJob() {
    delete m_pTransformer;
}

int CKV_ImageDrawJob::Start(CKV_DIBitmap* dest, const CKV_ClipRegion* clip, const CKV_DIBSource* source,
                            int bitmapAlpha, uint32_t color, const CKV_AffineMatrix& matrix, int flags,
                            int rgbByteOrder, int alphaFlag, CCodec_IccTransform* iccTransform) {
    m_Status = 0;
    delete m_pTransformer;
    m_pTransformer = nullptr;
    if (!dest || !source || !KV_IsDrawableImageMatrix(matrix)) {
        return 0;
    }
    m_Matrix = matrix;
    const CKV_IntRect outer = matrix.GetUnitRect().GetOuterIntRect();
    m_ClipBox = clip ? clip->GetBox() : CKV_IntRect(0, 0, dest->GetWidth(), dest->GetHeight());
    m_ClipBox.Intersect(outer);
    if (m_ClipBox.right <= m_ClipBox.left || m_ClipBox.bottom <= m_ClipBox.top) {
        return 0;
    }
    m_pDevice = dest;
    m_pClip = clip;
    m_BitmapAlpha = bitmapAlpha;
    m_MaskColor = color;
    m_Flags = flags;
    m_AlphaFlag = alphaFlag;
    m_pIccTransform = iccTransform;
    m_RgbByteOrder = rgbByteOrder;

    // Drawable matrices keep these sizes far inside the int range.
    const int outerWidth = outer.right - outer.left;
    const int outerHeight = outer.bottom - outer.top;
    const CKV_IntRect clipInOuter(m_ClipBox.left - outer.left, m_ClipBox.top - outer.top, m_ClipBox.right - outer.left,
                                  m_ClipBox.bottom - outer.top);
    const float a = matrix.a, b = matrix.b, c = matrix.c, d = matrix.d;
    // Skews under half a device pixel are drawn as none.
    if (std::fabs(b) < 0.5f && a != 0 && std::fabs(c) < 0.5f && d != 0) {
        const int width = a < 0 ? -outerWidth : outerWidth;
        const int height = d > 0 ? -outerHeight : outerHeight;
        if (width == 0 || height == 0) {
            return 0;
        }
        m_Composer.Setup(dest, clip, bitmapAlpha, color, m_ClipBox, false, false, false, rgbByteOrder, alphaFlag,
                         iccTransform);
        m_Status = 1;
        return m_Stretcher.Start(&m_Composer, source, width, height, clipInOuter, flags);
    }
    if (std::fabs(b) / 20 > std::fabs(a) && std::fabs(c) / 20 > std::fabs(d) && std::fabs(a) < 0.5f &&
        std::fabs(d) < 0.5f) {
        // Quarter turn: each stretched row is a device column.
        const bool flipX = c > 0, flipY = b < 0;
        const CKV_IntRect clipInStretch = KV_RotateRect(clipInOuter, outerWidth, outerHeight, flipX, flipY);
        m_Composer.Setup(dest, clip, bitmapAlpha, color, m_ClipBox, true, flipX, flipY, rgbByteOrder, alphaFlag,
                         iccTransform);
        const int started = m_Stretcher.Start(&m_Composer, source, outerHeight, outerWidth, clipInStretch, flags);
        if (started) {
            m_Status = 1;
        }
        return started;
    }
    m_pTransformer = new CKV_ImageTransformer;
    if (!m_pTransformer->Start(source, &m_Matrix, flags, m_ClipBox)) {
        delete m_pTransformer;
        m_pTransformer = nullptr;
        return 0;
    }
    m_Status = 2;
    return 1;
}

int CKV_ImageDrawJob::Continue(IKV_PauseCheck* pause) {
    if (m_Status == 1) {
        return m_Stretcher.Continue(pause);
    }
    if (m_Status != 2) {
        return 0;
    }
    uint32_t color = m_MaskColor;
    int alphaFlag = m_AlphaFlag;
    if (m_BitmapAlpha < 255) {
        // For a mask result the bitmap alpha scales the colour's alpha, wherever the alpha flag
        // keeps it.
        if (KV_IsCmykColor(alphaFlag)) {
            alphaFlag = (alphaFlag & ~0xFF) | (m_BitmapAlpha * (alphaFlag & 0xFF) / 255);
        } else {
            color = (color & 0xFFFFFF) | static_cast<uint32_t>(m_BitmapAlpha * (color >> 24) / 255) << 24;
        }
    }
    const int left = m_pTransformer->m_ResultLeft, top = m_pTransformer->m_ResultTop;
    // Each run of result rows is blended as soon as it is sampled, while it is in cache: the same
    // pixels as blending the whole result, without its memory traffic.
    auto blend = [&](CKV_DIBitmap& band, int firstRow, int rows) {
        const int width = band.GetWidth();
        if (band.IsAlphaMask()) {
            m_pDevice->BlendMask(left, top + firstRow, width, rows, &band, color, 0, 0, KV_BLEND_NORMAL, m_pClip,
                                 m_RgbByteOrder, alphaFlag, m_pIccTransform);
            return;
        }
        if (m_BitmapAlpha < 255) {
            band.MultiplyAlpha(m_BitmapAlpha);
        }
        m_pDevice->BlendBitmap(left, top + firstRow, width, rows, &band, 0, 0, KV_BLEND_NORMAL, m_pClip,
                               m_RgbByteOrder, m_pIccTransform);
    };
    if (m_pTransformer->ContinueInBands(pause, blend)) {
        return 1;
    }
    m_Status = 0;
    return 0;
}
