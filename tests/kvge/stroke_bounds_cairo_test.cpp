// The stroke bounds hold what cairo strokes of the same path, width, cap, join and miter limit,
// and stay within a few widths of the path's points.
#include "kvge/kv_path.h"
#include "raster_scenes.h"
#include "support/kv_test_path.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int M = KV_PATH_MOVETO;
constexpr int L = KV_PATH_LINETO;
// A curve takes three of these in a row, two control points and then its end point.
constexpr int B = KV_PATH_BEZIERTO;
// A flag rather than a point type: it is OR'd into a figure's last point, as in L | CLOSE, and
// adds the edge back to that figure's start.
constexpr int CLOSE = KV_PATH_CLOSEFIGURE;

struct Shape {
    const char* name;
    std::vector<KV_PathPoint> points;
};

// The two sharp triangles put the same narrow corner at different places: at the start point,
// where the closing edge meets the first line, and at the last point, where it meets the last
// line. The corner in "turn back" is under 2 degrees, so its miter ratio of about 60 exceeds every
// pen's limit and cairo bevels it.
const Shape kShapes[] = {
    {"horizontal line", {{0, 0, M}, {10, 0, L}}},
    {"vertical line", {{3, -5, M}, {3, 20, L}}},
    {"diagonal line", {{0, 0, M}, {30, 40, L}}},
    {"zigzag", {{0, 0, M}, {10, 10, L}, {20, 0, L}, {30, 10, L}}},
    {"right angle", {{0, 0, M}, {10, 0, L}, {10, 10, L}}},
    {"turn back", {{0, 0, M}, {20, 0, L}, {5, 0.5f, L}}},
    {"two figures", {{0, 0, M}, {10, 5, L}, {40, 40, M}, {45, 60, L}, {70, 65, L}}},
    {"closed rectangle", {{0, 0, M}, {0, 5, L}, {10, 5, L}, {10, 0, L}, {0, 0, L | CLOSE}}},
    {"closed square by close bit", {{0, 0, M}, {0, 8, L}, {8, 8, L}, {8, 0, L | CLOSE}}},
    {"closed obtuse triangle", {{0, 0, M}, {20, 0, L}, {10, 15, L | CLOSE}}},
    {"arch", {{0, 0, M}, {0, 10, B}, {10, 10, B}, {10, 0, B}}},
    {"s-curve", {{0, 0, M}, {30, 0, B}, {-20, 20, B}, {10, 20, B}}},
    {"line then curve", {{0, 0, M}, {10, 0, L}, {20, 0, B}, {20, 10, B}, {10, 10, B}, {0, 10, L}}},
    {"sharp closed triangle", {{0, 0, M}, {20, 3, L}, {20, -3, L | CLOSE}}},
    {"sharp closing corner", {{20, 3, M}, {20, -3, L}, {0, 0, L | CLOSE}}},
    {"closed curve", {{0, 0, M}, {10, -10, B}, {20, 10, B}, {30, 0, B | CLOSE}}},
};

struct Pen {
    float width;
    int cap;
    int join;
    // Affects cairo's outline only when join is 0. The corner of about 17 degrees has a ratio near
    // 6.7, so a limit of 10 keeps its miter and a limit of 4 cuts it to a bevel.
    float miterLimit;
};

const Pen kPens[] = {
    {0.5f, 0, 0, 10}, {1, 1, 1, 10}, {2, 2, 2, 10}, {4, 0, 0, 4}, {8, 2, 0, 10}, {16, 1, 2, 10}, {25, 0, 1, 2},
};

// Values other than 1 and 2 fall back to butt.
cairo_line_cap_t CairoCap(int cap) {
    return cap == 1 ? CAIRO_LINE_CAP_ROUND : cap == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t CairoJoin(int join) {
    return join == 1 ? CAIRO_LINE_JOIN_ROUND : join == 2 ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER;
}

using raster::AddToCairo;

TEST(StrokeBounds, HoldCairosStrokeExtents) {
    // One pixel is enough, because stroke extents ignore the surface size and nothing is drawn.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    // cairo works in 24.8 fixed point.
    constexpr double kSlack = 1.0 / 128;
    // The miter of the table's sharpest corner (about 17 degrees, grown by the whole width)
    // reaches w / sin(8.5 degrees), under 7 widths past the corner.
    constexpr double kReach = 7;
    for (const Shape& shape : kShapes) {
        const CKV_PathPoints path = KV_TestPath(shape.points);
        // A differing count stops the test, since the two boxes would then describe different
        // paths.
        ASSERT_EQ(path.GetPointCount(), static_cast<int>(shape.points.size()));
        for (const Pen& pen : kPens) {
            // Measuring extents leaves the path in place, so without this reset shapes would pile
            // up across pens.
            cairo_new_path(cr);
            AddToCairo(cr, shape.points);
            cairo_set_line_width(cr, pen.width);
            cairo_set_line_cap(cr, CairoCap(pen.cap));
            cairo_set_line_join(cr, CairoJoin(pen.join));
            cairo_set_miter_limit(cr, pen.miterLimit);
            double x1, y1, x2, y2;
            cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
            // Neither cap nor join is passed, so one box has to hold the stroke for all of them.
            const CKV_RealRect box = path.StrokeBounds(pen.width, pen.miterLimit);
            const std::string what = std::string(shape.name) + ", width " + std::to_string(pen.width) + " cap " +
                                     std::to_string(pen.cap) + " join " + std::to_string(pen.join);
            EXPECT_LE(box.left, x1 + kSlack) << what;
            // Here bottom is the smaller y, so it pairs with cairo's y1 and top with y2.
            EXPECT_LE(box.bottom, y1 + kSlack) << what;
            EXPECT_GE(box.right, x2 - kSlack) << what;
            EXPECT_GE(box.top, y2 - kSlack) << what;
            // Nor is it loose: it stays within the box of the points grown by kReach widths.
            const CKV_RealRect points = path.Bounds();
            // For example, width 0.5 allows 3.5 units on each side and width 16 allows 112.
            const double reach = kReach * pen.width;
            EXPECT_GE(box.left, points.left - reach) << what;
            EXPECT_GE(box.bottom, points.bottom - reach) << what;
            EXPECT_LE(box.right, points.right + reach) << what;
            EXPECT_LE(box.top, points.top + reach) << what;
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
