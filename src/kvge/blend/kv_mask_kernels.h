// Wide kernels of the mask rows, for the processor. Each does a leading part of a row and answers
// how many pixels it did; the rows finish the rest. They give the bytes of the plain rows.
#ifndef KVGE_BLEND_KV_MASK_KERNELS_H
#define KVGE_BLEND_KV_MASK_KERNELS_H

#include <cstdint>

struct KV_MaskKernels {
    // Normal blending of the colour (bytes B, G, R) at alpha through an 8-bit mask and an optional
    // clip row onto 0x020 pixels (argb false: the fourth byte is kept) or 0x220 pixels.
    int (*byteMask)(uint8_t* dest, const uint8_t* mask, const uint8_t* clip, int width, int alpha,
                    const uint8_t* bgr, bool argb);
    // The set bits of a 1-bit row (from bitOffset, most significant first) write the pixel's
    // bytes into pixels of step bytes.
    int (*bitMaskFill)(uint8_t* dest, int step, int bytes, const uint8_t* mask, int bitOffset, int width,
                       const uint8_t* pixel);
};

// The kernels for this processor; members are null where none is wider than the plain row, and
// all are null while the scalar switch (KV_SetScalarConversion) is set.
const KV_MaskKernels& KV_GetMaskKernels();

#endif
