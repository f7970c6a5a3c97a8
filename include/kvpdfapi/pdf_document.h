// An open PDF as the page layer sees it: its indirect objects, catalog, information
// dictionary, file identifier and page tree.
#ifndef KVPDFAPI_PDF_DOCUMENT_H
#define KVPDFAPI_PDF_DOCUMENT_H

#include "kvpdfapi/pdf_indirect_objects.h"

#include <vector>

class CPDF_DocPageData;
class CPDF_DocRenderData;
class CPDF_Font;
class CPDF_StreamAccess;
struct LOGFONTA;
struct LOGFONTW;

class CPDF_Document : public CKV_Object {
public:
    explicit CPDF_Document(IPDF_DocParser* parser);
    ~CPDF_Document();
    CPDF_Document(const CPDF_Document&) = delete;
    CPDF_Document& operator=(const CPDF_Document&) = delete;

    // Reads Root, Info, the identifier and the page count through the parser.
    void LoadFromParser();

    int32_t GetPageCount() const { return m_PageList.GetSize(); }
    // The page dictionary, or null.
    CPDF_Dictionary* GetPage(int index);
    // 1 when answered (bForm then tells whether the object is a form XObject), 0 when not.
    int IsFormStream(uint32_t objnum, int& bForm);

    CPDF_IndirectObjects& GetIndirectObjects() { return m_IndirectObjects; }
    IPDF_DocParser* GetParser() const { return m_IndirectObjects.GetParser(); }
    CPDF_Dictionary* GetRoot() const { return m_pRootDict; }
    CPDF_Dictionary* GetInfo() const { return m_pInfoDict; }
    const CKV_BString& GetFirstID() const { return m_FirstID; }
    const CKV_BString& GetSecondID() const { return m_SecondID; }
    CKV_AttachedDataList& GetAttachedData() { return m_AttachedData; }
    // What the page and render modules made for this document; null when they made nothing.
    CPDF_DocPageData* GetPageData() const { return m_pDocPage; }
    CPDF_DocRenderData* GetRenderData() const { return m_pDocRender; }

    // The decoded data of a font file stream, loaded once and kept in the page data; null for
    // a null stream or a document without page data. A load that gave no data is kept too.
    CPDF_StreamAccess* LoadFontFile(CPDF_Stream* stream);
    // The font of a font dictionary, loaded once and kept in the page data; null for a null
    // dictionary, a document without page data, or a font that fails to load (not kept, so
    // a later call tries again).
    CPDF_Font* LoadFont(CPDF_Dictionary* fontDict);
    // A font of the document made from a system font: its dictionaries are written as new
    // objects (once per request: an equal request gives the font made the first time) and
    // loaded through LoadFont. Null for a face name of 32 bytes or more in the ANSI code page,
    // a font without outline metrics, or a font that fails to load.
    CPDF_Font* AddWindowsFont(const LOGFONTW* logFont, int vertical, int postscriptName);
    // As AddWindowsFont; logFont gets height -1000 and width 0.
    CPDF_Font* AddWindowsFontA(LOGFONTA* logFont, int vertical, int postscriptName);

    // Page trees nested deeper than these are not followed.
    static constexpr int kMaxCountLevel = 128;
    static constexpr int kMaxFindLevel = 1024;

private:
    int CountAllPages();
    CPDF_Dictionary* FindPageInTree(CPDF_Dictionary* pages, int target);
    void CachePage(int index, const CPDF_Dictionary* page);

    // One step of the last descent through the page tree: the node left through Kids[kid],
    // whose pages are [first, ...) and whose own pages end before limit.
    struct DescentStep {
        CPDF_Dictionary* node;
        CPDF_Array* kids;
        CPDF_Dictionary* next;
        int kid;
        int level;
        int64_t first;
        int64_t limit;
    };

    CKV_AttachedDataList m_AttachedData;
    CPDF_IndirectObjects m_IndirectObjects;
    CPDF_Dictionary* m_pRootDict = nullptr;
    CPDF_Dictionary* m_pInfoDict = nullptr;
    CKV_BString m_FirstID;
    CKV_BString m_SecondID;
    CKV_TypedArray<uint32_t> m_PageList;
    // The last descent, from the root down; only indirect nodes are kept (they live as long
    // as the document), so that the next lookup of a later page starts where it can.
    std::vector<DescentStep> m_Descent;
    CPDF_DocPageData* m_pDocPage = nullptr;
    CPDF_DocRenderData* m_pDocRender = nullptr;
};

#endif
