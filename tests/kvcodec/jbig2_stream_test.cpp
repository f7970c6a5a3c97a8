// The stream decoder and the module at their edges: segment headers, limits, page handling,
// the handlers' failures, and the module's buffers.
#include "codec/jbig2/jbig2_stream_decoder.h"
#include "jbig2_test_bitmaps.h"
#include "jbig2_test_halftone.h"
#include "jbig2_test_stream.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

// Builds small JBIG2 segment streams by hand, decodes them, and compares the status code, the
// reported message and the page pixels with the expected ones. The stream decoder tests go through
// Decode, which creates a decoder, asks it for a page and destroys it again, so no decoder state
// passes from one case to the next. The module tests check the caller's output buffer instead, or
// an optional image decoded from a whole file. Segment numbers tie the inputs together: regions
// name their dictionaries by number, so the first number given to a page decides which references
// in its body are right.
struct Outcome {
    int32_t code;
    JBig2TestImage page;
    std::string error;
};

// The decoder's own reading of an embedded stream (or a file, organisation 0).
Outcome Decode(const JBig2Bytes& data, const JBig2Bytes& globals = {}, int32_t organisation = JBIG2_EMBED_STREAM) {
    // Holds only the last message reported. It starts empty, which is why successful cases can
    // expect an empty error string.
    JBig2RecordingModule module;
    CJBig2_StreamDecoder* decoder = CJBig2_StreamDecoder::Create(&module, globals.empty() ? nullptr : globals.data(),
                                                                 static_cast<uint32_t>(globals.size()), data.data(),
                                                                 static_cast<uint32_t>(data.size()), organisation);
    // Starts as null so that a decode which yields no page becomes an empty image below. The
    // decoder is destroyed before the page is read and deleted, so the page has to belong to the
    // caller by then.
    CJBig2_Bitmap* page = nullptr;
    const int32_t code = decoder->DecodePage(&page);
    CJBig2_StreamDecoder::Destroy(decoder);
    Outcome outcome{code, JBig2ToImage(page), module.m_LastError};
    JBig2_Delete(page);
    return outcome;
}

using Segments = std::vector<JBig2TestSegment>;

// Works on its own copy of the first list, so the caller's list is unchanged. Segments are joined
// without renumbering; the callers start the page above the numbers already used.
Segments With(Segments first, const Segments& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// For a segment that goes straight into a stream, without JBig2TestPage to number it.
JBig2TestSegment Numbered(JBig2TestSegment segment, uint32_t number) {
    segment.number = number;
    return segment;
}

// A page of 16 x 8 with one generic region drawing the image.
Segments OnePage(const JBig2TestImage& image, uint32_t first = 0) {
    // The page segment takes the number `first` and the body follows from first + 1, which is what
    // references to body segments count on.
    return JBig2TestPage(first, 16, 8,
                         {JBig2TestSegmentOf(38, JBig2TestGenericRegion(image, JBig2TestNominal(0), false))});
}

JBig2TestImage Random(int w, int h, uint32_t seed) {
    // A new generator for each call makes the image depend on its size and seed alone, not on
    // which tests ran before.
    std::mt19937 random(seed);
    return JBig2TestRandomImage(w, h, random, 0.4);
}

// Segment data of a symbol dictionary header, arithmetic template 0, with its flags.
JBig2Bytes DictionaryHeader(uint16_t flags, uint32_t exported, uint32_t new_symbols) {
    CJBig2TestBitWriter out;
    out.BE16(flags);
    // Adaptive template pixels are present only when bit 0 (Huffman) is clear: 8 bytes for
    // template 0, 2 for the others. Flags 0 therefore give a header of 2 + 8 + 8 = 18 bytes, and
    // flags 0x0500 (template 1) one of 2 + 2 + 8 = 12. Refinement pixels are not written, so
    // callers leave bit 1 clear.
    if ((flags & 1) == 0) {
        const int8_t nominal[8] = {3, -1, -3, -1, 2, -2, -2, -2};
        for (int i = 0; i < (((flags >> 10) & 3) == 0 ? 8 : 2); ++i) {
            out.Byte(static_cast<uint8_t>(nominal[i]));
        }
    }
    // The segment ends after these two counts. A test that expects a particular header error thus
    // relies on that check being made before any symbol is decoded.
    out.BE32(exported);
    out.BE32(new_symbols);
    return out.Bytes();
}

}  // namespace

