// Differential target: our digests and ciphers against OpenSSL on the input's bytes, fed in
// pieces the input chooses, under keys it chooses. Any difference stops the run.
// Input: byte 0 chooses the operation, byte 1 seeds the piece sizes, then (for the ciphers)
// the key and the vector, then the message.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kvdrm/kv_crypt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Aborting makes the fuzzer keep the input that showed the difference.
void Check(bool same) {
    if (!same) {
        std::abort();
    }
}

// Piece sizes from a small generator seeded by the input: mostly short, some empty.
struct Pieces {
    // Pieces is handed around by value, so each function that takes it starts again from the seed
    // and cuts its data in a repeatable way.
    uint32_t state;
    size_t Next(size_t left) {
        state = state * 1103515245u + 12345u;
        // The high half of the state is used because the low bits of such a generator repeat after
        // short cycles. Seed 0 gives the states 12345 and 3554416254, so the first piece is empty
        // and the second has 54236 % 200 = 36 bytes, if that many are left. An empty piece still
        // advances the state, so the callers' loops come to an end.
        const size_t n = (state >> 16) % 200;
        return n < left ? n : left;
    }
};

// Hashes the data in one call, so the result does not depend on piece sizes. The buffer has room
// for the longest digest and is then cut to the real length, which lets the comparison check the
// length as well.
Bytes Peer(const char* name, const Bytes& data) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &size, md, nullptr);
    EVP_MD_free(md);
    digest.resize(size);
    return digest;
}

// Runs one of our digests through start, update and finish. The size must be the digest's true
// length, since finish writes into a buffer of just that many bytes. Empty data goes from start
// straight to finish with no update at all.
template <class Context, class Start, class Update, class Finish>
Bytes Ours(size_t size, Start start, Update update, Finish finish, const Bytes& data, Pieces pieces) {
    Context context;
    start(&context);
    for (size_t at = 0; at < data.size();) {
        const size_t n = pieces.Next(data.size() - at);
        update(&context, data.data() + at, n);
        at += n;
    }
    Bytes digest(size);
    finish(&context, digest.data());
    return digest;
}

void Digest(int which, const Bytes& data, Pieces pieces) {
    switch (which) {
        case 0: {
            const Bytes peer = Peer("MD5", data);
            Check(Ours<CRYPT_MD5Context>(
                      16, CRYPT_MD5Start,
                      [](CRYPT_MD5Context* c, const uint8_t* p, size_t n) {
                          CRYPT_MD5Update(c, p, static_cast<uint32_t>(n));
                      },
                      CRYPT_MD5Finish, data, pieces) == peer);
            // MD5 also has a single-call form, which must agree with the same peer digest.
            Bytes oneShot(16);
            CRYPT_MD5Generate(data.data(), static_cast<int32_t>(data.size()), oneShot.data());
            Check(oneShot == peer);
            break;
        }
        case 1:
            Check(Ours<CRYPT_SHA1Context>(
                      20, CRYPT_SHA1Start,
                      [](CRYPT_SHA1Context* c, const uint8_t* p, size_t n) {
                          CRYPT_SHA1Update(c, p, static_cast<int32_t>(n));
                      },
                      CRYPT_SHA1Finish, data, pieces) == Peer("SHA1", data));
            break;
        case 2:
            // On the processor's instructions and on the portable code, as the seed chooses.
            CRYPT_UseProcessorDigests(pieces.state & 1);
            Check(Ours<CRYPT_SHA256Context>(
                      32, CRYPT_SHA256Start,
                      [](CRYPT_SHA256Context* c, const uint8_t* p, size_t n) {
                          CRYPT_SHA256Update(c, p, static_cast<uint32_t>(n));
                      },
                      CRYPT_SHA256Finish, data, pieces) == Peer("SHA256", data));
            // The switch belongs to no context, so it would carry over to later inputs. Putting it
            // back to true keeps each run independent of the one before.
            CRYPT_UseProcessorDigests(true);
            break;
        case 3:
        // SHA-384 and SHA-512 share the context and the update. Only the start, the finish and the
        // digest length differ.
        case 4: {
            auto update = [](CRYPT_SHA512Context* c, const uint8_t* p, size_t n) {
                CRYPT_SHA512Update(c, p, static_cast<uint32_t>(n));
            };
            if (which == 3) {
                Check(Ours<CRYPT_SHA512Context>(48, CRYPT_SHA384Start, update, CRYPT_SHA384Finish, data, pieces) ==
                      Peer("SHA384", data));
            } else {
                Check(Ours<CRYPT_SHA512Context>(64, CRYPT_SHA512Start, update, CRYPT_SHA512Finish, data, pieces) ==
                      Peer("SHA512", data));
            }
            break;
        }
    }
}

