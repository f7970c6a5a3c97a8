// Shared helpers of the digest and cipher tests: hex texts, reproducible random data, and
// OpenSSL EVP as the oracle.
#ifndef TESTS_KVDRM_CRYPT_TEST_UTIL_H
#define TESTS_KVDRM_CRYPT_TEST_UTIL_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& data) { return ToHex(data.data(), data.size()); }
Bytes FromText(const std::string& text);
Bytes RandomBytes(std::mt19937& rng, size_t size);

// Cut points that split [0, size) into random pieces, some of them empty.
std::vector<size_t> RandomSplit(std::mt19937& rng, size_t size);

// The digest OpenSSL computes ("MD5", "SHA1", "SHA256", "SHA384", "SHA512").
Bytes OpenSslDigest(const char* name, const Bytes& data);

// CBC without padding through OpenSSL ("AES-128-CBC" and the other sizes).
Bytes OpenSslCbc(const char* name, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data);

#endif
