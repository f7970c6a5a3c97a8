// The clip of a drawing device: a rectangle, optionally with an 8-bit coverage mask of its size.
#ifndef KVGE_KV_CLIP_REGION_H
#define KVGE_KV_CLIP_REGION_H

#include "kvcrt/kv_basic.h"
#include "kvge/kv_dib.h"

class CKV_ClipRegion : public CKV_Object {
public:
    enum Kind { RectI = 0, MaskF = 1 };

    // A rectangle clip covering (0, 0, width, height).
    CKV_ClipRegion(int width, int height) : m_Box(0, 0, width, height) {}
    CKV_ClipRegion(const CKV_ClipRegion& other) = default;

    // Keeps the part of the region inside the rectangle.
    void ClipToRect(const CKV_IntRect& rect);
    // Multiplies the region by an 8-bit coverage mask placed at (left, top).
    void ClipToMask(int left, int top, CKV_CountRef<CKV_DIBitmap> mask);
    // Becomes rect cut by maskRect, covered by the part of the mask (which covers maskRect)
    // that falls inside. A mask that cannot be made leaves an empty region.
    void SetCroppedMask(const CKV_IntRect& rect, const CKV_IntRect& maskRect, CKV_CountRef<CKV_DIBitmap> mask);

    int GetType() const { return m_Type; }
    const CKV_IntRect& GetBox() const { return m_Box; }
    const CKV_CountRef<CKV_DIBitmap>& GetMask() const { return m_Mask; }
    // A new holder of the mask (its count raised by one), null for a rectangle region.
    CKV_CountRef<CKV_DIBitmap> MaskRef() const {
        return m_Type == MaskF ? m_Mask : CKV_CountRef<CKV_DIBitmap>();
    }

    int m_Type = RectI;
    CKV_IntRect m_Box;
    CKV_CountRef<CKV_DIBitmap> m_Mask;
};

#endif
