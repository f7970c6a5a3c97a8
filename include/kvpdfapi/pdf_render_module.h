// The render module, the per-document render data with its glyph cache table, and the
// per-page render caches.
#ifndef KVPDFAPI_PDF_RENDER_MODULE_H
#define KVPDFAPI_PDF_RENDER_MODULE_H

#include "kvpdfapi/pdf_module.h"
#include "kvplatform/kv_lock.h"

class CKV_GlyphCacheTable;

// An object a render cache owns and deletes through its virtual destructor.
class CPDF_RenderCacheObject : public CKV_Object {
public:
    virtual ~CPDF_RenderCacheObject() = default;
};

// A document's render data; the glyph caches of its fonts live in its table.
class CPDF_DocRenderData : public CKV_Object {
public:
    // Null when the record or its glyph cache table cannot be made.
    static CPDF_DocRenderData* Create();
    // Destroys the first cache's values, frees the second's, then deletes the glyph caches.
    ~CPDF_DocRenderData();
    CPDF_DocRenderData(const CPDF_DocRenderData&) = delete;
    CPDF_DocRenderData& operator=(const CPDF_DocRenderData&) = delete;

    CKV_GlyphCacheTable* GetGlyphCacheTable() const { return m_pGlyphCaches; }

    CKV_Lock m_Lock;
    CKV_GlyphCacheTable* m_pGlyphCaches = nullptr;
    CKV_PtrMap m_ObjectCache;  // values: CPDF_RenderCacheObject, destroyed on release
    CKV_PtrMap m_DataCache;    // values: plain memory blocks, freed on release

private:
    CPDF_DocRenderData() : m_ObjectCache(10), m_DataCache(10) {}
};

// One cached item of a page: two owned objects.
struct CPDF_PageCacheEntry : public CKV_Object {
    CPDF_RenderCacheObject* m_pFirst = nullptr;
    CPDF_RenderCacheObject* m_pSecond = nullptr;
};

class CPDF_PageRenderCache : public CKV_Object {
public:
    explicit CPDF_PageRenderCache(CPDF_Page* page) : m_pPage(page), m_EntryMap(10) {}
    // Deletes each entry's two objects and the entry.
    ~CPDF_PageRenderCache();
    CPDF_PageRenderCache(const CPDF_PageRenderCache&) = delete;
    CPDF_PageRenderCache& operator=(const CPDF_PageRenderCache&) = delete;

    CPDF_Page* GetPage() const { return m_pPage; }

    CPDF_Page* m_pPage;
    CKV_PtrMap m_EntryMap;  // key -> CPDF_PageCacheEntry
};

class CPDF_RenderModule : public CPDF_RenderModuleDef {
public:
    // Null when the module or its own render data cannot be made.
    static CPDF_RenderModule* Create();
    ~CPDF_RenderModule() override;

    CPDF_DocRenderData* CreateDocData(CPDF_Document* doc) override;
    void DestroyDocData(CPDF_DocRenderData* data) override;
    CPDF_DocRenderData* GetRenderData() override { return m_pRenderData; }
    CPDF_PageRenderCache* CreatePageCache(CPDF_Page* page) override;
    void DestroyPageCache(CPDF_PageRenderCache* cache) override;
    uint32_t* GetConfig() override { return &m_Config; }
    virtual int IsRenderModule() { return 1; }

    CPDF_DocRenderData* m_pRenderData = nullptr;
    uint32_t m_Config = 0;

private:
    CPDF_RenderModule() = default;
};

#endif
