/*
 * Decrypts and encrypts the data of PDF objects with RC4 or AES, and passes it through unchanged
 * when no cipher is set. Init must come first: it stores the file key, from which a key is derived
 * for each object number and generation, while AES uses a 32-byte file key directly. Decryption
 * runs in one step through DecryptWhole or DecryptOwned, or piece by piece through DecryptStart,
 * DecryptStream and DecryptFinish, which hand the state along as an opaque context.
 */
#include "kvdrm/kv_crypt.h"
#include "kvpdfapi/pdf_security_standard.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// The state of one AES decryption: the first 16 bytes are the initialisation vector, and the
// last full block is held back until the end, when its padding is removed.
struct PDF_AESDecryptState {
    CRYPT_AESContext context;
    // Nonzero while block is still collecting the vector and not cipher text.
    int32_t bIVPending;
    uint8_t block[16];
    // Bytes now in block, 0 to 16. It stays at 16 between calls only for a held-back cipher block.
    int32_t count;
};

namespace {

// No constructor runs, so T must be a plain struct. The owner releases it with Mem_Free.
template <typename T>
T* AllocateState() {
    return static_cast<T*>(Mem_AllocateArray(1, static_cast<int>(sizeof(T)), 0));
}

// Bytes from the system's random source; retries interrupted and short reads.
void RandomBytes(uint8_t* out, size_t size) {
    while (size) {
        ssize_t got = getrandom(out, size, 0);
        if (got > 0) {
            out += got;
            size -= static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // Going on would leave part of the vector unset, so a real failure ends the process.
            std::abort();
        }
    }
}

}  // namespace

CPDF_StandardCryptoHandler::~CPDF_StandardCryptoHandler() {
    Mem_Free(m_pAESContext, 0);
    Mem_Free(m_pFileKeyContext, 0);
}

bool CPDF_StandardCryptoHandler::Init(CPDF_Dictionary*, CPDF_SecurityHandler* handler) {
    const uint8_t* key = nullptr;
    // ObjectKey copies the key into a buffer with room for 32 key bytes, so a longer one is
    // refused here.
    if (!handler || !handler->GetCryptInfo(m_Cipher, key, m_KeyLength) || m_KeyLength < 0 || m_KeyLength > 32) {
        return false;
    }
    if (m_Cipher != PDF_CIPHER_NONE && m_KeyLength) {
        std::memcpy(m_Key, key, static_cast<size_t>(m_KeyLength));
    }
    // This context serves EncryptContent; a second Init keeps the one already made.
    if (m_Cipher == PDF_CIPHER_AES && !m_pAESContext) {
        m_pAESContext = AllocateState<CRYPT_AESContext>();
    }
    // A 32-byte file key keys every object alike: its schedules are made once.
    if (m_Cipher == PDF_CIPHER_AES && m_KeyLength == 32) {
        if (!m_pFileKeyContext) {
            m_pFileKeyContext = AllocateState<CRYPT_AESContext>();
        }
        CRYPT_AESSetKey(m_pFileKeyContext, 16, m_Key, 32);
    }
    return true;
}

// Hashes the file key followed by the low three bytes of the object number and the low two of the
// generation, lowest byte first. With a 5-byte key, object 258 of generation 0 adds 02 01 00 00
// 00: 10 bytes are hashed, or 14 with the AES suffix.
void CPDF_StandardCryptoHandler::ObjectKey(uint32_t objnum, uint32_t gennum, uint8_t digest[16]) const {
    uint8_t input[32 + 9];
    int n = m_KeyLength;
    std::memcpy(input, m_Key, static_cast<size_t>(n));
    input[n] = static_cast<uint8_t>(objnum);
    input[n + 1] = static_cast<uint8_t>(objnum >> 8);
    input[n + 2] = static_cast<uint8_t>(objnum >> 16);
    input[n + 3] = static_cast<uint8_t>(gennum);
    input[n + 4] = static_cast<uint8_t>(gennum >> 8);
    int size = n + 5;
    if (m_Cipher == PDF_CIPHER_AES) {
        std::memcpy(input + size, "sAlT", 4);
        size += 4;
    }
    CRYPT_MD5Generate(input, size, digest);
}

