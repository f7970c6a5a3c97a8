// Message digests (MD5, SHA-1, SHA-256, SHA-384, SHA-512) and ciphers (RC4, Rijndael in CBC
// mode) for the security handlers. Context records belong to the caller; the functions return
// nothing, report no errors and trust the lengths they are given. All lengths are byte counts.
//
// Digests: Start, any number of Update calls (any split of the message gives the same digest),
// Finish. Finish leaves the context spent; a new digest needs a new Start. A negative size in an
// Update does nothing.
#ifndef KVDRM_KV_CRYPT_H
#define KVDRM_KV_CRYPT_H

#include <cstdint>

// ---- MD5 (RFC 1321) ----

struct CRYPT_MD5Context {
    uint32_t total[2];  // message length in bits: low word, high word
    uint32_t state[4];  // A, B, C, D
    uint8_t buffer[64];
};

void CRYPT_MD5Start(CRYPT_MD5Context* context);
void CRYPT_MD5Update(CRYPT_MD5Context* context, const uint8_t* data, uint32_t size);
void CRYPT_MD5Finish(CRYPT_MD5Context* context, uint8_t digest[16]);
void CRYPT_MD5Generate(const uint8_t* data, int32_t size, uint8_t digest[16]);

// ---- SHA-1 (FIPS 180-4) ----

struct CRYPT_SHA1Context {
    uint32_t h[5];
    uint8_t block[64];
    int32_t blockIndex;   // bytes held in block
    uint32_t lengthHigh;  // message length in bytes: high word, then low word
    uint32_t lengthLow;
};

void CRYPT_SHA1Start(CRYPT_SHA1Context* context);
void CRYPT_SHA1Update(CRYPT_SHA1Context* context, const uint8_t* data, int32_t size);
void CRYPT_SHA1Finish(CRYPT_SHA1Context* context, uint8_t digest[20]);

// ---- SHA-256 (FIPS 180-4) ----

struct CRYPT_SHA256Context {
    uint32_t total[2];  // message length in bytes: low word, high word
    uint32_t state[8];
    uint8_t buffer[64];
};

void CRYPT_SHA256Start(CRYPT_SHA256Context* context);
void CRYPT_SHA256Update(CRYPT_SHA256Context* context, const uint8_t* data, uint32_t size);
void CRYPT_SHA256Finish(CRYPT_SHA256Context* context, uint8_t digest[32]);
void CRYPT_SHA256Generate(const uint8_t* data, int32_t size, uint8_t digest[32]);

// SHA-256 uses the processor's SHA instructions where it has them, for the same digests; false
// keeps it to the portable code (to compare the two). Process-wide, safe from any thread.
void CRYPT_UseProcessorDigests(bool bUse);

// ---- SHA-384 and SHA-512 (FIPS 180-4): one record and one Update for both ----

struct CRYPT_SHA512Context {
    uint64_t total[2];  // message length in bytes: low word, high word
    uint64_t state[8];
    uint8_t buffer[128];
};

// A null context is ignored by both starts.
void CRYPT_SHA384Start(CRYPT_SHA512Context* context);
void CRYPT_SHA512Start(CRYPT_SHA512Context* context);
void CRYPT_SHA512Update(CRYPT_SHA512Context* context, const uint8_t* data, uint32_t size);
void CRYPT_SHA384Finish(CRYPT_SHA512Context* context, uint8_t digest[48]);
void CRYPT_SHA512Finish(CRYPT_SHA512Context* context, uint8_t digest[64]);
void CRYPT_SHA384Generate(const uint8_t* data, int32_t size, uint8_t digest[48]);
void CRYPT_SHA512Generate(const uint8_t* data, int32_t size, uint8_t digest[64]);

// ---- RC4 ----

struct CRYPT_RC4Context {
    int32_t x;
    int32_t y;
    int32_t m[256];  // the permutation, each 0 to 255
};

// A key length of 0 or less sets up the identity permutation.
void CRYPT_RC4Setup(CRYPT_RC4Context* context, const uint8_t* key, int32_t keyLength);
// XORs the key stream into the data in place, continuing from the context.
void CRYPT_RC4Crypt(CRYPT_RC4Context* context, uint8_t* data, int32_t length);
// One shot: a key schedule of its own, then the key stream from its start XORed into the data.
void CRYPT_RC4CryptBlock(uint8_t* data, int32_t length, const uint8_t* key, int32_t keyLength);

// ---- Rijndael (AES for 16-byte blocks), CBC mode ----

struct CRYPT_AESContext;
// Encrypts or decrypts one block in place, held as Nb words loaded most significant byte first.
using CRYPT_AESBlockRoutine = void (*)(const CRYPT_AESContext* context, uint32_t* block);

struct CRYPT_AESContext {
    uint32_t keys[120];                  // encryption schedule: (Nr + 1) x Nb round-key words
    uint32_t invKeys[120];               // decryption schedule of the equivalent inverse cipher
    CRYPT_AESBlockRoutine encryptBlock;  // null when the sizes given to SetKey are not supported
    CRYPT_AESBlockRoutine decryptBlock;
    uint32_t iv[8];  // chain value (the CBC operations use 4 words)
    int32_t Nb;      // block size in words
    int32_t Nr;      // number of rounds
    // Set by SetKey to 1 for 16-byte blocks where the processor has AES instructions (and the
    // caller allows them): the schedules and the CBC operations then use them, for the same bytes.
    int32_t hardware;
};

// Callers may reserve this much storage for a context of their own.
inline constexpr int CRYPT_AES_CONTEXT_SIZE = 2048;
static_assert(sizeof(CRYPT_AESContext) <= CRYPT_AES_CONTEXT_SIZE);

// Block sizes of 16, 24 or 32 bytes and key sizes of 16 to 32 bytes in steps of 4; any other
// size selects no routines, and later Encrypt and Decrypt calls do nothing. Keeps the chain value.
// bHardware false keeps to the table-driven code (to compare the two).
void CRYPT_AESSetKey(CRYPT_AESContext* context, int32_t blockSize, const uint8_t* key, int32_t keyLength,
                     bool bHardware = true);
// Loads one block of initialisation vector as the chain value; keeps the key.
void CRYPT_AESSetIV(CRYPT_AESContext* context, const uint8_t* iv);
// CBC over the whole 16-byte blocks of the input, continuing the chain of earlier calls; a
// shorter tail is left untouched, and nothing is done unless the block size is 16 bytes.
// Output and input may be the same buffer; a decryption's output may also start one block
// before its input (the plain text moving over the vector in front of it).
void CRYPT_AESEncrypt(CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t length);
void CRYPT_AESDecrypt(CRYPT_AESContext* context, uint8_t* out, const uint8_t* in, uint32_t length);
// The same decryption chained from iv (16 bytes) instead of the context's chain value: the
// context is only read, so one may serve several threads at once.
void CRYPT_AESDecryptFrom(const CRYPT_AESContext* context, const uint8_t* iv, uint8_t* out, const uint8_t* in,
                          uint32_t length);
// One CBC decryption under a 16-byte key, for a key that serves a single message: no context,
// and only the decryption schedule is made.
void CRYPT_AES128DecryptOnce(const uint8_t* key, const uint8_t* iv, uint8_t* out, const uint8_t* in,
                             uint32_t length);

#endif