// Referred-to segment counts and the widths of their numbers.
TEST(JBig2StreamDecoder, SegmentHeaders) {
    const JBig2TestImage image = Random(16, 8, 1);
    struct Case {
        const char* name;
        uint32_t number;
        size_t referred;
        int32_t code;
        const char* error;
    };
    // The numbers sit on both sides of the width rule: up to 256 a reference takes 1 byte, up to
    // 65536 it takes 2, and above that 4. The counts also cover both forms of the count field, as
    // up to 4 references use the short form and 5 or more the long one.
    const Case cases[] = {
        {"64 referred-to segments are read", 100, 64, JBIG2_SUCCESS, ""},
        {"65 fail", 100, 65, JBIG2_ERROR_LIMIT, "Too many referred segments."},
        {"number 300 has 2-byte references", 300, 3, JBIG2_SUCCESS, ""},
        {"number 256 has 1-byte references", 256, 3, JBIG2_SUCCESS, ""},
        {"number 70000 has 4-byte references", 70000, 5, JBIG2_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ignored segment (type 1) refers to those below it, before the page.
        JBig2TestSegment ignored = JBig2TestSegmentOf(1, {9, 9});
        ignored.number = c.number;
        for (size_t i = 0; i < c.referred; ++i) {
            // Counts down from the segment's own number, so 100 with 64 references names 99 to 36.
            // None of these segments is in the stream, and the successful cases show that this
            // alone is no error for an ignored segment.
            ignored.referred.push_back(c.number - 1 - static_cast<uint32_t>(i));
        }
        const Outcome outcome = Decode(JBig2TestStream(With({ignored}, OnePage(image, c.number + 1))));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.error, c.error);
        if (c.code == JBIG2_SUCCESS) {
            EXPECT_EQ(outcome.page, image);
        }
    }
    // A reference to a later segment.
    JBig2TestSegment forward = JBig2TestSegmentOf(1, {}, {7});
    // The number and the reference are both 7, so this is the boundary of the rule that a
    // reference must be lower than the segment's own number: equality is already refused, with the
    // same code as a header that is cut off.
    forward.number = 7;
    const Outcome outcome = Decode(JBig2TestStream({forward}));
    EXPECT_EQ(outcome.code, JBIG2_ERROR_TOO_SHORT);
    EXPECT_EQ(outcome.error, "header too short.");
}

