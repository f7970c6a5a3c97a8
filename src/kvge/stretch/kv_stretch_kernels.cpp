// Scalar and AVX2 stretch kernels. The wide ones are compiled with function target attributes and
// only called after the processor check; they fall back on the scalar ones for the pixels they
// cannot take whole.
// The wide ones shift their 16.16 sums right arithmetically and leave the clamp to 0 to 255 to
// the saturating packs, which gives what KV_StretchColorByte gives.
#include "kv_stretch_kernels.h"

#include "kvge/kv_dib_convert.h"
#include "kvplatform/kv_cpu.h"

#include <algorithm>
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

// The sums of bytes `from` to n - 1 of a row, from sums[0] on.
void ScalarVertSumsFrom(int* sums, const uint8_t* const* rows, const int* weights, int count, size_t from,
                        size_t n) {
    for (size_t i = from; i < n; ++i) {
        int sum = 0;
        for (int k = 0; k < count; ++k) {
            sum += weights[k] * rows[k][i];
        }
        sums[i - from] = sum;
    }
}

void ScalarVertPlain(uint8_t* dest, const uint8_t* const* rows, const int* weights, int count, size_t n,
                     bool opaqueFourth, KV_StretchAhead) {
    ScalarVertPlainFrom(dest, rows, weights, count, 0, n, opaqueFourth);
}

void ScalarVertSums(int* sums, const uint8_t* const* rows, const int* weights, int count, size_t n) {
    ScalarVertSumsFrom(sums, rows, weights, count, 0, n);
}

#if KV_STRETCH_X86

// Tables of kernels that take eight pixels a step keep pixels x and x + 4 of each eight side by
// side: pixel x at InEights(x) of EightsOf(n) places.
size_t EightsOf(size_t n) {
    return (n + 7) / 8 * 8;
}

size_t InEights(size_t x) {
    return (x & ~size_t{7}) + (x & 3) * 2 + (x >> 2 & 1);
}

// Weights that are all multiples of one power of two 2^s, each at most 127 * 2^s and the two of
// each pair of taps at most 128 * 2^s together, multiply the source bytes as bytes: no pair of
// products passes 255 * 128, inside the signed 16 bits of the byte multiply-add. Pixel x's
// group g at (g * EightsOf(n) + InEights(x)) * 16.
void PrepareShortWeights(KV_StretchTaps& taps) {
    if (!taps.positive) {
        return;
    }
    unsigned bits = 0;
    for (const int w : taps.weights) {
        bits |= static_cast<unsigned>(w);
    }
    const int s = bits ? std::min(__builtin_ctz(bits), 16) : 16;
    for (size_t i = 0; i < taps.weights.size(); i += 2) {
        const int a = taps.weights[i] >> s;
        const int b = taps.weights[i + 1] >> s;
        if (a > 127 || b > 127 || a + b > 128) {
            return;
        }
    }
    const size_t n = taps.start.size();
    const size_t count = static_cast<size_t>(taps.count);
    const size_t groups = count / 4;
    taps.shortWeights.assign(groups * EightsOf(n) * 16, 0);
    for (size_t x = 0; x < n; ++x) {
        for (size_t g = 0; g < groups; ++g) {
            for (size_t k = 0; k < 16; ++k) {
                taps.shortWeights[(g * EightsOf(n) + InEights(x)) * 16 + k] = static_cast<int8_t>(taps.weights[x * count + g * 4 + k % 4] >> s);
            }
        }
    }
    taps.shortShift = 16 - s;
}

// Each group g of four taps becomes planes of 16-bit pairs for _mm256_madd_epi16 against the
// 16-bit channel pairs of two source pixels: for every destination pixel, w0 w1 four times in
// plane 4g and w2 w3 four times in plane 4g + 1, so that two neighbours' pairs load as one vector.
// The weights split as 128 * high (those planes) + low (planes 4g + 2 and 4g + 3) when any of them
// leaves the 16-bit range, so that every product and sum stays exact. One-byte pixels take the
// weights as columns instead: tap k of group g of every destination pixel in column 4g + k.
void PreparePairs(KV_StretchTaps& taps) {
    taps.narrow = std::all_of(taps.weights.begin(), taps.weights.end(), [](int w) { return w >= -32768 && w <= 32767; });
    taps.pairs.clear();
    taps.columns.clear();
    taps.alphaWeights.clear();
    taps.shortWeights.clear();
    // Tables past this many taps (80 MB rearranged) are left to the scalar kernels.
    constexpr size_t kMostTaps = size_t{1} << 22;
    if (taps.count % 4 || taps.weights.size() > kMostTaps) {
        return;
    }
    const size_t n = taps.start.size();
    const size_t groups = static_cast<size_t>(taps.count / 4);
    // Eight more for the second pixel of a pair at the end, whose result is not used.
    taps.pairs.assign(groups * 4 * n * 8 + 8, 0);
    taps.columns.assign(groups * 4 * n, 0);
    const bool alphaNarrow = taps.narrow && taps.positive;
    if (alphaNarrow) {
        taps.alphaWeights.assign(groups * 4 * EightsOf(n), 0);
    }
    PrepareShortWeights(taps);
    for (size_t x = 0; x < n; ++x) {
        const int* w = taps.weights.data() + x * static_cast<size_t>(taps.count);
        for (size_t g = 0; g < groups; ++g) {
            for (size_t k = 0; k < 4; ++k) {
                const int weight = w[g * 4 + k];
                taps.columns[(g * 4 + k) * n + x] = weight;
                if (alphaNarrow) {
                    taps.alphaWeights[(g * EightsOf(n) + InEights(x)) * 4 + k] =
                        static_cast<int>((static_cast<int64_t>(weight) * 65536 + 254) / 255);
                }
                const size_t plane = g * 4 + k / 2;
                for (size_t lane = k % 2; lane < 8; lane += 2) {
                    taps.pairs[(plane * n + x) * 8 + lane] = static_cast<int16_t>(taps.narrow ? weight : weight >> 7);
                    taps.pairs[((plane + 2) * n + x) * 8 + lane] = static_cast<int16_t>(taps.narrow ? 0 : weight & 127);
                }
            }
        }
    }
}

// Asks for the source bytes this far ahead of the ones being read, so that the row streams in
// from memory while the taps are summed; a hint only, never a read, so it may pass the row's end.
constexpr uintptr_t kAhead = 8192;
__attribute__((target("avx2"))) inline void Avx2Ahead(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + kAhead), _MM_HINT_T0);
}

