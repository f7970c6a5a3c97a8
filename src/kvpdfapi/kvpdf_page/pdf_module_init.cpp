// Installing the page and render modules. The page and render layers are not part of this
// build yet, so their do-nothing modules stand in.
#include "kvpdfapi/pdf_module.h"

void CPDF_ModuleRegistry::InitPageModule() {
    SetPageModule(new CPDF_PageModuleDef);
}

void CPDF_ModuleRegistry::InitRenderModule() {
    SetRenderModule(new CPDF_RenderModuleDef);
}
