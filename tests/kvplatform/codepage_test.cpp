/*
 * Checks conversion between code page bytes and UTF-16 units in both directions, partly against
 * Python's codecs and partly against literal tables. Decode and Encode ask for the size first and
 * then convert into a buffer of exactly that size, so tests that use them also exercise the
 * two-call protocol. The comparisons with Python exchange data as hex text and are skipped when
 * the command fails, while the literal tables need no Python. The ANSI code page can be changed
 * through an environment variable, which is state shared by the whole process.
 */
#include "kvplatform/kv_codepage.h"

#include "platform_test_util.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The byte count is passed explicitly, so zero bytes inside the input are converted like others
// and no terminator is added. A size of 0 returns an empty string; that covers empty input and an
// unsupported code page alike.
std::u16string Decode(unsigned codePage, const std::string& bytes) {
    int size = KV_MultiByteToWideChar(codePage, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string units(static_cast<size_t>(size), u'\0');
    if (size > 0) {
        EXPECT_EQ(KV_MultiByteToWideChar(codePage, bytes.data(), static_cast<int>(bytes.size()), units.data(), size),
                  size);
    }
    return units;
}

// The size is in bytes and can exceed the number of units: U+3042 in code page 932 is one unit and
// two bytes.
std::string Encode(unsigned codePage, const std::u16string& units) {
    int size = KV_WideCharToMultiByte(codePage, units.data(), static_cast<int>(units.size()), nullptr, 0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0) {
        EXPECT_EQ(KV_WideCharToMultiByte(codePage, units.data(), static_cast<int>(units.size()), bytes.data(), size),
                  size);
    }
    return bytes;
}

}  // namespace

TEST(CodePage, AnsiCodePageIsWindows1252WhateverTheLocale) {
    EXPECT_EQ(KV_GetACP(), 1252u);
    const std::string euro = "\x80";
    EXPECT_EQ(Decode(KV_CP_ACP, euro), u"\u20AC");
    EXPECT_EQ(Encode(KV_CP_ACP, u"\u20AC\u00E9"), "\x80\xE9");
}

// The setting names another ANSI code page; unknown or malformed values keep 1252.
TEST(CodePage, AnsiCodePageSetting) {
    // The setenv calls below affect the whole process, so the guard is created before the first of
    // them.
    ScopedEnv restore("KV_ANSI_CODEPAGE", nullptr);
    struct {
        const char* value;
        unsigned codePage;
    } rows[] = {{"936", 936}, {"950", 950}, {"1251", 1251}, {"1252", 1252}, {"", 1252},
                {"437", 1252}, {"936x", 1252}, {"-936", 1252}};
    for (const auto& row : rows) {
        setenv("KV_ANSI_CODEPAGE", row.value, 1);
        // The value changes between rows, so this also requires the variable to be read on each
        // call and not remembered from the first.
        EXPECT_EQ(KV_GetACP(), row.codePage) << row.value;
    }
    setenv("KV_ANSI_CODEPAGE", "936", 1);
    // Four bytes become two characters, which shows that KV_CP_ACP follows the setting into a
    // double-byte page and that the answer of KV_GetACP is not all that changes.
    EXPECT_EQ(Decode(KV_CP_ACP, "\xCB\xCE\xCC\xE5"), u"\u5B8B\u4F53");
}

