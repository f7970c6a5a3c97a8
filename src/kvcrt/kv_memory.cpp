#include "kvcrt/kv_memory.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/mman.h>

// Under AddressSanitizer every block comes from malloc, so the sanitizer sees each one.
#if defined(__SANITIZE_ADDRESS__)
#define KV_SMALL_BLOCK_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_SMALL_BLOCK_POOL 0
#endif
#endif
#ifndef KV_SMALL_BLOCK_POOL
#define KV_SMALL_BLOCK_POOL (UINTPTR_MAX > 0xFFFFFFFFu)
#endif

namespace {

#if KV_SMALL_BLOCK_POOL
// Small blocks (up to 256 bytes, in classes 16 bytes apart) come from a region of address
// space reserved once and cut into 64 KB runs of one class each. A freed block goes onto its
// class's free list and is never merged with its neighbours, so freeing a document's millions
// of small objects costs one push each. Larger blocks, and every block once the region is
// full or when it cannot be reserved, come from malloc. Memory of the pool is kept for reuse,
// not given back. One lock guards the lists: any thread may free any block.
class SmallBlockPool {
    // Held for a few instructions at a time, so a waiter spins rather than sleeps.
    class SpinLock {
    public:
        void lock() {
            while (m_flag.test_and_set(std::memory_order_acquire)) {
                while (m_flag.test(std::memory_order_relaxed)) {
                    std::this_thread::yield();
                }
            }
        }
        void unlock() { m_flag.clear(std::memory_order_release); }

    private:
        std::atomic_flag m_flag;
    };

public:
    static constexpr size_t kLargest = 256;

    // A block of at least `size` bytes (1 to kLargest), or null when the pool has no room.
    void* Allocate(size_t size) {
        const size_t cls = (size - 1) / kStep;
        std::lock_guard<SpinLock> lock(m_lock);
        if (FreeBlock* block = m_free[cls]) {
            m_free[cls] = block->next;
            // Freed blocks are mostly out of the cache by the time they come back: fetch the
            // next one now, so that the next request of the class does not wait for it.
            __builtin_prefetch(block->next, 1);
            return block;
        }
        if (m_bump[cls] == m_bumpEnd[cls] && !StartRun(cls)) {
            return nullptr;
        }
        void* block = reinterpret_cast<void*>(m_bump[cls]);
        m_bump[cls] += (cls + 1) * kStep;
        return block;
    }

    bool Owns(const void* block) const {
        const uintptr_t base = m_base.load(std::memory_order_acquire);
        return base != 0 && reinterpret_cast<uintptr_t>(block) - base < kRegionBytes;
    }

    // The usable size of a block the pool owns.
    size_t SizeOf(const void* block) const { return (m_runClass[RunOf(block)] + size_t{1}) * kStep; }

    void Free(void* block) {
        const size_t cls = m_runClass[RunOf(block)];
        FreeBlock* freed = static_cast<FreeBlock*>(block);
        std::lock_guard<SpinLock> lock(m_lock);
        freed->next = m_free[cls];
        m_free[cls] = freed;
    }

private:
    static constexpr size_t kStep = 16;
    static constexpr size_t kClasses = kLargest / kStep;
    static constexpr size_t kRunBytes = size_t{64} << 10;
    static constexpr size_t kCommitBytes = size_t{4} << 20;
    static constexpr size_t kRegionBytes = size_t{16} << 30;

    struct FreeBlock {
        FreeBlock* next;
    };

    size_t RunOf(const void* block) const {
        return (reinterpret_cast<uintptr_t>(block) - m_base.load(std::memory_order_relaxed)) / kRunBytes;
    }

    // Gives the class a fresh run; the region is reserved inaccessible and made writable a
    // few megabytes at a time, so only what is used counts against the system's memory.
    bool StartRun(size_t cls) {
        if (m_reserveFailed || m_used == kRegionBytes) {
            return false;
        }
        uintptr_t base = m_base.load(std::memory_order_relaxed);
        if (base == 0) {
            void* region = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (region == MAP_FAILED) {
                m_reserveFailed = true;
                return false;
            }
            base = reinterpret_cast<uintptr_t>(region);
            m_base.store(base, std::memory_order_release);
        }
        if (m_used == m_committed) {
            if (mprotect(reinterpret_cast<void*>(base + m_committed), kCommitBytes, PROT_READ | PROT_WRITE) != 0) {
                return false;
            }
            m_committed += kCommitBytes;
        }
        m_runClass[m_used / kRunBytes] = static_cast<uint8_t>(cls);
        m_bump[cls] = base + m_used;
        // The last block of a run ends at or before the run's end.
        m_bumpEnd[cls] = m_bump[cls] + kRunBytes / ((cls + 1) * kStep) * ((cls + 1) * kStep);
        m_used += kRunBytes;
        return true;
    }

    SpinLock m_lock;
    std::atomic<uintptr_t> m_base{0};
    bool m_reserveFailed = false;
    size_t m_used = 0;
    size_t m_committed = 0;
    FreeBlock* m_free[kClasses] = {};
    uintptr_t m_bump[kClasses] = {};
    uintptr_t m_bumpEnd[kClasses] = {};
    uint8_t m_runClass[kRegionBytes / kRunBytes] = {};
};

constinit SmallBlockPool g_smallBlocks;

void* SystemAllocate(KV_SystemAllocator*, size_t size, unsigned) {
    if (size != 0 && size <= SmallBlockPool::kLargest) {
        if (void* block = g_smallBlocks.Allocate(size)) {
            return block;
        }
    }
    return std::malloc(size);
}

// realloc of size 0 frees the block and answers null; a caller told the call failed would
// free the block a second time, so a zero-size request keeps one byte.
void* SystemReallocate(KV_SystemAllocator* table, void* block, size_t size, unsigned flags) {
    size = size == 0 ? 1 : size;
    if (!g_smallBlocks.Owns(block)) {
        return block ? std::realloc(block, size) : SystemAllocate(table, size, flags);
    }
    const size_t old = g_smallBlocks.SizeOf(block);
    if (size <= old) {
        return block;
    }
    void* moved = SystemAllocate(table, size, flags);
    if (moved) {
        std::memcpy(moved, block, old);
        g_smallBlocks.Free(block);
    }
    return moved;
}

void SystemFree(KV_SystemAllocator*, void* block, unsigned) {
    if (g_smallBlocks.Owns(block)) {
        g_smallBlocks.Free(block);
    } else {
        std::free(block);
    }
}
#else
void* SystemAllocate(KV_SystemAllocator*, size_t size, unsigned) {
    return std::malloc(size);
}

// realloc of size 0 frees the block and answers null; a caller told the call failed would
// free the block a second time, so a zero-size request keeps one byte.
void* SystemReallocate(KV_SystemAllocator*, void* block, size_t size, unsigned) {
    return std::realloc(block, size == 0 ? 1 : size);
}

void SystemFree(KV_SystemAllocator*, void* block, unsigned) {
    std::free(block);
}
#endif

void* SystemAllocateDebug(KV_SystemAllocator* table, size_t size, unsigned flags, const char*, int) {
    return SystemAllocate(table, size, flags);
}

void* SystemReallocateDebug(KV_SystemAllocator* table, void* block, size_t size, unsigned flags, const char*, int) {
    return SystemReallocate(table, block, size, flags);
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
