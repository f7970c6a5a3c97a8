// Row compositor: one row of source pixels onto one row of a destination bitmap, with blend
// mode, clip coverage, alpha on either side, RGB or CMYK, and an optional ICC transform.
#ifndef KVGE_KV_COMPOSITOR_H
#define KVGE_KV_COMPOSITOR_H

#include <cstdint>

struct CCodec_IccTransform;

// The colour word that goes with an alpha flag is CMYK (0xCCMMYYKK, alpha in the flag's low
// byte) when the flag's colour type, bits 8 to 15, is set; otherwise ARGB (0xAARRGGBB).
inline bool KV_IsCmykColor(int alphaFlag) {
    return (alphaFlag & 0xFF00) != 0;
}
inline int KV_ColorAlpha(uint32_t color, int alphaFlag) {
    return KV_IsCmykColor(alphaFlag) ? (alphaFlag & 0xFF) : static_cast<int>(color >> 24);
}
// A colour word as the bytes of one pixel: B, G, R, A of an ARGB word, C, M, Y, K of a CMYK word.
void KV_ColorToPixel(uint32_t color, bool cmyk, uint8_t* pixel);

class CKV_ScanlineCompositor {
public:
    CKV_ScanlineCompositor() = default;
    ~CKV_ScanlineCompositor();
    CKV_ScanlineCompositor(const CKV_ScanlineCompositor&) = delete;
    CKV_ScanlineCompositor& operator=(const CKV_ScanlineCompositor&) = delete;

    // 1 when some row serves the combination, 0 when refused (the caller then falls back).
    // hasClip says whether clip rows will be passed; rgbByteOrder that 24- and 32-bit RGB
    // destination pixels are R, G, B(, A). Palette, mask colour and alpha flag are for palette
    // and mask sources.
    int Setup(int destFormat, int srcFormat, const uint32_t* srcPalette, uint32_t maskColor, int blendType,
              int hasClip, int rgbByteOrder, int alphaFlag, CCodec_IccTransform* transform);

    // Rows of width pixels. Alpha-mask rows are null for pixels without separate alpha.
    void CompositeRgbScanline(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                              const uint8_t* srcAlpha, uint8_t* destAlpha);
    void CompositeCmykScanline(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                               const uint8_t* srcAlpha, uint8_t* destAlpha);

    // Rows of a 1- or 8-bit palette source through the palette cache; bitOffset is the bit of
    // the first pixel in a 1-bit row (most significant first).
    void CompositePaletteScanline(uint8_t* dest, const uint8_t* src, int bitOffset, int width, const uint8_t* clip,
                                  const uint8_t* srcAlpha, uint8_t* destAlpha);
    // The mask colour painted through a row of 8-bit coverage or through the set bits of a 1-bit row.
    void CompositeByteMaskScanline(uint8_t* dest, const uint8_t* mask, int width, const uint8_t* clip,
                                   uint8_t* destAlpha);
    void CompositeBitMaskScanline(uint8_t* dest, const uint8_t* mask, int bitOffset, int width, const uint8_t* clip,
                                  uint8_t* destAlpha);

    int RowKind() const { return m_iTransparency; }

    int m_iTransparency = 0;  // row kind
    int m_SrcFormat = 0;
    int m_DestFormat = 0;
    uint32_t* m_pSrcPalette = nullptr;
    int m_MaskAlpha = 0;
    int m_MaskRed = 0;
    int m_MaskGreen = 0;
    int m_MaskBlue = 0;
    int m_MaskBlack = 0;
    int m_BlendType = 0;
    CCodec_IccTransform* m_pIccTransform = nullptr;
    uint8_t* m_pCacheScanline = nullptr;
    int64_t m_CacheSize = 0;
    int m_bRgbByteOrder = 0;

private:
    int PrepareMaskColor(uint32_t color, int alphaFlag);
    void PreparePaletteCache(const uint32_t* palette);
    void CompositeColorScanline(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                                const uint8_t* srcAlpha, uint8_t* destAlpha, bool cmykSource);
    // Grows the scratch row to at least bytes; false (nothing to composite) when it cannot.
    bool GrowScratch(int64_t bytes);
};

// Row kind bits.
enum KV_RowKindBit : int {
    KV_ROW_SRC_OPAQUE = 1,
    KV_ROW_DEST_OPAQUE = 2,
    KV_ROW_NO_BLEND = 4,
    KV_ROW_CLIP = 8,
    KV_ROW_SRC_CMYK = 16,
    KV_ROW_DEST_CMYK = 32,
    KV_ROW_TRANSFORM = 64,
};

// How a side of a colour row keeps its alpha.
enum class KV_AlphaForm : int {
    None3,    // 3-byte pixels without alpha
    None4,    // 4-byte pixels without alpha (the fourth byte is left alone)
    InPixel,  // 4-byte pixels, alpha in the fourth byte
    Mask,     // alpha in a separate row of one byte a pixel
};

// The shape of a colour row: what each side carries and what the row does.
struct KV_ColorRowShape {
    KV_AlphaForm src;
    KV_AlphaForm dest;
    bool blend;     // blend type other than 0
    bool clip;      // clip rows given
    bool cmyk;      // 4 channels C, M, Y, K on both sides
    bool rgbOrder;  // destination pixels R, G, B(, A)
};

// The plain per-pixel form of every colour row, deciding everything at run time: the
// specialised rows equal it.
void KV_CompositeColorRowReference(const KV_ColorRowShape& shape, uint8_t* dest, const uint8_t* src, int width,
                                   int blendType, const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha);

// The specialised row of a shape.
using KV_ColorRowFunc = void (*)(uint8_t* dest, const uint8_t* src, int width, int blendType, const uint8_t* clip,
                                 const uint8_t* srcAlpha, uint8_t* destAlpha);
KV_ColorRowFunc KV_GetColorRow(const KV_ColorRowShape& shape);

#endif
