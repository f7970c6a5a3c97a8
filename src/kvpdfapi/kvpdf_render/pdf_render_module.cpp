/*
 * Creates and destroys the data kept for rendering: one set per document, one held by the module
 * itself, and a cache per page. The caches hold raw pointers, so each destructor frees the values
 * before it empties the map.
 */
#include "kvpdfapi/pdf_render_module.h"

#include "kvge/kv_font_manager.h"
#include "../kvpdf_page/pdf_map_release.h"

CPDF_DocRenderData* CPDF_DocRenderData::Create() {
    auto* data = new CPDF_DocRenderData;
    if (!data) {
        return nullptr;
    }
    data->m_pGlyphCaches = new CKV_GlyphCacheTable;
    if (!data->m_pGlyphCaches) {
        delete data;
        return nullptr;
    }
    return data;
}

CPDF_DocRenderData::~CPDF_DocRenderData() {
    // Once the maps are emptied the pointers are lost, so this comes first. The data blocks are
    // untyped memory and go back through Mem_Free, not delete.
    PDF_ReleaseMapValues<CPDF_RenderCacheObject>(m_ObjectCache, [](CPDF_RenderCacheObject* object) { delete object; });
    PDF_ReleaseMapValues<void>(m_DataCache, [](void* block) { Mem_Free(block, 0); });
    delete m_pGlyphCaches;
    m_ObjectCache.RemoveAll();
    m_DataCache.RemoveAll();
}

CPDF_PageRenderCache::~CPDF_PageRenderCache() {
    PDF_ReleaseMapValues<CPDF_PageCacheEntry>(m_EntryMap, [](CPDF_PageCacheEntry* entry) {
        // An entry owns both of its parts, so they go before it.
        delete entry->m_pFirst;
        delete entry->m_pSecond;
        delete entry;
    });
    m_EntryMap.RemoveAll();
}

CPDF_RenderModule* CPDF_RenderModule::Create() {
    auto* module = new CPDF_RenderModule;
    if (!module) {
        return nullptr;
    }
    module->m_pRenderData = CPDF_DocRenderData::Create();
    if (!module->m_pRenderData) {
        delete module;
        return nullptr;
    }
    return module;
}

CPDF_RenderModule::~CPDF_RenderModule() {
    // The pointer is null when Create gives up halfway; deleting null does nothing.
    DestroyDocData(m_pRenderData);
}

CPDF_DocRenderData* CPDF_RenderModule::CreateDocData(CPDF_Document*) {
    return CPDF_DocRenderData::Create();
}

void CPDF_RenderModule::DestroyDocData(CPDF_DocRenderData* data) {
    delete data;
}

CPDF_PageRenderCache* CPDF_RenderModule::CreatePageCache(CPDF_Page* page) {
    return new CPDF_PageRenderCache(page);
}

void CPDF_RenderModule::DestroyPageCache(CPDF_PageRenderCache* cache) {
    delete cache;
}
