/*
 * Checks the arithmetic and MMR generic region decoders, the refinement region decoder and the
 * integer and symbol id decoders by coding known images or numbers with test encoders and
 * expecting the same back. Where input is arbitrary bytes, the pixel-wise and the nominal form are
 * compared with each other instead. The region helpers build a new reader, arithmetic decoder and
 * zeroed context table on every call, so decodes share no adaptive state; the one thing they share
 * is the global flag that GeneralForm sets and restores. Random generators have fixed seeds, so
 * adding or removing a draw changes the inputs of all cases after it in that test. Comparisons
 * with jbig2dec and poppler run only where those tools are found.
 */
#include "codec/jbig2/jbig2_generic.h"
#include "codec/jbig2/jbig2_integer.h"
#include "jbig2_test_bitmaps.h"
#include "jbig2_test_regions.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Bitmap = JBig2BitmapHolder;

// Switches the decoders to their pixel-wise form for its lifetime.
struct GeneralForm {
    // The member initializer runs before the body, so the old flag is saved before it is
    // overwritten.
    explicit GeneralForm(bool on) : m_Saved(g_JBig2ForceGeneralForm) { g_JBig2ForceGeneralForm = on; }
    // Puts back the saved value rather than false, so guards can nest and a failing test cannot
    // leak its setting into the next one.
    ~GeneralForm() { g_JBig2ForceGeneralForm = m_Saved; }
    bool m_Saved;
};

// Our generic region decoding of coded data; the decoder's byte position after it in *end.
Bitmap DecodeGeneric(CJBig2_Module* module, const JBig2Bytes& data, int width, int height,
                     const JBig2TestGeneric& params, bool general, const CJBig2_Bitmap* skip = nullptr,
                     uint32_t* end = nullptr) {
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before DecodeArith runs.
    GeneralForm form(general);
    CJBig2_GenericRegionDecoder decoder;
    decoder.module = module;
    decoder.GBW = static_cast<uint32_t>(width);
    decoder.GBH = static_cast<uint32_t>(height);
    decoder.GBTEMPLATE = static_cast<uint8_t>(params.gbtemplate);
    decoder.TPGDON = params.tpgdon;
    // Both skip fields come from one pointer, so null turns skipping off. The bitmap is only
    // borrowed and must outlive the call.
    decoder.USESKIP = skip != nullptr;
    decoder.SKIP = skip;
    // All eight numbers, four x, y pairs, are copied whatever the template is; templates 1 to 3
    // have a single adaptive pixel and need just the first pair.
    for (int i = 0; i < 8; ++i) {
        decoder.GBAT[i] = params.at[i];
    }
    CJBig2_BitReader reader(module, data.data(), static_cast<uint32_t>(data.size()));
    CJBig2_ArithReader arith(module, &reader);
    // Template 0 forms its context from 16 pixels, hence 2^16 = 65536 entries; the other templates
    // use fewer pixels and fit in the same table. The zeroed start has to match the state the
    // encoder starts from, or the first decisions already differ.
    std::vector<CJBig2_ArithContext> contexts(65536, CJBig2_ArithContext{0, 0});
    Bitmap result(decoder.DecodeArith(&arith, contexts.data()));
    // Read after decoding and whether or not a bitmap came back, so callers can check how far a
    // decode went that produced no pixels.
    if (end) {
        *end = reader.GetBytePos();
    }
    return result;
}

// Counterpart of DecodeGeneric for refinement. The reference is borrowed and must stay alive
// during the call, and width and height are those of the region, which may differ from the
// reference's.
Bitmap DecodeRefinement(CJBig2_Module* module, const JBig2Bytes& data, int width, int height,
                        const CJBig2_Bitmap* reference, const JBig2TestRefinement& params, bool general) {
    GeneralForm form(general);
    CJBig2_RefinementRegionDecoder decoder;
    decoder.module = module;
    decoder.GRW = width;
    decoder.GRH = height;
    decoder.GRTEMPLATE = static_cast<uint32_t>(params.grtemplate);
    decoder.GRREFERENCE = reference;
    decoder.GRREFERENCEDX = params.dx;
    decoder.GRREFERENCEDY = params.dy;
    decoder.TPGRON = params.tpgron;
    for (int i = 0; i < 4; ++i) {
        // The decoder stores signed bytes, so offsets in the test parameters have to lie within
        // -128 to 127.
        decoder.GRAT[i] = static_cast<int8_t>(params.at[i]);
    }
    CJBig2_BitReader reader(module, data.data(), static_cast<uint32_t>(data.size()));
    CJBig2_ArithReader arith(module, &reader);
    // Refinement template 0 uses 13 context pixels, which gives 2^13 = 8192 entries; template 1
    // uses 10 and needs fewer.
    std::vector<CJBig2_ArithContext> contexts(8192, CJBig2_ArithContext{0, 0});
    return Bitmap(decoder.Decode(&arith, contexts.data()));
}

