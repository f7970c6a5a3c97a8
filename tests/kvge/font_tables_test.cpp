// The encoding tables, the glyph list and the standard font names against independent sources:
// Python's codecs, pikepdf, perl's Encode, fontTools and Ghostscript's encodings.
#include "kvge/kv_glyph_names.h"
#include "kvge/kv_standard_fonts.h"

#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The rows the system defines over its sources: every deviation from an oracle is one of these.
struct ToldRow {
    int encoding;
    int code;
    const char* name;  // null: no glyph name
    // Zero stands for no character. The MacRoman rows pair a glyph name with zero: the code has a
    // glyph, yet its entry in the Unicode table is empty.
    uint16_t unicode;
};
// The rows are read in two ways. The first test asserts each one directly, while the codec,
// Microsoft Symbol and Ghostscript comparisons skip these codes through IsToldRow. Adding a row
// thus takes a code away from those oracles and pins it to the value written here.
const ToldRow kToldRows[] = {
    {KV_ENCODING_WINANSI, 0x7F, "bullet", 0x2022}, {KV_ENCODING_WINANSI, 0x81, "bullet", 0x2022},
    {KV_ENCODING_WINANSI, 0x8D, "bullet", 0x2022}, {KV_ENCODING_WINANSI, 0x8F, "bullet", 0x2022},
    {KV_ENCODING_WINANSI, 0x90, "bullet", 0x2022}, {KV_ENCODING_WINANSI, 0x9D, "bullet", 0x2022},
    {KV_ENCODING_WINANSI, 0xA0, "space", 0x0020}, {KV_ENCODING_WINANSI, 0xAD, "hyphen", 0x002D},
    {KV_ENCODING_WINANSI, 0x1F, nullptr, 0},
    {KV_ENCODING_MACROMAN, 0xAD, "notequal", 0}, {KV_ENCODING_MACROMAN, 0xB0, "infinity", 0},
    {KV_ENCODING_MACROMAN, 0xB2, "lessequal", 0}, {KV_ENCODING_MACROMAN, 0xB3, "greaterequal", 0},
    {KV_ENCODING_MACROMAN, 0xB6, "partialdiff", 0}, {KV_ENCODING_MACROMAN, 0xB7, "summation", 0},
    {KV_ENCODING_MACROMAN, 0xB8, "product", 0}, {KV_ENCODING_MACROMAN, 0xB9, "pi", 0},
    {KV_ENCODING_MACROMAN, 0xBA, "integral", 0}, {KV_ENCODING_MACROMAN, 0xBD, "Omega", 0},
    {KV_ENCODING_MACROMAN, 0xC3, "radical", 0}, {KV_ENCODING_MACROMAN, 0xC5, "approxequal", 0},
    {KV_ENCODING_MACROMAN, 0xC6, "Delta", 0}, {KV_ENCODING_MACROMAN, 0xD7, "lozenge", 0},
    {KV_ENCODING_MACROMAN, 0xF0, "apple", 0},
    {KV_ENCODING_MACEXPERT, 0x21, "exclamsmall", 0xF721},
    {KV_ENCODING_SYMBOL, 0xA0, "Euro", 0x20AC}, {KV_ENCODING_SYMBOL, 0x60, "radicalex", 0xF8E5},
    {KV_ENCODING_PDFDOC, 0x18, "breve", 0x02D8}, {KV_ENCODING_PDFDOC, 0x80, "bullet3", 0x2022},
    {KV_ENCODING_PDFDOC, 0xA0, "Euro", 0x20AC}, {KV_ENCODING_PDFDOC, 0xAD, nullptr, 0},
    {KV_ENCODING_PDFDOC, 0x05, nullptr, 0x0005},
    {KV_ENCODING_MSSYMBOL, 0x60, nullptr, 0x203E}, {KV_ENCODING_MSSYMBOL, 0xA4, nullptr, 0x2215},
    {KV_ENCODING_MSSYMBOL, 0xD2, nullptr, 0x00AE}, {KV_ENCODING_MSSYMBOL, 0xD3, nullptr, 0x00A9},
    {KV_ENCODING_MSSYMBOL, 0xD4, nullptr, 0x2122}, {KV_ENCODING_MSSYMBOL, 0xA0, nullptr, 0},
    {KV_ENCODING_MSSYMBOL, 0x41, nullptr, 0x0391},
};

