// A PDF font made from a system font: the platform's font calls give the metrics and widths at
// an em of 1000, and the dictionaries (a TrueType font, or a Type0 font over a CIDFontType2
// for the CJK character sets) become new objects of the document.
#include "kvpdfapi/pdf_document.h"

#include "kvge/kv_font_manager.h"
#include "kvpdfapi/pdf_font_encoding.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page_module.h"
#include "kvpdfapi/pdf_windows_font.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

#include "pdf_codepage_tables.inc"

// The code page whose upper half names the glyphs of a character set's Differences; 0 for
// the sets that get none.
int DifferencesCodePage(BYTE charset) {
    switch (charset) {
        case THAI_CHARSET:
            return 874;
        case EASTEUROPE_CHARSET:
            return 1250;
        case RUSSIAN_CHARSET:
            return 1251;
        case GREEK_CHARSET:
            return 1253;
        case TURKISH_CHARSET:
            return 1254;
        case HEBREW_CHARSET:
            return 1255;
        case ARABIC_CHARSET:
            return 1256;
        case BALTIC_CHARSET:
            return 1257;
        default:
            return 0;
    }
}

// The table's entry j belongs to byte 128 + j, and callers read 128 entries. A code page without a
// table, such as the 0 of DifferencesCodePage, gives null.
const uint16_t* UpperHalf(int codePage) {
    for (size_t i = 0; i < std::size(kUpperHalfCodePages); ++i) {
        if (kUpperHalfCodePages[i] == codePage) {
            return kUpperHalves[i];
        }
    }
    return nullptr;
}

// The CID-keyed font of a CJK character set: its CMap, collection and the CIDs whose codes
// the W array measures.
struct CjkFace {
    BYTE charset;
    // Stored without its direction; AddWindowsFontA appends -H or -V.
    const char* cmap;
    const char* ordering;
    int supplement;
    // The codes first to last take consecutive CIDs from cid on: {231, 32, 125} puts code 32 at
    // CID 231 and code 125 at CID 324.
    struct Range {
        int cid;
        int first;
        int last;
    } ranges[4];
    // The number of ranges in use; the rest of the array is zero and must not be read as ranges.
    int rangeCount;
};

constexpr CjkFace kCjkFaces[] = {
    {SHIFTJIS_CHARSET, "90ms-RKSJ", "Japan1", 5, {{231, 32, 125}, {326, 160, 160}, {327, 161, 223}, {631, 126, 126}}, 4},
    {HANGUL_CHARSET, "KSCms-UHC", "Korea1", 2, {{1, 32, 126}}, 1},
    {GB2312_CHARSET, "GBK-EUC", "GB1", 2, {{7716, 32, 32}, {814, 33, 126}}, 2},
    {CHINESEBIG5_CHARSET, "ETenms-B5", "CNS1", 4, {{1, 32, 126}}, 1},
};

const CjkFace* CjkFaceOf(BYTE charset) {
    for (const CjkFace& face : kCjkFaces) {
        if (face.charset == charset) {
            return &face;
        }
    }
    return nullptr;
}

// The font, device context and the font selected before (null for the context's stock font),
// given back in order at scope exit.
class SelectedFont {
public:
    explicit SelectedFont(const LOGFONTA* logFont)
        : m_Font(CreateFontIndirectA(logFont)), m_Dc(CreateCompatibleDC(nullptr)),
          m_Old(m_Font && m_Dc ? SelectObject(m_Dc, m_Font) : nullptr) {}
    ~SelectedFont() {
        // GDI wants a font out of the context before it is deleted, so the old one is selected
        // back first.
        if (m_Dc && m_Old) {
            SelectObject(m_Dc, m_Old);
        }
        if (m_Font) {
            DeleteObject(m_Font);
        }
        if (m_Dc) {
            DeleteDC(m_Dc);
        }
    }
    // A copy would give the same handles back twice.
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;

    HDC Dc() const { return m_Font ? m_Dc : nullptr; }

private:
    // Members are initialized in the order declared here, and m_Old uses the other two, so it has
    // to stay last.
    HFONT m_Font;
    HDC m_Dc;
    HGDIOBJ m_Old;
};

// Both ends are included, so 32 to 255 gives 224 widths. last must not be below first. They are
// thousandths of the em because the selected font was made with an em of 1000.
std::vector<int> Advances(HDC dc, int first, int last) {
    std::vector<int> widths(static_cast<size_t>(last - first + 1), 0);
    GetCharWidthA(dc, static_cast<UINT>(first), static_cast<UINT>(last), widths.data());
    return widths;
}

