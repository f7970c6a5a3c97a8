/*
 * Checks conversion between UTF-8 and UTF-16 in both directions. Valid text is compared with the
 * output of Python's encoder, while malformed input is compared with tables written by hand, since
 * the reader is more tolerant than a strict decoder. The helpers convert library strings to
 * standard ones by length, so zero units and zero bytes take part in the comparisons. The last two
 * tests drive the reader byte by byte and cover input whose length is not given.
 */
#include "kvcrt/kv_basic_utf.h"

#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::u16string Units(const CKV_WString& string) {
    return std::u16string(string.CStr(), static_cast<size_t>(string.GetLength()));
}

std::string Bytes(const CKV_BString& string) {
    return std::string(string.CStr(), static_cast<size_t>(string.GetLength()));
}

std::u16string ReadUtf8(const std::string& bytes) {
    return Units(CKV_WString::FromUTF8(bytes.data(), static_cast<int>(bytes.size())));
}

std::string WriteUtf8(const std::u16string& units) {
    return Bytes(UTF8_EncodeWide(units.data(), static_cast<int>(units.size())));
}

// Python's encoder as the oracle: "PY-EXPRESSION" evaluated to a str, printed as UTF-8 hex and UTF-16LE hex.
bool PythonEncodings(const std::string& expression, std::string& utf8, std::u16string& utf16) {
    // Seeding the generator makes the random text the same in every run. Python prints two lines,
    // first the UTF-8 bytes and then the UTF-16 units, both in hex so that the text passes through
    // the console unchanged.
    std::string command = KV_TestPython() + " -c \"import random; random.seed(20261219); t = " + expression +
                          "; print(t.encode('utf-8').hex()); print(t.encode('utf-16le').hex())\"";
    std::string output;
    if (!KV_TestRunCommand(command, output)) {
        return false;
    }
    size_t newline = output.find('\n');
    // Output without a line break cannot hold both encodings, so it counts as a failed run.
    if (newline == std::string::npos) {
        return false;
    }
    utf8 = KV_TestFromHex(output.substr(0, newline));
    utf16 = KV_TestUnitsFromUtf16le(KV_TestFromHex(output.substr(newline + 1)));
    return true;
}

}  // namespace

// Every scalar value of the BMP and a spread of the supplementary planes, against Python.
TEST(Utf8, MatchesPythonOnValidText) {
    // The first text leaves out the surrogates because Python refuses to encode them. The second
    // takes every 61st code point above the BMP, about 17000 characters. The third mixes sequences
    // of one to four bytes.
    const char* texts[] = {
        "''.join(chr(c) for c in range(0x10000) if not 0xD800 <= c < 0xE000)",
        "''.join(chr(c) for c in range(0x10000, 0x110000, 61))",
        "''.join(chr(random.choice([random.randrange(0x80), random.randrange(0x800), random.randrange(0xD800), "
        "random.randrange(0x10000, 0x110000)])) for _ in range(20000))",
    };
    for (const char* text : texts) {
        std::string utf8;
        std::u16string utf16;
        if (!PythonEncodings(text, utf8, utf16)) {
            GTEST_SKIP() << "python3 not available";
        }
        ASSERT_FALSE(utf8.empty());
        // Comparing inside EXPECT_TRUE makes a failure print the expression and not two very long
        // strings.
        EXPECT_TRUE(WriteUtf8(utf16) == utf8) << text;
        EXPECT_TRUE(ReadUtf8(utf8) == utf16) << text;
    }
}

