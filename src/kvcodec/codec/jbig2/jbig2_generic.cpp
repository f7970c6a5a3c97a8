/*
 * Decodes generic and refinement regions pixel by pixel, each pixel's neighbours forming a context
 * number that selects the adaptive statistics for the arithmetic decoder. The public calls create
 * and clear a region, then hand it to DecodeRows, which picks a form. When the adaptive pixels are
 * nominal, windows slide along the neighbouring rows; otherwise every neighbour is fetched
 * separately. Both forms must number contexts identically, since they stand in for each other on
 * the same coded data. Rows run top to bottom and pixels left to right, because contexts read
 * pixels already written. MMR data bypasses all this and goes to the fax decoder.
 */
#include "codec/jbig2/jbig2_generic.h"

#include "kvcodec/codec_fax.h"

#include <algorithm>

bool g_JBig2ForceGeneralForm = false;

namespace {

struct Offset {
    int dx;
    int dy;
};

// The adaptive pixel k (0 to 3) stands in a template's pixel list as {kAdaptive, k}.
constexpr int kAdaptive = INT32_MIN;

// Entry i of pixels supplies bit i of the context, so reordering the list changes every context
// number. The nominal_at values are x, y pairs in the order of GBAT, and sltp_context is the
// context used for the per-row repeat bit.
struct GenericTemplate {
    int count;
    Offset pixels[16];
    int nominal_at[8];
    uint32_t sltp_context;
};

constexpr GenericTemplate kGenericTemplates[4] = {
    {16,
     {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {kAdaptive, 0}, {2, -1}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1},
      {kAdaptive, 1}, {kAdaptive, 2}, {1, -2}, {0, -2}, {-1, -2}, {kAdaptive, 3}},
     {3, -1, -3, -1, 2, -2, -2, -2},
     0x9B25},
    {13,
     {{-1, 0}, {-2, 0}, {-3, 0}, {kAdaptive, 0}, {2, -1}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {2, -2}, {1, -2},
      {0, -2}, {-1, -2}},
     {3, -1},
     0x0795},
    {10, {{-1, 0}, {-2, 0}, {kAdaptive, 0}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {1, -2}, {0, -2}, {-1, -2}}, {2, -1}, 0x00E5},
    {10, {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {kAdaptive, 0}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}}, {2, -1}, 0x0195},
};

// A pixel at 64-bit coordinates; outside the bitmap (or without a buffer) it reads 0.
int PixelAt(const CJBig2_Bitmap* bitmap, int64_t x, int64_t y) {
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->m_nWidth || y >= bitmap->m_nHeight) {
        return 0;
    }
    return bitmap->GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

// The byte-wise forms: a context number is the OR of sliding windows over rows, each window
// holding `width` pixels whose newest (lowest bit) is `ahead` columns right of the pixel being
// coded, shifted to `shift`; the current row's window holds the pixels just coded.
struct Window {
    int ahead;
    int width;
    int shift;
};

// Each layout must reproduce the bit order of its template with nominal adaptive pixels. In
// generic template 0 the window {3, 7, 4} covers columns x + 3 down to x - 3 of row y - 1 as bits
// 4 to 10, which puts the adaptive pixels (3, -1) and (-3, -1) at bits 4 and 10, as in the pixel
// list.
struct Layout {
    int windows;
    Window window[3];
    int current_width;
    int current_shift;
};

// Generic templates 0 to 3 over rows y - 1 and y - 2.
constexpr Layout kGenericLayouts[4] = {
    {2, {{3, 7, 4}, {2, 5, 11}, {}}, 4, 0},
    {2, {{3, 6, 3}, {2, 4, 9}, {}}, 3, 0},
    {2, {{2, 5, 2}, {1, 3, 7}, {}}, 2, 0},
    {1, {{2, 6, 4}, {}, {}}, 4, 0},
};
// Refinement templates 0 and 1: reference rows below, at and above, then the region's row above.
constexpr Layout kRefinementLayouts[2] = {
    {3, {{1, 3, 0}, {1, 3, 3}, {1, 3, 6}}, 1, 9},
    {3, {{1, 2, 0}, {1, 3, 2}, {0, 1, 5}}, 1, 6},
};
// The region's row above, in the refinement templates.
constexpr Window kRefinementAbove[2] = {{1, 3, 10}, {1, 3, 7}};

