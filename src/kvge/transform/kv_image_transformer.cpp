// Resampling a bitmap through an affine matrix.
#include "kvcrt/kv_basic_math.h"
#include "kvge/kv_image_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Entries beyond this would let device boxes, stretch sizes and 24.8 positions leave the int range.
constexpr float kMaxMatrixEntry = 67108864.0f;  // 2^26
// The stretched pixels a result may need: this many per result pixel, or this many in all.
constexpr int64_t kMaxStretchPerResultPixel = 64;
constexpr int64_t kMinStretchLimit = int64_t{1} << 22;

// One sample position: integer pixel (held to the image) and 1/256 fractions.
struct Position {
    int x;
    int y;
    int fx;
    int fy;
};

// A 24.8 position whose taps all lie inside the image (kBefore pixels before it and kAfter
// after it on each axis): no clamping needed.
struct Inside {
    int64_t x;
    int64_t y;
};

// The taps of one rule at one position over a plane of `step` bytes a pixel; each reads one
// channel of a pixel row through operator().
struct NearestTaps {
    static constexpr int kBefore = 0;
    static constexpr int kAfter = 1;
    int64_t offset;
    NearestTaps(const Position& p, int, int, int step, int64_t pitch)
        : offset(p.y * pitch + static_cast<int64_t>(p.x) * step) {}
    NearestTaps(const Inside& p, int step, int64_t pitch) : offset((p.y >> 8) * pitch + (p.x >> 8) * step) {}
    uint8_t operator()(const uint8_t* plane) const { return plane[offset]; }
};

struct BilinearTaps {
    static constexpr int kBefore = 0;
    static constexpr int kAfter = 2;
    int64_t o00, o10, o01, o11;
    int fx, fy;
    BilinearTaps(const Inside& p, int step, int64_t pitch)
        : o00((p.y >> 8) * pitch + (p.x >> 8) * step),
          o10(o00 + step),
          o01(o00 + pitch),
          o11(o01 + step),
          fx(static_cast<int>(p.x & 0xFF)),
          fy(static_cast<int>(p.y & 0xFF)) {}
    BilinearTaps(const Position& p, int width, int height, int step, int64_t pitch) : fx(p.fx), fy(p.fy) {
        // At the last column or row the second tap is the first again.
        const int64_t x0 = static_cast<int64_t>(p.x) * step;
        const int64_t x1 = p.x + 1 < width ? x0 + step : x0;
        const int64_t y0 = p.y * pitch;
        const int64_t y1 = p.y + 1 < height ? y0 + pitch : y0;
        o00 = y0 + x0;
        o10 = y0 + x1;
        o01 = y1 + x0;
        o11 = y1 + x1;
    }
    // All four bytes of 32-bit pixels at once, each channel's arithmetic that of operator().
    uint32_t Pixel32(const uint8_t* plane) const {
#if defined(__SSE2__)
        // Where the two taps of each row are neighbours (all but the last column): 16-bit lanes,
        // the two pixels of a row times (256 - fx, fx), summed, then the two rows' sums times
        // (256 - fy, fy). No lane passes 255 * 256.
        if (o10 == o00 + 4 && o11 == o01 + 4) {
            return NeighboursPixel32(plane);
        }
#endif
        // Two channels to a word, each in a 16-bit lane that never carries into the next.
        uint32_t p00, p10, p01, p11;
        std::memcpy(&p00, plane + o00, 4);
        std::memcpy(&p10, plane + o10, 4);
        std::memcpy(&p01, plane + o01, 4);
        std::memcpy(&p11, plane + o11, 4);
        const uint32_t wx = static_cast<uint32_t>(fx), wy = static_cast<uint32_t>(fy);
        auto lerp = [](uint32_t a, uint32_t b, uint32_t w) { return ((a * (256 - w) + b * w) >> 8) & 0x00FF00FFu; };
        constexpr uint32_t kEven = 0x00FF00FFu;
        const uint32_t even = lerp(lerp(p00 & kEven, p10 & kEven, wx), lerp(p01 & kEven, p11 & kEven, wx), wy);
        const uint32_t odd =
            lerp(lerp(p00 >> 8 & kEven, p10 >> 8 & kEven, wx), lerp(p01 >> 8 & kEven, p11 >> 8 & kEven, wx), wy);
        return even | odd << 8;
    }
#if defined(__SSE2__)
    uint32_t NeighboursPixel32(const uint8_t* plane) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + o00)), zero);
        const __m128i bottom =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + o01)), zero);
        const __m128i wx = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(256 - fx)),
                                              _mm_set1_epi16(static_cast<short>(fx)));
        const __m128i wy = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(256 - fy)),
                                              _mm_set1_epi16(static_cast<short>(fy)));
        auto weighedPair = [](__m128i pair, __m128i w) {
            const __m128i t = _mm_mullo_epi16(pair, w);
            return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_si128(t, 8)), 8);
        };
        const __m128i rows = _mm_unpacklo_epi64(weighedPair(top, wx), weighedPair(bottom, wx));
        const __m128i value = weighedPair(rows, wy);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(value, value)));
    }
