// Node blocks: the hash maps and the pointer list take their nodes from chains of blocks,
// so that creating a node is a free-list pop.
#ifndef KVCRT_KV_BASIC_NODEBLOCK_H
#define KVCRT_KV_BASIC_NODEBLOCK_H

#include "kv_system.h"

// One allocation: the link to the previously allocated block, then room for the nodes.
struct CKV_NodeBlock {
    CKV_NodeBlock* previous;

    // Allocates a block of count nodes of nodeSize bytes and links it at the head of chain;
    // null when the memory manager refuses.
    static CKV_NodeBlock* Create(CKV_NodeBlock*& chain, int count, int nodeSize);
    // Frees every block of the chain and leaves it empty.
    static void FreeChain(CKV_NodeBlock*& chain);

    void* Nodes() { return this + 1; }
};
static_assert(sizeof(CKV_NodeBlock) == 8);

// The free list, the block chain and the block size of one container. Node is a plain record
// whose first field is its "next" link, which threads the free list while the node is unused.
template <typename Node>
class CKV_NodePool {
public:
    explicit CKV_NodePool(int nodesPerBlock) : m_nBlockSize(nodesPerBlock) { KV_ASSERT(nodesPerBlock > 0); }
    ~CKV_NodePool() { FreeAll(); }
    CKV_NodePool(const CKV_NodePool&) = delete;
    CKV_NodePool& operator=(const CKV_NodePool&) = delete;

    // Pops a node (fields as they were) off the free list, refilling it with a new block when
    // empty: a block's nodes are pushed last first, so its first node is taken first.
    // Null when no block could be allocated.
    Node* Take() {
        if (!m_pFreeList) {
            CKV_NodeBlock* block = CKV_NodeBlock::Create(m_pBlocks, m_nBlockSize, static_cast<int>(sizeof(Node)));
            if (!block) {
                return nullptr;
            }
            Node* nodes = static_cast<Node*>(block->Nodes());
            for (int i = m_nBlockSize - 1; i >= 0; --i) {
                nodes[i].next = m_pFreeList;
                m_pFreeList = &nodes[i];
            }
        }
        Node* node = m_pFreeList;
        m_pFreeList = node->next;
        return node;
    }

    void Give(Node* node) {
        node->next = m_pFreeList;
        m_pFreeList = node;
    }

    // Forgets every node and frees the blocks.
    void FreeAll() {
        m_pFreeList = nullptr;
        CKV_NodeBlock::FreeChain(m_pBlocks);
    }

private:
    Node* m_pFreeList = nullptr;
    CKV_NodeBlock* m_pBlocks = nullptr;
    int m_nBlockSize;
};

#endif