// The reader keeps the tolerance stored profile files rely on.
TEST(Utf8, ReaderToleratesWhatEarlierWritersProduced) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string units;
    };
    // Payload bits are joined without a check for the shortest form: E0 80 AF gives 0, 0 and 0x2F,
    // which is "/". The five-byte case gives 0x100000 + 0xF000 + 0xFFF = 0x10FFFF and is kept; F4
    // 90 80 80 gives 0x110000 and is dropped. A plain byte or new lead abandons the pending
    // sequence and is read itself, whereas FE and FF are skipped without ending it.
    const Case cases[] = {
        {"mixed widths", "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"A\u00E9\u20AC\U0001F600"},
        {"overlong zero", std::string("\xC0\x80", 2), std::u16string(1, u'\0')},
        {"overlong slash", "\xE0\x80\xAF", u"/"},
        {"plain zero byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"encoded surrogate", "\xED\xA0\xBD", {char16_t(0xD83D)}},
        {"above the last code point", "\xF4\x90\x80\x80", u""},
        {"five-byte form of U+10FFFF", "\xF8\x84\x8F\xBF\xBF", u"\U0010FFFF"},
        {"six-byte form above the range", "\xFC\x84\x80\x80\x80\x80", u""},
        {"cut short by a plain byte", "\xE2\x82\x41", u"A"},
        {"cut short by a new lead", "\xE2\x82\xC3\xA9", u"\u00E9"},
        {"cut short by the end", "x\xF0\x9F\x98", u"x"},
        {"stray continuation", "\x80\xBF" "a", u"a"},
        {"FE and FF inside a sequence", "\xE2\xFE\x82\xFF\xAC", u"\u20AC"},
        {"FE and FF alone", "\xFE\xFF", u""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(ReadUtf8(c.bytes) == c.units) << c.name;
    }
}

TEST(Utf8, WriterDropsUnpairedHighSurrogates) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string bytes;
    };
    // A high surrogate takes the next unit with it, and if that is no low surrogate both are
    // dropped: D83D, A, B leaves "B". In the third case the two high ones go together, so DE00
    // stands alone and is written as the three bytes ED B8 80.
    const Case cases[] = {
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"high then plain unit", {char16_t(0xD83D), u'A', u'B'}, "B"},
        {"high then high", {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xED\xB8\x80"},
        {"high at the end", {u'a', char16_t(0xDBFF)}, "a"},
        {"lone low", {char16_t(0xDE00)}, "\xED\xB8\x80"},
        {"zero unit", std::u16string(1, u'\0'), std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteUtf8(c.units), c.bytes) << c.name;
    }
}

TEST(Utf8, ReaderClearAndManualCodePoints) {
    CKV_UTF8Reader reader;
    reader.InputByte(0xE2);
    reader.InputByte(0x82);
    reader.Clear();
    reader.InputByte(0xAC);  // the pending sequence is gone: a stray continuation
    // Becomes a surrogate pair: 0x10437 - 0x10000 = 0x437, whose upper part 1 gives D801 and whose
    // low ten bits 0x37 give DC37.
    reader.AppendCodePoint(0x10437);
    // One past the last code point, so nothing is added; the zero after it is a valid unit and is
    // kept.
    reader.AppendCodePoint(0x110000);
    reader.AppendCodePoint(0);
    EXPECT_TRUE(Units(reader.GetResult()) == (std::u16string{0xD801, 0xDC37, 0}));
}

TEST(Utf8, StringConversionsAndNullTerminatedInput) {
    CKV_WString text(u"\u00C5ngstr\u00F6m \u20AC");
    CKV_BString utf8 = text.ToUTF8();
    EXPECT_EQ(Bytes(utf8), "\xC3\x85ngstr\xC3\xB6m \xE2\x82\xAC");
    // Without a length the input is read up to its terminating zero; the -1 below asks for the
    // same.
    EXPECT_TRUE(Units(CKV_WString::FromUTF8(utf8.CStr())) == Units(text));
    EXPECT_EQ(Bytes(UTF8_EncodeWide(u"ab", -1)), "ab");
    EXPECT_EQ(UTF8_EncodeWString(CKV_WString()).GetLength(), 0);
    EXPECT_EQ(CKV_WString::FromUTF8("").GetLength(), 0);
}
