// Flate (zlib) and LZW decoding with the PNG and TIFF predictors, and Flate encoding.
#ifndef KVCODEC_CODEC_FLATE_H
#define KVCODEC_CODEC_FLATE_H

#include "kvcodec/codec_scanline.h"
#include "kvcodec/codec_types.h"

// FlateOrLZWDecode's answer when LZW decoding failed.
constexpr KV_DWORD kCodec_DecodeFailed = 0xFFFFFFFFu;

class ICodec_FlateModule : public CKV_Object {
public:
    virtual ~ICodec_FlateModule() = default;

    // A line decoder over caller-owned Flate data, which must outlive it; null when its line
    // buffers cannot be allocated.
    virtual ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height,
                                                  int nComps, int bpc, int predictor, int Colors,
                                                  int BitsPerComponent, int Columns) = 0;
    // Decodes a whole Flate (bLZW false) or LZW stream and undoes the predictor (2 TIFF, 10 and
    // above PNG). Answers the source bytes consumed, or kCodec_DecodeFailed when LZW decoding
    // failed. The output is a new buffer the caller frees with Mem_Free. A non-zero
    // output_limit bounds the decoded size: Flate output stops there, LZW output beyond it
    // fails.
    virtual KV_DWORD FlateOrLZWDecode(bool bLZW, const KV_BYTE* src_buf, KV_DWORD src_size, bool bEarlyChange,
                                      int predictor, int Colors, int BitsPerComponent, int Columns,
                                      KV_DWORD estimated_size, KV_BYTE*& dest_buf, KV_DWORD& dest_size,
                                      KV_DWORD output_limit = 0) = 0;
    // A zlib stream of the source at the default level in a new buffer; false (null buffer,
    // size 0) when the buffer cannot be allocated or compression fails.
    virtual bool Encode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf, KV_DWORD& dest_size) = 0;
};

#endif
