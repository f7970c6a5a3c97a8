// The in-memory model of one watermark profile: the whole profile document as UTF-16 text
// and, beside it, the values of its current watermark as plain fields.
//
// The document is the XML declaration followed by a "WatermarkSettings" root holding one
// "TextMarkup" element per watermark. A server component reads the same XML, so the element
// and attribute names, their order and the number forms below are fixed.
#ifndef KVMODEL_KV_WATERMARK_MARKUP_H
#define KVMODEL_KV_WATERMARK_MARKUP_H

#include "kvcrt/kv_basic_wstring.h"

#include <cstdint>
#include <vector>

class CXML_ElementNode;

// A Windows COLORREF: red in bits 0-7, green in bits 8-15, blue in bits 16-23.
using KV_COLORREF = uint32_t;

// The line break of a watermark text as it is held in the model and in the document.
inline constexpr KV_WChar KV_MARKUP_LINE_BREAK[] = u"&#x0D;&#x0A;";

enum KV_MarkupUnit : int32_t {
    KV_UNIT_INCHES = 0,
    KV_UNIT_PERCENT = 1,
    KV_UNIT_CENTIMETERS = 2,
    KV_UNIT_MILLIMETERS = 3,
    KV_UNIT_PICAS = 4,
    KV_UNIT_POINTS = 5,
};

class CKVWatermarkMarkupParse {
public:
    // Scratch storage for one watermark: no document.
    CKVWatermarkMarkupParse();
    // A profile document: keeps a copy and reads watermark 0 (IsValid tells whether the text
    // is a profile at all).
    explicit CKVWatermarkMarkupParse(const CKV_WStringView& text);
    virtual ~CKVWatermarkMarkupParse();

    CKVWatermarkMarkupParse(const CKVWatermarkMarkupParse&) = delete;
    CKVWatermarkMarkupParse& operator=(const CKVWatermarkMarkupParse&) = delete;

    // Reads the current watermark of text into the fields. A text that does not parse, or
    // whose root is not "WatermarkSettings", makes the object invalid for good and leaves
    // every field as it was.
    void ParseMarkup(const CKV_WStringView& text);
    // Makes index current and reads it from text, when index is below the count.
    void LoadWatermark(const CKV_WStringView& text, int index);
    void SetCurrent(int index) { LoadWatermark(m_DocumentText, index); }
    int GetCurrent() const { return m_nCurrent; }
    int GetCount() const { return m_nCount; }
    bool IsValid() const { return m_bValid; }
    // Makes current the first watermark whose name equals name without regard to case; when
    // none does, the last watermark stays current.
    void SelectByName(const CKV_WStringView& name);
    // The names of every watermark, in order, from one read of the document; the current
    // watermark stays as it is.
    std::vector<CKV_WString> GetNames();
    // Puts back a document text this object held before, with its current watermark: what an
    // edit that could not be saved leaves behind.
    void RestoreDocument(const CKV_WStringView& text, int current);

    // The edits of the document. Each parses the document again, changes it and stores it;
    // false (nothing changed) when there is no readable document or no current watermark.
    // Append adds the watermark built from the fields at the end and makes it current.
    bool AppendCurrent();
    // Puts the watermark built from the fields in place of the current one.
    bool ReplaceCurrent();
    // Removes the current watermark and reads the one that takes its place (the new last one
    // when it was the last); removing the only one leaves the count 0, the current index -1
    // and the fields as they were.
    bool RemoveCurrent();

    CKV_WString GetDocumentText() const { return m_DocumentText; }
    // One "TextMarkup" element built from the fields, without declaration; byteLength gets
    // twice its length.
    CKV_WString GetCurrentMarkupText(int* byteLength = nullptr) const;

    // The document of a new, empty profile.
    static CKV_WString NewProfileDocument();

