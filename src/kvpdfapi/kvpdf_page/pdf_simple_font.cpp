// Fonts of single-byte codes: the common load (descriptor, widths, encoding, face), metrics
// code by code, and the Type 1 and TrueType glyph maps.
#include "kvge/kv_standard_fonts.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "pdf_font_lock.h"

#include <algorithm>
#include <cstring>

namespace {

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
int16_t Clamp16(int64_t value) { return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX)); }

constexpr uint32_t kMacRomanTag = FT_ENCODING_APPLE_ROMAN;

// The glyph of code i in a symbol cmap: i, 0xF000 + i, 0xF100 + i, 0xF200 + i in turn; 0 when none.
uint16_t ProbeSymbolCmap(FT_Face face, uint32_t code) {
    for (uint32_t base : {0x0000u, 0xF000u, 0xF100u, 0xF200u}) {
        if (const FT_UInt glyph = FT_Get_Char_Index(face, base + code)) {
            return static_cast<uint16_t>(glyph);
        }
    }
    return 0;
}

uint16_t CharIndex(FT_Face face, uint32_t code) { return static_cast<uint16_t>(FT_Get_Char_Index(face, code)); }
uint16_t NameIndex(FT_Face face, const char* name) { return static_cast<uint16_t>(FT_Get_Name_Index(face, name)); }
// The cast keeps the low 16 bits of the value; callers read 0 as a name without a Unicode value.
uint16_t UnicodeOfName(const char* name) { return static_cast<uint16_t>(ps_unicode_value(name)); }

}  // namespace

// The fill values are marks that the rest of the class tests: glyph 0xFFFF is a code without a
// glyph, width -1 a width not known yet, and box left -1 a box not measured yet. The lazy loading
// in GetCharWidthF and GetCharBBox depends on them.
CPDF_SimpleFont::CPDF_SimpleFont(int fontType) : CPDF_Font(fontType) {
    std::fill(std::begin(m_Unicodes), std::end(m_Unicodes), uint16_t{0});
    std::fill(std::begin(m_GlyphIndex), std::end(m_GlyphIndex), uint16_t{0xFFFF});
    std::fill(std::begin(m_ExtGID), std::end(m_ExtGID), uint16_t{0xFFFF});
    std::fill(std::begin(m_CharWidth), std::end(m_CharWidth), int16_t{-1});
    std::fill(std::begin(m_CharBBox), std::end(m_CharBBox), CharBox{-1, -1, -1, -1});
}

CPDF_SimpleFont::~CPDF_SimpleFont() {
    delete[] m_pCharNames;
}

int CPDF_SimpleFont::IsUnicodeCompatible() const {
    return m_BaseEncoding != KV_ENCODING_NONE && m_BaseEncoding != KV_ENCODING_SYMBOL &&
           m_BaseEncoding != KV_ENCODING_ZAPFDINGBATS;
}

// The code is cut to its low byte, so 0x141 reads the slot of 0x41, while the width and box
// getters turn away codes above 255. Glyph 0 is returned as 0; -1 stands for the 0xFFFF mark.
int CPDF_SimpleFont::GlyphFromCharCode(uint32_t code) {
    const uint16_t glyph = m_GlyphIndex[code & 0xFF];
    return glyph == 0xFFFF ? -1 : glyph;
}

int CPDF_SimpleFont::GetCharWidthF(uint32_t code, int) {
    if (code > 255) {
        return 0;
    }
    // Measured on first use. LoadCharMetrics sets a width just when the font supplies the widths,
    // so with a Widths array a code outside it can still be -1 afterwards and counts as 0.
    if (m_CharWidth[code] == -1) {
        LoadCharMetrics(static_cast<int>(code));
    }
    return m_CharWidth[code] == -1 ? 0 : m_CharWidth[code];
}

void CPDF_SimpleFont::GetCharBBox(uint32_t code, CKV_IntRect& rect, int) {
    if (code > 255) {
        rect = CKV_IntRect();
        return;
    }
    // The left edge doubles as the mark for a box not loaded. If the load fails, the box keeps its
    // -1 values and those are returned.
    if (m_CharBBox[code].left == -1) {
        LoadCharMetrics(static_cast<int>(code));
    }
    const CharBox& box = m_CharBBox[code];
    rect = CKV_IntRect(box.left, box.top, box.right, box.bottom);
}

