/*
 * Appends pointers to a doubly linked list with pooled nodes, and empties it by freeing the pool
 * at once, leaving the data alone.
 */
#include "kvcrt/kv_basic_list.h"

CKV_PointerList::Node* CKV_PointerList::AddTail(void* data) {
    Node* node = m_Nodes.Take();
    if (!node) {
        return nullptr;
    }
    node->next = nullptr;
    node->previous = m_pTail;
    node->data = data;
    (m_pTail ? m_pTail->next : m_pHead) = node;
    m_pTail = node;
    m_nCount++;
    return node;
}

void CKV_PointerList::RemoveAll() {
    m_pHead = nullptr;
    m_pTail = nullptr;
    m_nCount = 0;
    m_Nodes.FreeAll();
}
