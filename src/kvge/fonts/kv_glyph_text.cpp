// Text on a drawing device: glyph outlines through the path drawing, and runs of glyph
// bitmaps composited on one bitmap.
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvge/kv_typeface.h"
#include "kvplatform/kv_cpu.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <cmath>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Above this many pixels per em (|a| + |b| of the glyph matrix) glyphs are drawn as outlines.
constexpr float kMaxBitmapGlyphSize = 50;

// Positions and sizes are summed in 64 bits and cut to the int range here, so a glyph at an
// extreme coordinate lands at the edge rather than wrapping to the other side.
int Saturated(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// A caller's own table comes first; without one the module's shared table serves, and null means
// that there is no module, which callers treat as failure.
CKV_GlyphCacheTable* TableOrModules(CKV_GlyphCacheTable* table) {
    if (table) {
        return table;
    }
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    return module ? module->GlyphCaches() : nullptr;
}

// The render mode of a run on the device.
int RunRenderMode(const CKV_DrawingDevice& device, const CKV_Typeface* typeface, int textFlags) {
    // Printers and one-bit devices cannot show grey levels, so their runs are collected in a
    // one-bit mask.
    if (device.GetDeviceClass() != KV_DEVICE_DISPLAY || device.GetBPP() <= 1) {
        return KV_GLYPH_MONO;
    }
    // A device whose pixels are a mask has no subpixels either.
    const bool lcd =
        typeface->GetFace() && (textFlags & KV_TEXT_LCD) && device.GetBPP() >= 16 &&
        !(device.GetRenderCaps() & (KV_RENDER_ALPHA_OUTPUT | KV_RENDER_CMYK_OUTPUT | KV_RENDER_BYTEMASK_OUTPUT));
    // LCD also needs a face, because the squares made without one have one byte per pixel where
    // the LCD code expects three.
    return lcd ? KV_GLYPH_LCD : KV_GLYPH_GRAY;
}

// The LCD coverage of one glyph blended into the 24- or 32-bit BGR run bitmap at (left, top).
struct LcdBlend {
    int alpha;
    int red, green, blue;
    // True when the leftmost subpixel of the panel is blue, false when it is red.
    bool bgrPanel;

    void operator()(CKV_DIBitmap& dest, const KV_GlyphPlacement& glyph, int left, int top) const {
        const CKV_DIBitmap& coverage = glyph.m_pGlyph->m_Bitmap;
        const int bytes = dest.GetBPP() / 8;
        // Coverage has one column per subpixel, so three columns make one pixel of the run.
        const int width = coverage.GetWidth() / 3;
        // The subpixel phase of the origin: how many subpixels the glyph lies to the right.
        int phase = KV_SaturateToInt(glyph.m_OriginX * 3.0f) % 3;
        // An origin of 10.4 gives 31 % 3 = 1 and one of 12.7 gives 38 % 3 = 2. The remainder of a
        // negative origin can be negative and is taken as 2, so the index below stays within
        // range.
        if (phase != 0 && phase != 1) {
            phase = 2;
        }
        // Cut to the run bitmap on both sides; a glyph wholly outside leaves end at or before
        // start, and the loop does not run.
        const int start = std::max(left, 0);
        const int end = Saturated(std::min<int64_t>(int64_t{left} + width, dest.GetWidth()));
        const bool cutLeft = start != left;
        const uint8_t* gamma = KV_LcdGammaTable();
        // Channel order in the bitmap: blue, green, red; the panel's leftmost subpixel first.
        const int colors[3] = {bgrPanel ? blue : red, green, bgrPanel ? red : blue};
        // Subpixels are visited from left to right, and this maps each to its byte: on a red-first
        // panel i = 0 writes byte 2, the red one.
        const int channels[3] = {bgrPanel ? 0 : 2, 1, bgrPanel ? 2 : 0};
        for (int row = 0; row < coverage.GetHeight(); ++row) {
            const int64_t y = int64_t{top} + row;
            if (y < 0 || y >= dest.GetHeight()) {
                continue;
            }
            const uint8_t* src = coverage.ScanlineAt(row);
            uint8_t* pixels = dest.GetBuffer() + y * dest.GetPitch();
            for (int x = start; x < end; ++x) {
                const int k = x - left;
                uint8_t* pixel = pixels + static_cast<int64_t>(x) * bytes;
                for (int i = 0; i < 3; ++i) {
                    // With phase 1 the first pixel has the indices -1, 0 and 1, so its first
                    // channel stays untouched and the ink starts one subpixel later.
                    const int sub = 3 * k - phase + i;
                    if (sub < 0 && !cutLeft) {
                        continue;  // the glyph's first pixel keeps the channels before its ink
                    }
                    const int value = sub >= 0 && sub < coverage.GetWidth() ? src[sub] : 0;
                    // Gamma 136 at alpha 128 gives the weight 136 * 128 / 255 = 68; a channel of
                    // 200 mixed towards 0 then becomes 187 * 200 / 255 = 146.
                    const int weight = gamma[value] * alpha / 255;
                    uint8_t& d = pixel[channels[i]];
                    d = static_cast<uint8_t>(((255 - weight) * d + weight * colors[i]) / 255);
                }
            }
        }
    }
};

// Pixels for the 32-bit run bitmap of a width and height, kept from run to run on this thread
// so that text drawn line after line does not map fresh memory each time; null (the bitmap
// then allocates its own) for runs over 16 MB or when the memory cannot be had.
uint8_t* RunScratch(int width, int height) {
    constexpr int64_t kMaxScratch = 16 << 20;
    thread_local std::vector<uint8_t> scratch;
    // Computed in 64 bits, so large sizes cannot wrap below the limit. A run of 2048 by 2048 is
    // exactly 16 MB and still fits.
    const int64_t bytes = int64_t{width} * 4 * height;
    if (width <= 0 || height <= 0 || bytes > kMaxScratch) {
        return nullptr;
    }
    // The buffer grows and does not shrink, up to the limit for each thread.
    if (scratch.size() < static_cast<size_t>(bytes)) {
        try {
            scratch.resize(static_cast<size_t>(bytes));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    // The pixels are left over from the last run, so the caller has to overwrite them. The next
    // call on this thread may hand out or move the same memory, so one bitmap at a time may use
    // it.
    return scratch.data();
}

// x / 255 for 0 <= x <= 65025, without a division.
inline int Div255(int x) {
    // 254 gives 255 >> 8 = 0, 255 gives 256 >> 8 = 1, and 65025 gives 65280 >> 8 = 255. The sum
    // stays below 65536, which lets the vector forms work in 16-bit lanes.
    return (x + 1 + (x >> 8)) >> 8;
}

// The colour of KV_BlendGlyphCoverage and the coverage scale of its alpha.
struct CoverageColor {
    int alpha, red, green, blue;
};

// n pixels of Bytes bytes from coverage bytes: each channel mixed towards the colour by the
// coverage times the alpha, the fourth byte left alone.
template <int Bytes>
__attribute__((always_inline)) inline void BlendPixels(uint8_t* pixel, const uint8_t* src, int n, const CoverageColor& c) {
    for (int i = 0; i < n; ++i, pixel += Bytes) {
        const int m = src[i];
        // Zero coverage would write the pixel back unchanged, and most of a glyph's box may be
        // empty, so it is skipped.
        if (m == 0) {
            continue;
        }
        const int cover = c.alpha == 255 ? m : Div255(c.alpha * m);
        // The two weights sum to 255, so a mixed channel is at most 255 * 255 before the division,
        // which is the limit of Div255.
        const int keep = 255 - cover;
        pixel[0] = static_cast<uint8_t>(Div255(cover * c.blue + pixel[0] * keep));
        pixel[1] = static_cast<uint8_t>(Div255(cover * c.green + pixel[1] * keep));
        pixel[2] = static_cast<uint8_t>(Div255(cover * c.red + pixel[2] * keep));
    }
}

#if defined(__SSE2__)
// Eight lanes of Div255 at once. The shifts are logical, so products above 32767 are still read as
// unsigned.
__attribute__((always_inline)) inline __m128i Sse2Div255(__m128i v) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_set1_epi16(1)), _mm_srli_epi16(v, 8)), 8);
}

