// JBIG2 decoding of PDF streams and of standalone files.
#ifndef KVCODEC_CODEC_JBIG2_H
#define KVCODEC_CODEC_JBIG2_H

#include "kvcodec/codec_types.h"

class ICodec_Jbig2Module : public CKV_Object {
public:
    virtual ~ICodec_Jbig2Module() = default;
    // The buffer is the caller's, freed with Mem_Free; a 1 bit is black.
    virtual bool DecodeFile(IKV_FileRead* file, int& width, int& height, int& pitch, KV_BYTE*& dest_buf) = 0;
    // Height rows of pitch bytes; after success a 1 bit is white.
    virtual bool DecodeStream(int width, unsigned height, const KV_BYTE* src_buf, int src_size,
                              const KV_BYTE* global_data, int global_size, KV_BYTE* dest_buf,
                              unsigned dest_pitch) = 0;
};

#endif
