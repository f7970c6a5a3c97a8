// The standard crypto handler against OpenSSL: per-object keys, AES padding, RC4, data fed in
// pieces, and one-shot encryption undone by decryption.
#include "kvdrm/kv_crypt.h"
#include "kvpdfapi/pdf_security_standard.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Hands the crypto handler a cipher and key of the test's choice.
class FixedSecurityHandler : public CPDF_SecurityHandler {
public:
    FixedSecurityHandler(int cipher, std::string key, bool bInfo = true)
        : m_cipher(cipher), m_key(std::move(key)), m_bInfo(bInfo) {}
    bool OnInit(CPDF_Parser*, CPDF_Dictionary*) override { return true; }
    uint32_t GetPermissions() override { return 0xFFFFFFFF; }
    bool IsOwner() override { return false; }
    // The outputs are filled even when m_bInfo is false, so a caller that ignored the result would
    // still find a usable cipher and key. The key pointer leads into m_key and is valid only while
    // this object lives.
    bool GetCryptInfo(int& cipher, const uint8_t*& key, int& keyLength) override {
        cipher = m_cipher;
        key = reinterpret_cast<const uint8_t*>(m_key.data());
        keyLength = static_cast<int>(m_key.size());
        return m_bInfo;
    }
    CPDF_CryptoHandler* CreateCryptoHandler() override { return new CPDF_StandardCryptoHandler; }

private:
    int m_cipher;
    std::string m_key;
    bool m_bInfo;
};

// The security handler is a local that dies on return, while the tests go on using the crypto
// handler. Init therefore has to take what it needs from the key before it returns. A refused Init
// is reported with EXPECT, because gtest's fatal ASSERT macros work only in functions returning
// void.
std::unique_ptr<CPDF_StandardCryptoHandler> MakeHandler(int cipher, const std::string& key) {
    FixedSecurityHandler security(cipher, key);
    auto handler = std::make_unique<CPDF_StandardCryptoHandler>();
    EXPECT_TRUE(handler->Init(nullptr, &security));
    return handler;
}

std::string Md5(const std::string& data) {
    unsigned char digest[16];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

// OpenSSL's CBC without padding, AES-128 or AES-256 by the key's length.
std::string EvpCbc(const std::string& key, const std::string& iv, const std::string& data, bool bEncrypt) {
    // Any length other than 32 selects AES-128, which reads 16 key bytes, so callers must pass a
    // key of 16 or 32 bytes and a vector of 16.
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                      reinterpret_cast<const unsigned char*>(iv.data()), bEncrypt ? 1 : 0);
    // With OpenSSL's padding off, the last plain byte stays whatever the caller wrote, which lets
    // the cases choose valid and invalid pad values. The price is that data must be a multiple of
    // 16 bytes long.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(data.size() + 16, '\0');
    int size = 0;
    int last = 0;
    EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + size, &last);
    out.resize(static_cast<size_t>(size + last));
    return out;
}

// The per-object key input: file key, object number (3 bytes) and generation (2 bytes), low first.
std::string ObjectKeyInput(const std::string& key, uint32_t objnum, uint32_t gennum) {
    std::string input = key;
    for (int i = 0; i < 3; ++i) {
        // The cast keeps the low 8 bits of each shift. Object 0x01020304 adds 04 03 02 and its top
        // byte 01 is lost; generation 0x0506 then adds 06 05. A 16-byte file key so becomes 21
        // bytes of input.
        input += static_cast<char>(objnum >> (8 * i));
    }
    input += static_cast<char>(gennum);
    input += static_cast<char>(gennum >> 8);
    return input;
}

