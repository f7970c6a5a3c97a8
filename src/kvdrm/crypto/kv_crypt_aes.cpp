// Rijndael for blocks of 4, 6 or 8 words and keys of 4 to 8 words (AES for 4-word blocks),
// table-driven, with CBC over 16-byte blocks; CBC uses the processor's AES instructions where it
// has them (chosen at run time).
#include <array>
#include <cstddef>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_AES_HARDWARE 1
#endif

#include "crypto/kv_crypt_bytes.h"
#include "kvdrm/kv_crypt.h"
#include "kvplatform/kv_cpu.h"

using namespace kvcrypt;

namespace {

// ---- Tables, computed from the definitions of FIPS 197 when the program is compiled ----

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>(x << 1 ^ (x & 0x80 ? 0x1B : 0)); }

constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (; b; b >>= 1, a = XTime(a)) {
        if (b & 1) {
            product ^= a;
        }
    }
    return product;
}

// The multiplicative inverse in GF(2^8) as a^254; 0 maps to 0.
constexpr uint8_t Inverse(uint8_t a) {
    uint8_t result = 1;
    uint8_t power = a;
    for (int e = 254; e; e >>= 1, power = Multiply(power, power)) {
        if (e & 1) {
            result = Multiply(result, power);
        }
    }
    return a ? result : 0;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>(x << n | x >> (8 - n)); }

struct Tables {
    std::array<uint8_t, 256> sbox{};
    std::array<uint8_t, 256> invSbox{};
    // Each entry is the (inverse) S-box value times the (Inv)MixColumns column of its row, in
    // the four byte rotations: enc[0][x] = {2, 1, 1, 3} * S[x], dec[0][x] = {14, 9, 13, 11} * S'[x].
    std::array<std::array<uint32_t, 256>, 4> enc{};
    std::array<std::array<uint32_t, 256>, 4> dec{};
};

constexpr uint32_t Column(uint8_t v, uint8_t m0, uint8_t m1, uint8_t m2, uint8_t m3) {
    return static_cast<uint32_t>(Multiply(v, m0)) << 24 | static_cast<uint32_t>(Multiply(v, m1)) << 16 |
           static_cast<uint32_t>(Multiply(v, m2)) << 8 | Multiply(v, m3);
}

constexpr Tables MakeTables() {
    Tables t;
    for (int x = 0; x < 256; ++x) {
        const uint8_t b = Inverse(static_cast<uint8_t>(x));
        const auto s = static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
        t.sbox[x] = s;
        t.invSbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const uint32_t e = Column(t.sbox[x], 2, 1, 1, 3);
        const uint32_t d = Column(t.invSbox[x], 14, 9, 13, 11);
        for (int k = 0; k < 4; ++k) {
            t.enc[k][x] = std::rotr(e, 8 * k);
            t.dec[k][x] = std::rotr(d, 8 * k);
        }
    }
    return t;
}

alignas(64) constexpr Tables kTables = MakeTables();
static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xED && kTables.invSbox[0x63] == 0x00);

constexpr const auto& Te0 = kTables.enc[0];
constexpr const auto& Te1 = kTables.enc[1];
constexpr const auto& Te2 = kTables.enc[2];
constexpr const auto& Te3 = kTables.enc[3];
constexpr const auto& Td0 = kTables.dec[0];
constexpr const auto& Td1 = kTables.dec[1];
constexpr const auto& Td2 = kTables.dec[2];
constexpr const auto& Td3 = kTables.dec[3];
constexpr const auto& S = kTables.sbox;
constexpr const auto& Si = kTables.invSbox;

