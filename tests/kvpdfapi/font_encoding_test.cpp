// Encodings of PDF fonts: names and font engine tags, a font's Encoding entry, and the
// ToUnicode map with its hostile inputs.
#include "kvpdfapi/pdf_font_encoding.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_syntax.h"
#include "pdf_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Packs four characters with the first in the highest byte: "lat1" becomes 0x6C617431. The array
// size of 5 counts the closing zero, so a literal of another length does not compile. The uint8_t
// casts keep a negative char from spilling into the higher bytes.
constexpr uint32_t Tag(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// These objects are given back through Release rather than delete, so unique_ptr needs its own
// deleter.
struct ObjectDeleter {
    void operator()(CPDF_Object* obj) const { obj->Release(); }
};
using ObjectPtr = std::unique_ptr<CPDF_Object, ObjectDeleter>;

// The reader and the parser end with this function; the object outlives them and belongs to the
// returned pointer.
ObjectPtr Parse(const std::string& text) {
    kvtest::MemoryFileRead file(text);
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 0);
    return ObjectPtr(parser.GetObject(nullptr, 0, 0, 0, nullptr));
}

// Passing the length keeps zero units inside the text, which would otherwise end the copy early.
std::u16string Text(const CKV_WString& text) { return std::u16string(text.CStr(), text.GetLength()); }

// The tests look codes up after the string passed in here is gone, so a map has to work without
// its source text.
std::unique_ptr<CPDF_ToUnicodeMap> MapOf(const std::string& cmap) {
    auto map = std::make_unique<CPDF_ToUnicodeMap>();
    map->Parse(reinterpret_cast<const uint8_t*>(cmap.data()), static_cast<uint32_t>(cmap.size()));
    return map;
}

}  // namespace

TEST(PdfEncodings, NamesTablesAndTags) {
    struct {
        const char* name;
        int id;  // -1: not a name of this lookup
    } names[] = {{"WinAnsiEncoding", 1}, {"MacRomanEncoding", 2}, {"MacExpertEncoding", 3},
                 {"PDFDocEncoding", 7},  {"StandardEncoding", -1}, {"Symbol", -1}, {"winansiencoding", -1}};
    for (const auto& row : names) {
        // 99 is no encoding's id in this table, so finding it again shows that a failed lookup
        // leaves the output alone. Names must match in case as well: "winansiencoding" fails.
        int id = 99;
        EXPECT_EQ(PDF_GetEncodingId(row.name, id), row.id > 0 ? 1 : 0) << row.name;
        EXPECT_EQ(id, row.id > 0 ? row.id : 99) << row.name;
    }
    EXPECT_STREQ(PDF_GlyphNameFromCode(7, 0x18), "breve");
    EXPECT_EQ(PDF_GlyphNameFromCode(1, 0x1F), nullptr);
    EXPECT_EQ(PDF_GlyphNameFromCode(8, 0x41), nullptr);
    EXPECT_EQ(PDF_UnicodeTable(0), nullptr);

    // Values from the encodings' published tables: cp1252 0x80 is the euro, Mac Roman 0xDB
    // the currency sign, Standard 0xA4 the fraction slash, PDFDocEncoding 0xA0 the euro.
    struct {
        // Either four packed characters or a small encoding id such as 7.
        uint32_t tag;
        uint32_t code;
        uint32_t unicode;
    } forward[] = {
        {Tag("lat1"), 0x80, 0x20AC}, {Tag("lat1"), 0x180, 0x20AC}, {Tag("armn"), 0xDB, 0x20AC},
        {Tag("ADOB"), 0xA4, 0x2044}, {Tag("ADBE"), 0x21, 0xF721},  {7, 0xA0, 0x20AC},
        {Tag("unic"), 0x1234, 0x1234}, {Tag("symb"), 0x41, 0},     {Tag("ADBC"), 0x41, 0},
    };
    // A result of 0 means no mapping. For "lat1" only the low byte of the code counts, so 0x180
    // gives the same as 0x80, while "unic" passes the code through unchanged.
    for (const auto& row : forward) {
        EXPECT_EQ(PDF_UnicodeFromTagCode(row.tag, row.code), row.unicode) << std::hex << row.tag << " " << row.code;
    }
    struct {
        uint32_t tag;
        uint32_t unicode;
        uint32_t code;
    } back[] = {
        {Tag("lat1"), 0x20AC, 0x80}, {Tag("armn"), 0x20AC, 0xDB}, {Tag("ADBC"), 0x20AC, 0xA0},
        {Tag("symb"), 0x203E, 0x60}, {Tag("symb"), 0x2122, 0xD4}, {Tag("ADOB"), 0x2044, 0xA4},
        {Tag("unic"), 0xFFFF, 0xFFFF}, {Tag("armn"), 0x2260, 0},  {Tag("lat1"), 0x4E00, 0},
        {7, 0x20AC, 0},
    };
    // The two directions don't accept the same tags: "ADBC" finds the euro at 0xA0 here but gives
    // 0 going forward, and 7 does the opposite. "symb" also answers only in this direction.
    for (const auto& row : back) {
        EXPECT_EQ(PDF_CodeFromTagUnicode(row.tag, row.unicode), row.code) << std::hex << row.tag << " " << row.unicode;
    }
    CKV_BString name;
    PDF_AdobeNameFromUnicode(name, 0xE9);
    EXPECT_EQ(std::string(name.CStr()), "eacute");
    // The same string is used again to show that an unknown character clears it instead of leaving
    // "eacute" behind.
    PDF_AdobeNameFromUnicode(name, 0xE000);
    EXPECT_TRUE(name.IsEmpty());
}