KV_WChar CPDF_SimpleFont::GetUnicodeFromCharCode(uint32_t code) const {
    return m_Unicodes[code & 0xFF];
}

// The lowest code wins when several share a unit. Slots without text hold 0, so a search for 0
// finds the first of these.
int CPDF_SimpleFont::GetCharCodeFromUnicode(KV_WChar unit) const {
    for (int code = 0; code < 256; ++code) {
        if (m_Unicodes[code] == unit) {
            return code;
        }
    }
    return -1;
}

int CPDF_SimpleFont::LoadSymbolGlyphs(FT_Face face) {
    if (!PDF_SelectCharmap(face, 3, 0)) {
        return 0;
    }
    bool found = false;
    // All 256 slots are written even when nothing is found. A face whose symbol cmap maps no code
    // therefore leaves every slot at 0, no longer 0xFFFF, and a caller that goes on to another
    // cmap must count on that. The symbol cmap also stays selected in the face.
    for (uint32_t code = 0; code < 256; ++code) {
        m_GlyphIndex[code] = ProbeSymbolCmap(face, code);
        found = found || m_GlyphIndex[code] != 0;
    }
    return found ? 1 : 0;
}

// A name of the font's own encoding goes before the base encoding's name for the code. LoadCommon
// frees m_pCharNames after the glyph map is made, so from then on the base encoding alone answers.
const char* CPDF_SimpleFont::NameOfCode(int code) const {
    if (m_pCharNames && !m_pCharNames[code].IsEmpty()) {
        return m_pCharNames[code].CStr();
    }
    return m_BaseEncoding ? PDF_GlyphNameFromCode(m_BaseEncoding, code) : nullptr;
}

// Fills the box of one code and, when m_bUseFontWidth is set, its width, both in thousandths of
// the em. Without a face, or when the glyph fails to load, the marks stay as they were. The code
// indexes the tables directly and must lie in 0 to 255.
void CPDF_SimpleFont::LoadCharMetrics(int code) {
    FT_Face face = m_Font.m_Face;
    if (!face) {
        return;
    }
    const uint16_t glyph = m_GlyphIndex[code];
    // A code without a glyph in a font that is not embedded borrows the metrics of the space. The
    // test for ' ' ends the recursion after one step, since a space without a glyph returns here
    // at once.
    if (glyph == 0xFFFF) {
        if (m_pFontFile || code == ' ') {
            return;
        }
        LoadCharMetrics(' ');
        m_CharBBox[code] = m_CharBBox[' '];
        if (m_bUseFontWidth) {
            m_CharWidth[code] = m_CharWidth[' '];
        }
        return;
    }
    // FreeType loads into the face's single glyph slot, and metrics below refers into that slot,
    // so the lock has to last until the last metric is read. It is taken after the recursion
    // above, which takes it for itself.
    CKV_LockHolder lock(PDF_EnterEngineLock());
    // A nonzero result is an error. FT_LOAD_NO_SCALE leaves the metrics in font units, which the
    // steps below convert: 1024 units of a 2048 em are 500 thousandths.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH)) {
        return;
    }
    const int u = face->units_per_EM;
    const FT_Glyph_Metrics& metrics = face->glyph->metrics;
    CharBox& box = m_CharBBox[code];
    // The y axis points up, so top is the bearing and bottom lies the height below it. A bearing
    // of 700 with a height of 900 at an em of 1000 gives top 700 and bottom -200. The sums are
    // made in 64 bits so that extreme metrics reach Clamp16 without overflow.
    box.left = Clamp16(PDF_FontUnitsToThousandths(metrics.horiBearingX, u));
    box.right = Clamp16(PDF_FontUnitsToThousandths(int64_t{metrics.horiBearingX} + metrics.width, u));
    box.top = Clamp16(PDF_FontUnitsToThousandths(metrics.horiBearingY, u));
    box.bottom = Clamp16(PDF_FontUnitsToThousandths(int64_t{metrics.horiBearingY} - metrics.height, u));
    if (!m_bUseFontWidth) {
        return;
    }
    const int advance = PDF_FontUnitsToThousandths(metrics.horiAdvance, u);
    // An unknown width takes the glyph's advance. A width already set is kept and the box is
    // scaled to it: with width 600 and advance 500, left 50 becomes 60 and right 450 becomes 540.
    // An advance of 0 skips the scaling, as it would divide by zero.
    if (m_CharWidth[code] == -1) {
        m_CharWidth[code] = Clamp16(advance);
    } else if (advance != 0 && m_FontType != PDFFONT_TYPE3 && !m_pFontFile) {
        // A prescribed width (the Courier fonts') stretches the box with the glyph.
        box.left = Clamp16(int64_t{box.left} * m_CharWidth[code] / advance);
        box.right = Clamp16(int64_t{box.right} * m_CharWidth[code] / advance);
    }
}

