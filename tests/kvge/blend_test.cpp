// Blend functions against pixman's PDF blend operators and the worked examples of the modes.
#include "kvge/kv_blend.h"

#include "support/kv_test_oracle.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Composites opaque a8r8g8b8 source pixels onto opaque destination pixels with a pixman operator,
// in rows of 256 pixels (pixman's regions hold 16-bit coordinates).
std::vector<uint32_t> PixmanBlend(pixman_op_t op, const std::vector<uint32_t>& src, std::vector<uint32_t> dst) {
    // The pixel count must be a multiple of 256, since the division drops a partial last row:
    // 65536 pixels make 256 rows and 20480 make 80.
    const int w = 256;
    const int h = static_cast<int>(src.size() / w);
    // pixman takes a non-const pointer even for a source image that the composite only reads,
    // hence the cast. The last argument is the row stride in bytes, not pixels.
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, const_cast<uint32_t*>(src.data()), w * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, dst.data(), w * 4);
    pixman_image_composite32(op, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
    // Both images only borrow the vectors' memory, so releasing them leaves the blended pixels in
    // dst. As dst came in by value, the caller's backdrop stays unchanged for the next operator.
    pixman_image_unref(s);
    pixman_image_unref(d);
    return dst;
}

// Each argument has to lie in 0..255; a larger or negative value would spill into the neighbouring
// channels.
uint32_t Opaque(int r, int g, int b) {
    return 0xFF000000u | static_cast<uint32_t>(r << 16 | g << 8 | b);
}

int Channel(uint32_t argb, int shift) {
    return static_cast<int>(argb >> shift & 0xFF);
}

// One separable mode under both names: type goes to KV_BlendChannel, op to pixman. The tolerance
// is the largest absolute difference allowed in a channel.
struct SeparableCase {
    int type;
    pixman_op_t op;
    int tolerance;
};

}  // namespace

// Every (backdrop, source) pair, one pair per channel position so that a channel mix-up shows.
TEST(BlendChannel, AllPairsAgreeWithPixman) {
    const SeparableCase cases[] = {
        {KV_BLEND_MULTIPLY, PIXMAN_OP_MULTIPLY, 1},     {KV_BLEND_SCREEN, PIXMAN_OP_SCREEN, 1},
        {KV_BLEND_OVERLAY, PIXMAN_OP_OVERLAY, 1},       {KV_BLEND_DARKEN, PIXMAN_OP_DARKEN, 1},
        {KV_BLEND_LIGHTEN, PIXMAN_OP_LIGHTEN, 1},       {KV_BLEND_COLORDODGE, PIXMAN_OP_COLOR_DODGE, 1},
        {KV_BLEND_COLORBURN, PIXMAN_OP_COLOR_BURN, 1},  {KV_BLEND_HARDLIGHT, PIXMAN_OP_HARD_LIGHT, 1},
        {KV_BLEND_SOFTLIGHT, PIXMAN_OP_SOFT_LIGHT, 2},  {KV_BLEND_DIFFERENCE, PIXMAN_OP_DIFFERENCE, 1},
        {KV_BLEND_EXCLUSION, PIXMAN_OP_EXCLUSION, 1},
    };
    // Entry d * 256 + s of both vectors holds one pair. For d = 10 and s = 200 the source is (200,
    // 55, 10) and the backdrop (10, 245, 200), so red tests (10, 200), green (245, 55) and blue
    // (200, 10).
    std::vector<uint32_t> src, dst;
    for (int d = 0; d < 256; ++d) {
        for (int s = 0; s < 256; ++s) {
            // Red carries (d, s), green (255 - d, 255 - s), blue (s, d).
            src.push_back(Opaque(s, 255 - s, d));
            dst.push_back(Opaque(d, 255 - d, s));
        }
    }
    for (const SeparableCase& c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<uint32_t> want = PixmanBlend(c.op, src, dst);
        // The limit is tested between pixels, not between channels, so a badly wrong mode can
        // report up to 12 failures before the loop ends.
        int failures = 0;
        for (size_t i = 0; i < src.size() && failures < 10; ++i) {
            const int shifts[3] = {16, 8, 0};
            for (int shift : shifts) {
                const int d = Channel(dst[i], shift);
                const int s = Channel(src[i], shift);
                // The backdrop comes before the source here. Swapping them would go unnoticed in
                // symmetric modes such as Multiply but not in dodge, burn or the light modes.
                const int ours = KV_BlendChannel(c.type, d, s);
                int expected = Channel(want[i], shift);
                // ISO 32000-1 at the two points where ISO 32000-2 (pixman) differs.
                if (c.type == KV_BLEND_COLORDODGE && d == 0 && s == 255) {
                    expected = 255;
                }
                if (c.type == KV_BLEND_COLORBURN && d == 255 && s == 0) {
                    expected = 0;
                }
                if (std::abs(ours - expected) > c.tolerance) {
                    ADD_FAILURE() << "d " << d << " s " << s << ": " << ours << " pixman " << expected;
                    ++failures;
                }
            }
        }
    }
}

