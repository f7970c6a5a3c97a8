// The document over the file parser: the page tree and its counts, the preview's built-in
// page, the rebuild by scanning, and every corpus file opened or refused cleanly.
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_parser.h"
#include "pdf_dump.h"
#include "support/kv_test_paths.h"
#include "support/pdf_builder.h"
#include "support/pdf_fault_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using kvtest::PdfBuilder;

namespace {

// The parser is given a pointer into bytes, so callers keep the file in a named string for as long
// as they read through the parser. The result is the parser's error code, 0 for success.
int Open(CPDF_Parser& parser, const std::string& bytes) {
    return parser.OpenFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                 0);
}

// A file that cannot be opened gives an empty string and no error. Binary mode keeps line ends as
// they are, which matters because PDF offsets count bytes.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A catalog (1) over the page tree node 2 with the given entries; further objects follow.
PdfBuilder Tree(const std::string& rootEntries) {
    // Objects 1 and 2 are taken, so callers number theirs from 3. The section is left open: a
    // caller adds its objects, then calls EndSection and Bytes.
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>").Object(2, "<< /Type /Pages " + rootEntries + " >>");
    pdf.Trailer("/Root 1 0 R");
    return pdf;
}

TEST(PageTree, CountsRepairOutOfRangeCounts) {
    struct {
        const char* count;
        int pages;
        int written;
    } cases[] = {{"0", 3, 3}, {"65535", 3, 3}, {"-4", 3, 3}, {"5", 5, 5}, {"2", 2, 2}};
    // Counts of 0, 65535 and -4 are replaced by the 3 pages found and written back into the node.
    // A count of 5 is wrong too but in range, and no higher than the five objects defined, so it
    // stands and pages 3 and 4 come back null. A count of 2 also stands and puts the third kid out
    // of reach.
    for (const auto& c : cases) {
        PdfBuilder pdf = Tree(std::string("/Kids [3 0 R 4 0 R 5 0 R] /Count ") + c.count);
        for (int n = 3; n <= 5; ++n) {
            pdf.Object(n, "<< /Type /Page /Parent 2 0 R >>");
        }
        std::string bytes = pdf.EndSection().Bytes();
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0) << c.count;
        CPDF_Document* doc = parser.GetDocument();
        ASSERT_EQ(doc->GetPageCount(), c.pages) << c.count;
        // Read after GetPageCount, so that a count repaired on the way is already in the
        // dictionary.
        EXPECT_EQ(doc->GetRoot()->GetDict("Pages")->GetInteger("Count"), c.written) << c.count;
        for (int i = 0; i < c.pages; ++i) {
            CPDF_Dictionary* page = doc->GetPage(i);
            // Null is turned into 0 to compare it as a number. Index 0 is object 3 and index 2 is
            // object 5; from index 3 on there is no kid left.
            EXPECT_EQ(page ? static_cast<int>(page->GetObjNum()) : 0, i < 3 ? i + 3 : 0) << c.count << " page " << i;
        }
        EXPECT_EQ(doc->GetPage(-1), nullptr);
        EXPECT_EQ(doc->GetPage(c.pages), nullptr);
    }
}

TEST(PageTree, PagesWithoutKidsIsTheOnlyPage) {
    std::string bytes = Tree("/MediaBox [0 0 10 10]").EndSection().Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    ASSERT_EQ(parser.GetDocument()->GetPageCount(), 1);
    // The page returned is the root node itself, object 2, although its Type says Pages.
    EXPECT_EQ(parser.GetDocument()->GetPage(0)->GetObjNum(), 2u);
}