TEST(JBig2StreamDecoder, PagesAndLimits) {
    const JBig2TestImage image = Random(16, 8, 2);
    const JBig2Bytes generic = JBig2TestGenericRegion(image, JBig2TestNominal(0), false);
    // A region outside a page fails; a dictionary outside one is decoded.
    Outcome outcome = Decode(JBig2TestStream({JBig2TestSegmentOf(38, generic)}));
    EXPECT_EQ(outcome.code, JBIG2_ERROR_FATAL);
    EXPECT_EQ(outcome.error, "segment syntax error.");
    const std::vector<JBig2TestImage> symbols = {Random(3, 4, 3), Random(5, 4, 4)};
    JBig2TestText text;
    text.width = 16;
    text.height = 8;
    const std::vector<JBig2TestInstance> instances = {{0, 1, 1, false, {}, 0, 0}, {1, 9, 3, false, {}, 0, 0}};
    // Comes before the page information, and the text region in page 1 onwards refers to it as
    // segment 0.
    JBig2TestSegment dict = JBig2TestSegmentOf(0, JBig2TestDictionarySegment({}, symbols));
    outcome = Decode(JBig2TestStream(
        With({dict},
             JBig2TestPage(1, 16, 8, {JBig2TestSegmentOf(6, JBig2TestTextSegment(text, symbols, instances), {0})}))));
    EXPECT_EQ(outcome.code, JBIG2_SUCCESS);
    EXPECT_EQ(outcome.page, JBig2TestDrawText(text, symbols, instances));

    // A region reaching row 28 of a striped page 16 rows tall grows it, new rows of the default
    // pixel; the region is composed with XOR.
    const JBig2TestImage low = Random(6, 8, 5);
    // Height 0xFFFFFFFF means unknown, so the page starts with the stripe size in the low bits, 16
    // rows. The region is 8 rows tall and placed at row 20, which gives 20 + 8 = 28 rows. Page
    // flags 4 set the default pixel to 1.
    outcome = Decode(JBig2TestStream(JBig2TestPage(
        0, 20, 0xFFFFFFFF,
        {JBig2TestSegmentOf(38, JBig2TestPlaced(JBig2TestGenericRegion(low, JBig2TestNominal(1), false), 10, 20, 2))},
        4, 0x8000 | 16)));
    // These two stop the test at once, because the pixel comparison below means little on a page
    // of another size.
    ASSERT_EQ(outcome.code, JBIG2_SUCCESS);
    ASSERT_EQ(outcome.page.height, 28);
    JBig2TestImage expected(20, 28);
    std::fill(expected.pixels.begin(), expected.pixels.end(), uint8_t{1});
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 6; ++x) {
            // XOR with a background of 1 inverts the region: a pixel of 1 leaves 0 and a pixel of
            // 0 leaves 1. Everything outside the 6 x 8 area stays 1.
            expected.Set(10 + x, 20 + y, 1 - low.At(x, y));
        }
    }
    EXPECT_EQ(outcome.page, expected);

    // The limits and the handlers' header checks.
    JBig2Bytes wide = generic;
    // A region segment opens with its width as a big-endian 32-bit value, so these four bytes make
    // 0x80000000, which is negative once read as a signed number.
    wide[0] = 0x80;
    wide[1] = wide[2] = wide[3] = 0;
    JBig2TestPatterns one{{Random(2, 2, 6)}, 0, false};
    JBig2Bytes pattern_header = JBig2TestPatternDictSegment(one);
    // GRAYMAX lies at offset 3, after one byte each for the flags, the pattern width and the
    // pattern height. Only the number is replaced; the coded data still holds a single pattern, so
    // large values test the limit and not the decoding.
    auto gray_max = [&](uint32_t value) {
        JBig2Bytes data = pattern_header;
        const JBig2Bytes v = JBig2TestBE32(value);
        std::copy(v.begin(), v.end(), data.begin() + 3);
        return data;
    };
    JBig2TestHalftone h{4, 2, false, 0, false, 0, 0, 2, 1, 0, 0, 512, 0, {0, 0}};
    const JBig2Bytes halftone = JBig2TestHalftoneSegment(h, 1, 2, 2);
    struct Case {
        const char* name;
        Segments body;
        int32_t code;
        const char* error;
    };
    // Each body is placed in a page that starts at 10, so its segments are 11, 12 and so on, and
    // references such as {11, 12} mean the first two. The reference {3} is below the segment's own
    // number, so the header is accepted and the lookup is what fails. In the dictionary flags,
    // bits 4 and 5 select SDHUFFDW and bit 6 asks for a user table, which no referred segment
    // supplies.
    const Case cases[] = {
        {"width 0x80000000",
         {JBig2TestSegmentOf(38, wide)},
         JBIG2_ERROR_NEGATIVE_SIZE,
         "generic region segment : wrong data."},
        {"SDNUMEXSYMS 65536",
         {JBig2TestSegmentOf(0, DictionaryHeader(0, 65536, 1))},
         JBIG2_ERROR_LIMIT,
         "symbol dictionary segment : too many export/new symbols."},
        {"SDNUMNEWSYMS 65536",
         {JBig2TestSegmentOf(0, DictionaryHeader(0, 1, 65536))},
         JBIG2_ERROR_LIMIT,
         "symbol dictionary segment : too many export/new symbols."},
        {"SDHUFFDW 2",
         {JBig2TestSegmentOf(0, DictionaryHeader(1 | 2 << 4, 1, 1))},
         JBIG2_ERROR_FATAL,
         "symbol dictionary segment : SDHUFFDH=2 or SDHUFFDW=2 is not permitted."},
        {"SDHUFFBMSIZE user table missing",
         {JBig2TestSegmentOf(0, DictionaryHeader(1 | 1 << 6, 1, 1))},
         JBIG2_ERROR_FATAL,
         "symbol dictionary segment : SDHUFFBMSIZE can't find user supplied table."},
        {"GRAYMAX 65536",
         {JBig2TestSegmentOf(16, gray_max(65536))},
         JBIG2_ERROR_LIMIT,
         "pattern dictionary segment : too max gray max."},
        {"halftone referring to two segments",
         {JBig2TestSegmentOf(16, pattern_header), JBig2TestSegmentOf(16, pattern_header),
          JBig2TestSegmentOf(23, halftone, {11, 12})},
         JBIG2_ERROR_FATAL,
         "halftone region segment : refered to segment count not equals 1"},
        {"halftone referring to a generic region",
         {JBig2TestSegmentOf(36, generic), JBig2TestSegmentOf(23, halftone, {11})},
         JBIG2_ERROR_FATAL,
         "halftone region segment : refered to segment is not pattern dict"},
        {"Huffman text without symbols",
         {JBig2TestSegmentOf(6,
                             [] {
                                 // A Huffman text header for zero symbols, in a segment that
                                 // refers to no dictionary, so there is nothing to build symbol ID
                                 // codes from.
                                 JBig2TestText t;
                                 t.width = 4;
                                 t.height = 4;
                                 t.huffman = true;
                                 return JBig2TestTextHeader(t, 0, {});
                             }())},
         JBIG2_ERROR_FATAL,
         "text region segment: symbol ID huffman table decode failure!"},
        {"refinement of a dictionary only",
         {JBig2TestSegmentOf(0, JBig2TestDictionarySegment({}, symbols)),
          JBig2TestSegmentOf(42, {0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xAC}, {11})},
         JBIG2_ERROR_FATAL,
         "generic refinement region segment : can't find refered to intermediate region"},
        {"text region referring to nothing there",
         {JBig2TestSegmentOf(6, JBig2TestTextSegment(text, symbols, instances), {3})},
         JBIG2_ERROR_FATAL,
         "text region segment : can't find refered to segments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outcome = Decode(JBig2TestStream(JBig2TestPage(10, 16, 8, c.body)));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.error, c.error);
    }
    // Just within the limits: read (the data that follows is too short to decode, but no limit
    // stops it).
    EXPECT_NE(
        Decode(JBig2TestStream(JBig2TestPage(0, 16, 8, {JBig2TestSegmentOf(0, DictionaryHeader(0, 65535, 1))}))).code,
        JBIG2_ERROR_LIMIT);
    EXPECT_NE(Decode(JBig2TestStream(JBig2TestPage(0, 16, 8, {JBig2TestSegmentOf(16, gray_max(65535))}))).code,
              JBIG2_ERROR_LIMIT);
}

