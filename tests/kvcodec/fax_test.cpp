#include "codec/fax_module.h"
#include "fax_test_support.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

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
// BlackIs1 decode to the page, to gs's own decoding and to the bit-by-bit reference.
TEST(FaxDecoder, MatchesGhostscriptStreams) {
    KV_REQUIRE_TOOL(kGhostscript);
    struct Case {
        FaxParams params;
        const FaxPage* page;
    };
    std::vector<Case> cases;
    std::vector<FaxFilterJob> encodes;
    for (const FaxPage& page : Pages()) {
        for (int K : {-1, 0, 4}) {
            for (int flags = 0; flags < 8; ++flags) {
                FaxParams p{K, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, page.width, page.height};
                if (K > 0 && !p.endOfLine) {
                    continue;  // gs then writes no tag bit on some rows; every row has one here
                }
                cases.push_back({p, &page});
                encodes.push_back({KV_FaxPageBits(page, p.blackIs1), "/CCITTFaxEncode", KV_FaxPostScriptParams(p), {}});
            }
        }
    }
    ASSERT_TRUE(KV_FaxGhostscriptRun(encodes));
    std::vector<FaxFilterJob> decodes;
    for (size_t i = 0; i < cases.size(); ++i) {
        decodes.push_back({encodes[i].output, "/CCITTFaxDecode", KV_FaxPostScriptParams(cases[i].params), {}});
    }
    ASSERT_TRUE(KV_FaxGhostscriptRun(decodes));
    for (size_t i = 0; i < cases.size(); ++i) {
        const FaxParams& p = cases[i].params;
        const FaxPage& page = *cases[i].page;
        SCOPED_TRACE(Describe(p, page));
        const Bytes& stream = encodes[i].output;
        ASSERT_FALSE(stream.empty());
        const Bytes lines = KV_FaxDecode(stream, p);
        EXPECT_EQ(KV_FaxPageFromLines(lines, page.width, page.height, p.blackIs1).bits, page.bits);
        EXPECT_EQ(KV_FaxPageFromLines(lines, page.width, page.height, false).bits, decodes[i].output);
        EXPECT_EQ(lines, KV_FaxReferenceDecode(stream, p));
        // Columns 0 takes the width argument; a width argument beside Columns is ignored.
        FaxParams byWidth = p;
        byWidth.columns = 0;
        byWidth.rows = 0;
        EXPECT_EQ(KV_FaxDecode(stream, byWidth, page.width, page.height), lines);
        EXPECT_EQ(KV_FaxDecode(stream, p, page.width + 9, page.height + 3), lines);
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