// One row that windows read: its bytes (null for a row outside its bitmap) and pixel count.
struct RowSource {
    const uint8_t* bytes = nullptr;
    int32_t width = 0;

    RowSource() = default;
    RowSource(const CJBig2_Bitmap* bitmap, int64_t row) {
        if (bitmap && bitmap->m_pData && row >= 0 && row < bitmap->m_nHeight) {
            bytes = bitmap->Row(static_cast<int32_t>(row));
            width = bitmap->m_nWidth;
        }
    }
    // A row outside its bitmap has width 0, so the range test fails before the null bytes are
    // touched.
    uint32_t Bit(int64_t x) const {
        return x >= 0 && x < width ? (bytes[x >> 3] >> (7 - (x & 7))) & 1 : 0;
    }
};

// Start a new window for each row and call Advance with x = 0, 1, 2 and so on, because the state
// carries over from one column to the next. The constructor loads columns 0 to ahead - 1: with
// ahead 3 it takes columns 0, 1 and 2, and Advance(0) then adds column 3. Columns left of the row
// count as 0.
struct SlidingWindow {
    RowSource row;
    int ahead = 0;
    int shift = 0;
    uint32_t mask = 0;
    uint32_t bits = 0;

    SlidingWindow() = default;
    SlidingWindow(const RowSource& source, const Window& window)
        : row(source), ahead(window.ahead), shift(window.shift), mask((1u << window.width) - 1) {
        for (int i = 0; i < ahead; ++i) {
            bits = (bits << 1) | row.Bit(i);
        }
    }
    uint32_t Advance(int64_t x) {
        bits = ((bits << 1) | row.Bit(x + ahead)) & mask;
        return bits << shift;
    }
};

// Decides one pixel: returns -1 to decode it with the context, else its value.
struct AlwaysDecode {
    int operator()(int32_t) const { return -1; }
};

// Runs one row of a byte-wise form: every byte of the row that holds pixels is written once.
template <int kWindows, typename Decide>
void DecodeRowNominal(uint8_t* out, int32_t width, SlidingWindow* windows, int current_width, int current_shift,
                      CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts, const Decide& decide) {
    const uint32_t current_mask = (1u << current_width) - 1;
    uint32_t current = 0;
    uint32_t byte = 0;
    for (int32_t x = 0; x < width; ++x) {
        uint32_t context = current << current_shift;
        // The windows advance before decide is asked, so they stay in step with x even when the
        // pixel is not decoded.
        for (int k = 0; k < kWindows; ++k) {
            context |= windows[k].Advance(x);
        }
        int pixel = decide(x);
        if (pixel < 0) {
            pixel = decoder->Decode(&contexts[context]);
        }
        current = ((current << 1) | static_cast<uint32_t>(pixel)) & current_mask;
        byte = (byte << 1) | static_cast<uint32_t>(pixel);
        if ((x & 7) == 7) {
            out[x >> 3] = static_cast<uint8_t>(byte);
            byte = 0;
        } else if (x == width - 1) {
            // A partial last byte is moved up to the most significant end. With width 11, x = 10
            // leaves three pixels in byte, which shift left by 5.
            out[x >> 3] = static_cast<uint8_t>(byte << (7 - (x & 7)));
        }
    }
}