// OpenSSL 3 keeps RC4 in its legacy provider. Loading a provider explicitly stops the default one
// from being loaded by itself, so both are named. The separate library context leaves the global
// one, which the digests and AES use, as it was. It is made on first use and kept for the whole
// process.
OSSL_LIB_CTX* LegacyContext() {
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "legacy");
        OSSL_PROVIDER_load(c, "default");
        return c;
    }();
    return context;
}

Bytes PeerCipher(OSSL_LIB_CTX* lib, const char* name, bool encrypt, const Bytes& key, const uint8_t* iv,
                 const Bytes& data) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The first call sets only the cipher and the direction. The key length has to be set before
    // the key goes in, as RC4 keys here have 1 to 32 bytes.
    EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv, encrypt, nullptr);
    // With padding off, whole blocks come straight out of the update, so no final call is needed.
    // Callers must pass whole blocks for the CBC ciphers, or the tail would be missing from the
    // result.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size() + 16);
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Our side encrypts its copy in place, and the context has to carry the key stream from one piece
// to the next for the result to match the peer's single call.
void Rc4(const Bytes& key, const Bytes& data, Pieces pieces) {
    Bytes ours = data;
    CRYPT_RC4Context context;
    CRYPT_RC4Setup(&context, key.data(), static_cast<int32_t>(key.size()));
    for (size_t at = 0; at < ours.size();) {
        const size_t n = pieces.Next(ours.size() - at);
        CRYPT_RC4Crypt(&context, ours.data() + at, static_cast<int32_t>(n));
        at += n;
    }
    Check(ours == PeerCipher(LegacyContext(), "RC4", true, key, nullptr, data));
}

// CBC both ways, in whole-block pieces, in place on odd seeds.
void AesCbc(const Bytes& key, const uint8_t* iv, Bytes data, Pieces pieces) {
    // CBC without padding takes whole blocks only, so 37 bytes are cut to 32 and fewer than 16
    // leave an empty message.
    data.resize(data.size() / 16 * 16);
    const char* name = key.size() == 16 ? "AES-128-CBC" : key.size() == 24 ? "AES-192-CBC" : "AES-256-CBC";
    const bool inPlace = pieces.state & 1;
    // Each direction starts from the same raw bytes. Decryption is compared with the peer on its
    // own account and does not read the encryption's output.
    for (bool encrypt : {true, false}) {
        CRYPT_AESContext context;
        CRYPT_AESSetKey(&context, 16, key.data(), static_cast<int32_t>(key.size()));
        CRYPT_AESSetIV(&context, iv);
        Bytes out = inPlace ? data : Bytes(data.size());
        for (size_t at = 0; at < data.size();) {
            // Rounds the piece down to whole blocks and adds one, so no piece is empty: 37 becomes
            // 32 + 16 = 48. The next line trims a piece that would pass the end, and the length
            // stays a multiple of 16 because the data is one.
            const size_t n = pieces.Next(data.size() - at) / 16 * 16 + 16;
            const auto length = static_cast<uint32_t>(n < data.size() - at ? n : data.size() - at);
            // In place, the input is read from the output buffer, where the bytes from this offset
            // on have not been overwritten yet.
            const uint8_t* in = inPlace ? out.data() + at : data.data() + at;
            if (encrypt) {
                CRYPT_AESEncrypt(&context, out.data() + at, in, length);
            } else {
                CRYPT_AESDecrypt(&context, out.data() + at, in, length);
            }
            at += length;
        }
        Check(out == PeerCipher(nullptr, name, encrypt, key, iv, data));
    }
    // Whole decryptions chained from the vector: under a context, and under a bare 16-byte key.
    const Bytes plain = PeerCipher(nullptr, name, false, key, iv, data);
    // No vector is set on this context, because the calls below take it as an argument.
    CRYPT_AESContext context;
    CRYPT_AESSetKey(&context, 16, key.data(), static_cast<int32_t>(key.size()));
    Bytes out = inPlace ? data : Bytes(data.size());
    CRYPT_AESDecryptFrom(&context, iv, out.data(), inPlace ? out.data() : data.data(),
                         static_cast<uint32_t>(data.size()));
    Check(out == plain);
    if (key.size() == 16) {
        out = inPlace ? data : Bytes(data.size());
        CRYPT_AES128DecryptOnce(key.data(), iv, out.data(), inPlace ? out.data() : data.data(),
                                static_cast<uint32_t>(data.size()));
        Check(out == plain);
    }
    // The plain text written over the vector in front of the data.
    Bytes shifted(iv, iv + 16);
    shifted.insert(shifted.end(), data.begin(), data.end());
    CRYPT_AESDecryptFrom(&context, shifted.data(), shifted.data(), shifted.data() + 16,
                         static_cast<uint32_t>(data.size()));
    // Only the plain text's length is compared, since the last 16 bytes of the buffer are still
    // old cipher text.
    Check(std::equal(plain.begin(), plain.end(), shifted.begin()));
}

