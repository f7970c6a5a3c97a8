// The file parser: open results, cross-reference tables and streams, object streams, the
// cut of Prev loops, and the bounds on counts from the file.
#include "kvpdfapi/pdf_crypto.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_parser.h"
#include "support/kv_failing_allocator.h"
#include "support/pdf_builder.h"
#include "support/pdf_fault_rows.h"
#include "pdf_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using kvtest::PdfBuilder;

namespace {

// A catalog, a page tree node and one page: objects 1, 2 and 3.
PdfBuilder& AddOnePage(PdfBuilder& pdf) { return kvtest::PdfOnePage(pdf); }

// The smallest file that opens, with its cross-reference data in the given form. Xref::None leaves
// that data out, so such a file can only be opened by a rebuild.
std::string OnePage(PdfBuilder::Xref kind) {
    PdfBuilder pdf;
    return AddOnePage(pdf).EndSection(kind).Bytes();
}

// Returns the parser's result code, where 0 is success. The tests declare the bytes before the
// parser, so the buffer outlives the parser that was opened on it.
int Open(CPDF_Parser& parser, const std::string& bytes) {
    return parser.OpenFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                 0);
}

// Replaces the first occurrence of from by to (the same length keeps the offsets).
std::string Patch(std::string bytes, const std::string& from, const std::string& to) {
    // Text that is not found fails the test but gives the bytes back unchanged, so the caller goes
    // on without a bad index.
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
}

// The table record of object num in OnePage().
std::string TableRecord(int num) {
    // A second builder given the same objects puts them at the same offsets, so the record can be
    // worked out without reading the table. An offset of 15 would give "0000000015 00000 n", 18
    // characters, and a replacement of that length moves nothing else in the file.
    PdfBuilder probe;
    AddOnePage(probe);
    char record[32];
    std::snprintf(record, sizeof(record), "%010ld 00000 n", probe.OffsetOf(num));
    return record;
}

// One file and what opening it must give. The file is made by a function, so it is built inside
// the test that uses it, where a failed Patch is reported under that case's name.
struct OpenCase {
    const char* name;
    std::function<std::string()> make;
    int result;
    // Whether a cross-reference offset is known: read from the file, or found after the first
    // trailer of a rebuild that was not a fallback from broken cross-reference data.
    bool read;
};

// Holds no state: each case builds its own bytes and its own parser.
class OpenResults : public testing::TestWithParam<OpenCase> {};

// Runs once for each row of kOpenCases. The files that open all describe the same single page, so
// whether the parser read the cross-reference data or rebuilt it, the document must come out the
// same.
TEST_P(OpenResults, GiveTheResultAndPageOfTheFile) {
    const OpenCase& c = GetParam();
    std::string bytes = c.make();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), c.result);
    // A refused file has no page to look at. This also means that the read value of a failing case
    // is not compared.
    if (c.result != PDFPARSE_ERROR_SUCCESS) {
        return;
    }
    // This is what tells a file that was read as written from one rescued by a fallback, since
    // both open with 0 and show the same page.
    EXPECT_EQ(parser.GetLastXRefOffset() != 0, c.read);
    CPDF_Document* doc = parser.GetDocument();
    ASSERT_EQ(doc->GetPageCount(), 1);
    ASSERT_NE(doc->GetPage(0), nullptr);
    EXPECT_EQ(doc->GetPage(0)->GetObjNum(), 3u);
    EXPECT_EQ(doc->GetPage(0)->GetRect("MediaBox").right, 612.0f);
}

