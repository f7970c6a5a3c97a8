/*
 * Blend arithmetic on 0 to 255 integers, in two families. The separable modes work one channel at
 * a time through KV_BlendChannel; hue, saturation, colour and luminosity need all three channels,
 * so KV_BlendNonSeparable builds them from luminosity and saturation, and its CMYK variant runs
 * the same code on complements. Both families yield the blended colour alone; applying alpha is
 * left to the caller. Divisions truncate, and kv_color_row_kernels.cpp computes the same separable
 * formulas with the same truncation, so a rounding change must be made in both places.
 */
#include "kvge/kv_blend.h"

#include <algorithm>
#include <cstdlib>

// Indexed by the backdrop in the soft-light branch for s >= 128. No entry is below its index, so
// that branch cannot darken. The AVX2 code copies the table during static initialisation, so it
// must stay a constant-initialised array.
const uint8_t KV_SoftLightTable[256] = {
    0,   3,   7,   11,  15,  18,  22,  25,  29,  32,  35,  38,  41,  44,  47,  50,  53,  55,  58,  60,  63,  65,
    67,  70,  72,  74,  76,  78,  80,  82,  84,  86,  87,  89,  91,  92,  94,  96,  97,  99,  100, 101, 103, 104,
    105, 107, 108, 109, 110, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 128, 129,
    130, 131, 132, 133, 134, 135, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 145, 146, 147, 148, 149,
    150, 151, 151, 152, 153, 154, 155, 156, 156, 157, 158, 159, 160, 160, 161, 162, 163, 164, 164, 165, 166, 167,
    167, 168, 169, 170, 170, 171, 172, 173, 173, 174, 175, 176, 176, 177, 178, 179, 179, 180, 181, 181, 182, 183,
    183, 184, 185, 186, 186, 187, 188, 188, 189, 190, 190, 191, 192, 192, 193, 194, 194, 195, 196, 196, 197, 198,
    198, 199, 199, 200, 201, 201, 202, 203, 203, 204, 204, 205, 206, 206, 207, 208, 208, 209, 209, 210, 211, 211,
    212, 212, 213, 214, 214, 215, 215, 216, 217, 217, 218, 218, 219, 220, 220, 221, 221, 222, 222, 223, 224, 224,
    225, 225, 226, 226, 227, 228, 228, 229, 229, 230, 230, 231, 231, 232, 233, 233, 234, 234, 235, 235, 236, 236,
    237, 237, 238, 238, 239, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 245, 245, 246, 246, 247, 247, 248,
    248, 249, 249, 250, 250, 251, 251, 252, 252, 253, 253, 254, 254, 255,
};

namespace {

int HardLight(int d, int s) {
    if (s < 128) {
        return 2 * d * s / 255;
    }
    // Upper half: a screen of d with t, the source stretched to 1..255. For d = 100 and s = 200, t
    // = 145 and the result is 145 + 100 - 56 = 189.
    const int t = 2 * s - 255;
    return t + d - d * t / 255;
}

struct Rgb {
    int c[3];  // R, G, B
};

int Lum(const Rgb& x) {
    return KV_Luminosity(x.c[0], x.c[1], x.c[2]);
}

int Sat(const Rgb& x) {
    return std::max({x.c[0], x.c[1], x.c[2]}) - std::min({x.c[0], x.c[1], x.c[2]});
}

// Ties go to the earlier channel, so the largest and the smallest are two different channels
// unless all three are equal.
Rgb SetSat(Rgb x, int s) {
    int hi = 0;
    int lo = 0;
    for (int i = 1; i < 3; ++i) {
        if (x.c[i] > x.c[hi]) {
            hi = i;
        }
        if (x.c[i] < x.c[lo]) {
            lo = i;
        }
    }
    // A grey has no hue to stretch. Leaving here also avoids a zero divisor, and an index of 3
    // below when hi and lo are both still 0.
    if (x.c[hi] == x.c[lo]) {
        return Rgb{{0, 0, 0}};
    }
    // The indices 0, 1 and 2 add up to 3, so this is the remaining channel. {10, 200, 60} with s =
    // 95 gives a middle of 50 * 95 / 190 = 25, hence {0, 95, 25}.
    const int mid = 3 - hi - lo;
    Rgb out;
    out.c[mid] = (x.c[mid] - x.c[lo]) * s / (x.c[hi] - x.c[lo]);
    out.c[hi] = s;
    out.c[lo] = 0;
    return out;
}

Rgb SetLum(Rgb x, int l) {
    // Shifting all channels equally keeps their differences, and so the hue, but can push them
    // outside 0..255; KV_ClipColor then pulls them back.
    const int d = l - Lum(x);
    for (int& c : x.c) {
        c += d;
    }
    KV_ClipColor(x.c);
    return x;
}

Rgb FromBgr(const uint8_t* p) {
    return Rgb{{p[2], p[1], p[0]}};
}

}  // namespace

