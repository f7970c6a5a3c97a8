/*
 * Answers the Windows GDI font calls from a font catalogue and FreeType: creating fonts,
 * enumerating families, and reporting names, metrics, widths and raw font bytes.
 * CreateFontIndirectA matches the request to a catalogue face once and stores the result in the
 * shared GDI table. The query calls start from a device context, follow it to that stored font and
 * hold the table's lock while they use it. Metrics and widths are read in font units from a face
 * opened for the one call, then scaled by a common em size so that they agree with each other.
 * GetFontData instead reads the font file directly.
 */
#include "kvwin/kv_wingdi.h"

#include "kv_font_catalog.h"
#include "kv_gdi_table.h"

#include "kvplatform/kv_codepage.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace kvwin;

namespace {

// The font selected into a context (the table's lock held), or null.
const CKV_GdiFont* SelectedFont(HDC dc) {
    CKV_GdiTable& table = KV_GdiTable();
    CKV_GdiSlot* slot = table.Find(KV_HandleValue(dc), CKV_GdiKind::kDC);
    if (!slot) {
        return nullptr;
    }
    // A font value of 0 in the context means the stock font, so a context works in the queries
    // before a font is selected into it.
    if (slot->dc->state.font == 0) {
        return &table.StockFont();
    }
    // The stored handle is looked up again on each call, so one that no longer names a font yields
    // null here instead of a stale pointer.
    CKV_GdiSlot* font = table.Find(slot->dc->state.font, CKV_GdiKind::kFont);
    return font ? &font->font : nullptr;
}

// Picks the charset a font will report: the requested one if the face has it, else ANSI, else
// SYMBOL for a face with a symbol cmap, else the first one listed. A Russian request on a face
// listing only ANSI and EASTEUROPE therefore reports ANSI. The choice matters beyond tmCharSet,
// because GetCharWidthA derives its code page from it.
BYTE ReportedCharset(const KV_CatalogFace& face, BYTE requested) {
    const std::vector<BYTE>& sets = face.charsets;
    if (std::find(sets.begin(), sets.end(), requested) != sets.end()) {
        return requested;
    }
    if (std::find(sets.begin(), sets.end(), ANSI_CHARSET) != sets.end()) {
        return ANSI_CHARSET;
    }
    if (face.symbolCmap) {
        return SYMBOL_CHARSET;
    }
    return sets.empty() ? ANSI_CHARSET : sets.front();
}

// A FreeType face of a catalogue face, for one call (the table's lock held).
class CKV_TableFace {
public:
    // Without a FreeType library the face stays null, and construction reports no error. Callers
    // have to test Face() before using it.
    explicit CKV_TableFace(const KV_CatalogFace& face) {
        if (FT_Library library = KV_GdiTable().FreeType()) {
            FT_New_Face(library, face.file.c_str(), face.index, &m_Face);
        }
    }
    // In the functions below the lock guard is declared before the face, so the face is released
    // first, while the lock is still held.
    ~CKV_TableFace() {
        if (m_Face) {
            FT_Done_Face(m_Face);
        }
    }
    // The destructor releases the face, so a copy would release the same face twice.
    CKV_TableFace(const CKV_TableFace&) = delete;
    CKV_TableFace& operator=(const CKV_TableFace&) = delete;

