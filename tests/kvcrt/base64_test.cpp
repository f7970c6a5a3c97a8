/*
 * Checks the base64 text encoder against fixed vectors, against the coreutils base64 command on
 * random bytes, and around the longest string it can produce. Encode runs the string form and
 * narrows the result, so tests can compare plain std::string values. The buffer form is called
 * directly, with a null destination to ask for the size and with a real one to see what is
 * written.
 */
#include "kvcrt/kv_extension.h"

#include "support/kv_test_oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Encode(const std::string& bytes, KV_WChar pad = '=') {
    CKV_Base64TextEncoder encoder(pad);
    CKV_WString out;
    // The returned length must agree with the string itself, and the loop below checks that the
    // units are ASCII, so the narrowing cast loses nothing.
    int length = encoder.EncodeToString(CKV_BStringView(bytes.data(), static_cast<int>(bytes.size())), out);
    EXPECT_EQ(length, out.GetLength());
    std::string text;
    for (int i = 0; i < out.GetLength(); ++i) {
        EXPECT_LT(out.CStr()[i], 0x80);
        text.push_back(static_cast<char>(out.CStr()[i]));
    }
    return text;
}

// coreutils' encoder as the oracle; empty when it cannot run.
std::string CoreutilsBase64(const std::string& bytes) {
    // This has to be a writable array, because mkstemp replaces the X characters in place with the
    // name it picked.
    char path[] = "/tmp/kv_base64_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    std::string output;
    // -w0 turns off line wrapping, which would otherwise put newlines into longer output and break
    // the comparison.
    if (!written || !KV_TestRunCommand(std::string("base64 -w0 ") + path, output)) {
        output.clear();
    }
    unlink(path);
    return output;
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Man", "TWFu"},
        {"Ma", "TWE="},   {"M", "TQ=="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Encode(plain), encoded) << plain;
    }
}

TEST(Base64, RandomBuffersMatchCoreutilsWithTheChosenPad) {
    std::mt19937 random(20261219);
    for (int round = 0; round < 40; ++round) {
        std::string bytes(random() % 700, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random());
        }
        std::string expected = CoreutilsBase64(bytes);
        // An empty result means failure only for non-empty input, since encoding no bytes rightly
        // gives no text.
        if (expected.empty() && !bytes.empty()) {
            GTEST_SKIP() << "base64 not available";
        }
        EXPECT_EQ(Encode(bytes), expected);
        for (char& c : expected) {
            c = c == '=' ? '*' : c;
        }
        EXPECT_EQ(Encode(bytes, '*'), expected);
    }
}

TEST(Base64, RequiredLengthAndTheStringLimit) {
    CKV_Base64TextEncoder encoder('=');
    const uint8_t byte = 0;
    struct Case {
        int length;
        int required;
    };
    // 805306362 bytes give 1073741816 units, the longest wide string; one more byte is refused.
    const Case cases[] = {{-1, 0}, {0, 0}, {1, 4}, {3, 4}, {4, 8}, {805306362, 1073741816},
                          {805306363, 0}, {0x7FFFFFFF, 0}};
    for (const Case& c : cases) {
        // The null destination asks for the size alone. Just one source byte exists, so the larger
        // lengths must be answered without reading the source. 805306362 / 3 = 268435454 groups,
        // times 4 units = 1073741816.
        EXPECT_EQ(encoder.EncodeToBuffer(&byte, c.length, nullptr), c.required) << c.length;
    }
}

TEST(Base64, BufferAndStringForms) {
    CKV_Base64TextEncoder encoder('=');
    // These bits split into the six-bit values 62, 63, 62, 63, so the result uses both
    // non-alphanumeric characters of the alphabet.
    const uint8_t bytes[] = {0xFB, 0xFF, 0xBF};
    KV_WChar out[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(encoder.EncodeToBuffer(bytes, 3, out), 4);
    EXPECT_TRUE(std::u16string(out, 5) == u"+/+/#");  // nothing written past the result

    // An empty source leaves the out string as it was; otherwise it is replaced.
    CKV_WString text(u"old");
    EXPECT_EQ(encoder.EncodeToString(CKV_BStringView(), text), 0);
    EXPECT_TRUE(std::u16string(text.CStr()) == u"old");
    EXPECT_EQ(encoder.EncodeToString(CKV_BStringView("\x01", 1), text), 4);
    EXPECT_TRUE(std::u16string(text.CStr()) == u"AQ==");
}
