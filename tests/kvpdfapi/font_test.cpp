// PDF fonts over the pinned fonts: stock fonts, dictionaries (widths, descriptors, kinds),
// glyph maps against fontTools, Unicode against pdftotext, and the corpus' fonts.
#include "kvcodec/codec_registry.h"
#include "kvge/kv_ge_module.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page_module.h"
#include "kvpdfapi/pdf_parser.h"
#include "font_test_fixture.h"
#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using kvtest::PdfBuilder;

namespace {

// The initialiser runs during static initialisation, so the pinned fonts are chosen before gtest
// calls any SetUp and creates the graphics module.
const bool kPinnedFonts = KV_TestUsePinnedFonts();

// Gives an empty string when the file cannot be opened. Callers use that as their sign of a
// missing file, as the Type 1 test does before it skips.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process id keeps test processes that run side by side apart. Within one process the same
// name gives the same path, so a later write replaces the earlier file.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kvfont_" + std::to_string(::getpid()) + "_" + name)).string();
}

// Copies by length rather than up to a terminator, so a zero unit inside the text would still
// count in a comparison.
std::u16string Units(const CKV_WString& text) { return std::u16string(text.CStr(), text.GetLength()); }

class PdfFonts : public PdfFontTest {
protected:
    // A one-page file whose font F1 is object 10 (dictionary text), with extra objects, and
    // a page showing the string `shown` (PDF string syntax) with it.
    static std::string FontFile(const std::string& fontDict, const std::string& shown = "(A)",
                                const std::function<void(PdfBuilder&)>& extra = nullptr) {
        PdfBuilder pdf;
        // The string operand goes in as written, so a caller passes its own delimiters: (..) for
        // literal strings, <..> for hexadecimal ones.
        const std::string content = "BT /F1 24 Tf 20 40 Td " + shown + " Tj ET";
        pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 100] /Resources << /Font << /F1 10 0 R >> >> "
                       "/Contents 4 0 R >>")
            .Stream(4, "", content)
            .Object(10, fontDict);
        // Extra objects must be added here, before the trailer closes the section. Numbers 1 to 4
        // and 10 are taken; the tests use 11, 12 and 20.
        if (extra) {
            extra(pdf);
        }
        return pdf.Trailer("/Root 1 0 R").EndSection().Bytes();
    }
    // Opens a new document on each call, so two calls never share a cached font. The parser stays
    // in m_parsers, which keeps the document open until the test clears that list or TearDown
    // does. Null means either that the file did not open or that the dictionary makes no font;
    // tests that expect a font assert on it.
    CPDF_Font* LoadFont(const std::string& file, uint32_t objnum = 10) {
        CPDF_Document* doc = Open(file);
        if (!doc) {
            return nullptr;
        }
        return doc->LoadFont(CPDF_Object::DictOf(doc->GetIndirectObjects().GetIndirectObject(objnum)));
    }
};

// The advance of every code's glyph in a face file, as fontTools reads hmtx, and the glyph
// its Unicode cmap gives the code's WinAnsi character: "code glyph advance" lines.
std::map<int, std::pair<int, int>> FaceOracle(const std::string& postscriptName) {
    std::string out;
    // The script finds the face file through fc-list and takes the first match. Bytes that cp1252
    // leaves undefined, and 0x7F, count as the bullet U+2022, 0xA0 as a space and 0xAD as a
    // hyphen. Codes whose character the cmap lacks are not printed. Advances are rounded to the
    // nearest thousandth of an em: 1366 units of 2048 give (1366000 + 1024) // 2048 = 667, where
    // plain truncation would give 666.
    const std::string script =
        "import subprocess,sys\n"
        "from fontTools.ttLib import TTFont\n"
        "from fontTools.agl import toUnicode\n"
        "path=subprocess.check_output(['fc-list',':postscriptname=" + postscriptName + "','file']).decode().split(':')[0]\n"
        "f=TTFont(path); cmap=f.getBestCmap(); upem=f['head'].unitsPerEm\n"
        "for c in range(32,256):\n"
        "  try: u=ord(bytes([c]).decode('cp1252'))\n"
        "  except UnicodeDecodeError: u=0x2022\n"
        "  u={0x7F:0x2022,0xA0:0x20,0xAD:0x2D}.get(c,u)\n"
        "  n=cmap.get(u)\n"
        "  if n is None: continue\n"
        "  print(c,f.getGlyphID(n),(f['hmtx'][n][0]*1000+upem//2)//upem)\n";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python reads it.
    std::ofstream(TempPath("face.py")) << script;
    std::map<int, std::pair<int, int>> result;
    // A failed command gives an empty map rather than an error, so the caller has to check the
    // size before it loops over the result.
    if (!KV_TestRunCommand(KV_TestPython() + " " + TempPath("face.py"), out)) {
        return result;
    }
    std::istringstream lines(out);
    int code, glyph, advance;
    while (lines >> code >> glyph >> advance) {
        result[code] = {glyph, advance};
    }
    return result;
}


