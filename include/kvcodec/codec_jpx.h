// JPEG 2000 decoding.
#ifndef KVCODEC_CODEC_JPX_H
#define KVCODEC_CODEC_JPX_H

#include "kvcodec/codec_types.h"

class ICodec_JpxModule : public CKV_Object {
public:
    virtual ~ICodec_JpxModule() = default;
    // The data must stay alive and unchanged until the context is destroyed.
    virtual void* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size) = 0;
    virtual void GetImageInfo(void* context, KV_DWORD& width, KV_DWORD& height, KV_DWORD& nComps,
                              int& color_space, int* palette_entries) = 0;
    virtual bool Decode(void* context, KV_BYTE* dest_buf, int pitch, bool color_mapping,
                        const KV_BYTE* channel_offsets) = 0;
    virtual void DestroyDecoder(void* context) = 0;
};

#endif