// The match is on encoding and code alone, so a row exempts both the name and the Unicode value of
// its code, even if just one of them differs from the oracle.
bool IsToldRow(int encoding, int code) {
    for (const ToldRow& row : kToldRows) {
        if (row.encoding == encoding && row.code == code) {
            return true;
        }
    }
    return false;
}

// PDFDocEncoding has glyph names from 24 (0x18, breve) on, the other encodings from 32. Below this
// code the first test demands null names, and the Ghostscript comparison starts at it.
int FirstNamedCode(int encoding) {
    return encoding == KV_ENCODING_PDFDOC ? 24 : 32;
}

std::vector<std::vector<std::string>> OracleRecords(const std::string& arguments) {
    std::string output;
    // The script path is relative, so the tests have to run from the directory that holds tests/.
    std::string command = KV_TestPython() + " tests/kvge/font_oracle.py " + arguments;
    // Fatal assertions need a function returning void, so a failed command is recorded here and
    // parsing goes on with whatever output there is.
    EXPECT_TRUE(KV_TestRunCommand(command, output)) << command;
    std::vector<std::vector<std::string>> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> record;
        for (std::string word; words >> word;) {
            record.push_back(word);
        }
        // A blank output line becomes an empty record, on which the callers' r.at(0) throws
        // instead of reading past the end.
        records.push_back(record);
    }
    return records;
}

// Source -> code -> Unicode value, from the oracle's codecs.
std::map<std::string, std::map<int, uint32_t>> OracleUnicodes() {
    std::map<std::string, std::map<int, uint32_t>> sources;
    for (const auto& r : OracleRecords("unicode")) {
        // The columns are source, code and value, parsed in base 10: the oracle has to print
        // decimal numbers, since "0x41" would be read as 0 without an error.
        sources[r.at(0)][std::stoi(r.at(1))] = static_cast<uint32_t>(std::stoul(r.at(2)));
    }
    return sources;
}

std::map<std::string, uint32_t> OracleGlyphList() {
    std::map<std::string, uint32_t> names;
    for (const auto& r : OracleRecords("glyphlist")) {
        names[r.at(0)] = static_cast<uint32_t>(std::stoul(r.at(1)));
    }
    return names;
}

std::string NameOrNotdef(int encoding, int code) {
    const char* name = KV_EncodingGlyphName(encoding, code);
    // Ghostscript and fontTools print .notdef for a slot without a glyph, so the null is turned
    // into that word. It also keeps a null pointer out of the std::string constructor.
    return name ? name : ".notdef";
}

}  // namespace

