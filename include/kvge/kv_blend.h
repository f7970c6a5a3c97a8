// Blend modes of the PDF imaging model on 8-bit channels, in integer arithmetic.
#ifndef KVGE_KV_BLEND_H
#define KVGE_KV_BLEND_H

#include <cstdint>

// Blend type codes. Codes 12 to 20 and every unknown code blend as Normal.
enum KV_BlendType : int {
    KV_BLEND_NORMAL = 0,
    KV_BLEND_MULTIPLY = 1,
    KV_BLEND_SCREEN = 2,
    KV_BLEND_OVERLAY = 3,
    KV_BLEND_DARKEN = 4,
    KV_BLEND_LIGHTEN = 5,
    KV_BLEND_COLORDODGE = 6,
    KV_BLEND_COLORBURN = 7,
    KV_BLEND_HARDLIGHT = 8,
    KV_BLEND_SOFTLIGHT = 9,
    KV_BLEND_DIFFERENCE = 10,
    KV_BLEND_EXCLUSION = 11,
    KV_BLEND_NONSEPARABLE = 21,  // codes from here on are non-separable
    KV_BLEND_HUE = 21,
    KV_BLEND_SATURATION = 22,
    KV_BLEND_COLOR = 23,
    KV_BLEND_LUMINOSITY = 24,
};

// 255 * D(b / 255) of the soft-light function D, by backdrop value b.
extern const uint8_t KV_SoftLightTable[256];

// One channel of a separable mode: backdrop d, source s, both 0..255. Codes without a
// separable mode give the source.
int KV_BlendChannel(int type, int backdrop, int source);

// Hue, Saturation, Color or Luminosity of two pixels of bytes B, G, R; writes B, G, R. Any
// other code writes the source unchanged.
void KV_BlendNonSeparable(int type, const uint8_t* source, const uint8_t* backdrop, int* out);

// The same on pixels of bytes C, M, Y, K, through their RGB complements; writes C, M, Y and,
// for codes 21 to 24, K (the backdrop's, Luminosity the source's).
void KV_BlendNonSeparableCmyk(int type, const uint8_t* source, const uint8_t* backdrop, int* out);

// Brings R, G, B back into 0..255 keeping their luminosity.
void KV_ClipColor(int* rgb);

// Gray level of R, G, B, truncated.
inline int KV_Luminosity(int r, int g, int b) {
    return (30 * r + 59 * g + 11 * b) / 100;
}

#endif
