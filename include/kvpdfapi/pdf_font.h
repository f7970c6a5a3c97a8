// PDF fonts: a font as a document describes it. It splits byte strings into character codes,
// maps codes to glyphs of its typeface, gives widths and boxes in thousandths of text space,
// and converts between codes and Unicode. Here: the base class, the single-byte kinds (Type 1,
// TrueType, Type 3), the factory that picks the kind, and the stock fonts.
#ifndef KVPDFAPI_PDF_FONT_H
#define KVPDFAPI_PDF_FONT_H

#include "kvge/kv_typeface.h"
#include "kvpdfapi/pdf_font_encoding.h"

class CPDF_Dictionary;
class CPDF_Document;
class CKV_DIBSource;
class CPDF_Font;
class CPDF_PageObjectList;
class CPDF_StreamAccess;

// Font types.
enum : int {
    PDFFONT_TYPE1 = 1,  // also MMType1 and any other Subtype
    PDFFONT_TRUETYPE = 2,
    PDFFONT_TYPE3 = 3,
    PDFFONT_CIDFONT = 4,
};

// Font descriptor flags.
enum : int {
    PDFFONT_FIXEDPITCH = 0x1,
    PDFFONT_SYMBOLIC = 0x4,
    PDFFONT_NONSYMBOLIC = 0x20,
    PDFFONT_ITALIC = 0x40,
    PDFFONT_ALLCAP = 0x10000,
};

// The font's two string conversions, bound to it, for code that holds only this record.
struct KV_FontStringCallbacks {
    CKV_WString (*decode)(CPDF_Font* font, const CKV_BString& bytes);
    CKV_BString (*encode)(CPDF_Font* font, const CKV_WString& text);
    CPDF_Font* font;
};

class CPDF_Font : public CKV_Object {
public:
    // A font of the dictionary's kind, loaded; null without a dictionary or when the load
    // fails. doc may be null (stock fonts).
    static CPDF_Font* Create(CPDF_Document* doc, CPDF_Dictionary* dict);
    // The standard font of that name (an alias is enough), shared process-wide by the page
    // module; null for other names or without a page module.
    static CPDF_Font* GetStockFont(const CKV_BStringView& name);

    virtual ~CPDF_Font();
    CPDF_Font(const CPDF_Font&) = delete;
    CPDF_Font& operator=(const CPDF_Font&) = delete;

    virtual int IsUnicodeCompatible() const { return 0; }
    // The code at offset, offset moved past it. Past the end: 0, offset unchanged.
    virtual uint32_t GetNextChar(const CKV_BStringView& bytes, int& offset) const;
    virtual int CountChar(const CKV_BStringView& bytes) const { return bytes.GetLength(); }
    // Writes the code's bytes; answers how many.
    virtual int AppendChar(uint8_t* out, uint32_t code) const;
    virtual int GetCharSize(uint32_t) const { return 1; }
    // Glyph index, -1 when none.
    virtual int GlyphFromCharCode(uint32_t code) = 0;
    virtual int GlyphFromCharCodeExt(uint32_t code) { return GlyphFromCharCode(code); }
    // Advance in thousandths of text space.
    virtual int GetCharWidthF(uint32_t code, int level = 0) = 0;
    // The glyph's own advance from the face, 0 without face or glyph.
    virtual int GetCharTypeWidth(uint32_t code);
    virtual void GetCharBBox(uint32_t code, CKV_IntRect& rect, int level = 0) = 0;
    virtual int IsVertWriting() const;
    virtual int Load() = 0;
    // One UTF-16 unit, 0 when none.
    virtual KV_WChar GetUnicodeFromCharCode(uint32_t code) const = 0;
    // The code, -1 when none.
    virtual int GetCharCodeFromUnicode(KV_WChar unit) const = 0;

    // The code of a unit: the ToUnicode map's first code for it, else the kind's answer.
    int CharCodeFromUnicode(KV_WChar unit);
    // The codes of every unit through AppendChar; a unit without a code writes nothing (it
    // has no width in the layout either).
    CKV_BString EncodeString(const CKV_WString& text);
    // The ToUnicode text of a code, else the kind's unit, else empty.
    CKV_WString UnicodeFromCharCode(uint32_t code);
    // Each code's text, or the code itself as one unit when it has none.
    CKV_WString DecodeString(const CKV_BString& bytes);
    int IsEmbedded() const { return m_FontType == PDFFONT_TYPE3 || m_pFontFile != nullptr; }
    // Sets the loaded flag; a ToUnicode stream gives the font its map.
    void LoadUnicodeMap();

    int GetFontType() const { return m_FontType; }
    CPDF_Document* GetDocument() const { return m_pDocument; }
    CPDF_Dictionary* GetFontDict() const { return m_pFontDict; }
    const CKV_BString& GetBaseFont() const { return m_BaseFont; }
    CKV_Typeface& GetTypeface() { return m_Font; }
    int GetFlags() const { return m_Flags; }
    const KV_FontStringCallbacks* GetStringCallbacks() const { return m_pStringCallbacks; }