// Spreads the hints of a KV_StretchAhead over the steps of a kernel, the lines of it each step.
class Avx2AheadSpread {
public:
    Avx2AheadSpread(KV_StretchAhead ahead, size_t steps)
        : m_Next(reinterpret_cast<uintptr_t>(ahead.bytes) & ~uintptr_t{63}),
          m_End(reinterpret_cast<uintptr_t>(ahead.bytes) + ahead.count),
          m_Step(steps ? (ahead.count / steps + 64) & ~size_t{63} : 0) {}
    __attribute__((target("avx2"))) void Next() {
        for (const uintptr_t until = m_Next + m_Step; m_Next < until && m_Next < m_End; m_Next += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(m_Next), _MM_HINT_T1);
        }
    }

private:
    uintptr_t m_Next;
    uintptr_t m_End;
    size_t m_Step;
};

// The four channels of two destination pixels, one in each half, whose taps start at a and b, as
// sums >> 16 in 32-bit lanes, which the unsigned packs clamp to bytes.
template <int Bytes, bool Narrow>
__attribute__((target("avx2"))) inline __m256i Avx2PairBytes(const uint8_t* a, const uint8_t* b, const int16_t* w,
                                                             int groups, size_t plane) {
    // The channel bytes of taps 0 and 1 as 16-bit pairs, then those of taps 2 and 3; a fourth
    // channel of three-byte pixels is zero.
    const __m256i taps01 = Bytes == 4 ? _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1,
                                                         4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1)
                                      : _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 0,
                                                         -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    const __m256i taps23 = Bytes == 4 ? _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,
                                                         8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1)
                                      : _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, 6,
                                                         -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    __m256i high = _mm256_setzero_si256();
    __m256i low = _mm256_setzero_si256();
    for (int g = 0; g < groups; ++g, a += 4 * Bytes, b += 4 * Bytes, w += 4 * plane) {
        const __m256i pixels = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
        const __m256i p01 = _mm256_shuffle_epi8(pixels, taps01);
        const __m256i p23 = _mm256_shuffle_epi8(pixels, taps23);
        high = _mm256_add_epi32(high, _mm256_madd_epi16(p01, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(p23, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + plane))));
        if (!Narrow) {
            low = _mm256_add_epi32(low, _mm256_madd_epi16(p01, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 2 * plane))));
            low = _mm256_add_epi32(low, _mm256_madd_epi16(p23, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 3 * plane))));
        }
    }
    const __m256i sum = Narrow ? high : _mm256_add_epi32(_mm256_slli_epi32(high, 7), low);
    return _mm256_srai_epi32(sum, 16);
}

// Pixels from..to - 1 of three or four bytes, two a step, from a copy of the source bytes they
// read with room after it, so that no load passes the row's end and no store the range's end.
template <int Bytes, bool Narrow>
__attribute__((target("avx2"))) void Avx2HorzPadded(uint8_t* dest, const uint8_t* src, size_t srcBytes,
                                                    const KV_StretchTaps& taps, int from, int to, int channels) {
    const int* start = taps.start.data();
    const int base = *std::min_element(start + from, start + to);
    const int last = *std::max_element(start + from, start + to);
    const size_t first = static_cast<size_t>(base) * Bytes;
    const size_t span = static_cast<size_t>(last - base + taps.count) * Bytes;
    alignas(32) uint8_t copy[2048];
    if (span + 16 > sizeof(copy)) {
        ScalarHorzRange(dest, src, taps, from, to, Bytes, channels);
        return;
    }
    std::memset(copy + span, 0, 16);
    std::memcpy(copy, src + first, std::min(span + 16, srcBytes - first));
    // A fourth byte not summed is 0.
    const int keep = Bytes == 4 && channels == 3 ? 0xFFFFFF : -1;
    const size_t plane = taps.start.size() * 8;
    auto at = [&](int x) { return copy + static_cast<size_t>(start[x] - base) * Bytes; };
    for (int x = from; x < to; x += 2) {
        // The second pixel of an odd end repeats the first; its weights come from the padding.
        const __m256i sums = Avx2PairBytes<Bytes, Narrow>(at(x), at(x + 1 < to ? x + 1 : x),
                                                          taps.pairs.data() + static_cast<size_t>(x) * 8,
                                                          taps.count / 4, plane);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(sums, sums), sums);
        const int pixels[2] = {_mm256_cvtsi256_si32(bytes) & keep,
                               _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)) & keep};
        for (int k = 0; k < 2 && x + k < to; ++k) {
            std::memcpy(dest + static_cast<size_t>(x + k) * Bytes, &pixels[k], Bytes);
        }
    }
}

// Pixels of three or four bytes: each group of four taps of a destination pixel is one load whose
// channel bytes are paired for the multiply-add, two destination pixels in a vector, four a step.
template <int Bytes, bool Narrow, int Groups>
__attribute__((target("avx2"))) void Avx2HorzWide(uint8_t* dest, const uint8_t* src, size_t srcBytes,
                                                  const KV_StretchTaps& taps, int from, int n, int channels) {
    const __m256i zero = _mm256_setzero_si256();
    const __m128i keep = _mm_set1_epi32(Bytes == 4 && channels == 3 ? 0xFFFFFF : -1);
    const int groups = Groups ? Groups : taps.count / 4;
    const size_t plane = taps.start.size() * 8;
    const int* start = taps.start.data();
    const int16_t* pairs = taps.pairs.data();
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Four-byte pixels read exactly their taps. Three-byte ones read four bytes past them and store
    // four past the quad: the pixels from `end` on, and with unordered taps any quad whose loads
    // would pass the row, go through the padded copy.
    const bool ascending = taps.ascending;
    int end = n;
    auto fits = [&](int x) {
        return static_cast<size_t>(start[x] + taps.count) * Bytes + 4 <= srcBytes;
    };
    if (Bytes == 3) {
        end = std::max(n - 2, 0);
        while (ascending && end > 0 && !fits(end - 1)) {
            --end;
        }
    }
    int x = from;
    for (; x + 4 <= end; x += 4) {
        if (Bytes == 3 && !ascending && !(fits(x) && fits(x + 1) && fits(x + 2) && fits(x + 3))) {
            Avx2HorzPadded<Bytes, Narrow>(dest, src, srcBytes, taps, x, x + 4, channels);
            continue;
        }
        Avx2Ahead(src + static_cast<size_t>(start[x]) * Bytes);
        const __m256i first = Avx2PairBytes<Bytes, Narrow>(src + static_cast<size_t>(start[x]) * Bytes,
                                                           src + static_cast<size_t>(start[x + 1]) * Bytes,
                                                           pairs + static_cast<size_t>(x) * 8, groups, plane);
        const __m256i second = Avx2PairBytes<Bytes, Narrow>(src + static_cast<size_t>(start[x + 2]) * Bytes,
                                                            src + static_cast<size_t>(start[x + 3]) * Bytes,
                                                            pairs + static_cast<size_t>(x + 2) * 8, groups, plane);
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packus_epi32(first, second), zero), order);
        __m128i out = _mm256_castsi256_si128(bytes);
        if (Bytes == 3) {
            out = _mm_shuffle_epi8(out, compact);
        } else if (channels == 3) {
            out = _mm_and_si128(out, keep);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + static_cast<size_t>(x) * Bytes), out);
    }
    if (x < n) {
        Avx2HorzPadded<Bytes, Narrow>(dest, src, srcBytes, taps, x, n, channels);
    }
}