// A body decrypted as a copy or in the block it came in: a Mem_AllocateArray block, null when
// there was no room to decrypt into.
std::string DecryptBlock(CPDF_CryptoHandler& handler, uint32_t objnum, uint32_t gennum, const std::string& data,
                         bool bOwned) {
    // Goes in as the length of the encrypted data and comes back as the length of the plain text,
    // which is why the checks below take the original length from data.size() again.
    uint32_t size = static_cast<uint32_t>(data.size());
    uint8_t* plain = nullptr;
    if (bOwned) {
        // The extra byte keeps the request above zero for an empty body. The block is handed over
        // to DecryptBody and not freed here; what gets freed at the end is the pointer that comes
        // back.
        auto* block = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(data.size()) + 1, 1, 0));
        std::memcpy(block, data.data(), data.size());
        plain = handler.DecryptBody(objnum, gennum, block, size);
    } else {
        plain = handler.DecryptCopy(objnum, gennum, reinterpret_cast<const uint8_t*>(data.data()), size);
    }
    // A null result is expected exactly when the handler announces no output. For AES that covers
    // a body of 16 bytes or fewer, which holds at most the vector.
    EXPECT_EQ(plain == nullptr, handler.DecryptGetSize(static_cast<uint32_t>(data.size())) == 0);
    std::string out(reinterpret_cast<const char*>(plain), plain ? size : 0);
    EXPECT_TRUE(plain || size == 0);
    Mem_Free(plain, 0);
    return out;
}

