// x86 kernels of the mask rows, compiled with function target attributes and called only after
// the processor check. They compute what the plain rows compute, in the same integer steps:
// x / 255 as (x + 1 + (x >> 8)) >> 8, which is exact for every x up to 65534, and the alpha
// ratio s * 255 / united as a single-precision quotient, whose truncation is exact: a quotient
// of a number up to 65025 by one up to 255 is an integer or at least 1/255 away from one, far
// more than its rounding error.
#include "kv_mask_kernels.h"

#include "kvge/kv_dib_convert.h"
#include "kvplatform/kv_cpu.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define KV_MASK_X86 1
#endif

namespace {

#if KV_MASK_X86

#define KV_SSE41 __attribute__((target("ssse3,sse4.1")))
#define KV_AVX2 __attribute__((target("avx2")))

KV_AVX2 inline __m256i Div255(__m256i x) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
}

KV_AVX2 inline __m256i Div255x32(__m256i x) {
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1)), _mm256_srli_epi32(x, 8)), 8);
}

// (r * c + d * (255 - r)) / 255 on each byte of eight pixels, in 16-bit lanes: rLo and rHi are
// the ratios of the bytes' low and high halves of each 128-bit lane.
KV_AVX2 inline __m256i Mix(__m256i d, __m256i rLo, __m256i rHi, __m256i color) {
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
    const __m256i dLo = _mm256_unpacklo_epi8(d, zero), dHi = _mm256_unpackhi_epi8(d, zero);
    const __m256i lo =
        _mm256_add_epi16(_mm256_mullo_epi16(rLo, color), _mm256_mullo_epi16(dLo, _mm256_sub_epi16(full, rLo)));
    const __m256i hi =
        _mm256_add_epi16(_mm256_mullo_epi16(rHi, color), _mm256_mullo_epi16(dHi, _mm256_sub_epi16(full, rHi)));
    return _mm256_packus_epi16(Div255(lo), Div255(hi));
}

// Normal blending of a colour through an 8-bit mask and an optional clip row, eight pixels a
// step. Products of two bytes stay below 65536, so 32-bit lanes multiply them as 16-bit halves;
// the coverage through a clip, a * clip * m / 65025, is a single-precision quotient, exact by the
// same reasoning as the ratio (a quotient up to 255 is at least 1/65025 from an integer, twice
// its rounding error).
KV_AVX2 int Avx2ByteMask(uint8_t* dest, const uint8_t* mask, const uint8_t* clip, int width, int alpha,
                         const uint8_t* bgr, bool argb) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i color = _mm256_setr_epi16(bgr[0], bgr[1], bgr[2], 0, bgr[0], bgr[1], bgr[2], 0, bgr[0], bgr[1],
                                            bgr[2], 0, bgr[0], bgr[1], bgr[2], 0);
    const __m256i alphaByte = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i colorWord = _mm256_set1_epi32(bgr[0] | bgr[1] << 8 | bgr[2] << 16);
    const __m256i a32 = _mm256_set1_epi32(alpha);
    // A pixel's low byte into its colour bytes; the fourth byte gets 0, which keeps it.
    const __m256i spreadLow = _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1, 0, 0, 0, -1, 4,
                                               4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        int64_t m8;
        std::memcpy(&m8, mask + x, 8);
        auto* p = reinterpret_cast<__m256i*>(dest + 4 * static_cast<int64_t>(x));
        const __m256i d = _mm256_loadu_si256(p);
        const bool transparent =
            argb && !_mm256_testz_si256(_mm256_cmpeq_epi32(_mm256_and_si256(d, alphaByte), zero), alphaByte);
        if (m8 == 0 && !transparent) {
            continue;  // no coverage, and no transparent pixel to take the colour
        }
        if (m8 == -1 && alpha == 255 && !clip) {
            _mm256_storeu_si256(p, _mm256_or_si256(colorWord, argb ? alphaByte : _mm256_and_si256(d, alphaByte)));
            continue;
        }
        __m256i s = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(m8));
        if (clip) {
            int64_t c8;
            std::memcpy(&c8, clip + x, 8);
            const __m256i ac = _mm256_mullo_epi16(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(c8)), a32);
            const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_mullo_epi32(ac, s)), _mm256_set1_ps(65025.0f));
            s = _mm256_cvttps_epi32(q);
        } else if (alpha != 255) {
            s = Div255x32(_mm256_mullo_epi16(s, a32));
        }
        // Onto opaque pixels the ratio is the coverage and the alpha stays 255, as without alpha.
        if (!argb || _mm256_testc_si256(d, alphaByte)) {
            const __m256i r = _mm256_shuffle_epi8(s, spreadLow);
            _mm256_storeu_si256(p, Mix(d, _mm256_unpacklo_epi8(r, zero), _mm256_unpackhi_epi8(r, zero), color));
            continue;
        }
        const __m256i b = _mm256_srli_epi32(d, 24);
        const __m256i united = _mm256_sub_epi32(_mm256_add_epi32(s, b), Div255x32(_mm256_mullo_epi16(s, b)));
        const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_mullo_epi16(s, _mm256_set1_epi32(255))),
                                       _mm256_cvtepi32_ps(_mm256_max_epi32(united, _mm256_set1_epi32(1))));
        // A transparent pixel without coverage takes the colour too, at alpha 0.
        const __m256i r = _mm256_shuffle_epi8(
            _mm256_blendv_epi8(_mm256_cvttps_epi32(q), _mm256_set1_epi32(255), _mm256_cmpeq_epi32(united, zero)),
            spreadLow);
        const __m256i mixed = Mix(d, _mm256_unpacklo_epi8(r, zero), _mm256_unpackhi_epi8(r, zero), color);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_andnot_si256(alphaByte, mixed), _mm256_slli_epi32(united, 24)));
    }
    return x;
}

