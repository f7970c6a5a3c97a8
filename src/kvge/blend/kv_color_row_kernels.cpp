// Wide colour rows: 32-bit sources with alpha in the pixel onto 32-bit RGB destinations with or
// without alpha, Normal or a separable blend, with or without clip rows. Eight pixels a step in
// AVX2 (compiled with function target attributes and chosen only after the processor check);
// the last pixels of a row and the non-separable modes go through the scalar row. Divisions by
// 255 of values up to 65025 are exact as (x + 1 + (x >> 8)) >> 8; the other truncated divisions
// are float quotients, exact here because a quotient that is not an integer lies further from
// one than the float's rounding error.
#include "kv_color_row_kernels.h"

#include "kvge/kv_blend.h"
#include "kvplatform/kv_cpu.h"

#include <array>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define KV_ROWS_X86 1
#endif

namespace {

#if KV_ROWS_X86

#define KV_AVX2 __attribute__((target("avx2")))
#define KV_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

constexpr int kSeparableModes = KV_BLEND_EXCLUSION + 1;  // 0 (the source itself) to Exclusion

struct SoftLight32 {
    int32_t value[256];
};

const SoftLight32 kSoftLight32 = [] {
    SoftLight32 t{};
    for (int i = 0; i < 256; ++i) {
        t.value[i] = KV_SoftLightTable[i];
    }
    return t;
}();

// x / 255 truncated, x < 65536, in 16-bit lanes or in 32-bit lanes below 65536.
KV_AVX2_INLINE __m256i Div255(__m256i x) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// n / d truncated in 32-bit lanes, 0 <= n < 2^24, 1 <= d.
KV_AVX2_INLINE __m256i Quotient32(__m256i n, __m256i d) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d)));
}

// F on the 32-bit widening of two vectors of 16-bit lanes, narrowed back; results below 65536.
template <__m256i (*F)(__m256i, __m256i)>
KV_AVX2_INLINE __m256i In32BitLanes(__m256i a, __m256i b) {
    const __m256i lo =
        F(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(a)), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(b)));
    const __m256i hi =
        F(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1)), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(b, 1)));
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
}

KV_AVX2_INLINE __m256i HardLight(__m256i d, __m256i s) {
    const __m256i k255 = _mm256_set1_epi16(255);
    const __m256i dark = Div255(_mm256_mullo_epi16(_mm256_add_epi16(d, d), s));
    const __m256i t = _mm256_sub_epi16(_mm256_add_epi16(s, s), k255);
    const __m256i light = _mm256_sub_epi16(_mm256_add_epi16(t, d), Div255(_mm256_mullo_epi16(d, t)));
    return _mm256_blendv_epi8(dark, light, _mm256_cmpgt_epi16(s, _mm256_set1_epi16(127)));
}

KV_AVX2_INLINE __m256i SoftLightIn32(__m256i d, __m256i s) {
    const __m256i k255 = _mm256_set1_epi32(255);
    const __m256i twice = _mm256_add_epi32(s, s);
    // s < 128: d - (255 - 2s)(255 - d)d / 255 / 255; the product stays below 2^24.
    const __m256i x =
        _mm256_mullo_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(k255, twice), _mm256_sub_epi32(k255, d)), d);
    const __m256i dark = _mm256_sub_epi32(d, Quotient32(x, _mm256_set1_epi32(65025)));
    // s >= 128: d + (D(d) - d)(2s - 255) / 255, D(d) >= d.
    const __m256i table = _mm256_i32gather_epi32(kSoftLight32.value, d, 4);
    const __m256i light =
        _mm256_add_epi32(d, Div255(_mm256_mullo_epi32(_mm256_sub_epi32(table, d), _mm256_sub_epi32(twice, k255))));
    return _mm256_blendv_epi8(dark, light, _mm256_cmpgt_epi32(s, _mm256_set1_epi32(127)));
}

KV_AVX2_INLINE __m256i QuotientIn32(__m256i n, __m256i d) {
    return Quotient32(n, d);
}

