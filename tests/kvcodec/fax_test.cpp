#include "codec/fax_module.h"
#include "fax_test_support.h"
#include "support/kv_failing_allocator.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

#include <string>
#include <vector>

namespace {

// Two end-of-line codes: the end of a Group 4 block.
constexpr uint8_t kEndOfBlock[] = {0x00, 0x10, 0x01};

// The pages every oracle run decodes: runs of every length class, text, an odd width and a
// row wider than 2560 pixels (extended make-up codes of both colours).
const std::vector<FaxPage>& Pages() {
    static const std::vector<FaxPage> pages = {
        KV_FaxRandomPage(203, 37, 1),
        KV_FaxTextPage(300, 64, "Fax text Hamburgefonstiv 0123"),
        KV_FaxRandomPage(6000, 6, 2, 300),
        KV_FaxRandomPage(17, 9, 3, 5),
    };
    return pages;
}

std::string Describe(const FaxParams& p, const FaxPage& page) {
    return "K " + std::to_string(p.K) + " EndOfLine " + std::to_string(p.endOfLine) + " ByteAlign " +
           std::to_string(p.byteAlign) + " BlackIs1 " + std::to_string(p.blackIs1) + " page " +
           std::to_string(page.width) + "x" + std::to_string(page.height);
}

// Streams made by ghostscript for K -1, 0 and 4 crossed with EndOfLine, EncodedByteAlign and
// BlackIs1, with gs's own decoding of each; made once.
struct GhostscriptCase {
    FaxParams params;
    const FaxPage* page;
    Bytes stream;
    Bytes rows;  // gs's decoding
};

const std::vector<GhostscriptCase>& GhostscriptCases() {
    static const std::vector<GhostscriptCase> cases = [] {
        std::vector<GhostscriptCase> made;
        std::vector<FaxFilterJob> encodes;
        for (const FaxPage& page : Pages()) {
            for (int K : {-1, 0, 4}) {
                for (int flags = 0; flags < 8; ++flags) {
                    FaxParams p{K, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, page.width, page.height};
                    if (K > 0 && !p.endOfLine) {
                        continue;  // gs then writes no tag bit on some rows; every row has one here
                    }
                    made.push_back({p, &page, {}, {}});
                    encodes.push_back(
                        {KV_FaxPageBits(page, p.blackIs1), "/CCITTFaxEncode", KV_FaxPostScriptParams(p), {}});
                }
            }
        }
        std::vector<FaxFilterJob> decodes;
        if (KV_FaxGhostscriptRun(encodes)) {
            for (size_t i = 0; i < made.size(); ++i) {
                decodes.push_back({encodes[i].output, "/CCITTFaxDecode", KV_FaxPostScriptParams(made[i].params), {}});
            }
        }
        if (!KV_FaxGhostscriptRun(decodes)) {
            return std::vector<GhostscriptCase>();
        }
        for (size_t i = 0; i < made.size(); ++i) {
            made[i].stream = encodes[i].output;
            made[i].rows = decodes[i].output;
        }
        return made;
    }();
    return cases;
}

// They decode to the page, to gs's rows and to the bit-by-bit reference's.
TEST(FaxDecoder, MatchesGhostscriptStreams) {
    KV_REQUIRE_TOOL(kGhostscript);
    const Bytes& text = Pages()[1].bits;
    ASSERT_GT(std::count(text.begin(), text.end(), 0xFF), 0);
    ASSERT_LT(std::count(text.begin(), text.end(), 0xFF), static_cast<long>(text.size() * 9 / 10));  // text drawn
    ASSERT_FALSE(GhostscriptCases().empty());
    for (const GhostscriptCase& c : GhostscriptCases()) {
        const FaxParams& p = c.params;
        const FaxPage& page = *c.page;
        SCOPED_TRACE(Describe(p, page));
        ASSERT_FALSE(c.stream.empty());
        const Bytes lines = KV_FaxDecode(c.stream, p);
        EXPECT_EQ(KV_FaxPageFromLines(lines, page.width, page.height, p.blackIs1).bits, page.bits);
        EXPECT_EQ(KV_FaxPageFromLines(lines, page.width, page.height, false).bits, c.rows);
        EXPECT_EQ(lines, KV_FaxReferenceDecode(c.stream, p));
        // Columns 0 takes the width argument; a width argument beside Columns is ignored.
        FaxParams byWidth = p;
        byWidth.columns = 0;
        byWidth.rows = 0;
        EXPECT_EQ(KV_FaxDecode(c.stream, byWidth, page.width, page.height), lines);
        EXPECT_EQ(KV_FaxDecode(c.stream, p, page.width + 9, page.height + 3), lines);
    }
}

// Damaged streams (bits flipped, truncated) decode as the reference does, answer at most Rows
// lines, read nothing outside the source (checked under ASan) and give gs's rows up to the
// first damaged row.
TEST(FaxDecoder, DamagedStreams) {
    KV_REQUIRE_TOOL(kGhostscript);
    ASSERT_FALSE(GhostscriptCases().empty());
    uint32_t seed = 5;
    auto random = [&seed](size_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<size_t>(seed >> 8) % bound;
    };
    for (const GhostscriptCase& c : GhostscriptCases()) {
        const FaxParams& p = c.params;
        const size_t pitch = static_cast<size_t>(p.columns + 31) / 32 * 4;
        // The source offset after each line of the clean stream.
        std::vector<int> ends;
        {
            CCodec_FaxModule module;
            std::unique_ptr<ICodec_ScanlineDecoder> decoder(
                module.CreateDecoder(c.stream.data(), static_cast<KV_DWORD>(c.stream.size()), 0, 0, p.K,
                                     p.endOfLine, p.byteAlign, p.blackIs1, p.columns, p.rows));
            for (int line = 0; line < p.rows && decoder->GetScanline(line); ++line) {
                ends.push_back(decoder->GetSrcOffset());
            }
        }
        for (int variant = 0; variant < 6; ++variant) {
            Bytes damaged = c.stream;
            size_t first = 0;  // first damaged byte
            if (variant < 4) {
                const int flips = variant == 3 ? 8 : 1;
                first = damaged.size();
                for (int i = 0; i < flips; ++i) {
                    const size_t bit = random(damaged.size() * 8);
                    damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
                    first = std::min(first, bit / 8);
                }
            } else {
                first = random(damaged.size());
                damaged.resize(first);
            }
            SCOPED_TRACE(Describe(p, *c.page) + " variant " + std::to_string(variant));
            const Bytes lines = KV_FaxDecode(damaged, p);
            EXPECT_LE(lines.size(), pitch * p.rows);
            EXPECT_EQ(lines, KV_FaxReferenceDecode(damaged, p));
            const FaxPage decoded = KV_FaxPageFromLines(lines, p.columns, p.rows, false);
            const size_t rowBytes = static_cast<size_t>(c.page->Pitch());
            for (size_t row = 0; row < ends.size() && static_cast<size_t>(ends[row]) < first; ++row) {
                ASSERT_GE(decoded.bits.size(), (row + 1) * rowBytes);
                EXPECT_TRUE(std::equal(decoded.bits.begin() + row * rowBytes, decoded.bits.begin() + (row + 1) * rowBytes,
                                       c.rows.begin() + row * rowBytes))
                    << "row " << row;
            }
        }
    }
}

}  // namespace

