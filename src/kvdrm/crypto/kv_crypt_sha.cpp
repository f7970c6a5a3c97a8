// SHA-1, SHA-256, SHA-384 and SHA-512 (FIPS 180-4).
#include "crypto/kv_crypt_sha.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KV_SHA_HARDWARE 1
#endif

#include "crypto/kv_crypt_bytes.h"
#include "kvdrm/kv_crypt.h"
#include "kvplatform/kv_cpu.h"

using namespace kvcrypt;

namespace {

// ---- SHA-1 ----

inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise majority: a result bit is set when at least two of the three inputs have it set. For the
// bits 1, 0, 1 this gives (1 & 0) | (1 & (1 | 0)) = 1.
inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

// Just e and b change in a step; the shift of the five variables is done by passing them in
// rotated order to the next step. The macro expands to two statements and leaves the last
// semicolon to its user, so it must not stand under an unbraced if or loop.
#define SHA1_STEP(a, b, c, d, e, f, k, w)     \
    e += rotl(a, 5) + f(b, c, d) + (k) + (w); \
    b = rotl(b, 30)

// Five steps bring the working variables back to their names.
#define SHA1_FIVE(f, k, i)                      \
    SHA1_STEP(a, b, c, d, e, f, k, w[(i)]);     \
    SHA1_STEP(e, a, b, c, d, f, k, w[(i) + 1]); \
    SHA1_STEP(d, e, a, b, c, f, k, w[(i) + 2]); \
    SHA1_STEP(c, d, e, a, b, f, k, w[(i) + 3]); \
    SHA1_STEP(b, c, d, e, a, f, k, w[(i) + 4])

// Mixes one 64-byte block into h. The steps work on copies, because the old h is needed again at
// the end, when the copies are added to it.
KV_CRYPT_COMPRESSION void SHA1_Transform(uint32_t h[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // Message words are big-endian whatever the host's byte order: the bytes 61 62 63 80 load
        // as 0x61626380.
        w[i] = LoadBE32(block + 4 * i);
    }
    for (int i = 16; i < 80; ++i) {
        // The recurrence reaches back 16 words, so the first word computed, w[16], uses w[13],
        // w[8], w[2] and w[0], which are already loaded.
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // Twenty steps share one function and constant. The stride is 5 because SHA1_FIVE ends with a
    // to e back in place, so four passes make the twenty.
    for (int i = 0; i < 20; i += 5) {
        SHA1_FIVE(Ch, 0x5a827999, i);
    }
    for (int i = 20; i < 40; i += 5) {
        SHA1_FIVE(Parity, 0x6ed9eba1, i);
    }
    for (int i = 40; i < 60; i += 5) {
        SHA1_FIVE(Maj, 0x8f1bbcdc, i);
    }
    for (int i = 60; i < 80; i += 5) {
        SHA1_FIVE(Parity, 0xca62c1d6, i);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

#undef SHA1_FIVE
#undef SHA1_STEP

// ---- SHA-256 ----

inline uint32_t Sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t Sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
// The lowercase functions feed the message schedule and end in a plain shift, not a third
// rotation. The uppercase ones belong to the rounds, and swapping the two kinds changes the
// digest.
inline uint32_t sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

// The round constants.
alignas(16) constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The schedule lives in a ring of 16 words, computed as the rounds go.
#define SHA256_LOAD(i) (w[(i)&15] = LoadBE32(block + 4 * ((i)&15)))
// Slot i & 15 still holds word i - 16, so += supplies that term of the recurrence. For i = 16 it
// is w[0] += sigma1(w[14]) + w[9] + sigma0(w[1]). It has a side effect, so it must be evaluated
// exactly once per round and in rising order of i.
#define SHA256_EXPAND(i) (w[(i)&15] += sigma1(w[((i)-2) & 15]) + w[((i)-7) & 15] + sigma0(w[((i)-15) & 15]))

// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b of the round before.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, word, k) \
    t = h + Sigma1(e) + Ch(e, f, g) + (k) + (word);   \
    d += t;                                           \
    ab = a ^ b;                                       \
    h = t + Sigma0(a) + (b ^ (ab & bc));              \
    bc = ab

// The argument list turns by one place per round in place of moving eight variables. After eight
// rounds the names are back where they began, so the next use can start from a again.
#define SHA256_EIGHT(W, i)                                                   \
    SHA256_ROUND(a, b, c, d, e, f, g, h, W((i) + 0), kSha256K[(i) + 0]); \
    SHA256_ROUND(h, a, b, c, d, e, f, g, W((i) + 1), kSha256K[(i) + 1]); \
    SHA256_ROUND(g, h, a, b, c, d, e, f, W((i) + 2), kSha256K[(i) + 2]); \
    SHA256_ROUND(f, g, h, a, b, c, d, e, W((i) + 3), kSha256K[(i) + 3]); \
    SHA256_ROUND(e, f, g, h, a, b, c, d, W((i) + 4), kSha256K[(i) + 4]); \
    SHA256_ROUND(d, e, f, g, h, a, b, c, W((i) + 5), kSha256K[(i) + 5]); \
    SHA256_ROUND(c, d, e, f, g, h, a, b, W((i) + 6), kSha256K[(i) + 6]); \
    SHA256_ROUND(b, c, d, e, f, g, h, a, W((i) + 7), kSha256K[(i) + 7])

// The portable compression of one 64-byte block. It must give the same state as
// SHA256_HardwareTransform, since SHA256_Compress may pick either one for a block.
KV_CRYPT_COMPRESSION void SHA256_Transform(uint32_t state[8], const uint8_t block[64]) {
    uint32_t w[16];
    uint32_t t;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t ab;
    // The first round has no round before it, so the b ^ c that its majority shortcut reads is
    // seeded here. Later rounds get it from the bc = ab at the end of SHA256_ROUND.
    uint32_t bc = b ^ c;
    SHA256_EIGHT(SHA256_LOAD, 0);
    SHA256_EIGHT(SHA256_LOAD, 8);
    // From round 16 on the block is no longer read; a new word replaces the one that is 16 rounds
    // old, which keeps the schedule at 64 bytes of stack.
    SHA256_EIGHT(SHA256_EXPAND, 16);
    SHA256_EIGHT(SHA256_EXPAND, 24);
    SHA256_EIGHT(SHA256_EXPAND, 32);
    SHA256_EIGHT(SHA256_EXPAND, 40);
    SHA256_EIGHT(SHA256_EXPAND, 48);
    SHA256_EIGHT(SHA256_EXPAND, 56);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#undef SHA256_EIGHT
#undef SHA256_ROUND
#undef SHA256_EXPAND
#undef SHA256_LOAD

#if KV_SHA_HARDWARE
// ---- SHA-256 with the processor's SHA instructions ----
//
// The state is kept as the two halves the instructions take, ABEF and CDGH; each step of the
// loop is four rounds, and the schedule of the step three ahead is prepared alongside.

#define SHANI __attribute__((target("sha,sse4.1,ssse3")))

// The target attribute lets the compiler use these instructions in this function alone, so the
// caller has to check the processor first. state and block may be unaligned, as they are read and
// written with the unaligned forms.
SHANI void SHA256_HardwareTransform(uint32_t state[8], const uint8_t block[64]) {
    // Reverses the bytes inside each 32-bit lane: the lowest four selectors are 3, 2, 1, 0. This
    // is the big-endian load of the portable version, done for four words at once.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    // The shuffles above put the lanes, from high to low, as c d a b and e f g h. Joining the low
    // half of the first with the high half of the second gives a b e f; the blend below takes the
    // other halves and gives c d g h.
    const __m128i abefStart = _mm_alignr_epi8(dcba, hgfe, 8);
    const __m128i cdghStart = _mm_blend_epi16(hgfe, dcba, 0xF0);
    __m128i abef = abefStart;
    __m128i cdgh = cdghStart;
    __m128i w[4];
#pragma GCC unroll 16
    for (int step = 0; step < 16; ++step) {
        // w is a ring of four vectors. In this step the slot holds schedule words 4 * step to 4 *
        // step + 3, for example words 20 to 23 at step 5.
        __m128i& now = w[step % 4];
        if (step < 4) {
            now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * step)), byteSwap);
        }
        // This is the aligned load, which is why kSha256K is declared with alignas(16).
        __m128i message = _mm_add_epi32(now, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * step)));
        // Two rounds, using the low two words of message. The instruction returns the new ABEF,
        // while the old ABEF serves as the new CDGH, so the two variables trade roles here and
        // trade back with the second call below.
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
        if (step >= 3 && step < 15) {
            __m128i& next = w[(step + 1) % 4];
            // Completes the words for the next step. next already holds the i - 16 and sigma0
            // terms from an earlier msg1; the shifted pair adds the i - 7 words, and msg2 adds
            // sigma1 of the i - 2 words. At step 3 the pair yields words 9 to 12 for words 16 to
            // 19.
            next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(now, w[(step + 3) % 4], 4)), now);
        }
        // 0x0E moves the upper two words of message down, where the instruction looks for them,
        // for the third and fourth round of the step.
        abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
        // Begins the words of step + 3, so it stops after step 12, which prepares step 15. It must
        // follow the msg2 block, which in the same step still needs the old contents of this slot
        // for its i - 7 words.
        if (step >= 1 && step < 13) {
            w[(step + 3) % 4] = _mm_sha256msg1_epu32(w[(step + 3) % 4], now);
        }
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);
    // Undoes the opening shuffles: the lanes become, from low to high, a b e f and g h c d, so the
    // blend stores a b c d and the byte shift stores e f g h.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef SHANI
