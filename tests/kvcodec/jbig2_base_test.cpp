/*
 * Checks the building blocks of JBIG2 decoding against known sequences, hand-written bits,
 * per-pixel references and round trips through the test encoder. Most tests follow one path: coded
 * bytes are written out or produced by a helper, a CJBig2_BitReader is laid over them, a decoder
 * or table is built on that reader, and results are compared along with the reader's position at
 * the edges. The byte buffer and the CountingModule are declared before the objects that use them,
 * so they outlive them. Tests that hand out raw pointers delete them and then expect the module's
 * live count to be back at 0.
 */
#include "codec/jbig2/jbig2_arith.h"
#include "codec/jbig2/jbig2_bitmap.h"
#include "codec/jbig2/jbig2_huffman.h"
#include "codec/jbig2/jbig2_segment.h"
#include "codec/jbig2/jbig2_stream_decoder.h"
#include "codec/jbig2_module.h"
#include "jbig2_test_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

namespace {

// The decoder's allocator interface over the core allocator, counting what is still allocated.
class CountingModule : public CPDF_Jbig2Interface {
public:
    // Counts a block after the core allocator has delivered it, so a refused request leaves the
    // count unchanged and needs no matching Free.
    void* Allocate(int size) override {
        void* block = CPDF_Jbig2Interface::Allocate(size);
        if (block) {
            ++m_Live;
        }
        return block;
    }
    // Growing an existing block swaps one live block for another, so the count stays. It rises
    // when a null block turns the call into a first allocation that succeeds.
    void* Reallocate(void* block, int size) override {
        void* grown = CPDF_Jbig2Interface::Reallocate(block, size);
        if (!block && grown) {
            ++m_Live;
        }
        return grown;
    }
    // Freeing null passes through without counting; otherwise a harmless Free(nullptr) would push
    // the count below zero and hide a leaked block.
    void Free(void* block) override {
        if (block) {
            --m_Live;
        }
        CPDF_Jbig2Interface::Free(block);
    }
    int Live() const { return m_Live; }

private:
    // Blocks handed out minus blocks freed; 0 once everything built on this module is gone.
    int m_Live = 0;
};

// Takes two digits at a time and skips spaces between pairs, so "84 C7" and "00000003 30" both
// work. A space must not split a pair, and a single digit left at the end is dropped.
JBig2Bytes FromHex(const std::string& hex) {
    JBig2Bytes out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// A bit string such as "10 0000 0100" as bytes, padded with zeros.
JBig2Bytes Bits(const std::string& text) {
    // Characters other than 0 and 1 are skipped, so spaces can separate a prefix from its range
    // bits without adding to the data.
    CJBig2TestBitWriter writer;
    for (char c : text) {
        if (c == '0' || c == '1') {
            writer.Write(c == '1', 1);
        }
    }
    return writer.Bytes();
}

// Fills whole rows up to the stride, not just the width, so the spare bits after the last pixel
// hold noise too and a stray write there becomes visible. A bitmap without a buffer is returned
// unfilled. The caller deletes the result.
CJBig2_Bitmap* RandomBitmap(CJBig2_Module* module, int width, int height, std::mt19937& random) {
    CJBig2_Bitmap* bitmap = JBig2_New<CJBig2_Bitmap>(module, width, height);
    for (int64_t i = 0; bitmap->m_pData && i < static_cast<int64_t>(bitmap->m_nStride) * height; ++i) {
        bitmap->m_pData[i] = static_cast<uint8_t>(random());
    }
    return bitmap;
}

// Works on single pixels, so d and s must be 0 or 1: XNOR is written as 1 - (d ^ s), which gives 1
// for equal inputs. Any operator not listed acts as REPLACE and returns the source.
int ReferenceCombine(int d, int s, int op) {
    switch (op) {
        case JBIG2_COMPOSE_OR:
            return d | s;
        case JBIG2_COMPOSE_AND:
            return d & s;
        case JBIG2_COMPOSE_XOR:
            return d ^ s;
        case JBIG2_COMPOSE_XNOR:
            return 1 - (d ^ s);
        default:
            return s;
    }
}

}  // namespace

// ---- arithmetic decoder -------------------------------------------------------------------

TEST(JBig2Arith, TheStandardsTestSequenceDecodesAndEncodes) {
    const JBig2Bytes coded = FromHex("84 C7 3B FC E1 A1 43 04 02 20 00 00 41 0D BB 86 F4 31 7F FF 88 FF 37 47 1A DB 6A DF FF AC");
    const JBig2Bytes plain = FromHex("00 02 00 51 00 00 00 C0 03 52 87 2A AA AA AA AA 82 C0 20 00 FC D7 9E F6 BF 7F ED 90 4F 46 A3 BF");
    CountingModule module;
    CJBig2_BitReader reader(&module, coded.data(), static_cast<uint32_t>(coded.size()));
    CJBig2_ArithReader decoder(&module, &reader);
    // One context serves all 256 decisions, so its adaptation carries from bit to bit. A wrong
    // state change early on would spoil the bytes that follow.
    CJBig2_ArithContext context = {0, 0};
    JBig2Bytes decoded;
    for (size_t i = 0; i < plain.size(); ++i) {
        int byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            // The first decision becomes the top bit of the byte. The encoder loop below runs from
            // bit 7 to bit 0 to keep the same order.
            byte = (byte << 1) | decoder.Decode(&context);
        }
        decoded.push_back(static_cast<uint8_t>(byte));
    }
    EXPECT_EQ(decoded, plain);
    EXPECT_LE(reader.GetBytePos(), coded.size());

