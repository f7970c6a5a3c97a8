/*
 * Builds pattern dictionary and halftone region segments, and draws the picture such a region
 * should decode to. Patterns are joined into one wide bitmap and coded as a generic region; gray
 * values are split into bit planes and coded the same way. The skip mask, the coder and the
 * drawing share the cell position functions, so they agree on where a cell lies. The drawing works
 * from the gray values themselves and never reads coded data.
 */
#include "jbig2_test_halftone.h"

#include <algorithm>

namespace {

void Append(JBig2Bytes& out, const JBig2Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Moves the first adaptive pixel one pattern width to the left, onto the same spot of the previous
// pattern. This has to follow JBig2TestNominalAt, which overwrites the whole array. The dictionary
// must hold at least one pattern.
JBig2TestGeneric CollectiveParams(const JBig2TestPatterns& dict) {
    JBig2TestGeneric params;
    params.gbtemplate = dict.hdtemplate;
    JBig2TestNominalAt(dict.hdtemplate, params.at);
    params.at[0] = -dict.patterns.front().width;
    params.at[1] = 0;
    return params;
}

int Combine(int d, int s, int op) {
    switch (op) {
        case 0: return d | s;
        case 1: return d & s;
        case 2: return d ^ s;
        // Pixels are 0 or 1, so 1 - (d ^ s) is XNOR without the high bits that ~ would set.
        case 3: return 1 - (d ^ s);
        default: return s;
    }
}

}  // namespace

// Pattern g starts at column g * width, so four 4x4 patterns make a 16x4 bitmap with pattern 2 at
// x = 8. The first pattern's size is used for all of them.
JBig2TestImage JBig2TestCollective(const JBig2TestPatterns& dict) {
    const JBig2TestImage& first = dict.patterns.front();
    JBig2TestImage out(first.width * static_cast<int>(dict.patterns.size()), first.height);
    for (size_t g = 0; g < dict.patterns.size(); ++g) {
        for (int y = 0; y < first.height; ++y) {
            for (int x = 0; x < first.width; ++x) {
                out.Set(static_cast<int>(g) * first.width + x, y, dict.patterns[g].At(x, y));
            }
        }
    }
    return out;
}

JBig2Bytes JBig2TestPatternDictData(const JBig2TestPatterns& dict) {
    const JBig2TestImage collective = JBig2TestCollective(dict);
    return dict.mmr ? JBig2TestMmrData(collective) : JBig2TestGenericData(collective, CollectiveParams(dict));
}

JBig2Bytes JBig2TestPatternDictSegment(const JBig2TestPatterns& dict) {
    CJBig2TestBitWriter out;
    out.Byte(static_cast<uint8_t>((dict.mmr ? 1 : 0) | dict.hdtemplate << 1));
    out.Byte(static_cast<uint8_t>(dict.patterns.front().width));
    out.Byte(static_cast<uint8_t>(dict.patterns.front().height));
    // The field holds the highest pattern index, not the count.
    out.BE32(static_cast<uint32_t>(dict.patterns.size() - 1));
    JBig2Bytes bytes = out.Bytes();
    Append(bytes, JBig2TestPatternDictData(dict));
    return bytes;
}

// Starts at 1, so a single pattern still gets one plane; 5 patterns need 3 bits and 40000 need 16.
int JBig2TestGrayBits(size_t patterns) {
    int bits = 1;
    while ((size_t{1} << bits) < patterns) {
        ++bits;
    }
    return bits;
}

// Grid positions are in 1/256 pixel and are rounded down, also below zero: -2560 gives -10 and -1
// gives -1, where plain division would give 0.
int64_t JBig2TestCellX(const JBig2TestHalftone& h, uint32_t ng, uint32_t mg) {
    const int64_t at = int64_t{h.gx} + int64_t{mg} * h.ry + int64_t{ng} * h.rx;
    return at >= 0 ? at / 256 : -((-at + 255) / 256);
}

// The step along a row is (rx, -ry) and the step between rows is (ry, rx), which keeps the grid's
// cells square when it is turned. From gy = -5120 with ry = 700, cell 1 of row 0 is at -5820,
// which rounds down to -23.
int64_t JBig2TestCellY(const JBig2TestHalftone& h, uint32_t ng, uint32_t mg) {
    const int64_t at = int64_t{h.gy} + int64_t{mg} * h.rx - int64_t{ng} * h.ry;
    return at >= 0 ? at / 256 : -((-at + 255) / 256);
}

JBig2TestImage JBig2TestHalftoneSkip(const JBig2TestHalftone& h, int pw, int ph) {
    JBig2TestImage skip(static_cast<int>(h.gw), static_cast<int>(h.gh));
    for (uint32_t mg = 0; mg < h.gh; ++mg) {
        for (uint32_t ng = 0; ng < h.gw; ++ng) {
            const int64_t x = JBig2TestCellX(h, ng, mg);
            const int64_t y = JBig2TestCellY(h, ng, mg);
            // A cell is skipped only if its whole pattern misses the region. With 4-pixel rows,
            // row 2 starts at y = 8: it is skipped in a region 8 high and drawn in one 9 high.
            skip.Set(static_cast<int>(ng), static_cast<int>(mg), x + pw <= 0 || x >= h.width || y + ph <= 0 || y >= h.height);
        }
    }
    return skip;
}

JBig2Bytes JBig2TestGrayData(const JBig2TestHalftone& h, int bpp, int pw, int ph) {
    const JBig2TestImage skip = JBig2TestHalftoneSkip(h, pw, ph);
    JBig2TestGeneric params;
    params.gbtemplate = h.htemplate;
    JBig2TestNominalAt(h.htemplate, params.at);
    if (h.skip && !h.mmr) {
        params.skip = &skip;
    }
    // One coder serves all planes, so the statistics learned on one carry over to the next.
    CJBig2TestMqEncoder mq(kJBig2TestContexts);
    JBig2Bytes mmr;
    for (int j = bpp - 1; j >= 0; --j) {
        JBig2TestImage plane(static_cast<int>(h.gw), static_cast<int>(h.gh));
        for (size_t i = 0; i < h.gray.size(); ++i) {
            // Neighbouring gray values differ in one bit after this step; 5 (101) is coded as 7
            // (111).
            const uint32_t coded = h.gray[i] ^ (h.gray[i] >> 1);
            // Skipped cells are not coded but still appear in their neighbours' contexts, so they
            // must be 0 here as they are for the decoder.
            plane.pixels[i] = params.skip && skip.pixels[i] ? 0 : static_cast<uint8_t>((coded >> j) & 1);
        }
        if (h.mmr) {
            Append(mmr, JBig2TestMmrData(plane));
            Append(mmr, {0x00, 0x10, 0x01});
        } else {
            JBig2TestEncodeGeneric(mq, plane, params);
        }
    }
    return h.mmr ? mmr : mq.Finish();
}

JBig2Bytes JBig2TestHalftoneSegment(const JBig2TestHalftone& h, int bpp, int pw, int ph) {
    JBig2Bytes out = JBig2TestRegionInfo(h.width, h.height);
    CJBig2TestBitWriter fields;
    fields.Byte(static_cast<uint8_t>((h.mmr ? 1 : 0) | h.htemplate << 1 | (h.skip ? 8 : 0) | h.combop << 4 |
                                     h.defpixel << 7));
    fields.BE32(h.gw);
    fields.BE32(h.gh);
    fields.BE32(static_cast<uint32_t>(h.gx));
    fields.BE32(static_cast<uint32_t>(h.gy));
    fields.BE16(h.rx);
    fields.BE16(h.ry);
    Append(out, fields.Bytes());
    Append(out, JBig2TestGrayData(h, bpp, pw, ph));
    return out;
}

JBig2TestImage JBig2TestDrawHalftone(const JBig2TestHalftone& h, const std::vector<JBig2TestImage>& patterns) {
    JBig2TestImage out(h.width, h.height);
    // The default pixel goes in first because the cells are combined with it.
    std::fill(out.pixels.begin(), out.pixels.end(), static_cast<uint8_t>(h.defpixel));
    for (uint32_t mg = 0; mg < h.gh; ++mg) {
        for (uint32_t ng = 0; ng < h.gw; ++ng) {
            const uint32_t value = h.gray[size_t{mg} * h.gw + ng];
            const JBig2TestImage& pattern = patterns[std::min<size_t>(value, patterns.size() - 1)];
            const int64_t x0 = JBig2TestCellX(h, ng, mg);
            const int64_t y0 = JBig2TestCellY(h, ng, mg);
            for (int y = 0; y < pattern.height; ++y) {
                for (int x = 0; x < pattern.width; ++x) {
                    const int64_t px = x0 + x;
                    const int64_t py = y0 + y;
                    // Clipping is done in 64 bits, before the narrowing to int. Cells wholly
                    // outside draw nothing, so the skip mask is not needed here.
                    if (px >= 0 && py >= 0 && px < out.width && py < out.height) {
                        const int px32 = static_cast<int>(px);
                        const int py32 = static_cast<int>(py);
                        out.Set(px32, py32, Combine(out.At(px, py), pattern.At(x, y), h.combop));
                    }
                }
            }
        }
    }
    return out;
}