TEST(PageTree, NestedNodesKidsNamingTheirParentAndDirectPages) {
    // 2: [6 (itself again: 2), 3 -> [4 5], direct page]; intermediate counts are wrong.
    PdfBuilder pdf = Tree("/Kids [2 0 R 6 0 R 3 0 R << /Type /Page /Direct true >>] /Count 0");
    pdf.Object(3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 0 >>")
        .Object(4, "<< /Type /Page >>")
        .Object(5, "<< /Type /Page >>")
        .Object(6, "<< /Type /Page >>");
    std::string bytes = pdf.EndSection().Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    CPDF_Document* doc = parser.GetDocument();
    // Counting does not skip the self-reference (it is a node whose count is being made: 0).
    ASSERT_EQ(doc->GetPageCount(), 4);
    // Looking pages up does skip the self-reference, so index 0 is object 6. Node 3 is replaced by
    // its kids 4 and 5, and the page written in place has no object number, hence 0. The count
    // agrees: 0 + 1 + 2 + 1 = 4.
    const uint32_t expected[] = {6, 4, 5, 0};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(doc->GetPage(i), nullptr) << i;
        EXPECT_EQ(doc->GetPage(i)->GetObjNum(), expected[i]) << i;
    }
    // A number of 0 does not say which dictionary came back, so the page is recognized by a key of
    // its own.
    EXPECT_TRUE(doc->GetPage(3)->KeyExist("Direct"));
}

TEST(PageTree, DeepTreesAreCutAtTheirLevelLimit) {
    // A chain of nodes 130 deep with out-of-range counts ends in one page.
    PdfBuilder pdf = Tree("/Kids [3 0 R] /Count 0");
    const int depth = 130;
    // Nodes 3 to 132 each hold the next number as their one kid, and object 133 is the page. The
    // zero counts force a walk down the chain, which stops at the level limit before it meets the
    // page, so the count stays 0.
    for (int n = 3; n < 3 + depth; ++n) {
        pdf.Object(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] /Count 0 >>");
    }
    pdf.Object(3 + depth, "<< /Type /Page >>");
    std::string bytes = pdf.EndSection().Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    EXPECT_EQ(parser.GetDocument()->GetPageCount(), 0);
}

TEST(PageTree, SharedKidsAreCountedOnceEachAndClamped) {
    // Each level's two kids share one Kids array: 2^40 paths, counted in linear time and
    // clamped to the number of objects in use.
    PdfBuilder pdf = Tree("/Kids [3 0 R 4 0 R] /Count 0");
    const int levels = 40;
    for (int level = 0; level < levels; ++level) {
        // A level takes three numbers: two nodes and the array they share. Level 0 has nodes 3 and
        // 4 with array 5, which names 6 and 7, the nodes of level 1. The last level's array is 122
        // and names 123 and 124, the two pages added after the loop.
        int a = 3 + 3 * level;
        int kids = a + 2;
        int next = a + 3;
        pdf.Object(a, "<< /Type /Pages /Kids " + std::to_string(kids) + " 0 R /Count 0 >>")
            .Object(a + 1, "<< /Type /Pages /Kids " + std::to_string(kids) + " 0 R /Count 0 >>")
            .Object(kids, "[" + std::to_string(next) + " 0 R " + std::to_string(next + 1) + " 0 R]");
    }
    pdf.Object(3 + 3 * levels, "<< /Type /Page >>").Object(4 + 3 * levels, "<< /Type /Page >>");
    std::string bytes = pdf.EndSection().Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // The page count is compared as unsigned. A sum that overflowed or went negative on the way
    // would not land on the number of objects in use.
    EXPECT_EQ(static_cast<uint32_t>(parser.GetDocument()->GetPageCount()), parser.CountObjectsInUse());
    EXPECT_NE(parser.GetDocument()->GetPage(0), nullptr);
}

// Page numbers of a document in order, 0 for a page that cannot be loaded.
std::vector<uint32_t> PageNumbers(CPDF_Document* doc) {
    std::vector<uint32_t> pages;
    for (int i = 0; i < doc->GetPageCount(); ++i) {
        CPDF_Dictionary* page = doc->GetPage(i);
        // A page written in place has object number 0 as well, so a 0 here does not prove that
        // loading failed. Tests that must tell the two apart call GetPage again and look for null.
        pages.push_back(page ? page->GetObjNum() : 0);
    }
    return pages;
}

