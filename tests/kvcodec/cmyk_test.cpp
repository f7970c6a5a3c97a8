/*
 * Checks the CMYK to RGB conversion through sample calls to Codec_CmykToRgb and its float form,
 * and through the committed table of colours at nine levels per ink. The table tests load that
 * file with CommittedGrid, then look at known entries, lightness, closeness to a SWOP profile,
 * numeric range and exact agreement with a plain rewrite of the interpolation. The last test
 * generates the file again. Tests that need an installed file or Python module skip themselves
 * when it is missing.
 */
#include "codec_oracle.h"
#include "kvcodec/codec_cmyk.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

TEST(CmykToRgb, GridPointsAndNearestIndex) {
    struct Case {
        uint8_t c, m, y, k;
        std::array<int, 3> rgb;
    };
    // Inks 32 and 128 are multiples of 32, so they must return grid entry 1 or 4 unchanged. Ink
    // 255 is one short of 8 * 32, so it still leans 1/32 of the way toward index 7.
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
    // With red 255 at index 0 and 225 at index 1, ink 15 gives 65280 - 30 * 120 = 61680 and ink 16
    // gives 57600 + 30 * 128 = 61440. Both shift down to 240, so equality has to be allowed.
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

TEST(CmykToRgb, FloatFormClampsItsInputs) {
    struct Case {
        float c, m, y, k;   // outside 0..1 or NaN
        float cc, mm, yy, kk;  // what they count as
    };
    const Case cases[] = {
        {1.5f, 0, 0, 0, 1, 0, 0, 0},
        {-0.3f, 2, 0, 0, 0, 1, 0, 0},
        {0, 0, NAN, 0.5f, 0, 0, 0, 0.5f},
        {0, 0, 0, INFINITY, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        float r, g, b, er, eg, eb;
        Codec_CmykToRgbF(c.c, c.m, c.y, c.k, r, g, b);
        Codec_CmykToRgbF(c.cc, c.mm, c.yy, c.kk, er, eg, eb);
        // Exact comparison is intended: an input outside the range must behave just like its
        // limit, and NaN like 0. A NaN that reached an output would fail too, since NaN is unequal
        // even to itself.
        EXPECT_EQ((std::array<float, 3>{r, g, b}), (std::array<float, 3>{er, eg, eb}))
            << c.c << " " << c.m << " " << c.y << " " << c.k;
    }
}

namespace {

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body; inside
// a helper it would leave only the helper.
#define REQUIRE_FILE(path)                                      \
    do {                                                        \
        if (!std::filesystem::exists(path)) {                   \
            GTEST_SKIP() << (path) << " is not installed";      \
        }                                                       \
    } while (0)

// The committed grid, read from its source: entry ((c * 9 + m) * 9 + y) * 9 + k.
using Grid = std::vector<std::array<int, 3>>;

// Parsed once and then shared by the tests. An unreadable file gives an empty grid and a malformed
// one stops at the last full triple, so callers must assert the size of 9^4 = 6561 before they
// index it.
const Grid& CommittedGrid() {
    static const Grid grid = [] {
        std::ifstream in(KV_TestSourceDir() + "/src/kvcodec/codec/codec_cmyk_table.inc");
        std::string line, numbers;
        while (std::getline(in, line)) {
            if (line.rfind("//", 0) != 0) {
                // getline drops the newline, so a row has to end in a comma or space; otherwise
                // its last number would fuse with the first of the next row.
                numbers += line;
            }
        }
        std::replace(numbers.begin(), numbers.end(), ',', ' ');
        std::istringstream values(numbers);
        Grid g;
        for (std::array<int, 3> e; values >> e[0] >> e[1] >> e[2];) {
            g.push_back(e);
        }
        return g;
    }();
    return grid;
}

// Takes grid steps 0 to 8, not ink bytes: (4, 0, 0, 0) is 4 * 729 = 2916 and (8, 8, 8, 8) is 6560,
// the last entry.
int GridIndex(int c, int m, int y, int k) {
    return ((c * 9 + m) * 9 + y) * 9 + k;
}

// CIE lightness of an sRGB colour: undo the sRGB curve, weight the channels into luminance, then
// apply the L* formula with its straight segment near black. White gives 116 * 1 - 16 = 100 and
// black gives 0.
double LStar(const std::array<int, 3>& rgb) {
    double linear[3];
    for (int i = 0; i < 3; ++i) {
        const double v = rgb[i] / 255.0;
        linear[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    const double y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
    return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27;
}

TEST(CmykTable, TellingEntriesAreExact) {
    const Grid& grid = CommittedGrid();
    ASSERT_EQ(grid.size(), 6561u);
    struct Entry {
        int c, m, y, k;
        std::array<int, 3> rgb;
    };
    const Entry telling[] = {
        {0, 0, 0, 0, {255, 255, 255}}, {0, 0, 0, 1, {225, 226, 228}}, {0, 0, 0, 4, {147, 149, 152}},
        {0, 0, 0, 8, {34, 30, 31}},    {4, 0, 0, 0, {107, 207, 246}}, {8, 0, 0, 0, {0, 174, 239}},
        {0, 8, 0, 0, {237, 0, 140}},   {0, 0, 8, 0, {255, 241, 0}},   {8, 8, 0, 0, {46, 48, 146}},
        {0, 8, 8, 0, {238, 28, 35}},   {8, 0, 8, 0, {0, 165, 79}},    {4, 4, 4, 0, {142, 128, 124}},
        {8, 8, 8, 0, {54, 53, 57}},    {8, 8, 8, 8, {0, 0, 0}},
    };
    for (const Entry& e : telling) {
        EXPECT_EQ(grid[GridIndex(e.c, e.m, e.y, e.k)], e.rgb) << e.c << e.m << e.y << e.k;
    }
}

// One more step of any ink never makes the colour noticeably lighter.
TEST(CmykTable, LightnessFallsWithInk) {
    const Grid& grid = CommittedGrid();
    ASSERT_EQ(grid.size(), 6561u);
    const int stride[4] = {729, 81, 9, 1};
    // Lightness spans 0 to 100, so no difference can be below this start value.
    double worst = -100;
    for (int index = 0; index < 6561; ++index) {
        for (int axis = 0; axis < 4; ++axis) {
            // Dividing by the stride and taking the remainder by 9 recovers one ink's step. At
            // step 8 there is no further neighbour, and adding the stride would carry into another
            // ink or run off the grid.
            if (index / stride[axis] % 9 < 8) {
                worst = std::max(worst, LStar(grid[index + stride[axis]]) - LStar(grid[index]));
            }
        }
    }
    EXPECT_LE(worst, 1.5);
}

// Against ghostscript's SWOP profile (relative colorimetric with black-point compensation to
// Little CMS's sRGB): the largest channel difference per grid point.
TEST(CmykTable, CloseToTheSwopProfile) {
    const char* profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    REQUIRE_FILE(profile);
    KV_REQUIRE_PYTHON_MODULE("PIL.ImageCms");
    const Grid& grid = CommittedGrid();
    ASSERT_EQ(grid.size(), 6561u);
    CKV_OracleRun run;
    // product() varies its last element fastest, which matches the order of GridIndex, so pixel i
    // of the output belongs to grid entry i. Step 8 would be ink 256 and is capped at 255. The
    // script writes three bytes per pixel.
    ASSERT_TRUE(run.RunPython(std::string(R"(
import itertools
from PIL import Image, ImageCms
t = ImageCms.buildTransform(ImageCms.getOpenProfile(")") + profile + R"("), ImageCms.createProfile("sRGB"),
                            "CMYK", "RGB", 1, ImageCms.FLAGS["BLACKPOINTCOMPENSATION"])
image = Image.new("CMYK", (6561, 1))
image.putdata([tuple(min(255, 32 * i) for i in g) for g in itertools.product(range(9), repeat=4)])
open("out", "wb").write(ImageCms.applyTransform(image, t).tobytes())
)"));
    const Bytes oracle = run.Get("out");
    ASSERT_EQ(oracle.size(), 6561u * 3);
    double sum = 0;
    int worst = 0;
    for (int i = 0; i < 6561; ++i) {
        int d = 0;
        for (int ch = 0; ch < 3; ++ch) {
            d = std::max(d, std::abs(grid[i][ch] - oracle[3 * i + ch]));
        }
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LE(sum / 6561, 12.0);
    EXPECT_LE(worst, 40);
}

// The interpolation's X = 256 P + sum over the inks of (P - Q) w / 32 stays within 0..65535: per
// grid entry and ink, the largest term comes from the most negative weight on either side.
TEST(CmykTable, InterpolationStaysInRange) {
    const Grid& grid = CommittedGrid();
    ASSERT_EQ(grid.size(), 6561u);
    const int stride[4] = {729, 81, 9, 1};
    int worst = 0;
    for (int index = 0; index < 6561; ++index) {
        for (int ch = 0; ch < 3; ++ch) {
            const int p = grid[index][ch];
            int x = 256 * p;
            for (int axis = 0; axis < 4; ++axis) {
                const int i = index / stride[axis] % 9;
                // Starting from 0 covers an ink that sits exactly on its grid value and adds
                // nothing. The inks move independently, so adding up the largest term of each
                // bounds every combination around this entry.
                int term = 0;
                // Above the grid value (ink 32 i .. 32 i + 15): weight down to -3840; below it
                // (ink 32 i - 16 .. 32 i - 1): weight -4096 .. -256.
                if (i < 8) {
                    // Positive only when the neighbour is lighter than p. A white entry starts at
                    // 256 * 255 = 65280, which leaves just 255 units before the limit.
                    term = std::max(term, (p - grid[index + stride[axis]][ch]) * -3840 / 32);
                }
                if (i > 0) {
                    const int q = grid[index - stride[axis]][ch];
                    // Both ends of the weight range are tried because the sign of p - q decides
                    // which of them gives the larger term.
                    term = std::max({term, (p - q) * -4096 / 32, (p - q) * -256 / 32});
                }
                x += term;
            }
            worst = std::max(worst, x);
        }
    }
    EXPECT_LE(worst, 65535);
}

// The conversion is the interpolation rule over the committed grid, written out plainly here.
TEST(CmykTable, ConversionFollowsTheRule) {
    const Grid& grid = CommittedGrid();
    ASSERT_EQ(grid.size(), 6561u);
    auto reference = [&grid](const int inks[4], int ch) {
        int nearest[4], other[4], weight[4];
        for (int a = 0; a < 4; ++a) {
            // Ink is scaled so that one grid step is 8192. Adding half a step before the shift
            // rounds to the nearest index i, while f rounds down: ink 240 gives i = 8 and f = 7,
            // ink 239 gives 7 for both.
            const int s = inks[a] * 256, i = (s + 4096) >> 13, f = s >> 13;
            nearest[a] = i;
            other[a] = f == i ? (i == 8 ? 7 : i + 1) : f;
            // The second factor is +1 or -1 and makes the weight zero or negative on either side
            // of the grid value: ink 15 gives 3840 * -1, ink 16 gives -4096 * 1.
            weight[a] = (s - i * 8192) * (i - other[a]);
        }
        const int p = grid[GridIndex(nearest[0], nearest[1], nearest[2], nearest[3])][ch];
        int x = p * 256;
        for (int a = 0; a < 4; ++a) {
            int q[4] = {nearest[0], nearest[1], nearest[2], nearest[3]};
            q[a] = other[a];
            // Each ink is moved to its other neighbour alone while the rest stay at their nearest
            // index, so five entries are read instead of sixteen corners. Weights are multiples of
            // 256, so dividing by 32 loses nothing; the fraction is dropped only in the final
            // shift.
            x += (p - grid[GridIndex(q[0], q[1], q[2], q[3])][ch]) * weight[a] / 32;
        }
        return x < 0 ? 0 : std::min(x >> 8, 255);
    };
    std::mt19937 random(5);
    // These values lie on and beside the points where the nearest index changes (15/16, 239/240),
    // where the weight is zero (32, 128) and at the ends of the range. Odd rounds draw from them,
    // even rounds from all bytes, and the fixed seed repeats the same sequence.
    const int edges[] = {0, 1, 15, 16, 17, 31, 32, 127, 128, 129, 239, 240, 241, 254, 255};
    for (int n = 0; n < 200000; ++n) {
        int inks[4];
        for (int& v : inks) {
            v = n % 2 ? edges[random() % std::size(edges)] : static_cast<int>(random() % 256);
        }
        uint8_t rgb[3];
        Codec_CmykToRgb(inks[0], inks[1], inks[2], inks[3], rgb[0], rgb[1], rgb[2]);
        for (int ch = 0; ch < 3; ++ch) {
            ASSERT_EQ(rgb[ch], reference(inks, ch)) << inks[0] << " " << inks[1] << " " << inks[2] << " " << inks[3];
        }
    }
}

// The generator, rerun on its installed input, gives the committed table byte for byte.
TEST(CmykTable, GeneratorReproducesTheTable) {
    REQUIRE_FILE("/usr/share/color/icc/TR003.ti3");
    KV_REQUIRE_PYTHON_MODULE("numpy");
    CKV_OracleRun run;
    // The relative output name lands in the scratch folder because Run changes into it first. The
    // generator's error output still goes to the log, not into the table.
    ASSERT_TRUE(run.Run(std::string(kPython) + " '" + KV_TestSourceDir() + "/tools/gen_cmyk_table.py' > table.inc"));
    std::ifstream in(KV_TestSourceDir() + "/src/kvcodec/codec/codec_cmyk_table.inc", std::ios::binary);
    const Bytes committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files byte by byte.
    EXPECT_TRUE(run.Get("table.inc") == committed);
}

}  // namespace
