/*
 * Drives the one process-wide CPDF_ModuleRegistry through its static Create, Get and Destroy,
 * checking its defaults, its ownership of installed modules, its file paths and its security
 * handlers. Small fakes report back through pointers the tests own: one counts its deletions, the
 * other keeps the parameter it was made with. The registry is global state, so a test that creates
 * it destroys it before ending, and the first test relies on finding none at its start.
 */
#include "kvcodec/codec_registry.h"
#include "kvpdfapi/pdf_crypto.h"
#include "kvpdfapi/pdf_module.h"
#include "kvplatform/kv_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CountingPageModule : public CPDF_PageModuleDef {
public:
    explicit CountingPageModule(int* destroyed) : m_destroyed(destroyed) {}
    // Counting here makes a deletion by the registry visible without touching the freed module, so
    // the counter must outlive the registry.
    ~CountingPageModule() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

struct FakeHandler : CPDF_SecurityHandler {
    explicit FakeHandler(void* p) : param(p) {}
    bool OnInit(CPDF_Parser*, CPDF_Dictionary*) override { return true; }
    uint32_t GetPermissions() override { return 0; }
    bool IsOwner() override { return false; }
    bool GetCryptInfo(int&, const uint8_t*&, int&) override { return false; }
    CPDF_CryptoHandler* CreateCryptoHandler() override { return nullptr; }
    void* param;
};

// Matches the registry's factory callback; the new handler belongs to whoever looked it up, so the
// tests delete it.
CPDF_SecurityHandler* MakeFake(void* param) {
    return new FakeHandler(param);
}

}  // namespace

TEST(PdfModuleRegistry, LifecycleAndDefaults) {
    EXPECT_EQ(CPDF_ModuleRegistry::Get(), nullptr);
    CPDF_ModuleRegistry::Create();
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->m_FileBufSize, 512);
    EXPECT_EQ(registry->m_pMemoryManager, Mem_GetManager());
    ASSERT_NE(registry->GetPageModule(), nullptr);
    ASSERT_NE(registry->GetRenderModule(), nullptr);
    EXPECT_NE(registry->GetDebugModule(), nullptr);
    EXPECT_EQ(registry->GetPageModule()->CreateDocData(nullptr), nullptr);
    EXPECT_EQ(registry->GetRenderModule()->CreatePageCache(nullptr), nullptr);

    // Without a codec registry every codec is missing.
    EXPECT_EQ(registry->GetFlateModule(), nullptr);
    EXPECT_EQ(registry->GetFaxModule(), nullptr);
    CCodec_ModuleRegistry* codecs = CCodec_ModuleRegistry::Create();
    registry->SetCodecModule(codecs);
    // Equal pointers show that the getters pass on the codec registry's own modules rather than
    // making new ones.
    EXPECT_EQ(registry->GetFlateModule(), codecs->GetFlateModule());
    EXPECT_EQ(registry->GetJpegModule(), codecs->GetJpegModule());
    EXPECT_EQ(registry->GetIccModule(), codecs->GetIccModule());

    int destroyed = 0;
    // The first call replaces the default page module, which is not counted. The second deletes
    // the first counting module, giving 1, and Destroy deletes the last, giving 2.
    registry->SetPageModule(new CountingPageModule(&destroyed));
    registry->SetPageModule(new CountingPageModule(&destroyed));
    EXPECT_EQ(destroyed, 1);  // installing deletes the module installed before

    // No callbacks: neutral answers.
    EXPECT_EQ(registry->NotifyModuleNotAvailable("Eastern Asian Language Support"), 0);
    registry->ReportError(2, "Unsupported Blend Type");

    CPDF_ModuleRegistry::Destroy();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(CPDF_ModuleRegistry::Get(), nullptr);
    CPDF_ModuleRegistry::Destroy();  // nothing left: no effect
    CCodec_ModuleRegistry::Destroy(codecs);  // the PDF registry never frees it
}

TEST(PdfModuleRegistry, ModuleFilePaths) {
    CPDF_ModuleRegistry::Create();
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    const std::string program = KV_GetProgramFolder();
    EXPECT_EQ(std::string(registry->GetModuleFilePath("Eastern Asian Language Support", "KVPDFCJK.BIN").CStr()),
              program + "KVPDFCJK.BIN");

    registry->SetDefaultModuleFolder("/opt/kv/");
    EXPECT_STREQ(registry->GetModuleFilePath("Any", "a.bin").CStr(), "/opt/kv/a.bin");
    // Without a trailing slash one is added, so both spellings of the folder give the same path.
    registry->SetDefaultModuleFolder("/opt/kv");
    EXPECT_STREQ(registry->GetModuleFilePath("Any", "a.bin").CStr(), "/opt/kv/a.bin");

    registry->SetModulePath("Fonts", "/usr/share/kvfonts");
    registry->SetModulePath("Fonts", "/srv/fonts/");  // replaces the first folder
    EXPECT_STREQ(registry->GetModuleFilePath("Fonts", "f.bin").CStr(), "/srv/fonts/f.bin");
    // A module with no folder of its own falls back to the default folder.
    EXPECT_STREQ(registry->GetModuleFilePath("Other", "f.bin").CStr(), "/opt/kv/f.bin");
    CPDF_ModuleRegistry::Destroy();
}

TEST(PdfModuleRegistry, SecurityHandlersByFilterName) {
    CPDF_ModuleRegistry::Create();
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    EXPECT_EQ(registry->FindSecurityHandler("Foo"), nullptr);

    int parameter = 7;
    registry->RegisterSecurityHandler("Foo", MakeFake, &parameter);
    registry->RegisterSecurityHandler("Bar", MakeFake, nullptr);
    auto* foo = static_cast<FakeHandler*>(registry->FindSecurityHandler("Foo"));
    auto* bar = static_cast<FakeHandler*>(registry->FindSecurityHandler("Bar"));
    ASSERT_NE(foo, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(foo->param, &parameter);
    EXPECT_EQ(bar->param, nullptr);
    EXPECT_EQ(registry->FindSecurityHandler("foo"), nullptr);  // filter names are exact
    delete foo;
    delete bar;

    // A static can be used in the lambda without a capture, and only a lambda without captures
    // converts to a plain function pointer.
    static const char* missing = nullptr;
    registry->m_pMissingSecurityHandlerCallback = [](const char* name) { missing = name; };
    registry->NotifyMissingSecurityHandler("Baz");
    EXPECT_STREQ(missing, "Baz");
    CPDF_ModuleRegistry::Destroy();
}
