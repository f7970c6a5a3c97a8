// The palette and mask rows. Onto 24- and 32-bit destinations they are the colour rows over a
// source made chunk by chunk: palette entries looked up in the cache, or the mask colour with the
// mask's coverage as its alpha. 8-bit and coverage destinations have small rows of their own.
#include "kv_format_bits.h"
#include "kv_mask_kernels.h"
#include "kvge/kv_blend.h"
#include "kvge/kv_compositor.h"

#include <algorithm>
#include <cstring>

using namespace kv_format_bits;

namespace {

constexpr int kChunk = 256;

bool BitAt(const uint8_t* row, int64_t bit) {
    return (row[bit >> 3] >> (7 - (bit & 7))) & 1;
}

// The colour-row shape of a 24- or 32-bit destination for a source of the given alpha form.
KV_ColorRowShape ShapeOnto(const CKV_ScanlineCompositor& c, KV_AlphaForm src, bool blend, bool clip) {
    const int f = c.m_DestFormat;
    return {src, FormOf(f), blend, clip, IsCmyk(f), c.m_bRgbByteOrder != 0};
}

// Gray g blended with the backdrop p as the gray rows do.
int BlendGray(int type, int p, int g) {
    if (type > 20) {
        return type == KV_BLEND_LUMINOSITY ? g : p;
    }
    return type == 0 ? g : KV_BlendChannel(type, p, g);
}

// ---- Mask rows ------------------------------------------------------------------------------

// Paints the mask colour onto n destination pixels at the coverage of each.
class MaskPainter {
public:
    MaskPainter(const CKV_ScanlineCompositor& c, int width) : m_c(c) {
        const int f = c.m_DestFormat;
        m_Cmyk = IsCmyk(f);
        m_Step = Bpp(f) / 8;
        m_Color[0] = static_cast<uint8_t>(m_Cmyk ? c.m_MaskRed : c.m_MaskBlue);
        m_Color[1] = static_cast<uint8_t>(c.m_MaskGreen);
        m_Color[2] = static_cast<uint8_t>(m_Cmyk ? c.m_MaskBlue : c.m_MaskRed);
        m_Color[3] = static_cast<uint8_t>(c.m_MaskBlack);
        if (m_Step >= 3 && c.m_BlendType <= 20) {
            m_Row = KV_GetColorRow(ShapeOnto(c, KV_AlphaForm::Mask, c.m_BlendType != 0, false));
            // The colour as a row of source pixels, as long as a chunk needs.
            const int pixelBytes = m_Cmyk ? 4 : 3;
            const int n = std::min(width, kChunk);
            for (int i = 0; i < n; ++i) {
                std::memcpy(m_Pixels + i * pixelBytes, m_Color, static_cast<size_t>(pixelBytes));
            }
        }
    }

    void Paint(uint8_t* dest, const uint8_t* cover, int n, uint8_t* destAlpha) const {
        const int f = m_c.m_DestFormat;
        if (f == 0x108) {
            for (int i = 0; i < n; ++i) {
                dest[i] = static_cast<uint8_t>(dest[i] == 0 ? cover[i] : Union(dest[i], cover[i]));
            }
        } else if (m_Step == 1) {
            PaintGray(dest, cover, n, destAlpha);
        } else if (m_Row) {
            for (int done = 0; done < n; done += kChunk) {
                m_Row(dest + static_cast<int64_t>(done) * m_Step, m_Pixels, std::min(kChunk, n - done), m_c.m_BlendType,
                      nullptr, cover + done, destAlpha ? destAlpha + done : nullptr);
            }
        } else {
            PaintNonSeparable(dest, cover, n, destAlpha);
        }
    }

    const uint8_t* Color() const { return m_Color; }

private:
    void PaintGray(uint8_t* dest, const uint8_t* cover, int n, uint8_t* destAlpha) const {
        const int g = m_c.m_MaskRed;
        for (int i = 0; i < n; ++i) {
            const int s = cover[i];
            if (!destAlpha) {
                if (s > 0) {
                    dest[i] = static_cast<uint8_t>((g * s + (255 - s) * dest[i]) / 255);
                }
                continue;
            }
            if (destAlpha[i] == 0) {
                dest[i] = static_cast<uint8_t>(g);
                destAlpha[i] = static_cast<uint8_t>(s);
            } else if (s > 0) {
                const int united = Union(destAlpha[i], s);
                const int r = s * 255 / united;
                destAlpha[i] = static_cast<uint8_t>(united);
                dest[i] = static_cast<uint8_t>((g * r + (255 - r) * dest[i]) / 255);
            }
        }
    }

