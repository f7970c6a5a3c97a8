// CID-keyed fonts: loading from the Type0 dictionary and its descendant, the CMap's codes,
// glyphs, widths, boxes, vertical metrics and the Unicode conversions.
#include "kvpdfapi/pdf_cid_font.h"

#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_font_encoding.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page_module.h"
#include "kvplatform/kv_codepage.h"
#include "pdf_font_lock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include FT_GLYPH_H

namespace {

// Runs of consecutive CIDs of the Japan1 vertical forms with their six matrix bytes.
struct VertFormRun {
    uint16_t first;
    uint16_t last;
    // The matrix a, b, c, d, then the shift e, f, each a signed byte over 127. {0, 129, 127, 0,
    // 17, 127} means 0, -1, 1, 0: a quarter turn, shifted by about 134 and 1000 thousandths.
    uint8_t bytes[6];
};

// The runs must stay sorted and free of overlaps, because GetJapan1VertTransform does a binary
// search on their last CIDs. CIDs between runs, such as 8000, have no transform.
constexpr VertFormRun kJapan1VertForms[] = {
    {97, 97, {129, 0, 0, 127, 55, 0}},          {7887, 7887, {127, 0, 0, 127, 76, 89}},
    {7888, 7888, {127, 0, 0, 127, 79, 94}},     {7889, 7898, {0, 129, 127, 0, 17, 127}},
    {7899, 7899, {0, 129, 127, 0, 17, 104}},    {7900, 7900, {0, 129, 127, 0, 17, 127}},
    {7901, 7901, {0, 129, 127, 0, 17, 104}},    {7902, 7904, {0, 129, 127, 0, 17, 127}},
    {7905, 7905, {0, 129, 127, 0, 17, 114}},    {7906, 7914, {0, 129, 127, 0, 17, 127}},
    {7915, 7915, {0, 129, 127, 0, 17, 114}},    {7916, 7917, {0, 129, 127, 0, 17, 127}},
    {7918, 7939, {127, 0, 0, 127, 18, 25}},     {8720, 8720, {0, 129, 127, 0, 19, 102}},
    {8721, 8721, {0, 129, 127, 0, 13, 127}},    {8722, 8722, {0, 129, 127, 0, 19, 108}},
    {8723, 8727, {0, 129, 127, 0, 19, 102}},    {8728, 8729, {0, 129, 127, 0, 19, 114}},
    {8730, 8730, {0, 129, 127, 0, 38, 108}},    {8731, 8731, {0, 129, 127, 0, 13, 108}},
    {8732, 8735, {0, 129, 127, 0, 19, 108}},    {8736, 8745, {0, 129, 127, 0, 19, 102}},
    {8746, 8747, {0, 129, 127, 0, 19, 114}},    {8748, 8778, {0, 129, 127, 0, 19, 102}},
    {8779, 8779, {0, 129, 127, 0, 19, 114}},    {8780, 8780, {0, 129, 127, 0, 19, 108}},
    {8781, 8781, {0, 129, 127, 0, 19, 114}},    {8782, 8782, {0, 129, 127, 0, 13, 114}},
    {8783, 8783, {0, 129, 127, 0, 19, 108}},    {8784, 8784, {0, 129, 127, 0, 13, 114}},
    {8785, 8810, {0, 129, 127, 0, 19, 108}},    {8811, 8811, {0, 129, 127, 0, 19, 114}},
    {8812, 8812, {0, 129, 127, 0, 19, 102}},    {8813, 8813, {0, 129, 127, 0, 19, 114}},
    {8814, 8814, {0, 129, 127, 0, 76, 102}},    {8815, 8815, {0, 129, 127, 0, 13, 121}},
    {8816, 8816, {0, 129, 127, 0, 19, 114}},    {8817, 8817, {0, 129, 127, 0, 19, 127}},
    {8818, 8818, {0, 129, 127, 0, 19, 114}},    {8819, 8819, {0, 129, 127, 0, 218, 108}},
};

// Null when the registry, the page module or its font globals are not there; the loaders then
// build a CMap of their own.
CPDF_CMapManager* CMapManager() {
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    CPDF_PageModuleDef* module = registry ? registry->GetPageModule() : nullptr;
    CPDF_FontGlobals* globals = module ? module->GetFontGlobals() : nullptr;
    return globals ? &globals->m_CMapManager : nullptr;
}

// The code page of a CMap's coding (codings 1-5; 0 for the others, the system's ANSI page).
unsigned CodePageOfCoding(int coding) {
    const int page = coding >= PDF_CODING_GB && coding <= PDF_CODING_UCS2 ? PDF_CharsetCodePage(coding) : 0;
    return page ? static_cast<unsigned>(page) : KV_GetACP();
}

// Keeps the low 16 bits and reads them as signed, so values wrap rather than saturate: 65535
// becomes -1.
int16_t Low16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
}

