#include "codec/jbig2/jbig2_halftone.h"
#include "jbig2_test_bitmaps.h"
#include "jbig2_test_halftone.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using PatternDict = JBig2Holder<CJBig2_PatternDict>;

PatternDict DecodePatterns(CJBig2_Module* module, const JBig2TestPatterns& dict, const JBig2Bytes& data) {
    CJBig2_PatternDictDecoder decoder;
    decoder.module = module;
    decoder.HDMMR = dict.mmr;
    decoder.HDPW = static_cast<uint8_t>(dict.patterns.front().width);
    decoder.HDPH = static_cast<uint8_t>(dict.patterns.front().height);
    decoder.GRAYMAX = static_cast<uint32_t>(dict.patterns.size() - 1);
    decoder.HDTEMPLATE = static_cast<uint8_t>(dict.hdtemplate);
    CJBig2_BitReader reader(module, data.data(), static_cast<uint32_t>(data.size()));
    if (dict.mmr) {
        return PatternDict(decoder.DecodeMMR(&reader));
    }
    CJBig2_ArithReader arith(module, &reader);
    std::vector<CJBig2_ArithContext> contexts(65536, CJBig2_ArithContext{0, 0});
    return PatternDict(decoder.DecodeArith(&arith, contexts.data()));
}

CJBig2_HalftoneRegionDecoder HalftoneDecoder(CJBig2_Module* module, const JBig2TestHalftone& h,
                                             const CJBig2_PatternDict& dict) {
    CJBig2_HalftoneRegionDecoder decoder;
    decoder.module = module;
    decoder.HBW = h.width;
    decoder.HBH = h.height;
    decoder.HMMR = h.mmr;
    decoder.HTEMPLATE = static_cast<uint8_t>(h.htemplate);
    decoder.HNUMPATS = dict.NUMPATS;
    decoder.HPATS = dict.HDPATS;
    decoder.HDEFPIXEL = h.defpixel;
    decoder.HCOMBOP = static_cast<uint32_t>(h.combop);
    decoder.HENABLESKIP = h.skip;
    decoder.HGW = h.gw;
    decoder.HGH = h.gh;
    decoder.HGX = h.gx;
    decoder.HGY = h.gy;
    decoder.HRX = h.rx;
    decoder.HRY = h.ry;
    decoder.HPW = static_cast<uint8_t>(dict.HDPATS[0]->m_nWidth);
    decoder.HPH = static_cast<uint8_t>(dict.HDPATS[0]->m_nHeight);
    return decoder;
}

JBig2BitmapHolder DecodeHalftone(CJBig2_Module* module, const JBig2TestHalftone& h, const CJBig2_PatternDict& dict,
                                 const JBig2Bytes& data) {
    const CJBig2_HalftoneRegionDecoder decoder = HalftoneDecoder(module, h, dict);
    CJBig2_BitReader reader(module, data.data(), static_cast<uint32_t>(data.size()));
    if (h.mmr) {
        return JBig2BitmapHolder(decoder.DecodeMMR(&reader));
    }
    CJBig2_ArithReader arith(module, &reader);
    std::vector<CJBig2_ArithContext> contexts(65536, CJBig2_ArithContext{0, 0});
    return JBig2BitmapHolder(decoder.DecodeArith(&arith, contexts.data()));
}

std::vector<JBig2TestImage> RandomPatterns(size_t count, int w, int h, std::mt19937& random) {
    std::vector<JBig2TestImage> patterns;
    for (size_t i = 0; i < count; ++i) {
        patterns.push_back(JBig2TestRandomImage(w, h, random, 0.4));
    }
    return patterns;
}

}  // namespace

TEST(JBig2PatternDict, PatternsComeBackInBothCodings) {
    JBig2RecordingModule module;
    std::mt19937 random(114);
    struct Case {
        int hdtemplate;
        bool mmr;
        int pw, ph;
        size_t count;
    };
    // GRAYMAX 0 gives one pattern; widths past the 8-bit adaptive pixel range reach A1 too.
    const Case cases[] = {{0, false, 4, 4, 1}, {0, false, 5, 3, 7}, {1, false, 8, 2, 3}, {2, false, 3, 9, 4},
                          {3, false, 200, 3, 2}, {0, true, 6, 5, 9}, {0, true, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "template " << c.hdtemplate << " mmr " << c.mmr << " " << c.pw << "x"
                                        << c.ph << " count " << c.count);
        JBig2TestPatterns source{RandomPatterns(c.count, c.pw, c.ph, random), c.hdtemplate, c.mmr};
        PatternDict dict = DecodePatterns(&module, source, JBig2TestPatternDictData(source));
        ASSERT_TRUE(dict);
        ASSERT_EQ(dict->NUMPATS, c.count);
        for (size_t g = 0; g < c.count; ++g) {
            EXPECT_EQ(JBig2ToImage(dict->HDPATS[g]), source.patterns[g]) << "pattern " << g;
        }
    }
}

