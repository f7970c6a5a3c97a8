/*
 * Associative containers that trade generality for small size. The pointer and string maps are
 * chained hash tables whose bucket table is made on the first insertion. The compact string map
 * keeps entries in insertion order, first inside the object and then in segments, and searches
 * them linearly; removal only marks an entry. The integer map is a sorted array with binary
 * search, and the attached data list keeps one datum per owner and frees it on replacement or
 * clearing. Walks hand out a position for the next entry, and a null or 0 position ends them.
 */
#include "kvcrt/kv_basic_map.h"

#include <bit>
#include <cstring>
#include <new>

// The low four bits are dropped because aligned pointers tend to share them: with 17 buckets,
// 0x1230 and 0x1240 fall into buckets 2 and 3. The table size must be nonzero even before the
// table exists, since lookups compute the bucket first.
uint32_t CKV_PtrMap::BucketOf(void* key) const {
    return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)) >> 4) % m_nHashTableSize;
}

CKV_PtrMapNode* CKV_PtrMap::Find(void* key, uint32_t bucket) const {
    // Until the first insertion there is no table, and every key is missing.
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

// Finds the value of a key, adding the key with a null value if it is missing. A caller therefore
// cannot tell a new key from one stored with null. A null result means that memory ran out.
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
    // The bucket is computed again from the key, because the walk must know which chain it is in
    // to find the next one.
    position = PositionAfter(node, BucketOf(node->key));
}

uint32_t CKV_StringMap::BucketOf(CKV_BStringView key) const {
    uint32_t hash = 0;
    const uint8_t* bytes = key.GetPtr();
    for (int i = 0; i < key.GetLength(); ++i) {
        // The sum wraps at 32 bits by design. "ab" hashes to 97 * 33 + 98 = 3299, and an empty key
        // to 0.
        hash = hash * 33 + bytes[i];
    }
    return hash % m_nHashTableSize;
}

// Returns the address of the pointer that leads to the node, either the bucket's head or the next
// field of the node before it. DropNode can then unlink the node without searching for its
// predecessor.
CKV_StringMapNode** CKV_StringMap::FindLink(CKV_BStringView key, uint32_t bucket) const {
    if (!m_pHashTable) {
        return nullptr;
    }
    for (CKV_StringMapNode** link = &m_pHashTable[bucket]; *link; link = &(*link)->next) {
        if ((*link)->key == key) {
            return link;
        }
    }
    return nullptr;
}

// The key was built by placement new, so its destructor must be run by hand while the link still
// leads to the node.
void CKV_StringMap::DropNode(CKV_StringMapNode** link) {
    (*link)->key.~CKV_BString();
    UnlinkNode(link);
}

bool CKV_StringMap::Lookup(CKV_BStringView key, void*& value) const {
    CKV_StringMapNode** link = FindLink(key, BucketOf(key));
    if (!link) {
        return false;
    }
    value = (*link)->value;
    return true;
}

void** CKV_StringMap::GetValueSlot(CKV_BStringView key) {
    const uint32_t bucket = BucketOf(key);
    if (CKV_StringMapNode** link = FindLink(key, bucket)) {
        return &(*link)->value;
    }
    CKV_StringMapNode* node = AllocateTable() ? LinkNewNode(bucket) : nullptr;
    if (!node) {
        return nullptr;
    }
    // Kept in the node so that walks need not hash the key again.
    node->bucket = bucket;
    // The node's memory holds no string yet, so the key is constructed in place; assigning would
    // read an object that does not exist.
    new (&node->key) CKV_BString(key);
    node->value = nullptr;
    if (node->key.GetLength() != key.GetLength()) {  // the key could not be copied
        // Relies on LinkNewNode having put the node at the head of its chain, so the bucket's own
        // pointer is its link.
        DropNode(&m_pHashTable[bucket]);
        return nullptr;
    }
    return &node->value;
}

bool CKV_StringMap::RemoveKey(CKV_BStringView key) {
    CKV_StringMapNode** link = FindLink(key, BucketOf(key));
    if (!link) {
        return false;
    }
    DropNode(link);
    // The last removal also gives back the table and the node storage; the next insertion
    // allocates them again.
    if (m_nCount == 0) {
        RemoveAll();
    }
    return true;
}

void CKV_StringMap::GetNextAssoc(KV_POSITION& position, CKV_BString& key, void*& value) const {
    const CKV_StringMapNode* node = NodeAt(position);
    if (!node) {
        position = nullptr;
        return;
    }
    key = node->key;
    value = node->value;
    position = PositionAfter(node, node->bucket);
}