inline uint32_t B0(uint32_t w) { return w >> 24; }
inline uint32_t B1(uint32_t w) { return (w >> 16) & 0xFF; }
inline uint32_t B2(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t B3(uint32_t w) { return w & 0xFF; }

inline uint32_t SubWord(uint32_t w) {
    return static_cast<uint32_t>(S[B0(w)]) << 24 | static_cast<uint32_t>(S[B1(w)]) << 16 |
           static_cast<uint32_t>(S[B2(w)]) << 8 | S[B3(w)];
}

inline uint32_t InvMixColumn(uint32_t w) { return Td0[S[B0(w)]] ^ Td1[S[B1(w)]] ^ Td2[S[B2(w)]] ^ Td3[S[B3(w)]]; }

// ---- Block routines ----

// The row shifts of a block size: rows 1, 2 and 3 move left by C1, C2 and C3 columns.
template <int Nb>
struct Shifts {
    static constexpr int C1 = 1, C2 = Nb == 8 ? 3 : 2, C3 = Nb == 8 ? 4 : 3;
};

template <int Nb>
using Block = std::array<uint32_t, Nb>;

// The rounds must be inlined whole for the state to stay in registers.
#define AES_INLINE __attribute__((always_inline)) inline
#define AES_INLINE_LAMBDA __attribute__((always_inline))

// Calls f with each index below N as a constant, so that every round is written out word-wise.
template <int N, class F>
AES_INLINE void ForEach(F&& f) {
    [&]<std::size_t... i>(std::index_sequence<i...>) AES_INLINE_LAMBDA {
        (f(std::integral_constant<std::size_t, i>{}), ...);
    }
    (std::make_index_sequence<N>{});
}

// Column c + d of the state, d taken modulo the block size (negative for the inverse shifts).
template <int Nb, int d>
AES_INLINE uint32_t At(const Block<Nb>& s, std::size_t c) {
    return s[(c + Nb + d) % Nb];
}

// One full round: every output column is four table entries and a round-key word.
template <int Nb>
AES_INLINE void EncryptRound(const Block<Nb>& s, Block<Nb>& t, const uint32_t* rk) {
    using X = Shifts<Nb>;
    ForEach<Nb>([&](auto c) AES_INLINE_LAMBDA {
        t[c] = Te0[B0(s[c])] ^ Te1[B1(At<Nb, X::C1>(s, c))] ^ Te2[B2(At<Nb, X::C2>(s, c))] ^
               Te3[B3(At<Nb, X::C3>(s, c))] ^ rk[c];
    });
}

template <int Nb>
AES_INLINE void EncryptFinalRound(const Block<Nb>& s, uint32_t* out, const uint32_t* rk) {
    using X = Shifts<Nb>;
    ForEach<Nb>([&](auto c) AES_INLINE_LAMBDA {
        out[c] = (static_cast<uint32_t>(S[B0(s[c])]) << 24 | static_cast<uint32_t>(S[B1(At<Nb, X::C1>(s, c))]) << 16 |
                  static_cast<uint32_t>(S[B2(At<Nb, X::C2>(s, c))]) << 8 | S[B3(At<Nb, X::C3>(s, c))]) ^
                 rk[c];
    });
}

template <int Nb>
AES_INLINE void DecryptRound(const Block<Nb>& s, Block<Nb>& t, const uint32_t* rk) {
    using X = Shifts<Nb>;
    ForEach<Nb>([&](auto c) AES_INLINE_LAMBDA {
        t[c] = Td0[B0(s[c])] ^ Td1[B1(At<Nb, -X::C1>(s, c))] ^ Td2[B2(At<Nb, -X::C2>(s, c))] ^
               Td3[B3(At<Nb, -X::C3>(s, c))] ^ rk[c];
    });
}

template <int Nb>
AES_INLINE void DecryptFinalRound(const Block<Nb>& s, uint32_t* out, const uint32_t* rk) {
    using X = Shifts<Nb>;
    ForEach<Nb>([&](auto c) AES_INLINE_LAMBDA {
        out[c] =
            (static_cast<uint32_t>(Si[B0(s[c])]) << 24 | static_cast<uint32_t>(Si[B1(At<Nb, -X::C1>(s, c))]) << 16 |
             static_cast<uint32_t>(Si[B2(At<Nb, -X::C2>(s, c))]) << 8 | Si[B3(At<Nb, -X::C3>(s, c))]) ^
            rk[c];
    });
}

// Runs the Nr rounds over `Lanes` independent blocks of Nb words each, side by side, so that
// the processor can overlap their table look-ups. The rounds are written out in full; the
// state moves between s and t without copies.
template <int Nb, int Nr, int Lanes, auto Round, auto FinalRound>
AES_INLINE void RunRounds(const uint32_t* rk, uint32_t* blocks) {
    std::array<Block<Nb>, Lanes> s, t;
    auto lanes = [&](auto f) AES_INLINE_LAMBDA { ForEach<Lanes>(f); };
    lanes([&](auto l) AES_INLINE_LAMBDA {
        ForEach<Nb>([&](auto c) AES_INLINE_LAMBDA { s[l][c] = blocks[l * Nb + c] ^ rk[c]; });
    });
    ForEach<(Nr - 1) / 2>([&](auto pair) AES_INLINE_LAMBDA {
        constexpr int r = 2 * pair + 1;
        lanes([&](auto l) AES_INLINE_LAMBDA { Round(s[l], t[l], rk + r * Nb); });
        lanes([&](auto l) AES_INLINE_LAMBDA { Round(t[l], s[l], rk + (r + 1) * Nb); });
    });
    if constexpr ((Nr - 1) % 2) {
        lanes([&](auto l) AES_INLINE_LAMBDA {
            Round(s[l], t[l], rk + (Nr - 1) * Nb);
            FinalRound(t[l], blocks + l * Nb, rk + Nr * Nb);
        });
    } else {
        lanes([&](auto l) AES_INLINE_LAMBDA { FinalRound(s[l], blocks + l * Nb, rk + Nr * Nb); });
    }
}

template <int Nb, int Nr, int Lanes = 1>
AES_INLINE void AES_EncryptBlocks(const CRYPT_AESContext* context, uint32_t* blocks) {
    RunRounds<Nb, Nr, Lanes, EncryptRound<Nb>, EncryptFinalRound<Nb>>(context->keys, blocks);
}

template <int Nb, int Nr, int Lanes = 1>
AES_INLINE void AES_DecryptBlocks(const CRYPT_AESContext* context, uint32_t* blocks) {
    RunRounds<Nb, Nr, Lanes, DecryptRound<Nb>, DecryptFinalRound<Nb>>(context->invKeys, blocks);
}

// The block routines of a context, one pair for each block size and round count.
template <int Nb, int Nr>
void AES_EncryptBlock(const CRYPT_AESContext* context, uint32_t* block) {
    AES_EncryptBlocks<Nb, Nr>(context, block);
}

template <int Nb, int Nr>
void AES_DecryptBlock(const CRYPT_AESContext* context, uint32_t* block) {
    AES_DecryptBlocks<Nb, Nr>(context, block);
}

// CBC decryption of `Lanes` consecutive blocks at once (their decryptions are independent).
template <int Nr, int Lanes>
AES_INLINE void CbcDecryptRun(const CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t chain[4]) {
    uint32_t cipher[4 * Lanes];
    uint32_t block[4 * Lanes];
    for (int i = 0; i < 4 * Lanes; ++i) {
        cipher[i] = block[i] = LoadBE32(in + 4 * i);
    }
    AES_DecryptBlocks<4, Nr, Lanes>(context, block);
    for (int i = 0; i < 4 * Lanes; ++i) {
        StoreBE32(out + 4 * i, block[i] ^ (i < 4 ? chain[i] : cipher[i - 4]));
    }
    for (int c = 0; c < 4; ++c) {
        chain[c] = cipher[4 * (Lanes - 1) + c];
    }
}

#undef AES_INLINE_LAMBDA
#undef AES_INLINE

// ---- Key schedules ----

void AES_ExpandKeys(CRYPT_AESContext* context, const uint8_t* key, int Nk) {
    const int Nb = context->Nb;
    const int Nr = context->Nr;
    const int words = (Nr + 1) * Nb;
    uint32_t* w = context->keys;
    for (int i = 0; i < Nk; ++i) {
        w[i] = LoadBE32(key + 4 * i);
    }
    uint8_t rcon = 1;
    for (int i = Nk; i < words; ++i) {
        uint32_t t = w[i - 1];
        if (i % Nk == 0) {
            t = SubWord(std::rotl(t, 8)) ^ static_cast<uint32_t>(rcon) << 24;
            rcon = XTime(rcon);
        } else if (Nk > 6 && i % Nk == 4) {
            t = SubWord(t);
        }
        w[i] = w[i - Nk] ^ t;
    }
}

// The equivalent inverse cipher's schedule: the rounds in reverse order, the inner ones through
// InvMixColumns.
void AES_InverseSchedule(CRYPT_AESContext* context) {
    const int Nb = context->Nb;
    const int Nr = context->Nr;
    const uint32_t* w = context->keys;
    for (int r = 0; r <= Nr; ++r) {
        for (int c = 0; c < Nb; ++c) {
            const uint32_t k = w[(Nr - r) * Nb + c];
            context->invKeys[r * Nb + c] = r == 0 || r == Nr ? k : InvMixColumn(k);
        }
    }
}

// ---- CBC over 4-word blocks ----

template <int Nr>
void AES_CbcEncryptBlocks(CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t blocks) {
    uint32_t chain[4] = {context->iv[0], context->iv[1], context->iv[2], context->iv[3]};
    for (; blocks; --blocks, in += 16, out += 16) {
        for (int c = 0; c < 4; ++c) {
            chain[c] ^= LoadBE32(in + 4 * c);
        }
        AES_EncryptBlocks<4, Nr>(context, chain);
        for (int c = 0; c < 4; ++c) {
            StoreBE32(out + 4 * c, chain[c]);
        }
    }
    for (int c = 0; c < 4; ++c) {
        context->iv[c] = chain[c];
    }
}

// Continues the chain value given; the context is only read.
template <int Nr>
void AES_CbcDecryptBlocks(const CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t blocks,
                          uint32_t chain[4]) {
    constexpr int kLanes = 2;
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        CbcDecryptRun<Nr, kLanes>(context, out, in, chain);
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        CbcDecryptRun<Nr, 1>(context, out, in, chain);
    }
}