// Gives null when the array cannot be created; otherwise the caller has to attach it to an object
// or release it.
CPDF_Array* IntegerArray(const std::vector<int>& values) {
    CPDF_Array* array = CPDF_Array::Create();
    for (size_t i = 0; array && i < values.size(); ++i) {
        array->AddInteger(values[i]);
    }
    return array;
}

// The request a font is made for, as bytes: the LOGFONTA with its face name cut at its end,
// and the two flags.
CKV_BString RequestKey(const LOGFONTA& logFont, int vertical, int postscriptName) {
    LOGFONTA copy = logFont;
    const size_t length = strnlen(copy.lfFaceName, LF_FACESIZE);
    // Bytes behind the end of the face name may hold anything, and they would make equal requests
    // differ. A name that fills the whole field has nothing to clear.
    std::memset(copy.lfFaceName + length, 0, LF_FACESIZE - length);
    uint8_t bytes[sizeof(LOGFONTA) + 2];
    std::memcpy(bytes, &copy, sizeof(LOGFONTA));
    // Reduced to 0 or 1, so that any nonzero flag gives the same key.
    bytes[sizeof(LOGFONTA)] = vertical != 0;
    bytes[sizeof(LOGFONTA) + 1] = postscriptName != 0;
    return CKV_BString(bytes, static_cast<int>(sizeof(bytes)));
}

}  // namespace

CKV_BString PDF_GetFontPSName(HDC dc) {
    constexpr DWORD kNameTag = 'n' | ('a' << 8) | ('m' << 16) | ('e' << 24);  // Windows byte order
    // Called without a buffer, GetFontData returns the table's size; the second call fetches the
    // bytes. A font without this table ends here with an empty name.
    const DWORD size = GetFontData(dc, kNameTag, 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0) {
        return CKV_BString();
    }
    std::vector<uint8_t> table(size);
    if (GetFontData(dc, kNameTag, 0, table.data(), size) == GDI_ERROR) {
        return CKV_BString();
    }
    // Entry 6 of a font's name table is its PostScript name.
    return KV_GetNameTableEntry(table.data(), size, 6);
}

// Adds one group to a W array. The caller must have appended the group's first CID just before,
// since it is read back from the end of the array. Equal widths take the short form: after CID 1,
// codes 32 to 126 all 500 wide add 95 and 500. Unequal widths are added as one nested array.
void PDF_InsertWidths(HDC dc, int first, int last, CPDF_Array* widths) {
    const std::vector<int> advances = Advances(dc, first, last);
    bool same = true;
    for (int advance : advances) {
        // A range of a single code is the same by definition, so CID 7716 is followed by 7716 and
        // its width.
        same = same && advance == advances[0];
    }
    if (same) {
        const int cid = widths->GetCount() > 0 ? widths->GetInteger(widths->GetCount() - 1) : 0;
        widths->AddInteger(cid + (last - first));
        widths->AddInteger(advances[0]);
        return;
    }
    if (CPDF_Array* group = IntegerArray(advances)) {
        widths->Add(group);
    }
}

CPDF_Font* CPDF_Document::AddWindowsFont(const LOGFONTW* logFont, int vertical, int postscriptName) {
    LOGFONTA narrow;
    static_assert(offsetof(LOGFONTA, lfFaceName) == offsetof(LOGFONTW, lfFaceName), "same numeric fields");
    // The two structures agree up to the face name, so the numeric fields are copied as one block
    // and the name is converted separately.
    std::memcpy(&narrow, logFont, offsetof(LOGFONTA, lfFaceName));
    int length = 0;
    // The limit matters for a name that fills the field without a terminator.
    while (length < LF_FACESIZE && logFont->lfFaceName[length]) {
        ++length;
    }
    const CKV_BString name = CKV_BString::FromWideText(logFont->lfFaceName, length);
    // The converted name may need more bytes than it had units. One that leaves no room for the
    // terminator is refused instead of being cut, as a shortened name could pick another font.
    if (name.GetLength() >= LF_FACESIZE) {
        return nullptr;
    }
    std::memset(narrow.lfFaceName, 0, sizeof(narrow.lfFaceName));
    std::memcpy(narrow.lfFaceName, name.CStr(), static_cast<size_t>(name.GetLength()));
    return AddWindowsFontA(&narrow, vertical, postscriptName);
}