// Each case is a whole file an outside reader must read to the plainly drawn region; ours
// decodes the same segment data through both procedures. jbig2dec 0.19 fills a region of
// default pixel 1 with bytes of 1 (one black column in eight), and reads MMR-coded gray-scale
// planes otherwise than their end-of-block codes lie; poppler (which mis-skips cells left or
// above the region, so it is no oracle for those) reads those cases as we do.
TEST(JBig2HalftoneRegion, AgreesWithJbig2dec) {
    JBig2RecordingModule module;
    std::mt19937 random(130);
    for (const JBig2TestHalftoneCase& c : kJBig2TestHalftoneCases) {
        SCOPED_TRACE(c.name);
        const JBig2TestPatterns patterns{RandomPatterns(c.patterns, c.pw, c.ph, random), 0, c.mmr};
        JBig2TestHalftone h{c.width, c.height, c.mmr, c.htemplate, c.skip, c.combop, c.defpixel,
                            c.gw, c.gh, c.gx, c.gy, c.rx, c.ry, {}};
        std::uniform_int_distribution<uint32_t> value(0, static_cast<uint32_t>(c.patterns - 1));
        for (uint32_t i = 0; i < c.gw * c.gh; ++i) {
            h.gray.push_back(value(random));
        }
        const JBig2TestImage expected = JBig2TestDrawHalftone(h, patterns.patterns);
        const int bpp = JBig2TestGrayBits(c.patterns);
        PatternDict dict = DecodePatterns(&module, patterns, JBig2TestPatternDictData(patterns));
        ASSERT_TRUE(dict);
        JBig2BitmapHolder region = DecodeHalftone(&module, h, *dict, JBig2TestGrayData(h, bpp, c.pw, c.ph));
        EXPECT_EQ(JBig2ToImage(region.get()), expected);
        const JBig2Bytes file = JBig2TestPageFile(
            c.width, c.height,
            {JBig2TestSegmentOf(16, JBig2TestPatternDictSegment(patterns)),
             JBig2TestSegmentOf(23, JBig2TestHalftoneSegment(h, bpp, c.pw, c.ph), {1})});
        if (JBig2TestHaveJbig2dec()) {
            const bool agrees = JBig2TestJbig2dec(file) == expected;
            if (c.jbig2dec_agrees) {
                EXPECT_TRUE(agrees) << "jbig2dec";
            } else if (agrees) {
                std::printf("note: jbig2dec no longer differs on \"%s\"\n", c.name);
            }
        }
        if (!c.jbig2dec_agrees && JBig2TestHavePoppler()) {
            EXPECT_EQ(JBig2TestPoppler(file, c.width, c.height), expected) << "poppler";
        }
    }
}

