// Scalar and x86 kernels. The wide ones are compiled with function target attributes and only
// called after the processor check; they use no inline or template code shared with the rest.
#include "kv_dib_kernels.h"

#include "kvge/kv_dib_convert.h"
#include "kvplatform/kv_cpu.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// Elsewhere the name stays undefined, which #if reads as 0, so just the scalar set is built.
#define KV_DIB_X86 1
#endif

namespace {

// Shared by all threads and read on each KV_DIBKernels call.
std::atomic<bool> g_scalar{false};

// Works for any mix of 3 and 4 byte pixels and also finishes the rows of the wide kernels. opaqueX
// writes a fourth byte, so it must be false when 4-byte pixels go into 3-byte ones. When it is
// false, the fourth byte of the destination is kept, which lets alpha be stored before the
// colours.
void ScalarBgrCopy(uint8_t* dest, int destStep, const uint8_t* src, int srcStep, int n, bool opaqueX) {
    if (destStep == 3 && srcStep == 3) {
        std::memcpy(dest, src, static_cast<size_t>(n) * 3);
        return;
    }
    for (int x = 0; x < n; ++x) {
        uint8_t* d = dest + static_cast<int64_t>(x) * destStep;
        const uint8_t* s = src + static_cast<int64_t>(x) * srcStep;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        if (opaqueX) {
            d[3] = 0xFF;
        }
    }
}

void ScalarBgrToGray(uint8_t* dest, const uint8_t* src, int n, int step) {
    for (int x = 0; x < n; ++x) {
        const uint8_t* s = src + static_cast<int64_t>(x) * step;
        // The weights add up to 100, so the result cannot exceed 255. Pure red gives 255 * 30 /
        // 100 = 76.
        dest[x] = static_cast<uint8_t>((s[2] * 30 + s[1] * 59 + s[0] * 11) / 100);
    }
}

void ScalarOpaqueFourth(uint8_t* pixels, int n) {
    for (int x = 0; x < n; ++x) {
        pixels[static_cast<int64_t>(x) * 4 + 3] = 0xFF;
    }
}

#if KV_DIB_X86

// Gray of eight pixels a step: 11B + 59G + 30R in 16-bit lanes, divided by 100 as
// (sum * 5243) >> 19, which is exact for every sum up to 25500. Step 3 reads 28 bytes and stops
// ten pixels before the end; step 4 reads 32 bytes.
__attribute__((target("ssse3"))) int Ssse3BgrToGray(uint8_t* dest, const uint8_t* src, int n, int step) {
    // Sorts four pixels into four B, four G and four R bytes; the -1 entries give zeros. With step
    // 4 the fourth byte of each pixel is left out.
    const __m128i gather = step == 3 ? _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1)
                                     : _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(11), wg = _mm_set1_epi16(59), wr = _mm_set1_epi16(30);
    const __m128i by100 = _mm_set1_epi16(5243);
    // With step 3 the second load starts at byte 12 and ends at byte 28. Nine pixels have only 27
    // bytes, ten have 30. With step 4 the two loads cover exactly eight pixels.
    const int margin = step == 3 ? 10 : 8;
    int x = 0;
    for (; x + margin <= n; x += 8) {
        const uint8_t* s = src + static_cast<int64_t>(x) * step;
        const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), gather);
        const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * step)), gather);
        const __m128i bg = _mm_unpacklo_epi32(lo, hi);  // B0-3, B4-7, G0-3, G4-7
        const __m128i r = _mm_unpackhi_epi32(lo, hi);   // R0-3, R4-7
        // The low half of bg holds the eight B values and the high half the eight G values, each
        // widened to 16 bits before weighting.
        __m128i sum = _mm_mullo_epi16(_mm_unpacklo_epi8(bg, zero), wb);
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpackhi_epi8(bg, zero), wg));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(r, zero), wr));
        // The high half of the product is a shift by 16, and 3 more make 19. For pure red, 7650 *
        // 5243 >> 16 is 612, and 612 >> 3 is 76, as in the scalar kernel.
        const __m128i gray = _mm_srli_epi16(_mm_mulhi_epu16(sum, by100), 3);
        // Packing doubles the eight results, and only the low 8 bytes are stored, so nothing past
        // them is written.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + x), _mm_packus_epi16(gray, gray));
    }
    return x;
}