// The general kernel over the whole row.
template <int Bytes, bool Narrow, int Groups>
void Avx2HorzFrom0(uint8_t* dest, const uint8_t* src, size_t srcBytes, const KV_StretchTaps& taps, int n,
                   int channels) {
    Avx2HorzWide<Bytes, Narrow, Groups>(dest, src, srcBytes, taps, 0, n, channels);
}

// The channel sums of two pixels from short weights: each group's channel bytes gathered by
// channel, four taps of a channel side by side; the byte multiply-add sums taps 0 and 1 and taps
// 2 and 3, and the word multiply-add by 1 the two. weight(k, g) gives group g's weights of pixel k
// of an eight and the pixel four after it.
template <int Bytes, int Groups, class Weight>
__attribute__((target("avx2"))) inline __m256i Avx2ShortPairBytes(const uint8_t* a, const uint8_t* b,
                                                                  const Weight& weight, int k, int groups,
                                                                  __m128i shift) {
    const __m256i byChannel = Bytes == 4 ? _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4,
                                                            8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)
                                         : _mm256_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1, 0, 3,
                                                            6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
    const __m256i one = _mm256_set1_epi16(1);
    __m256i sum = _mm256_setzero_si256();
    for (int g = 0; g < (Groups ? Groups : groups); ++g, a += 4 * Bytes, b += 4 * Bytes) {
        const __m256i pixels = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
        const __m256i words = _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, byChannel), weight(k, g));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(words, one));
    }
    return _mm256_srl_epi32(sum, shift);
}

// Eight pixels of three or four bytes from short weights, the taps of pixel k at at(k) and the
// weights of pixels k and k + 4 in group g at weight(k, g): pixels k and k + 4 in the halves of
// one vector, so that the packs leave the eight in order. Three-byte pixels read four bytes past
// their taps and store four past the eight.
template <int Bytes, int Groups, class At, class Weight>
__attribute__((target("avx2"))) inline void Avx2ShortEight(uint8_t* out, At at, const Weight& weight, int groups,
                                                           __m128i shift, __m256i keep) {
    const __m256i p04 = Avx2ShortPairBytes<Bytes, Groups>(at(0), at(4), weight, 0, groups, shift);
    const __m256i p15 = Avx2ShortPairBytes<Bytes, Groups>(at(1), at(5), weight, 1, groups, shift);
    const __m256i p26 = Avx2ShortPairBytes<Bytes, Groups>(at(2), at(6), weight, 2, groups, shift);
    const __m256i p37 = Avx2ShortPairBytes<Bytes, Groups>(at(3), at(7), weight, 3, groups, shift);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(p04, p15), _mm256_packus_epi32(p26, p37));
    if (Bytes == 3) {
        const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                                 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i packed = _mm256_shuffle_epi8(bytes, compact);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_and_si256(bytes, keep));
    }
}

// The prepared weights of the eight pixels from w in a table of planes `plane` apart, as the
// eight-a-step kernels take them: pixels k and k + 4 of group g in one vector.
template <class T>
struct Avx2WeightsAt {
    const T* w;
    size_t plane;
    __attribute__((target("avx2"))) __m256i operator()(int k, int g) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32 / sizeof(T) * k + static_cast<size_t>(g) * plane));
    }
};

// The same weights for every eight, one group of taps, kept in registers.
struct Avx2WeightsHeld {
    __m256i same[4];
    __attribute__((target("avx2"))) __m256i operator()(int k, int) const { return same[k]; }
};

// Where every pixel has the same weights, in one group of taps, and its taps start `stride`
// pixels after the previous one's, runs eight(x, at, held) for the eights of pixels up to end,
// the taps of pixel x + k at at(k) worked out from x and the weights held in registers; returns
// the first pixel left.
template <int Bytes, class WeightsAt, class Eight>
__attribute__((target("avx2"))) inline int Avx2StridedEights(const KV_StretchTaps& taps, const uint8_t* src, int end,
                                                             int groups, WeightsAt weightsAt, Eight eight) {
    if (taps.stride <= 0 || groups != 1) {
        return 0;
    }
    Avx2WeightsHeld held;
    for (int k = 0; k < 4; ++k) {
        held.same[k] = weightsAt(0)(k, 0);
    }
    const size_t step = static_cast<size_t>(taps.stride) * Bytes;
    const uint8_t* first = src + static_cast<size_t>(taps.start[0]) * Bytes;
    int x = 0;
    for (; x + 8 <= end; x += 8) {
        const uint8_t* taps0 = first + static_cast<size_t>(x) * step;
        eight(x, [&](int k) { return taps0 + static_cast<size_t>(k) * step; }, held);
    }
    return x;
}

