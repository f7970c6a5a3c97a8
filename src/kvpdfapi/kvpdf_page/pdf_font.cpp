// The PDF font base: the factory, stock fonts, the font descriptor, font metrics and the
// conversions between codes and Unicode.
#include "kvpdfapi/pdf_font.h"

#include "kvge/kv_standard_fonts.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page_module.h"
#include "kvplatform/kv_codepage.h"

#include <algorithm>
#include <cstring>

namespace {

// Plain functions that take the font as an argument, so that the callback record built in the
// constructor can hold them beside the font pointer.
CKV_WString DecodeThrough(CPDF_Font* font, const CKV_BString& bytes) { return font->DecodeString(bytes); }
CKV_BString EncodeThrough(CPDF_Font* font, const CKV_WString& text) { return font->EncodeString(text); }

// A TrueType font named in GBK after SimSun, KaiTi, SimHei, FangSong or NSimSun.
bool IsGbkFaceName(const CKV_BString& baseFont) {
    static const uint8_t kNames[][4] = {
        {0xCB, 0xCE, 0xCC, 0xE5}, {0xBF, 0xAC, 0xCC, 0xE5}, {0xBA, 0xDA, 0xCC, 0xE5},
        {0xB7, 0xC2, 0xCB, 0xCE}, {0xD0, 0xC2, 0xCB, 0xCE},
    };
    // The comparison below reads four bytes, so shorter names must leave here. Only the start of
    // the name is compared, and whatever follows it is ignored.
    if (baseFont.GetLength() < 4) {
        return false;
    }
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const uint8_t* name) { return std::memcmp(baseFont.CStr(), name, 4) == 0; });
}

}  // namespace

// Scales font units to a 1000-unit em in 64 bits and clamps to the int range. With 2048 units per
// em, 1001 gives (1001000 + 1024) / 2048 = 489. Zero units per em would divide by zero, so the
// value then passes through unscaled.
int PDF_FontUnitsToThousandths(int64_t value, int unitsPerEm) {
    if (unitsPerEm == 0) {
        return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    }
    // Rounded by adding half the units per em before the division that truncates toward zero.
    const int64_t result = (value * 1000 + unitsPerEm / 2) / unitsPerEm;
    return static_cast<int>(std::clamp<int64_t>(result, INT32_MIN, INT32_MAX));
}

CPDF_Font::CPDF_Font(int fontType) : m_FontType(fontType) {
    m_pStringCallbacks = new KV_FontStringCallbacks{DecodeThrough, EncodeThrough, this};
}

CPDF_Font::~CPDF_Font() {
    delete m_pStringCallbacks;
    delete m_pToUnicodeMap;
}

// Picks the class from Subtype, then lets Initialize load it. A failed load deletes the font but
// not the dictionary, which stays with the caller.
CPDF_Font* CPDF_Font::Create(CPDF_Document* doc, CPDF_Dictionary* dict) {
    if (!dict) {
        return nullptr;
    }
    const CKV_BString subtype = dict->GetString("Subtype");
    CPDF_Font* font = nullptr;
    if (subtype == "TrueType") {
        const unsigned codePage = KV_GetACP();
        const CPDF_Dictionary* descriptor = dict->GetDict("FontDescriptor");
        // Under code pages 936 and 950, a TrueType font with one of these names and no FontFile2
        // program is handled as a CID font. An embedded program keeps it a TrueType font.
        if ((codePage == 936 || codePage == 950) && IsGbkFaceName(dict->GetString("BaseFont")) &&
            !(descriptor && descriptor->KeyExist("FontFile2"))) {
            font = CreateCIDFont();
        } else {
            font = new CPDF_TrueTypeFont;
        }
    } else if (subtype == "Type3") {
        font = new CPDF_Type3Font;
    } else if (subtype == "Type0") {
        font = CreateCIDFont();
    } else {
        // Any other Subtype, a missing one included, is treated as Type 1.
        font = new CPDF_Type1Font;
    }
    if (!font) {
        return nullptr;
    }
    // Both fields must be set before Initialize, which refuses a font without a dictionary and
    // runs Load.
    font->m_pFontDict = dict;
    font->m_pDocument = doc;
    if (!font->Initialize()) {
        delete font;
        return nullptr;
    }
    return font;
}

int CPDF_Font::Initialize() {
    if (!m_pFontDict || !m_pStringCallbacks) {
        return 0;
    }
    m_BaseFont = m_pFontDict->GetString("BaseFont");
    return Load();
}