// The tag of a charmap's encoding as the tables of encodings know it.
uint32_t EncodingTag(const FT_CharMap charmap) {
    return static_cast<uint32_t>(charmap->encoding);
}

}  // namespace

// 127 stands for 1, and 129, which is -127 as a signed byte, for -1; 218 gives -38 / 127, about
// -0.3.
float PDF_VertTransformValue(uint8_t value) {
    return static_cast<float>(static_cast<int8_t>(value)) / 127.0f;
}

CPDF_Font* CPDF_Font::CreateCIDFont() {
    return new CPDF_CIDFont;
}

// A right edge of -1 marks a slot as not yet measured, which is what GetCharBBox tests. A box that
// really ends at -1 is simply measured again on each call.
CPDF_CIDFont::CPDF_CIDFont() : CPDF_Font(PDFFONT_CIDFONT) {
    for (auto& box : m_CharBBox) {
        box[0] = box[1] = box[3] = 0;
        box[2] = -1;
    }
}

// The CMap is deleted only if the font owns it. m_pCIDToUnicode comes from the manager and is left
// alone.
CPDF_CIDFont::~CPDF_CIDFont() {
    if (m_bOwnsCMap) {
        delete m_pCMap;
    }
    delete m_pCIDToGIDMap;
    Mem_Free(m_pNarrowWidths, 0);
}

// ---- Loading ----

