/*
 * Presents a memory buffer as a stream of exactly one block. Reading that block moves the position
 * straight to the end, so a further read fails until a restart puts it back to zero.
 */
#include "kvcrt/kv_stream.h"

// The object frees itself, so it must have been created with new.
void CXML_DataBufAcc::Release() {
    delete this;
}

bool CXML_DataBufAcc::IsEOF() {
    return m_dwCurPos >= m_dwSize;
}

uint32_t CXML_DataBufAcc::GetPosition() {
    return m_dwCurPos;
}

uint32_t CXML_DataBufAcc::ReadBlock(void*, uint32_t) {
    return 0;
}

bool CXML_DataBufAcc::ReadNextBlock(bool restart) {
    if (restart) {
        m_dwCurPos = 0;
    }
    if (m_dwCurPos >= m_dwSize) {
        return false;
    }
    m_dwCurPos = m_dwSize;
    return true;
}

const uint8_t* CXML_DataBufAcc::GetBlockBuffer() {
    return m_pBuffer;
}

uint32_t CXML_DataBufAcc::GetBlockSize() {
    return m_dwSize;
}

uint32_t CXML_DataBufAcc::GetBlockOffset() {
    return 0;
}
