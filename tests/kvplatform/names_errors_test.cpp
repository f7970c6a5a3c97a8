/*
 * Checks the comparison of names without case and the translation of errno values into Windows
 * error codes. The comparison is tested with chosen pairs and then, unit by unit, against Python's
 * upper-casing of the whole 16-bit range. The error tests pin the numbers themselves, since
 * callers see them, and the HRESULT forms are checked at compile time.
 */
#include "kvplatform/kv_nocase.h"
#include "kvplatform/kv_win32_error.h"
#include "support/kv_test_oracle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

// Equality works unit by unit, so a letter whose upper case is longer, such as ß with "SS", does
// not equal that longer form.
TEST(NoCase, ComparesAsWindowsNamesCompare) {
    struct Case {
        std::u16string a, b;
        bool equal;
    } cases[] = {
        {u"New Profile.xml", u"NEW PROFILE.XML", true},
        {u"Watermarkmarkups", u"watermarkMARKUPS", true},
        {u"\u00FFd", u"\u0178D", true},          // ÿ and Ÿ lie in different blocks
        {u"\u03C3\u03C2", u"\u03A3\u03A3", true},  // σ and final ς both upper-case to Σ
        {u"\u044F\u0451", u"\u042F\u0401", true},  // Cyrillic я ё
        {u"stra\u00DFe", u"STRASSE", false},        // ß has no one-unit upper case
        {u"\uFB01", u"FI", false},
        {u"a", u"b", false},
        {u"ab", u"a", false},
        {u"\xD83D\xDE00", u"\xD83D\xDE00", true},   // surrogates compare as they are
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KV_EqualNoCase(c.a, c.b), c.equal) << std::string(c.a.begin(), c.a.end());
    }
    // The order is total: names equal without case are ordered by their code units.
    EXPECT_LT(KV_CompareNoCase(u"A", u"a"), 0);
    // By code units B (0x42) would come before a (0x61). Upper-casing comes first, so A is
    // compared with B and the result is negative.
    EXPECT_LT(KV_CompareNoCase(u"a", u"B"), 0);
    EXPECT_GT(KV_CompareNoCase(u"b", u"A"), 0);
    EXPECT_EQ(KV_CompareNoCase(u"x", u"x"), 0);
}

// Every unit of the plane upper-cases as Python's Unicode data says (one-unit results).
TEST(NoCase, UpperCaseAgreesWithPython) {
    std::string out;
    // Python writes two bytes per unit, low byte first. Surrogates, and characters whose upper
    // case is not a single 16-bit unit, are written unchanged: ß gives "SS", so its entry stays
    // 0x00DF.
    KV_TestRunCommandStatus("python3 -c \""
                            "import sys\n"
                            "out = bytearray()\n"
                            "for c in range(0x10000):\n"
                            "    u = chr(c).upper() if not 0xD800 <= c <= 0xDFFF else chr(c)\n"
                            "    v = ord(u) if len(u) == 1 and ord(u) < 0x10000 else c\n"
                            "    out += v.to_bytes(2, 'little')\n"
                            "sys.stdout.buffer.write(out)\" 2>/dev/null",
                            out);
    const std::vector<unsigned char> bytes(out.begin(), out.end());
    // A full table has 0x10000 units of two bytes. Any other size means that the command did not
    // run to its end, so there is nothing to compare with.
    if (bytes.size() != 0x20000) {
        GTEST_SKIP() << "python3 not available";
    }
    int mismatches = 0;
    for (unsigned c = 0; c < 0x10000; ++c) {
        char16_t expected = static_cast<char16_t>(bytes[2 * c] | (bytes[2 * c + 1] << 8));
        // The counter rises only on a difference, because && stops before it otherwise. The first
        // nine are reported one by one; the rest are just counted, so a broken table does not
        // flood the output.
        if (KV_UpperChar(static_cast<char16_t>(c)) != expected && ++mismatches < 10) {
            ADD_FAILURE() << std::hex << "U+" << c;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Several errno values may share a code: EACCES, EPERM and EISDIR all become 5, access denied.
TEST(Win32Error, ErrnoValuesMapToTheCodesTheToolShows) {
    struct Case {
        int error;
        KV_DWORD code;
    } cases[] = {
        {0, 0},          {ENOENT, 2},   {ENOTDIR, 3},   {EACCES, 5},   {EPERM, 5},      {EISDIR, 5},
        {EBADF, 6},      {ENOMEM, 8},   {EROFS, 19},    {EEXIST, 183}, {EINVAL, 87},    {ENOSPC, 112},
        {EDQUOT, 1295},  {EILSEQ, 123}, {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EFBIG, 223}, {EIO, 1117},
        {EMFILE, 4},     {EXDEV, 17},   {ELOOP, 1921},  {EHOSTDOWN, 31},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KV_Win32ErrorFromErrno(c.error), c.code) << "errno " << c.error;
    }
}

TEST(Win32Error, HResultForms) {
    static_assert(KV_HResultFromWin32(0) == 0);
    static_assert(KV_HResultFromWin32(2) == static_cast<KV_HRESULT>(0x80070002u));
    static_assert(KV_HResultFromWin32(183) == static_cast<KV_HRESULT>(0x800700B7u));
    // A positive code keeps its low 16 bits below 0x8007: 183 is 0xB7 and gives 0x800700B7, while
    // 0x12345 loses its leading 1 and gives 0x80072345. Negative input is taken as an HRESULT
    // already and passes through unchanged.
    static_assert(KV_HResultFromWin32(0x12345) == static_cast<KV_HRESULT>(0x80072345u));
    static_assert(KV_HResultFromWin32(-7) == -7);
    // After a failure that set no error code, 0 would read as success, so the general failure code
    // 0x80004005 takes its place.
    static_assert(KV_HResultOfFailure(0) == static_cast<KV_HRESULT>(0x80004005u));
    static_assert(KV_HResultOfFailure(5) == static_cast<KV_HRESULT>(0x80070005u));
}
