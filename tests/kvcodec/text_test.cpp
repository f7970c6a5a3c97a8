#include "kvcodec/codec_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CodecStrToDouble, Syntax) {
    struct Case {
        const char* text;
        double value;
        int end;
    };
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
    EXPECT_TRUE(std::signbit(Codec_StrToDouble("-0", nullptr)));
}

TEST(CodecStrToDouble, HugeExponentsEndQuickly) {
    EXPECT_TRUE(std::isinf(Codec_StrToDouble("1e999999999999", nullptr)));
    EXPECT_EQ(Codec_StrToDouble("1e-999999999999", nullptr), 0.0);
}

}  // namespace