#endif

// Process-wide switch, on at the start. Relaxed ordering is enough because no other data is
// published through it.
std::atomic<bool> gProcessorDigests{true};

// The choice is made anew for each block. Both routines keep the same state layout between blocks,
// so a digest may change routine halfway through a message.
void SHA256_Compress(uint32_t state[8], const uint8_t block[64]) {
#if KV_SHA_HARDWARE
    // Both conditions must hold: the switch can turn the hardware path off, but cannot turn it on
    // for a processor that lacks the instructions.
    if (KV_CpuHas(KV_CPU_SHA) && gProcessorDigests.load(std::memory_order_relaxed)) {
        SHA256_HardwareTransform(state, block);
        return;
    }
#endif
    SHA256_Transform(state, block);
}

// ---- SHA-384 and SHA-512 ----

constexpr const char* kSha512RoundConstantTexts[80] = {
    "428a2f98d728ae22", "7137449123ef65cd", "b5c0fbcfec4d3b2f", "e9b5dba58189dbbc", "3956c25bf348b538",
    "59f111f1b605d019", "923f82a4af194f9b", "ab1c5ed5da6d8118", "d807aa98a3030242", "12835b0145706fbe",
    "243185be4ee4b28c", "550c7dc3d5ffb4e2", "72be5d74f27b896f", "80deb1fe3b1696b1", "9bdc06a725c71235",
    "c19bf174cf692694", "e49b69c19ef14ad2", "efbe4786384f25e3", "0fc19dc68b8cd5b5", "240ca1cc77ac9c65",
    "2de92c6f592b0275", "4a7484aa6ea6e483", "5cb0a9dcbd41fbd4", "76f988da831153b5", "983e5152ee66dfab",
    "a831c66d2db43210", "b00327c898fb213f", "bf597fc7beef0ee4", "c6e00bf33da88fc2", "d5a79147930aa725",
    "06ca6351e003826f", "142929670a0e6e70", "27b70a8546d22ffc", "2e1b21385c26c926", "4d2c6dfc5ac42aed",
    "53380d139d95b3df", "650a73548baf63de", "766a0abb3c77b2a8", "81c2c92e47edaee6", "92722c851482353b",
    "a2bfe8a14cf10364", "a81a664bbc423001", "c24b8b70d0f89791", "c76c51a30654be30", "d192e819d6ef5218",
    "d69906245565a910", "f40e35855771202a", "106aa07032bbd1b8", "19a4c116b8d2d0c8", "1e376c085141ab53",
    "2748774cdf8eeb99", "34b0bcb5e19b48a8", "391c0cb3c5c95a63", "4ed8aa4ae3418acb", "5b9cca4f7763e373",
    "682e6ff3d6b2b8a3", "748f82ee5defb2fc", "78a5636f43172f60", "84c87814a1f0ab72", "8cc702081a6439ec",
    "90befffa23631e28", "a4506cebde82bde9", "bef9a3f7b2c67915", "c67178f2e372532b", "ca273eceea26619c",
    "d186b8c721c0c207", "eada7dd6cde0eb1e", "f57d4f7fee6ed178", "06f067aa72176fba", "0a637dc5a2c898a6",
    "113f9804bef90dae", "1b710b35131c471b", "28db77f523047d84", "32caab7b40c72493", "3c9ebe0a15c9bebc",
    "431d67c49c100d4c", "4cc5d4becb3e42b6", "597f299cfc657e2a", "5fcb6fab3ad6faec", "6c44198c4a475817",
};

