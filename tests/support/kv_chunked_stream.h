// A buffered stream that hands a document over in blocks of a chosen size, for exercising
// readers across block boundaries (used by tests and fuzz targets).
#ifndef TESTS_SUPPORT_KV_CHUNKED_STREAM_H
#define TESTS_SUPPORT_KV_CHUNKED_STREAM_H

#include "kvcrt/kv_stream.h"

#include <algorithm>
#include <cstddef>

class CKV_ChunkedBufferRead final : public IKV_BufferRead {
public:
    // The data stays the caller's; the last block may be shorter than blockSize (>= 1).
    CKV_ChunkedBufferRead(const uint8_t* data, size_t size, size_t blockSize)
        : m_pData(data), m_Size(size), m_BlockSize(blockSize) {}

    void Release() override { m_bReleased = true; }
    bool IsEOF() override { return m_Next >= m_Size; }
    uint32_t GetPosition() override { return static_cast<uint32_t>(m_Next); }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    bool ReadNextBlock(bool restart) override {
        if (restart) {
            m_Next = 0;
        }
        if (m_Next >= m_Size) {
            return false;
        }
        m_Offset = m_Next;
        m_BlockLength = std::min(m_BlockSize, m_Size - m_Next);
        m_Next += m_BlockLength;
        return true;
    }
    const uint8_t* GetBlockBuffer() override { return m_pData + m_Offset; }
    uint32_t GetBlockSize() override { return static_cast<uint32_t>(m_BlockLength); }
    uint32_t GetBlockOffset() override { return static_cast<uint32_t>(m_Offset); }

    bool WasReleased() const { return m_bReleased; }

private:
    const uint8_t* m_pData;
    size_t m_Size;
    size_t m_BlockSize;
    size_t m_Offset = 0;
    size_t m_BlockLength = 0;
    size_t m_Next = 0;
    bool m_bReleased = false;
};

#endif
