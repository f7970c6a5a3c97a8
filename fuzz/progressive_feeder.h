// Feeds a progressive decoder as a host would: the input up to a split point first, then in
// chunks, always passing the unconsumed bytes again before the new ones.
#ifndef FUZZ_PROGRESSIVE_FEEDER_H
#define FUZZ_PROGRESSIVE_FEEDER_H

#include "kvcrt/kv_memory.h"

#include <algorithm>
#include <cstddef>
#include <vector>

template <class Module>
class ProgressiveFeeder {
public:
    ProgressiveFeeder(Module& module, const KV_BYTE* data, size_t size, size_t split, size_t chunk)
        : m_Module(module), m_Data(data), m_Size(size), m_Split(split), m_Chunk(chunk) {}
    void Attach(void* context) { m_Context = context; }

    bool Feed() {
        const KV_BYTE* avail = nullptr;
        const KV_DWORD left = m_Module.GetAvailInput(m_Context, &avail);
        if (m_Cursor >= m_Size) {
            return false;
        }
        size_t end = m_Cursor < m_Split ? m_Split : m_Chunk ? m_Cursor + m_Chunk : m_Size;
        end = std::min(end, m_Size);
        std::vector<KV_BYTE> next(avail, avail + left);
        next.insert(next.end(), m_Data + m_Cursor, m_Data + end);
        m_Cursor = end;
        m_Pending.swap(next);
        m_Module.Input(m_Context, m_Pending.data(), static_cast<KV_DWORD>(m_Pending.size()));
        return true;
    }
    template <class Step>
    int Drive(Step step) {
        int result;
        while ((result = step()) == 2 && Feed()) {
        }
        return result;
    }
    KV_DWORD Position() { return static_cast<KV_DWORD>(m_Cursor - m_Module.GetAvailInput(m_Context, nullptr)); }
    bool SeekTo(KV_DWORD offset) {
        if (offset > m_Size) {
            return false;
        }
        m_Cursor = offset;
        m_Pending.clear();
        return true;
    }

private:
    Module& m_Module;
    void* m_Context = nullptr;
    const KV_BYTE* m_Data;
    size_t m_Size;
    size_t m_Split;
    size_t m_Chunk;
    size_t m_Cursor = 0;
    std::vector<KV_BYTE> m_Pending;
};

#endif
