/*
 * Checks printf-style formatting into byte strings and into wide output. Expected texts come from
 * fixed tables, from hand-written cases for the size prefixes and limits that differ from standard
 * C, and from snprintf for random integer fields. Most tests go through Formatted, which passes
 * its arguments on as C varargs, so the type of each argument must fit the size prefix in the
 * format.
 */
#include "kvcrt/kv_basic_bstring.h"
#include "kvcrt/kv_basic_format.h"

#include "support/kv_test_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cstdio>
#include <random>
#include <cstring>
#include <string>

namespace {

// Each value is formatted as an int and again as a 64-bit number, and both must give the same
// text. A negative value therefore suits only d and i, as x, o or u would show more digits at 64
// bits.
struct IntFormatCase {
    const char* format;
    long long value;
    const char* expected;
};

struct FloatFormatCase {
    const char* format;
    double value;
    const char* expected;
};

// Generated with Python's printf-style formatting.
const IntFormatCase kIntCases[] = {
    {"%d", 0LL, "0"},
    {"%d", -7LL, "-7"},
    {"%5d", 42LL, "   42"},
    {"%-5d|", 42LL, "42   |"},
    {"%05d", -42LL, "-0042"},
    {"%+d", 3LL, "+3"},
    {"% d", 3LL, " 3"},
    {"%.3d", 7LL, "007"},
    {"%8.3d", -7LL, "    -007"},
    {"%x", 255LL, "ff"},
    {"%X", 48879LL, "BEEF"},
    {"%#x", 255LL, "0xff"},
    {"%#X", 48879LL, "0XBEEF"},
    {"%o", 8LL, "10"},
    {"%u", 4000000000LL, "4000000000"},
    {"%i", -2147483648LL, "-2147483648"},
    {"%.40d", -1LL, "-0000000000000000000000000000000000000001"},
    {"%+.35d", 12LL, "+00000000000000000000000000000000012"},
};
// Rounding works on the exact binary value: 2.675 is stored slightly below itself and gives 2.67,
// while 2.5 is a true tie and goes to the even 2. For the same reason 1e300 prints digits other
// than zeros.
const FloatFormatCase kFloatCases[] = {
    {"%f", 3.14159, "3.141590"},
    {"%.2f", 2.675, "2.67"},
    {"%10.3f", -1.5, "    -1.500"},
    {"%-10.1f|", 9.96, "10.0      |"},
    {"%+.0f", 2.5, "+2"},
    {"%e", 12345.678, "1.234568e+04"},
    {"%.3E", 0.000123, "1.230E-04"},
    {"%g", 0.0001, "0.0001"},
    {"%g", 1e-05, "1e-05"},
    {"%G", 1e+20, "1E+20"},
    {"%#.3g", 1.0, "1.00"},
    {"%010.4f", -3.25, "-0003.2500"},
    {"%.10f", 0.3333333333333333, "0.3333333333"},
    {"%f", 1e+300, "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160.000000"},
    {"%.0e", 5e-324, "5e-324"},
    {"%g", 123456789.0, "1.23457e+08"},
    {"%.15g", 0.1, "0.1"},
};

std::string Str(const CKV_BString& s) {
    return std::string(s.CStr(), s.GetLength());
}

// Arguments get the default promotions, so a short arrives as int and a float as double.
template <typename... Args>
std::string Formatted(const char* format, Args... args) {
    CKV_BString s;
    s.Format(format, args...);
    return Str(s);
}

// The format with "I64" before its conversion letter.
std::string With64BitPrefix(const char* format) {
    std::string f(format);
    // Searching from the end skips flags and width, so "%-5d|" becomes "%-5I64d|". The format must
    // contain one of these letters, or insert throws.
    size_t at = f.find_last_of("diouxX");
    return f.insert(at, "I64");
}

}  // namespace

TEST(BStringFormat, IntegersMatchTheCLibraryOracle) {
    for (const IntFormatCase& c : kIntCases) {
        // 4000000000 turns negative as an int, but %u reads the same 32 bits as unsigned and
        // prints the original number.
        EXPECT_EQ(Formatted(c.format, static_cast<int>(c.value)), c.expected) << c.format;
        EXPECT_EQ(Formatted(With64BitPrefix(c.format).c_str(), c.value), c.expected) << c.format;
    }
}

TEST(BStringFormat, FloatsMatchTheCLibraryOracle) {
    for (const FloatFormatCase& c : kFloatCases) {
        EXPECT_EQ(Formatted(c.format, c.value), c.expected) << c.format;
    }
}