// The byte-wise generic row without a skip bitmap: the rows above are read 8 pixels at a time.
// Region rows hold 0 past their width, so whole bytes can be read.
template <int kTemplate>
void DecodeGenericRow(CJBig2_Bitmap* region, int32_t y, CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts) {
    constexpr Layout layout = kGenericLayouts[kTemplate];
    constexpr Window w1 = layout.window[0];
    constexpr Window w2 = layout.window[1];
    // Template 3 has a single window, so its empty second one must be kept out of the context.
    constexpr bool two_rows = layout.windows == 2;
    constexpr uint32_t m1 = (1u << w1.width) - 1;
    constexpr uint32_t m2 = two_rows ? (1u << w2.width) - 1 : 0;
    constexpr uint32_t m0 = (1u << layout.current_width) - 1;
    const int32_t width = region->m_nWidth;
    const int32_t bytes = (width + 7) >> 3;
    const uint8_t* row1 = y >= 1 ? region->Row(y - 1) : nullptr;
    const uint8_t* row2 = two_rows && y >= 2 ? region->Row(y - 2) : nullptr;
    // Reads as 0 both for rows above the top and for the byte after the last one, which fetch asks
    // for at the right edge.
    auto byte_at = [bytes](const uint8_t* row, int32_t k) -> uint32_t { return row && k < bytes ? row[k] : 0; };
    // Pixels x + ahead .. x + ahead + 7 of a row above, for x a multiple of 8.
    auto fetch = [&](const uint8_t* row, int32_t k, int ahead) -> uint32_t {
        // With ahead 3 the two bytes shift right by 5, which leaves columns 8k + 3 to 8k + 10 in
        // the low eight bits.
        return ((byte_at(row, k) << 8 | byte_at(row, k + 1)) >> (8 - ahead)) & 0xFF;
    };
    // Loads the pixels that fetch leaves out at the start of the row: with ahead 3, byte >> 5
    // gives columns 0 to 2.
    uint32_t c1 = byte_at(row1, 0) >> (8 - w1.ahead);
    uint32_t c2 = two_rows ? byte_at(row2, 0) >> (8 - w2.ahead) : 0;
    uint32_t c0 = 0;
    uint8_t* out = region->Row(y);
    for (int32_t k = 0; k < bytes; ++k) {
        uint32_t next1 = fetch(row1, k, w1.ahead);
        uint32_t next2 = two_rows ? fetch(row2, k, w2.ahead) : 0;
        const int count = std::min<int32_t>(8, width - k * 8);
        uint32_t byte = 0;
        for (int j = 0; j < count; ++j) {
            // The next pixel of the row above enters from the top bit of next1, and the mask drops
            // the one that has left the window.
            c1 = ((c1 << 1) | (next1 >> 7)) & m1;
            next1 = (next1 << 1) & 0xFF;
            if constexpr (two_rows) {
                c2 = ((c2 << 1) | (next2 >> 7)) & m2;
                next2 = (next2 << 1) & 0xFF;
            }
            const uint32_t context = c0 | c1 << w1.shift | (two_rows ? c2 << w2.shift : 0);
            const uint32_t bit = static_cast<uint32_t>(decoder->Decode(&contexts[context]));
            c0 = ((c0 << 1) | bit) & m0;
            byte = (byte << 1) | bit;
        }
        // Left-aligns a short last byte. For width 11 the second byte holds 3 pixels and shifts by
        // 5; the zero low bits are what the rows below read past the right edge.
        out[k] = static_cast<uint8_t>(byte << (8 - count));
    }
}

}  // namespace

// Two to the power of the template's pixel count: 16, 13 or 10 pixels give 65536, 8192 or 1024. A
// smaller array would be indexed past its end.
int32_t JBig2_GenericContextCount(int gbtemplate) {
    return gbtemplate == 0 ? 65536 : gbtemplate == 1 ? 8192 : 1024;
}

// Template 0 builds a 13-bit context and template 1 a 10-bit one.
int32_t JBig2_RefinementContextCount(uint32_t grtemplate) {
    return grtemplate == 0 ? 8192 : 1024;
}

// Template 0 compares all four adaptive pairs; the others use a single pair, so whatever the rest
// of GBAT holds does not matter.
bool CJBig2_GenericRegionDecoder::IsNominal() const {
    const GenericTemplate& t = kGenericTemplates[GBTEMPLATE & 3];
    const int used = GBTEMPLATE == 0 ? 8 : 2;
    for (int i = 0; i < used; ++i) {
        if (GBAT[i] != t.nominal_at[i]) {
            return false;
        }
    }
    return true;
}

// Sizes above INT32_MAX are rejected before the casts, which would otherwise turn them negative. A
// non-null result has a buffer, so callers can write rows at once.
CJBig2_Bitmap* CJBig2_GenericRegionDecoder::CreateRegion() const {
    CJBig2_Bitmap* region = nullptr;
    if (GBW <= INT32_MAX && GBH <= INT32_MAX) {
        region = JBig2_New<CJBig2_Bitmap>(module, static_cast<int32_t>(GBW), static_cast<int32_t>(GBH));
    }
    if (!region || !region->m_pData) {
        module->ReportError("Generic region decoding procedure: Create Image Failed with width = %d, height = %d\n",
                            GBW, GBH);
        JBig2_Delete(region);
        return nullptr;
    }
    return region;
}

