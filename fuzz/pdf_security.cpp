// The security set-up over a small encrypted file whose Encrypt dictionary, encrypted string and
// stream body come from the input: open with a password, decrypt every object (the same through
// a reader as over the bytes in memory), and for a crypto handler that was made, encrypt the body
// and decrypt it back.
//
// Input: one byte choosing the password ("", "user", "owner"), then the dictionary text, the
// string bytes and the stream bytes, separated by NUL bytes (missing parts are empty).
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_parser.h"
#include "pdf_dump.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Objects 1 to 7 with a classic table; 4 is the stream, 5 holds the string, 7 the dictionary.
std::string EncryptedFile(const std::string& encrypt, const std::string& text, const std::string& body) {
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream",
        "<< /Title <" + kvtest::HexOf(text) + "> >>",
        "<< /Type /Metadata /Subtype /XML /Length 0 >>\nstream\n\nendstream",
        encrypt,
    };
    return kvtest::ClassicPdfFile(
        objects, "/Root 1 0 R /Info 5 0 R /Encrypt 7 0 R /ID [<0123456789abcdef0011223344556677> "
                 "<0123456789abcdef0011223344556677>]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kvtest::PdfModules modules;
    if (size == 0) {
        return 0;
    }
    static const char* const kPasswords[] = {"", "user", "owner"};
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string parts[3];
    for (int i = 0; i < 3; ++i) {
        size_t end = i < 2 ? rest.find('\0') : std::string::npos;
        parts[i] = rest.substr(0, end);
        rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    }
    const std::string bytes = EncryptedFile(parts[0], parts[1], parts[2]);
    kvtest::MemoryFileRead file(bytes);
    CPDF_Parser parser;
    CPDF_Parser inMemory;
    parser.SetPassword(kPasswords[data[0] % 3]);
    inMemory.SetPassword(kPasswords[data[0] % 3]);
    const int opened = parser.OpenFromAccess(&file, 0, 0);
    if (opened != inMemory.OpenFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<uint32_t>(bytes.size()), 0)) {
        std::abort();  // the two ways of reading the same bytes disagree
    }
    if (opened != PDFPARSE_ERROR_SUCCESS) {
        return 0;
    }
    CPDF_Document* doc = parser.GetDocument();
    for (uint32_t n = 1; n < parser.GetXRefSize(); ++n) {
        if (kvtest::PdfValueJson(doc->GetIndirectObjects().GetIndirectObject(n)) !=
            kvtest::PdfValueJson(inMemory.GetDocument()->GetIndirectObjects().GetIndirectObject(n))) {
            std::abort();
        }
    }
    if (CPDF_CryptoHandler* crypto = parser.GetSyntax().GetCryptoHandler()) {
        const std::string& body = parts[2];
        uint32_t room = crypto->EncryptGetSize(4, 0, reinterpret_cast<const uint8_t*>(body.data()),
                                               static_cast<uint32_t>(body.size()));
        std::string encrypted(room, '\0');
        if (!crypto->EncryptContent(4, 0, reinterpret_cast<const uint8_t*>(body.data()),
                                    static_cast<uint32_t>(body.size()), reinterpret_cast<uint8_t*>(encrypted.data()),
                                    room)) {
            std::abort();
        }
        CKV_BString text(reinterpret_cast<const uint8_t*>(encrypted.data()), static_cast<int>(room));
        crypto->DecryptInPlace(4, 0, text);
        if (text.GetLength() != static_cast<int>(body.size()) ||
            std::memcmp(text.GetPtr(), body.data(), body.size()) != 0) {
            std::abort();  // encryption and decryption disagree
        }
    }
    return 0;
}
