// Row kernels of the stretch engine that run wide where the processor allows. The scalar kernels
// are the reference; the wide ones give the same bytes.
#ifndef KVGE_STRETCH_KV_STRETCH_KERNELS_H
#define KVGE_STRETCH_KV_STRETCH_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A weight table laid out for the loops: every destination pixel has the same number of taps,
// the ones past its run weighted 0, so the kernels never branch on the run's length.
struct KV_StretchTaps {
    int count = 0;                // taps a destination pixel
    std::vector<int> start;       // the first source pixel of each destination pixel
    std::vector<int> weights;     // `count` weights a destination pixel, 16.16 fixed point
    // The weights rearranged for the wide kernels that take the taps in groups of four.
    std::vector<int16_t> pairs;
    std::vector<int> columns;
    // The next two are laid out for kernels that take eight pixels a step: with n8 the pixel
    // count rounded up to eights, group g of pixel x at g * n8 + i, where i is x rounded down to
    // eights + x % 4 * 2 + x / 4 % 2, so that pixels x and x + 4 lie side by side.
    // For alpha-weighted taps, each weight w as ceil(w * 65536 / 255), so that (alpha * it) >> 16
    // is alpha * w / 255 exactly for weights 0 to 65535; four ints a group.
    std::vector<int> alphaWeights;
    // Where every weight is a multiple of 2^s small enough, the weights >> s as bytes for the
    // byte multiply-add, 16 a group (its four taps four times), and 16 - s: the sums of those
    // products shifted right by it are the sums >> 16.
    std::vector<int8_t> shortWeights;
    int shortShift = 0;
    bool narrow = false;
    bool positive = true;   // no weight below 0
    bool ascending = true;  // starts in order
    // Where every pixel has the same weights and its taps start this many source pixels after the
    // previous one's (a shrink by a whole factor), that number; else 0.
    int stride = 0;
};

// Source bytes the vertical kernels ask the memory for while they run, so that the rows the
// horizontal pass reads next stream in meanwhile: hints only, never read.
struct KV_StretchAhead {
    const uint8_t* bytes = nullptr;
    size_t count = 0;
};

struct KV_StretchKernelSet {
    // Fills taps.pairs if the kernels use it.
    void (*prepare)(KV_StretchTaps& taps);
    // One row of n destination pixels of `bytes` bytes (1, 3 or 4) from source pixels of the
    // same size, `srcBytes` bytes readable at src: the first `channels` bytes of each pixel are
    // the weighted sums of the taps, a fourth byte not summed is 0.
    void (*horzPlain)(uint8_t* dest, const uint8_t* src, size_t srcBytes, const KV_StretchTaps& taps, int n,
                      int bytes, int channels);
    // n bytes, each the weighted sum of the same byte of `count` rows; with opaqueFourth, every
    // fourth byte is 0xFF instead.
    void (*vertPlain)(uint8_t* dest, const uint8_t* const* rows, const int* weights, int count, size_t n,
                      bool opaqueFourth, KV_StretchAhead ahead);
    // n 16.16 sums, each over the same byte of `count` rows.
    void (*vertSums)(int* sums, const uint8_t* const* rows, const int* weights, int count, size_t n);

    // Kernels for what the engine's general code does in the scalar set, where they are null.
    // A row of n pixels of B, G, R, alpha, taps weighted by alpha * weight / 255: colour sums as
    // bytes and the alpha sum as a byte; the weights must all be at least 0.
    void (*horzArgb)(uint8_t* dest, const uint8_t* src, const KV_StretchTaps& taps, int n);
    // The vertical pass of n pixels of alpha-weighted B, G, R and alpha: the sums over `count`
    // rows, the colour divided by the alpha, the alpha as a byte.
    void (*vertArgb)(uint8_t* dest, const uint8_t* const* rows, const int* weights, int count, int n,
                     KV_StretchAhead ahead);
};

// The kernels for this processor, or the scalar ones when the scalar conversion switch is set.
const KV_StretchKernelSet& KV_StretchKernels();

// A 16.16 colour sum as a byte; the sums of bicubic weights may leave 0 to 255.
inline uint8_t KV_StretchColorByte(int sum) {
    return static_cast<uint8_t>((sum < 0 ? 0 : sum > 0xFF0000 ? 0xFF0000 : sum) >> 16);
}

#endif