struct GenericCase {
    const char* name;
    int gbtemplate;
    bool tpgdon;
    std::vector<int> at;  // empty: nominal
};

// Offsets are listed as x, y pairs: four pairs for template 0, one pair for the others. Each
// template appears with nominal and with custom positions.
const GenericCase kGenericCases[] = {
    {"t0", 0, false, {}},
    {"t0 tpgdon", 0, true, {}},
    {"t0 custom at", 0, true, {-4, -1, 2, -2, -3, -2, 1, -3}},
    {"t1", 1, false, {}},
    {"t1 tpgdon custom at", 1, true, {-5, -2}},
    {"t2", 2, true, {}},
    {"t2 custom at", 2, false, {4, -3}},
    {"t3", 3, false, {}},
    {"t3 tpgdon custom at", 3, true, {-6, -1}},
};

// Nominal positions are filled in first and the case's list then overwrites the leading entries,
// so an empty list keeps them all. For template 1 with {-5, -2} just entries 0 and 1 change. A
// list may hold at most eight numbers, as DecodeGeneric reads no more.
JBig2TestGeneric GenericParams(const GenericCase& c) {
    JBig2TestGeneric params;
    params.gbtemplate = c.gbtemplate;
    params.tpgdon = c.tpgdon;
    JBig2TestNominalAt(c.gbtemplate, params.at);
    for (size_t i = 0; i < c.at.size(); ++i) {
        params.at[i] = c.at[i];
    }
    return params;
}

}  // namespace

// Each coding is a whole file jbig2dec must read back to the source; ours then reads the same
// coded data in both forms.
TEST(JBig2GenericRegion, TemplatesAgreeWithJbig2dec) {
    JBig2RecordingModule module;
    std::mt19937 random(45);
    for (const GenericCase& c : kGenericCases) {
        SCOPED_TRACE(c.name);
        // 75 pixels are nine whole bytes and 3 bits, so every row ends in a partly used byte.
        const JBig2TestImage source = JBig2TestRandomImage(75, 41, random, 0.3, 0.3);
        const JBig2TestGeneric params = GenericParams(c);
        const JBig2Bytes data = JBig2TestGenericData(source, params);
        // Both forms decode the same bytes, so a mismatch in just one of them points at that form
        // and not at the encoder.
        for (bool general : {false, true}) {
            EXPECT_EQ(JBig2ToImage(DecodeGeneric(&module, data, source.width, source.height, params, general).get()),
                      source)
                << "general " << general;
        }
        if (JBig2TestHaveJbig2dec()) {
            // Segment type 38 is an immediate generic region, which is drawn on the page directly.
            JBig2TestSegment region = JBig2TestSegmentOf(38, JBig2TestGenericSegment(source, params, false, data));
            EXPECT_EQ(JBig2TestJbig2dec(JBig2TestPageFile(source.width, source.height, {region})), source);
        }
    }
}