    CJBig2TestMqEncoder encoder(1);
    for (uint8_t byte : plain) {
        for (int bit = 7; bit >= 0; --bit) {
            encoder.Encode(0, (byte >> bit) & 1);
        }
    }
    // Matching the known bytes, closing FF AC included, ties the test encoder to the standard.
    // Without this, the round trips could pass with an encoder and a decoder that share the same
    // mistake.
    EXPECT_EQ(encoder.Finish(), coded);
}

TEST(JBig2Arith, RandomBitsOverManyContextsRoundTrip) {
    std::mt19937 random(5);
    for (int run = 0; run < 20; ++run) {
        // Runs from 1 context up to 1 + 19 * 13 = 248.
        const int contexts = 1 + run * 13;
        // Each context gets its own probability of a 1, so some adapt to nearly constant bits
        // while others stay close to even.
        std::vector<double> skew(contexts);
        for (double& p : skew) {
            p = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        }
        std::vector<std::pair<int, int>> symbols;
        CJBig2TestMqEncoder encoder(contexts);
        for (int i = 0; i < 5000; ++i) {
            const int cx = static_cast<int>(random() % contexts);
            const int bit = std::uniform_real_distribution<double>(0.0, 1.0)(random) < skew[cx];
            symbols.emplace_back(cx, bit);
            encoder.Encode(cx, bit);
        }
        const JBig2Bytes coded = encoder.Finish();
        CountingModule module;
        CJBig2_BitReader reader(&module, coded.data(), static_cast<uint32_t>(coded.size()));
        CJBig2_ArithReader decoder(&module, &reader);
        // The decoder needs one state per context, starting from zero and looked up with the same
        // index the encoder used; sharing or mixing states would make the two sides adapt
        // differently.
        std::vector<CJBig2_ArithContext> state(contexts, CJBig2_ArithContext{0, 0});
        int mismatches = 0;
        for (const auto& [cx, bit] : symbols) {
            // Mismatches are summed rather than reported one by one, since a single wrong decision
            // tends to derail the rest of the 5000.
            mismatches += decoder.Decode(&state[cx]) != bit;
        }
        EXPECT_EQ(mismatches, 0) << "run " << run;
        // Past the end the decoder goes on as if 0xFF bytes followed, and stays on the data.
        for (int i = 0; i < 1000; ++i) {
            decoder.Decode(&state[0]);
        }
        EXPECT_LE(reader.GetBytePos(), coded.size());
    }
}

TEST(JBig2Arith, AMarkerStopsTheInputAndTheEndReadsOnes) {
    CountingModule module;
    struct Case {
        JBig2Bytes data;
        uint32_t position;  // where the reader stands after INITDEC
    } cases[] = {
        {{0xFF, 0x90, 0x12}, 0},  // FF followed by 0x90 or more: a marker, nothing is read past FF
        {{0xFF, 0xAC}, 0},
        {{0xFF, 0x8F, 0x12}, 1},  // FF followed by less: a stuffed byte is taken
        {{0x12}, 1},              // the position moves onto the end and no further
        {{}, 0},
    };
    for (const Case& c : cases) {
        CJBig2_BitReader reader(&module, c.data.data(), static_cast<uint32_t>(c.data.size()));
        CJBig2_ArithReader decoder(&module, &reader);
        // The constructor has already run INITDEC at this point, so the position is checked before
        // the first Decode can move it.
        EXPECT_EQ(reader.GetBytePos(), c.position) << c.data.size();
        CJBig2_ArithContext context = {0, 0};
        // 200 decisions use up these few bytes, so the loop also covers decoding from beyond a
        // marker or the end, where the position must not pass the data.
        for (int i = 0; i < 200; ++i) {
            decoder.Decode(&context);
        }
        EXPECT_LE(reader.GetBytePos(), std::max<uint32_t>(c.position, static_cast<uint32_t>(c.data.size())));
    }
    // An empty buffer decodes exactly as an endless run of 0xFF bytes.
    const JBig2Bytes ones(64, 0xFF);
    CJBig2_BitReader empty(&module, nullptr, 0);
    // The length given is 1, so this reader covers just the first 0xFF of the buffer. What both
    // decoders consume after that comes from the end-of-data rule, and their decisions must agree
    // bit for bit.
    CJBig2_BitReader full(&module, ones.data(), 1);
    CJBig2_ArithReader a(&module, &empty), b(&module, &full);
    CJBig2_ArithContext ca = {0, 0}, cb = {0, 0};
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(a.Decode(&ca), b.Decode(&cb)) << i;
    }
}

// ---- bitmaps ------------------------------------------------------------------------------