constexpr const char* kSha384InitialTexts[8] = {
    "cbbb9d5dc1059ed8", "629a292a367cd507", "9159015a3070dd17", "152fecd8f70e5939",
    "67332667ffc00b31", "8eb44a8768581511", "db0c2e0d64f98fa7", "47b5481dbefa4fa4",
};

constexpr const char* kSha512InitialTexts[8] = {
    "6a09e667f3bcc908", "bb67ae8584caa73b", "3c6ef372fe94f82b", "a54ff53a5f1d36f1",
    "510e527fade682d1", "9b05688c2b3e6c1f", "1f83d9abfb41bd6b", "5be0cd19137e2179",
};

// Taking the array by reference lets N be deduced from the table. The results are constexpr, so a
// null entry or a bad digit would reach SHA512_ParseHex's assertion during compilation, not in a
// running program.
template <std::size_t N>
constexpr std::array<uint64_t, N> ParseAll(const char* const (&texts)[N]) {
    std::array<uint64_t, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = SHA512_ParseHex(texts[i]);
    }
    return values;
}

// Converted once, when the program is compiled.
constexpr std::array<uint64_t, 80> kSha512RoundConstants = ParseAll(kSha512RoundConstantTexts);
constexpr std::array<uint64_t, 8> kSha384Initial = ParseAll(kSha384InitialTexts);
constexpr std::array<uint64_t, 8> kSha512Initial = ParseAll(kSha512InitialTexts);