// The colour as 16-bit lanes of two pixels.
__attribute__((always_inline)) inline __m128i Sse2Color(const CoverageColor& c) {
    // Lanes follow the bytes in memory: blue, green, red, then a zero for the fourth byte, whose
    // result Sse2Blend4 throws away.
    return _mm_set_epi16(0, static_cast<short>(c.red), static_cast<short>(c.green), static_cast<short>(c.blue), 0,
                         static_cast<short>(c.red), static_cast<short>(c.green), static_cast<short>(c.blue));
}

// Eight coverage bytes as 16-bit lanes, scaled by the alpha.
__attribute__((always_inline)) inline __m128i Sse2Cover(__m128i bytes, int alpha) {
    __m128i cover = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    // Full alpha leaves the coverage as it is, which is also what the division would give, so the
    // shortcut changes speed and not pixels.
    return alpha == 255 ? cover : Sse2Div255(_mm_mullo_epi16(cover, _mm_set1_epi16(static_cast<short>(alpha))));
}

// Two pixels in 16-bit lanes mixed towards the colour by their per-channel coverage.
__attribute__((always_inline)) inline __m128i Sse2Mix(__m128i cover, __m128i backdrop, __m128i color) {
    // The low halves of the products are enough, because neither product nor their sum passes
    // 65025.
    return Sse2Div255(_mm_add_epi16(_mm_mullo_epi16(cover, color),
                                    _mm_mullo_epi16(backdrop, _mm_sub_epi16(_mm_set1_epi16(255), cover))));
}

