/*
 * Turns hex and plain text into byte vectors and back, draws random test data, and computes
 * reference digests and CBC results with OpenSSL EVP. The random helpers advance the generator the
 * caller passes in, so the order of calls decides which data a test sees. The OpenSSL helpers
 * report trouble through gtest expectations, which mark the running test as failed and let it go
 * on.
 */
#include "crypt_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "support/kv_test_oracle.h"

Bytes FromHex(const std::string& hex) {
    const std::string bytes = KV_TestFromHex(hex);
    return Bytes(bytes.begin(), bytes.end());
}

std::string ToHex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 15];
    }
    return hex;
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes RandomBytes(std::mt19937& rng, size_t size) {
    Bytes data(size);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    return data;
}

// One step in four is forced to 0, the others are 0 to 149, and std::min keeps the last cut at
// size: with size 100, a cut at 90 and a step of 40 give 100. Size 0 returns just {0}, which
// describes no piece.
std::vector<size_t> RandomSplit(std::mt19937& rng, size_t size) {
    std::vector<size_t> cuts{0};
    while (cuts.back() < size) {
        const size_t step = rng() % 4 == 0 ? 0 : rng() % 150;
        cuts.push_back(std::min(size, cuts.back() + step));
    }
    return cuts;
}

Bytes OpenSslDigest(const char* name, const Bytes& data) {
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
    EXPECT_NE(md, nullptr) << name;
    if (!md) {
        return {};
    }
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, md.get(), nullptr), 1);
    digest.resize(size);
    return digest;
}

Bytes OpenSslCbc(const char* name, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data) {
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                                   EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EXPECT_NE(cipher, nullptr) << name;
    // Leaves room for one extra AES block; the resize below cuts the buffer to the bytes written.
    Bytes out(data.size() + 16);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail), 1);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}