namespace {

// Pages for the encoder: every width from 1 to 40, text, and rows of 2561 pixels and more.
std::vector<FaxPage> EncoderPages() {
    std::vector<FaxPage> pages = Pages();
    for (int width = 1; width <= 40; ++width) {
        pages.push_back(KV_FaxRandomPage(width, 5, 100 + width, 1 + width / 3));
    }
    pages.push_back(KV_FaxRandomPage(2561, 4, 7, 2600));
    pages.push_back(KV_FaxRandomPage(5200, 3, 8, 5000));
    FaxPage white{2600, 2, Bytes(2 * 325, 0xFF)};
    FaxPage black{2600, 2, Bytes(2 * 325, 0x00)};
    pages.push_back(white);
    pages.push_back(black);
    return pages;
}

// The encoder writes what gs writes for K -1 without end-of-block, and its output decodes
// back to the page through gs and through the module's decoder.
TEST(FaxEncoder, MatchesGhostscriptAndRoundTrips) {
    KV_REQUIRE_TOOL(kGhostscript);
    const std::vector<FaxPage> pages = EncoderPages();
    std::vector<FaxFilterJob> jobs;
    std::vector<Bytes> ours;
    for (const FaxPage& page : pages) {
        FaxParams p{-1, false, false, false, page.width, page.height};
        ours.push_back(KV_FaxEncodeG4(page));
        jobs.push_back({page.bits, "/CCITTFaxEncode", KV_FaxPostScriptParams(p, false), {}});
        // gs's decoder leaves out the last rows unless an end-of-block code follows them.
        Bytes closed = ours.back();
        closed.insert(closed.end(), kEndOfBlock, std::end(kEndOfBlock));
        jobs.push_back({closed, "/CCITTFaxDecode", KV_FaxPostScriptParams(p), {}});
    }
    ASSERT_TRUE(KV_FaxGhostscriptRun(jobs));
    for (size_t i = 0; i < pages.size(); ++i) {
        const FaxPage& page = pages[i];
        SCOPED_TRACE("page " + std::to_string(page.width) + "x" + std::to_string(page.height));
        EXPECT_EQ(ours[i], jobs[2 * i].output);
        EXPECT_EQ(jobs[2 * i + 1].output, page.bits);
        FaxParams p{-1, false, false, false, page.width, page.height};
        EXPECT_EQ(KV_FaxPageFromLines(KV_FaxDecode(ours[i], p), page.width, page.height, false).bits, page.bits);
    }
}

}  // namespace

