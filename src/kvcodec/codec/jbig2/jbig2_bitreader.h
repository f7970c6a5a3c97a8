// Bits and big-endian integers over one byte buffer (a JBIG2 file, a stream or its globals).
// Nothing is ever read outside the buffer; positions saturate at its end.
#ifndef KVCODEC_JBIG2_BITREADER_H
#define KVCODEC_JBIG2_BITREADER_H

#include "codec/jbig2/jbig2_object.h"

class CJBig2_BitReader : public CJBig2_Object {
public:
    CJBig2_BitReader(CJBig2_Module* module, const uint8_t* data, uint32_t size)
        : CJBig2_Object(module), m_pData(data), m_dwSize(size) {}

    // Reads min(n, bits left) bits, most significant first, into out (0 first); -1, leaving out
    // untouched, only when the position already lies past the end.
    int32_t ReadBits(uint32_t n, uint32_t* out);
    int32_t ReadBit(uint32_t* out);
    int32_t ReadBE32(uint32_t* out);
    int32_t ReadBE32(int32_t* out);
    int32_t ReadBE16(uint16_t* out);
    int32_t ReadU8(uint8_t* out);
    void AlignToByte();
    // Moves on by n bytes, stopping at the end.
    void SkipBytes(uint32_t n);

    uint32_t GetBytePos() const { return m_dwByteIdx; }
    void SetBytePos(uint32_t position) {
        m_dwByteIdx = position;
        m_dwBitIdx = 0;
    }
    uint32_t GetBitPos() const { return m_dwBitIdx; }
    uint64_t GetBitOffset() const { return static_cast<uint64_t>(m_dwByteIdx) * 8 + m_dwBitIdx; }
    uint32_t GetSize() const { return m_dwSize; }
    uint32_t BytesLeft() const { return m_dwByteIdx < m_dwSize ? m_dwSize - m_dwByteIdx : 0; }
    const uint8_t* GetData() const { return m_pData; }
    // The byte at the position, or 0xFF past the end.
    uint8_t ByteAt(uint64_t position) const { return position < m_dwSize ? m_pData[position] : 0xFF; }

private:
    bool HasBytes(uint32_t count) const { return static_cast<uint64_t>(m_dwByteIdx) + count <= m_dwSize; }

    const uint8_t* m_pData;
    uint32_t m_dwSize;
    uint32_t m_dwByteIdx = 0;
    uint32_t m_dwBitIdx = 0;
};

#endif
