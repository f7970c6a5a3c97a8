// MD5 (RFC 1321).
#include "crypto/kv_crypt_bytes.h"
#include "kvdrm/kv_crypt.h"

using namespace kvcrypt;

namespace {

// Computes 16-byte MD5 digests, either over data fed in pieces or over one buffer in a single
// call. CRYPT_MD5Start has to run first, then any number of CRYPT_MD5Update calls, then
// CRYPT_MD5Finish, which pads by calling Update itself. Between calls the context carries the bit
// count, the four state words and the unfinished block, and the count alone tells how much of that
// block is filled. Both routes end in MD5_Transform.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Takes the bits of x where z is set and those of y elsewhere: a clear z bit leaves y, a set one
// gives y ^ x ^ y = x. F makes the same kind of choice with x as the selector.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Only `a` changes, so successive steps rotate the argument names instead of moving values. `a`
// and `b` are each expanded twice and must be plain variables; the sums wrap modulo 2^32.
#define MD5_STEP(f, a, b, c, d, x, s, t) a = b + rotl(a + f(b, c, d) + (x) + (t), s)

KV_CRYPT_COMPRESSION void MD5_Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = LoadLE32(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the old state, rather than replacing it, chains the blocks and keeps the steps
    // from simply being run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP

constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

}  // namespace

void CRYPT_MD5Start(CRYPT_MD5Context* context) {
    context->total[0] = 0;
    context->total[1] = 0;
    std::memcpy(context->state, kInitialState, sizeof(kInitialState));
}

void CRYPT_MD5Update(CRYPT_MD5Context* context, const uint8_t* data, uint32_t size) {
    if (size == 0) {
        return;
    }
    // The count is in bits and must be read before it grows: 800 bits are 100 bytes, so 36 are
    // buffered.
    const uint32_t held = (context->total[0] >> 3) & 0x3F;
    const uint32_t bits = size << 3;
    context->total[0] += bits;
    // An unsigned sum smaller than its addend has wrapped, so a carry goes to the high word.
    if (context->total[0] < bits) {
        ++context->total[1];
    }
    // These are the three bits that size << 3 shifts out: a size of 0x20000000 gives bits = 0 and
    // adds 1 here.
    context->total[1] += size >> 29;

    AbsorbData<64>(context->buffer, held, data, size,
                   [context](const uint8_t* block) { MD5_Transform(context->state, block); });
}

void CRYPT_MD5Finish(CRYPT_MD5Context* context, uint8_t digest[16]) {
    // The length is saved before padding, because the Update calls below count the padding too.
    uint8_t length[8];
    StoreLE32(length, context->total[0]);
    StoreLE32(length + 4, context->total[1]);
    // With 60 bytes held this adds 60, reaching 120, which is 56 modulo 64; with 56 held it adds a
    // whole 64. The eight length bytes then complete a block, so nothing stays in the buffer.
    CRYPT_MD5Update(context, kPadding, PaddingSize((context->total[0] >> 3) & 0x3F, 64, 8));
    CRYPT_MD5Update(context, length, 8);
    for (int i = 0; i < 4; ++i) {
        StoreLE32(digest + 4 * i, context->state[i]);
    }
}

void CRYPT_MD5Generate(const uint8_t* data, int32_t size, uint8_t digest[16]) {
    // A message that leaves room for the padding and the length in one block (a per-object key)
    // is padded in place and compressed once.
    if (size >= 0 && size < 56) {
        // The zeros already serve as padding and as the high half of the length, since at most 55
        // * 8 = 440 bits are counted.
        uint8_t block[64] = {};
        if (size) {
            std::memcpy(block, data, static_cast<size_t>(size));
        }
        block[size] = 0x80;
        StoreLE32(block + 56, static_cast<uint32_t>(size) << 3);
        uint32_t state[4];
        std::memcpy(state, kInitialState, sizeof(state));
        MD5_Transform(state, block);
        for (int i = 0; i < 4; ++i) {
            StoreLE32(digest + 4 * i, state[i]);
        }
        return;
    }
    CRYPT_MD5Context context;
    CRYPT_MD5Start(&context);
    // A negative size is hashed as an empty message.
    CRYPT_MD5Update(&context, data, size > 0 ? static_cast<uint32_t>(size) : 0);
    CRYPT_MD5Finish(&context, digest);
}