// Makes each standard font on first request and keeps it in the global table under its index, so
// later calls return the same object. The caller must not delete it.
CPDF_Font* CPDF_Font::GetStockFont(const CKV_BStringView& name) {
    CKV_BString canonical(name);
    const int index = KV_LookupStandardFont(canonical);
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    CPDF_FontGlobals* globals = registry ? registry->GetPageModule()->GetFontGlobals() : nullptr;
    if (index < 0 || !globals) {
        return nullptr;
    }
    CPDF_FontGlobals::StockFont& slot = globals->m_StockFonts[index];
    if (slot.font) {
        return slot.font;
    }
    CPDF_Dictionary* dict = CPDF_Dictionary::Create();
    if (!dict) {
        return nullptr;
    }
    dict->SetAtName("Type", "Font");
    dict->SetAtName("Subtype", "Type1");
    dict->SetAtName("BaseFont", canonical);
    dict->SetAtName("Encoding", "WinAnsiEncoding");
    CPDF_Font* font = Create(nullptr, dict);
    if (!font) {
        // Create has deleted the font but left the dictionary, so it is released here. On success
        // the slot keeps both, since the font goes on pointing to its dictionary.
        dict->Release();
        return nullptr;
    }
    slot.font = font;
    slot.dict = dict;
    return font;
}

// Reads one byte as one code and moves the offset past it. At the end it returns 0 and leaves the
// offset alone; DecodeString tells this from a real code 0 by the offset.
uint32_t CPDF_Font::GetNextChar(const CKV_BStringView& bytes, int& offset) const {
    if (offset < 0 || offset >= bytes.GetLength()) {
        return 0;
    }
    return bytes.GetPtr()[offset++];
}

// Writes the low byte only, so code 0x141 is stored as 0x41, and returns the byte count by which
// EncodeString advances.
int CPDF_Font::AppendChar(uint8_t* out, uint32_t code) const {
    *out = static_cast<uint8_t>(code);
    return 1;
}

int CPDF_Font::GetCharTypeWidth(uint32_t code) {
    if (!m_Font.m_Face) {
        return 0;
    }
    const int glyph = GlyphFromCharCode(code);
    // 0xFFFF and negative numbers both stand for no glyph and must not reach the advance lookup,
    // where the cast would make them large indices.
    if (glyph == 0xFFFF || glyph < 0) {
        return 0;
    }
    return m_Font.GlyphAdvance(static_cast<uint32_t>(glyph));
}

int CPDF_Font::IsVertWriting() const {
    return m_Font.IsVertical();
}

void CPDF_Font::LoadFontDescriptor(CPDF_Dictionary* descriptor) {
    m_Flags = descriptor->GetIntegerOr("Flags", PDFFONT_NONSYMBOLIC);
    const int italicAngle = descriptor->GetInteger("ItalicAngle");
    if (italicAngle < 0) {
        m_Flags |= PDFFONT_ITALIC;
        m_ItalicAngle = italicAngle;
    }
    m_StemV = descriptor->GetInteger("StemV");
    m_Ascent = descriptor->GetInteger("Ascent");
    m_Descent = descriptor->GetInteger("Descent");
    // A descent above 10 is taken as written without its sign: 212 becomes -212, while 10 or less
    // is kept as given.
    if (m_Descent > 10) {
        m_Descent = -m_Descent;
    }
    // The array runs left, bottom, right, top, but the field is kept as left, top, right, bottom.
    // So [-10 -200 1000 900] is stored as -10, 900, 1000, -200.
    if (CPDF_Array* bbox = descriptor->GetArray("FontBBox")) {
        m_FontBBox[0] = bbox->GetInteger(0);
        m_FontBBox[3] = bbox->GetInteger(1);
        m_FontBBox[2] = bbox->GetInteger(2);
        m_FontBBox[1] = bbox->GetInteger(3);
    }
    CPDF_Stream* program = nullptr;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        if ((program = descriptor->GetStream(key)) != nullptr) {
            break;
        }
    }
    if (!program || !m_pDocument) {
        return;
    }
    // The document's font file cache keeps this object and may hand it to other fonts, so dropping
    // it below clears the pointer and deletes nothing.
    m_pFontFile = m_pDocument->LoadFontFile(program);
    if (!m_pFontFile) {
        return;
    }
    if (!m_pFontFile->GetData() || !m_Font.OpenFromMemory(m_pFontFile->GetData(), m_pFontFile->GetSize())) {
        // A program that opens no face counts as not embedded.
        m_pFontFile = nullptr;
    }
}

