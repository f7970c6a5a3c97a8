// Certificate-encrypted files and envelopes: fixtures of pubsec_fixtures.py (openssl and a
// Python writer, no code of ours), opened with in-memory and folder stores; envelopes against
// openssl cms -decrypt.
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"
#include "kvplatform/platform_test_util.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_parser.h"
#include "kvpdfapi/pdf_security_pubkey.h"
#include "kvplatform/kv_pubkey.h"
#include "pdf_dump.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A Python script fills a temporary folder with keys, envelopes and PDFs once per suite, and the
// fixture then loads two certificate stores for each test: one that matches the files and a
// foreign one. The envelope tests decrypt single blobs through Open, either with a store passed in
// or with the folder named by the environment. The handler tests open whole PDFs through the
// parser, which finds its store through the process-wide setting held by ScopedStore, and compare
// the decrypted objects with those of an unencrypted file.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so callers notice it only by a later
    // check on the contents.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The process's store for the life of the object.
class ScopedStore {
public:
    explicit ScopedStore(IPubKey_CertStore* store) { PubKey_SetCertStore(store); }
    // Sets null instead of the store that was there before, so these scopes must not be nested.
    // The store is not owned: declare it before the ScopedStore, so that it is destroyed after the
    // setting is cleared.
    ~ScopedStore() { PubKey_SetCertStore(nullptr); }
};

// Counts the look-ups of a store.
class CountingStore : public IPubKey_CertStore {
public:
    // Keeps a reference only, so the inner store must outlive this one.
    explicit CountingStore(IPubKey_CertStore& inner) : m_inner(inner) {}
    const std::vector<std::shared_ptr<PubKey_Identity>>& Identities() override {
        ++lookups;
        return m_inner.Identities();
    }
    int lookups = 0;

private:
    IPubKey_CertStore& m_inner;
};

class PubKeyFixture : public ::testing::Test {
protected:
    // Both suite names are aliases of this one class, and gtest calls this once for each suite, so
    // the folder is built again after the first suite has removed it.
    static void SetUpTestSuite() {
        // The process id keeps test programs that run in parallel out of each other's folders.
        s_dir = fs::temp_directory_path() / ("kvpubsec." + std::to_string(getpid()));
        fs::create_directories(s_dir);
        std::string output;
        int status = KV_TestRunCommandStatus(KV_TestPython() + " " + KV_TestSourceDir() +
                                                 "/tests/kvpdfapi/pubsec_fixtures.py " + s_dir.string() + " 2>&1",
                                             output);
        s_ready = status == 0;
        if (!s_ready) {
            // The status is in the raw form of wait, so the exit code has to be unpacked: code 77
            // arrives as 77 * 256 = 19712. It means that tools are missing and the tests are
            // skipped; any other failure makes them fail in SetUp.
            s_skip = WIFEXITED(status) && WEXITSTATUS(status) == 77;
            s_failure = output;
        }
    }
    static void TearDownTestSuite() {
        // With an error code argument remove_all reports a failure instead of throwing, so a
        // leftover file cannot fail the suite.
        std::error_code ignored;
        fs::remove_all(s_dir, ignored);
    }
    void SetUp() override {
        if (s_skip) {
            GTEST_SKIP() << "fixture tools missing: " << s_failure;
        }
        ASSERT_TRUE(s_ready) << s_failure;
        // The certificate is added before its key here and after it for the other store, so both
        // orders of pairing are covered. The second Add must report the one identity that the pair
        // completes.
        m_ours.Add(ReadFile(s_dir / "ours.pem"));
        ASSERT_EQ(m_ours.Add(ReadFile(s_dir / "ours.key")), 1);
        m_other.Add(ReadFile(s_dir / "other.key"));
        ASSERT_EQ(m_other.Add(ReadFile(s_dir / "other.pem")), 1);
    }

