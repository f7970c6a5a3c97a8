// The conversion of the SHA-384/512 constants, which are kept as hexadecimal text.
#ifndef KVDRM_CRYPTO_KV_CRYPT_SHA_H
#define KVDRM_CRYPTO_KV_CRYPT_SHA_H

#include <cstdint>

#include "kvcrt/kv_system.h"

// The value of the first 16 hexadecimal digits of the text (fewer when it is shorter). A null
// text and a character that is not a digit fail the core's assertion.
constexpr uint64_t SHA512_ParseHex(const char* str) {
    if (str == nullptr) {
        KV_AssertFailed("str != NULL", __FILE__, __LINE__);
    }
    uint64_t value = 0;
    for (int i = 0; i < 16 && str[i]; ++i) {
        if (i > 0) {
            value <<= 4;
        }
        const char c = str[i];
        if (c >= '0' && c <= '9') {
            value += static_cast<uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value += static_cast<uint64_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value += static_cast<uint64_t>(c - 'A' + 10);
        } else {
            KV_AssertFailed("FALSE", __FILE__, __LINE__);
        }
    }
    return value;
}

#endif
