// Coverage of the rasterizing driver against FreeType's gray rasterizer (exact area, like ours)
// and cairo's image backend; the pictures are saved under the build tree.
#include "raster_scenes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

namespace {

using namespace raster;

// FreeType's gray coverage of the path (26.6 coordinates, its own curve flattening).
std::vector<uint8_t> FreeTypeCoverage(int width, int height, const std::vector<KV_PathPoint>& points,
                                      const CKV_AffineMatrix* matrix, int fillMode) {
    std::vector<FT_Vector> vectors;
    std::vector<char> tags;
    std::vector<short> contours;
    for (size_t i = 0; i < points.size(); i++) {
        float x = points[i].m_PointX, y = points[i].m_PointY;
        if (matrix) {
            matrix->TransformPoint(x, y);
        }
        int type = points[i].m_Flag & KV_PATH_TYPE_MASK;
        if (type == M && !vectors.empty()) {
            contours.push_back(static_cast<short>(vectors.size() - 1));
        }
        vectors.push_back({std::lround(x * 64.0), std::lround(y * 64.0)});
        tags.push_back(type == B ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_ON);
    }
    // Mark every third curve point as on the outline.
    int run = 0;
    for (size_t i = 0; i < points.size(); i++) {
        if ((points[i].m_Flag & KV_PATH_TYPE_MASK) == B) {
            if (++run == 3) {
                tags[i] = FT_CURVE_TAG_ON;
                run = 0;
            }
        } else {
            run = 0;
        }
    }
    contours.push_back(static_cast<short>(vectors.size() - 1));
    FT_Outline outline{};
    outline.n_points = static_cast<short>(vectors.size());
    outline.n_contours = static_cast<short>(contours.size());
    outline.points = vectors.data();
    outline.tags = tags.data();
    outline.contours = contours.data();
    outline.flags = (fillMode & 3) == 2 ? 0 : FT_OUTLINE_EVEN_ODD_FILL;

    struct Target {
        std::vector<uint8_t> pixels;
        int width, height;
    } target{std::vector<uint8_t>(static_cast<size_t>(width) * height), width, height};
    FT_Raster_Params params{};
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.clip_box = {0, 0, width, height};
    params.user = &target;
    params.gray_spans = [](int y, int count, const FT_Span* spans, void* user) {
        auto* t = static_cast<Target*>(user);
        if (y < 0 || y >= t->height) {
            return;
        }
        for (int i = 0; i < count; i++) {
            for (int x = spans[i].x; x < spans[i].x + spans[i].len && x < t->width; x++) {
                t->pixels[static_cast<size_t>(y) * t->width + x] = spans[i].coverage;
            }
        }
    };
    FT_Library library;
    if (FT_Init_FreeType(&library) == 0) {
        FT_Outline_Render(library, &outline, &params);
        FT_Done_FreeType(library);
    }
    return target.pixels;
}

struct FillCase {
    const char* name;
    std::vector<KV_PathPoint> points;
    CKV_AffineMatrix matrix;
    int fillMode;
    // Largest per-pixel difference from FreeType: 2 for straight edges on its 1/64 grid (both
    // compute exact areas), more where curves are flattened differently; -1 where FreeType
    // cannot draw (coordinates past its range).
    int freetypeBound = 2;
    double cairoTotal = 0.005;  // relative difference of cairo's total coverage
};

// Points on FreeType's 1/64 grid, which ours represents exactly.
std::vector<KV_PathPoint> Snap(std::vector<KV_PathPoint> points) {
    for (KV_PathPoint& p : points) {
        p.m_PointX = std::round(p.m_PointX * 64) / 64;
        p.m_PointY = std::round(p.m_PointY * 64) / 64;
    }
    return points;
}

std::vector<KV_PathPoint> Box(float x1, float y1, float x2, float y2) {
    return {{x1, y1, M}, {x2, y1, L}, {x2, y2, L}, {x1, y2, L | CLOSE}};
}

std::vector<FillCase> FillCases() {
    std::vector<KV_PathPoint> subPixel = {{10.2f, 10.3f, M}, {10.7f, 10.4f, L}, {10.5f, 10.9f, L | CLOSE}};
    std::vector<KV_PathPoint> polygon = {{5, 5, M}, {90, 12.5f, L}, {70, 80, L}, {20.25f, 60.5f, L | CLOSE}};
    std::vector<KV_PathPoint> rings = Circle(50, 50, 40);
    std::vector<KV_PathPoint> inner = Circle(55, 45, 20);
    rings.insert(rings.end(), inner.begin(), inner.end());
    // AGG flattens curves to within about 0.4 pixels: a pixel on a curve may differ by 100.
    constexpr int kCurve = 100;
    return {
        {"polygon", Snap(polygon), {}, 1},
        {"star_even_odd", Snap(Star(7, 50, 50, 45)), {}, 1},
        {"star_winding", Snap(Star(7, 50, 50, 45)), {}, 2},
        // Hundreds of sliver spikes, where cairo's sampled rows differ most.
        {"star_many_points", Snap(Star(101, 50, 50, 48, 0.1f)), {}, 2, 2, 0.01},
        {"circle_rings_even_odd", rings, {}, 1, kCurve},
        {"circle_rings_winding", rings, {}, 2, kCurve},
        {"rotated_skewed_curves", Circle(0, 0, 30), {0.8f, 0.6f, -0.9f, 0.5f, 50, 50}, 2, kCurve},
        {"sub_pixel", Snap(subPixel), {}, 2},
        {"huge_mostly_outside", Circle(0, 0, 1), {5000, 0, 0, 5000, 5030, 50}, 2, kCurve},
        {"giant_split_before_flattening", Circle(0, 0, 1), {1e6f, 0, 0, 1e6f, 1e6f + 40, 50}, 2, -1},
        {"mostly_outside", Snap(Star(5, 0, 0, 80)), {}, 1},
    };
}

TEST(RasterOracle, FillCoverageMatchesFreeTypeAndCairo) {
    constexpr int W = 100, H = 100;
    for (const FillCase& c : FillCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> ours = DriverCoverage(W, H, c.points, &c.matrix, c.fillMode, nullptr);
        std::vector<uint8_t> freetype = FreeTypeCoverage(W, H, c.points, &c.matrix, c.fillMode);
        std::vector<uint8_t> cairo = CairoCoverage(W, H, c.points, &c.matrix, c.fillMode, nullptr);
        SaveCoverage(std::string("fill_") + c.name, ours, W, H);
        SaveCoverage(std::string("fill_") + c.name + "_freetype", freetype, W, H);
        if (c.freetypeBound >= 0) {
            Difference ft = Compare(ours, freetype);
            EXPECT_LE(ft.maxPixel, c.freetypeBound);
        }
        // cairo's coverage is computed differently: totals within 0.5 % (or 8 levels for a shape
        // under a pixel), pixels within 64.
        Difference ca = Compare(ours, cairo);
        EXPECT_LE(ca.total * ca.theirs, c.cairoTotal * ca.theirs + 8);
        EXPECT_LE(ca.maxPixel, 64);
    }
}

struct StrokeCase {
    const char* name;
    std::vector<KV_PathPoint> points;
    CKV_AffineMatrix matrix;
    float width;
    int cap, join;
    std::vector<float> dashes;  // as the style holds them
    float phase;
    std::vector<double> cairoDashes;  // the same pattern as cairo reads it
    double totalBound = 0.01;         // relative difference of the total coverage
};

std::vector<StrokeCase> StrokeCases() {
    std::vector<KV_PathPoint> zigzag = {{10, 80, M}, {30, 20, L}, {50, 80, L}, {70, 25, L}, {90, 80, L}};
    std::vector<KV_PathPoint> square = {{20, 20, M}, {80, 20, L}, {80, 80, L}, {20, 80, L | CLOSE}};
    std::vector<KV_PathPoint> curve = {{10, 50, M}, {30, -10, B}, {70, 110, B}, {90, 50, B}};
    std::vector<KV_PathPoint> unit = {{-1, -1, M}, {1, -1, L}, {1, 1, L}, {-1, 1, L | CLOSE}};
    std::vector<float> forty;
    std::vector<double> fortyCairo;
    for (int i = 0; i < 40; i++) {
        forty.push_back(1.0f + (i % 7));
        fortyCairo.push_back(1.0 + (i % 7));
    }
    std::vector<StrokeCase> cases;
    for (int cap = 0; cap < 3; cap++) {
        for (int join = 0; join < 3; join++) {
            cases.push_back({"zigzag", zigzag, {}, 9, cap, join, {}, 0, {}});
        }
    }
    cases.push_back({"closed_miter", square, {}, 7, 0, 0, {}, 0, {}});
    cases.push_back({"curve_round", curve, {}, 5, 1, 1, {}, 0, {}});
    // Sharp miters of thin lines and tiny round dots differ most: AGG's arcs lie inside the circle.
    cases.push_back({"thin_line", zigzag, {}, 1, 0, 0, {}, 0, {}, 0.02});
    cases.push_back({"rotated", square, {0.8f, 0.6f, -0.6f, 0.8f, 30, -20}, 6, 2, 0, {}, 0, {}});
    cases.push_back({"skewed", curve, {1, 0.3f, 0.5f, 1, -10, 0}, 4, 1, 2, {}, 0, {}});
    cases.push_back({"scaled_unit_square", unit, {30, 0, 0, 30, 50, 50}, 0.2f, 0, 0, {}, 0, {}});
    cases.push_back({"skewed_scaled", unit, {30, 10, -20, 25, 50, 50}, 0.25f, 0, 1, {}, 0, {}});
    cases.push_back({"dashes", zigzag, {}, 3, 0, 0, {8, 4}, 0, {8, 4}});
    cases.push_back({"dashes_phase", square, {}, 3, 2, 0, {8, 4}, 5, {8, 4}});
    cases.push_back({"odd_dashes", zigzag, {}, 3, 0, 1, {6, 3, 2}, 1, {6, 3, 2, 2}});
    cases.push_back({"zero_dashes_round", zigzag, {}, 4, 1, 1, {0, 6}, 0, {0.1, 6}, 0.05});
    cases.push_back({"forty_dashes", zigzag, {}, 3, 0, 0, forty, 2, fortyCairo});
    cases.push_back({"dashes_rotated", square, {0.8f, 0.6f, -0.6f, 0.8f, 30, -20}, 3, 0, 0, {5, 3}, 0, {5, 3}});
    return cases;
}

TEST(RasterOracle, StrokesMatchCairo) {
    constexpr int W = 100, H = 100;
    int index = 0;
    for (const StrokeCase& c : StrokeCases()) {
        std::string name = std::string("stroke_") + std::to_string(index++) + "_" + c.name;
        SCOPED_TRACE(name);
        CKV_StrokeStyle style;
        style.m_LineWidth = c.width;
        style.m_LineCap = c.cap;
        style.m_LineJoin = c.join;
        style.m_DashPhase = c.phase;
        if (!c.dashes.empty()) {
            ASSERT_TRUE(style.AllocDashes(static_cast<int>(c.dashes.size())));
            std::copy(c.dashes.begin(), c.dashes.end(), style.m_DashArray);
        }
        std::vector<uint8_t> ours = DriverCoverage(W, H, c.points, &c.matrix, 0, &style);
        // cairo draws thin strokes as they are: it gets the one-pixel width ours is raised to.
        CKV_StrokeStyle cairoStyle;
        cairoStyle.Assign(style);
        float unit = (c.matrix.GetXUnit() + c.matrix.GetYUnit()) / 2;
        cairoStyle.m_LineWidth = std::max(c.width, 1 / unit);
        std::vector<uint8_t> cairo = CairoCoverage(W, H, c.points, &c.matrix, 0, &cairoStyle, c.cairoDashes);
        SaveCoverage(name, ours, W, H);
        SaveCoverage(name + "_cairo", cairo, W, H);
        // Same geometry, rasterized alike: total coverage within 1 %, and no more than 0.5 % of
        // the pixels more than 32 levels apart (round joins and caps are flattened differently).
        Difference diff = Compare(ours, cairo, 32);
        EXPECT_LE(diff.total, c.totalBound);
        EXPECT_LE(diff.over, ours.size() / 200);
    }
}

// A scene of opaque and translucent fills and strokes on 24- and 32-bit bitmaps against cairo's
// RGB24 rendering of it.
TEST(RasterOracle, ScenesMatchCairo) {
    constexpr int W = 120, H = 90;
    struct Item {
        std::vector<KV_PathPoint> points;
        uint32_t color;
        float strokeWidth;  // 0: a fill
    };
    const std::vector<Item> scene = {
        {Box(0, 0, 120, 90), 0xFFF0E8D0, 0},
        {Circle(45, 40, 30), 0xFF2050A0, 0},
        {Star(7, 75, 50, 35), 0x80E02020, 0},
        {Box(10.5f, 60.25f, 110.5f, 80.75f), 0x4000A000, 0},
        {{{5, 85, M}, {60, 5, L}, {115, 85, L}}, 0xC0101010, 3},
        {Circle(80, 30, 15), 0x60FFFFFF, 5},
    };
    for (int format : {KV_DIB_Rgb, KV_DIB_Rgb32}) {
        SCOPED_TRACE(format);
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(MakeBitmap(bitmap, W, H, format, 0xFFFFFFFF));
        CKV_BitmapDevice device;
        ASSERT_EQ(device.Attach(&bitmap, 0, 0, nullptr, 0), 1);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const Item& item : scene) {
            CKV_PathPoints path = KV_TestPath(item.points);
            CKV_StrokeStyle pen;
            pen.m_LineWidth = item.strokeWidth;
            pen.m_LineJoin = CKV_StrokeStyle::LineJoinRound;
            if (item.strokeWidth > 0) {
                device.GetDeviceDriver()->RenderPath(&path, nullptr, &pen, 0, item.color, 0, 0, nullptr);
            } else {
                device.GetDeviceDriver()->RenderPath(&path, nullptr, nullptr, item.color, 0, KV_FILL_WINDING, 0,
                                                     nullptr);
            }
            cairo_new_path(cr);
            AddToCairo(cr, item.points);
            cairo_set_source_rgba(cr, ((item.color >> 16) & 0xFF) / 255.0, ((item.color >> 8) & 0xFF) / 255.0,
                                  (item.color & 0xFF) / 255.0, (item.color >> 24) / 255.0);
            if (item.strokeWidth > 0) {
                cairo_set_line_width(cr, item.strokeWidth);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                cairo_stroke(cr);
            } else {
                cairo_fill(cr);
            }
        }
        cairo_surface_flush(surface);
        SaveBitmap(std::string("scene_") + std::to_string(format), bitmap);
        cairo_surface_write_to_png(surface, (ArtefactDir() + "/scene_cairo.png").c_str());
        // Channels within 2 where the pixel is not on an edge (coverage differs there), and
        // within 24 everywhere.
        const uint8_t* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        int bytes = bitmap.GetBPP() / 8;
        size_t beyondTwo = 0;
        int worst = 0;
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                for (int k = 0; k < 3; k++) {
                    int d = std::abs(bitmap.ScanlineAt(y)[x * bytes + k] - data[y * stride + x * 4 + k]);
                    worst = std::max(worst, d);
                    beyondTwo += d > 2;
                }
            }
        }
        EXPECT_LE(worst, 24);
        EXPECT_LE(beyondTwo, static_cast<size_t>(W * H * 3 / 50));  // edge pixels: under 2 %
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

}  // namespace
