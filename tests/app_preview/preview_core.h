// The document core as the tool brings it up for its previews (codecs, graphics module, PDF
// registry with the page and render modules), for the life of the object; the teardown forgets
// the fallback fonts first. For the tests, previewdump and the benchmark.
#ifndef TESTS_APP_PREVIEW_PREVIEW_CORE_H
#define TESTS_APP_PREVIEW_PREVIEW_CORE_H

#include "kvcodec/codec_registry.h"
#include "kvge/kv_ge_module.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpreview/kv_text_layout.h"

class KV_PreviewCore {
public:
    explicit KV_PreviewCore(bool pageModule = true)
    {
        m_codecs = CCodec_ModuleRegistry::Create();
        CKV_GraphicsModule::Create();
        CKV_GraphicsModule::Get()->SetCodecRegistry(m_codecs);
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(m_codecs);
        if (pageModule) {
            CPDF_ModuleRegistry::Get()->InitPageModule();
            CPDF_ModuleRegistry::Get()->InitRenderModule();
        }
    }
    ~KV_PreviewCore()
    {
        CWatermarkFontManager::ClearFallbackFonts();
        CPDF_ModuleRegistry::Destroy();
        CKV_GraphicsModule::Destroy();
        CCodec_ModuleRegistry::Destroy(m_codecs);
    }
    KV_PreviewCore(const KV_PreviewCore&) = delete;
    KV_PreviewCore& operator=(const KV_PreviewCore&) = delete;

private:
    CCodec_ModuleRegistry* m_codecs = nullptr;
};

#endif
