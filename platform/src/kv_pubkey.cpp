/*
 * Opens CMS envelopes with certificates and private keys found in a store. PubKey_DecryptEnvelope
 * chooses the store: the caller's, else the one set with PubKey_SetCertStore, else one filled for
 * that call from the default folder. Files go through ReadPieces, which splits them into
 * certificates and keys, and PubKey_MemoryCertStore::Add, which joins matching halves into
 * identities. DecryptWith then tries the identities against the envelope's recipients. The layer's
 * OpenSSL library context is made on first need and shared by later calls.
 */
#include "kvplatform/kv_pubkey.h"

#include "kvplatform/kv_files.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Owners of OpenSSL objects.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

void FreeBio(BIO* bio) { BIO_free(bio); }
using BioPtr = Owned<BIO, FreeBio>;
using X509Ptr = Owned<X509, X509_free>;
using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using Pkcs12Ptr = Owned<PKCS12, PKCS12_free>;
void FreeCertStack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertStackPtr = Owned<STACK_OF(X509), FreeCertStack>;
void UnloadProvider(OSSL_PROVIDER* provider) { OSSL_PROVIDER_unload(provider); }
using ProviderPtr = Owned<OSSL_PROVIDER, UnloadProvider>;
using LibCtxPtr = Owned<OSSL_LIB_CTX, OSSL_LIB_CTX_free>;

// The layer's library context, made once; providers go before the context at exit.
struct LibraryContext {
    // The providers are loaded into this context, so it has to be declared, and therefore made,
    // before them.
    LibCtxPtr context{OSSL_LIB_CTX_new()};
    ProviderPtr defaultProvider{context ? OSSL_PROVIDER_load(context.get(), "default") : nullptr};
    ProviderPtr legacyProvider{context ? OSSL_PROVIDER_load(context.get(), "legacy") : nullptr};

    ~LibraryContext() {
        legacyProvider.reset();
        defaultProvider.reset();
    }
};

LibraryContext& Library() {
    // Made by the first call, with other threads waiting for it. The clearing below runs on each
    // call, so errors still wanted from OpenSSL's queue must be read before calling.
    static LibraryContext library;
    // A missing legacy module leaves RC2 and RC4 envelopes unreadable, nothing else.
    ERR_clear_error();
    return library;
}

OSSL_LIB_CTX* Context() { return Library().context.get(); }

// The calling thread's default context is the layer's own while this lives (for the calls
// that take no context, such as PKCS #12 parsing); other threads are not affected.
class ThreadContextScope {
public:
    ThreadContextScope() : m_previous(OSSL_LIB_CTX_set0_default(Context())) {}
    ~ThreadContextScope() {
        if (m_previous) {
            OSSL_LIB_CTX_set0_default(m_previous);
        }
    }
    ThreadContextScope(const ThreadContextScope&) = delete;
    ThreadContextScope& operator=(const ThreadContextScope&) = delete;

private:
    OSSL_LIB_CTX* m_previous;
};

// Encrypted PEM keys are never asked for.
int NoPassword(char*, int, int, void*) { return -1; }

BioPtr MemoryBio(const void* data, size_t size) {
    // BIO_new_mem_buf takes an int length and reads a negative one as a request to measure the
    // text, so larger sizes are refused. The BIO does not copy: `data` must outlive it.
    if (size > static_cast<size_t>(INT32_MAX)) {
        return nullptr;
    }
    return BioPtr(BIO_new_mem_buf(data, static_cast<int>(size)));
}

// The store is borrowed, not owned: whoever sets it keeps it alive while decryption may use it.
std::atomic<IPubKey_CertStore*> g_store{nullptr};

}  // namespace

// A certificate with its private key. Among the unpaired pieces of a store one of the two is null.
class PubKey_Identity {
public:
    X509Ptr certificate;
    KeyPtr key;
};

