/*
 * Growable arrays of untyped, fixed-size units, in two layouts. The unit array keeps its units in
 * one block that may move when it grows; each growth goes through SetSize, which zero-fills the
 * units it adds. The string array builds on that, since an all-zero unit is an empty string, and
 * adds the destructor calls the base leaves out. The segment array puts units in separate segments
 * found through a tree of index blocks, so a unit keeps its address while others are added.
 */
#include "kvcrt/kv_basic_array.h"

#include <climits>
#include <cstring>
#include <new>

// ---- unit array

CKV_UnitArray::CKV_UnitArray(int unitSize)
    : m_pData(nullptr),
      m_nSize(0),
      m_nMaxSize(0),
      m_nGrowBy(0),
      m_nUnitSize(unitSize <= 0 || unitSize > kMaxBytes ? 4 : unitSize) {}

// Frees the block only. Units are raw bytes here, so no destructor runs for what they hold.
CKV_UnitArray::~CKV_UnitArray() {
    Mem_Free(m_pData, 0);
}

// Returns 1 on success. On failure it returns 0 and leaves data, size and growth step as they
// were. A negative growStep keeps the current step. Size 0 frees the block, while any other shrink
// keeps the capacity.
int CKV_UnitArray::SetSize(int newSize, int growStep) {
    if (newSize < 0 || int64_t{newSize} * m_nUnitSize > kMaxBytes) {
        return 0;
    }
    int previousStep = m_nGrowBy;
    if (growStep >= 0) {
        m_nGrowBy = growStep;
    }
    const size_t unit = static_cast<size_t>(m_nUnitSize);
    if (newSize == 0) {
        Mem_Free(m_pData, 0);
        m_pData = nullptr;
        m_nSize = m_nMaxSize = 0;
        return 1;
    }
    if (!m_pData) {
        auto* data = static_cast<uint8_t*>(Mem_AllocateArray(newSize * m_nUnitSize, 1, 0));
        if (!data) {
            m_nGrowBy = previousStep;
            return 0;
        }
        std::memset(data, 0, newSize * unit);
        m_pData = data;
        m_nSize = m_nMaxSize = newSize;
        return 1;
    }
    if (newSize > m_nMaxSize) {
        int step = m_nGrowBy;
        // With no step set, grow by an eighth of the size, held between 4 and 1024: size 100 gives
        // 12, size 16 gives 4, size 10000 gives 1024.
        if (step == 0) {
            step = m_nSize / 8;
            step = step < 4 ? 4 : step > 1024 ? 1024 : step;
        }
        int64_t capacity = static_cast<int64_t>(m_nMaxSize) + step;
        // With capacity 100 and step 12, asking for 101 units allocates 112, but asking for 200
        // allocates exactly 200.
        if (capacity < newSize) {
            capacity = newSize;
        }
        if (capacity > INT_MAX / m_nUnitSize) {
            capacity = newSize;  // an owner's step beyond any allocation: grow to the size only
        }
        auto* data = static_cast<uint8_t*>(Mem_ReallocateArray(m_pData, static_cast<int>(capacity), m_nUnitSize, 0));
        if (!data) {
            m_nGrowBy = previousStep;
            return 0;
        }
        // Clear from the old size, not the old capacity: units between the two may still hold
        // bytes from before a shrink.
        std::memset(data + m_nSize * unit, 0, (capacity - m_nSize) * unit);
        m_pData = data;
        m_nMaxSize = static_cast<int>(capacity);
    } else if (newSize > m_nSize) {
        // No allocation is needed, but units dropped by an earlier shrink or removal still hold
        // their old bytes.
        std::memset(m_pData + m_nSize * unit, 0, (newSize - m_nSize) * unit);
    }
    m_nSize = newSize;
    return 1;
}

// Opens count zeroed units at index and returns the first, or nullptr on failure. An index past
// the end grows the array up to it: size 3, index 5, count 2 gives size 7 with units 3 to 6 zero.
// The pointer holds only until the block next moves.
void* CKV_UnitArray::InsertSpaceAt(int index, int count) {
    if (index < 0 || count <= 0) {
        return nullptr;
    }
    const size_t unit = static_cast<size_t>(m_nUnitSize);
    int oldSize = m_nSize;
    if (index < oldSize) {
        if (static_cast<int64_t>(oldSize) + count > INT_MAX || !SetSize(oldSize + count, -1)) {
            return nullptr;
        }
        // m_pData is read after SetSize because growth may have moved the block. With size 5,
        // index 1 and count 2, units 1 to 4 move to 3 to 6.
        std::memmove(m_pData + (index + count) * unit, m_pData + index * unit, (oldSize - index) * unit);
        // The gap still holds the bytes of units that moved up; for strings these would be second
        // copies of owned pointers.
        std::memset(m_pData + index * unit, 0, count * unit);
    } else if (static_cast<int64_t>(index) + count > INT_MAX || !SetSize(index + count, -1)) {
        return nullptr;
    }
    return m_pData + index * unit;
}