#if KV_AES_HARDWARE
// ---- CBC with the processor's AES instructions ----
//
// The schedules are the table-driven ones (words loaded most significant byte first, the
// decryption schedule already through InvMixColumns), turned into byte order as they are loaded.

#define AESNI_INLINE __attribute__((target("aes,ssse3"), always_inline)) inline
#define AESNI __attribute__((target("aes,ssse3")))

AESNI_INLINE __m128i LoadWords(const uint32_t* words) {
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), swap);
}

AESNI_INLINE void StoreWords(uint32_t* words, __m128i v) {
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_shuffle_epi8(v, swap));
}

AESNI_INLINE __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
AESNI_INLINE void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <int Nr>
AESNI void HardwareCbcEncrypt(CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t blocks) {
    __m128i k[Nr + 1];
    for (int r = 0; r <= Nr; ++r) {
        k[r] = LoadWords(context->keys + 4 * r);
    }
    __m128i chain = LoadWords(context->iv);
    for (; blocks; --blocks, in += 16, out += 16) {
        chain = _mm_xor_si128(_mm_xor_si128(chain, Load(in)), k[0]);
        for (int r = 1; r < Nr; ++r) {
            chain = _mm_aesenc_si128(chain, k[r]);
        }
        chain = _mm_aesenclast_si128(chain, k[Nr]);
        Store(out, chain);
    }
    StoreWords(context->iv, chain);
}

