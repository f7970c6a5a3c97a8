#include "kvcrt/kv_memory.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

void* SystemAllocate(KV_SystemAllocator*, size_t size, unsigned) {
    return std::malloc(size);
}

void* SystemAllocateDebug(KV_SystemAllocator*, size_t size, unsigned, const char*, int) {
    return std::malloc(size);
}

// realloc of size 0 frees the block and answers null; a caller told the call failed would
// free the block a second time, so a zero-size request keeps one byte.
void* SystemReallocate(KV_SystemAllocator*, void* block, size_t size, unsigned) {
    return std::realloc(block, size == 0 ? 1 : size);
}

void* SystemReallocateDebug(KV_SystemAllocator*, void* block, size_t size, unsigned, const char*, int) {
    return std::realloc(block, size == 0 ? 1 : size);
}

void SystemFree(KV_SystemAllocator*, void* block, unsigned) {
    std::free(block);
}

KV_SystemAllocator g_defaultSystemAllocator = {SystemAllocate, SystemAllocateDebug, SystemReallocate,
                                               SystemReallocateDebug, SystemFree};

// The manager counts sizes in int: a larger request through the interface is refused as a
// failed one, never cut down to its low bits.
bool RefusedByInterface(KV_AllocatorInterface* allocator, size_t size) {
    if (size <= INT_MAX) {
        return false;
    }
    allocator->manager->ReportFailure(0);
    return true;
}

void* InterfaceAllocateDebug(KV_AllocatorInterface* allocator, size_t size, const char* file, int line) {
    return RefusedByInterface(allocator, size) ? nullptr
                                               : allocator->manager->AllocateDebug(static_cast<int>(size), 0, file, line);
}

void* InterfaceAllocate(KV_AllocatorInterface* allocator, size_t size) {
    return RefusedByInterface(allocator, size) ? nullptr : allocator->manager->Allocate(static_cast<int>(size), 0);
}

void InterfaceFree(KV_AllocatorInterface* allocator, void* block) {
    allocator->manager->Free(block, 0);
}

// Constant-initialised: static objects may allocate before main.
constinit CKV_MemoryManager g_defaultManager = {
    &g_defaultSystemAllocator,
    nullptr,
    nullptr,
    nullptr,
    {InterfaceAllocateDebug, InterfaceAllocate, InterfaceFree, &g_defaultManager},
};

// Sizes at the entry points are signed; a negative one widens to an enormous request.
size_t Widen(int size) {
    return static_cast<size_t>(static_cast<ptrdiff_t>(size));
}

// The array rule: the byte size, or 0 when count or unit is 0 (no failure) or when the
// request is invalid (reported as a failure).
int ArrayBytes(int count, int unit, unsigned flags) {
    if (count == 0 || unit == 0) {
        return 0;
    }
    if (count < 0 || unit < 0 || INT_MAX / unit < count) {
        Mem_GetManager()->ReportFailure(flags);
        return 0;
    }
    return count * unit;
}

}  // namespace

void KV_AssertFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

void CKV_MemoryManager::ReportFailure(unsigned flags) {
    if (!(flags & KV_ALLOC_MAY_FAIL) && outOfMemoryHandler) {
        outOfMemoryHandler(this, handlerUserData);
    }
}

void* CKV_MemoryManager::Allocate(int size, unsigned flags) {
    void* result = systemAllocator->Allocate(systemAllocator, Widen(size), flags);
    if (hooks) {
        hooks->OnAllocate(this, result, Widen(size), flags);
    }
    if (!result) {
        ReportFailure(flags);
    }
    return result;
}

void* CKV_MemoryManager::AllocateDebug(int size, unsigned flags, const char* file, int line) {
    void* result = systemAllocator->AllocateDebug(systemAllocator, Widen(size), flags, file, line);
    if (hooks) {
        hooks->OnAllocateDebug(this, result, Widen(size), flags, file, line);
    }
    if (!result) {
        ReportFailure(flags);
    }
    return result;
}

void* CKV_MemoryManager::Reallocate(void* block, int size, unsigned flags) {
    void* result = systemAllocator->Reallocate(systemAllocator, block, Widen(size), flags);
    if (hooks) {
        hooks->OnReallocate(this, block, result, Widen(size), flags);
    }
    if (!result) {
        ReportFailure(flags);
    }
    return result;
}

void* CKV_MemoryManager::ReallocateDebug(void* block, int size, unsigned flags, const char* file, int line) {
    void* result = systemAllocator->ReallocateDebug(systemAllocator, block, Widen(size), flags, file, line);
    if (hooks) {
        hooks->OnReallocate(this, block, result, Widen(size), flags);
    }
    if (!result) {
        ReportFailure(flags);
    }
    return result;
}

void CKV_MemoryManager::Free(void* block, unsigned flags) {
    if (!block) {
        return;
    }
    if (hooks) {
        hooks->OnFree(this, block, flags);
    }
    systemAllocator->Free(systemAllocator, block, flags);
}

CKV_MemoryManager* Mem_GetManager() {
    return &g_defaultManager;
}

void* Mem_Allocate(int size, unsigned flags) {
    return Mem_GetManager()->Allocate(size, flags);
}

void* Mem_AllocateArray(int count, int unit, unsigned flags) {
    int bytes = ArrayBytes(count, unit, flags);
    return bytes ? Mem_GetManager()->Allocate(bytes, flags) : nullptr;
}

void* Mem_Reallocate(void* block, int size, unsigned flags) {
    if (!block) {
        return Mem_Allocate(size, flags);
    }
    return Mem_GetManager()->Reallocate(block, size, flags);
}

void* Mem_ReallocateArray(void* block, int count, int unit, unsigned flags) {
    int bytes = ArrayBytes(count, unit, flags);
    return bytes ? Mem_Reallocate(block, bytes, flags) : nullptr;
}

void Mem_Free(void* block, unsigned flags) {
    Mem_GetManager()->Free(block, flags);
}

void* CKV_Object::operator new(size_t size) noexcept {
    return Mem_GetManager()->Allocate(static_cast<int>(size), 0);
}

void CKV_Object::operator delete(void* block) noexcept {
    Mem_GetManager()->Free(block, 0);
}

void* CKV_Object::operator new[](size_t size) noexcept {
    return Mem_GetManager()->Allocate(static_cast<int>(size), 0);
}

void CKV_Object::operator delete[](void* block) noexcept {
    Mem_GetManager()->Free(block, 0);
}