// A row of three- or four-byte pixels from short weights, eight a step; the last ones, whose
// reads or stores would pass the row's end, from a copy of the bytes they read with room after
// it. Three-byte pixels with unordered taps, and last ones reading too wide a span, go through
// the general kernel.
template <int Bytes, bool Narrow, int Groups>
__attribute__((target("avx2"))) void Avx2HorzShort(uint8_t* dest, const uint8_t* src, size_t srcBytes,
                                                   const KV_StretchTaps& taps, int n, int channels) {
    const int groups = Groups ? Groups : taps.count / 4;
    const size_t plane = EightsOf(taps.start.size()) * 16;
    const int* start = taps.start.data();
    const int8_t* weights = taps.shortWeights.data();
    const __m128i shift = _mm_cvtsi32_si128(taps.shortShift);
    const __m256i keep = _mm256_set1_epi32(Bytes == 4 && channels == 3 ? 0xFFFFFF : -1);
    int end = n;
    if (Bytes == 3) {
        end = taps.ascending ? std::max(n - 2, 0) : 0;
        while (end > 0 && static_cast<size_t>(start[end - 1] + taps.count) * Bytes + 4 > srcBytes) {
            --end;
        }
    }
    auto weightsAt = [&](int x) { return Avx2WeightsAt<int8_t>{weights + static_cast<size_t>(x) * 16, plane}; };
    auto eight = [&](int x, auto at, const auto& weight) __attribute__((target("avx2"))) {
        Avx2Ahead(at(0));
        Avx2Ahead(at(4));
        Avx2ShortEight<Bytes, Groups>(dest + static_cast<size_t>(x) * Bytes, at, weight, groups, shift, keep);
    };
    int x = Avx2StridedEights<Bytes>(taps, src, end, groups, weightsAt, eight);
    for (; x + 8 <= end; x += 8) {
        eight(x, [&](int k) { return src + static_cast<size_t>(start[x + k]) * Bytes; }, weightsAt(x));
    }
    if (x == n) {
        return;
    }
    const int base = *std::min_element(start + x, start + n);
    const size_t first = static_cast<size_t>(base) * Bytes;
    const size_t span = static_cast<size_t>(*std::max_element(start + x, start + n) - base + taps.count) * Bytes;
    alignas(32) uint8_t copy[1024];
    if ((Bytes == 3 && !taps.ascending) || n - x > 8 || span + 16 > sizeof(copy)) {
        Avx2HorzWide<Bytes, Narrow, Groups>(dest, src, srcBytes, taps, x, n, channels);
        return;
    }
    std::memset(copy + span, 0, 16);
    std::memcpy(copy, src + first, std::min(span + 16, srcBytes - first));
    // Pixels past the row repeat the last one's taps; their weights are 0.
    auto at = [&](int k) { return copy + static_cast<size_t>(start[std::min(x + k, n - 1)] - base) * Bytes; };
    alignas(32) uint8_t out[32];
    Avx2ShortEight<Bytes, Groups>(out, at, weightsAt(x), groups, shift, keep);
    std::memcpy(dest + static_cast<size_t>(x) * Bytes, out, static_cast<size_t>(n - x) * Bytes);
}

// One-byte pixels, eight destination pixels a step: the four bytes of each group of taps of each
// pixel, from two 16-byte loads shuffled where the taps of four neighbours lie within 16 bytes,
// else read one by one; then split into taps and multiplied by the weight columns.
template <int Groups>
__attribute__((target("avx2"))) void Avx2HorzGray(uint8_t* dest, const uint8_t* src, size_t srcBytes,
                                                  const KV_StretchTaps& taps, int n) {
    const int groups = Groups ? Groups : taps.count / 4;
    const size_t column = taps.start.size();
    const int* start = taps.start.data();
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i firsts = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4);
    const __m256i widest = _mm256_set1_epi32(12);
    const __m256i spread = _mm256_set1_epi32(0x01010101);
    const __m256i within = _mm256_set1_epi32(0x03020100);
    const size_t reach = static_cast<size_t>(groups - 1) * 4 + 16;
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + x));
        const __m256i offsets = _mm256_sub_epi32(starts, _mm256_permutevar8x32_epi32(starts, firsts));
        const bool window =
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi32(offsets, widest), _mm256_cmpgt_epi32(zero, offsets))) == 0 &&
            static_cast<size_t>(start[x]) + reach <= srcBytes && static_cast<size_t>(start[x + 4]) + reach <= srcBytes;
        const __m256i control = _mm256_add_epi32(_mm256_mullo_epi32(offsets, spread), within);
        const int* w = taps.columns.data() + x;
        __m256i sum = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g, w += 4 * column) {
            const uint8_t* p = src + 4 * g;
            __m256i four;
            if (window) {
                four = _mm256_shuffle_epi8(
                    _mm256_inserti128_si256(
                        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + start[x]))),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + start[x + 4])), 1),
                    control);
            } else {
                auto at = [&](int i) {
                    int value;
                    std::memcpy(&value, p + start[x + i], 4);
                    return value;
                };
                four = _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
            }
            const __m256i* weights[4] = {reinterpret_cast<const __m256i*>(w), reinterpret_cast<const __m256i*>(w + column),
                                         reinterpret_cast<const __m256i*>(w + 2 * column),
                                         reinterpret_cast<const __m256i*>(w + 3 * column)};
            const __m256i tap0 = _mm256_and_si256(four, byte);
            const __m256i tap1 = _mm256_and_si256(_mm256_srli_epi32(four, 8), byte);
            const __m256i tap2 = _mm256_and_si256(_mm256_srli_epi32(four, 16), byte);
            const __m256i tap3 = _mm256_srli_epi32(four, 24);
            sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_mullo_epi32(tap0, _mm256_loadu_si256(weights[0])),
                                                         _mm256_mullo_epi32(tap1, _mm256_loadu_si256(weights[1]))));
            sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_mullo_epi32(tap2, _mm256_loadu_si256(weights[2])),
                                                         _mm256_mullo_epi32(tap3, _mm256_loadu_si256(weights[3]))));
        }
        sum = _mm256_srai_epi32(sum, 16);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + x), _mm_packus_epi16(words, words));
    }
    ScalarHorzRange(dest, src, taps, x, n, 1, 1);
}

// The wide kernel for the taps: short weights eight pixels a step, else two; four taps or more.
template <int Bytes>
void Avx2HorzWideFor(uint8_t* dest, const uint8_t* src, size_t srcBytes, const KV_StretchTaps& taps, int n,
                     int channels) {
    using Kernel = void (*)(uint8_t*, const uint8_t*, size_t, const KV_StretchTaps&, int, int);
    // [short][narrow][four taps]
    static constexpr Kernel kKernels[2][2][2] = {
        {{Avx2HorzFrom0<Bytes, false, 0>, Avx2HorzFrom0<Bytes, false, 1>},
         {Avx2HorzFrom0<Bytes, true, 0>, Avx2HorzFrom0<Bytes, true, 1>}},
        {{Avx2HorzShort<Bytes, false, 0>, Avx2HorzShort<Bytes, false, 1>},
         {Avx2HorzShort<Bytes, true, 0>, Avx2HorzShort<Bytes, true, 1>}}};
    kKernels[!taps.shortWeights.empty()][taps.narrow][taps.count == 4](dest, src, srcBytes, taps, n, channels);
}

void Avx2HorzPlain(uint8_t* dest, const uint8_t* src, size_t srcBytes, const KV_StretchTaps& taps, int n, int bytes,
                   int channels) {
    if (taps.count % 4 || taps.pairs.empty()) {
        ScalarHorzRange(dest, src, taps, 0, n, bytes, channels);
    } else if (bytes == 1) {
        (taps.count == 4 ? Avx2HorzGray<1> : Avx2HorzGray<0>)(dest, src, srcBytes, taps, n);
    } else if (bytes == 4) {
        Avx2HorzWideFor<4>(dest, src, srcBytes, taps, n, channels);
    } else {
        Avx2HorzWideFor<3>(dest, src, srcBytes, taps, n, channels);
    }
}