// Decrypts `Lanes` consecutive blocks side by side (CBC decryptions are independent).
template <int Nr, int Lanes>
AESNI_INLINE void HardwareCbcDecryptRun(const __m128i* k, uint8_t* out, const uint8_t* in, __m128i& chain) {
    __m128i cipher[Lanes], b[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        cipher[l] = Load(in + 16 * l);
        b[l] = _mm_xor_si128(cipher[l], k[0]);
    }
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) {
        for (int l = 0; l < Lanes; ++l) {
            b[l] = _mm_aesdec_si128(b[l], k[r]);
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        b[l] = _mm_aesdeclast_si128(b[l], k[Nr]);
        Store(out + 16 * l, _mm_xor_si128(b[l], l ? cipher[l - 1] : chain));
    }
    chain = cipher[Lanes - 1];
}

// CBC decryption under the decryption schedule k, continuing the chain value.
template <int Nr>
AESNI_INLINE void HardwareCbcDecryptWith(const __m128i* k, uint8_t* out, const uint8_t* in, uint32_t blocks,
                                         __m128i& chain) {
    constexpr int kLanes = 8;
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        HardwareCbcDecryptRun<Nr, kLanes>(k, out, in, chain);
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        HardwareCbcDecryptRun<Nr, 1>(k, out, in, chain);
    }
}

// The same under a context's decryption schedule; the chain value (4 words) is read and updated.
template <int Nr>
AESNI void HardwareCbcDecrypt(const CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t blocks,
                              uint32_t chainWords[4]) {
    __m128i k[Nr + 1];
    for (int r = 0; r <= Nr; ++r) {
        k[r] = LoadWords(context->invKeys + 4 * r);
    }
    __m128i chain = LoadWords(chainWords);
    HardwareCbcDecryptWith<Nr>(k, out, in, blocks, chain);
    StoreWords(chainWords, chain);
}