// ImageMagick's -compose on the same pairs of opaque pictures, the backdrop first.
TEST(BlendChannel, AllPairsAgreeWithImageMagick) {
    struct MagickCase {
        int type;
        const char* compose;
        int tolerance;
    };
    const MagickCase cases[] = {
        {KV_BLEND_MULTIPLY, "Multiply", 1},     {KV_BLEND_SCREEN, "Screen", 1},
        {KV_BLEND_OVERLAY, "Overlay", 1},       {KV_BLEND_DARKEN, "Darken", 1},
        {KV_BLEND_LIGHTEN, "Lighten", 1},       {KV_BLEND_COLORDODGE, "ColorDodge", 1},
        {KV_BLEND_COLORBURN, "ColorBurn", 1},   {KV_BLEND_HARDLIGHT, "HardLight", 1},
        {KV_BLEND_SOFTLIGHT, "SoftLight", 2},   {KV_BLEND_DIFFERENCE, "Difference", 1},
        {KV_BLEND_EXCLUSION, "Exclusion", 1},
    };
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's pictures.
    const fs::path dir = fs::temp_directory_path() / ("kvge_blend_magick_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Pixel (x, y): red carries (d, s) = (y, x), green (255 - y, 255 - x), blue (x, y).
    std::string backdrop, source;
    // Row d, column s, three bytes per pixel: each picture is 256 * 256 * 3 = 196608 bytes, which
    // is the layout that the -size and -depth options below describe.
    for (int d = 0; d < 256; ++d) {
        for (int s = 0; s < 256; ++s) {
            backdrop += {char(d), char(255 - d), char(s)};
            source += {char(s), char(255 - s), char(d)};
        }
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // convert opens the file.
    std::ofstream(dir / "backdrop.rgb", std::ios::binary) << backdrop;
    std::ofstream(dir / "source.rgb", std::ios::binary) << source;
    for (const MagickCase& c : cases) {
        SCOPED_TRACE(c.compose);
        const fs::path out = dir / (std::string(c.compose) + ".rgb");
        std::string ignored;
        // Raw rgb files have no header, so size and depth must be given ahead of the inputs. Error
        // output is merged into standard output, and the text is printed if the command fails.
        ASSERT_EQ(KV_TestRunCommandStatus("cd '" + dir.string() +
                                              "' && convert -size 256x256 -depth 8 rgb:backdrop.rgb rgb:source.rgb "
                                              "-compose " + c.compose + " -composite -depth 8 'rgb:" + out.string() +
                                              "' 2>&1",
                                          ignored),
                  0)
            << ignored;
        std::ifstream in(out, std::ios::binary);
        const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An output that is missing or short fails here. The loop below relies on equal sizes,
        // because it uses one index for all three strings.
        ASSERT_EQ(want.size(), backdrop.size());
        int failures = 0;
        for (size_t i = 0; i < want.size() && failures < 10; ++i) {
            // Plain char may be signed, so a stored 200 could read back as -56 without the cast.
            // The index counts bytes, and byte i is the same channel of the same pixel in every
            // picture.
            const int d = uint8_t(backdrop[i]), s = uint8_t(source[i]);
            int expected = uint8_t(want[i]);
            // ISO 32000-1 where ImageMagick leaves the backdrop.
            if (c.type == KV_BLEND_COLORBURN && d == 255 && s == 0) {
                expected = 0;
            }
            const int ours = KV_BlendChannel(c.type, d, s);
            if (std::abs(ours - expected) > c.tolerance) {
                ADD_FAILURE() << "d " << d << " s " << s << ": " << ours << " ImageMagick " << expected;
                ++failures;
            }
        }
    }
    fs::remove_all(dir);
}

TEST(BlendChannel, WorkedExamples) {
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(KV_BlendChannel(KV_BLEND_MULTIPLY, 255, v), v);
        EXPECT_EQ(KV_BlendChannel(KV_BLEND_MULTIPLY, v, 255), v);
        EXPECT_EQ(KV_BlendChannel(KV_BLEND_SCREEN, 0, v), v);
        EXPECT_EQ(KV_BlendChannel(KV_BLEND_SCREEN, v, 0), v);
        EXPECT_EQ(KV_BlendChannel(KV_BLEND_COLORDODGE, v, 255), 255);
        // A zero backdrop stays zero under dodge except at source 255, the same point that the
        // pixman comparison overrides.
        EXPECT_EQ(KV_BlendChannel(KV_BLEND_COLORDODGE, 0, v), v == 255 ? 255 : 0);
        EXPECT_EQ(KV_BlendChannel(KV_BLEND_COLORBURN, v, 0), 0);
        EXPECT_EQ(KV_BlendChannel(KV_BLEND_SOFTLIGHT, v, 128), v);
        // These types return the source whatever the backdrop. Holding the backdrop at 77 means
        // that returning it by mistake shows for every v except 77.
        for (int type : {0, 12, 13, 16, 20, 25, -1}) {
            EXPECT_EQ(KV_BlendChannel(type, 77, v), v) << type;
        }
    }
    // HardLight and Overlay switch formula at 128: 127 multiplies, 128 screens.
    EXPECT_EQ(KV_BlendChannel(KV_BLEND_HARDLIGHT, 100, 127), 2 * 100 * 127 / 255);
    // The screen half uses 2 * 128 - 255 = 1 as its source, giving 1 + 100 - 0 = 101; the multiply
    // half just below the switch gives 25400 / 255 = 99.
    EXPECT_EQ(KV_BlendChannel(KV_BLEND_HARDLIGHT, 100, 128), 1 + 100 - 100 * 1 / 255);
    // Overlay is HardLight with the operands exchanged, so here the backdrop picks the formula.
    EXPECT_EQ(KV_BlendChannel(KV_BLEND_OVERLAY, 127, 100), 2 * 100 * 127 / 255);
    EXPECT_EQ(KV_BlendChannel(KV_BLEND_OVERLAY, 128, 100), 1 + 100 - 100 * 1 / 255);
}

// Recomputed from the soft-light function: truncated up to 63, rounded from 64, and entries
// 16 and 49 one higher.
TEST(BlendChannel, SoftLightTableFollowsItsRule) {
    for (int b = 0; b < 256; ++b) {
        const double x = b / 255.0;
        // The branch changes between 63 and 64, since 63 / 255 is about 0.247 and 64 / 255 about
        // 0.251. The switch from truncating to rounding falls at the same entry.
        const double v = 255.0 * (x <= 0.25 ? ((16 * x - 12) * x + 4) * x : std::sqrt(x));
        int want = b <= 63 ? static_cast<int>(v + 1e-9) : static_cast<int>(std::lround(v));
        if (b == 16 || b == 49) {
            // The curve gives about 52.96 at 16 and 111.96 at 49; truncation makes that 52 and
            // 111, while the table holds 53 and 112.
            ++want;
        }
        EXPECT_EQ(KV_SoftLightTable[b], want) << b;
    }
    EXPECT_EQ(KV_SoftLightTable[16], 53);
    EXPECT_EQ(KV_SoftLightTable[49], 112);
}

namespace {

struct Triple {
    int r, g, b;
};

// Calls KV_BlendNonSeparable with colours in red, green, blue order, reversing them into the
// blue-first order it works in and reversing the result back. The source comes first, unlike in
// KV_BlendChannel. Results stay int, so a value outside 0..255 remains visible to the callers.
Triple NonSeparable(int type, Triple s, Triple d) {
    const uint8_t sp[3] = {uint8_t(s.b), uint8_t(s.g), uint8_t(s.r)};
    const uint8_t dp[3] = {uint8_t(d.b), uint8_t(d.g), uint8_t(d.r)};
    int out[3];
    KV_BlendNonSeparable(type, sp, dp, out);
    return Triple{out[2], out[1], out[0]};
}

}  // namespace

// With luminosity weights 30, 59 and 11 percent, (200, 50, 20) has luminosity 91, so a gray source
// under Hue yields (91, 91, 91). Red over gray 128 under Color is shifted by 128 - 76 = 52 to
// (307, 52, 52) and then clipped to (255, 75, 75). In the Saturation case (50, 50, 0) has
// luminosity 44 and is raised by 145 to reach the backdrop's 189.
TEST(BlendNonSeparable, WorkedExamples) {
    struct Case {
        int type;
        Triple source, backdrop, want;
    } const cases[] = {
        {KV_BLEND_HUE, {100, 100, 100}, {200, 50, 20}, {91, 91, 91}},
        {KV_BLEND_HUE, {200, 50, 20}, {90, 90, 90}, {90, 90, 90}},
        {KV_BLEND_COLOR, {255, 0, 0}, {128, 128, 128}, {255, 75, 75}},
        // Saturation 50 from the source onto (200, 200, 100): the tie keeps both reds and greens.
        {KV_BLEND_SATURATION, {50, 0, 25}, {200, 200, 100}, {195, 195, 145}},
        {KV_BLEND_LUMINOSITY, {0, 0, 0}, {10, 200, 30}, {0, 0, 0}},
        {KV_BLEND_NORMAL, {1, 2, 3}, {9, 9, 9}, {1, 2, 3}},
        {25, {1, 2, 3}, {9, 9, 9}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        const Triple got = NonSeparable(c.type, c.source, c.backdrop);
        EXPECT_EQ(got.r, c.want.r) << c.type;
        EXPECT_EQ(got.g, c.want.g) << c.type;
        EXPECT_EQ(got.b, c.want.b) << c.type;
    }
}

// KV_ClipColor works in place, and index 0 weighs as red here. (307, 52, 52) has luminosity 128,
// and distances from it shrink by 127 / 179: 52 becomes 128 - 53 = 75 and 307 becomes 255. For the
// negative input only the range is checked.
TEST(BlendNonSeparable, ClipColorKeepsLuminosityInRange) {
    int over[3] = {307, 52, 52};
    KV_ClipColor(over);
    EXPECT_EQ(over[0], 255);
    EXPECT_EQ(over[1], 75);
    EXPECT_EQ(over[2], 75);
    int under[3] = {-20, 40, 100};
    KV_ClipColor(under);
    for (int c : under) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 255);
    }
}

