#ifndef KVCODEC_CODEC_TIFF_MODULE_H
#define KVCODEC_CODEC_TIFF_MODULE_H

#include "kvcodec/codec_tiff.h"

#include <tiffio.h>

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

// The most libtiff may allocate in one block for one file: a strip or tile, a directory's
// arrays. The file chooses these sizes, so this bounds what a small file can ask for.
constexpr tmsize_t kTiffMaxSingleAllocation = 256 << 20;

#endif
