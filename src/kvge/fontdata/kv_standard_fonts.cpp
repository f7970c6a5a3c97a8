/*
 * Maps the many spellings of the standard fonts' names to one index and one canonical name. The
 * lookup is a binary search that ignores ASCII case, over a table whose order is proved at compile
 * time with the same comparison the search uses. The indexes point into the canonical name list,
 * whose order callers also rely on.
 */
#include "kvge/kv_standard_fonts.h"

namespace {

// The first twelve stand in three families of four, each in the order plain, bold, bold slanted,
// slanted. The font mapper takes index % 4 as the style and the range as the family, so the order
// must not change: 10 is Times-BoldItalic, style 2.
const char* const kStandardFontNames[KV_STANDARD_FONT_COUNT] = {
    "Courier",     "Courier-Bold",   "Courier-BoldOblique",   "Courier-Oblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
    "Times-Roman", "Times-Bold",     "Times-BoldItalic",      "Times-Italic",
    "Symbol",      "ZapfDingbats",
};

struct AliasRow {
    const char* alias;
    // Position in kStandardFontNames, used there without a range check.
    int index;
};

// Sorted by CompareAlias.
constexpr AliasRow kAliases[] = {
    {"Arial", 4}, {"Arial,Bold", 5}, {"Arial,BoldItalic", 6}, {"Arial,Italic", 7},
    {"Arial-Bold", 5}, {"Arial-BoldItalic", 6}, {"Arial-BoldItalicMT", 6}, {"Arial-BoldMT", 5},
    {"Arial-Italic", 7}, {"Arial-ItalicMT", 7}, {"ArialBold", 5}, {"ArialBoldItalic", 6},
    {"ArialItalic", 7}, {"ArialMT", 4}, {"ArialMT,Bold", 5}, {"ArialMT,BoldItalic", 6},
    {"ArialMT,Italic", 7}, {"Courier", 0}, {"Courier,Bold", 1}, {"Courier,BoldItalic", 2},
    {"Courier,Italic", 3}, {"Courier-Bold", 1}, {"Courier-BoldOblique", 2}, {"Courier-Oblique", 3},
    {"CourierBold", 1}, {"CourierBoldItalic", 2}, {"CourierItalic", 3}, {"CourierNew", 0},
    {"CourierNew,Bold", 1}, {"CourierNew,BoldItalic", 2}, {"CourierNew,Italic", 3},
    {"CourierNew-Bold", 1}, {"CourierNew-BoldItalic", 2}, {"CourierNew-Italic", 3},
    {"CourierNewBold", 1}, {"CourierNewBoldItalic", 2}, {"CourierNewItalic", 3},
    {"CourierNewPS-BoldItalicMT", 2}, {"CourierNewPS-BoldMT", 1}, {"CourierNewPS-ItalicMT", 3},
    {"CourierNewPSMT", 0}, {"CourierStd", 0}, {"CourierStd-Bold", 1}, {"CourierStd-BoldOblique", 2},
    {"CourierStd-Oblique", 3}, {"Helvetica", 4}, {"Helvetica,Bold", 5}, {"Helvetica,BoldItalic", 6},
    {"Helvetica,Italic", 7}, {"Helvetica-Bold", 5}, {"Helvetica-BoldItalic", 6},
    {"Helvetica-BoldOblique", 6}, {"Helvetica-Italic", 7}, {"Helvetica-Oblique", 7},
    {"HelveticaBold", 5}, {"HelveticaBoldItalic", 6}, {"HelveticaItalic", 7}, {"Symbol", 12},
    {"SymbolMT", 12}, {"Times-Bold", 9}, {"Times-BoldItalic", 10}, {"Times-Italic", 11},
    {"Times-Roman", 8}, {"TimesBold", 9}, {"TimesBoldItalic", 10}, {"TimesItalic", 11},
    {"TimesNewRoman", 8}, {"TimesNewRoman,Bold", 9}, {"TimesNewRoman,BoldItalic", 10},
    {"TimesNewRoman,Italic", 11}, {"TimesNewRoman-Bold", 9}, {"TimesNewRoman-BoldItalic", 10},
    {"TimesNewRoman-Italic", 11}, {"TimesNewRomanBold", 9}, {"TimesNewRomanBoldItalic", 10},
    {"TimesNewRomanItalic", 11}, {"TimesNewRomanPS", 8}, {"TimesNewRomanPS-Bold", 9},
    {"TimesNewRomanPS-BoldItalic", 10}, {"TimesNewRomanPS-BoldItalicMT", 10},
    {"TimesNewRomanPS-BoldMT", 9}, {"TimesNewRomanPS-Italic", 11}, {"TimesNewRomanPS-ItalicMT", 11},
    {"TimesNewRomanPSMT", 8}, {"TimesNewRomanPSMT,Bold", 9}, {"TimesNewRomanPSMT,BoldItalic", 10},
    {"TimesNewRomanPSMT,Italic", 11}, {"ZapfDingbats", 13},
};
constexpr int kAliasCount = static_cast<int>(sizeof(kAliases) / sizeof(kAliases[0]));
static_assert(kAliasCount == 88, "the alias table");

// Folding goes to lower case, which fixes where punctuation sorts: ',' comes before '-' and both
// before letters, so "Arial,Bold" precedes "Arial-Bold" and that precedes "ArialBold".
constexpr unsigned char FoldAsciiUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Byte order with A-Z folded to a-z: the alias against name[0, length).
template <typename Char>
constexpr int CompareAlias(const char* alias, const Char* name, int length) {
    for (int i = 0;; ++i) {
        unsigned char a = FoldAsciiUpper(static_cast<unsigned char>(alias[i]));
        // The end of the name is tested before name[i] is read, as the name needs no terminator. A
        // longer alias sorts after it: "ArialMT" against "Arial" gives 1.
        if (i == length) {
            return a == 0 ? 0 : 1;
        }
        unsigned char b = FoldAsciiUpper(static_cast<unsigned char>(name[i]));
        // Stopping at the alias's own end also makes a zero byte inside the name a mismatch,
        // instead of letting the loop run past the terminator.
        if (a == 0 || a != b) {
            return a < b ? -1 : 1;
        }
    }
}

constexpr bool AliasesSorted() {
    for (int i = 1; i < kAliasCount; ++i) {
        const char* next = kAliases[i].alias;
        int length = 0;
        while (next[length]) {
            ++length;
        }
        // Equal neighbours fail as well, so an alias cannot appear twice, even in different case.
        // The template parameter lets this check pass plain chars while the lookup passes the
        // string's own bytes.
        if (CompareAlias(kAliases[i - 1].alias, next, length) >= 0) {
            return false;
        }
    }
    return true;
}
static_assert(AliasesSorted(), "the alias table must stay sorted for its binary search");

}  // namespace

const char* KV_StandardFontName(int index) {
    return index >= 0 && index < KV_STANDARD_FONT_COUNT ? kStandardFontNames[index] : nullptr;
}

// On a hit the name is replaced by its canonical form: "arialmt,bold" returns 5 and becomes
// "Helvetica-Bold". On a miss it returns -1 and the name is left as it was. An empty name sorts
// before every alias and so misses. With 88 rows the search takes at most seven comparisons.
int KV_LookupStandardFont(CKV_BString& name) {
    int low = 0;
    int high = kAliasCount - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = CompareAlias(kAliases[middle].alias, name.GetPtr(), name.GetLength());
        if (order == 0) {
            int index = kAliases[middle].index;
            name = kStandardFontNames[index];
            return index;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return -1;
}
