// The public-key ("Adobe.PubSec") security handler: one of the enveloped-data blobs in
// Recipients opens with a certificate and key of the user's store (kv_pubkey.h) and yields a
// 20-byte seed and the permission word; the file key is a SHA-1 (SHA-256 for 256-bit keys)
// digest of the seed and every blob. Strings and streams then go through the standard crypto
// handler.
#ifndef KVPDFAPI_PDF_SECURITY_PUBKEY_H
#define KVPDFAPI_PDF_SECURITY_PUBKEY_H

#include "kvpdfapi/pdf_crypto.h"

class CPDF_PubKeySecurityHandler : public CPDF_SecurityHandler {
public:
    bool OnInit(CPDF_Parser* parser, CPDF_Dictionary* encrypt) override;
    uint32_t GetPermissions() override { return static_cast<uint32_t>(m_Permissions); }
    bool IsOwner() override { return m_bOwner != 0; }
    bool GetCryptInfo(int& cipher, const uint8_t*& key, int& keyLength) override;
    bool IsMetadataEncrypted() override { return m_bEncryptMetadata != 0; }
    CPDF_CryptoHandler* CreateCryptoHandler() override;

private:
    int m_bOwner = 0;
    int32_t m_Permissions = -1;
    int m_Cipher = PDF_CIPHER_NONE;
    int m_KeyLength = 0;
    uint8_t m_Key[32] = {};
    int m_bEncryptMetadata = 1;
};

#endif