    // Hue, Saturation, Color and Luminosity through a mask: the blended colour mixed in by the
    // coverage ratio alone.
    void PaintNonSeparable(uint8_t* dest, const uint8_t* cover, int n, uint8_t* destAlpha) const {
        const int f = m_c.m_DestFormat;
        const bool order = m_c.m_bRgbByteOrder != 0;
        const int channels = m_Cmyk ? 4 : 3;
        for (int i = 0; i < n; ++i) {
            uint8_t* d = dest + static_cast<int64_t>(i) * m_Step;
            const int s = cover[i];
            uint8_t* alpha = f == 0x220 ? d + 3 : destAlpha ? destAlpha + i : nullptr;
            int r = s;
            if (alpha && *alpha == 0) {
                for (int ch = 0; ch < channels; ++ch) {
                    d[order ? 2 - ch : ch] = m_Color[ch];
                }
                *alpha = static_cast<uint8_t>(s);
                continue;
            }
            if (s == 0) {
                continue;
            }
            if (alpha) {
                const int united = Union(*alpha, s);
                r = s * 255 / united;
                *alpha = static_cast<uint8_t>(united);
            }
            int x[4] = {0, 0, 0, m_Color[3]};
            if (m_Cmyk) {
                KV_BlendNonSeparableCmyk(m_c.m_BlendType, m_Color, d, x);
            } else {
                const uint8_t backdrop[3] = {d[order ? 2 : 0], d[1], d[order ? 0 : 2]};
                KV_BlendNonSeparable(m_c.m_BlendType, m_Color, backdrop, x);
            }
            for (int ch = 0; ch < channels; ++ch) {
                uint8_t& b = d[order ? 2 - ch : ch];
                b = static_cast<uint8_t>((r * x[ch] + b * (255 - r)) / 255);
            }
        }
    }

