// Glyph names and Unicode values of the predefined single-byte encodings, and the glyph list
// (names to Unicode values and back).
#ifndef KVGE_KV_GLYPH_NAMES_H
#define KVGE_KV_GLYPH_NAMES_H

#include <cstdint>

// Encoding ids, as PDF fonts use them for their base encoding.
enum KV_EncodingId : int {
    KV_ENCODING_NONE = 0,  // the font's own encoding: no tables
    KV_ENCODING_WINANSI = 1,
    KV_ENCODING_MACROMAN = 2,
    KV_ENCODING_MACEXPERT = 3,
    KV_ENCODING_STANDARD = 4,
    KV_ENCODING_SYMBOL = 5,        // the Symbol font's built-in encoding
    KV_ENCODING_ZAPFDINGBATS = 6,  // the ZapfDingbats font's built-in encoding
    KV_ENCODING_PDFDOC = 7,
    KV_ENCODING_MSSYMBOL = 8,  // Microsoft Symbol, cmap (3, 0) order: Unicode values only
};

// The glyph name of a code under encoding 1-7; null for other ids, for codes below the
// table's first code (32, or 24 in PDFDocEncoding) and for codes the table leaves empty.
const char* KV_EncodingGlyphName(int encoding, int code);

// The 256 Unicode values of encoding 1-8 (0 where the code has no character); null otherwise.
const uint16_t* KV_EncodingUnicodes(int encoding);

// Marks a value that ps_unicode_value found for a variant name ("A.swash").
constexpr uint32_t KV_GLYPH_VARIANT_BIT = 0x80000000u;

// The Unicode value of a glyph name, as the font engine's glyph-name service gives it:
// "uni" and exactly four upper-case hex digits, "u" and four to six, else the glyph list;
// a suffix after a non-initial '.' is dropped and KV_GLYPH_VARIANT_BIT set. 0 for names the
// list lacks (among them names of several characters) and for null. Callers use the low 16
// bits.
uint32_t ps_unicode_value(const char* name);

// Writes into buffer (size bytes) the glyph list's alphabetically first name of a value, or an
// empty string; 1 when found. A name that does not fit with its terminating zero is not
// written: 64 bytes hold every name.
int AdobeGlyphNameFromUnicode(char* buffer, int size, uint32_t value);

// Searches the trie node at offset for value, writing its letters into buffer at depth;
// 1 when found under this node (the buffer then holds the name).
int SearchGlyphNameNode(char* buffer, int size, int depth, int offset, uint32_t value);

#endif
