// Scalar and AVX2 stretch kernels. The wide ones are compiled with function target attributes and
// only called after the processor check; they use no inline or template code shared with the rest.
#include "kv_stretch_kernels.h"

#include "kvge/kv_dib_convert.h"
#include "kvplatform/kv_cpu.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define KV_STRETCH_X86 1
#endif

namespace {

void NoPreparation(KV_StretchTaps&) {}

template <int Bytes, int Channels>
void ScalarHorz(uint8_t* dest, const uint8_t* src, const KV_StretchTaps& taps, int from, int to) {
    const int count = taps.count;
    for (int x = from; x < to; ++x) {
        const uint8_t* p = src + static_cast<size_t>(taps.start[static_cast<size_t>(x)]) * Bytes;
        const int* w = taps.weights.data() + static_cast<size_t>(x) * static_cast<size_t>(count);
        int sums[Channels] = {};
        for (int k = 0; k < count; ++k, p += Bytes) {
            for (int c = 0; c < Channels; ++c) {
                sums[c] += w[k] * p[c];
            }
        }
        uint8_t* out = dest + static_cast<size_t>(x) * Bytes;
        for (int c = 0; c < Channels; ++c) {
            out[c] = KV_StretchColorByte(sums[c]);
        }
        if (Channels < Bytes) {
            out[Bytes - 1] = 0;
        }
    }
}

void ScalarHorzRange(uint8_t* dest, const uint8_t* src, const KV_StretchTaps& taps, int from, int to, int bytes,
                     int channels) {
    switch (bytes * 10 + channels) {
        case 11:
            ScalarHorz<1, 1>(dest, src, taps, from, to);
            break;
        case 33:
            ScalarHorz<3, 3>(dest, src, taps, from, to);
            break;
        case 43:
            ScalarHorz<4, 3>(dest, src, taps, from, to);
            break;
        default:
            ScalarHorz<4, 4>(dest, src, taps, from, to);
            break;
    }
}

void ScalarHorzPlain(uint8_t* dest, const uint8_t* src, size_t, const KV_StretchTaps& taps, int n, int bytes,
                     int channels) {
    ScalarHorzRange(dest, src, taps, 0, n, bytes, channels);
}

// Bytes `from` to n - 1 of a row.
void ScalarVertPlainFrom(uint8_t* dest, const uint8_t* const* rows, const int* weights, int count, size_t from,
                         size_t n, bool opaqueFourth) {
    for (size_t i = from; i < n; ++i) {
        int sum = 0;
        for (int k = 0; k < count; ++k) {
            sum += weights[k] * rows[k][i];
        }
        dest[i] = opaqueFourth && i % 4 == 3 ? 0xFF : KV_StretchColorByte(sum);
    }
}

void ScalarVertSumsFrom(int* sums, const uint8_t* const* rows, const int* weights, int count, size_t from,
                        size_t n) {
    for (size_t i = from; i < n; ++i) {
        int sum = 0;
        for (int k = 0; k < count; ++k) {
            sum += weights[k] * rows[k][i];
        }
        sums[i] = sum;
    }
}

void ScalarVertPlain(uint8_t* dest, const uint8_t* const* rows, const int* weights, int count, size_t n,
                     bool opaqueFourth) {
    ScalarVertPlainFrom(dest, rows, weights, count, 0, n, opaqueFourth);
}

void ScalarVertSums(int* sums, const uint8_t* const* rows, const int* weights, int count, size_t n) {
    ScalarVertSumsFrom(sums, rows, weights, count, 0, n);
}

#if KV_STRETCH_X86

// Each group of four taps becomes 16-bit pairs for _mm256_madd_epi16 against the 16-bit channel
// pairs of two source pixels in each half: the weights split as 128 * high + low when any of them
// leaves the 16-bit range, so that every product and sum stays exact.
void PreparePairs(KV_StretchTaps& taps) {
    taps.narrow = true;
    for (int w : taps.weights) {
        taps.narrow = taps.narrow && w >= -32768 && w <= 32767;
    }
    taps.pairs.assign(taps.weights.size() * 8, 0);
    if (taps.count % 4) {
        return;
    }
    int16_t* out = taps.pairs.data();
    for (size_t g = 0; g < taps.weights.size(); g += 4, out += 32) {
        const int* w = taps.weights.data() + g;
        for (int half = 0; half < 2; ++half) {
            for (int lane = 0; lane < 8; ++lane) {
                const int weight = w[half * 2 + lane % 2];
                const size_t at = static_cast<size_t>(half * 8 + lane);
                out[at] = static_cast<int16_t>(taps.narrow ? weight : weight >> 7);
                out[16 + at] = static_cast<int16_t>(taps.narrow ? 0 : weight & 127);
            }
        }
    }
}

// Pixels of three or four bytes, one destination pixel a step, each group of four taps as one
// broadcast load whose channel bytes are paired for the multiply-add.
template <int Bytes, bool Narrow>
__attribute__((target("avx2"))) void Avx2HorzWide(uint8_t* dest, const uint8_t* src, size_t srcBytes,
                                                  const KV_StretchTaps& taps, int n, int channels) {
    // The channel bytes of pixels 0 and 1 as 16-bit pairs in the low half, of pixels 2 and 3 in the
    // high half; a fourth channel of three-byte pixels is zero.
    const __m256i gather = Bytes == 4 ? _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 8, -1,
                                                         12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1)
                                      : _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 6,
                                                         -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(0xFF0000);
    const __m128i keep = _mm_set1_epi32(channels == 4 ? -1 : 0xFFFFFF);
    const int groups = taps.count / 4;
    const size_t tapBytes = static_cast<size_t>(taps.count - 4) * Bytes + 16;
    const int* start = taps.start.data();
    const int16_t* w = taps.pairs.data();
    // Three-byte pixels are stored four bytes wide, the next pixel mending the overlap.
    const int wideEnd = Bytes == 4 ? n : n - 1;
    for (int x = 0; x < n; ++x, w += groups * 32) {
        const uint8_t* p = src + static_cast<size_t>(start[x]) * Bytes;
        if (Bytes == 3 && (static_cast<size_t>(p - src) + tapBytes > srcBytes || x >= wideEnd)) {
            ScalarHorzRange(dest, src, taps, x, x + 1, Bytes, channels);
            continue;
        }
        __m256i high = _mm256_setzero_si256();
        __m256i low = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g, p += 4 * Bytes) {
            const __m256i pixels = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), gather);
            const __m256i* pair = reinterpret_cast<const __m256i*>(w + g * 32);
            high = _mm256_add_epi32(high, _mm256_madd_epi16(pixels, _mm256_loadu_si256(pair)));
            if (!Narrow) {
                low = _mm256_add_epi32(low, _mm256_madd_epi16(pixels, _mm256_loadu_si256(pair + 1)));
            }
        }
        const __m256i all = Narrow ? high : _mm256_add_epi32(_mm256_slli_epi32(high, 7), low);
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
        sum = _mm_and_si128(_mm_srli_epi32(_mm_min_epi32(_mm_max_epi32(sum, zero), top), 16), keep);
        sum = _mm_packus_epi16(_mm_packus_epi32(sum, sum), zero);
        const int value = _mm_cvtsi128_si32(sum);
        std::memcpy(dest + static_cast<size_t>(x) * Bytes, &value, 4);
    }
}

