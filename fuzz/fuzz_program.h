// What the targets that run fuzzed programs of operations share: the input read byte by byte
// (zeros once it is used up), and the check that stops at the first difference from a model.
#ifndef FUZZ_FUZZ_PROGRAM_H
#define FUZZ_FUZZ_PROGRAM_H

#include <cstddef>
#include <cstdint>

class FuzzProgram {
public:
    FuzzProgram(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at < m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

inline void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

#endif
