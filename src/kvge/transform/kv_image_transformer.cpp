// Resampling a bitmap through an affine matrix.
#include "kvcrt/kv_basic_math.h"
#include "kvge/kv_image_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Entries beyond this would let device boxes, stretch sizes and 24.8 positions leave the int range.
constexpr float kMaxMatrixEntry = 67108864.0f;  // 2^26

// One sample position: integer pixel (held to the image) and 1/256 fractions.
struct Position {
    int x;
    int y;
    int fx;
    int fy;
};

// The taps of one rule at one position over a plane of `step` bytes a pixel; each reads one
// channel of a pixel row through operator().
struct NearestTaps {
    int64_t offset;
    NearestTaps(const Position& p, int, int, int step, int64_t pitch)
        : offset(p.y * pitch + static_cast<int64_t>(p.x) * step) {}
    uint8_t operator()(const uint8_t* plane) const { return plane[offset]; }
};

struct BilinearTaps {
    int64_t o00, o10, o01, o11;
    int fx, fy;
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
    // The weights (256 - f, f) keep a uniform value unchanged.
    uint8_t operator()(const uint8_t* plane) const {
        const int top = (plane[o00] * (256 - fx) + plane[o10] * fx) >> 8;
        const int bottom = (plane[o01] * (256 - fx) + plane[o11] * fx) >> 8;
        return static_cast<uint8_t>((top * (256 - fy) + bottom * fy) >> 8);
    }
};

struct BicubicTaps {
    int64_t columns[4];
    int64_t rows[4];
    int wx[4];
    int wy[4];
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
    CKV_DIBitmap* dest;
    SampleKind kind;
    int srcBytes;
    int destBytes;
    int channels;        // Color: channels sampled
    bool opaqueFourth;   // the fourth result byte is alpha 255 (0x220 result, S without alpha)
    bool sampleMask;     // S's mask is sampled into R's mask
    bool opaqueMask;     // R's mask becomes 255 where a sample lands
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

template <class Taps>
void SampleWith(const SamplePlan& plan) {
    const CKV_DIBitmap& src = *plan.src;
    CKV_DIBitmap& dest = *plan.dest;
    const int sw = src.m_Width, sh = src.m_Height;
    const int64_t srcPitch = src.m_Pitch;
    const CKV_DIBitmap* srcMask = plan.sampleMask ? src.m_pAlphaMask : nullptr;
    CKV_DIBitmap* destMask = dest.m_pAlphaMask;
    for (int y = 0; y < dest.m_Height; ++y) {
        int64_t sx = plan.x0 + y * plan.dxRow;
        int64_t sy = plan.y0 + y * plan.dyRow;
        uint8_t* row = dest.m_pBuffer + static_cast<int64_t>(y) * dest.m_Pitch;
        uint8_t* maskRow = destMask ? destMask->m_pBuffer + static_cast<int64_t>(y) * destMask->m_Pitch : nullptr;
        for (int x = 0; x < dest.m_Width; ++x, sx += plan.dxCol, sy += plan.dyCol) {
            Position p;
            if (!Axis(sx, sw, p.x, p.fx) || !Axis(sy, sh, p.y, p.fy)) {
                continue;
            }
            uint8_t* out = row + static_cast<int64_t>(x) * plan.destBytes;
            const Taps taps(p, sw, sh, plan.srcBytes, srcPitch);
            switch (plan.kind) {
                case SampleKind::Mask:
                    *out = taps(src.m_pBuffer);
                    break;
                case SampleKind::Palette:
                    std::memcpy(out, plan.lookup[taps(src.m_pBuffer)], static_cast<size_t>(plan.destBytes));
                    break;
                case SampleKind::Color:
                    for (int c = 0; c < plan.channels; ++c) {
                        out[c] = taps(src.m_pBuffer + c);
                    }
                    if (plan.opaqueFourth) {
                        out[3] = 255;
                    }
                    break;
            }
            if (srcMask) {
                maskRow[x] = Taps(p, sw, sh, 1, srcMask->m_Pitch)(srcMask->m_pBuffer);
            } else if (plan.opaqueMask) {
                maskRow[x] = 255;
            }
        }
    }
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
    m_Stretcher.Start(&m_Storer, source, static_cast<int>(width), static_cast<int>(height), m_StretchClip, flags);
    m_Status = 3;
    return 1;
}

int CKV_ImageTransformer::Continue(IKV_PauseCheck* pause) {
    if (m_Status != 3) {
        return 0;
    }
    if (m_Stretcher.Continue(pause)) {
        return 1;
    }
    m_Status = 0;
    const CKV_DIBitmap* stretched = m_Storer.GetBitmap();
    if (!stretched) {
        return 0;
    }
    auto result = std::make_unique<CKV_DIBitmap>();
    // Without a result there is nothing to draw: the stretched image would lie in the wrong place.
    if (!result->Create(m_ResultWidth, m_ResultHeight, m_ResultFormat)) {
        m_Storer.Replace(nullptr);
        return 0;
    }
    std::memset(result->m_pBuffer, 0, static_cast<size_t>(result->m_Pitch) * result->m_Height);
    if (CKV_DIBitmap* mask = result->m_pAlphaMask) {
        std::memset(mask->m_pBuffer, 0, static_cast<size_t>(mask->m_Pitch) * mask->m_Height);
    }
    Sample(*stretched, *result);
    m_Storer.Replace(result.release());
    return 0;
}

void CKV_ImageTransformer::Sample(const CKV_DIBitmap& stretched, CKV_DIBitmap& result) const {
    // A result pixel to a stretched-image pixel (the stored image starts at the needed rect).
    CKV_AffineMatrix toSource(1, 0, 0, 1, static_cast<float>(m_ResultLeft), static_cast<float>(m_ResultTop));
    toSource.Concat(m_dest2stretch);
    toSource.Concat(CKV_AffineMatrix(1, 0, 0, 1, static_cast<float>(-m_StretchClip.left),
                                     static_cast<float>(-m_StretchClip.top)));

    SamplePlan plan{};
    plan.src = &stretched;
    plan.dest = &result;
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
            return;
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
        return;
    }
    if (plan.kind != SampleKind::Mask && result.m_bpp < 24) {
        return;
    }
    if (m_Flags & KV_STRETCH_BICUBIC) {
        SampleWith<BicubicTaps>(plan);
    } else if (m_Flags & KV_STRETCH_QUICK) {
        SampleWith<NearestTaps>(plan);
    } else {
        SampleWith<BilinearTaps>(plan);
    }
}
