// Row kernels of the converters that run wide where the processor allows. The scalar kernels are
// the reference; the wide ones give the same bytes.
#ifndef KVGE_DIB_KV_DIB_KERNELS_H
#define KVGE_DIB_KV_DIB_KERNELS_H

#include <cstdint>

struct KV_DIBKernelSet {
    // B, G, R of n pixels from steps of srcStep bytes to steps of destStep bytes (3 or 4 each);
    // with opaqueX the fourth destination byte becomes 0xFF, else it is left as it is.
    void (*bgrCopy)(uint8_t* dest, int destStep, const uint8_t* src, int srcStep, int n, bool opaqueX);
    // Gray (30R + 59G + 11B) / 100 of n pixels of step bytes.
    void (*bgrToGray)(uint8_t* dest, const uint8_t* src, int n, int step);
    // The fourth byte of n 4-byte pixels becomes 0xFF.
    void (*opaqueFourth)(uint8_t* pixels, int n);
};

// The kernels for this processor, or the scalar ones when the scalar switch is set; chosen once.
const KV_DIBKernelSet& KV_DIBKernels();

#endif