// The expected results are the numeric codes: 0 opens, and any other value refuses the file. Many
// rows damage one thing in a good file and still expect 0, because the parser then rebuilds the
// table from the objects it finds.
const OpenCase kOpenCases[] = {
    {"classic_table", [] { return OnePage(PdfBuilder::Xref::Table); }, 0, true},
    {"xref_stream", [] { return OnePage(PdfBuilder::Xref::Stream); }, 0, true},
    {"no_xref_is_rebuilt", [] { return OnePage(PdfBuilder::Xref::None); }, 0, false},
    {"header_at_1024",
     [] {
         // With 1024 bytes in front, the header starts at offset 1024, the last place where it is
         // still accepted. The next case puts it one byte further on and is refused.
         PdfBuilder pdf;
         pdf.Prefix(std::string(1024, ' '));
         return AddOnePage(pdf).EndSection().Bytes();
     },
     0, true},
    {"header_at_1025",
     [] {
         PdfBuilder pdf;
         pdf.Prefix(std::string(1025, ' '));
         return AddOnePage(pdf).EndSection().Bytes();
     },
     2, false},
    {"startxref_not_a_number",
     [] { return Patch(OnePage(PdfBuilder::Xref::Table), "startxref\n", "startxref\nx"); }, 2, false},
    {"startxref_too_far_from_the_end",
     [] { return OnePage(PdfBuilder::Xref::Table) + std::string(4100, ' '); }, 0, true},
    {"startxref_pointing_nowhere",
     [] {
         // Offset 5 lies before the first object, where no cross-reference section starts. The
         // parser falls back to a rebuild, which leaves the recorded offset at 0.
         PdfBuilder pdf;
         return AddOnePage(pdf).ForceStartxref(5).EndSection().Bytes();
     },
     0, false},
    {"prev_naming_itself",
     [] {
         PdfBuilder pdf;
         AddOnePage(pdf);
         // The position is taken after the objects and before EndSection, so it is the offset at
         // which the section itself is about to start. Taken earlier, Prev would name an object
         // instead of its own section.
         long self = pdf.Position();
         return pdf.ForcePrev(self).EndSection().Bytes();
     },
     0, false},
    {"size_zero", [] { return Patch(OnePage(PdfBuilder::Xref::Table), "/Size 4", "/Size 0"); }, 0, false},
    {"size_above_the_limit",
     [] {
         // 1048577 is 1048576 + 1, the smallest size past the limit. The size is refused but the
         // file is not: the rebuild still finds the three objects.
         PdfBuilder pdf;
         return AddOnePage(pdf).ForceSize(1048577).EndSection().Bytes();
     },
     0, false},
    {"size_as_a_reference", [] { return Patch(OnePage(PdfBuilder::Xref::Table), "/Size 4", "/Size 1 0 R"); }, 0,
     false},
    {"in_use_record_with_a_letter",
     [] { return Patch(OnePage(PdfBuilder::Xref::Table), TableRecord(1), "00000000x0 00000 n"); }, 0, false},
    {"no_trailer_after_a_rebuild",
     [] { return Patch(OnePage(PdfBuilder::Xref::Stream), "startxref", "startxreF"); },
     2, false},
    {"encrypted",
     [] {
         // The Encrypt dictionary has no password entries, so opening stops with 3 although the
         // cross-reference table itself is good.
         PdfBuilder pdf;
         AddOnePage(pdf).Trailer("/Root 1 0 R /Encrypt << /Filter /Standard /V 1 /R 2 >>");
         return pdf.EndSection().Bytes();
     },
     3, true},
    {"shorter_than_the_keyword", [] { return std::string("%PDF-1"); }, 2, false},
};

// The case names become part of the test names, so each must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(File, OpenResults, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// Either a null pointer or a zero size is enough to be refused. The same parser takes both calls,
// and no document is left behind by them.
TEST(FileParser, NullOrEmptyBufferIsAFormatError) {
    CPDF_Parser parser;
    uint8_t byte = 0;
    EXPECT_EQ(parser.OpenFromBuffer(nullptr, 10, 0), PDFPARSE_ERROR_FORMAT);
    EXPECT_EQ(parser.OpenFromBuffer(&byte, 0, 0), PDFPARSE_ERROR_FORMAT);
    EXPECT_EQ(parser.GetDocument(), nullptr);
}

// The prefix moves the whole file by 26 bytes, yet the offsets the parser reports are those the
// builder counts from the header. Code that needs a position in the buffer has to add the header
// offset, which is reported separately.
TEST(FileParser, OffsetsCountFromTheHeader) {
    PdfBuilder pdf;
    pdf.Prefix("garbage before the header\n");
    std::string bytes = AddOnePage(pdf).EndSection().Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    EXPECT_EQ(parser.GetSyntax().GetHeaderOffset(), pdf.HeaderOffset());
    EXPECT_EQ(parser.GetObjectOffset(2), static_cast<uint32_t>(pdf.OffsetOf(2)));
    EXPECT_EQ(parser.GetLastXRefOffset(), static_cast<uint32_t>(pdf.LastXrefOffset()));
}

TEST(FileParser, IncrementalUpdatesOverrideOlderSections) {
    for (auto kind : {PdfBuilder::Xref::Table, PdfBuilder::Xref::Stream}) {
        PdfBuilder pdf;
        AddOnePage(pdf).EndSection(kind);
        // The second section redefines only object 3. Objects 1 and 2 must still be found through
        // the older section, while the newest record wins for 3, which shows as a page width of
        // 100 instead of 612.
        pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>").EndSection(kind);
        std::string bytes = pdf.Bytes();
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0);
        EXPECT_EQ(parser.GetObjectOffset(3), static_cast<uint32_t>(pdf.OffsetOf(3)));
        EXPECT_EQ(parser.GetObjectOffset(1), static_cast<uint32_t>(pdf.Find("1 0 obj")));
        EXPECT_EQ(parser.GetDocument()->GetPage(0)->GetRect("MediaBox").right, 100.0f);
    }
}

