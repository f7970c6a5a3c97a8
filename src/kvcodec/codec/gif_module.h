/*
 * Implements the GIF module interface on top of CGif_Decoder. The module itself keeps only the
 * callbacks and one error text, while the state of each image lives in the context that Start
 * returns and the other calls take back.
 */
#ifndef KVCODEC_CODEC_GIF_MODULE_H
#define KVCODEC_CODEC_GIF_MODULE_H

#include "codec/gif_decoder.h"
#include "codec/progressive_input.h"
#include "kvcodec/codec_gif.h"

/* Declared ahead because the context alias names the module before the class is defined. */
class CCodec_GifModule;
using CCodec_GifContext = CCodec_ProgressiveContext<CGif_Decoder, CCodec_GifModule>;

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
    void SetCallbacks(CodecGif_PositionCallback position, CodecGif_PaletteCallback palette,
                      CodecGif_FrameCallback frame, CodecGif_RowCallback row) override;

private:
    CodecGif_PositionCallback m_PositionCallback = nullptr;
    CodecGif_PaletteCallback m_PaletteCallback = nullptr;
    CodecGif_FrameCallback m_FrameCallback = nullptr;
    CodecGif_RowCallback m_RowCallback = nullptr;
    /* Shared by all contexts of the module: GetLastError answers this very buffer, so a later
       failure in any of them can change the text a caller still points to. */
    char m_szLastError[256] = {};
};

#endif
