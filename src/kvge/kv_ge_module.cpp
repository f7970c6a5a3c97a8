/*
 * Keeps one graphics module for the process behind a static pointer: it is built with its font
 * manager and Windows support, handed out as a raw pointer, and taken apart again in a fixed
 * order. Between creation and destruction callers share that object and what hangs off it; outside
 * that span the pointer is null. Two free helpers split packed ARGB colours for GDI use.
 */
#include "kvge/kv_ge_module.h"

#include "kvge/kv_font_manager.h"
#include "kvge/kv_win32_font_info.h"
#include "kvge/kv_win_support.h"

namespace {

CKV_GraphicsModule* g_graphicsModule = nullptr;

}  // namespace

void CKV_GraphicsModule::Create() {
    auto* module = new CKV_GraphicsModule;
    g_graphicsModule = module;
    if (!module) {
        return;
    }
    // Set before SetUpWindows, which hands over the system font info only when a font manager is
    // there.
    module->m_pFontManager = new CKV_FontManager;
    module->SetUpWindows();
}

CKV_GraphicsModule* CKV_GraphicsModule::Get() {
    return g_graphicsModule;
}

void CKV_GraphicsModule::Destroy() {
    CKV_GraphicsModule* module = g_graphicsModule;
    if (!module) {
        return;
    }
    delete module->m_pGlyphCaches;
    module->m_pGlyphCaches = nullptr;
    delete module->m_pFontManager;
    module->m_pFontManager = nullptr;
    module->TearDownWindows();
    delete module;
    g_graphicsModule = nullptr;
}

CKV_GlyphCacheTable* CKV_GraphicsModule::GlyphCaches() {
    if (!m_pGlyphCaches) {
        m_pGlyphCaches = new CKV_GlyphCacheTable;
    }
    return m_pGlyphCaches;
}

void CKV_GraphicsModule::SetUpWindows() {
    auto* support = new CKV_WindowsSupport;
    if (support) {
        OSVERSIONINFOA version = {};
        // GetVersionExA fails unless the structure's size is filled in first.
        version.dwOSVersionInfoSize = sizeof(version);
        GetVersionExA(&version);
        // Major version 5, Windows 2000, gives true; major version 4 gives false.
        support->m_bIsNT = version.dwMajorVersion > 4;
        support->m_Gdiplus.Load();
    }
    m_pWindowsSupport = support;
    if (m_pFontManager) {
        m_pFontManager->SetSystemFontInfo(new CWin32FontInfo);
    }
}

void CKV_GraphicsModule::TearDownWindows() {
    if (!m_pWindowsSupport) {
        return;
    }
    // GDI+ is neither shut down nor unloaded: it lives as long as the process.
    m_pWindowsSupport->m_DWrite.Shutdown();
    delete m_pWindowsSupport;
    m_pWindowsSupport = nullptr;
}

// For example, 0x80FF4020 splits into a = 128, r = 255, g = 64, b = 32.
void KV_SplitArgb(uint32_t argb, int& a, int& r, int& g, int& b) {
    a = static_cast<int>(argb >> 24);
    r = static_cast<int>((argb >> 16) & 0xFF);
    g = static_cast<int>((argb >> 8) & 0xFF);
    b = static_cast<int>(argb & 0xFF);
}

void KV_ArgbToColorref(uint32_t argb, int& a, KV_COLORREF& colorref) {
    int r, g, b;
    KV_SplitArgb(argb, a, r, g, b);
    colorref = KV_RGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
}
