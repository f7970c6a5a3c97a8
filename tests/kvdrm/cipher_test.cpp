// RC4 and Rijndael: the published vectors (FIPS 197, NIST SP 800-38A), libmcrypt's answers for
// the larger blocks, and OpenSSL as the oracle for RC4 and AES-CBC.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "crypt_test_util.h"
#include "kvdrm/kv_crypt.h"
#include "kvplatform/kv_cpu.h"

namespace {

// ---- RC4 ----

Bytes Rc4(const Bytes& key, Bytes data) {
    CRYPT_RC4CryptBlock(data.data(), static_cast<int32_t>(data.size()), key.data(), static_cast<int32_t>(key.size()));
    return data;
}

TEST(Rc4, PublishedVectors) {
    struct Case {
        Bytes key;
        Bytes plain;
        const char* cipher;
    };
    const Case cases[] = {
        {FromText("Key"), FromText("Plaintext"), "bbf316e8d940af0ad3"},
        {FromText("Wiki"), FromText("pedia"), "1021bf0420"},
        {FromText("Secret"), FromText("Attack at dawn"), "45a01f645fc35b383552544b9bf5"},
        // RFC 6229, the 40-bit key, the key stream at offset 0.
        {FromHex("0102030405"), Bytes(16), "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(Rc4(c.key, c.plain)), c.cipher);
    }
}

// A context continues its key stream across calls: any split equals one call.
TEST(Rc4, PiecesContinueTheKeyStream) {
    std::mt19937 rng(6229);
    const Bytes key = RandomBytes(rng, 13);
    const Bytes plain = RandomBytes(rng, 1000);
    const Bytes whole = Rc4(key, plain);
    Bytes pieces = plain;
    CRYPT_RC4Context context;
    CRYPT_RC4Setup(&context, key.data(), static_cast<int32_t>(key.size()));
    const std::vector<size_t> cuts = RandomSplit(rng, pieces.size());
    for (size_t i = 1; i < cuts.size(); ++i) {
        CRYPT_RC4Crypt(&context, pieces.data() + cuts[i - 1], static_cast<int32_t>(cuts[i] - cuts[i - 1]));
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(Rc4(key, whole), plain);
}

TEST(Rc4, MatchesOpenSslLegacyForKeyLengths1To32) {
    std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)> lib(OSSL_LIB_CTX_new(), OSSL_LIB_CTX_free);
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(lib.get(), "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(lib.get(), "default");
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> rc4(EVP_CIPHER_fetch(lib.get(), "RC4", nullptr),
                                                                EVP_CIPHER_free);
    ASSERT_TRUE(legacy && standard && rc4) << "OpenSSL's legacy provider is missing";
    std::mt19937 rng(32);
    for (int keyLength = 1; keyLength <= 32; ++keyLength) {
        const Bytes key = RandomBytes(rng, static_cast<size_t>(keyLength));
        const Bytes plain = RandomBytes(rng, 777);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), rc4.get(), nullptr, nullptr, 1, nullptr), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), keyLength), 1);
        ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), nullptr, 1, nullptr), 1);
        Bytes expected(plain.size());
        int n = 0;
        ASSERT_EQ(EVP_CipherUpdate(ctx.get(), expected.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
        EXPECT_EQ(ToHex(Rc4(key, plain)), ToHex(expected)) << "key length " << keyLength;
    }
    rc4.reset();
    OSSL_PROVIDER_unload(standard);
    OSSL_PROVIDER_unload(legacy);
}

// An empty key sets up the identity permutation instead of dividing by its length.
TEST(Rc4, EmptyKeyGivesTheIdentityPermutation) {
    CRYPT_RC4Context context;
    const uint8_t key[1] = {0x55};
    for (int32_t length : {0, -3}) {
        CRYPT_RC4Setup(&context, key, length);
        EXPECT_EQ(context.x, 0);
        EXPECT_EQ(context.y, 0);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(context.m[i], i);
        }
    }
}