TEST(JBig2GenericRegion, MmrAgreesWithJbig2dec) {
    JBig2RecordingModule module;
    std::mt19937 random(7);
    // The widths cover a single pixel, rows that end mid-byte (17 and 203) and rows that fill
    // whole bytes (64).
    for (int width : {1, 17, 64, 203}) {
        SCOPED_TRACE(width);
        const JBig2TestImage source = JBig2TestRandomImage(width, 23, random, 0.4, 0.2);
        JBig2Bytes data = JBig2TestMmrData(source);
        // Stops the test on an empty coding: with at least one coded byte plus the one appended
        // below, data.size() - 2 cannot wrap.
        ASSERT_FALSE(data.empty());
        data.push_back(0x5A);  // a following byte the procedure leaves alone
        CJBig2_BitReader reader(&module, data.data(), static_cast<uint32_t>(data.size()));
        CJBig2_GenericRegionDecoder decoder;
        decoder.module = &module;
        decoder.MMR = 1;
        decoder.GBW = static_cast<uint32_t>(source.width);
        decoder.GBH = static_cast<uint32_t>(source.height);
        Bitmap bitmap(decoder.DecodeMMR(&reader));
        EXPECT_EQ(JBig2ToImage(bitmap.get()), source);
        // The two bounds pin where the reader may stop: within the last coded byte or right after
        // it. With 10 coded bytes the size here is 11, so the byte position is at most 10 and the
        // bit offset at least 72, the start of the tenth byte.
        EXPECT_LE(reader.GetBytePos(), data.size() - 1);
        EXPECT_GE(reader.GetBitOffset(), (data.size() - 2) * 8);
        if (JBig2TestHaveJbig2dec()) {
            // The appended byte is not part of the coding, so it is removed before the data goes
            // into a segment.
            data.pop_back();
            JBig2TestGeneric params;
            JBig2TestSegment region = JBig2TestSegmentOf(38, JBig2TestGenericSegment(source, params, true, data));
            EXPECT_EQ(JBig2TestJbig2dec(JBig2TestPageFile(source.width, source.height, {region})), source);
        }
    }
}

TEST(JBig2GenericRegion, SkippedPixelsStayWhiteAndCostNoDecoding) {
    JBig2RecordingModule module;
    std::mt19937 random(11);
    for (const GenericCase& c : kGenericCases) {
        SCOPED_TRACE(c.name);
        const JBig2TestImage skip = JBig2TestRandomImage(40, 30, random, 0.3);
        JBig2TestImage source = JBig2TestRandomImage(40, 30, random, 0.5, 0.2);
        // A skipped pixel decodes as 0, so the source must be 0 there for a round trip to be
        // possible: a mask value of 1 becomes 0 under the negation and clears the pixel, a 0
        // becomes 1 and keeps it.
        for (size_t i = 0; i < source.pixels.size(); ++i) {
            source.pixels[i] &= static_cast<uint8_t>(!skip.pixels[i]);
        }
        JBig2TestGeneric params = GenericParams(c);
        // The encoder gets the same mask as the decoder, because both must leave out the same
        // pixels; one extra decision on either side would put all later pixels out of step. Only a
        // pointer is stored, so the mask must outlive params.
        params.skip = &skip;
        const JBig2Bytes data = JBig2TestGenericData(source, params);
        const Bitmap skip_bitmap = JBig2FromImage(&module, skip);
        for (bool general : {false, true}) {
            EXPECT_EQ(JBig2ToImage(DecodeGeneric(&module, data, 40, 30, params, general, skip_bitmap.get()).get()), source);
        }
    }
}

// Arbitrary coded data reaches every context: both forms must still give the same bitmap.
TEST(JBig2GenericRegion, NominalFormEqualsGeneralFormOnAnyData) {
    JBig2RecordingModule module;
    std::mt19937 random(3);
    for (int round = 0; round < 6; ++round) {
        for (int gbtemplate = 0; gbtemplate < 4; ++gbtemplate) {
            for (bool tpgdon : {false, true}) {
                JBig2Bytes data(400);
                for (uint8_t& b : data) {
                    // Odd rounds use all byte values. Even rounds keep the low six bits, so no
                    // byte exceeds 0x3F and 0xFF, which the arithmetic decoder treats specially,
                    // does not occur.
                    b = static_cast<uint8_t>(random() & (round % 2 ? 0xFF : 0x3F));
                }
                const int width = 1 + static_cast<int>(random() % 90);
                const int height = 1 + static_cast<int>(random() % 30);
                JBig2TestGeneric params;
                params.gbtemplate = gbtemplate;
                params.tpgdon = tpgdon;
                JBig2TestNominalAt(gbtemplate, params.at);
                // Drawn in every round, even when it is not used, so the random sequence does not
                // depend on the choice below.
                const JBig2TestImage skip_image = JBig2TestRandomImage(width, height, random, 0.2);
                const Bitmap skip = JBig2FromImage(&module, skip_image);
                // Rounds 0 to 2 decode without a mask and rounds 3 to 5 with one. Each half
                // contains odd and even rounds, so both kinds of data are met either way.
                const CJBig2_Bitmap* use_skip = round >= 3 ? skip.get() : nullptr;
                const Bitmap nominal = DecodeGeneric(&module, data, width, height, params, false, use_skip);
                const Bitmap general = DecodeGeneric(&module, data, width, height, params, true, use_skip);
                // There is no source image for arbitrary bytes, so this shows that the forms
                // agree, not that either is right; the round trips in the other tests do that.
                EXPECT_EQ(JBig2ToImage(nominal.get()), JBig2ToImage(general.get()))
                    << "template " << gbtemplate << " tpgdon " << tpgdon << " " << width << "x" << height;
            }
        }
    }
}

