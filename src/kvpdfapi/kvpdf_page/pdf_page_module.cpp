/*
 * Sets up and tears down what the page layer caches. CreateDocData hands out an empty cache,
 * ReleaseDoc deletes it through the document that holds it, and the cache's destructor frees the
 * map values by kind. The stock fonts are shared by the module, so they go with the font globals
 * instead of with a document.
 */
#include "kvpdfapi/pdf_page_module.h"

#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "pdf_map_release.h"

namespace {

template <typename T>
void DeleteValues(const CKV_PtrMap& map) {
    PDF_ReleaseMapValues<T>(map, [](T* value) { delete value; });
}

}  // namespace

CPDF_FontGlobals::~CPDF_FontGlobals() {
    for (StockFont& slot : m_StockFonts) {
        if (slot.dict) {
            slot.dict->Release();
        }
        delete slot.font;
        slot = StockFont();
    }
}

CPDF_DocPageData::~CPDF_DocPageData() {
    DeleteValues<CPDF_Font>(m_FontMap);
    DeleteValues<CPDF_Pattern>(m_PatternMap);
    DeleteValues<CPDF_Image>(m_ImageMap);
    // Color spaces are given back through Release; the other maps' values are deleted outright.
    PDF_ReleaseMapValues<CPDF_ColorSpace>(m_ColorSpaceMap, [](CPDF_ColorSpace* space) { space->Release(); });
    DeleteValues<CPDF_IccProfile>(m_IccProfileMap);
    DeleteValues<CPDF_StreamAccess>(m_FontFileMap);
}

CPDF_DocPageData* CPDF_PageModule::CreateDocData(CPDF_Document*) {
    return new CPDF_DocPageData;
}

void CPDF_PageModule::ReleaseDoc(CPDF_Document* doc) {
    if (doc) {
        delete doc->GetPageData();
    }
}

CPDF_ColorSpace* CPDF_PageModule::GetStockCS(int) {
    return nullptr;
}
