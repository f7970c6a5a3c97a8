// The password ("Standard") security handler for revisions 2 to 6, and the crypto handler that
// decrypts strings and streams with the file key it finds (RC4, AES-128 with per-object keys,
// AES-256 with the file key itself).
#ifndef KVPDFAPI_PDF_SECURITY_STANDARD_H
#define KVPDFAPI_PDF_SECURITY_STANDARD_H

#include "kvpdfapi/pdf_crypto.h"

class CPDF_Array;
struct CRYPT_AESContext;
struct CRYPT_RC4Context;
struct PDF_AESDecryptState;

// The 32-byte string that pads passwords (ISO 32000-1, 7.6.3.3, Algorithm 2).
extern const uint8_t PDF_PasswordPadding[32];

// Cipher and key length in bytes from an Encrypt dictionary; false when it is unusable (no CF
// for V 4 or more, StmF other than StrF, no crypt filter of that name, a key length outside 0
// to 32 bytes).
bool PDF_ReadCipherInfo(const CPDF_Dictionary* encrypt, int& cipher, int& keyLength);
// The file key of revisions up to 4: keyLength (1 to 16) bytes into key.
void PDF_DeriveFileKey(const CPDF_Dictionary* encrypt, const uint8_t* password, uint32_t length, uint8_t* key,
                       int keyLength, bool bIgnoreMetadata, const CPDF_Array* ids);
// The revision-6 password hash over the password, an 8-byte salt and 48 bytes of extra data
// (or none): 32 bytes into hash.
void PDF_HardenedPasswordHash(const uint8_t* password, uint32_t length, const uint8_t* salt, const uint8_t* extra,
                              uint8_t* hash);
// The first 16 bytes as one unsigned big-endian number, modulo 3.
uint32_t PDF_BigEndianMod3(const uint8_t* data);

class CPDF_StandardSecurityHandler : public CPDF_SecurityHandler {
public:
    bool OnInit(CPDF_Parser* parser, CPDF_Dictionary* encrypt) override;
    uint32_t GetPermissions() override { return static_cast<uint32_t>(m_Permissions); }
    bool IsOwner() override { return m_bOwner != 0; }
    bool GetCryptInfo(int& cipher, const uint8_t*& key, int& keyLength) override;
    bool IsMetadataEncrypted() override;
    CPDF_CryptoHandler* CreateCryptoHandler() override;
    CPDF_StandardSecurityHandler* GetStandardHandler() override { return this; }

    int GetVersion() const { return m_Version; }
    int GetRevision() const { return m_Revision; }
    // Checks a password as the owner's (bOwner) or the user's; key (32 bytes) receives the file
    // key, or may be null. 1 when the password passes.
    int VerifyPassword(const uint8_t* password, uint32_t length, int bOwner, uint8_t* key);

private:
    bool ReadEncryptDict(CPDF_Dictionary* encrypt);
    CPDF_Array* IDArray() const;
    bool VerifyUserPassword(const uint8_t* password, uint32_t length, bool bIgnoreMetadata, uint8_t* key);
    // The padded user password decrypted from O with an owner password; false when O is short.
    bool RecoverUserPassword(const uint8_t* owner, uint32_t length, CKV_BString& user);
    bool VerifyOwnerPassword(const uint8_t* password, uint32_t length, uint8_t* key);
    bool VerifyAes256Password(const uint8_t* password, uint32_t length, bool bOwner, uint8_t* key);

    int m_Version = 0;
    int m_Revision = 0;
    CPDF_Parser* m_pParser = nullptr;
    CPDF_Dictionary* m_pEncryptDict = nullptr;
    int m_bOwner = 0;
    int32_t m_Permissions = -1;
    int m_Cipher = PDF_CIPHER_NONE;
    uint8_t m_Key[32] = {};
    int m_KeyLength = 0;
};

class CPDF_StandardCryptoHandler : public CPDF_CryptoHandler {
public:
    ~CPDF_StandardCryptoHandler() override;

    bool Init(CPDF_Dictionary* encrypt, CPDF_SecurityHandler* handler) override;
    uint32_t DecryptGetSize(uint32_t srcSize) override;
    void* DecryptStart(uint32_t objnum, uint32_t gennum) override;
    bool DecryptStream(void* context, const uint8_t* src, uint32_t srcSize, CKV_DataBuf& dest) override;
    bool DecryptFinish(void* context, CKV_DataBuf& dest) override;
    uint32_t EncryptGetSize(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t srcSize) override;
    // The destination holds destSize bytes; false (nothing written) when that is too few.
    bool EncryptContent(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t srcSize, uint8_t* dest,
                        uint32_t& destSize) override;

    int GetCipher() const { return m_Cipher; }
    int GetKeyLength() const { return m_KeyLength; }

protected:
    // Straight into a block of DecryptGetSize bytes.
    uint8_t* DecryptWhole(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t& size) override;
    // In the block itself: the plain text moves up over the vector.
    uint8_t* DecryptOwned(uint32_t objnum, uint32_t gennum, uint8_t* data, uint32_t& size) override;

private:
    // The contexts DecryptStart hands out, made in the caller's storage, and the end of an AES one.
    void StartRc4(CRYPT_RC4Context* rc4, uint32_t objnum, uint32_t gennum) const;
    void StartAes(PDF_AESDecryptState* state, uint32_t objnum, uint32_t gennum) const;
    static void FinishAes(PDF_AESDecryptState* state, CKV_DataBuf& dest);
    // The per-object key: the MD5 of the file key, object and generation numbers (and "sAlT"
    // for AES); its first ObjectKeyLength() bytes key RC4, all 16 AES-128.
    void ObjectKey(uint32_t objnum, uint32_t gennum, uint8_t digest[16]) const;
    int ObjectKeyLength() const { return m_KeyLength + 5 < 16 ? m_KeyLength + 5 : 16; }
    // Sets the AES key for an object: the file key itself when it is 32 bytes long.
    void SetAesKey(CRYPT_AESContext* context, uint32_t objnum, uint32_t gennum) const;
    // One whole AES decryption (vector, blocks, padding) into dest, which has room for
    // DecryptGetSize(size) bytes and may be src itself; answers the decrypted size.
    uint32_t DecryptAes(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t size, uint8_t* dest) const;

    uint8_t m_Key[32] = {};
    int m_KeyLength = 0;
    int m_Cipher = PDF_CIPHER_NONE;
    CRYPT_AESContext* m_pAESContext = nullptr;
    // The schedules of a 32-byte file key, made once and only read after Init.
    CRYPT_AESContext* m_pFileKeyContext = nullptr;
};

#endif