TEST(PageTree, CountsTheTreeCannotBackFallBackToThePagesFound) {
    struct {
        const char* name;
        std::string bytes;
        std::vector<uint32_t> pages;
    } cases[] = {
        // Counts of 65,534 under a Size of one million: the two pages of the tree.
        {"bomb", kvtest::PdfFaultRowBytes("page_count_bomb"), {5, 6}},
        // A Count above the objects in use, the tree holding three pages.
        {"count_above_objects",
         Tree("/Kids [3 0 R 4 0 R 5 0 R] /Count 40")
             .Object(3, "<< /Type /Page >>")
             .Object(4, "<< /Type /Page >>")
             .Object(5, "<< /Type /Page >>")
             .EndSection()
             .Bytes(),
         {3, 4, 5}},
        // Pages written in place are pages beyond the objects in use.
        {"direct_pages",
         Tree("/Kids [<< /Type /Page >> << /Type /Page >> << /Type /Page >> << /Type /Page >>] /Count 0")
             .EndSection()
             .Bytes(),
         {0, 0, 0, 0}},
    };
    // The second tree states 40 pages with only five objects defined, so the stated count gives
    // way to the 3 pages found. The third has four pages and just two numbered objects, so a limit
    // by object count alone would lose real pages.
    for (auto& c : cases) {
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, c.bytes), 0) << c.name;
        CPDF_Document* doc = parser.GetDocument();
        ASSERT_EQ(doc->GetPageCount(), static_cast<int>(c.pages.size())) << c.name;
        EXPECT_EQ(PageNumbers(doc), c.pages) << c.name;
        for (int i = 0; i < doc->GetPageCount(); ++i) {
            // Tells pages written in place, which are numbered 0 but present, from pages that
            // could not be loaded.
            EXPECT_NE(doc->GetPage(i), nullptr) << c.name << " page " << i;
        }
    }
}

TEST(PageTree, PagesKeepTheirIndexPastOneThatCannotBeLoaded) {
    // Kids: a page missing from the file, then two pages; Count stated or counted.
    for (const char* count : {"3", "0"}) {
        // Object 7 is never defined. It must still hold index 0, or pages 3 and 4 would move down
        // by one. With a count of 0 the pages are counted again, and the missing kid has to be
        // included there too for the list to have three entries.
        std::string bytes = Tree(std::string("/Kids [7 0 R 3 0 R 4 0 R] /Count ") + count)
                                .Object(3, "<< /Type /Page >>")
                                .Object(4, "<< /Type /Page >>")
                                .EndSection()
                                .Bytes();
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0) << count;
        EXPECT_EQ(PageNumbers(parser.GetDocument()), (std::vector<uint32_t>{0, 3, 4})) << count;
    }
}

TEST(PageTree, AnEntryNamingAnotherObjectIsFoundByTheScan) {
    std::string bytes = kvtest::PdfFaultRowBytes("wrong_numbered_entry");
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // Read through the table, not rebuilt.
    EXPECT_NE(parser.GetLastXRefOffset(), 0u);
    CPDF_Document* doc = parser.GetDocument();
    EXPECT_EQ(PageNumbers(doc), (std::vector<uint32_t>{3, 4}));
    // The widths differ, 612 and 300, so this shows that each number leads to its own dictionary
    // and not merely that the numbers are right.
    EXPECT_EQ(doc->GetPage(0)->GetRect("MediaBox").right, 612.0f);
    EXPECT_EQ(doc->GetPage(1)->GetRect("MediaBox").right, 300.0f);
}

TEST(FileParser, AnObjectFoundByTheScanIsProbedWhereItIs) {
    // The entry of the form (5) points at the image (6).
    PdfBuilder pdf = Tree("/Kids [3 0 R] /Count 1");
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R >>")
        .Stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 m")
        .Stream(6, "/Type /XObject /Subtype /Image /Width 1 /Height 1", "x")
        .Object(7, "<< >>");
    // ForceOffset makes the table's entry for 5 point at object 6, whose header does not carry the
    // number 5. The parser can notice the mismatch from that and go looking for the real object.
    std::string bytes = pdf.ForceOffset(5, pdf.OffsetOf(6)).EndSection().Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    CPDF_Object* form = parser.GetDocument()->GetIndirectObjects().GetIndirectObject(5);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->GetDict()->GetString("Subtype"), CKV_BStringView("Form"));
    // Checked after the object was loaded: the entry no longer holds the forced offset but the
    // place where object 5 really starts.
    EXPECT_EQ(parser.GetObjectOffset(5), static_cast<uint32_t>(pdf.OffsetOf(5)));
    int bForm = 0;
    // The return value says that the stream could be judged, and bForm holds the verdict. A probe
    // at the forced offset would read the image's dictionary and answer 0.
    EXPECT_EQ(parser.IsFormStream(5, bForm), 1);
    EXPECT_EQ(bForm, 1);
}