TEST(JBig2Bitmap, ComposeEqualsAPerPixelReference) {
    CountingModule module;
    std::mt19937 random(11);
    for (int trial = 0; trial < 1500; ++trial) {
        // Cycles through the five operators, 300 trials each. The shift towards the right edge
        // below happens on every third trial, and as 3 and 5 share no factor, each operator meets
        // it equally often.
        const int op = trial % 5;
        const int sw = 1 + static_cast<int>(random() % 90);
        const int sh = 1 + static_cast<int>(random() % 5);
        const int dw = 1 + static_cast<int>(random() % 130);
        const int dh = 1 + static_cast<int>(random() % 7);
        // Every relative bit offset, and placements that clip at every edge.
        const int x = static_cast<int>(random() % 64) - 32 + (trial % 3 == 0 ? dw - sw / 2 : 0);
        // Ranges from -sh - 1 to dh, so the source may lie wholly above the destination, wholly
        // below it, or anywhere between. With sh = 2 and dh = 3 that is -3 to 3.
        const int y = static_cast<int>(random() % (dh + sh + 2)) - sh - 1;
        CJBig2_Bitmap* src = RandomBitmap(&module, sw, sh, random);
        CJBig2_Bitmap* dest = RandomBitmap(&module, dw, dh, random);
        // ComposeFrom changes dest in place, so the old pixels must be copied first; the reference
        // needs them as its d operand and for the pixels that should stay as they were.
        CJBig2_Bitmap before(&module, *dest);
        dest->ComposeFrom(x, y, src, op);
        for (int dy = 0; dy < dh; ++dy) {
            // Walks the whole stride rather than the width. A 33 pixel row has a stride of 8
            // bytes, so columns 33 to 63 are spare bits and are compared as well.
            for (int dx = 0; dx < dest->m_nStride * 8; ++dx) {
                int expected = (before.Row(dy)[dx >> 3] >> (7 - (dx & 7))) & 1;  // spare bits too
                const int sx = dx - x, sy = dy - y;
                // Outside the overlap, and in the spare bits, the expected value stays the old
                // one. This catches writes that spill past a clipped edge.
                if (dx < dw && sx >= 0 && sx < sw && sy >= 0 && sy < sh) {
                    expected = ReferenceCombine(expected, src->GetPixel(sx, sy), op);
                }
                const int actual = (dest->Row(dy)[dx >> 3] >> (7 - (dx & 7))) & 1;
                ASSERT_EQ(actual, expected) << "trial " << trial << " op " << op << " at " << dx << "," << dy
                                            << " src " << sw << "x" << sh << " at " << x << "," << y;
            }
        }
        JBig2_Delete(src);
        JBig2_Delete(dest);
    }
    // The copy in before was destroyed at the end of each pass, so with src and dest deleted
    // nothing may remain.
    EXPECT_EQ(module.Live(), 0);
}

TEST(JBig2Bitmap, TheEdgeCases) {
    CountingModule module;
    struct StrideCase {
        int width, stride;
    } strides[] = {{1, 4}, {32, 4}, {33, 8}, {0, 0}, {-5, 0}};
    // Rows are padded to whole 32-bit words: 32 pixels fit in 4 bytes, 33 need 8. A width of zero
    // or less gives stride 0 and no buffer.
    for (const StrideCase& c : strides) {
        CJBig2_Bitmap bitmap(&module, c.width, 3);
        EXPECT_EQ(bitmap.m_nStride, c.stride) << c.width;
        EXPECT_EQ(bitmap.HasBuffer(), c.width > 0);
    }
    {
        // At 32 pixels a row takes 4 bytes, so the heights give 104,857,596 and 104,857,600 bytes;
        // the first is accepted and the second refused. The enclosing block releases the large
        // buffer before the test goes on.
        CJBig2_Bitmap largest(&module, 32, 26214399), too_large(&module, 32, 26214400);
        EXPECT_TRUE(largest.HasBuffer());
        EXPECT_FALSE(too_large.HasBuffer());
        // A bitmap whose buffer was refused must still answer pixel calls: reads give 0 and writes
        // report 0.
        EXPECT_EQ(too_large.GetPixel(0, 0), 0);
        EXPECT_EQ(too_large.SetPixel(0, 0, 1), 0);
        // Adding 31 to this width to round it up to words would overflow 32 bits, so the size
        // check has to refuse it without relying on such a sum.
        CJBig2_Bitmap widest(&module, INT32_MAX, 1);
        EXPECT_FALSE(widest.HasBuffer());
    }
    // The row above the top is white.
    CJBig2_Bitmap rows(&module, 40, 2);
    rows.Fill(1);
    rows.CopyRow(0, -1);
    EXPECT_EQ(rows.GetPixel(5, 0), 0);
    EXPECT_EQ(rows.GetPixel(5, 1), 1);

    // Placement bounds: 1,048,576 still combines, one more does not.
    CJBig2_Bitmap wide(&module, 1048600, 1), dot(&module, 1, 1);
    wide.Fill(0);
    dot.Fill(1);
    // The bitmap is 1,048,600 pixels wide, so both target columns exist. The second call is turned
    // down by the placement limit and not by clipping.
    EXPECT_EQ(wide.ComposeFrom(1048576, 0, &dot, JBIG2_COMPOSE_OR), 1);
    EXPECT_EQ(wide.GetPixel(1048576, 0), 1);
    EXPECT_EQ(wide.ComposeFrom(1048577, 0, &dot, JBIG2_COMPOSE_OR), 0);
    EXPECT_EQ(wide.GetPixel(1048577, 0), 0);
    // Operators beyond REPLACE draw nothing.
    EXPECT_EQ(wide.ComposeFrom(3, 0, &dot, 5), 0);
    EXPECT_EQ(wide.GetPixel(3, 0), 0);

    // Negative placement: only the overlapping lower right part arrives.
    CJBig2_Bitmap page(&module, 8, 8), block(&module, 4, 4);
    page.Fill(0);
    block.Fill(1);
    EXPECT_EQ(page.ComposeFrom(-2, -3, &block, JBIG2_COMPOSE_OR), 1);
    // The 4x4 block placed at (-2, -3) covers x from -2 to 1 and y from -3 to 0, which leaves two
    // pixels of the top row on the page.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(page.GetPixel(x, y), x < 2 && y < 1) << x << "," << y;
        }
    }
    // XNOR of white over white makes black; REPLACE copies white too.
    CJBig2_Bitmap white(&module, 4, 4);
    white.Fill(0);
    page.Fill(0);
    page.ComposeFrom(0, 0, &white, JBIG2_COMPOSE_XNOR);
    EXPECT_EQ(page.GetPixel(3, 3), 1);
    EXPECT_EQ(page.GetPixel(4, 4), 0);
    // Covers x and y from 2 to 5, so the black left by XNOR at (2, 2) is overwritten with white
    // while (1, 1), outside the block, keeps it.
    page.ComposeFrom(2, 2, &white, JBIG2_COMPOSE_REPLACE);
    EXPECT_EQ(page.GetPixel(2, 2), 0);
    EXPECT_EQ(page.GetPixel(1, 1), 1);

    // The two cut-outs.
    CJBig2_Bitmap ones(&module, 64, 1);
    ones.Fill(1);
    // Starts 5 pixels into the first word, so bits have to be shifted into place. SubImage returns
    // a new bitmap that the caller deletes.
    CJBig2_Bitmap* cut = ones.SubImage(5, 0, 20, 1);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(cut->GetPixel(x, 0), 1);
    }
    JBig2_Delete(cut);
    CJBig2_Bitmap pattern(&module, 64, 1);
    for (int x = 0; x < 64; ++x) {
        // The pattern repeats every 5 pixels, which divides neither 8 nor 32, so a cut-out that is
        // off by a byte or a word no longer matches.
        pattern.SetPixel(x, 0, (x * 7 + 3) % 5 < 2);
    }
    // Starts 8 bits into the second word and ends at pixel 63, the last of the row, so there is no
    // further word to take bits from.
    cut = pattern.SubImage(40, 0, 24, 1);
    for (int x = 0; x < 24; ++x) {
        EXPECT_EQ(cut->GetPixel(x, 0), pattern.GetPixel(40 + x, 0)) << x;
    }
    EXPECT_EQ(cut->m_pData[3], 0);  // no source word follows: the spare bits are 0
    JBig2_Delete(cut);
    EXPECT_EQ(pattern.SubImage(0, 0, 0, 1), nullptr);

    // Growing fills the new rows; past the size limit no buffer is left.
    CJBig2_Bitmap stripe(&module, 16, 2);
    stripe.Fill(0);
    stripe.Expand(5, 1);
    EXPECT_EQ(stripe.m_nHeight, 5);
    EXPECT_EQ(stripe.GetPixel(3, 1), 0);
    EXPECT_EQ(stripe.GetPixel(3, 4), 1);
    // 16 pixels also take 4 bytes a row, so this height asks for 104,857,600 bytes, the first
    // refused size.
    stripe.Expand(26214400, 0);
    EXPECT_FALSE(stripe.HasBuffer());
}