#endif
    // The weights (256 - f, f) keep a uniform value unchanged.
    uint8_t operator()(const uint8_t* plane) const {
        const int top = (plane[o00] * (256 - fx) + plane[o10] * fx) >> 8;
        const int bottom = (plane[o01] * (256 - fx) + plane[o11] * fx) >> 8;
        return static_cast<uint8_t>((top * (256 - fy) + bottom * fy) >> 8);
    }
};

struct BicubicTaps {
    static constexpr int kBefore = 1;
    static constexpr int kAfter = 3;
    int64_t columns[4];
    int64_t rows[4];
    int wx[4];
    int wy[4];
    BicubicTaps(const Inside& p, int step, int64_t pitch) {
        Weights(static_cast<int>(p.x & 0xFF), wx);
        Weights(static_cast<int>(p.y & 0xFF), wy);
        for (int i = 0; i < 4; ++i) {
            columns[i] = ((p.x >> 8) - 1 + i) * step;
            rows[i] = ((p.y >> 8) - 1 + i) * pitch;
        }
    }
    BicubicTaps(const Position& p, int width, int height, int step, int64_t pitch) {
        Weights(p.fx, wx);
        Weights(p.fy, wy);
        for (int i = 0; i < 4; ++i) {
            columns[i] = static_cast<int64_t>(std::clamp(p.x - 1 + i, 0, width - 1)) * step;
            rows[i] = std::clamp(p.y - 1 + i, 0, height - 1) * pitch;
        }
    }
    static void Weights(int f, int* w) {
        w[0] = KV_BicubicTable[static_cast<size_t>(256 + f)];
        w[1] = KV_BicubicTable[static_cast<size_t>(f)];
        w[2] = KV_BicubicTable[static_cast<size_t>(256 - f)];
        w[3] = KV_BicubicTable[static_cast<size_t>(512 - f)];
    }
    uint8_t operator()(const uint8_t* plane) const {
        int value = 0;
        for (int j = 0; j < 4; ++j) {
            const uint8_t* row = plane + rows[j];
            int sum = 0;
            for (int i = 0; i < 4; ++i) {
                sum += wx[i] * row[columns[i]];
            }
            value += wy[j] * sum;
        }
        return value < 0 ? 0 : (value >= 0x1000000 ? 255 : static_cast<uint8_t>(value >> 16));
    }
};

// What is sampled from the stretched image S into the result R.
enum class SampleKind {
    Mask,     // a byte into a 0x108 result
    Palette,  // a level or index, looked up and written in the result's layout
    Color,    // three or four channels
};

struct SamplePlan {
    const CKV_DIBitmap* src;
    SampleKind kind;
    int srcBytes;
    int destBytes;
    int channels;       // Color: channels sampled
    bool opaqueFourth;  // the fourth result byte is alpha 255 (0x220 result, S without alpha)
    bool sampleMask;    // S's mask is sampled into R's mask
    bool opaqueMask;    // R's mask becomes 255 where a sample lands
    uint8_t lookup[256][4];
    // 24.8 start and steps of the sample position.
    int64_t x0, y0, dxCol, dyCol, dxRow, dyRow;
};