TEST(PageTree, LookupsInAnyOrderGiveTheSamePages) {
    // Two levels of ten nodes of ten pages; pages are 100 + index.
    PdfBuilder pdf = Tree("/Kids [" + [] {
        std::string kids;
        for (int i = 0; i < 10; ++i) {
            kids += std::to_string(10 + i) + " 0 R ";
        }
        return kids;
    }() + "] /Count 100");
    for (int node = 0; node < 10; ++node) {
        std::string kids;
        for (int i = 0; i < 10; ++i) {
            // Node n holds pages 100 + 10n to 109 + 10n. Slot 7 of node 3, for example, is object
            // 137 and page index 37.
            kids += std::to_string(100 + node * 10 + i) + " 0 R ";
            pdf.Object(100 + node * 10 + i, "<< /Type /Page >>");
        }
        pdf.Object(10 + node, "<< /Type /Pages /Kids [" + kids + "] /Count 10 >>");
    }
    std::string bytes = pdf.EndSection().Bytes();
    for (bool forward : {true, false}) {
        // A new parser for each direction, so the backward pass cannot profit from anything the
        // forward pass left behind.
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0);
        CPDF_Document* doc = parser.GetDocument();
        ASSERT_EQ(doc->GetPageCount(), 100);
        for (int k = 0; k < 100; ++k) {
            int i = forward ? k : 99 - k;
            ASSERT_NE(doc->GetPage(i), nullptr) << i;
            EXPECT_EQ(doc->GetPage(i)->GetObjNum(), static_cast<uint32_t>(100 + i)) << i;
        }
    }
}

TEST(PageTree, RememberedDescentsGiveWhatTheRootGives) {
    // Pages 100..110 in order, below nodes of three levels mixed with pages at each level and
    // one node written in place: 2 -> [3 -> [100, 4 -> [101 102], 103], 104,
    // <<in place>> -> [105 106], 6 -> [7 -> [107], 108, 109], 110]. With stated counts that are
    // right, and with counts of 0 that the count makes again.
    for (bool rightCounts : {true, false}) {
        // Either the true count or 0 for every node, so that the same tree is tested with counts
        // taken as stated and with counts that must be made.
        auto count = [rightCounts](int n) { return " /Count " + std::to_string(rightCounts ? n : 0); };
        PdfBuilder pdf = Tree("/Kids [3 0 R 104 0 R << /Type /Pages /Kids [105 0 R 106 0 R]" + count(2) +
                              " >> 6 0 R 110 0 R]" + count(11));
        // The count of 4 is pages 100 and 103 plus the two below node 4. With 104, two pages in
        // the node written in place, three below node 6, and 110, the root has 4 + 1 + 2 + 3 + 1 =
        // 11.
        pdf.Object(3, "<< /Type /Pages /Kids [100 0 R 4 0 R 103 0 R]" + count(4) + " >>")
            .Object(4, "<< /Type /Pages /Kids [101 0 R 102 0 R]" + count(2) + " >>")
            .Object(6, "<< /Type /Pages /Kids [7 0 R 108 0 R 109 0 R]" + count(3) + " >>")
            .Object(7, "<< /Type /Pages /Kids [107 0 R]" + count(1) + " >>");
        for (int n = 100; n <= 110; ++n) {
            pdf.Object(n, "<< /Type /Page >>");
        }
        std::string bytes = pdf.EndSection().Bytes();
        // Forward, backward and two mixed orders. The mixed ones jump between subtrees and levels,
        // so a remembered position often lies after the page asked for or in another branch.
        const std::vector<std::vector<int>> orders = {
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
            {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
            {5, 2, 9, 0, 10, 6, 3, 7, 1, 8, 4},
            {1, 7, 3, 10, 2, 5, 8, 0, 6, 9, 4},
        };
        for (const std::vector<int>& order : orders) {
            // Each order starts with a new parser, so its first lookup has no earlier descent to
            // start from.
            CPDF_Parser parser;
            ASSERT_EQ(Open(parser, bytes), 0);
            CPDF_Document* doc = parser.GetDocument();
            ASSERT_EQ(doc->GetPageCount(), 11);
            for (int i : order) {
                CPDF_Dictionary* page = doc->GetPage(i);
                ASSERT_NE(page, nullptr) << rightCounts << " page " << i;
                EXPECT_EQ(page->GetObjNum(), static_cast<uint32_t>(100 + i)) << rightCounts << " page " << i;
            }
        }
    }
}

TEST(PreviewPage, BuiltInPageOpensFromMemory) {
    std::string bytes = ReadFile(KV_TestSourceDir() + "/app/resources/binary/preview_page.pdf");
    ASSERT_FALSE(bytes.empty());
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), PDFPARSE_ERROR_SUCCESS);
    CPDF_Document* doc = parser.GetDocument();
    // These numbers describe the resource as it is stored: object 6 is the page and the highest
    // number, 1 the catalog and 3 the information dictionary. Replacing the file means updating
    // them.
    EXPECT_EQ(parser.GetLastObjNum(), 6u);
    EXPECT_EQ(parser.GetRootObjNum(), 1u);
    EXPECT_EQ(parser.GetInfoObjNum(), 3u);
    ASSERT_EQ(doc->GetPageCount(), 1);
    CPDF_Dictionary* page = doc->GetPage(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetObjNum(), 6u);
    CKV_RealRect box = page->GetRect("MediaBox");
    // Width and height are taken as differences, so the box need not start at the origin. 612 by
    // 792 points is US Letter.
    EXPECT_EQ(box.right - box.left, 612.0f);
    EXPECT_EQ(box.top - box.bottom, 792.0f);
    EXPECT_NE(doc->GetInfo(), nullptr);
}