void CPDF_StandardCryptoHandler::SetAesKey(CRYPT_AESContext* context, uint32_t objnum, uint32_t gennum) const {
    if (m_KeyLength == 32) {
        // The schedule is copied and not shared, because callers go on to change the context, for
        // example by setting a vector.
        if (m_pFileKeyContext) {
            *context = *m_pFileKeyContext;
        } else {
            CRYPT_AESSetKey(context, 16, m_Key, 32);
        }
        return;
    }
    uint8_t key[16];
    ObjectKey(objnum, gennum, key);
    CRYPT_AESSetKey(context, 16, key, 16);
}

// An upper bound for AES: the vector is taken off but the padding still counts. 48 bytes give 32,
// though the plain text may be as short as 16.
uint32_t CPDF_StandardCryptoHandler::DecryptGetSize(uint32_t srcSize) {
    if (m_Cipher == PDF_CIPHER_AES) {
        return srcSize > 16 ? srcSize - 16 : 0;
    }
    return srcSize;
}

void CPDF_StandardCryptoHandler::StartRc4(CRYPT_RC4Context* rc4, uint32_t objnum, uint32_t gennum) const {
    uint8_t key[16];
    ObjectKey(objnum, gennum, key);
    CRYPT_RC4Setup(rc4, key, ObjectKeyLength());
}

void CPDF_StandardCryptoHandler::StartAes(PDF_AESDecryptState* state, uint32_t objnum, uint32_t gennum) const {
    SetAesKey(&state->context, objnum, gennum);
    state->bIVPending = 1;
    state->count = 0;
}

// The caller holds the context until DecryptFinish frees it. Null means no cipher: DecryptStream
// then copies its input and DecryptFinish has nothing to do.
void* CPDF_StandardCryptoHandler::DecryptStart(uint32_t objnum, uint32_t gennum) {
    if (m_Cipher == PDF_CIPHER_RC4) {
        CRYPT_RC4Context* rc4 = AllocateState<CRYPT_RC4Context>();
        StartRc4(rc4, objnum, gennum);
        return rc4;
    }
    if (m_Cipher == PDF_CIPHER_AES) {
        PDF_AESDecryptState* state = AllocateState<PDF_AESDecryptState>();
        StartAes(state, objnum, gennum);
        return state;
    }
    return nullptr;
}

uint8_t* CPDF_StandardCryptoHandler::DecryptWhole(uint32_t objnum, uint32_t gennum, const uint8_t* src,
                                                  uint32_t& size) {
    const uint32_t room = DecryptGetSize(size);
    // The allocator takes an int, so larger sizes are refused along with empty results.
    uint8_t* plain = room && room <= INT_MAX ? static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(room), 1, 0))
                                             : nullptr;
    if (!plain) {
        size = 0;
        return nullptr;
    }
    if (m_Cipher == PDF_CIPHER_AES) {
        size = DecryptAes(objnum, gennum, src, size, plain);
        return plain;
    }
    // Other ciphers work in place: on a copy.
    std::memcpy(plain, src, size);
    // Room equals size for these ciphers, so the copy fits. DecryptOwned takes it over and returns
    // the same buffer.
    return DecryptOwned(objnum, gennum, plain, size);
}

// Takes ownership of data: it comes back decrypted in the same memory, or is freed and null
// returned with a size of 0.
uint8_t* CPDF_StandardCryptoHandler::DecryptOwned(uint32_t objnum, uint32_t gennum, uint8_t* data, uint32_t& size) {
    const uint32_t room = DecryptGetSize(size);
    if (room == 0 || room > INT_MAX) {
        Mem_Free(data, 0);
        size = 0;
        return nullptr;
    }
    if (m_Cipher == PDF_CIPHER_AES) {
        // Source and destination are one buffer, so plain text lands 16 bytes before its cipher
        // text, beginning over the vector. The AES routines must read both before overwriting
        // them.
        size = DecryptAes(objnum, gennum, data, size, data);
    } else if (m_Cipher == PDF_CIPHER_RC4) {
        uint8_t key[16];
        ObjectKey(objnum, gennum, key);
        CRYPT_RC4CryptBlock(data, static_cast<int32_t>(size), key, ObjectKeyLength());
    }
    return data;
}

