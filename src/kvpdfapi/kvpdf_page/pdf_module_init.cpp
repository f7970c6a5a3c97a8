// Installing the page and render modules. A module that cannot be made leaves none, so that
// documents get no page or render data.
#include "kvpdfapi/pdf_page_module.h"
#include "kvpdfapi/pdf_render_module.h"

void CPDF_ModuleRegistry::InitPageModule() {
    SetPageModule(new CPDF_PageModule);
}

void CPDF_ModuleRegistry::InitRenderModule() {
    SetRenderModule(CPDF_RenderModule::Create());
}