// A globals segment hides a page-stream segment of the same number.
TEST(JBig2StreamDecoder, GlobalsComeFirst) {
    // The two dictionaries have symbols of equal sizes but different pixels. The text region,
    // encoded against the page's symbols, therefore decodes with either one, and only the drawn
    // pixels tell which dictionary was used.
    const std::vector<JBig2TestImage> global_symbols = {Random(4, 5, 7), Random(6, 5, 8)};
    const std::vector<JBig2TestImage> page_symbols = {Random(4, 5, 9), Random(6, 5, 10)};
    JBig2TestText text;
    text.width = 20;
    text.height = 8;
    const std::vector<JBig2TestInstance> instances = {{0, 0, 1, false, {}, 0, 0}, {1, 8, 2, false, {}, 0, 0}};
    JBig2TestSegment globals = JBig2TestSegmentOf(0, JBig2TestDictionarySegment({}, global_symbols));
    // Page association 0 marks the segment as belonging to no single page. Its number equals that
    // of the dictionary in the page stream, which is the clash under test.
    globals.page = 0;
    const Segments page = With(
        {JBig2TestSegmentOf(0, JBig2TestDictionarySegment({}, page_symbols))},
        JBig2TestPage(1, 20, 8, {JBig2TestSegmentOf(6, JBig2TestTextSegment(text, page_symbols, instances), {0})}));
    const Outcome outcome = Decode(JBig2TestStream(page), JBig2TestStream({globals}));
    EXPECT_EQ(outcome.code, JBIG2_SUCCESS);
    EXPECT_EQ(outcome.page, JBig2TestDrawText(text, global_symbols, instances));
}