// One line of the pdffonts table: the font kind as printed, whether it is embedded, whether it has
// a ToUnicode map, and the object number of its dictionary.
struct PdffontsRow {
    std::string type;
    bool emb = false;
    bool uni = false;
    uint32_t objnum = 0;
};

// An empty result can mean that pdffonts failed, ran past ten seconds or found no fonts; callers
// cannot tell these apart.
std::vector<PdffontsRow> Pdffonts(const std::string& path) {
    std::vector<PdffontsRow> rows;
    std::string out;
    if (!KV_TestRunCommand("timeout 10 pdffonts '" + path + "'", out)) {
        return rows;
    }
    std::istringstream lines(out);
    std::string line;
    // The first two lines are the column titles and the dashes below them. Lines under 80
    // characters are passed over too, which also keeps the fixed offsets below inside the line.
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2 || line.size() < 80) {
            continue;
        }
        // The kind is cut out by column because it can contain blanks, as in "Type 1C". From
        // column 72 on, the fields are single words and can be read as a stream.
        std::istringstream tail(line.substr(72));
        std::string emb, sub, uni;
        uint32_t gen = 0;
        PdffontsRow row;
        row.type = line.substr(37, 17);
        // Strips the padding on the right. For an all-blank column find_last_not_of gives npos,
        // npos + 1 wraps to 0, and the whole string is erased.
        row.type.erase(row.type.find_last_not_of(' ') + 1);
        // A row is kept only when its object number and generation both parse, so each row
        // returned names an object that can be looked up.
        if (tail >> emb >> sub >> uni >> row.objnum >> gen) {
            row.emb = emb == "yes";
            row.uni = uni == "yes";
            rows.push_back(row);
        }
    }
    return rows;
}

// pdffonts' kind as a font type: 4 for the CID-keyed kinds.
int TypeOfPdffonts(const std::string& type) {
    // The prefix test takes in variants such as "CID TrueType" and "CID Type 0C". It must come
    // before the last line, where a kind that matches nothing else falls to Type 1.
    if (type.rfind("CID", 0) == 0 || type == "Type 0") {
        return PDFFONT_CIDFONT;
    }
    if (type == "Type 3") {
        return PDFFONT_TYPE3;
    }
    return type.rfind("TrueType", 0) == 0 ? PDFFONT_TRUETYPE : PDFFONT_TYPE1;
}

}  // namespace

TEST_F(PdfFonts, StockFontIsSharedWinAnsiType1WithWidthsFromItsFace) {
    CPDF_Font* font = CPDF_Font::GetStockFont("Times-Roman");
    ASSERT_NE(font, nullptr);
    // Comparing pointers shows that a second request returns the same object and not an equal
    // copy.
    EXPECT_EQ(CPDF_Font::GetStockFont("Times-Roman"), font);
    EXPECT_EQ(CPDF_Font::GetStockFont("TimesNewRoman"), font);  // an alias of the same font
    EXPECT_EQ(CPDF_Font::GetStockFont("Not-A-Font"), nullptr);
    EXPECT_EQ(font->GetFontType(), PDFFONT_TYPE1);
    // 32 is the Nonsymbolic bit of the PDF font flags.
    EXPECT_EQ(font->GetFlags(), 32);
    EXPECT_EQ(font->GetDocument(), nullptr);
    EXPECT_FALSE(font->IsEmbedded());
    auto* simple = static_cast<CPDF_SimpleFont*>(font);
    EXPECT_EQ(simple->GetBaseEncoding(), KV_ENCODING_WINANSI);
    EXPECT_EQ(std::string(font->GetBaseFont().CStr()), "Times-Roman");
    EXPECT_TRUE(font->IsUnicodeCompatible());

    FT_Face face = font->m_Font.m_Face;
    // The oracle is asked for the very face the font loaded, by its PostScript name, so the
    // comparison holds whichever substitute was picked.
    ASSERT_NE(face, nullptr);
    const auto oracle = FaceOracle(FT_Get_Postscript_Name(face));
    // Guards the loop below: with an empty oracle it would compare nothing and pass.
    ASSERT_GT(oracle.size(), 200u);
    for (const auto& [code, expected] : oracle) {
        EXPECT_EQ(font->GlyphFromCharCode(code), expected.first) << code;
        EXPECT_EQ(font->GetCharWidthF(code), expected.second) << code;
    }
    // The euro sign sits at 0x80 in WinAnsi, so the reverse lookup must go through the encoding
    // and not return the Unicode value. A character outside the encoding gives -1.
    EXPECT_EQ(font->CharCodeFromUnicode(0x20AC), 0x80);
    EXPECT_EQ(font->CharCodeFromUnicode(0x4E00), -1);
    // Metrics came from the face: an ascent above and a descent below the baseline.
    EXPECT_GT(font->m_Ascent, 600);
    EXPECT_LT(font->m_Descent, -100);
}

