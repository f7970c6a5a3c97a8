// PDF fonts made from system fonts over the pinned font set: the dictionaries written for each
// kind of request, the metrics against fontTools, the substitute face the written font finds,
// CJK fonts through their CMaps, and repeated requests that write nothing new.
#include "font_test_fixture.h"
#include "kvpdfapi/pdf_cid_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvwin/kv_wingdi.h"
#include "pdf_dump.h"
#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"
#include "support/pdf_builder.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using kvtest::PdfBuilder;

namespace {

// The call sits in a namespace-scope initialiser, so the pinned font set is chosen ahead of the
// test bodies, before one of them asks for a font.
const bool kPinnedFonts = KV_TestUsePinnedFonts();

// The process id keeps test processes running side by side from writing over each other's scripts.
// Within one process the same name gives the same path, so a later case replaces the script of the
// one before it.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kvwinfont_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// The structure starts zeroed, so a face of up to 31 units stays terminated and the fields not set
// here are zero. A face of 32 units fills the array completely, which the refusal test depends on;
// longer names are cut there.
LOGFONTW Request(const std::u16string& face, LONG weight = FW_NORMAL, BYTE italic = 0, BYTE charset = ANSI_CHARSET,
                 BYTE pitchAndFamily = 0) {
    LOGFONTW lf{};
    lf.lfHeight = 12;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfCharSet = charset;
    lf.lfPitchAndFamily = pitchAndFamily;
    for (size_t i = 0; i < face.size() && i < LF_FACESIZE; ++i) {  // 32 units leave no end
        lf.lfFaceName[i] = face[i];
    }
    return lf;
}

// Each test gets a new document with a single empty page, so object numbers and earlier fonts from
// one test cannot influence the reuse checks of another.
class WindowsFonts : public PdfFontTest {
protected:
    void SetUp() override {
        PdfFontTest::SetUp();
        PdfBuilder pdf;
        pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] >>");
        m_doc = Open(pdf.Trailer("/Root 1 0 R").EndSection().Bytes());
        ASSERT_NE(m_doc, nullptr);
    }
    // Passes the request on by address and returns what the document answers: null for a refused
    // request, and the same pointer again for an equal one. The font stays with the document; the
    // tests do not free it.
    CPDF_Font* Add(const LOGFONTW& lf, int vertical = 0) { return m_doc->AddWindowsFont(&lf, vertical, 0); }
    // Serves as a measure of writing: if the highest object number is the same before and after a
    // call, the call added no indirect object under a new number.
    uint32_t LastObjNum() { return m_doc->GetIndirectObjects().GetLastObjNum(); }

    CPDF_Document* m_doc = nullptr;
};

// A Type0 font carries no descriptor itself; it hangs on the single descendant CIDFont. A simple
// font has it directly in its own dictionary. The answer is null when the descendant or the
// descriptor is absent, so callers check it before use.
CPDF_Dictionary* DescriptorOf(CPDF_Font* font) {
    CPDF_Dictionary* dict = font->GetFontDict();
    if (CPDF_Array* descendants = dict->GetArray("DescendantFonts")) {
        dict = descendants->GetDict(0);
    }
    return dict ? dict->GetDict("FontDescriptor") : nullptr;
}

