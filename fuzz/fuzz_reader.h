// Reads a fuzzer's input as big-endian numbers, giving zeros once it runs out, and the check
// with which targets that run programs of operations stop at the first difference from a model.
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
    uint8_t Byte() { return static_cast<uint8_t>(Next(1)); }
    bool More() const { return size > 0; }
};

inline void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

#endif
