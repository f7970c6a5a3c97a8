/*
 * Checks a user or owner password against the encryption dictionary and derives the file key from
 * it. OnInit reads the dictionary, tries the password as owner and then as user, and leaves the
 * key in m_Key for GetCryptInfo. Up to revision 4 the key comes from MD5 and RC4, and an owner
 * password works by recovering the user password. From revision 5 on, salted hashes check the
 * password and AES unwraps a stored key. PDF_ReadCipherInfo and PDF_DeriveFileKey depend on no
 * handler state.
 */
#include "kvpdfapi/pdf_security_standard.h"

#include "kvdrm/kv_crypt.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>

// Fills up short passwords and is also the known text behind the U entry, so PadPassword,
// RecoverUserPassword and VerifyUserPassword must all use the same bytes.
const uint8_t PDF_PasswordPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                         0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                         0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// The password cut or padded to 32 bytes.
void PadPassword(const uint8_t* password, uint32_t length, uint8_t padded[32]) {
    uint32_t used = std::min<uint32_t>(length, 32);
    // An empty password may come with a null pointer, which memcpy must not be given. A 3-byte
    // password is followed by the first 29 padding bytes.
    if (used) {
        std::memcpy(padded, password, used);
    }
    std::memcpy(padded + used, PDF_PasswordPadding, 32 - used);
}

void Md5Update(CRYPT_MD5Context& md5, const CKV_BString& text) {
    CRYPT_MD5Update(&md5, text.GetPtr(), static_cast<uint32_t>(text.GetLength()));
}

// RC4 passes 19 down to 0 of revision 3 and up, each under the key with every byte XOR n.
void Rc4Passes(uint8_t* data, int32_t size, const uint8_t* key, int keyLength) {
    // Holds keys of up to 32 bytes; ReadEncryptDict limits the revisions that come here to 16.
    uint8_t passKey[32];
    // RC4 undoes itself under the same key, so running down from 19 takes back passes made from 0
    // up to 19. The pass with n = 0 uses the plain key.
    for (int n = 19; n >= 0; --n) {
        for (int i = 0; i < keyLength; ++i) {
            passKey[i] = static_cast<uint8_t>(key[i] ^ n);
        }
        CRYPT_RC4CryptBlock(data, size, passKey, keyLength);
    }
}

// SHA-256 of the password, an 8-byte salt and the extra data (48 bytes or none).
void Sha256Of(const uint8_t* password, uint32_t length, const uint8_t* salt, const uint8_t* extra,
              uint8_t digest[32]) {
    CRYPT_SHA256Context sha;
    CRYPT_SHA256Start(&sha);
    CRYPT_SHA256Update(&sha, password, length);
    CRYPT_SHA256Update(&sha, salt, 8);
    if (extra) {
        CRYPT_SHA256Update(&sha, extra, 48);
    }
    CRYPT_SHA256Finish(&sha, digest);
}

}  // namespace

bool PDF_ReadCipherInfo(const CPDF_Dictionary* encrypt, int& cipher, int& keyLength) {
    cipher = PDF_CIPHER_RC4;
    keyLength = 0;
    int version = encrypt->GetInteger("V");
    if (version < 4) {
        // V 1 and below always means 40 bits, whatever Length says. Above that a Length of 128
        // gives 16 bytes.
        keyLength = version <= 1 ? 5 : encrypt->GetIntegerOr("Length", 40) / 8;
    } else {
        CPDF_Dictionary* filters = encrypt->GetDict("CF");
        if (!filters) {
            return false;
        }
        CKV_BString name = encrypt->GetString("StmF");
        // One key and one cipher serve the whole document, so strings and streams must name the
        // same filter.
        if (!(name == encrypt->GetString("StrF"))) {
            return false;
        }
        if (name == "Identity") {
            // Nothing is encrypted; keyLength stays 0, and callers test the cipher before the
            // length.
            cipher = PDF_CIPHER_NONE;
            return true;
        }
        CPDF_Dictionary* filter = filters->GetDict(name.AsView());
        if (!filter) {
            return false;
        }
        // V 4 looks in the filter first and then in the main dictionary; later versions use only
        // the main dictionary.
        int bits = version == 4 ? filter->GetIntegerOr("Length", 0) : encrypt->GetIntegerOr("Length", 256);
        if (version == 4 && bits == 0) {
            bits = encrypt->GetIntegerOr("Length", 128);
        }
        // A value of 16 is read as bytes and becomes 128 bits, while 128 stays as it is. Both end
        // as 16 bytes.
        if (bits < 40) {
            bits *= 8;  // a length in bytes
        }
        keyLength = bits / 8;
        CKV_BString method = filter->GetString("CFM");
        // Any other method leaves the cipher at RC4.
        if (method == "AESV2" || method == "AESV3") {
            cipher = PDF_CIPHER_AES;
        }
    }
    // A length of 0 passes here; both handlers check the lower bound themselves.
    return keyLength >= 0 && keyLength <= 32;
}

