// Solid-colour blending over bitmap rectangles.
#include "kvge/kv_dib.h"

#include "kvcodec/codec_cmyk.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <cstring>
#include <random>

namespace {

constexpr int kCmykFlag = 0x100;  // colour type of the alpha flag: CMYK

struct Bitmap {
    CKV_DIBitmap dib;
    Bitmap(int w, int h, int format, uint8_t fill = 0) {
        EXPECT_EQ(dib.Create(w, h, format), 1);
        std::memset(dib.m_pBuffer, fill, static_cast<size_t>(dib.m_Pitch) * h);
        if (dib.HasAlpha() && format != KV_DIB_Argb) {
            dib.BuildAlphaMask();
        }
    }
    uint8_t* At(int x, int y) { return dib.m_pBuffer + y * dib.m_Pitch + x * (dib.m_bpp / 8); }
    uint8_t& MaskAt(int x, int y) { return dib.m_pAlphaMask->m_pBuffer[y * dib.m_pAlphaMask->m_Pitch + x]; }
};

}  // namespace

TEST(BlendRect, RefusalsAndNothingToDraw) {
    CKV_DIBitmap empty;
    EXPECT_EQ(empty.BlendRect(0, 0, 1, 1, 0xFF000000, 0, nullptr), 0);
    Bitmap rgb(4, 4, KV_DIB_Rgb32, 9);
    EXPECT_EQ(rgb.dib.BlendRect(0, 0, 4, 4, 0x00FFFFFF, 0, nullptr), 1);  // alpha 0
    EXPECT_EQ(rgb.dib.BlendRect(10, 10, 4, 4, 0xFFFFFFFF, 0, nullptr), 1);  // outside
    EXPECT_EQ(rgb.dib.BlendRect(0, 0, 4, 4, 0xFFFFFFFF, kCmykFlag | 0, nullptr), 1);  // CMYK alpha 0
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(rgb.At(0, y)[x], 9);
        }
    }
    Bitmap cmyk(2, 2, KV_DIB_Cmyk);
    EXPECT_EQ(cmyk.dib.BlendRect(0, 0, 2, 2, 0xFF102030, 0, nullptr), 0);  // ARGB onto CMYK
    EXPECT_EQ(cmyk.dib.BlendRect(0, 0, 2, 2, 0x10203040, kCmykFlag | 255, nullptr), 1);
    EXPECT_EQ(cmyk.At(1, 1)[0], 0x10);
    EXPECT_EQ(cmyk.At(1, 1)[3], 0x40);
    // Huge sizes do not wrap around.
    EXPECT_EQ(rgb.dib.BlendRect(2, 2, 0x7FFFFFFF, 0x7FFFFFFF, 0xFF010203, 0, nullptr), 1);
    EXPECT_EQ(rgb.At(3, 3)[0], 3);
    EXPECT_EQ(rgb.At(1, 1)[0], 9);
}