int CPDF_CIDFont::Load() {
    // The order of loading matters: the CMap settles the charset, the charset selects the
    // CID-to-Unicode map and the substitute's code page, and the CMap also tells whether vertical
    // metrics are read. A return of 0 means the font could not be loaded. A dictionary that is
    // itself TrueType is loaded without a descendant.
    if (m_pFontDict->GetString("Subtype") == "TrueType") {
        LoadGBTrueType();
        return 1;
    }
    CPDF_Array* descendants = m_pFontDict->GetArray("DescendantFonts");
    CPDF_Dictionary* cidFont = descendants && descendants->GetCount() == 1 ? descendants->GetDict(0) : nullptr;
    if (!cidFont) {
        return 0;
    }
    m_BaseFont = cidFont->GetString("BaseFont");
    if (CPDF_Dictionary* descriptor = cidFont->GetDict("FontDescriptor")) {
        LoadFontDescriptor(descriptor);
    }
    CPDF_Object* encoding = m_pFontDict->GetElementValue("Encoding");
    if (!encoding) {
        return 0;
    }
    m_bType1 = cidFont->GetString("Subtype") == "CIDFontType0";
    CPDF_CMapManager* manager = CMapManager();
    if (encoding->GetType() == PDFOBJ_NAME) {
        const CKV_BString name = encoding->GetString();
        const bool prompt = m_pFontFile && m_bType1;
        if (manager) {
            m_pCMap = manager->GetPredefinedCMap(name.AsView(), prompt);
            // A CMap found by name stays the manager's, so the destructor must not delete it.
            m_bOwnsCMap = name.IsEmpty();
        } else if ((m_pCMap = new CPDF_CMap) != nullptr) {
            m_pCMap->LoadPredefined(nullptr, name.AsView(), false);
            m_bOwnsCMap = 1;
        }
    } else if (encoding->GetType() == PDFOBJ_STREAM) {
        if ((m_pCMap = new CPDF_CMap) != nullptr) {
            m_bOwnsCMap = 1;
            CPDF_StreamAccess data;
            data.LoadAllData(static_cast<CPDF_Stream*>(encoding));
            m_pCMap->LoadEmbedded(data.GetData(), data.GetSize());
        }
    } else {
        return 0;
    }
    if (!m_pCMap) {
        return 0;
    }
    m_Charset = m_pCMap->m_Charset;
    // The CMap's charset wins; the Ordering of CIDSystemInfo, such as Japan1, is asked only when
    // the CMap names none.
    if (m_Charset == PDF_CHARSET_NONE) {
        if (CPDF_Dictionary* info = cidFont->GetDict("CIDSystemInfo")) {
            m_Charset = PDF_CharsetFromOrdering(info->GetString("Ordering").AsView());
        }
    }
    if (m_Charset != PDF_CHARSET_NONE && manager) {
        const bool prompt = !m_pFontFile && (m_pCMap->m_Coding == PDF_CODING_CID || cidFont->KeyExist("W"));
        m_pCIDToUnicode = manager->GetCIDToUnicodeMap(m_Charset, prompt);
    }
    if (FT_Face face = m_Font.m_Face) {
        SelectCharmap(face);
    }
    m_DefaultWidth = static_cast<uint16_t>(cidFont->GetIntegerOr("DW", 1000));
    if (CPDF_Array* widths = cidFont->GetArray("W")) {
        LoadMetricsArray(widths, m_WidthList, 1);
    }
    if (m_FontType != PDFFONT_TYPE3 && !m_pFontFile) {
        LoadSubstitute();
    }
    const CKV_FontSubstitute* substitute = m_Font.GetSubstitute();
    // The map holds glyph numbers of the font the document was made with. It fits an embedded file
    // or an exact substitute; in another font the same numbers would pick unrelated glyphs.
    if (!m_bType1 && (m_pFontFile || (substitute && (substitute->m_SubstFlags & KV_SUBST_EXACT)))) {
        if (CPDF_Stream* map = cidFont->GetStream("CIDToGIDMap")) {
            m_pCIDToGIDMap = new CPDF_StreamAccess;
            if (m_pCIDToGIDMap) {
                m_pCIDToGIDMap->LoadAllData(map);
            }
        }
    }
    CheckFontMetrics();
    // Has to follow the CMap, since IsVertWriting asks it. W2 gives three values per record
    // (advance, then the origin's x and y), while DW2 holds the default origin y first and the
    // advance second.
    if (IsVertWriting()) {
        if (CPDF_Array* vertical = cidFont->GetArray("W2")) {
            LoadMetricsArray(vertical, m_VertMetrics, 3);
        }
        if (CPDF_Array* dw2 = cidFont->GetArray("DW2")) {
            m_DefaultVY = Low16(dw2->GetInteger(0));
            m_DefaultW1 = Low16(dw2->GetInteger(1));
        }
    }
    return 1;
}

void CPDF_CIDFont::SelectCharmap(FT_Face face) const {
    CKV_LockHolder hold(PDF_EnterEngineLock());
    FT_Encoding wanted = FT_ENCODING_UNICODE;
    if (!m_bType1) {
        switch (m_pCMap->m_Coding) {
            case PDF_CODING_GB:
                wanted = FT_ENCODING_PRC;
                break;
            case PDF_CODING_BIG5:
                wanted = FT_ENCODING_BIG5;
                break;
            case PDF_CODING_SHIFT_JIS:
                wanted = FT_ENCODING_SJIS;
                break;
            case PDF_CODING_KOREAN:
                wanted = FT_ENCODING_WANSUNG;  // code page 949 is Wansung with its UHC extension
                break;
            default:
                break;
        }
    }
    // FT_Select_Charmap returns 0 on success, so the chain stops at the first charmap that works:
    // the wanted one, then Unicode, and last the first one the face has.
    if (FT_Select_Charmap(face, wanted) != 0 && FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 &&
        face->num_charmaps > 0) {
        FT_Set_Charmap(face, face->charmaps[0]);
    }
}

