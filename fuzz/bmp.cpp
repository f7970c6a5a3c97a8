// The BMP module over outside data: headers, colour table or masks and rows, fed in pieces.
// Input: 2 parameter bytes, then the BMP data.
//   0: split point (of 256)   1: size of the later blocks (0: all the rest)
#include "progressive_feeder.h"
#include "codec/bmp_module.h"
#include "codec/progressive_input.h"
#include "kvcodec/codec_attributes.h"

#include <cstdint>

namespace {

using Feeder = ProgressiveFeeder<CCodec_BmpModule>;

bool Seek(void* host, KV_DWORD offset) {
    return static_cast<Feeder*>(host)->SeekTo(offset);
}

void Row(void*, int, const KV_BYTE*) {}

// Rows of more than 16 MB only cost memory here; the 32-bit limits are tested elsewhere.
bool RowsFit(const KV_BYTE* bmp, size_t size) {
    if (size < 26 || Codec_GetLE32(bmp + 14) == 12) {
        return true;
    }
    const auto width = static_cast<int32_t>(Codec_GetLE32(bmp + 18));
    return width < (1 << 22);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20) || !RowsFit(data + 2, size - 2)) {
        return 0;
    }
    const KV_BYTE* bmp = data + 2;
    const size_t bmp_size = size - 2;
    CCodec_BmpModule module;
    module.SetCallbacks(Seek, Row);
    Feeder feeder(module, bmp, bmp_size, bmp_size * data[0] / 256, data[1]);
    void* context = module.Start(&feeder);
    if (!context) {
        return 0;
    }
    feeder.Attach(context);
    feeder.Feed();
    int width = 0, height = 0, comps = 0, entries = 0;
    bool top_down = false;
    KV_DWORD* palette = nullptr;
    CKV_ImageAttributes attributes;
    if (feeder.Drive([&] {
            return module.ReadHeader(context, &width, &height, &top_down, &comps, &entries, &palette, &attributes);
        }) == 1) {
        feeder.Drive([&] { return module.LoadImage(context); });
        module.LoadImage(context);
    }
    module.Finish(context);
    return 0;
}
