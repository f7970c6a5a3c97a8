#include "kvcodec/codec_attributes.h"

#include <cstring>

namespace {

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

CKV_ExifData* CKV_ImageAttributes::GetExif() {
    if (!m_pExif) {
        m_pExif = new CKV_ExifData;
    }
    return m_pExif;
}