// Four 32-bit pixels from four coverage bytes, as BlendPixels.
__attribute__((always_inline)) inline void Sse2Blend4(uint8_t* pixel, const uint8_t* src, int alpha, __m128i color) {
    uint32_t four;
    // Copied through memcpy because the coverage row need not be aligned. Four bytes must be
    // readable here even where the glyph is narrower.
    std::memcpy(&four, src, 4);
    if (four == 0) {
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i cover = Sse2Cover(_mm_cvtsi32_si128(static_cast<int>(four)), alpha);
    // Two unpackings repeat a pixel's coverage over its four channels: c0 c1 c2 c3 becomes c0 c0
    // c1 c1 and so on, then c0 four times and c1 four times in the low half.
    const __m128i pairs = _mm_unpacklo_epi16(cover, cover);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
    const __m128i lo = Sse2Mix(_mm_unpacklo_epi32(pairs, pairs), _mm_unpacklo_epi8(d, zero), color);
    const __m128i hi = Sse2Mix(_mm_unpackhi_epi32(pairs, pairs), _mm_unpackhi_epi8(d, zero), color);
    // The fourth byte is taken from the backdrop, so the result agrees with BlendPixels, which
    // does not write it.
    const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel),
                     _mm_or_si128(_mm_andnot_si128(fourth, _mm_packus_epi16(lo, hi)), _mm_and_si128(fourth, d)));
}
#endif

#if defined(__x86_64__)
// As Sse2Div255, for sixteen lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i Avx2Div255(__m256i v) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(1)), _mm256_srli_epi16(v, 8)), 8);
}

// The same sum as Sse2Mix over four pixels; the lanes must hold channels in the order in which the
// bytes were unpacked.
__attribute__((target("avx2"), always_inline)) inline __m256i Avx2Mix(__m256i cover, __m256i backdrop, __m256i color) {
    return Avx2Div255(_mm256_add_epi16(_mm256_mullo_epi16(cover, color),
                                       _mm256_mullo_epi16(backdrop, _mm256_sub_epi16(_mm256_set1_epi16(255), cover))));
}

// Eight 32-bit pixels from eight coverage bytes, as BlendPixels.
__attribute__((target("avx2"), always_inline)) inline void Avx2Blend8(uint8_t* pixel, const uint8_t* src, int alpha,
                                                                       __m256i color) {
    uint64_t eight;
    std::memcpy(&eight, src, 8);
    // Eight empty pixels are passed over without reading or writing the destination.
    if (eight == 0) {
        return;
    }
    const __m128i cover = Sse2Cover(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), alpha);
    const __m128i low = _mm_unpacklo_epi16(cover, cover), high = _mm_unpackhi_epi16(cover, cover);
    // Coverage per channel in the lane order of the byte unpacking: pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256i coverLo = _mm256_set_m128i(_mm_unpacklo_epi32(high, high), _mm_unpacklo_epi32(low, low));
    // AVX2 unpacks within 128-bit halves, so the coverage has to be arranged the same way. The
    // pack below also works within halves, which brings the pixels back to the order 0 to 7.
    const __m256i coverHi = _mm256_set_m128i(_mm_unpackhi_epi32(high, high), _mm_unpackhi_epi32(low, low));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel));
    const __m256i mixed = _mm256_packus_epi16(Avx2Mix(coverLo, _mm256_unpacklo_epi8(d, zero), color),
                                              Avx2Mix(coverHi, _mm256_unpackhi_epi8(d, zero), color));
    const __m256i fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel),
                        _mm256_or_si256(_mm256_andnot_si256(fourth, mixed), _mm256_and_si256(fourth, d)));
}
#endif

