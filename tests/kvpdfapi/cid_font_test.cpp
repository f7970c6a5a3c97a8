// CID-keyed fonts: loading Type0 dictionaries, W/DW/W2/DW2 metrics, glyphs of embedded
// programs and CIDToGIDMap data, the vertical forms of Japan1, Unicode through the CJK data
// package against pdftotext, and through the code pages against Python's codecs.
#include "font_test_fixture.h"
#include "kvpdfapi/pdf_cid_font.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page_module.h"
#include "kvpdfapi/pdf_parser.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using kvtest::PdfBuilder;

namespace {

namespace fs = std::filesystem;

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened gives an empty string, which the tests below take to mean that the
// font is not installed.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files.
std::string TempPath(const std::string& name) {
    return (fs::temp_directory_path() / ("kvcid_" + std::to_string(::getpid()) + "_" + name)).string();
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned so that the shift gives an index from 0 to 15. With a signed
    // char, 0x93 would be negative and index before the digits.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A stream of the test file: its number, data and dictionary entries.
struct ExtraStream {
    int num;
    std::string data;
    // Raw dictionary text placed in the stream's dictionary, such as "/Subtype /CIDFontType0C".
    std::string entries;
};

class CIDFonts : public PdfFontTest {
protected:
    // A one-page file whose font F1 is object 10 over the descendant object 11, showing the
    // string `shown` (bytes) with it; extra objects from 12 on.
    static std::string File(const std::string& type0, const std::string& descendant, const std::string& shown = "",
                            const std::vector<ExtraStream>& streams = {}) {
        // The page content sets the font size 24 and starts at (20, 560).
        // MetricsAgainstMutoolTrace repeats these numbers, so a change here has to be made there
        // too. The string is written in hex, so that it may hold any byte, including parentheses
        // and zeros.
        PdfBuilder pdf;
        pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Resources << /Font << /F1 10 0 R >> >> "
                       "/Contents 4 0 R >>")
            .Stream(4, "", "BT /F1 24 Tf 20 560 Td <" + Hex(shown) + "> Tj ET")
            .Object(10, type0)
            .Object(11, descendant);
        for (const ExtraStream& stream : streams) {
            pdf.Stream(stream.num, stream.entries, stream.data);
        }
        return pdf.Trailer("/Root 1 0 R").EndSection().Bytes();
    }
    // The encoding is pasted in as PDF source, so a name needs its slash. This also lets a test
    // pass something that is not a name, such as 12.
    static std::string Type0(const std::string& encoding, const std::string& more = "") {
        return "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " + encoding +
               " /DescendantFonts [11 0 R] " + more + " >>";
    }
    // The ordering selects the character collection, and more takes further entries such as W, W2
    // or a font descriptor.
    static std::string Descendant(const std::string& ordering, const std::string& more = "",
                                  const std::string& subtype = "CIDFontType2") {
        return "<< /Type /Font /Subtype /" + subtype + " /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) /Ordering (" +
               ordering + ") /Supplement 6 >> " + more + " >>";
    }

    // Null stands for a file that did not open, a font that did not load and a font of another
    // kind alike. The type is checked before the cast, so a caller that gets a pointer can use the
    // CID methods on it.
    CPDF_CIDFont* Load(const std::string& file) {
        CPDF_Document* doc = Open(file);
        CPDF_Font* font =
            doc ? doc->LoadFont(CPDF_Object::DictOf(doc->GetIndirectObjects().GetIndirectObject(10))) : nullptr;
        return font && font->GetFontType() == PDFFONT_CIDFONT ? static_cast<CPDF_CIDFont*>(font) : nullptr;
    }
};

TEST_F(CIDFonts, LoadNeedsOneDescendantAndAnEncoding) {
    const std::string descendant = Descendant("Identity");
    // The same descendant loads here, so the failures below come from the Type0 dictionary and not
    // from object 11.
    EXPECT_NE(Load(File(Type0("/Identity-H"), descendant)), nullptr);
    EXPECT_EQ(Load(File("<< /Type /Font /Subtype /Type0 /DescendantFonts [11 0 R] >>", descendant)), nullptr);
    EXPECT_EQ(Load(File("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R 11 0 R] >>",
                        descendant)),
              nullptr);
    EXPECT_EQ(Load(File("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [] >>", descendant)),
              nullptr);
    // The encoding is present but is a number, which is no usable CMap.
    EXPECT_EQ(Load(File(Type0("12"), descendant)), nullptr);
    // The array has the right length, but its one element is a number and not a font dictionary.
    EXPECT_EQ(Load(File("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [5] >>", descendant)),
              nullptr);
}

TEST_F(CIDFonts, HorizontalAndVerticalMetrics) {
    // W mixes its two forms: "1 [500 600]" lists widths from CID 1 on, and "10 20 300" gives one
    // width to a range. The null before 30 does no harm, as CID 30 still reads 700. After the
    // stray [1] the record for 50 is not taken, so CID 50 falls back to the DW of 900.
    CPDF_CIDFont* font =
        Load(File(Type0("/Identity-V"),
                  Descendant("Identity", "/DW 900 /W [1 [500 600] 10 20 300 null 30 [700 800 3] 40 41 999 [1] 50 [9]] "
                                         "/W2 [5 [-1000 500 880] 7 8 -800 250 700]")));
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(font->IsVertWriting());
    const struct {
        uint32_t cid;
        int width;
    } widths[] = {{1, 500}, {2, 600}, {3, 900}, {5, 900}, {10, 300}, {15, 300}, {20, 300},
                  {30, 700}, {31, 800}, {32, 3}, {40, 999}, {41, 999}, {50, 900}};
    for (const auto& w : widths) {
        EXPECT_EQ(font->GetCharWidthF(w.cid), w.width) << w.cid;
    }
    int16_t vx = 0;
    int16_t vy = 0;
    // A W2 record holds the vertical advance first and then the origin x and y, so [-1000 500 880]
    // gives -1000 here and (500, 880) below.
    EXPECT_EQ(font->GetVertWidth(5), -1000);
    font->GetVertOrigin(5, vx, vy);
    EXPECT_EQ(vx, 500);
    EXPECT_EQ(vy, 880);
    // CID 8 is the end of the range 7 to 8, so this also shows that the last CID of a range is
    // included.
    EXPECT_EQ(font->GetVertWidth(8), -800);
    font->GetVertOrigin(8, vx, vy);
    EXPECT_EQ(vx, 250);
    EXPECT_EQ(vy, 700);
    // Without a record, and without DW2: vy 880, w1y -1000, vx half of DW.
    EXPECT_EQ(font->GetVertWidth(6), -1000);
    // CID 6 lies between the two W2 records and has no width in W, so its origin x is 900 / 2 =
    // 450.
    font->GetVertOrigin(6, vx, vy);
    EXPECT_EQ(vx, 450);
    EXPECT_EQ(vy, 880);
    font->GetVertOrigin(2, vx, vy);  // half of the width W gives it
    EXPECT_EQ(vx, 300);

    // DW2 has the origin y first and the advance second, the other way round from a W2 record.
    CPDF_CIDFont* dw2 = Load(File(Type0("/Identity-V"), Descendant("Identity", "/DW2 [900 -1100]")));
    ASSERT_NE(dw2, nullptr);
    EXPECT_EQ(dw2->GetVertWidth(3), -1100);
    dw2->GetVertOrigin(3, vx, vy);
    EXPECT_EQ(vy, 900);
    // A horizontal font keeps no W2.
    CPDF_CIDFont* horizontal = Load(File(Type0("/Identity-H"), Descendant("Identity", "/W2 [5 [-1 2 3]]")));
    ASSERT_NE(horizontal, nullptr);
    // The W2 entry would give -1 for CID 5. The default of -1000 shows that it was not used.
    EXPECT_EQ(horizontal->GetVertWidth(5), -1000);
}

// Glyph positions of a run of CIDs as mutool trace places them: (x, y) per glyph.
std::vector<std::pair<double, double>> TracedPositions(const std::string& file) {
    const std::string path = TempPath("trace.pdf");
    std::ofstream(path, std::ios::binary) << file;
    std::string out;
    std::vector<std::pair<double, double>> positions;
    // An empty result tells the caller that the command did not run, and the caller skips its
    // test.
    if (!KV_TestRunCommand("mutool trace '" + path + "'", out)) {
        return positions;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The space before the name keeps the search from matching an attribute that merely ends
        // in x. The pattern is four characters long, hence the + 4 below, and std::stod stops at
        // the closing quote.
        const size_t x = line.find(" x=\"");
        const size_t y = line.find(" y=\"");
        if (line.find("<g ") != std::string::npos && x != std::string::npos && y != std::string::npos) {
            positions.emplace_back(std::stod(line.substr(x + 4)), std::stod(line.substr(y + 4)));
        }
    }
    return positions;
}

// Advances from W and DW, and vertical origins and advances from W2 and DW2, against where
// mutool places the glyphs of the same run.
TEST_F(CIDFonts, MetricsAgainstMutoolTrace) {
    const std::string program = ReadFile(kDejaVu);
    if (program.empty()) {
        GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    const std::string descriptor = "/FontDescriptor << /Type /FontDescriptor /FontName /Test /Flags 4 /FontFile2 12 0 R >>";
    // The list covers both forms of W and W2 and the defaults: 1 and 2 come from a list, 10 to 20
    // from a range, 3 and 21 have no width of their own, and 5, 7 and 8 have vertical records
    // while 9 has none.
    const std::vector<uint16_t> cids = {1, 2, 3, 10, 15, 20, 21, 30, 31, 32, 40, 41, 50, 5, 7, 8, 9};
    std::string shown;
    for (uint16_t cid : cids) {
        // The Identity CMaps read two bytes per code, high byte first, so CID 40 becomes 00 28.
        shown += static_cast<char>(cid >> 8);
        shown += static_cast<char>(cid & 0xFF);
    }
    const double size = 24;  // the content's font size
    const std::string metrics = descriptor + " /DW 700 /W [1 [500 600] 10 20 300 30 [700 800 3] 40 41 999] "
                                             "/W2 [5 [-1000 500 880] 7 8 -800 250 700] /DW2 [860 -1100]";
    // The same metrics serve both directions. The horizontal pass checks W and DW, the vertical
    // pass W2 and DW2.
    for (const char* cmap : {"/Identity-H", "/Identity-V"}) {
        const std::string file = File(Type0(cmap), Descendant("Identity", metrics), shown, {{12, program, ""}});
        const auto traced = TracedPositions(file);
        if (traced.empty()) {
            GTEST_SKIP() << "mutool is not installed";
        }
        // One traced glyph per CID is needed here, because the loop below pairs the two lists by
        // index.
        ASSERT_EQ(traced.size(), cids.size()) << cmap;
        CPDF_CIDFont* font = Load(file);
        ASSERT_NE(font, nullptr);
        // The pen starts where the Td operator in File() puts it.
        double penX = 20;
        double penY = 560;
        for (size_t i = 0; i < cids.size(); ++i) {
            const uint16_t cid = cids[i];
            if (!font->IsVertWriting()) {
                EXPECT_NEAR(traced[i].first, penX, 1e-3) << cmap << " CID " << cid;
                // Metrics are in thousandths of the font size. CID 1 has width 500, so the pen
                // moves 500 * 24 / 1000 = 12 and the second glyph is expected at x = 32.
                penX += font->GetCharWidthF(cid) * size / 1000;
                continue;
            }
            int16_t vx = 0;
            int16_t vy = 0;
            font->GetVertOrigin(cid, vx, vy);
            // The glyph is drawn with its vertical origin on the pen, so the origin is subtracted.
            // For CID 5, x is 20 - 500 * 24 / 1000 = 8, and y is 880 * 24 / 1000 = 21.12 below the
            // pen.
            EXPECT_NEAR(traced[i].first, 20 - vx * size / 1000, 1e-3) << cmap << " CID " << cid;
            EXPECT_NEAR(traced[i].second, penY - vy * size / 1000, 1e-3) << cmap << " CID " << cid;
            // The advance is negative, so adding it moves the pen down the page: -1100 becomes
            // -26.4.
            penY += font->GetVertWidth(cid) * size / 1000;
        }
    }
}

// A CID-keyed CFF program cut from a Noto Sans CJK face: the CID is the glyph index, and the
// glyph FreeType loads by it has the box fontTools gives the CFF glyph of that CID.
TEST_F(CIDFonts, CIDKeyedCffAgainstFontTools) {
    const std::string cff = TempPath("subset.cff");
    // The script writes the bare CFF table to the path it is given and prints one line per glyph
    // after the first: the number from the glyph name, then left, bottom, right and top in
    // thousandths of the em. The assertion on ROS makes sure that the program is CID-keyed. Exit
    // code 77 is kept for a missing font, so that any other failure fails the test and does not
    // skip it.
    const std::string script =
        "import io,sys,glob\n"
        "from fontTools.ttLib import TTFont\n"
        "from fontTools import subset\n"
        "from fontTools.pens.boundsPen import BoundsPen\n"
        "paths=sorted(glob.glob('/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc'))\n"
        "if not paths: sys.exit(77)\n"
        "f=TTFont(paths[0],fontNumber=0)\n"
        "s=subset.Subsetter(subset.Options())\n"
        "s.populate(unicodes=[0x65E5,0x672C,0x8A9E,0x41])\n"
        "s.subset(f)\n"
        "cff=f['CFF ']\n"
        "open(sys.argv[1],'wb').write(f.getTableData('CFF '))\n"
        "top=cff.cff.topDictIndex[0]\n"
        "assert hasattr(top,'ROS')\n"
        "gs=f.getGlyphSet(); upem=f['head'].unitsPerEm\n"
        "for name in f.getGlyphOrder()[1:]:\n"
        "  p=BoundsPen(gs); gs[name].draw(p); b=p.bounds\n"
        "  print(int(name[3:]), *(round(v*1000/upem) for v in b))\n";
    std::ofstream(TempPath("cff.py")) << script;
    std::string out;
    const int status = KV_TestRunCommandStatus(KV_TestPython() + " " + TempPath("cff.py") + " " + cff, out);
    if (status == 77) {
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    }
    // The output of the script goes into the message, so a Python error can be read from the test
    // log.
    ASSERT_EQ(status, 0) << out;
    const std::string program = ReadFile(cff);
    ASSERT_FALSE(program.empty());
    const std::string descriptor =
        "/FontDescriptor << /Type /FontDescriptor /FontName /Test /Flags 4 /FontFile3 12 0 R >>";
    // The program goes in as FontFile3 with the subtype CIDFontType0C, which is how PDF embeds a
    // bare CID-keyed CFF table.
    CPDF_CIDFont* font = Load(File(Type0("/Identity-H"), Descendant("Japan1", descriptor, "CIDFontType0"), "",
                                   {{12, program, "/Subtype /CIDFontType0C"}}));
    ASSERT_NE(font, nullptr);
    std::istringstream lines(out);
    int glyphs = 0;
    // Reading all five numbers in the condition ends the loop at the end of the output, and glyphs
    // counts the complete lines.
    for (int cid, left, bottom, right, top; lines >> cid >> left >> bottom >> right >> top; ++glyphs) {
        EXPECT_EQ(font->GlyphFromCharCode(static_cast<uint32_t>(cid)), cid);
        CKV_IntRect box;
        font->GetCharBBox(static_cast<uint32_t>(cid), box);
        // Both sides are rounded to whole units, so they may differ by one.
        EXPECT_NEAR(box.left, left, 1) << cid;
        EXPECT_NEAR(box.right, right, 1) << cid;
        EXPECT_NEAR(box.bottom, bottom, 1) << cid;
    }
    // Without this count an empty output would pass, as the loop would have compared nothing.
    EXPECT_GE(glyphs, 4);  // the four characters, and the forms the subsetter keeps with them
}

TEST_F(CIDFonts, EmbeddedProgramsAndCIDToGIDMaps) {
    const std::string program = ReadFile(kDejaVu);
    if (program.empty()) {
        GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    const std::string descriptor = "/FontDescriptor << /Type /FontDescriptor /FontName /Test /Flags 4 /FontFile2 12 0 R >>";
    // A CIDToGIDMap of 10 bytes: five CIDs.
    const std::string map("\x00\x01\x00\x02\x00\x03\x00\x04\x01\x02", 10);
    CPDF_CIDFont* mapped = Load(File(Type0("/Identity-H"), Descendant("Identity", descriptor + " /CIDToGIDMap 13 0 R"),
                                     "", {{12, program, ""}, {13, map, ""}}));
    ASSERT_NE(mapped, nullptr);
    ASSERT_TRUE(mapped->IsEmbedded());
    EXPECT_EQ(mapped->GlyphFromCharCode(4), 0x0102);
    EXPECT_EQ(mapped->GlyphFromCharCode(0), 1);
    // CID 5 would need bytes 10 and 11, which lie past the end of the map, so there is no glyph
    // and the answer is -1.
    EXPECT_EQ(mapped->GlyphFromCharCode(5), -1);

    // CIDFontType0: the CID is the glyph index.
    CPDF_CIDFont* cff =
        Load(File(Type0("/Identity-H"), Descendant("Identity", descriptor, "CIDFontType0"), "", {{12, program, ""}}));
    ASSERT_NE(cff, nullptr);
    // The large value shows that the CID comes back unchanged, without a look at a map.
    EXPECT_EQ(cff->GlyphFromCharCode(0x1234), 0x1234);

    // Identity CMap, TrueType program without a map: the CID through the program's charmap.
    CPDF_CIDFont* identity = Load(File(Type0("/Identity-H"), Descendant("Identity", descriptor), "", {{12, program, ""}}));
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->GlyphFromCharCode(36), 36);
    CKV_IntRect box;
    identity->GetCharBBox(36, box);
    // A box with some width shows that the glyph was really loaded from the program and not just
    // numbered.
    EXPECT_LT(box.left, box.right);
}

TEST_F(CIDFonts, CodesAndUnicodeThroughThePackage) {
    CPDF_CIDFont* font = Load(File(Type0("/90ms-RKSJ-H"), Descendant("Japan1")));
    ASSERT_NE(font, nullptr);
    // The checks below rest on the CMap data, so a missing package stops the test here with a
    // message that names the cause.
    ASSERT_TRUE(font->GetCMap()->IsLoaded()) << "the CJK data package is beside the test";
    EXPECT_EQ(font->GetCharset(), PDF_CHARSET_JAPAN1);
    EXPECT_TRUE(font->IsUnicodeCompatible());
    // Five bytes make three characters: 41 stands alone, and 93 FA and 96 7B are pairs.
    const std::string text("A\x93\xfa\x96\x7b", 5);  // "A" and two kanji
    CKV_BStringView bytes(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(font->CountChar(bytes), 3);
    // GetNextChar moves the offset past the code it read, to 1 after the "A" and to 3 after the
    // first kanji.
    int offset = 0;
    EXPECT_EQ(font->GetNextChar(bytes, offset), 'A');
    EXPECT_EQ(font->GetNextChar(bytes, offset), 0x93FAu);
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(font->GetCharSize(0x93FA), 2);
    EXPECT_EQ(font->GetCharSize(0x41), 1);
    EXPECT_EQ(font->GetUnicodeFromCharCode(0x93FA), 0x65E5);  // 日
    EXPECT_EQ(font->GetCharCodeFromUnicode(0x65E5), 0x93FA);
    EXPECT_EQ(font->GetCharCodeFromUnicode(0x0E01), 0x3F);  // Thai: '?' in code page 932
    uint8_t out[4];
    // The return value is the number of bytes written, two for a code above 0xFF.
    EXPECT_EQ(font->AppendChar(out, 0x93FA), 2);

    // Identity with a collection: CIDs to Unicode, and back by the smallest CID.
    CPDF_CIDFont* identity = Load(File(Type0("/Identity-H"), Descendant("Japan1")));
    ASSERT_NE(identity, nullptr);
    const KV_WChar unit = identity->GetUnicodeFromCharCode(1200);
    ASSERT_NE(unit, 0);
    // Several CIDs can share one Unicode value and the smallest is chosen, so the code may be
    // lower than 1200. The check below therefore compares the characters and not the codes.
    const int code = identity->GetCharCodeFromUnicode(unit);
    EXPECT_LE(code, 1200);
    EXPECT_EQ(identity->GetUnicodeFromCharCode(static_cast<uint32_t>(code)), unit);
    // Identity without a collection knows no Unicode.
    CPDF_CIDFont* bare = Load(File(Type0("/Identity-H"), Descendant("Identity")));
    ASSERT_NE(bare, nullptr);
    // The two directions report a missing mapping differently: 0 for no Unicode value and -1 for
    // no code.
    EXPECT_EQ(bare->GetUnicodeFromCharCode(1200), 0);
    EXPECT_EQ(bare->GetCharCodeFromUnicode(0x65E5), -1);
}

TEST_F(CIDFonts, Japan1VerticalForms) {
    CPDF_CIDFont* font = Load(File(Type0("/Identity-V"), Descendant("Japan1")));
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->GetCharset(), PDF_CHARSET_JAPAN1);
    const uint8_t* form = font->GetJapan1VertTransform(7920);
    ASSERT_NE(form, nullptr);
    // A form byte is a signed fraction of 127. The value 18 gives 18 / 127, about 142 thousandths.
    EXPECT_FLOAT_EQ(PDF_VertTransformValue(form[4]) * 1000, 18000.0f / 127);
    EXPECT_FLOAT_EQ(PDF_VertTransformValue(form[5]) * 1000, 25000.0f / 127);
    // As a signed byte 129 is -127, which gives exactly -1.
    EXPECT_FLOAT_EQ(PDF_VertTransformValue(129), -1.0f);  // read as signed
    EXPECT_FLOAT_EQ(PDF_VertTransformValue(127), 1.0f);
    EXPECT_NE(font->GetJapan1VertTransform(97), nullptr);
    EXPECT_NE(font->GetJapan1VertTransform(8819), nullptr);
    // The CIDs 98 and 8820 come right after CIDs that have a form, so the lookup has to match
    // exactly and must not settle for a neighbour.
    EXPECT_EQ(font->GetJapan1VertTransform(98), nullptr);
    EXPECT_EQ(font->GetJapan1VertTransform(7940), nullptr);
    EXPECT_EQ(font->GetJapan1VertTransform(8820), nullptr);
    CPDF_CIDFont* korean = Load(File(Type0("/Identity-V"), Descendant("Korea1")));
    ASSERT_NE(korean, nullptr);
    // The same CID means another character in another collection, so a Korean font gets no form
    // for it.
    EXPECT_EQ(korean->GetJapan1VertTransform(7920), nullptr);
}

// Without the package the code pages decode the codes, as Python's codecs do.
TEST_F(CIDFonts, CodePageFallbacksWithoutThePackage) {
    const std::string empty = TempPath("nopackage");
    fs::create_directories(empty);
    // The module path points to an empty directory before any font of this test is loaded, so the
    // CMaps find no data.
    CPDF_ModuleRegistry::Get()->SetModulePath("Eastern Asian Language Support", empty.c_str());
    const struct {
        const char* cmap;
        const char* ordering;
        const char* codec;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"/90ms-RKSJ-H", "Japan1", "cp932", {0x41, 0x93FA, 0x8140, 0x82A0, 0xB1}},
        {"/GBK-EUC-H", "GB1", "cp936", {0x41, 0xB0A1, 0xD6D0, 0x8140}},
        {"/KSCms-UHC-H", "Korea1", "cp949", {0x41, 0xB0A1, 0xC7D1, 0x8141}},
        {"/ETenms-B5-H", "CNS1", "cp950", {0x41, 0xA440, 0xA4A4}},
    };
    for (const auto& c : cases) {
        CPDF_CIDFont* font = Load(File(Type0(c.cmap), Descendant(c.ordering)));
        ASSERT_NE(font, nullptr) << c.cmap;
        // This confirms that the package was not found. Otherwise the comparison below would test
        // its tables and not the code pages.
        EXPECT_FALSE(font->GetCMap()->IsLoaded()) << c.cmap;
        // The script prints one number per code in the order of the list, and 0 for bytes that do
        // not decode to exactly one character.
        std::string script = "import sys\nfor c in [";
        for (uint32_t code : c.codes) {
            script += std::to_string(code) + ",";
        }
        // Codes below 256 become one byte and the others two, high byte first, so 0x93FA is
        // decoded from 93 FA.
        script += std::string("]:\n  b=bytes([c]) if c<256 else bytes([c>>8,c&255])\n  s=b.decode('") + c.codec +
                  "',errors='replace')\n  print(ord(s) if len(s)==1 and s!='\\ufffd' else 0)\n";
        std::ofstream(TempPath("codec.py")) << script;
        std::string out;
        ASSERT_TRUE(KV_TestRunCommand(KV_TestPython() + " " + TempPath("codec.py"), out));
        std::istringstream expected(out);
        for (uint32_t code : c.codes) {
            uint32_t unicode = 0;
            expected >> unicode;
            EXPECT_EQ(font->GetUnicodeFromCharCode(code), unicode) << c.cmap << " " << std::hex << code;
            // A code without a character has nothing to map back, so the reverse lookup is left
            // out for it.
            if (unicode) {
                EXPECT_EQ(font->GetCharCodeFromUnicode(static_cast<KV_WChar>(unicode)), static_cast<int>(code))
                    << c.cmap << " " << std::hex << code;
            }
        }
    }
    fs::remove_all(empty);
}

// The four CMaps of the preview, H and V, without ToUnicode: our decoding of native bytes
// against pdftotext, which reads the same collections through its own tables.
TEST_F(CIDFonts, DecodedTextAgainstPdftotext) {
    // The names leave out the direction, which the inner loop adds as -H or -V.
    const struct {
        const char* cmap;
        const char* ordering;
        const char* codec;
        const char* text;  // UTF-8
    } cases[] = {
        {"90ms-RKSJ", "Japan1", "cp932", "ABC日本語のテキスト"},
        {"KSCms-UHC", "Korea1", "cp949", "ABC한국어텍스트"},
        {"GBK-EUC", "GB1", "cp936", "ABC中文字符测试"},
        {"ETenms-B5", "CNS1", "cp950", "ABC中文字元測試"},
    };
    int compared = 0;
    for (const auto& c : cases) {
        for (const char* direction : {"-H", "-V"}) {
            // Python writes the encoded bytes to the binary buffer, so that the output encoding of
            // the terminal does not change them.
            const std::string script = std::string("import sys\nsys.stdout.buffer.write('") + c.text + "'.encode('" +
                                       c.codec + "'))\n";
            std::ofstream(TempPath("encode.py")) << script;
            std::string bytes;
            ASSERT_TRUE(KV_TestRunCommand(KV_TestPython() + " " + TempPath("encode.py"), bytes));
            // The same bytes go into the page for pdftotext and into DecodeString below, so both
            // read identical input.
            const std::string file =
                File(Type0(std::string("/") + c.cmap + direction), Descendant(c.ordering), bytes);
            const std::string path = TempPath("text.pdf");
            std::ofstream(path, std::ios::binary) << file;
            std::string theirs;
            if (!KV_TestRunCommand("pdftotext -raw -enc UTF-8 '" + path + "' -", theirs)) {
                GTEST_SKIP() << "pdftotext is not installed";
            }
            // pdftotext ends a page with line breaks and a form feed, which are not part of the
            // shown string.
            while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\f')) {
                theirs.pop_back();
            }
            CPDF_CIDFont* font = Load(file);
            ASSERT_NE(font, nullptr) << c.cmap << direction;
            const CKV_WString decoded = font->DecodeString(CKV_BString(bytes.data(), static_cast<int>(bytes.size())));
            std::string ours;
            // Writes each unit as UTF-8. Three bytes are the longest form needed, since the texts
            // stay below U+10000: U+65E5 becomes E6 97 A5.
            for (int i = 0; i < decoded.GetLength(); ++i) {
                const char32_t u = decoded.CStr()[i];
                if (u < 0x80) {
                    ours += static_cast<char>(u);
                } else if (u < 0x800) {
                    ours += static_cast<char>(0xC0 | (u >> 6));
                    ours += static_cast<char>(0x80 | (u & 0x3F));
                } else {
                    ours += static_cast<char>(0xE0 | (u >> 12));
                    ours += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                    ours += static_cast<char>(0x80 | (u & 0x3F));
                }
            }
            // pdftotext lays vertical text out a line per glyph. Its GB1 table gives the
            // collection's Latin CIDs the full-width forms (U+FF21 for "A"), Adobe's the ASCII
            // letters: that one listed difference is folded back here.
            std::string flat;
            for (size_t i = 0; i < theirs.size(); ++i) {
                const auto b = static_cast<unsigned char>(theirs[i]);
                // Line breaks are dropped wherever they stand, so the horizontal and the vertical
                // output compare alike.
                if (b == '\n') {
                    continue;
                }
                // The full-width forms begin with the byte EF in UTF-8 and take three bytes, so
                // two more must follow before they are read.
                if (std::string(c.ordering) == "GB1" && b == 0xEF && i + 2 < theirs.size()) {
                    const int u = ((b & 0x0F) << 12) | ((theirs[i + 1] & 0x3F) << 6) | (theirs[i + 2] & 0x3F);
                    if (u >= 0xFF01 && u <= 0xFF5E) {
                        // U+FF01 to U+FF5E run in the same order as 0x21 to 0x7E. U+FF21 is 0x20
                        // above the start, which gives 0x41, the letter "A".
                        flat += static_cast<char>(u - 0xFF01 + 0x21);
                        // Together with the step of the loop this passes all three bytes of the
                        // character.
                        i += 2;
                        continue;
                    }
                }
                flat += theirs[i];
            }
            EXPECT_EQ(ours, flat) << c.cmap << direction;
            // The first check compares the two decoders with each other, and this one compares
            // with the text that was encoded, so an error shared by both would still show.
            EXPECT_EQ(ours, c.text) << c.cmap << direction;
            ++compared;
        }
    }
    // Four CMaps in two directions make eight comparisons.
    EXPECT_EQ(compared, 8);
}