// Closes the gap by moving the tail down and keeps the capacity. The range must lie wholly inside
// the array, or nothing changes. Units past the new end keep their bytes.
int CKV_UnitArray::RemoveAt(int index, int count) {
    if (index < 0 || count <= 0 || static_cast<int64_t>(index) + count > m_nSize) {
        return 0;
    }
    const size_t unit = static_cast<size_t>(m_nUnitSize);
    int after = m_nSize - index - count;
    if (after > 0) {
        std::memmove(m_pData + index * unit, m_pData + (index + count) * unit, after * unit);
    }
    m_nSize -= count;
    return 1;
}

void* CKV_UnitArray::GetDataPtr(int index) const {
    if (!m_pData || index < 0 || index >= m_nSize) {
        return nullptr;
    }
    return m_pData + static_cast<size_t>(index) * m_nUnitSize;
}

// ---- string array

int CKV_BStringArray::Add(const CKV_BString& string) {
    CKV_BString copy(string);  // growth may move the string, when it is an element
    if (!SetSize(m_nSize + 1, -1)) {
        return 0;
    }
    // SetSize zeroed this slot, so the assignment finds a valid empty string there.
    GetData()[m_nSize - 1] = copy;
    return 1;
}

int CKV_BStringArray::RemoveAt(int index, int count) {
    if (index < 0 || count <= 0 || static_cast<int64_t>(index) + count > m_nSize) {
        return 0;
    }
    // Destroy before the base class moves the tail over these units, or their references would be
    // lost. Removing 2 at index 1 from 4 strings moves unit 3 to 1, then clears units 2 and 3.
    for (int i = index; i < index + count; i++) {
        GetData()[i].~CKV_BString();
    }
    CKV_UnitArray::RemoveAt(index, count);
    // The units past the end still hold copies of moved pointers: make them empty strings.
    std::memset(static_cast<void*>(GetData() + m_nSize), 0, static_cast<size_t>(count) * sizeof(CKV_BString));
    return 1;
}

void CKV_BStringArray::RemoveAll() {
    // SetSize frees raw bytes only, so the strings must let go of their text first.
    for (int i = 0; i < m_nSize; i++) {
        GetData()[i].~CKV_BString();
    }
    m_nSize = 0;
    SetSize(0, -1);
}

// ---- segment array

CKV_SegmentArray::CKV_SegmentArray(int unitSize, int unitsPerSegment, int fanOut)
    : m_UnitSize(0), m_SegmentSize(0), m_IndexSize(0), m_IndexDepth(0), m_nCount(0), m_pIndex(nullptr) {
    SetUnitLayout(unitSize, unitsPerSegment, fanOut);
}

// Call only while the array is empty, since existing segments were laid out with the old sizes.
// The upper limits keep the values within their 16-bit and 8-bit fields, and a fan-out of at least
// 2 gives a new root room for two segments.
void CKV_SegmentArray::SetUnitLayout(int unitSize, int unitsPerSegment, int fanOut) {
    KV_ASSERT(m_nCount == 0);
    KV_ASSERT(unitSize > 0 && unitsPerSegment >= 1 && unitsPerSegment <= 0xFFFF && fanOut >= 2 && fanOut <= 0xFF);
    m_UnitSize = unitSize;
    m_SegmentSize = static_cast<uint16_t>(unitsPerSegment);
    m_IndexSize = static_cast<uint8_t>(fanOut);
}

namespace {

void** NewIndexBlock(int fanOut) {
    auto** block = static_cast<void**>(Mem_AllocateArray(fanOut, sizeof(void*), 0));
    if (block) {
        // A null entry marks an absent subtree; the lookup, the walk in Add and FreeTree depend on
        // it.
        std::memset(block, 0, fanOut * sizeof(void*));
    }
    return block;
}

// fanOut^power, which stays below 2^32 for every tree an int count can fill.
uint64_t Power(int fanOut, int power) {
    uint64_t result = 1;
    for (int i = 0; i < power; i++) {
        result *= static_cast<uint64_t>(fanOut);
        if (result > (uint64_t(1) << 40)) {
            return uint64_t(1) << 40;
        }
    }
    return result;
}

// level is the number of index levels above the segments, so a block at level 0 is a segment and
// its contents are not followed.
void FreeTree(void* block, int level, int fanOut) {
    if (!block) {
        return;
    }
    if (level > 0) {
        auto** entries = static_cast<void**>(block);
        for (int i = 0; i < fanOut; i++) {
            FreeTree(entries[i], level - 1, fanOut);
        }
    }
    Mem_Free(block, 0);
}

}  // namespace

