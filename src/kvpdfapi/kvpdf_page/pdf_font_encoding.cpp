// Encodings by name and by font engine tag, a font's Encoding entry, and cmap selection.
#include "kvpdfapi/pdf_font_encoding.h"

#include "kvpdfapi/pdf_objects.h"

#include <new>

namespace {

// Packs the first character into the highest byte, as FreeType does for its encoding tags: 'A',
// 'D', 'O', 'B' gives 0x41444F42.
constexpr uint32_t Tag(char a, char b, char c, char d) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
           static_cast<uint32_t>(d);
}

}  // namespace

// Leaves id untouched when it returns 0. PDF_LoadEncoding ignores the result and relies on this to
// keep the earlier encoding for an unknown name.
int PDF_GetEncodingId(const CKV_BStringView& name, int& id) {
    static const struct {
        const char* name;
        int id;
    } kNamed[] = {
        {"WinAnsiEncoding", KV_ENCODING_WINANSI},
        {"MacRomanEncoding", KV_ENCODING_MACROMAN},
        {"MacExpertEncoding", KV_ENCODING_MACEXPERT},
        {"PDFDocEncoding", KV_ENCODING_PDFDOC},
    };
    for (const auto& entry : kNamed) {
        if (name == CKV_BStringView(entry.name)) {
            id = entry.id;
            return 1;
        }
    }
    return 0;
}

namespace {

// The encoding whose table both conversions read for a font engine tag; 0 for none.
int SharedTagEncoding(uint32_t tag) {
    switch (tag) {
        case Tag('A', 'D', 'O', 'B'):
            return KV_ENCODING_STANDARD;
        case Tag('A', 'D', 'B', 'E'):
            return KV_ENCODING_MACEXPERT;
        case Tag('a', 'r', 'm', 'n'):
            return KV_ENCODING_MACROMAN;
        case Tag('l', 'a', 't', '1'):
            return KV_ENCODING_WINANSI;
        default:
            return KV_ENCODING_NONE;
    }
}

}  // namespace

uint32_t PDF_UnicodeFromTagCode(uint32_t tag, uint32_t code) {
    if (tag == Tag('u', 'n', 'i', 'c')) {
        return code;
    }
    const int encoding = tag == 7 ? KV_ENCODING_PDFDOC : SharedTagEncoding(tag);
    // Only the low byte selects the entry, so any code stays inside the 256-entry table.
    return encoding ? PDF_UnicodeTable(encoding)[code & 0xFF] : 0;
}

uint32_t PDF_CodeFromTagUnicode(uint32_t tag, uint32_t unicode) {
    if (tag == Tag('u', 'n', 'i', 'c')) {
        return unicode;
    }
    int encoding = SharedTagEncoding(tag);
    if (tag == Tag('A', 'D', 'B', 'C')) {
        encoding = KV_ENCODING_PDFDOC;
    } else if (tag == Tag('s', 'y', 'm', 'b')) {
        encoding = KV_ENCODING_MSSYMBOL;
    }
    const uint16_t* table = encoding ? PDF_UnicodeTable(encoding) : nullptr;
    // Searches upward, so a character listed twice gives its lowest code. Without a match the
    // result is 0, the same as for a match at code 0.
    for (uint32_t code = 0; table && code < 256; ++code) {
        if (table[code] == unicode) {
            return code;
        }
    }
    return 0;
}

void PDF_AdobeNameFromUnicode(CKV_BString& name, uint32_t unicode) {
    char buffer[64];
    name = AdobeGlyphNameFromUnicode(buffer, sizeof(buffer), unicode) ? CKV_BString(buffer) : CKV_BString();
}

// Activates the first charmap with exactly this pair of ids, such as 3 and 1 for Windows Unicode.
// When it returns 0 the face keeps its current charmap, so callers can try pairs in order of
// preference.
int PDF_SelectCharmap(FT_Face face, int platformId, int encodingId) {
    if (!face) {
        return 0;
    }
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap charmap = face->charmaps[i];
        if (charmap->platform_id == platformId && charmap->encoding_id == encodingId) {
            FT_Set_Charmap(face, charmap);
            return 1;
        }
    }
    return 0;
}

// Settles the base encoding and the names that override it. baseEncoding brings in the font's
// present choice and changes only where a rule applies; charNames is an array from new[] that the
// caller owns, or null.
void PDF_LoadEncoding(const CKV_BString& baseFont, int flags, CPDF_Object* encoding, int& baseEncoding,
                      CPDF_CharNames& charNames, int hasFontFile, int trueType) {
    const bool fontSpecific = baseEncoding == KV_ENCODING_SYMBOL || baseEncoding == KV_ENCODING_ZAPFDINGBATS;
    encoding = CPDF_Object::DirectOf(encoding);
    if (!encoding) {
        if (trueType && baseFont == "Symbol") {
            baseEncoding = KV_ENCODING_MSSYMBOL;
        } else if (!hasFontFile && baseEncoding == KV_ENCODING_NONE) {
            baseEncoding = KV_ENCODING_STANDARD;
        }
        return;
    }
    if (encoding->GetType() == PDFOBJ_NAME) {
        // These fonts keep the encoding they came with, whatever name the entry gives.
        if (fontSpecific || (trueType && (flags & 0x4) && baseFont == "Symbol")) {
            return;
        }
        PDF_GetEncodingId(encoding->GetString(), baseEncoding);
        return;
    }
    CPDF_Dictionary* dict = encoding->GetType() == PDFOBJ_DICTIONARY ? encoding->GetDict() : nullptr;
    if (!dict) {
        return;
    }
    if (!fontSpecific) {
        PDF_GetEncodingId(dict->GetString("BaseEncoding"), baseEncoding);
    }
    // Differences need a base to modify. An embedded font that is not TrueType stays at
    // KV_ENCODING_NONE here.
    if ((!hasFontFile || trueType) && baseEncoding == KV_ENCODING_NONE) {
        baseEncoding = KV_ENCODING_STANDARD;
    }
    CPDF_Array* differences = dict->GetArray("Differences");
    if (!differences) {
        return;
    }
    // The old names go only once a Differences array is found. The new array has 256 entries,
    // empty where no name is given, and is null if the allocation fails.
    delete[] charNames;
    charNames = new (std::nothrow) CKV_BString[256];
    if (!charNames) {
        return;
    }
    // Positions outside 0..255, whether reached by counting or set by a number, store nothing.
    int64_t cursor = 0;
    // A number sets the position and each name takes the next one: [65 /A /B 97 /a] names codes
    // 65, 66 and 97. A name outside the range still counts, so in [-1 /x /y] x is dropped and y
    // lands on 0. The 64-bit cursor cannot overflow when counting on from the largest int.
    for (int i = 0; i < differences->GetCount(); ++i) {
        CPDF_Object* element = differences->GetElementValue(i);
        if (!element) {
            continue;
        }
        if (element->GetType() == PDFOBJ_NAME) {
            if (cursor >= 0 && cursor < 256) {
                charNames[cursor] = element->GetString();
            }
            ++cursor;
        } else if (element->GetType() == PDFOBJ_NUMBER) {
            cursor = element->GetInteger();
        }
    }
}