TEST(FileParser, HybridUpdateOverridesOlderSections) {
    // The update's stream holds the new page; the update's own table is empty.
    PdfBuilder pdf;
    // The older section gives object 3 as a plain object in the file. The update moves it into
    // object stream 5, so both its type and its page width show which of the two records was kept.
    AddOnePage(pdf).EndSection();
    pdf.Compressed(5, 3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>").EndSection(PdfBuilder::Xref::Hybrid);
    std::string bytes = pdf.Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // A rebuild could also find a page, so the recorded offset is checked to show that the chain
    // itself was read.
    EXPECT_NE(parser.GetLastXRefOffset(), 0u);
    EXPECT_EQ(parser.GetObjectType(3), PDF_XREF_COMPRESSED);
    EXPECT_EQ(parser.GetDocument()->GetPage(0)->GetRect("MediaBox").right, 100.0f);
}

// Each row is a ready-made file of two sections in different forms. The form of the newest one
// decides what IsXRefStream answers, and objects held in object streams must keep their type
// whichever section lists them.
TEST(FileParser, ChainsMixingTablesAndStreamsAreFollowed) {
    struct {
        const char* row;
        bool stream;  // the newest section is a cross-reference stream
        // Numbers of the objects that must be recorded as held in an object stream.
        std::vector<int> compressed;
        float width;  // of the last page, replaced by the update
        int pages;
    } cases[] = {
        {"stream_over_table", true, {4, 5}, 100.0f, 1},
        {"table_over_stream", false, {1, 2, 3}, 300.0f, 2},
    };
    for (const auto& c : cases) {
        std::string bytes = kvtest::PdfFaultRowBytes(c.row);
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0) << c.row;
        // Read through the chain, not rebuilt; the older section's trailer is kept too.
        EXPECT_NE(parser.GetLastXRefOffset(), 0u) << c.row;
        EXPECT_EQ(parser.IsXRefStream(), c.stream) << c.row;
        for (int n : c.compressed) {
            EXPECT_EQ(parser.GetObjectType(n), PDF_XREF_COMPRESSED) << c.row << " object " << n;
        }
        CPDF_Document* doc = parser.GetDocument();
        ASSERT_EQ(doc->GetPageCount(), c.pages) << c.row;
        ASSERT_NE(doc->GetPage(c.pages - 1), nullptr) << c.row;
        EXPECT_EQ(doc->GetPage(c.pages - 1)->GetRect("MediaBox").right, c.width) << c.row;
        // Object 0 heads the free list, so the walk starts at 1. Each record that is not free must
        // lead to an object that loads, which catches entries that were merged from the two
        // sections with a wrong offset or container.
        for (uint32_t n = 1; n < parser.GetXRefSize(); ++n) {
            if (parser.GetObjectType(n) != PDF_XREF_FREE) {
                EXPECT_NE(doc->GetIndirectObjects().GetIndirectObject(n), nullptr) << c.row << " object " << n;
            }
        }
    }
}

TEST(FileParser, EveryObjectOfALargeObjectStreamIsFound) {
    std::string bytes = kvtest::PdfFaultRowBytes("objstm_20000");
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    CPDF_IndirectObjects& objects = parser.GetDocument()->GetIndirectObjects();
    // Looked up from the end, so that no lookup finds its entry by reading on from the last.
    for (int n = 20000 - 1; n >= 0; --n) {
        // Object 5 + n holds /I n, so object 20004 holds 19999. A lookup that lands on a
        // neighbouring entry still gives a dictionary, but with the wrong number in it.
        CPDF_Dictionary* dict = CPDF_Object::DictOf(objects.GetIndirectObject(5 + n));
        ASSERT_NE(dict, nullptr) << n;
        ASSERT_EQ(dict->GetInteger("I"), n);
    }
}

// The objects a document loads, from the file or from object streams, are made in blocks of
// the document's own and given back with it; one replaced or removed on the way frees what it
// owns at once, and a value stored into one lives on its own.
TEST(FileParser, LoadedObjectsShareBlocksAndAreFreedWithTheDocument) {
    constexpr int kObjects = 3000;
    for (PdfBuilder::Xref kind : {PdfBuilder::Xref::Table, PdfBuilder::Xref::Stream}) {
        PdfBuilder pdf;
        AddOnePage(pdf);
        for (int n = 0; n < kObjects; ++n) {
            // Each body mixes a number, an array of several types and a reference, so that small
            // objects of different kinds are made for every dictionary loaded.
            const std::string body = "<< /V " + std::to_string(n) + " /W [1 2.5 true null] /R 1 0 R >>";
            if (kind == PdfBuilder::Xref::Stream) {
                pdf.Compressed(4, 10 + n, body);
            } else {
                pdf.Object(10 + n, body);
            }
        }
        const std::string bytes = pdf.EndSection(kind).Bytes();
        // Counting starts once the bytes are built and before the parser exists. What the parser
        // and its document take is therefore counted in full, and has to be back when the inner
        // block ends.
        CKV_FailingAllocatorScope counting;
        {
            CPDF_Parser parser;
            ASSERT_EQ(Open(parser, bytes), 0);
            CPDF_IndirectObjects& objects = parser.GetDocument()->GetIndirectObjects();
            // Taken after opening, so the requests made for the table and the page tree do not
            // count against the limit below.
            const long before = counting.Requests();
            for (int n = 0; n < kObjects; ++n) {
                CPDF_Dictionary* dict = CPDF_Object::DictOf(objects.GetIndirectObject(10 + n));
                ASSERT_NE(dict, nullptr) << n;
                ASSERT_EQ(dict->GetInteger("V"), n);
                ASSERT_EQ(dict->GetArray("W")->GetNumber(1), 2.5f);
            }
            // Seven objects each, none of them a block of its own.
            EXPECT_LT(counting.Requests() - before, kObjects / 10);
            CPDF_Dictionary* first = CPDF_Object::DictOf(objects.GetIndirectObject(10));
            const long live = counting.LiveBlocks();
            // The old number sits in one of the document's blocks, which stays, so replacing it
            // frees nothing. The new name is made outside those blocks and adds its own two.
            first->SetAtName("V", "Replaced");
            EXPECT_EQ(counting.LiveBlocks(), live + 2) << "the name and its text";
            // Unlike the number from the file, the name owns separate blocks. Both go at once and
            // the new number takes one, so the count falls from live + 2 to live + 1.
            first->SetAtInteger("V", 7);
            EXPECT_EQ(counting.LiveBlocks(), live + 1) << "the name freed, the number made";
            // The array came from the document's blocks as well, so the count stays the same
            // although the key is gone.
            first->RemoveAt("W");
            EXPECT_EQ(counting.LiveBlocks(), live + 1);
            EXPECT_EQ(first->GetInteger("V"), 7);
            EXPECT_EQ(first->GetArray("W"), nullptr);
        }
        // The parser has gone out of scope here and its document with it, so any block still live
        // was leaked.
        EXPECT_EQ(counting.LiveBlocks(), 0);
    }
}