// Loads a plain TrueType dictionary as a GB1 font whose codes go through GBK-EUC-H. No width array
// is read: code 65 is 500 wide, and a two-byte code gets the default 1000. If the narrow table
// cannot be allocated, the default serves for the low codes too.
void CPDF_CIDFont::LoadGBTrueType() {
    if (CPDF_Dictionary* descriptor = m_pFontDict->GetDict("FontDescriptor")) {
        LoadFontDescriptor(descriptor);
    }
    m_Charset = PDF_CHARSET_GB1;
    m_bType1 = 0;
    if (CPDF_CMapManager* manager = CMapManager()) {
        m_pCMap = manager->GetPredefinedCMap("GBK-EUC-H", false);
        m_pCIDToUnicode = manager->GetCIDToUnicodeMap(PDF_CHARSET_GB1, false);
    } else if ((m_pCMap = new CPDF_CMap) != nullptr) {
        m_pCMap->LoadPredefined(nullptr, "GBK-EUC-H", false);
        m_bOwnsCMap = 1;
    }
    if (m_FontType != PDFFONT_TYPE3 && !m_pFontFile) {
        LoadSubstitute();
    }
    CheckFontMetrics();
    m_DefaultWidth = 1000;
    m_pNarrowWidths = Mem_AllocateTyped<uint16_t>(128, KV_ALLOC_MAY_FAIL);
    if (m_pNarrowWidths) {
        for (int code = 0; code < 128; ++code) {
            m_pNarrowWidths[code] = code >= 32 && code <= 126 ? 500 : 0;
        }
    }
}

void CPDF_CIDFont::LoadSubstitute() {
    // The weight is five times the stem width, so 80 gives 400 and 140 gives 700. Computing in 64
    // bits and clamping keeps a huge StemV from overflowing int.
    const int64_t weight = static_cast<int64_t>(m_StemV) * 5;
    m_Font.PickSubstitute(m_BaseFont, !m_bType1, m_Flags,
                          static_cast<int>(std::clamp<int64_t>(weight, INT32_MIN, INT32_MAX)), m_ItalicAngle,
                          PDF_CharsetCodePage(m_Charset), IsVertWriting());
}

// Flattens W (n = 1) or W2 (n = 3) into records of first CID, last CID and n values. Both PDF
// notations are read: [10 [500 600] 20 30 700] becomes 10, 10, 500, then 11, 11, 600, then 20, 30,
// 700. The width and vertical lookups step through the list by n + 2.
void CPDF_CIDFont::LoadMetricsArray(const CPDF_Array* array, CKV_IntArray& list, int n) {
    int state = 0;
    int first = 0;
    int last = 0;
    int values = 0;
    for (int i = 0; i < array->GetCount(); ++i) {
        const CPDF_Object* element = array->GetElementValue(i);
        if (!element || element->GetType() == PDFOBJ_NULL) {
            continue;
        }
        if (element->GetType() == PDFOBJ_ARRAY) {
            // A group with no first CID before it ends the reading; the records gathered so far
            // stay in use.
            if (state != 1) {
                return;
            }
            const CPDF_Array* group = static_cast<const CPDF_Array*>(element);
            // An incomplete tail is dropped: with n = 3, a group of 7 numbers gives two records.
            for (int j = 0; j + n <= group->GetCount(); j += n, ++first) {
                list.Add(first);
                list.Add(first);
                for (int k = 0; k < n; ++k) {
                    list.Add(group->GetInteger(j + k));
                }
            }
            state = 0;
            continue;
        }
        if (element->GetType() != PDFOBJ_NUMBER) {
            continue;
        }
        const int value = element->GetInteger();
        if (state == 0) {
            first = value;
            state = 1;
        } else if (state == 1) {
            last = value;
            values = 0;
            state = 2;
        } else {
            // The range is written together with its first value, so a range without values leaves
            // nothing behind. One cut short can only be the last in the list, where the readers'
            // bounds test skips it.
            if (values == 0) {
                list.Add(first);
                list.Add(last);
            }
            list.Add(value);
            if (++values == n) {
                state = 0;
            }
        }
    }
}

// ---- Codes ----

uint32_t CPDF_CIDFont::GetNextChar(const CKV_BStringView& bytes, int& offset) const {
    if (!m_pCMap || offset < 0 || offset >= bytes.GetLength()) {
        return CPDF_Font::GetNextChar(bytes, offset);
    }
    uint32_t position = static_cast<uint32_t>(offset);
    const uint32_t code = m_pCMap->GetNextChar(bytes.GetPtr(), static_cast<uint32_t>(bytes.GetLength()), position);
    offset = static_cast<int>(position);
    return code;
}

