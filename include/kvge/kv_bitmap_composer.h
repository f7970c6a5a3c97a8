// A row receiver that composites each incoming row straight into a rectangle of a destination
// bitmap, through a clip region and a bitmap alpha, optionally turned a quarter and mirrored.
#ifndef KVGE_KV_BITMAP_COMPOSER_H
#define KVGE_KV_BITMAP_COMPOSER_H

#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"

class CKV_BitmapComposer : public IKV_ScanlineComposer {
public:
    CKV_BitmapComposer() = default;
    ~CKV_BitmapComposer();
    CKV_BitmapComposer(const CKV_BitmapComposer&) = delete;
    CKV_BitmapComposer& operator=(const CKV_BitmapComposer&) = delete;

    // Incoming rows fill destRect from its top (vertical: each row is a column, from the left;
    // flipX starts at the right, flipY fills columns bottom-up). Only the part of the rectangle
    // inside the bitmap and the clip box is drawn. The bitmap and clip must outlive the composer.
    void Setup(CKV_DIBitmap* dest, const CKV_ClipRegion* clip, int bitmapAlpha, uint32_t maskColor,
               const CKV_IntRect& destRect, bool vertical, bool flipX, bool flipY, int rgbByteOrder, int alphaFlag,
               CCodec_IccTransform* transform);

    // 0 when the compositor serves no row for the source format onto the destination.
    int SetInfo(int width, int height, int format, const uint32_t* palette) override;
    void ComposeScanline(int row, const uint8_t* scanline, const uint8_t* extraAlpha) override;

private:
    void ComposeHorizontal(int row, const uint8_t* scanline, const uint8_t* extraAlpha);
    void ComposeVertical(int row, const uint8_t* scanline, const uint8_t* extraAlpha);
    // One row of length pixels of the source, from pixel skip on, onto a destination row.
    void ComposeRow(uint8_t* dest, const uint8_t* src, int skip, int length, const uint8_t* clip,
                    const uint8_t* srcAlpha, uint8_t* destAlpha);

    CKV_DIBitmap* m_pBitmap = nullptr;
    const CKV_ClipRegion* m_pClipRgn = nullptr;
    int m_SrcFormat = 0;
    int m_DestLeft = 0, m_DestTop = 0, m_DestWidth = 0, m_DestHeight = 0;
    int m_BitmapAlpha = 255;
    uint32_t m_MaskColor = 0;
    const CKV_DIBitmap* m_pClipMask = nullptr;
    CKV_ScanlineCompositor m_Compositor;
    bool m_bVertical = false;
    bool m_bFlipX = false;
    bool m_bFlipY = false;
    int m_AlphaFlag = 0;
    CCodec_IccTransform* m_pIccTransform = nullptr;
    int m_bRgbByteOrder = 0;
    // The part of the destination rectangle drawn: inside the bitmap, the clip box and its mask.
    CKV_IntRect m_Visible;
    uint8_t* m_pScanlineV = nullptr;       // vertical: destination pixels of one column
    uint8_t* m_pClipScanV = nullptr;       // vertical: clip values along a column
    uint8_t* m_pAddClipScan = nullptr;     // coverage under a bitmap alpha below 255
    uint8_t* m_pScanlineAlphaV = nullptr;  // vertical: the destination alpha mask along a column
};

#endif