TEST(FileParser, PrevLoopThroughAnOlderSectionIsCut) {
    // The older section names the newer one as its Prev: the chain would never end.
    long newer = 999;
    std::string bytes;
    // The first section must name an offset that is known only once the second has been written,
    // so the file is rebuilt until the guess holds. If the first pass with 999 put the newer
    // section at 700, the second would write 700, which has as many digits, so nothing moves and
    // the loop ends.
    for (int pass = 0; pass < 4; ++pass) {
        PdfBuilder pdf;
        AddOnePage(pdf).ForcePrev(newer).EndSection();
        pdf.Object(4, "<< >>").EndSection();
        bytes = pdf.Bytes();
        if (pdf.LastXrefOffset() == newer) {
            break;
        }
        newer = pdf.LastXrefOffset();
    }
    // If the passes ran out without settling, newer would hold an offset that the first section
    // does not name, and there would be no loop to test.
    ASSERT_NE(bytes.find("/Prev " + std::to_string(newer)), std::string::npos);
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // The loop makes the parser drop the chain and rebuild, so no cross-reference offset is
    // recorded, but the page is still found.
    EXPECT_EQ(parser.GetLastXRefOffset(), 0u);
    EXPECT_EQ(parser.GetDocument()->GetPageCount(), 1);
}

TEST(FileParser, HybridFileReadsCompressedEntriesFromItsStream) {
    PdfBuilder pdf;
    // The catalog and the page tree node are plain objects, while the page and its resources sit
    // in object stream 5. Reading the classic table alone would therefore open the file but not
    // find the page.
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Compressed(5, 3, "<< /Type /Page /Parent 2 0 R /Resources 4 0 R >>")
        .Compressed(5, 4, "<< /Font << >> /Marker (in the object stream) >>")
        .Trailer("/Root 1 0 R")
        .EndSection(PdfBuilder::Xref::Hybrid);
    std::string bytes = pdf.Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // The main section is a table, so the file does not count as one with a cross-reference
    // stream, even though one was read for the compressed entries.
    EXPECT_FALSE(parser.IsXRefStream());
    EXPECT_EQ(parser.GetObjectType(3), PDF_XREF_COMPRESSED);
    // For a compressed object this value is the number of the object stream that holds it, not a
    // position in the file.
    EXPECT_EQ(parser.GetObjectOffset(3), 5u);
    EXPECT_EQ(parser.GetObjectType(5), PDF_XREF_OBJSTREAM);
    CPDF_Dictionary* page = parser.GetDocument()->GetPage(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetObjNum(), 3u);
    // The resources are a reference to another object in the same stream, so this checks that
    // references between compressed objects resolve.
    EXPECT_EQ(page->GetDict("Resources")->GetString("Marker"), CKV_BStringView("in the object stream"));
}