// Hashes the padded password, O, P, the first ID string and perhaps a marker, in this fixed order;
// another order gives another key. keyLength must not exceed 16, the size of the digest.
void PDF_DeriveFileKey(const CPDF_Dictionary* encrypt, const uint8_t* password, uint32_t length, uint8_t* key,
                       int keyLength, bool bIgnoreMetadata, const CPDF_Array* ids) {
    uint8_t padded[32];
    PadPassword(password, length, padded);
    CRYPT_MD5Context md5;
    CRYPT_MD5Start(&md5);
    CRYPT_MD5Update(&md5, padded, 32);
    Md5Update(md5, encrypt->GetString("O"));
    uint32_t permissions = static_cast<uint32_t>(encrypt->GetInteger("P"));
    // Least significant byte first on any machine: a P of -4 is hashed as FC FF FF FF.
    uint8_t p[4] = {static_cast<uint8_t>(permissions), static_cast<uint8_t>(permissions >> 8),
                    static_cast<uint8_t>(permissions >> 16), static_cast<uint8_t>(permissions >> 24)};
    CRYPT_MD5Update(&md5, p, 4);
    if (ids) {
        Md5Update(md5, ids->GetString(0));
    }
    int revision = encrypt->GetInteger("R");
    // bIgnoreMetadata leaves the marker out even if the dictionary asks for it, so callers can try
    // both forms.
    if (!bIgnoreMetadata && revision >= 3 && encrypt->GetIntegerOr("EncryptMetadata", 1) == 0) {
        static const uint8_t kMarker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        CRYPT_MD5Update(&md5, kMarker, 4);
    }
    uint8_t digest[16];
    CRYPT_MD5Finish(&md5, digest);
    if (revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            // Each round hashes only the first keyLength bytes of the digest before it, not all
            // 16.
            CRYPT_MD5Generate(digest, keyLength, digest);
        }
    }
    std::memcpy(key, digest, static_cast<size_t>(keyLength));
}

uint32_t PDF_BigEndianMod3(const uint8_t* data) {
    uint64_t remainder = 0;
    for (int i = 0; i < 16; i += 4) {
        uint32_t word = static_cast<uint32_t>(data[i]) << 24 | static_cast<uint32_t>(data[i + 1]) << 16 |
                        static_cast<uint32_t>(data[i + 2]) << 8 | data[i + 3];
        // The remainder is at most 2, so the shifted sum fits in 64 bits. As 2^32 leaves 1 when
        // divided by 3, the words 5, 0, 0, 1 give 2, 2, 2 and then 0, the same as their sum 6.
        remainder = ((remainder << 32) + word) % 3;
    }
    return static_cast<uint32_t>(remainder);
}