    // The envelope's content as our layer opens it, or nullopt.
    static std::optional<std::string> Open(const std::string& blob, IPubKey_CertStore* store, uint32_t room = 24) {
        std::string out(room, '\0');
        // Passed as the room in the buffer and read back as the length of the content, which is
        // why the result is cut to it below.
        uint32_t length = room;
        if (!PubKey_DecryptEnvelope(reinterpret_cast<const uint8_t*>(blob.data()), static_cast<uint32_t>(blob.size()),
                                    reinterpret_cast<uint8_t*>(out.data()), length, store)) {
            return std::nullopt;
        }
        return out.substr(0, length);
    }

    static fs::path s_dir;
    static bool s_ready;
    // Tells missing tools from a broken script; s_ready is false in both cases, so SetUp has to
    // look at this flag first.
    static bool s_skip;
    static std::string s_failure;
    PubKey_MemoryCertStore m_ours;
    PubKey_MemoryCertStore m_other;
};

fs::path PubKeyFixture::s_dir;
bool PubKeyFixture::s_ready = false;
bool PubKeyFixture::s_skip = false;
std::string PubKeyFixture::s_failure;

using PubKeyEnvelope = PubKeyFixture;

TEST_F(PubKeyEnvelope, EachCipherAgreesWithOpenssl) {
    for (const char* cipher : {"aes256", "des3", "rc2-40"}) {
        SCOPED_TRACE(cipher);
        fs::path der = s_dir / (std::string("envelope-") + cipher + ".der");
        std::string expected;
        // The legacy provider is needed for RC2. Once a provider is named, openssl no longer loads
        // the default one by itself, so that is named too.
        ASSERT_TRUE(KV_TestRunCommand("openssl cms -decrypt -binary -inform DER -provider legacy -provider default -in " +
                                          der.string() + " -recip " + (s_dir / "ours.pem").string() + " -inkey " +
                                          (s_dir / "ours.key").string(),
                                      expected));
        // Equals the default room of Open, so the content fits exactly there and the call with 23
        // bytes is one short.
        EXPECT_EQ(expected.size(), 24u);
        std::string blob = ReadFile(der);
        EXPECT_EQ(Open(blob, &m_ours), expected);
        // Too little room, someone else's key, damaged and cut envelopes: nothing opens.
        EXPECT_EQ(Open(blob, &m_ours, 23), std::nullopt);
        EXPECT_EQ(Open(blob, &m_other), std::nullopt);
        std::string damaged = blob;
        // XOR with a nonzero value is sure to change the byte, for example 0x00 to 0x55.
        damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
        // Damage that lands in the encrypted content may still decrypt to other bytes, so the
        // check is only that the true content does not come out.
        EXPECT_NE(Open(damaged, &m_ours), expected);
        EXPECT_EQ(Open(blob.substr(0, blob.size() - 1), &m_ours), std::nullopt);
    }
    EXPECT_EQ(Open("", &m_ours), std::nullopt);
    EXPECT_EQ(Open("not an envelope", &m_ours), std::nullopt);
}