// The cut rectangle of KV_BlendGlyphCoverage. 32-bit pixels go four (or eight) at a time up to
// wideEnd, where the zero bytes past the coverage's width leave them as they are.
struct CoverageRect {
    // Both row pointers are the starts of whole bitmaps; the coordinates below are those of the
    // destination, and Coverage takes off the glyph's origin.
    uint8_t* destRows;
    int64_t destPitch;
    const uint8_t* coverageRows;
    int64_t coveragePitch;
    // x1 ends the glyph's own columns, and wideEnd ends the columns that a wide step may touch,
    // limited by the coverage's pitch and the destination's width.
    int left, top, x0, y0, x1, y1, wideEnd;

    // The row offset is multiplied by a 64-bit pitch, so tall bitmaps do not overflow an int.
    const uint8_t* Coverage(int x, int y) const { return coverageRows + (y - top) * coveragePitch + (x - left); }
    uint8_t* Pixel(int x, int y, int bytes) const { return destRows + y * destPitch + static_cast<int64_t>(x) * bytes; }
};

// One row from x on; inlined into each caller, so that it takes the caller's instruction set.
template <int Bytes>
__attribute__((always_inline)) inline void BlendRow(const CoverageRect& r, int x, int y, const CoverageColor& c) {
    const uint8_t* src = r.Coverage(x, y);
    uint8_t* pixel = r.Pixel(x, y, Bytes);
#if defined(__SSE2__)
    if constexpr (Bytes == 4) {
        const __m128i color = Sse2Color(c);
        // A glyph 5 wide with a pitch of 8 at left 0 takes steps at 0 and 4 when the destination
        // is at least 8 wide. In a destination 7 wide the second step would pass wideEnd, and
        // pixel 4 is left to BlendPixels.
        for (; x < r.x1 && x + 4 <= r.wideEnd; x += 4, src += 4, pixel += 16) {
            Sse2Blend4(pixel, src, c.alpha, color);
        }
    }
#endif
    // A wide step may have gone past x1, and then nothing remains in the row.
    if (x < r.x1) {
        BlendPixels<Bytes>(pixel, src, r.x1 - x, c);
    }
}

template <int Bytes>
void BlendRows(const CoverageRect& r, const CoverageColor& c) {
    // An empty cut in either direction leaves this loop or the row without work, so callers need
    // no test for it.
    for (int y = r.y0; y < r.y1; ++y) {
        BlendRow<Bytes>(r, r.x0, y, c);
    }
}

#if defined(__x86_64__)
// As BlendRows<4>, eight pixels at a time first.
__attribute__((target("avx2"))) void Avx2BlendRows(const CoverageRect& r, const CoverageColor& c) {
    const __m128i color4 = Sse2Color(c);
    // The colour of two pixels is repeated in both halves, as the lanes of Avx2Mix are split by
    // halves.
    const __m256i color = _mm256_set_m128i(color4, color4);
    for (int y = r.y0; y < r.y1; ++y) {
        int x = r.x0;
        // A glyph 13 wide with a pitch of 16 is done in two steps when the destination has room
        // for 16 pixels; otherwise BlendRow takes over after the last step that fits.
        for (; x < r.x1 && x + 8 <= r.wideEnd; x += 8) {
            Avx2Blend8(r.Pixel(x, y, 4), r.Coverage(x, y), c.alpha, color);
        }
        BlendRow<4>(r, x, y, c);
    }
}
#endif

}  // namespace

const uint8_t* KV_LcdGammaTable() {
    // Built once on the first call; the language makes threads that arrive meanwhile wait for it.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> values{};
        for (int i = 0; i < 256; ++i) {
            // Keeps 0 and 255 and lifts what lies between, 128 to 136 for example, so partly
            // covered subpixels come out a little stronger.
            values[i] = static_cast<uint8_t>(std::floor(255.0 * std::pow(i / 255.0, 1 / 1.1) + 0.5));
        }
        return values;
    }();
    return table.data();
}