// Decrypts a string in place, checking that stream bodies decrypt to the same bytes.
std::string Decrypt(CPDF_CryptoHandler& handler, uint32_t objnum, uint32_t gennum, const std::string& data) {
    CKV_BString text(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
    handler.DecryptInPlace(objnum, gennum, text);
    // The length is read after the call, since removing the vector and the pad shortens the
    // string.
    std::string plain(text.CStr(), static_cast<size_t>(text.GetLength()));
    EXPECT_EQ(DecryptBlock(handler, objnum, gennum, data, false), plain) << "copy";
    EXPECT_EQ(DecryptBlock(handler, objnum, gennum, data, true), plain) << "owned block";
    return plain;
}

// The same decryption with the data fed in random pieces (empty ones included).
std::string DecryptInPieces(CPDF_CryptoHandler& handler, uint32_t objnum, uint32_t gennum, const std::string& data,
                            std::mt19937& random) {
    CKV_DataBuf out;
    // One context carries the state between pieces: start, any number of stream calls, then
    // finish. The context is not used again after DecryptFinish.
    void* context = handler.DecryptStart(objnum, gennum);
    size_t at = 0;
    while (at < data.size()) {
        // Pieces run from 0 to 39 bytes, so they end inside the vector, inside a block, on a
        // block's edge or beyond two blocks. An empty piece leaves the position where it is and
        // the loop draws again. Empty data goes straight from start to finish.
        size_t piece = std::min<size_t>(random() % 40, data.size() - at);
        handler.DecryptStream(context, reinterpret_cast<const uint8_t*>(data.data()) + at,
                              static_cast<uint32_t>(piece), out);
        at += piece;
    }
    // Needed before the output is read: whether a block is the last one, and so carries the pad,
    // is known only once no more data can come.
    handler.DecryptFinish(context, out);
    return std::string(reinterpret_cast<const char*>(out.GetBuffer()), static_cast<size_t>(out.GetSize()));
}

const std::string kKey16 = "0123456789abcdef";
const std::string kIV = "fedcba9876543210";

TEST(StandardCryptoHandler, AesPaddingAndPieces) {
    auto handler = MakeHandler(PDF_CIPHER_AES, kKey16);
    const uint32_t objnum = 0x01020304, gennum = 0x0506;  // the object number keeps 3 bytes
    // For AES the text sAlT follows the number bytes, making 25 bytes to hash here. The digest has
    // 16 bytes, so EvpCbc picks AES-128.
    std::string objectKey = Md5(ObjectKeyInput(kKey16, objnum, gennum) + "sAlT");
    // One byte short of a block, so that the single character each case appends becomes the
    // block's last byte, the one read as the pad length.
    std::string block(15, 'x');
    struct Case {
        const char* name;
        std::string plain;     // encrypted behind the vector, then decrypted
        std::string tail;      // raw bytes after the blocks
        std::string expected;  // the handler's output
    };
    // The pad length is the last byte of the last block. Pad 5 leaves 16 - 5 = 11 bytes, and pad 3
    // after a full block leaves 16 + 13 = 29. Of the values out of range, 0 removes nothing and 17
    // removes the whole block. When stray bytes follow the last full block, they are dropped and
    // that block is not taken as padded: its final 2 stays in the output.
    const Case cases[] = {
        {"only the vector", "", "", ""},
        {"one block of pad 16", std::string(16, '\x10'), "", ""},
        {"pad 0 keeps the block", block + '\0', "", block + '\0'},
        {"pad 17 drops the block", block + '\x11', "", ""},
        {"pad 5", block + '\x05', "", block.substr(0, 11)},
        {"two blocks of pad 3", block + 'y' + block + '\x03', "", block + 'y' + block.substr(0, 13)},
        {"a partial block is dropped", block + '\x05' + block + '\x02', "12345", block + '\x05' + block + '\x02'},
        {"a partial vector gives nothing", "", "short", ""},
    };
    std::mt19937 random(48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the last case has a tail without plain text, and it gets the 5 raw bytes alone,
        // shorter than a vector. The first case has neither, so its data is the bare vector.
        std::string data = c.plain.empty() && !c.tail.empty() ? c.tail
                                                              : kIV + EvpCbc(objectKey, kIV, c.plain, true) + c.tail;
        EXPECT_EQ(Decrypt(*handler, objnum, gennum, data), c.expected);
        // Each round splits the data differently, and the fixed seed makes a failing split come up
        // again on the next run.
        for (int round = 0; round < 20; ++round) {
            ASSERT_EQ(DecryptInPieces(*handler, objnum, gennum, data, random), c.expected);
        }
        // The announced size is an upper bound that takes off the vector but not the pad or a
        // partial block. Pad 5 has 32 bytes of data and announces 16 for 11 bytes of output; the
        // partial block case has 53 and announces 37 for 32.
        EXPECT_EQ(handler->DecryptGetSize(static_cast<uint32_t>(data.size())),
                  data.size() > 16 ? data.size() - 16 : 0u);
    }
}

TEST(StandardCryptoHandler, Aes256UsesTheFileKeyForEveryObject) {
    const std::string key32 = kKey16 + "ghijklmnopqrstuv";
    auto handler = MakeHandler(PDF_CIPHER_AES, key32);
    std::string plain = "a text of some length, padded by the writer";
    // The text has 43 bytes, 11 past a block's edge, so five bytes of value 5 bring it to 48. A
    // text that already ended on an edge would get a whole block of 16s, so that the last byte can
    // still be read as a pad length.
    std::string padded = plain + std::string(16 - plain.size() % 16, static_cast<char>(16 - plain.size() % 16));
    std::string data = kIV + EvpCbc(key32, kIV, padded, true);
    EXPECT_EQ(Decrypt(*handler, 1, 0, data), plain);
    // The largest numbers that fit the 3 and 2 bytes of an object key. Were they mixed into the
    // key, as they are for AES-128, this data would no longer decrypt.
    EXPECT_EQ(Decrypt(*handler, 0xFFFFFF, 0xFFFF, data), plain);
}

TEST(StandardCryptoHandler, Rc4ObjectKeyLengths) {
    std::mt19937 random(7);
    std::string plain(300, '\0');
    for (char& ch : plain) {
        ch = static_cast<char>(random());
    }
    // File key length -> per-object key length: n + 5, at most 16.
    for (auto [keyLength, objectKeyLength] : {std::pair{5, 10}, {10, 15}, {11, 16}, {16, 16}}) {
        SCOPED_TRACE(keyLength);
        std::string key = kKey16.substr(0, static_cast<size_t>(keyLength));
        auto handler = MakeHandler(PDF_CIPHER_RC4, key);
        // RC4 hashes the key and numbers without the AES suffix, then cuts the digest: 5 key bytes
        // give 10, 11 give 16, and 16 would give 21 but the digest ends at 16.
        std::string objectKey = Md5(ObjectKeyInput(key, 12, 3)).substr(0, static_cast<size_t>(objectKeyLength));
        std::string expected = plain;
        // RC4 combines the data with a key stream by XOR, so encrypting and decrypting are the
        // same operation. The random bytes can thus stand for encrypted data, and running the
        // cipher over them gives the expected output.
        CRYPT_RC4CryptBlock(reinterpret_cast<uint8_t*>(expected.data()), static_cast<int32_t>(expected.size()),
                            reinterpret_cast<const uint8_t*>(objectKey.data()), objectKeyLength);
        EXPECT_EQ(Decrypt(*handler, 12, 3, plain), expected);
        EXPECT_EQ(DecryptInPieces(*handler, 12, 3, plain, random), expected);
        EXPECT_EQ(handler->DecryptGetSize(7), 7u);
    }
}

TEST(StandardCryptoHandler, EncryptContentRoundTrips) {
    const std::string key32 = kKey16 + kKey16;
    struct Setup {
        int cipher;
        std::string key;
    };
    const Setup setups[] = {{PDF_CIPHER_NONE, ""},
                            {PDF_CIPHER_RC4, kKey16.substr(0, 5)},
                            {PDF_CIPHER_RC4, kKey16},
                            {PDF_CIPHER_AES, kKey16},
                            {PDF_CIPHER_AES, key32}};
    for (const Setup& setup : setups) {
        auto handler = MakeHandler(setup.cipher, setup.key);
        for (uint32_t size : {0u, 1u, 15u, 16u, 17u, 100u}) {
            SCOPED_TRACE(std::to_string(setup.cipher) + "/" + std::to_string(setup.key.size()) + "/" +
                         std::to_string(size));
            std::string plain(size, 'p');
            uint32_t room = handler->EncryptGetSize(9, 1, reinterpret_cast<const uint8_t*>(plain.data()), size);
            std::string out(room, '\0');
            // Passed as the room in the destination and returned as the number of bytes written,
            // to which the string is then cut.
            uint32_t outSize = room;
            ASSERT_TRUE(handler->EncryptContent(9, 1, reinterpret_cast<const uint8_t*>(plain.data()), size,
                                                reinterpret_cast<uint8_t*>(out.data()), outSize));
            out.resize(outSize);
            // AES writes a 16-byte vector and then the data padded up to the next edge, with a
            // full pad block when it already ends on one. Sizes 0 and 15 give 32, 16 and 17 give
            // 48, and 100 gives 128.
            EXPECT_EQ(outSize, setup.cipher == PDF_CIPHER_AES ? size / 16 * 16 + 32 : size);
            // AES output starts with a random vector, so a short tail can match by chance (one in
            // 256 for one byte): only tails long enough to rule chance out are compared.
            if ((setup.cipher == PDF_CIPHER_RC4 && size) || (setup.cipher == PDF_CIPHER_AES && size >= 8)) {
                // RC4 gives the same bytes on each run for a fixed key and object, so even its
                // one-byte case cannot fail by chance.
                EXPECT_NE(out.substr(out.size() - size), plain);
            }
            EXPECT_EQ(Decrypt(*handler, 9, 1, out), plain);
            // In place: the source is the destination's first bytes.
            std::string inPlace = plain + std::string(room - size, '\0');
            uint32_t inPlaceSize = room;
            ASSERT_TRUE(handler->EncryptContent(9, 1, reinterpret_cast<const uint8_t*>(inPlace.data()), size,
                                                reinterpret_cast<uint8_t*>(inPlace.data()), inPlaceSize));
            inPlace.resize(inPlaceSize);
            EXPECT_EQ(Decrypt(*handler, 9, 1, inPlace), plain);
            if (setup.cipher == PDF_CIPHER_AES) {
                EXPECT_NE(inPlace.substr(0, 16), out.substr(0, 16)) << "a fresh vector each time";
                // One byte less than the announced room has to be refused instead of written
                // short. It is a separate variable because the size argument is passed by
                // reference.
                uint32_t tooSmall = room - 1;
                EXPECT_FALSE(handler->EncryptContent(9, 1, reinterpret_cast<const uint8_t*>(plain.data()), size,
                                                     reinterpret_cast<uint8_t*>(out.data()), tooSmall));
            }
        }
    }
}

TEST(StandardCryptoHandler, CipherNonePassesDataThrough) {
    auto handler = MakeHandler(PDF_CIPHER_NONE, "ignored key");
    // Nothing has to be remembered between pieces without a cipher, so a null context is the
    // normal answer here and not a failure.
    EXPECT_EQ(handler->DecryptStart(1, 0), nullptr);
    EXPECT_EQ(Decrypt(*handler, 1, 0, "plain bytes"), "plain bytes");
}

TEST(StandardCryptoHandler, InitRefusesUnusableKeyInfo) {
    CPDF_StandardCryptoHandler handler;
    // One byte longer than the 32-byte key of AES-256.
    FixedSecurityHandler tooLong(PDF_CIPHER_AES, std::string(33, 'k'));
    EXPECT_FALSE(handler.Init(nullptr, &tooLong));
    // Cipher and key are both usable, so the refusal can come only from GetCryptInfo returning
    // false.
    FixedSecurityHandler failing(PDF_CIPHER_RC4, kKey16, false);
    EXPECT_FALSE(handler.Init(nullptr, &failing));
}

// Since 256 leaves 1 when divided by 3, so does each power of it, and a big-endian number has the
// same remainder as the sum of its bytes. The last case has the byte 0x80 = 128 = 3 * 42 + 2,
// hence 2.
TEST(StandardSecurityHandler, BigEndianMod3) {
    struct Case {
        const char* hex;
        uint32_t expected;
    };
    // 2^128 - 1 is divisible by 3; 2^96 = 1 (mod 3); a 16-byte 2 is 2.
    const Case cases[] = {{"ffffffffffffffffffffffffffffffff", 0},
                          {"00000001000000000000000000000000", 1},
                          {"00000000000000000000000000000002", 2},
                          {"00000000000000000000000100000000", 1},
                          {"80000000000000000000000000000000", 2}};
    for (const Case& c : cases) {
        uint8_t data[16];
        for (int i = 0; i < 16; ++i) {
            data[i] = static_cast<uint8_t>(std::stoi(std::string(c.hex + 2 * i, 2), nullptr, 16));
        }
        EXPECT_EQ(PDF_BigEndianMod3(data), c.expected) << c.hex;
    }
}

}  // namespace