TEST_F(WindowsFonts, DictionariesOfEachKindOfRequest) {
    struct Case {
        const char* what;
        LOGFONTW lf;
        const char* baseFont;
        // Bits of the PDF descriptor: 0x01 fixed pitch, 0x02 serif, 0x04 symbolic, 0x08 script,
        // 0x20 nonsymbolic, 0x40 italic. The italic script request with fixed pitch therefore
        // expects 0x01 + 0x08 + 0x20 + 0x40 = 0x69. The 0x18 request holds the FF_ROMAN bit
        // together with MONO_FONT, and the serif bit must stay out: 0x20, not 0x22.
        int flags;
        const char* encoding;  // a name, "dict" for an encoding dictionary, "" for none
    } cases[] = {
        {"bold italic", Request(u"Arial", 700, 1), "Arial,BoldItalic", 0x60, "WinAnsiEncoding"},
        {"bold", Request(u"Arial", 700), "Arial,Bold", 0x20, "WinAnsiEncoding"},
        {"roman family", Request(u"Times New Roman", 400, 0, ANSI_CHARSET, FF_ROMAN | VARIABLE_PITCH),
         "TimesNewRoman", 0x22, "WinAnsiEncoding"},
        {"fixed pitch, script", Request(u"DejaVu Sans Mono", 400, 1, DEFAULT_CHARSET, FF_SCRIPT | FIXED_PITCH),
         "DejaVuSansMono,Italic", 0x69, "WinAnsiEncoding"},
        {"MONO_FONT keeps the family from matching", Request(u"DejaVu Sans", 400, 0, ANSI_CHARSET, 0x18), "DejaVuSans",
         0x20, "WinAnsiEncoding"},
        {"symbol", Request(u"DejaVu Sans", 400, 0, SYMBOL_CHARSET), "DejaVuSans", 0x4, "WinAnsiEncoding"},
        {"Russian", Request(u"DejaVu Sans", 400, 0, RUSSIAN_CHARSET), "DejaVuSans", 0x20, "dict"},
        {"OEM", Request(u"DejaVu Sans", 400, 0, 255), "DejaVuSans", 0x20, ""},
        {"Vietnamese gets no Differences", Request(u"DejaVu Sans", 400, 0, VIETNAMESE_CHARSET), "DejaVuSans", 0x20, ""},
    };
    for (const Case& c : cases) {
        CPDF_Font* font = Add(c.lf);
        // A null font ends the whole test here, since everything below reads through it. The plain
        // EXPECT checks let the remaining cases run.
        ASSERT_NE(font, nullptr) << c.what;
        CPDF_Dictionary* dict = font->GetFontDict();
        EXPECT_EQ(dict->GetString("Subtype"), "TrueType") << c.what;
        EXPECT_EQ(dict->GetString("BaseFont"), c.baseFont) << c.what;
        EXPECT_EQ(dict->GetInteger("FirstChar"), 32) << c.what;
        EXPECT_EQ(dict->GetInteger("LastChar"), 255) << c.what;
        ASSERT_NE(dict->GetArray("Widths"), nullptr) << c.what;
        // One width for each code from FirstChar to LastChar: 255 - 32 + 1 = 224.
        EXPECT_EQ(dict->GetArray("Widths")->GetCount(), 224) << c.what;
        CPDF_Object* encoding = dict->GetElementValue("Encoding");
        // An empty expectation means the key must be absent altogether, which differs from an
        // encoding of some other kind.
        if (std::string(c.encoding).empty()) {
            EXPECT_EQ(encoding, nullptr) << c.what;
        } else if (std::string(c.encoding) == "dict") {
            ASSERT_NE(encoding, nullptr) << c.what;
            EXPECT_EQ(encoding->GetType(), PDFOBJ_DICTIONARY) << c.what;
        } else {
            EXPECT_EQ(CPDF_Object::StringOf(encoding), c.encoding) << c.what;
        }
        CPDF_Dictionary* descriptor = DescriptorOf(font);
        ASSERT_NE(descriptor, nullptr) << c.what;
        EXPECT_EQ(descriptor->GetString("FontName"), c.baseFont) << c.what;
        EXPECT_EQ(descriptor->GetInteger("Flags"), c.flags) << c.what;
        // Integer division of the requested weight: 700 gives 140 and 400 gives 80. The value
        // comes from the request, not from the stems of the face.
        EXPECT_EQ(descriptor->GetInteger("StemV"), c.lf.lfWeight / 5) << c.what;
    }
}

TEST_F(WindowsFonts, RussianDifferencesNameTheCodePageGlyphs) {
    CPDF_Font* font = Add(Request(u"DejaVu Sans", 400, 0, RUSSIAN_CHARSET));
    ASSERT_NE(font, nullptr);
    CPDF_Dictionary* encoding = font->GetFontDict()->GetDict("Encoding");
    ASSERT_NE(encoding, nullptr);
    // The encoding is a separate object that the font dictionary refers to, so GetDict has to
    // follow the reference to reach it.
    EXPECT_FALSE(encoding->IsDirect());
    EXPECT_EQ(encoding->GetString("BaseEncoding"), "WinAnsiEncoding");
    CPDF_Array* differences = encoding->GetArray("Differences");
    ASSERT_NE(differences, nullptr);
    // One starting code followed by a glyph name for each of the codes 128 to 255: 1 + 128 = 129.
    // The codes below 128 are left to the base encoding.
    ASSERT_EQ(differences->GetCount(), 129);
    EXPECT_EQ(differences->GetInteger(0), 128);
    // Element 0 is the starting code, so the name for a code stands at 1 + code - 0x80. For 0x98
    // that is 25, and for 0x88 below it is 9.
    EXPECT_STREQ(differences->GetString(1 + 0x98 - 0x80).CStr(), ".notdef");  // unassigned in 1251
    EXPECT_STREQ(differences->GetString(1 + 0x88 - 0x80).CStr(), "Euro");
    // The font reads Cyrillic through its Differences.
    EXPECT_EQ(font->GetUnicodeFromCharCode(0xC0), 0x0410);
}