int CPDF_CIDFont::CountChar(const CKV_BStringView& bytes) const {
    if (!m_pCMap) {
        return CPDF_Font::CountChar(bytes);
    }
    return static_cast<int>(m_pCMap->CountChar(bytes.GetPtr(), static_cast<uint32_t>(bytes.GetLength())));
}

int CPDF_CIDFont::AppendChar(uint8_t* out, uint32_t code) const {
    return m_pCMap ? m_pCMap->AppendChar(out, code) : CPDF_Font::AppendChar(out, code);
}

// In the mixed code types the length follows from the value alone: 0x41 takes 1 byte, 0x8140 takes
// 2 and 0x8EA1A1A1 takes 4. A font without a CMap counts as one-byte.
int CPDF_CIDFont::GetCharSize(uint32_t code) const {
    const int type = m_pCMap ? m_pCMap->m_CodeType : PDF_CMAP_ONE_BYTE;
    if (type == PDF_CMAP_TWO_BYTE) {
        return 2;
    }
    if (type == PDF_CMAP_ONE_BYTE) {
        return 1;
    }
    return code < 0x100 ? 1 : code < 0x10000 ? 2 : code < 0x1000000 ? 3 : 4;
}

uint16_t CPDF_CIDFont::CIDFromCharCode(uint32_t code) const {
    return m_pCMap ? m_pCMap->CIDFromCharCode(code) : static_cast<uint16_t>(code);
}

int CPDF_CIDFont::IsVertWriting() const {
    return m_pCMap ? m_pCMap->m_bVertical : 0;
}

// ---- Glyphs ----

int CPDF_CIDFont::GlyphOfUnicode(FT_Face face, uint32_t unicode) const {
    CKV_LockHolder hold(PDF_EnterEngineLock());
    // A face without a Unicode charmap is searched for one whose encoding can express the
    // character; the first hit is selected and the value replaced by its code there. With no hit
    // the first charmap is tried with the value unchanged.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        bool found = false;
        for (int i = 0; i < face->num_charmaps && !found; ++i) {
            if (const uint32_t value = PDF_CodeFromTagUnicode(EncodingTag(face->charmaps[i]), unicode)) {
                FT_Set_Charmap(face, face->charmaps[i]);
                unicode = value;
                found = true;
            }
        }
        if (!found && face->num_charmaps > 0) {
            FT_Set_Charmap(face, face->charmaps[0]);
        }
    }
    if (!face->charmap) {
        return static_cast<int>(unicode);
    }
    // FreeType answers 0 for a missing glyph, which becomes -1 here, the value GetCharBBox takes
    // as no glyph.
    const FT_UInt glyph = FT_Get_Char_Index(face, unicode);
    return glyph ? static_cast<int>(glyph) : -1;
}

// Two routes lead to a glyph. An embedded font, or one with a CIDToGIDMap, starts from the CID and
// uses the map, the CID itself or the charmap. Other fonts go by Unicode, because a substitute's
// glyph numbers have no tie to CIDs. -1 means no glyph.
int CPDF_CIDFont::GlyphFromCharCode(uint32_t code) {
    FT_Face face = m_Font.m_Face;
    if (m_pFontFile || m_pCIDToGIDMap) {
        if (!face) {
            return -1;
        }
        const uint16_t cid = CIDFromCharCode(code);
        if (m_bType1) {
            return cid;
        }
        if (m_pCIDToGIDMap) {
            // The map holds two bytes per CID, high byte first: CID 5 reads bytes 10 and 11, so
            // the data must have at least 12.
            const uint8_t* map = m_pCIDToGIDMap->GetData();
            if (!map || m_pCIDToGIDMap->GetSize() < 2u * cid + 2u) {
                return -1;
            }
            return (map[2 * cid] << 8) | map[2 * cid + 1];
        }
        if ((m_pFontFile && m_pCMap && !m_pCMap->m_pMapping) || (m_pCMap && m_pCMap->m_Coding == PDF_CODING_OTHER) ||
            !face->charmap) {
            return cid;
        }
        // A Unicode charmap needs the character's Unicode value, of which the first unit is used;
        // a charmap of another encoding is asked with the character code itself.
        if (face->charmap->encoding == FT_ENCODING_UNICODE) {
            const CKV_WString text = UnicodeFromCharCode(code);
            if (text.IsEmpty()) {
                return -1;
            }
            code = text.CStr()[0];
        }
        CKV_LockHolder hold(PDF_EnterEngineLock());
        return static_cast<int>(FT_Get_Char_Index(face, code));
    }
    const uint16_t cid = CIDFromCharCode(code);
    uint32_t unicode = 0;
    if (cid && m_pCIDToUnicode && m_pCIDToUnicode->IsUsable()) {
        unicode = m_pCIDToUnicode->UnicodeFromCID(cid);
    }
    if (unicode == 0) {
        unicode = GetUnicodeFromCharCode(code);
    }
    // With no Unicode value the code itself is returned as the index, except code 0, which gives
    // no glyph.
    if (unicode == 0) {
        return code ? static_cast<int>(code) : -1;
    }
    // A single expression makes both swaps, so 0xA5 turns into 0x5C and is not changed again to
    // 0x2F.
    if (m_Charset == PDF_CHARSET_JAPAN1) {
        unicode = unicode == 0x5C ? 0x2F : unicode == 0xA5 ? 0x5C : unicode;
    }
    return face ? GlyphOfUnicode(face, unicode) : static_cast<int>(unicode);
}

