#include "kvcrt/kv_basic_map.h"

uint32_t CKV_PtrMap::BucketOf(void* key) const {
    return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)) >> 4) % m_nHashTableSize;
}

CKV_PtrMapNode* CKV_PtrMap::Find(void* key, uint32_t bucket) const {
    if (!m_pHashTable) {
        return nullptr;
    }
    for (CKV_PtrMapNode* node = m_pHashTable[bucket]; node; node = node->next) {
        if (node->key == key) {
            return node;
        }
    }
    return nullptr;
}

bool CKV_PtrMap::Lookup(void* key, void*& value) const {
    const CKV_PtrMapNode* node = Find(key, BucketOf(key));
    if (!node) {
        return false;
    }
    value = node->value;
    return true;
}

void** CKV_PtrMap::GetValueSlot(void* key) {
    const uint32_t bucket = BucketOf(key);
    CKV_PtrMapNode* node = Find(key, bucket);
    if (!node) {
        if (!AllocateTable() || !(node = LinkNewNode(bucket))) {
            return nullptr;
        }
        node->key = key;
        node->value = nullptr;
    }
    return &node->value;
}

void CKV_PtrMap::GetNextAssoc(KV_POSITION& position, void*& key, void*& value) const {
    const CKV_PtrMapNode* node = NodeAt(position);
    if (!node) {
        position = nullptr;
        return;
    }
    key = node->key;
    value = node->value;
    position = PositionAfter(node, BucketOf(node->key));
}
