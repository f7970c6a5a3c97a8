// Image attributes a host may hand to a codec module to receive (or to have written) what an
// image file says besides its pixels: resolution, texts, date, frame position, Exif data.
#ifndef KVCODEC_CODEC_ATTRIBUTES_H
#define KVCODEC_CODEC_ATTRIBUTES_H

#include "kvcrt/kv_basic_bstring.h"
#include "kvcrt/kv_basic_map.h"
#include "kvcrt/kv_memory.h"

// Exif data of an image: the raw block and two maps from 16-bit tags to allocated values (the
// first for Exif tags, the second for TIFF tags). Values are freed with Mem_Free.
struct CKV_ExifData : CKV_Object {
    CKV_ExifData() = default;
    CKV_ExifData(const CKV_ExifData&) = delete;
    CKV_ExifData& operator=(const CKV_ExifData&) = delete;
    ~CKV_ExifData() { Clear(); }

    // Frees the block and every value of both maps and empties them.
    void Clear();
    // Replaces the block with a copy of `size` bytes; false (and no block) when it cannot be
    // allocated. A size always comes with its data.
    bool SetData(const KV_BYTE* data, KV_DWORD size);
    // TIFF tag values of the second map: a 16-bit unit or a 32-bit float, each its own block.
    // Setting replaces an earlier value; false when the value cannot be stored.
    bool SetTiffTag(uint16_t tag, uint16_t value);
    bool SetTiffTag(uint16_t tag, float value);
    // False when the tag has no value.
    bool GetTiffTag(uint16_t tag, uint16_t& value) const;
    bool GetTiffTag(uint16_t tag, float& value) const;

    KV_BYTE* m_pData = nullptr;
    KV_DWORD m_dwSize = 0;
    CKV_PtrMap m_ExifTags;
    CKV_PtrMap m_TiffTags;
};

// Size of the date-time text: "%4d:%2d:%2d %2d:%2d:%2d" and a terminating zero.
constexpr int KV_IMAGE_TIME_SIZE = 20;

struct CKV_ImageAttributes : CKV_Object {
    CKV_ImageAttributes() = default;
    CKV_ImageAttributes(const CKV_ImageAttributes&) = delete;
    CKV_ImageAttributes& operator=(const CKV_ImageAttributes&) = delete;
    ~CKV_ImageAttributes() { delete m_pExif; }

    // The Exif holder, made on first use; null when it cannot be allocated.
    CKV_ExifData* GetExif();

    int m_nXDPI = 0;
    int m_nYDPI = 0;
    float m_fAspectRatio = 0.0f;
    // 0 none, 1 per inch, 2 per centimetre, 3 per metre.
    int m_wDPIUnit = 0;
    CKV_BString m_strAuthor;
    char m_strTime[KV_IMAGE_TIME_SIZE] = {};
    int m_nGifLeft = 0;
    int m_nGifTop = 0;
    int m_nBmpCompressType = 0;
    CKV_ExifData* m_pExif = nullptr;
};

#endif
