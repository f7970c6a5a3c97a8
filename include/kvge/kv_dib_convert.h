// Conversion of bitmap rows between format codes, the palette optimiser and the colour-management
// seam of the graphics engine.
#ifndef KVGE_KV_DIB_CONVERT_H
#define KVGE_KV_DIB_CONVERT_H

#include "kvge/kv_dib.h"

struct CCodec_IccTransform;
class ICodec_IccModule;

// The ICC module that performs the engine's colour transforms: the one of the codec registry in
// the graphics module. When there is none, *transform becomes null (no colour management).
ICodec_IccModule* KV_IccModuleFor(CCodec_IccTransform** transform);

// Writes width x height pixels in the destination format from the source rectangle at (left,
// top). Colour bytes only: the alpha of 0x220 and any alpha mask are the caller's (the fourth byte
// of 0x020 becomes 0xFF). For 8-bit palette destinations a 256-entry palette is allocated into
// *palette, which the caller frees (Mem_Free) whatever the result. 1 on success, 0 for a pair of
// formats that cannot be converted or a failed step.
int KV_ConvertRows(int destFormat, uint8_t* destBuffer, int destPitch, int width, int height,
                   const CKV_DIBSource* source, int srcLeft, int srcTop, uint32_t** palette,
                   CCodec_IccTransform* transform);

// Byte of a channel inside a 24- or 32-bit pixel, by channel code: 1 red, 2 green, 3 blue,
// 4 cyan, 5 magenta, 6 yellow, 7 black, 8 alpha.
extern const int KV_ChannelOffsetTable[9];
enum KV_DIBChannel : int {
    KV_DIB_CHANNEL_RED = 1,
    KV_DIB_CHANNEL_GREEN = 2,
    KV_DIB_CHANNEL_BLUE = 3,
    KV_DIB_CHANNEL_CYAN = 4,
    KV_DIB_CHANNEL_MAGENTA = 5,
    KV_DIB_CHANNEL_YELLOW = 6,
    KV_DIB_CHANNEL_BLACK = 7,
    KV_DIB_CHANNEL_ALPHA = 8,
};

// A 256-colour palette for true-colour pixels, by frequency of their 12-bit colours
// ((R >> 4) << 8 | (G >> 4) << 4 | B >> 4).
class CKV_PaletteOptimizer {
public:
    CKV_PaletteOptimizer() = default;
    ~CKV_PaletteOptimizer() { Clear(); }
    CKV_PaletteOptimizer(const CKV_PaletteOptimizer&) = delete;
    CKV_PaletteOptimizer& operator=(const CKV_PaletteOptimizer&) = delete;

    // Counts every pixel of a 24- or 32-bit bitmap and builds the palette, most frequent first.
    // 0 when the bitmap has another depth or the tables cannot be allocated.
    int Build(const CKV_DIBSource* bitmap);
    void Clear();

    const uint32_t* GetPalette() const { return m_pPalette; }
    int GetColorCount() const { return m_nCount; }
    // The palette index of a 12-bit colour that occurs in the bitmap.
    uint8_t IndexOf(int color12) const { return m_pLookup[color12]; }
    // The palette index of a pixel's B, G, R bytes.
    uint8_t IndexOfPixel(const uint8_t* bgr) const {
        return m_pLookup[(bgr[2] >> 4) << 8 | (bgr[1] >> 4) << 4 | bgr[0] >> 4];
    }

    uint32_t* m_pPalette = nullptr;
    int* m_pColors = nullptr;
    // Occurrences of each colour; after Build, the palette index of each colour.
    uint64_t* m_pCounts = nullptr;
    int m_nCount = 0;
    // Palette index by 12-bit colour, filled from the colour list by Build.
    uint8_t* m_pLookup = nullptr;
};

// Forces the scalar row converters and compositing rows instead of the wide kernels chosen for
// the processor. Set it before the first conversion (tests and benchmarks compare both paths;
// their bytes are equal).
void KV_SetScalarConversion(bool scalar);
bool KV_ScalarConversion();

#endif
