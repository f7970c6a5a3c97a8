/*
 * Connects the codec interface to the JBIG2 stream decoder for whole files and for embedded
 * streams. DecodeFile reads the file into memory and hands the page's own buffer to the caller,
 * whereas DecodeStream copies the page, inverted, into a buffer the caller supplies. Both destroy
 * the decoder before returning.
 */
#include "codec/jbig2_module.h"

#include "codec/jbig2/jbig2_stream_decoder.h"
#include "kvcrt/kv_stream.h"

#include <cstring>

bool CCodec_Jbig2Module::DecodeFile(IKV_FileRead* file, int& width, int& height, int& pitch, KV_BYTE*& dest_buf) {
    dest_buf = nullptr;
    const uint32_t size = file->GetSize();
    // The allocation takes an int, so a larger size could not be passed on.
    if (size > INT32_MAX) {
        return false;
    }
    // An empty file still gets one byte, so a null result can only mean that the allocation
    // failed.
    auto* data = static_cast<uint8_t*>(Mem_AllocateArray(size ? static_cast<int>(size) : 1, 1, KV_ALLOC_MAY_FAIL));
    if (!data) {
        return false;
    }
    if (size != 0 && !file->ReadBlock(data, 0, size)) {
        Mem_Free(data, 0);
        return false;
    }
    CJBig2_StreamDecoder* decoder =
        CJBig2_StreamDecoder::Create(&m_Module, nullptr, 0, data, size, int32_t{JBIG2_FILE_STREAM});
    CJBig2_Bitmap* page = nullptr;
    const int32_t result = decoder ? decoder->DecodePage(&page) : int32_t{JBIG2_ERROR_FATAL};
    // The decoder was given a pointer to data, so it goes first. The page is released separately
    // below and is used after both are gone.
    CJBig2_StreamDecoder::Destroy(decoder);
    Mem_Free(data, 0);
    // A page too large to hold has no buffer.
    if (result != JBIG2_SUCCESS || !page || !page->HasBuffer() || !page->m_bOwns) {
        JBig2_Delete(page);
        return false;
    }
    width = page->m_nWidth;
    height = page->m_nHeight;
    pitch = page->m_nStride;
    dest_buf = page->m_pData;
    // Clearing the pointer detaches the pixels, so deleting the bitmap leaves dest_buf alive for
    // the caller.
    page->m_pData = nullptr;
    JBig2_Delete(page);
    return true;
}

bool CCodec_Jbig2Module::DecodeStream(int width, unsigned height, const KV_BYTE* src_buf, int src_size,
                                      const KV_BYTE* global_data, int global_size, KV_BYTE* dest_buf,
                                      unsigned dest_pitch) {
    // Width 10 gives (10 + 7) / 8 = 2 bytes per row. With a pitch of 4, the last two bytes of the
    // row are filled with 0xFF.
    const unsigned row_bytes = width > 0 ? (static_cast<unsigned>(width) + 7) / 8 : 0;
    // Refused arguments leave dest_buf untouched, unlike a failed decode, which zeroes it.
    if (width <= 0 || height == 0 || height > INT32_MAX || dest_pitch < row_bytes || !dest_buf || src_size < 0) {
        return false;
    }
    CJBig2_StreamDecoder* decoder = CJBig2_StreamDecoder::Create(
        &m_Module, global_data, global_size > 0 ? static_cast<uint32_t>(global_size) : 0, src_buf,
        static_cast<uint32_t>(src_size), int32_t{JBIG2_EMBED_STREAM});
    const CJBig2_Bitmap* page = nullptr;
    const int32_t result =
        decoder ? decoder->DecodePageSized(width, static_cast<int32_t>(height), &page) : int32_t{JBIG2_ERROR_FATAL};
    const bool ok = result == JBIG2_SUCCESS && page;
    if (ok) {
        // The rows inverted (1 white), the bytes past them as inverted zeros; the page's stride
        // is its own.
        for (unsigned y = 0; y < height; ++y) {
            KV_BYTE* row = dest_buf + uint64_t{y} * dest_pitch;
            const uint8_t* bits = page->Row(static_cast<int32_t>(y));
            for (unsigned i = 0; i < row_bytes; ++i) {
                row[i] = static_cast<KV_BYTE>(~bits[i]);
            }
            std::memset(row + row_bytes, 0xFF, dest_pitch - row_bytes);
        }
    } else {
        std::memset(dest_buf, 0, static_cast<size_t>(uint64_t{height} * dest_pitch));
    }
    // The page is const and is not deleted here, so the decoder stays alive until the rows have
    // been copied.
    CJBig2_StreamDecoder::Destroy(decoder);
    return ok;
}
