// The bitmap device and its rasterizing driver: caps, fills and strokes, clips and the state
// stack, pixels and rectangles, and the fill-and-stroke group of the drawing device.
#include "raster_scenes.h"
#include "support/kv_recording_driver.h"

#include "kvge/kv_clip_region.h"
#include "kvge/kv_image_transform.h"
#include "kvge/kv_span_compositor.h"

#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>
#include <agg_scanline_u.h>
#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace {

using namespace raster;

uint32_t Pixel(const CKV_DIBitmap& bitmap, int x, int y) {
    const uint8_t* p = bitmap.ScanlineAt(y) + x * (bitmap.GetBPP() / 8);
    uint32_t value = 0;
    std::memcpy(&value, p, bitmap.GetBPP() / 8);
    return value;
}

int64_t CoverageSum(const CKV_DIBitmap& mask) {
    int64_t sum = 0;
    for (int y = 0; y < mask.GetHeight(); y++) {
        const uint8_t* row = mask.ScanlineAt(y);
        sum = std::accumulate(row, row + mask.GetWidth(), sum);
    }
    return sum;
}

bool SameBitmaps(const CKV_DIBitmap& a, const CKV_DIBitmap& b) {
    int bytes = (a.GetWidth() * a.GetBPP() + 7) / 8;
    for (int y = 0; y < a.GetHeight(); y++) {
        if (std::memcmp(a.ScanlineAt(y), b.ScanlineAt(y), bytes) != 0) {
            return false;
        }
    }
    return true;
}

// A device drawing into its own bitmap of the format, filled with one pixel value.
struct Canvas {
    Canvas(int width, int height, int format, uint32_t fill = 0, int rgbOrder = 0, CKV_DIBitmap* backdrop = nullptr,
           int knockout = 0) {
        EXPECT_TRUE(MakeBitmap(bitmap, width, height, format, fill));
        EXPECT_EQ(device.Attach(&bitmap, 0, rgbOrder, backdrop, knockout), 1);
    }
    IKV_RenderDeviceDriver* driver() { return device.GetDeviceDriver(); }
    int Fill(const std::vector<KV_PathPoint>& points, uint32_t color, int fillMode = KV_FILL_WINDING,
             const CKV_AffineMatrix* matrix = nullptr, int alphaFlag = 0) {
        CKV_PathPoints path = KV_TestPath(points);
        return driver()->RenderPath(&path, matrix, nullptr, color, 0, fillMode, alphaFlag, nullptr);
    }
    int Stroke(const std::vector<KV_PathPoint>& points, const CKV_StrokeStyle& style, uint32_t color,
               const CKV_AffineMatrix* matrix = nullptr, int alphaFlag = 0) {
        CKV_PathPoints path = KV_TestPath(points);
        return driver()->RenderPath(&path, matrix, &style, 0, color, 0, alphaFlag, nullptr);
    }
    CKV_DIBitmap bitmap;
    CKV_BitmapDevice device;
};

std::vector<KV_PathPoint> Box(float x1, float y1, float x2, float y2) {
    return {{x1, y1, M}, {x2, y1, L}, {x2, y2, L}, {x1, y2, L | CLOSE}};
}

