// The text region decoding procedure: symbol instances placed by strips, arithmetic or
// Huffman coded, each optionally refined.
#ifndef KVCODEC_JBIG2_TEXT_H
#define KVCODEC_JBIG2_TEXT_H

#include "codec/jbig2/jbig2_generic.h"
#include "codec/jbig2/jbig2_huffman.h"
#include "codec/jbig2/jbig2_integer.h"

// A symbol without a buffer is absent: it is placed by its size and draws nothing, and a
// refinement from it reads a white reference.
struct CJBig2_TextRegionDecoder {
    CJBig2_Module* module = nullptr;
    uint32_t SBHUFF = 0;
    int32_t SBREFINE = 0;
    int32_t SBW = 0;
    int32_t SBH = 0;
    uint32_t SBNUMINSTANCES = 0;
    uint32_t SBSTRIPS = 1;
    uint32_t SBNUMSYMS = 0;
    const CJBig2_HuffmanCode* SBSYMCODES = nullptr;
    uint8_t SBSYMCODELEN = 0;
    CJBig2_Bitmap* const* SBSYMS = nullptr;
    int32_t SBDEFPIXEL = 0;
    int32_t SBCOMBOP = JBIG2_COMPOSE_OR;
    int32_t TRANSPOSED = 0;
    int32_t REFCORNER = 0;
    int8_t SBDSOFFSET = 0;
    const CJBig2_HuffmanCodeTable* SBHUFFFS = nullptr;
    const CJBig2_HuffmanCodeTable* SBHUFFDS = nullptr;
    const CJBig2_HuffmanCodeTable* SBHUFFDT = nullptr;
    const CJBig2_HuffmanCodeTable* SBHUFFRDW = nullptr;
    const CJBig2_HuffmanCodeTable* SBHUFFRDH = nullptr;
    const CJBig2_HuffmanCodeTable* SBHUFFRDX = nullptr;
    const CJBig2_HuffmanCodeTable* SBHUFFRDY = nullptr;
    const CJBig2_HuffmanCodeTable* SBHUFFRSIZE = nullptr;
    uint32_t SBRTEMPLATE = 0;
    int8_t SBRAT[4] = {};

    // With decoders null, the procedure makes its own.
    CJBig2_Bitmap* DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* grContexts,
                               const CJBig2_IntegerDecoderSet* decoders) const;
    CJBig2_Bitmap* DecodeHuffman(CJBig2_BitReader* stream, CJBig2_ArithContext* grContexts) const;
};

#endif