inline uint64_t Ch64(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
inline uint64_t Maj64(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }
inline uint64_t Sigma0_64(uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline uint64_t Sigma1_64(uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
inline uint64_t sigma0_64(uint64_t x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
inline uint64_t sigma1_64(uint64_t x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }

// Unlike SHA256_ROUND this reads a schedule computed in full beforehand, so i is a plain index up
// to 79 and the macro has no effect on w.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                             \
    t = h + Sigma1_64(e) + Ch64(e, f, g) + kSha512RoundConstants[i] + w[i]; \
    d += t;                                                                 \
    h = t + Sigma0_64(a) + Maj64(a, b, c)

// The 64-bit counterpart of SHA256_Transform, with 128-byte blocks and 80 rounds. SHA-384 and
// SHA-512 share it; they differ in the starting state and in how much of the state is written out.
KV_CRYPT_COMPRESSION void SHA512_Transform(uint64_t state[8], const uint8_t block[128]) {
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = LoadBE64(block + 8 * i);
    }
    for (int i = 16; i < 80; ++i) {
        // The first word computed, w[16], is made from w[14], w[9], w[1] and w[0]. Sums wrap
        // modulo 2^64, as the algorithm requires.
        w[i] = sigma1_64(w[i - 2]) + w[i - 7] + sigma0_64(w[i - 15]) + w[i - 16];
    }
    uint64_t t;
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Eight rounds bring a to h back to their own names, so the 80 rounds are ten passes.
    for (int i = 0; i < 80; i += 8) {
        SHA512_ROUND(a, b, c, d, e, f, g, h, i);
        SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1);
        SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2);
        SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3);
        SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4);
        SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5);
        SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6);
        SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#undef SHA512_ROUND

// A null context is ignored. Otherwise the whole context is cleared, since CRYPT_SHA512Update
// derives the number of buffered bytes from total.
void SHA512_Start(CRYPT_SHA512Context* context, const std::array<uint64_t, 8>& initial) {
    if (!context) {
        return;
    }
    std::memset(context, 0, sizeof(*context));
    for (int i = 0; i < 8; ++i) {
        context->state[i] = initial[i];
    }
}