TEST_F(PdfFonts, EncodeStringLeavesOutWhatTheFontCannotEncode) {
    CPDF_Font* font = CPDF_Font::GetStockFont("Helvetica");
    ASSERT_NE(font, nullptr);
    const CKV_WString text(u"A\u4E00\u20ACb");
    // U+4E00 has no WinAnsi code and is dropped without a replacement, so four characters become
    // three bytes.
    const CKV_BString bytes = font->EncodeString(text);
    // The literal is split because a hexadecimal escape takes every hex digit that follows;
    // unsplit, the b would be read as part of \x80.
    EXPECT_EQ(std::string(bytes.CStr(), bytes.GetLength()), "A\x80" "b");
    EXPECT_EQ(Units(font->DecodeString(bytes)), u"A\u20ACb");
    EXPECT_EQ(font->EncodeString(CKV_WString()).GetLength(), 0);
    const KV_FontStringCallbacks* callbacks = font->GetStringCallbacks();
    ASSERT_NE(callbacks, nullptr);
    // The callbacks carry their own font pointer, and decoding through them must give the same
    // text as calling the font directly.
    EXPECT_EQ(Units(callbacks->decode(callbacks->font, bytes)), u"A\u20ACb");
}

// Some rows show values being derived. A positive Descent of 200 comes back as -200, and a
// positive ItalicAngle of 12 as 0, while -12 is kept and adds the flag 0x40. Widths 600 0 600 600
// add the fixed pitch flag, 32 + 1 = 33, so the zero does not count against equality. The Type 3
// width -250.6 rounds to -251.
TEST_F(PdfFonts, DictionaryWidthsDescriptorsAndKinds) {
    struct Row {
        const char* what;
        const char* dict;
        int type;  // 0: no font
        // Pairs of code and expected width. Codes past 255 must give 0. The row with FirstChar 300
        // checks code 44 because 300 - 256 = 44: an index cut to a byte would put the width 1
        // there instead of leaving 600.
        std::vector<std::pair<int, int>> widths;
        int flags;            // -1: not checked
        int descent, italic;  // checked when flags is checked and descent is not 1
    } rows[] = {
        {"Courier without Widths: 600 throughout", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", 1,
         {{0, 600}, {32, 600}, {65, 600}, {255, 600}, {256, 0}}, 32, 1, 0},
        {"FirstChar 32, 10 widths, LastChar 200: codes 32..41",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 32 /LastChar 200 "
         "/Widths [1 2 3 4 5 6 7 8 9 10] >>",
         1, {{31, 600}, {32, 1}, {41, 10}, {42, 600}}, -1, 0, 0},
        {"MissingWidth fills the rest",
         "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 65 /LastChar 66 /Widths [700 800] "
         "/FontDescriptor << /Flags 32 /MissingWidth 333 /Descent 200 /ItalicAngle 12 /StemV 80 "
         "/FontBBox [0 -200 1000 900] >> >>",
         2, {{64, 333}, {65, 700}, {66, 800}, {67, 333}, {300, 0}}, 32, -200, 0},
        {"a negative ItalicAngle sets the italic flag",
         "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Widths [] "
         "/FontDescriptor << /Flags 32 /Descent -210 /ItalicAngle -12 /FontBBox [0 -200 1000 900] >> >>",
         2, {}, 32 | 0x40, -210, -12},
        {"equal widths make a substitute fixed pitch",
         "<< /Type /Font /Subtype /TrueType /BaseFont /Mono /FirstChar 32 /Widths [600 0 600 600] "
         "/FontDescriptor << /Flags 32 >> >>",
         2, {{32, 600}, {33, 0}}, 33, 1, 0},
        {"FirstChar outside 0..255 keeps no widths",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 300 /Widths [1 2] >>", 1, {{44, 600}}, -1, 0, 0},
        {"MMType1 and unknown kinds are Type 1", "<< /Type /Font /Subtype /MMType1 /BaseFont /Courier-Bold >>", 1,
         {{65, 600}}, -1, 0, 0},
        {"no Subtype is Type 1", "<< /Type /Font /BaseFont /Courier >>", 1, {{65, 600}}, -1, 0, 0},
        {"Type0 needs a CID font", "<< /Type /Font /Subtype /Type0 /BaseFont /Foo >>", 0, {}, -1, 0, 0},
        {"Type3", "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.002 0 0] /FontBBox [0 -100 500 400] "
                  "/FirstChar 65 /Widths [600 -250.6] /CharProcs << /A 11 0 R >> /Encoding << /Differences [65 /A /B] >> >>",
         3, {{65, 600}, {66, -251}, {67, 0}, {300, 0}}, -1, 0, 0},
    };
    for (const Row& row : rows) {
        CPDF_Font* font = LoadFont(FontFile(row.dict));
        // Checks both directions: a row of type 0 must fail to load, the others must load.
        ASSERT_EQ(font != nullptr, row.type != 0) << row.what;
        if (!font) {
            continue;
        }
        EXPECT_EQ(font->GetFontType(), row.type) << row.what;
        for (const auto& [code, width] : row.widths) {
            EXPECT_EQ(font->GetCharWidthF(code), width) << row.what << " " << code;
        }
        if (row.flags >= 0) {
            EXPECT_EQ(font->GetFlags(), row.flags) << row.what;
            if (row.descent != 1) {
                EXPECT_EQ(font->m_Descent, row.descent) << row.what;
                EXPECT_EQ(font->m_ItalicAngle, row.italic) << row.what;
            }
        }
        // The box starts out non-empty, so the check passes only if GetCharBBox really writes an
        // empty box for a code beyond one byte.
        CKV_IntRect box(1, 1, 1, 1);
        font->GetCharBBox(300, box);
        EXPECT_EQ(box, CKV_IntRect()) << row.what;
    }
}

TEST_F(PdfFonts, Type3FontReadsMatrixBoxWidthsAndEncoding) {
    CPDF_Font* font = LoadFont(FontFile(
        "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.002 0 0] /FontBBox [0 -100 500 400] /FirstChar 65 "
        "/Widths [600] /CharProcs << /A 11 0 R >> /Encoding << /Differences [65 /A /uni20AC /c] >> /Resources << >> >>"));
    ASSERT_NE(font, nullptr);
    auto* type3 = static_cast<CPDF_Type3Font*>(font);
    EXPECT_TRUE(font->IsEmbedded());
    EXPECT_EQ(type3->m_FontBBox[0], 0);
    // The box is scaled by the font matrix into thousandths and stored as left, top, right,
    // bottom. With the vertical scale 0.002, the bottom is -100 * 0.002 * 1000 = -200 and the top
    // 400 * 0.002 * 1000 = 800; the horizontal scale 0.001 leaves 0 and 500 as they are.
    EXPECT_EQ(type3->m_FontBBox[3], -200);
    EXPECT_EQ(type3->m_FontBBox[2], 500);
    EXPECT_EQ(type3->m_FontBBox[1], 800);
    EXPECT_NE(type3->m_pCharProcs, nullptr);
    EXPECT_NE(type3->m_pFontResources, nullptr);
    // CharProcs names object 11 for A, but this file does not contain it. The glyph must then load
    // as null, and its box below must come out empty.
    EXPECT_EQ(type3->LoadChar('A'), nullptr);
    CKV_IntRect box(1, 1, 1, 1);
    font->GetCharBBox('A', box);
    EXPECT_EQ(box, CKV_IntRect());
    // Differences counts up from 65, so A stays A, B becomes the euro sign and byte 0x43, a
    // capital C, becomes a small c. Byte 0x01 has no name and decodes to its own value.
    EXPECT_EQ(Units(font->DecodeString("AB\x43\x01")), u"A\u20AC" u"c\u0001");
    EXPECT_EQ(font->CharCodeFromUnicode(0x20AC), 'B');
}

TEST_F(PdfFonts, AllCapsSubstituteTakesCapitalGlyphs) {
    // Flags 65568 is 65536 + 32, the AllCap bit and the Nonsymbolic bit.
    CPDF_Font* font = LoadFont(FontFile(
        "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor << /Flags 65568 >> >>"));
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->m_Font.m_Face, nullptr);
    for (int code = 'a'; code <= 'z'; ++code) {
        // Small letters lie 32 above their capitals in ASCII: code 97 must take the glyph of code
        // 65. The dictionary has no Widths, so the advances have to follow the same mapping.
        EXPECT_EQ(font->GlyphFromCharCode(code), font->GlyphFromCharCode(code - 32)) << code;
        EXPECT_EQ(font->GetCharWidthF(code), font->GetCharWidthF(code - 32)) << code;
    }
}