namespace {

// Runs the libtiff oracle script on the jobs in the scratch folder.
bool RunTiffOracle(CKV_OracleRun& run, const std::string& jobs) {
    run.Put("jobs.txt", jobs);
    return run.Run(std::string(kPython) + " '" + KV_TestSourceDir() + "/tests/kvcodec/fax_oracle.py' jobs.txt");
}

std::string PageJob(const std::string& command, const std::string& name, const FaxPage& page,
                    const std::string& options = "") {
    return command + " " + name + " " + std::to_string(page.width) + " " + std::to_string(page.height) + " " +
           options + "\n";
}

// The one strip of tiffcp's G3 (plain, 2-D, byte-aligned end-of-line codes) and G4 files
// decodes to the rows libtiff reads back.
TEST(FaxDecoder, MatchesLibtiffStrips) {
    KV_REQUIRE_TOOL(kTiffcp);
    KV_REQUIRE_PYTHON_MODULE("tifffile");
    struct Coding {
        const char* mode;
        FaxParams params;
    };
    const Coding codings[] = {
        {"g3", {0, true, false, false, 0, 0}},
        {"g3:2d", {1, true, false, false, 0, 0}},
        {"g3:fill", {0, true, true, false, 0, 0}},
        {"g4", {-1, false, false, false, 0, 0}},
    };
    CKV_OracleRun run;
    std::string jobs;
    for (size_t i = 0; i < Pages().size(); ++i) {
        run.Put("page" + std::to_string(i) + ".bin", Pages()[i].bits);
        jobs += PageJob("tiffcp", "page" + std::to_string(i), Pages()[i]);
    }
    ASSERT_TRUE(RunTiffOracle(run, jobs));
    for (size_t i = 0; i < Pages().size(); ++i) {
        const FaxPage& page = Pages()[i];
        for (const Coding& coding : codings) {
            SCOPED_TRACE(std::string(coding.mode) + " page " + std::to_string(page.width));
            const std::string name = "page" + std::to_string(i) + "." + coding.mode;
            const Bytes strip = run.Get(name + ".raw");
            ASSERT_FALSE(strip.empty());
            FaxParams p = coding.params;
            p.columns = page.width;
            p.rows = page.height;
            const Bytes lines = KV_FaxDecode(strip, p);
            EXPECT_EQ(KV_FaxPageFromLines(lines, page.width, page.height, false).bits, run.Get(name + ".rows"));
            EXPECT_EQ(lines, KV_FaxReferenceDecode(strip, p));
        }
    }
}

// fax2tiff, a second decoder of raw streams, reads the rows ours reads from gs's streams and
// from our encoder's.
TEST(FaxDecoder, ReadsWhatFax2tiffReads) {
    KV_REQUIRE_TOOL(kGhostscript);
    KV_REQUIRE_TOOL("/usr/bin/fax2tiff");
    KV_REQUIRE_PYTHON_MODULE("tifffile");
    struct Coding {
        FaxParams params;
        const char* options;
    };
    const Coding codings[] = {
        {{-1, false, false, false, 0, 0}, "-4"},
        {{0, true, false, false, 0, 0}, "-1"},
        {{0, true, true, false, 0, 0}, "-1 -A"},
        {{2, true, false, false, 0, 0}, "-2"},
    };
    std::vector<FaxFilterJob> encodes;
    std::vector<FaxParams> params;
    std::vector<const FaxPage*> pages;
    for (const FaxPage& page : Pages()) {
        for (const Coding& coding : codings) {
            FaxParams p = coding.params;
            p.columns = page.width;
            p.rows = page.height;
            params.push_back(p);
            pages.push_back(&page);
            encodes.push_back({page.bits, "/CCITTFaxEncode", KV_FaxPostScriptParams(p), {}});
        }
        params.push_back({-1, false, false, false, page.width, page.height});
        pages.push_back(&page);
        encodes.push_back({KV_FaxEncodeG4(page), "", "", {}});
    }
    std::vector<FaxFilterJob> gsJobs;
    for (const FaxFilterJob& job : encodes) {
        if (!job.filter.empty()) {
            gsJobs.push_back(job);
        }
    }
    ASSERT_TRUE(KV_FaxGhostscriptRun(gsJobs));
    CKV_OracleRun run;
    std::string jobs;
    for (size_t i = 0, g = 0; i < encodes.size(); ++i) {
        Bytes stream = encodes[i].filter.empty() ? encodes[i].input : gsJobs[g++].output;
        encodes[i].output = stream;
        const size_t coding = i % (std::size(codings) + 1);
        const char* options = coding < std::size(codings) ? codings[coding].options : "-4";
        if (encodes[i].filter.empty()) {
            stream.insert(stream.end(), kEndOfBlock, std::end(kEndOfBlock));  // read to the last row
        }
        run.Put("raw" + std::to_string(i), stream);
        jobs += PageJob("fax2tiff", "raw" + std::to_string(i), *pages[i], options);
    }
    ASSERT_TRUE(RunTiffOracle(run, jobs));
    for (size_t i = 0; i < encodes.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const FaxPage& page = *pages[i];
        const Bytes lines = KV_FaxDecode(encodes[i].output, params[i]);
        EXPECT_EQ(KV_FaxPageFromLines(lines, page.width, page.height, false).bits,
                  run.Get("raw" + std::to_string(i) + ".rows"));
    }
}

}  // namespace