// Both schedules of a 16-byte key for 16-byte blocks.
AESNI_INLINE __m128i NextRoundKey(__m128i key, __m128i assist) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, _mm_shuffle_epi32(assist, 0xFF));
}

// The encryption schedule of a 16-byte key, in byte order.
AESNI_INLINE void HardwareExpand128(const uint8_t* key, __m128i k[11]) {
    k[0] = Load(key);
#define KV_AES_ROUND_KEY(r, rcon) k[r] = NextRoundKey(k[r - 1], _mm_aeskeygenassist_si128(k[r - 1], rcon))
    KV_AES_ROUND_KEY(1, 0x01);
    KV_AES_ROUND_KEY(2, 0x02);
    KV_AES_ROUND_KEY(3, 0x04);
    KV_AES_ROUND_KEY(4, 0x08);
    KV_AES_ROUND_KEY(5, 0x10);
    KV_AES_ROUND_KEY(6, 0x20);
    KV_AES_ROUND_KEY(7, 0x40);
    KV_AES_ROUND_KEY(8, 0x80);
    KV_AES_ROUND_KEY(9, 0x1B);
    KV_AES_ROUND_KEY(10, 0x36);
#undef KV_AES_ROUND_KEY
}

AESNI void HardwareSchedules128(CRYPT_AESContext* context, const uint8_t* key) {
    __m128i k[11];
    HardwareExpand128(key, k);
    for (int r = 0; r <= 10; ++r) {
        StoreWords(context->keys + 4 * r, k[r]);
        StoreWords(context->invKeys + 4 * r, r == 0 || r == 10 ? k[10 - r] : _mm_aesimc_si128(k[10 - r]));
    }
}

// The inverse schedule of a 4-word block size, InvMixColumns by the processor.
AESNI void HardwareInverseSchedule(CRYPT_AESContext* context) {
    const int Nr = context->Nr;
    for (int r = 0; r <= Nr; ++r) {
        const __m128i k = LoadWords(context->keys + 4 * (Nr - r));
        StoreWords(context->invKeys + 4 * r, r == 0 || r == Nr ? k : _mm_aesimc_si128(k));
    }
}

// One CBC decryption under a 16-byte key: only the decryption schedule is made, and it stays in
// registers.
AESNI void HardwareDecrypt128Once(const uint8_t* key, const uint8_t* iv, uint8_t* out, const uint8_t* in,
                                  uint32_t blocks) {
    __m128i k[11];
    HardwareExpand128(key, k);
    __m128i d[11];
    d[0] = k[10];
#pragma GCC unroll 9
    for (int r = 1; r < 10; ++r) {
        d[r] = _mm_aesimc_si128(k[10 - r]);
    }
    d[10] = k[0];
    __m128i chain = Load(iv);
    HardwareCbcDecryptWith<10>(d, out, in, blocks, chain);
}

#undef AESNI
#undef AESNI_INLINE

bool HasHardware() { return KV_CpuHas(KV_CPU_AESNI); }
#else
template <int Nr>
void HardwareCbcEncrypt(CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t blocks) {
    AES_CbcEncryptBlocks<Nr>(context, out, in, blocks);
}
template <int Nr>
void HardwareCbcDecrypt(const CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t blocks,
                        uint32_t chain[4]) {
    AES_CbcDecryptBlocks<Nr>(context, out, in, blocks, chain);
}
void HardwareInverseSchedule(CRYPT_AESContext* context) { AES_InverseSchedule(context); }
void HardwareSchedules128(CRYPT_AESContext* context, const uint8_t* key) {
    AES_ExpandKeys(context, key, 4);
    AES_InverseSchedule(context);
}
bool HasHardware() { return false; }
#endif

// The round counts a block size can have: max(Nb, Nk) + 6 for keys of 4 to 8 words.
template <int Nb>
struct RoundCounts;
template <>
struct RoundCounts<4> {
    using type = std::integer_sequence<int, 10, 11, 12, 13, 14>;
};
template <>
struct RoundCounts<6> {
    using type = std::integer_sequence<int, 12, 13, 14>;
};
template <>
struct RoundCounts<8> {
    using type = std::integer_sequence<int, 14>;
};