    FT_Face Face() const { return m_Face; }
    // T must be the FreeType struct that belongs to the tag, as the cast from void* is unchecked.
    // The result is null when the face or the table is absent. The table belongs to the face, so
    // the pointer must not outlive this object.
    template <typename T>
    T* SfntTable(FT_Sfnt_Tag tag) const {
        return m_Face ? static_cast<T*>(FT_Get_Sfnt_Table(m_Face, tag)) : nullptr;
    }

private:
    FT_Face m_Face = nullptr;
};

// Font units at an em of em logical units, rounded half away from zero.
struct CKV_Scale {
    long em;
    long unitsPerEm;
    LONG operator()(long value) const {
        // Units per em are 0 when there is no face; this keeps the division below defined and
        // makes such measurements 0.
        if (unitsPerEm <= 0) {
            return 0;
        }
        // Both sides are doubled so that half a unit stays an integer, in 64 bits to leave room
        // for the product. With em 16 and 2048 units per em, 64 font units are exactly 0.5: (2048
        // + 2048) / 4096 gives 1. The negative branch mirrors this, so -64 gives -1.
        long long product = static_cast<long long>(value) * em * 2;
        long long half = unitsPerEm;
        long long rounded = product >= 0 ? (product + half) / (2LL * unitsPerEm) : -((-product + half) / (2LL * unitsPerEm));
        return static_cast<LONG>(rounded);
    }
};

// Turns lfHeight into the em size used for scaling. A negative height is the em itself; a positive
// one is the cell height, ascent plus descent, and is converted; zero is treated as a cell of 16.
// With 2048 units per em and a cell of 2288 units, -16 gives em 16, while 16 gives 16 * 2048 /
// 2288 = 14.
CKV_Scale ScaleOf(const CKV_GdiFont& font, const CKV_TableFace& face) {
    long upem = face.Face() ? face.Face()->units_per_EM : 0;
    auto* os2 = face.SfntTable<TT_OS2>(FT_SFNT_OS2);
    // Without an OS/2 table the cell is taken to equal the em, so a positive height passes through
    // unchanged.
    long cell = os2 ? os2->usWinAscent + os2->usWinDescent : upem;
    long height = font.logFont.lfHeight;
    long em = height < 0 ? -height : height > 0 && cell > 0 ? height * upem / cell : (cell > 0 ? 16 * upem / cell : 16);
    return {em, upem};
}

void FillTextMetrics(const CKV_GdiFont& font, const KV_CatalogFace& catalogFace, const CKV_TableFace& face,
                     TEXTMETRICA& tm) {
    std::memset(&tm, 0, sizeof tm);
    CKV_Scale scale = ScaleOf(font, face);
    auto* os2 = face.SfntTable<TT_OS2>(FT_SFNT_OS2);
    auto* hhea = face.SfntTable<TT_HoriHeader>(FT_SFNT_HHEA);
    long ascent = os2 ? os2->usWinAscent : (face.Face() ? face.Face()->ascender : 0);
    // FreeType's descender is negative below the baseline while usWinDescent is positive, hence
    // the sign change in the fallback.
    long descent = os2 ? os2->usWinDescent : (face.Face() ? -face.Face()->descender : 0);
    tm.tmAscent = scale(ascent);
    tm.tmDescent = scale(descent);
    // Summing the rounded parts, not rounding the sum, keeps tmHeight equal to tmAscent +
    // tmDescent. For em 14, 2048 units per em, ascent 1854 and descent 434, that is 13 + 3 = 16,
    // leaving 2 of internal leading.
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = tm.tmHeight - static_cast<LONG>(scale.em);
    if (hhea) {
        // Only the part of the hhea line spacing that the Windows cell does not already cover
        // counts as external leading. With a gap of 67 and both heights 2288 the extra is 67
        // units, or 1 at em 16 and 2048 units per em. A cell taller than the hhea line can make it
        // negative, which is clamped to 0.
        long extra = hhea->Line_Gap - ((ascent + descent) - (hhea->Ascender - hhea->Descender));
        tm.tmExternalLeading = scale(std::max(0L, extra));
        tm.tmMaxCharWidth = scale(hhea->advance_Width_Max);
    }
    tm.tmAveCharWidth = os2 ? scale(os2->xAvgCharWidth) : 0;
    tm.tmWeight = catalogFace.weight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = catalogFace.italic ? 0xFF : 0;
    tm.tmUnderlined = font.logFont.lfUnderline;
    tm.tmStruckOut = font.logFont.lfStrikeOut;
    // TMPF_FIXED_PITCH has an inverted meaning in Windows: the bit is set for variable-pitch
    // fonts.
    BYTE pitch = catalogFace.fixedPitch ? 0 : TMPF_FIXED_PITCH;
    // The family bits in the high nibble are echoed from the font request, not read from the face.
    tm.tmPitchAndFamily = static_cast<BYTE>((font.logFont.lfPitchAndFamily & 0xF0) | pitch | TMPF_VECTOR | TMPF_TRUETYPE);
    tm.tmCharSet = font.charset;
}

// The code page of a character set for the width of single-byte codes.
unsigned CharsetCodePage(BYTE charset) {
    switch (charset) {
        case EASTEUROPE_CHARSET: return 1250;
        case RUSSIAN_CHARSET: return 1251;
        case GREEK_CHARSET: return 1253;
        case TURKISH_CHARSET: return 1254;
        case HEBREW_CHARSET: return 1255;
        case ARABIC_CHARSET: return 1256;
        case BALTIC_CHARSET: return 1257;
        case THAI_CHARSET: return 874;
        case SHIFTJIS_CHARSET: return 932;
        case GB2312_CHARSET: return 936;
        case HANGUL_CHARSET: return 949;
        case CHINESEBIG5_CHARSET: return 950;
        // Charsets without a case above, ANSI and SYMBOL among them, use the Western page.
        default: return 1252;
    }
}

}  // namespace