TEST(JBig2GenericRegion, EdgeCases) {
    JBig2RecordingModule module;
    const JBig2Bytes data(64, 0x00);
    JBig2TestGeneric params;
    {
        SCOPED_TRACE("width 0: a bitmap without buffer, nothing read");
        // A start value that the helper has to overwrite, so the position check below cannot pass
        // on an untouched variable.
        uint32_t end = 99;
        Bitmap bitmap = DecodeGeneric(&module, data, 0, 5, params, false, nullptr, &end);
        ASSERT_TRUE(bitmap);
        EXPECT_FALSE(bitmap->HasBuffer());
        EXPECT_EQ(bitmap->m_nHeight, 5);
        CJBig2_BitReader reader(&module, data.data(), 64);
        CJBig2_ArithReader arith(&module, &reader);
        // Building the arithmetic decoder already takes bytes from the reader, so the baseline is
        // a fresh pair and not position 0. Equal positions mean the empty region consumed nothing
        // beyond that start-up.
        EXPECT_EQ(end, reader.GetBytePos());
        CJBig2_GenericRegionDecoder mmr;
        mmr.module = &module;
        mmr.MMR = 1;
        mmr.GBH = 5;
        // The two procedures differ on an empty width: DecodeArith above gives a bitmap object
        // without pixels, while DecodeMMR gives null.
        EXPECT_EQ(mmr.DecodeMMR(&reader), nullptr);
    }
    {
        SCOPED_TRACE("LTP on the first row gives a white row");
        JBig2TestImage source(30, 4);
        // Only row 1 has a black pixel. Row 0 equals the white row assumed above the region, so it
        // can be predicted although there is no earlier row to copy; rows 1 and 2 each differ from
        // the row before, and row 3 repeats row 2.
        source.Set(3, 1, 1);
        JBig2TestGeneric tp;
        tp.tpgdon = true;
        const JBig2Bytes coded = JBig2TestGenericData(source, tp);
        EXPECT_EQ(JBig2ToImage(DecodeGeneric(&module, coded, 30, 4, tp, false).get()), source);
    }
    {
        SCOPED_TRACE("adaptive pixels far outside the region read 0");
        std::mt19937 random(5);
        const JBig2TestImage source = JBig2TestRandomImage(20, 12, random);
        JBig2TestGeneric far;
        // Includes -128 and 127, the ends of the signed byte range. In a region 20 pixels wide
        // these x offsets leave it from every column.
        const int at[8] = {-128, -128, 127, -128, -128, -1, 100, -2};
        std::copy(at, at + 8, far.at);
        JBig2TestGeneric zero_at = far;  // pixels that are always 0 give the same contexts
        // These positions miss the region too: the largest x is 19, and 19 - 100 = -81, while 0 +
        // 100 is already past the right edge. Both sets therefore read 0 everywhere and must yield
        // identical coded bytes.
        const int inside[8] = {-100, -100, 100, -100, -100, -1, 100, -2};
        std::copy(inside, inside + 8, zero_at.at);
        EXPECT_EQ(JBig2TestGenericData(source, far), JBig2TestGenericData(source, zero_at));
        EXPECT_EQ(JBig2ToImage(DecodeGeneric(&module, JBig2TestGenericData(source, far), 20, 12, far, false).get()), source);
    }
    {
        SCOPED_TRACE("size limit");
        // 104857600 bytes: 800 bytes a row (6400 pixels) times 131072 rows.
        Bitmap bitmap = DecodeGeneric(&module, data, 6400, 131072, params, false);
        EXPECT_EQ(bitmap, nullptr);
        EXPECT_EQ(module.m_LastError,
                  "Generic region decoding procedure: Create Image Failed with width = 6400, height = 131072\n");
        // Cleared so that the search at the end of this block cannot be satisfied by the message
        // from the first failure.
        module.m_LastError.clear();
        CJBig2_GenericRegionDecoder huge;
        huge.module = &module;
        // As a signed 32-bit number this width is negative, and multiplied by 2 rows it is 2^32,
        // which wraps to 0 in 32 bits. Both procedures must return null for it.
        huge.GBW = 0x80000000u;
        huge.GBH = 2;
        CJBig2_BitReader reader(&module, data.data(), 64);
        CJBig2_ArithReader arith(&module, &reader);
        CJBig2_ArithContext contexts[65536] = {};
        EXPECT_EQ(huge.DecodeArith(&arith, contexts), nullptr);
        EXPECT_EQ(huge.DecodeMMR(&reader), nullptr);
        EXPECT_NE(module.m_LastError.find("Create Image Failed"), std::string::npos);
    }
}

