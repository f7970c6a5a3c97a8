// The row dispatcher and its row converters, and the palette optimiser.
#include "kvge/kv_dib_convert.h"

#include "kv_dib_kernels.h"
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_blend.h"
#include "kvge/kv_ge_module.h"

#include <array>
#include <utility>
#include <cstring>

namespace {

uint8_t Gray(int r, int g, int b) {
    return static_cast<uint8_t>(KV_Luminosity(r, g, b));
}

bool BitAt(const uint8_t* row, int64_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// B, G, R of a CMYK pixel without colour management.
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr) {
    Codec_CmykToRgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3], bgr[2], bgr[1], bgr[0]);
}

// One conversion: the source rectangle, the destination rows and the colour management.
struct Rows {
    uint8_t* dest;
    int64_t destPitch;
    int width;
    int height;
    const CKV_DIBSource* src;
    int left;
    int top;
    ICodec_IccModule* icc;  // set exactly when transform is
    CCodec_IccTransform* transform;

    uint8_t* DestRow(int y) const { return dest + y * destPitch; }
    // The source row from its first pixel (byte-aligned depths).
    const uint8_t* SrcRow(int y) const {
        const uint8_t* row = src->ScanlineAt(top + y);
        return row ? row + static_cast<int64_t>(left) * (src->GetBPP() / 8) : nullptr;
    }
    const uint8_t* SrcRowWhole(int y) const { return src->ScanlineAt(top + y); }
    void Translate(uint8_t* out, const uint8_t* in, int pixels) const {
        icc->TranslateScanline(transform, out, in, pixels);
    }
    // Runs body(destRow, srcRow) over every row; false when a source row is missing.
    template <typename Body>
    bool Each(Body body, bool wholeSourceRow = false) const {
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = wholeSourceRow ? SrcRowWhole(y) : SrcRow(y);
            if (!s) {
                return false;
            }
            body(DestRow(y), s);
        }
        return true;
    }
};

// The bytes a transform takes for a palette entry: C, M, Y, K of a CMYK word (stored
// 0xCCMMYYKK), B, G, R of an ARGB word. Answers the byte count.
int EntryBytes(uint32_t word, bool cmyk, uint8_t* out) {
    if (cmyk) {
        out[0] = static_cast<uint8_t>(word >> 24);
        out[1] = static_cast<uint8_t>(word >> 16);
        out[2] = static_cast<uint8_t>(word >> 8);
        out[3] = static_cast<uint8_t>(word);
        return 4;
    }
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
    out[2] = static_cast<uint8_t>(word >> 16);
    return 3;
}

// The source palette's entries translated together as one row of pixels, outBytes each.
void TranslatePalette(const Rows& r, int count, uint8_t* out, int outBytes) {
    std::array<uint8_t, 256 * 4> in{};
    int inBytes = 3;
    for (int i = 0; i < count; ++i) {
        inBytes = EntryBytes(r.src->GetPalette()[i], r.src->IsCmykImage(), in.data() + i * 4);
    }
    // Compact the entries to inBytes each.
    if (inBytes == 3) {
        for (int i = 1; i < count; ++i) {
            std::memmove(in.data() + i * 3, in.data() + i * 4, 3);
        }
    }
    std::array<uint8_t, 256 * 4> result{};
    r.Translate(result.data(), in.data(), count);
    std::memcpy(out, result.data(), static_cast<size_t>(count) * outBytes);
}

// B, G, R of each palette entry: translated, or CMYK through the built-in table, or as stored.
void BgrTable(const Rows& r, int count, uint8_t* table) {
    if (r.transform) {
        TranslatePalette(r, count, table, 3);
        return;
    }
    for (int i = 0; i < count; ++i) {
        uint8_t bytes[4];
        if (EntryBytes(r.src->GetPalette()[i], r.src->IsCmykImage(), bytes) == 4) {
            CmykToBgr(bytes, table + i * 3);
        } else {
            std::memcpy(table + i * 3, bytes, 3);
        }
    }
}

