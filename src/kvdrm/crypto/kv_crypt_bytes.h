// Word loads, stores and rotations shared by the digests and ciphers, and the block buffering
// and padding the digests share.
#ifndef KVDRM_CRYPTO_KV_CRYPT_BYTES_H
#define KVDRM_CRYPTO_KV_CRYPT_BYTES_H

#include <bit>
#include <cstdint>
#include <cstring>

// The digests' compression functions are built twice on x86-64, for the baseline and for
// processors with BMI2 (rotations without copies), and the one that fits is chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__)
#define KV_CRYPT_COMPRESSION __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define KV_CRYPT_COMPRESSION
#endif

namespace kvcrypt {

inline uint32_t LoadBE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

inline uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

inline uint64_t LoadBE64(const uint8_t* p) { return static_cast<uint64_t>(LoadBE32(p)) << 32 | LoadBE32(p + 4); }

inline void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreBE64(uint8_t* p, uint64_t v) {
    StoreBE32(p, static_cast<uint32_t>(v >> 32));
    StoreBE32(p + 4, static_cast<uint32_t>(v));
}

using std::rotl;
using std::rotr;

// Feeds data to a digest whose buffer holds `held` bytes of an unfinished block: completes the
// buffered block, compresses the following whole blocks straight from the data and keeps the
// rest in the buffer.
template <uint32_t BlockSize, class Compress>
inline void AbsorbData(uint8_t* buffer, uint32_t held, const uint8_t* data, uint32_t size, Compress compress) {
    const uint32_t room = BlockSize - held;
    if (held && size >= room) {
        std::memcpy(buffer + held, data, room);
        compress(buffer);
        data += room;
        size -= room;
        held = 0;
    }
    for (; size >= BlockSize; data += BlockSize, size -= BlockSize) {
        compress(data);
    }
    if (size) {
        std::memcpy(buffer + held, data, size);
    }
}

// The padding of the digests: a 0x80 byte, then zeros.
inline constexpr uint8_t kPadding[128] = {0x80};

// How many padding bytes bring `held` buffered bytes to where the length field of
// `lengthSize` bytes ends the block.
constexpr uint32_t PaddingSize(uint32_t held, uint32_t blockSize, uint32_t lengthSize) {
    const uint32_t end = blockSize - lengthSize;
    return held < end ? end - held : blockSize + end - held;
}

}  // namespace kvcrypt

#endif