void KV_ColorToArgb(uint32_t& argb, uint32_t color, int alphaFlag, void* iccTransform) {
    const bool colorType = KV_AlphaFlagColorType(alphaFlag) != 0;
    // With no transform and no other colour type the colour is already ARGB and passes through
    // with its alpha.
    if (!iccTransform && !colorType) {
        argb = color;
        return;
    }
    int alpha;
    if (colorType) {
        // For such colours the alpha travels in the flag word. A non-zero top byte selects the
        // fill alpha and zero the stroke alpha, so text fills have to set that byte.
        alpha = (alphaFlag >> 24) ? KV_AlphaFlagFillAlpha(alphaFlag) : KV_AlphaFlagStrokeAlpha(alphaFlag);
    } else {
        alpha = static_cast<int>(color >> 24);
    }
    uint8_t pixel[4];
    KV_ColorToPixel(color, colorType, pixel);
    uint8_t red, green, blue;
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    CCodec_ModuleRegistry* registry = module ? module->GetCodecRegistry() : nullptr;
    // Without a module or registry the pointer stays null and the colour takes one of the plain
    // conversions below instead of failing.
    ICodec_IccModule* icc = iccTransform && registry ? registry->GetIccModule() : nullptr;
    if (icc) {
        uint8_t bgr[3];
        // One pixel goes through the transform, and the result is read in the order blue, green,
        // red.
        icc->TranslateScanline(static_cast<CCodec_IccTransform*>(iccTransform), bgr, pixel, 1);
        blue = bgr[0], green = bgr[1], red = bgr[2];
    } else if (colorType) {
        Codec_CmykToRgb(pixel[0], pixel[1], pixel[2], pixel[3], red, green, blue);
    } else {
        blue = pixel[0], green = pixel[1], red = pixel[2];
    }
    argb = static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
           blue;
}

void KV_BlendGlyphCoverage(CKV_DIBitmap& dest, int left, int top, const CKV_DIBitmap& coverage, uint32_t argb) {
    const CoverageColor color{static_cast<int>(argb >> 24), static_cast<int>((argb >> 16) & 0xFF),
                              static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF)};
    const int bytes = dest.GetBPP() / 8;
    // Nothing is drawn for a transparent colour, for bitmaps without pixels, or for fewer than
    // three bytes per pixel.
    if (color.alpha == 0 || bytes < 3 || !dest.GetBuffer() || !coverage.GetBuffer()) {
        return;
    }
    // The glyph may lie partly or wholly outside: the start is raised to 0 and the ends are
    // lowered to the destination's size, which gives an empty range when nothing is visible.
    const CoverageRect rect{
        dest.GetBuffer(), dest.GetPitch(), coverage.GetBuffer(), coverage.GetPitch(), left, top,
        std::max(left, 0), std::max(top, 0),
        Saturated(std::min<int64_t>(int64_t{left} + coverage.GetWidth(), dest.GetWidth())),
        Saturated(std::min<int64_t>(int64_t{top} + coverage.GetHeight(), dest.GetHeight())),
        Saturated(std::min<int64_t>(int64_t{left} + coverage.GetPitch(), dest.GetWidth()))};
    // Three-byte pixels have no wide form, so they are blended one by one.
    if (bytes == 3) {
        BlendRows<3>(rect, color);
        return;
    }
#if defined(__x86_64__)
    // The processor is asked once. The AVX2 rows may run only after this test, since they are
    // built with instructions that other processors lack.
    static const bool wide = KV_CpuHas(KV_CPU_AVX2);
    if (wide) {
        Avx2BlendRows(rect, color);
        return;
    }
#endif
    BlendRows<4>(rect, color);
}

CKV_IntRect KV_GlyphRunBox(const KV_GlyphPlacement* placements, int count, int renderMode) {
    CKV_IntRect box;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const KV_GlyphBitmap* glyph = placements[i].m_pGlyph;
        // Glyphs without a bitmap, spaces among them, add nothing to the box.
        if (!glyph) {
            continue;
        }
        const int width = glyph->m_Bitmap.GetWidth() / (renderMode == KV_GLYPH_LCD ? 3 : 1);
        // With the origin at 100, left 2 and an LCD width of 30 the glyph covers 102 to 112; with
        // the baseline at 50, top 12 and 15 rows it covers 38 to 53.
        const int left = Saturated(int64_t{placements[i].m_DeviceX} + glyph->m_Left);
        const int top = Saturated(int64_t{placements[i].m_DeviceY} - glyph->m_Top);
        const CKV_IntRect rect(left, top, Saturated(int64_t{left} + width),
                               Saturated(int64_t{top} + glyph->m_Bitmap.GetHeight()));
        // The first glyph sets the box, as a union with an unset rectangle could pull in a corner
        // that no glyph touches.
        if (first) {
            box = rect;
            first = false;
        } else {
            box.left = std::min(box.left, rect.left);
            box.top = std::min(box.top, rect.top);
            box.right = std::max(box.right, rect.right);
            box.bottom = std::max(box.bottom, rect.bottom);
        }
    }
    return box;
}