// The integer part and fraction of a 24.8 coordinate on an axis `size` pixels long; false when
// no pixel is written there. Positions in (-1, 0) and at `size` are the one-pixel edge band,
// taken as the first (fraction 0) and the last pixel.
inline bool Axis(int64_t v, int size, int& pixel, int& fraction) {
    if (v < 0) {
        if (v <= -256) {
            return false;
        }
        pixel = 0;
        fraction = 0;
        return true;
    }
    const int64_t whole = v >> 8;
    if (whole > size) {
        return false;
    }
    pixel = whole == size ? size - 1 : static_cast<int>(whole);
    fraction = static_cast<int>(v & 0xFF);
    return true;
}

// Floor division of 24.8 quantities.
inline int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Narrows [first, last) to the columns x where lo < start + x * step < hi.
void NarrowToAxis(int64_t start, int64_t step, int64_t lo, int64_t hi, int64_t& first, int64_t& last) {
    if (step == 0) {
        if (start <= lo || start >= hi) {
            last = first;
        }
        return;
    }
    if (step < 0) {
        start = -start;
        step = -step;
        std::swap(lo, hi);
        lo = -lo;
        hi = -hi;
    }
    first = std::max(first, FloorDiv(lo - start, step) + 1);
    last = std::min(last, FloorDiv(hi - start - 1, step) + 1);
}

// The three or four colour channels of one result pixel.
template <class Taps>
inline void SampleColor(const Taps& taps, const uint8_t* pixels, uint8_t* out, const SamplePlan& plan) {
    out[0] = taps(pixels);
    out[1] = taps(pixels + 1);
    out[2] = taps(pixels + 2);
    if (plan.channels == 4) {
        out[3] = taps(pixels + 3);
    } else if (plan.opaqueFourth) {
        out[3] = 255;
    }
}

inline void SampleColor(const BilinearTaps& taps, const uint8_t* pixels, uint8_t* out, const SamplePlan& plan) {
    if (plan.channels == 4 && plan.srcBytes == 4) {
        const uint32_t pixel = taps.Pixel32(pixels);
        std::memcpy(out, &pixel, 4);
        return;
    }
    SampleColor<BilinearTaps>(taps, pixels, out, plan);
}

// Result rows and columns are sampled in tiles, so that the stretched-image pixels a turned tile
// reads stay in cache.
constexpr int kTileRows = 32;
constexpr int kTileColumns = 128;
// Rows of the result handed over at a time by ContinueInBands: few enough to stay in cache
// until the caller has used them.
constexpr int kBandRows = kTileRows;