// Four taps a step: the alpha of each times its weight, divided by 255 as (product * 2155905153)
// >> 39 (exact below 2^32) in 64-bit halves, weights the four channels, alpha counting as 1.
__attribute__((target("avx2"))) void Avx2HorzArgbRange(uint8_t* dest, const uint8_t* src,
                                                       const KV_StretchTaps& taps, int from, int to) {
    const int groups = taps.count / 4;
    const int* start = taps.start.data();
    const int* w = taps.weights.data();
    const __m128i by255 = _mm_set1_epi64x(2155905153);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i spread01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i spread23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i zero = _mm_setzero_si128();
    const __m128i colourTop = _mm_setr_epi32(0xFF0000, 0xFF0000, 0xFF0000, 0x10000);
    w += static_cast<size_t>(from) * static_cast<size_t>(taps.count);
    for (int x = from; x < to; ++x) {
        const uint8_t* p = src + static_cast<size_t>(start[x]) * 4;
        __m256i acc = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g, p += 16, w += 4) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i product = _mm_mullo_epi32(_mm_srli_epi32(pixels, 24),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
            const __m128i even = _mm_srli_epi64(_mm_mul_epu32(product, by255), 39);
            const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(product, 32), by255), 39);
            const __m128i m = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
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

// With weights 0 to 32767 the alpha-weighted weights fit 16 bits too: four destination pixels a
// step, two in a vector, one in each half; each tap's alpha * weight / 255 is one multiply by the
// prepared weight (its high 16 bits), then the channels go in 16-bit pairs of taps through the
// multiply-add, the alpha channel counting as 255 so that the packs clamp all four alike.
// weight(k, g) gives group g's prepared weights of pixel k of an eight and the pixel four after it.
template <class Weight>
__attribute__((target("avx2"))) inline __m256i Avx2ArgbPair(const uint8_t* a, const uint8_t* b, const Weight& weight,
                                                            int k, int groups) {
    const __m256i taps01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, -1, -1, -1, -1, 0, -1, 4, -1, 1,
                                            -1, 5, -1, 2, -1, 6, -1, -1, -1, -1, -1);
    const __m256i taps23 = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, -1, -1, -1, -1, 8, -1, 12,
                                            -1, 9, -1, 13, -1, 10, -1, 14, -1, -1, -1, -1, -1);
    // The alpha-weighted weights are the high halves of the products.
    const __m256i weights01 = _mm256_setr_epi8(2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7,
                                               2, 3, 6, 7, 2, 3, 6, 7);
    const __m256i weights23 = _mm256_setr_epi8(10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11,
                                               14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15);
    const __m256i alphaOne = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255);
    __m256i acc = _mm256_setzero_si256();
    for (int g = 0; g < groups; ++g, a += 16, b += 16) {
        const __m256i pixels = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
        const __m256i m = _mm256_mullo_epi32(_mm256_srli_epi32(pixels, 24), weight(k, g));
        const __m256i p01 = _mm256_or_si256(_mm256_shuffle_epi8(pixels, taps01), alphaOne);
        const __m256i p23 = _mm256_or_si256(_mm256_shuffle_epi8(pixels, taps23), alphaOne);
        acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(p01, _mm256_shuffle_epi8(m, weights01)),
                                                     _mm256_madd_epi16(p23, _mm256_shuffle_epi8(m, weights23))));
    }
    return _mm256_srai_epi32(acc, 16);
}

// Eight pixels at at(0) to at(7), pixels k and k + 4 in the halves of one vector, so that the
// packs leave the eight in order.
template <class At, class Weight>
__attribute__((target("avx2"))) inline void Avx2ArgbEight(uint8_t* out, At at, const Weight& weight, int groups) {
    Avx2Ahead(at(0));
    Avx2Ahead(at(4));
    const __m256i p04 = Avx2ArgbPair(at(0), at(4), weight, 0, groups);
    const __m256i p15 = Avx2ArgbPair(at(1), at(5), weight, 1, groups);
    const __m256i p26 = Avx2ArgbPair(at(2), at(6), weight, 2, groups);
    const __m256i p37 = Avx2ArgbPair(at(3), at(7), weight, 3, groups);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_packus_epi16(_mm256_packus_epi32(p04, p15), _mm256_packus_epi32(p26, p37)));
}

template <int Groups>
__attribute__((target("avx2"))) void Avx2HorzArgbNarrow(uint8_t* dest, const uint8_t* src,
                                                        const KV_StretchTaps& taps, int n) {
    const int groups = Groups ? Groups : taps.count / 4;
    const int* start = taps.start.data();
    const size_t plane = EightsOf(taps.start.size()) * 4;
    auto weightsAt = [&](int x) { return Avx2WeightsAt<int>{taps.alphaWeights.data() + static_cast<size_t>(x) * 4, plane}; };
    auto eight = [&](int x, auto at, const auto& weight) __attribute__((target("avx2"))) {
        Avx2ArgbEight(dest + static_cast<size_t>(x) * 4, at, weight, groups);
    };
    int x = Avx2StridedEights<4>(taps, src, n, groups, weightsAt, eight);
    for (; x + 8 <= n; x += 8) {
        eight(x, [&](int k) { return src + static_cast<size_t>(start[x + k]) * 4; }, weightsAt(x));
    }
    Avx2HorzArgbRange(dest, src, taps, x, n);
}

void Avx2HorzArgb(uint8_t* dest, const uint8_t* src, const KV_StretchTaps& taps, int n) {
    if (taps.alphaWeights.empty()) {
        Avx2HorzArgbRange(dest, src, taps, 0, n);
    } else {
        (taps.count == 4 ? Avx2HorzArgbNarrow<1> : Avx2HorzArgbNarrow<0>)(dest, src, taps, n);
    }
}

bool NarrowWeights(const int* weights, int count) {
    return std::all_of(weights, weights + count, [](int w) { return w >= -32768 && w <= 32767; });
}

// The rows of a vertical sum and their weights. With every weight within 16 bits and at most
// eight rows, the rows go in pairs whose two weights are ready for the multiply-add once a row,
// an odd last row paired with the first at weight 0. Where the weights are also multiples of one
// power of two 2^s whose quotients fit the byte multiply-add as in PrepareShortWeights and sum to
// at most 257 (255 times that fits 16 bits unsigned; 128 where s = 16, whose sums are not
// shifted), the pairs' quotients are ready as bytes too and byteShift is 16 - s: the 16-bit sums
// of the quotients' products shifted right by it are the 16.16 sums >> 16.
struct Avx2Rows {
    const uint8_t* const* rows;
    const int* weights;
    int count;
    bool narrow;
    int pairs;  // 0 for more rows
    int byteShift;  // -1 without byte weights
    int byteTotal;  // the sum of the quotients with byte weights
    const uint8_t* paired[8];
    __m256i pairWeights[4];
    __m256i byteWeights[4];
};