HFONT CreateFontIndirectA(const LOGFONTA* logFont) {
    if (!logFont) {
        return nullptr;
    }
    CKV_GdiFont font;
    font.logFont = *logFont;
    // A caller may fill all LF_FACESIZE bytes of the name; ending the copy here keeps later string
    // reads inside the array.
    font.logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    // A negative index means no match. The font still gets a valid handle, but the text queries on
    // it then fail, so each of them tests face before asking the catalogue for it. Matching is
    // done before the table's lock is taken.
    font.face = CKV_FontCatalog::Get().Match(font.logFont, font.faceName);
    if (font.face >= 0) {
        font.charset = ReportedCharset(CKV_FontCatalog::Get().Face(font.face), logFont->lfCharSet);
    }
    CKV_GdiTable& table = KV_GdiTable();
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    uintptr_t handle = table.Add(CKV_GdiKind::kFont);
    // Add and Find run under the same lock, so no other thread can use the new handle before its
    // font is filled in.
    table.Find(handle, CKV_GdiKind::kFont)->font = std::move(font);
    return reinterpret_cast<HFONT>(handle);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, const char* faceName) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName) {
        // At most LF_FACESIZE - 1 bytes are copied into a zeroed struct, so a longer name is cut
        // but still terminated. A null name leaves it empty.
        std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    }
    return CreateFontIndirectA(&lf);
}