// The whole byte table and every BMP unit against Python's cp1252 codec.
TEST(CodePage, Windows1252MatchesPythonCodec) {
    // Python prints two lines of hex: the 256 decoded bytes, then one byte for each unit from 0 to
    // 0xFFFF. A unit it cannot encode, surrogates included, becomes a question mark, so the
    // position in the second line is the unit's value.
    std::string output;
    if (!KV_TestRunCommand(KV_TestPython() + " -c \"import sys\n"
                   "d=[bytes([b]).decode('cp1252','replace') for b in range(256)]\n"
                   "print(''.join(d).encode('utf-16le').hex())\n"
                   "e=[]\n"
                   "for u in range(0x10000):\n"
                   "  try: e.append(chr(u).encode('cp1252'))\n"
                   "  except (UnicodeEncodeError,UnicodeDecodeError): e.append(b'?')\n"
                   "print(b''.join(e).hex())\"",
                   output)) {
        GTEST_SKIP() << "python3 not available";
    }
    size_t newline = output.find('\n');
    std::u16string table = KV_TestUnitsFromUtf16le(KV_TestFromHex(output.substr(0, newline)));
    std::string encoded = KV_TestFromHex(output.substr(newline + 1));
    ASSERT_EQ(table.size(), 256u);
    ASSERT_EQ(encoded.size(), 0x10000u);

    // Python leaves five bytes unassigned; the system maps them to the C1 control of the same value.
    const int unassigned[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    for (int b : unassigned) {
        // The replacement is confirmed before it is overwritten, so the exception covers only
        // bytes that Python really leaves unassigned.
        EXPECT_EQ(table[b], u'\uFFFD');
        table[b] = static_cast<char16_t>(b);
        // The second table is indexed by unit, so entry 0x81 belongs to U+0081 and must give back
        // the byte 0x81.
        encoded[b] = static_cast<char>(b);
    }
    std::string allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(Decode(1252, allBytes), table);

    std::u16string allUnits;
    // The counter is an int because a 16-bit one would wrap to 0 before reaching 0x10000. In this
    // order U+DBFF stands directly before U+DC00 and forms a valid pair with it, which must still
    // give two question marks or the positions would shift.
    for (int u = 0; u < 0x10000; ++u) {
        allUnits.push_back(static_cast<char16_t>(u));
    }
    std::string ours = Encode(1252, allUnits);
    ASSERT_EQ(ours.size(), encoded.size());
    for (size_t u = 0; u < ours.size(); ++u) {
        ASSERT_EQ(ours[u], encoded[u]) << "unit " << std::hex << u;
    }
}

// Random texts of the double-byte code pages against Python's cp932/cp936/cp949/cp950 codecs.
TEST(CodePage, CjkCodePagesMatchPythonCodecs) {
    std::string output;
    std::string script = KV_TestSourceDir() + "/tests/kvplatform/codepage_oracle.py";
    if (!KV_TestRunCommand(KV_TestPython() + " " + script + " 20261219 300", output)) {
        GTEST_SKIP() << "python3 not available";
    }
    int lines = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        std::string line = output.substr(start, end - start);
        // The last line may lack a newline; moving to the end of the output then finishes the
        // loop.
        start = end == std::string::npos ? output.size() : end + 1;
        unsigned codePage = 0;
        // The width 255 in the format leaves one byte for the terminator that sscanf adds.
        char bytesHex[256], unitsHex[256];
        ASSERT_EQ(std::sscanf(line.c_str(), "%u %255s %255s", &codePage, bytesHex, unitsHex), 3) << line;
        std::string bytes = KV_TestFromHex(bytesHex);
        std::u16string units = KV_TestUnitsFromUtf16le(KV_TestFromHex(unitsHex));
        // Each text is checked both ways, so the oracle has to supply texts that survive the round
        // trip.
        EXPECT_EQ(Decode(codePage, bytes), units) << codePage << " " << bytesHex;
        EXPECT_EQ(Encode(codePage, units), bytes) << codePage << " " << unitsHex;
        ++lines;
    }
    // Four code pages with 300 texts each. Without this count, empty or shortened output would
    // pass.
    EXPECT_EQ(lines, 4 * 300);
}