TEST_F(PdfFonts, GbkTrueTypeNamesFollowTheAnsiCodePage) {
    // In PDF name syntax #CB stands for the byte 0xCB, so the font name reaches the loader as four
    // bytes outside ASCII.
    const std::string simsun = "<< /Type /Font /Subtype /TrueType /BaseFont /#CB#CE#CC#E5 >>";
    const std::string embedded =
        "<< /Type /Font /Subtype /TrueType /BaseFont /#CB#CE#CC#E5 /FontDescriptor << /FontFile2 12 0 R >> >>";
    // The CID font needs both conditions, code page 936 and no embedded program. The other rows
    // each break one of them and must stay TrueType.
    struct {
        const char* codePage;
        const std::string* dict;
        int cidKind;  // 1: the factory makes a CID font of the GB1 collection
    } rows[] = {{"936", &simsun, 1}, {"950", &simsun, 1}, {"1252", &simsun, 0}, {"936", &embedded, 0}};
    for (const auto& row : rows) {
        // Set before LoadFont, which opens a new document for each row, so no font cached under
        // the previous code page can be returned.
        setenv("KV_ANSI_CODEPAGE", row.codePage, 1);
        CPDF_Font* font = LoadFont(FontFile(*row.dict));
        ASSERT_NE(font, nullptr) << row.codePage << " " << *row.dict;
        EXPECT_EQ(font->GetFontType(), row.cidKind ? PDFFONT_CIDFONT : PDFFONT_TRUETYPE) << row.codePage;
    }
    // Later tests in this process must not run under the last row's code page.
    unsetenv("KV_ANSI_CODEPAGE");
}

