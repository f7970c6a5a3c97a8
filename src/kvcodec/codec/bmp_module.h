/*
 * Declares the BMP codec module: each context holds one decoder, while the module holds the
 * callbacks and the error text that the contexts share.
 */
#ifndef KVCODEC_CODEC_BMP_MODULE_H
#define KVCODEC_CODEC_BMP_MODULE_H

#include "codec/bmp_decoder.h"
#include "codec/progressive_input.h"
#include "kvcodec/codec_bmp.h"

/* Declared ahead because the context alias names the module before its definition. */
class CCodec_BmpModule;
using CCodec_BmpContext = CCodec_ProgressiveContext<CBmp_Decoder, CCodec_BmpModule>;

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
    void SetCallbacks(CodecBmp_SeekCallback seek, CodecBmp_RowCallback row) override;

private:
    CodecBmp_SeekCallback m_SeekCallback = nullptr;
    CodecBmp_RowCallback m_RowCallback = nullptr;
    /* Every decoder gets a pointer to this array, so the module must outlive its contexts. */
    char m_szLastError[256] = {};
};

#endif
