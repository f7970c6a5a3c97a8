#include "kvcodec/codec_cmyk.h"

#include <gtest/gtest.h>

#include <array>

TEST(CmykToRgb, GridPointsAndNearestIndex) {
    struct Case {
        uint8_t c, m, y, k;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {
        {0, 0, 0, 0, {255, 255, 255}},    {255, 255, 255, 255, {0, 0, 0}}, {128, 0, 0, 0, {107, 207, 246}},
        {0, 0, 0, 128, {147, 149, 152}},  {0, 0, 0, 32, {225, 226, 228}},  {128, 128, 128, 0, {142, 128, 124}},
    };
    for (const Case& c : cases) {
        uint8_t r, g, b;
        Codec_CmykToRgb(c.c, c.m, c.y, c.k, r, g, b);
        EXPECT_EQ((std::array<int, 3>{r, g, b}), c.rgb) << int(c.c) << " " << int(c.m) << " " << int(c.y) << " "
                                                        << int(c.k);
    }
    // Ink 16 lies nearest grid index 1 (32), ink 15 nearest index 0; both interpolate toward the other.
    uint8_t r15, g15, b15, r16, g16, b16;
    Codec_CmykToRgb(0, 0, 0, 15, r15, g15, b15);
    Codec_CmykToRgb(0, 0, 0, 16, r16, g16, b16);
    EXPECT_GE(r15, r16);
    EXPECT_GT(r15, 225);
    EXPECT_LT(r16, 255);
}

TEST(CmykToRgb, FloatFormRoundsToBytes) {
    float r, g, b;
    Codec_CmykToRgbF(0, 0, 0, 0, r, g, b);
    EXPECT_FLOAT_EQ(r, 1.0f);
    Codec_CmykToRgbF(128 / 255.0f, 0, 0, 0, r, g, b);
    EXPECT_FLOAT_EQ(r, 107 / 255.0f);
    EXPECT_FLOAT_EQ(b, 246 / 255.0f);
}
