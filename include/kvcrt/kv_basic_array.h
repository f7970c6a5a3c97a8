// Arrays of plain units: the growable unit array with its typed forms, and the segment array
// whose units never move.
#ifndef KVCRT_KV_BASIC_ARRAY_H
#define KVCRT_KV_BASIC_ARRAY_H

#include "kv_basic_bstring.h"
#include "kv_memory.h"

#include <cstdint>

// A growable array of fixed-size units. Units are raw bytes: the array never constructs or
// destroys them, and units it adds are zero-filled. The fields are read directly by owners.
class CKV_UnitArray : public CKV_Object {
public:
    // The most bytes an array holds: a size is accepted while size <= kMaxBytes / unit size.
    static constexpr int kMaxBytes = 0x10000000;

    // A unit size of 0, below 0 or above kMaxBytes becomes 4.
    explicit CKV_UnitArray(int unitSize);
    ~CKV_UnitArray();
    CKV_UnitArray(const CKV_UnitArray&) = delete;
    CKV_UnitArray& operator=(const CKV_UnitArray&) = delete;

    int GetSize() const { return m_nSize; }

    // Resizes; growStep >= 0 replaces the stored step (0 = automatic: an eighth of the size,
    // 4 to 1024 units). Answers 1, or 0 (nothing changed) for a bad size or a failed allocation.
    int SetSize(int newSize, int growStep = -1);
    // count zero-filled units at index (the array grows to index + count when index is past
    // the end); the address of the first, or null.
    void* InsertSpaceAt(int index, int count);
    // Moves the units after the range down; 1, or 0 for a range outside the array.
    int RemoveAt(int index, int count = 1);
    // The unit's address, null outside 0..size - 1.
    void* GetDataPtr(int index) const;
    // Makes the next growth add as many units as the array holds (at least minStep), so that
    // n appends cost time linear in n; for owners whose capacity no caller sees.
    void GrowGeometrically(int minStep) { m_nGrowBy = m_nSize > minStep ? m_nSize : minStep; }

    uint8_t* m_pData;
    int m_nSize;
    int m_nMaxSize;
    int m_nGrowBy;
    int m_nUnitSize;
};

static_assert(sizeof(CKV_UnitArray) == 24, "pointer, size, capacity, step, unit size");

// A unit array of T with an asserting element access. T is copied as raw bytes.
template <typename T>
class CKV_TypedArray : public CKV_UnitArray {
public:
    CKV_TypedArray() : CKV_UnitArray(static_cast<int>(sizeof(T))) {}

    T* GetData() const { return reinterpret_cast<T*>(m_pData); }
    T& operator[](int index) const {
        KV_ASSERT(index >= 0);
        KV_ASSERT(index < m_nSize);
        return GetData()[index];
    }
    T& GetAt(int index) const { return (*this)[index]; }
    T* GetDataPtr(int index) const { return static_cast<T*>(CKV_UnitArray::GetDataPtr(index)); }

    // Appends value (which may be an element of this array); 1, or 0 when the array cannot grow.
    int Add(const T& value) {
        const T copy = value;  // growth may move the element
        if (m_nSize < m_nMaxSize) {
            m_nSize++;
        } else if (!SetSize(m_nSize + 1, -1)) {
            return 0;
        }
        GetData()[m_nSize - 1] = copy;
        return 1;
    }
    // count copies of value at index; 1, or 0.
    int InsertAt(int index, const T& value, int count = 1) {
        const T copy = value;
        T* first = static_cast<T*>(InsertSpaceAt(index, count));
        if (!first) {
            return 0;
        }
        for (int i = 0; i < count; i++) {
            first[i] = copy;
        }
        return 1;
    }
    void RemoveAll() { SetSize(0, -1); }
};

class CKV_IntArray : public CKV_TypedArray<int32_t> {};
class CKV_PtrArray : public CKV_TypedArray<void*> {};

static_assert(sizeof(void*) == 8, "pointer arrays hold 8-byte units");

// An array of strings: a unit of zero bytes is an empty string, so growth yields valid
// strings; the array releases every string it holds.
class CKV_BStringArray : public CKV_TypedArray<CKV_BString> {
public:
    CKV_BStringArray() = default;
    ~CKV_BStringArray() { RemoveAll(); }

    // Grows by one empty string and assigns it; 1, or 0 when the array cannot grow.
    int Add(const CKV_BString& string);
    // Releases the strings of the range before the units after it move down; 1, or 0.
    int RemoveAt(int index, int count = 1);
    // Releases every string and frees the data.
    void RemoveAll();
};

// An array stored in segments of fixed size that never move: a unit's address stays valid
// until RemoveAll. With 0 levels the root is the one segment; with L levels the root is an
// index block of fanOut pointers and L levels of index blocks lead to the segments.
// Units are not zero-filled.
class CKV_SegmentArray : public CKV_Object {
public:
    // unitsPerSegment >= 1, fanOut >= 2.
    CKV_SegmentArray(int unitSize, int unitsPerSegment, int fanOut);
    ~CKV_SegmentArray() { RemoveAll(); }
    CKV_SegmentArray(const CKV_SegmentArray&) = delete;
    CKV_SegmentArray& operator=(const CKV_SegmentArray&) = delete;

    // Replaces the layout of an empty array.
    void SetUnitLayout(int unitSize, int unitsPerSegment, int fanOut);
    int GetSize() const { return m_nCount; }

    // A new unit at index count, its content undefined; null when allocation fails.
    void* Add();
    void* GetAt(int index) const;
    // The first unit for which callback(userData, unit) answers 0, in index order; or null.
    void* Iterate(int (*callback)(void* userData, void* unit), void* userData) const;
    void RemoveAll();

    int m_UnitSize;
    uint16_t m_SegmentSize;
    uint8_t m_IndexSize;
    uint8_t m_IndexDepth;
    int m_nCount;
    void* m_pIndex;

private:
    void* GetSegment(int segment) const;
};

static_assert(sizeof(CKV_SegmentArray) == 24, "layout of the segment array");

#endif
