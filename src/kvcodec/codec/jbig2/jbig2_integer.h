// The arithmetic integer decoders of symbol dictionaries and text regions: IAx values and
// IAID symbol IDs.
#ifndef KVCODEC_JBIG2_INTEGER_H
#define KVCODEC_JBIG2_INTEGER_H

#include "codec/jbig2/jbig2_arith.h"

class CJBig2_IntegerDecoder : public CJBig2_Object {
public:
    explicit CJBig2_IntegerDecoder(CJBig2_Module* module);
    CJBig2_IntegerDecoder(const CJBig2_IntegerDecoder&) = delete;
    CJBig2_IntegerDecoder& operator=(const CJBig2_IntegerDecoder&) = delete;
    ~CJBig2_IntegerDecoder();

    bool ok() const { return m_pContexts != nullptr; }
    // 0 with a value, 1 for out-of-band (the value is then 0), -1 for a value outside int32 or
    // a decoder without contexts.
    int Decode(CJBig2_ArithReader* decoder, int32_t* value);

private:
    CJBig2_ArithContext* m_pContexts;
};

class CJBig2_SymbolIdDecoder : public CJBig2_Object {
public:
    CJBig2_SymbolIdDecoder(CJBig2_Module* module, uint8_t SBSYMCODELEN);
    CJBig2_SymbolIdDecoder(const CJBig2_SymbolIdDecoder&) = delete;
    CJBig2_SymbolIdDecoder& operator=(const CJBig2_SymbolIdDecoder&) = delete;
    ~CJBig2_SymbolIdDecoder();

    // False when the 2^SBSYMCODELEN contexts cannot be held.
    bool ok() const { return m_pContexts != nullptr || m_nSymCodeLen == 0; }
    // 0 with an ID, -1 for a decoder without contexts.
    int Decode(CJBig2_ArithReader* decoder, uint32_t* value);

private:
    CJBig2_ArithContext* m_pContexts = nullptr;
    uint8_t m_nSymCodeLen;
};

// The decoders a symbol dictionary lends to the text regions of its aggregate symbols.
struct CJBig2_IntegerDecoderSet {
    CJBig2_IntegerDecoder* IADT;
    CJBig2_IntegerDecoder* IAFS;
    CJBig2_IntegerDecoder* IADS;
    CJBig2_IntegerDecoder* IAIT;
    CJBig2_IntegerDecoder* IARI;
    CJBig2_IntegerDecoder* IARDW;
    CJBig2_IntegerDecoder* IARDH;
    CJBig2_IntegerDecoder* IARDX;
    CJBig2_IntegerDecoder* IARDY;
    CJBig2_SymbolIdDecoder* IAID;
};

#endif
