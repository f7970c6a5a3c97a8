/*
 * Keeps the single registry through which PDF code reaches codecs, the page, render and debug
 * modules, module folders, callbacks and security handlers. Create must run before Get returns
 * anything, and after Destroy Get gives null again, so callers test the pointer. The codec getters
 * also answer null until a codec module is set. Security handlers are stored as creator functions,
 * which FindSecurityHandler calls by filter name.
 */
#include "kvpdfapi/pdf_module.h"

#include "kvcodec/codec_registry.h"
#include "kvplatform/kv_process.h"

namespace {

CPDF_ModuleRegistry* g_moduleRegistry = nullptr;

// A folder name kept in the map of module paths.
struct CKV_BStringHolder : public CKV_Object {
    CKV_BString m_String;
};

const char kHandlerParamPrefix[] = "_param_";

// Creators and their parameters share one map; the prefix keeps them apart, so a filter named
// Standard has its parameter under _param_Standard.
CKV_BString HandlerParamKey(const CKV_BStringView& filterName) {
    return CKV_BString(CKV_BStringView(kHandlerParamPrefix), filterName);
}

}  // namespace

CPDF_ModuleRegistry::CPDF_ModuleRegistry() : m_pMemoryManager(Mem_GetManager()) {
    InitDefaultModules();
}

CPDF_ModuleRegistry::~CPDF_ModuleRegistry() {
    int pos = m_ModulePathMap.GetStartPosition();
    while (pos) {
        delete static_cast<CKV_BStringHolder*>(m_ModulePathMap.GetNextValue(pos));
    }
    delete m_pPageModule;
    delete m_pRenderModule;
    delete m_pDebugModule;
    if (m_pExtension) {
        m_pExtension->Release();
    }
}

void CPDF_ModuleRegistry::InitDefaultModules() {
    m_pPageModule = new CPDF_PageModuleDef;
    m_pRenderModule = new CPDF_RenderModuleDef;
    m_pDebugModule = new CPDF_DebugModuleDef;
}

// Pair it with Destroy: a second Create replaces the pointer without deleting the earlier
// registry.
void CPDF_ModuleRegistry::Create() {
    g_moduleRegistry = new CPDF_ModuleRegistry;
}

CPDF_ModuleRegistry* CPDF_ModuleRegistry::Get() {
    return g_moduleRegistry;
}

// The pointer is cleared after the delete so that Get reports no registry instead of a dangling
// one.
void CPDF_ModuleRegistry::Destroy() {
    delete g_moduleRegistry;
    g_moduleRegistry = nullptr;
}

// Takes over the new module and deletes the current one, so pointers to the old module end here.
// The two must differ.
void CPDF_ModuleRegistry::SetPageModule(CPDF_PageModuleDef* module) {
    delete m_pPageModule;
    m_pPageModule = module;
}

void CPDF_ModuleRegistry::SetRenderModule(CPDF_RenderModuleDef* module) {
    delete m_pRenderModule;
    m_pRenderModule = module;
}

ICodec_FaxModule* CPDF_ModuleRegistry::GetFaxModule() const {
    return m_pCodecModule ? m_pCodecModule->GetFaxModule() : nullptr;
}

ICodec_JpegModule* CPDF_ModuleRegistry::GetJpegModule() const {
    return m_pCodecModule ? m_pCodecModule->GetJpegModule() : nullptr;
}

ICodec_IccModule* CPDF_ModuleRegistry::GetIccModule() const {
    return m_pCodecModule ? m_pCodecModule->GetIccModule() : nullptr;
}

ICodec_FlateModule* CPDF_ModuleRegistry::GetFlateModule() const {
    return m_pCodecModule ? m_pCodecModule->GetFlateModule() : nullptr;
}

// A folder registered for the module wins over the default folder, which wins over the program's
// own. A slash is added only when missing: /opt/x and a.dat give /opt/x/a.dat, as does /opt/x/.
CKV_BString CPDF_ModuleRegistry::GetModuleFilePath(const CKV_BStringView& moduleName,
                                                   const CKV_BStringView& fileName) const {
    CKV_BString folder;
    void* registered = nullptr;
    if (m_ModulePathMap.Lookup(moduleName, registered) && registered) {
        folder = static_cast<CKV_BStringHolder*>(registered)->m_String;
    } else if (!m_DefaultFolder.IsEmpty()) {
        folder = m_DefaultFolder;
    } else {
        // The program's own folder.
        std::string program = KV_GetProgramFolder();
        folder = CKV_BString(program.c_str(), static_cast<int>(program.size()));
    }
    if (folder.IsEmpty() || folder.CStr()[folder.GetLength() - 1] != '/') {
        folder += '/';
    }
    return CKV_BString(folder.AsView(), fileName);
}

void CPDF_ModuleRegistry::SetModulePath(const CKV_BStringView& moduleName, const CKV_BStringView& folder) {
    auto* holder = new CKV_BStringHolder;
    if (!holder) {
        return;
    }
    holder->m_String = folder;
    void* previous = nullptr;
    if (m_ModulePathMap.Lookup(moduleName, previous)) {
        delete static_cast<CKV_BStringHolder*>(previous);
    }
    // On failure the entry may still point at the holder deleted above, so the key is removed
    // along with the new holder.
    if (!m_ModulePathMap.SetAt(moduleName, holder)) {
        delete holder;
        m_ModulePathMap.RemoveKey(moduleName);
    }
}

int CPDF_ModuleRegistry::NotifyModuleNotAvailable(const char* moduleName) const {
    return m_pModuleNotAvailableCallback ? m_pModuleNotAvailableCallback(moduleName) : 0;
}

void CPDF_ModuleRegistry::ReportError(int code, const char* message) const {
    if (m_pErrorCallback) {
        m_pErrorCallback(code, message);
    }
}

void CPDF_ModuleRegistry::NotifyMissingSecurityHandler(const char* filterName) const {
    if (m_pMissingSecurityHandlerCallback) {
        m_pMissingSecurityHandlerCallback(filterName);
    }
}

// Runs the creator on each call that finds one. A null result can mean that no creator is
// registered under the name. The cast back to a function pointer mirrors the one in
// RegisterSecurityHandler.
CPDF_SecurityHandler* CPDF_ModuleRegistry::FindSecurityHandler(const CKV_BStringView& filterName) const {
    void* creator = nullptr;
    if (!m_SecurityHandlerMap.Lookup(filterName, creator) || !creator) {
        return nullptr;
    }
    void* param = nullptr;
    m_SecurityHandlerMap.Lookup(HandlerParamKey(filterName).AsView(), param);
    return reinterpret_cast<PDF_SecurityHandlerCreator>(creator)(param);
}

void CPDF_ModuleRegistry::RegisterSecurityHandler(const CKV_BStringView& filterName,
                                                  PDF_SecurityHandlerCreator creator, void* param) {
    if (void** slot = m_SecurityHandlerMap.GetValueSlot(filterName)) {
        *slot = reinterpret_cast<void*>(creator);
    }
    CKV_BString paramKey = HandlerParamKey(filterName);
    if (param) {
        if (void** slot = m_SecurityHandlerMap.GetValueSlot(paramKey.AsView())) {
            *slot = param;
        }
    } else {
        // Registering again without a parameter must drop the old one, or the new creator would be
        // called with it.
        m_SecurityHandlerMap.RemoveKey(paramKey.AsView());
    }
}
