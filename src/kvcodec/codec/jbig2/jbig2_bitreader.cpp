/*
 * Serves single bits and big-endian integers from a borrowed buffer, tracked by a byte index and a
 * bit index of 0 to 7. The bit readers advance both; the integer readers look at the byte index
 * alone and leave the bit index as it was, so call AlignToByte between a bit read and an integer
 * read. A failed read returns -1 and moves nothing.
 */
#include "codec/jbig2/jbig2_bitreader.h"

#include <algorithm>

int32_t CJBig2_BitReader::ReadBits(uint32_t n, uint32_t* out) {
    const uint64_t total = static_cast<uint64_t>(m_dwSize) * 8;
    const uint64_t offset = GetBitOffset();
    if (offset > total) {
        return -1;
    }
    // At the exact end this is 0, and the call succeeds with value 0. For n above 32 the last 32
    // bits read remain in value.
    const uint64_t count = std::min<uint64_t>(n, total - offset);
    uint32_t value = 0;
    for (uint64_t i = 0; i < count; ++i) {
        value = (value << 1) | ((m_pData[m_dwByteIdx] >> (7 - m_dwBitIdx)) & 1);
        if (++m_dwBitIdx == 8) {
            m_dwBitIdx = 0;
            ++m_dwByteIdx;
        }
    }
    *out = value;
    return 0;
}

int32_t CJBig2_BitReader::ReadBit(uint32_t* out) {
    if (m_dwByteIdx >= m_dwSize) {
        return -1;
    }
    *out = (m_pData[m_dwByteIdx] >> (7 - m_dwBitIdx)) & 1;
    if (++m_dwBitIdx == 8) {
        m_dwBitIdx = 0;
        ++m_dwByteIdx;
    }
    return 0;
}

int32_t CJBig2_BitReader::ReadBE32(uint32_t* out) {
    if (!HasBytes(4)) {
        return -1;
    }
    const uint8_t* p = m_pData + m_dwByteIdx;
    *out = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
    m_dwByteIdx += 4;
    return 0;
}

int32_t CJBig2_BitReader::ReadBE32(int32_t* out) {
    uint32_t value = 0;
    if (ReadBE32(&value) != 0) {
        return -1;
    }
    *out = static_cast<int32_t>(value);
    return 0;
}

int32_t CJBig2_BitReader::ReadBE16(uint16_t* out) {
    if (!HasBytes(2)) {
        return -1;
    }
    *out = static_cast<uint16_t>(m_pData[m_dwByteIdx] << 8 | m_pData[m_dwByteIdx + 1]);
    m_dwByteIdx += 2;
    return 0;
}

int32_t CJBig2_BitReader::ReadU8(uint8_t* out) {
    if (!HasBytes(1)) {
        return -1;
    }
    *out = m_pData[m_dwByteIdx++];
    return 0;
}

void CJBig2_BitReader::AlignToByte() {
    if (m_dwBitIdx != 0) {
        ++m_dwByteIdx;
        m_dwBitIdx = 0;
    }
}

void CJBig2_BitReader::SkipBytes(uint32_t n) {
    // The sum is taken in 64 bits so that a large n cannot wrap round to an earlier position.
    m_dwByteIdx = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(m_dwByteIdx) + n, m_dwSize));
}