TEST_F(WindowsFonts, NamesOfThirtyTwoBytesAreRefused) {
    const std::u16string name31(31, u'A');
    // Taken before the refused request: a refusal must come before anything is written, or the
    // document would keep objects that no font uses.
    const uint32_t before = LastObjNum();
    EXPECT_EQ(Add(Request(name31 + u"\u00e9")), nullptr);  // one byte in code page 1252: 32 bytes
    EXPECT_EQ(LastObjNum(), before);
    EXPECT_NE(Add(Request(name31)), nullptr);  // some substitute stands in for it
}

// Widths, box, capital height and italic angle against fontTools' reading of the face file,
// with each byte mapped through the character set's code page.
TEST_F(WindowsFonts, MetricsAgainstFontTools) {
    // The PostScript name tells fc-list which file to measure and the request must lead to that
    // same face, so the two have to be changed together. The codec has to be the code page of the
    // request's character set, or the widths of the upper half are compared with the wrong
    // characters.
    struct Case {
        const char* postscriptName;
        LOGFONTW lf;
        const char* codec;
    } cases[] = {
        {"DejaVuSans", Request(u"DejaVu Sans"), "cp1252"},
        {"DejaVuSans-Oblique", Request(u"DejaVu Sans", 400, 1), "cp1252"},
        {"LiberationSerif-Bold", Request(u"Liberation Serif", 700, 0, RUSSIAN_CHARSET), "cp1251"},
        {"LiberationMono", Request(u"Liberation Mono", 400, 0, GREEK_CHARSET, FIXED_PITCH), "cp1253"},
    };
    for (const Case& c : cases) {
        CPDF_Font* font = Add(c.lf);
        ASSERT_NE(font, nullptr) << c.postscriptName;
        // The script prints the box, the italic angle, the capital height and then 224 widths,
        // with lengths scaled to 1000 units per em. The capital height falls back to the top of
        // the H outline where the OS/2 table is older than version 2. A byte without a character,
        // or a character without a glyph, takes the width of glyph 0.
        const std::string script =
            std::string("import subprocess\n"
                        "from fontTools.ttLib import TTFont\n"
                        "path=subprocess.check_output(['fc-list',':postscriptname=") +
            c.postscriptName +
            "','file']).decode().split(':')[0]\n"
            "f=TTFont(path); cmap=f.getBestCmap(); upem=f['head'].unitsPerEm\n"
            "s=lambda v: round(v*1000/upem)\n"
            "h=f['head']; print(s(h.xMin), s(h.yMin), s(h.xMax), s(h.yMax))\n"
            "print(int(round(f['post'].italicAngle*10)/10))\n"
            "from fontTools.pens.boundsPen import BoundsPen\n"
            "gs=f.getGlyphSet(); p=BoundsPen(gs); gs[cmap[ord('H')]].draw(p)\n"
            "print(s(f['OS/2'].sCapHeight) if f['OS/2'].version>=2 else s(p.bounds[3]))\n"
            "for b in range(32,256):\n"
            "  try: u=ord(bytes([b]).decode('" +
            c.codec +
            "'))\n"
            "  except UnicodeDecodeError: u=None\n"
            "  n=cmap.get(u) if u is not None else None\n"
            "  n=n or f.getGlyphOrder()[0]\n"
            "  print(s(f['hmtx'][n][0]))\n";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Python opens the script.
        std::ofstream(TempPath("metrics.py")) << script;
        std::string out;
        // The child process is given the font configuration explicitly, so that fc-list looks up
        // the name in the test fonts and not in those of the machine.
        ASSERT_TRUE(KV_TestRunCommand("FONTCONFIG_FILE=" KV_TEST_FONTS_CONF " " + KV_TestPython() + " " +
                                          TempPath("metrics.py"),
                                      out))
            << out;
        std::istringstream in(out);
        // Read in the order the script prints them; the widths stay in the stream for the loop
        // further down.
        int left, bottom, right, top, italic, cap;
        in >> left >> bottom >> right >> top >> italic >> cap;
        CPDF_Dictionary* descriptor = DescriptorOf(font);
        CPDF_Array* bbox = descriptor->GetArray("FontBBox");
        ASSERT_NE(bbox, nullptr);
        // One unit of tolerance, because scaling to 1000 units can round differently on the two
        // sides.
        EXPECT_NEAR(bbox->GetInteger(0), left, 1) << c.postscriptName;
        EXPECT_NEAR(bbox->GetInteger(1), bottom, 1) << c.postscriptName;
        EXPECT_NEAR(bbox->GetInteger(2), right, 1) << c.postscriptName;
        EXPECT_NEAR(bbox->GetInteger(3), top, 1) << c.postscriptName;
        // Both are the top and bottom of the box exactly, not the ascender and descender values a
        // font file stores separately.
        EXPECT_EQ(descriptor->GetInteger("Ascent"), bbox->GetInteger(3));
        EXPECT_EQ(descriptor->GetInteger("Descent"), bbox->GetInteger(1));
        // The angle must be equal, without tolerance. The script rounds to tenths and then drops
        // the fraction, so an angle of -11.25 would be expected as -11.
        EXPECT_EQ(descriptor->GetInteger("ItalicAngle"), italic) << c.postscriptName;
        EXPECT_NEAR(descriptor->GetInteger("CapHeight"), cap, 1) << c.postscriptName;
        CPDF_Array* widths = font->GetFontDict()->GetArray("Widths");
        int wrong = 0;
        for (int i = 0; i < 224; ++i) {
            // Starts at 0 so that output which ends early is compared as zero widths and shows up
            // as mismatches.
            int expected = 0;
            in >> expected;
            // Adds 1 for each width more than one unit off, so a face with wrong widths gives one
            // failure with a count and not up to 224 messages.
            wrong += std::abs(widths->GetInteger(i) - expected) > 1;
        }
        EXPECT_EQ(wrong, 0) << c.postscriptName;
    }
}

