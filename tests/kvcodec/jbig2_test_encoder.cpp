/*
 * Turns test values into JBIG2 bytes. The arithmetic coder narrows the interval kept in m_A and
 * m_C for every bit, moves the bit's context along the probability table, and hands finished bytes
 * to ByteOut, which holds one back in m_B so that a carry can still reach it. Finish closes a run,
 * and Restart has to come before any further bits. The bit writer packs plain fields and Huffman
 * codes, and the segment functions build their headers with it.
 */
#include "jbig2_test_encoder.h"

#include "codec/jbig2/jbig2_arith.h"

#include <algorithm>
#include <numeric>

CJBig2TestMqEncoder::CJBig2TestMqEncoder(int contexts) : m_Contexts(static_cast<size_t>(contexts)) {}

void CJBig2TestMqEncoder::Encode(int context, int bit) {
    if (bit == m_Contexts[context].mps) {
        CodeMps(context);
    } else {
        CodeLps(context);
    }
}

void CJBig2TestMqEncoder::CodeMps(int context) {
    Context& cx = m_Contexts[context];
    const CJBig2_ArithQe& q = kJBig2ArithQe[cx.index];
    m_A -= q.Qe;
    if ((m_A & 0x8000) == 0) {
        // The more probable symbol gets the larger part of the interval. With m_A at 0x8000 and a
        // Qe of 0x5601, m_A drops to 0x29FF, less than Qe, so the parts change places: m_A becomes
        // 0x5601 and m_C stays.
        if (m_A < q.Qe) {
            m_A = q.Qe;
        } else {
            m_C += q.Qe;
        }
        cx.index = static_cast<int>(q.NMPS);
        RenormE();
    } else {
        m_C += q.Qe;
    }
}

void CJBig2TestMqEncoder::CodeLps(int context) {
    Context& cx = m_Contexts[context];
    const CJBig2_ArithQe& q = kJBig2ArithQe[cx.index];
    m_A -= q.Qe;
    if (m_A < q.Qe) {
        m_C += q.Qe;
    } else {
        m_A = q.Qe;
    }
    if (q.SWITCH) {
        cx.mps = 1 - cx.mps;
    }
    cx.index = static_cast<int>(q.NLPS);
    RenormE();
}

void CJBig2TestMqEncoder::RenormE() {
    // Callers arrive with m_A below 0x8000, so at least one shift is due; the loop ends with bit
    // 15 set again, as the next symbol expects.
    do {
        m_A <<= 1;
        m_C <<= 1;
        if (--m_CT == 0) {
            ByteOut();
        }
    } while ((m_A & 0x8000) == 0);
}

// Moves B to the output (the byte before the start is not output) and takes the next one.
void CJBig2TestMqEncoder::Emit() {
    if (m_HaveByte) {
        m_Out.push_back(static_cast<uint8_t>(m_B));
    }
    m_HaveByte = true;
}

void CJBig2TestMqEncoder::ByteOut() {
    // A held 0xFF cannot absorb a carry, so the next byte takes only 7 new bits (shift 20, m_CT 7)
    // and its top bit is left free for the carry.
    if (m_B == 0xFF) {
        Emit();
        m_B = static_cast<int>(m_C >> 20);
        m_C &= 0xFFFFF;
        m_CT = 7;
        return;
    }
    if (m_C < 0x8000000) {
        Emit();
        m_B = static_cast<int>(m_C >> 19);
        m_C &= 0x7FFFF;
        m_CT = 8;
        return;
    }
    ++m_B;
    if (m_B == 0xFF) {
        m_C &= 0x7FFFFFF;
        Emit();
        m_B = static_cast<int>(m_C >> 20);
        m_C &= 0xFFFFF;
        m_CT = 7;
    } else {
        Emit();
        // The carry, already added to the byte before, is still bit 27 of m_C and lands in m_B as
        // 0x100; the cast in Emit drops it.
        m_B = static_cast<int>(m_C >> 19);
        m_C &= 0x7FFFF;
        m_CT = 8;
    }
}

JBig2Bytes CJBig2TestMqEncoder::Finish() {
    // SETBITS
    const uint32_t temp = m_C + m_A;
    // Picks a value inside the final interval that ends in ones. With no bits coded, temp is
    // 0x8000, so 0xFFFF is too large and becomes 0x7FFF; the whole output is then FF 7F FF AC.
    m_C |= 0xFFFF;
    if (m_C >= temp) {
        m_C -= 0x8000;
    }
    m_C <<= m_CT;
    ByteOut();
    m_C <<= m_CT;
    ByteOut();
    // A last byte of 0xFF doubles as the first byte of the marker.
    if (m_B != 0xFF) {
        Emit();
        m_B = 0xFF;
    }
    Emit();
    m_Out.push_back(0xAC);
    return m_Out;
}

void CJBig2TestMqEncoder::Restart() {
    m_A = 0x8000;
    m_C = 0;
    m_CT = 12;
    m_B = 0;
    m_HaveByte = false;
    m_Out.clear();
}