// The revision 6 hash: repeated rounds of AES and SHA-2, where each round's output picks the next
// hash and helps decide when to stop. The salt has 8 bytes, extra is 48 bytes or null, and hash
// receives 32.
void PDF_HardenedPasswordHash(const uint8_t* password, uint32_t length, const uint8_t* salt, const uint8_t* extra,
                              uint8_t* hash) {
    // Room for the longest digest, SHA-512; kLength tells how much of it is in use.
    uint8_t k[64];
    Sha256Of(password, length, salt, extra, k);
    uint32_t kLength = 32;
    uint32_t extraLength = extra ? 48 : 0;
    CKV_DataBuf round1;
    CKV_DataBuf encrypted;
    CRYPT_AESContext aes;
    uint32_t lastByte = 0;  // of E from the round before
    // At least 64 rounds run. If the 64th ends in byte 40, then 64 < 72 and another follows; if it
    // ends in 32 or less, the loop stops there.
    for (uint32_t i = 0; i < 64 || i < lastByte + 32; ++i) {
        // 64 copies of password, key and extra: one written out, then doubled.
        const uint32_t unit = length + kLength + extraLength;
        // A multiple of 16 for any unit, so AES needs no padding. The product may wrap for a huge
        // unit, but the check below refuses that unit before total is used.
        const uint32_t total = unit * 64;
        round1.Clear();
        encrypted.Clear();
        if (unit > INT_MAX / 64 || !round1.AppendBlock(nullptr, static_cast<int>(total)) ||
            !encrypted.AppendBlock(nullptr, static_cast<int>(total))) {
            // Without the memory no password can match.
            std::memset(k, 0, sizeof(k));
            break;
        }
        uint8_t* copies = round1.GetBuffer();
        if (length) {
            std::memcpy(copies, password, length);
        }
        std::memcpy(copies + length, k, kLength);
        if (extraLength) {
            std::memcpy(copies + length + kLength, extra, extraLength);
        }
        // 64 is a power of two, so six doublings fill the buffer. Source and target never overlap.
        for (uint32_t filled = unit; filled < total; filled *= 2) {
            std::memcpy(copies + filled, copies, std::min(filled, total - filled));
        }
        // The first 16 bytes of k are the AES-128 key and the next 16 the IV. Both are taken
        // before the switch below overwrites k.
        CRYPT_AESSetKey(&aes, 16, k, 16);
        CRYPT_AESSetIV(&aes, k + 16);
        CRYPT_AESEncrypt(&aes, encrypted.GetBuffer(), round1.GetBuffer(), static_cast<uint32_t>(round1.GetSize()));
        const uint8_t* e = encrypted.GetBuffer();
        int32_t eSize = encrypted.GetSize();
        lastByte = e[eSize - 1];
        // The first 16 encrypted bytes choose the hash. The new kLength also changes the unit size
        // of the next round.
        switch (PDF_BigEndianMod3(e)) {
            case 0:
                CRYPT_SHA256Generate(e, eSize, k);
                kLength = 32;
                break;
            case 1:
                CRYPT_SHA384Generate(e, eSize, k);
                kLength = 48;
                break;
            default:
                CRYPT_SHA512Generate(e, eSize, k);
                kLength = 64;
                break;
        }
    }
    if (hash) {
        // k may hold 48 or 64 bytes by now; the result is its first 32.
        std::memcpy(hash, k, 32);
    }
}

// ---- The handler ----

bool CPDF_StandardSecurityHandler::ReadEncryptDict(CPDF_Dictionary* encrypt) {
    m_pEncryptDict = encrypt;
    m_bOwner = 0;
    m_Version = encrypt->GetInteger("V");
    m_Revision = encrypt->GetInteger("R");
    m_Permissions = encrypt->GetIntegerOr("P", -1);
    if (!PDF_ReadCipherInfo(encrypt, m_Cipher, m_KeyLength)) {
        return false;
    }
    // Revisions up to 4 hash keys of 40 to 128 bits: the MD5 digest has no more.
    return m_Revision >= 5 || m_Cipher == PDF_CIPHER_NONE || (m_KeyLength >= 5 && m_KeyLength <= 16);
}

CPDF_Array* CPDF_StandardSecurityHandler::IDArray() const { return m_pParser ? m_pParser->GetIDArray() : nullptr; }

