// PNG decoding and encoding.
#ifndef KVCODEC_CODEC_PNG_H
#define KVCODEC_CODEC_PNG_H

#include "kvcodec/codec_types.h"

class ICodec_PngDecoder;

class ICodec_PngModule : public CKV_Object {
public:
    virtual ~ICodec_PngModule() = default;
    virtual ICodec_PngDecoder* CreateDecoder(IKV_FileRead* file, bool release_file,
                                             CKV_ImageAttributes* attributes) = 0;
    virtual ICodec_PngDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size,
                                             CKV_ImageAttributes* attributes) = 0;
    virtual ICodec_PngDecoder* CreateDecoder(const KV_WChar* path, CKV_ImageAttributes* attributes) = 0;
    virtual ICodec_PngDecoder* CreateDecoder(const char* path, CKV_ImageAttributes* attributes) = 0;
    virtual bool Encode(const CKV_DIBSource* source, IKV_FileWrite* file, bool interlace, bool release_file,
                        const CKV_ImageAttributes* attributes) = 0;
    virtual bool Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, bool interlace,
                        const CKV_ImageAttributes* attributes) = 0;
    virtual bool Encode(const CKV_DIBSource* source, const KV_WChar* path, bool interlace,
                        const CKV_ImageAttributes* attributes) = 0;
    virtual bool Encode(const CKV_DIBSource* source, const char* path, bool interlace,
                        const CKV_ImageAttributes* attributes) = 0;
    // The module's last-error text; never null.
    virtual const char* GetLastError() = 0;
    virtual void* Start(void* host_data) = 0;
    virtual void Finish(void* context) = 0;
    virtual bool Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size,
                       CKV_ImageAttributes* attributes) = 0;
};

#endif
