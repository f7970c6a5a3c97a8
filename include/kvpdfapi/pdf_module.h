// The process-wide registry of the PDF layer: codec access, installed modules, module file
// folders, host callbacks and extra security handlers.
#ifndef KVPDFAPI_PDF_MODULE_H
#define KVPDFAPI_PDF_MODULE_H

#include "kvcrt/kv_basic.h"

class CCodec_ModuleRegistry;
class CPDF_ColorSpace;
class CPDF_DocPageData;
class CPDF_DocRenderData;
class CPDF_Document;
class CPDF_FontGlobals;
class CPDF_Page;
class CPDF_PageRenderCache;
class CPDF_SecurityHandler;
class ICodec_FaxModule;
class ICodec_FlateModule;
class ICodec_IccModule;
class ICodec_JpegModule;

// The page layer's services; the defaults do nothing.
class CPDF_PageModuleDef : public CKV_Object {
public:
    virtual ~CPDF_PageModuleDef() = default;
    virtual CPDF_DocPageData* CreateDocData(CPDF_Document*) { return nullptr; }
    virtual void ReleaseDoc(CPDF_Document*) {}
    virtual CPDF_FontGlobals* GetFontGlobals() { return nullptr; }
    virtual void ReloadCMaps() {}
    virtual CPDF_ColorSpace* GetStockCS(int) { return nullptr; }
};

// The render layer's services; the defaults do nothing.
class CPDF_RenderModuleDef : public CKV_Object {
public:
    virtual ~CPDF_RenderModuleDef() = default;
    virtual CPDF_DocRenderData* CreateDocData(CPDF_Document*) { return nullptr; }
    virtual void DestroyDocData(CPDF_DocRenderData*) {}
    virtual CPDF_DocRenderData* GetRenderData() { return nullptr; }
    virtual CPDF_PageRenderCache* CreatePageCache(CPDF_Page*) { return nullptr; }
    virtual void DestroyPageCache(CPDF_PageRenderCache*) {}
    virtual void NoOp() {}
    virtual uint32_t* GetConfig() { return nullptr; }
};

// A debugging hook that does nothing; freed as plain memory.
class CPDF_DebugModuleDef : public CKV_Object {
public:
    void Trace() {}
};

// An object the host may attach; released through its own operation.
class IPDF_ModuleExtension {
public:
    virtual void Release() = 0;

protected:
    ~IPDF_ModuleExtension() = default;
};

using PDF_SecurityHandlerCreator = CPDF_SecurityHandler* (*)(void* param);

class CPDF_ModuleRegistry : public CKV_Object {
public:
    static void Create();
    static CPDF_ModuleRegistry* Get();
    static void Destroy();

    // Replace the page or render module, deleting the one installed before.
    void SetPageModule(CPDF_PageModuleDef* module);
    void SetRenderModule(CPDF_RenderModuleDef* module);
    // Install the page layer's and the render layer's modules (none when allocation fails).
    void InitPageModule();
    void InitRenderModule();
    CPDF_PageModuleDef* GetPageModule() const { return m_pPageModule; }
    CPDF_RenderModuleDef* GetRenderModule() const { return m_pRenderModule; }
    CPDF_DebugModuleDef* GetDebugModule() const { return m_pDebugModule; }

    void SetCodecModule(CCodec_ModuleRegistry* registry) { m_pCodecModule = registry; }
    CCodec_ModuleRegistry* GetCodecModule() const { return m_pCodecModule; }
    ICodec_FaxModule* GetFaxModule() const;
    ICodec_JpegModule* GetJpegModule() const;
    ICodec_IccModule* GetIccModule() const;
    ICodec_FlateModule* GetFlateModule() const;

    // Where a module's file lies: its registered folder, else the default folder, else the
    // program's own folder; one '/' between folder and file name.
    CKV_BString GetModuleFilePath(const CKV_BStringView& moduleName, const CKV_BStringView& fileName) const;
    void SetModulePath(const CKV_BStringView& moduleName, const CKV_BStringView& folder);
    void SetDefaultModuleFolder(const CKV_BStringView& folder) { m_DefaultFolder = folder; }

    // Non-zero when the host made the module available (look for it once more).
    int NotifyModuleNotAvailable(const char* moduleName) const;
    void ReportError(int code, const char* message) const;
    void NotifyMissingSecurityHandler(const char* filterName) const;

    // A new handler for a filter name, made by its registered creator; null when none.
    CPDF_SecurityHandler* FindSecurityHandler(const CKV_BStringView& filterName) const;
    // Registers a creator and the parameter it is called with (may be null).
    void RegisterSecurityHandler(const CKV_BStringView& filterName, PDF_SecurityHandlerCreator creator, void* param);

    int m_FileBufSize = 512;
    CCodec_ModuleRegistry* m_pCodecModule = nullptr;
    CPDF_RenderModuleDef* m_pRenderModule = nullptr;
    CPDF_PageModuleDef* m_pPageModule = nullptr;
    CPDF_DebugModuleDef* m_pDebugModule = nullptr;
    IPDF_ModuleExtension* m_pExtension = nullptr;
    int (*m_pModuleNotAvailableCallback)(const char* moduleName) = nullptr;
    void (*m_pErrorCallback)(int code, const char* message) = nullptr;
    void (*m_pMissingSecurityHandlerCallback)(const char* filterName) = nullptr;
    CKV_BString m_DefaultFolder;
    CKV_CompactStringMap m_ModulePathMap;
    CKV_StringMap m_SecurityHandlerMap;
    CKV_MemoryManager* m_pMemoryManager = nullptr;
    CKV_AttachedDataList m_AttachedData;
    CKV_Lock m_Lock;

private:
    CPDF_ModuleRegistry();
    ~CPDF_ModuleRegistry();
    void InitDefaultModules();
};

#endif