// Calls proc once per matching pair of family and charset, describing the family by its first
// face. DEFAULT_CHARSET matches each charset, so a face with three charsets gives three calls,
// while a specific charset gives at most one per listed entry. The result is proc's last answer,
// or 1 if nothing matched.
int EnumFontFamiliesExA(HDC dc, const LOGFONTA* logFont, FONTENUMPROCA proc, LPARAM data, DWORD) {
    {
        // The lock covers only the handle check and is released before proc runs, so a slow
        // callback does not hold up other threads' GDI calls.
        CKV_GdiTable& table = KV_GdiTable();
        std::lock_guard<std::recursive_mutex> guard(table.lock);
        if (!table.Find(KV_HandleValue(dc), CKV_GdiKind::kDC) || !logFont || !proc) {
            return 0;
        }
    }
    // The name may fill its array without a terminator, so its length is bounded. An empty name
    // switches off the family filter below.
    std::string only(logFont->lfFaceName, strnlen(logFont->lfFaceName, LF_FACESIZE));
    const CKV_FontCatalog& catalog = CKV_FontCatalog::Get();
    int answer = 1;
    for (const KV_CatalogFamily& family : catalog.Families()) {
        if (!only.empty() && strcasecmp(only.c_str(), family.name.c_str()) != 0) {
            continue;
        }
        const KV_CatalogFace& face = catalog.Face(family.faces.front());
        for (BYTE charset : face.charsets) {
            if (logFont->lfCharSet != DEFAULT_CHARSET && logFont->lfCharSet != charset) {
                continue;
            }
            // The names below are copied without their terminators and rely on these structs
            // starting out zeroed.
            ENUMLOGFONTEXA elf{};
            NEWTEXTMETRICEXA ntm{};
            LOGFONTA& lf = elf.elfLogFont;
            std::memcpy(lf.lfFaceName, family.name.data(), family.name.size());
            std::memcpy(elf.elfFullName, family.name.data(), family.name.size());
            std::memcpy(elf.elfStyle, "Regular", 7);
            lf.lfWeight = face.weight;
            lf.lfItalic = face.italic ? 0xFF : 0;
            lf.lfCharSet = charset;
            lf.lfOutPrecision = face.fontType == TRUETYPE_FONTTYPE ? 3 : 1;
            lf.lfQuality = 1;
            lf.lfPitchAndFamily = face.fixedPitch ? FIXED_PITCH : VARIABLE_PITCH;
            TEXTMETRICA& tm = ntm.ntmTm;
            tm.tmWeight = face.weight;
            tm.tmItalic = lf.lfItalic;
            tm.tmCharSet = charset;
            tm.tmPitchAndFamily = static_cast<BYTE>((face.fixedPitch ? 0 : TMPF_FIXED_PITCH) |
                                                    (face.fontType == RASTER_FONTTYPE ? 0 : TMPF_VECTOR) |
                                                    (face.fontType == TRUETYPE_FONTTYPE ? TMPF_TRUETYPE : TMPF_DEVICE));
            // Windows callbacks commonly cast the first argument back to ENUMLOGFONTEXA; this
            // works because lf is the first member of elf.
            answer = proc(&lf, &tm, face.fontType, data);
            // A zero from proc ends the whole enumeration, not just the current family.
            if (answer == 0) {
                return 0;
            }
        }
    }
    return answer;
}

// The two modes count differently: a null name returns the size needed with the terminator, while
// a copy returns the characters written without it. For "Arial", null gives 6, and a buffer of 4
// receives "Ari" and gives 3.
int GetTextFaceA(HDC dc, int size, char* name) {
    CKV_GdiTable& table = KV_GdiTable();
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    const CKV_GdiFont* font = SelectedFont(dc);
    if (!font || font->face < 0 || size < 0 || (name && size == 0)) {
        return 0;
    }
    int length = static_cast<int>(font->faceName.size());
    if (!name) {
        return length + 1;
    }
    int copied = std::min(length, size - 1);
    std::memcpy(name, font->faceName.data(), static_cast<size_t>(copied));
    name[copied] = 0;
    return copied;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
    CKV_GdiTable& table = KV_GdiTable();
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    const CKV_GdiFont* font = SelectedFont(dc);
    if (!font || font->face < 0 || !metrics) {
        return 0;
    }
    const KV_CatalogFace& catalogFace = CKV_FontCatalog::Get().Face(font->face);
    CKV_TableFace face(catalogFace);
    if (!face.Face()) {
        return 0;
    }
    FillTextMetrics(*font, catalogFace, face, *metrics);
    return 1;
}