int KV_BlendChannel(int type, int d, int s) {
    switch (type) {
    case KV_BLEND_MULTIPLY:
        return d * s / 255;
    case KV_BLEND_SCREEN:
        return s + d - d * s / 255;
    case KV_BLEND_OVERLAY:
        return HardLight(s, d);
    case KV_BLEND_DARKEN:
        return std::min(d, s);
    case KV_BLEND_LIGHTEN:
        return std::max(d, s);
    case KV_BLEND_COLORDODGE:
        // A full source would divide by zero, so it gives 255 whatever the backdrop, even 0.
        // Otherwise d = 50 and s = 155 give 12750 / 100 = 127.
        return s == 255 ? 255 : std::min(255, d * 255 / (255 - s));
    case KV_BLEND_COLORBURN:
        // The mirror case: s = 0 gives 0 even on a backdrop of 255. For d = 200 and s = 100 the
        // result is 255 - 14025 / 100 = 115.
        return s == 0 ? 0 : 255 - std::min(255, (255 - d) * 255 / s);
    case KV_BLEND_HARDLIGHT:
        return HardLight(d, s);
    case KV_BLEND_SOFTLIGHT:
        if (s < 128) {
            return d - ((255 - 2 * s) * (255 - d) * d / 255) / 255;
        }
        return d + (KV_SoftLightTable[d] - d) * (2 * s - 255) / 255;
    case KV_BLEND_DIFFERENCE:
        return std::abs(d - s);
    case KV_BLEND_EXCLUSION:
        return s + d - 2 * d * s / 255;
    default:
        // Normal, unknown codes and the non-separable modes all end here and yield the source.
        return s;
    }
}

void KV_ClipColor(int* rgb) {
    const int l = KV_Luminosity(rgb[0], rgb[1], rgb[2]);
    const int n = std::min({rgb[0], rgb[1], rgb[2]});
    const int x = std::max({rgb[0], rgb[1], rgb[2]});
    if (n < 0) {
        for (int i = 0; i < 3; ++i) {
            // Scales distances from l so that the lowest channel lands on 0. With l = 100 and n =
            // -50, a channel at -50 becomes 0 and one at 130 becomes 100 + 30 * 100 / 150 = 120.
            // The divisor requires l to differ from n.
            rgb[i] = l + (rgb[i] - l) * l / (l - n);
        }
    }
    if (x > 255) {
        for (int i = 0; i < 3; ++i) {
            rgb[i] = l + (rgb[i] - l) * (255 - l) / (x - l);
        }
    }
}

void KV_BlendNonSeparable(int type, const uint8_t* source, const uint8_t* backdrop, int* out) {
    const Rgb cs = FromBgr(source);
    const Rgb cb = FromBgr(backdrop);
    Rgb result;
    switch (type) {
    case KV_BLEND_HUE:
        result = SetLum(SetSat(cs, Sat(cb)), Lum(cb));
        break;
    case KV_BLEND_SATURATION:
        result = SetLum(SetSat(cb, Sat(cs)), Lum(cb));
        break;
    case KV_BLEND_COLOR:
        result = SetLum(cs, Lum(cb));
        break;
    case KV_BLEND_LUMINOSITY:
        result = SetLum(cb, Lum(cs));
        break;
    default:
        result = cs;
        break;
    }
    // Back to the B, G, R order of the inputs.
    out[0] = result.c[2];
    out[1] = result.c[1];
    out[2] = result.c[0];
}

void KV_BlendNonSeparableCmyk(int type, const uint8_t* source, const uint8_t* backdrop, int* out) {
    // Complements as B, G, R: B = 255 - Y, G = 255 - M, R = 255 - C.
    const uint8_t s[3] = {uint8_t(255 - source[2]), uint8_t(255 - source[1]), uint8_t(255 - source[0])};
    const uint8_t b[3] = {uint8_t(255 - backdrop[2]), uint8_t(255 - backdrop[1]), uint8_t(255 - backdrop[0])};
    int bgr[3];
    KV_BlendNonSeparable(type, s, b, bgr);
    out[0] = 255 - bgr[2];
    out[1] = 255 - bgr[1];
    out[2] = 255 - bgr[0];
    // Black is not blended: it follows whichever side supplies the luminosity. For types outside
    // this range out[3] is not written and keeps what the caller put there.
    if (type >= KV_BLEND_HUE && type <= KV_BLEND_LUMINOSITY) {
        out[3] = type == KV_BLEND_LUMINOSITY ? source[3] : backdrop[3];
    }
}
