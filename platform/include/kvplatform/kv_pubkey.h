// Certificate envelopes (CMS enveloped data) opened with the user's certificates and private
// keys, standing in for the Windows certificate store and message API. Everything runs on a
// library context of this layer's own (default and legacy providers, for the RC2 and RC4
// envelopes of older producers); the process's default context is left as it is.
#ifndef KVPLATFORM_KV_PUBKEY_H
#define KVPLATFORM_KV_PUBKEY_H

#include "kvplatform/kv_win32_error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A certificate with its private key (opaque; made by the stores below).
class PubKey_Identity;

// The user's personal store: pairs of certificate and private key.
class IPubKey_CertStore {
public:
    virtual ~IPubKey_CertStore() = default;
    // The pairs held, in a fixed order; valid while the store lives.
    virtual const std::vector<std::shared_ptr<PubKey_Identity>>& Identities() = 0;
};

// A store of pairs read from bytes in memory.
class PubKey_MemoryCertStore : public IPubKey_CertStore {
public:
    // Reads the certificates and keys of one file's bytes (PEM, or PKCS #12 without a password);
    // each certificate is paired with a key of the same public key, read now or before. The
    // number of pairs made; 0 for bytes that hold none.
    int Add(const void* data, size_t size);
    int Add(const std::string& bytes) { return Add(bytes.data(), bytes.size()); }
    const std::vector<std::shared_ptr<PubKey_Identity>>& Identities() override { return m_identities; }

private:
    std::vector<std::shared_ptr<PubKey_Identity>> m_identities;
    std::vector<std::shared_ptr<PubKey_Identity>> m_unpaired;  // certificates or keys alone
};

// The default store's folder: $KV_CERT_STORE when it is absolute, else "kvcerts" in the
// application-data folder (kv_files.h). The folder is never created or written.
KV_DWORD PubKey_DefaultStoreFolder(std::u16string& folder);

// Reads every file of a folder (not its subfolders) into a memory store, in name order;
// unreadable and foreign files are skipped. A missing folder gives an empty store.
void PubKey_ReadStoreFolder(std::u16string_view folder, PubKey_MemoryCertStore& store);

// The store the envelopes are opened with; null (the start) means the default folder store,
// read afresh at each use. The store is not owned.
void PubKey_SetCertStore(IPubKey_CertStore* store);
IPubKey_CertStore* PubKey_GetCertStore();

// Opens a DER enveloped-data blob with the first key-transport recipient whose issuer and
// serial number match a certificate of the store. 1 with the content in `out` and its length
// in `outLength` when one recipient opened with content of at most `outLength` bytes; 0
// otherwise. A null store means the process's store (PubKey_GetCertStore).
int PubKey_DecryptEnvelope(const uint8_t* blob, uint32_t size, uint8_t* out, uint32_t& outLength,
                           IPubKey_CertStore* store = nullptr);

// Whether the layer's own library context has the legacy provider (for tests).
bool PubKey_HasLegacyProvider();

#endif
