/*
 * Pins down how the text-to-number routines treat well-formed and malformed text, down to
 * single-precision rounding. KV_StringToNumber is reached through a helper that copies its four
 * raw bytes into the member picked by the flag it sets, while KV_StringToFloat is called directly.
 * Tables and single cases fix the limits and odd input; random decimals are then compared with
 * std::from_chars and between the two routines.
 */
#include "kvcrt/kv_basic_number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

CKV_BStringView View(const std::string& text) {
    return CKV_BStringView(text.data(), static_cast<int>(text.size()));
}

// Read fills integer or real according to isInteger; the other member stays zero.
struct Number {
    bool isInteger;
    int32_t integer;
    float real;
};

Number Read(const std::string& text) {
    Number n{};
    unsigned char raw[4];
    KV_StringToNumber(View(text), n.isInteger, raw);
    // The copy has to follow the call, which sets isInteger; memcpy avoids reading the byte buffer
    // through an int or float pointer.
    std::memcpy(n.isInteger ? static_cast<void*>(&n.integer) : static_cast<void*>(&n.real), raw, 4);
    return n;
}

float Reference(const std::string& text) {
    float value = 0;
    // std::from_chars accepts a leading '-' but not a '+', so the plus is stepped over.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(first, text.data() + text.size(), value);
    EXPECT_EQ(result.ec, std::errc()) << text;
    return value;
}

}  // namespace

TEST(StringToNumber, IntegersAndTheirLimits) {
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"-42", -42},
        {"12ab", 12},
        {"+7", 7},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {" 5", 0},
        {"1e5", 1},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 214748364},      // stops before the digit that would overflow
        {"-2147483649", -214748364},
        {"99999999999", 999999999},
        {"4294967296", 429496729},
    };
    // Overflow ends the reading without an error: of the eleven nines nine are kept, because a
    // tenth would give 9999999999, above INT_MAX.
    for (const Case& c : cases) {
        const Number n = Read(c.text);
        EXPECT_TRUE(n.isInteger) << c.text;
        EXPECT_EQ(n.integer, c.expected) << c.text;
    }
}

TEST(StringToNumber, TextWithPointIsAFloat) {
    struct Case {
        const char* text;
        float expected;
    } cases[] = {
        {"1.5", 1.5f}, {"-.5", -0.5f}, {"3.", 3.0f}, {".", 0.0f}, {"+0.25", 0.25f}, {"1.2.5", 1.2f - 0.02f + 0.005f},
    };
    // In "1.2.5" the second point counts as a digit, 46 - 48 = -2 in the hundredths place, so the
    // sum is 1.2 - 0.02 + 0.005 = 1.185.
    for (const Case& c : cases) {
        const Number n = Read(c.text);
        EXPECT_FALSE(n.isInteger) << c.text;
        EXPECT_FLOAT_EQ(n.real, c.expected) << c.text;
    }
    // No exponent form: 'e' is a fraction digit of value 53.
    float expected = 1;
    // Summed digit by digit in float, since the exact comparison needs the same rounding at each
    // step; the result is about 2.033.
    expected += 5 * 0.1f;
    expected += 53 * 0.01f;
    expected += 3 * 0.001f;
    EXPECT_EQ(Read("1.5e3").real, expected);
}

TEST(StringToFloat, EveryByteIsADigit) {
    EXPECT_EQ(KV_StringToFloat(View("")), 0.0f);
    EXPECT_EQ(KV_StringToFloat(View("-")), 0.0f);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was applied.
    EXPECT_TRUE(std::signbit(KV_StringToFloat(View("-0"))));
    // Bytes that are no digits still count: 'a' is 49, a byte of 0xFF is -1 - 48 = -49.
    EXPECT_EQ(KV_StringToFloat(View("1a")), 10.0f + 49.0f);
    EXPECT_EQ(KV_StringToFloat(View(std::string("2\xff", 2))), 20.0f - 49.0f);
    // Only the first 11 fraction digits count.
    EXPECT_EQ(KV_StringToFloat(View("0.123456789012345")), KV_StringToFloat(View("0.12345678901")));
    // The first 9 is the eleventh fraction digit; the four after it are dropped.
    EXPECT_EQ(KV_StringToFloat(View("0.000000000099999")), KV_StringToFloat(View("0.00000000009")));
    EXPECT_NE(KV_StringToFloat(View("0.00000000001")), 0.0f);
    // A sign is read once; a second one is a digit of value -3 or -5.
    EXPECT_EQ(KV_StringToFloat(View("--1")), -(-3.0f * 10 + 1));
}

TEST(StringToFloat, AgreesWithFromCharsWithinSinglePrecision) {
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int sign = static_cast<int>(random() % 3);
        text += sign == 0 ? "" : sign == 1 ? "-" : "+";
        const int integerDigits = static_cast<int>(random() % 8);
        const int fractionDigits = static_cast<int>(random() % 12);
        for (int k = 0; k < integerDigits; ++k) {
            text += static_cast<char>('0' + random() % 10);
        }
        text += '.';
        for (int k = 0; k < fractionDigits; ++k) {
            text += static_cast<char>('0' + random() % 10);
        }
        // A lone point, with or without a sign, is no number to from_chars, so Reference would
        // fail on it.
        if (integerDigits + fractionDigits == 0) {
            continue;
        }
        const float expected = Reference(text);
        // Each digit costs at most one rounding of half an ulp of the running value.
        const float tolerance = std::fabs(expected) * 1e-6f * static_cast<float>(integerDigits + fractionDigits) +
                                1e-12f;
        EXPECT_NEAR(KV_StringToFloat(View(text)), expected, tolerance) << text;
        EXPECT_EQ(Read(text).real, KV_StringToFloat(View(text))) << text;
    }
}