// pixman's HSL operators are themselves a few steps off the exact formulas: Saturation of
// source (252, 92, 18) over (252, 249, 51) is (255, 251.7, 35.1) exactly, (255, 251, 38) here and
// (252, 252, 28) in pixman. Hence ten, not eight, as the largest difference allowed.
TEST(BlendNonSeparable, RandomPairsAgreeWithPixman) {
    const std::pair<int, pixman_op_t> ops[] = {
        {KV_BLEND_HUE, PIXMAN_OP_HSL_HUE},
        {KV_BLEND_SATURATION, PIXMAN_OP_HSL_SATURATION},
        {KV_BLEND_COLOR, PIXMAN_OP_HSL_COLOR},
        {KV_BLEND_LUMINOSITY, PIXMAN_OP_HSL_LUMINOSITY},
    };
    std::mt19937 rng(24);
    std::vector<uint32_t> src, dst;
    // The count is a multiple of 256, as PixmanBlend needs. The fixed seed repeats the same pixels
    // on each run, and all four modes share them.
    for (int i = 0; i < 256 * 80; ++i) {
        src.push_back(0xFF000000u | (rng() & 0xFFFFFF));
        dst.push_back(0xFF000000u | (rng() & 0xFFFFFF));
    }
    for (const auto& [type, op] : ops) {
        SCOPED_TRACE(type);
        const std::vector<uint32_t> want = PixmanBlend(op, src, dst);
        int close = 0, worst = 0, outOfRange = 0;
        for (size_t i = 0; i < src.size(); ++i) {
            const Triple s{Channel(src[i], 16), Channel(src[i], 8), Channel(src[i], 0)};
            const Triple d{Channel(dst[i], 16), Channel(dst[i], 8), Channel(dst[i], 0)};
            const Triple got = NonSeparable(type, s, d);
            const int diff = std::max({std::abs(got.r - Channel(want[i], 16)), std::abs(got.g - Channel(want[i], 8)),
                                       std::abs(got.b - Channel(want[i], 0))});
            // Counts pixels whose worst channel is at most two steps off. At least 20275 of the
            // 20480 must be, so a general drift fails even when no pixel exceeds ten.
            close += diff <= 2;
            if (diff > 10) {
                ADD_FAILURE() << "source " << s.r << "," << s.g << "," << s.b << " backdrop " << d.r << "," << d.g
                              << "," << d.b << ": " << got.r << "," << got.g << "," << got.b << " pixman "
                              << std::hex << want[i];
            }
            worst = std::max(worst, diff);
            for (int c : {got.r, got.g, got.b}) {
                outOfRange += c < 0 || c > 255;
            }
        }
        EXPECT_GE(close, static_cast<int>(src.size() * 99 / 100));
        EXPECT_LE(worst, 10);
        EXPECT_EQ(outOfRange, 0);
    }
}

