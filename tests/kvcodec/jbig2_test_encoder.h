// A JBIG2 encoder for tests: it writes what the decoder reads (arithmetic-coded bits, Huffman
// values, segment headers), after the standard's encoding procedures. It shares no code with
// the decoder, only the standard's numbers (the probability table and the standard Huffman
// tables' lines).
#ifndef TESTS_KVCODEC_JBIG2_TEST_ENCODER_H
#define TESTS_KVCODEC_JBIG2_TEST_ENCODER_H

#include "codec/jbig2/jbig2_huffman.h"

#include <cstdint>
#include <vector>

using JBig2Bytes = std::vector<uint8_t>;

// The MQ encoder (INITENC, ENCODE, FLUSH), with its own contexts.
class CJBig2TestMqEncoder {
public:
    explicit CJBig2TestMqEncoder(int contexts = 65536);
    void Encode(int context, int bit);
    // Ends the data with the FF AC marker the standard's flush writes; the encoder is done.
    JBig2Bytes Finish();
    // Starts a new coded run after Finish, keeping the contexts (refinements of Huffman-coded
    // symbols share them).
    void Restart();

private:
    void CodeMps(int context);
    void CodeLps(int context);
    void RenormE();
    void ByteOut();
    void Emit();

    struct Context {
        int index = 0;
        int mps = 0;
    };
    std::vector<Context> m_Contexts;
    uint32_t m_A = 0x8000;
    uint32_t m_C = 0;
    int m_CT = 12;
    int m_B = 0;
    bool m_HaveByte = false;  // B is a real output byte (not the one before the start)
    JBig2Bytes m_Out;
};

// Bits most significant first.
class CJBig2TestBitWriter {
public:
    void Write(uint64_t value, int bits);
    void AlignToByte();
    void Byte(uint8_t value) { Write(value, 8); }
    void BE16(uint16_t value) { Write(value, 16); }
    void BE32(uint32_t value) { Write(value, 32); }
    const JBig2Bytes& Bytes();

private:
    JBig2Bytes m_Out;
    uint32_t m_Pending = 0;
    int m_PendingBits = 0;
};

// Huffman values coded with a table given as lines, in the standard's line order (value lines,
// lower-range line, upper-range line, out-of-band line when htoob).
class CJBig2TestHuffmanEncoder {
public:
    CJBig2TestHuffmanEncoder(const CJBig2_HuffmanLine* lines, int count, bool htoob);
    explicit CJBig2TestHuffmanEncoder(const CJBig2_StandardHuffmanTable& table)
        : CJBig2TestHuffmanEncoder(table.lines, table.count, table.HTOOB != 0) {}
    // False when no line holds the value.
    bool Encode(CJBig2TestBitWriter& out, int64_t value) const;
    void EncodeOob(CJBig2TestBitWriter& out) const;
    // The canonical code of each line (0 for lines of length 0).
    const std::vector<uint32_t>& Codes() const { return m_Codes; }

private:
    std::vector<CJBig2_HuffmanLine> m_Lines;
    std::vector<uint32_t> m_Codes;
    bool m_Htoob;
};

// Canonical prefix codes: entries sorted by length (table order within a length), counting up
// and doubling from one length to the next.
std::vector<uint32_t> JBig2TestCanonicalCodes(const std::vector<int>& lengths);

// Segment headers and the page segments.
struct JBig2TestSegment {
    uint32_t number = 0;
    int type = 0;
    std::vector<uint32_t> referred;
    uint32_t page = 1;
    JBig2Bytes data;
    bool unknown_length = false;
};
JBig2Bytes JBig2TestSegmentBytes(const JBig2TestSegment& segment);
JBig2Bytes JBig2TestPageInformation(uint32_t width, uint32_t height, uint8_t flags = 0, uint16_t striping = 0);

#endif