// ---- Metrics ----

int CPDF_CIDFont::GetCharWidthF(uint32_t code, int) {
    // Only LoadGBTrueType fills this table, and it is indexed by code, not by CID.
    if (m_pNarrowWidths && code < 128) {
        return m_pNarrowWidths[code];
    }
    return WidthOfCID(CIDFromCharCode(code));
}

// The first match wins, so of overlapping ranges the earlier one in the array counts. With records
// 10, 10, 500 and 20, 30, 700, CID 25 gives 700 and CID 15 the default.
uint16_t CPDF_CIDFont::WidthOfCID(uint16_t cid) const {
    const int32_t* records = m_WidthList.GetData();
    for (int i = 0; i + 3 <= m_WidthList.GetSize(); i += 3) {
        if (records[i] <= cid && cid <= records[i + 1]) {
            return static_cast<uint16_t>(records[i + 2] & 0xFFFF);
        }
    }
    return m_DefaultWidth;
}

int16_t CPDF_CIDFont::GetVertWidth(uint16_t cid) const {
    const int32_t* records = m_VertMetrics.GetData();
    // Five numbers make a record here: first, last, advance, origin x, origin y.
    for (int i = 0; i + 5 <= m_VertMetrics.GetSize(); i += 5) {
        if (records[i] <= cid && cid <= records[i + 1]) {
            return Low16(records[i + 2]);
        }
    }
    return m_DefaultW1;
}

void CPDF_CIDFont::GetVertOrigin(uint16_t cid, int16_t& vx, int16_t& vy) const {
    const int32_t* records = m_VertMetrics.GetData();
    for (int i = 0; i + 5 <= m_VertMetrics.GetSize(); i += 5) {
        if (records[i] <= cid && cid <= records[i + 1]) {
            vx = Low16(records[i + 3]);
            vy = Low16(records[i + 4]);
            return;
        }
    }
    // Half the glyph's own horizontal advance, as the position vector is defined; half of DW
    // alone would misplace every glyph that W gives another width.
    vx = static_cast<int16_t>(WidthOfCID(cid) >> 1);
    vy = m_DefaultVY;
}

// Finds the first run whose last CID is not below the given one, then checks that the run has
// begun: 7895 lands in 7889-7898, while 8000 lands on the run at 8720 and gets null. Embedded
// fonts get no transform.
const uint8_t* CPDF_CIDFont::GetJapan1VertTransform(uint16_t cid) const {
    if (m_Charset != PDF_CHARSET_JAPAN1 || m_pFontFile) {
        return nullptr;
    }
    const VertFormRun* end = std::end(kJapan1VertForms);
    const VertFormRun* run = std::lower_bound(std::begin(kJapan1VertForms), end, cid,
                                              [](const VertFormRun& r, uint16_t c) { return r.last < c; });
    return run != end && run->first <= cid ? run->bytes : nullptr;
}

