// RC4.
#include "kvdrm/kv_crypt.h"

// A keyLength of zero or less leaves m as the identity permutation, which CRYPT_RC4Crypt still
// accepts.
void CRYPT_RC4Setup(CRYPT_RC4Context* context, const uint8_t* key, int32_t keyLength) {
    context->x = 0;
    context->y = 0;
    int32_t* m = context->m;
    for (int i = 0; i < 256; ++i) {
        m[i] = i;
    }
    if (keyLength <= 0) {
        return;
    }
    int j = 0;
    int k = 0;
    for (int i = 0; i < 256; ++i) {
        const int32_t a = m[i];
        j = (j + a + key[k]) & 0xFF;
        m[i] = m[j];
        m[j] = a;
        // A short key repeats: with 5 bytes, i = 5 reads key[0] again. Past 256 bytes the rest of
        // the key is unused.
        if (++k == keyLength) {
            k = 0;
        }
    }
}

void CRYPT_RC4Crypt(CRYPT_RC4Context* context, uint8_t* data, int32_t length) {
    int32_t* m = context->m;
    int x = context->x;
    int y = context->y;
    for (int32_t i = 0; i < length; ++i) {
        x = (x + 1) & 0xFF;
        const int32_t a = m[x];
        y = (y + a) & 0xFF;
        const int32_t b = m[y];
        m[x] = b;
        m[y] = a;
        // XOR makes encryption and decryption the same call.
        data[i] ^= static_cast<uint8_t>(m[(a + b) & 0xFF]);
    }
    // Saving the indices lets the next call continue the keystream.
    context->x = x;
    context->y = y;
}

void CRYPT_RC4CryptBlock(uint8_t* data, int32_t length, const uint8_t* key, int32_t keyLength) {
    CRYPT_RC4Context context;
    CRYPT_RC4Setup(&context, key, keyLength);
    CRYPT_RC4Crypt(&context, data, length);
}