TEST(EncodingTables, ToldRowsAndIdsWithoutTables) {
    for (const ToldRow& row : kToldRows) {
        SCOPED_TRACE(testing::Message() << "encoding " << row.encoding << " code " << row.code);
        const char* name = KV_EncodingGlyphName(row.encoding, row.code);
        // EXPECT_STREQ takes two nulls as equal but null and "" as different, so a row with a null
        // name demands a null result, not an empty string.
        EXPECT_STREQ(name, row.name);
        EXPECT_EQ(KV_EncodingUnicodes(row.encoding)[row.code], row.unicode);
    }
    // Id 8 is tested for names here and left out of the next loop, which lists the ids whose
    // character table must be null.
    for (int encoding : {0, 8, 9, -1}) {
        EXPECT_EQ(KV_EncodingGlyphName(encoding, 0x41), nullptr) << encoding;
    }
    for (int encoding : {0, 9, -1}) {
        EXPECT_EQ(KV_EncodingUnicodes(encoding), nullptr) << encoding;
    }
    // -1 and 256 lie just outside the 256 codes of a table, so the lookup has to check its range
    // at both ends.
    EXPECT_EQ(KV_EncodingGlyphName(KV_ENCODING_WINANSI, -1), nullptr);
    EXPECT_EQ(KV_EncodingGlyphName(KV_ENCODING_WINANSI, 256), nullptr);
    // Below the first code: no names, and no characters except PDFDocEncoding's 1..23.
    for (int encoding = KV_ENCODING_WINANSI; encoding <= KV_ENCODING_MSSYMBOL; ++encoding) {
        for (int code = 0; code < 32; ++code) {
            if (code < FirstNamedCode(encoding)) {
                EXPECT_EQ(KV_EncodingGlyphName(encoding, code), nullptr) << encoding << " " << code;
            }
            // PDFDocEncoding's code 5 expects 5 and its code 0 expects 0; code 5 of the other
            // encodings expects 0.
            uint16_t expected = encoding == KV_ENCODING_PDFDOC && code >= 1 && code < 24 ? code : 0;
            // PDFDocEncoding's codes 24 to 31 are left out because they carry real characters,
            // such as 0x18 with U+02D8. The told rows and the codec comparison cover them.
            if (encoding != KV_ENCODING_PDFDOC || code < 24) {
                EXPECT_EQ(KV_EncodingUnicodes(encoding)[code], expected) << encoding << " " << code;
            }
        }
    }
}

TEST(EncodingTables, UnicodeValuesMatchCodecsAndPerlEncode) {
    auto sources = OracleUnicodes();
    struct Check {
        int encoding;
        const char* source;
    };
    // WinAnsi and MacRoman each have to agree with two separate codecs. MacExpert and Microsoft
    // Symbol have no codec in this list; the next test derives their values from glyph names and
    // from Symbol.
    const Check checks[] = {
        {KV_ENCODING_WINANSI, "py_cp1252"},       {KV_ENCODING_WINANSI, "perl_cp1252"},
        {KV_ENCODING_MACROMAN, "py_mac_roman"},   {KV_ENCODING_MACROMAN, "perl_MacRoman"},
        {KV_ENCODING_STANDARD, "perl_AdobeStandardEncoding"},
        {KV_ENCODING_SYMBOL, "perl_AdobeSymbol"}, {KV_ENCODING_ZAPFDINGBATS, "perl_AdobeZdingbat"},
        {KV_ENCODING_PDFDOC, "pikepdf_pdfdoc"},
    };
    for (const Check& check : checks) {
        const std::map<int, uint32_t>& oracle = sources[check.source];
        // operator[] yields an empty map for a source the oracle did not print. The size check
        // turns that into one failure naming the source, ahead of the per-code checks.
        ASSERT_GT(oracle.size(), 150u) << check.source;
        const uint16_t* table = KV_EncodingUnicodes(check.encoding);
        for (int code = 1; code < 256; ++code) {
            SCOPED_TRACE(testing::Message() << check.source << " code " << code);
            bool named = KV_EncodingGlyphName(check.encoding, code) != nullptr;
            // These codes have characters but no names. Without the flag they would count as
            // unnamed codes below 32 and be skipped: PDFDoc code 9 is compared with the oracle,
            // while WinAnsi code 9 is passed over.
            bool pdfDocControl = check.encoding == KV_ENCODING_PDFDOC && code < 24;
            if (IsToldRow(check.encoding, code) || (!named && !pdfDocControl && code < 32)) {
                continue;
            }
            // From code 32 on, the glyph name decides whether a character is expected. An unnamed
            // code must hold zero even where the codec maps it to something.
            if (!named && !pdfDocControl) {
                EXPECT_EQ(table[code], 0);  // no glyph, no character
            } else {
                // Checked before at(), which would throw on a missing code and end the test
                // without the plain count failure.
                ASSERT_EQ(oracle.count(code), 1u);
                EXPECT_EQ(table[code], oracle.at(code));
            }
        }
    }
}