TEST_F(PdfFonts, DocumentCachesFontsByDictionary) {
    // Object 11 repeats the text of object 10, so that a cache keyed by content would show up as
    // one shared font. Object 12 is a Type0 font without a CID font and cannot load.
    const std::string file = FontFile("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", "(A)", [](PdfBuilder& pdf) {
        pdf.Object(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        pdf.Object(12, "<< /Type /Font /Subtype /Type0 /BaseFont /Foo >>");
    });
    CPDF_Document* doc = Open(file);
    ASSERT_NE(doc, nullptr);
    auto dictOf = [&](uint32_t n) { return CPDF_Object::DictOf(doc->GetIndirectObjects().GetIndirectObject(n)); };
    CPDF_Font* first = doc->LoadFont(dictOf(10));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(doc->LoadFont(dictOf(10)), first);
    EXPECT_NE(doc->LoadFont(dictOf(11)), first);
    EXPECT_EQ(doc->LoadFont(nullptr), nullptr);
    EXPECT_EQ(doc->LoadFont(dictOf(12)), nullptr);
    void* cached = nullptr;
    // A failed load must leave no entry behind. The count of 2 below stands for objects 10 and 11;
    // neither the null dictionary nor object 12 added one.
    EXPECT_FALSE(doc->GetPageData()->m_FontMap.Lookup(dictOf(12), cached));
    EXPECT_EQ(doc->GetPageData()->m_FontMap.GetCount(), 2);
}

// ---- Glyph maps of embedded programs against fontTools ----

TEST_F(PdfFonts, GlyphMapsOfEmbeddedFontsMatchFontToolsRules) {
    const std::string dir = TempPath("fixtures");
    std::string out;
    // The script writes font programs into the directory and prints one line per case: kind, file
    // name, flags, encoding, then the expected glyph for each of the 256 codes.
    ASSERT_TRUE(KV_TestRunCommand(KV_TestPython() + " " + KV_TestSourceDir() + "/tests/kvpdfapi/font_fixtures.py " + dir, out));
    std::istringstream lines(out);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, fontName, encoding;
        int flags = 0;
        fields >> kind >> fontName >> flags >> encoding;
        std::vector<int> expected(256);
        for (int& glyph : expected) {
            fields >> glyph;
        }
        const bool trueType = kind == "TrueType";
        // A TrueType program goes into FontFile2. The other kind goes into FontFile3, whose stream
        // must then carry the subtype Type1C, set where object 20 is added.
        std::string dict = "<< /Type /Font /Subtype /" + kind + " /BaseFont /KvTest /FontDescriptor << /Flags " +
                           std::to_string(flags) + (trueType ? " /FontFile2" : " /FontFile3") + " 20 0 R >>";
        // D stands for a Differences array, - for no Encoding entry, and anything else is the name
        // of a predefined encoding. The array runs 65 B, 66 A, 67 Euro, 68 zcaron, 69 .notdef, 70
        // uni0067, so it swaps two letters and also tests an unmapped code and a name that spells
        // out its Unicode value.
        if (encoding == "D") {
            dict += " /Encoding << /Differences [65 /B /A /Euro /zcaron /.notdef /uni0067] >>";
        } else if (encoding != "-") {
            dict += " /Encoding /" + encoding;
        }
        dict += " >>";
        const std::string program = ReadFile(dir + "/" + fontName);
        ASSERT_FALSE(program.empty()) << fontName;
        CPDF_Font* font = LoadFont(FontFile(dict, "(A)", [&](PdfBuilder& pdf) {
            pdf.Stream(20, trueType ? "" : "/Subtype /Type1C", program);
        }));
        ASSERT_NE(font, nullptr) << line.substr(0, 40);
        EXPECT_TRUE(font->IsEmbedded()) << line.substr(0, 40);
        // pdffonts sees the same kind of font, embedded, without a ToUnicode map.
        const std::string path = TempPath("glyphs.pdf");
        // LoadFont has just pushed these bytes onto m_files, so pdffonts reads exactly the file
        // our parser opened.
        std::ofstream(path, std::ios::binary).write(m_files.back()->data(), m_files.back()->size());
        const std::vector<PdffontsRow> rows = Pdffonts(path);
        std::filesystem::remove(path);
        ASSERT_EQ(rows.size(), 1u) << line.substr(0, 40);
        EXPECT_EQ(TypeOfPdffonts(rows[0].type), font->GetFontType()) << rows[0].type;
        EXPECT_TRUE(rows[0].emb);
        EXPECT_FALSE(rows[0].uni);
        std::vector<int> actual(256);
        for (int code = 0; code < 256; ++code) {
            actual[code] = font->GlyphFromCharCode(code);
        }
        // Collects the differing codes into one message, so a wrong rule shows its whole pattern
        // at once instead of 256 separate failures.
        std::string differing;
        for (int code = 0; code < 256; ++code) {
            if (actual[code] != expected[code]) {
                differing += " " + std::to_string(code) + ":" + std::to_string(actual[code]) + "/" +
                             std::to_string(expected[code]);
            }
        }
        EXPECT_EQ(differing, "") << line.substr(0, 40) << " (code:ours/expected)";
        ++cases;
    }
    // Fails if the script prints fewer or more cases than expected. It has to be updated whenever
    // a case is added to font_fixtures.py.
    EXPECT_EQ(cases, 25);
    std::filesystem::remove_all(dir);
}

