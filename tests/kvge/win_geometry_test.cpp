// The arithmetic of the GDI and GDI+ drivers: segment clipping, thin triangles, GDI+ pen
// widths and dash patterns, and the Windows bitmap header of a bitmap.
#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_win_device.h"
#include "kvge/kv_win_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The returned points are what one path edge adds to the clipped outline, so the start of the edge
// is not among them. The edge (10, 10)-(20, 30) lies inside and gives just its end (20, 30), while
// (50, 10)-(150, 10) gives just the exit point (100, 10). An edge that stays to the right of the
// box gives nothing.
TEST(ClipSegmentToBox, PointsOfOneEdgeStep) {
    // Expected points worked out on paper for the box (0, 0)-(100, 100).
    struct Case {
        const char* what;
        float x1, y1, x2, y2;
        std::vector<std::pair<float, float>> points;
    };
    const Case cases[] = {
        {"enters from the left", -50, 10, 50, 10, {{0, 10}, {50, 10}}},
        {"leaves at the right", 50, 10, 150, 10, {{100, 10}}},
        {"crosses left to right", -50, 20, 150, 20, {{0, 20}, {100, 20}}},
        {"inside", 10, 10, 20, 30, {{20, 30}}},
        {"diagonal through two corners", -10, -10, 110, 110, {{0, 0}, {0, 0}, {100, 100}}},
        {"vertical from above", 30, -40, 30, 60, {{30, 0}, {30, 60}}},
        {"wholly right of the box", 200, 10, 300, 10, {}},
        {"outside past the corner turns there", -20, 10, 10, -20, {{0, 0}}},
    };
    const float box[4] = {0, 0, 100, 100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three slots are enough for the largest case here. The diagonal fills them with the
        // corner (0, 0) twice and then (100, 100).
        float xs[3] = {}, ys[3] = {};
        int count = KV_ClipSegmentToBox(c.x1, c.y1, c.x2, c.y2, box, xs, ys);
        // The count has to match before the loop runs, because count also indexes c.points and a
        // larger value would read past its end.
        ASSERT_EQ(count, static_cast<int>(c.points.size()));
        for (int i = 0; i < count; i++) {
            EXPECT_NEAR(xs[i], c.points[i].first, 1e-4) << i;
            EXPECT_NEAR(ys[i], c.points[i].second, 1e-4) << i;
        }
    }
}