TEST(JBig2HalftoneRegion, EdgeCases) {
    JBig2RecordingModule module;
    std::mt19937 random(3114);
    const JBig2TestPatterns three{RandomPatterns(3, 4, 4, random), 0, false};
    PatternDict dict = DecodePatterns(&module, three, JBig2TestPatternDictData(three));
    ASSERT_TRUE(dict);

    // HNUMPATS 3 has two planes, so value 3 can be coded: it takes the last pattern.
    JBig2TestHalftone past{16, 4, false, 0, false, 0, 0, 4, 1, 0, 0, 1024, 0, {3, 0, 3, 1}};
    JBig2BitmapHolder region = DecodeHalftone(&module, past, *dict, JBig2TestGrayData(past, 2, 4, 4));
    EXPECT_EQ(JBig2ToImage(region.get()), JBig2TestDrawHalftone(past, three.patterns));

    // A grid whose positions pass 32 bits: in 32-bit arithmetic cell (32768, 1) would wrap onto
    // (0, 0); in 64 bits it lies far right and nothing is drawn.
    JBig2TestHalftone far{8, 8, false, 0, false, 0, 0, 32769, 2, 2147450881, 2147385345, 65535, 65535, {}};
    far.gray.assign(size_t{far.gw} * far.gh, 2);
    EXPECT_EQ(JBig2TestCellY(far, 32768, 1), 0);
    region = DecodeHalftone(&module, far, *dict, JBig2TestGrayData(far, 2, 4, 4));
    ASSERT_TRUE(region);
    EXPECT_EQ(JBig2ToImage(region.get()), JBig2TestImage(8, 8));

    // Operators past REPLACE draw nothing.
    JBig2TestHalftone op5{16, 4, false, 0, false, 5, 0, 4, 1, 0, 0, 1024, 0, {1, 2, 1, 2}};
    region = DecodeHalftone(&module, op5, *dict, JBig2TestGrayData(op5, 2, 4, 4));
    EXPECT_EQ(JBig2ToImage(region.get()), JBig2TestImage(16, 4));

    // An empty grid and a region that cannot be created fail.
    JBig2TestHalftone no_cells{16, 4, true, 0, false, 0, 0, 0, 1, 0, 0, 1024, 0, {}};
    EXPECT_FALSE(DecodeHalftone(&module, no_cells, *dict, {}));
    JBig2TestHalftone empty{0, 4, false, 0, false, 0, 0, 4, 1, 0, 0, 1024, 0, {1, 2, 1, 2}};
    EXPECT_FALSE(DecodeHalftone(&module, empty, *dict, JBig2TestGrayData(past, 2, 4, 4)));
}

TEST(JBig2GrayScaleImage, PlanesCombineByXorAndMmrPlanesAlign) {
    JBig2RecordingModule module;
    // Coded planes of all 1 on two planes: plane 1 is all 1, plane 0 = 1 XOR 1 = 0: value 2.
    CJBig2TestMqEncoder mq(kJBig2TestContexts);
    JBig2TestImage ones(5, 3);
    std::fill(ones.pixels.begin(), ones.pixels.end(), uint8_t{1});
    JBig2TestGeneric params;
    JBig2TestEncodeGeneric(mq, ones, params);
    JBig2TestEncodeGeneric(mq, ones, params);
    const JBig2Bytes data = mq.Finish();
    CJBig2_GrayScaleImageDecoder gray;
    gray.module = &module;
    gray.GSBPP = 2;
    gray.GSW = 5;
    gray.GSH = 3;
    CJBig2_BitReader reader(&module, data.data(), static_cast<uint32_t>(data.size()));
    CJBig2_ArithReader arith(&module, &reader);
    std::vector<CJBig2_ArithContext> contexts(65536, CJBig2_ArithContext{0, 0});
    uint32_t* values = gray.DecodeArith(&arith, contexts.data());
    ASSERT_TRUE(values);
    EXPECT_EQ(std::vector<uint32_t>(values, values + 15), std::vector<uint32_t>(15, 2));
    module.Free(values);

    // MMR planes of a width that ends mid-byte: each is followed by the rest of its byte and an
    // end-of-block code; the reader ends just past the last one.
    JBig2TestHalftone h{0, 0, true, 0, false, 0, 0, 13, 3, 0, 0, 0, 0, {}};
    for (uint32_t i = 0; i < 39; ++i) {
        h.gray.push_back(i % 8);
    }
    const JBig2Bytes mmr = JBig2TestGrayData(h, 3, 1, 1);
    gray.GSMMR = 1;
    gray.GSBPP = 3;
    gray.GSW = 13;
    CJBig2_BitReader mmr_reader(&module, mmr.data(), static_cast<uint32_t>(mmr.size()));
    values = gray.DecodeMMR(&mmr_reader);
    ASSERT_TRUE(values);
    EXPECT_EQ(std::vector<uint32_t>(values, values + 39), h.gray);
    EXPECT_EQ(mmr_reader.GetBytePos(), mmr.size());
    module.Free(values);

    // No planes, or more than a value holds, fail.
    for (uint8_t bpp : {0, 33}) {
        gray.GSBPP = bpp;
        CJBig2_BitReader again(&module, mmr.data(), static_cast<uint32_t>(mmr.size()));
        EXPECT_EQ(gray.DecodeMMR(&again), nullptr) << int{bpp};
    }
}
