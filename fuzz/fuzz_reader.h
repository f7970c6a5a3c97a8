// Reads a fuzzer's input as big-endian numbers, giving zeros once it runs out.
#ifndef FUZZ_FUZZ_READER_H
#define FUZZ_FUZZ_READER_H

#include <cstddef>
#include <cstdint>

struct KV_FuzzReader {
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
