#ifndef KVCODEC_CODEC_TIFF_MODULE_H
#define KVCODEC_CODEC_TIFF_MODULE_H

#include "kvcodec/codec_tiff.h"

// Not built yet: every operation reports failure.
class CCodec_TiffModule : public ICodec_TiffModule {
public:
    void* CreateDecoder(IKV_FileRead* file) override;
    int GetFrames(void* context, int& frames) override;
    bool LoadFrameInfo(void* context, int frame, KV_DWORD& width, KV_DWORD& height, KV_DWORD& nComps,
                       KV_DWORD& bpc, CKV_ImageAttributes* attributes) override;
    bool Decode(void* context, CKV_DIBitmap* bitmap) override;
    void DestroyDecoder(void* context) override;
    bool Encode(IKV_FileWrite* file, CKV_DIBitmap** bitmaps, int count, CKV_ImageAttributes** attributes) override;
};

#endif