uint32_t CPDF_StandardCryptoHandler::DecryptAes(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t size,
                                                uint8_t* dest) const {
    // The vector, then whole blocks; nothing unless there is at least one block.
    if (size < 32) {
        return 0;
    }
    const uint8_t* iv = src;
    // 48 bytes give 32. 50 bytes also give 32, which differs from 34 and so marks a partial block
    // at the end.
    const uint32_t length = (size - 16) / 16 * 16;
    if (m_KeyLength != 32) {
        uint8_t key[16];
        ObjectKey(objnum, gennum, key);
        CRYPT_AES128DecryptOnce(key, iv, dest, src + 16, length);
    } else if (m_pFileKeyContext) {
        CRYPT_AESDecryptFrom(m_pFileKeyContext, iv, dest, src + 16, length);
    } else {
        CRYPT_AESContext context;
        SetAesKey(&context, objnum, gennum);
        CRYPT_AESDecryptFrom(&context, iv, dest, src + 16, length);
    }
    // A partial block at the end is dropped, and the padding then stays; a pad above 16 drops
    // the last block.
    if (length != size - 16) {
        return length;
    }
    const uint8_t pad = dest[length - 1];
    // With a length of 32, a last byte of 5 leaves 27 bytes, 0 leaves 32 and 200 leaves 16.
    return length - (pad <= 16 ? pad : 16);
}

bool CPDF_StandardCryptoHandler::DecryptStream(void* context, const uint8_t* src, uint32_t srcSize,
                                               CKV_DataBuf& dest) {
    if (!context || m_Cipher == PDF_CIPHER_NONE) {
        dest.AppendBlock(src, static_cast<int>(srcSize));
        return true;
    }
    if (m_Cipher == PDF_CIPHER_RC4) {
        // Only the newly appended bytes are decrypted, as earlier ones are plain already. An
        // offset is kept because the append may move the buffer.
        int start = dest.GetSize();
        if (dest.AppendBlock(src, static_cast<int>(srcSize))) {
            CRYPT_RC4Crypt(static_cast<CRYPT_RC4Context*>(context), dest.GetBuffer() + start,
                           static_cast<int32_t>(srcSize));
        }
        return true;
    }
    PDF_AESDecryptState* state = static_cast<PDF_AESDecryptState*>(context);
    while (srcSize) {
        // Whole blocks straight from the source, the last one always kept back for the end.
        if (state->count == 0 && !state->bIVPending && srcSize > 16) {
            // Leaves 1 to 16 bytes for the block: 40 gives a run of 32 with 8 left, 32 gives a run
            // of 16 with 16 left.
            uint32_t run = (srcSize - 1) / 16 * 16;
            int start = dest.GetSize();
            if (!dest.AppendBlock(nullptr, static_cast<int>(run))) {
                return true;
            }
            CRYPT_AESDecrypt(&state->context, dest.GetBuffer() + start, src, run);
            src += run;
            srcSize -= run;
        }
        uint32_t take = std::min<uint32_t>(16 - static_cast<uint32_t>(state->count), srcSize);
        std::memcpy(state->block + state->count, src, take);
        state->count += static_cast<int32_t>(take);
        src += take;
        srcSize -= take;
        if (state->count < 16) {
            break;
        }
        // The first full block is the vector and produces no output; emptying the block lets
        // cipher text start in it.
        if (state->bIVPending) {
            CRYPT_AESSetIV(&state->context, state->block);
            state->bIVPending = 0;
            // More input proves this block is not the last, so it can be written out. Otherwise it
            // stays full, and a later call with data takes 0 bytes above and releases it here.
            state->count = 0;
        } else if (srcSize) {
            uint8_t plain[16];
            CRYPT_AESDecrypt(&state->context, plain, state->block, 16);
            dest.AppendBlock(plain, 16);
            state->count = 0;
        }
    }
    return true;
}

