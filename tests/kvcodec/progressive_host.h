// A host for the progressive GIF and BMP modules: it holds a whole file and feeds it as the
// decoder asks, first up to a split offset, then in chunks of a fixed size.
#ifndef TESTS_KVCODEC_PROGRESSIVE_HOST_H
#define TESTS_KVCODEC_PROGRESSIVE_HOST_H

#include "codec_oracle.h"
#include "kvcrt/kv_memory.h"

#include <algorithm>
#include <functional>

// How a file is fed: the first block ends at offset `split` (when past the position), every
// later block holds `chunk` bytes (0: all the rest).
struct CKV_FeedPlan {
    size_t split = 0;
    size_t chunk = 0;
};

class CKV_FeedingHost {
public:
    using AvailFn = std::function<KV_DWORD(const KV_BYTE**)>;
    using InputFn = std::function<void(const KV_BYTE*, KV_DWORD)>;

    CKV_FeedingHost(const Bytes& file, CKV_FeedPlan plan) : m_File(file), m_Plan(plan) {}
    void Bind(AvailFn avail, InputFn input) {
        m_Avail = std::move(avail);
        m_Input = std::move(input);
    }
    // Feeds one decoding context of a progressive module.
    template <typename Module>
    void Bind(Module& module, void* context) {
        Bind([&module, context](const KV_BYTE** avail) { return module.GetAvailInput(context, avail); },
             [&module, context](const KV_BYTE* data, KV_DWORD size) { module.Input(context, data, size); });
    }
    // The next block after the unconsumed bytes; false when the file is used up.
    bool Feed() {
        const KV_BYTE* avail = nullptr;
        const KV_DWORD left = m_Avail(&avail);
        if (m_Cursor >= m_File.size()) {
            return false;
        }
        size_t end = m_File.size();
        if (m_Cursor < m_Plan.split) {
            end = std::min(end, m_Plan.split);
        } else if (m_Plan.chunk) {
            end = std::min(end, m_Cursor + m_Plan.chunk);
        }
        Bytes next(avail, avail + left);
        next.insert(next.end(), m_File.begin() + static_cast<std::ptrdiff_t>(m_Cursor),
                    m_File.begin() + static_cast<std::ptrdiff_t>(end));
        m_Cursor = end;
        m_Pending.swap(next);
        m_Input(m_Pending.data(), static_cast<KV_DWORD>(m_Pending.size()));
        return true;
    }
    // Repeats step while it needs more input and input remains.
    int Drive(const std::function<int()>& step) {
        int result;
        while ((result = step()) == 2 && Feed()) {
        }
        return result;
    }
    // Stream offset of the first unconsumed byte.
    KV_DWORD Position() const { return static_cast<KV_DWORD>(m_Cursor - m_Avail(nullptr)); }
    // The decoder dropped its input; feeding goes on from offset.
    bool SeekTo(size_t offset) {
        if (offset > m_File.size()) {
            return false;
        }
        m_Cursor = offset;
        m_Pending.clear();
        return true;
    }

private:
    const Bytes& m_File;
    CKV_FeedPlan m_Plan;
    size_t m_Cursor = 0;
    Bytes m_Pending;
    AvailFn m_Avail;
    InputFn m_Input;
};

// Counts the memory manager's allocations while alive.
class CKV_AllocationCounter {
public:
    CKV_AllocationCounter() {
        s_Count = 0;
        m_Saved = Mem_GetManager()->hooks;
        Mem_GetManager()->hooks = &s_Hooks;
    }
    ~CKV_AllocationCounter() { Mem_GetManager()->hooks = m_Saved; }
    CKV_AllocationCounter(const CKV_AllocationCounter&) = delete;
    CKV_AllocationCounter& operator=(const CKV_AllocationCounter&) = delete;
    long Count() const { return s_Count; }

private:
    static void OnAllocate(CKV_MemoryManager*, void*, size_t, unsigned) { ++s_Count; }
    static void OnAllocateDebug(CKV_MemoryManager*, void*, size_t, unsigned, const char*, int) { ++s_Count; }
    static void OnReallocate(CKV_MemoryManager*, void*, void*, size_t, unsigned) { ++s_Count; }
    static void OnFree(CKV_MemoryManager*, void*, unsigned) {}
    static inline long s_Count = 0;
    static inline KV_AllocationHooks s_Hooks = {OnAllocate, OnAllocateDebug, OnReallocate, OnFree};
    KV_AllocationHooks* m_Saved;
};

#endif