// Pads, appends the 128-bit bit length and writes the first `words` state words.
void SHA512_Finish(CRYPT_SHA512Context* context, uint8_t* digest, int words) {
    uint8_t length[16];
    // The length is taken before padding, because the updates below add to total as well. total
    // counts bytes in two 64-bit halves; multiplying by 8 pushes the top three bits of the low
    // half into the high one.
    StoreBE64(length, context->total[1] << 3 | context->total[0] >> 61);
    StoreBE64(length + 8, context->total[0] << 3);
    // The padding must leave exactly 16 bytes of a block for the length. With 3 bytes held that
    // takes 109; with 112 held it takes 128, since at least one padding byte is required, and an
    // extra block is used.
    CRYPT_SHA512Update(context, kPadding, PaddingSize(static_cast<uint32_t>(context->total[0] & 0x7F), 128, 16));
    CRYPT_SHA512Update(context, length, 16);
    for (int i = 0; i < words; ++i) {
        StoreBE64(digest + 8 * i, context->state[i]);
    }
}

// A negative size counts as empty. Cast directly, -1 would become 4294967295 and the update would
// read far past the data.
uint32_t GenerateSize(int32_t size) { return size > 0 ? static_cast<uint32_t>(size) : 0; }

}  // namespace

// ---- SHA-1 ----

void CRYPT_SHA1Start(CRYPT_SHA1Context* context) {
    context->h[0] = 0x67452301;
    context->h[1] = 0xefcdab89;
    context->h[2] = 0x98badcfe;
    context->h[3] = 0x10325476;
    context->h[4] = 0xc3d2e1f0;
    // Between calls blockIndex stays in 0 to 63, because the update empties the block as soon as
    // it is full.
    context->blockIndex = 0;
    context->lengthHigh = 0;
    context->lengthLow = 0;
}

void CRYPT_SHA1Update(CRYPT_SHA1Context* context, const uint8_t* data, int32_t size) {
    if (size <= 0) {
        return;
    }
    const auto count = static_cast<uint32_t>(size);
    // The byte count is 64 bits in two halves. An unsigned sum smaller than what was added has
    // wrapped: 0xFFFFFFF0 + 0x20 gives 0x10, so one is carried.
    context->lengthLow += count;
    if (context->lengthLow < count) {
        ++context->lengthHigh;
    }
    while (size > 0) {
        // room is at least 1, so the loop always advances. With 60 bytes held and 100 new ones it
        // takes 4, 64 and 32, compressing twice and leaving 32 held.
        const int32_t room = 64 - context->blockIndex;
        const int32_t take = size < room ? size : room;
        std::memcpy(context->block + context->blockIndex, data, static_cast<size_t>(take));
        context->blockIndex += take;
        data += take;
        size -= take;
        if (context->blockIndex == 64) {
            SHA1_Transform(context->h, context->block);
            context->blockIndex = 0;
        }
    }
}

void CRYPT_SHA1Finish(CRYPT_SHA1Context* context, uint8_t digest[20]) {
    uint8_t length[8];
    // Bytes become bits, and the three bits shifted out of the low half move to the high one:
    // 0x20000000 bytes give the words 1 and 0. This has to precede the padding, which is counted
    // too.
    StoreBE32(length, context->lengthHigh << 3 | context->lengthLow >> 29);
    StoreBE32(length + 4, context->lengthLow << 3);
    CRYPT_SHA1Update(context, kPadding,
                     static_cast<int32_t>(PaddingSize(static_cast<uint32_t>(context->blockIndex), 64, 8)));
    // These 8 bytes fill the last block, so its compression runs inside this call and h is final
    // afterwards. The context is then used up and needs CRYPT_SHA1Start before another message.
    CRYPT_SHA1Update(context, length, 8);
    for (int i = 0; i < 5; ++i) {
        StoreBE32(digest + 4 * i, context->h[i]);
    }
}

// ---- SHA-256 ----

void CRYPT_UseProcessorDigests(bool bUse) { gProcessorDigests.store(bUse, std::memory_order_relaxed); }