TEST(BitmapDevice, AttachReadsSizeAndCaps) {
    CKV_BitmapDevice none;
    EXPECT_EQ(none.Attach(nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(none.GetDeviceDriver(), nullptr);

    const struct {
        int format;
        int caps;
    } cases[] = {
        {KV_DIB_1bppRgb, 0x1B1}, {KV_DIB_8bppRgb, 0x1B1}, {KV_DIB_Rgb, 0x1B1},   {KV_DIB_Rgb32, 0x1B1},
        {KV_DIB_Argb, 0x1F1},    {KV_DIB_1bppMask, 0x1B3}, {KV_DIB_8bppMask, 0x1B5}, {KV_DIB_Cmyk, 0x3B1},
        {KV_DIB_Cmyka, 0x3F1},   {KV_DIB_8bppCmyk, 0x3B1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(30, 20, c.format));
        CKV_BitmapDevice device;
        ASSERT_EQ(device.Attach(&bitmap, 7, 0, nullptr, 0), 1);
        EXPECT_EQ(device.GetBitmap(), &bitmap);
        EXPECT_EQ(device.GetWidth(), 30);
        EXPECT_EQ(device.GetHeight(), 20);
        EXPECT_EQ(device.GetBPP(), c.format & 0xFF);
        EXPECT_EQ(device.GetRenderCaps(), c.caps);
        EXPECT_EQ(device.GetDeviceClass(), KV_DEVICE_DISPLAY);
        EXPECT_TRUE(device.GetClipBox() == CKV_IntRect(0, 0, 30, 20));
        EXPECT_EQ(device.GetDeviceDriver()->QueryCaps(KV_CAPS_RASTER_VALUE), 7);
        EXPECT_EQ(device.GetDeviceDriver()->QueryCaps(KV_CAPS_HORZ_SIZE), 0);
        EXPECT_EQ(device.GetDeviceDriver()->DrawHairline(0, 0, 5, 5, 0xFF000000, 0, nullptr), 0);
        EXPECT_EQ(device.GetDeviceDriver()->NativeSurface(), nullptr);
    }
}

TEST(BitmapDevice, FillsCoverTheirArea) {
    // A rectangle on pixel edges, a half-pixel one, a triangle and a circle: the coverage adds up
    // to the area (255 per pixel).
    // The circle's chords lie inside it (curves are flattened to within about 0.4 pixels).
    const struct {
        const char* name;
        std::vector<KV_PathPoint> points;
        double area, tolerance;
    } cases[] = {
        {"aligned rectangle", Box(2, 3, 12, 8), 50, 0.1},
        {"half-pixel rectangle", Box(2.5f, 3.5f, 12.5f, 8.5f), 50, 0.1},
        {"triangle", {{1, 1, M}, {31, 1, L}, {1, 21, L | CLOSE}}, 300, 0.5},
        {"circle", Circle(20, 15, 10), M_PI * 100, 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(40, 30, KV_DIB_8bppMask);
        EXPECT_EQ(canvas.Fill(c.points, 0xFF000000), 1);
        EXPECT_NEAR(CoverageSum(canvas.bitmap) / 255.0, c.area, c.tolerance);
    }
}

TEST(BitmapDevice, RenderPathEdgeCases) {
    CKV_StrokeStyle pen;
    pen.m_LineWidth = 2;
    // A move-to and a line-to the same point, alone in its figure, marks one pixel.
    {
        Canvas canvas(20, 20, KV_DIB_8bppMask);
        EXPECT_EQ(canvas.Fill({{5, 5, M}, {5, 5, L}, {9, 9, M}, {12, 9, L}, {12, 12, L | CLOSE}}, 0xFF000000,
                              KV_FILL_WINDING),
                  1);
        CKV_StrokeStyle thin;
        thin.m_LineWidth = 0;
        canvas.Stroke({{3, 15.5f, M}, {3, 15.5f, L}}, thin, 0xFF000000);
        EXPECT_GT(canvas.bitmap.ScanlineAt(15)[3], 100);
    }
    // A fill with ARGB 0 draws nothing even when the flag carries an alpha (colour type 0).
    {
        Canvas canvas(20, 20, KV_DIB_Rgb32, 0xFFFFFFFF);
        EXPECT_EQ(canvas.Fill(Box(2, 2, 10, 10), 0, KV_FILL_WINDING, nullptr, 0xFF), 1);
        EXPECT_EQ(Pixel(canvas.bitmap, 5, 5), 0xFFFFFFFFu);
    }
    // CMYK white, colour word 0 with the alpha in the flag, still fills.
    {
        Canvas canvas(20, 20, KV_DIB_Cmyk, 0x40404040);
        EXPECT_EQ(canvas.Fill(Box(2, 2, 10, 10), 0, KV_FILL_WINDING, nullptr, 0x1FF), 1);
        EXPECT_EQ(Pixel(canvas.bitmap, 5, 5), 0u);
        EXPECT_EQ(Pixel(canvas.bitmap, 15, 15), 0x40404040u);
    }
    // An RGB colour on a CMYK bitmap without a transform is refused, nothing drawn.
    {
        Canvas canvas(20, 20, KV_DIB_Cmyk, 0x40404040);
        EXPECT_EQ(canvas.Fill(Box(2, 2, 10, 10), 0xFF000000), 0);
        EXPECT_EQ(canvas.Stroke(Box(2, 2, 10, 10), pen, 0xFF000000), 0);
        EXPECT_EQ(Pixel(canvas.bitmap, 5, 5), 0x40404040u);
        EXPECT_EQ(Pixel(canvas.bitmap, 2, 2), 0x40404040u);
    }
    // A point that is not finite after the matrix: nothing drawn, success.
    for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        Canvas canvas(20, 20, KV_DIB_8bppMask);
        CKV_AffineMatrix scale(2, 0, 0, 2, 0, 0);
        EXPECT_EQ(canvas.Fill({{0, 0, M}, {bad, 0, L}, {0, 1, L | CLOSE}}, 0xFF000000, KV_FILL_WINDING, &scale), 1);
        EXPECT_EQ(canvas.Stroke({{0, 0, M}, {bad, 5, L}}, pen, 0xFF000000, &scale), 1);
        EXPECT_EQ(CoverageSum(canvas.bitmap), 0);
    }
}

TEST(BitmapDevice, StrokeAlphaAndKnockout) {
    CKV_StrokeStyle pen;
    pen.m_LineWidth = 4;
    std::vector<KV_PathPoint> line = {{2, 10, M}, {18, 10, L}};
    // Alpha 0 strokes nothing without knockout...
    Canvas plain(20, 20, KV_DIB_Rgb, 0xFFFFFF);
    EXPECT_EQ(plain.Stroke(line, pen, 0x000000FF), 1);
    EXPECT_EQ(Pixel(plain.bitmap, 10, 10), 0xFFFFFFu);
    // ... and with knockout the stroke area shows the backdrop.
    CKV_DIBitmap backdrop;
    ASSERT_TRUE(MakeBitmap(backdrop, 20, 20, KV_DIB_Rgb, 0x123456));
    Canvas group(20, 20, KV_DIB_Rgb, 0xFFFFFF, 0, &backdrop, 1);
    EXPECT_EQ(group.Stroke(line, pen, 0x000000FF), 1);
    EXPECT_EQ(Pixel(group.bitmap, 10, 10), 0x123456u);
    EXPECT_EQ(Pixel(group.bitmap, 10, 3), 0xFFFFFFu);
}

TEST(BitmapDevice, StrokeWidthAndScale) {
    // A vertical line thinner than a pixel is drawn one pixel wide; under a matrix with a and b
    // 0 the scale comes from c and d; with all four 0 nothing is drawn.
    const struct {
        const char* name;
        float width;
        CKV_AffineMatrix matrix;
        std::vector<KV_PathPoint> line;
        double perRow;  // coverage of one row, in pixels
    } cases[] = {
        {"hairline", 0.1f, {}, {{10.5f, 2, M}, {10.5f, 18, L}}, 1},
        {"zero width", 0, {}, {{10.5f, 2, M}, {10.5f, 18, L}}, 1},
        {"thin under scaling", 0.01f, {4, 0, 0, 4, 0, 0}, {{2.625f, 0.5f, M}, {2.625f, 4.5f, L}}, 1},
        {"3 units under scaling", 1.5f, {2, 0, 0, 2, 0, 0}, {{5.25f, 1, M}, {5.25f, 9, L}}, 3},
        {"a and b zero", 3, {0, 0, 1, 0, 0, 0}, {{0, 0, M}, {0, 0, L}}, -1},
        {"swap axes", 2, {0, 1, 1, 0, 0, 0}, {{2, 10.5f, M}, {18, 10.5f, L}}, 2},
        {"all zero", 5, {0, 0, 0, 0, 10, 10}, {{0, 0, M}, {5, 5, L}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(20, 20, KV_DIB_8bppMask);
        CKV_StrokeStyle pen;
        pen.m_LineWidth = c.width;
        EXPECT_EQ(canvas.Stroke(c.line, pen, 0xFF000000, &c.matrix), 1);
        if (c.perRow < 0) {
            continue;  // only that it returns
        }
        if (c.perRow == 0) {
            EXPECT_EQ(CoverageSum(canvas.bitmap), 0);
            continue;
        }
        const uint8_t* row = canvas.bitmap.ScanlineAt(10);
        double sum = std::accumulate(row, row + 20, 0.0) / 255;
        EXPECT_NEAR(sum, c.perRow, 0.02);
    }
}

TEST(BitmapDevice, DashesBeyondSixteenPairsAndTinyPeriods) {
    // 40 dash lengths: the pattern is kept whole, so the 20th dash (on, 1 unit) is where it belongs.
    CKV_StrokeStyle pen;
    pen.m_LineWidth = 2;
    ASSERT_TRUE(pen.AllocDashes(40));
    for (int i = 0; i < 40; i++) {
        pen.m_DashArray[i] = i == 38 ? 1.0f : 2.0f;  // 19 pairs of (2, 2), then (1, 2)
    }
    Canvas canvas(200, 10, KV_DIB_8bppMask);
    canvas.Stroke({{0, 5, M}, {200, 5, L}}, pen, 0xFF000000);
    const uint8_t* row = canvas.bitmap.ScanlineAt(5);
    EXPECT_EQ(row[74], 0);
    EXPECT_EQ(row[76], 255);  // the short dash at 76..77
    EXPECT_EQ(row[77], 0);
    EXPECT_EQ(row[78], 0);
    EXPECT_EQ(row[79], 255);  // the pattern starts again at 79
    EXPECT_EQ(row[80], 255);
    EXPECT_EQ(row[81], 0);
    SaveCoverage("dash_40_entries", std::vector<uint8_t>(row, row + 200), 200, 1);

    // A period under a hundredth of a device pixel strokes the line whole.
    CKV_StrokeStyle tiny;
    tiny.m_LineWidth = 2;
    ASSERT_TRUE(tiny.AllocDashes(2));
    tiny.m_DashArray[0] = 0.001f;
    tiny.m_DashArray[1] = 0.004f;
    Canvas whole(200, 10, KV_DIB_8bppMask);
    whole.Stroke({{0, 5, M}, {200, 5, L}}, tiny, 0xFF000000);
    EXPECT_EQ(CoverageSum(whole.bitmap), 200 * 2 * 255);
}

TEST(BitmapDevice, PathPastTheRasterizerDefaultCellLimit) {
    // 2,100 full-height rectangles one pixel wide on half-pixel edges: their 4.3 million cells are
    // past the 4.19 million AGG keeps by default, and every pixel they touch is half covered.
    constexpr int H = 1024, N = 2100;
    std::vector<KV_PathPoint> points;
    for (int i = 0; i < N; i++) {
        std::vector<KV_PathPoint> box = Box(2 * i + 0.5f, 0, 2 * i + 1.5f, H);
        points.insert(points.end(), box.begin(), box.end());
    }
    Canvas canvas(2 * N + 10, H, KV_DIB_8bppMask);
    EXPECT_EQ(canvas.Fill(points, 0xFF000000, KV_FILL_WINDING), 1);
    for (int y : {0, H / 2, H - 1}) {
        const uint8_t* row = canvas.bitmap.ScanlineAt(y);
        for (int x : {0, 1, 2 * N - 2, 2 * N - 1}) {
            EXPECT_NEAR(row[x], 128, 1) << x;
        }
        EXPECT_EQ(row[2 * N], 0);
        EXPECT_EQ(row[2 * N + 9], 0);
    }
}

// Large fills reach the rasterizer edge by edge in an order of their own, through a rasterizer
// the driver keeps between calls: the coverage must stay exactly what AGG makes of the path.
constexpr int kSize = 1024;

// AGG's own coverage of the lines through the points (mapped by x * scale + shift), every
// figure closed, in one 8-bit row per scanline.
std::vector<uint8_t> AggCoverage(const std::vector<KV_PathPoint>& points, float scale, float shift, bool winding) {
    agg::path_storage storage;
    for (const KV_PathPoint& p : points) {
        double x = static_cast<double>(scale) * p.m_PointX + shift;
        double y = static_cast<double>(scale) * p.m_PointY + shift;
        if ((p.m_Flag & KV_PATH_TYPE_MASK) == M) {
            storage.move_to(x, y);
        } else {
            storage.line_to(x, y);
        }
        if (p.m_Flag & CLOSE) {
            storage.close_polygon();
        }
    }
    agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> rasterizer(1 << 15);
    rasterizer.clip_box(0, 0, kSize, kSize);
    rasterizer.filling_rule(winding ? agg::fill_non_zero : agg::fill_even_odd);
    rasterizer.add_path(storage);
    std::vector<uint8_t> coverage(static_cast<size_t>(kSize) * kSize);
    agg::scanline32_u8 scanline;
    if (rasterizer.rewind_scanlines()) {
        scanline.reset(rasterizer.min_x(), rasterizer.max_x());
        while (rasterizer.sweep_scanline(scanline)) {
            uint8_t* row = &coverage[static_cast<size_t>(scanline.y()) * kSize];
            auto span = scanline.begin();
            for (unsigned n = scanline.num_spans(); n > 0; n--, ++span) {
                std::memcpy(row + span->x, span->covers, span->len);
            }
        }
    }
    return coverage;
}

int DifferingPixels(const CKV_DIBitmap& mask, const std::vector<uint8_t>& coverage) {
    int count = 0;
    for (int y = 0; y < kSize; y++) {
        const uint8_t* row = mask.ScanlineAt(y);
        for (int x = 0; x < kSize; x++) {
            count += row[x] != coverage[static_cast<size_t>(y) * kSize + x];
        }
    }
    return count;
}

std::vector<KV_PathPoint> Joined(std::vector<KV_PathPoint> a, const std::vector<KV_PathPoint>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BitmapDevice, LargeFillsKeepAggsCoverage) {
    // Stars of long crossing lines (the reordered kind), one running far past the bitmap's
    // edges, several figures with one left open and one going on after its close, and a small
    // fill after the large ones on the same device (the kept rasterizer starts afresh).
    std::vector<KV_PathPoint> open = Star(301, 40, 60, 30);
    open.back().m_Flag &= ~CLOSE;
    std::vector<KV_PathPoint> goesOn = Star(201, 90, 30, 25, 0.3f);
    goesOn.push_back({100, 100, L});
    goesOn.push_back({10, 110, L});
    const struct {
        const char* name;
        std::vector<KV_PathPoint> points;
        float scale, shift;
    } cases[] = {
        {"star", Star(999, 64, 64, 60), 8, 0},
        {"star past the edges", Star(601, 64, 40, 90, 0.1f), 8, -100},
        {"figures", Joined(Joined(Star(401, 60, 70, 50), open), goesOn), 8, 3.5f},
        {"small", Box(1.25f, 2.5f, 9.75f, 7), 1, 0},
    };
    Canvas canvas(kSize, kSize, KV_DIB_8bppMask);
    for (bool winding : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (winding ? " winding" : " alternate"));
            std::memset(canvas.bitmap.GetBuffer(), 0, static_cast<size_t>(canvas.bitmap.GetPitch()) * kSize);
            CKV_AffineMatrix matrix(c.scale, 0, 0, c.scale, c.shift, c.shift);
            ASSERT_EQ(canvas.Fill(c.points, 0xFF000000, winding ? KV_FILL_WINDING : KV_FILL_ALTERNATE, &matrix), 1);
            std::vector<uint8_t> theirs = AggCoverage(c.points, c.scale, c.shift, winding);
            EXPECT_EQ(DifferingPixels(canvas.bitmap, theirs), 0);
            if (!winding) {
                SaveCoverage(std::string("large_fill_") + c.name, theirs, kSize, kSize);
            }
        }
    }
}

TEST(BitmapDevice, KeptRasterizerFollowsTheBitmapSize) {
    // The bitmap under the device takes over a larger one's buffers: fills reach the new pixels.
    Canvas canvas(16, 16, KV_DIB_8bppMask);
    ASSERT_EQ(canvas.Fill(Box(0, 0, 16, 16), 0xFF000000), 1);
    CKV_DIBitmap larger;
    ASSERT_TRUE(MakeBitmap(larger, 64, 64, KV_DIB_8bppMask, 0));
    canvas.bitmap.AdoptBuffers(&larger);
    ASSERT_EQ(canvas.Fill(Box(0, 0, 64, 64), 0xFF000000), 1);
    EXPECT_EQ(canvas.bitmap.ScanlineAt(63)[63], 255);
}

TEST(BitmapDevice, ClipsNarrowAndStatesRestore) {
    CKV_PathPoints rect = KV_TestPath(Box(4, 4, 16, 12));
    // The rectangle fast path and the mask of the same area clip alike.
    Canvas fast(20, 20, KV_DIB_8bppMask);
    Canvas masked(20, 20, KV_DIB_8bppMask);
    fast.driver()->ClipToFilledPath(&rect, nullptr, KV_FILL_WINDING);
    CKV_PathPoints hexagon = KV_TestPath({{4, 4, M}, {10, 4, L}, {16, 4, L}, {16, 12, L}, {10, 12, L}, {4, 12, L}});
    masked.driver()->ClipToFilledPath(&hexagon, nullptr, KV_FILL_WINDING);
    CKV_IntRect box;
    fast.driver()->QueryClipBox(&box);
    EXPECT_TRUE(box == CKV_IntRect(4, 4, 16, 12));
    // The mask's box is the rasterizer's cells plus one: edges on x = 16 and y = 12 leave cells
    // of no coverage there.
    masked.driver()->QueryClipBox(&box);
    EXPECT_TRUE(box == CKV_IntRect(4, 4, 17, 13));
    fast.Fill(Box(0, 0, 20, 20), 0xFF000000);
    masked.Fill(Box(0, 0, 20, 20), 0xFF000000);
    EXPECT_EQ(CoverageSum(fast.bitmap), 12 * 8 * 255);
    EXPECT_TRUE(SameBitmaps(fast.bitmap, masked.bitmap));

    // Nested states: PopState with keep restores the same clip twice; an empty stack changes nothing.
    Canvas canvas(20, 20, KV_DIB_8bppMask);
    IKV_RenderDeviceDriver* driver = canvas.driver();
    driver->PopState(0);
    driver->PushState();  // no clip
    driver->ClipToFilledPath(&rect, nullptr, KV_FILL_WINDING);
    driver->PushState();  // the rectangle
    CKV_StrokeStyle pen;
    pen.m_LineWidth = 2;
    CKV_PathPoints diagonal = KV_TestPath({{0, 0, M}, {20, 20, L}});
    driver->ClipToStrokedPath(&diagonal, nullptr, &pen);
    driver->QueryClipBox(&box);
    EXPECT_TRUE(box.left >= 4 && box.right <= 16 && box.top >= 4 && box.bottom <= 12);
    for (int round = 0; round < 2; round++) {
        driver->PopState(1);
        driver->QueryClipBox(&box);
        EXPECT_TRUE(box == CKV_IntRect(4, 4, 16, 12));
        driver->ClipToStrokedPath(&diagonal, nullptr, &pen);
    }
    driver->PopState(0);
    driver->QueryClipBox(&box);
    EXPECT_TRUE(box == CKV_IntRect(4, 4, 16, 12));
    driver->PopState(0);
    driver->QueryClipBox(&box);
    EXPECT_TRUE(box == CKV_IntRect(0, 0, 20, 20));

    // A stroked clip lets the stroke's pixels through.
    driver->ClipToStrokedPath(&diagonal, nullptr, &pen);
    canvas.Fill(Box(0, 0, 20, 20), 0xFF000000);
    EXPECT_EQ(canvas.bitmap.ScanlineAt(10)[10], 255);
    EXPECT_EQ(canvas.bitmap.ScanlineAt(10)[2], 0);
    EXPECT_EQ(canvas.bitmap.ScanlineAt(2)[17], 0);

    // An empty path, or one outside the clip, empties the clip until PopState.
    for (const auto& points : {std::vector<KV_PathPoint>{}, Box(30, 30, 40, 40)}) {
        Canvas empty(20, 20, KV_DIB_8bppMask);
        CKV_PathPoints path = KV_TestPath(points);
        empty.driver()->PushState();
        empty.driver()->ClipToFilledPath(&path, nullptr, KV_FILL_ALTERNATE | KV_FILL_NO_RECT_SHORTCUT);
        empty.Fill(Box(0, 0, 20, 20), 0xFF000000);
        CKV_IntRect all(0, 0, 20, 20);
        empty.driver()->FillRectangle(&all, 0xFF000000, 0, nullptr);
        empty.driver()->PutPixel(5, 5, 0xFF000000, 0, nullptr);
        EXPECT_EQ(CoverageSum(empty.bitmap), 0);
        empty.driver()->PopState(0);
        empty.Fill(Box(0, 0, 20, 20), 0xFF000000);
        EXPECT_EQ(CoverageSum(empty.bitmap), 400 * 255);
    }
}

TEST(BitmapDevice, PixelsAndRectanglesUnderAMaskClip) {
    // A mask clip whose box starts at (6, 4): a half-covered column at x = 6.
    Canvas canvas(20, 20, KV_DIB_Rgb, 0xFFFFFF);
    CKV_PathPoints clip = KV_TestPath({{6.5f, 4, M}, {14, 4, L}, {14, 10, L}, {6.5f, 10, L}, {6.5f, 7, L | CLOSE}});
    canvas.driver()->ClipToFilledPath(&clip, nullptr, KV_FILL_WINDING);
    CKV_IntRect box;
    canvas.driver()->QueryClipBox(&box);
    ASSERT_TRUE(box == CKV_IntRect(6, 4, 15, 11));
    EXPECT_EQ(canvas.driver()->PutPixel(6, 5, 0xFF000000, 0, nullptr), 1);
    EXPECT_EQ(canvas.driver()->PutPixel(8, 5, 0xFF000000, 0, nullptr), 1);
    EXPECT_EQ(canvas.driver()->PutPixel(2, 5, 0xFF000000, 0, nullptr), 1);
    EXPECT_EQ(Pixel(canvas.bitmap, 6, 5), 0x7F7F7Fu);  // half the alpha: 255 - 128
    EXPECT_EQ(Pixel(canvas.bitmap, 8, 5), 0u);
    EXPECT_EQ(Pixel(canvas.bitmap, 2, 5), 0xFFFFFFu);

    CKV_IntRect rect(0, 8, 20, 20);
    EXPECT_EQ(canvas.driver()->FillRectangle(&rect, 0xFF0000FF, 0, nullptr), 1);
    EXPECT_EQ(Pixel(canvas.bitmap, 10, 9), 0x0000FFu);
    EXPECT_EQ(Pixel(canvas.bitmap, 10, 10), 0xFFFFFFu);
    EXPECT_EQ(Pixel(canvas.bitmap, 5, 9), 0xFFFFFFu);
    EXPECT_EQ(Pixel(canvas.bitmap, 6, 9), 0x7F7FFFu);

    // Without a clip, rectangles blend over the bitmap; read-back copies pixels out.
    Canvas plain(20, 20, KV_DIB_Rgb32, 0xFF000000);
    CKV_IntRect half(5, 5, 25, 10);
    EXPECT_EQ(plain.driver()->FillRectangle(&half, 0x80FFFFFF, 0, nullptr), 1);
    EXPECT_EQ(Pixel(plain.bitmap, 19, 9) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(Pixel(plain.bitmap, 4, 9) & 0xFFFFFF, 0u);
    CKV_DIBitmap out;
    ASSERT_TRUE(out.Create(4, 4, KV_DIB_Rgb));
    EXPECT_EQ(plain.driver()->ReadPixels(&out, 3, 3, nullptr), 1);
    EXPECT_EQ(Pixel(out, 0, 0), 0u);
    EXPECT_EQ(Pixel(out, 3, 3), 0x808080u);
}

TEST(BitmapDevice, RgbByteOrderPixelsRectanglesAndCopies) {
    Canvas canvas(10, 10, KV_DIB_Rgb32, 0xFF000000, 1);
    canvas.Fill(Box(0, 0, 5, 10), 0xFF102030);
    EXPECT_EQ(Pixel(canvas.bitmap, 2, 2), 0xFF302010u);  // R, G, B, A in memory
    CKV_IntRect rect(5, 0, 10, 10);
    canvas.driver()->FillRectangle(&rect, 0xFFA0B0C0, 0, nullptr);
    EXPECT_EQ(Pixel(canvas.bitmap, 7, 2), 0xFFC0B0A0u);
    canvas.driver()->PutPixel(9, 9, 0xFF010203, 0, nullptr);
    EXPECT_EQ(Pixel(canvas.bitmap, 9, 9), 0xFF030201u);
    CKV_DIBitmap out;
    ASSERT_TRUE(out.Create(10, 1, KV_DIB_Rgb));
    canvas.driver()->ReadPixels(&out, 0, 9, nullptr);
    EXPECT_EQ(Pixel(out, 0, 0), 0x102030u);  // back in B, G, R order
    EXPECT_EQ(Pixel(out, 9, 0), 0x010203u);

    // On 0x220 a pixel is stored without blending; a fill of alpha 0 changes nothing.
    CKV_DIBitmap argb;
    ASSERT_TRUE(MakeBitmap(argb, 4, 4, KV_DIB_Argb, 0x80FFFFFF));
    KV_RgbOrderSetPixel(&argb, 1, 1, 0x40102030);
    EXPECT_EQ(Pixel(argb, 1, 1), 0x40302010u);
    KV_RgbOrderFillRect(&argb, 0, 0, 4, 4, 0x00102030);
    EXPECT_EQ(Pixel(argb, 0, 0), 0x80FFFFFFu);
}

TEST(BitmapDevice, FillAndTranslucentStrokeGroupKnocksOutTheFill) {
    // Issue's group: an opaque red fill and a half-transparent blue stroke over white, drawn on a
    // device that reads back. Where they overlap the stroke lies over white, not over red.
    CKV_DIBitmap backing;
    ASSERT_TRUE(MakeBitmap(backing, 40, 30, KV_DIB_Rgb, 0xFFFFFF));
    auto* driver = new CKV_RecordingDriver;
    driver->m_Caps = {{KV_CAPS_PIXEL_WIDTH, 40}, {KV_CAPS_PIXEL_HEIGHT, 30}, {KV_CAPS_BITS_PIXEL, 24},
                      {KV_CAPS_RENDER_CAPS, KV_RENDER_GET_BITS}, {KV_CAPS_DEVICE_CLASS, KV_DEVICE_DISPLAY}};
    driver->m_ClipBox = CKV_IntRect(0, 0, 40, 30);
    driver->m_pBacking = &backing;
    CKV_DrawingDevice device;
    device.AttachDriver(driver);
    CKV_PathPoints path = KV_TestPath(Box(10, 10, 30, 20));
    CKV_StrokeStyle pen;
    pen.m_LineWidth = 4;
    EXPECT_EQ(device.DrawPath(&path, nullptr, &pen, 0xFFFF0000, 0x800000FF, KV_FILL_WINDING | KV_FILL_STROKE_GROUP,
                              0, nullptr),
              1);
    SaveBitmap("stroke_group", backing);
    // The same on a bitmap device, which reads back and puts the group itself.
    Canvas canvas(40, 30, KV_DIB_Rgb, 0xFFFFFF);
    EXPECT_EQ(canvas.device.DrawPath(&path, nullptr, &pen, 0xFFFF0000, 0x800000FF,
                                     KV_FILL_WINDING | KV_FILL_STROKE_GROUP, 0, nullptr),
              1);
    const uint32_t strokeOverWhite = 0x7F7FFF;  // (128 x 255 + 127 x 255) / 255 per channel
    for (const CKV_DIBitmap* result : {&backing, &canvas.bitmap}) {
        EXPECT_EQ(Pixel(*result, 20, 15), 0xFF0000u);        // fill only
        EXPECT_EQ(Pixel(*result, 20, 10), strokeOverWhite);  // stroke over the fill
        EXPECT_EQ(Pixel(*result, 20, 8), strokeOverWhite);   // stroke outside the fill
        EXPECT_EQ(Pixel(*result, 20, 4), 0xFFFFFFu);
    }
}

TEST(BitmapDevice, BitmapsPutAndStretched) {
    CKV_DIBitmap source;
    ASSERT_TRUE(source.Create(10, 8, KV_DIB_Rgb32));
    for (uint32_t i = 0; i < source.GetPitch() * 8; i++) {
        source.GetBuffer()[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // At the source's own size a stretch is a put with blend type 0, also under a mask clip.
    CKV_PathPoints clip = KV_TestPath(Circle(8, 6, 5.5f));
    for (bool clipped : {false, true}) {
        SCOPED_TRACE(clipped);
        Canvas put(20, 16, KV_DIB_Rgb, 0x204060);
        Canvas stretched(20, 16, KV_DIB_Rgb, 0x204060);
        if (clipped) {
            put.driver()->ClipToFilledPath(&clip, nullptr, KV_FILL_WINDING);
            stretched.driver()->ClipToFilledPath(&clip, nullptr, KV_FILL_WINDING);
        }
        CKV_IntRect whole(0, 0, 10, 8), all(0, 0, 20, 16);
        EXPECT_EQ(put.driver()->PutBitmap(&source, 0, &whole, 3, 2, 0, 0, nullptr), 1);
        EXPECT_EQ(stretched.driver()->StretchBitmap(&source, 0, 3, 2, 10, 8, &all, 0, 0, nullptr), 1);
        EXPECT_TRUE(SameBitmaps(put.bitmap, stretched.bitmap));
        EXPECT_EQ(Pixel(put.bitmap, 5, 5), Pixel(source, 2, 3) & 0xFFFFFF);  // inside the clip
    }
    // A uniform source stretched (and mirrored) covers exactly its destination rectangle, cut
    // to the clip rectangle.
    CKV_DIBitmap uniform;
    ASSERT_TRUE(MakeBitmap(uniform, 5, 5, KV_DIB_Rgb, 0x3366CC));
    for (auto [left, width] : {std::pair{2, 17}, {19, -17}}) {
        Canvas canvas(24, 16, KV_DIB_Rgb, 0xFFFFFF);
        CKV_IntRect cut(0, 0, 24, 10);
        EXPECT_EQ(canvas.driver()->StretchBitmap(&uniform, 0, left, 3, width, 9, &cut, 0, 0, nullptr), 1);
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 24; x++) {
                bool inside = x >= 2 && x < 19 && y >= 3 && y < 10;
                ASSERT_EQ(Pixel(canvas.bitmap, x, y), inside ? 0x3366CCu : 0xFFFFFFu) << x << "," << y;
            }
        }
    }
    // A mask source is painted in the colour by its coverage.
    CKV_DIBitmap mask;
    ASSERT_TRUE(MakeBitmap(mask, 4, 1, KV_DIB_8bppMask, 0));
    mask.GetBuffer()[1] = 255;
    mask.GetBuffer()[2] = 51;
    Canvas canvas(8, 4, KV_DIB_Rgb, 0xFFFFFF);
    CKV_IntRect row(0, 0, 4, 1);
    EXPECT_EQ(canvas.driver()->PutBitmap(&mask, 0xFF0000FF, &row, 2, 1, 0, 0, nullptr), 1);
    EXPECT_EQ(Pixel(canvas.bitmap, 2, 1), 0xFFFFFFu);
    EXPECT_EQ(Pixel(canvas.bitmap, 3, 1), 0x0000FFu);
    EXPECT_EQ(Pixel(canvas.bitmap, 4, 1), 0xCCCCFFu);  // 255 x 204 / 255
}

}  // namespace

namespace {

// Answers yes on every second question.
class EverySecond : public IKV_PauseCheck {
public:
    bool ShouldPause() override { return ++m_Calls % 2 == 0; }
    int m_Calls = 0;
};

TEST(BitmapDevice, TransformedBitmapsAsTheDrawJobDrawsThem) {
    CKV_DIBitmap source;
    // Large enough for the job's stretch to work in steps and stop for the pause check.
    ASSERT_TRUE(source.Create(1000, 1024, KV_DIB_Rgb32));
    for (uint32_t i = 0; i < source.GetPitch() * 1024; i++) {
        source.GetBuffer()[i] = static_cast<uint8_t>((i >> 14) * 53 + (i & 3) * 17);
    }
    const CKV_IntRect clipRect(4, 3, 36, 26);
    // Rotated (the transformer) and axis-aligned and mirrored (the stretch).
    const struct {
        const char* name;
        CKV_AffineMatrix matrix;
    } cases[] = {{"rotated", {20 * 0.866f, 20 * 0.5f, -15 * 0.5f, 15 * 0.866f, 20, 5}},
                 {"stretched", {30, 0, 0, -25, 5, 28}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CKV_AffineMatrix& matrix = c.matrix;
        // The job itself on a bitmap of its own, under the same clip.
        CKV_DIBitmap direct;
        ASSERT_TRUE(MakeBitmap(direct, 40, 30, KV_DIB_Rgb, 0x808080));
        CKV_ClipRegion clip(40, 30);
        clip.ClipToRect(clipRect);
        CKV_ImageDrawJob job;
        if (job.Start(&direct, &clip, &source, 200, 0, matrix, 0, 0, 0, nullptr)) {
            while (job.Continue(nullptr)) {
            }
        }

        // Started, resumed with pauses, the clip restored away in between, then released.
        Canvas canvas(40, 30, KV_DIB_Rgb, 0x808080);
        CKV_PathPoints rect = KV_TestPath(Box(4, 3, 36, 26));
        canvas.driver()->PushState();
        canvas.driver()->ClipToFilledPath(&rect, nullptr, KV_FILL_WINDING);
        void* handle = nullptr;
        EXPECT_EQ(canvas.driver()->BeginTransformedBitmap(&source, 200, 0, &matrix, 0, handle, 0, nullptr), 1);
        ASSERT_NE(handle, nullptr);
        canvas.driver()->PopState(0);
        EverySecond pause;
        int resumes = 0;
        while (canvas.driver()->ResumeTransformedBitmap(handle, &pause)) {
            resumes++;
        }
        canvas.driver()->AbortTransformedBitmap(handle);
        EXPECT_GT(resumes, 0);
        SaveBitmap(std::string("transformed_bitmap_") + c.name, canvas.bitmap);
        EXPECT_TRUE(SameBitmaps(canvas.bitmap, direct));
        EXPECT_NE(Pixel(canvas.bitmap, 20, 12), 0x808080u);  // something was drawn
        EXPECT_EQ(Pixel(canvas.bitmap, 2, 2), 0x808080u);    // outside the clip
    }
    const CKV_AffineMatrix matrix = cases[1].matrix;
    void* handle = nullptr;

    // Aborted after its first stop: released, nothing left behind.
    Canvas aborted(40, 30, KV_DIB_Rgb, 0x808080);
    aborted.driver()->BeginTransformedBitmap(&source, 255, 0, &matrix, 0, handle, 0, nullptr);
    EverySecond early;
    aborted.driver()->ResumeTransformedBitmap(handle, &early);
    aborted.driver()->AbortTransformedBitmap(handle);
    aborted.driver()->AbortTransformedBitmap(nullptr);
    EXPECT_EQ(aborted.driver()->ResumeTransformedBitmap(nullptr, nullptr), 0);
}

}  // namespace
