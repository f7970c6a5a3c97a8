// CID-keyed fonts: a Type0 font with its one descendant CIDFont (and the Chinese TrueType fonts
// without a program that are read as GB1 CID fonts). Codes come through a CMap, CIDs become
// glyphs of the embedded program or of a substitute face, and the descendant's W, DW, W2 and
// DW2 give the horizontal and vertical metrics.
#ifndef KVPDFAPI_PDF_CID_FONT_H
#define KVPDFAPI_PDF_CID_FONT_H

#include "kvpdfapi/pdf_cmap.h"
#include "kvpdfapi/pdf_font.h"

class CPDF_Array;

// A byte of the Japan1 vertical-form table as a matrix entry: v / 127, with bytes from 128 up
// read as signed (129 is -1).
float PDF_VertTransformValue(uint8_t value);

class CPDF_CIDFont : public CPDF_Font {
public:
    CPDF_CIDFont();
    ~CPDF_CIDFont() override;

    int IsUnicodeCompatible() const override;
    uint32_t GetNextChar(const CKV_BStringView& bytes, int& offset) const override;
    int CountChar(const CKV_BStringView& bytes) const override;
    int AppendChar(uint8_t* out, uint32_t code) const override;
    int GetCharSize(uint32_t code) const override;
    int GlyphFromCharCode(uint32_t code) override;
    int GetCharWidthF(uint32_t code, int level = 0) override;
    void GetCharBBox(uint32_t code, CKV_IntRect& rect, int level = 0) override;
    int IsVertWriting() const override;
    int Load() override;
    KV_WChar GetUnicodeFromCharCode(uint32_t code) const override;
    // -1 when no code gives the unit.
    int GetCharCodeFromUnicode(KV_WChar unit) const override;

    uint16_t CIDFromCharCode(uint32_t code) const;
    // The horizontal advance of a CID from W, else DW.
    uint16_t WidthOfCID(uint16_t cid) const;
    int16_t GetVertWidth(uint16_t cid) const;
    // From W2, else half the CID's horizontal advance and DW2's vy.
    void GetVertOrigin(uint16_t cid, int16_t& vx, int16_t& vy) const;
    // The six bytes a, b, c, d, e, f of the CID's vertical form in a Japan1 font without a
    // program; null otherwise.
    const uint8_t* GetJapan1VertTransform(uint16_t cid) const;

    CPDF_CMap* GetCMap() const { return m_pCMap; }
    int GetCharset() const { return m_Charset; }

    CPDF_CMap* m_pCMap = nullptr;
    CPDF_CIDToUnicodeMap* m_pCIDToUnicode = nullptr;
    int m_Charset = PDF_CHARSET_NONE;
    int m_bType1 = 0;  // the descendant is a CIDFontType0 (CFF-based CIDs)
    CPDF_StreamAccess* m_pCIDToGIDMap = nullptr;
    uint16_t m_DefaultWidth = 1000;
    uint16_t* m_pNarrowWidths = nullptr;  // 128 widths, GB1 TrueType fonts only
    int16_t m_CharBBox[256][4];           // left, top, right, bottom; right -1 when not filled
    CKV_IntArray m_WidthList;             // first CID, last CID, width
    int16_t m_DefaultVY = 880;
    int16_t m_DefaultW1 = -1000;
    CKV_IntArray m_VertMetrics;           // first CID, last CID, w1y, origin x, origin y

private:
    void LoadGBTrueType();
    void LoadSubstitute();
    // The W (n = 1) or W2 (n = 3) syntax into records of first CID, last CID and n values.
    static void LoadMetricsArray(const CPDF_Array* array, CKV_IntArray& list, int n);
    // The charmap the CMap's coding asks for, chosen at load.
    void SelectCharmap(FT_Face face) const;
    // The glyph of a Unicode value in a face without a program of its own.
    int GlyphOfUnicode(FT_Face face, uint32_t unicode) const;

    int m_bOwnsCMap = 0;  // a CMap without a name, or one made without a CMap manager
};

#endif
