/*
 * Allocates raw node blocks and links them newest first through their headers, so one walk from
 * the chain head frees them.
 */
#include "kvcrt/kv_basic_nodeblock.h"

#include "kvcrt/kv_memory.h"

#include <climits>

CKV_NodeBlock* CKV_NodeBlock::Create(CKV_NodeBlock*& chain, int count, int nodeSize) {
    if (count <= 0 || nodeSize <= 0) {
        return nullptr;
    }
    // Widened before multiplying, so 65536 nodes of 65536 bytes are refused instead of wrapping to
    // a small size.
    const int64_t bytes = int64_t{count} * nodeSize + int64_t{sizeof(CKV_NodeBlock)};
    if (bytes > INT_MAX) {
        return nullptr;
    }
    auto* block = static_cast<CKV_NodeBlock*>(Mem_AllocateArray(static_cast<int>(bytes), 1, 0));
    if (!block) {
        return nullptr;
    }
    block->previous = chain;
    chain = block;
    return block;
}

void CKV_NodeBlock::FreeChain(CKV_NodeBlock*& chain) {
    while (chain) {
        // Read before the free, since the link lies inside the block.
        CKV_NodeBlock* previous = chain->previous;
        Mem_Free(chain, 0);
        chain = previous;
    }
}