TEST(BStringFormat, NumbersIgnoreTheProcessLocale) {
    CKV_TestCommaLocale comma;
    if (!comma.Active()) {
        GTEST_SKIP() << "no locale with a decimal comma can be made";
    }
    // The C library's own output proves that the comma is in force; without that, the checks below
    // would pass for no reason.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the process locale is in force
    EXPECT_EQ(Formatted("%.2f|%g|%e", 1.5, 0.25, 2.0), "1.50|0.25|2.000000e+00");
    EXPECT_STREQ(CKV_BString::FromFloat(2.5f).CStr(), "2.5");
}

TEST(BStringFormat, SizePrefixes) {
    EXPECT_EQ(Formatted("%I64d %I64u %I64x", -5000000000LL, 18446744073709551615ULL, 0x123456789ALL),
              "-5000000000 18446744073709551615 123456789a");
    EXPECT_EQ(Formatted("%lld", 1LL << 40), "1099511627776");
    // h keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(Formatted("%hd %hu %hx", 70000, 70000, -1), "4464 4464 ffff");
    // The arguments are plain ints, which is right only because l does not widen the read to 64
    // bits.
    EXPECT_EQ(Formatted("%ld %lx", -1, -1), "-1 ffffffff");  // long is 32 bits
    // L, F and N are accepted as prefixes and change nothing here: the argument is still a double
    // or narrow text.
    EXPECT_EQ(Formatted("%Lf %Fs %Ns", 0.5, "far", "near"), "0.500000 far near");
}

