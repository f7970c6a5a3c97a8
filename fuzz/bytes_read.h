// A file over the fuzz input's bytes for readers that take whole blocks by offset.
#ifndef FUZZ_BYTES_READ_H
#define FUZZ_BYTES_READ_H

#include "kvcrt/kv_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Serves block reads at an offset from memory it borrows, so the caller must keep the bytes alive.
// Release deletes nothing, and the sequential calls return fixed values.
class BytesRead : public IKV_FileRead {
public:
    BytesRead(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    void Release() override {}
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_size); }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override {
        // Subtracting avoids the overflow that offset + size could have. A block that does not fit
        // fails whole, with nothing copied.
        if (offset > m_size || size > m_size - offset) {
            return false;
        }
        std::memcpy(buffer, m_data + offset, size);
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

#endif