// ---- Unicode against pdftotext ----

TEST_F(PdfFonts, DecodeStringAgreesWithPdftotext) {
    struct Row {
        const char* what;
        const char* fontDict;
        // In the range row, <41> <43> <03B1> counts up, so A, B and C give U+03B1, U+03B2 and
        // U+03B3, while the bracketed list gives a and b one text each, D and E. In the bfchar row
        // C has no entry, and its text must still agree with pdftotext.
        const char* cmap;  // null: no ToUnicode
        const char* shown;
    } rows[] = {
        {"Differences", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                        "/Encoding << /Differences [65 /Euro /eacute 90 /uni0411] >> >>",
         nullptr, "(ABZC)"},
        {"bfchar", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 20 0 R >>",
         "beginbfchar <41> <0416> <42> <00DF> endbfchar", "(ABC)"},
        {"bfrange counter and array", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 20 0 R >>",
         "beginbfrange <41> <43> <03B1> <61> <62> [<0044> <0045>] endbfrange", "(ABCab)"},
        {"multi-unit texts", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 20 0 R >>",
         "beginbfchar <41> <00660069> <42> <D835DC00> endbfchar", "(AB)"},
    };
    for (const Row& row : rows) {
        const std::string file = FontFile(row.fontDict, row.shown, [&](PdfBuilder& pdf) {
            // Rows without a map add no object 20, and their dictionaries do not refer to one.
            if (row.cmap) {
                pdf.Stream(20, "", std::string("/CIDInit /ProcSet findresource begin begincmap ") + row.cmap +
                                       " endcmap end");
            }
        });
        const std::string path = TempPath("text.pdf");
        std::ofstream(path, std::ios::binary) << file;
        std::string expected;
        ASSERT_TRUE(KV_TestRunCommand("pdftotext -raw -enc UTF-8 " + path + " -", expected)) << row.what;
        // pdftotext ends its output with line ends and a form feed for the page, which are not
        // part of the shown string.
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\f')) {
            expected.pop_back();
        }
        CPDF_Font* font = LoadFont(file);
        ASSERT_NE(font, nullptr) << row.what;
        // Takes off the two parentheses. This works because the strings in the table contain no
        // escapes, so the text between them is already the bytes shown.
        std::string shown(row.shown + 1, std::strlen(row.shown) - 2);
        const CKV_WString decoded = font->DecodeString(CKV_BString(shown.c_str()));
        EXPECT_EQ(std::string(decoded.ToUTF8().CStr()), expected) << row.what;
        // Each unit that has a code encodes back to it.
        for (int i = 0; i < decoded.GetLength(); ++i) {
            // Checks for a prefix, not equality, because one code can stand for several units. In
            // the last row 0x41 gives U+0066 U+0069, and the unit U+0066 is found at position 0.
            // Units without a code are passed over.
            const int code = font->CharCodeFromUnicode(decoded.CStr()[i]);
            if (code >= 0) {
                EXPECT_EQ(Units(font->UnicodeFromCharCode(code)).find(decoded.CStr()[i]), 0u) << row.what << " " << i;
            }
        }
        std::filesystem::remove(path);
    }
}

// ---- Kind, embedding and ToUnicode against pdffonts over the shared corpus ----


