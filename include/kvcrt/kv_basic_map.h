// The core's associative containers: chained hash maps with pointer or byte-string keys.
#ifndef KVCRT_KV_BASIC_MAP_H
#define KVCRT_KV_BASIC_MAP_H

#include "kv_basic_nodeblock.h"
#include "kv_memory.h"

#include <cstring>

// The position that starts a walk of a hash map with GetNextAssoc; 0 ends it.
inline const KV_POSITION KV_MAP_START = reinterpret_cast<KV_POSITION>(intptr_t{-1});

// The header shared by the hash maps: a bucket table (allocated on first insertion), the bucket
// count, the node count and the node pool. Node starts with its chain link "next".
template <typename Node>
class CKV_HashChains : public CKV_Object {
public:
    CKV_HashChains(const CKV_HashChains&) = delete;
    CKV_HashChains& operator=(const CKV_HashChains&) = delete;

    // Frees the table (not the nodes: meant for an empty map), sets the bucket count and, when
    // asked, allocates the zeroed table now.
    void InitHashTable(uint32_t buckets, bool allocateNow) {
        KV_ASSERT(buckets > 0);
        FreeTable();
        m_nHashTableSize = buckets;
        if (allocateNow) {
            AllocateTable();
        }
    }

    int GetCount() const { return m_nCount; }

protected:
    explicit CKV_HashChains(int nodesPerBlock) : m_Nodes(nodesPerBlock) {}
    ~CKV_HashChains() { FreeTable(); }

    bool AllocateTable() {
        if (!m_pHashTable) {
            m_pHashTable = Mem_AllocateTyped<Node*>(static_cast<int>(m_nHashTableSize));
            if (m_pHashTable) {
                std::memset(m_pHashTable, 0, sizeof(Node*) * m_nHashTableSize);
            }
        }
        return m_pHashTable != nullptr;
    }

    void FreeTable() {
        Mem_Free(m_pHashTable, 0);
        m_pHashTable = nullptr;
    }

    // A node from the pool put at the head of bucket's chain (the table exists); null when out
    // of memory. The caller fills its key and value.
    Node* LinkNewNode(uint32_t bucket) {
        Node* node = m_Nodes.Take();
        if (!node) {
            return nullptr;
        }
        node->next = m_pHashTable[bucket];
        m_pHashTable[bucket] = node;
        m_nCount++;
        return node;
    }

    // Frees the table and every node block; count 0.
    void FreeTableAndNodes() {
        FreeTable();
        m_Nodes.FreeAll();
        m_nCount = 0;
    }

    // The first node of the first non-empty bucket from bucket on, or null.
    Node* FirstNodeFrom(uint32_t bucket) const {
        if (!m_pHashTable) {
            return nullptr;
        }
        for (; bucket < m_nHashTableSize; ++bucket) {
            if (m_pHashTable[bucket]) {
                return m_pHashTable[bucket];
            }
        }
        return nullptr;
    }

    // The node a walk position names: KV_MAP_START the first one (null for an empty map).
    Node* NodeAt(KV_POSITION position) const {
        return position == KV_MAP_START ? FirstNodeFrom(0) : static_cast<Node*>(position);
    }

    // The walk position after node, which lies in bucket.
    KV_POSITION PositionAfter(const Node* node, uint32_t bucket) const {
        return node->next ? node->next : FirstNodeFrom(bucket + 1);
    }

    Node** m_pHashTable = nullptr;
    uint32_t m_nHashTableSize = 17;
    int m_nCount = 0;
    CKV_NodePool<Node> m_Nodes;
};

struct CKV_PtrMapNode {
    CKV_PtrMapNode* next;
    void* key;
    void* value;
};

// Hash map from pointer-size keys to pointers; it owns its nodes, not the values.
class CKV_PtrMap : public CKV_HashChains<CKV_PtrMapNode> {
public:
    explicit CKV_PtrMap(int nodesPerBlock = 10) : CKV_HashChains(nodesPerBlock) {}
    ~CKV_PtrMap() { RemoveAll(); }

    // True and the value when key is present (also for a stored null); value untouched otherwise.
    bool Lookup(void* key, void*& value) const;
    // Address of key's value; a missing key is added with a null value. Null when out of memory.
    void** GetValueSlot(void* key);
    // Walks every entry: start with KV_MAP_START; the position becomes 0 after the last entry.
    // Position 0, or KV_MAP_START on an empty map, gives nothing and leaves the outputs alone.
    void GetNextAssoc(KV_POSITION& position, void*& key, void*& value) const;
    // Frees the table and the nodes (never the values); the bucket count stays.
    void RemoveAll() { FreeTableAndNodes(); }

private:
    uint32_t BucketOf(void* key) const;
    CKV_PtrMapNode* Find(void* key, uint32_t bucket) const;
};

#endif