// Calls f with the round count Nr as a constant, when it is one of those of the block size.
template <int Nb, class F>
void WithRoundCount(int Nr, F&& f) {
    [&]<int... n>(std::integer_sequence<int, n...>) { ((Nr == n ? f(std::integral_constant<int, n>{}) : void()), ...); }
    (typename RoundCounts<Nb>::type{});
}

template <int Nb>
void SelectRoutines(CRYPT_AESContext* context) {
    WithRoundCount<Nb>(context->Nr, [context](auto nr) {
        context->encryptBlock = AES_EncryptBlock<Nb, nr>;
        context->decryptBlock = AES_DecryptBlock<Nb, nr>;
    });
}

bool IsCbcReady(const CRYPT_AESContext* context) { return context->Nb == 4 && context->encryptBlock; }

}  // namespace

void CRYPT_AESSetKey(CRYPT_AESContext* context, int32_t blockSize, const uint8_t* key, int32_t keyLength,
                     bool bHardware) {
    const bool blockOk = blockSize == 16 || blockSize == 24 || blockSize == 32;
    const bool keyOk = keyLength >= 16 && keyLength <= 32 && keyLength % 4 == 0;
    context->encryptBlock = nullptr;
    context->decryptBlock = nullptr;
    context->hardware = 0;
    if (!blockOk || !keyOk) {
        context->Nb = 0;
        context->Nr = 0;
        return;
    }
    const int Nk = keyLength / 4;
    context->Nb = blockSize / 4;
    context->Nr = (context->Nb > Nk ? context->Nb : Nk) + 6;
    if (context->Nb == 8) {
        SelectRoutines<8>(context);
    } else if (context->Nb == 6) {
        SelectRoutines<6>(context);
    } else {
        SelectRoutines<4>(context);
        context->hardware = bHardware && HasHardware() ? 1 : 0;
    }
    if (context->hardware && Nk == 4) {
        HardwareSchedules128(context, key);
        return;
    }
    AES_ExpandKeys(context, key, Nk);
    if (context->hardware) {
        HardwareInverseSchedule(context);
    } else {
        AES_InverseSchedule(context);
    }
}

void CRYPT_AESSetIV(CRYPT_AESContext* context, const uint8_t* iv) {
    for (int c = 0; c < context->Nb && c < 8; ++c) {
        context->iv[c] = LoadBE32(iv + 4 * c);
    }
}

void CRYPT_AESEncrypt(CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t length) {
    if (IsCbcReady(context)) {
        WithRoundCount<4>(context->Nr, [&](auto nr) {
            if (context->hardware) {
                HardwareCbcEncrypt<nr>(context, out, in, length / 16);
            } else {
                AES_CbcEncryptBlocks<nr>(context, out, in, length / 16);
            }
        });
    }
}

namespace {

// CBC decryption under a context's key, continuing the chain value given.
void CbcDecrypt(const CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t length, uint32_t chain[4]) {
    if (IsCbcReady(context)) {
        WithRoundCount<4>(context->Nr, [&](auto nr) {
            if (context->hardware) {
                HardwareCbcDecrypt<nr>(context, out, in, length / 16, chain);
            } else {
                AES_CbcDecryptBlocks<nr>(context, out, in, length / 16, chain);
            }
        });
    }
}

}  // namespace

void CRYPT_AESDecrypt(CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t length) {
    CbcDecrypt(context, out, in, length, context->iv);
}

void CRYPT_AESDecryptFrom(const CRYPT_AESContext* context, const uint8_t* iv, uint8_t* out, const uint8_t* in,
                          uint32_t length) {
    uint32_t chain[4];
    for (int c = 0; c < 4; ++c) {
        chain[c] = LoadBE32(iv + 4 * c);
    }
    CbcDecrypt(context, out, in, length, chain);
}

void CRYPT_AES128DecryptOnce(const uint8_t* key, const uint8_t* iv, uint8_t* out, const uint8_t* in,
                             uint32_t length) {
#if KV_AES_HARDWARE
    if (HasHardware()) {
        HardwareDecrypt128Once(key, iv, out, in, length / 16);
        return;
    }
#endif
    CRYPT_AESContext context;
    CRYPT_AESSetKey(&context, 16, key, 16);
    CRYPT_AESDecryptFrom(&context, iv, out, in, length);
}
