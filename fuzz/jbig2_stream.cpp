// The JBIG2 module over outside data: DecodeStream with globals split off the input, or
// DecodeFile over the input held in memory.
// Input: 1 selector byte (bit 0: a file; bits 1-2: extra pitch bytes), the globals length
// (2 bytes, big-endian), width and height (1 byte each), then the globals and the stream.
#include "bytes_read.h"
#include "codec/jbig2_module.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

volatile uint8_t g_Sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > (1 << 16)) {
        return 0;
    }
    CCodec_Jbig2Module module;
    const uint8_t selector = data[0];
    const size_t globals_size = std::min<size_t>(size_t{data[1]} << 8 | data[2], size - 5);
    const uint8_t* globals = data + 5;
    const uint8_t* stream = globals + globals_size;
    const size_t stream_size = size - 5 - globals_size;
    if (selector & 1) {
        BytesRead file(data + 5, size - 5);
        int width = 0;
        int height = 0;
        int pitch = 0;
        KV_BYTE* buffer = nullptr;
        if (module.DecodeFile(&file, width, height, pitch, buffer)) {
            // Touch every byte handed out.
            uint8_t sum = 0;
            for (int64_t i = 0; i < int64_t{height} * pitch; ++i) {
                sum = static_cast<uint8_t>(sum + buffer[i]);
            }
            g_Sink = sum;
            Mem_Free(buffer, 0);
        }
        return 0;
    }
    const int width = 1 + data[3];
    const unsigned height = 1u + data[4];
    const unsigned pitch = static_cast<unsigned>(width + 7) / 8 + ((selector >> 1) & 3);
    std::vector<KV_BYTE> dest(size_t{height} * pitch);
    module.DecodeStream(width, height, stream, static_cast<int>(stream_size), globals_size ? globals : nullptr,
                        static_cast<int>(globals_size), dest.data(), pitch);
    return 0;
}