// Retained contexts carry over only into a dictionary coded alike.
TEST(JBig2StreamDecoder, RetainedContextsMustMatch) {
    const std::vector<JBig2TestImage> symbols = {Random(4, 5, 11)};
    JBig2TestDictionary dict;
    // The flags are a big-endian 16-bit field at the start of the data, so bit 1 of the first byte
    // is bit 9 of the flags.
    JBig2Bytes retaining = JBig2TestDictionarySegment(dict, symbols);
    retaining[0] |= 0x02;  // bit 9: retained
    JBig2TestDictionary huffman;
    huffman.huffman = true;
    JBig2Bytes huffman_retaining = JBig2TestDictionarySegment(huffman, symbols);
    huffman_retaining[0] |= 0x02;
    // Template 1, contexts used (bit 8).
    JBig2Bytes using_template_1 = DictionaryHeader(1 << 10 | 1 << 8, 1, 1);
    JBig2Bytes using_template_0 = DictionaryHeader(1 << 8, 1, 1);
    // In each pair the first dictionary becomes segment 1 and the second refers to it. The second
    // one is a bare header, so the mismatch has to be noticed before its symbols are decoded.
    for (const auto& [name, first, second] :
         {std::tuple{"template 0 into template 1", retaining, using_template_1},
          std::tuple{"huffman into arithmetic", huffman_retaining, using_template_0}}) {
        SCOPED_TRACE(name);
        const Outcome outcome = Decode(JBig2TestStream(
            JBig2TestPage(0, 16, 8, {JBig2TestSegmentOf(0, first), JBig2TestSegmentOf(0, second, {1})})));
        EXPECT_EQ(outcome.code, JBIG2_ERROR_FATAL);
        EXPECT_EQ(outcome.error, "symbol dictionary segment : retained contexts do not match.");
    }
}

// Data lengths past the end are taken to the end; the loop then stops.
TEST(JBig2StreamDecoder, DataLengthsPastTheEnd) {
    const JBig2TestImage image = Random(16, 8, 12);
    // A length past the end, and lengths that would wrap a 32-bit position.
    for (uint32_t data_length : {1000u, 0xFFFFFF00u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(data_length);
        Segments segments = OnePage(image);
        // This also makes the region the last segment, which the offset computed from the end of
        // the stream depends on.
        segments.pop_back();  // no end of page
        JBig2Bytes stream = JBig2TestStream(segments);
        // The region's length field lies 4 bytes before its data, at the end of the stream.
        const size_t region = stream.size() - segments.back().data.size();
        const JBig2Bytes length = JBig2TestBE32(data_length);
        std::copy(length.begin(), length.end(), stream.begin() + static_cast<ptrdiff_t>(region) - 4);
        // Has to come after the length is patched, since `region` was measured back from the old
        // end.
        stream.insert(stream.end(), 40, 0);  // bytes that would read as more segments
        const Outcome outcome = Decode(stream);
        EXPECT_EQ(outcome.code, JBIG2_SUCCESS);
        EXPECT_EQ(outcome.page, image);
    }
}

TEST(JBig2Module, DecodeStreamBuffers) {
    CCodec_Jbig2Module module;
    const JBig2TestImage image = Random(10, 5, 13);
    const JBig2Bytes stream = JBig2TestStream(
        JBig2TestPage(0, 10, 5, {JBig2TestSegmentOf(38, JBig2TestGenericRegion(image, JBig2TestNominal(2), false))}));
    // Width 10 with pitch 2: the rows are exact and the bytes after them untouched.
    JBig2Bytes buffer(5 * 2 + 16, 0xA5);
    ASSERT_TRUE(
        module.DecodeStream(10, 5, stream.data(), static_cast<int>(stream.size()), nullptr, 0, buffer.data(), 2));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 10; ++x) {
            // The module hands out inverted pixels, so a page pixel of 1 is a 0 bit, with the
            // leftmost pixel in the highest bit. For x = 9 that is byte 1 of the row, shifted
            // right by 6. The 6 padding bits of each row are not compared.
            EXPECT_EQ(1 - ((buffer[static_cast<size_t>(y) * 2 + x / 8] >> (7 - x % 8)) & 1), image.At(x, y));
        }
    }
    EXPECT_EQ(JBig2Bytes(buffer.begin() + 10, buffer.end()), JBig2Bytes(16, 0xA5));

    struct Case {
        const char* name;
        int width;
        unsigned height;
        JBig2Bytes stream;
        unsigned pitch;
        bool ok;
        uint8_t fill;  // every byte after success
    };
    // Page information alone, with no region: flags 4 set the default pixel to 1, and after
    // inversion every byte reads 0x00.
    const JBig2Bytes page_of_ones =
        JBig2TestStream({Numbered(JBig2TestSegmentOf(48, JBig2TestPageInformation(8, 2, 4)), 0)});
    // The shortest segment header takes 11 bytes, so 10 bytes hold no segment and the page stays
    // blank, which inverts to 0xFF. With width 8 and pitch 3, that fill covers the two padding
    // bytes of each row as well. The last case needs 3 bytes for 17 pixels but offers 2.
    const Case cases[] = {
        {"fewer than 11 bytes: an empty page", 8, 2, JBig2Bytes(10, 0), 3, true, 0xFF},
        {"0 bytes fail", 8, 2, {}, 3, false, 0},
        {"default pixel 1 reads black", 8, 2, page_of_ones, 1, true, 0x00},
        {"width 0", 0, 2, page_of_ones, 3, false, 0},
        {"negative width", -5, 2, page_of_ones, 3, false, 0},
        {"height 0", 8, 0, page_of_ones, 3, false, 0},
        {"pitch below the width", 17, 2, page_of_ones, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With height 0 only the 8 guard bytes remain.
        JBig2Bytes out(size_t{c.height} * c.pitch + 8, 0xA5);
        EXPECT_EQ(module.DecodeStream(c.width, c.height, c.stream.data(), static_cast<int>(c.stream.size()), nullptr, 0,
                                      out.data(), c.pitch),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(JBig2Bytes(out.begin(), out.end() - 8), JBig2Bytes(size_t{c.height} * c.pitch, c.fill));
        }
        // Checked for the refused calls too; what a failed call leaves in the rows before the
        // guard is not tested.
        EXPECT_EQ(JBig2Bytes(out.end() - 8, out.end()), JBig2Bytes(8, 0xA5));
    }
}