namespace {

// Bytes of a text of 0 and 1 (spaces ignored), the last byte filled with zeros.
Bytes BitBytes(const std::string& text) {
    Bytes bytes;
    int count = 0;
    for (char c : text) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (count % 8 == 0) {
            bytes.push_back(0);
        }
        bytes.back() |= static_cast<uint8_t>((c - '0') << (7 - count % 8));
        ++count;
    }
    return bytes;
}

Bytes HexBytes(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Hand-made streams: the edge cases of the coding and the damaged codes that end a row.
TEST(FaxDecoder, EdgeCases) {
    static const std::string white3x100(96, 'F');
    const char* kWhite3x100 = white3x100.c_str();
    struct Case {
        const char* name;
        const char* bits;
        FaxParams params;
        const char* lines;  // hex, every line answered
    };
    const Case cases[] = {
        // An 8-pixel line is padded to 32 bits with white, or with 00 under BlackIs1.
        {"8 pixels", "0111 11 1011", {0, false, false, false, 8, 1}, "CFFFFFFF"},
        {"8 pixels BlackIs1", "0111 11 1011", {0, false, false, true, 8, 1}, "30000000"},
        // A leading end-of-line code is skipped; 10 zeros and a 1 are no end-of-line code.
        {"leading EOL", "000000000001 00110101 000101", {0, false, false, false, 8, 1}, "00FFFFFF"},
        {"10 zeros and 1", "00000000001 00110101 000101", {0, false, false, false, 8, 1}, "FFFFFFFF"},
        // A one-dimensional row (tag 1) becomes the reference of the next, two-dimensional, one.
        {"tag 1 updates reference", "1 00110101 000101 0 1 1", {1, false, false, false, 8, 2}, "00FFFFFF00FFFFFF"},
        // Rows wider than 2560: white 2560 + 1792 + 8, black 2560 + 1000 in one row of 7920.
        {"extended make-up codes",
         "000000011111 00000001000 10011 000000011111 0000001110100 00000010111 0101000 ",
         {0, false, false, false, 7920, 1}, ""},
        // A vertical code that puts a1 before the row start ends the row; the rest is white.
        {"a1 before the row", "001 00110101 011 1  010 1", {-1, false, false, false, 16, 3}, "0FFFFFFFFFFFFFFFFFFFFFFF"},
        // Make-up codes that never terminate stop once past Columns and end the row.
        {"endless make-up codes",
         "11011 11011 11011 11011 11011 11011 11011 11011 11011 11011 11011 11011",
         {0, false, false, false, 100, 3}, kWhite3x100},
        // A horizontal run that matches no code ends the row after the next 1 bit.
        {"no horizontal code", "001 0000000000001 1 1011 1", {-1, false, false, false, 8, 2}, "FFFFFFFFFFFFFFFF"},
        // Seven zeros end the row 12 bits after their start; an extension code is skipped.
        {"seven zeros and extension", "001 1011 011 0000000 11111  0000001 000 001 1011 011 1",
         {-1, false, false, false, 16, 2}, "F0FFFFFFF0FFFFFF"},
        // Bits that run out inside a code end the row; an exhausted source ends the image.
        {"bits run out", "001 1011 0", {-1, false, false, false, 8, 4}, "FFFFFFFF"},
        {"Rows 0 takes the height", "1 1 1 1", {-1, false, false, false, 8, 0}, "FFFFFFFFFFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = BitBytes(c.bits);
        const Bytes lines = KV_FaxDecode(source, c.params, 8, 3);
        EXPECT_EQ(lines, KV_FaxReferenceDecode(source, c.params.rows ? c.params : FaxParams{-1, false, false, false, 8, 3}));
        if (*c.lines) {
            EXPECT_EQ(lines, HexBytes(c.lines));
        }
    }
    // The wide row: white to 4360, black to 7920.
    FaxPage wide{7920, 1, Bytes(990, 0xFF)};
    std::fill(wide.bits.begin() + 545, wide.bits.end(), 0);
    EXPECT_EQ(KV_FaxPageFromLines(KV_FaxDecode(BitBytes(cases[5].bits), cases[5].params), 7920, 1, false).bits,
              wide.bits);
}

// Fill bits that are not all zeros switch byte alignment off for the rest of the decoder's
// life, across rewinds too.
TEST(FaxDecoder, FillBitsSwitchAlignmentOffForGood) {
    // Rows of 32 pixels: A black with fill 0000; B white 4, black 28; C white 1, black 31, followed
    // (unaligned) by D white 4, black 4, white 24; E white 13, black 19; F an end-of-line code and
    // white 32.
    const Bytes source = BitBytes("00110101 000001101010 0000  1011 000011001100  000111 000001101001  1011 011 0101000 "
                                  "000011 00001100111  000000000001 00011011");
    const FaxParams p{0, false, true, false, 32, 6};
    CCodec_FaxModule module;
    std::unique_ptr<ICodec_ScanlineDecoder> decoder(module.CreateDecoder(
        source.data(), static_cast<KV_DWORD>(source.size()), 32, 6, p.K, false, true, false, 32, 6));
    ASSERT_NE(decoder, nullptr);
    const Bytes expected = HexBytes("00000000F000000080000000F0FFFFFFFFF80000FFFFFFFF");
    for (int line = 0; line < 6; ++line) {
        const KV_BYTE* row = decoder->GetScanline(line);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Bytes(row, row + 4), Bytes(expected.begin() + 4 * line, expected.begin() + 4 * line + 4)) << line;
    }
    // After the rewind the fill bits after A are no longer skipped: the rows read as unaligned.
    const Bytes unaligned = KV_FaxReferenceDecode(source, FaxParams{0, false, false, false, 32, 6});
    for (int line = 0; line < 2; ++line) {
        const KV_BYTE* row = decoder->GetScanline(line);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Bytes(row, row + 4), Bytes(unaligned.begin() + 4 * line, unaligned.begin() + 4 * line + 4)) << line;
    }
    EXPECT_NE(Bytes(unaligned.begin() + 4, unaligned.begin() + 8), Bytes(expected.begin() + 4, expected.begin() + 8));
}

}  // namespace