TEST_F(PdfFonts, CorpusFontsAgreeWithPdffonts) {
    const std::string corpus = KV_TestCorpusPath("pdf/qpdf");
    KV_REQUIRE_CORPUS(corpus);
    int compared = 0;
    std::vector<std::string> mismatches;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".pdf") {
            continue;
        }
        const std::vector<PdffontsRow> rows = Pdffonts(entry.path().string());
        // Files in which pdffonts lists nothing, and below those our parser does not open, are
        // left out of the comparison rather than counted as mismatches.
        if (rows.empty()) {
            continue;
        }
        CPDF_Document* doc = Open(ReadFile(entry.path().string()));
        if (!doc) {
            continue;
        }
        for (const PdffontsRow& row : rows) {
            CPDF_Dictionary* dict = CPDF_Object::DictOf(doc->GetIndirectObjects().GetIndirectObject(row.objnum));
            CPDF_Font* font = doc->LoadFont(dict);
            const int type = TypeOfPdffonts(row.type);
            // Stays empty while both sides agree; any text in it becomes a reported mismatch.
            std::string got;
            if (!font) {
                // Only CID-keyed fonts fail to load until the CID kind is built.
                got = type == PDFFONT_CIDFONT ? "" : "no font";
            } else if (font->GetFontType() != type || font->IsEmbedded() != row.emb ||
                       (font->GetFontDict()->GetStream("ToUnicode") != nullptr) != row.uni) {
                // The ToUnicode result is not printed. When the type and embedding shown match
                // what pdffonts says, that map is what differed.
                got = "type " + std::to_string(font->GetFontType()) + " emb " + std::to_string(font->IsEmbedded());
            }
            if (!got.empty()) {
                mismatches.push_back(entry.path().filename().string() + " " + std::to_string(row.objnum) + " " +
                                     row.type + ": " + got);
            }
            ++compared;
        }
        // The parsers go first because they were opened on the buffers held in m_files. Clearing
        // both after each file keeps the whole corpus from piling up in memory.
        m_parsers.clear();
        m_files.clear();
    }
    // Makes sure the run compared something: many skipped files would otherwise leave an empty
    // mismatch list and a pass.
    EXPECT_GT(compared, 500);
    std::string all;
    for (const std::string& m : mismatches) {
        all += m + "\n";
    }
    // Mismatches are gathered over the whole corpus and reported together, so one run shows them
    // all.
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << compared << "\n" << all;
}

// ---- An embedded Type 1 program against mutool trace ----

namespace {

// mutool's glyph name and the program's advance (thousandths) for each glyph it shows, in order.
std::vector<std::pair<std::string, int>> MutoolGlyphs(const std::string& pdfPath) {
    std::vector<std::pair<std::string, int>> glyphs;
    std::string out;
    if (!KV_TestRunCommand("mutool trace '" + pdfPath + "' 2>/dev/null", out)) {
        return glyphs;
    }
    size_t at = 0;
    // Each pass resumes at the end of the last element. If an element has no "/>", end is npos,
    // the next search finds nothing and the loop stops.
    while ((at = out.find("<g ", at)) != std::string::npos) {
        const size_t end = out.find("/>", at);
        const std::string element = out.substr(at, end - at);
        auto attribute = [&](const std::string& name) {
            // The leading blank keeps a name from matching the tail of a longer attribute name.
            // The value starts 3 characters past the name's length, for the blank, the equals sign
            // and the quote.
            const size_t start = element.find(" " + name + "=\"");
            if (start == std::string::npos) {
                return std::string();
            }
            const size_t value = start + name.size() + 3;
            return element.substr(value, element.find('"', value) - value);
        };
        // The 0 in front lets a missing attribute parse as zero, where std::stod would throw on an
        // empty string; it does not change a value such as 0.722. Rounding matters because the
        // product with 1000 can fall just below the whole number.
        glyphs.emplace_back(attribute("glyph"), static_cast<int>(std::lround(std::stod("0" + attribute("adv")) * 1000)));
        at = end;
    }
    return glyphs;
}

}  // namespace