// Samples result rows [firstRow, firstRow + rowCount) into rows 0, 1, ... of `dest`.
template <class Taps, SampleKind kKind>
void SampleWith(const SamplePlan& plan, int firstRow, int rowCount, CKV_DIBitmap& dest) {
    const CKV_DIBitmap& src = *plan.src;
    const int sw = src.m_Width, sh = src.m_Height;
    const int64_t srcPitch = src.m_Pitch;
    const uint8_t* pixels = src.m_pBuffer;
    const CKV_DIBitmap* srcMask = plan.sampleMask ? src.m_pAlphaMask : nullptr;
    CKV_DIBitmap* destMask = dest.m_pAlphaMask;
    const int destBytes = plan.destBytes;
    int64_t first[kTileRows], last[kTileRows];
    for (int top = 0; top < rowCount; top += kTileRows) {
        const int rows = std::min(kTileRows, rowCount - top);
        int64_t minFirst = dest.m_Width, maxLast = 0;
        for (int i = 0; i < rows; ++i) {
            const int y = top + i;
            const int64_t resultY = firstRow + y;
            // Only the columns whose samples can land on the image (the edge band included).
            first[i] = 0;
            last[i] = dest.m_Width;
            NarrowToAxis(plan.x0 + resultY * plan.dxRow, plan.dxCol, -256, (static_cast<int64_t>(sw) + 1) * 256,
                         first[i], last[i]);
            NarrowToAxis(plan.y0 + resultY * plan.dyRow, plan.dyCol, -256, (static_cast<int64_t>(sh) + 1) * 256,
                         first[i], last[i]);
            first[i] = std::clamp<int64_t>(first[i], 0, dest.m_Width);
            last[i] = std::clamp<int64_t>(last[i], first[i], dest.m_Width);
            minFirst = std::min(minFirst, first[i]);
            maxLast = std::max(maxLast, last[i]);
            // The result starts clear: the pixels (and padding) no sample can reach are cleared
            // here, the others as they are sampled.
            uint8_t* row = dest.m_pBuffer + static_cast<int64_t>(y) * dest.m_Pitch;
            std::memset(row, 0, static_cast<size_t>(first[i] * destBytes));
            std::memset(row + last[i] * destBytes, 0, static_cast<size_t>(dest.m_Pitch - last[i] * destBytes));
            if (destMask) {
                uint8_t* maskRow = destMask->m_pBuffer + static_cast<int64_t>(y) * destMask->m_Pitch;
                std::memset(maskRow, 0, static_cast<size_t>(first[i]));
                std::memset(maskRow + last[i], 0, static_cast<size_t>(destMask->m_Pitch - last[i]));
            }
        }
        for (int64_t left = minFirst; left < maxLast; left += kTileColumns) {
            for (int i = 0; i < rows; ++i) {
                const int y = top + i;
                const int64_t from = std::max(first[i], left), to = std::min(last[i], left + kTileColumns);
                uint8_t* row = dest.m_pBuffer + static_cast<int64_t>(y) * dest.m_Pitch;
                uint8_t* maskRow =
                    destMask ? destMask->m_pBuffer + static_cast<int64_t>(y) * destMask->m_Pitch : nullptr;
                const int64_t resultY = firstRow + y;
                const int64_t rowX = plan.x0 + resultY * plan.dxRow, rowY = plan.y0 + resultY * plan.dyRow;
                auto emit = [&](int64_t x, const Taps& taps, auto&& maskTaps) {
                    uint8_t* out = row + x * destBytes;
                    if constexpr (kKind == SampleKind::Mask) {
                        *out = taps(pixels);
                    } else if constexpr (kKind == SampleKind::Palette) {
                        std::memcpy(out, plan.lookup[taps(pixels)], static_cast<size_t>(destBytes));
                    } else {
                        SampleColor(taps, pixels, out, plan);
                    }
                    if (srcMask) {
                        maskRow[x] = maskTaps()(srcMask->m_pBuffer);
                    } else if (plan.opaqueMask) {
                        maskRow[x] = 255;
                    }
                };
                // Columns whose taps need clamping or the edge band: the general path.
                auto edge = [&](int64_t begin, int64_t end) {
                    int64_t sx = rowX + begin * plan.dxCol, sy = rowY + begin * plan.dyCol;
                    for (int64_t x = begin; x < end; ++x, sx += plan.dxCol, sy += plan.dyCol) {
                        Position p;
                        if (Axis(sx, sw, p.x, p.fx) && Axis(sy, sh, p.y, p.fy)) {
                            emit(x, Taps(p, sw, sh, plan.srcBytes, srcPitch),
                                 [&] { return Taps(p, sw, sh, 1, srcMask->m_Pitch); });
                            continue;
                        }
                        std::memset(row + x * destBytes, 0, static_cast<size_t>(destBytes));
                        if (maskRow) {
                            maskRow[x] = 0;
                        }
                    }
                };
                int64_t inFirst = from, inLast = to;
                NarrowToAxis(rowX, plan.dxCol, Taps::kBefore * 256 - 1,
                             (static_cast<int64_t>(sw) + 1 - Taps::kAfter) * 256, inFirst, inLast);
                NarrowToAxis(rowY, plan.dyCol, Taps::kBefore * 256 - 1,
                             (static_cast<int64_t>(sh) + 1 - Taps::kAfter) * 256, inFirst, inLast);
                if (inFirst >= inLast) {
                    edge(from, to);
                    continue;
                }
                edge(from, inFirst);
                int64_t sx = rowX + inFirst * plan.dxCol, sy = rowY + inFirst * plan.dyCol;
                for (int64_t x = inFirst; x < inLast; ++x, sx += plan.dxCol, sy += plan.dyCol) {
                    const Inside p{sx, sy};
                    emit(x, Taps(p, plan.srcBytes, srcPitch), [&] { return Taps(p, 1, srcMask->m_Pitch); });
                }
                edge(inLast, to);
            }
        }
    }
}