// The buffer is left as it is: a total of zero means that no bytes are held, so its old contents
// are not taken as message data.
void CRYPT_SHA256Start(CRYPT_SHA256Context* context) {
    context->total[0] = 0;
    context->total[1] = 0;
    context->state[0] = 0x6a09e667;
    context->state[1] = 0xbb67ae85;
    context->state[2] = 0x3c6ef372;
    context->state[3] = 0xa54ff53a;
    context->state[4] = 0x510e527f;
    context->state[5] = 0x9b05688c;
    context->state[6] = 0x1f83d9ab;
    context->state[7] = 0x5be0cd19;
}

void CRYPT_SHA256Update(CRYPT_SHA256Context* context, const uint8_t* data, uint32_t size) {
    if (size == 0) {
        return;
    }
    // Read before total grows, as it describes what earlier calls left behind: after 70 bytes, one
    // block is done and 6 bytes are held.
    const uint32_t held = context->total[0] & 0x3F;
    context->total[0] += size;
    if (context->total[0] < size) {
        ++context->total[1];
    }
    AbsorbData<64>(context->buffer, held, data, size,
                   [context](const uint8_t* block) { SHA256_Compress(context->state, block); });
}

void CRYPT_SHA256Finish(CRYPT_SHA256Context* context, uint8_t digest[32]) {
    uint8_t length[8];
    StoreBE32(length, context->total[1] << 3 | context->total[0] >> 29);
    StoreBE32(length + 4, context->total[0] << 3);
    // Three held bytes need 53 of padding to reach 64 with the length; 56 held bytes need 64 and
    // run into a second block.
    CRYPT_SHA256Update(context, kPadding, PaddingSize(context->total[0] & 0x3F, 64, 8));
    CRYPT_SHA256Update(context, length, 8);
    for (int i = 0; i < 8; ++i) {
        StoreBE32(digest + 4 * i, context->state[i]);
    }
}

// Digest of one buffer in a single call. A size of zero or less gives the digest of the empty
// message, and data is not read.
void CRYPT_SHA256Generate(const uint8_t* data, int32_t size, uint8_t digest[32]) {
    CRYPT_SHA256Context context;
    CRYPT_SHA256Start(&context);
    CRYPT_SHA256Update(&context, data, GenerateSize(size));
    CRYPT_SHA256Finish(&context, digest);
}

// ---- SHA-384 and SHA-512 ----

void CRYPT_SHA384Start(CRYPT_SHA512Context* context) { SHA512_Start(context, kSha384Initial); }

void CRYPT_SHA512Start(CRYPT_SHA512Context* context) { SHA512_Start(context, kSha512Initial); }

void CRYPT_SHA512Update(CRYPT_SHA512Context* context, const uint8_t* data, uint32_t size) {
    if (size == 0) {
        return;
    }
    // Blocks are 128 bytes here, so the low seven bits give the held count: after 300 bytes it is
    // 44.
    const auto held = static_cast<uint32_t>(context->total[0] & 0x7F);
    context->total[0] += size;
    if (context->total[0] < size) {
        ++context->total[1];
    }
    AbsorbData<128>(context->buffer, held, data, size,
                    [context](const uint8_t* block) { SHA512_Transform(context->state, block); });
}

// Writes six of the eight state words, 48 bytes. The context does not record which start was used,
// so the caller must pair the start and finish calls itself.
void CRYPT_SHA384Finish(CRYPT_SHA512Context* context, uint8_t digest[48]) { SHA512_Finish(context, digest, 6); }

void CRYPT_SHA512Finish(CRYPT_SHA512Context* context, uint8_t digest[64]) { SHA512_Finish(context, digest, 8); }

void CRYPT_SHA384Generate(const uint8_t* data, int32_t size, uint8_t digest[48]) {
    CRYPT_SHA512Context context;
    CRYPT_SHA384Start(&context);
    CRYPT_SHA512Update(&context, data, GenerateSize(size));
    CRYPT_SHA384Finish(&context, digest);
}

void CRYPT_SHA512Generate(const uint8_t* data, int32_t size, uint8_t digest[64]) {
    CRYPT_SHA512Context context;
    CRYPT_SHA512Start(&context);
    CRYPT_SHA512Update(&context, data, GenerateSize(size));
    CRYPT_SHA512Finish(&context, digest);
}