// The font made from the written dictionary opens the face of the family and style the
// request named, as fc-match finds it.
TEST_F(WindowsFonts, WrittenFontsFindTheRequestedFace) {
    struct Case {
        LOGFONTW lf;
        // A fontconfig pattern asking for the same family, weight and slant as the request beside
        // it.
        const char* pattern;
    } cases[] = {
        {Request(u"DejaVu Sans"), "DejaVu Sans"},
        {Request(u"DejaVu Sans", 700), "DejaVu Sans:bold"},
        {Request(u"DejaVu Sans", 400, 1), "DejaVu Sans:italic"},
        {Request(u"DejaVu Serif", 700, 1), "DejaVu Serif:bold:italic"},
        {Request(u"Liberation Sans", 700), "Liberation Sans:bold"},
        {Request(u"Liberation Mono", 400, 1), "Liberation Mono:italic"},
    };
    for (const Case& c : cases) {
        CPDF_Font* font = Add(c.lf);
        ASSERT_NE(font, nullptr) << c.pattern;
        FT_Face face = font->GetTypeface().GetFace();
        ASSERT_NE(face, nullptr) << c.pattern;
        std::string out;
        // A font can list several family and style names, and the index [0] takes the first of
        // each. The single quotes keep the shell from splitting a pattern at the spaces in the
        // family name.
        ASSERT_TRUE(KV_TestRunCommand(std::string("FONTCONFIG_FILE=" KV_TEST_FONTS_CONF " fc-match -f '%{family[0]}\\n%{style[0]}' '") +
                                          c.pattern + "'",
                                      out));
        std::istringstream lines(out);
        std::string family, style;
        // Read by whole lines, since names such as "DejaVu Sans" contain spaces that stream
        // extraction would stop at.
        std::getline(lines, family);
        std::getline(lines, style);
        EXPECT_EQ(std::string(face->family_name), family) << c.pattern;
        EXPECT_EQ(std::string(face->style_name), style) << c.pattern;
    }
}

