/*
 * Checks the text-to-double parser on its two results: the value, and the end pointer that tells
 * how many characters belonged to the number.
 */
#include "kvcodec/codec_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(CodecStrToDouble, Syntax) {
    struct Case {
        const char* text;
        double value;
        int end;
    };
    // An exponent without digits is left unread, so "1e" ends at 1; with no number at all the end
    // goes back to the start, as for "+-1". Blanks may follow the sign.
    const Case cases[] = {
        {" -1.5e2x", -150.0, 7},
        {"1e", 1.0, 1},
        {"1e+", 1.0, 1},
        {"abc", 0.0, 0},
        {"\t+ 2.25", 2.25, 7},
        {".5", 0.5, 2},
        {"7.", 7.0, 2},
        {"1.2.3", 1.2, 3},
        {"+-1", 0.0, 0},
        {"2.5E-1;", 0.25, 6},
        {"12 3", 12.0, 2},
        {"0.000000000000000000000001", 0.0, 26},
        {"3.14159265358979323846264", 3.14159265358979323846264, 25},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_DOUBLE_EQ(Codec_StrToDouble(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.end) << c.text;
    }
    EXPECT_EQ(Codec_StrToDouble(nullptr, nullptr), 0.0);
    // -0.0 compares equal to 0.0, so the sign bit has to be tested.
    EXPECT_TRUE(std::signbit(Codec_StrToDouble("-0", nullptr)));
}

// Integer digits beyond the double range still scale the number: an exponent can bring it back.
TEST(CodecStrToDouble, LongIntegersKeepTheirScale) {
    const std::string zeros320(320, '0');
    const std::string zeros400(400, '0');
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"1" + zeros320 + "e-310", 1e10},
        {"25" + zeros400 + ".5e-401", 2.5},
        {"-1" + zeros400 + "E-390", -1e10},
    };
    // 1e320 is beyond the largest double, about 1.8e308, yet 320 - 310 leaves 1e10. The tolerance
    // is relative.
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_NEAR(Codec_StrToDouble(c.text.c_str(), &end), c.value, 1e-9 * std::fabs(c.value)) << c.text;
        EXPECT_EQ(end, c.text.c_str() + c.text.size());
    }
    EXPECT_TRUE(std::isinf(Codec_StrToDouble(("1" + zeros400).c_str(), nullptr)));
}

TEST(CodecStrToDouble, HugeExponentsEndQuickly) {
    // Twelve digits do not fit a 32-bit int, so the exponent must not wrap.
    EXPECT_TRUE(std::isinf(Codec_StrToDouble("1e999999999999", nullptr)));
    EXPECT_EQ(Codec_StrToDouble("1e-999999999999", nullptr), 0.0);
}

}  // namespace
