// The core's associative containers: chained hash maps with pointer or byte-string keys, the
// compact insertion-ordered map of short keys, the sorted integer map and the attached data list.
#ifndef KVCRT_KV_BASIC_MAP_H
#define KVCRT_KV_BASIC_MAP_H

#include "kv_basic_array.h"
#include "kv_basic_bstring.h"
#include "kv_basic_buffer.h"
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

    // Unlinks the node the link points at and returns it to the pool.
    void UnlinkNode(Node** link) {
        Node* node = *link;
        *link = node->next;
        m_Nodes.Give(node);
        m_nCount--;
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

struct CKV_StringMapNode {
    CKV_StringMapNode* next;
    uint32_t bucket;
    CKV_BString key;
    void* value;
};

// Hash map from byte-string keys (any bytes, zero included) to pointers; it owns its nodes and
// key copies, not the values.
class CKV_StringMap : public CKV_HashChains<CKV_StringMapNode> {
public:
    explicit CKV_StringMap(int nodesPerBlock = 10) : CKV_HashChains(nodesPerBlock) {}
    ~CKV_StringMap() { RemoveAll(); }

    bool Lookup(CKV_BStringView key, void*& value) const;
    // Address of key's value; a missing key is copied in with a null value. Null when out of memory.
    void** GetValueSlot(CKV_BStringView key);
    // True when key was present. Removing the last key empties the map as RemoveAll does.
    bool RemoveKey(CKV_BStringView key);
    // As CKV_PtrMap::GetNextAssoc.
    void GetNextAssoc(KV_POSITION& position, CKV_BString& key, void*& value) const;
    // Releases every key and frees the table and the nodes (never the values).
    void RemoveAll();

private:
    uint32_t BucketOf(CKV_BStringView key) const;
    // The link that points at key's node (its bucket head or a node's next), or null when absent.
    CKV_StringMapNode** FindLink(CKV_BStringView key, uint32_t bucket) const;
    // Releases the key of the node the link points at and unlinks the node.
    void DropNode(CKV_StringMapNode** link);
};

// Map from short byte-string keys to pointers, kept in insertion order: the PDF dictionary's
// store. Entries are 24 bytes, the first eight inside the map and the rest in a segment array, so
// they never move and most maps need no block of their own; keys of up to 15 bytes live
// inside the entry, longer ones (up to 65535 bytes) in a heap copy. Lookups scan in entry order.
// Positions are 1-based entry indices, 0 meaning the end. The map owns key copies, not the values.
class CKV_CompactStringMap : public CKV_Object {
public:
    CKV_CompactStringMap();
    ~CKV_CompactStringMap() {
        if (m_bLongKeys || m_bSpilled) {
            FreeParts();
        }
    }
    CKV_CompactStringMap(const CKV_CompactStringMap&) = delete;
    CKV_CompactStringMap& operator=(const CKV_CompactStringMap&) = delete;

    static constexpr int kMaxKeyLength = 65535;

    // The value of the first entry with key.
    bool Lookup(CKV_BStringView key, void*& value) const;
    // Replaces the value of key's entry, or stores a new entry in the first removed one or at
    // the end. False, and nothing changed, when the key is too long or memory runs out.
    bool SetAt(CKV_BStringView key, void* value);
    // Adds an entry at the end without looking for the key (for keys known to be new).
    bool AddValue(CKV_BStringView key, void* value);
    // Address of the value of the first entry with key; a missing key gets a new entry with a
    // null value at the end (as AddValue, removed entries are not reused). One scan of the
    // entries. Null, and nothing changed, when the key is too long or memory runs out.
    void** GetValueSlot(CKV_BStringView key);
    // Marks the first entry with key as removed; nothing moves.
    void RemoveKey(CKV_BStringView key);

    int GetStartPosition() const;
    // The entry at position (or, when it was removed since, the next live one); the position
    // moves to the next live entry, 0 after the last one. Position 0 does nothing.
    void GetNextAssoc(int& position, CKV_BString& key, void*& value) const;
    void* GetNextValue(int& position) const;
    // The values of the live entries from index `from` on, up to max of them, copied into
    // values in order; answers how many, with from moved past the last entry read.
    int GetValues(int& from, void** values, int max) const {
        if (from != 0 || m_bSpilled || max < kInlineEntries) {
            return GetValuesFrom(from, values, max);
        }
        // All of a map that never outgrew its inline entries, in one pass.
        int taken = 0;
        for (int i = 0; i < m_InlineCount; ++i) {
            values[taken] = m_Inline[i].value;
            taken += m_Inline[i].kind != kRemovedEntry;
        }
        from = m_InlineCount;
        return taken;
    }

private:
    struct Entry {
        uint8_t kind;
        // An inline key followed by zeros (lookups compare kind and key as 16 bytes); for a
        // long key, its length (big-endian, in key[0] and key[1]) and the address of its heap
        // copy (key[7] to key[14], bytes 8 to 15 of the entry).
        uint8_t key[15];
        void* value;
    };
    static constexpr int kInlineEntries = 8;
    // Entry::kind: the length of an inline key (0 to 15), or one of these.
    static constexpr uint8_t kLongKey = 255;
    static constexpr uint8_t kRemovedEntry = 254;

    int GetCount() const { return m_InlineCount + (m_bSpilled ? m_Entries.GetSize() : 0); }
    static CKV_BStringView KeyOf(const Entry& entry);
    // Fills a new entry with key and value; false when the key is too long or cannot be copied.
    static bool MakeEntry(Entry& entry, CKV_BStringView key, void* value);
    // MakeEntry for a key too long to be inline: the copy keeps the common path free of calls.
    [[gnu::noinline]] static bool MakeLongEntry(Entry& entry, CKV_BStringView key, void* value);
    static void ReleaseKey(Entry& entry);
    Entry* EntryAt(int index) const;
    // The index of the first entry with key, or -1; firstRemoved (when given) receives the index
    // of the first removed entry, or -1.
    int Find(CKV_BStringView key, int* firstRemoved = nullptr) const;
    // The first entry with key, or null; FindEntryPast when the key is long or the map has
    // entries past the inline ones.
    const Entry* FindEntry(CKV_BStringView key) const;
    [[gnu::noinline]] const Entry* FindEntryPast(CKV_BStringView key) const;
    // AddValue and GetValueSlot when the key is long or the inline entries are all taken.
    [[gnu::noinline]] bool AddValuePast(CKV_BStringView key, void* value);
    [[gnu::noinline]] void** GetValueSlotPast(CKV_BStringView key);
    // Adds the entry at the end; when that fails its key copy is released.
    bool Append(Entry& entry);
    // 1-based position of the first live entry at index or after, 0 when none.
    int LivePositionFrom(int index) const;
    // Asks for the cache lines of the inline entries after the first.
    void PrefetchInline() const;
    // The live entry at position or the first one after it, moving position past it; null at the end.
    const Entry* TakeEntry(int& position) const;
    int GetValuesFrom(int& from, void** values, int max) const;
    // Frees the long keys' copies and the entries past the inline ones.
    void FreeParts();

    int m_InlineCount = 0;
    // Whether m_Entries was made: only a map that outgrew its inline entries touches it.
    bool m_bSpilled = false;
    // Whether an entry ever held a long key (a heap copy to free).
    bool m_bLongKeys = false;
    Entry m_Inline[kInlineEntries];
    // Entries from the ninth on, made with the first of them.
    union {
        CKV_SegmentArray m_Entries;
    };
};

// Map from unsigned 32-bit keys to signed 32-bit values held as sorted contiguous pairs.
// Positions are 1-based pair indices, 0 meaning the end.
class CKV_SortedIntMap : public CKV_Object {
public:
    bool Lookup(uint32_t key, int32_t& value) const;
    // Replaces key's value or inserts the pair in key order; false when out of memory.
    bool SetAt(uint32_t key, int32_t value);
    int GetStartPosition() const { return PairCount() > 0 ? 1 : 0; }
    void GetNextAssoc(int& position, uint32_t& key, int32_t& value) const;
    // Reserves room for bytes of pairs (see CKV_DataBuf::EstimateSize).
    void EstimateSize(int bytes, int step) { m_Pairs.EstimateSize(bytes, step); }

private:
    struct Pair {
        uint32_t key;
        int32_t value;
    };
    int PairCount() const;
    const Pair* Pairs() const;
    // The index of key's pair, or where it would be inserted, with found telling which.
    int Search(uint32_t key, bool& found) const;

    CKV_DataBuf m_Pairs;
};

// Root of core objects attached to an owner with ownership: the list deletes them through this
// virtual destructor.
class CKV_AttachedObject : public CKV_Object {
public:
    virtual ~CKV_AttachedObject() = default;
};

using KV_FreeAttachedData = void (*)(void* data);

// Data other parts attach to an object under owner keys; the list frees what it holds.
class CKV_AttachedDataList : public CKV_Object {
public:
    CKV_AttachedDataList();
    ~CKV_AttachedDataList();
    CKV_AttachedDataList(const CKV_AttachedDataList&) = delete;
    CKV_AttachedDataList& operator=(const CKV_AttachedDataList&) = delete;

    // Attaches data under ownerKey, freed later by freeData (if any); what that key held before
    // is freed at once. False when memory runs out (data is then not taken).
    bool Attach(void* ownerKey, void* data, KV_FreeAttachedData freeData);
    // Attaches an object, deleted later through its virtual destructor.
    bool Attach(void* ownerKey, CKV_AttachedObject* object);
    // Frees every datum and empties the list.
    void ClearAll();

private:
    struct Entry {
        void* ownerKey;
        void* data;
        KV_FreeAttachedData freeData;
        int isObject;
    };
    static void Free(const Entry& entry);
    bool Store(const Entry& entry);

    CKV_UnitArray m_Entries;
};

#endif
