// Blending a solid colour over a rectangle of a bitmap.
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_blend.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_ge_module.h"

#include <algorithm>

namespace {

// Null when any link of the chain is missing. BlendRect then converts the colour as if no
// transform had been given.
ICodec_IccModule* IccModule() {
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    CCodec_ModuleRegistry* registry = module ? module->GetCodecRegistry() : nullptr;
    return registry ? registry->GetIccModule() : nullptr;
}

// p mixed towards c by alpha, or by the union of alpha with the backdrop alpha *b when there is
// one (which then becomes the union). A transparent backdrop takes c whole.
struct Mixer {
    // BlendRect returns early on 0, so this is 1..255 here.
    int alpha;
    // The weight of the colour for this pixel; updates the backdrop alpha.
    int Weight(uint8_t* backdrop) const {
        if (!backdrop) {
            return alpha;
        }
        const int b = *backdrop;
        if (b == 0) {
            *backdrop = static_cast<uint8_t>(alpha);
            return 255;
        }
        // The union is at least b, which is above 0 here, so the division below is defined. With b
        // = 100 and alpha = 128 the union is 228 - 50 = 178 and the weight 128 * 255 / 178 = 183.
        const int united = b + alpha - b * alpha / 255;
        *backdrop = static_cast<uint8_t>(united);
        return alpha * 255 / united;
    }
};

// r = 0 keeps p and r = 255 gives c exactly; between them the result truncates. c = 200, p = 100
// and r = 183 give 43800 / 255 = 171.
uint8_t Mix(int c, int p, int r) {
    return static_cast<uint8_t>((c * r + p * (255 - r)) / 255);
}

// 0x020 and 0x220 rectangles through the colour row of a source row of the pixel (B, G, R and
// the colour's alpha), which mixes as Mixer does; 0x020 pixels then become opaque.
void BlendRgb32Rect(uint8_t* buffer, int64_t pitch, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                    const uint8_t* pixel, bool alphaInPixel) {
    // The row function expects a source row, so the one pixel is repeated into a buffer that is
    // filled once and reused for each chunk. A width of 600 runs as 256, 256 and 88.
    constexpr int kChunk = 256;
    uint8_t source[kChunk * 4];
    for (int i = 0; i < kChunk; ++i) {
        std::copy(pixel, pixel + 4, source + 4 * i);
    }
    // Asks for a plain row: no blend mode, no clip, no CMYK and no swapped byte order. This is why
    // the call below passes type 0 and null rows.
    const KV_ColorRowFunc row = KV_GetColorRow(
        {KV_AlphaForm::InPixel, alphaInPixel ? KV_AlphaForm::InPixel : KV_AlphaForm::None4, false, false, false, false});
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* p = buffer + y * pitch + x0 * 4;
        for (int64_t x = x0; x < x1; x += kChunk, p += 4 * kChunk) {
            const int n = static_cast<int>(std::min<int64_t>(kChunk, x1 - x));
            row(p, source, n, 0, nullptr, nullptr, nullptr);
            // Runs only for destinations without alpha, whose fourth byte is not a colour channel
            // and has to be set separately.
            for (int i = 0; !alphaInPixel && i < n; ++i) {
                p[4 * i + 3] = 255;
            }
        }
    }
}

}  // namespace