    CPDF_Document* m_pDocument = nullptr;
    CKV_Typeface m_Font;
    KV_FontStringCallbacks* m_pStringCallbacks = nullptr;
    int m_FontType = 0;
    CKV_BString m_BaseFont;
    // From the document's font-file cache, not owned; null when not embedded.
    CPDF_StreamAccess* m_pFontFile = nullptr;
    CPDF_Dictionary* m_pFontDict = nullptr;
    CPDF_ToUnicodeMap* m_pToUnicodeMap = nullptr;
    int m_bToUnicodeLoaded = 0;
    int m_Flags = PDFFONT_NONSYMBOLIC;
    // left, top, right, bottom in thousandths.
    int m_FontBBox[4] = {0, 0, 0, 0};
    int m_StemV = 0;
    int m_Ascent = 0;
    int m_Descent = 0;  // negative
    int m_ItalicAngle = 0;

protected:
    explicit CPDF_Font(int fontType);

    // Keeps the dictionary's BaseFont and runs the kind's Load; 0 without a dictionary.
    int Initialize();
    // Flags, ItalicAngle, StemV, Ascent, Descent, FontBBox, and the embedded program.
    void LoadFontDescriptor(CPDF_Dictionary* descriptor);
    // Fills a missing FontBBox and missing Ascent and Descent from the face or the boxes.
    void CheckFontMetrics();
    // The made-up CID font over a dictionary (Type0, and TrueType GBK fonts without a program).
    static CPDF_Font* CreateCIDFont();
};

// T(v) = v x 1000 / units per em, rounded; v itself when unitsPerEm is 0.
int PDF_FontUnitsToThousandths(int64_t value, int unitsPerEm);

// A font of single-byte codes, with 256-entry tables.
class CPDF_SimpleFont : public CPDF_Font {
public:
    ~CPDF_SimpleFont() override;

    int IsUnicodeCompatible() const override;
    int GlyphFromCharCode(uint32_t code) override;
    // Codes above 255 have width 0 and an empty box.
    int GetCharWidthF(uint32_t code, int level = 0) override;
    void GetCharBBox(uint32_t code, CKV_IntRect& rect, int level = 0) override;
    KV_WChar GetUnicodeFromCharCode(uint32_t code) const override;
    int GetCharCodeFromUnicode(KV_WChar unit) const override;
    virtual void LoadGlyphMap() = 0;

    int GetBaseEncoding() const { return m_BaseEncoding; }

    struct CharBox {
        int16_t left, top, right, bottom;
    };

    uint16_t m_Unicodes[256];
    uint16_t m_GlyphIndex[256];
    uint16_t m_ExtGID[256];
    CPDF_CharNames m_pCharNames = nullptr;
    int m_BaseEncoding = KV_ENCODING_NONE;
    int16_t m_CharWidth[256];
    CharBox m_CharBBox[256];
    int m_bUseFontWidth = 0;

protected:
    explicit CPDF_SimpleFont(int fontType);

    int LoadCommon();
    void LoadSubstFont();
    void LoadCharMetrics(int code);
    // With a symbol cmap (3, 0): every code's glyph from it (the code, or 0xF000, 0xF100 or
    // 0xF200 above it); 1 when any was found.
    int LoadSymbolGlyphs(FT_Face face);
    // The code's glyph name: the char names', else the base encoding's; null when none.
    const char* NameOfCode(int code) const;
};

class CPDF_Type1Font : public CPDF_SimpleFont {
public:
    CPDF_Type1Font() : CPDF_SimpleFont(PDFFONT_TYPE1) {}

    int GlyphFromCharCodeExt(uint32_t code) override;
    int Load() override;
    void LoadGlyphMap() override;

    // 0..13 among the standard fonts, -1 for another name.
    int m_Base14Font = -1;
};

class CPDF_TrueTypeFont : public CPDF_SimpleFont {
public:
    CPDF_TrueTypeFont() : CPDF_SimpleFont(PDFFONT_TRUETYPE) {}

    int Load() override { return LoadCommon(); }
    void LoadGlyphMap() override;
};

// One glyph of a Type 3 font, from its glyph procedure.
class CPDF_Type3Char : public CKV_Object {
public:
    ~CPDF_Type3Char();

    int m_bColored = 0;
    int m_bPageRequired = 0;
    // The parsed procedure (a form); null when it drew nothing.
    CPDF_PageObjectList* m_pForm = nullptr;
    CKV_AffineMatrix m_ImageMatrix;
    CKV_DIBSource* m_pBitmap = nullptr;
    int m_Width = 0;
    int m_BBox[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

class CPDF_Type3Font : public CPDF_SimpleFont {
public:
    CPDF_Type3Font() : CPDF_SimpleFont(PDFFONT_TYPE3), m_CacheMap(10) {}
    ~CPDF_Type3Font() override;

    int GetCharWidthF(uint32_t code, int level = 0) override;
    int GetCharTypeWidth(uint32_t code) override { return GetCharWidthF(code, 0); }
    void GetCharBBox(uint32_t code, CKV_IntRect& rect, int level = 0) override;
    int Load() override;
    void LoadGlyphMap() override {}

    // The glyph of a code from its procedure; null until glyph procedures are interpreted.
    CPDF_Type3Char* LoadChar(uint32_t code, int level = 0);

    int m_CharWidthL[256];
    CPDF_Dictionary* m_pCharProcs = nullptr;
    CPDF_Dictionary* m_pPageResources = nullptr;
    CPDF_Dictionary* m_pFontResources = nullptr;
    CKV_PtrMap m_CacheMap;
    CKV_AffineMatrix m_FontMatrix;
};

#endif
