// The coverage mask of a clip region, read in place while compositing.
#ifndef KVGE_BLEND_KV_CLIP_MASK_H
#define KVGE_BLEND_KV_CLIP_MASK_H

#include "kvge/kv_clip_region.h"

#include <algorithm>
#include <cstdint>

// A rectangle in 64 bits, for cutting rectangles whose sides come from callers.
struct KV_Span {
    int64_t left = 0, top = 0, right = 0, bottom = 0;

    bool IsEmpty() const { return right <= left || bottom <= top; }
    KV_Span Cut(const KV_Span& o) const {
        KV_Span r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
        return r.IsEmpty() ? KV_Span{} : r;
    }
};

// The 8-bit mask of a mask region, borrowed from the region (null for a rectangle region), and
// the area where the region has coverage values: its box, or the part of it the mask covers.
class KV_ClipMaskView {
public:
    explicit KV_ClipMaskView(const CKV_ClipRegion* clip) {
        if (!clip) {
            m_Area = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
            return;
        }
        const CKV_IntRect& box = clip->GetBox();
        m_Left = box.left;
        m_Top = box.top;
        m_Area = {box.left, box.top, box.right, box.bottom};
        if (clip->GetType() != CKV_ClipRegion::MaskF) {
            return;
        }
        // The region keeps its own holder, so the mask outlives the borrowing.
        const CKV_CountRef<CKV_DIBitmap> held = clip->MaskRef();
        m_pMask = held.GetObject();
        if (!m_pMask || !m_pMask->GetBuffer() || m_pMask->GetBPP() != 8) {
            m_pMask = nullptr;
            m_Area = {};
            return;
        }
        m_Area = m_Area.Cut({box.left, box.top, int64_t(box.left) + m_pMask->GetWidth(),
                             int64_t(box.top) + m_pMask->GetHeight()});
    }

    const CKV_DIBitmap* Mask() const { return m_pMask; }
    const KV_Span& Area() const { return m_Area; }
    // The coverage from (x, y) on, a point of the area; null without a mask.
    const uint8_t* At(int64_t x, int64_t y) const {
        return m_pMask ? m_pMask->GetBuffer() + (y - m_Top) * m_pMask->GetPitch() + (x - m_Left) : nullptr;
    }

private:
    const CKV_DIBitmap* m_pMask = nullptr;
    int64_t m_Left = 0, m_Top = 0;
    KV_Span m_Area;
};

// The alpha-mask row of a bitmap at (x, y) when its format keeps alpha in a mask of its size,
// else null.
uint8_t* KV_AlphaRowAt(const CKV_DIBSource& bitmap, int64_t x, int64_t y);

#endif