// ---- Rebuild ----

// Bytes of a file without cross-reference data: header, then body.
std::string Unindexed(const std::string& body) { return "%PDF-1.7\n" + body; }

// Uses objects 1 to 3 and has no trailer. Tests number their own objects from 4 and add the
// trailer where their case needs it.
const char kCatalogAndPage[] =
    "1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
    "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
    "3 0 obj <</Type/Page/Parent 2 0 R>> endobj\n";

TEST(Rebuild, FindsObjectHeadersByTheirShape) {
    struct {
        const char* name;
        const char* body;
        uint32_t objnum;
        bool found;
    } cases[] = {
        {"obj followed by a letter", "4 0 objx (a) endobj\n", 4, false},
        {"obj followed by a delimiter", "4 0 obj<</A 1>> endobj\n", 4, true},
        {"three numbers: the last two count", "7 5 0 obj (a) endobj\n", 5, true},
        {"three numbers: the first does not", "7 5 0 obj (a) endobj\n", 7, false},
        {"number above the limit", "16777217 0 obj (a) endobj\n", 16777217, false},
        {"digit runs saturate instead of wrapping", "4294967301 0 obj (a) endobj\n", 5, false},
    };
    // The saturation case writes 4294967301, which is 2^32 + 5, and asks for object 5, the number
    // it would become if 32-bit arithmetic wrapped. The limit case writes 16777217, which is 2^24
    // + 1.
    for (const auto& c : cases) {
        std::string bytes = Unindexed(std::string(kCatalogAndPage) + c.body + "trailer <</Root 1 0 R>>\n");
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0) << c.name;
        EXPECT_EQ(parser.GetObjectType(c.objnum) == PDF_XREF_FILE, c.found) << c.name;
    }
}

