#include "codec/fax_module.h"
#include "fax_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
