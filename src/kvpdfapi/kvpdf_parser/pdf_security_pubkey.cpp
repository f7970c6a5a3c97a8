/*
 * Opens a document encrypted for certificate holders and derives its file key. OnInit reads the
 * cipher, finds the recipient list and tries each envelope until one yields a seed and a
 * permission word. The seed is then hashed with all the recipient blobs into m_Key. GetCryptInfo
 * hands out the result, so it is meaningful only after OnInit has succeeded.
 */
#include "kvpdfapi/pdf_security_pubkey.h"

#include "kvdrm/kv_crypt.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_security_standard.h"
#include "kvplatform/kv_pubkey.h"

#include <cstring>

namespace {

// The decrypted recipient content: the seed, then the permission word, most significant first.
constexpr uint32_t kSeedSize = 20;
constexpr uint32_t kRecipientSize = 24;

// The key lengths a recipient digest serves: SHA-1 gives 20 bytes, SHA-256 exactly 32.
bool UsableKeyLength(int cipher, int keyLength) {
    // Lengths from 21 to 31 are refused: SHA-1 is too short for them, and SHA-256 is chosen only
    // for 32.
    return cipher == PDF_CIPHER_NONE || (keyLength >= 1 && keyLength <= 20) || keyLength == 32;
}

// The file key digest: the seed, every recipient blob in order (the unopened ones too), and
// FF FF FF FF when the metadata is left in the clear.
template <typename Context, typename Size>
void RecipientDigest(void (*start)(Context*), void (*update)(Context*, const uint8_t*, Size),
                     void (*finish)(Context*, uint8_t*), const uint8_t* seed, const CPDF_Array* recipients,
                     bool bEncryptMetadata, uint8_t* digest) {
    static const uint8_t kMarker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Context context;
    start(&context);
    update(&context, seed, kSeedSize);
    for (int i = 0; i < recipients->GetCount(); ++i) {
        CKV_BString blob = recipients->GetString(i);
        update(&context, blob.GetPtr(), static_cast<Size>(blob.GetLength()));
    }
    if (!bEncryptMetadata) {
        update(&context, kMarker, 4);
    }
    finish(&context, digest);
}

}  // namespace

bool CPDF_PubKeySecurityHandler::OnInit(CPDF_Parser*, CPDF_Dictionary* encrypt) {
    // These defaults are what remains when the cipher is none and OnInit returns early.
    m_Permissions = -1;
    m_bOwner = 0;
    m_bEncryptMetadata = 1;
    if (!encrypt || !PDF_ReadCipherInfo(encrypt, m_Cipher, m_KeyLength)) {
        return false;
    }
    if (m_Cipher == PDF_CIPHER_NONE) {
        return true;
    }
    if (!UsableKeyLength(m_Cipher, m_KeyLength)) {
        return false;
    }
    CPDF_Dictionary* holder = encrypt;
    // From V 4 on the recipients sit in the crypt filter. Looking up StrF is enough, because
    // PDF_ReadCipherInfo has already refused a StmF that differs.
    if (encrypt->GetInteger("V") >= 4) {
        CPDF_Dictionary* filters = encrypt->GetDict("CF");
        holder = filters ? filters->GetDict(encrypt->GetString("StrF").AsView()) : nullptr;
        if (!holder) {
            return false;
        }
    }
    m_bEncryptMetadata = holder->GetBooleanOr("EncryptMetadata", true) ? 1 : 0;
    CPDF_Array* recipients = holder->GetArray("Recipients");
    if (!recipients) {
        return false;
    }
    uint8_t content[kRecipientSize];
    bool opened = false;
    for (int i = 0; !opened && i < recipients->GetCount(); ++i) {
        CKV_BString blob = recipients->GetString(i);
        // Room on entry, bytes written afterwards, so it is set anew for each blob. Content of any
        // other size counts as unopened and the next blob is tried.
        uint32_t length = kRecipientSize;
        opened = PubKey_DecryptEnvelope(blob.GetPtr(), static_cast<uint32_t>(blob.GetLength()), content, length) &&
                 length == kRecipientSize;
    }
    if (!opened) {
        return false;
    }
    // Bytes FF FF FF FC give -4.
    m_Permissions = static_cast<int32_t>(static_cast<uint32_t>(content[20]) << 24 |
                                         static_cast<uint32_t>(content[21]) << 16 |
                                         static_cast<uint32_t>(content[22]) << 8 | content[23]);
    if (m_KeyLength == 32) {
        RecipientDigest(CRYPT_SHA256Start, CRYPT_SHA256Update, CRYPT_SHA256Finish, content, recipients,
                        m_bEncryptMetadata != 0, m_Key);
    } else {
        // The whole 20-byte digest goes into m_Key even for a shorter key; m_KeyLength tells how
        // much of it counts.
        RecipientDigest(CRYPT_SHA1Start, CRYPT_SHA1Update, CRYPT_SHA1Finish, content, recipients,
                        m_bEncryptMetadata != 0, m_Key);
    }
    std::memset(content, 0, sizeof(content));
    return true;
}

bool CPDF_PubKeySecurityHandler::GetCryptInfo(int& cipher, const uint8_t*& key, int& keyLength) {
    cipher = m_Cipher;
    // Points into this handler, so it is valid only as long as the handler lives.
    key = m_Key;
    keyLength = m_KeyLength;
    return true;
}

CPDF_CryptoHandler* CPDF_PubKeySecurityHandler::CreateCryptoHandler() {
    return new CPDF_StandardCryptoHandler;
}
