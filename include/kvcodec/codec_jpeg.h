// Baseline JPEG decoding (line decoder and incremental) and encoding.
#ifndef KVCODEC_CODEC_JPEG_H
#define KVCODEC_CODEC_JPEG_H

#include "kvcodec/codec_types.h"

// Decodes JPEG data in two ways and encodes a bitmap source. For data wholly in memory, LoadInfo
// reports the properties and CreateDecoder gives a line decoder. For data in pieces, the context
// from Start takes Input, then ReadHeader, StartScanline and ReadScanline, and ends with Finish.
// ReadHeader's codes differ from the BMP and GIF modules, where 1 is done and 0 failure.
class ICodec_JpegModule : public CKV_Object {
public:
    virtual ~ICodec_JpegModule() = default;
    virtual ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height,
                                                  int nComps, bool ColorTransform) = 0;
    virtual bool LoadInfo(const KV_BYTE* src_buf, KV_DWORD src_size, int& width, int& height, int& nComps,
                          int& bpc, bool& color_transform, KV_BYTE** icc_buf, KV_DWORD* icc_size,
                          CKV_ImageAttributes* attributes) = 0;
    // The attributes are const here, a source of what to write; LoadInfo and ReadHeader take them
    // to fill.
    virtual bool Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, int quality,
                        const KV_BYTE* icc_buf, KV_DWORD icc_size, const CKV_ImageAttributes* attributes) = 0;
    virtual void* Start() = 0;
    virtual void Finish(void* context) = 0;
    virtual KV_DWORD Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) = 0;
    // 0 header read, 2 more input needed, 1 failure.
    virtual int ReadHeader(void* context, int* width, int* height, int* nComps,
                           CKV_ImageAttributes* attributes) = 0;
    virtual int StartScanline(void* context, int down_scale) = 0;
    virtual bool ReadScanline(void* context, KV_BYTE* dest_buf) = 0;
    virtual KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) = 0;
};

#endif
