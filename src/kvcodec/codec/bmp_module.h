#ifndef KVCODEC_CODEC_BMP_MODULE_H
#define KVCODEC_CODEC_BMP_MODULE_H

#include "kvcodec/codec_bmp.h"

// Not built yet: every operation reports failure.
class CCodec_BmpModule : public ICodec_BmpModule {
public:
    const char* GetLastError() override { return m_szLastError; }
    void* Start(void* host_data) override;
    void Finish(void* context) override;
    KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) override;
    void Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) override;
    int ReadHeader(void* context, int* width, int* height, bool* top_down, int* nComps, int* palette_entries,
                   KV_DWORD** palette, CKV_ImageAttributes* attributes) override;
    int LoadImage(void* context) override;

private:
    char m_szLastError[256] = {};
};

#endif
