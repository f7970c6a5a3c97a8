// The MQ arithmetic decoder of the JBIG2 standard (Annex E, software conventions, the code
// register held inverted). Past the end of its data it reads 0xFF bytes and never fails.
#ifndef KVCODEC_JBIG2_ARITH_H
#define KVCODEC_JBIG2_ARITH_H

#include "codec/jbig2/jbig2_bitreader.h"

struct CJBig2_ArithContext {
    int32_t MPS;
    int32_t I;
};

struct CJBig2_ArithQe {
    uint32_t Qe;
    uint32_t NMPS;
    uint32_t NLPS;
    uint32_t SWITCH;
};

// The probability estimation table, 47 rows.
extern const CJBig2_ArithQe kJBig2ArithQe[47];

class CJBig2_ArithReader : public CJBig2_Object {
public:
    // Starts decoding (INITDEC) at the reader's byte position; reading moves that position on.
    CJBig2_ArithReader(CJBig2_Module* module, CJBig2_BitReader* stream);

    int Decode(CJBig2_ArithContext* cx);

private:
    void ByteIn();

    uint8_t m_B;
    uint32_t m_C;
    uint32_t m_A;
    int32_t m_CT;
    CJBig2_BitReader* m_pStream;
};

#endif