struct RefinementCase {
    const char* name;
    int grtemplate;
    bool tpgron;
    std::vector<int> at;  // empty: nominal
    // Recorded disagreements of the tools with the source.
    bool jbig2dec_agrees = true;
    bool poppler_agrees = true;
};

// Typical prediction in refinement: jbig2dec 0.19 shares the template 1 prediction bit's
// context with the pixel context where only ref(1, 0) is set, not ref(0, 0) (the one pixel
// that differs from our template 0 choice, which jbig2dec shares); poppler reads none of the
// typical-prediction cases as coded, with any of the single-pixel prediction contexts tried,
// so it cannot decide.
const RefinementCase kRefinementCases[] = {
    {"t0", 0, false, {}},
    {"t0 tpgron", 0, true, {}, true, false},
    {"t0 custom at", 0, false, {1, -1, -2, 1}},
    {"t0 tpgron custom at", 0, true, {-2, -1, 0, 2}, true, false},
    {"t1", 1, false, {}},
    {"t1 tpgron", 1, true, {}, false, false},
};

// The reference is a generic region on the page; the refinement region refines that part of
// the page in place.
TEST(JBig2RefinementRegion, TemplatesAgreeWithJbig2dec) {
    JBig2RecordingModule module;
    std::mt19937 random(42);
    for (const RefinementCase& c : kRefinementCases) {
        SCOPED_TRACE(c.name);
        const JBig2TestImage reference = JBig2TestRandomImage(53, 37, random, 0.3, 0.5);
        JBig2TestImage source = reference;
        // At most 60 of the 53 x 37 = 1961 pixels change, so the source stays close to its
        // reference, the situation refinement coding is meant for.
        for (int i = 0; i < 60; ++i) {
            source.Set(static_cast<int>(random() % 53), static_cast<int>(random() % 37), random() & 1);
        }
        JBig2TestRefinement params;
        params.grtemplate = c.grtemplate;
        params.tpgron = c.tpgron;
        // As in GenericParams, the listed offsets replace the leading entries and an empty list
        // keeps the defaults of JBig2TestRefinement.
        for (size_t i = 0; i < c.at.size(); ++i) {
            params.at[i] = c.at[i];
        }
        const JBig2Bytes data = JBig2TestRefinementData(source, reference, params);
        const Bitmap ref = JBig2FromImage(&module, reference);
        for (bool general : {false, true}) {
            EXPECT_EQ(JBig2ToImage(DecodeRefinement(&module, data, 53, 37, ref.get(), params, general).get()), source)
                << "general " << general;
        }
        if (JBig2TestHaveJbig2dec()) {
            JBig2TestGeneric generic;
            JBig2TestSegment base = JBig2TestSegmentOf(38, JBig2TestGenericSegment(reference, generic, false,
                                                                  JBig2TestGenericData(reference, generic)));
            // Operator 4 is REPLACE. The refined region covers the reference already on the page,
            // and with OR, pixels that the refinement turned white would stay black.
            JBig2Bytes refine = JBig2TestRegionInfo(53, 37, 0, 0, 4);
            // Bit 0 holds the template and bit 1 the typical prediction switch, so template 1 with
            // prediction gives 3.
            refine.push_back(static_cast<uint8_t>(c.grtemplate | (c.tpgron ? 2 : 0)));
            // The segment carries adaptive offsets for template 0 alone; writing them for template
            // 1 would shift the start of the coded data. Each is a two's complement byte, so -1
            // becomes 0xFF.
            if (c.grtemplate == 0) {
                for (int a : params.at) {
                    refine.push_back(static_cast<uint8_t>(a));
                }
            }
            refine.insert(refine.end(), data.begin(), data.end());
            // Type 42 is an immediate refinement region. It names no other segment, so it takes
            // its reference from the page, where the base region was drawn.
            JBig2TestSegment refinement = JBig2TestSegmentOf(42, refine);
            const JBig2Bytes file = JBig2TestPageFile(53, 37, {base, refinement}, 0x40);
            // The flag is the expected outcome, not a permission to differ: a case recorded as
            // disagreeing also fails once the tool starts to agree, and the table then needs
            // updating.
            EXPECT_EQ(JBig2TestJbig2dec(file) == source, c.jbig2dec_agrees);
            // Nested under the jbig2dec check because the file is built there, so poppler is
            // consulted only when both tools are present.
            if (JBig2TestHavePoppler()) {
                EXPECT_EQ(JBig2TestPoppler(file, 53, 37) == source, c.poppler_agrees);
            }
        }
    }
}