TEST_F(CIDFonts, ChineseTrueTypeWithoutProgramIsReadAsGB1) {
    const char* previous = std::getenv("KV_ANSI_CODEPAGE");
    // The value is copied before setenv runs, because changing the environment may invalidate the
    // pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    setenv("KV_ANSI_CODEPAGE", "936", 1);
    // BaseFont SimSun's GBK name.
    CPDF_CIDFont* font = Load(File("<< /Type /Font /Subtype /TrueType /BaseFont <CBCECCE5> >>", "<< >>"));
    // The variable is restored before the first assertion, since a failing ASSERT leaves the test
    // at once and the setting would reach later tests.
    if (previous) {
        setenv("KV_ANSI_CODEPAGE", saved.c_str(), 1);
    } else {
        unsetenv("KV_ANSI_CODEPAGE");
    }
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetCharset(), PDF_CHARSET_GB1);
    EXPECT_EQ(font->GetCMap()->m_Name, "GBK-EUC-H");
    // Without a W array the widths come from the codes: 500 for a Latin letter, 0 for the control
    // code 10 and 1000 for a two-byte character.
    EXPECT_EQ(font->GetCharWidthF(65), 500);
    EXPECT_EQ(font->GetCharWidthF(10), 0);
    EXPECT_EQ(font->GetCharWidthF(0xB0A1), 1000);
}

}  // namespace