// At depth 0 m_pIndex is itself the only segment. Otherwise the segment number is read as digits
// in base m_IndexSize, highest first: with fan-out 4 and depth 2, segment 6 is entry 1 of the
// root, then entry 2.
void* CKV_SegmentArray::GetSegment(int segment) const {
    if (m_IndexDepth == 0) {
        return m_pIndex;
    }
    auto** block = static_cast<void**>(m_pIndex);
    uint64_t s = static_cast<uint64_t>(segment);
    uint64_t g = Power(m_IndexSize, m_IndexDepth - 1);
    for (int i = 0; i < m_IndexDepth - 1 && block; i++) {
        block = static_cast<void**>(block[s / g]);
        s %= g;
        g /= m_IndexSize;
    }
    return block ? block[s] : nullptr;
}

// Returns the new unit with its bytes not cleared, or nullptr when an allocation fails, with the
// count unchanged.
void* CKV_SegmentArray::Add() {
    const size_t unit = static_cast<size_t>(m_UnitSize);
    // The last segment has room: with 10 units per segment and a count of 13, the new unit is slot
    // 3 of segment 1.
    if (m_nCount % m_SegmentSize != 0) {
        m_nCount++;
        return static_cast<uint8_t*>(GetSegment((m_nCount - 1) / m_SegmentSize)) +
               ((m_nCount - 1) % m_SegmentSize) * unit;
    }
    if (m_nCount == INT_MAX) {
        return nullptr;
    }
    auto* segment = static_cast<uint8_t*>(Mem_AllocateArray(m_SegmentSize, m_UnitSize, 0));
    if (!segment) {
        return nullptr;
    }
    if (!m_pIndex) {
        m_pIndex = segment;
    } else if (m_IndexDepth == 0) {
        void** root = NewIndexBlock(m_IndexSize);
        if (!root) {
            Mem_Free(segment, 0);
            return nullptr;
        }
        // The second segment turns the lone segment into a tree of depth 1.
        root[0] = m_pIndex;
        root[1] = segment;
        m_pIndex = root;
        m_IndexDepth = 1;
    } else {
        uint64_t s = static_cast<uint64_t>(m_nCount / m_SegmentSize);
        // The tree is full. The old root becomes entry 0 of a new one, so existing segment numbers
        // still resolve. With fan-out 4, segment 4 raises the depth to 2 and lands under root
        // entry 1.
        if (s == Power(m_IndexSize, m_IndexDepth)) {
            void** root = NewIndexBlock(m_IndexSize);
            if (!root) {
                Mem_Free(segment, 0);
                return nullptr;
            }
            root[0] = m_pIndex;
            m_pIndex = root;
            m_IndexDepth++;
        }
        // Walk to the segment's entry, creating missing index blocks. A failure leaves
        // empty index blocks behind, which the tree tolerates.
        auto** block = static_cast<void**>(m_pIndex);
        uint64_t g = Power(m_IndexSize, m_IndexDepth - 1);
        for (int i = 0; i < m_IndexDepth - 1; i++) {
            void*& next = block[s / g];
            if (!next && !(next = NewIndexBlock(m_IndexSize))) {
                Mem_Free(segment, 0);
                return nullptr;
            }
            block = static_cast<void**>(next);
            s %= g;
            g /= m_IndexSize;
        }
        block[s] = segment;
    }
    m_nCount++;
    return segment;
}

void* CKV_SegmentArray::GetAt(int index) const {
    if (index < 0 || index >= m_nCount) {
        return nullptr;
    }
    return static_cast<uint8_t*>(GetSegment(index / m_SegmentSize)) +
           static_cast<size_t>(index % m_SegmentSize) * m_UnitSize;
}

// Visits units in index order until the callback returns 0, and returns that unit; nullptr means
// the callback never stopped it. The last segment may be part full: 25 units in segments of 10 are
// visited as 10, 10 and 5.
void* CKV_SegmentArray::Iterate(int (*callback)(void* userData, void* unit), void* userData) const {
    for (int64_t first = 0; first < m_nCount; first += m_SegmentSize) {
        auto* segment = static_cast<uint8_t*>(GetSegment(static_cast<int>(first / m_SegmentSize)));
        int64_t units = m_nCount - first < m_SegmentSize ? m_nCount - first : m_SegmentSize;
        for (int64_t i = 0; i < units; i++) {
            void* unit = segment + static_cast<size_t>(i) * m_UnitSize;
            if (callback(userData, unit) == 0) {
                return unit;
            }
        }
    }
    return nullptr;
}

// Frees segments and index blocks without destroying what the units hold. The layout stays, so the
// array can be filled again.
void CKV_SegmentArray::RemoveAll() {
    FreeTree(m_pIndex, m_IndexDepth, m_IndexSize);
    m_pIndex = nullptr;
    m_IndexDepth = 0;
    m_nCount = 0;
}
