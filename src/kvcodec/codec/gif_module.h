#ifndef KVCODEC_CODEC_GIF_MODULE_H
#define KVCODEC_CODEC_GIF_MODULE_H

#include "kvcodec/codec_gif.h"

// Not built yet: every operation reports failure.
class CCodec_GifModule : public ICodec_GifModule {
public:
    const char* GetLastError() override { return m_szLastError; }
    void* Start(void* host_data) override;
    void Finish(void* context) override;
    KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) override;
    void Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) override;
    int ReadHeader(void* context, int* width, int* height, int* palette_entries, void** palette,
                   int* background_index) override;
    int LoadFrameInfo(void* context, int* frame_count) override;
    int LoadFrame(void* context, int frame, CKV_ImageAttributes* attributes) override;

private:
    char m_szLastError[256] = {};
};

#endif