void CJBig2TestBitWriter::Write(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        m_Pending = (m_Pending << 1) | ((value >> i) & 1);
        if (++m_PendingBits == 8) {
            m_Out.push_back(static_cast<uint8_t>(m_Pending));
            m_Pending = 0;
            m_PendingBits = 0;
        }
    }
}

void CJBig2TestBitWriter::AlignToByte() {
    if (m_PendingBits) {
        Write(0, 8 - m_PendingBits);
    }
}

// Pads with zero bits first, so anything written after this call starts on a new byte.
const JBig2Bytes& CJBig2TestBitWriter::Bytes() {
    AlignToByte();
    return m_Out;
}

// Lengths {2, 0, 1, 2} give codes {10, none, 0, 11} in binary: the shortest code is 0, then 1 is
// added and the result shifted to the next length. The sort must be stable to keep table order
// among equal lengths.
std::vector<uint32_t> JBig2TestCanonicalCodes(const std::vector<int>& lengths) {
    std::vector<size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint64_t code = 0;
    int length = 0;
    for (size_t i : order) {
        if (lengths[i] == 0) {
            continue;
        }
        if (length != 0) {
            ++code;
        }
        code <<= (lengths[i] - length);
        length = lengths[i];
        codes[i] = static_cast<uint32_t>(code);
    }
    return codes;
}

CJBig2TestHuffmanEncoder::CJBig2TestHuffmanEncoder(const CJBig2_HuffmanLine* lines, int count, bool htoob)
    : m_Lines(lines, lines + count), m_Htoob(htoob) {
    std::vector<int> lengths;
    for (const CJBig2_HuffmanLine& line : m_Lines) {
        lengths.push_back(line.PREFLEN);
    }
    m_Codes = JBig2TestCanonicalCodes(lengths);
}

bool CJBig2TestHuffmanEncoder::Encode(CJBig2TestBitWriter& out, int64_t value) const {
    const int lines = static_cast<int>(m_Lines.size()) - (m_Htoob ? 1 : 0);
    const int lower = lines - 2;
    const int upper = lines - 1;
    for (int i = 0; i < lines; ++i) {
        const CJBig2_HuffmanLine& line = m_Lines[i];
        if (line.PREFLEN == 0) {
            continue;
        }
        int64_t offset;
        // The lower-range line counts downwards from its RANGELOW, so its offset is negated.
        if (i == lower) {
            offset = line.RANGELOW - value;
        } else {
            offset = value - line.RANGELOW;
        }
        const int64_t span = i == lower || i == upper ? (int64_t{1} << 32) : (int64_t{1} << line.RANGELEN);
        if (offset < 0 || offset >= span) {
            continue;
        }
        out.Write(m_Codes[i], line.PREFLEN);
        out.Write(static_cast<uint64_t>(offset), line.RANGELEN);
        return true;
    }
    return false;
}

void CJBig2TestHuffmanEncoder::EncodeOob(CJBig2TestBitWriter& out) const {
    out.Write(m_Codes.back(), m_Lines.back().PREFLEN);
}

JBig2Bytes JBig2TestSegmentBytes(const JBig2TestSegment& segment) {
    CJBig2TestBitWriter out;
    out.BE32(segment.number);
    const bool long_page = segment.page > 255;
    out.Byte(static_cast<uint8_t>((segment.type & 0x3F) | (long_page ? 0x40 : 0)));
    const size_t count = segment.referred.size();
    if (count <= 4) {
        out.Byte(static_cast<uint8_t>(count << 5));
    } else {
        out.BE32(static_cast<uint32_t>(0xE0000000u | count));
        // One retention bit per referred segment and one for the segment itself, rounded up to
        // bytes: 5 references take 1 byte, 8 take 2.
        for (size_t i = 0; i < (count + 8) / 8; ++i) {
            out.Byte(0);
        }
    }
    for (uint32_t number : segment.referred) {
        // The width of a reference follows from this segment's own number, since it refers only to
        // lower ones: up to number 256 they fit in a byte.
        if (segment.number <= 256) {
            out.Byte(static_cast<uint8_t>(number));
        } else if (segment.number <= 65536) {
            out.BE16(static_cast<uint16_t>(number));
        } else {
            out.BE32(number);
        }
    }
    if (long_page) {
        out.BE32(segment.page);
    } else {
        out.Byte(static_cast<uint8_t>(segment.page));
    }
    out.BE32(segment.unknown_length ? 0xFFFFFFFFu : static_cast<uint32_t>(segment.data.size()));
    JBig2Bytes bytes = out.Bytes();
    bytes.insert(bytes.end(), segment.data.begin(), segment.data.end());
    return bytes;
}

JBig2Bytes JBig2TestPageInformation(uint32_t width, uint32_t height, uint8_t flags, uint16_t striping) {
    CJBig2TestBitWriter out;
    out.BE32(width);
    out.BE32(height);
    out.BE32(0);
    out.BE32(0);
    out.Byte(flags);
    out.BE16(striping);
    return out.Bytes();
}