// The order of steps matters: LoadSubstFont looks at the widths to detect a fixed pitch,
// LoadGlyphMap needs both the face and the encoding's names, and the capitals step needs the
// finished glyph map.
int CPDF_SimpleFont::LoadCommon() {
    CPDF_Dictionary* descriptor = m_pFontDict->GetDict("FontDescriptor");
    if (descriptor) {
        LoadFontDescriptor(descriptor);
    }
    m_bUseFontWidth = 1;
    if (CPDF_Array* widths = m_pFontDict->GetArray("Widths")) {
        m_bUseFontWidth = 0;
        // MissingWidth goes into all slots first and the Widths entries then overwrite their own
        // range. Without it, codes outside the range keep what they had: -1, or the 600 set by
        // CPDF_Type1Font::Load.
        if (descriptor && descriptor->KeyExist("MissingWidth")) {
            std::fill(std::begin(m_CharWidth), std::end(m_CharWidth), Clamp16(descriptor->GetInteger("MissingWidth")));
        }
        const int first = m_pFontDict->GetInteger("FirstChar");
        int64_t last = m_pFontDict->GetInteger("LastChar");
        if (first >= 0 && first <= 255) {
            const int count = widths->GetCount();
            // A LastChar that is absent or runs past the array is taken from the array's length:
            // FirstChar 32 with 95 widths and LastChar 200 ends at 126. An empty array puts last
            // below first, so the loop does not run. The 64-bit sum cannot overflow, and the cap
            // at 255 below keeps the index inside m_CharWidth.
            if (last <= 0 || last >= int64_t{first} + count) {
                last = int64_t{first} + count - 1;
            }
            last = std::min<int64_t>(last, 255);
            for (int64_t code = first; code <= last; ++code) {
                m_CharWidth[code] = Clamp16(widths->GetInteger(static_cast<int>(code - first)));
            }
        }
    }
    // Set before PDF_LoadEncoding, which is handed this value as the base. For a font without the
    // symbolic flag it also replaces whatever CPDF_Type1Font::Load chose.
    if (!(m_Flags & PDFFONT_SYMBOLIC)) {
        m_BaseEncoding = KV_ENCODING_STANDARD;
    }
    PDF_LoadEncoding(m_BaseFont, m_Flags, m_pFontDict->GetElementValue("Encoding"), m_BaseEncoding, m_pCharNames,
                     m_pFontFile != nullptr, m_FontType == PDFFONT_TRUETYPE);
    if (m_pFontFile) {
        if (m_BaseFont.GetLength() > 8 && m_BaseFont.CStr()[7] == '+') {
            m_BaseFont = m_BaseFont.SubstringFrom(8);
        }
    } else {
        LoadSubstFont();
    }
    LoadGlyphMap();
    // The names serve the glyph map and are dropped once it exists. The null keeps NameOfCode off
    // the freed array and the destructor from deleting it twice.
    delete[] m_pCharNames;
    m_pCharNames = nullptr;
    // A font without a face still counts as loaded, since the widths read from the dictionary can
    // be used without one.
    if (!m_Font.m_Face) {
        return 1;
    }
    // Small letters of an all-capitals font are shown as capitals, 32 codes lower: 'a' (97) takes
    // from 'A' (65). The ranges leave out 0xF7, which is the division sign in Latin-1. An embedded
    // font keeps the glyphs it has for small letters and gets capitals just for unmapped codes.
    if (m_Flags & PDFFONT_ALLCAP) {
        static const int kLowerRanges[][2] = {{'a', 'z'}, {0xE0, 0xF6}, {0xF8, 0xFD}};
        for (const auto& range : kLowerRanges) {
            for (int code = range[0]; code <= range[1]; ++code) {
                const int upper = code - 32;
                if (m_GlyphIndex[code] == 0xFFFF || !m_pFontFile) {
                    m_GlyphIndex[code] = m_GlyphIndex[upper];
                }
                // The call also measures the capital if its width is still unknown, so it must
                // come before the copies. A box that is still unmeasured is copied with its mark
                // and is loaded later on demand.
                if (GetCharWidthF(static_cast<uint32_t>(upper)) != 0) {
                    m_CharWidth[code] = m_CharWidth[upper];
                    m_CharBBox[code] = m_CharBBox[upper];
                }
            }
        }
    }
    CheckFontMetrics();
    return 1;
}