    const CKV_ScanlineCompositor& m_c;
    bool m_Cmyk = false;
    int m_Step = 0;
    uint8_t m_Color[4] = {};
    KV_ColorRowFunc m_Row = nullptr;
    uint8_t m_Pixels[kChunk * 4];
};

// Whether a mask row can run onto the destination: a mask source and, where the format keeps
// alpha in a separate row, that row. The alpha row is dropped where the format has none.
bool MaskRowRuns(const CKV_ScanlineCompositor& c, int width, uint8_t*& destAlpha) {
    if (width <= 0 || !IsMask(c.m_SrcFormat) || Bpp(c.m_DestFormat) < 8) {
        return false;
    }
    if (!HasAlphaMaskRow(c.m_DestFormat)) {
        destAlpha = nullptr;
    }
    return !HasAlphaMaskRow(c.m_DestFormat) || destAlpha;
}

// ---- Palette rows ---------------------------------------------------------------------------

// The index of pixel i of a 1- or 8-bit row.
int IndexAt(const uint8_t* src, int bpp, int64_t bitOffset, int64_t i) {
    return bpp == 8 ? src[i] : BitAt(src, bitOffset + i);
}

// Palette sources onto 8-bit gray destinations, the only palette rows that blend.
void PaletteGrayRow(const CKV_ScanlineCompositor& c, uint8_t* dest, const uint8_t* src, int64_t bitOffset, int width,
                    const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha) {
    const uint8_t* cache = reinterpret_cast<const uint8_t*>(c.m_pSrcPalette);
    const int bpp = Bpp(c.m_SrcFormat);
    if (bpp == 1) {
        srcAlpha = nullptr;
    }
    for (int i = 0; i < width; ++i) {
        int s = clip ? clip[i] : 255;
        if (srcAlpha) {
            s = clip ? srcAlpha[i] * clip[i] / 255 : srcAlpha[i];
        }
        const int g = cache[IndexAt(src, bpp, bitOffset, i)];
        const int p = dest[i];
        // A transparent backdrop takes the gray unblended, as the gray rows of colour sources do.
        if (destAlpha && destAlpha[i] == 0 && (srcAlpha || c.m_BlendType != 0) && (s > 0 || !srcAlpha)) {
            dest[i] = static_cast<uint8_t>(g);
            destAlpha[i] = static_cast<uint8_t>(s);
            continue;
        }
        if (s == 0) {
            continue;
        }
        if (!destAlpha) {
            dest[i] = static_cast<uint8_t>(((255 - s) * p + s * BlendGray(c.m_BlendType, p, g)) / 255);
            continue;
        }
        const int b = destAlpha[i];
        const int united = Union(b, s);
        const int r = s * 255 / united;
        destAlpha[i] = static_cast<uint8_t>(united);
        dest[i] = static_cast<uint8_t>(((255 - r) * p + r * BlendGray(c.m_BlendType, p, g)) / 255);
    }
}

// Palette sources onto a coverage destination unite it with their coverage.
void PaletteCoverageRow(uint8_t* dest, int width, const uint8_t* clip, const uint8_t* srcAlpha) {
    if (!clip && !srcAlpha) {
        std::memset(dest, 255, static_cast<size_t>(width));
        return;
    }
    for (int i = 0; i < width; ++i) {
        const int s = srcAlpha ? (clip ? srcAlpha[i] * clip[i] / 255 : srcAlpha[i]) : clip[i];
        dest[i] = static_cast<uint8_t>(dest[i] == 0 ? s : Union(dest[i], s));
    }
}

// Palette sources onto 24- and 32-bit destinations: the cache entries as colour pixels (B, G, R
// or C, M, Y, K), through the unblended colour row.
void PaletteColorRow(const CKV_ScanlineCompositor& c, uint8_t* dest, const uint8_t* src, int64_t bitOffset, int width,
                     const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha) {
    const bool cmyk = IsCmyk(c.m_DestFormat);
    const int bpp = Bpp(c.m_SrcFormat);
    if (bpp == 1 || c.m_bRgbByteOrder) {
        srcAlpha = nullptr;
    }
    const KV_AlphaForm form = srcAlpha ? KV_AlphaForm::Mask : KV_AlphaForm::None3;
    const KV_ColorRowFunc row = KV_GetColorRow(ShapeOnto(c, form, false, clip != nullptr));
    const int pixelBytes = cmyk ? 4 : 3;
    const int destStep = Bpp(c.m_DestFormat) / 8;
    uint8_t pixels[kChunk * 4];
    for (int done = 0; done < width; done += kChunk) {
        const int n = std::min(kChunk, width - done);
        for (int i = 0; i < n; ++i) {
            uint32_t entry = c.m_pSrcPalette[IndexAt(src, bpp, bitOffset, done + i)];
            if (cmyk) {
                entry = __builtin_bswap32(entry);
            }
            std::memcpy(pixels + i * pixelBytes, &entry, static_cast<size_t>(pixelBytes));
        }
        row(dest + static_cast<int64_t>(done) * destStep, pixels, n, 0, clip ? clip + done : nullptr,
            srcAlpha ? srcAlpha + done : nullptr, destAlpha ? destAlpha + done : nullptr);
    }
}

}  // namespace

void CKV_ScanlineCompositor::CompositePaletteScanline(uint8_t* dest, const uint8_t* src, int bitOffset, int width,
                                                      const uint8_t* clip, const uint8_t* srcAlpha,
                                                      uint8_t* destAlpha) {
    const int bpp = Bpp(m_SrcFormat);
    if (width <= 0 || IsMask(m_SrcFormat) || (bpp != 1 && bpp != 8) || Bpp(m_DestFormat) < 8) {
        return;
    }
    if (HasAlphaMaskRow(m_DestFormat) && !destAlpha) {
        return;
    }
    if (bpp == 8) {
        bitOffset = 0;
    }
    if (m_DestFormat == 0x108) {
        PaletteCoverageRow(dest, width, clip, bpp == 8 ? srcAlpha : nullptr);
    } else if (!m_pSrcPalette) {
        return;
    } else if (Bpp(m_DestFormat) == 8) {
        PaletteGrayRow(*this, dest, src, bitOffset, width, clip, srcAlpha,
                       HasAlphaMaskRow(m_DestFormat) ? destAlpha : nullptr);
    } else {
        PaletteColorRow(*this, dest, src, bitOffset, width, clip, srcAlpha, destAlpha);
    }
}