// Set bits of a 1-bit row write the pixel into 4-byte pixels, eight pixels a step; with three
// bytes to write the fourth is kept.
KV_SSE41 int Sse41BitMaskFill(uint8_t* dest, int step, int bytes, const uint8_t* mask, int bitOffset, int width,
                              const uint8_t* pixel) {
    if (step != 4) {
        return 0;
    }
    int32_t word;
    std::memcpy(&word, pixel, 4);
    const __m128i color = _mm_set1_epi32(word);
    const __m128i keep = bytes == 4 ? _mm_setzero_si128() : _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // Pixel k of a group of four takes bit (7 - k) of its nibble: the set pixels' lanes.
    const __m128i lanesLo = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10), lanesHi = _mm_setr_epi32(8, 4, 2, 1);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const int64_t bit = static_cast<int64_t>(bitOffset) + x;
        const int shift = static_cast<int>(bit & 7);
        const uint8_t* m = mask + (bit >> 3);
        // The group's eight bits; a shifted group reaches into the next byte, which holds pixels of the row.
        const int bits = shift ? (m[0] << shift | m[1] >> (8 - shift)) & 0xFF : m[0];
        if (bits == 0) {
            continue;
        }
        uint8_t* p = dest + 4 * static_cast<int64_t>(x);
        const __m128i set = _mm_set1_epi32(bits);
        for (int half = 0; half < 2; ++half) {
            __m128i* q = reinterpret_cast<__m128i*>(p + 16 * half);
            const __m128i lanes = half ? lanesHi : lanesLo;
            const __m128i on = _mm_andnot_si128(keep, _mm_cmpeq_epi32(_mm_and_si128(set, lanes), lanes));
            _mm_storeu_si128(q, _mm_blendv_epi8(_mm_loadu_si128(q), color, on));
        }
    }
    return x;
}

#endif

KV_MaskKernels ForProcessor() {
#if KV_MASK_X86
    if (KV_CpuHas(KV_CPU_SSE41) && KV_CpuHas(KV_CPU_SSSE3)) {
        return KV_MaskKernels{KV_CpuHas(KV_CPU_AVX2) ? &Avx2ByteMask : nullptr, &Sse41BitMaskFill};
    }
#endif
    return KV_MaskKernels{nullptr, nullptr};
}

}  // namespace

const KV_MaskKernels& KV_GetMaskKernels() {
    static const KV_MaskKernels wide = ForProcessor();
    static const KV_MaskKernels none{nullptr, nullptr};
    return KV_ScalarConversion() ? none : wide;
}
