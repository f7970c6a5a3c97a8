// Progressive GIF decoding.
#ifndef KVCODEC_CODEC_GIF_H
#define KVCODEC_CODEC_GIF_H

#include "kvcodec/codec_types.h"

// The progressive operations answer 1 done, 2 more input needed, 0 failure.
class ICodec_GifModule : public CKV_Object {
public:
    virtual ~ICodec_GifModule() = default;
    virtual const char* GetLastError() = 0;
    virtual void* Start(void* host_data) = 0;
    virtual void Finish(void* context) = 0;
    virtual KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) = 0;
    virtual void Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) = 0;
    virtual int ReadHeader(void* context, int* width, int* height, int* palette_entries, void** palette,
                           int* background_index) = 0;
    virtual int LoadFrameInfo(void* context, int* frame_count) = 0;
    virtual int LoadFrame(void* context, int frame, CKV_ImageAttributes* attributes) = 0;
};

#endif