// ---- Rijndael and AES-CBC ----

// The two paths of schedules and CBC: the processor's AES instructions (where it has them) and
// the tables.
enum class Path { kChosen, kTables };
const Path kPaths[] = {Path::kChosen, Path::kTables};

// CBC through our context: SetKey, SetIV, then the data in the pieces between the cuts.
Bytes OursCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data, std::vector<size_t> cuts = {},
              bool inPlace = false, Path path = Path::kChosen) {
    if (cuts.empty()) {
        cuts = {0, data.size()};
    }
    CRYPT_AESContext context;
    CRYPT_AESSetKey(&context, 16, key.data(), static_cast<int32_t>(key.size()), path == Path::kChosen);
    EXPECT_EQ(context.hardware, path == Path::kChosen && KV_CpuHas(KV_CPU_AESNI) ? 1 : 0);
    CRYPT_AESSetIV(&context, iv.data());
    Bytes out = inPlace ? data : Bytes(data.size(), 0xEE);
    for (size_t i = 1; i < cuts.size(); ++i) {
        const uint8_t* in = inPlace ? out.data() + cuts[i - 1] : data.data() + cuts[i - 1];
        const auto length = static_cast<uint32_t>(cuts[i] - cuts[i - 1]);
        if (encrypt) {
            CRYPT_AESEncrypt(&context, out.data() + cuts[i - 1], in, length);
        } else {
            CRYPT_AESDecrypt(&context, out.data() + cuts[i - 1], in, length);
        }
    }
    return out;
}

// Where a decryption writes: a buffer of its own, over its input, or one block before its input
// (over the vector, which then sits in front of the data).
enum class Placement { kApart, kInPlace, kOverVector };

// Decryption chained from the vector given rather than the context's: under a context on the
// path chosen, which must be left as it was, or (with no path) under the bare 16-byte key.
Bytes OursCbcFrom(const Bytes& key, const Bytes& iv, const Bytes& data, Placement placement,
                  std::optional<Path> path = std::nullopt) {
    Bytes buffer = placement == Placement::kApart ? Bytes(data.size(), 0xEE) : data;
    if (placement == Placement::kOverVector) {
        buffer.insert(buffer.begin(), iv.begin(), iv.end());
    }
    uint8_t* out = buffer.data();
    const uint8_t* in = placement == Placement::kApart ? data.data() : out + (placement == Placement::kOverVector ? 16 : 0);
    const uint8_t* chain = placement == Placement::kOverVector ? out : iv.data();
    const auto length = static_cast<uint32_t>(data.size());
    auto result = [&] {
        return placement == Placement::kOverVector ? Bytes(buffer.begin(), buffer.begin() + data.size()) : buffer;
    };
    if (!path) {
        CRYPT_AES128DecryptOnce(key.data(), chain, out, in, length);
        return result();
    }
    CRYPT_AESContext context;
    CRYPT_AESSetKey(&context, 16, key.data(), static_cast<int32_t>(key.size()), *path == Path::kChosen);
    const Bytes other(16, 0x5A);
    CRYPT_AESSetIV(&context, other.data());
    CRYPT_AESContext before = context;
    CRYPT_AESDecryptFrom(&context, chain, out, in, length);
    EXPECT_EQ(std::memcmp(before.iv, context.iv, sizeof(context.iv)), 0) << "the chain value stays";
    EXPECT_EQ(std::memcmp(before.invKeys, context.invKeys, sizeof(context.invKeys)), 0);
    return result();
}

const char* CbcName(size_t keySize) {
    return keySize == 16 ? "AES-128-CBC" : keySize == 24 ? "AES-192-CBC" : "AES-256-CBC";
}