// Where the hash's working memory cannot be had, it finishes without reading past what it
// has, and gives 32 zero bytes, which no stored hash matches.
TEST(StandardSecurityHandler, HardenedHashWithoutMemoryMatchesNothing) {
    const uint8_t password[] = "secret";
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t extra[48];
    for (int i = 0; i < 48; ++i) {
        extra[i] = static_cast<uint8_t>(i * 7);
    }
    uint8_t expected[32];
    long requests = 0;
    {
        // This first run makes no request fail and only counts them. The count is read before the
        // scope closes, and gives the range of failure points tried below.
        CKV_FailingAllocatorScope counting;
        PDF_HardenedPasswordHash(password, 6, salt, extra, expected);
        requests = counting.Requests();
    }
    // Without any request the loop below would not run, and the test would pass having tried
    // nothing.
    ASSERT_GT(requests, 0);
    const uint8_t zeros[32] = {};
    for (long n = 1; n <= requests; ++n) {
        uint8_t hash[32];
        {
            // The inner block ends the failing scope before the check, so that allocations made by
            // gtest are not affected.
            CKV_FailingAllocatorScope failing;
            failing.FailAt(n, true);
            PDF_HardenedPasswordHash(password, 6, salt, extra, hash);
        }
        // A failed request may still leave the true hash, so both results are accepted. A partly
        // computed hash would match neither.
        EXPECT_TRUE(std::memcmp(hash, zeros, 32) == 0 || std::memcmp(hash, expected, 32) == 0) << n;
    }
    // Were the true hash itself all zeros, the check in the loop could not tell success from
    // failure.
    EXPECT_NE(std::memcmp(expected, zeros, 32), 0);
}
