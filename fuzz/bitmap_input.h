// Reading the fuzzer's bytes as bitmap parameters.
#ifndef FUZZ_BITMAP_INPUT_H
#define FUZZ_BITMAP_INPUT_H

#include <cstddef>
#include <cstdint>

// Every bitmap format code.
inline constexpr int kFuzzBitmapFormats[] = {0x001, 0x008, 0x018, 0x020, 0x101, 0x108, 0x208,
                                             0x218, 0x220, 0x401, 0x408, 0x420, 0x608, 0x620};

// Big-endian numbers from the input, zeros once it runs out.
struct FuzzReader {
    const uint8_t* data;
    size_t size;
    uint32_t Next(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | (size ? (--size, *data++) : 0u);
        }
        return value;
    }
};

#endif