namespace {

// Sizes that cannot make a line are refused; the PDF filter bounds them too, but the module
// must not rely on that.
TEST(FaxDecoder, CreateRefusesUnusableSizes) {
    struct Case {
        int width, height, columns, rows;
        bool made;
    };
    const Case cases[] = {
        {8, 8, 8, 8, true},        {8, 8, 0, 0, true},        {0, 8, 0, 8, false},
        {8, 8, -1, 8, false},      {-8, 8, 0, 8, false},      {8, 8, 8, -1, false},
        {8, -1, 8, 0, false},      {8, 0, 8, 0, true},        {8, 8, INT_MAX, 8, false},
        {8, 8, INT_MAX - 40, 8, false},  // the line fits, its change lists do not
    };
    const Bytes source = BitBytes("1 1 1");
    CCodec_FaxModule module;
    for (const Case& c : cases) {
        std::unique_ptr<ICodec_ScanlineDecoder> decoder(module.CreateDecoder(
            source.data(), static_cast<KV_DWORD>(source.size()), c.width, c.height, -1, false, false, false,
            c.columns, c.rows));
        EXPECT_EQ(decoder != nullptr, c.made) << c.width << " " << c.height << " " << c.columns << " " << c.rows;
        if (decoder) {
            EXPECT_EQ(decoder->GetWidth(), c.columns ? c.columns : c.width);
            EXPECT_EQ(decoder->GetHeight(), c.rows ? c.rows : c.height);
            EXPECT_EQ(decoder->CountComps(), 1);
            EXPECT_EQ(decoder->GetBPC(), 1);
        }
    }
}

TEST(FaxEncoder, EdgeCasesAndFailures) {
    // One white row of 8 pixels is a single vertical-0 code.
    FaxPage white{8, 1, Bytes{0xFF}};
    EXPECT_EQ(KV_FaxEncodeG4(white), Bytes{0x80});
    // A row of 0 pixels and no rows at all.
    EXPECT_EQ(KV_FaxEncodeG4(FaxPage{0, 3, {}}), Bytes{0xE0});
    EXPECT_EQ(KV_FaxEncodeG4(FaxPage{8, 0, {}}), Bytes{});

    CCodec_FaxModule module;
    const Bytes rows(64, 0x5A);
    struct Case {
        int width, height, pitch;
    };
    for (const Case& c : {Case{-1, 2, 4}, Case{8, -1, 4}, Case{17, 2, 2}, Case{INT_MAX, 1, INT_MAX}}) {
        KV_BYTE* out = reinterpret_cast<KV_BYTE*>(&module);
        KV_DWORD size = 7;
        EXPECT_FALSE(module.EncodeG4(rows.data(), c.width, c.height, c.pitch, out, size)) << c.width;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // An output that cannot grow at any of its steps fails whole.
    FaxPage page{1600, 100, Bytes(200 * 100, 0x55)};  // a checkerboard: about 60 KB of codes
    for (int y = 1; y < page.height; y += 2) {
        std::fill(page.bits.begin() + y * 200, page.bits.begin() + (y + 1) * 200, 0xAA);
    }
    long requests = 0;
    {
        CKV_FailingAllocatorScope counting;
        ASSERT_FALSE(KV_FaxEncodeG4(page).empty());
        requests = counting.Requests();
    }
    ASSERT_GT(requests, 3);
    for (long failAt = 1; failAt <= requests; ++failAt) {
        CKV_FailingAllocatorScope failing;
        failing.FailAt(failAt, true);
        KV_BYTE* out = nullptr;
        KV_DWORD size = 7;
        EXPECT_FALSE(module.EncodeG4(page.bits.data(), page.width, page.height, page.Pitch(), out, size)) << failAt;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

// The Group 4 row decoder of MMR data: from any bit position, in pieces, into rows of any
// pitch, with the position after the last row handed back.
TEST(FaxG4Rows, DecodesFromBitPositions) {
    const FaxPage& page = Pages()[1];
    const Bytes g4 = KV_FaxEncodeG4(page);
    for (int shift : {0, 3, 8, 13}) {
        // The stream behind `shift` bits of ones.
        Bytes source((g4.size() * 8 + shift + 7) / 8 + 1, 0);
        for (int i = 0; i < shift; ++i) {
            source[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        for (size_t i = 0; i < g4.size() * 8; ++i) {
            if ((g4[i / 8] >> (7 - i % 8)) & 1) {
                source[(i + shift) / 8] |= static_cast<uint8_t>(0x80 >> ((i + shift) % 8));
            }
        }
        for (int pitch : {0, page.Pitch() + 3}) {
            SCOPED_TRACE("shift " + std::to_string(shift) + " pitch " + std::to_string(pitch));
            const int stride = pitch ? pitch : page.Pitch();
            Bytes rows(static_cast<size_t>(stride) * page.height, 0x11);
            int64_t bitpos = shift;
            const int half = page.height / 2;
            Codec_FaxDecodeG4Rows(source.data(), static_cast<KV_DWORD>(source.size()), bitpos, rows.data(),
                                  page.width, half, pitch);
            Codec_FaxDecodeG4Rows(source.data(), static_cast<KV_DWORD>(source.size()), bitpos,
                                  rows.data() + static_cast<size_t>(half) * stride, page.width, page.height - half,
                                  pitch);
            // The pieces restart with a white reference row; the encoder's second half does not.
            for (int y = 0; y < half; ++y) {
                EXPECT_TRUE(std::equal(rows.begin() + y * stride, rows.begin() + y * stride + page.Pitch(),
                                       page.bits.begin() + y * page.Pitch()))
                    << "row " << y;
            }
            EXPECT_LE(bitpos, static_cast<int64_t>(source.size()) * 8);
            if (pitch) {
                EXPECT_EQ(rows[page.Pitch()], 0x11);  // bytes between rows are left alone
            }
        }
    }
    // The whole page in one call ends where the encoded bits end.
    Bytes rows(page.bits.size());
    int64_t bitpos = 0;
    Codec_FaxDecodeG4Rows(g4.data(), static_cast<KV_DWORD>(g4.size()), bitpos, rows.data(), page.width,
                          page.height, 0);
    EXPECT_EQ(rows, page.bits);
    EXPECT_EQ((bitpos + 7) / 8, static_cast<int64_t>(g4.size()));
    // Positions past the end, and unusable sizes, decode nothing out of bounds.
    bitpos = INT64_MAX;
    Codec_FaxDecodeG4Rows(g4.data(), static_cast<KV_DWORD>(g4.size()), bitpos, rows.data(), page.width, 2, 0);
    EXPECT_EQ(bitpos, static_cast<int64_t>(g4.size()) * 8);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.begin() + 2 * page.Pitch(), [](uint8_t b) { return b == 0xFF; }));
    bitpos = -5;
    Codec_FaxDecodeG4Rows(g4.data(), static_cast<KV_DWORD>(g4.size()), bitpos, rows.data(), page.width, 2, 1);
    EXPECT_EQ(bitpos, 0);
}

}  // namespace