// Gray of each palette entry: translated, else the gray of its B, G, R.
void GrayTable(const Rows& r, int count, uint8_t* table) {
    if (r.transform) {
        TranslatePalette(r, count, table, 1);
        return;
    }
    std::array<uint8_t, 256 * 3> bgr;
    BgrTable(r, count, bgr.data());
    for (int i = 0; i < count; ++i) {
        table[i] = Gray(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
    }
}

// C, M, Y, K of each palette entry; an RGB palette needs a transform.
bool CmykTable(const Rows& r, int count, uint8_t* table) {
    if (r.transform) {
        TranslatePalette(r, count, table, 4);
        return true;
    }
    if (!r.src->IsCmykImage()) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        EntryBytes(r.src->GetPalette()[i], true, table + i * 4);
    }
    return true;
}

// Destinations whose pixels come from a per-index table of Step bytes; 1 bpp reads the bit at
// the source's left plus x.
template <int Step, int Written>
bool FromIndexTable(const Rows& r, const uint8_t* table) {
    const int bpp = r.src->GetBPP();
    return r.Each(
        [&](uint8_t* d, const uint8_t* s) {
            for (int x = 0; x < r.width; ++x) {
                const int index = bpp == 1 ? BitAt(s, static_cast<int64_t>(r.left) + x) : s[r.left + x];
                std::memcpy(d + static_cast<int64_t>(x) * Step, table + index * Written, Written);
            }
        },
        true);
}

// ---- Destination 0x108 (also gray bytes for 8-bit destinations) ----------------------------

bool ToGray(const Rows& r) {
    const int bpp = r.src->GetBPP();
    const bool palette = r.src->GetPalette() != nullptr;
    if (bpp == 1 || (bpp == 8 && palette)) {
        std::array<uint8_t, 256> table{0, 255};
        if (palette) {
            GrayTable(r, bpp == 1 ? 2 : 256, table.data());
        }
        return FromIndexTable<1, 1>(r, table.data());
    }
    if (bpp == 8) {
        return r.Each([&](uint8_t* d, const uint8_t* s) { std::memcpy(d, s, static_cast<size_t>(r.width)); });
    }
    if (bpp != 24 && bpp != 32) {
        return false;
    }
    const bool cmyk = r.src->IsCmykImage();
    const int step = bpp / 8;
    return r.Each([&](uint8_t* d, const uint8_t* s) {
        if (r.transform && (bpp == 24 || cmyk)) {
            r.Translate(d, s, r.width);
        } else if (r.transform) {
            for (int x = 0; x < r.width; ++x) {
                r.Translate(d + x, s + x * 4, 1);
            }
        } else if (cmyk) {
            // Only K counts: C, M and Y are not used.
            for (int x = 0; x < r.width; ++x) {
                uint8_t rgb[3];
                Codec_CmykToRgb(0, 0, 0, s[x * 4 + 3], rgb[0], rgb[1], rgb[2]);
                d[x] = Gray(rgb[0], rgb[1], rgb[2]);
            }
        } else {
            KV_DIBKernels().bgrToGray(d, s, r.width, step);
        }
    });
}

// ---- Destinations 0x018/0x218 (Step 3) and 0x020/0x220 (Step 4) ----------------------------