// FIPS 197 C.1 to C.3: one block (CBC with a zero vector is the bare cipher).
TEST(Aes, Fips197ExampleVectors) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes zero(16);
    for (const Case& c : cases) {
        const Bytes key = FromHex(c.key);
        for (Path path : kPaths) {
            EXPECT_EQ(ToHex(OursCbc(true, key, zero, plain, {}, false, path)), c.cipher);
            EXPECT_EQ(OursCbc(false, key, zero, FromHex(c.cipher), {}, false, path), plain);
        }
    }
}

// NIST SP 800-38A F.2.1 to F.2.6, in one call, in two calls of 32 bytes and in place.
TEST(Aes, Sp800_38aCbcVectors) {
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const Case& c : cases) {
        const Bytes key = FromHex(c.key);
        const Bytes cipher = FromHex(c.cipher);
        SCOPED_TRACE(c.key);
        for (const std::vector<size_t>& cuts : {std::vector<size_t>{}, std::vector<size_t>{0, 32, 64}}) {
            for (bool inPlace : {false, true}) {
                for (Path path : kPaths) {
                    EXPECT_EQ(ToHex(OursCbc(true, key, iv, plain, cuts, inPlace, path)), c.cipher);
                    EXPECT_EQ(ToHex(OursCbc(false, key, iv, cipher, cuts, inPlace, path)), ToHex(plain));
                }
            }
        }
    }
}

// Random keys, vectors and messages of whole blocks, both ways, in place and apart, in pieces,
// on both paths; decryption also chained from the vector given and under a bare key.
TEST(Aes, CbcMatchesOpenSsl) {
    std::mt19937 rng(800);
    for (size_t keySize : {16u, 24u, 32u}) {
        for (int round = 0; round < 40; ++round) {
            const Bytes key = RandomBytes(rng, keySize);
            const Bytes iv = RandomBytes(rng, 16);
            const Bytes data = RandomBytes(rng, 16 * (rng() % 70));
            std::vector<size_t> cuts{0};
            while (cuts.back() < data.size()) {
                cuts.push_back(std::min(data.size(), cuts.back() + 16 * (rng() % 9)));
            }
            const bool inPlace = round % 2;
            for (bool encrypt : {true, false}) {
                const Bytes expected = OpenSslCbc(CbcName(keySize), encrypt, key, iv, data);
                SCOPED_TRACE(std::string(CbcName(keySize)) + (encrypt ? " encrypt " : " decrypt ") +
                             std::to_string(data.size()));
                for (Path path : kPaths) {
                    ASSERT_EQ(ToHex(OursCbc(encrypt, key, iv, data, {}, false, path)), ToHex(expected));
                    ASSERT_EQ(ToHex(OursCbc(encrypt, key, iv, data, cuts, inPlace, path)), ToHex(expected));
                }
                const auto placements = encrypt ? std::vector<Placement>{}
                                                : std::vector{Placement::kApart, Placement::kInPlace,
                                                              Placement::kOverVector};
                for (Placement placement : placements) {
                    SCOPED_TRACE("placement " + std::to_string(static_cast<int>(placement)));
                    for (Path path : kPaths) {
                        ASSERT_EQ(ToHex(OursCbcFrom(key, iv, data, placement, path)), ToHex(expected));
                    }
                    if (keySize == 16) {
                        ASSERT_EQ(ToHex(OursCbcFrom(key, iv, data, placement)), ToHex(expected)) << "bare key";
                    }
                }
            }
        }
    }
}

