// The page module: the process-wide font globals and stock colour spaces, and the page data of
// each document, whose caches make every font, font file, pattern, image, ICC profile and
// colour space of a document load once.
#ifndef KVPDFAPI_PDF_PAGE_MODULE_H
#define KVPDFAPI_PDF_PAGE_MODULE_H

#include "kvpdfapi/pdf_cmap.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_page_resources.h"

class CPDF_Dictionary;

// The fourteen standard fonts, by standard font index, each owned with its dictionary and
// empty until a stock font is asked for; and the CMaps of CID-keyed fonts.
class CPDF_FontGlobals : public CKV_Object {
public:
    static constexpr int kStockFontCount = 14;

    CPDF_FontGlobals() = default;
    // Each stock font's dictionary is released, then the font deleted and the slot emptied.
    ~CPDF_FontGlobals();
    CPDF_FontGlobals(const CPDF_FontGlobals&) = delete;
    CPDF_FontGlobals& operator=(const CPDF_FontGlobals&) = delete;

    struct StockFont {
        CPDF_Font* font = nullptr;
        CPDF_Dictionary* dict = nullptr;
    };
    StockFont m_StockFonts[kStockFontCount];
    CPDF_CMapManager m_CMapManager;
};

// One document's caches. Keys are the objects' addresses (the image stream's object number
// for images); every value stays valid until the page data is released.
class CPDF_DocPageData : public CKV_Object {
public:
    CPDF_DocPageData()
        : m_FontMap(10), m_ColorSpaceMap(10), m_PatternMap(10), m_ImageMap(10), m_IccProfileMap(10),
          m_FontFileMap(10) {}
    // Releases every cached value once: fonts, patterns, images, colour spaces, ICC profiles,
    // font files, in this order.
    ~CPDF_DocPageData();
    CPDF_DocPageData(const CPDF_DocPageData&) = delete;
    CPDF_DocPageData& operator=(const CPDF_DocPageData&) = delete;

    CKV_PtrMap m_FontMap;        // font dictionary -> CPDF_Font
    CKV_PtrMap m_ColorSpaceMap;  // colour space array -> CPDF_ColorSpace
    CKV_PtrMap m_PatternMap;     // pattern or shading object -> CPDF_Pattern
    CKV_PtrMap m_ImageMap;       // image stream's object number -> CPDF_Image
    CKV_PtrMap m_IccProfileMap;  // ICC stream -> CPDF_IccProfile
    CKV_PtrMap m_FontFileMap;    // font file stream -> CPDF_StreamAccess
    CKV_StringMap m_WindowsFontMap;  // system font request -> the font dictionary made for it
};

class CPDF_PageModule : public CPDF_PageModuleDef {
public:
    CPDF_PageModule() = default;
    ~CPDF_PageModule() override = default;

    CPDF_DocPageData* CreateDocData(CPDF_Document* doc) override;
    void ReleaseDoc(CPDF_Document* doc) override;
    CPDF_FontGlobals* GetFontGlobals() override { return &m_FontGlobals; }
    void ReloadCMaps() override { m_FontGlobals.m_CMapManager.ReloadAll(); }
    // The stock spaces of families 1 (gray), 2 (RGB), 3 (CMYK) and 11 (pattern); null for any
    // other family and until the colour spaces are part of the build.
    CPDF_ColorSpace* GetStockCS(int family) override;
    virtual int IsPageModule() { return 1; }

    CPDF_FontGlobals m_FontGlobals;
};

#endif
