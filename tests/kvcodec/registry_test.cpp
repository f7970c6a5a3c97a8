/*
 * Pins down how the codec registry creates and destroys its modules: which objects exist, in what
 * order they are built, and in what order they go. Build order is found by failing one allocation
 * at a time and seeing which module is absent. Teardown order is found by recording freed blocks
 * through the memory manager's hooks. Both orders are written out in the tests, so changing either
 * in the registry means changing it here.
 */
#include "kvcodec/codec_registry.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum Module { Basic, Fax, Jpeg, Jpx, Jbig2, Icc, Flate, Png, Gif, Bmp, Tiff, kModules };

// Returns plain addresses so that modules of unrelated types can be compared in one loop. A new
// enumerator without a case here gives null and fails the first test.
const void* ModuleOf(const CCodec_ModuleRegistry* registry, int module) {
    switch (module) {
        case Basic: return registry->GetBasicModule();
        case Fax: return registry->GetFaxModule();
        case Jpeg: return registry->GetJpegModule();
        case Jpx: return registry->GetJpxModule();
        case Jbig2: return registry->GetJbig2Module();
        case Icc: return registry->GetIccModule();
        case Flate: return registry->GetFlateModule();
        case Png: return registry->GetPngModule();
        case Gif: return registry->GetGifModule();
        case Bmp: return registry->GetBmpModule();
        case Tiff: return registry->GetTiffModule();
        default: return nullptr;
    }
}

TEST(CodecRegistry, CreateBuildsEveryModule) {
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ASSERT_NE(registry, nullptr);
    for (int m = 0; m < kModules; ++m) {
        EXPECT_NE(ModuleOf(registry, m), nullptr) << "module " << m;
    }
    // The modules that keep a last-error text start with an empty one.
    EXPECT_STREQ(registry->GetPngModule()->GetLastError(), "");
    EXPECT_STREQ(registry->GetGifModule()->GetLastError(), "");
    EXPECT_STREQ(registry->GetBmpModule()->GetLastError(), "");
    CCodec_ModuleRegistry::Destroy(registry);
    // Destroying null must be accepted.
    CCodec_ModuleRegistry::Destroy(nullptr);
}

// Failing the n-th allocation leaves exactly the module built n-th without its object.
TEST(CodecRegistry, ModulesAreBuiltInOrderAndAFailedOneIsSkipped) {
    const int buildOrder[] = {Basic, Fax, Jpeg, Jpx, Jbig2, Icc, Png, Gif, Bmp, Tiff, Flate};
    {
        // The first allocation is the registry itself, so without it there is nothing to return.
        CKV_FailingAllocatorScope failing(1);
        EXPECT_EQ(CCodec_ModuleRegistry::Create(), nullptr);
    }
    for (int step = 0; step < kModules; ++step) {
        CCodec_ModuleRegistry* registry;
        {
            // Allocation 1 is the registry, so module step is allocation 2 + step: step 6 fails
            // the eighth and Png is absent. This holds only while each module takes one allocation
            // as it is built.
            CKV_FailingAllocatorScope failing(2 + step);
            registry = CCodec_ModuleRegistry::Create();
        }
        ASSERT_NE(registry, nullptr);
        for (int m = 0; m < kModules; ++m) {
            // Checks both directions: the chosen module is null and all others exist.
            EXPECT_EQ(ModuleOf(registry, m) == nullptr, m == buildOrder[step]) << "step " << step << " module " << m;
        }
        // Teardown must also cope with a registry that lacks a module.
        CCodec_ModuleRegistry::Destroy(registry);
    }
}

// The free hook has no parameter for test data, so it finds its list here.
std::vector<void*>* g_freed = nullptr;

void NoteAllocate(CKV_MemoryManager*, void*, size_t, unsigned) {}
void NoteAllocateDebug(CKV_MemoryManager*, void*, size_t, unsigned, const char*, int) {}
void NoteReallocate(CKV_MemoryManager*, void*, void*, size_t, unsigned) {}
void NoteFree(CKV_MemoryManager*, void* block, unsigned) {
    g_freed->push_back(block);
}

TEST(CodecRegistry, DestroyDeletesModulesInTeardownOrderThenTheRegistry) {
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ASSERT_NE(registry, nullptr);
    const int teardownOrder[] = {Basic, Fax, Jpeg, Flate, Icc, Jpx, Jbig2, Tiff, Png, Gif, Bmp};
    std::vector<const void*> expected;
    for (int m : teardownOrder) {
        // Addresses are collected beforehand, because the registry can't be asked once it is
        // destroyed.
        expected.push_back(ModuleOf(registry, m));
    }
    expected.push_back(registry);

    std::vector<void*> freed;
    g_freed = &freed;
    KV_AllocationHooks hooks = {NoteAllocate, NoteAllocateDebug, NoteReallocate, NoteFree};
    Mem_GetManager()->hooks = &hooks;
    CCodec_ModuleRegistry::Destroy(registry);
    // Taken out right after Destroy(), since the hooks and the list are locals of this test.
    Mem_GetManager()->hooks = nullptr;
    g_freed = nullptr;

    // Module objects may free storage of their own first; the objects themselves go in order.
    std::vector<const void*> objects;
    for (void* block : freed) {
        if (std::find(expected.begin(), expected.end(), block) != expected.end()) {
            objects.push_back(block);
        }
    }
    // A block missing, freed twice or out of turn makes the lists differ.
    EXPECT_EQ(objects, expected);
}

}  // namespace