// Clips to the bitmap, converts the colour once to the destination's form, then fills by depth. An
// empty rectangle or a zero alpha returns 1 with nothing changed; 0 means no buffer or a
// combination that is not handled.
int CKV_DIBitmap::BlendRect(int left, int top, int width, int height, uint32_t color, int alphaFlag,
                            CCodec_IccTransform* transform) {
    if (!m_pBuffer) {
        return 0;
    }
    const bool cmykColor = KV_IsCmykColor(alphaFlag);
    const int alpha = KV_ColorAlpha(color, alphaFlag);
    if (alpha == 0) {
        return 1;
    }
    const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(left) + width, m_Width);
    const int64_t y1 = std::min<int64_t>(int64_t(top) + height, m_Height);
    if (x0 >= x1 || y0 >= y1) {
        return 1;
    }
    uint8_t pixel[4];
    // Gives C, M, Y, K for a CMYK colour, otherwise B, G, R, as the conversions below read it.
    KV_ColorToPixel(color, cmykColor, pixel);
    ICodec_IccModule* icc = transform ? IccModule() : nullptr;
    CKV_DIBitmap* mask = HasAlpha() && GetFormat() != KV_DIB_Argb ? m_pAlphaMask : nullptr;
    auto maskRow = [mask](int64_t y) {
        return mask && mask->m_pBuffer ? mask->m_pBuffer + y * mask->m_Pitch : nullptr;
    };
    const Mixer mixer{alpha};

    if (m_bpp == 8) {
        // An alpha mask has no colour, so painting moves its coverage towards 255. A value of 100
        // under alpha 128 becomes 45340 / 255 = 177.
        int g = 255;
        if (!IsAlphaMask()) {
            if (icc) {
                uint8_t gray = 0;
                icc->TranslateScanline(transform, &gray, pixel, 1);
                g = gray;
            } else if (cmykColor) {
                uint8_t r, gg, b;
                Codec_CmykToRgb(pixel[0], pixel[1], pixel[2], pixel[3], r, gg, b);
                g = KV_Luminosity(r, gg, b);
            } else {
                g = KV_Luminosity(pixel[2], pixel[1], pixel[0]);
            }
        }
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* row = m_pBuffer + y * m_Pitch;
            uint8_t* backdrop = maskRow(y);
            for (int64_t x = x0; x < x1; ++x) {
                // Shortcut with the result Mixer would give: at alpha 255 both the weight and the
                // united alpha are 255.
                if (alpha == 255) {
                    row[x] = static_cast<uint8_t>(g);
                    if (backdrop) {
                        backdrop[x] = 255;
                    }
                } else {
                    row[x] = Mix(g, row[x], mixer.Weight(backdrop ? backdrop + x : nullptr));
                }
            }
        }
        return 1;
    }
    if (m_bpp == 1) {
        // One bit cannot hold a mix, so alpha plays no further part and pixels are set outright.
        // With a palette, the bit is 1 only if color equals entry 1 in all 32 bits; everything
        // else writes 0.
        int index = (color & 0xFF) == 0xFF ? 1 : 0;
        if (m_pPalette) {
            index = m_pPalette[1] == color ? 1 : 0;
        }
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* row = m_pBuffer + y * m_Pitch;
            for (int64_t x = x0; x < x1; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is mask 0x20 in byte 1.
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                row[x >> 3] = static_cast<uint8_t>(index ? row[x >> 3] | bit : row[x >> 3] & ~bit);
            }
        }
        return 1;
    }
    if (m_bpp < 24) {
        return 0;
    }
    if (icc) {
        icc->TranslateScanline(transform, pixel, pixel, 1);
    } else if (cmykColor && !IsCmykImage()) {
        // The outputs are listed as R, G, B, so the array ends up in B, G, R order like the
        // destination.
        Codec_CmykToRgb(pixel[0], pixel[1], pixel[2], pixel[3], pixel[2], pixel[1], pixel[0]);
    } else if (!cmykColor && IsCmykImage()) {
        // Without a usable transform there is no conversion here from an RGB colour to CMYK.
        return 0;
    }
    if (!IsCmykImage()) {
        // Must follow the conversion, which still reads black from this byte. For CMYK bitmaps the
        // byte stays black.
        pixel[3] = static_cast<uint8_t>(alpha);
    }
    const int bytes = m_bpp / 8;
    const bool alphaInPixel = GetFormat() == KV_DIB_Argb;
    // Left for the loop below are 24-bit pixels, CMYK, and 32-bit pixels whose alpha lies in a
    // separate mask.
    if (bytes == 4 && !IsCmykImage() && (alphaInPixel || !HasAlpha())) {
        BlendRgb32Rect(m_pBuffer, m_Pitch, x0, y0, x1, y1, pixel, alphaInPixel);
        return 1;
    }
    // Colour bytes blended: B, G, R of RGB bitmaps, all four of CMYK ones.
    const int channels = IsCmykImage() ? 4 : 3;
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = m_pBuffer + y * m_Pitch;
        uint8_t* backdrop = maskRow(y);
        for (int64_t x = x0; x < x1; ++x) {
            uint8_t* p = row + x * bytes;
            if (alpha == 255) {
                // Copies three bytes for 24-bit pixels. In a 32-bit RGB pixel the fourth byte
                // becomes 255, matching what the mixing path stores.
                std::copy(pixel, pixel + std::min(bytes, 4), p);
                if (backdrop) {
                    backdrop[x] = 255;
                }
                continue;
            }
            uint8_t* b = alphaInPixel ? p + 3 : backdrop ? backdrop + x : nullptr;
            // Weight also updates the backdrop alpha, so it is called once per pixel, ahead of the
            // channel loop, and not once per channel.
            const int r = mixer.Weight(b);
            for (int c = 0; c < channels; ++c) {
                p[c] = Mix(pixel[c], p[c], r);
            }
            if (bytes == 4 && !alphaInPixel && !IsCmykImage()) {
                p[3] = 255;
            }
        }
    }
    return 1;
}