CJBig2_Bitmap* CJBig2_GenericRegionDecoder::DecodeArith(CJBig2_ArithReader* decoder,
                                                        CJBig2_ArithContext* contexts) const {
    // An empty region is not an error here: the result is a bitmap without a buffer, and nothing
    // is read from the decoder. DecodeMMR has no such case and returns null for an empty size.
    if (GBW == 0 || GBH == 0) {
        return JBig2_New<CJBig2_Bitmap>(module, static_cast<int32_t>(GBW <= INT32_MAX ? GBW : 0),
                                        static_cast<int32_t>(GBH <= INT32_MAX ? GBH : 0));
    }
    CJBig2_Bitmap* region = CreateRegion();
    if (!region) {
        return nullptr;
    }
    // New buffers are not cleared, yet the pixel-wise form leaves skipped pixels unwritten and may
    // read positions not decoded yet. Both have to be 0.
    region->Fill(0);
    DecodeRows(region, decoder, contexts, IsNominal() && !g_JBig2ForceGeneralForm);
    return region;
}

// Each row takes one of four paths: copied from the row above, decoded a byte at a time, decoded
// through sliding windows when there is a skip bitmap, or decoded pixel by pixel when the adaptive
// pixels are not nominal. The caller must pass nominal as true only when IsNominal holds, as the
// first two decoding forms ignore GBAT.
void CJBig2_GenericRegionDecoder::DecodeRows(CJBig2_Bitmap* region, CJBig2_ArithReader* decoder,
                                             CJBig2_ArithContext* contexts, bool nominal) const {
    const int index = GBTEMPLATE & 3;
    const GenericTemplate& t = kGenericTemplates[index];
    const Layout& layout = kGenericLayouts[index];
    Offset pixels[16];
    for (int i = 0; i < t.count; ++i) {
        const Offset& p = t.pixels[i];
        // An entry {kAdaptive, 2} is replaced by the pair GBAT[4], GBAT[5]; fixed entries are
        // copied as they are.
        pixels[i] = p.dx == kAdaptive ? Offset{GBAT[2 * p.dy], GBAT[2 * p.dy + 1]} : p;
    }
    const CJBig2_Bitmap* skip = USESKIP ? SKIP : nullptr;
    int ltp = 0;
    for (int32_t y = 0; y < region->m_nHeight; ++y) {
        if (TPGDON) {
            // The decoded bit toggles the state instead of setting it. Bits 1, 0, 1 for the first
            // three rows give states 1, 1, 0: two copied rows, then one decoded normally.
            ltp ^= decoder->Decode(&contexts[t.sltp_context]);
        }
        if (ltp) {
            region->CopyRow(y, y - 1);
            continue;
        }
        if (nominal && !skip) {
            switch (index) {
                case 0:
                    DecodeGenericRow<0>(region, y, decoder, contexts);
                    break;
                case 1:
                    DecodeGenericRow<1>(region, y, decoder, contexts);
                    break;
                case 2:
                    DecodeGenericRow<2>(region, y, decoder, contexts);
                    break;
                default:
                    DecodeGenericRow<3>(region, y, decoder, contexts);
                    break;
            }
            continue;
        }
        if (nominal) {
            SlidingWindow windows[2];
            for (int k = 0; k < layout.windows; ++k) {
                // Window 0 reads row y - 1 and window 1 row y - 2, the order in which the layouts
                // list them.
                windows[k] = SlidingWindow(RowSource(region, int64_t{y} - 1 - k), layout.window[k]);
            }
            // A skipped pixel becomes 0 without using up any coded data, but it still enters the
            // contexts of later pixels.
            auto decide = [skip, y](int32_t x) { return skip && skip->GetPixel(x, y) ? 0 : -1; };
            if (layout.windows == 2) {
                DecodeRowNominal<2>(region->Row(y), region->m_nWidth, windows, layout.current_width,
                                    layout.current_shift, decoder, contexts, decide);
            } else {
                DecodeRowNominal<1>(region->Row(y), region->m_nWidth, windows, layout.current_width,
                                    layout.current_shift, decoder, contexts, decide);
            }
            continue;
        }
        for (int32_t x = 0; x < region->m_nWidth; ++x) {
            // The pixel keeps the 0 it got from Fill, and the decoder does not move.
            if (skip && skip->GetPixel(x, y)) {
                continue;
            }
            uint32_t context = 0;
            for (int i = 0; i < t.count; ++i) {
                // 64-bit sums keep a far adaptive offset from overflowing; positions outside the
                // region give 0.
                context |= static_cast<uint32_t>(PixelAt(region, int64_t{x} + pixels[i].dx, int64_t{y} + pixels[i].dy))
                           << i;
            }
            region->SetPixel(x, y, decoder->Decode(&contexts[context]));
        }
    }
}