void CPDF_SimpleFont::LoadSubstFont() {
    if (!m_bUseFontWidth && !(m_Flags & PDFFONT_FIXEDPITCH)) {
        int width = -1;
        bool same = true;
        for (int16_t w : m_CharWidth) {
            if (w == 0 || w == -1) {
                continue;
            }
            if (width == -1) {
                width = w;
            } else if (w != width) {
                same = false;
                break;
            }
        }
        if (same && width != -1) {
            m_Flags |= PDFFONT_FIXEDPITCH;
        }
    }
    const int64_t stemV = m_StemV;
    // Stem width to weight: 80 gives 400 and 100 gives 500. The two formulas meet at 140, where
    // both give 700, and above it the weight grows more slowly. The arithmetic is 64-bit because
    // the stem comes from the file and may be huge.
    const int64_t weight = stemV < 140 ? stemV * 5 : stemV * 4 + 140;
    m_Font.PickSubstitute(m_BaseFont, m_FontType == PDFFONT_TRUETYPE, m_Flags,
                          static_cast<int>(std::clamp<int64_t>(weight, INT32_MIN, INT32_MAX)), m_ItalicAngle, 0, 0);
}

// ---- Type 1 ----

int CPDF_Type1Font::Load() {
    CKV_BString name = m_BaseFont;
    m_Base14Font = KV_LookupStandardFont(name);
    // A negative index means the name is no standard font. Of the others, 0 to 3 get one fixed
    // width, 12 and 13 have encodings of their own, and those below 12 are treated as Latin.
    if (m_Base14Font >= 0) {
        CPDF_Dictionary* descriptor = m_pFontDict->GetDict("FontDescriptor");
        if (descriptor && descriptor->KeyExist("Flags")) {
            m_Flags = descriptor->GetInteger("Flags");
        } else {
            m_Flags = m_Base14Font >= 12 ? PDFFONT_SYMBOLIC : PDFFONT_NONSYMBOLIC;
        }
        // Filled in before LoadCommon, so a Widths array still overrides it. Without one the 600
        // stays, and LoadCharMetrics scales the boxes of a substituted face to it.
        if (m_Base14Font < 4) {
            std::fill(std::begin(m_CharWidth), std::end(m_CharWidth), int16_t{600});
        }
        if (m_Base14Font == 12) {
            m_BaseEncoding = KV_ENCODING_SYMBOL;
        } else if (m_Base14Font == 13) {
            m_BaseEncoding = KV_ENCODING_ZAPFDINGBATS;
        } else if (m_Flags & PDFFONT_NONSYMBOLIC) {
            m_BaseEncoding = KV_ENCODING_STANDARD;
        }
    }
    return LoadCommon();
}

int CPDF_Type1Font::GlyphFromCharCodeExt(uint32_t code) {
    const uint16_t glyph = m_ExtGID[code & 0xFF];
    return glyph == 0xFFFF ? -1 : glyph;
}