// Offsets between region and reference, and region sizes that differ from the reference's.
TEST(JBig2RefinementRegion, OffsetsAndSizes) {
    JBig2RecordingModule module;
    std::mt19937 random(9);
    struct Case {
        int width, height, dx, dy, grtemplate;
    };
    // With 20 rows on each side, a dy of 19 or -19 leaves a single row of overlap: for 19, region
    // row 19 lies on reference row 0. The 33x18 and 27x25 regions differ from the 30x20 reference
    // in both directions.
    const Case cases[] = {{30, 20, 0, 3, 0}, {30, 20, 0, -4, 1}, {30, 20, 2, -1, 0}, {33, 18, -3, 2, 1},
                          {27, 25, 1, 1, 0}, {30, 20, 0, 19, 0}, {30, 20, 0, -19, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " dx " << c.dx << " dy " << c.dy);
        const JBig2TestImage reference = JBig2TestRandomImage(30, 20, random, 0.4, 0.3);
        // Drawn independently of the reference: the decoder must reproduce any source, however
        // badly the reference predicts it.
        const JBig2TestImage source = JBig2TestRandomImage(c.width, c.height, random, 0.4, 0.3);
        JBig2TestRefinement params;
        params.grtemplate = c.grtemplate;
        params.dx = c.dx;
        params.dy = c.dy;
        const JBig2Bytes data = JBig2TestRefinementData(source, reference, params);
        const Bitmap ref = JBig2FromImage(&module, reference);
        for (bool general : {false, true}) {
            EXPECT_EQ(JBig2ToImage(DecodeRefinement(&module, data, c.width, c.height, ref.get(), params, general).get()),
                      source);
        }
    }
}