// Decodes straight into the region's buffer, starting at the reader's current bit, which need not
// lie on a byte boundary.
CJBig2_Bitmap* CJBig2_GenericRegionDecoder::DecodeMMR(CJBig2_BitReader* stream) const {
    CJBig2_Bitmap* region = CreateRegion();
    if (!region) {
        return nullptr;
    }
    int64_t bitpos = static_cast<int64_t>(stream->GetBitOffset());
    Codec_FaxDecodeG4Rows(stream->GetData(), stream->GetSize(), bitpos, region->m_pData, region->m_nWidth,
                          region->m_nHeight, region->m_nStride);
    // SetBytePos clears the bit index, so the remaining bits are read one at a time. A bitpos of
    // 45 becomes byte 5 followed by 5 single bits.
    stream->SetBytePos(static_cast<uint32_t>(bitpos / 8));
    for (int64_t i = bitpos % 8; i > 0; --i) {
        uint32_t bit = 0;
        stream->ReadBit(&bit);
    }
    const int64_t bytes = static_cast<int64_t>(region->m_nStride) * region->m_nHeight;
    for (int64_t i = 0; i < bytes; ++i) {
        // The fax rows arrive with the opposite polarity to this raster, where 1 is black. The
        // whole stride is inverted, padding included.
        region->m_pData[i] = static_cast<uint8_t>(~region->m_pData[i]);
    }
    return region;
}

// The windows use the same column x in the region and the reference, so a horizontal offset rules
// them out. In template 0 both adaptive pixels must also be at (-1, -1), the place the window
// layouts give them.
bool CJBig2_RefinementRegionDecoder::IsNominal() const {
    const bool nominal_at = GRTEMPLATE != 0 || (GRAT[0] == -1 && GRAT[1] == -1 && GRAT[2] == -1 && GRAT[3] == -1);
    return nominal_at && GRREFERENCEDX == 0 && GRREFERENCE && GRW == GRREFERENCE->m_nWidth;
}

CJBig2_Bitmap* CJBig2_RefinementRegionDecoder::Decode(CJBig2_ArithReader* decoder,
                                                      CJBig2_ArithContext* contexts) const {
    // As in the generic decoder, a zero size gives a bitmap without a buffer and reads nothing. A
    // negative size is reported as a failure.
    if (GRW == 0 || GRH == 0) {
        return JBig2_New<CJBig2_Bitmap>(module, GRW, GRH);
    }
    CJBig2_Bitmap* region = GRW > 0 && GRH > 0 ? JBig2_New<CJBig2_Bitmap>(module, GRW, GRH) : nullptr;
    if (!region || !region->m_pData) {
        module->ReportError(
            "Generic refinement region decoding procedure: Create Image Failed with width = %d, height = %d\n", GRW,
            GRH);
        JBig2_Delete(region);
        return nullptr;
    }
    region->Fill(0);
    DecodeRows(region, decoder, contexts, IsNominal() && !g_JBig2ForceGeneralForm);
    return region;
}

