// What PDF fonts need to go between character codes, glyph names and Unicode: the predefined
// encodings by name and by font engine tag, the reading of a font's Encoding entry, the
// selection of a TrueType cmap, and the ToUnicode map of a font's ToUnicode CMap.
#ifndef KVPDFAPI_PDF_FONT_ENCODING_H
#define KVPDFAPI_PDF_FONT_ENCODING_H

#include "kvcrt/kv_basic.h"
#include "kvge/kv_glyph_names.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <utility>
#include <vector>

class CPDF_Object;
class CPDF_Stream;

// 1 and id set for "WinAnsiEncoding" (1), "MacRomanEncoding" (2), "MacExpertEncoding" (3) and
// "PDFDocEncoding" (7); else 0 and id unchanged.
int PDF_GetEncodingId(const CKV_BStringView& name, int& id);

// The glyph name of a code under encoding 1-7, or null.
inline const char* PDF_GlyphNameFromCode(int encoding, int code) { return KV_EncodingGlyphName(encoding, code); }
// The 256 Unicode values of encoding 1-8, or null.
inline const uint16_t* PDF_UnicodeTable(int encoding) { return KV_EncodingUnicodes(encoding); }

// The Unicode value of (code & 0xFF) under the table a font engine encoding tag names ('ADOB'
// standard, 'ADBE' expert, 'armn' Mac Roman, 'lat1' WinAnsi, the value 7 PDFDocEncoding);
// 'unic' gives the code itself, any other tag 0.
uint32_t PDF_UnicodeFromTagCode(uint32_t tag, uint32_t code);
// The first code 0..255 whose value under the tag's table ('ADBC' PDFDocEncoding, 'ADBE',
// 'ADOB', 'armn', 'lat1', 'symb' Microsoft Symbol) is unicode; 'unic' gives the value itself;
// no match or another tag gives 0.
uint32_t PDF_CodeFromTagUnicode(uint32_t tag, uint32_t unicode);
// The glyph list's name of a value; empty when there is none.
void PDF_AdobeNameFromUnicode(CKV_BString& name, uint32_t unicode);

// 1 when the face has a charmap with both ids; the first such one becomes current.
int PDF_SelectCharmap(FT_Face face, int platformId, int encodingId);

// The 256 glyph names of a Differences array; empty strings where none is given.
using CPDF_CharNames = CKV_BString*;

// Reads a font's Encoding entry (null when absent) into the base encoding and, from a
// Differences array, the char names (new[] of 256, freed by the caller with delete[]; left
// as they are otherwise). The font is named by its base font name and descriptor flags.
void PDF_LoadEncoding(const CKV_BString& baseFont, int flags, CPDF_Object* encoding, int& baseEncoding,
                      CPDF_CharNames& charNames, int hasFontFile, int trueType);

// Code to Unicode text from a ToUnicode CMap: single units and texts of several units by
// code, and for a CMap that names an Adobe character collection, that collection's number.
class CPDF_CIDToUnicodeMap;

class CPDF_ToUnicodeMap : public CKV_Object {
public:
    // Reads the stream's decoded data in full and parses it.
    void Load(const CPDF_Stream* stream);
    // Parses CMap text: bfchar and bfrange sections and the collection names.
    void Parse(const uint8_t* data, uint32_t size);

    // The code's text; without an entry, the collection's Unicode value of the code taken as
    // a CID; empty when neither has one.
    CKV_WString Lookup(uint32_t code) const;
    // The first code in ascending order whose single unit is unit; 0 when none. Texts of
    // several units never match.
    uint32_t ReverseLookup(KV_WChar unit) const;

    // 1 GB1, 2 CNS1, 3 Japan1, 4 Korea1 from "/Adobe-*-UCS2"; 0 when the CMap names none.
    int GetCollection() const { return m_Collection; }

    // Marks a code map value that holds the offset of a text of several units in the buffer.
    static constexpr uint32_t kMultiUnit = 0x80000000u;
    // Longest text stored for one code; longer ones are cut there.
    static constexpr int kMaxTextUnits = 0xFFFF;

private:
    using Entries = std::vector<std::pair<uint32_t, uint32_t>>;
    // Adds code's entry: one unit as it is, several as a text in the buffer; nothing for none.
    void Store(Entries& entries, uint32_t code, const CKV_WString& text);

    CKV_SortedIntMap m_Map;
    int m_Collection = 0;
    // The named collection's CID-to-Unicode map, the CMap manager's; null without one.
    const CPDF_CIDToUnicodeMap* m_pCIDToUnicode = nullptr;
    // For each text of several units: its length as one unit, then the units.
    CKV_WideTextBuilder m_MultiCharBuf;
};

#endif
