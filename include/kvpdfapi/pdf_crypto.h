// The document's security handler and its per-document decryptor (abstract interfaces).
#ifndef KVPDFAPI_PDF_CRYPTO_H
#define KVPDFAPI_PDF_CRYPTO_H

#include "kvcrt/kv_basic.h"

class CPDF_Dictionary;
class CPDF_Parser;
class CPDF_SecurityHandler;
class CPDF_StandardSecurityHandler;

// Cipher codes.
enum : int {
    PDF_CIPHER_NONE = 0,
    PDF_CIPHER_RC4 = 1,
    PDF_CIPHER_AES = 2,
};

// Decrypts strings and stream bodies under the number and generation of the object that holds
// them. Stream decryption: DecryptGetSize, DecryptStart, DecryptStream, DecryptFinish; a
// context from DecryptStart goes to DecryptFinish exactly once.
class CPDF_CryptoHandler : public CKV_Object {
public:
    virtual ~CPDF_CryptoHandler() = default;
    virtual bool Init(CPDF_Dictionary* encrypt, CPDF_SecurityHandler* handler) = 0;
    virtual uint32_t DecryptGetSize(uint32_t srcSize) = 0;
    virtual void* DecryptStart(uint32_t objnum, uint32_t gennum) = 0;
    virtual bool DecryptStream(void* context, const uint8_t* src, uint32_t srcSize, CKV_DataBuf& dest) = 0;
    virtual bool DecryptFinish(void* context, CKV_DataBuf& dest) = 0;
    virtual uint32_t EncryptGetSize(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t srcSize) = 0;
    virtual bool EncryptContent(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t srcSize,
                                uint8_t* dest, uint32_t& destSize) = 0;

    // Replaces text by its decryption.
    void DecryptInPlace(uint32_t objnum, uint32_t gennum, CKV_BString& text);
    // Decrypts a whole stream body held in a Mem_AllocateArray block, which the call takes: the
    // decrypted one (null when empty; it may be the same block) is returned, size updated.
    uint8_t* DecryptBody(uint32_t objnum, uint32_t gennum, uint8_t* data, uint32_t& size);
    // The same for a body the caller keeps: the decryption in a new Mem_AllocateArray block.
    uint8_t* DecryptCopy(uint32_t objnum, uint32_t gennum, const uint8_t* data, uint32_t& size);

protected:
    // One whole decryption in a new Mem_AllocateArray block (null when empty), size updated:
    // DecryptStart, DecryptStream and DecryptFinish, unless a handler can do it in one pass.
    virtual uint8_t* DecryptWhole(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t& size);
    // DecryptBody's work: by default DecryptWhole, then the block is freed; a handler may
    // decrypt in the block itself and return it.
    virtual uint8_t* DecryptOwned(uint32_t objnum, uint32_t gennum, uint8_t* data, uint32_t& size);
};

class CPDF_SecurityHandler : public CKV_Object {
public:
    virtual ~CPDF_SecurityHandler() = default;
    virtual bool OnInit(CPDF_Parser* parser, CPDF_Dictionary* encrypt) = 0;
    virtual uint32_t GetPermissions() = 0;
    virtual bool IsOwner() = 0;
    virtual bool GetCryptInfo(int& cipher, const uint8_t*& key, int& keyLength) = 0;
    virtual bool IsMetadataEncrypted() { return true; }
    virtual CPDF_CryptoHandler* CreateCryptoHandler() = 0;
    virtual CPDF_StandardSecurityHandler* GetStandardHandler() { return nullptr; }
};

#endif
