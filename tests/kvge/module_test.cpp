/*
 * Checks the lifetime of the global graphics module, the ownership of the system font info and the
 * unpacking of colour words. The first test expects Get to be null before Create and after
 * Destroy, so no other test in the process may leave a module behind. The second counts Release
 * calls on a stub, and the third splits one ARGB word in two ways.
 */
#include "kvge/kv_font_manager.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_win32_font_info.h"

#include <gtest/gtest.h>

TEST(GraphicsModule, CreateAndDestroyInOrder) {
    EXPECT_EQ(CKV_GraphicsModule::Get(), nullptr);
    CKV_GraphicsModule::Create();
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    ASSERT_NE(module, nullptr);
    ASSERT_NE(module->GetFontManager(), nullptr);
    EXPECT_EQ(module->GetFontManager()->GetMapper()->m_pFontMgr, module->GetFontManager());
    EXPECT_EQ(module->GetFontManager()->GetLibrary(), nullptr);  // opened on first use
    // The installed fonts reach the mapper through the Windows font info.
    EXPECT_NE(dynamic_cast<CWin32FontInfo*>(module->GetFontManager()->GetMapper()->GetSystemFontInfo()), nullptr);
    ASSERT_NE(module->m_pWindowsSupport, nullptr);
    EXPECT_EQ(module->m_pWindowsSupport->m_bIsNT, 1);
    EXPECT_EQ(module->m_pGlyphProvider, nullptr);
    EXPECT_EQ(module->GetCodecRegistry(), nullptr);

    EXPECT_EQ(module->m_pGlyphCaches, nullptr);
    // The field is null until this first call builds the table; later calls return the same one.
    CKV_GlyphCacheTable* caches = module->GlyphCaches();
    ASSERT_NE(caches, nullptr);
    EXPECT_EQ(module->GlyphCaches(), caches);

    module->TearDownWindows();
    EXPECT_EQ(module->m_pWindowsSupport, nullptr);
    module->TearDownWindows();  // nothing left: no effect
    // Sets the Windows support up again, so that Destroy runs with it in place.
    module->SetUpWindows();

    CKV_GraphicsModule::Destroy();
    EXPECT_EQ(CKV_GraphicsModule::Get(), nullptr);
    CKV_GraphicsModule::Destroy();  // safe without a module
}

TEST(GraphicsModule, SystemFontInfoIsReleasedWhenReplaced) {
    struct Info : IKV_SystemFontInfo {
        int* releases;
        explicit Info(int* r) : releases(r) {}
        // Counts instead of deleting, because both objects live on the stack and must outlast the
        // manager in the inner scope.
        void Release() override { ++*releases; }
        int EnumFonts(CKV_FontMapper*) override { return 1; }
        void* MapFont(int, int, int, int, const char*, int&) override { return nullptr; }
        void* GetFont(const char*) override { return nullptr; }
        uint32_t GetFontData(void*, uint32_t, uint8_t*, uint32_t) override { return 0; }
        int GetFaceName(void*, CKV_BString&) override { return 0; }
        int GetFontCharset(void*, int&) override { return 1; }
        void DeleteFont(void*) override {}
    };
    int first = 0, second = 0;
    Info a(&first), b(&second);
    {
        CKV_FontManager manager;
        manager.SetSystemFontInfo(&a);
        manager.SetSystemFontInfo(nullptr);  // ignored
        EXPECT_EQ(first, 0);
        manager.SetSystemFontInfo(&b);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
    }
    EXPECT_EQ(second, 1);  // the mapper releases it with the manager
}

TEST(GraphicsModule, ColorWords) {
    int a, r, g, b;
    KV_SplitArgb(0x80112233, a, r, g, b);
    EXPECT_EQ(a, 0x80);
    EXPECT_EQ(r, 0x11);
    EXPECT_EQ(g, 0x22);
    EXPECT_EQ(b, 0x33);
    KV_COLORREF colorref;
    KV_ArgbToColorref(0x80112233, a, colorref);
    EXPECT_EQ(a, 0x80);
    // A COLORREF has red in its low byte, so R 0x11 and B 0x33 trade places and the top byte is 0.
    EXPECT_EQ(colorref, 0x00332211u);
}
