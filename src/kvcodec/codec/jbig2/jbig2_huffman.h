// Huffman code tables of the JBIG2 standard: the fifteen standard tables, tables read from
// table segments, the symbol ID table of Huffman text regions, and value decoding.
#ifndef KVCODEC_JBIG2_HUFFMAN_H
#define KVCODEC_JBIG2_HUFFMAN_H

#include "codec/jbig2/jbig2_bitreader.h"

struct CJBig2_HuffmanLine {
    int32_t PREFLEN;
    int32_t RANGELEN;
    int32_t RANGELOW;
};

struct CJBig2_StandardHuffmanTable {
    const CJBig2_HuffmanLine* lines;
    int32_t count;
    int32_t HTOOB;
};

// Tables B.1 to B.15 (index 0 is B.1), lines in this order: value lines, the lower-range line,
// the upper-range line, then the out-of-band line when there is one. A missing range line
// stands there with PREFLEN 0.
extern const CJBig2_StandardHuffmanTable kJBig2StandardTables[15];

// Gives each entry of non-zero length the canonical prefix code for the lengths (table
// order within a length). Lengths are 0 to 32.
void CJBig2_AssignPrefixCodes(const int32_t* lengths, int32_t* codes, int32_t count);

class CJBig2_HuffmanCodeTable : public CJBig2_Object {
public:
    // From a standard table; ok is 1.
    CJBig2_HuffmanCodeTable(CJBig2_Module* module, const CJBig2_StandardHuffmanTable& table);
    // From a table segment's data at the reader's position; ok 0 when it cannot be read.
    CJBig2_HuffmanCodeTable(CJBig2_Module* module, CJBig2_BitReader* stream);
    CJBig2_HuffmanCodeTable(const CJBig2_HuffmanCodeTable&) = delete;
    CJBig2_HuffmanCodeTable& operator=(const CJBig2_HuffmanCodeTable&) = delete;
    ~CJBig2_HuffmanCodeTable();

    int32_t HTOOB = 0;
    int32_t NTEMP = 0;
    int32_t* CODES = nullptr;
    int32_t* PREFLEN = nullptr;
    int32_t* RANGELEN = nullptr;
    int32_t* RANGELOW = nullptr;
    int32_t ok = 0;

private:
    bool Resize(int32_t capacity);
    bool ReadFromSegment(CJBig2_BitReader* stream);
    void FreeArrays();
};

// One symbol's code in a Huffman text region's symbol ID table.
struct CJBig2_HuffmanCode {
    int32_t codelen;
    int32_t code;
};

class CJBig2_HuffmanDecoder : public CJBig2_Object {
public:
    CJBig2_HuffmanDecoder(CJBig2_Module* module, CJBig2_BitReader* stream)
        : CJBig2_Object(module), m_pStream(stream) {}

    // 0 with a value, 1 for out-of-band, -1 when the data ended or the value leaves 32 bits.
    int Decode(const CJBig2_HuffmanCodeTable* table, int32_t* value);

private:
    CJBig2_BitReader* m_pStream;
};

#endif