__attribute__((target("avx2"))) void Avx2PrepareRows(Avx2Rows& r, const uint8_t* const* rows, const int* weights,
                                                     int count) {
    r.rows = rows;
    r.weights = weights;
    r.count = count;
    r.narrow = NarrowWeights(weights, count);
    r.pairs = r.narrow && count <= 8 ? (count + 1) / 2 : 0;
    for (int p = 0; p < r.pairs; ++p) {
        const bool odd = 2 * p + 1 == count;
        r.paired[2 * p] = rows[2 * p];
        r.paired[2 * p + 1] = odd ? rows[0] : rows[2 * p + 1];
        const uint32_t second = odd ? 0 : static_cast<uint32_t>(weights[2 * p + 1]);
        r.pairWeights[p] = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(weights[2 * p]) & 0xFFFF) | second << 16));
    }
    r.byteShift = -1;
    unsigned bits = 0;
    for (int k = 0; k < r.pairs * 2 && k < count; ++k) {
        bits |= weights[k] < 0 ? 1u << 31 : static_cast<unsigned>(weights[k]);
    }
    if (r.pairs == 0 || bits >> 31) {
        return;
    }
    const int shift = bits ? std::min(__builtin_ctz(bits), 16) : 16;
    int total = 0;
    for (int p = 0; p < r.pairs; ++p) {
        const int a = weights[2 * p] >> shift;
        const int b = 2 * p + 1 < count ? weights[2 * p + 1] >> shift : 0;
        if (a > 127 || b > 127 || a + b > 128) {
            return;
        }
        total += a + b;
        r.byteWeights[p] = _mm256_set1_epi16(static_cast<int16_t>(a | b << 8));
    }
    if (total <= (shift == 16 ? 128 : 257)) {
        r.byteShift = 16 - shift;
        r.byteTotal = total;
    }
}

// The 16-bit sums of the 32 bytes from byte i of the rows, by byte weights: bytes 0 to 7 and 16
// to 23 in lo, 8 to 15 and 24 to 31 in hi, as the packs put them back in order; `planes` splits
// each half's four-byte pixels into channels first (Avx2Planes).
template <int Pairs, bool Planes>
__attribute__((target("avx2"))) inline void Avx2ByteSum32(const Avx2Rows& r, size_t i, __m256i& lo, __m256i& hi);

// Adds the sixteen bytes at a and at b, weighted by the two 16-bit weights of each lane of w.
__attribute__((target("avx2"))) inline void Avx2AddPair(const uint8_t* a, const uint8_t* b, __m256i w, __m256i& lo,
                                                        __m256i& hi) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(first, second)), w));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(first, second)), w));
}

// Sixteen bytes of the rows summed into two vectors of eight 32-bit sums: with `Pairs`, that many
// prepared pairs; else, with narrow weights, rows in pairs, their bytes interleaved for the
// multiply-add, and one by one otherwise.
template <int Pairs>
__attribute__((target("avx2"))) inline void Avx2Sum16(const Avx2Rows& r, size_t i, __m256i& lo, __m256i& hi) {
    lo = _mm256_setzero_si256();
    hi = _mm256_setzero_si256();
    if constexpr (Pairs > 0) {
        for (int p = 0; p < Pairs; ++p) {
            Avx2AddPair(r.paired[2 * p] + i, r.paired[2 * p + 1] + i, r.pairWeights[p], lo, hi);
        }
    } else {
        int k = 0;
        for (; r.narrow && k + 2 <= r.count; k += 2) {
            Avx2AddPair(r.rows[k] + i, r.rows[k + 1] + i,
                        _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(r.weights[k]) & 0xFFFF) |
                                                           static_cast<uint32_t>(r.weights[k + 1]) << 16)),
                        lo, hi);
        }
        for (; k < r.count; ++k) {
            const __m256i w = _mm256_set1_epi32(r.weights[k]);
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.rows[k] + i));
            lo = _mm256_add_epi32(lo, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), w));
            hi = _mm256_add_epi32(hi, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), w));
        }
    }
}

// Runs Kernel<Pairs>::Run for the rows' number of prepared pairs.
template <template <int> class Kernel, class... Args>
__attribute__((target("avx2"))) void Avx2ByPairs(const uint8_t* const* rows, const int* weights, int count,
                                                 Args... args) {
    Avx2Rows r;
    Avx2PrepareRows(r, rows, weights, count);
    switch (r.pairs) {
        case 1:
            return Kernel<1>::Run(r, args...);
        case 2:
            return Kernel<2>::Run(r, args...);
        case 3:
            return Kernel<3>::Run(r, args...);
        case 4:
            return Kernel<4>::Run(r, args...);
        default:
            return Kernel<0>::Run(r, args...);
    }
}

// Runs step(i) for every `Width` bytes of a row of n from i on, then, where bytes are left and
// the row is that wide, once more over the last `Width`: a step writes only the bytes it sums, and
// with opaqueFourth every fourth byte stays 0xFF as long as the steps start on pixels. i ends at
// the first byte not done.
template <size_t Width, class Step>
__attribute__((target("avx2"))) inline void Avx2Steps(size_t& i, size_t n, bool opaqueFourth, Avx2AheadSpread& spread,
                                                      Step step) {
    for (; i + Width <= n; i += Width) {
        spread.Next();
        step(i);
    }
    if (i < n && n >= Width && (!opaqueFourth || n % 4 == 0)) {
        step(n - Width);
        i = n;
    }
}