// The blended value of backdrop d and source s, 16-bit lanes.
template <int Mode>
KV_AVX2_INLINE __m256i Blend(__m256i d, __m256i s) {
    const __m256i k255 = _mm256_set1_epi16(255);
    const __m256i one = _mm256_set1_epi16(1);
    if constexpr (Mode == KV_BLEND_MULTIPLY) {
        return Div255(_mm256_mullo_epi16(d, s));
    } else if constexpr (Mode == KV_BLEND_SCREEN) {
        return _mm256_sub_epi16(_mm256_add_epi16(s, d), Div255(_mm256_mullo_epi16(d, s)));
    } else if constexpr (Mode == KV_BLEND_OVERLAY) {
        return HardLight(s, d);
    } else if constexpr (Mode == KV_BLEND_DARKEN) {
        return _mm256_min_epu16(d, s);
    } else if constexpr (Mode == KV_BLEND_LIGHTEN) {
        return _mm256_max_epu16(d, s);
    } else if constexpr (Mode == KV_BLEND_COLORDODGE) {
        const __m256i q =
            In32BitLanes<QuotientIn32>(_mm256_mullo_epi16(d, k255), _mm256_max_epu16(_mm256_sub_epi16(k255, s), one));
        return _mm256_blendv_epi8(_mm256_min_epu16(q, k255), k255, _mm256_cmpeq_epi16(s, k255));
    } else if constexpr (Mode == KV_BLEND_COLORBURN) {
        const __m256i q =
            In32BitLanes<QuotientIn32>(_mm256_mullo_epi16(_mm256_sub_epi16(k255, d), k255), _mm256_max_epu16(s, one));
        return _mm256_andnot_si256(_mm256_cmpeq_epi16(s, _mm256_setzero_si256()),
                                   _mm256_sub_epi16(k255, _mm256_min_epu16(q, k255)));
    } else if constexpr (Mode == KV_BLEND_HARDLIGHT) {
        return HardLight(d, s);
    } else if constexpr (Mode == KV_BLEND_SOFTLIGHT) {
        return In32BitLanes<SoftLightIn32>(d, s);
    } else if constexpr (Mode == KV_BLEND_DIFFERENCE) {
        return _mm256_sub_epi16(_mm256_max_epu16(d, s), _mm256_min_epu16(d, s));
    } else if constexpr (Mode == KV_BLEND_EXCLUSION) {
        // s + d - 2ds / 255, with 2ds / 255 = 2q + (remainder >= 128) for ds = 255q + remainder.
        const __m256i x = _mm256_mullo_epi16(d, s);
        const __m256i q = Div255(x);
        const __m256i rest = _mm256_sub_epi16(x, _mm256_mullo_epi16(q, k255));
        return _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(s, d), _mm256_add_epi16(q, q)),
                                _mm256_cmpgt_epi16(rest, _mm256_set1_epi16(127)));
    } else {
        return s;
    }
}

// The value v of 32-bit lanes (below 256) in the three colour channels of the pixels that the
// unpacking of half 0 (low) or 1 (high) of a pixel vector to 16-bit lanes gives; 0 in the fourth.
template <int Half>
KV_AVX2_INLINE __m256i InColourChannels(__m256i v) {
    constexpr char a = Half ? 8 : 0, b = Half ? 12 : 4, z = -1;
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(a, z, a, z, a, z, z, z, b, z, b, z, b, z, z, z, a, z, a, z, a, z, z,
                                                   z, b, z, b, z, b, z, z, z));
}

// One half of eight pixels, 16-bit lanes: the mix m of the source and its blend with the
// backdrop, then (r·m + (255 − r)·d) / 255. The fourth channel has weight 0 and so keeps d.
template <bool DestAlpha, int Mode, int Half>
KV_AVX2_INLINE __m256i MixHalf(__m256i sp, __m256i dp, __m256i r, __m256i b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i k255 = _mm256_set1_epi16(255);
    const __m256i sc = Half ? _mm256_unpackhi_epi8(sp, zero) : _mm256_unpacklo_epi8(sp, zero);
    const __m256i dc = Half ? _mm256_unpackhi_epi8(dp, zero) : _mm256_unpacklo_epi8(dp, zero);
    const __m256i w = InColourChannels<Half>(r);
    __m256i m = sc;
    if constexpr (Mode != 0) {
        m = Blend<Mode>(dc, sc);
        if constexpr (DestAlpha) {
            const __m256i bc = InColourChannels<Half>(b);
            m = Div255(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(k255, bc), sc), _mm256_mullo_epi16(bc, m)));
        }
    }
    return Div255(_mm256_add_epi16(_mm256_mullo_epi16(w, m), _mm256_mullo_epi16(_mm256_sub_epi16(k255, w), dc)));
}

