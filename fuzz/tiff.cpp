// The TIFF module over outside data: every frame's information and pixels, into bitmaps of at
// most a million pixels.
#include "codec/tiff_module.h"
#include "kvcodec/codec_attributes.h"
#include "kvcodec/codec_streams.h"
#include "kvge/kv_dib.h"

#include <cstddef>
#include <cstdint>

// Opens a decoder on the input and walks at most 8 frames, loading each frame's information before
// decoding it into an ARGB bitmap of that size. A frame that fails to load, is empty or is too
// large is skipped and the walk goes on. The context is destroyed before its stream is released.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) {
        return 0;
    }
    auto* stream = new CCodec_MemAccess(data, static_cast<uint32_t>(size));
    CCodec_TiffModule module;
    void* context = module.CreateDecoder(stream);
    if (context) {
        int frames = 0;
        module.GetFrames(context, frames);
        for (int frame = 0; frame < frames && frame < 8; ++frame) {
            KV_DWORD width = 0, height = 0, comps = 0, bpc = 0;
            CKV_ImageAttributes attributes;
            attributes.GetExif();
            // The area is computed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass
            // the limit.
            if (!module.LoadFrameInfo(context, frame, width, height, comps, bpc, &attributes) || width == 0 ||
                height == 0 || static_cast<uint64_t>(width) * height > (1 << 20)) {
                continue;
            }
            CKV_DIBitmap bitmap;
            if (bitmap.Create(static_cast<int>(width), static_cast<int>(height), KV_DIB_Argb)) {
                module.Decode(context, &bitmap);
            }
        }
        module.DestroyDecoder(context);
    }
    stream->Release();
    return 0;
}