template <int Pairs>
struct Avx2VertPlainKernel {
    __attribute__((target("avx2"))) static void Run(const Avx2Rows& r, uint8_t* dest, size_t n, bool opaqueFourth,
                                                    KV_StretchAhead ahead) {
        const __m128i fourth = _mm_set1_epi32(opaqueFourth ? static_cast<int>(0xFF000000u) : 0);
        Avx2AheadSpread spread(ahead, r.byteShift >= 0 ? n / 32 : n / 16);
        size_t i = 0;
        if constexpr (Pairs > 0) {
            if (r.byteShift >= 0) {
                const __m128i shift = _mm_cvtsi32_si128(r.byteShift);
                const __m256i fourth32 = _mm256_broadcastsi128_si256(fourth);
                auto step = [&](size_t at) __attribute__((target("avx2"))) {
                    __m256i lo, hi;
                    Avx2ByteSum32<Pairs, false>(r, at, lo, hi);
                    const __m256i out = _mm256_packus_epi16(_mm256_srl_epi16(lo, shift), _mm256_srl_epi16(hi, shift));
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + at), _mm256_or_si256(out, fourth32));
                };
                Avx2Steps<32>(i, n, opaqueFourth, spread, step);
            }
        }
        auto step16 = [&](size_t at) __attribute__((target("avx2"))) {
            __m256i lo, hi;
            Avx2Sum16<Pairs>(r, at, lo, hi);
            const __m256i words =
                _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16)), 0xD8);
            const __m128i out = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + at), _mm_or_si128(out, fourth));
        };
        Avx2Steps<16>(i, n, opaqueFourth, spread, step16);
        ScalarVertPlainFrom(dest, r.rows, r.weights, r.count, i, n, opaqueFourth);
    }
};

template <int Pairs>
struct Avx2VertSumsKernel {
    __attribute__((target("avx2"))) static void Run(const Avx2Rows& r, int* sums, size_t n) {
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m256i lo, hi;
            Avx2Sum16<Pairs>(r, i, lo, hi);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 8), hi);
        }
        ScalarVertSumsFrom(sums + i, r.rows, r.weights, r.count, i, n);
    }
};

// Splits the four channels of each pixel in each 128-bit half: B of pixels 0 to 3, then G, R and
// alpha; applied again, it puts them back.
__attribute__((target("avx2"))) inline __m256i Avx2Planes(__m256i pixels) {
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(pixels, order);
}

template <int Pairs, bool Planes>
__attribute__((target("avx2"))) inline void Avx2ByteSum32(const Avx2Rows& r, size_t i, __m256i& lo, __m256i& hi) {
    lo = _mm256_setzero_si256();
    hi = _mm256_setzero_si256();
    for (int p = 0; p < Pairs; ++p) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.paired[2 * p] + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.paired[2 * p + 1] + i));
        if (Planes) {
            a = Avx2Planes(a);
            b = Avx2Planes(b);
        }
        lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), r.byteWeights[p]));
        hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), r.byteWeights[p]));
    }
}

// Adds eight four-byte pixels at a and at b, weighted by the two 16-bit weights of each lane of
// w, to the sums of their channels: sums[c] holds channel c of pixels 0 to 3 and 4 to 7.
__attribute__((target("avx2"))) inline void Avx2AddPlanesPair(const uint8_t* a, const uint8_t* b, __m256i w,
                                                              __m256i* sums) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i first = Avx2Planes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)));
    const __m256i second = Avx2Planes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    const __m256i blueGreen = _mm256_unpacklo_epi8(first, second);
    const __m256i redAlpha = _mm256_unpackhi_epi8(first, second);
    sums[0] = _mm256_add_epi32(sums[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(blueGreen, zero), w));
    sums[1] = _mm256_add_epi32(sums[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(blueGreen, zero), w));
    sums[2] = _mm256_add_epi32(sums[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(redAlpha, zero), w));
    sums[3] = _mm256_add_epi32(sums[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(redAlpha, zero), w));
}

// The same for one row at a weight of any size.
__attribute__((target("avx2"))) inline void Avx2AddPlanes(const uint8_t* a, int weight, __m256i* sums) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w = _mm256_set1_epi32(weight);
    const __m256i planes = Avx2Planes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)));
    const __m256i low = _mm256_unpacklo_epi8(planes, zero);
    const __m256i high = _mm256_unpackhi_epi8(planes, zero);
    const __m256i channels[4] = {_mm256_unpacklo_epi16(low, zero), _mm256_unpackhi_epi16(low, zero),
                                 _mm256_unpacklo_epi16(high, zero), _mm256_unpackhi_epi16(high, zero)};
    for (int c = 0; c < 4; ++c) {
        sums[c] = _mm256_add_epi32(sums[c], _mm256_mullo_epi32(channels[c], w));
    }
}

// The channel sums of eight pixels from byte i of the rows, as Avx2Sum16 takes the rows.
template <int Pairs>
__attribute__((target("avx2"))) inline void Avx2SumPlanes(const Avx2Rows& r, size_t i, __m256i* sums) {
    for (int c = 0; c < 4; ++c) {
        sums[c] = _mm256_setzero_si256();
    }
    if constexpr (Pairs > 0) {
        for (int p = 0; p < Pairs; ++p) {
            Avx2AddPlanesPair(r.paired[2 * p] + i, r.paired[2 * p + 1] + i, r.pairWeights[p], sums);
        }
    } else {
        int k = 0;
        for (; r.narrow && k + 2 <= r.count; k += 2) {
            Avx2AddPlanesPair(r.rows[k] + i, r.rows[k + 1] + i,
                              _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(r.weights[k]) & 0xFFFF) |
                                                                 static_cast<uint32_t>(r.weights[k + 1]) << 16)),
                              sums);
        }
        for (; k < r.count; ++k) {
            Avx2AddPlanes(r.rows[k] + i, r.weights[k], sums);
        }
    }
}

// A colour sum of 16.16 alpha-weighted colour and its alpha sum as the colour times 255 divided
// by the alpha, at most 255 and 0 for alpha 0, what Unweight gives; the scalar form for the
// pixels at a row's end.
inline uint8_t UnweightExact(int color, int alpha) {
    const uint32_t a = static_cast<uint32_t>(std::clamp(alpha, 0, 0xFF0000));
    const uint32_t c = std::min(static_cast<uint32_t>(std::max(color, 0)), a);
    return a ? static_cast<uint8_t>(c * 255u / a) : 0;
}

// The same for eight pixels, their alpha sums in alpha and 255 / alpha in reciprocal, taken from
// the approximate reciprocal, whose relative error is at most 1.5 * 2^-12. With the colour at most
// the alpha, the quotient q is at most 255, and colour * reciprocal lies within 0.094 of the
// quotient's true value; plus 0.9 it truncates to q or q + 1, and the rest colour * 255 - that *
// alpha, exact in 32 bits wrapping, is negative just for q + 1.
__attribute__((target("avx2"))) inline __m256i Avx2UnweightPlane(__m256i color, __m256i alpha, __m256 reciprocal) {
    color = _mm256_min_epi32(_mm256_max_epi32(color, _mm256_setzero_si256()), alpha);
    const __m256 estimate = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(color), reciprocal), _mm256_set1_ps(0.9f));
    const __m256i q = _mm256_cvttps_epi32(estimate);
    const __m256i rest = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_slli_epi32(color, 8), color), _mm256_mullo_epi32(q, alpha));
    return _mm256_add_epi32(q, _mm256_srai_epi32(rest, 31));
}

