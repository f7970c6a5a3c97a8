/*
 * Starts the watermark configuration tool, shows its one modal dialog and takes the libraries down
 * at exit. InitInstance first asks an instance already running to show itself and ends if one
 * answers, so the core is built only in the first instance. CreateCore has to succeed before the
 * dialog opens. InitInstance returns false on every path, so m_bCoreFailed is what tells a failed
 * start from a dialog that was closed.
 */
#include "kvtool/zpconfigtool_app.h"

#include "kvcodec/codec_registry.h"
#include "kvdialog/kv_resources.h"
#include "kvge/kv_ge_module.h"
#include "kvpdfapi/pdf_module.h"
#include "kvresources/kv_resource_ids.h"
#include "kvtool/single_instance.h"
#include "kvtool/watermark_config.h"

CZPConfToolApp::~CZPConfToolApp()
{
    // Teardown reverses CreateCore, so the codec registry outlives both modules that hold it.
    if (m_pPdfRegistry) {
        CPDF_ModuleRegistry::Destroy();
    }
    CKV_GraphicsModule::Destroy();
    if (m_pCodecRegistry) {
        CCodec_ModuleRegistry::Destroy(m_pCodecRegistry);
    }
}

// Codec registry, graphics module, PDF registry with the page and then the render module.
// The graphics module and the PDF registry hold the codec registry without owning it.
bool CZPConfToolApp::CreateCore()
{
    m_pCodecRegistry = CCodec_ModuleRegistry::Create();
    if (!m_pCodecRegistry) {
        return false;
    }
    CKV_GraphicsModule::Create();
    CKV_GraphicsModule* graphics = CKV_GraphicsModule::Get();
    if (!graphics) {
        return false;
    }
    graphics->SetCodecRegistry(m_pCodecRegistry);
    CPDF_ModuleRegistry::Create();
    m_pPdfRegistry = CPDF_ModuleRegistry::Get();
    if (!m_pPdfRegistry) {
        return false;
    }
    m_pPdfRegistry->SetCodecModule(m_pCodecRegistry);
    m_pPdfRegistry->InitPageModule();
    m_pPdfRegistry->InitRenderModule();
    return true;
}

bool CZPConfToolApp::InitInstance()
{
    const KV_DialogTemplate* mainTemplate = KV_FindDialogTemplate(IDD_WATERMARK_CONFIG);
    CKV_SingleInstance instance(KV_ToQString(mainTemplate->windowClass));
    if (instance.AskRunningInstanceToShow()) {
        return false;
    }
    instance.Listen();

    if (!CreateCore()) {
        m_bCoreFailed = true;
        return false;
    }
    CWatermarkConfig dialog;
    instance.SetWindow(&dialog);
    dialog.DoModal();
    return false;
}