// A new key keeps the chain value, and a new vector keeps the key.
TEST(Aes, NewKeyKeepsTheChainAndNewVectorKeepsTheKey) {
    std::mt19937 rng(4);
    const Bytes key1 = RandomBytes(rng, 16);
    const Bytes key2 = RandomBytes(rng, 32);
    const Bytes iv1 = RandomBytes(rng, 16);
    const Bytes iv2 = RandomBytes(rng, 16);
    const Bytes data = RandomBytes(rng, 48);
    const Bytes head(data.begin(), data.begin() + 32);
    const Bytes tail(data.begin() + 32, data.end());

    CRYPT_AESContext context;
    Bytes out(16);
    CRYPT_AESSetKey(&context, 16, key1.data(), 16);
    CRYPT_AESSetIV(&context, iv1.data());
    Bytes first(32);
    CRYPT_AESEncrypt(&context, first.data(), head.data(), 32);
    CRYPT_AESSetKey(&context, 16, key2.data(), 32);
    CRYPT_AESEncrypt(&context, out.data(), tail.data(), 16);
    const Bytes chain(first.begin() + 16, first.end());
    EXPECT_EQ(out, OpenSslCbc("AES-256-CBC", true, key2, chain, tail));

    CRYPT_AESSetIV(&context, iv2.data());
    CRYPT_AESDecrypt(&context, out.data(), tail.data(), 16);
    EXPECT_EQ(out, OpenSslCbc("AES-256-CBC", false, key2, iv2, tail));
}

// A length that is not a whole number of blocks: the whole blocks are processed, the tail is
// left as it was.
TEST(Aes, CbcLeavesAPartialTailUntouched) {
    std::mt19937 rng(17);
    const Bytes key = RandomBytes(rng, 16);
    const Bytes iv = RandomBytes(rng, 16);
    const Bytes data = RandomBytes(rng, 16 * 3 + 7);
    const Bytes blocks(data.begin(), data.begin() + 48);
    for (bool encrypt : {true, false}) {
        for (Path path : kPaths) {
            const Bytes out = OursCbc(encrypt, key, iv, data, {}, false, path);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), OpenSslCbc("AES-128-CBC", encrypt, key, iv, blocks));
            EXPECT_EQ(Bytes(out.begin() + 48, out.end()), Bytes(7, 0xEE));
        }
    }
    const Bytes plain = OpenSslCbc("AES-128-CBC", false, key, iv, blocks);
    for (std::optional<Path> path : {std::optional<Path>(Path::kChosen), std::optional<Path>(Path::kTables),
                                     std::optional<Path>()}) {
        const Bytes out = OursCbcFrom(key, iv, data, Placement::kApart, path);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), plain);
        EXPECT_EQ(Bytes(out.begin() + 48, out.end()), Bytes(7, 0xEE));
    }
}

// Sizes SetKey does not support select no routines, and the CBC operations then do nothing;
// so do they for blocks other than 16 bytes.
TEST(Aes, UnsupportedSizesDoNothing) {
    struct Case {
        int32_t blockSize;
        int32_t keySize;
    };
    const Case cases[] = {{16, 0},  {16, 12}, {16, 17}, {16, 36}, {16, -16}, {0, 16},
                          {20, 16}, {17, 16}, {64, 32}, {24, 16}, {32, 32}};
    const Bytes key(36, 0x42);
    const Bytes iv(32, 0x24);
    const Bytes data(64, 0x5A);
    for (const Case& c : cases) {
        CRYPT_AESContext context;
        std::memset(&context, 0xA5, sizeof(context));
        CRYPT_AESSetKey(&context, c.blockSize, key.data(), c.keySize);
        CRYPT_AESSetIV(&context, iv.data());
        const bool supported = c.blockSize == 24 || c.blockSize == 32;
        EXPECT_EQ(context.encryptBlock != nullptr, supported) << c.blockSize << "/" << c.keySize;
        EXPECT_EQ(context.decryptBlock != nullptr, supported) << c.blockSize << "/" << c.keySize;
        Bytes out(64, 0x11);
        CRYPT_AESEncrypt(&context, out.data(), data.data(), 64);
        CRYPT_AESDecrypt(&context, out.data(), data.data(), 64);
        EXPECT_EQ(out, Bytes(64, 0x11)) << c.blockSize << "/" << c.keySize;
    }
}