TEST(BlendRect, ClipsAndBlendsPerFormat) {
    // Negative left is cut to the bitmap.
    Bitmap rgb(4, 1, KV_DIB_Rgb);
    EXPECT_EQ(rgb.dib.BlendRect(-2, 0, 4, 1, 0xFF112233, 0, nullptr), 1);
    EXPECT_EQ(rgb.At(1, 0)[0], 0x33);
    EXPECT_EQ(rgb.At(2, 0)[0], 0);

    // 0x220: half alpha over transparent takes the colour and the alpha.
    Bitmap argb(1, 1, KV_DIB_Argb);
    EXPECT_EQ(argb.dib.BlendRect(0, 0, 1, 1, 0x80C8C8C8, 0, nullptr), 1);
    EXPECT_EQ(argb.At(0, 0)[0], 200);
    EXPECT_EQ(argb.At(0, 0)[3], 128);

    // 0x020 blends and sets the fourth byte.
    Bitmap rgb32(1, 1, KV_DIB_Rgb32, 100);
    EXPECT_EQ(rgb32.dib.BlendRect(0, 0, 1, 1, 0x80C8C8C8, 0, nullptr), 1);
    EXPECT_EQ(rgb32.At(0, 0)[1], (200 * 128 + 100 * 127) / 255);
    EXPECT_EQ(rgb32.At(0, 0)[3], 255);

    // 8-bit: the gray level, also for the CMYK flag; masks take 255.
    Bitmap gray(1, 1, KV_DIB_8bppRgb, 10), cmykGray(1, 1, KV_DIB_8bppCmyk, 10), mask(1, 1, KV_DIB_8bppMask, 10);
    for (Bitmap* b : {&gray, &cmykGray, &mask}) {
        EXPECT_EQ(b->dib.BlendRect(0, 0, 1, 1, 0xFF0000FF, 0, nullptr), 1);
    }
    EXPECT_EQ(gray.At(0, 0)[0], 255 * 11 / 100);
    EXPECT_EQ(cmykGray.At(0, 0)[0], 255 * 11 / 100);
    EXPECT_EQ(mask.At(0, 0)[0], 255);

    // An 8-bit bitmap with alpha mask unites the mask: a transparent pixel takes the gray.
    Bitmap grayAlpha(2, 1, KV_DIB_8bppRgba, 10);
    grayAlpha.MaskAt(0, 0) = 0;
    grayAlpha.MaskAt(1, 0) = 255;
    EXPECT_EQ(grayAlpha.dib.BlendRect(0, 0, 2, 1, 0x80FFFFFF, 0, nullptr), 1);
    EXPECT_EQ(grayAlpha.At(0, 0)[0], 255);
    EXPECT_EQ(grayAlpha.MaskAt(0, 0), 128);
    EXPECT_EQ(grayAlpha.At(1, 0)[0], (255 * 128 + 10 * 127) / 255);
    EXPECT_EQ(grayAlpha.MaskAt(1, 0), 255);

    // 0x620 blends all four bytes by the mask.
    Bitmap cmyka(1, 1, KV_DIB_Cmyka, 0);
    cmyka.MaskAt(0, 0) = 255;
    EXPECT_EQ(cmyka.dib.BlendRect(0, 0, 1, 1, 0xFFFFFFFF, kCmykFlag | 128, nullptr), 1);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(cmyka.At(0, 0)[c], 128 * 255 / 255);
    }

    // A CMYK colour onto RGB goes through Codec_CmykToRgb.
    Bitmap fromCmyk(1, 1, KV_DIB_Rgb);
    EXPECT_EQ(fromCmyk.dib.BlendRect(0, 0, 1, 1, 0x20406080, kCmykFlag | 255, nullptr), 1);
    uint8_t r, g, b;
    Codec_CmykToRgb(0x20, 0x40, 0x60, 0x80, r, g, b);
    EXPECT_EQ(fromCmyk.At(0, 0)[0], b);
    EXPECT_EQ(fromCmyk.At(0, 0)[2], r);
}

TEST(BlendRect, OneBitSetsExactlyTheCoveredBits) {
    Bitmap bits(16, 2, KV_DIB_1bppRgb, 0);
    EXPECT_EQ(bits.dib.BlendRect(3, 0, 10, 2, 0x808080FF, 0, nullptr), 1);  // blue byte 255: bit 1
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(bits.At(0, y)[0], 0x1F);
        EXPECT_EQ(bits.At(0, y)[1], 0xF8);
    }
    const uint32_t palette[2] = {0xFF00FF00, 0xFF00FF00};
    bits.dib.SetPalette(palette, 2);
    EXPECT_EQ(bits.dib.BlendRect(0, 0, 16, 1, 0xFF00FF00, 0, nullptr), 1);  // last equal entry
    EXPECT_EQ(bits.At(0, 0)[0], 0xFF);
    EXPECT_EQ(bits.dib.BlendRect(0, 0, 8, 1, 0xFF123456, 0, nullptr), 1);  // no entry: 0
    EXPECT_EQ(bits.At(0, 0)[0], 0x00);
}