// Alpha sums of at most 8192 give the same from the correctly rounded reciprocal 255 / alpha
// alone: colour * it lies within 255 * 2^-23 of the quotient's true value, which is an integer or
// at least 1 / 8192 below the next one, and plus 6e-5 (rounded) it truncates to the quotient, as
// a check of every colour and alpha to 8192 confirms.
constexpr int kMostDividedAlpha = 8192;
__attribute__((target("avx2"))) inline __m256i Avx2UnweightSmall(__m256i color, __m256i alpha, __m256 reciprocal) {
    const __m256 quotient = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_min_epi32(color, alpha)), reciprocal);
    return _mm256_cvttps_epi32(_mm256_add_ps(quotient, _mm256_set1_ps(6e-5f)));
}

// The vertical pass of alpha-weighted four-byte rows, eight pixels a step: the sums of each channel
// in their own vector, the colour divided by the alpha with one reciprocal for the three.
// With byte weights the sums are those of the quotients, 2^-s of the 16.16 sums: the alpha's
// limit and its byte scale alike, and the colour's quotient stays.
template <int Pairs>
struct Avx2VertArgbKernel {
    __attribute__((target("avx2"))) static void Run(const Avx2Rows& r, uint8_t* dest, int n, KV_StretchAhead ahead) {
        if (Pairs > 0 && r.byteShift >= 0 && r.byteTotal * 255 <= kMostDividedAlpha) {
            Loop<true, true>(r, dest, n, ahead);
        } else if (Pairs > 0 && r.byteShift >= 0) {
            Loop<true, false>(r, dest, n, ahead);
        } else {
            Loop<false, false>(r, dest, n, ahead);
        }
    }

    // With Small, the byte weights' alpha sums are at most kMostDividedAlpha, and no sum is
    // below 0.
    template <bool Bytes, bool Small>
    __attribute__((target("avx2"))) static void Loop(const Avx2Rows& r, uint8_t* dest, int n, KV_StretchAhead ahead) {
        Avx2AheadSpread spread(ahead, static_cast<size_t>(n / 8));
        const int byteShift = Bytes ? r.byteShift : 16;
        const __m128i shift = _mm_cvtsi32_si128(byteShift);
        const __m256i most = _mm256_set1_epi32(0xFF0000 >> (16 - byteShift));
        int x = 0;
        for (; x + 8 <= n; x += 8) {
            spread.Next();
            __m256i sums[4];
            if constexpr (Bytes) {
                __m256i blueGreen, redAlpha;
                Avx2ByteSum32<Pairs, true>(r, static_cast<size_t>(x) * 4, blueGreen, redAlpha);
                const __m256i zero = _mm256_setzero_si256();
                sums[0] = _mm256_unpacklo_epi16(blueGreen, zero);
                sums[1] = _mm256_unpackhi_epi16(blueGreen, zero);
                sums[2] = _mm256_unpacklo_epi16(redAlpha, zero);
                sums[3] = _mm256_unpackhi_epi16(redAlpha, zero);
            } else {
                Avx2SumPlanes<Pairs>(r, static_cast<size_t>(x) * 4, sums);
            }
            // Alpha 0 divides by 1 instead: its colour is 0 by then.
            __m256i alpha, blueGreen, redAlpha;
            if constexpr (Small) {
                alpha = _mm256_min_epi32(sums[3], most);
                const __m256 reciprocal = _mm256_div_ps(
                    _mm256_set1_ps(255), _mm256_cvtepi32_ps(_mm256_max_epi32(alpha, _mm256_set1_epi32(1))));
                blueGreen = _mm256_packus_epi32(Avx2UnweightSmall(sums[0], alpha, reciprocal),
                                                Avx2UnweightSmall(sums[1], alpha, reciprocal));
                redAlpha = Avx2UnweightSmall(sums[2], alpha, reciprocal);
            } else {
                alpha = _mm256_min_epi32(_mm256_max_epi32(sums[3], _mm256_setzero_si256()), most);
                const __m256 reciprocal = _mm256_mul_ps(
                    _mm256_rcp_ps(_mm256_cvtepi32_ps(_mm256_max_epi32(alpha, _mm256_set1_epi32(1)))), _mm256_set1_ps(255));
                blueGreen = _mm256_packus_epi32(Avx2UnweightPlane(sums[0], alpha, reciprocal),
                                                Avx2UnweightPlane(sums[1], alpha, reciprocal));
                redAlpha = Avx2UnweightPlane(sums[2], alpha, reciprocal);
            }
            redAlpha = _mm256_packus_epi32(redAlpha, _mm256_srl_epi32(alpha, shift));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + static_cast<size_t>(x) * 4),
                                Avx2Planes(_mm256_packus_epi16(blueGreen, redAlpha)));
        }
        if (x < n) {
            int sums[32];
            ScalarVertSumsFrom(sums, r.rows, r.weights, r.count, static_cast<size_t>(x) * 4, static_cast<size_t>(n) * 4);
            for (int k = 0; k < n - x; ++k) {
                const int* sum = sums + 4 * k;
                uint8_t* out = dest + static_cast<size_t>(x + k) * 4;
                for (int c = 0; c < 3; ++c) {
                    out[c] = UnweightExact(sum[c], sum[3]);
                }
                out[3] = static_cast<uint8_t>(std::clamp(sum[3], 0, 0xFF0000) >> 16);
            }
        }
    }
};

void Avx2VertPlain(uint8_t* dest, const uint8_t* const* rows, const int* weights, int count, size_t n,
                   bool opaqueFourth, KV_StretchAhead ahead) {
    Avx2ByPairs<Avx2VertPlainKernel>(rows, weights, count, dest, n, opaqueFourth, ahead);
}

void Avx2VertSums(int* sums, const uint8_t* const* rows, const int* weights, int count, size_t n) {
    Avx2ByPairs<Avx2VertSumsKernel>(rows, weights, count, sums, n);
}

void Avx2VertArgb(uint8_t* dest, const uint8_t* const* rows, const int* weights, int count, int n,
                  KV_StretchAhead ahead) {
    Avx2ByPairs<Avx2VertArgbKernel>(rows, weights, count, dest, n, ahead);
}

#endif

const KV_StretchKernelSet kScalar{NoPreparation, ScalarHorzPlain, ScalarVertPlain, ScalarVertSums, nullptr, nullptr};
#if KV_STRETCH_X86
const KV_StretchKernelSet kAvx2{PreparePairs, Avx2HorzPlain, Avx2VertPlain, Avx2VertSums, Avx2HorzArgb,
                                Avx2VertArgb};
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