void CPDF_Type1Font::LoadGlyphMap() {
    FT_Face face = m_Font.m_Face;
    if (!face) {
        return;
    }
    // The selected charmap is state of the face, so the lock spans both the selection and the
    // lookups that rely on it. It is released on return, before LoadCommon asks for metrics that
    // take the lock again.
    CKV_LockHolder lock(PDF_EnterEngineLock());
    if (!m_pFontFile && m_Base14Font < 12) {
        // A substituted Latin face: its symbol cmap when that maps anything, else Unicode.
        if (LoadSymbolGlyphs(face)) {
            return;
        }
        // Needed because the attempt above may have left the symbol cmap selected.
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        if (m_BaseEncoding == KV_ENCODING_NONE) {
            m_BaseEncoding = KV_ENCODING_STANDARD;
        }
        for (int code = 0; code < 256; ++code) {
            const char* name = NameOfCode(code);
            if (!name) {
                continue;
            }
            m_Unicodes[code] = UnicodeOfName(name);
            m_GlyphIndex[code] = CharIndex(face, m_Unicodes[code]);
            // A code named .notdef that finds no glyph is treated as a space, in its text as well
            // as its glyph.
            if (m_GlyphIndex[code] == 0 && std::strcmp(name, ".notdef") == 0) {
                m_Unicodes[code] = ' ';
                m_GlyphIndex[code] = CharIndex(face, ' ');
            }
        }
        return;
    }
    // The program's own encoding: its first charmap, or the second when the first is Unicode.
    if (face->num_charmaps > 0 && !(face->num_charmaps == 1 && face->charmaps[0]->encoding == FT_ENCODING_UNICODE)) {
        FT_CharMap charmap = face->charmaps[0];
        if (charmap->encoding == FT_ENCODING_UNICODE && face->num_charmaps > 1) {
            charmap = face->charmaps[1];
        }
        FT_Set_Charmap(face, charmap);
    }
    const bool symbolic = (m_Flags & PDFFONT_SYMBOLIC) != 0;
    for (int code = 0; code < 256; ++code) {
        // Names lead here, not codes. A code without a name is looked up through the charmap
        // chosen above if the font is symbolic; otherwise it keeps 0xFFFF.
        const char* name = NameOfCode(code);
        if (!name) {
            if (symbolic) {
                m_GlyphIndex[code] = CharIndex(face, static_cast<uint32_t>(code));
            }
            continue;
        }
        m_Unicodes[code] = UnicodeOfName(name);
        m_GlyphIndex[code] = NameIndex(face, name);
        // A symbolic font keeps glyph 0 for a name its program lacks. Other fonts try the code
        // itself: if code 65 is named A and no glyph has that name, the charmap is asked for 65.
        // For .notdef and space the slot becomes 0xFFFF instead, so GlyphFromCharCode reports -1.
        if (symbolic || m_GlyphIndex[code] != 0) {
            continue;
        }
        if (std::strcmp(name, ".notdef") == 0 || std::strcmp(name, "space") == 0) {
            m_Unicodes[code] = ' ';
            m_GlyphIndex[code] = 0xFFFF;
        } else {
            m_GlyphIndex[code] = CharIndex(face, static_cast<uint32_t>(code));
        }
    }
}

// ---- TrueType ----

