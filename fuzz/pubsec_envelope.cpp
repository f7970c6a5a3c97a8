// The public-key security set-up over a fixed AESV2 file whose Recipients come from the input,
// against a store holding one test certificate and key: the input is split at each "\n--\n" into
// the recipient blobs, each blob is also opened on its own, and an opened file is read whole.
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_parser.h"
#include "kvplatform/kv_pubkey.h"
#include "pdf_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A throw-away pair made for this target only.
const char kTestPair[] = R"(-----BEGIN CERTIFICATE-----
MIIB/DCCAWWgAwIBAgIUVtqnDI6M15ZgHNnq+nemVMTs25cwDQYJKoZIhvcNAQEL
BQAwDzENMAsGA1UEAwwEZnV6ejAgFw0yNjEyMTkxMDExMDdaGA8yMTI2MTEyNTEw
MTEwN1owDzENMAsGA1UEAwwEZnV6ejCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkC
gYEArBqnw+d1dRiD4OBTpaESa1Toz1+fwsl6qF3IjpGV5kaPaHSRoKW3hXJKgohy
G2DLK1j6H4l0cB9vRemqhBR8yjFWa256dfOEX3QCZD1nbv22dZnn028KZDUZn+MD
2ii6frIibViGtjWoqffzeMRdkh0v93lGwpbKvq2cO4QSEb8CAwEAAaNTMFEwHQYD
VR0OBBYEFNC+XVam5xRtQH8oIhFHmuPD93SRMB8GA1UdIwQYMBaAFNC+XVam5xRt
QH8oIhFHmuPD93SRMA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADgYEA
CCTVV6tnm8tMnIeP70ZgVkOp3nSB4XSeWSzYnuWyM99WZOaG5CcIP0AvzmLoznB+
m2xuszUFkKoUCsDywelLUjO3L4oRnLVKY6qxFHYLq5wRpwmcGkH9NZmGba6AE7JF
Y5kttKaZtJF6Q5qnqlGTphaxpYFc59FoQf+TtZVnubE=
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBAKwap8PndXUYg+Dg
U6WhEmtU6M9fn8LJeqhdyI6RleZGj2h0kaClt4VySoKIchtgyytY+h+JdHAfb0Xp
qoQUfMoxVmtuenXzhF90AmQ9Z279tnWZ59NvCmQ1GZ/jA9ooun6yIm1YhrY1qKn3
83jEXZIdL/d5RsKWyr6tnDuEEhG/AgMBAAECgYEAnkUhFSLNPLMfzHTf18iJtNTw
CI0K0coRl7YvUxUFgjBPf6L7rX3YiMszRFmQficEkEeSNeBliRsPbH7XhgGFQ7YN
IrPhazSJl4g7sFyOn3L+lC2QSp/UE4FvblImehdLmxYKaTewlCjloI+xe2JJ69tH
y5qaHtDVnJQ/Or6dI6ECQQDSDFIDTc7oMx9CvfM36Ghm1GjiInifcndaIDNkDLLq
udbVWE9X97TzgQ00C3f/bptNkFbLX6qhhVnK4HOA9tgvAkEA0cFK+tddN2muyvVJ
68omMGeceDUeDWolrHRhe9CHVCJLlq4t8oRPXsSDbC4PCKS9ks2lmthEgeHwQDQK
QA9rcQJALrq29C03PslAxyRjG6kEsPvIaaaply9sBgzr4fJBS58UgFopLLTa+OFZ
Ap8ajyUYP+VAqfYai9yS4WOVzrcb2QJBAKqRQVS7vtypvu7iCkuIZgekqbOClj6Y
W6xiM0eI6hM7lDYiy9BTUWuh57EXvzfrJxFy00EYrpTj0weSiedP4rECQCT7VrV1
suopmiC4TI6vuhK7wEqtb37UL0yfvP8UOZw1NKRnsuXm67Qmz6V/Hd0pD3Usc3Kv
70S/Se8VGjGeEUs=
-----END PRIVATE KEY-----
)";

std::string EncryptedFile(const std::vector<std::string>& blobs) {
    std::string recipients;
    for (const std::string& blob : blobs) {
        recipients += "<" + kvtest::HexOf(blob) + ">";
    }
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length 32 >>\nstream\n0123456789abcdef0123456789abcdef\nendstream",
        "<< /Title <00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff> >>",
        "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 2 /Length 128 /StmF /DefaultCryptFilter "
        "/StrF /DefaultCryptFilter /CF << /DefaultCryptFilter << /CFM /AESV2 /Length 16 /Recipients [" +
            recipients + "] >> >> >>",
    };
    return kvtest::ClassicPdfFile(
        objects, "/Root 1 0 R /Info 5 0 R /Encrypt 6 0 R");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kvtest::PdfModules modules;
    static PubKey_MemoryCertStore* store = [] {
        auto* made = new PubKey_MemoryCertStore;
        if (made->Add(kTestPair, sizeof(kTestPair) - 1) != 1) {
            std::abort();
        }
        PubKey_SetCertStore(made);
        return made;
    }();
    (void)store;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> blobs;
    for (size_t start = 0;;) {
        size_t end = input.find("\n--\n", start);
        blobs.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos || blobs.size() == 8) {
            break;
        }
        start = end + 4;
    }
    for (const std::string& blob : blobs) {
        uint8_t content[24];
        uint32_t length = sizeof(content);
        if (PubKey_DecryptEnvelope(reinterpret_cast<const uint8_t*>(blob.data()), static_cast<uint32_t>(blob.size()),
                                   content, length) &&
            length > sizeof(content)) {
            std::abort();
        }
    }
    kvtest::MemoryFileRead file(EncryptedFile(blobs));
    CPDF_Parser parser;
    if (parser.OpenFromAccess(&file, 0, 0) != PDFPARSE_ERROR_SUCCESS) {
        return 0;
    }
    CPDF_Document* doc = parser.GetDocument();
    for (uint32_t n = 1; n < parser.GetXRefSize(); ++n) {
        (void)kvtest::PdfValueJson(doc->GetIndirectObjects().GetIndirectObject(n));
    }
    return 0;
}
