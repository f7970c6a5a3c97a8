#ifndef KVCODEC_CODEC_JPX_MODULE_H
#define KVCODEC_CODEC_JPX_MODULE_H

#include "kvcodec/codec_jpx.h"

#include <cstdint>

// JPEG 2000 decoding over OpenJPEG, from JP2 files and raw code-streams held in memory.
class CCodec_JpxModule : public ICodec_JpxModule {
public:
    // OpenJPEG holds every decoded sample as a 32-bit integer: images whose width × height ×
    // components × 4 bytes exceed this are refused before any sample memory is taken.
    static constexpr uint64_t kMaxSampleBytes = 2147483647;

    void* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size) override;
    void GetImageInfo(void* context, KV_DWORD& width, KV_DWORD& height, KV_DWORD& nComps, int& color_space,
                      int* palette_entries) override;
    // Writes 8-bit samples, channel i of pixel (x, y) at y × pitch + x × channels + offsets[i].
    // Without colour mapping the channels are the code-stream's components; with it (JP2 only)
    // they are the colour channels after palette, component mapping and channel definitions,
    // alpha left out.
    bool Decode(void* context, KV_BYTE* dest_buf, int pitch, bool color_mapping,
                const KV_BYTE* channel_offsets) override;
    void DestroyDecoder(void* context) override;
};

#endif