void CJBig2_RefinementRegionDecoder::DecodeRows(CJBig2_Bitmap* region, CJBig2_ArithReader* decoder,
                                                CJBig2_ArithContext* contexts, bool nominal) const {
    const int index = GRTEMPLATE ? 1 : 0;
    // The context in which only the reference pixel at the centre is set: bit 4 in template 0, bit
    // 3 in template 1.
    const uint32_t sltp_context = index == 0 ? 0x0010 : 0x0008;
    const CJBig2_Bitmap* ref = GRREFERENCE;
    int64_t dy = GRREFERENCEDY;
    // An offset that moves the reference a full height or more becomes 0, not the nearest limit.
    // For a height of 10, values from -9 to 9 are kept and 10 becomes 0. The pixel-wise form uses
    // the offset unchanged.
    if (nominal && ref && (dy < 1 - int64_t{ref->m_nHeight} || dy > int64_t{ref->m_nHeight} - 1)) {
        dy = 0;
    }
    const int64_t dx = GRREFERENCEDX;
    int ltp = 0;
    for (int32_t y = 0; y < region->m_nHeight; ++y) {
        if (TPGRON) {
            // The toggle works as in the generic decoder, but an active state does not copy the
            // row. It only lets decide settle some pixels, and the others are still decoded.
            ltp ^= decoder->Decode(&contexts[sltp_context]);
        }
        // With LTP on, a pixel whose 3 x 3 reference neighbourhood is uniform takes its value.
        auto decide = [&](int32_t x) {
            if (!ltp) {
                return -1;
            }
            const int v = PixelAt(ref, x, y);
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    if (PixelAt(ref, int64_t{x} + i, int64_t{y} + j) != v) {
                        return -1;
                    }
                }
            }
            return v;
        };
        // Region row y lies over reference row y - dy. With an offset of 2, region row 5 takes its
        // context from reference rows 4, 3 and 2.
        const int64_t ry = y - dy;
        if (nominal) {
            const Layout& layout = kRefinementLayouts[index];
            // The order must match the layout: reference rows below, at and above, then the
            // region's previous row, which is complete by now.
            SlidingWindow windows[4] = {
                SlidingWindow(RowSource(ref, ry + 1), layout.window[0]),
                SlidingWindow(RowSource(ref, ry), layout.window[1]),
                SlidingWindow(RowSource(ref, ry - 1), layout.window[2]),
                SlidingWindow(RowSource(region, int64_t{y} - 1), kRefinementAbove[index]),
            };
            DecodeRowNominal<4>(region->Row(y), region->m_nWidth, windows, layout.current_width,
                                layout.current_shift, decoder, contexts, decide);
            continue;
        }
        for (int32_t x = 0; x < region->m_nWidth; ++x) {
            int pixel = decide(x);
            if (pixel < 0) {
                const int64_t rx = x - dx;
                auto r = [&](int i, int j) { return static_cast<uint32_t>(PixelAt(ref, rx + i, ry + j)); };
                auto c = [&](int i, int j) {
                    return static_cast<uint32_t>(PixelAt(region, int64_t{x} + i, int64_t{y} + j));
                };
                uint32_t context;
                // The same bit positions as in the window layouts, so nominal adaptive pixels give
                // equal context numbers in both forms. In template 0, GRAT[2] and GRAT[3] supply
                // bit 8 from the reference, while GRAT[0] and GRAT[1] supply bit 12 from the
                // region.
                if (index == 0) {
                    context = r(1, 1) | r(0, 1) << 1 | r(-1, 1) << 2 | r(1, 0) << 3 | r(0, 0) << 4 | r(-1, 0) << 5 |
                              r(1, -1) << 6 | r(0, -1) << 7 | r(GRAT[2], GRAT[3]) << 8 | c(-1, 0) << 9 |
                              c(1, -1) << 10 | c(0, -1) << 11 | c(GRAT[0], GRAT[1]) << 12;
                } else {
                    context = r(1, 1) | r(0, 1) << 1 | r(1, 0) << 2 | r(0, 0) << 3 | r(-1, 0) << 4 |
                              r(0, -1) << 5 | c(-1, 0) << 6 | c(1, -1) << 7 | c(0, -1) << 8 | c(-1, -1) << 9;
                }
                pixel = decoder->Decode(&contexts[context]);
            }
            // Has to be written before x moves on, since the next context reads it as c(-1, 0).
            region->SetPixel(x, y, pixel);
        }
    }
}