namespace {

// The certificates and keys of one file's bytes, each alone.
void ReadPieces(const void* data, size_t size, std::vector<std::shared_ptr<PubKey_Identity>>& pieces) {
    OSSL_LIB_CTX* context = Context();
    if (!context) {
        return;
    }
    // DER that is not PKCS #12, such as a bare certificate, fails to parse and gives no piece.
    if (size > 0 && static_cast<const uint8_t*>(data)[0] == 0x30) {
        // DER (a SEQUENCE): PKCS #12 without a password (empty or absent).
        BioPtr bio = MemoryBio(data, size);
        ThreadContextScope scope;
        Pkcs12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        STACK_OF(X509)* chain = nullptr;
        if (p12 && (PKCS12_parse(p12.get(), "", &key, &certificate, &chain) ||
                    PKCS12_parse(p12.get(), nullptr, &key, &certificate, &chain))) {
            auto identity = std::make_shared<PubKey_Identity>();
            identity->certificate.reset(certificate);
            identity->key.reset(key);
            // The extra certificates are not used; they are owned only so that they get freed.
            CertStackPtr ownedChain(chain);
            pieces.push_back(std::move(identity));
        }
        ERR_clear_error();
        return;
    }
    // PEM: certificates and private keys in any order, text between them ignored.
    BioPtr bio = MemoryBio(data, size);
    while (bio) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* body = nullptr;
        long length = 0;
        // Also fails at the end of the input, the normal way out of the loop; the error it leaves
        // is cleared below.
        if (!PEM_read_bio(bio.get(), &name, &header, &body, &length)) {
            break;
        }
        std::string label = name;
        OPENSSL_free(name);
        OPENSSL_free(header);
        // `block` reads `body` in place, so `body` is freed only after the decoding.
        BioPtr block = MemoryBio(body, static_cast<size_t>(length));
        auto piece = std::make_shared<PubKey_Identity>();
        if (block && label == PEM_STRING_X509) {
            piece->certificate.reset(d2i_X509_bio(block.get(), nullptr));
        } else if (block && label.find("PRIVATE KEY") != std::string::npos) {
            // The block again as PEM, read with the key decoders of the layer's context.
            BioPtr text(BIO_new(BIO_s_mem()));
            // An "ENCRYPTED PRIVATE KEY" block gets this far too, but NoPassword refuses it and
            // the piece stays empty.
            if (text && PEM_write_bio(text.get(), label.c_str(), "", body, length) > 0) {
                piece->key.reset(PEM_read_bio_PrivateKey_ex(text.get(), nullptr, NoPassword, nullptr, context, nullptr));
            }
        }
        OPENSSL_free(body);
        if (piece->certificate || piece->key) {
            pieces.push_back(std::move(piece));
        }
    }
    ERR_clear_error();
}

}  // namespace

// Returns how many new identities were made. Halves without a partner stay in m_unpaired, so a
// certificate and its key may come from different calls.
int PubKey_MemoryCertStore::Add(const void* data, size_t size) {
    std::vector<std::shared_ptr<PubKey_Identity>> pieces;
    ReadPieces(data, size, pieces);
    int made = 0;
    for (auto& piece : pieces) {
        if (piece->certificate && piece->key) {
            m_identities.push_back(std::move(piece));
            ++made;
        } else {
            m_unpaired.push_back(std::move(piece));
        }
    }
    // Pair every lone certificate with a lone key of the same public key.
    for (auto cert = m_unpaired.begin(); cert != m_unpaired.end(); ++cert) {
        if (!(*cert)->certificate) {
            continue;
        }
        for (auto key = m_unpaired.begin(); key != m_unpaired.end(); ++key) {
            // Pieces keep their place in the list and only their pointers move, so the iterators
            // stay valid. A moved key is null and is skipped from then on: one key serves one
            // certificate.
            if ((*key)->key && X509_check_private_key((*cert)->certificate.get(), (*key)->key.get()) == 1) {
                auto identity = std::make_shared<PubKey_Identity>();
                identity->certificate = std::move((*cert)->certificate);
                identity->key = std::move((*key)->key);
                m_identities.push_back(std::move(identity));
                ++made;
                // The certificate has been moved away, so the search must end before it would be
                // used again.
                break;
            }
        }
    }
    std::erase_if(m_unpaired, [](const auto& piece) { return !piece->certificate && !piece->key; });
    ERR_clear_error();
    return made;
}

