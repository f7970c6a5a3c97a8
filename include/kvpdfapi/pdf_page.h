// A PDF page: its dictionary, resources, page box, size after rotation, page matrix and
// transparency flags, and the render cache made for it. Its content is not parsed here.
#ifndef KVPDFAPI_PDF_PAGE_H
#define KVPDFAPI_PDF_PAGE_H

#include "kvcrt/kv_basic.h"

class CPDF_Dictionary;
class CPDF_Document;
class CPDF_Object;
class CPDF_PageRenderCache;
class CPDF_Stream;

// Transparency flags of a page or form.
constexpr uint32_t PDFTRANS_GROUP = 0x100;
constexpr uint32_t PDFTRANS_ISOLATED = 0x200;
constexpr uint32_t PDFTRANS_KNOCKOUT = 0x400;

// What a page and a form share: where the content comes from, its resources and flags, and the
// list of its page objects in content order.
class CPDF_PageObjectList : public CKV_Object {
public:
    CPDF_PageObjectList() : m_ObjectList(128) {}
    ~CPDF_PageObjectList();
    CPDF_PageObjectList(const CPDF_PageObjectList&) = delete;
    CPDF_PageObjectList& operator=(const CPDF_PageObjectList&) = delete;

    // Reads the Group dictionary: S /Transparency sets the group flag, then non-zero I and K
    // set isolated and knockout. Any other group sets nothing.
    void LoadTransparencyInfo();

    CPDF_Dictionary* m_pDict = nullptr;
    CPDF_Stream* m_pFormStream = nullptr;
    CPDF_Document* m_pDocument = nullptr;
    CPDF_Dictionary* m_pPageResources = nullptr;
    CPDF_Dictionary* m_pResources = nullptr;
    CKV_RealRect m_BBox;
    uint32_t m_Transparency = 0;
    CKV_PtrMap* m_pNameMap = nullptr;  // values: owned CKV_BString
    CKV_PointerList m_ObjectList;
    int m_bBlend = 0;
    int m_bOwnsObjects = 1;
    void* m_pParser = nullptr;
    int m_ParseState = 0;
};

class CPDF_Page : public CPDF_PageObjectList {
public:
    CPDF_Page() = default;
    // Hands the render cache back to the render module.
    ~CPDF_Page();

    // Reads the page dictionary (Resources, Rotate, MediaBox and CropBox inherited from the
    // page tree); with bMakeRenderCache asks the render module for a page cache. A null
    // dictionary gives a 100 by 100 page without resources.
    void Load(CPDF_Document* doc, CPDF_Dictionary* pageDict, int bMakeRenderCache = 1);

    // The matrix that maps page space onto the device rectangle (x, y, width, height) turned
    // by rotate quarter turns (taken modulo 4); untouched when the page has no area.
    void GetDisplayMatrix(CKV_AffineMatrix& matrix, int x, int y, int width, int height, int rotate) const;

    float GetPageWidth() const { return m_PageWidth; }
    float GetPageHeight() const { return m_PageHeight; }
    const CKV_RealRect& GetPageBBox() const { return m_BBox; }
    const CKV_AffineMatrix& GetPageMatrix() const { return m_PageMatrix; }
    CPDF_PageRenderCache* GetRenderCache() const { return m_pPageRender; }

    // Parents searched for an inherited key before the search gives up.
    static constexpr int kMaxInheritLevel = 999;

    float m_PageWidth = 0;
    float m_PageHeight = 0;
    CKV_AffineMatrix m_PageMatrix;
    CPDF_PageRenderCache* m_pPageRender = nullptr;

private:
    CPDF_Object* GetPageAttr(const CKV_BStringView& key) const;
};

#endif