// Derives a key and tests it against U. The key is written even when the test fails, so it counts
// only after a true result.
bool CPDF_StandardSecurityHandler::VerifyUserPassword(const uint8_t* password, uint32_t length,
                                                      bool bIgnoreMetadata, uint8_t* key) {
    CPDF_Array* ids = IDArray();
    PDF_DeriveFileKey(m_pEncryptDict, password, length, key, m_KeyLength, bIgnoreMetadata, ids);
    CKV_BString u = m_pEncryptDict->GetString("U");
    // Both branches compare 16 bytes of U.
    if (u.GetLength() < 16) {
        return false;
    }
    if (m_Revision == 2) {
        uint8_t check[32];
        std::memcpy(check, PDF_PasswordPadding, 32);
        // In revision 2, U is the padding encrypted under the file key, so encrypting it again
        // must reproduce U.
        CRYPT_RC4CryptBlock(check, 32, key, m_KeyLength);
        return std::memcmp(check, u.GetPtr(), 16) == 0;
    }
    uint8_t check[16];
    std::memcpy(check, u.GetPtr(), 16);
    // From revision 3 on, undoing the RC4 passes on U must give the MD5 of the padding and the
    // first ID string.
    Rc4Passes(check, 16, key, m_KeyLength);
    CRYPT_MD5Context md5;
    CRYPT_MD5Start(&md5);
    CRYPT_MD5Update(&md5, PDF_PasswordPadding, 32);
    if (ids) {
        Md5Update(md5, ids->GetString(0));
    }
    uint8_t expected[16];
    CRYPT_MD5Finish(&md5, expected);
    return std::memcmp(check, expected, 16) == 0;
}

// The owner password gives the RC4 key under which O holds the padded user password. A wrong owner
// password still returns true with useless bytes; the caller's check of U exposes it.
bool CPDF_StandardSecurityHandler::RecoverUserPassword(const uint8_t* owner, uint32_t length, CKV_BString& user) {
    CKV_BString o = m_pEncryptDict->GetString("O");
    if (o.GetLength() < 32) {
        return false;
    }
    uint8_t padded[32];
    PadPassword(owner, length, padded);
    uint8_t digest[16];
    CRYPT_MD5Generate(padded, 32, digest);
    if (m_Revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            // All 16 bytes are hashed in each round here, unlike in PDF_DeriveFileKey.
            CRYPT_MD5Generate(digest, 16, digest);
        }
    }
    uint8_t plain[32];
    std::memcpy(plain, o.GetPtr(), static_cast<size_t>(std::min(o.GetLength(), 32)));
    if (m_Revision == 2) {
        CRYPT_RC4CryptBlock(plain, 32, digest, m_KeyLength);
    } else {
        Rc4Passes(plain, 32, digest, m_KeyLength);
    }
    int used = 0;
    // Finds the shortest prefix followed by nothing but the start of the padding. For "abc" it
    // stops at 3, where the other 29 bytes match; for an empty password at 0, and without any
    // padding at 32.
    while (used < 32 && std::memcmp(plain + used, PDF_PasswordPadding, static_cast<size_t>(32 - used)) != 0) {
        ++used;
    }
    user = CKV_BString(plain, used);
    return true;
}

bool CPDF_StandardSecurityHandler::VerifyOwnerPassword(const uint8_t* password, uint32_t length, uint8_t* key) {
    CKV_BString user;
    if (!RecoverUserPassword(password, length, user)) {
        return false;
    }
    uint32_t userLength = static_cast<uint32_t>(user.GetLength());
    // The second try leaves the metadata marker out of the key.
    return VerifyUserPassword(user.GetPtr(), userLength, false, key) ||
           VerifyUserPassword(user.GetPtr(), userLength, true, key);
}