namespace {

// UTF-16 of well-formed UTF-8; false for anything else.
bool Utf16OfUtf8(std::string_view text, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                    : lead >= 0xF0 && lead < 0xF5                  ? 3
                                                                   : -1;
        if (extra < 0 || text.size() - i <= static_cast<size_t>(extra)) {
            return false;
        }
        // The mask keeps the value bits of the lead byte: 0x3F >> 1 is 0x1F for two bytes, 0x0F
        // for three, 0x07 for four.
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        static const char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000) || code == 0) {
            return false;
        }
        if (code >= 0x10000) {
            // 0xD7C0 is 0xD800 - (0x10000 >> 10), which takes off the 0x10000 in one step: 0x1F600
            // gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
            out += static_cast<char16_t>(0xD7C0 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

// KV_CERT_STORE wins when it is set and not empty; a bad value is an error and does not fall back
// to the application data folder.
KV_DWORD PubKey_DefaultStoreFolder(std::u16string& folder) {
    folder.clear();
    if (const char* setting = std::getenv("KV_CERT_STORE"); setting && setting[0]) {
        if (setting[0] != '/') {
            return KV_ERROR_PATH_NOT_FOUND;  // a relative folder would depend on the current folder
        }
        return Utf16OfUtf8(setting, folder) ? KV_ERROR_SUCCESS : KV_ERROR_INVALID_NAME;
    }
    if (KV_DWORD code = KV_GetAppDataFolder(folder)) {
        return code;
    }
    folder += u"/kvcerts";
    return KV_ERROR_SUCCESS;
}

void PubKey_ReadStoreFolder(std::u16string_view folder, PubKey_MemoryCertStore& store) {
    std::vector<KV_FolderEntry> entries;
    // A folder that cannot be listed leaves the store as it was, and a file that cannot be read is
    // skipped; callers learn of neither.
    if (KV_ListFolder(folder, entries) != KV_ERROR_SUCCESS) {
        return;
    }
    std::vector<uint8_t> bytes;
    for (const KV_FolderEntry& entry : entries) {
        std::u16string path(folder);
        path += KV_PATH_SEPARATOR;
        path += entry.name;
        if (!entry.isFolder && KV_ReadWholeFile(path, bytes) == KV_ERROR_SUCCESS) {
            store.Add(bytes.data(), bytes.size());
        }
    }
}

void PubKey_SetCertStore(IPubKey_CertStore* store) { g_store.store(store); }

IPubKey_CertStore* PubKey_GetCertStore() { return g_store.load(); }

bool PubKey_HasLegacyProvider() { return Library().legacyProvider != nullptr; }

namespace {

// On entry outLength is the room in `out`, on success the length written; on failure it keeps its
// value.
int DecryptWith(const uint8_t* blob, uint32_t size, uint8_t* out, uint32_t& outLength, IPubKey_CertStore& store) {
    OSSL_LIB_CTX* context = Context();
    if (!context || size > static_cast<uint32_t>(INT32_MAX)) {
        return 0;
    }
    // The object is made in the layer's context first and then filled, so decryption finds the
    // providers loaded there.
    CMS_ContentInfo* raw = CMS_ContentInfo_new_ex(context, nullptr);
    const unsigned char* cursor = blob;
    // On failure the decoder frees the object and clears the pointer.
    CmsPtr cms(raw ? d2i_CMS_ContentInfo(&raw, &cursor, static_cast<long>(size)) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped) {
        return 0;
    }
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(cms.get());
    for (int i = 0; recipients && i < sk_CMS_RecipientInfo_num(recipients); ++i) {
        CMS_RecipientInfo* recipient = sk_CMS_RecipientInfo_value(recipients, i);
        if (CMS_RecipientInfo_type(recipient) != CMS_RECIPINFO_TRANS) {
            continue;
        }
        for (const auto& identity : store.Identities()) {
            // A caller's own store may hold identities with a missing half, which are passed over.
            // The comparison returns 0 when the recipient names this certificate.
            if (!identity->certificate || !identity->key ||
                CMS_RecipientInfo_ktri_cert_cmp(recipient, identity->certificate.get()) != 0) {
                continue;
            }
            // A new buffer for each try keeps the output of a failed decryption out of the next
            // one.
            BioPtr content(BIO_new(BIO_s_mem()));
            if (!content || !CMS_decrypt(cms.get(), identity->key.get(), identity->certificate.get(), nullptr,
                                         content.get(), CMS_BINARY)) {
                continue;
            }
            const char* data = nullptr;
            long length = BIO_get_mem_data(content.get(), &data);
            // Content that does not fit is not cut: 17 bytes with room for 16 are skipped and the
            // search goes on.
            if (length >= 0 && static_cast<unsigned long>(length) <= outLength) {
                std::memcpy(out, data, static_cast<size_t>(length));
                outLength = static_cast<uint32_t>(length);
                ERR_clear_error();
                return 1;
            }
        }
    }
    ERR_clear_error();
    return 0;
}

}  // namespace

int PubKey_DecryptEnvelope(const uint8_t* blob, uint32_t size, uint8_t* out, uint32_t& outLength,
                           IPubKey_CertStore* store) {
    if (!blob || !out) {
        return 0;
    }
    if (!store) {
        store = PubKey_GetCertStore();
    }
    if (store) {
        return DecryptWith(blob, size, out, outLength, *store);
    }
    // Filled anew on each call that has no other store, so changes in the folder take effect at
    // once. An unusable folder leaves it empty, and the result is 0.
    PubKey_MemoryCertStore folderStore;
    std::u16string folder;
    if (PubKey_DefaultStoreFolder(folder) == KV_ERROR_SUCCESS) {
        PubKey_ReadStoreFolder(folder, folderStore);
    }
    return DecryptWith(blob, size, out, outLength, folderStore);
}
