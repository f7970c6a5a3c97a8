/*
 * Declares the ICodec_BasicModule implementation for run-length and base-85 encoding; it adds no
 * fields, and output returns through dest_buf and dest_size.
 */
#ifndef KVCODEC_CODEC_BASIC_MODULE_H
#define KVCODEC_CODEC_BASIC_MODULE_H

#include "kvcodec/codec_basic.h"

class CCodec_BasicModule : public ICodec_BasicModule {
public:
    bool RunLengthEncode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf,
                         KV_DWORD& dest_size) override;
    bool A85Encode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf, KV_DWORD& dest_size) override;
};

#endif