void WideBgrToGray(uint8_t* dest, const uint8_t* src, int n, int step) {
    // The wide part answers how many pixels it did and the scalar kernel does the rest. For 20
    // pixels of step 3 it stops at 16, leaving 4. Both round alike, so the seam does not show.
    const int done = Ssse3BgrToGray(dest, src, n, step);
    ScalarBgrToGray(dest + done, src + static_cast<int64_t>(done) * step, n - done, step);
}

// SSE2 is the baseline.
void Sse2OpaqueFourth(uint8_t* pixels, int n) {
    // The top byte of each little-endian 32-bit lane is the pixel's fourth byte; the OR leaves the
    // colours alone.
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(pixels + static_cast<int64_t>(x) * 4);
        _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), alpha));
    }
    ScalarOpaqueFourth(pixels + static_cast<int64_t>(x) * 4, n - x);
}

// 24 to 32 bits, eight pixels a step; reads 28 bytes, so it stops ten pixels before the end.
__attribute__((target("avx2"))) int Avx2Bgr24To32(uint8_t* dest, const uint8_t* src, int n, bool opaqueX) {
    // This shuffle works within each 128-bit half, so pixels 4 to 7 are loaded separately from
    // byte 12 and put into the upper half. The -1 entries leave the fourth bytes zero for the OR
    // below.
    const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                             5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 10 <= n; x += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3 + 12));
        __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), shuffle);
        __m256i* out = reinterpret_cast<__m256i*>(dest + x * 4);
        // Without opaqueX the destination's own fourth bytes are read back and merged, because the
        // store overwrites all 32 bytes.
        const __m256i fourth = opaqueX ? alpha : _mm256_and_si256(_mm256_loadu_si256(out), alpha);
        _mm256_storeu_si256(out, _mm256_or_si256(v, fourth));
    }
    return x;
}

// 32 to 24 bits, eight pixels a step; its second store ends 4 bytes past the 24 it means, so it
// stops eleven pixels before the end.
__attribute__((target("avx2"))) int Avx2Bgr32To24(uint8_t* dest, const uint8_t* src, int n) {
    const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                             8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 11 <= n; x += 8) {
        const __m256i v =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 4)), shuffle);
        // Each store writes 12 colour bytes and 4 zeros. The second one has to follow the first,
        // as it overwrites those zeros with pixel 4 and the start of pixel 5.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + x * 3), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + x * 3 + 12), _mm256_extracti128_si256(v, 1));
    }
    return x;
}

__attribute__((target("ssse3"))) int Ssse3Bgr24To32(uint8_t* dest, const uint8_t* src, int n, bool opaqueX) {
    const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // The load takes 16 bytes to use 12. Five pixels have only 15 bytes, so six must be left.
    for (; x + 6 <= n; x += 4) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3)), shuffle);
        __m128i* out = reinterpret_cast<__m128i*>(dest + x * 4);
        const __m128i fourth = opaqueX ? alpha : _mm_and_si128(_mm_loadu_si128(out), alpha);
        _mm_storeu_si128(out, _mm_or_si128(v, fourth));
    }
    return x;
}

__attribute__((target("ssse3"))) int Ssse3Bgr32To24(uint8_t* dest, const uint8_t* src, int n) {
    const __m128i shuffle = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    // The store writes 4 bytes past its 12. At least two pixels are still to come after each step,
    // so these bytes lie inside the row and are overwritten by the next step or the scalar tail.
    for (; x + 6 <= n; x += 4) {
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4)), shuffle);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + x * 3), v);
    }
    return x;
}