TEST(BlendNonSeparable, CmykTakesBlackFromTheRightSide) {
    const uint8_t source[4] = {10, 20, 30, 40};
    const uint8_t backdrop[4] = {200, 100, 50, 90};
    for (int type : {KV_BLEND_HUE, KV_BLEND_SATURATION, KV_BLEND_COLOR, KV_BLEND_LUMINOSITY}) {
        // No valid channel is -1, so an entry left unwritten shows up in the comparisons.
        int out[4] = {-1, -1, -1, -1};
        KV_BlendNonSeparableCmyk(type, source, backdrop, out);
        // Luminosity takes black from the source (40); the other three modes keep the backdrop's
        // (90).
        EXPECT_EQ(out[3], type == KV_BLEND_LUMINOSITY ? 40 : 90) << type;
        // C, M, Y are the complements of the RGB blend of the complements.
        const uint8_t s[3] = {225, 235, 245};
        // Both arrays are blue first, so they start with the complement of yellow: 255 - 50 = 205
        // here, then 255 - 100 and 255 - 200. That is why out[0], cyan, is checked against bgr[2],
        // red.
        const uint8_t b[3] = {205, 155, 55};
        int bgr[3];
        KV_BlendNonSeparable(type, s, b, bgr);
        EXPECT_EQ(out[0], 255 - bgr[2]);
        EXPECT_EQ(out[1], 255 - bgr[1]);
        EXPECT_EQ(out[2], 255 - bgr[0]);
    }
}
