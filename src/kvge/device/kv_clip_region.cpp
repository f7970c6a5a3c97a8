/*
 * Narrows a drawing region step by step, held either as a plain rectangle or as a box with an
 * 8-bit coverage mask of the same size. Rectangles meet by intersection, a mask is cropped to the
 * box it falls in, and two masks are multiplied pixel by pixel over their common area. When a
 * needed mask cannot be used or allocated, the region becomes empty, so drawing is dropped instead
 * of spilling past the clip.
 */
#include "kvge/kv_clip_region.h"

#include <cstring>
#include <utility>

namespace {

bool IsEmpty(const CKV_IntRect& rect) {
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

int Width(const CKV_IntRect& rect) {
    return rect.right - rect.left;
}

int Height(const CKV_IntRect& rect) {
    return rect.bottom - rect.top;
}

// A mask bitmap that covers the rectangle placed at (left, top).
bool MaskCovers(const CKV_CountRef<CKV_DIBitmap>& mask, int left, int top, const CKV_IntRect& rect) {
    return !mask.IsNull() && mask->GetFormat() == KV_DIB_8bppMask && mask->GetBuffer() && rect.left >= left &&
           rect.top >= top && rect.right - left <= mask->GetWidth() && rect.bottom - top <= mask->GetHeight();
}

// A new coverage mask of the rectangle's size, or null.
CKV_DIBitmap* NewMask(CKV_CountRef<CKV_DIBitmap>& holder, const CKV_IntRect& rect) {
    CKV_DIBitmap* mask = holder.GetWritable();
    if (mask && !mask->Create(Width(rect), Height(rect), KV_DIB_8bppMask)) {
        return nullptr;
    }
    return mask;
}

// The region becomes the plain rectangle; an all-zero one clips everything away.
void BecomeRect(CKV_ClipRegion& region, const CKV_IntRect& box) {
    region.m_Type = CKV_ClipRegion::RectI;
    region.m_Box = box;
    region.m_Mask.SetNull();
}

}  // namespace

void CKV_ClipRegion::ClipToRect(const CKV_IntRect& rect) {
    if (m_Type == RectI) {
        m_Box.Intersect(rect);
        return;
    }
    // A copy is needed: SetCroppedMask takes its rectangles by reference and assigns m_Box before
    // comparing it with maskRect, so passing m_Box itself would make the two equal and skip the
    // crop.
    CKV_IntRect box = m_Box;
    SetCroppedMask(rect, box, m_Mask);
}

void CKV_ClipRegion::ClipToMask(int left, int top, CKV_CountRef<CKV_DIBitmap> mask) {
    if (mask.IsNull()) {
        return;
    }
    CKV_IntRect placed(left, top, left + mask->GetWidth(), top + mask->GetHeight());
    if (m_Type == RectI) {
        CKV_IntRect box = m_Box;
        SetCroppedMask(box, placed, std::move(mask));
        return;
    }
    CKV_IntRect both = m_Box;
    both.Intersect(placed);
    CKV_CountRef<CKV_DIBitmap> product;
    CKV_DIBitmap* out = nullptr;
    if (!IsEmpty(both) && MaskCovers(m_Mask, m_Box.left, m_Box.top, both) && MaskCovers(mask, left, top, both)) {
        out = NewMask(product, both);
    }
    if (!out) {
        BecomeRect(*this, IsEmpty(both) ? both : CKV_IntRect());
        return;
    }
    for (int y = both.top; y < both.bottom; y++) {
        const uint8_t* own = m_Mask->ScanlineAt(y - m_Box.top) + (both.left - m_Box.left);
        const uint8_t* given = mask->ScanlineAt(y - top) + (both.left - left);
        uint8_t* dest = out->m_pBuffer + static_cast<size_t>(y - both.top) * out->GetPitch();
        for (int x = 0; x < Width(both); x++) {
            // Coverages multiply: 128 under 128 gives 16384 / 255 = 64, and 255 leaves the other
            // value as it is.
            dest[x] = static_cast<uint8_t>(own[x] * given[x] / 255);
        }
    }
    // Set after the loop, whose offsets into the old mask are taken from the old box.
    m_Box = both;
    m_Mask = std::move(product);
}

void CKV_ClipRegion::SetCroppedMask(const CKV_IntRect& rect, const CKV_IntRect& maskRect,
                                    CKV_CountRef<CKV_DIBitmap> mask) {
    CKV_IntRect box = rect;
    box.Intersect(maskRect);
    if (IsEmpty(box) || !MaskCovers(mask, maskRect.left, maskRect.top, box)) {
        BecomeRect(*this, IsEmpty(box) ? box : CKV_IntRect());
        return;
    }
    m_Type = MaskF;
    m_Box = box;
    // A mask that lies wholly inside the rectangle is taken over without copying its pixels.
    if (maskRect == box) {
        m_Mask = std::move(mask);
        return;
    }
    CKV_CountRef<CKV_DIBitmap> cropped;
    CKV_DIBitmap* out = NewMask(cropped, box);
    if (!out) {
        BecomeRect(*this, CKV_IntRect());
        return;
    }
    for (int y = box.top; y < box.bottom; y++) {
        // With the mask placed at 10 and the box starting at 14, reading starts four bytes into
        // the row.
        const uint8_t* src = mask->ScanlineAt(y - maskRect.top) + (box.left - maskRect.left);
        std::memcpy(out->m_pBuffer + static_cast<size_t>(y - box.top) * out->GetPitch(), src,
                    static_cast<size_t>(Width(box)));
    }
    m_Mask = std::move(cropped);
}
