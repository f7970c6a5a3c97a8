/*
 * Each allocation or reallocation is numbered and judged by ShouldFail, and those it lets through
 * go on to the previous system table, as do frees. Table begins with the allocator struct that
 * gets installed, so the callbacks can cast the base pointer they receive back to the counters and
 * settings. Scopes that nest must end in reverse order, since each puts back the table it found.
 */
#include "support/kv_failing_allocator.h"

#include <cstring>

namespace {

using Table = CKV_FailingAllocatorScope::Table;

bool ShouldFail(Table* t, size_t size) {
    ++t->requests;
    t->lastSize = size;
    t->largestSize = size > t->largestSize ? size : t->largestSize;
    if (t->failAt == 0) {
        return false;
    }
    // With failAt 3, requests 1 and 2 succeed and 3 fails; request 4 succeeds again unless
    // failAfter is set.
    return t->failAfter ? t->requests >= t->failAt : t->requests == t->failAt;
}

void* Filled(Table* t, void* block, size_t size) {
    t->live += block ? 1 : 0;
    if (block && t->fill >= 0) {
        std::memset(block, t->fill, size);
    }
    return block;
}

void* Allocate(KV_SystemAllocator* base, size_t size, unsigned flags) {
    auto* t = reinterpret_cast<Table*>(base);
    return ShouldFail(t, size) ? nullptr : Filled(t, t->previous->Allocate(t->previous, size, flags), size);
}

void* AllocateDebug(KV_SystemAllocator* base, size_t size, unsigned flags, const char* file, int line) {
    auto* t = reinterpret_cast<Table*>(base);
    return ShouldFail(t, size) ? nullptr
                               : Filled(t, t->previous->AllocateDebug(t->previous, size, flags, file, line), size);
}

void* Reallocate(KV_SystemAllocator* base, void* block, size_t size, unsigned flags) {
    auto* t = reinterpret_cast<Table*>(base);
    void* result = ShouldFail(t, size) ? nullptr : t->previous->Reallocate(t->previous, block, size, flags);
    // Only a null block makes this a new allocation; resizing leaves the live count alone. A
    // refused request never reaches the previous table, so the old block stays valid.
    t->live += result && !block ? 1 : 0;
    return result;
}

void* ReallocateDebug(KV_SystemAllocator* base, void* block, size_t size, unsigned flags, const char* file,
                      int line) {
    auto* t = reinterpret_cast<Table*>(base);
    void* result =
        ShouldFail(t, size) ? nullptr : t->previous->ReallocateDebug(t->previous, block, size, flags, file, line);
    t->live += result && !block ? 1 : 0;
    return result;
}

void Free(KV_SystemAllocator* base, void* block, unsigned flags) {
    auto* t = reinterpret_cast<Table*>(base);
    t->live -= block ? 1 : 0;
    t->previous->Free(t->previous, block, flags);
}

}  // namespace

// The values follow Table's field order. The previous table is read here, before the body replaces
// it; otherwise forwarding would call itself without end.
CKV_FailingAllocatorScope::CKV_FailingAllocatorScope(long failAt)
    : m_table{{Allocate, AllocateDebug, Reallocate, ReallocateDebug, Free},
              Mem_GetManager()->systemAllocator,
              0,
              failAt,
              false,
              0,
              -1,
              0,
              0} {
    Mem_GetManager()->systemAllocator = &m_table.base;
}

CKV_FailingAllocatorScope::~CKV_FailingAllocatorScope() {
    Mem_GetManager()->systemAllocator = m_table.previous;
}

// Numbering restarts, so n counts from this call; the live count and sizes carry on.
void CKV_FailingAllocatorScope::FailAt(long n, bool andAfter) {
    m_table.requests = 0;
    m_table.failAt = n;
    m_table.failAfter = andAfter;
}
