#ifndef KVCODEC_CODEC_PNG_MODULE_H
#define KVCODEC_CODEC_PNG_MODULE_H

#include "kvcodec/codec_png.h"

// Not built yet: every operation reports failure.
class CCodec_PngModule : public ICodec_PngModule {
public:
    ICodec_PngDecoder* CreateDecoder(IKV_FileRead* file, bool release_file, CKV_ImageAttributes* attributes) override;
    ICodec_PngDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size,
                                     CKV_ImageAttributes* attributes) override;
    ICodec_PngDecoder* CreateDecoder(const KV_WChar* path, CKV_ImageAttributes* attributes) override;
    ICodec_PngDecoder* CreateDecoder(const char* path, CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, IKV_FileWrite* file, bool interlace, bool release_file,
                const CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, bool interlace,
                const CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, const KV_WChar* path, bool interlace,
                const CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, const char* path, bool interlace,
                const CKV_ImageAttributes* attributes) override;
    const char* GetLastError() override { return m_szLastError; }
    void* Start(void* host_data) override;
    void Finish(void* context) override;
    bool Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size, CKV_ImageAttributes* attributes) override;

private:
    char m_szLastError[256] = {};
};

#endif
