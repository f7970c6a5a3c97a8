// Doubly linked list of pointers whose nodes come from node blocks.
#ifndef KVCRT_KV_BASIC_LIST_H
#define KVCRT_KV_BASIC_LIST_H

#include "kv_basic_nodeblock.h"
#include "kv_memory.h"

// Positions are node pointers; the list never touches what the data pointers point to.
class CKV_PointerList : public CKV_Object {
public:
    struct Node {
        Node* next;
        Node* previous;
        void* data;
    };

    explicit CKV_PointerList(int nodesPerBlock = 10) : m_Nodes(nodesPerBlock) {}
    ~CKV_PointerList() { RemoveAll(); }
    CKV_PointerList(const CKV_PointerList&) = delete;
    CKV_PointerList& operator=(const CKV_PointerList&) = delete;

    // Appends data after the tail; the new node, or null when out of memory.
    Node* AddTail(void* data);
    // Empties the list and frees every node block.
    void RemoveAll();

    Node* GetHead() const { return m_pHead; }
    Node* GetTail() const { return m_pTail; }
    int GetCount() const { return m_nCount; }

private:
    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    int m_nCount = 0;
    CKV_NodePool<Node> m_Nodes;
};

#endif