TEST(PdfEncodings, EncodingEntry) {
    struct Row {
        const char* what;
        const char* baseFont;
        // Font descriptor flags: 4 marks a symbolic font and 32 a nonsymbolic one.
        int flags;
        const char* entry;  // null: no Encoding entry
        int hasFontFile, trueType;
        // Encoding ids before and after the call. 1, 2 and 7 are the ids of the name lookup tested
        // above; 4 is the standard encoding, and 5 and 6 are those of Symbol and ZapfDingbats.
        int baseBefore, baseAfter;
        // Codes with the names expected there; "" means the code has no name. A number sets the
        // next code and each name moves it on by one: [32 /space /A 65 /B] fills 32, 33 and 65 and
        // leaves 34 empty. In [10 /a [/b] (c) /d 11.7 /e] the array and the string take up no
        // code, so /d lands on 11, and 11.7 is cut to 11, where /e replaces it.
        std::vector<std::pair<int, const char*>> names;  // empty: no char names made
    } rows[] = {
        {"absent, substituted", "Foo", 32, nullptr, 0, 0, 0, 4, {}},
        {"absent, embedded", "Foo", 32, nullptr, 1, 0, 0, 0, {}},
        {"absent, TrueType Symbol", "Symbol", 4, nullptr, 1, 1, 0, 8, {}},
        {"name", "Foo", 32, "/MacRomanEncoding", 1, 0, 4, 2, {}},
        {"name on the Symbol font's encoding", "Symbol", 4, "/MacRomanEncoding", 0, 0, 5, 5, {}},
        {"name on the ZapfDingbats encoding", "ZapfDingbats", 4, "/WinAnsiEncoding", 0, 0, 6, 6, {}},
        {"symbolic TrueType Symbol keeps its own", "Symbol", 4, "/WinAnsiEncoding", 1, 1, 0, 0, {}},
        {"unknown name", "Foo", 32, "/StandardEncoding", 1, 0, 2, 2, {}},
        {"BaseEncoding", "Foo", 32, "<< /BaseEncoding /PDFDocEncoding >>", 1, 0, 0, 7, {}},
        {"embedded Type 1 dictionary keeps none", "Foo", 4, "<< >>", 1, 0, 0, 0, {}},
        {"embedded TrueType dictionary gets Standard", "Foo", 4, "<< >>", 1, 1, 0, 4, {}},
        {"Differences", "Foo", 32, "<< /Differences [32 /space /A 65 /B] >>", 0, 0, 4, 4,
         {{32, "space"}, {33, "A"}, {65, "B"}, {34, ""}}},
        {"Differences past 255 and below 0 store nothing", "Foo", 32,
         "<< /Differences [254 /a /b /c /d -5 /e /f 0 /g 300 /h (x) /i] >>", 0, 0, 4, 4,
         {{254, "a"}, {255, "b"}, {0, "g"}, {1, ""}}},
        {"Differences skip other kinds", "Foo", 32, "<< /Differences [10 /a [/b] (c) /d 11.7 /e] >>", 0, 0, 4, 4,
         {{10, "a"}, {11, "e"}, {12, ""}}},
        {"a number is not an entry", "Foo", 32, "12", 0, 0, 3, 3, {}},
    };
    for (const Row& row : rows) {
        ObjectPtr entry = row.entry ? Parse(row.entry) : nullptr;
        int base = row.baseBefore;
        CPDF_CharNames names = nullptr;
        PDF_LoadEncoding(row.baseFont, row.flags, entry.get(), base, names, row.hasFontFile, row.trueType);
        EXPECT_EQ(base, row.baseAfter) << row.what;
        // The name array is made only when there are Differences to store; otherwise the pointer
        // stays null.
        EXPECT_EQ(names != nullptr, !row.names.empty()) << row.what;
        for (const auto& [code, name] : row.names) {
            // The check above doesn't stop the test, so a missing array must not be indexed here.
            if (names) {
                EXPECT_EQ(std::string(names[code].CStr()), name) << row.what << " " << code;
            }
        }
        // The caller owns the array; delete[] on null does nothing.
        delete[] names;
    }
}