// One-byte pixels, one destination pixel a step: four taps widened to 32 bits and multiplied.
__attribute__((target("avx2"))) void Avx2HorzGray(uint8_t* dest, const uint8_t* src, const KV_StretchTaps& taps,
                                                  int n) {
    const int groups = taps.count / 4;
    const int* start = taps.start.data();
    const int* w = taps.weights.data();
    for (int x = 0; x < n; ++x) {
        const uint8_t* p = src + start[x];
        __m128i sum = _mm_setzero_si128();
        for (int g = 0; g < groups; ++g, p += 4, w += 4) {
            int four;
            std::memcpy(&four, p, 4);
            const __m128i pixels = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
            sum = _mm_add_epi32(sum, _mm_mullo_epi32(pixels, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
        }
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        const int total = _mm_cvtsi128_si32(sum);
        dest[x] = static_cast<uint8_t>((total < 0 ? 0 : total > 0xFF0000 ? 0xFF0000 : total) >> 16);
    }
}

void Avx2HorzPlain(uint8_t* dest, const uint8_t* src, size_t srcBytes, const KV_StretchTaps& taps, int n, int bytes,
                   int channels) {
    if (taps.count % 4 || taps.pairs.empty()) {
        ScalarHorzRange(dest, src, taps, 0, n, bytes, channels);
    } else if (bytes == 1) {
        Avx2HorzGray(dest, src, taps, n);
    } else if (bytes == 4) {
        (taps.narrow ? Avx2HorzWide<4, true> : Avx2HorzWide<4, false>)(dest, src, srcBytes, taps, n, channels);
    } else {
        (taps.narrow ? Avx2HorzWide<3, true> : Avx2HorzWide<3, false>)(dest, src, srcBytes, taps, n, channels);
    }
}

// Four taps a step: the alpha of each times its weight, divided by 255 through a single-precision
// reciprocal and set right by the remainder, weights the four channels, alpha counting as 1.
__attribute__((target("avx2"))) void Avx2HorzArgb(uint8_t* dest, const uint8_t* src, const KV_StretchTaps& taps,
                                                  int n) {
    const int groups = taps.count / 4;
    const int* start = taps.start.data();
    const int* w = taps.weights.data();
    const __m128 by255 = _mm_set1_ps(1.0f / 255);
    const __m128i limit = _mm_set1_epi32(254);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i spread01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i spread23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i zero = _mm_setzero_si128();
    const __m128i colourTop = _mm_setr_epi32(0xFF0000, 0xFF0000, 0xFF0000, 0x10000);
    for (int x = 0; x < n; ++x) {
        const uint8_t* p = src + static_cast<size_t>(start[x]) * 4;
        __m256i acc = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g, p += 16, w += 4) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i product = _mm_mullo_epi32(_mm_srli_epi32(pixels, 24),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
            __m128i m = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(product), by255));
            const __m128i rest = _mm_sub_epi32(product, _mm_sub_epi32(_mm_slli_epi32(m, 8), m));
            m = _mm_sub_epi32(m, _mm_cmpgt_epi32(rest, limit));
            m = _mm_add_epi32(m, _mm_srai_epi32(rest, 31));
            const __m256i wide = _mm256_castsi128_si256(m);
            const __m256i p01 = _mm256_blend_epi32(_mm256_cvtepu8_epi32(pixels), one, 0x88);
            const __m256i p23 = _mm256_blend_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(pixels, 8)), one, 0x88);
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(p01, _mm256_permutevar8x32_epi32(wide, spread01)));
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(p23, _mm256_permutevar8x32_epi32(wide, spread23)));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_min_epi32(_mm_max_epi32(sum, zero), colourTop);
        const __m128i alpha = _mm_mullo_epi32(sum, _mm_set1_epi32(255));
        sum = _mm_srli_epi32(_mm_blend_epi32(sum, alpha, 0x8), 16);
        sum = _mm_packus_epi16(_mm_packus_epi32(sum, sum), zero);
        const int value = _mm_cvtsi128_si32(sum);
        std::memcpy(dest + static_cast<size_t>(x) * 4, &value, 4);
    }
}

