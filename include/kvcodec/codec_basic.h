// RunLength and ASCII85 encoders (the PDF RunLengthDecode and ASCII85Decode formats).
#ifndef KVCODEC_CODEC_BASIC_H
#define KVCODEC_CODEC_BASIC_H

#include "kvcodec/codec_types.h"

class ICodec_BasicModule : public CKV_Object {
public:
    virtual ~ICodec_BasicModule() = default;
    // Both encode into a new buffer the caller frees with Mem_Free; false (and a null buffer)
    // when the output cannot be allocated.
    virtual bool RunLengthEncode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf,
                                 KV_DWORD& dest_size) = 0;
    virtual bool A85Encode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf, KV_DWORD& dest_size) = 0;
};

#endif