void CKV_ScanlineCompositor::CompositeByteMaskScanline(uint8_t* dest, const uint8_t* mask, int width,
                                                       const uint8_t* clip, uint8_t* destAlpha) {
    if (!MaskRowRuns(*this, width, destAlpha)) {
        return;
    }
    const int step = Bpp(m_DestFormat) / 8;
    const int a = m_MaskAlpha;
    const MaskPainter painter(*this, width);
    int done = 0;
    const KV_MaskKernels& wide = KV_GetMaskKernels();
    if (wide.byteMask && m_BlendType == 0 && !m_bRgbByteOrder && (m_DestFormat == 0x020 || m_DestFormat == 0x220)) {
        done = wide.byteMask(dest, mask, clip, width, a, painter.Color(), m_DestFormat == 0x220);
    }
    uint8_t cover[kChunk];
    for (; done < width; done += kChunk) {
        const int n = std::min(kChunk, width - done);
        const uint8_t* m = mask + done;
        for (int i = 0; i < n; ++i) {
            cover[i] = static_cast<uint8_t>(clip ? a * clip[done + i] * m[i] / 65025 : a * m[i] / 255);
        }
        painter.Paint(dest + static_cast<int64_t>(done) * step, cover, n, destAlpha ? destAlpha + done : nullptr);
    }
}

void CKV_ScanlineCompositor::CompositeBitMaskScanline(uint8_t* dest, const uint8_t* mask, int bitOffset, int width,
                                                      const uint8_t* clip, uint8_t* destAlpha) {
    if (!MaskRowRuns(*this, width, destAlpha)) {
        return;
    }
    const int step = Bpp(m_DestFormat) / 8;
    const int a = m_MaskAlpha;
    const bool fast = step >= 3 && m_BlendType == 0 && !clip && a == 255;
    const MaskPainter painter(*this, fast ? 0 : width);
    // The fast path: set bits take the colour (with full alpha) as it stands.
    uint8_t pixel[4];
    std::memcpy(pixel, painter.Color(), 4);
    if (m_bRgbByteOrder && !IsCmyk(m_DestFormat)) {
        std::swap(pixel[0], pixel[2]);
    }
    const int bytes = IsCmyk(m_DestFormat) || m_DestFormat == 0x220 ? 4 : 3;
    if (m_DestFormat == 0x220) {
        pixel[3] = 255;
    }
    int64_t i = 0;
    if (fast && !destAlpha && KV_GetMaskKernels().bitMaskFill) {
        i = KV_GetMaskKernels().bitMaskFill(dest, step, bytes, mask, bitOffset, width, pixel);
    }
    // Runs of set bits; clear bits are never touched.
    uint8_t cover[kChunk];
    while (i < width) {
        const int64_t bit = bitOffset + i;
        if ((bit & 7) == 0 && i + 8 <= width && mask[bit >> 3] == 0) {
            i += 8;  // a whole clear byte
            continue;
        }
        if (!BitAt(mask, bit)) {
            ++i;
            continue;
        }
        int64_t end = i + 1;
        while (end < width && end - i < kChunk && BitAt(mask, bitOffset + end)) {
            ++end;
        }
        const int n = static_cast<int>(end - i);
        if (fast) {
            for (int k = 0; k < n; ++k) {
                std::memcpy(dest + (i + k) * step, pixel, static_cast<size_t>(bytes));
            }
            if (destAlpha) {
                std::memset(destAlpha + i, 255, static_cast<size_t>(n));
            }
        } else {
            for (int k = 0; k < n; ++k) {
                cover[k] = static_cast<uint8_t>(clip ? a * clip[i + k] / 255 : a);
            }
            painter.Paint(dest + i * step, cover, n, destAlpha ? destAlpha + i : nullptr);
        }
        i = end;
    }
}
