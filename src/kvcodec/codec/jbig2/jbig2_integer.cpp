/*
 * Reads integers and symbol IDs from arithmetic-coded data bit by bit, the bits already read
 * choosing the context for the next one. Contexts start at zero and are kept between calls, so one
 * decoder object has to see its values in stream order.
 */
#include "codec/jbig2/jbig2_integer.h"

#include <cstring>

namespace {

CJBig2_ArithContext* ClearedContexts(CJBig2_Module* module, int64_t count) {
    auto* contexts = JBig2_AllocateArray<CJBig2_ArithContext>(module, count);
    if (contexts) {
        std::memset(contexts, 0, static_cast<size_t>(count) * sizeof(CJBig2_ArithContext));
    }
    return contexts;
}

struct ValueRange {
    int bits;
    int64_t offset;
};

// After the sign: prefixes 0, 10, 110, 1110, 11110 and 11111 choose these ranges.
constexpr ValueRange kRanges[6] = {{2, 0}, {4, 4}, {6, 20}, {8, 84}, {12, 340}, {32, 4436}};

}  // namespace

CJBig2_IntegerDecoder::CJBig2_IntegerDecoder(CJBig2_Module* module)
    : CJBig2_Object(module), m_pContexts(ClearedContexts(module, 512)) {}

CJBig2_IntegerDecoder::~CJBig2_IntegerDecoder() {
    m_pModule->Free(m_pContexts);
}

int CJBig2_IntegerDecoder::Decode(CJBig2_ArithReader* decoder, int32_t* value) {
    if (!m_pContexts) {
        return -1;
    }
    uint32_t prev = 1;
    auto bit = [&] {
        const int d = decoder->Decode(&m_pContexts[prev]);
        // The leading 1 keeps prefixes of different lengths apart; from 256 on, the index is 256
        // plus the last eight bits, which stays within the 512 contexts.
        prev = prev < 256 ? (prev << 1) | d : ((((prev << 1) | d) & 511) | 256);
        return d;
    };
    const int sign = bit();
    int range = 0;
    // Bits 1, 1, 0 select range 2: six more bits plus 20, for magnitudes 20 to 83.
    while (range < 5 && bit()) {
        ++range;
    }
    int64_t v = 0;
    for (int i = 0; i < kRanges[range].bits; ++i) {
        v = (v << 1) | bit();
    }
    v += kRanges[range].offset;
    // Minus zero is no number, so it serves as the out-of-band mark.
    if (sign && v == 0) {
        *value = 0;
        return 1;
    }
    if (sign) {
        v = -v;
    }
    if (v < INT32_MIN || v > INT32_MAX) {
        return -1;
    }
    *value = static_cast<int32_t>(v);
    return 0;
}

CJBig2_SymbolIdDecoder::CJBig2_SymbolIdDecoder(CJBig2_Module* module, uint8_t SBSYMCODELEN)
    : CJBig2_Object(module), m_nSymCodeLen(SBSYMCODELEN) {
    if (SBSYMCODELEN > 0 && SBSYMCODELEN < 31) {
        m_pContexts = ClearedContexts(module, int64_t{1} << SBSYMCODELEN);
    }
}

CJBig2_SymbolIdDecoder::~CJBig2_SymbolIdDecoder() {
    m_pModule->Free(m_pContexts);
}

int CJBig2_SymbolIdDecoder::Decode(CJBig2_ArithReader* decoder, uint32_t* value) {
    if (!ok()) {
        return -1;
    }
    uint32_t prev = 1;
    for (int i = 0; i < m_nSymCodeLen; ++i) {
        // With length 3, the bits 101 take prev through 1, 3, 6 and 13, and 13 - 8 gives ID 5.
        prev = (prev << 1) | static_cast<uint32_t>(decoder->Decode(&m_pContexts[prev]));
    }
    *value = prev - (uint32_t{1} << m_nSymCodeLen);
    return 0;
}