__attribute__((target("avx2"))) void Avx2UnweightArgb(uint8_t* dest, const int* sums, int n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(0xFF0000);
    const __m256d by255 = _mm256_set1_pd(255);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d most = _mm256_set1_pd(255);
    for (int x = 0; x < n; ++x) {
        const __m128i sum = _mm_min_epi32(_mm_max_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * x)), zero), top);
        const int alpha = _mm_extract_epi32(sum, 3);
        int value = 0;
        if (alpha) {
            const __m256d reciprocal = _mm256_set1_pd(1.0 / alpha);
            const __m256d q = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sum), by255), half), reciprocal);
            __m128i bytes = _mm256_cvttpd_epi32(_mm256_min_pd(q, most));
            bytes = _mm_insert_epi32(bytes, alpha >> 16, 3);
            value = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(bytes, bytes), zero));
        }
        std::memcpy(dest + static_cast<size_t>(x) * 4, &value, 4);
    }
}

// Sixteen bytes of `count` rows summed into two vectors of eight 32-bit sums.
__attribute__((target("avx2"))) inline void Avx2Sum16(const uint8_t* const* rows, const int* weights, int count,
                                                      size_t i, __m256i& lo, __m256i& hi) {
    lo = _mm256_setzero_si256();
    hi = _mm256_setzero_si256();
    for (int k = 0; k < count; ++k) {
        const __m256i w = _mm256_set1_epi32(weights[k]);
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
        lo = _mm256_add_epi32(lo, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), w));
        hi = _mm256_add_epi32(hi, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), w));
    }
}

__attribute__((target("avx2"))) void Avx2VertPlain(uint8_t* dest, const uint8_t* const* rows, const int* weights,
                                                   int count, size_t n, bool opaqueFourth) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(0xFF0000);
    const __m128i fourth = _mm_set1_epi32(opaqueFourth ? static_cast<int>(0xFF000000u) : 0);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i lo, hi;
        Avx2Sum16(rows, weights, count, i, lo, hi);
        lo = _mm256_srli_epi32(_mm256_min_epi32(_mm256_max_epi32(lo, zero), top), 16);
        hi = _mm256_srli_epi32(_mm256_min_epi32(_mm256_max_epi32(hi, zero), top), 16);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
        const __m128i out = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), _mm_or_si128(out, fourth));
    }
    ScalarVertPlainFrom(dest, rows, weights, count, i, n, opaqueFourth);
}

__attribute__((target("avx2"))) void Avx2VertSums(int* sums, const uint8_t* const* rows, const int* weights,
                                                  int count, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i lo, hi;
        Avx2Sum16(rows, weights, count, i, lo, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 8), hi);
    }
    ScalarVertSumsFrom(sums, rows, weights, count, i, n);
}

#endif

const KV_StretchKernelSet kScalar{NoPreparation, ScalarHorzPlain, ScalarVertPlain, ScalarVertSums, nullptr, nullptr};
#if KV_STRETCH_X86
const KV_StretchKernelSet kAvx2{PreparePairs, Avx2HorzPlain, Avx2VertPlain, Avx2VertSums, Avx2HorzArgb,
                                Avx2UnweightArgb};
#endif

const KV_StretchKernelSet& ForProcessor() {
#if KV_STRETCH_X86
    if (KV_CpuHas(KV_CPU_AVX2)) {
        return kAvx2;
    }
#endif
    return kScalar;
}

}  // namespace

const KV_StretchKernelSet& KV_StretchKernels() {
    static const KV_StretchKernelSet& wide = ForProcessor();
    return KV_ScalarConversion() ? kScalar : wide;
}