bool CPDF_StandardCryptoHandler::DecryptFinish(void* context, CKV_DataBuf& dest) {
    if (!context) {
        return true;
    }
    if (m_Cipher == PDF_CIPHER_AES) {
        FinishAes(static_cast<PDF_AESDecryptState*>(context), dest);
    }
    Mem_Free(context, 0);
    return true;
}

void CPDF_StandardCryptoHandler::FinishAes(PDF_AESDecryptState* state, CKV_DataBuf& dest) {
    // A partial block is dropped. The full block before it has then already been written with its
    // padding, as in DecryptAes.
    if (state->count == 16 && !state->bIVPending) {
        uint8_t plain[16];
        CRYPT_AESDecrypt(&state->context, plain, state->block, 16);
        uint8_t pad = plain[15];
        if (pad <= 16) {
            dest.AppendBlock(plain, 16 - pad);
        }
    }
}

// An upper bound for AES, with 16 bytes for the vector and up to 16 of padding. 20 bytes report
// 52, while EncryptContent writes 48.
uint32_t CPDF_StandardCryptoHandler::EncryptGetSize(uint32_t, uint32_t, const uint8_t*, uint32_t srcSize) {
    return m_Cipher == PDF_CIPHER_AES ? srcSize + 32 : srcSize;
}

// On entry destSize is the room in dest, on success the length written. When the room is too small
// it stays unchanged.
bool CPDF_StandardCryptoHandler::EncryptContent(uint32_t objnum, uint32_t gennum, const uint8_t* src,
                                                uint32_t srcSize, uint8_t* dest, uint32_t& destSize) {
    if (destSize < EncryptGetSize(objnum, gennum, src, srcSize)) {
        return false;
    }
    if (m_Cipher != PDF_CIPHER_AES) {
        if (dest != src && srcSize) {
            std::memmove(dest, src, srcSize);
        }
        if (m_Cipher == PDF_CIPHER_RC4) {
            uint8_t key[16];
            ObjectKey(objnum, gennum, key);
            CRYPT_RC4CryptBlock(dest, static_cast<int32_t>(srcSize), key, ObjectKeyLength());
        }
        destSize = srcSize;
        return true;
    }
    // The member context is rekeyed on each call, so two encryptions on one handler must not
    // overlap.
    SetAesKey(m_pAESContext, objnum, gennum);
    uint8_t iv[16];
    // A fresh vector keeps equal plain texts from giving equal cipher texts.
    RandomBytes(iv, sizeof(iv));
    CRYPT_AESSetIV(m_pAESContext, iv);
    uint32_t whole = srcSize / 16 * 16;
    uint8_t last[16];
    uint32_t rest = srcSize - whole;
    // The tail is saved before dest is written, since the two buffers may overlap.
    if (rest) {
        std::memcpy(last, src + whole, rest);
    }
    // Padding is always added: 20 bytes leave 4, filled up with 12 bytes of value 12, and 32 bytes
    // get a whole block of value 16.
    std::memset(last + rest, static_cast<int>(16 - rest), 16 - rest);
    // The blocks move up by the 16 bytes of the vector: a source in the destination is copied.
    CKV_DataBuf copy;
    if (src < dest + destSize && dest < src + srcSize) {
        copy.AppendBlock(src, static_cast<int>(whole));
        src = copy.GetBuffer();
    }
    CRYPT_AESEncrypt(m_pAESContext, dest + 16, src, whole);
    std::memcpy(dest, iv, 16);
    // Must follow the whole blocks, because the context carries the chaining on from them.
    CRYPT_AESEncrypt(m_pAESContext, dest + 16 + whole, last, 16);
    destSize = whole + 32;
    return true;
}