TEST(FileParser, ObjectStreamsWithACrossReferenceStream) {
    PdfBuilder pdf;
    // Even the catalog is compressed here, so nothing can be opened before the first object stream
    // has been read. The second page sits in stream 7, which makes one page tree draw on two
    // streams.
    pdf.Compressed(6, 1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Compressed(6, 2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
        .Compressed(6, 3, "<< /Type /Page /Parent 2 0 R >>")
        .Compressed(7, 4, "<< /Type /Page /Parent 2 0 R /Other true >>")
        .Trailer("/Root 1 0 R")
        .EndSection(PdfBuilder::Xref::Stream);
    std::string bytes = pdf.Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    EXPECT_TRUE(parser.IsXRefStream());
    CPDF_Document* doc = parser.GetDocument();
    ASSERT_EQ(doc->GetPageCount(), 2);
    EXPECT_EQ(doc->GetPage(1)->GetObjNum(), 4u);
    EXPECT_TRUE(doc->GetPage(1)->KeyExist("Other"));
    // Objects in object streams are not form streams, and are answered without a search.
    int bForm = 1;
    // The returned 1 says that the question could be answered, and the answer itself goes to
    // bForm. It starts as 1, so the 0 below must have been written by the call.
    EXPECT_EQ(parser.IsFormStream(3, bForm), 1);
    EXPECT_EQ(bForm, 0);
}

TEST(FileParser, AnObjectOfAStreamReadWhileAnotherOfItIsBeingRead) {
    // Object 5's /Length names object 6 of the same object stream: it is read in the middle
    // of reading 5, and neither read disturbs the other or the objects read after them.
    PdfBuilder pdf;
    // PDF does not allow a stream inside an object stream, but the parser accepts one, and its
    // /Length is what sets off the nested read.
    pdf.Compressed(8, 1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Compressed(8, 2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Compressed(8, 3, "<< /Type /Page /Parent 2 0 R >>")
        .Compressed(8, 5, "<< /Length 6 0 R >>\nstream\nabc\nendstream")
        .Compressed(8, 6, "3")
        .Compressed(8, 7, "(after)")
        .Trailer("/Root 1 0 R")
        .EndSection(PdfBuilder::Xref::Stream);
    std::string bytes = pdf.Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    CPDF_IndirectObjects& objects = parser.GetDocument()->GetIndirectObjects();
    CPDF_Object* stream = objects.GetIndirectObject(5);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->GetType(), PDFOBJ_STREAM);
    CPDF_StreamAccess data;
    data.LoadAllData(static_cast<CPDF_Stream*>(stream));
    // The three bytes show that the length came from object 6. Objects 6 and 7 and the page are
    // asked for afterwards, to show that the outer read went on from the right place.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize()), "abc");
    EXPECT_EQ(CPDF_Object::IntegerOf(objects.GetIndirectObject(6)), 3);
    EXPECT_EQ(CPDF_Object::StringOf(objects.GetIndirectObject(7)), CKV_BStringView("after"));
    EXPECT_EQ(parser.GetDocument()->GetPage(0)->GetObjNum(), 3u);
}

// Cross-reference stream records with widths 1 2 1: (type, field 2, field 3).
std::string XrefStreamFile(const std::string& records, int size, const std::string& widths = "1 2 1") {
    // A record is 1 + 2 + 1 = 4 bytes, so 24 bytes of records give /Index [0 6]. The count assumes
    // those widths even when a test passes others, which keeps /W the only thing that differs.
    const std::string index = std::to_string(records.size() / 4);
    PdfBuilder pdf;
    AddOnePage(pdf);
    // Taken before the stream is written, so startxref below points at the start of object 9, the
    // cross-reference stream itself.
    long xref = pdf.Position();
    std::string entries = "/Type /XRef /Size " + std::to_string(size) + " /Index [0 " + index + "] /W [" + widths + "] /Root 1 0 R";
    pdf.Stream(9, entries, records);
    // The ending is written by hand because EndSection would add a section of its own. It contains
    // no "trailer" keyword, so a stream that is refused leaves the parser with nothing to fall
    // back on.
    pdf.Raw("startxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return pdf.Bytes();
}

// Packs one record, with field 2 written high byte first: an offset of 300 becomes the bytes 1 and
// 44. Field 2 must stay below 65536 and field 3 below 256, or the upper bits are lost.
std::string Record(int type, int field2, int field3) {
    return std::string{static_cast<char>(type), static_cast<char>(field2 >> 8), static_cast<char>(field2 & 0xFF),
                       static_cast<char>(field3)};
}

TEST(FileParser, CrossReferenceStreamMarksObjectStreams) {
    PdfBuilder probe;
    AddOnePage(probe);
    // Records for objects 0 to 5. The offsets come from the probe and hold for the real file
    // because it starts with the same three objects. Object 4 is said to be in stream 5, while 5
    // itself is listed as free.
    std::string records = Record(0, 0, 0) + Record(1, static_cast<int>(probe.OffsetOf(1)), 0) +
                          Record(1, static_cast<int>(probe.OffsetOf(2)), 0) +
                          Record(1, static_cast<int>(probe.OffsetOf(3)), 0) + Record(2, 5, 0) + Record(0, 0, 0);
    std::string bytes = XrefStreamFile(records, 10);
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    ASSERT_TRUE(parser.IsXRefStream());
    EXPECT_EQ(parser.GetObjectType(4), PDF_XREF_COMPRESSED);
    EXPECT_EQ(parser.GetObjectOffset(4), 5u);
    // Being named as the container of object 4 marks object 5 as an object stream, whatever its
    // own record says.
    EXPECT_EQ(parser.GetObjectType(5), PDF_XREF_OBJSTREAM);
    EXPECT_EQ(parser.GetObjectOffset(3), static_cast<uint32_t>(probe.OffsetOf(3)));
    // The last number follows from /Size 10, although the records stop at object 5.
    EXPECT_EQ(parser.GetLastObjNum(), 9u);
}

// Refused streams leave the rebuild, which finds no "trailer" keyword in these files.
TEST(FileParser, BadCrossReferenceStreamsAreRefused) {
    PdfBuilder probe;
    AddOnePage(probe);
    // Four sound records, for the free head and the three objects. Each case below adds or changes
    // one thing, so a refusal can be traced to it.
    std::string good = Record(0, 0, 0) + Record(1, static_cast<int>(probe.OffsetOf(1)), 0) +
                       Record(1, static_cast<int>(probe.OffsetOf(2)), 0) +
                       Record(1, static_cast<int>(probe.OffsetOf(3)), 0);
    struct {
        const char* name;
        // In the first case the table has room for objects 0 to 9, so container 10 is the first
        // number outside it. In the last, 8388609 is 8388608 + 1, one past the limit for a stream,
        // which is higher than the one tried for a table above.
        std::string bytes;
    } cases[] = {
        {"container at the table size", XrefStreamFile(good + Record(2, 10, 0), 10)},
        {"field width above 8", XrefStreamFile(good, 10, "1 9 1")},
        {"negative field width", XrefStreamFile(good, 10, "1 -2 1")},
        {"two widths", XrefStreamFile(good, 10, "1 2")},
        {"size above the limit", XrefStreamFile(good, 8388609)},
    };
    for (const auto& c : cases) {
        CPDF_Parser parser;
        EXPECT_EQ(Open(parser, c.bytes), PDFPARSE_ERROR_FORMAT) << c.name;
        // A refused stream must not leave the parser marked as if it had read one.
        EXPECT_FALSE(parser.IsXRefStream()) << c.name;
    }
}

TEST(FileParser, TableRecordsOfZeroDigitsAreInUseAtOffsetZero) {
    // The record still ends in "n", so it counts as an object in use and not as a free one.
    std::string bytes = Patch(OnePage(PdfBuilder::Xref::Table), TableRecord(1), "0000000000 00000 n");
    // Object 1 is then unreachable: without a catalog the file is rebuilt.
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // After the rebuild object 1 has its real offset again. The conversion stops at the space
    // after the ten digits and reads them as decimal despite the leading zeros.
    EXPECT_EQ(parser.GetObjectOffset(1), static_cast<uint32_t>(std::stoul(TableRecord(1))));
}

TEST(FileParser, TableRecordFieldsAreReadAsLeadingDigits) {
    // Each field's value is its optional sign and leading digits; a generation saturates.
    const long offset = std::stol(TableRecord(1));
    char nine[16];
    // Nine digits leave room for a sign, so the signed record is still 18 characters long and the
    // rest of the table stays in place.
    std::snprintf(nine, sizeof(nine), "%09ld", offset);
    const std::string digits = TableRecord(1).substr(0, 10);
    struct Case {
        std::string record;
        uint16_t generation;
    };
    // Most rows vary the generation field only. "0001x" gives 1, since reading stops at the
    // letter, and "123456n" gives 65535, since the value is larger than 16 bits can hold. The last
    // row puts the sign in front of the offset instead.
    const Case cases[] = {
        {digits + " 00000 n", 0},       {digits + " 00007 n", 7},
        {digits + " 65535 n", 65535},   {digits + " +0003 n", 3},
        {digits + " 0001x n", 1},       {digits + " 123456n", 65535},
        {"+" + std::string(nine) + " 00012 n", 12},
    };
    for (const Case& c : cases) {
        std::string bytes = Patch(OnePage(PdfBuilder::Xref::Table), TableRecord(1), c.record);
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), 0) << c.record;
        // Shows that the odd record was accepted as it stands. A rebuild would find the right
        // offset too and hide a refusal.
        EXPECT_NE(parser.GetLastXRefOffset(), 0u) << c.record;
        EXPECT_EQ(parser.GetObjectOffset(1), static_cast<uint32_t>(offset)) << c.record;
        EXPECT_EQ(parser.GetObjectGenNum(1), c.generation) << c.record;
    }
}

TEST(FileParser, FirstFreeRecordIsObjectZeroWhateverItsSubsectionSays) {
    // The free record now claims to be object 5, and the other three follow in a subsection of
    // their own. The patch makes the file longer, but only after the objects and the start of the
    // table, so every offset still holds.
    std::string bytes = Patch(OnePage(PdfBuilder::Xref::Table), "xref\n0 4\n0000000000 65535 f\r\n",
                              "xref\n5 1\n0000000000 65535 f\r\n1 3\n");
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    EXPECT_NE(parser.GetLastXRefOffset(), 0u);
    // Had the record been stored as object 5, the table would have grown to 6 entries.
    EXPECT_EQ(parser.GetXRefSize(), 4u);
    EXPECT_EQ(parser.GetObjectType(3), PDF_XREF_FILE);
}

TEST(FileParser, SubsectionCountIsBoundedByTheFile) {
    // A count far beyond what the file holds neither allocates for it nor reads past the end.
    std::string bytes = Patch(OnePage(PdfBuilder::Xref::Table), "xref\n0 4\n", "xref\n0 999999999\n");
    CPDF_Parser parser;
    EXPECT_EQ(Open(parser, bytes), 0);
    // At 20 bytes a record, the claimed count would need a file of about 20 GB. The table must
    // stay within 1048576 entries however large the count is.
    EXPECT_LE(parser.GetXRefSize(), 0x100000u);
}

TEST(FileParser, ParsedObjectsKeepTheirNumbersAndReferences) {
    std::string bytes = OnePage(PdfBuilder::Xref::Table);
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    EXPECT_EQ(parser.GetRootObjNum(), 1u);
    // The trailer has no Info entry, which reads as object number 0.
    EXPECT_EQ(parser.GetInfoObjNum(), 0u);
    // Without encryption all permission bits are set and the user counts as the owner.
    EXPECT_EQ(parser.GetPermissions(), 0xFFFFFFFFu);
    EXPECT_EQ(parser.IsOwner(), 1);
    CPDF_Object* pages = parser.GetDocument()->GetIndirectObjects().GetIndirectObject(2);
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->GetObjNum(), 2u);
    // A number outside the table, or a deleted one, is not found.
    EXPECT_EQ(parser.ParseIndirectObject(nullptr, 1000, nullptr), nullptr);
    // Deleting marks the record as free, and a later parse of that number gives null, just as for
    // a number the table never had.
    parser.DeleteIndirectObject(3);
    EXPECT_EQ(parser.GetObjectType(3), PDF_XREF_FREE);
    EXPECT_EQ(parser.ParseIndirectObject(nullptr, 3, nullptr), nullptr);
}

TEST(FileParser, IdentifierStringsComeFromTheTrailer) {
    PdfBuilder pdf;
    // The ID is a reference to an array instead of the array itself, so reading the two strings
    // has to resolve object 4 first. One string is written in hex and the other as text, to cover
    // both forms.
    AddOnePage(pdf).Object(4, "[<0102> (second)]").Trailer("/Root 1 0 R /ID 4 0 R").EndSection();
    std::string bytes = pdf.Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    EXPECT_EQ(parser.GetDocument()->GetFirstID(), CKV_BString("\x01\x02", 2));
    EXPECT_EQ(parser.GetDocument()->GetSecondID(), CKV_BStringView("second"));
}

TEST(FileParser, FormStreamProbeSearchesBetweenRecordedOffsets) {
    PdfBuilder pdf;
    // Object 4 is a form and object 5 an image, and both have another object after them in the
    // file, so each search has a recorded offset to end at.
    AddOnePage(pdf)
        .Stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 m")
        .Stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1", "x")
        .Stream(6, "/Subtype /Form", "last")
        .EndSection();
    std::string bytes = pdf.Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, bytes), 0);
    // -1 is neither answer, so a call that leaves bForm alone is noticed.
    int bForm = -1;
    EXPECT_EQ(parser.IsFormStream(4, bForm), 1);
    EXPECT_EQ(bForm, 1);
    EXPECT_EQ(parser.IsFormStream(5, bForm), 1);
    EXPECT_EQ(bForm, 0);
    // A number far outside the table still gets an answer, and the answer is no.
    EXPECT_EQ(parser.IsFormStream(100, bForm), 1);
    EXPECT_EQ(bForm, 0);
    // The document answers from what it holds once the object is loaded.
    CPDF_Document* doc = parser.GetDocument();
    // Loading the object first is what moves the question from a search of the file to the object
    // in memory. Both ways must agree for the form and for the image.
    ASSERT_NE(doc->GetIndirectObjects().GetIndirectObject(4), nullptr);
    EXPECT_EQ(doc->IsFormStream(4, bForm), 1);
    EXPECT_EQ(bForm, 1);
    ASSERT_NE(doc->GetIndirectObjects().GetIndirectObject(5), nullptr);
    EXPECT_EQ(doc->IsFormStream(5, bForm), 1);
    EXPECT_EQ(bForm, 0);
}

