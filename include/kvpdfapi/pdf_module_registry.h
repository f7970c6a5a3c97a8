// The process-wide registry of the PDF layer: the codec registry through which the layer reaches
// every image codec, and the installed page and render modules.
#ifndef KVPDFAPI_PDF_MODULE_REGISTRY_H
#define KVPDFAPI_PDF_MODULE_REGISTRY_H

#include "kvcrt/kv_memory.h"
#include "kvplatform/kv_lock.h"

class CCodec_ModuleRegistry;
class CPDF_Document;
class CPDF_Page;

// The page module's interface; every operation of the default does nothing.
class CPDF_PageModuleDef : public CKV_Object {
public:
    virtual ~CPDF_PageModuleDef() = default;
    virtual void* CreateDocData(CPDF_Document*) { return nullptr; }
    virtual void ReleaseDoc(CPDF_Document*) {}
    virtual void* GetFontGlobals() { return nullptr; }
    virtual void ReloadCMaps() {}
    virtual void* GetStockCS(int) { return nullptr; }
};

// The render module's interface; every operation of the default does nothing.
class CPDF_RenderModuleDef : public CKV_Object {
public:
    virtual ~CPDF_RenderModuleDef() = default;
    virtual void* CreateDocData(CPDF_Document*) { return nullptr; }
    virtual void DestroyDocData(void*) {}
    virtual void* GetRenderData() { return nullptr; }
    virtual void* CreatePageCache(CPDF_Page*) { return nullptr; }
    virtual void DestroyPageCache(void*) {}
    virtual void Reserved() {}
    virtual void* GetConfig() { return nullptr; }
};

class CPDF_ModuleRegistry : public CKV_Object {
public:
    // Makes the process-wide registry with the do-nothing modules (null when memory runs out).
    static void Create();
    static CPDF_ModuleRegistry* Get();
    // Destroys the process-wide registry and its modules; nothing when there is none.
    static void Destroy();

    // The codec registry is the application's; the PDF registry never frees it.
    void SetCodecModule(CCodec_ModuleRegistry* codecRegistry) { m_pCodecModule = codecRegistry; }
    CCodec_ModuleRegistry* GetCodecModule() const { return m_pCodecModule; }

    // Replace the page or the render module; an allocation failure leaves none installed.
    void InitPageModule();
    void InitRenderModule();
    CPDF_PageModuleDef* GetPageModule() const { return m_pPageModule; }
    CPDF_RenderModuleDef* GetRenderModule() const { return m_pRenderModule; }

    int GetFileBufferSize() const { return m_FileBufSize; }

private:
    CPDF_ModuleRegistry();
    ~CPDF_ModuleRegistry();

    int m_FileBufSize = 512;
    CCodec_ModuleRegistry* m_pCodecModule = nullptr;
    CPDF_RenderModuleDef* m_pRenderModule = nullptr;
    CPDF_PageModuleDef* m_pPageModule = nullptr;
    CKV_Lock m_Lock;
};

#endif