TEST(BStringFormat, TextAndCharacters) {
    const KV_WChar wide[] = {u'w', 0x00E9, 0x20AC, 0};
    EXPECT_EQ(Formatted("%d-%s", 7, "x"), "7-x");
    // The star takes its width, 3, from the arguments ahead of the text.
    EXPECT_EQ(Formatted("[%5s][%-5s][%.2s][%*s]", "ab", "ab", "abcdef", 3, "z"), "[   ab][ab   ][ab][  z]");
    // A null pointer prints as "(null)", and the precision cuts that text like any other.
    EXPECT_EQ(Formatted("%s|%.3s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)),
              "(null)|(nu");
    // S, ls and lS take wide text, narrowed unit by unit ('?' above 0xFF).
    EXPECT_EQ(Formatted("%S|%ls|%lS|%hS", wide, wide, wide, "n"), "w\xE9?|w\xE9?|w\xE9?|n");
    EXPECT_EQ(Formatted("%c%C%lc%hC%3c", 'a', 0x20AC, 'b', 'c', 'd'), "a?bc  d");
    // %% gives the percent sign, %y leaves only the y, and the lone % at the end adds nothing.
    EXPECT_EQ(Formatted("%%%y%"), "%y");  // an unknown conversion stands as it is
}

TEST(BStringFormat, WidthAndPrecisionLimits) {
    // Width and precision may go up to 131072. Beyond that the message replaces the whole result,
    // including text already formatted, as the "ok" case shows.
    EXPECT_EQ(Formatted("%131073d", 1), "Bad width");
    EXPECT_EQ(Formatted("%.200000f", 1.0), "Bad precision");
    // Standard C reads a negative star width as left alignment and a negative star precision as
    // none; here both are errors.
    EXPECT_EQ(Formatted("%*d", -1, 5), "Bad width");
    EXPECT_EQ(Formatted("%.*d", -1, 5), "Bad precision");
    EXPECT_EQ(Formatted("ok %d then %99999999999d", 1, 2), "Bad width");
    EXPECT_EQ(Formatted("%131072d", 1).size(), 131072u);
    std::string wide = Formatted("%.131072f", 1.0);
    // "1." comes before the 131072 decimals, which makes 131074.
    EXPECT_EQ(wide.size(), 131074u);
    EXPECT_EQ(wide.substr(0, 4), "1.00");
}

TEST(BStringFormat, ResultIsExactAndEndsAtTheFirstZero) {
    CKV_BString s("previous");
    s.Format("");
    EXPECT_EQ(s.GetLength(), 0);
    // The zero character ends the string, so the b after it is not kept.
    s.Format("a%cb", 0);
    EXPECT_EQ(Str(s), "a");
    s.Format("%c", 0);
    EXPECT_EQ(s.GetLength(), 0);
    // Sizes the pre-scan would miss: a 40-digit precision with a sign, a long float.
    s.Format("%+.40d|%.100f", 5, 1e20);
    // In order: a sign and 40 digits, the bar, the 21 digits of 1e20, then the point with 100
    // decimals.
    EXPECT_EQ(s.GetLength(), 41 + 1 + 21 + 101);
}

TEST(BStringFormat, CountStoredByPercentN) {
    int count = -1;
    short shortCount = -1;
    long long wideCount = -1;
    // %n stores the characters written so far, 3 after "abc" and 8 after the number, and prints
    // nothing. The prefix sets the size of the variable written, so it must match the pointer.
    EXPECT_EQ(Formatted("abc%n%d%hn%I64n", &count, 12345, &shortCount, &wideCount), "abc12345");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(shortCount, 8);
    EXPECT_EQ(wideCount, 8);
}

TEST(BStringFormat, ArgumentsMayPointIntoTheString) {
    CKV_BString s("abcdef");
    // The arguments point into the text being replaced, so the result has to be complete before
    // the old text is released.
    s.Format("<%s|%s>", s.CStr(), s.CStr() + 3);
    EXPECT_EQ(Str(s), "<abcdef|def>");
}

TEST(BStringFormat, WideOutputSwapsTheTextRoles) {
    // For wide output, s and c are wide, S and C narrow; h and l still force the width.
    const KV_WChar wide[] = {0x20AC, u'x', 0};
    KV_WChar out[64] = {};
    struct Room {
        KV_WChar* out;
    } room{out};
    // The formatter asks here for its output space. The lambda captures nothing and gets the array
    // through the context pointer; it refuses 63 units or more, which keeps writes inside the 64
    // of out.
    auto reserve = [](void* context, int length) -> KV_WChar* {
        return length < 63 ? static_cast<Room*>(context)->out : nullptr;
    };
    auto format = [&](const KV_WChar* f, ...) {
        va_list args;
        va_start(args, f);
        int length = -1;
        KV_FormatStatus status = KV_FormatV<KV_WChar>(f, args, reserve, &room, &length);
        va_end(args);
        EXPECT_EQ(status, KV_FORMAT_OK);
        return std::u16string(out, length);
    };
    // Narrow text is widened unit by unit, so byte E9 becomes U+00E9. 2.25 is an exact tie and
    // rounds to the even 2.2.
    EXPECT_EQ(format(u"%s|%S|%hs|%ls|%c%C|%d|%.1f", wide, "\xE9n", "n", wide, 0x263A, 'q', -3, 2.25),
              std::u16string(u"\u20ACx|\u00E9n|n|\u20ACx|\u263Aq|-3|2.2"));
}

// Every combination of flags, width, precision and size prefix for integers, against the C
// library's own formatter.
TEST(BStringFormat, IntegerFieldsMatchSnprintf) {
    std::mt19937 random(31);
    // Zero, sign changes and the limits of 16, 32 and 64 bits are rare in random draws, so a
    // quarter of the values come from this list.
    const long long specials[] = {0, 1, -1, 7, 8, 255, -32768, 65535, 2147483647, -2147483647 - 1,
                                  9223372036854775807LL, -9223372036854775807LL - 1};
    for (int i = 0; i < 20000; i++) {
        std::string fields;
        for (char flag : {'-', '+', ' ', '0', '#'}) {
            if (random() % 3 == 0) {
                fields += flag;
            }
        }
        if (random() % 2) {
            fields += std::to_string(random() % 25);
        }
        if (random() % 2) {
            // One time in four the point stands alone, which means a precision of 0.
            fields += "." + (random() % 4 ? std::to_string(random() % 25) : std::string());
        }
        char conversion = "diouxX"[random() % 6];
        int size = static_cast<int>(random() % 3);  // none, h, I64
        // The factor 1000003 takes many values past 32 bits and still cannot overflow 64.
        long long value = random() % 4 ? static_cast<long long>(random()) * (random() % 2 ? 1 : -1) *
                                             (random() % 2 ? 1 : 1000003)
                                       : specials[random() % 12];
        // Both formats differ only in the 64-bit prefix, I64 here and ll for snprintf. The
        // brackets make padding visible at both ends.
        std::string ours = "[%" + fields + (size == 1 ? "h" : size == 2 ? "I64" : "") + conversion + "]";
        std::string theirs = "[%" + fields + (size == 1 ? "h" : size == 2 ? "ll" : "") + conversion + "]";
        char expected[256];
        if (size == 2) {
            std::snprintf(expected, sizeof expected, theirs.c_str(), value);
        } else {
            // Without the 64-bit prefix an int is read, so the value is cut to int for both
            // formatters; h then narrows it further.
            std::snprintf(expected, sizeof expected, theirs.c_str(), static_cast<int>(value));
        }
        std::string got = size == 2 ? Formatted(ours.c_str(), value) : Formatted(ours.c_str(), static_cast<int>(value));
        ASSERT_EQ(got, expected) << ours << " with " << value;
    }
}
