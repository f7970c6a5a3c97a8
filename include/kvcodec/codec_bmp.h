// Progressive BMP decoding.
#ifndef KVCODEC_CODEC_BMP_H
#define KVCODEC_CODEC_BMP_H

#include "kvcodec/codec_types.h"

// The decoder's calls to its host, each given the host data passed to Start.
// True when the host will feed input from the file offset `offset` onward.
using CodecBmp_SeekCallback = bool (*)(void* host, KV_DWORD offset);
// One decoded row, numbered top-down.
using CodecBmp_RowCallback = void (*)(void* host, int row, const KV_BYTE* row_buf);

// The progressive operations answer 1 done, 2 more input needed, 0 failure.
class ICodec_BmpModule : public CKV_Object {
public:
    virtual ~ICodec_BmpModule() = default;
    virtual const char* GetLastError() = 0;
    // Null when a callback is unset or memory is short.
    virtual void* Start(void* host_data) = 0;
    virtual void Finish(void* context) = 0;
    virtual KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) = 0;
    virtual void Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) = 0;
    virtual int ReadHeader(void* context, int* width, int* height, bool* top_down, int* nComps,
                           int* palette_entries, KV_DWORD** palette, CKV_ImageAttributes* attributes) = 0;
    virtual int LoadImage(void* context) = 0;
    // Contexts started afterwards use these; Start refuses while one is null.
    virtual void SetCallbacks(CodecBmp_SeekCallback seek, CodecBmp_RowCallback row) = 0;
};

#endif
