// The GIF module over outside data: header, frame scan and frame decoding, fed in pieces.
// Input: 2 parameter bytes, then the GIF data.
//   0: split point (of 256)   1: size of the later blocks (0: all the rest)
#include "progressive_feeder.h"
#include "codec/gif_module.h"
#include "kvcodec/codec_attributes.h"

#include <cstdint>

namespace {

using Feeder = ProgressiveFeeder<CCodec_GifModule>;

void Position(void* host, KV_DWORD* position) {
    *position = static_cast<Feeder*>(host)->Position();
}

KV_BYTE* Palette(void*, int, int bytes) {
    return static_cast<KV_BYTE*>(Mem_Allocate(bytes, 0));
}

bool FrameStarts(void* host, KV_DWORD position, const CKV_IntRect&, int, const KV_BYTE*, int, bool, int, int, bool) {
    return static_cast<Feeder*>(host)->SeekTo(position);
}

void Row(void*, int, const KV_BYTE*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20)) {
        return 0;
    }
    const KV_BYTE* gif = data + 2;
    const size_t gif_size = size - 2;
    CCodec_GifModule module;
    module.SetCallbacks(Position, Palette, FrameStarts, Row);
    Feeder feeder(module, gif, gif_size, gif_size * data[0] / 256, data[1]);
    void* context = module.Start(&feeder);
    if (!context) {
        return 0;
    }
    feeder.Attach(context);
    feeder.Feed();
    int width = 0, height = 0, entries = 0, background = 0, frames = 0;
    void* palette = nullptr;
    if (feeder.Drive([&] { return module.ReadHeader(context, &width, &height, &entries, &palette, &background); }) ==
            1 &&
        feeder.Drive([&] { return module.LoadFrameInfo(context, &frames); }) == 1) {
        for (int frame = 0; frame < frames && frame < 8; ++frame) {
            CKV_ImageAttributes attributes;
            feeder.Drive([&] { return module.LoadFrame(context, frame, &attributes); });
        }
        // Once more, for a frame decoded after others.
        if (frames) {
            feeder.Drive([&] { return module.LoadFrame(context, 0, nullptr); });
        }
    }
    module.Finish(context);
    return 0;
}