// Builds the complete block, struct first and four names after it, and copies as much as size
// allows. A null metrics pointer returns the full size instead, so a caller can ask first and
// allocate.
UINT GetOutlineTextMetricsA(HDC dc, UINT size, OUTLINETEXTMETRICA* metrics) {
    CKV_GdiTable& table = KV_GdiTable();
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    const CKV_GdiFont* font = SelectedFont(dc);
    if (!font || font->face < 0) {
        return 0;
    }
    const KV_CatalogFace& catalogFace = CKV_FontCatalog::Get().Face(font->face);
    CKV_TableFace face(catalogFace);
    // A face the font engine cannot scale (a bitmap font) has no outline metrics.
    if (!face.Face() || !FT_IS_SCALABLE(face.Face())) {
        return 0;
    }
    std::string style = face.Face()->style_name ? face.Face()->style_name : "Regular";
    // The style is left out of the full name when it is "Regular". "Arial" with style "Bold" gives
    // "Arial Bold", and the four names then add 6 + 11 + 5 + 11 = 33 bytes to the struct.
    std::string full = font->faceName + (style == "Regular" ? "" : " " + style);
    // This order must match the fields array further down: family, face, style, full name.
    const std::string* names[4] = {&font->faceName, &full, &style, &full};
    UINT needed = sizeof(OUTLINETEXTMETRICA);
    for (const std::string* n : names) {
        needed += static_cast<UINT>(n->size() + 1);
    }
    if (!metrics) {
        return needed;
    }
    OUTLINETEXTMETRICA otm{};
    otm.otmSize = needed;
    FillTextMetrics(*font, catalogFace, face, otm.otmTextMetrics);
    CKV_Scale scale = ScaleOf(*font, face);
    auto* os2 = face.SfntTable<TT_OS2>(FT_SFNT_OS2);
    auto* hhea = face.SfntTable<TT_HoriHeader>(FT_SFNT_HHEA);
    auto* head = face.SfntTable<TT_Header>(FT_SFNT_HEAD);
    auto* post = face.SfntTable<TT_Postscript>(FT_SFNT_POST);
    if (os2) {
        std::memcpy(&otm.otmPanoseNumber, os2->panose, sizeof otm.otmPanoseNumber);
        otm.otmfsSelection = os2->fsSelection;
        otm.otmfsType = os2->fsType;
        otm.otmAscent = scale(os2->sTypoAscender);
        otm.otmDescent = scale(os2->sTypoDescender);
        otm.otmLineGap = static_cast<UINT>(scale(os2->sTypoLineGap));
        // The OS/2 table has the capital and x heights only from version 2 on.
        otm.otmsCapEmHeight = os2->version >= 2 ? static_cast<UINT>(scale(os2->sCapHeight)) : 0;
        otm.otmsXHeight = os2->version >= 2 ? static_cast<UINT>(scale(os2->sxHeight)) : 0;
        otm.otmptSubscriptSize = {scale(os2->ySubscriptXSize), scale(os2->ySubscriptYSize)};
        otm.otmptSubscriptOffset = {scale(os2->ySubscriptXOffset), scale(os2->ySubscriptYOffset)};
        otm.otmptSuperscriptSize = {scale(os2->ySuperscriptXSize), scale(os2->ySuperscriptYSize)};
        otm.otmptSuperscriptOffset = {scale(os2->ySuperscriptXOffset), scale(os2->ySuperscriptYOffset)};
        otm.otmsStrikeoutSize = static_cast<UINT>(scale(os2->yStrikeoutSize));
        otm.otmsStrikeoutPosition = scale(os2->yStrikeoutPosition);
    }
    if (hhea) {
        otm.otmsCharSlopeRise = hhea->caret_Slope_Rise;
        otm.otmsCharSlopeRun = hhea->caret_Slope_Run;
        otm.otmMacAscent = scale(hhea->Ascender);
        otm.otmMacDescent = scale(hhea->Descender);
        otm.otmMacLineGap = static_cast<UINT>(scale(hhea->Line_Gap));
    }
    if (head) {
        // Font coordinates grow upwards, so the top of the box is yMax and the bottom yMin.
        otm.otmrcFontBox = {scale(head->xMin), scale(head->yMax), scale(head->xMax), scale(head->yMin)};
        otm.otmusMinimumPPEM = head->Lowest_Rec_PPEM;
    }
    if (post) {
        // The post table stores degrees as 16.16 fixed point and the result is in tenths of a
        // degree: -12 degrees is stored as -786432 and becomes -120.
        otm.otmItalicAngle = static_cast<int>(std::lround(static_cast<double>(post->italicAngle) * 10.0 / 65536.0));
        otm.otmsUnderscoreSize = scale(post->underlineThickness);
        otm.otmsUnderscorePosition = scale(post->underlinePosition);
    }
    if (!os2 || os2->version < 2) {
        // Without the OS/2 capital height: the top of 'H'.
        FT_Face ft = face.Face();
        if (FT_Select_Charmap(ft, FT_ENCODING_UNICODE) == 0 &&
            FT_Load_Glyph(ft, FT_Get_Char_Index(ft, 'H'), FT_LOAD_NO_SCALE) == 0) {
            // FT_LOAD_NO_SCALE leaves the glyph in font units, as scale expects. A negative top is
            // clamped because the field is unsigned.
            otm.otmsCapEmHeight = static_cast<UINT>(std::max(0, scale(ft->glyph->metrics.horiBearingY)));
        }
    }
    otm.otmEMSquare = face.Face()->units_per_EM;
    std::vector<char> bytes(needed);
    size_t at = sizeof otm;
    char** fields[4] = {&otm.otmpFamilyName, &otm.otmpFaceName, &otm.otmpStyleName, &otm.otmpFullName};
    // The pointer fields receive byte offsets from the start of the block, not addresses, so the
    // block stays valid wherever it is copied.
    for (int i = 0; i < 4; ++i) {
        *fields[i] = reinterpret_cast<char*>(at);
        std::memcpy(bytes.data() + at, names[i]->c_str(), names[i]->size() + 1);
        at += names[i]->size() + 1;
    }
    // The struct goes in last, since the loop above has only now set its name offsets.
    std::memcpy(bytes.data(), &otm, sizeof otm);
    UINT copied = std::min(size, needed);
    std::memcpy(metrics, bytes.data(), copied);
    return copied;
}