template <class Taps>
void SampleKindWith(const SamplePlan& plan, int firstRow, int rowCount, CKV_DIBitmap& dest) {
    switch (plan.kind) {
        case SampleKind::Mask:
            return SampleWith<Taps, SampleKind::Mask>(plan, firstRow, rowCount, dest);
        case SampleKind::Palette:
            return SampleWith<Taps, SampleKind::Palette>(plan, firstRow, rowCount, dest);
        case SampleKind::Color:
            return SampleWith<Taps, SampleKind::Color>(plan, firstRow, rowCount, dest);
    }
}

void SampleRows(const SamplePlan& plan, int flags, int firstRow, int rowCount, CKV_DIBitmap& dest) {
    if (flags & KV_STRETCH_BICUBIC) {
        SampleKindWith<BicubicTaps>(plan, firstRow, rowCount, dest);
    } else if (flags & KV_STRETCH_QUICK) {
        SampleKindWith<NearestTaps>(plan, firstRow, rowCount, dest);
    } else {
        SampleKindWith<BilinearTaps>(plan, firstRow, rowCount, dest);
    }
}

void Clear(CKV_DIBitmap& bitmap) {
    std::memset(bitmap.m_pBuffer, 0, static_cast<size_t>(bitmap.m_Pitch) * bitmap.m_Height);
    if (CKV_DIBitmap* mask = bitmap.m_pAlphaMask) {
        std::memset(mask->m_pBuffer, 0, static_cast<size_t>(mask->m_Pitch) * mask->m_Height);
    }
}

// Sources whose pixels the sampler reads as they are: a buffer in the stretch's own output
// format, without a separate alpha mask.
bool IsSampledInPlace(const CKV_DIBSource& source) {
    return source.GetBuffer() && !source.GetAlphaMask() && source.StretchOutputFormat() == source.GetFormat() &&
           (!source.HasAlpha() || source.GetFormat() == KV_DIB_Argb) && source.GetBPP() >= 8;
}