namespace {

// Turns the text into a standard string so that it can be compared with u"" literals.
std::u16string Units(const CKV_WString& text) { return std::u16string(text.CStr(), text.GetLength()); }

// A ToUnicode CMap that names a collection answers codes missing from its own entries through
// that collection's map.
TEST_F(CIDFonts, ToUnicodeFallsBackOnItsNamedCollection) {
    // The usecmap line names the collection, while the map itself has a single entry, code 1 to
    // "A".
    const std::string text =
        "/CIDInit /ProcSet findresource begin /Adobe-Japan1-UCS2 usecmap\n"
        "1 beginbfchar <0001> <0041> endbfchar\n";
    CPDF_ToUnicodeMap map;
    map.Parse(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(map.GetCollection(), PDF_CHARSET_JAPAN1);
    EXPECT_EQ(Units(map.Lookup(1)), u"A");  // its own entry first
    // The expected character is read from the collection's own map and not written down, so the
    // test checks the route through the collection and not the content of the table.
    CPDF_CIDToUnicodeMap* japan1 = CPDF_ModuleRegistry::Get()->GetPageModule()->GetFontGlobals()->m_CMapManager
                                       .GetCIDToUnicodeMap(PDF_CHARSET_JAPAN1, false);
    ASSERT_TRUE(japan1->IsUsable());
    const KV_WChar expected = japan1->UnicodeFromCID(1200);
    ASSERT_NE(expected, 0);
    EXPECT_EQ(Units(map.Lookup(1200)), std::u16string(1, expected));
    // 0x10000 does not fit into 16 bits. Cut to 16 bits it would look up CID 0, so an empty answer
    // is required.
    EXPECT_TRUE(map.Lookup(0x10000).IsEmpty());

    // The same entry without usecmap names no collection, so 1200 finds nothing. This shows that
    // the answer above came from the named collection.
    CPDF_ToUnicodeMap plain;
    const std::string own = "1 beginbfchar <0001> <0041> endbfchar\n";
    plain.Parse(reinterpret_cast<const uint8_t*>(own.data()), static_cast<uint32_t>(own.size()));
    EXPECT_TRUE(plain.Lookup(1200).IsEmpty());
}

}  // namespace