// ---- bit reader ---------------------------------------------------------------------------

TEST(JBig2BitReader, ReadsStopAtTheEnd) {
    CountingModule module;
    const JBig2Bytes data = {0xA5, 0x3C, 0x0F};
    CJBig2_BitReader reader(&module, data.data(), 3);
    // 99 is a value the reads here do not produce, so it shows whether a call has written its
    // output.
    uint32_t value = 99;
    // 21 of the 24 bits are taken, which leaves the low three bits of 0x0F, all ones, for the next
    // read.
    ASSERT_EQ(reader.ReadBits(21, &value), 0);
    EXPECT_EQ(value, 0xA53C0Fu >> 3);
    EXPECT_EQ(reader.ReadBits(8, &value), 0);  // 3 bits left: those 3, not padded
    EXPECT_EQ(value, 0x7u);
    EXPECT_EQ(reader.ReadBits(8, &value), 0);  // exactly at the end: value 0
    EXPECT_EQ(value, 0u);
    reader.SetBytePos(4);
    value = 99;
    EXPECT_EQ(reader.ReadBits(1, &value), -1);  // past the end: output untouched
    EXPECT_EQ(value, 99u);
    // The position is 4 in a buffer of 3 bytes; a plain unsigned 3 - 4 would wrap to a huge count,
    // so the result must be held at 0.
    EXPECT_EQ(reader.BytesLeft(), 0u);

    const JBig2Bytes words = {1, 2, 3, 4, 5, 6, 7};
    CJBig2_BitReader r(&module, words.data(), 7);
    r.SetBytePos(3);
    EXPECT_EQ(r.ReadBE32(&value), 0);  // exactly 4 left
    EXPECT_EQ(value, 0x04050607u);
    r.SetBytePos(4);
    EXPECT_EQ(r.ReadBE32(&value), -1);  // 3 left: fails, no move
    EXPECT_EQ(r.GetBytePos(), 4u);
    uint16_t half = 0;
    // Works from position 4, which shows that the failed 32-bit read took nothing: it gets bytes 5
    // and 6, and one byte is left for ReadU8.
    EXPECT_EQ(r.ReadBE16(&half), 0);
    EXPECT_EQ(half, 0x0506);
    uint8_t byte = 0;
    EXPECT_EQ(r.ReadU8(&byte), 0);
    EXPECT_EQ(r.ReadU8(&byte), -1);
    r.SetBytePos(1);
    // Three bits into byte 1 leaves a partly read byte, so the first AlignToByte moves to 2. The
    // second finds nothing to skip and must stay put.
    r.ReadBits(3, &value);
    r.AlignToByte();
    EXPECT_EQ(r.GetBytePos(), 2u);
    r.AlignToByte();
    EXPECT_EQ(r.GetBytePos(), 2u);
    r.SkipBytes(100);
    EXPECT_EQ(r.GetBytePos(), 7u);
    // 7 + UINT32_MAX wraps to 6 in 32 bits, which would move the reader backwards, so the skip has
    // to be limited before the sum is trusted.
    r.SkipBytes(UINT32_MAX);
    EXPECT_EQ(r.GetBytePos(), 7u);
    EXPECT_EQ(r.BytesLeft(), 0u);
}

// ---- Huffman tables -------------------------------------------------------------------------