CPDF_Font* CPDF_Document::AddWindowsFontA(LOGFONTA* logFont, int vertical, int postscriptName) {
    // A negative height asks GDI for that em size, so the metrics come out directly in
    // thousandths, and width 0 leaves the proportions to the font. The caller's structure is
    // changed. As this precedes the key, requests that differ in size alone share one font.
    logFont->lfHeight = -1000;
    logFont->lfWidth = 0;
    // A request made before gives the font made then; nothing new is written.
    const CKV_BString key = RequestKey(*logFont, vertical, postscriptName);
    void* made = nullptr;
    // The map holds the font's dictionary, not the loaded font, so a repeated request still goes
    // through LoadFont.
    if (m_pDocPage && m_pDocPage->m_WindowsFontMap.Lookup(key.AsView(), made) && made) {
        return LoadFont(static_cast<CPDF_Dictionary*>(made));
    }
    // Must outlive the last width query below, because dc belongs to it.
    SelectedFont selected(logFont);
    HDC dc = selected.Dc();
    // The first call asks for the size, as the structure is followed by strings of varying length.
    // The result is 0 for a font that is not an outline font and also when no context could be
    // made.
    const UINT size = dc ? GetOutlineTextMetricsA(dc, 0, nullptr) : 0;
    if (size < sizeof(OUTLINETEXTMETRICA)) {
        return nullptr;  // not an outline font
    }
    std::vector<uint8_t> buffer(size);
    auto* metrics = reinterpret_cast<OUTLINETEXTMETRICA*>(buffer.data());
    if (GetOutlineTextMetricsA(dc, size, metrics) == 0) {
        return nullptr;
    }
    const BYTE charset = logFont->lfCharSet;
    const BYTE pitchAndFamily = logFont->lfPitchAndFamily;
    // Collects the Flags bits of a PDF font descriptor: 0x1 fixed pitch, 0x2 serif, 0x4 symbolic,
    // 0x8 script, 0x20 nonsymbolic and 0x40 italic. The pitch sits in the low two bits of
    // lfPitchAndFamily and the family in the upper ones, hence the two masks.
    int flags = 0;
    if (logFont->lfItalic) {
        flags |= 0x40;
    }
    if ((pitchAndFamily & 3) == FIXED_PITCH) {
        flags |= 0x1;
    }
    if ((pitchAndFamily & 0xF8) == FF_ROMAN) {
        flags |= 0x2;
    }
    if ((pitchAndFamily & 0xF8) == FF_SCRIPT) {
        flags |= 0x8;
    }
    const CjkFace* cjk = CjkFaceOf(charset);
    CKV_BString baseName;
    // The PostScript name is used for the CJK sets alone. Other sets, and fonts that give no such
    // name, fall back on the face name.
    if (postscriptName && cjk) {
        baseName = PDF_GetFontPSName(dc);
    }
    if (baseName.IsEmpty()) {
        baseName = CKV_BString(logFont->lfFaceName, static_cast<int>(strnlen(logFont->lfFaceName, LF_FACESIZE)));
    }
    baseName.RemoveChar(' ');
    const KV_GDI_RECT box = metrics->otmrcFontBox;
    // GDI gives the angle in tenths of a degree: -120 becomes -12.
    const int italicAngle = metrics->otmItalicAngle / 10;
    const int capHeight = static_cast<int>(metrics->otmsCapEmHeight);
    // Fits the weight that CPDF_SimpleFont::LoadSubstFont derives from the stem: 400 gives 80 and
    // 700 gives 140, which it turns back into 400 and 700.
    const int stemV = logFont->lfWeight / 5;

    CPDF_IndirectObjects& objects = m_IndirectObjects;
    CPDF_Dictionary* main = CPDF_Dictionary::Create();
    if (!main) {
        return nullptr;
    }
    main->SetAtName("Type", "Font");
    CPDF_Dictionary* descendant = nullptr;
    if (cjk) {
        flags |= 0x20;
        descendant = CPDF_Dictionary::Create();
        CPDF_Array* widths = CPDF_Array::Create();
        CPDF_Dictionary* info = CPDF_Dictionary::Create();
        // Nothing is attached to anything else yet, so each object that was created has to be
        // released on its own.
        if (!descendant || !widths || !info) {
            for (CPDF_Object* o : {static_cast<CPDF_Object*>(main), static_cast<CPDF_Object*>(descendant),
                                   static_cast<CPDF_Object*>(widths), static_cast<CPDF_Object*>(info)}) {
                if (o) {
                    o->Release();
                }
            }
            return nullptr;
        }
        for (int r = 0; r < cjk->rangeCount; ++r) {
            // The CID goes in first, since PDF_InsertWidths continues from the array's last
            // number.
            widths->AddInteger(cjk->ranges[r].cid);
            PDF_InsertWidths(dc, cjk->ranges[r].first, cjk->ranges[r].last, widths);
        }
        main->SetAtName("Subtype", "Type0");
        main->SetAtName("BaseFont", baseName);
        main->SetAtName("Encoding", CKV_BString(CKV_BStringView(cjk->cmap), vertical ? "-V" : "-H"));
        descendant->SetAt("W", widths);
        descendant->SetAtName("Type", "Font");
        descendant->SetAtName("Subtype", "CIDFontType2");
        descendant->SetAtName("BaseFont", baseName);
        info->SetAtString("Registry", "Adobe");
        info->SetAtString("Ordering", cjk->ordering);
        info->SetAtInteger("Supplement", cjk->supplement);
        descendant->SetAt("CIDSystemInfo", info);
        // The descendant needs its object number before the Type0 font can refer to it.
        const uint32_t descendantNum = objects.AddIndirectObject(descendant);
        CPDF_Array* descendants = CPDF_Array::Create();
        if (descendants) {
            descendants->AddReference(&objects, descendantNum);
            main->SetAt("DescendantFonts", descendants);
        }
    } else {
        if (charset == ANSI_CHARSET || charset == DEFAULT_CHARSET) {
            flags |= 0x20;
            main->SetAtName("Encoding", "WinAnsiEncoding");
        } else if (charset == SYMBOL_CHARSET) {
            flags |= 0x4;
            main->SetAtName("Encoding", "WinAnsiEncoding");
        } else {
            flags |= 0x20;
            // Character sets beyond the Latin and symbol ones start from WinAnsi and rename the
            // upper half of the codes. Without a table for the set, the font gets no Encoding
            // entry.
            if (const uint16_t* upper = UpperHalf(DifferencesCodePage(charset))) {
                CPDF_Dictionary* encoding = CPDF_Dictionary::Create();
                CPDF_Array* differences = CPDF_Array::Create();
                if (encoding && differences) {
                    // Differences names count up from this code, so name j belongs to code 128 + j
                    // and j = 64 names code 192. Codes without a character, or whose character
                    // yields no name, must still take a place as .notdef, or the names after them
                    // would shift.
                    differences->AddInteger(128);
                    for (int j = 0; j < 128; ++j) {
                        CKV_BString glyph;
                        if (upper[j]) {
                            PDF_AdobeNameFromUnicode(glyph, upper[j]);
                        }
                        differences->AddName(glyph.IsEmpty() ? CKV_BString(".notdef") : glyph);
                    }
                    encoding->SetAtName("BaseEncoding", "WinAnsiEncoding");
                    encoding->SetAt("Differences", differences);
                    main->SetAtReference("Encoding", &objects, objects.AddIndirectObject(encoding));
                } else {
                    if (encoding) {
                        encoding->Release();
                    }
                    if (differences) {
                        differences->Release();
                    }
                }
            }
        }
        const bool bold = logFont->lfWeight > 500;
        const bool italic = logFont->lfItalic != 0;
        if (bold || italic) {
            // The style becomes part of the name, as in "Arial,Bold", and the descriptor's
            // FontName below gets the same text.
            baseName += bold && italic ? ",BoldItalic" : bold ? ",Bold" : ",Italic";
        }
        main->SetAtName("Subtype", "TrueType");
        main->SetAtName("BaseFont", baseName);
        main->SetAtInteger("FirstChar", 32);
        main->SetAtInteger("LastChar", 255);
        // The range must match FirstChar and LastChar, as widths are assigned by position from
        // FirstChar on.
        if (CPDF_Array* widths = IntegerArray(Advances(dc, 32, 255))) {
            main->SetAt("Widths", widths);
        }
    }
    objects.AddIndirectObject(main);

    CPDF_Dictionary* descriptor = CPDF_Dictionary::Create();
    // Without a descriptor the font is still returned, just without these metrics. For a CJK font
    // the descriptor hangs on the descendant, since a Type0 dictionary has none of its own.
    if (descriptor) {
        descriptor->SetAtName("Type", "FontDescriptor");
        descriptor->SetAtName("FontName", baseName);
        descriptor->SetAtInteger("Flags", flags);
        if (CPDF_Array* bbox = IntegerArray({box.left, box.bottom, box.right, box.top})) {
            descriptor->SetAt("FontBBox", bbox);
        }
        descriptor->SetAtInteger("ItalicAngle", italicAngle);
        descriptor->SetAtInteger("Ascent", box.top);
        descriptor->SetAtInteger("Descent", box.bottom);
        descriptor->SetAtInteger("CapHeight", capHeight);
        descriptor->SetAtInteger("StemV", stemV);
        const uint32_t descriptorNum = objects.AddIndirectObject(descriptor);
        (cjk ? descendant : main)->SetAtReference("FontDescriptor", &objects, descriptorNum);
    }
    // Remembered after the dictionary is complete, so a later equal request finds a finished font.
    // The document's indirect objects hold the dictionary; the map just points to it.
    if (m_pDocPage) {
        if (void** slot = m_pDocPage->m_WindowsFontMap.GetValueSlot(key.AsView())) {
            *slot = main;
        }
    }
    return LoadFont(main);
}