int CKV_DrawingDevice::DrawGlyphOutlines(int count, const KV_TextGlyphPos* positions, CKV_Typeface* typeface,
                                         CKV_GlyphCacheTable* table, float fontSize,
                                         const CKV_AffineMatrix* textMatrix, const CKV_AffineMatrix* objectToDevice,
                                         const CKV_StrokeStyle* stroke, uint32_t fillColor, uint32_t strokeColor,
                                         CKV_PathPoints* clipPath, int fillMode, int alphaFlag, void* iccTransform) {
    table = TableOrModules(table);
    CKV_FaceGlyphCache* cache = table ? table->GetFaceCache(typeface) : nullptr;
    if (!cache) {
        return 0;
    }
    const bool colorType = KV_AlphaFlagColorType(alphaFlag) != 0;
    // Colours of the other type keep their alpha in the flag, so a colour value of zero does not
    // mean invisible there.
    const bool filling = colorType ? KV_AlphaFlagFillAlpha(alphaFlag) != 0 : fillColor != 0;
    const bool drawing = colorType ? filling || KV_AlphaFlagStrokeAlpha(alphaFlag) != 0
                                   : fillColor != 0 || strokeColor != 0;
    // Glyph outlines overlap and nest, so a fill uses the winding rule on top of whatever options
    // the caller gave.
    const int mode = filling ? fillMode | KV_FILL_WINDING : fillMode;
    for (int i = 0; i < count; ++i) {
        const KV_TextGlyphPos& position = positions[i];
        CKV_AffineMatrix glyphMatrix;
        // The glyph's own adjustment comes first, then the font size and origin. The path is in
        // fractions of an em, so the size can be applied as it is.
        if (position.m_bHasAdjust) {
            glyphMatrix.Set(position.m_AdjustA, position.m_AdjustB, position.m_AdjustC, position.m_AdjustD, 0, 0);
        }
        glyphMatrix.ConcatValues(fontSize, 0, 0, fontSize, position.m_OriginX, position.m_OriginY);
        const CKV_PathPoints* path =
            cache->GetGlyphPath(typeface, position.m_GlyphIndex, static_cast<int>(position.m_GlyphWidth));
        // A glyph without an outline is skipped and the rest of the text goes on.
        if (!path) {
            continue;
        }
        if (textMatrix) {
            glyphMatrix.Concat(*textMatrix);
        }
        // The cached path is shared with later calls, so the matrix is applied to a copy. A
        // differing point count shows that the copy failed.
        CKV_PathPoints placed(*path);
        if (placed.GetPointCount() != path->GetPointCount()) {
            return 0;
        }
        placed.ApplyMatrix(&glyphMatrix);
        // Invisible text skips the drawing but still reaches the clip path below. A failure ends
        // the call with the earlier glyphs already drawn.
        if (drawing &&
            !DrawPath(&placed, objectToDevice, stroke, fillColor, strokeColor, mode, alphaFlag, iccTransform)) {
            return 0;
        }
        if (clipPath) {
            clipPath->AppendPath(placed, objectToDevice);
        }
    }
    return 1;
}