// Fills widths with last - first + 1 entries, widths[0] belonging to first; the caller must
// provide that much room. Capping last at 0xFFFF also keeps the loop counter from wrapping round.
BOOL GetCharWidthA(HDC dc, UINT first, UINT last, int* widths) {
    CKV_GdiTable& table = KV_GdiTable();
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    const CKV_GdiFont* font = SelectedFont(dc);
    if (!font || font->face < 0 || !widths || first > last || last > 0xFFFF) {
        return 0;
    }
    const KV_CatalogFace& catalogFace = CKV_FontCatalog::Get().Face(font->face);
    CKV_TableFace face(catalogFace);
    if (!face.Face()) {
        return 0;
    }
    CKV_Scale scale = ScaleOf(*font, face);
    // The symbol path needs both the catalogue's flag and a charmap that can be selected;
    // otherwise the codes go through the code page.
    bool symbol = catalogFace.symbolCmap && FT_Select_Charmap(face.Face(), FT_ENCODING_MS_SYMBOL) == 0;
    if (!symbol) {
        FT_Select_Charmap(face.Face(), FT_ENCODING_UNICODE);
    }
    unsigned codePage = CharsetCodePage(font->charset);
    for (UINT code = first; code <= last; ++code) {
        FT_ULong unicode = 0;
        if (symbol) {
            // Symbol fonts keep their glyphs from U+F000 up, so code 0x41 is looked up as U+F041.
            // Only the low byte counts.
            unicode = 0xF000 + (code & 0xFF);
        } else {
            char byte = static_cast<char>(code & 0xFF);
            char16_t unit = 0;
            // A byte the code page leaves unassigned has the default glyph's width.
            if (code < 0x100 && KV_MultiByteToWideChar(codePage, &byte, 1, &unit, 1) == 1 && unit != 0xFFFD) {
                unicode = unit;
            }
        }
        // A zero here means there is no character, which selects glyph 0, the font's default
        // glyph. Outside the symbol path, codes from 0x100 up end here too.
        FT_UInt glyph = unicode ? FT_Get_Char_Index(face.Face(), unicode) : 0;
        long advance = 0;
        // A glyph that fails to load is given width 0, and the call still succeeds.
        if (FT_Load_Glyph(face.Face(), glyph, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH) == 0) {
            advance = face.Face()->glyph->metrics.horiAdvance;
        }
        widths[code - first] = scale(advance);
    }
    return 1;
}