// OVER of a solid colour onto 0x220 against pixman_image_fill_rectangles on premultiplied
// pixels. The weight alpha * 255 / a' and the mix both truncate, each losing up to a step, and
// our colours are kept unpremultiplied: within three steps, as for the rows.
TEST(BlendRect, OverAgreesWithPixmanFill) {
    std::mt19937 rng(17);
    const int w = 64, h = 4;
    for (int round = 0; round < 16; ++round) {
        Bitmap argb(w, h, KV_DIB_Argb);
        for (uint32_t i = 0; i < argb.dib.m_Pitch * h; ++i) {
            argb.dib.m_pBuffer[i] = static_cast<uint8_t>(rng());
        }
        std::vector<uint32_t> premultiplied(w * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = argb.At(x, y);
                auto pm = [&](int c) { return static_cast<uint32_t>((c * p[3] + 127) / 255); };
                premultiplied[y * w + x] = uint32_t(p[3]) << 24 | pm(p[2]) << 16 | pm(p[1]) << 8 | pm(p[0]);
            }
        }
        const uint32_t color = rng() | 0x01000000;
        const int a = color >> 24;
        pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, premultiplied.data(), w * 4);
        const auto c16 = [&](int shift) { return static_cast<uint16_t>(((color >> shift & 0xFF) * a * 257 + 127) / 255); };
        const pixman_color_t fill{c16(16), c16(8), c16(0), static_cast<uint16_t>(a * 257)};
        const pixman_rectangle16_t rect{0, 0, w, h};
        pixman_image_fill_rectangles(PIXMAN_OP_OVER, d, &fill, 1, &rect);
        pixman_image_unref(d);
        ASSERT_EQ(argb.dib.BlendRect(0, 0, w, h, color, 0, nullptr), 1);
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = argb.At(x, y);
                const uint32_t want = premultiplied[y * w + x];
                const int ours[4] = {(p[0] * p[3] + 127) / 255, (p[1] * p[3] + 127) / 255, (p[2] * p[3] + 127) / 255,
                                     p[3]};
                for (int c = 0; c < 4; ++c) {
                    worst = std::max(worst, std::abs(ours[c] - int(want >> (8 * c) & 0xFF)));
                }
            }
        }
        EXPECT_LE(worst, 3) << std::hex << color;
    }
}

// Wide rectangles of 32-bit RGB bitmaps, whose rows go through the compositor's wide rows: every
// pixel as the mixing rule gives it, also past row chunks and at the rectangle's ends.
TEST(BlendRect, WideRgb32RectanglesMixEveryPixelByTheRule) {
    std::mt19937 rng(29);
    for (int format : {KV_DIB_Rgb32, KV_DIB_Argb}) {
        for (uint32_t color : {0x80C86432u, 0xFF102030u, 0x01FFFFFFu, 0xE0000000u}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << " " << color);
            const int w = 600, h = 3;
            Bitmap bitmap(w, h, format);
            for (uint32_t i = 0; i < bitmap.dib.m_Pitch * h; ++i) {
                // Transparent and opaque backdrops often.
                const unsigned pick = rng() % 4;
                bitmap.dib.m_pBuffer[i] = static_cast<uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : rng());
            }
            std::vector<uint8_t> want(bitmap.dib.m_pBuffer, bitmap.dib.m_pBuffer + bitmap.dib.m_Pitch * h);
            const int left = 3, width = w - 5, a = static_cast<int>(color >> 24);
            for (int y = 0; y < h; ++y) {
                for (int x = left; x < left + width; ++x) {
                    uint8_t* p = &want[y * bitmap.dib.m_Pitch + 4 * x];
                    int r = a;
                    if (format == KV_DIB_Argb) {
                        const int b = p[3];
                        const int united = b + a - b * a / 255;
                        r = b == 0 ? 255 : a * 255 / united;
                        p[3] = static_cast<uint8_t>(b == 0 ? a : united);
                    } else {
                        p[3] = 255;
                    }
                    for (int c = 0; c < 3; ++c) {
                        p[c] = static_cast<uint8_t>(((color >> (8 * c) & 0xFF) * r + p[c] * (255 - r)) / 255);
                    }
                }
            }
            ASSERT_EQ(bitmap.dib.BlendRect(left, 0, width, h, color, 0, nullptr), 1);
            ASSERT_EQ(std::vector<uint8_t>(bitmap.dib.m_pBuffer, bitmap.dib.m_pBuffer + bitmap.dib.m_Pitch * h), want);
        }
    }
}
