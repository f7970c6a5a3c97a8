// The codec module registry: the one owner of every codec module, through which the graphics
// engine and the PDF layers reach them. Any module pointer may be null (its allocation failed).
#ifndef KVCODEC_CODEC_REGISTRY_H
#define KVCODEC_CODEC_REGISTRY_H

#include "kvcodec/codec_basic.h"
#include "kvcodec/codec_bmp.h"
#include "kvcodec/codec_fax.h"
#include "kvcodec/codec_flate.h"
#include "kvcodec/codec_gif.h"
#include "kvcodec/codec_icc.h"
#include "kvcodec/codec_jbig2.h"
#include "kvcodec/codec_jpeg.h"
#include "kvcodec/codec_jpx.h"
#include "kvcodec/codec_png.h"
#include "kvcodec/codec_tiff.h"

class CCodec_ModuleRegistry : public CKV_Object {
public:
    // Null when the registry itself cannot be allocated; a module that cannot be allocated
    // leaves its pointer null and the others are still built.
    static CCodec_ModuleRegistry* Create();
    // Deletes the modules and frees the registry; nothing for null.
    static void Destroy(CCodec_ModuleRegistry* registry);

    ICodec_BasicModule* GetBasicModule() const { return m_pBasicModule; }
    ICodec_FaxModule* GetFaxModule() const { return m_pFaxModule; }
    ICodec_JpegModule* GetJpegModule() const { return m_pJpegModule; }
    ICodec_JpxModule* GetJpxModule() const { return m_pJpxModule; }
    ICodec_Jbig2Module* GetJbig2Module() const { return m_pJbig2Module; }
    ICodec_IccModule* GetIccModule() const { return m_pIccModule; }
    ICodec_FlateModule* GetFlateModule() const { return m_pFlateModule; }
    ICodec_PngModule* GetPngModule() const { return m_pPngModule; }
    ICodec_GifModule* GetGifModule() const { return m_pGifModule; }
    ICodec_BmpModule* GetBmpModule() const { return m_pBmpModule; }
    ICodec_TiffModule* GetTiffModule() const { return m_pTiffModule; }

    // Puts another ICC module in place (tests use a stand-in) and returns the one it replaces,
    // which the caller then owns; Destroy deletes whichever module is in place.
    ICodec_IccModule* SetIccModule(ICodec_IccModule* module) {
        ICodec_IccModule* old = m_pIccModule;
        m_pIccModule = module;
        return old;
    }

private:
    CCodec_ModuleRegistry() = default;
    ~CCodec_ModuleRegistry() = default;

    ICodec_BasicModule* m_pBasicModule = nullptr;
    ICodec_FaxModule* m_pFaxModule = nullptr;
    ICodec_JpegModule* m_pJpegModule = nullptr;
    ICodec_JpxModule* m_pJpxModule = nullptr;
    ICodec_Jbig2Module* m_pJbig2Module = nullptr;
    ICodec_IccModule* m_pIccModule = nullptr;
    ICodec_FlateModule* m_pFlateModule = nullptr;
    ICodec_PngModule* m_pPngModule = nullptr;
    ICodec_GifModule* m_pGifModule = nullptr;
    ICodec_BmpModule* m_pBmpModule = nullptr;
    ICodec_TiffModule* m_pTiffModule = nullptr;
};

#endif