// The box is in thousandths of the em, top above bottom. Codes below 256 are kept in m_CharBBox
// after the first call; higher codes have no slot and are measured each time.
void CPDF_CIDFont::GetCharBBox(uint32_t code, CKV_IntRect& rect, int) {
    if (code < 256 && m_CharBBox[code][2] != -1) {
        rect = CKV_IntRect(m_CharBBox[code][0], m_CharBBox[code][1], m_CharBBox[code][2], m_CharBBox[code][3]);
        return;
    }
    rect = CKV_IntRect();
    const int glyph = GlyphFromCharCode(code);
    FT_Face face = m_Font.m_Face;
    if (face && glyph >= 0) {
        CKV_LockHolder hold(PDF_EnterEngineLock());
        // Tricky fonts take their right shape only when their hinting instructions run, so they
        // are not loaded unscaled. Their box comes in pixels and is scaled back: 15 pixels at 20
        // per em are 750.
        if (FT_IS_TRICKY(face)) {
            FT_Glyph image = nullptr;
            if (FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH) == 0 &&
                FT_Get_Glyph(face->glyph, &image) == 0) {
                FT_BBox box;
                FT_Glyph_Get_CBox(image, FT_GLYPH_BBOX_PIXELS, &box);
                const int xppem = face->size ? face->size->metrics.x_ppem : 0;
                const int yppem = face->size ? face->size->metrics.y_ppem : 0;
                if (xppem && yppem) {
                    rect = CKV_IntRect(static_cast<int>(box.xMin * 1000 / xppem), static_cast<int>(box.yMax * 1000 / yppem),
                                       static_cast<int>(box.xMax * 1000 / xppem), static_cast<int>(box.yMin * 1000 / yppem));
                } else {
                    rect = CKV_IntRect(static_cast<int>(box.xMin), static_cast<int>(box.yMax), static_cast<int>(box.xMax),
                                       static_cast<int>(box.yMin));
                }
                rect.top = std::min<int>(rect.top, face->ascender);
                rect.bottom = std::max<int>(rect.bottom, face->descender);
                FT_Done_Glyph(image);
            }
        } else if (FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_SCALE) == 0) {
            const int u = face->units_per_EM;
            auto t = [u](FT_Pos v) { return static_cast<int>(static_cast<int16_t>(PDF_FontUnitsToThousandths(v, u))); };
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            rect.left = t(m.horiBearingX);
            rect.right = t(m.horiBearingX + m.width);
            // The top is raised by a 64th of itself, so 640 becomes 650.
            rect.top = t(m.horiBearingY) + t(m.horiBearingY) / 64;
            rect.bottom = t(m.horiBearingY - m.height);
        }
    }
    // With the bytes 0, 129, 127, 0, 17, 127 a point maps to x' = y + 133.9 and y' = 1000 - x. A
    // box from 100 to 900 across and -100 to 700 up becomes 33 to 834 across and 100 to 900 up.
    if (const uint8_t* form = m_pFontFile ? nullptr : GetJapan1VertTransform(CIDFromCharCode(code))) {
        const float a = PDF_VertTransformValue(form[0]);
        const float b = PDF_VertTransformValue(form[1]);
        const float c = PDF_VertTransformValue(form[2]);
        const float d = PDF_VertTransformValue(form[3]);
        const float e = PDF_VertTransformValue(form[4]) * 1000;
        const float f = PDF_VertTransformValue(form[5]) * 1000;
        // The box's corners mapped, and the integer box around them (top above bottom).
        float xs[4];
        float ys[4];
        const float cx[4] = {static_cast<float>(rect.left), static_cast<float>(rect.right),
                             static_cast<float>(rect.left), static_cast<float>(rect.right)};
        const float cy[4] = {static_cast<float>(rect.bottom), static_cast<float>(rect.bottom),
                             static_cast<float>(rect.top), static_cast<float>(rect.top)};
        for (int i = 0; i < 4; ++i) {
            xs[i] = a * cx[i] + c * cy[i] + e;
            ys[i] = b * cx[i] + d * cy[i] + f;
        }
        rect.left = KV_SaturateToInt(std::floor(*std::min_element(xs, xs + 4)));
        rect.right = KV_SaturateToInt(std::ceil(*std::max_element(xs, xs + 4)));
        rect.bottom = KV_SaturateToInt(std::floor(*std::min_element(ys, ys + 4)));
        rect.top = KV_SaturateToInt(std::ceil(*std::max_element(ys, ys + 4)));
    }
    if (code < 256) {
        m_CharBBox[code][0] = Low16(rect.left);
        m_CharBBox[code][1] = Low16(rect.top);
        m_CharBBox[code][2] = Low16(rect.right);
        m_CharBBox[code][3] = Low16(rect.bottom);
    }
}