// The larger Rijndael blocks have no peer here: decryption must undo encryption.
void RijndaelRoundTrip(int blockSize, const Bytes& key, const Bytes& data) {
    CRYPT_AESContext context;
    CRYPT_AESSetKey(&context, blockSize, key.data(), static_cast<int32_t>(key.size()));
    uint32_t block[8] = {};
    for (size_t i = 0; i < data.size() && i < 32; ++i) {
        // Bytes go into words lowest first, so 01 02 03 04 becomes 0x04030201. Short data leaves
        // the rest zero, and anything after 32 bytes is ignored.
        block[i / 4] |= static_cast<uint32_t>(data[i]) << (8 * (i % 4));
    }
    uint32_t copy[8];
    std::copy(block, block + 8, copy);
    context.encryptBlock(&context, block);
    context.decryptBlock(&context, block);
    // All eight words are compared, so with a 24-byte block the two words after it must also be
    // unchanged.
    Check(std::equal(block, block + 8, copy));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Values 0 to 4 are digests, 5 is RC4, 6 is AES in CBC mode, and 7 and 8 are Rijndael with
    // 24-byte and 32-byte blocks.
    const int op = data[0] % 9;
    Pieces pieces{data[1]};
    const uint8_t* rest = data + 2;
    size_t left = size - 2;
    if (op < 5) {
        Digest(op, Bytes(rest, rest + left), pieces);
        return 0;
    }
    // Cipher operations: a key of the chosen size, then (AES) a 16-byte vector.
    static const size_t kKeySizes[] = {16, 24, 32};
    // Byte 1 sets the key size as well as the pieces. A value of 7 gives RC4 a key of 8 bytes, AES
    // one of 24 and Rijndael one of 16 + 4 * 2 = 24.
    size_t keySize = op == 5 ? 1 + data[1] % 32 : op == 6 ? kKeySizes[data[1] % 3] : 16 + 4 * (data[1] % 5);
    const size_t ivSize = op == 6 ? 16 : 0;
    if (left < keySize + ivSize) {
        return 0;
    }
    const Bytes key(rest, rest + keySize);
    // Only AES reads this pointer. For the other ciphers the vector has no bytes, and the pointer
    // is where the message starts.
    const uint8_t* iv = rest + keySize;
    const Bytes message(rest + keySize + ivSize, rest + left);
    switch (op) {
        case 5:
            Rc4(key, message, pieces);
            break;
        case 6:
            AesCbc(key, iv, message, pieces);
            break;
        default:
            RijndaelRoundTrip(op == 7 ? 24 : 32, key, message);
            break;
    }
    return 0;
}