bool ToBgr(const Rows& r, int step, bool opaqueX) {
    const int bpp = r.src->GetBPP();
    const bool palette = r.src->GetPalette() != nullptr;
    bool ok = false;
    if (bpp == 1 || bpp == 8) {
        std::array<uint8_t, 256 * 3> bgr{};
        if (palette) {
            BgrTable(r, bpp == 1 ? 2 : 256, bgr.data());
        } else {
            for (int i = 0; i < 256; ++i) {
                const uint8_t v = bpp == 1 ? (i ? 255 : 0) : static_cast<uint8_t>(i);
                bgr[i * 3] = bgr[i * 3 + 1] = bgr[i * 3 + 2] = v;
            }
        }
        if (step == 3) {
            ok = FromIndexTable<3, 3>(r, bgr.data());
        } else if (!opaqueX) {
            ok = FromIndexTable<4, 3>(r, bgr.data());
        } else {
            std::array<uint8_t, 256 * 4> bgrx;
            for (int i = 0; i < 256; ++i) {
                std::memcpy(bgrx.data() + i * 4, bgr.data() + i * 3, 3);
                bgrx[i * 4 + 3] = 0xFF;
            }
            ok = FromIndexTable<4, 4>(r, bgrx.data());
        }
    } else if (bpp == 24 || bpp == 32) {
        const bool cmyk = r.src->IsCmykImage();
        const int srcStep = bpp / 8;
        const KV_DIBKernelSet& kernels = KV_DIBKernels();
        ok = r.Each([&](uint8_t* d, const uint8_t* s) {
            if (cmyk) {
                if (r.transform && step == 3) {
                    r.Translate(d, s, r.width);
                } else {
                    for (int x = 0; x < r.width; ++x) {
                        if (r.transform) {
                            r.Translate(d + x * step, s + x * 4, 1);
                        } else {
                            CmykToBgr(s + x * 4, d + x * step);
                        }
                    }
                }
            } else if (r.transform && step == 3 && srcStep == 3) {
                r.Translate(d, s, r.width);
            } else if (r.transform && step == 4) {
                for (int x = 0; x < r.width; ++x) {
                    r.Translate(d + x * 4, s + x * srcStep, 1);
                }
            } else {
                kernels.bgrCopy(d, step, s, srcStep, r.width, opaqueX);
                if (r.transform) {
                    // 32-bit source into 24-bit rows: the copied row is translated in place.
                    r.Translate(d, d, r.width);
                }
                return;
            }
            if (opaqueX) {
                kernels.opaqueFourth(d, r.width);
            }
        });
    }
    return ok;
}

// ---- Destinations 0x420/0x620 ----------------------------------------------------------

bool ToCmyk(const Rows& r) {
    const int bpp = r.src->GetBPP();
    const bool palette = r.src->GetPalette() != nullptr;
    if (bpp == 1 || bpp == 8) {
        std::array<uint8_t, 256 * 4> table{};
        if (palette) {
            if (!CmykTable(r, bpp == 1 ? 2 : 256, table.data())) {
                return false;
            }
        } else {
            for (int i = 0; i < 256; ++i) {
                table[i * 4 + 3] = bpp == 1 ? (i ? 0 : 255) : static_cast<uint8_t>(255 - i);
            }
        }
        return FromIndexTable<4, 4>(r, table.data());
    }
    if (bpp != 24 && bpp != 32) {
        return false;
    }
    const bool cmyk = r.src->IsCmykImage();
    if (!r.transform && !cmyk) {
        return false;
    }
    return r.Each([&](uint8_t* d, const uint8_t* s) {
        if (!r.transform) {
            std::memcpy(d, s, static_cast<size_t>(r.width) * 4);
        } else if (bpp == 24 || cmyk) {
            r.Translate(d, s, r.width);
        } else {
            for (int x = 0; x < r.width; ++x) {
                r.Translate(d + x * 4, s + x * 4, 1);
            }
        }
    });
}

// ---- 8-bit palette destinations ----------------------------------------------------------

// Indices copied, 1 bpp expanded to bytes 0 and 1.
bool CopyIndices(const Rows& r) {
    std::array<uint8_t, 256> identity;
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<uint8_t>(i);
    }
    return FromIndexTable<1, 1>(r, identity.data());
}

// The palette of an indexed source for an RGB palette destination, as opaque ARGB words.
void RgbPaletteOf(const Rows& r, uint32_t* palette) {
    const int count = r.src->GetPaletteSize();
    if (!r.transform && !r.src->IsCmykImage()) {
        std::memcpy(palette, r.src->GetPalette(), sizeof(uint32_t) * count);
        return;
    }
    std::array<uint8_t, 256 * 3> bgr;
    BgrTable(r, count, bgr.data());
    for (int i = 0; i < count; ++i) {
        palette[i] = 0xFF000000u | bgr[i * 3 + 2] << 16 | bgr[i * 3 + 1] << 8 | bgr[i * 3];
    }
}