// Fills in metrics the descriptor left at zero. The box comes first, because the ascent and
// descent fall back on it.
void CPDF_Font::CheckFontMetrics() {
    // Four zeros mean no box was given. A loaded face then supplies the box and also replaces the
    // ascent and descent; without a face the box is the union of the boxes of codes 0 to 255.
    if (m_FontBBox[0] == 0 && m_FontBBox[1] == 0 && m_FontBBox[2] == 0 && m_FontBBox[3] == 0) {
        if (FT_Face face = m_Font.m_Face) {
            const int u = face->units_per_EM;
            m_FontBBox[0] = PDF_FontUnitsToThousandths(static_cast<int16_t>(face->bbox.xMin), u);
            m_FontBBox[3] = PDF_FontUnitsToThousandths(static_cast<int16_t>(face->bbox.yMin), u);
            m_FontBBox[2] = PDF_FontUnitsToThousandths(static_cast<int16_t>(face->bbox.xMax), u);
            m_FontBBox[1] = PDF_FontUnitsToThousandths(static_cast<int16_t>(face->bbox.yMax), u);
            m_Ascent = PDF_FontUnitsToThousandths(static_cast<int16_t>(face->ascender), u);
            m_Descent = PDF_FontUnitsToThousandths(static_cast<int16_t>(face->descender), u);
        } else {
            bool first = true;
            for (uint32_t code = 0; code < 256; ++code) {
                CKV_IntRect box;
                GetCharBBox(code, box, 0);
                // A box without width is skipped, since its zeros would otherwise stretch the
                // union to the origin. For the same reason the first real box is copied and not
                // merged.
                if (box.left == box.right) {
                    continue;
                }
                if (first) {
                    m_FontBBox[0] = box.left, m_FontBBox[1] = box.top;
                    m_FontBBox[2] = box.right, m_FontBBox[3] = box.bottom;
                    first = false;
                    continue;
                }
                m_FontBBox[0] = std::min(m_FontBBox[0], box.left);
                m_FontBBox[1] = std::max(m_FontBBox[1], box.top);
                m_FontBBox[2] = std::max(m_FontBBox[2], box.right);
                m_FontBBox[3] = std::min(m_FontBBox[3], box.bottom);
            }
        }
    }
    // The top of 'A' and the bottom of 'g' stand in for the missing values. If either box has no
    // height, the matching edge of the font box is used.
    if (m_Ascent == 0 && m_Descent == 0) {
        CKV_IntRect box;
        GetCharBBox('A', box, 0);
        m_Ascent = box.top == box.bottom ? m_FontBBox[1] : box.top;
        GetCharBBox('g', box, 0);
        m_Descent = box.bottom == box.top ? m_FontBBox[3] : box.bottom;
    }
}

void CPDF_Font::LoadUnicodeMap() {
    // Set before the lookup, so a font without a ToUnicode stream is searched only once.
    m_bToUnicodeLoaded = 1;
    CPDF_Stream* stream = m_pFontDict ? m_pFontDict->GetStream("ToUnicode") : nullptr;
    if (!stream) {
        return;
    }
    m_pToUnicodeMap = new CPDF_ToUnicodeMap;
    if (m_pToUnicodeMap) {
        m_pToUnicodeMap->Load(stream);
    }
}

// The ToUnicode map wins, and the font's own conversion is asked only when the map has no text for
// the code. An empty string means that neither knew it.
CKV_WString CPDF_Font::UnicodeFromCharCode(uint32_t code) {
    if (!m_bToUnicodeLoaded) {
        LoadUnicodeMap();
    }
    if (m_pToUnicodeMap) {
        CKV_WString text = m_pToUnicodeMap->Lookup(code);
        if (!text.IsEmpty()) {
            return text;
        }
    }
    const KV_WChar unit = GetUnicodeFromCharCode(code);
    return unit ? CKV_WString(unit) : CKV_WString();
}

int CPDF_Font::CharCodeFromUnicode(KV_WChar unit) {
    if (!m_bToUnicodeLoaded) {
        LoadUnicodeMap();
    }
    if (m_pToUnicodeMap) {
        // A result of 0 counts as not found and falls through to the font's own conversion.
        if (const uint32_t code = m_pToUnicodeMap->ReverseLookup(unit)) {
            return static_cast<int>(code);
        }
    }
    return GetCharCodeFromUnicode(unit);
}

CKV_BString CPDF_Font::EncodeString(const CKV_WString& text) {
    if (!m_bToUnicodeLoaded) {
        LoadUnicodeMap();
    }
    const int length = text.GetLength();
    // The limit keeps length * 4 below the int maximum.
    if (length == 0 || length > INT32_MAX / 8) {
        return CKV_BString();
    }
    // Room for four bytes a unit, the most a code of any kind takes.
    CKV_BString result;
    uint8_t* out = reinterpret_cast<uint8_t*>(result.WritableBuffer(length * 4));
    if (!out) {
        return CKV_BString();
    }
    int written = 0;
    const KV_WChar* units = text.CStr();
    for (int i = 0; i < length; ++i) {
        const int code = CharCodeFromUnicode(units[i]);
        // A unit without a code comes back negative and is left out, so the result may stand for
        // fewer characters than the text.
        if (code >= 0) {
            written += AppendChar(out + written, static_cast<uint32_t>(code));
        }
    }
    result.CommitBuffer(written);
    return result;
}

CKV_WString CPDF_Font::DecodeString(const CKV_BString& bytes) {
    CKV_WideTextBuilder builder;
    const CKV_BStringView view(bytes);
    int offset = 0;
    while (offset < view.GetLength()) {
        const int before = offset;
        const uint32_t code = GetNextChar(view, offset);
        // Stops the loop if no byte was consumed, which would otherwise repeat forever.
        if (offset <= before) {
            break;
        }
        const CKV_WString text = UnicodeFromCharCode(code);
        // A code without known text is kept as a unit of the same number, so it is not lost from
        // the result.
        if (text.IsEmpty()) {
            builder.AppendChar(static_cast<KV_WChar>(code));
        } else {
            builder.AppendWideString(text);
        }
    }
    return builder.GetResult();
}