int CKV_DrawingDevice::DrawGlyphRun(int count, const KV_TextGlyphPos* positions, CKV_Typeface* typeface,
                                    CKV_GlyphCacheTable* table, float fontSize, const CKV_AffineMatrix* textMatrix,
                                    uint32_t fillColor, int textFlags, int alphaFlag, void* iccTransform) {
    if (m_DeviceClass != KV_DEVICE_DISPLAY) {
        // On other devices the driver gets the first chance to draw the text itself, unless the
        // flags forbid it.
        if (!(textFlags & KV_TEXT_NO_DEVICE_TEXT) &&
            m_pDeviceDriver->RenderDeviceText(count, positions, typeface, table, textMatrix, fontSize, fillColor,
                                              alphaFlag, iccTransform)) {
            return 1;
        }
        const int alpha = KV_AlphaFlagColorType(alphaFlag) ? KV_AlphaFlagFillAlpha(alphaFlag)
                                                           : static_cast<int>(fillColor >> 24);
        // The driver has not taken the text, and translucent text is not drawn here for such
        // devices, so the caller is told by a 0.
        if (alpha != 255) {
            return 0;
        }
    }
    const CKV_AffineMatrix identity;
    const CKV_AffineMatrix& text = textMatrix ? *textMatrix : identity;
    CKV_AffineMatrix glyphMatrix = text;
    // The negative y scale turns the axis round, because FreeType's y grows upwards while the
    // bitmap rows are counted downwards.
    glyphMatrix.Scale(fontSize, -fontSize);
    // An unrotated size of 12 under a text scale of 4 gives 48 and uses bitmaps; size 13 gives 52
    // and goes to outlines. Without a face there are no outlines to load, so such text stays with
    // bitmaps.
    if (typeface->GetFace() &&
        (std::fabs(glyphMatrix.a) + std::fabs(glyphMatrix.b) > kMaxBitmapGlyphSize ||
         (m_DeviceClass == KV_DEVICE_PRINTER && !m_pDeviceDriver->IsPostScript()))) {
        return DrawGlyphOutlines(count, positions, typeface, table, fontSize, &text, nullptr, nullptr, fillColor, 0,
                                 nullptr, KV_FILL_NONE, alphaFlag, iccTransform);
    }
    const int renderMode = RunRenderMode(*this, typeface, textFlags);
    table = TableOrModules(table);
    CKV_FaceGlyphCache* cache = table ? table->GetFaceCache(typeface) : nullptr;
    // A negative count has to stop here, since as a size for the vector it would become a huge
    // number.
    if (!cache || count < 0) {
        return 0;
    }
    std::vector<KV_GlyphPlacement> placements;
    try {
        placements.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    {
        struct RecentGlyph {
            // Needed because an empty entry is all zeros and would otherwise pass for glyph 0 of
            // width 0.
            bool m_bSet;
            uint32_t m_Glyph;
            int m_Width;
            const KV_GlyphBitmap* m_pBitmap;
        };
        std::array<RecentGlyph, 128> recentGlyphs{};
        // The cache's lock is held over the whole run rather than taken glyph by glyph.
        cache->m_Lock.Enter();
        // GetGlyphBitmap enters the same lock again from this thread, so the lock must be
        // re-entrant. The block ends the hold before any pixels are drawn.
        CKV_LockHolder holder(&cache->m_Lock);
        for (int i = 0; i < count; ++i) {
            const KV_TextGlyphPos& position = positions[i];
            KV_GlyphPlacement& placement = placements[static_cast<size_t>(i)];
            float x = position.m_OriginX, y = position.m_OriginY;
            text.TransformPoint(x, y);
            placement.m_OriginX = x;
            placement.m_OriginY = y;
            // x is rounded down so that the rest, 0 up to 1 pixel, lies to the right of it, as the
            // LCD phase assumes; y has no such phase and goes to the nearest row.
            placement.m_DeviceX = KV_SaturateToInt(std::floor(static_cast<double>(x)));
            placement.m_DeviceY = KV_RoundToInt(y);
            const int glyphWidth = static_cast<int>(position.m_GlyphWidth);
            // An adjusted glyph has a matrix of its own, and the recent entries below are told
            // apart just by glyph and width, so it passes them by.
            if (position.m_bHasAdjust) {
                CKV_AffineMatrix matrix(position.m_AdjustA, position.m_AdjustB, position.m_AdjustC, position.m_AdjustD, 0,
                                        0);
                matrix.Concat(glyphMatrix);
                placement.m_pGlyph = cache->GetGlyphBitmap(typeface, position.m_GlyphIndex, matrix, glyphWidth, renderMode);
                continue;
            }
            // Text repeats its glyphs: those of the run's own matrix are looked up once per call.
            RecentGlyph& recent = recentGlyphs[position.m_GlyphIndex % recentGlyphs.size()];
            // Glyphs 5 and 133 share entry 5 and replace each other, which costs a lookup but
            // gives the right bitmap. A null answer is kept too, so a missing glyph is asked for
            // once while its entry lasts.
            if (!recent.m_bSet || recent.m_Glyph != position.m_GlyphIndex || recent.m_Width != glyphWidth) {
                recent = {true, position.m_GlyphIndex, glyphWidth,
                          cache->GetGlyphBitmap(typeface, position.m_GlyphIndex, glyphMatrix, glyphWidth, renderMode)};
            }
            placement.m_pGlyph = recent.m_pBitmap;
        }
    }
    CKV_IntRect box = KV_GlyphRunBox(placements.data(), count, renderMode);
    box.Intersect(m_ClipBox);
    // Text wholly outside the clip, or without ink, counts as drawn.
    if (box.left >= box.right || box.top >= box.bottom) {
        return 1;
    }
    const int width = Saturated(int64_t{box.right} - box.left);
    const int height = Saturated(int64_t{box.bottom} - box.top);
    // These two must be given a placement with a bitmap. The result is negative for a glyph that
    // starts before the clip, and the drawing code has to cut it.
    auto destLeft = [&](const KV_GlyphPlacement& p) {
        return Saturated(int64_t{p.m_DeviceX} + p.m_pGlyph->m_Left - box.left);
    };
    auto destTop = [&](const KV_GlyphPlacement& p) {
        return Saturated(int64_t{p.m_DeviceY} - p.m_pGlyph->m_Top - box.top);
    };
    if (renderMode == KV_GLYPH_MONO) {
        CKV_DIBitmap mask;
        if (!mask.Create(width, height, KV_DIB_1bppMask)) {
            return 0;
        }
        // The mask starts empty, as the glyphs do not cover the spaces between them.
        mask.FillColor(0);
        for (const KV_GlyphPlacement& p : placements) {
            if (p.m_pGlyph) {
                const CKV_DIBitmap& glyph = p.m_pGlyph->m_Bitmap;
                mask.CopyRectFrom(destLeft(p), destTop(p), glyph.GetWidth(), glyph.GetHeight(), &glyph, 0, 0, nullptr);
            }
        }
        return PutMask(&mask, box.left, box.top, fillColor, 0, nullptr);
    }
    // Opaque 32-bit pixels are composited in the device's own layout, so that reading them and
    // putting them back are plain copies.
    const bool opaque32 = m_bpp == 32 && !(m_RenderCaps & (KV_RENDER_ALPHA_OUTPUT | KV_RENDER_CMYK_OUTPUT |
                                                           KV_RENDER_BYTEMASK_OUTPUT));
    CKV_DIBitmap run;
    // An 8-bit device collects the run as a coverage mask. The scratch memory comes in just for
    // opaque 32-bit runs, whose stale pixels are overwritten by CopyOutPixels below.
    if (!(m_bpp == 8    ? run.Create(width, height, KV_DIB_8bppMask)
          : opaque32    ? run.Create(width, height, KV_DIB_Rgb32, RunScratch(width, height), 0)
                        : MakeDeviceBitmap(&run, width, height))) {
        return 0;
    }
    // Runs with their own alpha start transparent and carry no backdrop; opaque runs need the
    // device's pixels first, because blending mixes the text into them.
    if (run.HasAlpha() || run.IsAlphaMask()) {
        run.FillColor(0);
        if (run.GetAlphaMask()) {
            run.GetAlphaMask()->FillColor(0);
        }
    } else if (!CopyOutPixels(&run, box.left, box.top, nullptr)) {
        return 0;  // the pixels under the text cannot be had
    }
    LcdBlend lcd{};
    if (renderMode == KV_GLYPH_LCD) {
        uint32_t argb = 0;
        // The bit set in the top byte makes KV_ColorToArgb take the fill alpha rather than the
        // stroke alpha.
        KV_ColorToArgb(argb, fillColor, alphaFlag | (1 << 24), iccTransform);
        KV_SplitArgb(argb, lcd.alpha, lcd.red, lcd.green, lcd.blue);
        lcd.bgrPanel = (textFlags & KV_TEXT_BGR_PANEL) != 0;
    }
    // An ARGB colour on opaque RGB pixels needs no compositor of its own for each glyph.
    const bool plainRgb = (run.GetFormat() == KV_DIB_Rgb || run.GetFormat() == KV_DIB_Rgb32) &&
                          !KV_AlphaFlagColorType(alphaFlag) && !iccTransform;
    for (const KV_GlyphPlacement& p : placements) {
        if (!p.m_pGlyph) {
            continue;
        }
        const CKV_DIBitmap& glyph = p.m_pGlyph->m_Bitmap;
        // LCD coverage differs from channel to channel, which the one-byte coverage of the other
        // two ways cannot express.
        if (renderMode == KV_GLYPH_LCD) {
            lcd(run, p, destLeft(p), destTop(p));
            continue;
        }
        // KV_BlendGlyphCoverage knows neither colour types nor transforms, so colours that need
        // them go through BlendMask.
        if (plainRgb) {
            KV_BlendGlyphCoverage(run, destLeft(p), destTop(p), glyph, fillColor);
            continue;
        }
        // A failure here leaves the device untouched, because the run has not been put back yet.
        if (!run.BlendMask(destLeft(p), destTop(p), glyph.GetWidth(), glyph.GetHeight(), &glyph, fillColor, 0, 0, 0,
                           nullptr, 0, alphaFlag, static_cast<CCodec_IccTransform*>(iccTransform))) {
            return 0;
        }
    }
    // A mask holds coverage without a colour, so the colour is given when it is put on the device;
    // in other runs the glyphs have already been mixed in.
    if (run.IsAlphaMask()) {
        PutMask(&run, box.left, box.top, fillColor, alphaFlag, iccTransform);
    } else {
        PutBitmapBlended(&run, box.left, box.top, 0, nullptr);
    }
    return 1;
}