TEST(ThinTriangle, PairsWithinOneAndAHalfPixels) {
    // Builds the closed form of a triangle: four points, the last repeating the first, with a move
    // followed by three lines.
    auto points = [](float x0, float y0, float x1, float y1, float x2, float y2) {
        return std::vector<KV_PathPoint>{{x0, y0, KV_PATH_MOVETO}, {x1, y1, KV_PATH_LINETO},
                                         {x2, y2, KV_PATH_LINETO}, {x0, y0, KV_PATH_LINETO}};
    };
    struct Case {
        std::vector<KV_PathPoint> pts;
        float scale;
        // When result is 1, first is the corner that stands alone and second is the lower index of
        // the close pair. With points 1 and 2 close that is 0 and 1, and with points 0 and 1 close
        // it is 2 and 0.
        int result, first, second;
    };
    const Case cases[] = {
        {points(0, 0, 10, 0, 10, 1), 1, 1, 0, 1},       // points 1 and 2 close
        {points(0, 0, 10, 10, 1, 0.5f), 1, 1, 1, 0},    // points 0 and 2
        {points(0, 0, 0.5f, 1, 20, 20), 1, 1, 2, 0},    // points 0 and 1
        {points(0, 0, 10, 0, 10, 1), 2, 0, -1, -1},     // two pixels apart on the device
        {points(0, 0, 10, 0, 10, 1.49f), 1, 1, 0, 1},
        {points(0, 0, 10, 0, 10, 1.5f), 1, 0, -1, -1},  // exactly 1.5 is not below it
    };
    for (const Case& c : cases) {
        // The offset (3, 4) must not matter, since it moves the three corners alike. The scale
        // does: a gap of 1 becomes 2 at scale 2 and the triangle is no longer thin.
        CKV_AffineMatrix scale(c.scale, 0, 0, c.scale, 3, 4);
        // Starting both at -1 lets the cases with result 0 expect -1 for both indices.
        int first = -1, second = -1;
        EXPECT_EQ(KV_IsThinTriangle(c.pts.data(), &scale, first, second), c.result);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST(GdiplusPen, WidthHasAMinimumOfOneDevicePixel) {
    CKV_StrokeStyle style;
    style.m_LineWidth = 0.5f;
    // Without a matrix one unit counts as one pixel, so 0.5 is raised to 1.
    EXPECT_FLOAT_EQ(KV_GdiplusPenWidth(&style, nullptr), 1.0f);
    CKV_AffineMatrix four(4, 0, 0, 4, 0, 0);
    // At scale 4 the width 0.5 covers 2 pixels and is kept as it is.
    EXPECT_FLOAT_EQ(KV_GdiplusPenWidth(&style, &four), 0.5f);
    style.m_LineWidth = 0.1f;
    // 0.1 * 4 is 0.4 of a pixel, so the width becomes 1 / 4, which is one pixel after scaling.
    EXPECT_FLOAT_EQ(KV_GdiplusPenWidth(&style, &four), 0.25f);
    CKV_AffineMatrix uneven(1, 0, 0, 3, 0, 0);  // units 1 and 3: average 2
    EXPECT_FLOAT_EQ(KV_GdiplusPenWidth(&style, &uneven), 0.5f);
}

TEST(GdiplusPen, DashPatterns) {
    struct Case {
        const char* what;
        std::vector<float> dashes;
        int cap;
        float width, phase;
        std::vector<float> pattern;
        float offset;
    };
    // Entries are divided by the pen width, and caps other than butt add one width to a dash and
    // take it from the gap: {3, 2} at width 1 becomes {4, 1}. When the gap is used up the dash
    // joins a neighbour. {3, 1, 2, 2} gives 4 with gap 0, then 3 with gap 1, together {7, 1}. With
    // caps the phase loses half a width, so 2 becomes 1.5 and 0.3 stops at 0.
    const Case cases[] = {
        {"round caps lengthen the dashes", {3, 2}, CKV_StrokeStyle::LineCapRound, 1, 0, {4, 1}, 0},
        {"butt caps keep them", {3, 2}, CKV_StrokeStyle::LineCapButt, 1, 0, {3, 2}, 0},
        {"square caps as round", {3, 2}, CKV_StrokeStyle::LineCapSquare, 1, 0, {4, 1}, 0},
        {"in line widths", {4, 2}, CKV_StrokeStyle::LineCapButt, 2, 0, {2, 1}, 0},
        {"a gap eaten by the caps is never stored", {3, 1}, CKV_StrokeStyle::LineCapRound, 1, 0, {}, 0},
        {"carried into the next pair", {3, 1, 2, 2}, CKV_StrokeStyle::LineCapRound, 1, 0, {7, 1}, 0},
        {"merged into the previous pair", {2, 2, 3, 0.5f}, CKV_StrokeStyle::LineCapRound, 1, 0, {7, 1}, 0},
        {"an odd last entry is its own gap", {3}, CKV_StrokeStyle::LineCapButt, 1, 0, {3, 3}, 0},
        {"a small phase with caps is 0", {3, 2}, CKV_StrokeStyle::LineCapRound, 1, 0.3f, {4, 1}, 0},
        {"a phase with caps starts half a width earlier", {3, 2}, CKV_StrokeStyle::LineCapRound, 1, 2, {4, 1}, 1.5f},
        {"a phase without caps as it is", {3, 2}, CKV_StrokeStyle::LineCapButt, 1, 0.3f, {3, 2}, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKV_StrokeStyle style;
        // The array has to be allocated at its full length before the copy below writes into it.
        ASSERT_TRUE(style.AllocDashes(static_cast<int>(c.dashes.size())));
        std::memcpy(style.m_DashArray, c.dashes.data(), c.dashes.size() * sizeof(float));
        style.m_LineCap = c.cap;
        style.m_LineWidth = c.width;
        style.m_DashPhase = c.phase;
        KV_GdiplusDashes dashes;
        // True is expected even where the pattern comes out empty, as for {3, 1} with round caps.
        // False is what a style without dashes gives, checked at the end of the test.
        ASSERT_TRUE(KV_GdiplusDashPattern(&style, c.width, dashes));
        EXPECT_EQ(std::vector<float>(dashes.m_pPattern, dashes.m_pPattern + dashes.m_Count), c.pattern);
        EXPECT_FLOAT_EQ(dashes.m_Offset, c.offset);
    }
    CKV_StrokeStyle solid;
    KV_GdiplusDashes none;
    EXPECT_FALSE(KV_GdiplusDashPattern(&solid, 1, none));
}

TEST(BitmapInfoFromDIB, HeaderAndColourTable) {
    struct Case {
        int format;
        bool palette;
        // The expected size is the 40-byte header plus 4 bytes for each colour: 40 + 2 * 4 = 48
        // and 40 + 256 * 4 = 1064. Formats without a table stay at 40.
        int length;
    };
    const Case cases[] = {{KV_DIB_1bppRgb, false, 48},  {KV_DIB_1bppRgb, true, 48}, {KV_DIB_8bppRgb, false, 1064},
                          {KV_DIB_8bppRgb, true, 1064}, {KV_DIB_Rgb, false, 40},    {KV_DIB_Argb, false, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " palette " << c.palette);
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(7, 5, c.format));
        std::vector<uint32_t> palette(static_cast<size_t>(bitmap.GetPaletteSize()));
        for (size_t i = 0; i < palette.size(); i++) {
            // Gives the entries distinct colours. For large i the product runs into the top byte,
            // as 255 * 0x030201 = 0x02FEFEFF does, and the OR turns that byte back into 0xFF.
            palette[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x030201u);
        }
        if (c.palette) {
            bitmap.SetPalette(palette.data(), static_cast<int>(palette.size()));
        }
        CKV_BString info = KV_BitmapInfoFromDIB(&bitmap);
        ASSERT_EQ(info.GetLength(), c.length);
        BITMAPINFOHEADER header;
        std::memcpy(&header, info.GetPtr(), sizeof(header));
        EXPECT_EQ(header.biSize, 40u);
        EXPECT_EQ(header.biWidth, 7);
        // A negative height marks the rows as stored from the top down.
        EXPECT_EQ(header.biHeight, -5);
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, c.format & 0xFF);
        EXPECT_EQ(header.biCompression, BI_RGB);
        EXPECT_EQ(header.biSizeImage, 0u);
        // Zero stands for the full table of the bit depth, so a reader expects 2 or 256 entries
        // after the header.
        EXPECT_EQ(header.biClrUsed, 0u);
        for (size_t i = 0; i < palette.size(); i++) {
            uint32_t entry;
            std::memcpy(&entry, info.GetPtr() + 40 + 4 * i, 4);
            // A bitmap without its own palette gets black and white at 1 bit and a grey ramp at 8
            // bits, where entry 128 is 0x808080. These defaults have a zero top byte, while a
            // palette that was set comes through with its 0xFF kept.
            uint32_t expected = c.palette ? palette[i]
                                : palette.size() == 2 ? (i ? 0xFFFFFFu : 0u)
                                                      : static_cast<uint32_t>(i) * 0x010101u;
            ASSERT_EQ(entry, expected) << i;
        }
    }
}

}  // namespace
