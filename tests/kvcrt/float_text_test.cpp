/*
 * Checks how floats are turned into short decimal text, with picked edge cases and a table of
 * random values. FromFloat is tested on both sets, and the random values also go through the text
 * builder, so the two routes must give the same text.
 */
#include "kvcrt/kv_basic_bstring.h"
#include "kvcrt/kv_basic_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct FloatTextCase {
    float value;
    const char* expected;
};

const FloatTextCase kRandomFloats[] = {
// Generated with Python's decimal module from the exact value of each float.
    {-620848.6875f, "-620849"},
    {0.03684299811720848f, "0.036843"},
    {65348784.0f, "65348784"},
    {0.0034899713937193155f, "0.00349"},
    {-11.293159484863281f, "-11.2932"},
    {-0.11998258531093597f, "-0.119983"},
    {114018.671875f, "114019"},
    {1.235376458907922e-07f, "0"},
    {6248.91796875f, "6248.92"},
    {-0.2596675157546997f, "-0.259668"},
    {30.501358032226562f, "30.5014"},
    {-9.362070727547689e-07f, "-0.000001"},
    {15.076581001281738f, "15.0766"},
    {0.6402668952941895f, "0.640267"},
    {88.70423889160156f, "88.7042"},
    {0.525883674621582f, "0.525884"},
    {-129835128.0f, "-129835128"},
    {1.568771040183492e-05f, "0.000016"},
    {103461.375f, "103461"},
    {1.8693071979214437e-06f, "0.000002"},
    {-975097664.0f, "-975097664"},
    {-1.2345886716502719e-05f, "-0.000012"},
    {7221.5830078125f, "7221.58"},
    {-7.025602371868445e-06f, "-0.000007"},
    {634.803955078125f, "634.804"},
    {-0.0014854315668344498f, "-0.001485"},
    {-4.1115803718566895f, "-4.11158"},
    {-0.05365701764822006f, "-0.053657"},
    {2997120.5f, "2997121"},
    {0.00023363005311693996f, "0.000234"},
    {3.389289379119873f, "3.38929"},
    {-0.441106379032135f, "-0.441106"},
    {72009912.0f, "72009912"},
    {-0.0006973673589527607f, "-0.000697"},
    {2543.9912109375f, "2543.99"},
    {0.00014782768266741186f, "0.000148"},
    {631729.5625f, "631730"},
    {6.809949582020636e-07f, "0.000001"},
    {-442378976.0f, "-442378976"},
    {-2.5743802325450815e-05f, "-0.000026"},
};

}  // namespace

TEST(FloatText, Examples) {
    const float inf = std::numeric_limits<float>::infinity();
    // Rounding can carry into a new digit: 99999.99 has room for one decimal, becomes 100000.0 and
    // loses its zero. A value that rounds to nothing also loses its sign, so -1e-9 and -0 read 0.
    // The limits are symmetric, so minus infinity gives -2147483647 and not the smallest int.
    for (const FloatTextCase& c : {FloatTextCase{1.5f, "1.5"}, FloatTextCase{0.25f, "0.25"},
                                   FloatTextCase{100000.0f, "100000"}, FloatTextCase{12.000001f, "12"},
                                   FloatTextCase{0.0000004f, "0"}, FloatTextCase{-3.25f, "-3.25"},
                                   FloatTextCase{0.0f, "0"}, FloatTextCase{-0.0f, "0"}, FloatTextCase{-1e-9f, "0"},
                                   FloatTextCase{0.1f, "0.1"}, FloatTextCase{0.000001f, "0.000001"},
                                   FloatTextCase{0.05f, "0.05"}, FloatTextCase{99999.99f, "100000"},
                                   FloatTextCase{612.0f, "612"}, FloatTextCase{-792.5f, "-792.5"},
                                   // Out of range saturates; NaN reads 0.
                                   FloatTextCase{3e9f, "2147483647"}, FloatTextCase{-inf, "-2147483647"},
                                   FloatTextCase{std::nanf(""), "0"}}) {
        EXPECT_STREQ(CKV_BString::FromFloat(c.value).CStr(), c.expected) << c.value;
    }
}

TEST(FloatText, RandomValuesMatchExactDecimalRounding) {
    for (const FloatTextCase& c : kRandomFloats) {
        EXPECT_STREQ(CKV_BString::FromFloat(c.value).CStr(), c.expected) << c.value;
        // A fresh builder for each value keeps earlier text out of the comparison.
        CKV_ByteTextBuilder builder;
        builder.AppendFloat(c.value);
        EXPECT_TRUE(builder.ToByteString() == c.expected);
    }
}