TEST(EncodingTables, ExpertAndMicrosoftSymbolValuesFollowTheirGlyphs) {
    // MacExpertEncoding: the glyph list's value of each name (private use for the expert glyphs).
    auto glyphList = OracleGlyphList();
    const uint16_t* expert = KV_EncodingUnicodes(KV_ENCODING_MACEXPERT);
    for (int code = 32; code < 256; ++code) {
        const char* name = KV_EncodingGlyphName(KV_ENCODING_MACEXPERT, code);
        // A name that the glyph list lacks makes at() throw, which fails the test. Told rows are
        // not skipped here, so 0x21 has to satisfy both its row and the glyph list.
        EXPECT_EQ(expert[code], name ? glyphList.at(name) : 0) << code;
    }
    // Microsoft Symbol (the recorded assumption): the Symbol values, private use cleared.
    auto symbol = OracleUnicodes()["perl_AdobeSymbol"];
    const uint16_t* ms = KV_EncodingUnicodes(KV_ENCODING_MSSYMBOL);
    for (int code = 32; code < 256; ++code) {
        if (IsToldRow(KV_ENCODING_MSSYMBOL, code)) {
            continue;
        }
        // Symbol's glyph names decide which codes exist, because Microsoft Symbol has no names of
        // its own to ask for.
        uint32_t value = KV_EncodingGlyphName(KV_ENCODING_SYMBOL, code) ? symbol.at(code) : 0;
        // A Symbol value in U+E000 to U+F8FF is expected as zero: 0xF8E5 would become 0, while
        // 0x0391 stays as it is.
        EXPECT_EQ(ms[code], value >= 0xE000 && value <= 0xF8FF ? 0 : value) << code;
    }
}

TEST(EncodingTables, GlyphNamesMatchGhostscriptsEncodings) {
    struct Check {
        int encoding;
        const char* ghostscript;
    };
    const Check checks[] = {
        {KV_ENCODING_WINANSI, "WinAnsiEncoding"}, {KV_ENCODING_MACROMAN, "MacRomanEncoding"},
        {KV_ENCODING_MACEXPERT, "MacExpertEncoding"}, {KV_ENCODING_STANDARD, "StandardEncoding"},
        {KV_ENCODING_SYMBOL, "SymbolEncoding"}, {KV_ENCODING_ZAPFDINGBATS, "DingbatsEncoding"},
        {KV_ENCODING_PDFDOC, "PDFDocEncoding"},
    };
    for (const Check& check : checks) {
        std::string output;
        // forall prints the names in code order with a space after each, so a word's position is
        // its code. The -q option keeps startup text out of the output, where it would shift those
        // positions. The single quotes protect the parentheses from the shell.
        std::string command = std::string("gs -q -dNODISPLAY -dBATCH -c '/") + check.ghostscript +
                              " findencoding { =only ( ) print } forall quit'";
        if (!KV_TestRunCommand(command, output)) {
            // A skip returns from the test at once, so the remaining encodings and the fontTools
            // comparison below do not run either.
            GTEST_SKIP() << "ghostscript is not available";
        }
        std::istringstream words(output);
        std::vector<std::string> names;
        for (std::string word; words >> word;) {
            names.push_back(word);
        }
        // Fatal because names[code] is read without a range check below.
        ASSERT_EQ(names.size(), 256u) << check.ghostscript;
        for (int code = FirstNamedCode(check.encoding); code < 256; ++code) {
            if (!IsToldRow(check.encoding, code)) {
                EXPECT_EQ(NameOrNotdef(check.encoding, code), names[code]) << check.ghostscript << " " << code;
            }
        }
    }
    // fontTools' StandardEncoding as a second source.
    for (const auto& r : OracleRecords("names")) {
        int code = std::stoi(r.at(1));
        if (code >= 32) {
            EXPECT_EQ(NameOrNotdef(KV_ENCODING_STANDARD, code), r.at(2)) << code;
        }
    }
}

