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

    // Inline: the region decoders call it once a pixel.
    inline int Decode(CJBig2_ArithContext* cx);

private:
    void ByteIn();

    uint8_t m_B;
    uint32_t m_C;
    uint32_t m_A;
    int32_t m_CT;
    CJBig2_BitReader* m_pStream;
};

inline int CJBig2_ArithReader::Decode(CJBig2_ArithContext* cx) {
    const CJBig2_ArithQe& q = kJBig2ArithQe[cx->I];
    m_A -= q.Qe;
    int bit;
    if ((m_C >> 16) < m_A) {
        if (m_A & 0x8000) {
            return cx->MPS;
        }
        if (m_A < q.Qe) {
            bit = 1 - cx->MPS;
            if (q.SWITCH) {
                cx->MPS = 1 - cx->MPS;
            }
            cx->I = static_cast<int32_t>(q.NLPS);
        } else {
            bit = cx->MPS;
            cx->I = static_cast<int32_t>(q.NMPS);
        }
    } else {
        m_C -= m_A << 16;
        if (m_A < q.Qe) {
            bit = cx->MPS;
            cx->I = static_cast<int32_t>(q.NMPS);
        } else {
            bit = 1 - cx->MPS;
            if (q.SWITCH) {
                cx->MPS = 1 - cx->MPS;
            }
            cx->I = static_cast<int32_t>(q.NLPS);
        }
        m_A = q.Qe;
    }
    do {
        if (m_CT == 0) {
            ByteIn();
        }
        m_A <<= 1;
        m_C <<= 1;
        --m_CT;
    } while ((m_A & 0x8000) == 0);
    return bit;
}

#endif
