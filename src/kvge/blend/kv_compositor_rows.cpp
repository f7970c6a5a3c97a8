// The colour rows: one per-pixel algorithm, instantiated per row shape so that each loop carries
// only the tests its shape needs.
#include "kv_color_row_kernels.h"

#include "kvge/kv_blend.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib_convert.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

constexpr bool HasAlpha(KV_AlphaForm f) {
    return f == KV_AlphaForm::InPixel || f == KV_AlphaForm::Mask;
}

// In the Mask form the alpha sits in a row of its own, so a colour pixel is three bytes there, as
// in None3; CMYK needs four whatever the form.
constexpr int PixelBytes(KV_AlphaForm f, bool cmyk) {
    return cmyk || f == KV_AlphaForm::None4 || f == KV_AlphaForm::InPixel ? 4 : 3;
}

// A shape fixed at compile time; members read like KV_ColorRowShape's.
template <KV_AlphaForm Src, KV_AlphaForm Dest, bool Blend, bool Clip, bool Cmyk, bool RgbOrder>
struct FixedShape {
    static constexpr KV_AlphaForm src = Src;
    static constexpr KV_AlphaForm dest = Dest;
    static constexpr bool blend = Blend;
    static constexpr bool clip = Clip;
    static constexpr bool cmyk = Cmyk;
    static constexpr bool rgbOrder = RgbOrder;
};

// The blended value X of each channel, in the destination's channel order of the source.
template <class Shape>
void BlendedChannels(const Shape& shape, int type, const uint8_t* s, const uint8_t* d, int* x) {
    const int channels = shape.cmyk ? 4 : 3;
    // Types above 20 work on the whole colour at once, so the backdrop must first be brought into
    // the source's channel order.
    if (type > 20) {
        if (shape.cmyk) {
            x[3] = s[3];
            KV_BlendNonSeparableCmyk(type, s, d, x);
        } else if (shape.rgbOrder) {
            const uint8_t bgr[3] = {d[2], d[1], d[0]};
            KV_BlendNonSeparable(type, s, bgr, x);
        } else {
            KV_BlendNonSeparable(type, s, d, x);
        }
        return;
    }
    for (int c = 0; c < channels; ++c) {
        const int cb = d[shape.rgbOrder ? 2 - c : c];
        // CMYK values are complemented on the way in and back on the way out: 255 of an ink enters
        // KV_BlendChannel as 0, like a dark RGB channel.
        x[c] = shape.cmyk ? 255 - KV_BlendChannel(type, 255 - cb, 255 - s[c]) : KV_BlendChannel(type, cb, s[c]);
    }
}

template <class Shape>
void CopyColor(const Shape& shape, uint8_t* d, const uint8_t* s) {
    if (shape.cmyk) {
        std::memcpy(d, s, 4);
    } else if (shape.rgbOrder) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
    } else {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
}