TEST(CodePage, InvalidSequencesAreSubstitutedAndConversionGoesOn) {
    struct Case {
        unsigned codePage;
        std::string bytes;
        std::u16string units;
    };
    // A bad lead byte is replaced alone and the byte after it is read again: 0x81, space, A gives
    // U+FFFD, space, A. In the 1200 rows an unpaired surrogate passes unchanged and an odd last
    // byte becomes U+FFFD. The split literal before B keeps that letter out of the hex escape.
    const Case cases[] = {
        {932, "\x81 A", u"\uFFFD A"},        // lead byte with a byte that cannot follow it
        {932, "A\x81", u"A\uFFFD"},          // lead byte cut off by the end
        {932, "\x80\xA0\xFD\xFE\xFF", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},  // single bytes of the system's table
        {936, "\x80", u"\u20AC"},
        {936, "\xB0\xA1\xFF", u"\u554A\uFFFD"},
        {949, "\xB0\xA1" "B", u"\uAC00B"},
        {950, "\xA4\x40\xFFx", u"\u4E00\uFFFDx"},
        {1200, std::string("A\0\x3D\xD8", 4), {u'A', char16_t(0xD83D)}},
        {1200, std::string("A\0B", 3), u"A\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.codePage, c.bytes), c.units) << c.codePage;
    }
}

TEST(CodePage, UnitsOutsideTheCodePageBecomeQuestionMarks) {
    struct Case {
        unsigned codePage;
        std::u16string units;
        std::string bytes;
    };
    // Substitution works by unit and not by character, so U+1F600, a surrogate pair, gives two
    // question marks. Code page 1200 writes the low byte first: U+4E00 becomes 0x00 0x4E.
    const Case cases[] = {
        {1252, u"a\u4E00b\u0100", "a?b?"},
        {1252, u"\U0001F600", "??"},
        {932, u"\u3042\u00E9", "\x82\xA0?"},
        {932, u"x\U0001F600y", "x??y"},
        {936, {char16_t(0xD800), u'z'}, "?z"},  // lone high surrogate
        {949, {char16_t(0xDC00)}, "?"},     // lone low surrogate
        {1200, u"A\u4E00", std::string("A\0\0\x4E", 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.codePage, c.units), c.bytes) << c.codePage;
    }
}

TEST(CodePage, SizeProtocol) {
    char16_t units[8] = {};
    char bytes[8] = {};
    // Size queries, exact fits and too small outputs.
    EXPECT_EQ(KV_MultiByteToWideChar(1252, "abc", 3, nullptr, 0), 3);
    // A size of 0 makes this a query even though a buffer is given.
    EXPECT_EQ(KV_MultiByteToWideChar(1252, "abc", 3, units, 0), 3);
    EXPECT_EQ(KV_MultiByteToWideChar(1252, "abc", 3, units, 3), 3);
    // One unit too few gives 0, not the number that would have fitted.
    EXPECT_EQ(KV_MultiByteToWideChar(1252, "abc", 3, units, 2), 0);
    EXPECT_EQ(KV_WideCharToMultiByte(932, u"\u3042", 1, nullptr, 0), 2);
    // The character needs two bytes, so one byte of room is a failure as well.
    EXPECT_EQ(KV_WideCharToMultiByte(932, u"\u3042", 1, bytes, 1), 0);
    // A negative count converts up to and including the terminating zero.
    EXPECT_EQ(KV_MultiByteToWideChar(1252, "ab", -1, units, 8), 3);
    // The explicit length brings the converted zero into the comparison; without it the string
    // would end at "ab".
    EXPECT_EQ(std::u16string(units, 3), std::u16string(u"ab\0", 3));
    EXPECT_EQ(KV_WideCharToMultiByte(1252, u"ab", -1, bytes, 8), 3);
    EXPECT_EQ(std::string(bytes, 3), std::string("ab\0", 3));
    // Failures answer 0.
    EXPECT_EQ(KV_MultiByteToWideChar(1252, "", 0, units, 8), 0);
    EXPECT_EQ(KV_MultiByteToWideChar(1252, nullptr, 3, units, 8), 0);
    EXPECT_EQ(KV_MultiByteToWideChar(1252, "abc", 3, units, -1), 0);
    // Code page 437 here and 65001 below are not supported by these calls, and the answer is 0
    // with no fallback to the ANSI page.
    EXPECT_EQ(KV_MultiByteToWideChar(437, "abc", 3, units, 8), 0);
    EXPECT_EQ(KV_WideCharToMultiByte(65001, u"abc", 3, bytes, 8), 0);
    EXPECT_EQ(KV_WideCharToMultiByte(1252, u"", 0, bytes, 8), 0);
}

// The whole byte table of each single-byte Windows code page against Python's codec; a byte
// the code page leaves unassigned decodes to U+FFFD in both.
TEST(CodePage, SingleByteCodePagesMatchPythonCodecs) {
    // Code page 1252 is left to its own test, because its unassigned bytes decode to control
    // characters and not to U+FFFD.
    const unsigned pages[] = {874, 1250, 1251, 1253, 1254, 1255, 1256, 1257};
    std::string allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes.push_back(static_cast<char>(b));
    }
    for (unsigned page : pages) {
        std::string output;
        if (!KV_TestRunCommand(KV_TestPython() + " -c \"print(bytes(range(256)).decode('cp" + std::to_string(page) +
                                   "','replace').encode('utf-16le').hex())\"",
                               output)) {
            GTEST_SKIP() << "python3 not available";
        }
        std::u16string table = KV_TestUnitsFromUtf16le(KV_TestFromHex(output.substr(0, output.find('\n'))));
        ASSERT_EQ(table.size(), 256u);
        std::u16string ours = Decode(page, allBytes);
        ASSERT_EQ(ours.size(), 256u) << page;
        for (int b = 0; b < 256; ++b) {
            // Cast to int so that a failure prints the two values as numbers.
            EXPECT_EQ(static_cast<int>(ours[b]), static_cast<int>(table[b])) << page << " byte " << b;
            // Unassigned bytes are left out of the way back: they all decode to U+FFFD, which does
            // not tell which byte it came from.
            if (table[b] != u'\uFFFD') {
                EXPECT_EQ(Encode(page, std::u16string(1, table[b])), std::string(1, static_cast<char>(b)))
                    << page << " byte " << b;
            }
        }
    }
}
