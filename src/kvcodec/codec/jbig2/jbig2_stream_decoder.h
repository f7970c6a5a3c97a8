// The JBIG2 stream decoder: the readers of whole streams and files and of their segments.
#ifndef KVCODEC_JBIG2_STREAM_DECODER_H
#define KVCODEC_JBIG2_STREAM_DECODER_H

#include "codec/jbig2/jbig2_huffman.h"

class CJBig2_StreamDecoder {
public:
    // Reads the symbol ID code table of a Huffman text region at the reader's bit position: an
    // array of SBNUMSYMS codes (freed through the reader's module), or null when the bits run
    // out or the run codes describe more symbols than there are.
    static CJBig2_HuffmanCode* DecodeSymbolIdTable(CJBig2_BitReader* stream, uint32_t SBNUMSYMS);
};

#endif