bool CmykPaletteOf(const Rows& r, uint32_t* palette) {
    const int count = r.src->GetPaletteSize();
    std::array<uint8_t, 256 * 4> cmyk;
    if (!CmykTable(r, count, cmyk.data())) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = cmyk.data() + i * 4;
        palette[i] = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
    return true;
}

// Palette by the optimiser from the whole source; pixels of the rectangle mapped through it.
bool OptimisedPalette(const Rows& r, uint32_t* palette, bool cmykDest) {
    if (cmykDest && !r.transform) {
        return false;
    }
    CKV_PaletteOptimizer optimizer;
    if (!optimizer.Build(r.src)) {
        return false;
    }
    const int step = r.src->GetBPP() / 8;
    if (!r.Each([&](uint8_t* d, const uint8_t* s) {
            for (int x = 0; x < r.width; ++x) {
                d[x] = optimizer.IndexOfPixel(s + x * step);
            }
        })) {
        return false;
    }
    std::memcpy(palette, optimizer.GetPalette(), sizeof(uint32_t) * 256);
    if (!r.transform) {
        return true;
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t bytes[4];
        std::memcpy(bytes, &palette[i], 4);  // B, G, R, A of the word
        if (cmykDest) {
            uint8_t out[4];
            r.Translate(out, bytes, 1);
            palette[i] = static_cast<uint32_t>(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3];
        } else {
            r.Translate(bytes, bytes, 1);
            std::memcpy(&palette[i], bytes, 4);
        }
    }
    return true;
}

bool ToPaletteIndices(const Rows& r, uint32_t* palette, bool cmykDest) {
    const int bpp = r.src->GetBPP();
    if (bpp == 1 || bpp == 8) {
        if (!r.src->GetPalette()) {
            return false;
        }
        if (cmykDest) {
            if (!CmykPaletteOf(r, palette)) {
                return false;
            }
        } else {
            RgbPaletteOf(r, palette);
        }
        return CopyIndices(r);
    }
    if (bpp != 24 && bpp != 32) {
        return false;
    }
    if (!r.src->IsCmykImage()) {
        return OptimisedPalette(r, palette, cmykDest);
    }
    if (cmykDest) {
        return false;
    }
    // CMYK pixels: the rectangle through 24-bit RGB first, then the optimiser without transform.
    CKV_DIBitmap* owned = nullptr;
    const CKV_DIBitmap* bitmap = KV_BitmapFromSource(r.src, &owned);
    CKV_DIBitmap* rgb = nullptr;
    if (bitmap) {
        CKV_IntRect clip(r.left, r.top, r.left + r.width, r.top + r.height);
        rgb = bitmap->CopyAsFormat(KV_DIB_Rgb, &clip, r.transform);
    }
    KV_DeleteOwnedBitmap(&owned);
    if (!rgb) {
        return false;
    }
    Rows copy = r;
    copy.src = rgb;
    copy.left = copy.top = 0;
    copy.icc = nullptr;
    copy.transform = nullptr;
    const bool ok = OptimisedPalette(copy, palette, false);
    delete rgb;
    return ok;
}

// The palette slot of an 8-bit destination: a zeroed palette the caller owns from now on.
uint32_t* NewPalette(uint32_t** slot) {
    uint32_t* palette = Mem_AllocateTyped<uint32_t>(256);
    if (palette) {
        std::memset(palette, 0, sizeof(uint32_t) * 256);
    }
    *slot = palette;
    return palette;
}

}  // namespace

const int KV_ChannelOffsetTable[9] = {0, 2, 1, 0, 0, 1, 2, 3, 3};