TEST_F(WindowsFonts, EveryEnumeratedFamilyFindsItself) {
    // A set, because enumeration can report one family several times, for instance once for each
    // character set.
    std::set<std::string> families;
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA all{};
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExA(
        dc, &all,
        [](const LOGFONTA* font, const TEXTMETRICA*, DWORD type, LPARAM data) {
            // Only TrueType families are kept, since the comparison below works on font file data.
            // The lambda captures nothing, which lets it pass as a plain callback, so the set
            // travels through the LPARAM.
            if (type & TRUETYPE_FONTTYPE) {
                reinterpret_cast<std::set<std::string>*>(data)->insert(font->lfFaceName);
            }
            // A nonzero answer continues the enumeration; zero would stop it after the first font.
            return 1;
        },
        reinterpret_cast<LPARAM>(&families), 0);
    DeleteDC(dc);
    // Guards against an empty pass: with no families enumerated, the loop below would compare
    // nothing and the test would succeed.
    ASSERT_GT(families.size(), 5u);
    // The substitute's font data are the file the platform opens for that family (an alias
    // family, "Arial" for one, stands on its installed face).
    auto platformData = [](const LOGFONTA& lf) {
        HFONT font = CreateFontIndirectA(&lf);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, font);
        // The 'ttcf' tag with its first letter in the low byte, as GetFontData expects. It asks
        // for the whole collection file, where table 0 would give the data only from the selected
        // face onwards.
        constexpr DWORD kCollection = 't' | ('t' << 8) | ('c' << 16) | ('f' << 24);
        DWORD table = kCollection;
        DWORD size = GetFontData(dc, table, 0, nullptr, 0);
        // A font that is not in a collection fails the first query; table 0 then stands for its
        // whole file.
        if (size == GDI_ERROR) {
            table = 0;
            size = GetFontData(dc, table, 0, nullptr, 0);
        }
        // If both queries fail the string stays empty, and the comparison below counts that family
        // as missed.
        std::string bytes(size == GDI_ERROR ? 0 : size, '\0');
        if (!bytes.empty()) {
            GetFontData(dc, table, 0, bytes.data(), size);
        }
        // The context goes first because the font is still selected into it, and GDI objects must
        // not be deleted while selected.
        DeleteDC(dc);
        DeleteObject(font);
        return bytes;
    };
    std::vector<std::string> missed;
    for (const std::string& family : families) {
        LOGFONTA lf{};
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        // At most 31 bytes are copied into the zeroed structure, so the last byte stays zero even
        // where strncpy adds no terminator.
        std::strncpy(lf.lfFaceName, family.c_str(), LF_FACESIZE - 1);
        CPDF_Font* font = m_doc->AddWindowsFontA(&lf, 0, 0);
        const std::string expected = platformData(lf);
        const CKV_Typeface* typeface = font ? &font->GetTypeface() : nullptr;
        // The order matters: the pointers are tested before they are used, and the sizes are
        // compared before memcmp so that it cannot read past the shorter buffer.
        const bool same = typeface && typeface->GetFontData() && !expected.empty() &&
                          typeface->GetFontDataSize() == expected.size() &&
                          std::memcmp(typeface->GetFontData(), expected.data(), expected.size()) == 0;
        if (!same) {
            FT_Face face = typeface ? typeface->GetFace() : nullptr;
            // Misses are collected and reported once at the end, so a single run lists each family
            // with the face it received instead.
            missed.push_back(family + " -> " + (face && face->family_name ? face->family_name : "(none)"));
        }
    }
    std::string list;
    for (const std::string& m : missed) {
        list += m + "; ";
    }
    EXPECT_TRUE(missed.empty()) << missed.size() << " of " << families.size() << ": " << list;
}

