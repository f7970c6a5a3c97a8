/*
 * Builds the set of codec modules as one object and takes it down again. Create and Destroy form a
 * pair: the registry owns its modules, so pointers to them end with it. A new module needs a line
 * in both functions.
 */
#include "kvcodec/codec_registry.h"

#include "codec/basic_module.h"
#include "codec/bmp_module.h"
#include "codec/fax_module.h"
#include "codec/flate_module.h"
#include "codec/gif_module.h"
#include "codec/icc_module.h"
#include "codec/jbig2_module.h"
#include "codec/jpeg_module.h"
#include "codec/jpx_module.h"
#include "codec/png_module.h"
#include "codec/tiff_module.h"

// The modules are made here at once rather than on first use, so a registry returned by Create has
// gone through the whole list.
CCodec_ModuleRegistry* CCodec_ModuleRegistry::Create() {
    auto* registry = new CCodec_ModuleRegistry;
    if (!registry) {
        return nullptr;
    }
    // The build order differs from the field order: Flate comes last.
    registry->m_pBasicModule = new CCodec_BasicModule;
    registry->m_pFaxModule = new CCodec_FaxModule;
    registry->m_pJpegModule = new CCodec_JpegModule;
    registry->m_pJpxModule = new CCodec_JpxModule;
    registry->m_pJbig2Module = new CCodec_Jbig2Module;
    registry->m_pIccModule = new CCodec_IccModule;
    registry->m_pPngModule = new CCodec_PngModule;
    registry->m_pGifModule = new CCodec_GifModule;
    registry->m_pBmpModule = new CCodec_BmpModule;
    registry->m_pTiffModule = new CCodec_TiffModule;
    registry->m_pFlateModule = new CCodec_FlateModule;
    return registry;
}

// The order is neither that of the fields nor that of Create: Flate, built last, goes fourth. The
// registry itself goes last because the module pointers are read from it.
void CCodec_ModuleRegistry::Destroy(CCodec_ModuleRegistry* registry) {
    if (!registry) {
        return;
    }
    // Deleting null does nothing, so modules that were never built are skipped.
    delete registry->m_pBasicModule;
    delete registry->m_pFaxModule;
    delete registry->m_pJpegModule;
    delete registry->m_pFlateModule;
    delete registry->m_pIccModule;
    delete registry->m_pJpxModule;
    delete registry->m_pJbig2Module;
    delete registry->m_pTiffModule;
    delete registry->m_pPngModule;
    delete registry->m_pGifModule;
    delete registry->m_pBmpModule;
    delete registry;
}
