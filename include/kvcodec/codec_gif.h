// Progressive GIF decoding.
#ifndef KVCODEC_CODEC_GIF_H
#define KVCODEC_CODEC_GIF_H

#include "kvcodec/codec_types.h"
#include "kvcrt/kv_basic_coords.h"

// The decoder's calls to its host, each given the host data passed to Start.
// Writes the stream offset of the first input byte not yet consumed.
using CodecGif_PositionCallback = void (*)(void* host, KV_DWORD* position);
// A buffer of `bytes` bytes from the core allocator for the local colour table of frame
// `frame`, which the decoder takes over and frees; or null for none.
using CodecGif_PaletteCallback = KV_BYTE* (*)(void* host, int frame, int bytes);
// A frame is about to be decoded: the host is to feed input from data_position onward.
// transparent_index is -1 without one. False stops the decoding.
using CodecGif_FrameCallback = bool (*)(void* host, KV_DWORD data_position, const CKV_IntRect& rect,
                                        int palette_entries, const KV_BYTE* palette, int delay, bool user_input,
                                        int transparent_index, int disposal, bool interlace);
// One decoded row: the frame's width of colour indexes.
using CodecGif_RowCallback = void (*)(void* host, int row, const KV_BYTE* row_buf);

// The progressive operations answer 1 done, 2 more input needed, 0 failure.
class ICodec_GifModule : public CKV_Object {
public:
    virtual ~ICodec_GifModule() = default;
    virtual const char* GetLastError() = 0;
    // Null when a callback is unset or memory is short.
    virtual void* Start(void* host_data) = 0;
    virtual void Finish(void* context) = 0;
    virtual KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) = 0;
    virtual void Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) = 0;
    virtual int ReadHeader(void* context, int* width, int* height, int* palette_entries, void** palette,
                           int* background_index) = 0;
    virtual int LoadFrameInfo(void* context, int* frame_count) = 0;
    virtual int LoadFrame(void* context, int frame, CKV_ImageAttributes* attributes) = 0;
    // Contexts started afterwards use these; Start refuses while one is null.
    virtual void SetCallbacks(CodecGif_PositionCallback position, CodecGif_PaletteCallback palette,
                              CodecGif_FrameCallback frame, CodecGif_RowCallback row) = 0;
};

#endif
