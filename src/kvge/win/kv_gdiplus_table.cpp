/*
 * Binds the GDI+ flat API at run time instead of linking to it. Load looks up each name of the
 * table by index and starts GDI+ once all of them are found. Drawing code reaches the result
 * through KV_LoadedGdiplusTable, which returns null when the graphics module, its Windows support
 * or a loaded GDI+ is absent.
 */
#include "kvge/kv_ge_module.h"
#include "kvge/kv_win_support.h"
#include "kvwin/kv_winbase.h"

// The list fixes the order, so index i names the function kept in m_Functions[i].
#define KV_GDIPLUS_NAME(name, params) #name,
const char* const g_GdiplusEntryNames[KV_GDIPLUS_ENTRY_COUNT] = {KV_GDIPLUS_ENTRIES(KV_GDIPLUS_NAME)};
#undef KV_GDIPLUS_NAME

void CKV_GdiplusTable::Load() {
    HMODULE module = LoadLibraryA("GDIPLUS.DLL");
    if (!module) {
        return;
    }
    m_hModule = module;
    for (int i = 0; i < KV_GDIPLUS_ENTRY_COUNT; i++) {
        m_Functions[i] = GetProcAddress(module, g_GdiplusEntryNames[i]);
        if (!m_Functions[i]) {
            // The library stays loaded, but the table is not used.
            m_hModule = nullptr;
            return;
        }
    }
    // The start-up token is not kept: GDI+ is never shut down.
    GdiplusStartupInput input = {1, nullptr, 0, 0};
    ULONG_PTR token = 0;
    KV_GDIP(*this, GdiplusStartup)(&token, &input, nullptr);
    // These two functions are optional: without them the GDI+ entries still work.
    HMODULE gdi32 = LoadLibraryA("GDI32.DLL");
    m_hGdi32Module = gdi32;
    if (gdi32) {
        m_pAddFontMemResourceEx = GetProcAddress(gdi32, "AddFontMemResourceEx");
        m_pRemoveFontMemResourceEx = GetProcAddress(gdi32, "RemoveFontMemResourceEx");
    }
}

const CKV_GdiplusTable* KV_GdiplusTable() {
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    return module && module->m_pWindowsSupport ? &module->m_pWindowsSupport->m_Gdiplus : nullptr;
}

const CKV_GdiplusTable* KV_LoadedGdiplusTable() {
    const CKV_GdiplusTable* table = KV_GdiplusTable();
    return table && table->IsLoaded() ? table : nullptr;
}

bool KV_IsGdiplusLoaded() {
    return KV_LoadedGdiplusTable() != nullptr;
}

bool KV_IsNTFamily() {
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    return module && module->m_pWindowsSupport && module->m_pWindowsSupport->m_bIsNT;
}
