#include "kvpdfapi/pdf_module_registry.h"

namespace {

CPDF_ModuleRegistry* g_pRegistry = nullptr;

// Replaces an installed module with a new one of type M.
template <class M, class Def>
void Install(Def*& slot)
{
    delete slot;
    slot = new M;
}

}  // namespace

CPDF_ModuleRegistry::CPDF_ModuleRegistry()
{
    m_pRenderModule = new CPDF_RenderModuleDef;
    m_pPageModule = new CPDF_PageModuleDef;
}

CPDF_ModuleRegistry::~CPDF_ModuleRegistry()
{
    delete m_pPageModule;
    delete m_pRenderModule;
}

void CPDF_ModuleRegistry::Create()
{
    g_pRegistry = new CPDF_ModuleRegistry;
}

CPDF_ModuleRegistry* CPDF_ModuleRegistry::Get()
{
    return g_pRegistry;
}

void CPDF_ModuleRegistry::Destroy()
{
    delete g_pRegistry;
    g_pRegistry = nullptr;
}

// The page and render layers are not part of this build yet: their do-nothing modules stand in.
void CPDF_ModuleRegistry::InitPageModule()
{
    Install<CPDF_PageModuleDef>(m_pPageModule);
}

void CPDF_ModuleRegistry::InitRenderModule()
{
    Install<CPDF_RenderModuleDef>(m_pRenderModule);
}