// Pixels composited, a multiple of eight. Mode 0 is Normal (and every code blending as Normal).
template <bool DestAlpha, bool Clip, int Mode>
KV_AVX2 int Avx2Row(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i* out = reinterpret_cast<__m256i*>(dest + 4 * static_cast<int64_t>(x));
        const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * static_cast<int64_t>(x)));
        const __m256i dp = _mm256_loadu_si256(out);
        // Per pixel, in 32-bit lanes: the source alpha s, and the weight r of the source colour.
        __m256i s = _mm256_srli_epi32(sp, 24);
        if constexpr (Clip) {
            const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(clip + x));
            s = Div255(_mm256_mullo_epi16(s, _mm256_cvtepu8_epi32(c)));
        }
        __m256i r = s;
        __m256i b = full;
        __m256i alpha = zero;
        if constexpr (DestAlpha) {
            b = _mm256_srli_epi32(dp, 24);
            const __m256i united = _mm256_sub_epi32(_mm256_add_epi32(s, b), Div255(_mm256_mullo_epi16(s, b)));
            const __m256i q = Quotient32(_mm256_mullo_epi16(s, full), _mm256_max_epi32(united, _mm256_set1_epi32(1)));
            r = _mm256_blendv_epi8(q, full, _mm256_cmpeq_epi32(b, zero));  // no backdrop: the source
            alpha = _mm256_slli_epi32(united, 24);
        }
        __m256i pixels =
            _mm256_packus_epi16(MixHalf<DestAlpha, Mode, 0>(sp, dp, r, b), MixHalf<DestAlpha, Mode, 1>(sp, dp, r, b));
        if constexpr (DestAlpha) {
            pixels = _mm256_or_si256(_mm256_and_si256(pixels, colour), alpha);
        }
        _mm256_storeu_si256(out, pixels);
    }
    return x;
}

using Avx2RowFunc = int (*)(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip);

template <bool DestAlpha, bool Clip, int... Mode>
constexpr std::array<Avx2RowFunc, kSeparableModes> Avx2Rows(std::integer_sequence<int, Mode...>) {
    return {&Avx2Row<DestAlpha, Clip, Mode>...};
}

template <bool DestAlpha, bool Clip>
constexpr std::array<Avx2RowFunc, kSeparableModes> kAvx2Rows =
    Avx2Rows<DestAlpha, Clip>(std::make_integer_sequence<int, kSeparableModes>{});

// The row of one shape: the wide part, then the scalar row for the rest.
template <bool DestAlpha, bool Blend, bool Clip>
void WideRow(uint8_t* dest, const uint8_t* src, int width, int type, const uint8_t* clip, const uint8_t* srcAlpha,
             uint8_t* destAlpha) {
    const KV_ColorRowShape shape{
        KV_AlphaForm::InPixel, DestAlpha ? KV_AlphaForm::InPixel : KV_AlphaForm::None4, Blend, Clip, false, false};
    int done = 0;
    const bool nonSeparable = Blend && type >= KV_BLEND_HUE && type <= KV_BLEND_LUMINOSITY;
    if (!nonSeparable) {
        const int mode = Blend && type > 0 && type < kSeparableModes ? type : 0;
        done = kAvx2Rows<DestAlpha, Clip>[mode](dest, src, width, clip);
    }
    if (done < width) {
        const int64_t bytes = 4 * static_cast<int64_t>(done);
        KV_ScalarColorRow(shape)(dest + bytes, src + bytes, width - done, type, Clip ? clip + done : clip, srcAlpha,
                                 destAlpha);
    }
}

#endif

}  // namespace

KV_ColorRowFunc KV_WideColorRow(const KV_ColorRowShape& shape) {
#if KV_ROWS_X86
    if (!KV_CpuHas(KV_CPU_AVX2) || shape.src != KV_AlphaForm::InPixel || shape.cmyk || shape.rgbOrder) {
        return nullptr;
    }
    if (shape.dest == KV_AlphaForm::None4) {
        return shape.blend ? (shape.clip ? &WideRow<false, true, true> : &WideRow<false, true, false>)
                           : (shape.clip ? &WideRow<false, false, true> : &WideRow<false, false, false>);
    }
    if (shape.dest == KV_AlphaForm::InPixel) {
        return shape.blend ? (shape.clip ? &WideRow<true, true, true> : &WideRow<true, true, false>)
                           : (shape.clip ? &WideRow<true, false, true> : &WideRow<true, false, false>);
    }
#else
    (void)shape;
#endif
    return nullptr;
}