TEST_F(PdfFonts, EmbeddedType1GlyphsAndAdvancesAgreeWithMutool) {
    const std::string program = ReadFile("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1");
    if (program.empty()) {
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    }
    std::string widths;
    std::string shown = "<";
    char hex[4];
    for (int code = 32; code < 256; ++code) {
        // Made-up widths between 300 and 799 that follow a formula instead of the font, so the
        // Widths entry and the program's own advance can be told apart. Code 65 gives 2405 % 500 =
        // 405, hence 705.
        widths += std::to_string(300 + (code * 37) % 500) + " ";
        std::snprintf(hex, sizeof(hex), "%02X", code);
        shown += hex;
    }
    shown += ">";
    // Non-symbolic over WinAnsiEncoding and over StandardEncoding with Differences; symbolic
    // with Differences over the program's own encoding.
    const struct {
        // 34 is Serif plus Nonsymbolic, 2 + 32; 4 is Symbolic.
        const char* flags;
        const char* encoding;
    } cases[] = {{"34", "/WinAnsiEncoding"},
                 {"34", "<< /Differences [65 /B /A /Euro 97 /germandbls] >>"},
                 {"4", "<< /Differences [65 /B /A /Euro 97 /germandbls] >>"}};
    for (const auto& [flags, encoding] : cases) {
        const std::string dict = std::string("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusRoman-Regular ") +
                                 "/FirstChar 32 /LastChar 255 /Widths [" + widths + "] /Encoding " + encoding +
                                 " /FontDescriptor << /Flags " + flags + " /FontFile 20 0 R >> >>";
        const std::string file = FontFile(dict, shown, [&](PdfBuilder& pdf) {
            // The three lengths are the clear, encrypted and closing parts of a Type 1 program.
            // They are fixed numbers for this one font file.
            pdf.Stream(20, "/Length1 908 /Length2 132087 /Length3 532", program);
        });
        const std::string path = TempPath("type1.pdf");
        std::ofstream(path, std::ios::binary) << file;
        const auto traced = MutoolGlyphs(path);
        std::filesystem::remove(path);
        ASSERT_FALSE(traced.empty()) << encoding;
        CPDF_Font* font = LoadFont(file);
        ASSERT_NE(font, nullptr);
        ASSERT_TRUE(font->IsEmbedded());
        FT_Face face = font->m_Font.m_Face;
        ASSERT_NE(face, nullptr);
        // mutool leaves out the codes it draws nothing for; walk both in code order.
        size_t next = 0;
        int compared = 0;
        // Advances through the codes and the traced glyphs together: code moves on each pass, next
        // only when the traced entry is accounted for.
        for (int code = 32; code < 256 && next < traced.size(); ++code) {
            const int glyph = font->GlyphFromCharCode(code);
            char name[64] = "";
            // Without a glyph the name stays empty, so it cannot match a name that mutool printed.
            if (glyph >= 0) {
                FT_Get_Glyph_Name(face, static_cast<FT_UInt>(glyph), name, sizeof(name));
            }
            // A code without a name has no glyph here; mutool draws .notdef for it.
            if (glyph < 0 && traced[next].first == ".notdef") {
                ++next;
                continue;
            }
            // Another name means that mutool drew nothing for this code. The traced glyph is kept
            // and tried against the next code.
            if (traced[next].first != name) {
                continue;
            }
            // mutool's advance is the program's own; the PDF width is the Widths entry.
            EXPECT_EQ(font->GetCharTypeWidth(code), traced[next].second) << encoding << " " << code;
            // The same formula that filled Widths above; the two must be changed together.
            EXPECT_EQ(font->GetCharWidthF(code), 300 + (code * 37) % 500) << encoding << " " << code;
            ++next;
            ++compared;
        }
        // A traced glyph that no remaining code matches holds next in place, so the walk ends
        // short and the message names the glyph it stopped at.
        EXPECT_EQ(next, traced.size()) << encoding << ": glyph " << (next < traced.size() ? traced[next].first : "");
        // The walk can pass .notdef entries without comparing widths, so this makes sure that
        // enough real glyphs were checked.
        EXPECT_GT(compared, 140) << encoding;  // StandardEncoding leaves many codes unnamed
    }
}

TEST_F(PdfFonts, MetricsOfAnEmbeddedFontComeFromHeadAndHhea) {
    const std::string dir = TempPath("metrics");
    std::string out;
    ASSERT_TRUE(KV_TestRunCommand(
        KV_TestPython() + " " + KV_TestSourceDir() + "/tests/kvpdfapi/font_fixtures.py " + dir + " metrics", out));
    std::istringstream lines(out);
    std::string name;
    // In the order the script prints them: the four font box values, then ascent and descent.
    int expected[6];
    int fonts = 0;
    while (lines >> name >> expected[0] >> expected[1] >> expected[2] >> expected[3] >> expected[4] >> expected[5]) {
        const std::string program = ReadFile(dir + "/" + name);
        // The descriptor gives no FontBBox, Ascent or Descent, so the loader has to take them from
        // the embedded program.
        CPDF_Font* font = LoadFont(FontFile(
            "<< /Type /Font /Subtype /TrueType /BaseFont /KvTest /FontDescriptor << /Flags 32 /FontFile2 20 0 R >> >>",
            "(A)", [&](PdfBuilder& pdf) { pdf.Stream(20, "", program); }));
        ASSERT_NE(font, nullptr) << name;
        const int actual[6] = {font->m_FontBBox[0], font->m_FontBBox[1], font->m_FontBBox[2], font->m_FontBBox[3],
                               font->m_Ascent, font->m_Descent};
        // Compared as vectors, so a failure prints all six values side by side.
        EXPECT_EQ(std::vector<int>(actual, actual + 6), std::vector<int>(expected, expected + 6)) << name;
        ++fonts;
    }
    // The reading loop also ends at a line it cannot parse, so the count shows that both fonts
    // were really compared.
    EXPECT_EQ(fonts, 2);
    std::filesystem::remove_all(dir);
}