    // Fields of the current watermark. Setters change only the fields; the document changes
    // through the edits above.
    CKV_WString GetName() const { return m_Name; }
    void SetName(const CKV_WStringView& name) { m_Name = name; }
    // The text as the user sees it: every line break held as KV_MARKUP_LINE_BREAK in the
    // model is given back as CR LF, and every CR LF set is held as that literal.
    CKV_WString GetText() const;
    void SetText(const CKV_WStringView& text);
    CKV_WString GetFontName() const { return m_FontName; }
    void SetFontName(const CKV_WStringView& name) { m_FontName = name; }
    float GetFontSize() const { return m_fFontSize; }
    void SetFontSize(float size) { m_fFontSize = size; }
    int GetUnderline() const { return m_nUnderline; }
    void SetUnderline(int underline) { m_nUnderline = underline; }
    KV_COLORREF GetColor() const;
    void SetColor(KV_COLORREF color);
    int GetTextAlign() const { return m_nTextAlign; }
    void SetTextAlign(int align) { m_nTextAlign = align; }
    int GetRotation() const { return m_nRotation; }
    void SetRotation(int degrees) { m_nRotation = degrees; }
    int GetOpacity() const { return m_nOpacity; }
    void SetOpacity(int percent) { m_nOpacity = percent; }
    int GetScale() const { return m_nScale; }
    void SetScale(int percent) { m_nScale = percent; }
    int GetPageRangeType() const { return m_nPageRangeType; }
    void SetPageRangeType(int type) { m_nPageRangeType = type; }
    int GetPageSubtype() const { return m_nPageSubtype; }
    void SetPageSubtype(int subtype) { m_nPageSubtype = subtype; }
    void GetPageFromTo(int& from, int& to) const;
    void SetPageFromTo(int from, int to);
    CKV_WString GetPages() const { return m_Pages; }
    void SetPages(const CKV_WStringView& pages) { m_Pages = pages; }
    int GetLocationType() const { return m_nLocationType; }
    void SetLocationType(int type) { m_nLocationType = type; }
    int GetUnit() const { return m_nUnit; }
    void SetUnit(int unit);
    void GetDistances(float& horizontal, float& vertical) const;
    void SetDistances(float horizontal, float vertical);
    // The distances in points (a percentage stays a percentage).
    void GetDistancesInPoints(float& horizontal, float& vertical) const;

private:
    // Parses text; null when it does not parse or its root is not a profile root.
    static CXML_ElementNode* ParseDocument(const CKV_WStringView& text);
    // The parse of the document text, made once and kept while the text stays as it is, so that
    // reading every watermark or selecting one does not parse a large profile again.
    const CXML_ElementNode* ParsedDocument();
    // Hands the kept parse over to an edit, which changes it and stores the new text.
    CXML_ElementNode* TakeParsedDocument();
    void SetDocumentText(CKV_WString text);
    // Reads the current watermark of the document text; an unreadable text makes the object
    // invalid.
    void ReadCurrent();
    // Reads the current watermark of a parsed profile root.
    void ReadWatermark(const CXML_ElementNode* root);
    void ReadTextMarkup(const CXML_ElementNode* markup);
    CXML_ElementNode* BuildTextMarkup() const;
    // Replaces or removes the current watermark in the document.
    bool EditCurrent(bool replace);
    void StoreDocument(const CXML_ElementNode* root);
    void ConvertDistances();

    CKV_WString m_DocumentText;
    int32_t m_nCount = 1;
    int32_t m_nCurrent = 0;
    CKV_WString m_Name;
    CKV_WString m_Text;
    CKV_WString m_FontName;
    float m_fFontSize = 24;
    int32_t m_nUnderline = 0;
    int32_t m_nTextAlign = 0;
    int32_t m_nScale = 50;
    int32_t m_nRotation = 0;
    int32_t m_nOpacity = 100;
    int32_t m_nLocationType = 3;
    int32_t m_nRed = 0;
    int32_t m_nGreen = 0;
    int32_t m_nBlue = 0;
    int32_t m_nUnit = KV_UNIT_INCHES;
    float m_fHorizontal = 0;
    float m_fVertical = 0;
    float m_fHorizontalPoints = 0;
    float m_fVerticalPoints = 0;
    int32_t m_nPageRangeType = 0;
    int32_t m_nPageSubtype = 0;
    int32_t m_nFrom = 0;
    int32_t m_nTo = 0;
    CKV_WString m_Pages;
    bool m_bValid = true;
    CXML_ElementNode* m_pParsed = nullptr;  // owned; null also when the text is no profile
    bool m_bParsed = false;
};

#endif