void CPDF_TrueTypeFont::LoadGlyphMap() {
    FT_Face face = m_Font.m_Face;
    if (!face) {
        return;
    }
    const bool nonsymbolic = (m_Flags & PDFFONT_NONSYMBOLIC) != 0;
    // Names are used when the base encoding is WinAnsi or Mac Roman without changes of its own, or
    // when the font is flagged nonsymbolic. The remaining fonts are mapped by code further down.
    if (((m_BaseEncoding == KV_ENCODING_WINANSI || m_BaseEncoding == KV_ENCODING_MACROMAN) && !m_pCharNames) ||
        nonsymbolic) {
        // By glyph name through the best cmap the face has.
        const bool msUnicode = PDF_SelectCharmap(face, 3, 1);
        bool macRoman = false;
        bool msSymbol = false;
        if (!msUnicode) {
            // At most one of the three cmap marks ends up true, and it matches the cmap left
            // selected. A nonsymbolic font prefers Mac Roman to the symbol cmap; the others prefer
            // the reverse.
            if (nonsymbolic) {
                macRoman = PDF_SelectCharmap(face, 1, 0);
                msSymbol = !macRoman && PDF_SelectCharmap(face, 3, 0);
            } else {
                msSymbol = PDF_SelectCharmap(face, 3, 0);
                macRoman = !msSymbol && PDF_SelectCharmap(face, 1, 0);
            }
        }
        for (int code = 0; code < 256; ++code) {
            const char* name = NameOfCode(code);
            if (!name) {
                // An embedded font shows its glyph 0 for a nameless code. Otherwise 0xFFFF lets
                // LoadCharMetrics fall back on the space.
                m_GlyphIndex[code] = m_pFontFile ? 0 : 0xFFFF;
                continue;
            }
            const uint16_t unicode = UnicodeOfName(name);
            m_Unicodes[code] = unicode;
            uint16_t& glyph = m_GlyphIndex[code];
            if (msSymbol) {
                glyph = ProbeSymbolCmap(face, static_cast<uint32_t>(code));
            } else if (unicode) {
                if (msUnicode) {
                    glyph = CharIndex(face, unicode);
                } else if (macRoman) {
                    // The Mac Roman cmap is keyed by Mac codes, so the Unicode value is turned
                    // back into one first: U+00E9 is 0x8E there. A character that Mac Roman lacks
                    // is looked up by glyph name.
                    const uint32_t macCode = PDF_CodeFromTagUnicode(kMacRomanTag, unicode);
                    glyph = macCode ? CharIndex(face, macCode) : NameIndex(face, name);
                }
            }
            // Reached with 0 when a lookup failed, or with a slot still at 0xFFFF when no lookup
            // applied. What follows tries the glyph name and finally the bare code, with .notdef
            // drawn as a space.
            if (glyph != 0 && glyph != 0xFFFF) {
                continue;
            }
            if (std::strcmp(name, ".notdef") == 0) {
                glyph = CharIndex(face, ' ');
            } else {
                glyph = NameIndex(face, name);
                if (glyph == 0) {
                    glyph = CharIndex(face, static_cast<uint32_t>(code));
                }
            }
        }
        return;
    }
    // By code: the symbol cmap, then Mac Roman, then Unicode, else codes as glyphs.
    if (LoadSymbolGlyphs(face)) {
        // The glyphs are settled at this point and just the text values are still to be filled.
        // Switching the face to Mac Roman below therefore does no harm to the glyph map; it tests
        // whether the face has that cmap.
        if (m_BaseEncoding != KV_ENCODING_NONE) {
            for (int code = 0; code < 256; ++code) {
                if (const char* name = NameOfCode(code)) {
                    m_Unicodes[code] = UnicodeOfName(name);
                }
            }
        } else if (PDF_SelectCharmap(face, 1, 0)) {
            for (uint32_t code = 0; code < 256; ++code) {
                m_Unicodes[code] = static_cast<uint16_t>(PDF_UnicodeFromTagCode(kMacRomanTag, code));
            }
        }
        return;
    }
    if (PDF_SelectCharmap(face, 1, 0)) {
        bool found = false;
        for (uint32_t code = 0; code < 256; ++code) {
            m_GlyphIndex[code] = CharIndex(face, code);
            m_Unicodes[code] = static_cast<uint16_t>(PDF_UnicodeFromTagCode(kMacRomanTag, code));
            found = found || m_GlyphIndex[code] != 0;
        }
        // An embedded font stays with its Mac Roman cmap even if that maps nothing. A substituted
        // face needs at least one hit, or the Unicode attempt below overwrites these results.
        if (m_pFontFile || found) {
            return;
        }
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        const uint16_t* table = PDF_UnicodeTable(m_BaseEncoding);
        bool found = false;
        for (int code = 0; code < 256; ++code) {
            uint16_t unicode = 0;
            // In an embedded font the code itself is taken as the Unicode value, so 65 asks for
            // U+0041. A substituted face goes by the encoding's names first and then by the base
            // encoding's table; a code covered by neither looks up 0.
            if (m_pFontFile) {
                unicode = static_cast<uint16_t>(code);
            } else if (m_pCharNames && !m_pCharNames[code].IsEmpty()) {
                unicode = UnicodeOfName(m_pCharNames[code].CStr());
            } else if (table) {
                unicode = table[code];
            }
            m_Unicodes[code] = unicode;
            m_GlyphIndex[code] = CharIndex(face, unicode);
            found = found || m_GlyphIndex[code] != 0;
        }
        if (found) {
            return;
        }
    }
    // Last resort: code 65 becomes glyph 65. The text values written by an earlier attempt are
    // left in place.
    for (int code = 0; code < 256; ++code) {
        m_GlyphIndex[code] = static_cast<uint16_t>(code);
    }
}