TEST(PdfToUnicode, SectionsRangesAndCollections) {
    // Both sections announce 2 entries but hold 4, and all of them are loaded, so the count is not
    // relied on. For <0120> <0230> the end becomes 0x130, from the high byte of the start and the
    // low byte of the end: 17 codes, running from 'A' to 0x41 + 0x10 = 'Q'.
    const auto map = MapOf(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "2 beginbfchar\n<41> <00410042>\n<0042> <20AC>\n<43> <004>\n68 <0044>\nendbfchar\n"
        "2 beginbfrange\n<0120> <0230> <0041>\n<50> <52> [<0061> <00620063> <0064>]\n"
        "<60> <62> <D83DDE00>\n<0070> <0071> <FFFF>\nendbfrange\n"
        "endcmap\n");
    struct {
        uint32_t code;
        std::u16string text;
    } rows[] = {
        {0x41, u"AB"},  // two units
        {0x42, u"\u20AC"},
        {0x43, u""},    // an incomplete group is dropped
        {68, u"D"},     // decimal
        {0x120, u"A"},  {0x130, u"Q"}, {0x131, u""},  // only the high word's low byte counts
        {0x50, u"a"},   {0x51, u"bc"}, {0x52, u"d"},  {0x53, u""},
        // A counter start of several units counts as one number: its low 16 bits go on.
        {0x60, std::u16string(1, char16_t(0xDE00))}, {0x62, std::u16string(1, char16_t(0xDE02))},
        // A counter landing on 0xFFFF is the unit U+FFFF, never a reference to a text.
        {0x70, std::u16string(1, char16_t(0xFFFF))},
        {0x99, u""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Text(map->Lookup(row.code)), row.text) << std::hex << row.code;
    }
    EXPECT_EQ(map->ReverseLookup(u'A'), 0x120u);   // not 0x41, whose text has two units
    EXPECT_EQ(map->ReverseLookup(0x20AC), 0x42u);
    EXPECT_EQ(map->ReverseLookup(0xFFFF), 0x70u);  // only the single unit, not the texts
    // 'b' appears only as the first unit of "bc", and a reverse lookup matches texts of a single
    // unit, so it gives 0, the value for not found.
    EXPECT_EQ(map->ReverseLookup(u'b'), 0u);
    EXPECT_EQ(map->GetCollection(), 0);

    struct {
        const char* cmap;
        int collection;
    } collections[] = {
        {"/Adobe-Japan1-UCS2 usecmap", 3},
        {"/Adobe-GB1-UCS2 /Adobe-Korea1-UCS2", 4},
        {"/Adobe-CNS1-UCS2", 2},
        {"/Adobe-Japan1-UCS2x (Adobe-GB1-UCS2)", 0},
    };
    // With several collection names the last one counts: GB1 followed by Korea1 gives 4. The name
    // must match as a whole, and a string in parentheses is not a name, so the last row gives 0.
    for (const auto& row : collections) {
        EXPECT_EQ(MapOf(row.cmap)->GetCollection(), row.collection) << row.cmap;
    }
}