// Shape is a FixedShape, whose tests are settled at compile time, or a KV_ColorRowShape read at
// run time; the arithmetic is the same. clip, srcAlpha and destAlpha are read only where the shape
// calls for them, and may be null otherwise.
template <class Shape>
void ColorRow(const Shape& shape, uint8_t* dest, const uint8_t* src, int width, int type, const uint8_t* clip,
              const uint8_t* srcAlpha, uint8_t* destAlpha) {
    if (width <= 0) {
        return;
    }
    const int channels = shape.cmyk ? 4 : 3;
    const int srcStep = PixelBytes(shape.src, shape.cmyk);
    const int destStep = PixelBytes(shape.dest, shape.cmyk);
    const bool srcHasAlpha = HasAlpha(shape.src);
    const bool destHasAlpha = HasAlpha(shape.dest);
    // A plain copy of equal pixel sizes copies the row whole, fourth bytes included.
    if (!shape.blend && !shape.clip && !srcHasAlpha && !destHasAlpha && srcStep == destStep) {
        if (!shape.rgbOrder) {
            std::memcpy(dest, src, static_cast<size_t>(width) * destStep);
            return;
        }
    }
    for (int i = 0; i < width; ++i, src += srcStep, dest += destStep) {
        int s = 255;
        if (srcHasAlpha) {
            s = shape.src == KV_AlphaForm::InPixel ? src[3] : srcAlpha[i];
            if (shape.clip) {
                s = s * clip[i] / 255;
            }
        } else if (shape.clip) {
            s = clip[i];
        }
        uint8_t* alpha = shape.dest == KV_AlphaForm::InPixel ? dest + 3
                         : shape.dest == KV_AlphaForm::Mask  ? destAlpha + i
                                                             : nullptr;
        const int b = destHasAlpha ? *alpha : 255;
        // This must come before the zero test and the division: with b at 0 the source colour is
        // stored even for s of 0, and united could otherwise be 0 below.
        if (destHasAlpha && b == 0) {
            CopyColor(shape, dest, src);
            *alpha = static_cast<uint8_t>(s);
            continue;
        }
        if (s == 0) {
            continue;
        }
        if (!shape.blend && s == 255) {
            CopyColor(shape, dest, src);
            // CopyColor leaves a non-CMYK fourth byte alone, so it is set here: to full alpha, or
            // to the source's byte, just as the whole-row copy does when no reordering is needed.
            if (destHasAlpha) {
                *alpha = 255;
            } else if (shape.rgbOrder && !shape.clip && srcStep == 4 && destStep == 4 && !srcHasAlpha) {
                dest[3] = src[3];
            }
            continue;
        }
        const int united = destHasAlpha ? s + b - s * b / 255 : 255;
        if (destHasAlpha) {
            *alpha = static_cast<uint8_t>(united);
        }
        int x[4] = {};
        // Computed before the channel loop, which overwrites the backdrop that the blend reads.
        if (shape.blend) {
            BlendedChannels(shape, type, src, dest, x);
        }
        // The source's share of the united alpha. With s and b both 128, united is 128 + 128 - 64
        // = 192 and r is 128 * 255 / 192 = 170.
        const int r = s * 255 / united;
        for (int c = 0; c < channels; ++c) {
            uint8_t& d = dest[shape.rgbOrder ? 2 - c : c];
            // Where the backdrop is transparent the source colour counts, where it is opaque the
            // blended one does; b is 255 without destination alpha, which leaves x[c] alone.
            const int m = shape.blend ? ((255 - b) * src[c] + b * x[c]) / 255 : src[c];
            d = static_cast<uint8_t>((r * m + d * (255 - r)) / 255);
        }
    }
}

template <class Shape>
void FixedRow(uint8_t* dest, const uint8_t* src, int width, int type, const uint8_t* clip, const uint8_t* srcAlpha,
              uint8_t* destAlpha) {
    ColorRow(Shape{}, dest, src, width, type, clip, srcAlpha, destAlpha);
}

constexpr int kForms = 4;

// The fields are packed as src * 64 + dest * 16 + blend * 8 + clip * 4 + cmyk * 2 + rgbOrder,
// which RowAt takes apart again. Source form 2, destination form 1, blend and rgbOrder give 128 +
// 16 + 8 + 1 = 153.
constexpr int ShapeIndex(KV_AlphaForm src, KV_AlphaForm dest, bool blend, bool clip, bool cmyk, bool rgbOrder) {
    return ((((static_cast<int>(src) * kForms + static_cast<int>(dest)) * 2 + blend) * 2 + clip) * 2 + cmyk) * 2 +
           rgbOrder;
}

constexpr int kShapes = kForms * kForms * 16;

template <int I>
constexpr KV_ColorRowFunc RowAt() {
    constexpr auto src = static_cast<KV_AlphaForm>(I / 64);
    constexpr auto dest = static_cast<KV_AlphaForm>(I / 16 % 4);
    return &FixedRow<FixedShape<src, dest, (I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>>;
}

template <int... I>
constexpr std::array<KV_ColorRowFunc, kShapes> MakeRows(std::integer_sequence<int, I...>) {
    return {RowAt<I>()...};
}

constexpr std::array<KV_ColorRowFunc, kShapes> kRows = MakeRows(std::make_integer_sequence<int, kShapes>{});

}  // namespace

void KV_CompositeColorRowReference(const KV_ColorRowShape& shape, uint8_t* dest, const uint8_t* src, int width,
                                   int blendType, const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha) {
    ColorRow(shape, dest, src, width, blendType, clip, srcAlpha, destAlpha);
}

KV_ColorRowFunc KV_ScalarColorRow(const KV_ColorRowShape& shape) {
    return kRows[ShapeIndex(shape.src, shape.dest, shape.blend, shape.clip, shape.cmyk, shape.rgbOrder)];
}

// Null from KV_WideColorRow means there is no wide row for the shape; the scalar table has an
// entry for each shape, so the fallback is not null.
KV_ColorRowFunc KV_GetColorRow(const KV_ColorRowShape& shape) {
    if (!KV_ScalarConversion()) {
        if (KV_ColorRowFunc wide = KV_WideColorRow(shape)) {
            return wide;
        }
    }
    return KV_ScalarColorRow(shape);
}
