// The scanline renderer of the rasterizing driver: rows of anti-aliased coverage written into a
// bitmap in one solid colour, through the clip and, for knockout groups, over a backdrop. Also
// the pixel, rectangle and copy operations for bitmaps stored in R, G, B byte order.
#ifndef KVGE_KV_SPAN_COMPOSITOR_H
#define KVGE_KV_SPAN_COMPOSITOR_H

#include "kvcrt/kv_basic.h"

class CKV_DIBitmap;
class CKV_ClipRegion;

class CKV_ScanlineRenderer {
public:
    // 1 when ready; 0 for an RGB colour (colour type 0) on a CMYK bitmap without a transform.
    int Init(CKV_DIBitmap* device, CKV_DIBitmap* backdrop, const CKV_ClipRegion* clip, uint32_t color,
             int fullCover, int rgbByteOrder, int alphaFlag, void* iccTransform);

    // One row of spans; a scanline gives y(), num_spans() and begin() over spans with x, len
    // and covers, as the rasterizer's scanlines do.
    template <class Scanline>
    void RenderScanline(const Scanline& scanline) {
        int y = scanline.y();
        if (!BeginRow(y)) {
            return;
        }
        auto span = scanline.begin();
        for (unsigned n = scanline.num_spans(); n > 0; n--, ++span) {
            RenderSpan(span->x, span->len, span->covers);
        }
    }
    // The row y; false when it is outside the clip box. Then RenderSpan for each span of it.
    bool BeginRow(int y);
    void RenderSpan(int x, int length, const uint8_t* covers);

    // The compositors: dest at the span's first pixel (1 bpp: its byte), the span's columns
    // limited to [clipLeft, clipRight). clipMask and extraAlpha are at column x, or null.
    void CompositeSpan1bpp(uint8_t* dest, int bytesPerPixel, int x, int length, const uint8_t* covers, int clipLeft,
                           int clipRight, const uint8_t* clipMask, uint8_t* extraAlpha);
    void CompositeSpanGray(uint8_t* dest, int bytesPerPixel, int x, int length, const uint8_t* covers, int clipLeft,
                           int clipRight, const uint8_t* clipMask, uint8_t* extraAlpha);
    void CompositeSpanRgb(uint8_t* dest, int bytesPerPixel, int x, int length, const uint8_t* covers, int clipLeft,
                          int clipRight, const uint8_t* clipMask, uint8_t* extraAlpha);
    void CompositeSpanArgb(uint8_t* dest, int bytesPerPixel, int x, int length, const uint8_t* covers, int clipLeft,
                           int clipRight, const uint8_t* clipMask, uint8_t* extraAlpha);
    void CompositeSpanCmyk(uint8_t* dest, int bytesPerPixel, int x, int length, const uint8_t* covers, int clipLeft,
                           int clipRight, const uint8_t* clipMask, uint8_t* extraAlpha);
    void CompositeSpanBackdrop(uint8_t* dest, const uint8_t* backdrop, int bytesPerPixel, int destHasAlpha, int x,
                               int length, const uint8_t* covers, int clipLeft, int clipRight,
                               const uint8_t* clipMask);

    using Compositor = void (CKV_ScanlineRenderer::*)(uint8_t*, int, int, int, const uint8_t*, int, int,
                                                      const uint8_t*, uint8_t*);

    int m_Alpha = 0;
    int m_Color1 = 0;  // red or cyan
    int m_Color2 = 0;  // green or magenta
    int m_Color3 = 0;  // blue or yellow
    int m_Color4 = 0;  // black, or the gray of 8-bit destinations
    uint32_t m_ColorWord = 0;  // one destination pixel as it stands in memory (little-endian)
    int m_bFullCover = 0;
    int m_bRgbByteOrder = 0;
    CKV_DIBitmap* m_pBackdrop = nullptr;
    int m_ClipLeft = 0;
    int m_ClipTop = 0;
    int m_ClipRight = 0;
    int m_ClipBottom = 0;
    const CKV_DIBitmap* m_pClipMask = nullptr;
    CKV_DIBitmap* m_pDevice = nullptr;
    const CKV_ClipRegion* m_pClipRgn = nullptr;
    Compositor m_Compositor = nullptr;

private:
    // The destination byte values of one pixel, in memory order.
    uint8_t ColorByte(int index) const { return static_cast<uint8_t>(m_ColorWord >> (8 * index)); }
    int SourceAlpha(int cover, const uint8_t* clipMask, int col, bool fullCover) const;

    // The current row, set by BeginRow.
    int m_RowY = 0;
    uint8_t* m_pRow = nullptr;
    uint8_t* m_pAlphaRow = nullptr;
    const uint8_t* m_pBackdropRow = nullptr;
    const uint8_t* m_pMaskRow = nullptr;
    int m_BytesPerPixel = 0;
    int m_bDestHasAlpha = 0;
};

// For bitmaps whose 24- and 32-bit pixels are R, G, B(, A) in memory.
void KV_RgbOrderSetPixel(CKV_DIBitmap* bitmap, int x, int y, uint32_t argb);
void KV_RgbOrderFillRect(CKV_DIBitmap* bitmap, int left, int top, int width, int height, uint32_t argb);
void KV_RgbOrderCopyRect(CKV_DIBitmap* dest, int left, int top, int width, int height, const CKV_DIBitmap* source,
                         int srcLeft, int srcTop);
// A CMYK word (cyan in the top byte) as ARGB with the given alpha.
uint32_t KV_CmykToArgb(uint32_t cmyk, int alpha);

#endif