TEST(JBig2Huffman, StandardTablesAreCompleteContiguousAndAsListed) {
    // Lines and out-of-band flag of each table, B.1 to B.15.
    const int kLines[15] = {5, 8, 9, 7, 8, 14, 15, 21, 22, 21, 14, 14, 14, 7, 13};
    const int kOob[15] = {0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0};
    for (int t = 0; t < 15; ++t) {
        SCOPED_TRACE("table B." + std::to_string(t + 1));
        const CJBig2_StandardHuffmanTable& table = kJBig2StandardTables[t];
        EXPECT_EQ(table.count, kLines[t]);
        EXPECT_EQ(table.HTOOB, kOob[t]);
        // The line order is fixed: values first, then the lower range, the upper range and, if
        // HTOOB is set, the out-of-band line. B.2 has 8 lines, so 0 to 4 are values, 5 and 6 the
        // ranges and 7 out of band.
        const int values = table.count - 2 - table.HTOOB;
        const CJBig2_HuffmanLine& lower = table.lines[values];
        const CJBig2_HuffmanLine& upper = table.lines[values + 1];
        EXPECT_EQ(lower.RANGELEN, 32);
        EXPECT_EQ(upper.RANGELEN, 32);
        // Value ranges follow each other; the range lines sit right below and above them.
        for (int i = 0; i + 1 < values; ++i) {
            EXPECT_EQ(int64_t{table.lines[i].RANGELOW} + (int64_t{1} << table.lines[i].RANGELEN),
                      table.lines[i + 1].RANGELOW)
                << "line " << i;
        }
        const CJBig2_HuffmanLine& last = table.lines[values - 1];
        // A PREFLEN of 0 means the line has no code, so the table does not use that range and its
        // RANGELOW is not checked.
        if (upper.PREFLEN) {
            EXPECT_EQ(upper.RANGELOW, last.RANGELOW + (1 << last.RANGELEN));
        }
        if (lower.PREFLEN) {
            EXPECT_EQ(lower.RANGELOW, table.lines[0].RANGELOW - 1);
        }
        // Complete prefix code: the Kraft sum is exactly 1, and no code is a prefix of another.
        double kraft = 0;
        std::vector<int> lengths;
        for (int i = 0; i < table.count; ++i) {
            lengths.push_back(table.lines[i].PREFLEN);
            if (table.lines[i].PREFLEN) {
                // The terms are powers of two, which a double adds exactly here, so comparing the
                // sum with 1.0 needs no tolerance. Lengths 1, 2, 3, 3 give 0.5 + 0.25 + 0.125 +
                // 0.125 = 1.
                kraft += std::ldexp(1.0, -table.lines[i].PREFLEN);
            }
        }
        EXPECT_EQ(kraft, 1.0);
        CountingModule module;
        CJBig2_HuffmanCodeTable built(&module, table);
        ASSERT_EQ(built.ok, 1);
        // The codes are worked out a second time by the test helper from the lengths alone, so the
        // table's own assignment is checked against an independent one.
        const std::vector<uint32_t> expected_codes = JBig2TestCanonicalCodes(lengths);
        for (int i = 0; i < table.count; ++i) {
            if (!lengths[i]) {
                continue;
            }
            EXPECT_EQ(static_cast<uint32_t>(built.CODES[i]), expected_codes[i]) << "line " << i;
            for (int j = 0; j < table.count; ++j) {
                if (j == i || !lengths[j] || lengths[j] < lengths[i]) {
                    continue;
                }
                // Cuts the longer code down to the length of the shorter and compares. For 111
                // against 10 that is 111 >> 1 = 11, which differs from 10, so 10 is no prefix of
                // it. Codes of equal length are compared whole.
                EXPECT_NE(expected_codes[j] >> (lengths[j] - lengths[i]), expected_codes[i]) << i << " " << j;
            }
        }
    }
}

TEST(JBig2Huffman, ValuesOfEveryStandardTableRoundTrip) {
    std::mt19937 random(3);
    for (int t = 0; t < 15; ++t) {
        SCOPED_TRACE("table B." + std::to_string(t + 1));
        const CJBig2_StandardHuffmanTable& table = kJBig2StandardTables[t];
        const CJBig2TestHuffmanEncoder encoder(table);
        std::vector<int64_t> values;
        // Leaves out the out-of-band line, which carries no value, so the last two lines counted
        // are the lower and the upper range.
        const int lines = table.count - table.HTOOB;
        for (int i = 0; i < lines; ++i) {
            const CJBig2_HuffmanLine& line = table.lines[i];
            if (!line.PREFLEN) {
                continue;
            }
            const bool lower = i == lines - 2, upper = i == lines - 1;
            // A range line spans 2^32 offsets, far more than int32 results allow, so 100,000
            // values next to its start stand for it. The lower range counts downwards: from -257
            // it yields -100,256 to -257.
            const int64_t span = lower || upper ? 100000 : (int64_t{1} << line.RANGELEN);
            const int64_t first = lower ? line.RANGELOW - span + 1 : line.RANGELOW;
            // Both ends of each line are tried, since a wrong range length or offset shows there
            // first, plus one value from inside.
            values.push_back(first);
            values.push_back(first + span - 1);
            values.push_back(first + static_cast<int64_t>(random() % span));
        }
        CJBig2TestBitWriter writer;
        for (int64_t value : values) {
            ASSERT_TRUE(encoder.Encode(writer, value)) << value;
        }
        if (table.HTOOB) {
            encoder.EncodeOob(writer);
        }
        const JBig2Bytes bytes = writer.Bytes();
        CountingModule module;
        CJBig2_BitReader reader(&module, bytes.data(), static_cast<uint32_t>(bytes.size()));
        CJBig2_HuffmanCodeTable built(&module, table);
        CJBig2_HuffmanDecoder decoder(&module, &reader);
        for (int64_t value : values) {
            int32_t decoded = 0;
            ASSERT_EQ(decoder.Decode(&built, &decoded), 0);
            EXPECT_EQ(decoded, value);
        }
        if (table.HTOOB) {
            int32_t decoded = 0;
            // The out-of-band code was written last, so it is read last. A result of 1 reports it,
            // where 0 means a value and -1 a failure.
            EXPECT_EQ(decoder.Decode(&built, &decoded), 1);
        }
    }
}

