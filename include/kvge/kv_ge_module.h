// The process-wide graphics engine object.
#ifndef KVGE_KV_GE_MODULE_H
#define KVGE_KV_GE_MODULE_H

#include "kvcrt/kv_basic.h"
#include "kvge/kv_win_support.h"
#include "kvplatform/kv_wintypes.h"

class CCodec_ModuleRegistry;
class CKV_FontManager;
class CKV_GlyphCacheTable;
class IKV_GlyphProvider;


class CKV_GraphicsModule : public CKV_Object {
public:
    // Builds the singleton: the font manager, then the platform support data.
    static void Create();
    static CKV_GraphicsModule* Get();
    // Destroys the singleton, if any: glyph caches, font manager, platform data.
    static void Destroy();

    // The glyph cache table, made on first use (null when it cannot be made).
    CKV_GlyphCacheTable* GlyphCaches();

    CCodec_ModuleRegistry* GetCodecRegistry() const { return m_pCodecRegistry; }
    void SetCodecRegistry(CCodec_ModuleRegistry* registry) { m_pCodecRegistry = registry; }
    CKV_FontManager* GetFontManager() const { return m_pFontManager; }
    CKV_Lock* GetEngineLock() { return &m_EngineLock; }

    // Makes the platform support data (NT-family flag, GDI+ table, DirectWrite record; see
    // kvge/kv_win_support.h) and gives the font mapper its system font information.
    void SetUpWindows();
    // Shuts DirectWrite support down and frees the platform data; GDI+ stays loaded.
    void TearDownWindows();

    CKV_GlyphCacheTable* m_pGlyphCaches = nullptr;
    // Serialises the font engine work; bitmap code never takes it.
    CKV_Lock m_EngineLock;
    IKV_GlyphProvider* m_pGlyphProvider = nullptr;
    CKV_FontManager* m_pFontManager = nullptr;
    CCodec_ModuleRegistry* m_pCodecRegistry = nullptr;
    CKV_WindowsSupport* m_pWindowsSupport = nullptr;
};

// The four channels of an ARGB word.
void KV_SplitArgb(uint32_t argb, int& a, int& r, int& g, int& b);
// The alpha of an ARGB word and its colour as a COLORREF (0x00BBGGRR).
void KV_ArgbToColorref(uint32_t argb, int& a, KV_COLORREF& colorref);

#endif