TEST(JBig2RefinementRegion, NominalFormEqualsGeneralFormOnAnyData) {
    JBig2RecordingModule module;
    std::mt19937 random(8);
    for (int round = 0; round < 40; ++round) {
        JBig2Bytes data(300);
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(random() & (round % 2 ? 0xFF : 0x1F));
        }
        const int width = 1 + static_cast<int>(random() % 70);
        const int height = 1 + static_cast<int>(random() % 25);
        const JBig2TestImage reference = JBig2TestRandomImage(width, 1 + static_cast<int>(random() % 25), random,
                                                              0.5, 0.5);
        JBig2TestRefinement params;
        // Every third round uses template 1 and the first two of every four use typical
        // prediction. With the byte mask alternating by parity, any twelve consecutive rounds
        // contain all eight combinations.
        params.grtemplate = round % 3 == 0;
        params.tpgron = round % 4 < 2;
        // Within the reference's rows, where the nominal form does not clamp.
        const int span = 2 * reference.height - 1;
        // Gives offsets from -(height - 1) to height - 1: for 10 rows the span is 19, the
        // remainder 0 to 18 and the result -9 to 9. A one-row reference always gets 0, as do
        // rounds with typical prediction.
        params.dy = params.tpgron ? 0 : static_cast<int>(random() % static_cast<uint32_t>(span)) - (reference.height - 1);
        const Bitmap ref = JBig2FromImage(&module, reference);
        const Bitmap nominal = DecodeRefinement(&module, data, width, height, ref.get(), params, false);
        const Bitmap general = DecodeRefinement(&module, data, width, height, ref.get(), params, true);
        EXPECT_EQ(JBig2ToImage(nominal.get()), JBig2ToImage(general.get())) << "round " << round;
    }
}

TEST(JBig2RefinementRegion, EdgeCases) {
    JBig2RecordingModule module;
    std::mt19937 random(4);
    const JBig2TestImage reference = JBig2TestRandomImage(24, 10, random, 0.5, 0.3);
    const Bitmap ref = JBig2FromImage(&module, reference);
    {
        SCOPED_TRACE("GRREFERENCEDY 40 on 10 rows: the nominal form takes 0");
        const JBig2TestImage source = JBig2TestRandomImage(24, 10, random);
        JBig2TestRefinement at_zero;
        const JBig2Bytes data = JBig2TestRefinementData(source, reference, at_zero);
        JBig2TestRefinement far = at_zero;
        // The data was coded with offset 0 and must still decode to the source, which holds only
        // if the out-of-range offset has no effect.
        far.dy = 40;
        EXPECT_EQ(JBig2ToImage(DecodeRefinement(&module, data, 24, 10, ref.get(), far, false).get()), source);
        SCOPED_TRACE("with GRREFERENCEDX 1 the general form reads a white reference");
        JBig2TestRefinement shifted = far;
        // Passing false merely does not force the general form; a nonzero horizontal offset
        // selects it anyway. Region rows 0 to 9 then map to reference rows -40 to -31, all
        // outside, so the contexts equal those of a blank reference at offset 0.
        shifted.dx = 1;
        const JBig2Bytes white_ref = JBig2TestRefinementData(source, JBig2TestImage(24, 10), at_zero);
        EXPECT_EQ(JBig2ToImage(DecodeRefinement(&module, white_ref, 24, 10, ref.get(), shifted, false).get()), source);
    }
    {
        SCOPED_TRACE("TPGRON: a black neighbourhood gives black without decoding");
        // Only the border, whose neighbourhood reaches outside the reference, is coded.
        JBig2TestImage black(16, 6);
        std::fill(black.pixels.begin(), black.pixels.end(), 1);
        const Bitmap black_ref = JBig2FromImage(&module, black);
        JBig2TestRefinement params;
        params.tpgron = true;
        // Source and reference are identical, so prediction holds wherever it applies. Of the 96
        // pixels, the 14 x 4 = 56 inner ones have a full black neighbourhood and the 40 on the
        // border are decoded.
        const JBig2Bytes data = JBig2TestRefinementData(black, black, params);
        for (bool general : {false, true}) {
            EXPECT_EQ(JBig2ToImage(DecodeRefinement(&module, data, 16, 6, black_ref.get(), params, general).get()), black);
        }
    }
    {
        SCOPED_TRACE("empty and oversized regions");
        const JBig2Bytes data(16, 0);
        JBig2TestRefinement params;
        Bitmap empty = DecodeRefinement(&module, data, 0, 4, ref.get(), params, false);
        ASSERT_TRUE(empty);
        EXPECT_FALSE(empty->HasBuffer());
        // The same size that the generic decoder refuses: 800 bytes a row times 131072 rows.
        EXPECT_EQ(DecodeRefinement(&module, data, 6400, 131072, ref.get(), params, false), nullptr);
        EXPECT_EQ(module.m_LastError, "Generic refinement region decoding procedure: Create Image Failed with width = "
                                      "6400, height = 131072\n");
        SCOPED_TRACE("an absent reference reads white");
        const JBig2TestImage source = JBig2TestRandomImage(24, 10, random);
        const JBig2Bytes coded = JBig2TestRefinementData(source, JBig2TestImage(24, 10), params);
        // The bitmap states a size of 24x10 but has no pixel buffer, so the decoder cannot rely on
        // the dimensions alone before it reads the reference.
        CJBig2_Bitmap absent(&module, 24, 10, 0, nullptr);
        for (bool general : {false, true}) {
            EXPECT_EQ(JBig2ToImage(DecodeRefinement(&module, coded, 24, 10, &absent, params, general).get()), source);
        }
    }
}