DWORD GetFontData(HDC dc, DWORD table, DWORD offset, void* buffer, DWORD size) {
    CKV_GdiTable& handles = KV_GdiTable();
    std::lock_guard<std::recursive_mutex> guard(handles.lock);
    const CKV_GdiFont* font = SelectedFont(dc);
    if (!font || font->face < 0) {
        return GDI_ERROR;
    }
    const KV_CatalogFace& face = CKV_FontCatalog::Get().Face(font->face);
    if (face.fontType != TRUETYPE_FONTTYPE) {
        return GDI_ERROR;
    }
    // The tag as it reads in the file: Windows passes its first letter in the low byte.
    uint32_t tag = (table & 0xFF) << 24 | (table & 0xFF00) << 8 | (table >> 8 & 0xFF00) | table >> 24;
    uint64_t start = 0;
    uint64_t length = 0;
    // Tag 0 asks for the font from its own table directory to the end of the file, which in a
    // collection is not the start of the file.
    if (tag == 0) {
        start = face.directoryOffset;
        length = face.fileSize > start ? face.fileSize - start : 0;
    } else if (tag == 0x74746366 /* ttcf */) {
        if (!face.collection) {
            return GDI_ERROR;
        }
        length = face.fileSize;
    } else {
        // The directory is a 12-byte header with the table count at byte 4, then 16-byte records
        // holding the tag at 0, the offset at 8 and the length at 12. Offsets count from the start
        // of the file, so directoryOffset is not added to start.
        uint8_t header[12];
        if (!KV_ReadFileBytes(face.file, face.directoryOffset, header, sizeof header)) {
            return GDI_ERROR;
        }
        uint16_t count = KV_ReadBE16(header, sizeof header, 4);
        std::vector<uint8_t> records(count * 16u);
        if (!KV_ReadFileBytes(face.file, face.directoryOffset + 12ull, records.data(), records.size())) {
            return GDI_ERROR;
        }
        bool found = false;
        for (size_t i = 0; i < count && !found; ++i) {
            if (KV_ReadBE32(records.data(), records.size(), i * 16) == tag) {
                start = KV_ReadBE32(records.data(), records.size(), i * 16 + 8);
                length = KV_ReadBE32(records.data(), records.size(), i * 16 + 12);
                found = true;
            }
        }
        // Subtracting start only after checking it against the file size avoids an unsigned wrap.
        if (!found || start > face.fileSize || length > face.fileSize - start) {
            return GDI_ERROR;
        }
    }
    // An offset equal to the length is accepted and leaves 0 bytes available. The length limit
    // keeps a valid byte count from being mistaken for GDI_ERROR, which is 0xFFFFFFFF.
    if (offset > length || length > 0xFFFFFFFEu) {
        return GDI_ERROR;
    }
    uint64_t available = length - offset;
    // With no buffer or a zero size the call reports how many bytes remain after offset, not the
    // whole table's length.
    if (!buffer || size == 0) {
        return static_cast<DWORD>(available);
    }
    uint64_t count = std::min<uint64_t>(available, size);
    if (!KV_ReadFileBytes(face.file, start + offset, buffer, count)) {
        return GDI_ERROR;
    }
    return static_cast<DWORD>(count);
}
