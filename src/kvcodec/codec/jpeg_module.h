#ifndef KVCODEC_CODEC_JPEG_MODULE_H
#define KVCODEC_CODEC_JPEG_MODULE_H

#include "kvcodec/codec_jpeg.h"

// Not built yet: every operation reports failure.
class CCodec_JpegModule : public ICodec_JpegModule {
public:
    ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height,
                                          int nComps, bool ColorTransform) override;
    bool LoadInfo(const KV_BYTE* src_buf, KV_DWORD src_size, int& width, int& height, int& nComps, int& bpc,
                  bool& color_transform, KV_BYTE** icc_buf, KV_DWORD* icc_size,
                  CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, int quality,
                const KV_BYTE* icc_buf, KV_DWORD icc_size, const CKV_ImageAttributes* attributes) override;
    void* Start() override;
    void Finish(void* context) override;
    KV_DWORD Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) override;
    int ReadHeader(void* context, int* width, int* height, int* nComps, CKV_ImageAttributes* attributes) override;
    int StartScanline(void* context, int down_scale) override;
    bool ReadScanline(void* context, KV_BYTE* dest_buf) override;
    KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) override;
};

#endif