TEST(JBig2IntegerDecoder, ValuesOutOfBandAndRange) {
    JBig2RecordingModule module;
    // Most values sit at the edges of the code's magnitude ranges, which begin at 0, 4, 20, 84,
    // 340 and 4436; 19 and 20, for instance, use different prefixes and bit counts. The last
    // entry, an empty optional, stands for the out-of-band signal.
    const std::vector<std::optional<int64_t>> values = {
        0, 1, -1, 3, 4, -4, 19, 20, 83, 84, -339, 340, 4435, 4436, -4436, 100000, -100000, INT32_MAX, INT32_MIN + 1,
        std::nullopt};
    CJBig2TestMqEncoder mq(kJBig2TestContexts);
    for (const auto& v : values) {
        JBig2TestEncodeInteger(mq, kIADH, v);
    }
    // The 32-bit range plus 4436 leaves int32.
    JBig2TestEncodeInteger(mq, kIADH, int64_t{INT32_MAX} + 1);
    const JBig2Bytes data = mq.Finish();
    CJBig2_BitReader reader(&module, data.data(), static_cast<uint32_t>(data.size()));
    CJBig2_ArithReader arith(&module, &reader);
    // One decoder reads the whole list because its contexts adapt from value to value, as the
    // encoder's did under kIADH. Values must be read in the order they were coded, and one wrong
    // decode can upset those after it.
    CJBig2_IntegerDecoder decoder(&module);
    for (const auto& v : values) {
        // 77 is not in the list, so a decoder that reports success without storing a value is
        // caught.
        int32_t value = 77;
        const int result = decoder.Decode(&arith, &value);
        if (v) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(value, *v);
        } else {
            EXPECT_EQ(result, 1);
        }
    }
    int32_t value = 0;
    // The return value tells three outcomes apart: 0 for a number, 1 for out-of-band and -1 for a
    // number that does not fit, here 2147483648, one above INT32_MAX.
    EXPECT_EQ(decoder.Decode(&arith, &value), -1);
}

TEST(JBig2IntegerDecoder, SymbolIds) {
    JBig2RecordingModule module;
    std::mt19937 random(2);
    for (int codelen : {0, 1, 3, 8, 12}) {
        SCOPED_TRACE(codelen);
        std::vector<uint32_t> ids(50);
        CJBig2TestMqEncoder mq(kJBig2TestContexts);
        for (uint32_t& id : ids) {
            // Keeps the low codelen bits: for length 3 the mask is 7 and ids run from 0 to 7.
            // Length 0 can express just id 0, and decoding must still store it.
            id = codelen ? static_cast<uint32_t>(random()) & ((1u << codelen) - 1) : 0;
            JBig2TestEncodeId(mq, codelen, id);
        }
        const JBig2Bytes data = mq.Finish();
        CJBig2_BitReader reader(&module, data.data(), static_cast<uint32_t>(data.size()));
        CJBig2_ArithReader arith(&module, &reader);
        // Made anew for each length, since the length fixes how many bits an id has and the
        // contexts must start fresh, like those of the new encoder.
        CJBig2_SymbolIdDecoder decoder(&module, static_cast<uint8_t>(codelen));
        for (uint32_t id : ids) {
            uint32_t value = 99;
            EXPECT_EQ(decoder.Decode(&arith, &value), 0);
            EXPECT_EQ(value, id);
        }
    }
    // Ids are returned in a uint32_t, which 40 bits would not fit. A constructor has no return
    // value, so the refusal shows in ok(), and callers must ask it before decoding.
    CJBig2_SymbolIdDecoder too_long(&module, 40);
    EXPECT_FALSE(too_long.ok());
}