bool CPDF_StandardSecurityHandler::VerifyAes256Password(const uint8_t* password, uint32_t length, bool bOwner,
                                                        uint8_t* key) {
    CKV_BString o = m_pEncryptDict->GetString("O");
    CKV_BString u = m_pEncryptDict->GetString("U");
    // O and U each hold a 32-byte hash, a salt for checking at 32 and a salt for the key at 40, 48
    // bytes together.
    if (o.GetLength() < 48 || u.GetLength() < 48) {
        return false;
    }
    const uint8_t* s = bOwner ? o.GetPtr() : u.GetPtr();
    // The owner hash also covers the 48 bytes of U, which ties it to this user entry.
    const uint8_t* extra = bOwner ? u.GetPtr() : nullptr;
    auto hashWithSalt = [&](const uint8_t* salt, uint8_t digest[32]) {
        if (m_Revision >= 6) {
            PDF_HardenedPasswordHash(password, length, salt, extra, digest);
        } else {
            Sha256Of(password, length, salt, extra, digest);
        }
    };
    uint8_t digest[32];
    hashWithSalt(s + 32, digest);
    if (std::memcmp(digest, s, 32) != 0) {
        return false;
    }
    // Without a key buffer only the password is tested; OE, UE and Perms are not looked at.
    if (!key) {
        return true;
    }
    // The second salt gives the AES-256 key that unwraps the file key from OE or UE.
    hashWithSalt(s + 40, digest);
    CKV_BString e = m_pEncryptDict->GetString(bOwner ? "OE" : "UE");
    if (e.GetLength() < 32) {
        return false;
    }
    // The context lives on the stack: nothing to release on any path.
    static const uint8_t kZeroIV[16] = {};
    CRYPT_AESContext aes;
    CRYPT_AESSetKey(&aes, 16, digest, 32);
    CRYPT_AESSetIV(&aes, kZeroIV);
    // The key is written before Perms is checked, so it may be filled although the result is
    // false.
    CRYPT_AESDecrypt(&aes, key, e.GetPtr(), 32);
    CKV_BString perms = m_pEncryptDict->GetString("Perms");
    if (perms.GetLength() < 16) {
        return false;
    }
    CRYPT_AESSetKey(&aes, 16, key, 32);
    CRYPT_AESSetIV(&aes, kZeroIV);
    uint8_t block[16];
    CRYPT_AESDecrypt(&aes, block, perms.GetPtr(), 16);
    // Least significant byte first, and it has to equal P from the dictionary. A changed P
    // therefore fails even with the right password.
    uint32_t permissions = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                           static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
    if (block[9] != 'a' || block[10] != 'd' || block[11] != 'b' || permissions != static_cast<uint32_t>(m_Permissions)) {
        return false;
    }
    // The flag must agree with the dictionary's EncryptMetadata; a byte other than 'T' or 'F' is
    // not compared.
    if (block[8] == 'T') {
        return IsMetadataEncrypted();
    }
    if (block[8] == 'F') {
        return !IsMetadataEncrypted();
    }
    return true;
}

int CPDF_StandardSecurityHandler::VerifyPassword(const uint8_t* password, uint32_t length, int bOwner, uint8_t* key) {
    if (m_Revision >= 5) {
        return VerifyAes256Password(password, length, bOwner != 0, key);
    }
    uint8_t scratch[32];
    // The older checks always write a key, so a caller who wants none gets a local buffer.
    if (!key) {
        key = scratch;
    }
    if (bOwner) {
        return VerifyOwnerPassword(password, length, key);
    }
    return VerifyUserPassword(password, length, false, key) || VerifyUserPassword(password, length, true, key);
}

bool CPDF_StandardSecurityHandler::OnInit(CPDF_Parser* parser, CPDF_Dictionary* encrypt) {
    m_pParser = parser;
    if (!ReadEncryptDict(encrypt)) {
        return false;
    }
    if (m_Cipher == PDF_CIPHER_NONE) {
        return true;
    }
    CKV_BString password = parser->GetPassword();
    uint32_t length = static_cast<uint32_t>(password.GetLength());
    // Owner goes first, because the owner flag can be set only on this path.
    bool bOwnerPassed = m_Revision >= 5 ? VerifyAes256Password(password.GetPtr(), length, true, m_Key)
                                        : VerifyOwnerPassword(password.GetPtr(), length, m_Key);
    if (!bOwnerPassed) {
        // This call overwrites whatever the failed owner attempt left in m_Key.
        return VerifyPassword(password.GetPtr(), length, 0, m_Key) != 0;
    }
    // An empty password opens as owner only when it is also the user password.
    if (length == 0 && !VerifyPassword(password.GetPtr(), 0, 0, m_Key)) {
        return false;
    }
    m_bOwner = 1;
    return true;
}

bool CPDF_StandardSecurityHandler::GetCryptInfo(int& cipher, const uint8_t*& key, int& keyLength) {
    cipher = m_Cipher;
    key = m_Key;
    keyLength = m_KeyLength;
    return true;
}

bool CPDF_StandardSecurityHandler::IsMetadataEncrypted() {
    // Metadata counts as encrypted unless the dictionary says otherwise, also before one has been
    // read.
    return !m_pEncryptDict || m_pEncryptDict->GetBooleanOr("EncryptMetadata", 1) != 0;
}

CPDF_CryptoHandler* CPDF_StandardSecurityHandler::CreateCryptoHandler() { return new CPDF_StandardCryptoHandler; }