TEST(Rebuild, FindsHeadersAfterEveryWhitespaceByteAtEveryPlace) {
    // Headers after each whitespace byte at every alignment; the leading pad moves the file's
    // 4096-byte reads across every byte of the headers around them. A number that follows a
    // letter starts no header.
    std::vector<char> whites;
    // The bytes come from the parser's own test for whitespace, and the count below pins that set,
    // so a change to it shows up here first.
    for (int byte = 0; byte < 256; ++byte) {
        if (PDF_IsWhitespace(static_cast<uint8_t>(byte))) {
            whites.push_back(static_cast<char>(byte));
        }
    }
    ASSERT_EQ(whites.size(), 7u);  // NUL, TAB, LF, FF, CR, space and 0x80
    for (int pad = 0; pad < 40; ++pad) {
        std::string bytes = Unindexed(std::string(kCatalogAndPage) + std::string(static_cast<size_t>(pad), 'a'));
        struct Header {
            uint32_t objnum;
            size_t pos;  // 0: not a header
        };
        std::vector<Header> headers;
        uint32_t objnum = 100;
        // Each fill gives seven headers that count and one that does not, so 21 fills make 168
        // numbers for each pad, from 100 to 267.
        for (int fill = 0; fill <= 20; ++fill) {
            for (char white : whites) {
                bytes += std::string(static_cast<size_t>(fill), 'a') + white;
                // Taken after the whitespace byte was added, so it is the offset of the number's
                // first digit, which is where the object's entry must point.
                headers.push_back({objnum, bytes.size()});
                bytes += std::to_string(objnum++) + " 0 obj (x) endobj\n";
            }
            // One letter more than the fill, so that even at fill 0 a letter stands before the
            // number. Otherwise it would follow the previous line's newline and be a true header.
            // Position 0 can mark these because the file's first bytes are its PDF header.
            bytes += std::string(static_cast<size_t>(fill + 1), 'a');
            headers.push_back({objnum, 0});
            bytes += std::to_string(objnum++) + " 0 obj (x) endobj\n";
        }
        bytes += "trailer <</Root 1 0 R>>\n";
        // The file must be longer than one 4096-byte read, or no header would lie across the edge
        // between two reads.
        ASSERT_GT(bytes.size(), 4096u + 100u);
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0) << pad;
        for (const Header& h : headers) {
            EXPECT_EQ(parser.GetObjectType(h.objnum) == PDF_XREF_FILE, h.pos != 0) << pad << " " << h.objnum;
            if (h.pos) {
                EXPECT_EQ(parser.GetObjectOffset(h.objnum), h.pos) << pad << " " << h.objnum;
            }
        }
    }
}

TEST(Rebuild, RepeatedNumbersKeepTheFirstUntilATrailerIsMet) {
    const std::string first = "4 0 obj (first) endobj\n";
    const std::string second = "4 0 obj (second) endobj\n";
    // The array is never closed, so this later definition cannot be read whole and must not
    // replace the good one before it.
    const std::string damaged = "4 0 obj [(unterminated) \n";
    struct {
        const char* name;
        std::string body;
        const char* value;
    } cases[] = {
        {"before any trailer", first + second + "trailer <</Root 1 0 R>>\n", "first"},
        {"after a trailer", first + "trailer <</Root 1 0 R>>\n" + second, "second"},
        {"after a trailer, damaged", first + "trailer <</Root 1 0 R>>\n" + damaged, "first"},
        {"after a trailer, older generation", "4 1 obj (first) endobj\ntrailer <</Root 1 0 R>>\n" + second, "first"},
    };
    // Position and generation both decide. Before a trailer the first definition stays; after one
    // a later definition replaces it, unless it is damaged or has a lower generation, as when 4 0
    // follows 4 1.
    for (const auto& c : cases) {
        std::string bytes = Unindexed(std::string(kCatalogAndPage) + c.body);
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0) << c.name;
        CPDF_Object* obj = parser.GetDocument()->GetIndirectObjects().GetIndirectObject(4);
        EXPECT_EQ(CPDF_Object::StringOf(obj), CKV_BStringView(c.value)) << c.name;
    }
}