// 32 to 32 bits: B, G, R copied, the fourth byte 0xFF or kept. SSE2 is the baseline.
int Sse2Bgr32To32(uint8_t* dest, const uint8_t* src, int n, bool opaqueX) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // Drops the source's fourth byte, which would otherwise be mixed into the destination's by the
    // OR.
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4)), colour);
        __m128i* out = reinterpret_cast<__m128i*>(dest + x * 4);
        const __m128i fourth = opaqueX ? alpha : _mm_and_si128(_mm_loadu_si128(out), alpha);
        _mm_storeu_si128(out, _mm_or_si128(v, fourth));
    }
    return x;
}

__attribute__((target("avx2"))) int Avx2Bgr32To32(uint8_t* dest, const uint8_t* src, int n, bool opaqueX) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    int x = 0;
    // Loads and stores cover exactly eight pixels, so no margin is needed at the end.
    for (; x + 8 <= n; x += 8) {
        __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 4)), colour);
        __m256i* out = reinterpret_cast<__m256i*>(dest + x * 4);
        const __m256i fourth = opaqueX ? alpha : _mm256_and_si256(_mm256_loadu_si256(out), alpha);
        _mm256_storeu_si256(out, _mm256_or_si256(v, fourth));
    }
    return x;
}

// Picks the kernel by the two pixel sizes and passes what is left to ScalarBgrCopy. With 3 bytes
// on both sides done stays 0, and the scalar kernel copies the whole row at once.
template <int (*To32)(uint8_t*, const uint8_t*, int, bool), int (*To24)(uint8_t*, const uint8_t*, int),
          int (*Copy32)(uint8_t*, const uint8_t*, int, bool)>
void WideBgrCopy(uint8_t* dest, int destStep, const uint8_t* src, int srcStep, int n, bool opaqueX) {
    int done = 0;
    if (destStep == 4 && srcStep == 3) {
        done = To32(dest, src, n, opaqueX);
    } else if (destStep == 3 && srcStep == 4) {
        done = To24(dest, src, n);
    } else if (destStep == 4 && srcStep == 4) {
        done = Copy32(dest, src, n, opaqueX);
    }
    ScalarBgrCopy(dest + static_cast<int64_t>(done) * destStep, destStep, src + static_cast<int64_t>(done) * srcStep,
                  srcStep, n - done, opaqueX);
}

#endif

// The entries are positional: colour copy, gray, opaque fourth byte. All sets must keep this
// order.
const KV_DIBKernelSet kScalar{ScalarBgrCopy, ScalarBgrToGray, ScalarOpaqueFourth};
#if KV_DIB_X86
const KV_DIBKernelSet kSsse3{WideBgrCopy<Ssse3Bgr24To32, Ssse3Bgr32To24, Sse2Bgr32To32>, WideBgrToGray, Sse2OpaqueFourth};
// Gray still uses the SSSE3 kernel here, which processors with AVX2 also support.
const KV_DIBKernelSet kAvx2{WideBgrCopy<Avx2Bgr24To32, Avx2Bgr32To24, Avx2Bgr32To32>, WideBgrToGray, Sse2OpaqueFourth};
#endif

const KV_DIBKernelSet& ForProcessor() {
#if KV_DIB_X86
    // The widest set is asked for first; in the reverse order an AVX2 processor would stop at the
    // SSSE3 set.
    if (KV_CpuHas(KV_CPU_AVX2)) {
        return kAvx2;
    }
    if (KV_CpuHas(KV_CPU_SSSE3)) {
        return kSsse3;
    }
#endif
    return kScalar;
}

}  // namespace

void KV_SetScalarConversion(bool scalar) {
    // Relaxed order is enough, as the flag guards no other data.
    g_scalar.store(scalar, std::memory_order_relaxed);
}

bool KV_ScalarConversion() {
    return g_scalar.load(std::memory_order_relaxed);
}

const KV_DIBKernelSet& KV_DIBKernels() {
    // The processor is examined once, on the first call, and C++ makes that initialisation
    // thread-safe. The scalar switch is read on every call, so a change acts from the next call
    // on, while a reference fetched earlier keeps naming its old set.
    static const KV_DIBKernelSet& wide = ForProcessor();
    return KV_ScalarConversion() ? kScalar : wide;
}
