/*
 * Checks the text form in which a registry key is stored: writing it, reading it back, and
 * refusing damaged input. The helpers build UTF-16LE bytes with a byte-order mark, so test texts
 * can be written as ordinary literals. The writing test pins the output byte for byte and then
 * parses it again, the reading test covers looser text that the writer does not produce, and the
 * last test shows which error code each kind of damage gives.
 */
#include "kvplatform/kv_reg_file.h"
#include "kvplatform/kv_registry.h"

#include "platform_test_util.h"
#include "support/kv_test_oracle.h"

#include <gtest/gtest.h>

namespace {

KV_DWORD Parse(std::u16string_view text, KV_RegKeyFile& file) {
    std::vector<uint8_t> bytes = Utf16LeWithBom(text);
    return KV_ParseRegFile(bytes.data(), bytes.size(), file);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    return std::vector<uint8_t>(list.begin(), list.end());
}

// Builds the data of a string value: UTF-16LE without the byte-order mark, followed by a two-byte
// terminator. "a" becomes 61 00 00 00.
std::vector<uint8_t> Sz(std::u16string_view text) {
    std::vector<uint8_t> bytes = Utf16LeWithBom(text);
    bytes.erase(bytes.begin(), bytes.begin() + 2);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// The UTF-8 form of UTF-16LE bytes with BOM, for readable failures (Python decodes them).
std::string ToUtf8(const std::vector<uint8_t>& bytes) {
    // Python reads the bytes from a file in a folder of its own, which is removed with everything
    // in it on return.
    TempFolder dir;
    std::string in = dir / "in";
    PutFile(in, std::string(bytes.begin(), bytes.end()));
    std::string command = "python3 -c \"import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read()"
                          ".decode('utf-16').encode('utf-8', 'surrogatepass'))\" " + in;
    std::string out;
    KV_TestRunCommandStatus(command, out);
    return out;
}

// Header, blank line and key line that the tests put values after. Turning it into a u16string
// drops the literal's terminating zero, so text can be appended directly.
constexpr char16_t kHead[] = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\K]\r\n";

}  // namespace

// The exact text a key's values are written as, in the form a registry editor imports.
TEST(RegFile, WritesTheRegistryEditorForm) {
    std::vector<uint8_t> longBinary;
    for (int i = 0; i < 40; ++i) {
        // Products above 255 wrap to one byte: i = 29 gives 261, stored as 05. All 40 bytes
        // differ, so a lost or swapped one shows in the text.
        longBinary.push_back(static_cast<uint8_t>(i * 9));
    }
    KV_RegKeyFile file;
    file.keyPath = u"HKEY_LOCAL_MACHINE\\Software\\K";
    file.values = {
        {u"", KV_REG_SZ, Sz(u"default")},
        {u"watermark", KV_REG_DWORD, Bytes({1, 0, 0, 0})},
        {u"Quote \"q\" \\b", KV_REG_SZ, Sz(u"C:\\dir \"x\" \u00E9")},
        {u"lines", KV_REG_SZ, Sz(u"a\r\n")},
        {u"unterminated", KV_REG_SZ, Bytes({'a', 0})},
        {u"short dword", KV_REG_DWORD, Bytes({7})},
        {u"empty", KV_REG_BINARY, {}},
        {u"multi", KV_REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 0, 0})},
        {u"bin", KV_REG_BINARY, longBinary},
    };
    // The quoted and dword forms are used where they can carry the data exactly. Text with line
    // breaks, a string without its terminator and a one-byte dword fall back to hex with the type
    // number, so nothing is altered. Plain binary needs no number. The long value breaks after 23
    // bytes: 10 characters of name and prefix, 69 of digits and commas and the backslash make 80,
    // and the other 17 bytes follow on an indented line.
    std::u16string expected = std::u16string(kHead) +
        u"@=\"default\"\r\n"
        u"\"watermark\"=dword:00000001\r\n"
        u"\"Quote \\\"q\\\" \\\\b\"=\"C:\\\\dir \\\"x\\\" \u00E9\"\r\n"
        u"\"lines\"=hex(1):61,00,0d,00,0a,00,00,00\r\n"
        u"\"unterminated\"=hex(1):61,00\r\n"
        u"\"short dword\"=hex(4):07\r\n"
        u"\"empty\"=hex:\r\n"
        u"\"multi\"=hex(7):61,00,00,00,00,00\r\n"
        u"\"bin\"=hex:00,09,12,1b,24,2d,36,3f,48,51,5a,63,6c,75,7e,87,90,99,a2,ab,b4,bd,c6,\\\r\n"
        u"  cf,d8,e1,ea,f3,fc,05,0e,17,20,29,32,3b,44,4d,56,5f\r\n"
        u"\r\n";
    std::vector<uint8_t> written = KV_FormatRegFile(file);
    ASSERT_GE(written.size(), 2u);
    // Compared as UTF-8 first because a mismatch then prints as readable text; the byte comparison
    // after it is the strict one.
    EXPECT_EQ(ToUtf8(written), ToUtf8(Utf16LeWithBom(expected)));
    EXPECT_EQ(written, Utf16LeWithBom(expected));

    KV_RegKeyFile back;
    std::vector<uint8_t> bytes = KV_FormatRegFile(file);
    ASSERT_EQ(KV_ParseRegFile(bytes.data(), bytes.size(), back), 0u);
    // The values come back with their types and bytes intact, including the strings and the dword
    // that had to be written as hex.
    EXPECT_EQ(back, file);
}