TEST(JBig2Huffman, SpotValuesFromHandWrittenBits) {
    // The expected values follow from the line's RANGELOW plus the offset bits: in B.1 the prefix
    // 10 starts at 16, so 10 00000100 is 16 + 4 = 20, and 111 starts at 65808, so an offset of 1
    // gives 65809.
    struct Case {
        int table;  // B.n
        const char* bits;
        int result;
        int32_t value;
    } cases[] = {
        {1, "0 1111", 0, 15},
        {1, "10 00000100", 0, 20},
        {1, "111 00000000000000000000000000000001", 0, 65809},
        {2, "111111", 1, 0},                  // out of band
        {2, "111110 00000000000000000000000000000000", 0, 75},
        {3, "11111111 00000000000000000000000000000011", 0, -260},  // lower range: RANGELOW - offset
        {3, "11111110 00000011", 0, -253},
        {4, "11110 000000", 0, 12},
        {14, "0", 0, 0},
        {14, "111", 0, 2},
        {8, "00", 0, 0},
        {8, "01", 1, 0},                      // B.8's out-of-band code is 01
        {1, "10 0000", 0, 16},                // the data ends inside the range bits: those read
        {1, "", -1, 0},
    };
    CountingModule module;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("B.") + std::to_string(c.table) + " " + c.bits);
        // Bits pads to a full byte, so "10 0000" leaves six zero bits after the prefix where B.1
        // wants eight.
        const JBig2Bytes bytes = Bits(c.bits);
        CJBig2_BitReader reader(&module, bytes.data(), static_cast<uint32_t>(bytes.size()));
        CJBig2_HuffmanCodeTable table(&module, kJBig2StandardTables[c.table - 1]);
        CJBig2_HuffmanDecoder decoder(&module, &reader);
        int32_t value = 0;
        EXPECT_EQ(decoder.Decode(&table, &value), c.result);
        // Without a decoded value there is nothing to compare, so the table's 0 for out of band
        // and failure is a filler.
        if (c.result == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(JBig2Huffman, ValuesOutsideThirtyTwoBitsFail) {
    CountingModule module;
    // B.1's upper range from 65808: an offset of 2^32 - 1 leaves int32.
    const JBig2Bytes bytes = Bits("111 11111111111111111111111111111111");
    CJBig2_BitReader reader(&module, bytes.data(), static_cast<uint32_t>(bytes.size()));
    CJBig2_HuffmanCodeTable table(&module, kJBig2StandardTables[0]);
    CJBig2_HuffmanDecoder decoder(&module, &reader);
    int32_t value = 0;
    // 65808 + 4294967295 is 4295033103, well above 2147483647. The decoder must report failure
    // rather than return a wrapped number.
    EXPECT_EQ(decoder.Decode(&table, &value), -1);
}

namespace {

// Table segment data: flags, HTLOW, HTHIGH, then the lines' bits.
JBig2Bytes TableSegment(int htoob, int htps, int htrs, int32_t low, int32_t high,
                        const std::vector<std::pair<int, int>>& lines, const std::vector<int>& range_and_oob) {
    CJBig2TestBitWriter out;
    // Bit 0 holds HTOOB, the bits from 1 on HTPS - 1 and those from 4 on HTRS - 1. For 1, 3, 3
    // this is 1 + 4 + 32 = 0x25.
    out.Byte(static_cast<uint8_t>(htoob | (htps - 1) << 1 | (htrs - 1) << 4));
    out.BE32(static_cast<uint32_t>(low));
    out.BE32(static_cast<uint32_t>(high));
    for (const auto& [preflen, rangelen] : lines) {
        out.Write(static_cast<uint64_t>(preflen), htps);
        out.Write(static_cast<uint64_t>(rangelen), htrs);
    }
    // The closing lines are the lower range, the upper range and, with HTOOB, the out-of-band
    // line. They carry a prefix length alone, as their range lengths are fixed.
    for (int preflen : range_and_oob) {
        out.Write(static_cast<uint64_t>(preflen), htps);
    }
    return out.Bytes();
}

}  // namespace

TEST(JBig2Huffman, TableSegments) {
    CountingModule module;
    // ntemp counts value lines plus two range lines plus one for out of band, so the first case
    // has 2 + 2 + 1 = 5. The lower range line sits at HTLOW - 1, which no longer fits in int32
    // when HTLOW is INT32_MIN, hence the last failure.
    struct Case {
        const char* what;
        JBig2Bytes data;
        int ok;
        int ntemp;
    } cases[] = {
        {"two lines with out-of-band", TableSegment(1, 3, 3, 0, 10, {{1, 3}, {2, 3}}, {3, 4, 4}), 1, 5},
        {"HTLOW at HTHIGH still reads a line", TableSegment(0, 2, 3, 10, 10, {{1, 3}}, {2, 2}), 1, 3},
        {"HTLOW above HTHIGH", TableSegment(0, 2, 3, 20, 10, {{1, 3}}, {2, 2}), 1, 3},
        {"RANGELEN 33", TableSegment(0, 2, 6, 0, 10, {{1, 33}}, {2, 2}), 0, 0},
        {"PREFLEN 33", TableSegment(0, 6, 3, 0, 10, {{33, 3}}, {2, 2}), 0, 0},
        {"bits run out", TableSegment(0, 2, 3, 0, 100, {{1, 3}, {2, 3}}, {}), 0, 0},
        {"no flags at all", {}, 0, 0},
        {"HTLOW at the bottom of int32", TableSegment(0, 2, 5, INT32_MIN, INT32_MIN + 1, {{1, 0}}, {2, 2}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CJBig2_BitReader reader(&module, c.data.data(), static_cast<uint32_t>(c.data.size()));
        CJBig2_HuffmanCodeTable table(&module, &reader);
        EXPECT_EQ(table.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(table.NTEMP, c.ntemp);
        }
    }
    // The first case's lines, decoded: value lines from 0 and 8, range lines at -1 and 10.
    const JBig2Bytes data = TableSegment(1, 3, 3, 0, 10, {{1, 3}, {2, 3}}, {3, 4, 4});
    CJBig2_BitReader reader(&module, data.data(), static_cast<uint32_t>(data.size()));
    CJBig2_HuffmanCodeTable table(&module, &reader);
    ASSERT_EQ(table.ok, 1);
    // A range length of 3 covers 8 values, so the second line starts at 8 and runs to 15. The
    // upper range still starts at HTHIGH, which is 10, and not where the value lines end.
    const int32_t lows[5] = {0, 8, -1, 10, 0};
    const int32_t lens[5] = {3, 3, 32, 32, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table.RANGELOW[i], lows[i]) << i;
        EXPECT_EQ(table.RANGELEN[i], lens[i]) << i;
    }
    // Prefix lengths 1, 2, 3, 4, 4 give the codes 0, 10, 110, 1110 and 1111. The bits therefore
    // read as 0 + 5, 8 + 3, out of band, and the lower range with offset 2, which is -1 - 2 = -3.
    const JBig2Bytes values = Bits("0 101  10 011  1111  110 00000000000000000000000000000010");
    CJBig2_BitReader vr(&module, values.data(), static_cast<uint32_t>(values.size()));
    CJBig2_HuffmanDecoder decoder(&module, &vr);
    int32_t v = 0;
    EXPECT_EQ(decoder.Decode(&table, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(decoder.Decode(&table, &v), 0);
    EXPECT_EQ(v, 11);
    EXPECT_EQ(decoder.Decode(&table, &v), 1);
    EXPECT_EQ(decoder.Decode(&table, &v), 0);
    EXPECT_EQ(v, -3);
}

// ---- symbol ID table ----------------------------------------------------------------------

namespace {

// Run-code lengths: codes 0 to 31 and 32 to 34 all 6 bits long except those given.
std::vector<int> RunLengths(const std::map<int, int>& lengths) {
    // A code not in the map keeps length 0 and gets no code word, so SymbolIdTable must not be
    // asked to write it as a run.
    std::vector<int> all(35, 0);
    for (const auto& [code, length] : lengths) {
        all[code] = length;
    }
    return all;
}

// The 35 lengths, then each run code followed by its extra bits.
JBig2Bytes SymbolIdTable(const std::vector<int>& run_lengths, const std::vector<std::pair<int, std::string>>& runs) {
    const std::vector<uint32_t> codes = JBig2TestCanonicalCodes(run_lengths);
    CJBig2TestBitWriter out;
    for (int length : run_lengths) {
        // Each length takes 4 bits, 140 bits in all, and the runs follow directly without
        // alignment to a byte.
        out.Write(static_cast<uint64_t>(length), 4);
    }
    for (const auto& [run, extra] : runs) {
        out.Write(codes[run], run_lengths[run]);
        for (char c : extra) {
            out.Write(c == '1', 1);
        }
    }
    return out.Bytes();
}

}  // namespace

TEST(JBig2SymbolIdTable, RunCodesAndTheirLimits) {
    CountingModule module;
    // Lengths 2, 2, 3, 3, 3, 3 fill the code completely: 2 is 00, 3 is 01, 5 is 100, and 32, 33
    // and 34 are 101, 110 and 111.
    const std::vector<int> lengths = RunLengths({{2, 2}, {3, 2}, {5, 3}, {32, 3}, {33, 3}, {34, 3}});
    // Extra bits add to a base count: run code 32 repeats 3 or more times, 33 gives 3 or more
    // zeros and 34 gives 11 or more. So 32 with 01 repeats 4 times, and 33 with 101 gives 3 + 5 =
    // 8. In the last case the two padding bits could at most pass for one more code 2, still short
    // of six symbols.
    struct Case {
        const char* what;
        uint32_t symbols;
        std::vector<std::pair<int, std::string>> runs;
        std::vector<int> expected;  // empty: the table fails
    } cases[] = {
        {"run code 33 with extra bits 101 gives 8 zero lengths", 9, {{33, "101"}, {3, ""}}, {0, 0, 0, 0, 0, 0, 0, 0, 3}},
        {"run code 32 repeats the previous length", 5, {{2, ""}, {32, "01"}}, {2, 2, 2, 2, 2}},
        {"run code 34 gives 11 or more zero lengths", 12, {{34, "0000000"}, {5, ""}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
        {"a run past the symbols fails", 4, {{33, "000"}, {33, "000"}}, {}},
        {"run code 32 first fails", 4, {{32, "00"}}, {}},
        {"no symbols fails", 0, {}, {}},
        {"bits that run out fail", 6, {{2, ""}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JBig2Bytes data = SymbolIdTable(lengths, c.runs);
        // Exactly the bytes written: nothing follows to be read by mistake.
        CJBig2_BitReader reader(&module, data.data(), static_cast<uint32_t>(data.size()));
        CJBig2_HuffmanCode* table = CJBig2_StreamDecoder::DecodeSymbolIdTable(&reader, c.symbols);
        EXPECT_EQ(table != nullptr, !c.expected.empty());
        if (table) {
            std::vector<int> got;
            for (uint32_t i = 0; i < c.symbols; ++i) {
                got.push_back(table[i].codelen);
            }
            EXPECT_EQ(got, c.expected);
            // The returned codes must be the canonical ones for the decoded lengths. Symbols of
            // length 0 are skipped because they have no code to compare.
            const std::vector<uint32_t> codes = JBig2TestCanonicalCodes(got);
            for (uint32_t i = 0; i < c.symbols; ++i) {
                if (got[i]) {
                    EXPECT_EQ(static_cast<uint32_t>(table[i].code), codes[i]) << i;
                }
            }
            // The table belongs to the caller and was allocated through the reader's module, so it
            // goes back there. The count below also covers failing cases, which must release what
            // they had allocated.
            module.Free(table);
        }
    }
    EXPECT_EQ(module.Live(), 0);
}

// ---- segment records ----------------------------------------------------------------------

TEST(JBig2SegmentRecord, StartsEmptyAndFreesItsResultByKind) {
    CountingModule module;
    {
        CJBig2_SegmentRecord record(&module);
        EXPECT_EQ(record.m_dwNumber, 0u);
        EXPECT_EQ(record.m_cFlags, 0);
        EXPECT_EQ(record.m_nReferredToSegmentCount, 0);
        EXPECT_EQ(record.m_pReferredToSegmentNumbers, nullptr);
        EXPECT_EQ(record.m_dwPageAssociation, 0u);
        EXPECT_EQ(record.m_dwDataLength, 0u);
        EXPECT_EQ(record.m_pData, nullptr);
        EXPECT_EQ(record.m_State, 0);
        EXPECT_EQ(record.m_nResultType, JBIG2_VOID_POINTER);
        EXPECT_EQ(record.m_Result, nullptr);
    }
    for (int kind = 0; kind <= 4; ++kind) {
        CJBig2_SegmentRecord* record = JBig2_New<CJBig2_SegmentRecord>(&module);
        record->m_nReferredToSegmentCount = 3;
        record->m_pReferredToSegmentNumbers = JBig2_AllocateArray<uint32_t>(&module, 3);
        // The record decides from this field how to destroy m_Result, so the two must be set to
        // match; a wrong kind would run the wrong destructor or none.
        record->m_nResultType = kind;
        switch (kind) {
            case JBIG2_VOID_POINTER:
                record->m_Result = module.Allocate(10);
                break;
            case JBIG2_IMAGE_POINTER:
                record->m_Result = JBig2_New<CJBig2_Bitmap>(&module, 10, 10);
                break;
            case JBIG2_SYMBOL_DICT_POINTER: {
                auto* dict = JBig2_New<CJBig2_SymbolDict>(&module);
                dict->SDNUMEXSYMS = 3;
                dict->SDEXSYMS = JBig2_AllocateArray<CJBig2_Bitmap*>(&module, 3);
                dict->SDEXSYMS[0] = JBig2_New<CJBig2_Bitmap>(&module, 5, 5);
                // The dictionary's destructor has to step over null entries. The next symbol has
                // width 0 and so no pixel buffer, but its object still has to be freed.
                dict->SDEXSYMS[1] = nullptr;  // an absent symbol
                dict->SDEXSYMS[2] = JBig2_New<CJBig2_Bitmap>(&module, 0, 5);
                dict->m_bContextRetained = 1;
                dict->m_gbContext = JBig2_AllocateArray<CJBig2_ArithContext>(&module, 65536);
                dict->m_grContext = JBig2_AllocateArray<CJBig2_ArithContext>(&module, 8192);
                record->m_Result = dict;
                break;
            }
            case JBIG2_PATTERN_DICT_POINTER: {
                auto* dict = JBig2_New<CJBig2_PatternDict>(&module);
                dict->NUMPATS = 2;
                dict->HDPATS = JBig2_AllocateArray<CJBig2_Bitmap*>(&module, 2);
                dict->HDPATS[0] = JBig2_New<CJBig2_Bitmap>(&module, 4, 4);
                dict->HDPATS[1] = JBig2_New<CJBig2_Bitmap>(&module, 4, 4);
                record->m_Result = dict;
                break;
            }
            case JBIG2_HUFFMAN_TABLE_POINTER:
                record->m_Result = JBig2_New<CJBig2_HuffmanCodeTable>(&module, kJBig2StandardTables[7]);
                break;
        }
        // Deleting the record is the sole cleanup: it must release the referred-to numbers, the
        // result, and what the result owns, such as symbols, patterns and context arrays.
        JBig2_Delete(record);
        EXPECT_EQ(module.Live(), 0) << "kind " << kind;
    }
}

TEST(JBig2TestEncoder, SegmentHeadersHaveTheStandardsLayout) {
    JBig2TestSegment segment;
    segment.number = 3;
    segment.type = 48;
    segment.referred = {1, 2};
    segment.data = JBig2TestPageInformation(64, 32, 0x04, 0);
    const JBig2Bytes bytes = JBig2TestSegmentBytes(segment);
    // Number 3, type 48 as 0x30, then 0x40 with the count of 2 referred segments in its top three
    // bits, one byte for each of those numbers, page 1, and a data length of 0x13 = 19.
    const JBig2Bytes header = FromHex("00000003 30 40 01 02 01 00000013");
    // Asserted rather than expected, because the iterators below would run past the end of a
    // shorter result.
    ASSERT_GE(bytes.size(), header.size() + 19);
    EXPECT_EQ(JBig2Bytes(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);
    // The data opens with the page width and height as big-endian 32-bit numbers, 64 as 0x40 and
    // 32 as 0x20.
    EXPECT_EQ(JBig2Bytes(bytes.begin() + static_cast<long>(header.size()), bytes.begin() + static_cast<long>(header.size()) + 8),
              FromHex("00000040 00000020"));
}