TEST(GlyphList, EveryNameGivesItsValueAndEveryValueItsFirstName) {
    auto glyphList = OracleGlyphList();
    ASSERT_GT(glyphList.size(), 4000u);
    std::map<uint32_t, std::string> firstName;  // names iterate in byte order
    size_t longest = 0;
    for (const auto& [name, value] : glyphList) {
        EXPECT_EQ(ps_unicode_value(name.c_str()), value) << name;
        // A suffix after a known name sets the variant bit over the plain value: "A.alt" gives
        // 0x41 | 0x80000000 = 0x80000041.
        EXPECT_EQ(ps_unicode_value((name + ".alt").c_str()), value | KV_GLYPH_VARIANT_BIT) << name;
        // emplace keeps an existing entry, so the first name in byte order wins. Both "space" and
        // "spacehackarabic" have the value 0x20, and "space" stays.
        firstName.emplace(value, name);
        longest = std::max(longest, name.size());
    }
    // The longest name plus its terminating zero must fit the 64-byte buffers used below.
    EXPECT_LT(longest, 64u);
    for (const auto& [value, name] : firstName) {
        char buffer[64];
        ASSERT_EQ(AdobeGlyphNameFromUnicode(buffer, sizeof buffer, value), 1) << value;
        EXPECT_EQ(std::string(buffer), name) << value;
    }
    EXPECT_EQ(firstName.at(0x20), "space");
    // Values the list lacks, and values beyond 16 bits.
    for (uint32_t value : {0x0u, 0x0378u, 0xE000u, 0x10041u, 0x80000041u}) {
        // Confirms that the list really lacks the value. 0x10041 and 0x80000041 both have 0x41 in
        // their low 16 bits, so a lookup that cut the value to 16 bits would wrongly find "A".
        ASSERT_EQ(firstName.count(value), 0u);
        // The old text shows that a failed lookup clears the buffer instead of leaving it alone.
        char buffer[64] = "junk";
        EXPECT_EQ(AdobeGlyphNameFromUnicode(buffer, sizeof buffer, value), 0) << value;
        EXPECT_STREQ(buffer, "") << value;
    }
}

TEST(GlyphList, NameLookupWritesOnlyWhatFits) {
    struct Case {
        uint32_t value;
        int size;
        int result;
        const char* text;
    };
    // 0x20 is "space" and "spacehackarabic": neither fits five bytes.
    const Case cases[] = {
        {0x41, 2, 1, "A"}, {0x41, 1, 0, ""}, {0x20, 5, 0, ""}, {0x20, 6, 1, "space"}, {0xC6, 3, 1, "AE"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The fill marks each byte, so a write at or after the given size shows up in the loop
        // below. With size 2, "A" and its zero take bytes 0 and 1, and bytes 2 to 15 must still be
        // '#'.
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(AdobeGlyphNameFromUnicode(buffer, c.size, c.value), c.result) << c.value << " " << c.size;
        EXPECT_STREQ(buffer, c.text);
        for (size_t i = static_cast<size_t>(c.size); i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], '#') << "written beyond the buffer at " << i;
        }
    }
    char buffer[8] = "x";
    // With size 0 there is no room even for the terminating zero, so the buffer must keep its 'x'.
    EXPECT_EQ(AdobeGlyphNameFromUnicode(buffer, 0, 0x41), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(AdobeGlyphNameFromUnicode(nullptr, 8, 0x41), 0);
    // Offsets of zero or below and one of 1 << 20 must give 0, the same answer as a name that was
    // not found.
    for (int offset : {-1, 0, 1 << 20}) {
        EXPECT_EQ(SearchGlyphNameNode(buffer, sizeof buffer, 0, offset, 0x41), 0) << offset;
    }
}