TEST(Rebuild, RepeatedTrailersAndHeadersAreEachReadOnce) {
    // Ten thousand of each: read once per candidate this opens at once; read on to the end
    // of the file at every candidate it took minutes.
    CPDF_Parser trailers;
    std::string bytes = kvtest::PdfRepeatedTrailers(10000);
    ASSERT_EQ(Open(trailers, bytes), 0);
    EXPECT_EQ(trailers.GetDocument()->GetPageCount(), 1);
    EXPECT_EQ(trailers.GetRootObjNum(), 1u);

    CPDF_Parser headers;
    std::string more = kvtest::PdfRepeatedHeaders(10000);
    ASSERT_EQ(Open(headers, more), 0);
    // The unfinished headers never read as objects; the whole definition after the trailer wins.
    CPDF_Dictionary* kept = CPDF_Object::DictOf(headers.GetDocument()->GetIndirectObjects().GetIndirectObject(4));
    ASSERT_NE(kept, nullptr);
    // The fallback of 0 makes a missing key fail in the same way as a false one.
    EXPECT_EQ(kept->GetBooleanOr("Kept", 0), 1);
}

TEST(Rebuild, LaterTrailersMergeIntoTheFirst) {
    std::string bytes = Unindexed(std::string(kCatalogAndPage) +
                                  "trailer <</Root 1 0 R /A 1 /B 1>>\n"
                                  "trailer <</B 2 /C 2>>\n"
                                  "trailer <</Root /Name /D 3>>\n"
                                  "trailer <</Root 99 0 R /E 4>>\n");
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // The second trailer has no Root and is merged: B changes from 1 to 2, C is added and A stays.
    // The third has a name as its Root and the fourth points at object 99, which does not exist.
    // Both are passed over whole, so D and E are missing too and the root is still object 1.
    CPDF_Dictionary* trailer = parser.GetTrailer();
    EXPECT_EQ(trailer->GetInteger("A"), 1);
    EXPECT_EQ(trailer->GetInteger("B"), 2);
    EXPECT_EQ(trailer->GetInteger("C"), 2);
    EXPECT_FALSE(trailer->KeyExist("D"));
    EXPECT_FALSE(trailer->KeyExist("E"));
    EXPECT_EQ(parser.GetRootObjNum(), 1u);
}

TEST(Rebuild, StartxrefAfterTheFirstTrailerIsKept) {
    // Too far from the end to be found there, the keyword is met by the rebuild.
    std::string bytes = Unindexed(std::string(kCatalogAndPage) + "trailer <</Root 1 0 R>>\nstartxref\n1234\n%%EOF\n" +
                                  std::string(5000, ' '));
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // The number is kept as it was read. Offset 1234 falls among the 5000 spaces at the end of the
    // file, where there is no table.
    EXPECT_EQ(parser.GetLastXRefOffset(), 1234u);
}

// ---- Every corpus file ----

TEST(CorpusFiles, OpenOrFailCleanly) {
    std::string root = KV_TestCorpusPath("pdf/qpdf");
    KV_REQUIRE_CORPUS(root);
    kvtest::PdfModules modules;
    int files = 0;
    for (const char* folder : {"qtest", "fuzz-extra"}) {
        // With an error code given, a folder that cannot be opened yields an empty range instead
        // of an exception. The file count at the end catches that case.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / folder, ec)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            // Counted before opening, so files that the parser refuses are included in the total.
            ++files;
            std::string bytes = ReadFile(entry.path().string());
            CPDF_Parser parser;
            int result = Open(parser, bytes);
            // A refusal is an accepted outcome for damaged files. The test asks only that opening
            // and reading come to an end without a crash.
            if (result != PDFPARSE_ERROR_SUCCESS) {
                continue;
            }
            // Every page and every object in use, as a reader would touch them.
            CPDF_Document* doc = parser.GetDocument();
            for (int i = 0; i < doc->GetPageCount(); ++i) {
                (void)doc->GetPage(i);
            }
            // Starts at 1 because entry 0 of a PDF cross-reference table is the head of the free
            // list and names no object.
            for (uint32_t n = 1; n < parser.GetXRefSize(); ++n) {
                // The stream probe runs only for objects that load; numbers that give null are
                // passed over.
                if (doc->GetIndirectObjects().GetIndirectObject(n)) {
                    int bForm = 0;
                    doc->IsFormStream(n, bForm);
                }
            }
        }
    }
    // Guards against a corpus that is incomplete or in the wrong place, with which the loops would
    // find little to do and the test would pass.
    EXPECT_GT(files, 600);
}

}  // namespace
