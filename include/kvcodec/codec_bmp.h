// Progressive BMP decoding.
#ifndef KVCODEC_CODEC_BMP_H
#define KVCODEC_CODEC_BMP_H

#include "kvcodec/codec_types.h"

// The progressive operations answer 1 done, 2 more input needed, 0 failure.
class ICodec_BmpModule : public CKV_Object {
public:
    virtual ~ICodec_BmpModule() = default;
    virtual const char* GetLastError() = 0;
    virtual void* Start(void* host_data) = 0;
    virtual void Finish(void* context) = 0;
    virtual KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) = 0;
    virtual void Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) = 0;
    virtual int ReadHeader(void* context, int* width, int* height, bool* top_down, int* nComps,
                           int* palette_entries, KV_DWORD** palette, CKV_ImageAttributes* attributes) = 0;
    virtual int LoadImage(void* context) = 0;
};

#endif