TEST(GlyphList, HardCodedNames) {
    struct Case {
        const char* name;
        uint32_t value;
    };
    // "uni" takes exactly four upper-case hex digits: lower case or eight digits give 0. "u" is
    // shown with four and five digits, while three or seven give 0. An unknown base with a suffix
    // still returns the bare variant bit, as "foo.bar" does, but a leading dot, as in ".notdef",
    // gives plain 0.
    const Case cases[] = {
        {"uni0041", 0x41},           {"uni20AC.alt", 0x800020ACu}, {"uni00e9", 0},
        {"uni00410042", 0},          {"u1F600", 0x1F600},          {"u0042", 0x42},
        {"u00043.sc", 0x80000043u},  {"u1234567", 0},              {"u004", 0},
        {"A.swash", 0x80000041u},    {"foo.bar", 0x80000000u},     {".notdef", 0},
        {"", 0},                     {"f_i", 0},                   {".A", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ps_unicode_value(c.name), c.value) << c.name;
    }
    EXPECT_EQ(ps_unicode_value(nullptr), 0u);
}

TEST(StandardFonts, NamesAndAliases) {
    const char* const names[] = {"Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique",
                                 "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique",
                                 "Helvetica-Oblique", "Times-Roman", "Times-Bold", "Times-BoldItalic",
                                 "Times-Italic", "Symbol", "ZapfDingbats"};
    // The position in names is the font's index, so the order of that array is part of what is
    // tested.
    for (int i = 0; i < KV_STANDARD_FONT_COUNT; ++i) {
        EXPECT_STREQ(KV_StandardFontName(i), names[i]);
        CKV_BString name(names[i]);
        EXPECT_EQ(KV_LookupStandardFont(name), i);
        // The lookup may rewrite its argument, so the string is compared again afterwards. A name
        // that is already standard must come back unchanged.
        EXPECT_EQ(name, names[i]);
    }
    EXPECT_EQ(KV_StandardFontName(-1), nullptr);
    EXPECT_EQ(KV_StandardFontName(KV_STANDARD_FONT_COUNT), nullptr);

    struct Case {
        const char* alias;
        int index;
    };
    const Case hits[] = {
        {"timesnewroman,bold", 9}, {"TIMESNEWROMAN,BOLD", 9}, {"Arial", 4}, {"arialmt", 4},
        {"Arial,Bold", 5}, {"Arial-BoldMT", 5}, {"ArialMT,BoldItalic", 6}, {"Helvetica-Oblique", 7},
        {"CourierNewPS-BoldItalicMT", 2}, {"CourierStd-Oblique", 3}, {"TimesNewRomanPS", 8},
        {"TimesNewRomanPSMT,Italic", 11}, {"TimesBoldItalic", 10}, {"SymbolMT", 12},
        {"zapfdingbats", 13},
    };
    for (const Case& c : hits) {
        CKV_BString name(c.alias);
        EXPECT_EQ(KV_LookupStandardFont(name), c.index) << c.alias;
        // On a hit the alias is replaced by the standard name: "Arial,Bold" returns 5 and the
        // string becomes "Helvetica-Bold".
        EXPECT_EQ(name, names[c.index]) << c.alias;
    }
    // Only A-Z fold; no prefix, suffix or blank matches.
    const char* const misses[] = {"", "Arial Bold", "Arial,", "Arial-BoldX", "Aria", "Times",
                                  "MyFont-BoldItalic", "\xC1rial", "Arial,bold\xA0", "ZapfDingbatsITC"};
    // "\xC1" is 'A' with the high bit set and "\xA0" is a blank with the high bit set, so folding
    // that ignored the high bit would wrongly match. A miss returns -1 and leaves the string
    // untouched.
    for (const char* miss : misses) {
        CKV_BString name(miss);
        EXPECT_EQ(KV_LookupStandardFont(name), -1) << miss;
        EXPECT_EQ(name, miss);
    }
    // The length is given because the text has a zero inside: 7 letters, the zero and 'X' make 9.
    // A comparison that stopped at the zero would see "Courier" and return 0.
    CKV_BString withZero("Courier\0X", 9);
    EXPECT_EQ(KV_LookupStandardFont(withZero), -1);
}
