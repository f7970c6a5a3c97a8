/*
 * Keeps the raw Exif bytes of an image and its tag values. Each tag value sits in a small heap
 * block of its own, and the maps hold only pointers to these blocks, with the tag number itself as
 * the key. Replacing a value or clearing the maps therefore has to free the blocks by hand.
 */
#include "kvcodec/codec_attributes.h"

#include <cstring>

namespace {

// RemoveAll drops only the pointers, so the blocks are freed first.
void FreeValues(CKV_PtrMap& map) {
    KV_POSITION position = KV_MAP_START;
    while (position) {
        void* key = nullptr;
        void* value = nullptr;
        map.GetNextAssoc(position, key, value);
        Mem_Free(value, 0);
    }
    map.RemoveAll();
}

}  // namespace

void CKV_ExifData::Clear() {
    Mem_Free(m_pData, 0);
    m_pData = nullptr;
    m_dwSize = 0;
    FreeValues(m_ExifTags);
    FreeValues(m_TiffTags);
}

// The old bytes go first, so a failure leaves the object empty, and data must not point into the
// block held now. Size 0 is a successful clear.
bool CKV_ExifData::SetData(const KV_BYTE* data, KV_DWORD size) {
    Mem_Free(m_pData, 0);
    m_pData = nullptr;
    m_dwSize = 0;
    if (size == 0 || size > INT32_MAX) {
        return size == 0;
    }
    m_pData = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(size), KV_ALLOC_MAY_FAIL));
    if (!m_pData) {
        return false;
    }
    std::memcpy(m_pData, data, size);
    m_dwSize = size;
    return true;
}

namespace {

void* TagKey(uint16_t tag) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(tag));
}

// Every value block has room for the widest kind, so a value read as the other kind stays inside.
constexpr int kTagBlock = 4;

template <typename T>
bool StoreTag(CKV_PtrMap& map, uint16_t tag, T value) {
    static_assert(sizeof(T) <= kTagBlock);
    auto* block = static_cast<uint8_t*>(Mem_Allocate(kTagBlock, KV_ALLOC_MAY_FAIL));
    // The block is allocated before the slot is requested, so running out of memory adds no empty
    // entry to the map.
    void** slot = block ? map.GetValueSlot(TagKey(tag)) : nullptr;
    if (!slot) {
        Mem_Free(block, 0);
        return false;
    }
    Mem_Free(*slot, 0);
    std::memset(block, 0, kTagBlock);
    std::memcpy(block, &value, sizeof(T));
    *slot = block;
    return true;
}

// No kind is stored with the tag: reading a float as uint16_t returns part of its bits. On failure
// value stays untouched.
template <typename T>
bool LookupTag(const CKV_PtrMap& map, uint16_t tag, T& value) {
    void* block = nullptr;
    if (!map.Lookup(TagKey(tag), block) || !block) {
        return false;
    }
    std::memcpy(&value, block, sizeof(T));
    return true;
}

}  // namespace

bool CKV_ExifData::SetTiffTag(uint16_t tag, uint16_t value) {
    return StoreTag(m_TiffTags, tag, value);
}

bool CKV_ExifData::SetTiffTag(uint16_t tag, float value) {
    return StoreTag(m_TiffTags, tag, value);
}

bool CKV_ExifData::GetTiffTag(uint16_t tag, uint16_t& value) const {
    return LookupTag(m_TiffTags, tag, value);
}

bool CKV_ExifData::GetTiffTag(uint16_t tag, float& value) const {
    return LookupTag(m_TiffTags, tag, value);
}

CKV_ExifData* CKV_ImageAttributes::GetExif() {
    if (!m_pExif) {
        m_pExif = new CKV_ExifData;
    }
    return m_pExif;
}