TEST(FileParser, ReopeningClosesThePreviousFile) {
    // The two files hold the same page but differ in the form of their cross-reference data, so
    // IsXRefStream shows whether anything of the previous file is left in the parser.
    std::string first = OnePage(PdfBuilder::Xref::Table);
    std::string second = OnePage(PdfBuilder::Xref::Stream);
    CPDF_Parser parser;
    ASSERT_EQ(Open(parser, first), 0);
    ASSERT_EQ(Open(parser, second), 0);
    EXPECT_TRUE(parser.IsXRefStream());
    EXPECT_EQ(parser.GetDocument()->GetPageCount(), 1);
    // The third opening goes through a file object instead of a buffer and returns to the first
    // form, so the stream flag has to be cleared again.
    kvtest::MemoryFileRead file(first);
    ASSERT_EQ(parser.OpenFromAccess(&file, 1, 0), 0);
    EXPECT_FALSE(parser.IsXRefStream());
    EXPECT_EQ(parser.GetDocument()->GetPage(0)->GetObjNum(), 3u);
}

}  // namespace

// ---- Security set-up through a handler registered for its filter ----

namespace {

// A cipher that changes nothing: decrypted data is a copy of the input, so the test files can be
// written in plain text. Whether its Init succeeds is chosen when it is made, which lets a test
// fail the set-up at this late step.
class IdentityCrypto : public CPDF_CryptoHandler {
public:
    explicit IdentityCrypto(bool init) : m_init(init) {}
    bool Init(CPDF_Dictionary*, CPDF_SecurityHandler*) override { return m_init; }
    uint32_t DecryptGetSize(uint32_t size) override { return size; }
    // There is no state to keep for a stream, so the handler itself serves as the context, which
    // only has to be a pointer that is not null.
    void* DecryptStart(uint32_t, uint32_t) override { return this; }
    bool DecryptStream(void*, const uint8_t* src, uint32_t size, CKV_DataBuf& dest) override {
        return dest.AppendBlock(src, static_cast<int>(size));
    }
    bool DecryptFinish(void*, CKV_DataBuf&) override { return true; }
    uint32_t EncryptGetSize(uint32_t, uint32_t, const uint8_t*, uint32_t size) override { return size; }
    // Encrypting is refused, since the tests here only open files.
    bool EncryptContent(uint32_t, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t&) override { return false; }

private:
    bool m_init;
};

// The handler's behaviour comes from the text of the Encrypt dictionary's /Mode.
class ScriptedHandler : public CPDF_SecurityHandler {
public:
    bool OnInit(CPDF_Parser*, CPDF_Dictionary* encrypt) override {
        // The mode is kept because it is needed twice: "refuse" fails here, while "badcrypto"
        // passes here and fails later, in the cipher made by CreateCryptoHandler.
        m_mode = encrypt->GetString("Mode");
        return m_mode != CKV_BStringView("refuse");
    }
    // Differs from the value of an unencrypted file, which has all bits set, so the test can tell
    // that the answer came from this handler. IsOwner is false for the same reason.
    uint32_t GetPermissions() override { return 0x44; }
    bool IsOwner() override { return false; }
    bool GetCryptInfo(int&, const uint8_t*&, int&) override { return false; }
    CPDF_CryptoHandler* CreateCryptoHandler() override {
        // Made with a plain new and not kept here, so the caller has to free it.
        return new IdentityCrypto(m_mode != CKV_BStringView("badcrypto"));
    }

private:
    CKV_BString m_mode;
};

// Gives a new handler at every call, so no mode carries over from one file to the next. The
// argument is the null pointer given at registration.
CPDF_SecurityHandler* MakeScriptedHandler(void*) { return new ScriptedHandler; }

TEST(FileParserSecurity, RegisteredHandlersDecideTheResult) {
    // Comes first because the handler is registered with the module registry, and stays in scope
    // until all the cases have run.
    kvtest::PdfModules modules;
    CPDF_ModuleRegistry::Get()->RegisterSecurityHandler("Scripted", MakeScriptedHandler, nullptr);
    struct {
        const char* encrypt;
        int result;
    } cases[] = {
        {"<< /Filter /Scripted /Mode (accept) >>", PDFPARSE_ERROR_SUCCESS},
        {"<< /Filter /Scripted /Mode (refuse) >>", PDFPARSE_ERROR_HANDLER},
        {"<< /Filter /Scripted /Mode (badcrypto) >>", PDFPARSE_ERROR_HANDLER},
        {"<< /Filter /Unknown >>", PDFPARSE_ERROR_HANDLER},
        // No O or U: the password handler refuses every password.
        {"<< /Filter /Standard /V 1 /R 2 >>", PDFPARSE_ERROR_PASSWORD},
        // No Recipients: no certificate can open the file.
        {"<< /Filter /Adobe.PubSec >>", PDFPARSE_ERROR_CERT},
    };
    // The cases share one registry but build a new file and a new parser each. Only the Encrypt
    // dictionary differs between them, so the result depends on the handler that its /Filter
    // selects and on what that handler makes of the rest.
    for (const auto& c : cases) {
        PdfBuilder pdf;
        AddOnePage(pdf).Trailer(std::string("/Root 1 0 R /Encrypt ") + c.encrypt);
        std::string bytes = pdf.EndSection().Bytes();
        CPDF_Parser parser;
        ASSERT_EQ(Open(parser, bytes), c.result) << c.encrypt;
        if (c.result == PDFPARSE_ERROR_SUCCESS) {
            EXPECT_EQ(parser.GetPermissions(), 0x44u);
            EXPECT_EQ(parser.IsOwner(), 0);
            EXPECT_EQ(parser.GetDocument()->GetPageCount(), 1);
            // The parser's own copy of the direct dictionary outlives the trailer's.
            EXPECT_NE(parser.GetEncryptDict(), parser.GetTrailer()->GetDict("Encrypt"));
            EXPECT_EQ(parser.GetEncryptDict()->GetString("Mode"), CKV_BStringView("accept"));
        }
    }
}

TEST(FileParser, ReParseWithoutADocumentMakesOne) {
    std::string bytes = OnePage(PdfBuilder::Xref::Table);
    kvtest::MemoryFileRead file(bytes);
    CPDF_Parser parser;
    // The 1 asks for a repeated parse on a parser that has not opened anything yet. There is no
    // document to reuse, so one has to be made, and the page count shows that it was filled.
    ASSERT_EQ(parser.OpenFromAccess(&file, 1, 0), 0);
    EXPECT_EQ(parser.GetDocument()->GetPageCount(), 1);
}

}  // namespace