ICodec_IccModule* KV_IccModuleFor(CCodec_IccTransform** transform) {
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    CCodec_ModuleRegistry* registry = module ? module->GetCodecRegistry() : nullptr;
    ICodec_IccModule* icc = registry ? registry->GetIccModule() : nullptr;
    if (!icc || !*transform) {
        *transform = nullptr;
        return nullptr;
    }
    return icc;
}

int KV_ConvertRows(int destFormat, uint8_t* destBuffer, int destPitch, int width, int height,
                   const CKV_DIBSource* source, int srcLeft, int srcTop, uint32_t** palette,
                   CCodec_IccTransform* transform) {
    if (palette) {
        *palette = nullptr;
    }
    if (!destBuffer || !source || width <= 0 || height <= 0 || srcLeft < 0 || srcTop < 0 ||
        static_cast<int64_t>(srcLeft) + width > source->GetWidth() ||
        static_cast<int64_t>(srcTop) + height > source->GetHeight()) {
        return 0;
    }
    Rows r{destBuffer, destPitch, width, height, source, srcLeft, srcTop, nullptr, transform};
    r.icc = KV_IccModuleFor(&r.transform);

    const int srcBpp = source->GetBPP();
    const bool plainGray = srcBpp == 8 && !source->GetPalette();
    switch (destFormat) {
        case KV_DIB_8bppRgb:
        case KV_DIB_8bppRgba:
        case KV_DIB_8bppCmyk:
        case KV_DIB_8bppCmyka: {
            if (plainGray) {
                return ToGray(r);
            }
            // Without a slot of the caller's the palette is not wanted and freed here.
            uint32_t* unwanted = nullptr;
            uint32_t* entries = NewPalette(palette ? palette : &unwanted);
            const bool ok = entries && ToPaletteIndices(r, entries, (destFormat & 0x400) != 0);
            Mem_Free(unwanted, 0);
            return ok;
        }
        case KV_DIB_Rgb:
        case KV_DIB_Rgba:
            return ToBgr(r, 3, false);
        case KV_DIB_Rgb32:
        case KV_DIB_Argb:
            return ToBgr(r, 4, destFormat == KV_DIB_Rgb32);
        case KV_DIB_8bppMask:
            return ToGray(r);
        case KV_DIB_Cmyk:
        case KV_DIB_Cmyka:
            return ToCmyk(r);
        default:
            return 0;
    }
}

// ---- CKV_PaletteOptimizer ------------------------------------------------------------------

namespace {

// The quicksort of the palette: pairs (count, colour) by count ascending, unsigned; equal
// counts end in the order this exact procedure gives, which the palette order depends on.
int Partition(uint64_t* counts, int* colors, int lo, int hi) {
    const uint64_t pivotCount = counts[lo];
    const int pivotColor = colors[lo];
    while (lo < hi) {
        while (lo < hi && counts[hi] >= pivotCount) {
            --hi;
        }
        if (lo < hi) {
            counts[lo] = counts[hi];
            colors[lo] = colors[hi];
            ++lo;
        }
        while (lo < hi && counts[lo] <= pivotCount) {
            ++lo;
        }
        if (lo < hi) {
            counts[hi] = counts[lo];
            colors[hi] = colors[lo];
            --hi;
        }
    }
    counts[lo] = pivotCount;
    colors[lo] = pivotColor;
    return lo;
}

// sort(lo, hi): while lo < hi { p = partition; sort(lo, p - 1); lo = p + 1 }, with the
// pending left parts on a stack of their own (at most one per element).
void SortByCount(uint64_t* counts, int* colors, int count) {
    // Pending parts hold two elements or more and are disjoint: at most 2048 of them.
    std::array<std::pair<int, int>, 2048> stack;
    int depth = 0;
    if (count > 1) {
        stack[depth++] = {0, count - 1};
    }
    while (depth > 0) {
        auto [lo, hi] = stack[--depth];
        // The parts are disjoint, so the order they are sorted in does not change the result.
        const int p = Partition(counts, colors, lo, hi);
        if (p + 1 < hi) {
            stack[depth++] = {p + 1, hi};
        }
        if (lo < p - 1) {
            stack[depth++] = {lo, p - 1};
        }
    }
}

uint32_t PaletteWord(int color12) {
    return 0xFF000000u | static_cast<uint32_t>(color12 >> 8) << 20 | static_cast<uint32_t>((color12 >> 4) & 15) << 12 |
           static_cast<uint32_t>(color12 & 15) << 4;
}

}  // namespace