TEST(JBig2Module, DecodeFileAnswers) {
    const JBig2TestImage image = Random(16, 8, 14);
    const Segments page = OnePage(image);
    JBig2Bytes bad_id = JBig2TestOrganisedFile(page, JBig2TestOrganisation::kSequential);
    // Alters the fourth byte of the 8-byte file signature.
    bad_id[3] = 0x33;
    JBig2Bytes zero_pages = JBig2TestOrganisedFile(page, JBig2TestOrganisation::kSequential);
    // The page count follows the 8 signature bytes and one flags byte, at offsets 9 to 12, so this
    // is its lowest byte and 1 becomes 0. The file must still decode, so the count cannot be what
    // decides whether a page is read.
    zero_pages[12] = 0;  // a stated page count of 0
    // 10,000,000,000 pixels, about 1.25 GB even at one bit each.
    const Segments huge = JBig2TestPage(0, 100000, 100000, {});
    // The unknown height leaves the stripe size to set the first height, and here its low bits are
    // 0, so the page would start with no rows at all.
    const Segments no_stripe = JBig2TestPage(
        0, 16, 0xFFFFFFFF, {JBig2TestSegmentOf(38, JBig2TestGenericRegion(image, JBig2TestNominal(0), false))}, 0, 0x8000);
    struct Case {
        const char* name;
        JBig2Bytes file;
        std::optional<JBig2TestImage> expected;
    };
    const Case cases[] = {
        {"sequential", JBig2TestOrganisedFile(page, JBig2TestOrganisation::kSequential), image},
        {"page count 0", zero_pages, image},
        {"not a JBIG2 file", bad_id, std::nullopt},
        {"empty", {}, std::nullopt},
        {"only a header", JBig2TestOrganisedFile({}, JBig2TestOrganisation::kSequential), std::nullopt},
        // A page over the size limit has no buffer to hand out.
        {"page over the size limit", JBig2TestOrganisedFile(huge, JBig2TestOrganisation::kSequential), std::nullopt},
        {"unknown height with stripes of 0 rows", JBig2TestOrganisedFile(no_stripe, JBig2TestOrganisation::kSequential),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals checks both things at once: whether an image came back, and its
        // pixels if one did.
        EXPECT_EQ(JBig2TestDecodeFile(c.file), c.expected);
    }
}