TEST(PdfToUnicode, HostileAndLargeInput) {
    // Codes out of order, a later entry replacing an earlier one, sections cut short, a range
    // reaching 0xFFFFFFFF (which ends its section), and a text of 0x10000 units cut to 0xFFFF.
    std::string longText = "<" + std::string(4 * 0x10000, 'a') + ">";
    // <FFFFFF00> <FF> covers the codes up to 0xFFFFFFFF. A 32-bit counter can't go beyond that, so
    // a loop testing for "not past the end" would wrap to 0 and run forever. The final array is
    // never closed, yet the text already read for 0x80 is kept.
    const auto map = MapOf(
        "beginbfchar <30> <0031> <10> <0011> <30> <0032> <20> " + longText + " endbfchar\n"
        "beginbfrange <FFFFFF00> <FF> <0041> <40> <41> <0061> endbfrange\n"
        "beginbfrange <80> <81> [<0062>");
    EXPECT_EQ(Text(map->Lookup(0x30)), u"2");
    EXPECT_EQ(Text(map->Lookup(0x10)), std::u16string(1, char16_t(0x11)));
    // The long text has four hex digits for each of its 0x10000 units, one unit more than the
    // maximum.
    EXPECT_EQ(map->Lookup(0x20).GetLength(), CPDF_ToUnicodeMap::kMaxTextUnits);
    EXPECT_EQ(Text(map->Lookup(0x40)), u"");  // after the range that ended the section
    EXPECT_EQ(Text(map->Lookup(0xFFFFFF00)), u"");
    EXPECT_EQ(Text(map->Lookup(0x80)), u"b");
    // The reverse lookup follows the entry that replaced the first one for 0x30.
    EXPECT_EQ(map->ReverseLookup(u'2'), 0x30u);
    EXPECT_EQ(map->ReverseLookup(0x11), 0x10u);

    // 65,536 codes in ascending order, and the same codes descending, both load whole.
    std::string ascending = "beginbfchar\n";
    std::string descending = "beginbfchar\n";
    char line[32];
    // XOR with 0x5555 gives each code its own unit and undoes itself, so the expected value can be
    // computed both ways: 0x1234 maps to 0x4761, and 0x4761 ^ 0x5555 is 0x1234 again.
    for (int code = 0; code < 0x10000; ++code) {
        std::snprintf(line, sizeof(line), "<%04X> <%04X>\n", code, code ^ 0x5555);
        ascending += line;
        std::snprintf(line, sizeof(line), "<%04X> <%04X>\n", 0xFFFF - code, (0xFFFF - code) ^ 0x5555);
        descending += line;
    }
    // The result must not depend on the order of the entries, so the same checks run on both
    // texts, with codes from the start, the middle and the end.
    for (const std::string* cmap : {&ascending, &descending}) {
        const auto big = MapOf(*cmap + "endbfchar\n");
        for (uint32_t code : {0u, 1u, 0x1234u, 0xFFFEu, 0xFFFFu}) {
            EXPECT_EQ(Text(big->Lookup(code)), std::u16string(1, char16_t(code ^ 0x5555))) << code;
        }
        EXPECT_EQ(big->ReverseLookup(0x5555 ^ 0xBEEF), 0xBEEFu);
    }
    // Nothing to read.
    EXPECT_EQ(Text(MapOf("")->Lookup(0)), u"");
    CPDF_ToUnicodeMap none;
    // A null pointer with a length of 10: the length alone must not lead to a read. The map stays
    // empty and lookups give 0.
    none.Parse(nullptr, 10);
    EXPECT_EQ(none.ReverseLookup(0), 0u);
}
