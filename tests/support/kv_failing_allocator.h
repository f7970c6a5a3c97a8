// A replacement system allocator that makes the n-th request fail, and records what it was asked.
#ifndef TESTS_SUPPORT_KV_FAILING_ALLOCATOR_H
#define TESTS_SUPPORT_KV_FAILING_ALLOCATOR_H

#include "kvcrt/kv_memory.h"

#include <cstddef>

// While alive, replaces the manager's system table. Request numbers count from 1;
// failAt 0 never fails.
class CKV_FailingAllocatorScope {
public:
    explicit CKV_FailingAllocatorScope(long failAt = 0);
    ~CKV_FailingAllocatorScope();

    // Every request from the n-th on fails (with andAfter) or only the n-th.
    void FailAt(long n, bool andAfter = false);
    // Fills every new block with the byte (-1: leaves them as they come), so that bytes a
    // producer never writes show.
    void FillNewBlocks(int byte) { m_table.fill = byte; }
    long Requests() const { return m_table.requests; }
    size_t LastSize() const { return m_table.lastSize; }
    size_t LargestSize() const { return m_table.largestSize; }
    // Blocks made through the scope and not freed yet (frees of older blocks count too).
    long LiveBlocks() const { return m_table.live; }

    struct Table {
        KV_SystemAllocator base;
        KV_SystemAllocator* previous;
        long requests;
        long failAt;
        bool failAfter;
        size_t lastSize;
        int fill;
        size_t largestSize;
        long live;
    };

private:
    Table m_table;
};

#endif
