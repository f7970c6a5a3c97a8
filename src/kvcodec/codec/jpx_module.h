#ifndef KVCODEC_CODEC_JPX_MODULE_H
#define KVCODEC_CODEC_JPX_MODULE_H

#include "kvcodec/codec_jpx.h"

// Not built yet: every operation reports failure.
class CCodec_JpxModule : public ICodec_JpxModule {
public:
    void* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size) override;
    void GetImageInfo(void* context, KV_DWORD& width, KV_DWORD& height, KV_DWORD& nComps, int& color_space,
                      int* palette_entries) override;
    bool Decode(void* context, KV_BYTE* dest_buf, int pitch, bool color_mapping,
                const KV_BYTE* channel_offsets) override;
    void DestroyDecoder(void* context) override;
};

#endif
