#ifndef KVCODEC_CODEC_FAX_MODULE_H
#define KVCODEC_CODEC_FAX_MODULE_H

#include "kvcodec/codec_fax.h"

// Not built yet: every operation reports failure.
class CCodec_FaxModule : public ICodec_FaxModule {
public:
    ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height, int K,
                                          bool EndOfLine, bool EncodedByteAlign, bool BlackIs1, int Columns,
                                          int Rows) override;
    bool EncodeG4(const KV_BYTE* src_buf, int width, int height, int pitch, KV_BYTE*& dest_buf,
                  KV_DWORD& dest_size) override;
};

#endif
