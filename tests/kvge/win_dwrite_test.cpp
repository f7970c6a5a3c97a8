// The in-memory font loader and stream handed to DirectWrite, as plain objects.
#include "kvge/kv_win_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr IID kOtherIid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// The references must balance by the end: a loader left over here would still be returned by
// PeekShared in the later tests, and the shut-down test expects null there.
TEST(DWriteLoader, InterfacesAndReferenceCounts) {
    CDwFontFileLoader* loader = CDwFontFileLoader::GetShared();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(CDwFontFileLoader::PeekShared(), loader);
    EXPECT_EQ(CDwFontFileLoader::GetShared(), loader);  // shared: the count is now 2
    void* object = nullptr;
    EXPECT_EQ(loader->QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(loader));
    EXPECT_EQ(loader->QueryInterface(IID_IDWriteFontFileLoader, &object), S_OK);
    EXPECT_EQ(object, static_cast<IDWriteFontFileLoader*>(loader));
    // Preset to a non-null value, so the null check shows that a refused query clears the output
    // itself.
    object = loader;
    EXPECT_EQ(loader->QueryInterface(kOtherIid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(loader->QueryInterface(IID_IDWriteFontFileStream, &object), E_NOINTERFACE);
    // Two references from GetShared and two from the answered queries.
    EXPECT_EQ(loader->AddRef(), 5u);
    // Release returns the count that remains, so from 5 the four passes see 4, 3, 2 and 1, and one
    // reference is left for the checks below.
    for (ULONG left = 4; left > 0; left--) {
        EXPECT_EQ(loader->Release(), left);
    }
    EXPECT_EQ(CDwFontFileLoader::PeekShared(), loader);
    EXPECT_EQ(loader->Release(), 0u);  // deleted; the shared pointer goes with it
    EXPECT_EQ(CDwFontFileLoader::PeekShared(), nullptr);
}

TEST(DWriteLoader, StreamsFromKeys) {
    CDwFontFileLoader* loader = CDwFontFileLoader::GetShared();
    ASSERT_NE(loader, nullptr);
    // Its own address serves as a non-null filler that is never dereferenced; the failed call for
    // a null key has to replace it with null.
    IDWriteFontFileStream* stream = reinterpret_cast<IDWriteFontFileStream*>(&stream);
    EXPECT_EQ(loader->CreateStreamFromKey(nullptr, 10, &stream), E_FAIL);
    EXPECT_EQ(stream, nullptr);

    std::vector<uint8_t> font(1000);
    for (size_t i = 0; i < font.size(); i++) {
        font[i] = static_cast<uint8_t>(i);
    }
    // The key is the address of the font bytes and the key size their length. The reads below
    // return pointers into this same vector, so it must neither be resized nor destroyed while the
    // stream lives.
    ASSERT_EQ(loader->CreateStreamFromKey(font.data(), 1000, &stream), S_OK);
    ASSERT_NE(stream, nullptr);
    UINT64 size = 0;
    EXPECT_EQ(stream->GetFileSize(&size), S_OK);
    EXPECT_EQ(size, 1000u);
    UINT64 time = 7;
    EXPECT_EQ(stream->GetLastWriteTime(&time), E_NOTIMPL);
    EXPECT_EQ(time, 0u);
    void* object = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_IDWriteFontFileStream, &object), S_OK);
    EXPECT_EQ(object, static_cast<IDWriteFontFileStream*>(stream));
    EXPECT_EQ(stream->QueryInterface(IID_IDWriteFontFileLoader, &object), E_NOINTERFACE);
    EXPECT_EQ(stream->Release(), 1u);

    struct Case {
        UINT64 offset, length;
        bool ok;
    };
    // A read may end exactly at the end of the font, and an empty one may start there. In the last
    // two rows the 64-bit sum wraps: 10 plus the largest value gives 9, which is below 1000, so
    // comparing offset + length with the size would wrongly pass them.
    const Case cases[] = {
        {0, 1000, true},  {990, 10, true},     {990, 11, false}, {1000, 0, true},
        {1001, 0, false}, {10, ~UINT64{0}, false}, {~UINT64{0}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        // Both outputs start non-null, so a read that fails without clearing them is noticed.
        const void* start = &object;
        void* context = &object;
        HRESULT hr = stream->ReadFileFragment(&start, c.offset, c.length, &context);
        EXPECT_EQ(hr, c.ok ? S_OK : E_FAIL);
        EXPECT_EQ(start, c.ok ? font.data() + c.offset : nullptr);
        EXPECT_EQ(context, nullptr);
        stream->ReleaseFileFragment(context);
    }
    EXPECT_EQ(stream->Release(), 0u);  // the font data stays the caller's
    EXPECT_EQ(font[999], 999 % 256);
    loader->Release();
}

// A factory that counts what the shut-down does with it.
struct RecordingFactory : IDWriteFactory {
    IDWriteFontFileLoader* unregistered = nullptr;
    int releases = 0;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The factories live on the test's stack, so Release must not delete; it counts upwards and
    // the test reads the number of calls.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return static_cast<ULONG>(++releases); }
    HRESULT RegisterFontFileLoader(IDWriteFontFileLoader*) override { return S_OK; }
    HRESULT UnregisterFontFileLoader(IDWriteFontFileLoader* loader) override {
        unregistered = loader;
        // The shared loader exists while it is being unregistered.
        EXPECT_EQ(CDwFontFileLoader::PeekShared(), loader);
        return S_OK;
    }
};

TEST(DWriteSupport, ShutdownReleasesWhatItHolds) {
    CKV_DWriteSupport empty;
    empty.Shutdown();  // nothing created: nothing to do
    EXPECT_EQ(empty.m_pContext, nullptr);
    EXPECT_EQ(empty.m_pComObject, nullptr);

    // With keep 0 the shut-down unregisters the shared loader, with 1 it leaves that step out; the
    // factory and the COM object are released once either way.
    for (int keep = 0; keep <= 1; keep++) {
        SCOPED_TRACE(keep);
        RecordingFactory factory, com;
        CKV_DWriteSupport support;
        support.m_pContext = new CKV_DWriteContext;
        support.m_pContext->m_pFactory = &factory;
        support.m_pContext->m_bKeepLoader = keep;
        support.m_pComObject = &com;
        support.Shutdown();
        EXPECT_EQ(factory.unregistered != nullptr, keep == 0);
        EXPECT_EQ(factory.releases, 1);
        EXPECT_EQ(com.releases, 1);
        EXPECT_EQ(support.m_pContext, nullptr);
        EXPECT_EQ(support.m_pComObject, nullptr);
        // The loader made for the unregistration is gone again.
        EXPECT_EQ(CDwFontFileLoader::PeekShared(), nullptr);
    }
}

}  // namespace
