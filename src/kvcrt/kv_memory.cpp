#include "kvcrt/kv_memory.h"

#include <algorithm>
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
#define KV_SMALL_BLOCK_POOL (!KV_ADDRESS_SANITIZER && UINTPTR_MAX > 0xFFFFFFFFu)

namespace {

#if KV_SMALL_BLOCK_POOL
// Small blocks (up to 256 bytes, in classes 16 bytes apart) come from a region of address
// space reserved once and cut into 64 KB runs of one class each. Each run keeps a bitmap of
// its free blocks beside it (not in the blocks), so freeing touches no freed memory and a run
// hands out its lowest free block first. A class allocates from one run until it is full, then
// from a run of its own that has room again, then from the lowest wholly free run of any class,
// then from a fresh run: after a large document is closed, the next one is laid out in order
// over the memory the first one left, not scattered over it. A request of exactly one run's
// size (an arena's block) takes a whole run, the lowest wholly free one or a fresh one, and
// gives it back to the runs wholly free. Other larger blocks, and every block once the region
// is full or when it cannot be reserved, come from malloc. Memory of the pool is kept for
// reuse, not given back. One lock guards the runs: any thread may free any block.
class SmallBlockPool {
    // Held for a few instructions at a time, so a waiter spins rather than sleeps. Taking a
    // free lock is one exchange, leaving it one store.
    class SpinLock {
    public:
        bool try_lock() { return !m_flag.test_and_set(std::memory_order_acquire); }
        void lock() {
            while (!try_lock()) {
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
    static constexpr size_t kRunBytes = size_t{64} << 10;

    // Whether the pool makes blocks of `size` bytes: 1 to kLargest.
    static bool Fits(size_t size) { return size - 1 < kLargest; }

    // A block of at least `size` bytes (1 to kLargest), or null when the pool has no room.
    // The rare cases leave the lock themselves, so that they are the last call of the path.
    void* Allocate(size_t size) {
        const size_t cls = (size - 1) / kStep;
        if (!m_lock.try_lock()) [[unlikely]] {
            return AllocateWaiting(cls);
        }
        return AllocateLocked(cls);
    }

    // Whether SlotOf is exact for every class and block start.
    static constexpr bool SlotsExact() {
        for (size_t cls = 0; cls < kClasses; ++cls) {
            for (uint32_t offset = 0; offset < kRunBytes; offset += kStep) {
                if (SlotOf(offset, cls) != offset / BlockBytes(cls)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The offset of a block within the region: below kRegionBytes exactly for the pool's
    // blocks. Before the region is reserved its base lies above every address, so that null
    // and every other block fall outside it with no test of their own.
    uintptr_t OffsetOf(const void* block) const {
        return reinterpret_cast<uintptr_t>(block) - m_base.load(std::memory_order_acquire);
    }
    // Whether an offset from OffsetOf is that of one of the pool's blocks.
    static bool Holds(uintptr_t offset) { return offset < kRegionBytes; }

    // The usable size of the pool's block at `offset`. A run changes class only when none of
    // its blocks is in use, so the class of a live block's run is stable.
    size_t SizeAt(uintptr_t offset) const {
        const Run& run = m_runs[offset / kRunBytes];
        return run.state == kWhole ? kRunBytes : BlockBytes(run.cls);
    }

    // A whole run (kRunBytes), or null when the pool has no room. It counts as a run of one
    // block in use, so that freeing it takes FreeAt's rare path, which gives it back.
    void* AllocateRun() {
        m_lock.lock();
        const uint32_t index = m_emptyCount > 0 ? TakeLowestEmpty() : StartRun();
        if (index == kNone) {
            m_lock.unlock();
            return nullptr;
        }
        Run& run = m_runs[index];
        run = {1, 1, 0, kWhole, 0, kNone, kNone};
        FreeBits(index)[0] = 0;
        const uintptr_t start = m_base.load(std::memory_order_relaxed) + index * kRunBytes;
        m_lock.unlock();
        return reinterpret_cast<void*>(start);
    }

    // Frees the pool's block at `offset`.
    void FreeAt(uintptr_t offset) {
        if (!m_lock.try_lock()) [[unlikely]] {
            return FreeWaiting(offset);
        }
        FreeLocked(offset);
    }

private:
    static constexpr size_t kStep = 16;
    static constexpr size_t kClasses = kLargest / kStep;

    void* AllocateLocked(size_t cls) {
        const Current& current = m_current[cls];
        Run& run = *current.run;
        if (run.live == run.blocks) [[unlikely]] {
            return Refill(cls);
        }
        void* block = Take(run, current);
        m_lock.unlock();
        return block;
    }

    [[gnu::noinline]] void* AllocateWaiting(size_t cls) {
        m_lock.lock();
        return AllocateLocked(cls);
    }

    void FreeLocked(uintptr_t offset) {
        const uint32_t index = static_cast<uint32_t>(offset / kRunBytes);
        Run& run = m_runs[index];
        const uint32_t slot = SlotOf(static_cast<uint32_t>(offset % kRunBytes), run.cls);
        const uint64_t bit = uint64_t{1} << (slot % 64);
        uint64_t& word = FreeBits(index)[slot / 64];
        KV_ASSERT(!(word & bit));  // a block freed twice
        word |= bit;
        run.hint = std::min<uint8_t>(run.hint, static_cast<uint8_t>(slot / 64));
        // The count is tested from a register: read back together with the state, it would
        // wait for the store just made. A run with none in use, its first free once full and
        // its last free take the rare path.
        const unsigned live = run.live;
        if (live - 2u >= run.blocks - 2u) [[unlikely]] {
            return FreeRare(index, live);
        }
        run.live = static_cast<uint16_t>(live - 1);
        m_lock.unlock();
    }

    [[gnu::noinline]] void FreeWaiting(uintptr_t offset) {
        m_lock.lock();
        FreeLocked(offset);
    }

    static constexpr size_t kCommitBytes = size_t{4} << 20;
    static constexpr size_t kRegionBytes = size_t{16} << 30;
    static constexpr size_t kMaxRuns = kRegionBytes / kRunBytes;
    static constexpr size_t kWords = kRunBytes / kStep / 64;
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uintptr_t kNoRegion = uintptr_t{1} << 63;

    enum State : uint8_t { kEmpty, kCurrent, kPartial, kFull, kWhole };

    // What the pool knows of one run. The records lie after the region, made writable with
    // the runs they describe: first every run's counts and links, side by side so that those
    // of the runs in use stay in the cache, then every run's bitmap of its free blocks.
    struct Run {
        uint16_t live;    // blocks in use
        uint16_t blocks;  // blocks the run holds
        uint8_t cls;
        State state;
        uint8_t hint;                  // no word of the run's free bits below this one has a bit set
        uint32_t prev, next;           // neighbours on the class's list of partial runs
    };
    // A class's current run, its bitmap, its first block and the class's block size. A class
    // with no run points at s_noRun, which counts as full.
    static inline Run s_noRun{};
    struct Current {
        Run* run = &s_noRun;
        uint64_t* free = nullptr;
        uintptr_t start = 0;
        size_t blockBytes = 0;
    };

    static constexpr size_t kRunRecordBytes = kMaxRuns * sizeof(Run);
    static constexpr size_t kRecordBytes = (kRunRecordBytes + kMaxRuns * kWords * 8 + 4095) / 4096 * 4096;

    // Bit set: the block is free.
    uint64_t* FreeBits(uint32_t index) const { return m_freeBits + size_t{index} * kWords; }

    static constexpr size_t BlockBytes(size_t cls) { return (cls + 1) * kStep; }

    // The block index of an offset within a run: offset / BlockBytes(cls) by a multiplication,
    // exact for every block start of a run.
    struct Reciprocals {
        uint64_t of[kClasses];
    };
    static constexpr Reciprocals kReciprocal = [] {
        Reciprocals table{};
        for (size_t cls = 0; cls < kClasses; ++cls) {
            table.of[cls] = uint64_t{0xFFFFFFFF} / (cls + 1) + 1;
        }
        return table;
    }();
    static constexpr uint32_t SlotOf(uint32_t offset, size_t cls) {
        return static_cast<uint32_t>((uint64_t{offset / kStep} * kReciprocal.of[cls]) >> 32);
    }
    // The lowest free block of the class's current run, which the caller knows to have one.
    static void* Take(Run& run, const Current& current) {
        uint64_t* free = current.free;
        unsigned w = run.hint;
        while (free[w] == 0) {
            ++w;
        }
        const uint64_t bits = free[w];
        free[w] = bits & (bits - 1);
        run.hint = static_cast<uint8_t>(w);
        ++run.live;
        const size_t slot = w * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
        return reinterpret_cast<void*>(current.start + slot * current.blockBytes);
    }

    // A block of a class whose current run is full (or which has none), or null; leaves the lock.
    [[gnu::noinline]] void* Refill(size_t cls) {
        void* block = nullptr;
        if (NextRun(cls) != kNone) {
            const Current& current = m_current[cls];
            block = Take(*current.run, current);
        }
        m_lock.unlock();
        return block;
    }

    // A free that may change the run's state: `live` is its count of blocks in use before it.
    // Leaves the lock.
    [[gnu::noinline]] void FreeRare(uint32_t index, unsigned live) {
        Run& run = m_runs[index];
        KV_ASSERT(live != 0);  // a block of a run with none in use
        run.live = static_cast<uint16_t>(live - 1);
        if (run.state == kWhole) {
            MarkEmpty(index);
        } else if (live == run.blocks && run.state == kFull) {
            PushPartial(index);
        } else if (live == 1 && run.state == kPartial) {
            UnlinkPartial(index);
            MarkEmpty(index);
        }
        m_lock.unlock();
    }

    // Makes a run with room the class's current one; the full one it replaces is left until
    // a block of it is freed.
    uint32_t NextRun(size_t cls) {
        Current& current = m_current[cls];
        if (current.run != &s_noRun) {
            current.run->state = kFull;
            current.run = &s_noRun;
        }
        uint32_t index = m_partial[cls];
        if (index != kNone) {
            UnlinkPartial(index);
        } else {
            index = m_emptyCount > 0 ? TakeLowestEmpty() : StartRun();
            if (index == kNone) {
                return kNone;
            }
            Run& run = m_runs[index];
            run.cls = static_cast<uint8_t>(cls);
            run.blocks = static_cast<uint16_t>(kRunBytes / BlockBytes(cls));
            run.live = 0;
            run.hint = 0;
            uint64_t* free = FreeBits(index);
            for (size_t w = 0; w < kWords; ++w) {
                const size_t first = w * 64;
                free[w] = first >= run.blocks        ? 0
                              : run.blocks - first >= 64 ? ~uint64_t{0}
                                                         : (uint64_t{1} << (run.blocks - first)) - 1;
            }
        }
        m_runs[index].state = kCurrent;
        current = {&m_runs[index], FreeBits(index), m_base.load(std::memory_order_relaxed) + index * kRunBytes,
                   BlockBytes(cls)};
        return index;
    }

    void PushPartial(uint32_t index) {
        Run& run = m_runs[index];
        run.state = kPartial;
        run.prev = kNone;
        run.next = m_partial[run.cls];
        if (run.next != kNone) {
            m_runs[run.next].prev = index;
        }
        m_partial[run.cls] = index;
    }

    void UnlinkPartial(uint32_t index) {
        Run& run = m_runs[index];
        (run.prev == kNone ? m_partial[run.cls] : m_runs[run.prev].next) = run.next;
        if (run.next != kNone) {
            m_runs[run.next].prev = run.prev;
        }
    }

    void MarkEmpty(uint32_t index) {
        m_runs[index].state = kEmpty;
        m_empty[index / 64] |= uint64_t{1} << (index % 64);
        m_emptyHint = std::min<uint32_t>(m_emptyHint, index / 64);
        ++m_emptyCount;
    }

    uint32_t TakeLowestEmpty() {
        while (m_empty[m_emptyHint] == 0) {
            ++m_emptyHint;
        }
        const uint64_t bits = m_empty[m_emptyHint];
        m_empty[m_emptyHint] = bits & (bits - 1);
        --m_emptyCount;
        return m_emptyHint * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
    }

    // Makes the pages holding [begin, end) writable.
    static bool MakeWritable(const void* begin, const void* end) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(begin) / 4096 * 4096;
        return mprotect(reinterpret_cast<void*>(from), reinterpret_cast<uintptr_t>(end) - from,
                        PROT_READ | PROT_WRITE) == 0;
    }

    // A run never used before, or kNone. The region and the records after it are reserved
    // inaccessible and made writable a few megabytes at a time, so only what is used counts
    // against the system's memory.
    uint32_t StartRun() {
        if (m_reserveFailed || m_used == kRegionBytes) {
            return kNone;
        }
        uintptr_t base = m_base.load(std::memory_order_relaxed);
        if (base == kNoRegion) {
            void* region = mmap(nullptr, kRegionBytes + kRecordBytes, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (region == MAP_FAILED) {
                m_reserveFailed = true;
                return kNone;
            }
            base = reinterpret_cast<uintptr_t>(region);
            m_runs = reinterpret_cast<Run*>(base + kRegionBytes);
            m_freeBits = reinterpret_cast<uint64_t*>(base + kRegionBytes + kRunRecordBytes);
            m_base.store(base, std::memory_order_release);
        }
        if (m_used == m_committed) {
            const uint32_t first = static_cast<uint32_t>(m_committed / kRunBytes);
            const uint32_t last = static_cast<uint32_t>((m_committed + kCommitBytes) / kRunBytes);
            if (mprotect(reinterpret_cast<void*>(base + m_committed), kCommitBytes, PROT_READ | PROT_WRITE) != 0 ||
                !MakeWritable(m_runs + first, m_runs + last) || !MakeWritable(FreeBits(first), FreeBits(last))) {
                return kNone;
            }
            m_committed += kCommitBytes;
        }
        const uint32_t index = static_cast<uint32_t>(m_used / kRunBytes);
        m_used += kRunBytes;
        return index;
    }

    SpinLock m_lock;
    std::atomic<uintptr_t> m_base{kNoRegion};
    Run* m_runs = nullptr;
    uint64_t* m_freeBits = nullptr;
    bool m_reserveFailed = false;
    size_t m_used = 0;
    size_t m_committed = 0;
    Current m_current[kClasses];
    uint32_t m_partial[kClasses] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    // Runs wholly free, one bit each; no word below m_emptyHint has a bit set.
    uint64_t m_empty[kMaxRuns / 64] = {};
    uint32_t m_emptyHint = 0;
    uint32_t m_emptyCount = 0;
};

static_assert(SmallBlockPool::SlotsExact());

constinit SmallBlockPool g_smallBlocks;

void* SystemAllocate(KV_SystemAllocator*, size_t size, unsigned) {
    if (SmallBlockPool::Fits(size)) {
        if (void* block = g_smallBlocks.Allocate(size)) {
            return block;
        }
    } else if (size == SmallBlockPool::kRunBytes) {
        if (void* run = g_smallBlocks.AllocateRun()) {
            return run;
        }
    }
    return std::malloc(size);
}

// realloc of size 0 frees the block and answers null; a caller told the call failed would
// free the block a second time, so a zero-size request keeps one byte.
void* SystemReallocate(KV_SystemAllocator* table, void* block, size_t size, unsigned flags) {
    size = size == 0 ? 1 : size;
    const uintptr_t offset = g_smallBlocks.OffsetOf(block);
    if (!SmallBlockPool::Holds(offset)) {
        return block ? std::realloc(block, size) : SystemAllocate(table, size, flags);
    }
    const size_t old = g_smallBlocks.SizeAt(offset);
    if (size <= old) {
        return block;
    }
    void* moved = SystemAllocate(table, size, flags);
    if (moved) {
        std::memcpy(moved, block, old);
        g_smallBlocks.FreeAt(offset);
    }
    return moved;
}

void SystemFree(KV_SystemAllocator*, void* block, unsigned) {
    const uintptr_t offset = g_smallBlocks.OffsetOf(block);
    if (SmallBlockPool::Holds(offset)) {
        g_smallBlocks.FreeAt(offset);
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
    if (count < 0 || unit < 0 || int64_t{count} * unit > INT_MAX) {
        Mem_GetManager()->ReportFailure(flags);
        return 0;
    }
    return count * unit;
}

// The manager's Allocate and Free through its system allocator and hooks, whichever they are.
[[gnu::noinline]] void* AllocateGeneral(CKV_MemoryManager* manager, int size, unsigned flags) {
    KV_SystemAllocator* system = manager->systemAllocator;
    void* result = system == &g_defaultSystemAllocator ? SystemAllocate(system, Widen(size), flags)
                                                       : system->Allocate(system, Widen(size), flags);
    if (manager->hooks) [[unlikely]] {
        manager->hooks->OnAllocate(manager, result, Widen(size), flags);
    }
    if (!result) [[unlikely]] {
        manager->ReportFailure(flags);
    }
    return result;
}

[[gnu::noinline]] void FreeGeneral(CKV_MemoryManager* manager, void* block, unsigned flags) {
    if (!block) {
        return;
    }
    if (manager->hooks) [[unlikely]] {
        manager->hooks->OnFree(manager, block, flags);
    }
    KV_SystemAllocator* system = manager->systemAllocator;
    if (system == &g_defaultSystemAllocator) {
        SystemFree(system, block, flags);
    } else {
        system->Free(system, block, flags);
    }
}

#if KV_SMALL_BLOCK_POOL
// Whether the manager's requests go straight to the default system allocator.
bool Plain(const CKV_MemoryManager* manager) {
    return manager->systemAllocator == &g_defaultSystemAllocator && !manager->hooks;
}

#endif

// The bodies of the manager's Allocate and Free, inlined into the core's entry points: a small
// block of a plain manager is made or freed by the pool in place, with no call in between.
[[gnu::always_inline]] inline void* AllocateThrough(CKV_MemoryManager* manager, int size, unsigned flags) {
#if KV_SMALL_BLOCK_POOL
    const size_t bytes = Widen(size);
    if (SmallBlockPool::Fits(bytes) && Plain(manager)) [[likely]] {
        if (void* block = g_smallBlocks.Allocate(bytes)) [[likely]] {
            return block;
        }
    }
#endif
    return AllocateGeneral(manager, size, flags);
}

[[gnu::always_inline]] inline void FreeThrough(CKV_MemoryManager* manager, void* block, unsigned flags) {
#if KV_SMALL_BLOCK_POOL
    const uintptr_t offset = g_smallBlocks.OffsetOf(block);
    if (SmallBlockPool::Holds(offset) && Plain(manager)) [[likely]] {
        g_smallBlocks.FreeAt(offset);
        return;
    }
#endif
    FreeGeneral(manager, block, flags);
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
    return AllocateThrough(this, size, flags);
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
    FreeThrough(this, block, flags);
}

CKV_MemoryManager* Mem_GetManager() {
    return &g_defaultManager;
}

void* Mem_Allocate(int size, unsigned flags) {
    return AllocateThrough(&g_defaultManager, size, flags);
}

void* Mem_AllocateArray(int count, int unit, unsigned flags) {
    int bytes = ArrayBytes(count, unit, flags);
    return bytes ? AllocateThrough(&g_defaultManager, bytes, flags) : nullptr;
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
    FreeThrough(&g_defaultManager, block, flags);
}

void* CKV_Object::operator new(size_t size) noexcept {
    return AllocateThrough(&g_defaultManager, static_cast<int>(size), 0);
}

void CKV_Object::operator delete(void* block) noexcept {
    FreeThrough(&g_defaultManager, block, 0);
}

void* CKV_Object::operator new[](size_t size) noexcept {
    return AllocateThrough(&g_defaultManager, static_cast<int>(size), 0);
}

void CKV_Object::operator delete[](void* block) noexcept {
    FreeThrough(&g_defaultManager, block, 0);
}