// The sampling of the stretched image into bitmaps of the result's format (`result` is one);
// false when the pair of formats has no sampler.
bool MakePlan(const CKV_ImageTransformer& t, const CKV_DIBitmap& stretched, const CKV_DIBitmap& result,
              SamplePlan& plan) {
    // A result pixel to a stretched-image pixel (the stored image starts at the needed rect).
    CKV_AffineMatrix toSource(1, 0, 0, 1, static_cast<float>(t.m_ResultLeft), static_cast<float>(t.m_ResultTop));
    toSource.Concat(t.m_dest2stretch);
    toSource.Concat(CKV_AffineMatrix(1, 0, 0, 1, static_cast<float>(-t.m_StretchClip.left),
                                     static_cast<float>(-t.m_StretchClip.top)));

    plan = SamplePlan{};
    plan.src = &stretched;
    plan.srcBytes = stretched.m_bpp / 8;
    plan.destBytes = result.m_bpp / 8;
    plan.x0 = static_cast<int64_t>(KV_RoundToInt(toSource.e * 256)) + 128;
    plan.y0 = static_cast<int64_t>(KV_RoundToInt(toSource.f * 256)) + 128;
    plan.dxCol = KV_RoundToInt(toSource.a * 256);
    plan.dyCol = KV_RoundToInt(toSource.b * 256);
    plan.dxRow = KV_RoundToInt(toSource.c * 256);
    plan.dyRow = KV_RoundToInt(toSource.d * 256);

    const int resultFormat = result.GetFormat();
    const bool srcHasAlpha = stretched.m_pAlphaMask || stretched.GetFormat() == KV_DIB_Argb;
    plan.sampleMask = result.m_pAlphaMask && stretched.m_pAlphaMask;
    plan.opaqueMask = result.m_pAlphaMask && !srcHasAlpha;
    if (stretched.IsAlphaMask()) {
        plan.kind = SampleKind::Mask;
        if (resultFormat != KV_DIB_8bppMask) {
            return false;
        }
    } else if (stretched.m_bpp == 8) {
        plan.kind = SampleKind::Palette;
        const bool cmyk = resultFormat == KV_DIB_Cmyka;
        for (int i = 0; i < 256; ++i) {
            const uint32_t word = stretched.PaletteArgb(i);
            uint8_t* entry = plan.lookup[i];
            if (cmyk) {
                entry[0] = static_cast<uint8_t>(word >> 24);
                entry[1] = static_cast<uint8_t>(word >> 16);
                entry[2] = static_cast<uint8_t>(word >> 8);
                entry[3] = static_cast<uint8_t>(word);
            } else {
                entry[0] = static_cast<uint8_t>(word);
                entry[1] = static_cast<uint8_t>(word >> 8);
                entry[2] = static_cast<uint8_t>(word >> 16);
                entry[3] = 255;
            }
        }
    } else if (stretched.m_bpp >= 24) {
        plan.kind = SampleKind::Color;
        const bool fourChannels = resultFormat == KV_DIB_Cmyka || stretched.GetFormat() == KV_DIB_Argb;
        plan.channels = fourChannels && plan.destBytes == 4 ? 4 : 3;
        plan.opaqueFourth = resultFormat == KV_DIB_Argb && !srcHasAlpha;
    } else {
        return false;
    }
    if (plan.kind != SampleKind::Mask && result.m_bpp < 24) {
        return false;
    }
    return true;
}

}  // namespace

bool KV_IsDrawableImageMatrix(const CKV_AffineMatrix& m) {
    for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
        if (!(std::fabs(v) <= kMaxMatrixEntry)) {
            return false;
        }
    }
    return true;
}

int CKV_ImageTransformer::Start(const CKV_DIBSource* source, const CKV_AffineMatrix* matrix, int flags,
                                const CKV_IntRect& clipBox) {
    m_Status = 0;
    if (!source || !matrix || !KV_IsDrawableImageMatrix(*matrix)) {
        return 0;
    }
    CKV_IntRect box = matrix->GetUnitRect().GetClosestIntRect();
    box.Intersect(clipBox);
    const int64_t boxWidth = static_cast<int64_t>(box.right) - box.left;
    const int64_t boxHeight = static_cast<int64_t>(box.bottom) - box.top;
    if (boxWidth <= 0 || boxHeight <= 0 || boxWidth > INT_MAX || boxHeight > INT_MAX) {
        return 0;
    }
    m_pMatrix = matrix;
    m_ResultLeft = box.left;
    m_ResultTop = box.top;
    m_ResultWidth = static_cast<int>(boxWidth);
    m_ResultHeight = static_cast<int>(boxHeight);
    m_Flags = flags;
    m_ResultFormat = source->TransformOutputFormat();

    // The natural size of the image under the matrix.
    const CKV_AffineMatrix& m = *matrix;
    const float width = std::ceil(std::sqrt(m.a * m.a + m.b * m.b));
    const float height = std::ceil(std::sqrt(m.c * m.c + m.d * m.d));
    if (width < 1 || height < 1) {
        return 0;
    }
    // Stretched-image pixels to the device; the stretched image is upside down in image space.
    CKV_AffineMatrix stretch2dest(1, 0, 0, -1, 0, height);
    stretch2dest.Concat(CKV_AffineMatrix(m.a / width, m.b / width, m.c / height, m.d / height, m.e, m.f));
    if (stretch2dest.a * stretch2dest.d - stretch2dest.b * stretch2dest.c == 0) {
        return 0;
    }
    m_dest2stretch.SetReverse(stretch2dest);

    CKV_RealRect needed(box);
    needed.Transform(m_dest2stretch);
    m_StretchClip = needed.GetOuterIntRect();
    m_StretchClip.Intersect(CKV_IntRect(0, 0, static_cast<int>(width), static_cast<int>(height)));
    if (m_StretchClip.right <= m_StretchClip.left || m_StretchClip.bottom <= m_StretchClip.top) {
        return 0;
    }
    // A matrix whose columns are all but parallel makes a thin sliver of a huge stretched image:
    // its few device pixels would need millions of stretched ones. Such an image is not drawn.
    const int64_t neededPixels =
        static_cast<int64_t>(m_StretchClip.right - m_StretchClip.left) * (m_StretchClip.bottom - m_StretchClip.top);
    if (neededPixels > std::max(kMaxStretchPerResultPixel * boxWidth * boxHeight, kMinStretchLimit)) {
        return 0;
    }
    m_Status = 3;
    // At its own size an in-memory image is its own stretch: it is sampled where it lies.
    m_pUnstretched = nullptr;
    if (width == source->GetWidth() && height == source->GetHeight() && IsSampledInPlace(*source)) {
        m_pUnstretched = source;
        return 1;
    }
    m_Stretcher.Start(&m_Storer, source, static_cast<int>(width), static_cast<int>(height), m_StretchClip, flags);
    return 1;
}

