/*
 * Feeds the MQ decoder with compressed bytes and holds its probability table. The constructor
 * loads the first bytes, after which Decode calls ByteIn whenever its bit count reaches zero. The
 * stream's byte position is shared state: it stays on the byte held in m_B, so nothing else should
 * move it while decoding.
 */
#include "codec/jbig2/jbig2_arith.h"

const CJBig2_ArithQe kJBig2ArithQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

CJBig2_ArithReader::CJBig2_ArithReader(CJBig2_Module* module, CJBig2_BitReader* stream)
    : CJBig2_Object(module), m_pStream(stream) {
    // ByteIn needs m_B, so the first byte is loaded by hand. The shift by 7 uses up seven of the
    // new bits, leaving m_CT at 1, or 0 after a stuffed byte.
    m_B = stream->ByteAt(stream->GetBytePos());
    m_C = static_cast<uint32_t>(m_B ^ 0xFF) << 16;
    ByteIn();
    m_C <<= 7;
    m_CT -= 7;
    m_A = 0x8000;
}

void CJBig2_ArithReader::ByteIn() {
    const uint64_t position = m_pStream->GetBytePos();
    // After 0xFF, a byte below 0x90 carries seven bits. Anything higher is a marker: the position
    // stays there and zero bits enter the inverted register.
    if (m_B == 0xFF) {
        const uint8_t next = m_pStream->ByteAt(position + 1);
        if (position + 1 < m_pStream->GetSize() && next < 0x90) {
            m_pStream->SetBytePos(static_cast<uint32_t>(position + 1));
            m_B = next;
            m_C = m_C + 0xFE00 - (static_cast<uint32_t>(m_B) << 9);
            m_CT = 7;
        } else {
            m_CT = 8;
        }
        return;
    }
    if (position < m_pStream->GetSize()) {
        m_pStream->SetBytePos(static_cast<uint32_t>(position + 1));
    }
    m_B = m_pStream->ByteAt(m_pStream->GetBytePos());
    m_C = m_C + 0xFF00 - (static_cast<uint32_t>(m_B) << 8);
    m_CT = 8;
}
