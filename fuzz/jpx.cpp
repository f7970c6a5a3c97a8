// The JPEG 2000 module over outside data: opening, the header boxes and a whole decode into a
// buffer sized from the reported image.
// Input: 1 parameter byte, then the JP2 file or code-stream.
//   bit 0: colour mapping   bit 1: channels in reverse order   bits 2-4: bytes between rows
#include "codec/jpx_module.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) {
        return 0;
    }
    const uint8_t params = data[0];
    CCodec_JpxModule module;
    void* context = module.CreateDecoder(data + 1, static_cast<KV_DWORD>(size - 1));
    if (!context) {
        return 0;
    }
    KV_DWORD width = 0, height = 0, comps = 0;
    int color_space = 0, entries = 0;
    module.GetImageInfo(context, width, height, comps, color_space, &entries);
    // Large images only cost time here; the module's own sample bound is tested elsewhere.
    if (static_cast<uint64_t>(width) * height <= (1 << 16) && comps <= 16) {
        const bool mapping = params & 1;
        // With mapping the channel count shows only in decoding: room for four, the rest refused.
        const KV_DWORD channels = mapping ? 4 : comps;
        std::vector<KV_BYTE> offsets(channels);
        std::iota(offsets.begin(), offsets.end(), 0);
        if (params & 2) {
            std::reverse(offsets.begin(), offsets.end());
        }
        const int pitch = static_cast<int>(width * channels + ((params >> 2) & 7));
        std::vector<KV_BYTE> buffer(static_cast<size_t>(pitch) * height);
        module.Decode(context, buffer.data(), pitch, mapping, offsets.data());
    }
    module.DestroyDecoder(context);
    return 0;
}