void CKV_StringMap::RemoveAll() {
    // Runs the key destructors first, since freeing the storage afterwards does not. Stepping on
    // reads only the node's link and bucket, which outlive the key.
    for (CKV_StringMapNode* node = FirstNodeFrom(0); node;
         node = static_cast<CKV_StringMapNode*>(PositionAfter(node, node->bucket))) {
        node->key.~CKV_BString();
    }
    FreeTableAndNodes();
}

namespace {

// One length byte and 15 key bytes make the 16 bytes that are compared as two words.
constexpr int kMaxInlineKey = 15;
// The segment array is created with this size, and the scans below count on it to know where
// neighbouring entries end.
constexpr int kEntriesPerSegment = 8;

uint64_t Load64(const uint8_t* bytes) {
    uint64_t word;
    // Copying allows any alignment; key bytes can start anywhere.
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

uint32_t Load32(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// The first 16 bytes of the inline entry of a key of up to 15 bytes: its length, its bytes and
// zeros (as two little-endian words). Inline entries keep those zeros, so that an entry holds the
// key exactly when its first 16 bytes are these; removed and long-key entries differ in their
// first byte. Reads no byte outside the key.
struct ShortImage {
    uint64_t head;
    uint64_t tail;
};

[[gnu::always_inline]] inline ShortImage ImageOf(const uint8_t* bytes, int length) {
    // The shifts below place key bytes in memory order only when the low byte comes first.
    static_assert(std::endian::native == std::endian::little);
    uint64_t low = 0;  // the key's first bytes, up to seven of them kept
    uint64_t tail = 0;
    if (length >= 8) {
        // The first word has room for bytes 0 to 6 only, as the length takes one; the tail starts
        // at byte 7. For length 10, bytes 2 to 9 are loaded and shifted down by 5 bytes, which
        // leaves 7, 8 and 9 followed by zeros.
        low = Load64(bytes);
        tail = Load64(bytes + length - 8) >> (8 * (15 - length));
    } else if (length >= 4) {
        // Two overlapping loads cover 4 to 7 bytes. For length 5 the second starts at byte 1 and
        // is shifted by 8 bits, so the shared bytes fall on themselves.
        low = Load32(bytes) | uint64_t{Load32(bytes + length - 4)} << (8 * (length - 4));
    } else if (length > 0) {
        // First, middle and last byte cover lengths 1 to 3. For length 1 all three are the same
        // byte at shift 0.
        low = bytes[0] | uint64_t{bytes[length / 2]} << (8 * (length / 2)) |
              uint64_t{bytes[length - 1]} << (8 * (length - 1));
    }
    // Shifting by 8 makes room for the length and drops an eighth key byte, which the tail already
    // holds.
    return {low << 8 | static_cast<uint64_t>(length), tail};
}

bool HoldsImage(const void* entry, const ShortImage& image) {
    const auto* bytes = static_cast<const uint8_t*>(entry);
    return Load64(bytes) == image.head && Load64(bytes + 8) == image.tail;
}

// Writes the kind and key only; the caller must still set the value.
void PutImage(void* entry, const ShortImage& image) {
    auto* bytes = static_cast<uint8_t*>(entry);
    std::memcpy(bytes, &image.head, sizeof(image.head));
    std::memcpy(bytes + 8, &image.tail, sizeof(image.tail));
}

// The first of the entries from entry to end (any kind, 16 bytes of kind and key first) that holds
// the image's key, or end.
template <typename Entry>
Entry* ScanShort(Entry* entry, Entry* end, const ShortImage& image) {
    while (entry < end && !HoldsImage(entry, image)) {
        ++entry;
    }
    return entry;
}

}  // namespace

CKV_CompactStringMap::CKV_CompactStringMap() {
    static_assert(sizeof(Entry) == 24);
}

void CKV_CompactStringMap::FreeParts() {
    // Long keys own heap copies, which must go before the segments holding their entries. Maps
    // that never had one skip the walk.
    if (m_bLongKeys) {
        for (int i = 0; i < GetCount(); ++i) {
            ReleaseKey(*EntryAt(i));
        }
    }
    if (m_bSpilled) {
        // The array was built by placement new in Append, so nothing else destroys it. The counts
        // and flags stay as they are, and the entries must not be read afterwards.
        m_Entries.~CKV_SegmentArray();
    }
}

inline CKV_CompactStringMap::Entry* CKV_CompactStringMap::EntryAt(int index) const {
    if (index < kInlineEntries) {
        return const_cast<Entry*>(m_Inline + index);
    }
    index -= kInlineEntries;
    // A map of one segment holds its entries side by side, with no index to walk.
    return m_Entries.m_IndexDepth == 0 ? static_cast<Entry*>(m_Entries.m_pIndex) + index
                                       : static_cast<Entry*>(m_Entries.GetAt(index));
}

// The view points into the entry or at its heap copy, so it lasts only until the entry is changed
// or released. A removed entry yields an empty view.
CKV_BStringView CKV_CompactStringMap::KeyOf(const Entry& entry) {
    if (entry.kind <= kMaxInlineKey) {
        return CKV_BStringView(entry.key, entry.kind);
    }
    if (entry.kind == kLongKey) {
        const uint8_t* copy;
        // The pointer sits 8 bytes into the entry, after the kind and seven key bytes, and is
        // copied out as raw bytes.
        std::memcpy(&copy, entry.key + 7, sizeof(copy));
        return CKV_BStringView(copy, entry.key[0] << 8 | entry.key[1]);
    }
    return CKV_BStringView();
}

inline bool CKV_CompactStringMap::MakeEntry(Entry& entry, CKV_BStringView key, void* value) {
    const int length = key.GetLength();
    if (length > kMaxInlineKey) [[unlikely]] {
        return MakeLongEntry(entry, key, value);
    }
    PutImage(&entry, ImageOf(key.GetPtr(), length));
    entry.value = value;
    return true;
}

// Builds an entry that owns a heap copy of the key. Whoever receives it must store it or call
// ReleaseKey. On failure the entry is left unset.
bool CKV_CompactStringMap::MakeLongEntry(Entry& entry, CKV_BStringView key, void* value) {
    const int length = key.GetLength();
    if (length > kMaxKeyLength) {
        return false;
    }
    auto* copy = static_cast<uint8_t*>(Mem_AllocateArray(length, 1, 0));
    if (!copy) {
        return false;
    }
    std::memcpy(copy, key.GetPtr(), static_cast<size_t>(length));
    std::memset(&entry, 0, sizeof(entry));
    entry.value = value;
    entry.kind = kLongKey;
    // The length takes two bytes, high one first: 300 is stored as 1 and 44, and KeyOf joins them
    // again.
    entry.key[0] = static_cast<uint8_t>(length >> 8);
    entry.key[1] = static_cast<uint8_t>(length);
    std::memcpy(entry.key + 7, &copy, sizeof(copy));
    return true;
}

// Frees the copy but leaves the entry's kind, so the caller must mark or discard the entry before
// it can be released again.
void CKV_CompactStringMap::ReleaseKey(Entry& entry) {
    if (entry.kind == kLongKey) {
        Mem_Free(const_cast<uint8_t*>(KeyOf(entry).GetPtr()), 0);
    }
}

// Returns the index of the first entry with the key, or -1. If asked, it also reports the earliest
// removed entry it passed, which SetAt can fill.
int CKV_CompactStringMap::Find(CKV_BStringView key, int* firstRemoved) const {
    if (firstRemoved) {
        *firstRemoved = -1;
    }
    const int count = GetCount();
    // Entries inside the map and those of one segment lie side by side: one address look-up
    // per segment.
    const Entry* entry = m_Inline;
    for (int i = 0; i < count; ++i, ++entry) {
        // Stepping the pointer is valid only within one run, so the address is looked up anew
        // where a segment begins.
        if (i >= kInlineEntries && (i - kInlineEntries) % kEntriesPerSegment == 0) {
            entry = EntryAt(i);
        }
        if (entry->kind == kRemovedEntry) {
            if (firstRemoved && *firstRemoved < 0) {
                *firstRemoved = i;
            }
        } else if (entry->kind <= kMaxInlineKey) {
            // An inline key: its length, its first byte, then the rest.
            if (entry->kind == key.GetLength() &&
                (entry->kind == 0 || (entry->key[0] == key.GetPtr()[0] &&
                                      std::memcmp(entry->key, key.GetPtr(), entry->kind) == 0))) {
                return i;
            }
        } else if (KeyOf(*entry) == key) {
            return i;
        }
    }
    return -1;
}

// Takes over the entry and its long key; if no room can be had, the key is released here and the
// caller must not do it again.
bool CKV_CompactStringMap::Append(Entry& entry) {
    m_bLongKeys |= entry.kind == kLongKey;
    // The segment array comes into being only when the inline entries are used up, so small maps
    // never pay for it.
    if (m_InlineCount == kInlineEntries && !m_bSpilled) {
        new (&m_Entries) CKV_SegmentArray(sizeof(Entry), kEntriesPerSegment, 8);
        m_bSpilled = true;
    }
    void* unit = m_InlineCount < kInlineEntries ? m_Inline + m_InlineCount++ : m_Entries.Add();
    if (!unit) {
        ReleaseKey(entry);
        return false;
    }
    std::memcpy(unit, &entry, sizeof(entry));
    return true;
}

const CKV_CompactStringMap::Entry* CKV_CompactStringMap::FindEntry(CKV_BStringView key) const {
    // Most maps hold only inline entries.
    const int length = key.GetLength();
    // Only a short key in a map without segments can be settled by one scan of the inline entries.
    if (length > kMaxInlineKey || m_bSpilled) [[unlikely]] {
        return FindEntryPast(key);
    }
    const Entry* end = m_Inline + m_InlineCount;
    const Entry* entry = ScanShort(m_Inline, end, ImageOf(key.GetPtr(), length));
    return entry == end ? nullptr : entry;
}

const CKV_CompactStringMap::Entry* CKV_CompactStringMap::FindEntryPast(CKV_BStringView key) const {
    const int length = key.GetLength();
    if (length > kMaxInlineKey) {
        // A long key has no 16-byte image, so its bytes are compared one entry after another.
        const int index = Find(key);
        return index < 0 ? nullptr : EntryAt(index);
    }
    const ShortImage image = ImageOf(key.GetPtr(), length);
    const int count = GetCount();
    const Entry* entry = m_Inline;
    const Entry* end = m_Inline + (count < kInlineEntries ? count : kInlineEntries);
    // Each round scans one run of neighbours. Ten entries beyond the inline ones are scanned as a
    // run of 8 and a run of 2.
    for (int next = kInlineEntries;;) {
        entry = ScanShort(entry, end, image);
        if (entry < end) {
            return entry;
        }
        if (next >= count) {
            return nullptr;
        }
        // The entries of one segment lie side by side.
        entry = EntryAt(next);
        const int stop = count - next < kEntriesPerSegment ? count - next : kEntriesPerSegment;
        end = entry + stop;
        next += stop;
    }
}

void** CKV_CompactStringMap::GetValueSlot(CKV_BStringView key) {
    // A map with room in its inline entries has no other: one scan of them, and a new entry is
    // written in place from the bytes the scan compared.
    const int length = key.GetLength();
    if (length > kMaxInlineKey || m_InlineCount == kInlineEntries) [[unlikely]] {
        return GetValueSlotPast(key);
    }
    const ShortImage image = ImageOf(key.GetPtr(), length);
    Entry* end = m_Inline + m_InlineCount;
    Entry* entry = ScanShort(m_Inline, end, image);
    if (entry == end) {
        // The end of the scan is the first free inline slot, known to exist because the full case
        // left above.
        PutImage(entry, image);
        entry->value = nullptr;
        ++m_InlineCount;
    }
    return &entry->value;
}

void** CKV_CompactStringMap::GetValueSlotPast(CKV_BStringView key) {
    if (const Entry* found = FindEntryPast(key)) {
        return &const_cast<Entry*>(found)->value;
    }
    // A new entry is appended, so it is the last one.
    return AddValuePast(key, nullptr) ? &EntryAt(GetCount() - 1)->value : nullptr;
}

bool CKV_CompactStringMap::Lookup(CKV_BStringView key, void*& value) const {
    const Entry* entry = FindEntry(key);
    if (!entry) {
        return false;
    }
    value = entry->value;
    return true;
}

// Replaces the value of a known key or adds a new one. Unlike GetValueSlot and AddValue, it
// refills the first removed entry before growing the map.
bool CKV_CompactStringMap::SetAt(CKV_BStringView key, void* value) {
    int removed = -1;
    const int index = Find(key, &removed);
    if (index >= 0) {
        EntryAt(index)->value = value;
        return true;
    }
    Entry entry;
    // The entry is made before anything is changed, so a failure leaves the map as it was.
    if (!MakeEntry(entry, key, value)) {
        return false;
    }
    if (removed >= 0) {
        // This path bypasses Append, so it must note a long key itself, or FreeParts would not
        // look for it. The old key of the slot was released on removal.
        m_bLongKeys |= entry.kind == kLongKey;
        *EntryAt(removed) = entry;
        return true;
    }
    return Append(entry);
}

// Does not look for the key first, so the caller should know it is new. A second entry with the
// same key stays hidden behind the earlier one until that is removed.
bool CKV_CompactStringMap::AddValue(CKV_BStringView key, void* value) {
    // Most maps never outgrow their inline entries: a short key's entry is written in place.
    const int length = key.GetLength();
    if (length > kMaxInlineKey || m_InlineCount == kInlineEntries) [[unlikely]] {
        return AddValuePast(key, value);
    }
    Entry& entry = m_Inline[m_InlineCount++];
    PutImage(&entry, ImageOf(key.GetPtr(), length));
    entry.value = value;
    return true;
}

bool CKV_CompactStringMap::AddValuePast(CKV_BStringView key, void* value) {
    Entry entry;
    return MakeEntry(entry, key, value) && Append(entry);
}

void CKV_CompactStringMap::RemoveKey(CKV_BStringView key) {
    const int index = Find(key);
    if (index >= 0) {
        Entry* entry = EntryAt(index);
        ReleaseKey(*entry);
        // The entry keeps its place, so the indexes and walk positions of the others stay valid.
        // The changed kind stops it from matching any key.
        entry->kind = kRemovedEntry;
    }
}

// Positions are one more than the index, which leaves 0 free to mean the end.
int CKV_CompactStringMap::LivePositionFrom(int index) const {
    for (const int count = GetCount(); index < count; ++index) {
        if (EntryAt(index)->kind != kRemovedEntry) {
            return index + 1;
        }
    }
    return 0;
}

void CKV_CompactStringMap::PrefetchInline() const {
    // A walk reads every inline entry it reaches: their cache lines are asked for together.
    for (size_t line = 64; line < sizeof(m_Inline); line += 64) {
        __builtin_prefetch(reinterpret_cast<const char*>(m_Inline) + line);
    }
}

int CKV_CompactStringMap::GetStartPosition() const {
    PrefetchInline();
    return LivePositionFrom(0);
}

const CKV_CompactStringMap::Entry* CKV_CompactStringMap::TakeEntry(int& position) const {
    // An entry removed since the position was handed out is skipped.
    const int live = position > 0 ? LivePositionFrom(position - 1) : 0;
    if (live == 0) {
        position = 0;
        return nullptr;
    }
    // The live position is also the index after the entry being returned. With entries 0 to 2 and
    // 1 removed, position 1 returns entry 0 and moves on to position 3.
    position = LivePositionFrom(live);
    return EntryAt(live - 1);
}

// At the end the key and value are left untouched, and the position becomes 0.
void CKV_CompactStringMap::GetNextAssoc(int& position, CKV_BString& key, void*& value) const {
    if (const Entry* entry = TakeEntry(position)) {
        key = CKV_BString(KeyOf(*entry));
        value = entry->value;
    }
}

// A stored null looks like the end here, so loops should test the position instead.
void* CKV_CompactStringMap::GetNextValue(int& position) const {
    const Entry* entry = TakeEntry(position);
    return entry ? entry->value : nullptr;
}

// Copies up to max live values and moves from to the index where the next call resumes. Here from
// is a plain index starting at 0, not a walk position. A result below max means the end was
// reached.
int CKV_CompactStringMap::GetValuesFrom(int& from, void** values, int max) const {
    if (from == 0) {
        PrefetchInline();
    }
    // The inline entries, then those of each segment, lie side by side.
    const int count = GetCount();
    int taken = 0;
    int index = from < 0 ? 0 : from;
    while (index < count && taken < max) {
        const Entry* entry = EntryAt(index);
        // The run ends with the inline entries or with the current segment: from the third entry
        // of a segment, 6 entries remain.
        const int stop = index < kInlineEntries
                             ? kInlineEntries
                             : index + kEntriesPerSegment - (index - kInlineEntries) % kEntriesPerSegment;
        for (const int end = stop < count ? stop : count; index < end && taken < max; ++index, ++entry) {
            if (entry->kind != kRemovedEntry) {
                values[taken++] = entry->value;
            }
        }
    }
    from = index;
    return taken;
}

int CKV_SortedIntMap::PairCount() const {
    // The pairs live in a byte buffer, so its size is divided by the size of a pair.
    return m_Pairs.GetSize() / static_cast<int>(sizeof(Pair));
}

const CKV_SortedIntMap::Pair* CKV_SortedIntMap::Pairs() const {
    return reinterpret_cast<const Pair*>(m_Pairs.GetBuffer());
}

// Gives the index of the key or, with found false, the index where it belongs. Among 10, 20 and 30
// a search for 25 ends at 2, just before 30.
int CKV_SortedIntMap::Search(uint32_t key, bool& found) const {
    const Pair* pairs = Pairs();
    int lo = 0;
    int hi = PairCount() - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (pairs[mid].key < key) {
            lo = mid + 1;
        } else if (pairs[mid].key > key) {
            hi = mid - 1;
        } else {
            found = true;
            return mid;
        }
    }
    found = false;
    return lo;
}

bool CKV_SortedIntMap::Lookup(uint32_t key, int32_t& value) const {
    bool found = false;
    const int index = Search(key, found);
    if (found) {
        value = Pairs()[index].value;
    }
    return found;
}

bool CKV_SortedIntMap::SetAt(uint32_t key, int32_t value) {
    const Pair pair = {key, value};
    const int count = PairCount();
    // Keys added in ascending order go straight to the end, with no search and no shifting.
    if (count == 0 || key > Pairs()[count - 1].key) {
        return m_Pairs.AppendBlock(&pair, sizeof(pair));
    }
    bool found = false;
    const int index = Search(key, found);
    if (found) {
        reinterpret_cast<Pair*>(m_Pairs.GetBuffer())[index].value = value;
        return true;
    }
    // Inserting at the found index keeps the array sorted, which Search depends on; the offset is
    // in bytes.
    return m_Pairs.InsertBlock(index * static_cast<int>(sizeof(Pair)), &pair, sizeof(pair));
}

// Visits keys in ascending order by one-based position; anything out of range ends the walk.
// Adding a smaller key during a walk shifts the pairs, so one can be visited twice.
void CKV_SortedIntMap::GetNextAssoc(int& position, uint32_t& key, int32_t& value) const {
    const int count = PairCount();
    if (position <= 0 || position > count) {
        position = 0;
        return;
    }
    const Pair& pair = Pairs()[position - 1];
    key = pair.key;
    value = pair.value;
    position = position < count ? position + 1 : 0;
}

CKV_AttachedDataList::CKV_AttachedDataList() : m_Entries(sizeof(Entry)) {
    static_assert(sizeof(Entry) == 32);
}

CKV_AttachedDataList::~CKV_AttachedDataList() {
    ClearAll();
}

// Objects are deleted through their base class, other data goes to its callback, and data without
// a callback remains the caller's to free.
void CKV_AttachedDataList::Free(const Entry& entry) {
    if (!entry.data) {
        return;
    }
    if (entry.isObject) {
        delete static_cast<CKV_AttachedObject*>(entry.data);
    } else if (entry.freeData) {
        entry.freeData(entry.data);
    }
}

bool CKV_AttachedDataList::Store(const Entry& entry) {
    auto* entries = reinterpret_cast<Entry*>(m_Entries.m_pData);
    for (int i = 0; i < m_Entries.m_nSize; ++i) {
        if (entries[i].ownerKey == entry.ownerKey) {
            // The new entry is in place before the old datum is freed, so code run by the freeing
            // finds the list already updated.
            const Entry old = entries[i];
            entries[i] = entry;
            Free(old);
            return true;
        }
    }
    auto* added = static_cast<Entry*>(m_Entries.InsertSpaceAt(m_Entries.m_nSize, 1));
    // On failure nothing was stored or freed, and the data still belongs to the caller.
    if (!added) {
        return false;
    }
    *added = entry;
    return true;
}

bool CKV_AttachedDataList::Attach(void* ownerKey, void* data, KV_FreeAttachedData freeData) {
    return Store(Entry{ownerKey, data, freeData, 0});
}

bool CKV_AttachedDataList::Attach(void* ownerKey, CKV_AttachedObject* object) {
    // The pointer becomes void* from CKV_AttachedObject*, the very type Free casts it back to;
    // storing a derived pointer directly could give a different address.
    return Store(Entry{ownerKey, static_cast<void*>(object), nullptr, 1});
}

// Frees the data while the entries still exist, then drops them; the list can be filled again.
// Owner keys are only compared, never freed.
void CKV_AttachedDataList::ClearAll() {
    auto* entries = reinterpret_cast<Entry*>(m_Entries.m_pData);
    for (int i = 0; i < m_Entries.m_nSize; ++i) {
        Free(entries[i]);
    }
    m_Entries.SetSize(0);
}
