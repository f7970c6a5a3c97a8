// The core memory manager: every core allocation goes through these entry points.
#ifndef KVCRT_KV_MEMORY_H
#define KVCRT_KV_MEMORY_H

#include "kv_system.h"

// The caller handles a null result itself: the out-of-memory handler is not called.
constexpr unsigned KV_ALLOC_MAY_FAIL = 1;

struct CKV_MemoryManager;

struct KV_SystemAllocator {
    void* (*Allocate)(KV_SystemAllocator* table, size_t size, unsigned flags);
    void* (*AllocateDebug)(KV_SystemAllocator* table, size_t size, unsigned flags, const char* file, int line);
    void* (*Reallocate)(KV_SystemAllocator* table, void* block, size_t size, unsigned flags);
    void* (*ReallocateDebug)(KV_SystemAllocator* table, void* block, size_t size, unsigned flags, const char* file,
                             int line);
    void (*Free)(KV_SystemAllocator* table, void* block, unsigned flags);
};

struct KV_AllocationHooks {
    void (*OnAllocate)(CKV_MemoryManager* manager, void* result, size_t size, unsigned flags);
    void (*OnAllocateDebug)(CKV_MemoryManager* manager, void* result, size_t size, unsigned flags, const char* file,
                            int line);
    void (*OnReallocate)(CKV_MemoryManager* manager, void* block, void* result, size_t size, unsigned flags);
    void (*OnFree)(CKV_MemoryManager* manager, void* block, unsigned flags);
};

// An allocator as a plain record, for code that takes one; every call uses flags 0.
struct KV_AllocatorInterface {
    void* (*AllocateDebug)(KV_AllocatorInterface* allocator, size_t size, const char* file, int line);
    void* (*Allocate)(KV_AllocatorInterface* allocator, size_t size);
    void (*Free)(KV_AllocatorInterface* allocator, void* block);
    CKV_MemoryManager* manager;
};

using KV_OutOfMemoryHandler = void (*)(CKV_MemoryManager* manager, void* userData);

struct CKV_MemoryManager {
    KV_SystemAllocator* systemAllocator;
    KV_AllocationHooks* hooks;
    KV_OutOfMemoryHandler outOfMemoryHandler;
    void* handlerUserData;
    KV_AllocatorInterface allocatorInterface;

    void* Allocate(int size, unsigned flags);
    void* AllocateDebug(int size, unsigned flags, const char* file, int line);
    void* Reallocate(void* block, int size, unsigned flags);
    void* ReallocateDebug(void* block, int size, unsigned flags, const char* file, int line);
    void Free(void* block, unsigned flags);

    // Called for a failed request unless the caller passed KV_ALLOC_MAY_FAIL.
    void ReportFailure(unsigned flags);
};

CKV_MemoryManager* Mem_GetManager();

void* Mem_Allocate(int size, unsigned flags);
void* Mem_AllocateArray(int count, int unit, unsigned flags);
void* Mem_Reallocate(void* block, int size, unsigned flags);
void* Mem_ReallocateArray(void* block, int count, int unit, unsigned flags);
void Mem_Free(void* block, unsigned flags);

// Typed helpers over the array entry points, for the common "count of T" request.
template <typename T>
inline T* Mem_AllocateTyped(int count, unsigned flags = 0) {
    return static_cast<T*>(Mem_AllocateArray(count, static_cast<int>(sizeof(T)), flags));
}
template <typename T>
inline T* Mem_ReallocateTyped(T* block, int count, unsigned flags = 0) {
    return static_cast<T*>(Mem_ReallocateArray(block, count, static_cast<int>(sizeof(T)), flags));
}

// Root class of the core's classes: objects are allocated through the memory manager,
// and allocation answers null on failure instead of throwing.
class CKV_Object {
public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
    static void* operator new[](size_t size) noexcept;
    static void operator delete[](void* block) noexcept;
    // Placement form, for objects built in storage their owner already has.
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
};

#endif