TEST_F(PubKeyEnvelope, LegacyProviderStaysInTheLayersOwnContext) {
    // Opening an RC2 envelope first makes the layer use the legacy provider; without that, the
    // check on the default context below would prove little.
    ASSERT_TRUE(Open(ReadFile(s_dir / "envelope-rc2-40.der"), &m_ours));
    EXPECT_TRUE(PubKey_HasLegacyProvider());
    // A null context means the default one of the OpenSSL library, which the rest of the process
    // shares.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

TEST_F(PubKeyEnvelope, FolderStoreReadsPemAndPkcs12AndSkipsTheRest) {
    std::string blob = ReadFile(s_dir / "envelope-aes256.der");
    std::string expected = ReadFile(s_dir / "envelope-aes256.bin");
    fs::path root = s_dir / "stores";
    struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        // Whether the folder as a whole yields a key for the envelope; junk beside a usable
        // identity must not prevent it.
        bool opens;
    } cases[] = {
        {"pkcs12", {{"ours.p12", ReadFile(s_dir / "ours.p12")}}, true},
        {"pem-pair", {{"a-key.pem", ReadFile(s_dir / "ours.key")}, {"b-cert.pem", ReadFile(s_dir / "ours.pem")}}, true},
        {"pem-with-text",
         {{"both.pem", "Bag Attributes\n    friendlyName: ours\n" + ReadFile(s_dir / "ours.pem") + "subject=/CN=ours\n" +
                           ReadFile(s_dir / "ours.key")}},
         true},
        {"with-junk",
         {{"0-junk.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
          {"1-random.bin", std::string(300, '\x30')},
          {"2-other-cert.pem", ReadFile(s_dir / "other.pem")},
          {"3-ours.p12", ReadFile(s_dir / "ours.p12")}},
         true},
        {"foreign", {{"other.pem", ReadFile(s_dir / "other.pem")}, {"other.key", ReadFile(s_dir / "other.key")}}, false},
        {"cert-without-key", {{"ours.pem", ReadFile(s_dir / "ours.pem")}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = root / c.name;
        // Creates the case's folder as well, and in it a directory whose name looks like a
        // certificate file, which the store has to pass over.
        fs::create_directories(folder / "subfolder.pem");
        for (const auto& [name, bytes] : c.files) {
            WriteFile(folder / name, bytes);
        }
        // The link's target is never created, so the store also meets an entry that it can list
        // but not open.
        fs::create_symlink(folder / "missing", folder / "dangling.pem");
        ScopedEnv setting("KV_CERT_STORE", folder.c_str());
        // A null store makes the layer fall back to the folder set just above.
        EXPECT_EQ(Open(blob, nullptr).has_value(), c.opens);
        if (c.opens) {
            EXPECT_EQ(Open(blob, nullptr), expected);
        }
    }
}

TEST_F(PubKeyEnvelope, DefaultFolderFollowsTheSettings) {
    std::u16string folder;
    {
        ScopedEnv setting("KV_CERT_STORE", nullptr);
        ScopedEnv data("XDG_DATA_HOME", (s_dir / "data").c_str());
        ASSERT_EQ(PubKey_DefaultStoreFolder(folder), KV_ERROR_SUCCESS);
        fs::path expected = s_dir / "data" / "kvcerts";
        std::string text = expected.string();
        // Widening byte by byte is right only for ASCII, so the temporary folder's path must not
        // hold other characters.
        EXPECT_EQ(folder, std::u16string(text.begin(), text.end()));
        EXPECT_FALSE(fs::exists(expected));  // never created
    }
    {
        ScopedEnv setting("KV_CERT_STORE", "/certs/caf\xC3\xA9");
        ASSERT_EQ(PubKey_DefaultStoreFolder(folder), KV_ERROR_SUCCESS);
        // The two UTF-8 bytes C3 A9 become the single UTF-16 unit 00E9, so the setting is decoded
        // and not just widened.
        EXPECT_EQ(folder, u"/certs/caf\u00E9");
    }
    // The second value ends in C3, which starts a two-byte UTF-8 sequence whose second byte is
    // absent.
    for (const char* refused : {"relative/certs", "/bad\xC3"}) {
        ScopedEnv setting("KV_CERT_STORE", refused);
        EXPECT_NE(PubKey_DefaultStoreFolder(folder), KV_ERROR_SUCCESS) << refused;
    }
}

// One line of the manifest.
struct Variant {
    std::string name;
    // The code that OpenFromAccess must return; the fields after it are checked only when this is
    // success.
    int result = 0;
    // Wide enough for a 32-bit value written either signed or unsigned; the cast at the comparison
    // makes them equal, for example -4 and 4294967292.
    int64_t permissions = 0;
    // The file key in hex, or "-" for none, since an empty field would shift the reading of the
    // next line.
    std::string key;
};

std::vector<Variant> ReadManifest(const fs::path& path) {
    std::vector<Variant> variants;
    std::istringstream lines(ReadFile(path));
    Variant v;
    // Reading stops quietly at the first line that lacks a field or has a malformed number, so the
    // caller checks how many variants came back.
    while (lines >> v.name >> v.result >> v.permissions >> v.key) {
        variants.push_back(v);
    }
    return variants;
}

// The objects 1 to 6 of a file opened by the parser, as JSON.
std::vector<std::string> ObjectsOf(CPDF_Parser& parser) {
    std::vector<std::string> objects;
    for (uint32_t objnum = 1; objnum <= 6; ++objnum) {
        objects.push_back(kvtest::PdfValueJson(parser.GetDocument()->GetIndirectObjects().GetIndirectObject(objnum)));
    }
    return objects;
}

using PubKeyHandler = PubKeyFixture;

TEST_F(PubKeyHandler, EveryVariantOpensOrRefusesAsWritten) {
    // Declared ahead of the parsers so that it is destroyed after them.
    kvtest::PdfModules modules;
    kvtest::MemoryFileRead plainFile(ReadFile(s_dir / "plain.pdf"));
    CPDF_Parser plain;
    ASSERT_EQ(plain.OpenFromAccess(&plainFile, 0, 0), PDFPARSE_ERROR_SUCCESS);
    // The objects of the unencrypted file are the reference that every variant that opens must
    // reproduce.
    std::vector<std::string> expected = ObjectsOf(plain);
    std::vector<Variant> variants = ReadManifest(s_dir / "manifest.txt");
    ASSERT_EQ(variants.size(), 12u);
    CountingStore store(m_ours);
    ScopedStore inUse(&store);
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        kvtest::MemoryFileRead file(ReadFile(s_dir / (v.name + ".pdf")));
        CPDF_Parser parser;
        // Reset before each file, because the check at the end of the loop is about this variant's
        // look-ups alone.
        store.lookups = 0;
        ASSERT_EQ(parser.OpenFromAccess(&file, 0, 0), v.result);
        if (v.result != PDFPARSE_ERROR_SUCCESS) {
            continue;
        }
        CPDF_SecurityHandler* handler = parser.GetSecurityHandler();
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->GetPermissions(), static_cast<uint32_t>(v.permissions));
        EXPECT_FALSE(handler->IsOwner());
        EXPECT_EQ(handler->GetStandardHandler(), nullptr);
        int cipher = 0;
        const uint8_t* key = nullptr;
        int keyLength = 0;
        ASSERT_TRUE(handler->GetCryptInfo(cipher, key, keyLength));
        // The "-" of the manifest is turned into an empty string, which is what a key of length 0
        // gives in hex.
        EXPECT_EQ(v.key == "-" ? std::string() : v.key, kvtest::HexOf(key, static_cast<size_t>(keyLength)));
        EXPECT_EQ(ObjectsOf(parser), expected);
        // Identity filters open without asking the store.
        EXPECT_EQ(store.lookups == 0, cipher == PDF_CIPHER_NONE);
    }
}

TEST_F(PubKeyHandler, ForeignStoreRefusesEveryEncryptedVariant) {
    kvtest::PdfModules modules;
    // This store does hold a complete identity, so the refusal comes from the lack of a matching
    // recipient and not from an empty store.
    ScopedStore inUse(&m_other);
    for (const char* name : {"v2-rc4", "v4-aesv2", "v5-aesv3", "v4-clear-metadata"}) {
        kvtest::MemoryFileRead file(ReadFile(s_dir / (std::string(name) + ".pdf")));
        CPDF_Parser parser;
        EXPECT_EQ(parser.OpenFromAccess(&file, 0, 0), PDFPARSE_ERROR_CERT) << name;
    }
}

}  // namespace
