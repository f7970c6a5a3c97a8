// Type 3 fonts: widths, matrix, box, glyph procedures and encoding from the dictionary.
#include "kvge/kv_dib.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page.h"
#include "pdf_map_release.h"

#include <algorithm>

namespace {

// Rounded half away from zero, saturated.
int RoundedThousandths(float value) { return PDF_FloatToInt32(value * 1000 + (value < 0 ? -0.5f : 0.5f)); }

}  // namespace

// The glyph owns its form and its bitmap.
CPDF_Type3Char::~CPDF_Type3Char() {
    delete m_pForm;
    delete m_pBitmap;
}

CPDF_Type3Font::~CPDF_Type3Font() {
    PDF_ReleaseMapValues<CPDF_Type3Char>(m_CacheMap, [](CPDF_Type3Char* glyph) { delete glyph; });
    m_CacheMap.RemoveAll();
}

int CPDF_Type3Font::Load() {
    // A width of 0 marks a code without one and makes GetCharWidthF ask the glyph.
    std::fill(std::begin(m_CharWidthL), std::end(m_CharWidthL), 0);
    m_pFontResources = m_pFontDict->GetDict("Resources");
    float xScale = 1;
    float yScale = 1;
    // A matrix without exactly six numbers is ignored and the scales stay 1. With a scale of
    // 0.001, a width of 500 comes out as 500 thousandths.
    if (CPDF_Array* matrix = m_pFontDict->GetArray("FontMatrix"); matrix && matrix->GetCount() == 6) {
        m_FontMatrix = matrix->GetMatrix();
        xScale = m_FontMatrix.a;
        yScale = m_FontMatrix.d;
    }
    if (CPDF_Array* bbox = m_pFontDict->GetArray("FontBBox")) {
        // The array gives left, bottom, right, top, while m_FontBBox is ordered left, top, right,
        // bottom; hence the crossed indices 3 and 1.
        m_FontBBox[0] = PDF_FloatToInt32(bbox->GetNumber(0) * xScale * 1000);
        m_FontBBox[3] = PDF_FloatToInt32(bbox->GetNumber(1) * yScale * 1000);
        m_FontBBox[2] = PDF_FloatToInt32(bbox->GetNumber(2) * xScale * 1000);
        m_FontBBox[1] = PDF_FloatToInt32(bbox->GetNumber(3) * yScale * 1000);
    }
    const int first = m_pFontDict->GetInteger("FirstChar");
    CPDF_Array* widths = m_pFontDict->GetArray("Widths");
    if (widths && first >= 0 && first <= 255) {
        // Keeps first + i inside the table: FirstChar 250 with 20 widths reads six of them.
        const int count = std::min({widths->GetCount(), 256, 256 - first});
        for (int i = 0; i < count; ++i) {
            m_CharWidthL[first + i] = RoundedThousandths(widths->GetNumber(i) * xScale);
        }
    }
    m_pCharProcs = m_pFontDict->GetDict("CharProcs");
    if (CPDF_Object* encoding = m_pFontDict->GetElementValue("Encoding")) {
        PDF_LoadEncoding(m_BaseFont, m_Flags, encoding, m_BaseEncoding, m_pCharNames, 0, 0);
        if (m_pCharNames) {
            for (int code = 0; code < 256; ++code) {
                const uint16_t unicode = static_cast<uint16_t>(ps_unicode_value(m_pCharNames[code].CStr()));
                // A name without a Unicode value leaves the code itself as the text, so code 65
                // reads as U+0041. Unlike CPDF_SimpleFont::LoadCommon, this load keeps
                // m_pCharNames.
                m_Unicodes[code] = unicode ? unicode : static_cast<uint16_t>(code);
            }
        }
    }
    CheckFontMetrics();
    return 1;
}

CPDF_Type3Char* CPDF_Type3Font::LoadChar(uint32_t, int) {
    // Glyph procedures need the content interpreter; until then no glyph loads.
    return nullptr;
}

int CPDF_Type3Font::GetCharWidthF(uint32_t code, int level) {
    if (code > 255) {
        return 0;
    }
    // A width from the dictionary settles the matter without loading the glyph. Otherwise the
    // glyph's own width counts, or 0 when no glyph loads.
    if (m_CharWidthL[code]) {
        return m_CharWidthL[code];
    }
    const CPDF_Type3Char* glyph = LoadChar(code, level);
    return glyph ? glyph->m_Width : 0;
}

// Codes above 255 and glyphs that do not load give a default rectangle.
void CPDF_Type3Font::GetCharBBox(uint32_t code, CKV_IntRect& rect, int level) {
    const CPDF_Type3Char* glyph = code <= 255 ? LoadChar(code, level) : nullptr;
    rect = glyph ? CKV_IntRect(glyph->m_BBox[0], glyph->m_BBox[1], glyph->m_BBox[2], glyph->m_BBox[3]) : CKV_IntRect();
}