TEST_F(WindowsFonts, CjkFontsEncodeAndMeasureThroughTheirCMaps) {
    struct Case {
        BYTE charset;
        const char16_t* face;
        const char* cmap;
        const char* ordering;
        // The CID of the space in that character collection. It is both the first entry of the W
        // array and what the CMap must give for code 0x20, which ties the written widths to the
        // encoding.
        int spaceCid;
        const char* codec;
        char16_t sample;
    } cases[] = {
        {SHIFTJIS_CHARSET, u"IPAGothic", "90ms-RKSJ", "Japan1", 231, "cp932", u'\u65E5'},
        {HANGUL_CHARSET, u"UnDotum", "KSCms-UHC", "Korea1", 1, "cp949", u'\uD55C'},
        {GB2312_CHARSET, u"WenQuanYi Zen Hei", "GBK-EUC", "GB1", 7716, "cp936", u'\u4E2D'},
        {CHINESEBIG5_CHARSET, u"AR PL UMing TW", "ETenms-B5", "CNS1", 1, "cp950", u'\u4E2D'},
    };
    for (const Case& c : cases) {
        // The writing direction changes the CMap suffix, -H or -V, while the checks on space width
        // and character codes must hold for both.
        for (int vertical : {0, 1}) {
            CPDF_Font* font = Add(Request(c.face, 400, 0, c.charset), vertical);
            ASSERT_NE(font, nullptr) << c.cmap;
            // The cast below does not check the type, so the test stops here if the font is of
            // another kind.
            ASSERT_EQ(font->GetFontType(), PDFFONT_CIDFONT) << c.cmap;
            auto* cid = static_cast<CPDF_CIDFont*>(font);
            CPDF_Dictionary* dict = font->GetFontDict();
            EXPECT_EQ(dict->GetString("Subtype"), "Type0");
            EXPECT_EQ(std::string(dict->GetString("Encoding").CStr()), std::string(c.cmap) + (vertical ? "-V" : "-H"));
            CPDF_Dictionary* descendant = dict->GetArray("DescendantFonts")->GetDict(0);
            EXPECT_EQ(descendant->GetString("Subtype"), "CIDFontType2");
            EXPECT_EQ(descendant->GetDict("CIDSystemInfo")->GetString("Ordering"), c.ordering);
            CPDF_Array* w = descendant->GetArray("W");
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->GetInteger(0), c.spaceCid);
            // The space measures as the W entry of its CID, through the package's CMap.
            ASSERT_TRUE(cid->GetCMap()->IsLoaded()) << c.cmap;
            EXPECT_EQ(cid->CIDFromCharCode(' '), c.spaceCid) << c.cmap;
            // A W array has two forms: a first CID with an array of widths, or a first CID, a last
            // CID and one width for the range. The space's width is therefore the first element of
            // the nested array, or element 2.
            const int spaceWidth = w->GetElementValue(1)->GetType() == PDFOBJ_ARRAY ? w->GetArray(1)->GetInteger(0)
                                                                                     : w->GetInteger(2);
            EXPECT_EQ(font->GetCharWidthF(' '), spaceWidth) << c.cmap;
            EXPECT_NE(font->m_Ascent, 0) << c.cmap;
            EXPECT_NE(font->m_Descent, 0) << c.cmap;
            // A CJK character encodes as the code page's bytes.
            const std::string script = std::string("import sys\nb=chr(") + std::to_string(c.sample) + ").encode('" +
                                       c.codec + "')\nprint(b[0]*256+b[1])\n";
            std::ofstream(TempPath("codec.py")) << script;
            std::string out;
            ASSERT_TRUE(KV_TestRunCommand(KV_TestPython() + " " + TempPath("codec.py"), out));
            // The two bytes form one code with the lead byte high. For U+65E5 in cp932 they are
            // 0x93 and 0xFA, so the script prints 37882 and the font must answer 0x93FA.
            EXPECT_EQ(font->CharCodeFromUnicode(c.sample), std::stoi(out)) << c.cmap;
        }
    }
    // GB2312 vertical writes GBK-EUC-V and W [7716 7716 w 814 ...].
    CPDF_Font* gb = Add(Request(u"WenQuanYi Zen Hei", 400, 0, GB2312_CHARSET), 1);
    CPDF_Array* w = gb->GetFontDict()->GetArray("DescendantFonts")->GetDict(0)->GetArray("W");
    // The range form: the first and last CID are both 7716, element 2 is the width, and element 3
    // already opens the next entry, at CID 814.
    EXPECT_EQ(w->GetInteger(0), 7716);
    EXPECT_EQ(w->GetInteger(1), 7716);
    EXPECT_EQ(w->GetInteger(3), 814);
}

TEST_F(WindowsFonts, RepeatedRequestsWriteNothingNew) {
    const LOGFONTW lf = Request(u"DejaVu Sans", 700, 1);
    CPDF_Font* first = Add(lf);
    ASSERT_NE(first, nullptr);
    // Counted after the first request, so the objects that one had to write are included and any
    // growth comes from the repeats.
    const uint32_t objects = LastObjNum();
    for (int i = 0; i < 1000; ++i) {
        LOGFONTW again = lf;
        again.lfHeight = 10 + i % 30;  // heights do not count: every request is made at -1000
        // The pointers must be equal, so a second font with the same contents would fail. Heights
        // run from 10 to 39 over the loop.
        ASSERT_EQ(Add(again), first);
    }
    EXPECT_EQ(LastObjNum(), objects);
    // Another request is another font.
    CPDF_Font* other = Add(Request(u"DejaVu Sans", 700, 1), 1);
    // Only the vertical argument differs from the first request, so the direction has to be part
    // of what the document compares when it looks for an existing font.
    EXPECT_NE(other, first);
    EXPECT_GT(LastObjNum(), objects);
    // The caller's structure is not changed.
    EXPECT_EQ(lf.lfHeight, 12);
}

}  // namespace
