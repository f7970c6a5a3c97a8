// The symbol dictionary decoding procedure, arithmetic or Huffman coded: height classes of new
// symbols (generic, refined or aggregated from earlier ones), then the export flags.
#ifndef KVCODEC_JBIG2_SYMBOL_H
#define KVCODEC_JBIG2_SYMBOL_H

#include "codec/jbig2/jbig2_segment.h"
#include "codec/jbig2/jbig2_text.h"

// A symbol of width or height 0, or coded with no instances, is absent: a bitmap of its
// nominal size without a buffer.
struct CJBig2_SymbolDictDecoder {
    CJBig2_Module* module = nullptr;
    uint32_t SDHUFF = 0;
    uint32_t SDREFAGG = 0;
    uint32_t SDNUMINSYMS = 0;
    CJBig2_Bitmap* const* SDINSYMS = nullptr;
    uint32_t SDNUMNEWSYMS = 0;
    uint32_t SDNUMEXSYMS = 0;
    const CJBig2_HuffmanCodeTable* SDHUFFDH = nullptr;
    const CJBig2_HuffmanCodeTable* SDHUFFDW = nullptr;
    const CJBig2_HuffmanCodeTable* SDHUFFBMSIZE = nullptr;
    const CJBig2_HuffmanCodeTable* SDHUFFAGGINST = nullptr;
    uint8_t SDTEMPLATE = 0;
    int8_t SDAT[8] = {};
    uint32_t SDRTEMPLATE = 0;
    int8_t SDRAT[4] = {};

    CJBig2_SymbolDict* DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* gbContexts,
                                   CJBig2_ArithContext* grContexts) const;
    // The generic contexts are not used: generic symbols are MMR coded or stored.
    CJBig2_SymbolDict* DecodeHuffman(CJBig2_BitReader* stream, CJBig2_ArithContext* gbContexts,
                                     CJBig2_ArithContext* grContexts) const;
};

#endif