void CKV_PaletteOptimizer::Clear() {
    Mem_Free(m_pPalette, 0);
    Mem_Free(m_pColors, 0);
    Mem_Free(m_pCounts, 0);
    Mem_Free(m_pLookup, 0);
    m_pPalette = nullptr;
    m_pColors = nullptr;
    m_pCounts = nullptr;
    m_pLookup = nullptr;
    m_nCount = 0;
}

int CKV_PaletteOptimizer::Build(const CKV_DIBSource* bitmap) {
    Clear();
    const int bpp = bitmap ? bitmap->GetBPP() : 0;
    if (bpp != 24 && bpp != 32) {
        return 0;
    }
    m_pPalette = Mem_AllocateTyped<uint32_t>(256);
    m_pColors = Mem_AllocateTyped<int>(4096);
    m_pCounts = Mem_AllocateTyped<uint64_t>(4096);
    m_pLookup = Mem_AllocateTyped<uint8_t>(4096);
    if (!m_pPalette || !m_pColors || !m_pCounts || !m_pLookup) {
        Clear();
        return 0;
    }
    // 1. Histogram of the whole bitmap.
    std::memset(m_pCounts, 0, sizeof(uint64_t) * 4096);
    const int step = bpp / 8;
    for (int y = 0; y < bitmap->GetHeight(); ++y) {
        const uint8_t* row = bitmap->ScanlineAt(y);
        if (!row) {
            continue;
        }
        for (int x = 0; x < bitmap->GetWidth(); ++x) {
            const uint8_t* p = row + static_cast<int64_t>(x) * step;
            ++m_pCounts[(p[2] >> 4) << 8 | (p[1] >> 4) << 4 | p[0] >> 4];
        }
    }
    // 2. Compacted in ascending colour order.
    int count = 0;
    for (int color = 0; color < 4096; ++color) {
        if (m_pCounts[color]) {
            m_pCounts[count] = m_pCounts[color];
            m_pColors[count] = color;
            ++count;
        }
    }
    m_nCount = count;
    if (count > 0) {
        SortByCount(m_pCounts, m_pColors, count);
    }
    // 4. The 256 most frequent colours are the palette; counts become palette indices.
    for (int i = 0; i < 256; ++i) {
        const int pos = count - 1 - i;
        if (pos >= 0) {
            m_pPalette[i] = PaletteWord(m_pColors[pos]);
            m_pCounts[pos] = static_cast<uint64_t>(i);
        } else {
            m_pPalette[i] = 0xFF000000u;
        }
    }
    // 5. Every further colour takes the nearest entry, the first on ties.
    for (int pos = count - 257; pos >= 0; --pos) {
        const int c = m_pColors[pos];
        const int r = (c >> 8) * 16, g = ((c >> 4) & 15) * 16, b = (c & 15) * 16;
        int best = 1000000, bestIndex = 0;
        for (int i = 0; i < 256; ++i) {
            const int dr = static_cast<int>((m_pPalette[i] >> 16) & 0xFF) - r;
            const int dg = static_cast<int>((m_pPalette[i] >> 8) & 0xFF) - g;
            const int db = static_cast<int>(m_pPalette[i] & 0xFF) - b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < best) {
                best = distance;
                bestIndex = i;
            }
        }
        m_pCounts[pos] = static_cast<uint64_t>(bestIndex);
    }
    // 6. Lookup by colour in place of a search of the colour list.
    std::memset(m_pLookup, 0, 4096);
    for (int pos = 0; pos < count; ++pos) {
        m_pLookup[m_pColors[pos]] = static_cast<uint8_t>(m_pCounts[pos]);
    }
    return 1;
}
