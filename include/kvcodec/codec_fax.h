// CCITT fax decoding and Group 4 encoding.
#ifndef KVCODEC_CODEC_FAX_H
#define KVCODEC_CODEC_FAX_H

#include "kvcodec/codec_types.h"

class ICodec_FaxModule : public CKV_Object {
public:
    virtual ~ICodec_FaxModule() = default;
    virtual ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height,
                                                  int K, bool EndOfLine, bool EncodedByteAlign, bool BlackIs1,
                                                  int Columns, int Rows) = 0;
    virtual bool EncodeG4(const KV_BYTE* src_buf, int width, int height, int pitch, KV_BYTE*& dest_buf,
                          KV_DWORD& dest_size) = 0;
};

#endif