// The block routines work on words loaded most significant byte first.
Bytes RunBlock(const CRYPT_AESContext& context, CRYPT_AESBlockRoutine routine, const Bytes& in) {
    uint32_t words[8];
    const size_t n = in.size() / 4;
    for (size_t i = 0; i < n; ++i) {
        words[i] = static_cast<uint32_t>(in[4 * i]) << 24 | static_cast<uint32_t>(in[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(in[4 * i + 2]) << 8 | in[4 * i + 3];
    }
    routine(&context, words);
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(words[i] >> shift));
        }
    }
    return out;
}

struct RijndaelVector {
    int blockSize;
    const char* key;
    const char* plain;
    const char* cipher;
};

const RijndaelVector kRijndaelVectors[] = {
#include "rijndael_vectors.inc"
};

TEST(Rijndael, LargerBlocksMatchTheReferenceTable) {
    for (const RijndaelVector& v : kRijndaelVectors) {
        const Bytes key = FromHex(v.key);
        CRYPT_AESContext context;
        CRYPT_AESSetKey(&context, v.blockSize, key.data(), static_cast<int32_t>(key.size()));
        ASSERT_EQ(context.Nb, v.blockSize / 4);
        SCOPED_TRACE(std::to_string(v.blockSize) + "-byte block, key " + v.key);
        EXPECT_EQ(ToHex(RunBlock(context, context.encryptBlock, FromHex(v.plain))), v.cipher);
        EXPECT_EQ(ToHex(RunBlock(context, context.decryptBlock, FromHex(v.cipher))), v.plain);
    }
}

// Every block size with every key size (20- and 28-byte keys included): the round count, and
// decryption undoes encryption; for 16-byte blocks the result is also OpenSSL's where it has one.
TEST(Rijndael, EveryBlockAndKeySizeRoundTrips) {
    std::mt19937 rng(197);
    for (int blockSize : {16, 24, 32}) {
        for (int keySize = 16; keySize <= 32; keySize += 4) {
            const Bytes key = RandomBytes(rng, static_cast<size_t>(keySize));
            const Bytes plain = RandomBytes(rng, static_cast<size_t>(blockSize));
            CRYPT_AESContext context;
            CRYPT_AESSetKey(&context, blockSize, key.data(), keySize);
            SCOPED_TRACE(std::to_string(blockSize) + "/" + std::to_string(keySize));
            EXPECT_EQ(context.Nr, std::max(blockSize, keySize) / 4 + 6);
            const Bytes cipher = RunBlock(context, context.encryptBlock, plain);
            EXPECT_NE(cipher, plain);
            EXPECT_EQ(RunBlock(context, context.decryptBlock, cipher), plain);
            if (blockSize == 16 && keySize % 8 == 0) {
                EXPECT_EQ(cipher, OpenSslCbc(CbcName(static_cast<size_t>(keySize)), true, key, Bytes(16), plain));
            }
            if (blockSize == 16) {
                // Both paths at every round count: the same schedules, and CBC over more blocks
                // than one run of lanes.
                CRYPT_AESContext tablesOnly;
                CRYPT_AESSetKey(&tablesOnly, 16, key.data(), keySize, false);
                const int words = 4 * (context.Nr + 1);
                EXPECT_TRUE(std::equal(context.keys, context.keys + words, tablesOnly.keys));
                EXPECT_TRUE(std::equal(context.invKeys, context.invKeys + words, tablesOnly.invKeys));
                const Bytes iv = RandomBytes(rng, 16);
                const Bytes data = RandomBytes(rng, 16 * 9);
                const Bytes tables = OursCbc(true, key, iv, data, {}, false, Path::kTables);
                EXPECT_EQ(OursCbc(true, key, iv, data), tables);
                EXPECT_EQ(OursCbc(false, key, iv, tables), data);
                EXPECT_EQ(OursCbc(false, key, iv, tables, {}, false, Path::kTables), data);
            }
        }
    }
}

}  // namespace