TEST(RegFile, ReadsWhatEditorsWrite) {
    KV_RegKeyFile file;
    // Reading is more lenient than writing: bare line feeds after a header with CR LF, a comment
    // line, hex digits in either case, and blanks around the commas and before a continued line.
    // An empty quoted name means the default value, just as @ does. Type b is 11, a QWORD, and its
    // four bytes are kept as they are although a full one has eight.
    std::u16string text = std::u16string(kHead) +
        u"; a comment\n"
        u"\"A\"=dword:FfFf\n"
        u"\"\"=\"default by empty name\"\n"
        u"\"B\"=hex(b):01, 02,\\\n"
        u"    03 ,04\n";
    ASSERT_EQ(Parse(text, file), 0u);
    EXPECT_EQ(file.keyPath, u"HKEY_LOCAL_MACHINE\\Software\\K");
    ASSERT_EQ(file.values.size(), 3u);
    EXPECT_EQ(file.values[0], (KV_RegValue{u"A", KV_REG_DWORD, Bytes({0xFF, 0xFF, 0, 0})}));
    EXPECT_EQ(file.values[1], (KV_RegValue{u"", KV_REG_SZ, Sz(u"default by empty name")}));
    EXPECT_EQ(file.values[2], (KV_RegValue{u"B", KV_REG_QWORD, Bytes({1, 2, 3, 4})}));
}

TEST(RegFile, RefusesDamagedText) {
    std::u16string head = kHead;
    // KV_ERROR_BADDB means that the text is not recognised as this format at all;
    // KV_ERROR_REGISTRY_CORRUPT means that the first line is right but something after it is not.
    // A header without a key is accepted. Names repeat without regard to case, so "a" and "A"
    // clash, as do @ and an empty quoted name. Deletions, a second key, escapes other than a quote
    // or backslash, and a hex list ending in a comma are refused.
    struct Case {
        std::u16string text;
        KV_DWORD code;
    } cases[] = {
        {u"Windows Registry Editor Version 5.00\r\n", 0},
        {u"REGEDIT4\r\n", KV_ERROR_BADDB},
        {u"", KV_ERROR_BADDB},
        {u"Windows Registry Editor Version 5.0\r\n", KV_ERROR_BADDB},
        {u"Windows Registry Editor Version 5.00\r\n\"a\"=dword:1\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"[HKEY_LOCAL_MACHINE\\Other]\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"[-HKEY_LOCAL_MACHINE\\Other]\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"[HKEY_LOCAL_MACHINE\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=dword:1\r\n\"A\"=dword:2\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"@=dword:1\r\n\"\"=dword:2\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=-\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=dword:123456789\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=dword:\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=dword:1 x\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=\"b\\n\"\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=\"unterminated\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a=\"b\"\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=hex:1,02\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=hex:01,\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=hex:01,\\\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=hex:01\\\r\n  02\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=hex(123456789):01\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"a\"=\"x\r\"\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"a=\"x\"\r\n", KV_ERROR_REGISTRY_CORRUPT},
        {head + u"\"" + std::u16string(16384, u'n') + u"\"=dword:1\r\n", KV_ERROR_REGISTRY_CORRUPT},
    };
    for (const Case& c : cases) {
        KV_RegKeyFile file;
        EXPECT_EQ(Parse(c.text, file), c.code) << std::string(c.text.begin() + 36, c.text.end());
        // Several cases hold a good value before the damage, such as the first of two equal names;
        // it must not be left in the result of a failed parse.
        if (c.code != 0) {
            EXPECT_TRUE(file.values.empty());
        }
    }
    KV_RegKeyFile file;
    // One extra byte makes the length odd, so the data cannot be whole UTF-16 units.
    std::vector<uint8_t> odd = Utf16LeWithBom(head);
    odd.push_back(0);
    EXPECT_EQ(KV_ParseRegFile(odd.data(), odd.size(), file), KV_ERROR_BADDB);
    // Drops the extra byte again along with the mark, so the length is even and the missing
    // byte-order mark is the one reason left for the refusal.
    std::vector<uint8_t> noBom(odd.begin() + 2, odd.end() - 1);
    EXPECT_EQ(KV_ParseRegFile(noBom.data(), noBom.size(), file), KV_ERROR_BADDB);
}