// ---- Unicode ----

int CPDF_CIDFont::IsUnicodeCompatible() const {
    // Codes can be turned into Unicode either through a loaded CMap with a usable CID map, or
    // through a CMap whose coding is known.
    if (m_pCMap && m_pCMap->IsLoaded() && m_pCIDToUnicode && m_pCIDToUnicode->IsUsable()) {
        return 1;
    }
    return m_pCMap && m_pCMap->m_Coding != PDF_CODING_OTHER;
}

KV_WChar CPDF_CIDFont::GetUnicodeFromCharCode(uint32_t code) const {
    if (!m_pCMap) {
        return 0;
    }
    const int coding = m_pCMap->m_Coding;
    const bool mapped = m_pCIDToUnicode && m_pCIDToUnicode->IsUsable();
    if (coding == PDF_CODING_UCS2 || coding == PDF_CODING_UTF16) {
        return static_cast<KV_WChar>(code & 0xFFFF);
    }
    if (coding == PDF_CODING_CID) {
        return mapped ? m_pCIDToUnicode->UnicodeFromCID(static_cast<uint16_t>(code)) : 0;
    }
    if (m_pCMap->IsLoaded() && mapped) {
        return m_pCIDToUnicode->UnicodeFromCID(m_pCMap->CIDFromCharCode(code));
    }
    // The last resort reads the code as bytes in the CMap's code page, high byte first: 0x8140
    // gives 0x81, 0x40, and 0x41 a single byte.
    char bytes[2];
    int count = 0;
    if (code >= 256) {
        bytes[count++] = static_cast<char>((code >> 8) & 0xFF);
    }
    bytes[count++] = static_cast<char>(code & 0xFF);
    char16_t units[4];
    const int written = KV_MultiByteToWideChar(CodePageOfCoding(coding), bytes, count, units, 4);
    // A byte sequence the code page does not know decodes to the replacement character.
    return written == 1 && units[0] != 0xFFFD ? static_cast<KV_WChar>(units[0]) : 0;
}

int CPDF_CIDFont::GetCharCodeFromUnicode(KV_WChar unit) const {
    if (!m_pCMap) {
        return -1;
    }
    const int coding = m_pCMap->m_Coding;
    unsigned codePage = CodePageOfCoding(coding);
    switch (coding) {
        case PDF_CODING_UCS2:
        case PDF_CODING_UTF16:
            return unit;
        case PDF_CODING_OTHER:
            return -1;
        case PDF_CODING_CID:
            if (!m_pCIDToUnicode || !m_pCIDToUnicode->IsUsable()) {
                return -1;
            }
            // There is no reverse map to ask, so the CIDs are tried in turn, up to 65536 per call,
            // and the lowest match is returned.
            for (uint32_t cid = 0; cid < 65536; ++cid) {
                if (m_pCIDToUnicode->UnicodeFromCID(static_cast<uint16_t>(cid)) == unit) {
                    return static_cast<int>(cid);
                }
            }
            codePage = KV_GetACP();
            break;
        default:
            break;
    }
    // Reverses the byte split in GetUnicodeFromCharCode: 0x81 and 0x40 join to 0x81 * 256 + 0x40 =
    // 0x8140. Counts other than 1 and 2 give -1.
    const char16_t units[1] = {static_cast<char16_t>(unit)};
    char bytes[4];
    const int count = KV_WideCharToMultiByte(codePage, units, 1, bytes, 4);
    if (count == 1) {
        return static_cast<uint8_t>(bytes[0]);
    }
    if (count == 2) {
        return static_cast<uint8_t>(bytes[0]) * 256 + static_cast<uint8_t>(bytes[1]);
    }
    return -1;
}