int CKV_ImageTransformer::Continue(IKV_PauseCheck* pause) {
    if (m_Status != 3) {
        return 0;
    }
    if (m_Stretcher.Continue(pause)) {
        return 1;
    }
    Finish(nullptr);
    return 0;
}

int CKV_ImageTransformer::ContinueInBands(IKV_PauseCheck* pause, const BandSink& sink) {
    if (m_Status != 3) {
        return 0;
    }
    if (m_Stretcher.Continue(pause)) {
        return 1;
    }
    Finish(&sink);
    return 0;
}

void CKV_ImageTransformer::Finish(const BandSink* sink) {
    m_Status = 0;
    // The needed rect of an image sampled in place, seen as a bitmap of its own.
    CKV_DIBitmap view;
    if (m_pUnstretched) {
        const int64_t offset = static_cast<int64_t>(m_StretchClip.top) * m_pUnstretched->GetPitch() +
                               static_cast<int64_t>(m_StretchClip.left) * (m_pUnstretched->GetBPP() / 8);
        if (!view.Create(m_StretchClip.right - m_StretchClip.left, m_StretchClip.bottom - m_StretchClip.top,
                         m_pUnstretched->GetFormat(), m_pUnstretched->GetBuffer() + offset,
                         static_cast<int>(m_pUnstretched->GetPitch()))) {
            return;
        }
    }
    const CKV_DIBitmap* stretched = m_pUnstretched ? &view : m_Storer.GetBitmap();
    if (!stretched) {
        return;
    }
    // Whole, or one band reused for each run of rows.
    const int bandRows = sink ? std::min(kBandRows, m_ResultHeight) : m_ResultHeight;
    auto band = std::make_unique<CKV_DIBitmap>();
    // Without a result there is nothing to draw: the stretched image would lie in the wrong place.
    if (!band->Create(m_ResultWidth, bandRows, m_ResultFormat)) {
        m_Storer.Replace(nullptr);
        return;
    }
    SamplePlan plan;
    const bool sampled = MakePlan(*this, *stretched, *band, plan);
    for (int top = 0; top < m_ResultHeight; top += bandRows) {
        const int rows = std::min(bandRows, m_ResultHeight - top);
        // A result the sampler does not fill stays clear.
        if (sampled) {
            SampleRows(plan, m_Flags, top, rows, *band);
        } else {
            Clear(*band);
        }
        if (sink) {
            (*sink)(*band, top, rows);
        }
    }
    m_Storer.Replace(sink ? nullptr : band.release());
}
