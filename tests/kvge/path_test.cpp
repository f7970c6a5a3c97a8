/*
 * Exercises path storage and geometry, stroke styles and their copy-on-write holders. Most
 * geometry tests are tables: a path is built from a literal point list, one query is run on it,
 * and the resulting points or box are compared with values worked out by hand. The storage tests
 * follow point count and allocated count separately, as reserving, truncating and resetting move
 * them differently. Allocation failures are forced inside a scope, and the old state is checked
 * once that scope has ended.
 */
#include "kvge/kv_path.h"
#include "support/kv_failing_allocator.h"
#include "support/kv_test_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Short names keep the point tables readable. CLOSE is combined with the flag of a figure's last
// point, as in L | CLOSE.
constexpr int M = KV_PATH_MOVETO;
constexpr int L = KV_PATH_LINETO;
constexpr int B = KV_PATH_BEZIERTO;
constexpr int CLOSE = KV_PATH_CLOSEFIGURE;

// Copies the points out, so a later change to the path does not alter a saved list. An empty path
// has a null pointer and count 0, which gives an empty vector.
std::vector<KV_PathPoint> PointsOf(const CKV_PathPoints& path) {
    return std::vector<KV_PathPoint>(path.GetPoints(), path.GetPoints() + path.GetPointCount());
}

std::string Describe(const std::vector<KV_PathPoint>& points) {
    std::string text;
    for (const KV_PathPoint& p : points) {
        text += "(" + std::to_string(p.m_PointX) + ", " + std::to_string(p.m_PointY) + ", " +
                std::to_string(p.m_Flag) + ") ";
    }
    return text;
}

// The order left, right, bottom, top is also that of the CKV_RealRect initialisers in the tables:
// {0, 10, 0, 5} is 10 wide and 5 high. The tolerance absorbs float rounding.
void ExpectBox(const CKV_RealRect& box, float left, float right, float bottom, float top, const std::string& what) {
    EXPECT_NEAR(box.left, left, 1e-4) << what;
    EXPECT_NEAR(box.right, right, 1e-4) << what;
    EXPECT_NEAR(box.bottom, bottom, 1e-4) << what;
    EXPECT_NEAR(box.top, top, 1e-4) << what;
}

TEST(PathPoints, AddRectangleAppendsTheClosedFivePointFigure) {
    CKV_PathPoints path;
    EXPECT_EQ(path.GetPointCount(), 0);
    EXPECT_EQ(path.GetPoints(), nullptr);
    ASSERT_TRUE(path.AddRectangle(0, 0, 10, 5));
    // The raw flags 6, 2 and 3 pin down the stored values themselves. The figure goes up the left
    // side first and ends on its starting point, which carries the closing flag.
    const std::vector<KV_PathPoint> expected = {{0, 0, 6}, {0, 5, 2}, {10, 5, 2}, {10, 0, 2}, {0, 0, 3}};
    EXPECT_EQ(PointsOf(path), expected) << Describe(PointsOf(path));
    EXPECT_EQ(path.m_AllocCount, 5);
    ASSERT_TRUE(path.AddRectangle(1, 2, 3, 4));
    EXPECT_EQ(path.GetPointCount(), 10);
    // Storage grows to the exact need, 5 to 10, with no spare room.
    EXPECT_EQ(path.m_AllocCount, 10);
    EXPECT_TRUE(path.Point(5) == (KV_PathPoint{1, 2, 6}));
    EXPECT_TRUE(path.Point(9) == (KV_PathPoint{1, 2, 3}));
}

TEST(PathPoints, StorageGrowsToExactlyTheCountAndKeepsPoints) {
    CKV_PathPoints path;
    ASSERT_TRUE(path.AddRectangle(0, 0, 10, 5));
    // Reserving raises the storage but not the count. The smaller request that follows succeeds
    // without shrinking anything.
    ASSERT_TRUE(path.ReservePoints(8));
    EXPECT_EQ(path.m_AllocCount, 8);
    EXPECT_EQ(path.GetPointCount(), 5);
    EXPECT_TRUE(path.ReservePoints(3));
    EXPECT_EQ(path.m_AllocCount, 8);
    // 5 + 2 = 7 points fit in the 8 reserved, so the storage must stay as it is and point 4 must
    // survive.
    ASSERT_TRUE(path.GrowPointCount(2));
    EXPECT_EQ(path.GetPointCount(), 7);
    EXPECT_EQ(path.m_AllocCount, 8);
    EXPECT_TRUE(path.Point(4) == (KV_PathPoint{0, 0, 3}));
    // Truncating to more than the present count does nothing; it cannot be used to grow. A real
    // truncation lowers the count and keeps the storage.
    path.TruncatePoints(9);
    EXPECT_EQ(path.GetPointCount(), 7);
    path.TruncatePoints(2);
    EXPECT_EQ(path.GetPointCount(), 2);
    EXPECT_EQ(path.m_AllocCount, 8);
    // Resetting to 3 fits the 8 held and keeps them, while 12 does not fit and reallocates to
    // exactly 12.
    ASSERT_TRUE(path.ResetToCount(3));
    EXPECT_EQ(path.m_AllocCount, 8);
    ASSERT_TRUE(path.ResetToCount(12));
    EXPECT_EQ(path.m_AllocCount, 12);
    EXPECT_EQ(path.GetPointCount(), 12);

    CKV_PathPoints copy(path);
    EXPECT_EQ(copy.GetPointCount(), 12);
    EXPECT_EQ(copy.m_AllocCount, 12);
    CKV_PathPoints empty;
    // Copying an empty path allocates nothing, so the copy has a null pointer too.
    CKV_PathPoints emptyCopy(empty);
    EXPECT_EQ(emptyCopy.GetPoints(), nullptr);
    EXPECT_EQ(emptyCopy.m_AllocCount, 0);
}

// A request that cannot be met leaves storage and count as they were and says so.
TEST(PathPoints, FailedGrowthKeepsTheOldPoints) {
    CKV_PathPoints path;
    ASSERT_TRUE(path.AddRectangle(0, 0, 10, 5));
    const std::vector<KV_PathPoint> before = PointsOf(path);
    {
        CKV_FailingAllocatorScope failing;
        failing.FailAt(1, true);
        // The path is full at 5 of 5, so one more point already needs an allocation; the requests
        // for 6 below are likewise the smallest that must fail.
        EXPECT_FALSE(path.GrowPointCount(1));
        EXPECT_FALSE(path.AddRectangle(1, 1, 2, 2));
        EXPECT_FALSE(path.ReservePoints(6));
        EXPECT_FALSE(path.ResetToCount(6));
        EXPECT_FALSE(path.AppendPath(path, nullptr));
        // A constructor cannot return failure, so a copy that got no memory shows up as an empty
        // path. Callers have to compare counts to notice.
        CKV_PathPoints copy(path);
        EXPECT_EQ(copy.GetPointCount(), 0);
        EXPECT_EQ(copy.GetPoints(), nullptr);
    }
    EXPECT_EQ(PointsOf(path), before);
    EXPECT_EQ(path.m_AllocCount, 5);
    // Counts beyond the allocator's array limit are refused before any arithmetic overflows.
    EXPECT_FALSE(path.GrowPointCount(INT_MAX));
    // With 5 points present this asks for kMaxPoints + 1, one past the limit; a check on the added
    // count alone would let it through.
    EXPECT_FALSE(path.GrowPointCount(CKV_PathPoints::kMaxPoints - 4));
    EXPECT_FALSE(path.GrowPointCount(-1));
    EXPECT_FALSE(path.ResetToCount(-1));
    EXPECT_FALSE(path.ResetToCount(CKV_PathPoints::kMaxPoints + 1));
    EXPECT_EQ(PointsOf(path), before);
}

TEST(PathPoints, AppendPathMapsOnlyTheAddedPoints) {
    CKV_PathPoints path = KV_TestPath({{1, 2, M}, {3, 4, L}});
    CKV_PathPoints other = KV_TestPath({{5, 6, M}, {7, 8, L | CLOSE}});
    const CKV_AffineMatrix matrix(2, 0, 0, 3, 10, 20);
    ASSERT_TRUE(path.AppendPath(other, &matrix));
    // The matrix maps x to 2x + 10 and y to 3y + 20, so (5, 6) becomes (20, 38) and (7, 8) becomes
    // (24, 44). The two points already in the path stay unmapped.
    const std::vector<KV_PathPoint> expected = {{1, 2, M}, {3, 4, L}, {20, 38, M}, {24, 44, L | CLOSE}};
    EXPECT_EQ(PointsOf(path), expected) << Describe(PointsOf(path));

    // Appending a path to itself doubles it.
    ASSERT_TRUE(other.AppendPath(other, nullptr));
    // The source points sit in the very storage that has to grow, so the append must not read them
    // through a pointer taken before the reallocation.
    const std::vector<KV_PathPoint> doubled = {{5, 6, M}, {7, 8, L | CLOSE}, {5, 6, M}, {7, 8, L | CLOSE}};
    EXPECT_EQ(PointsOf(other), doubled);

    // A null matrix means no change.
    path.ApplyMatrix(nullptr);
    EXPECT_EQ(PointsOf(path), expected);
    const CKV_AffineMatrix shift(1, 0, 0, 1, -1, 1);
    path.ApplyMatrix(&shift);
    EXPECT_TRUE(path.Point(0) == (KV_PathPoint{0, 3, M}));
    EXPECT_TRUE(path.Point(3) == (KV_PathPoint{23, 45, L | CLOSE}));
}

// IsRectangle looks at the points alone and GetRectangle may go through a matrix, so each has its
// own expected answer.
struct RectangleCase {
    const char* name;
    std::vector<KV_PathPoint> points;
    bool isRectangle;
    bool withMatrix;  // GetRectangle through the matrix below
    CKV_AffineMatrix matrix;
    bool getRectangle;
    // Compared only when getRectangle is true; failing cases leave it empty.
    CKV_RealRect box;
};

TEST(PathPoints, RectangleTests) {
    const CKV_AffineMatrix identity;
    // Maps x to 2x + 5 and y to -3y + 7, so x 0..10 becomes 5..25 and y 0..5 becomes 7..-8. The
    // flip makes the box come out ordered only if bottom and top are sorted after mapping.
    const CKV_AffineMatrix scaled(2, 0, 0, -3, 5, 7);
    // A turn that leaves no side parallel to an axis, so the mapped figure has no rectangle to
    // report.
    const CKV_AffineMatrix rotated(0.8f, 0.6f, -0.6f, 0.8f, 0, 0);
    const std::vector<KV_PathPoint> five = {{0, 0, M}, {0, 5, L}, {10, 5, L}, {10, 0, L}, {0, 0, L | CLOSE}};
    // Four open points show how the two queries differ: IsRectangle refuses them and so does
    // GetRectangle without a matrix, yet GetRectangle with an identity matrix accepts them. A null
    // matrix is therefore not the same as the identity.
    const RectangleCase cases[] = {
        {"five points", five, true, false, identity, true, {0, 10, 0, 5}},
        {"five points, identity", five, true, true, identity, true, {0, 10, 0, 5}},
        {"five points, scaled and moved", five, true, true, scaled, true, {5, 25, -8, 7}},
        {"five points, rotated", five, true, true, rotated, false, {}},
        {"drawn the other way round", {{10, 5, M}, {10, 0, L}, {0, 0, L}, {0, 5, L}, {10, 5, L}}, true, false,
         identity, true, {0, 10, 0, 5}},
        {"four points closed", {{0, 0, M}, {0, 5, L}, {10, 5, L}, {10, 0, L | CLOSE}}, true, false, identity, true,
         {0, 10, 0, 5}},
        {"four points open", {{0, 0, M}, {0, 5, L}, {10, 5, L}, {10, 0, L}}, false, true, identity, true,
         {0, 10, 0, 5}},
        {"four points open, no matrix", {{0, 0, M}, {0, 5, L}, {10, 5, L}, {10, 0, L}}, false, false, identity, false,
         {}},
        {"last point off the first", {{0, 0, M}, {0, 5, L}, {10, 5, L}, {10, 0, L}, {0, 1, L | CLOSE}}, false, true,
         identity, false, {}},
        {"points 1 and 3 the same", {{0, 0, M}, {0, 5, L}, {0, 5, L}, {0, 5, L}, {0, 0, L | CLOSE}}, false, true,
         identity, false, {}},
        {"a slanted side", {{0, 0, M}, {1, 5, L}, {10, 5, L}, {10, 0, L}, {0, 0, L | CLOSE}}, false, true, identity,
         false, {}},
        {"a curve point", {{0, 0, M}, {0, 5, B}, {10, 5, L}, {10, 0, L}, {0, 0, L | CLOSE}}, false, true, identity,
         false, {}},
        {"three points", {{0, 0, M}, {0, 5, L}, {10, 5, L | CLOSE}}, false, true, identity, false, {}},
        {"six points", {{0, 0, M}, {0, 5, L}, {10, 5, L}, {10, 0, L}, {0, 0, L}, {0, 0, L}}, false, true, identity,
         false, {}},
    };
    for (const RectangleCase& c : cases) {
        CKV_PathPoints path = KV_TestPath(c.points);
        EXPECT_EQ(path.IsRectangle(), c.isRectangle) << c.name;
        CKV_RealRect box(-1, -1, -1, -1);
        EXPECT_EQ(path.GetRectangle(c.withMatrix ? &c.matrix : nullptr, &box), c.getRectangle) << c.name;
        if (c.getRectangle) {
            ExpectBox(box, c.box.left, c.box.right, c.box.bottom, c.box.top, c.name);
        }
        // The box pointer may be null when only the answer is wanted, and the answer must not
        // change.
        EXPECT_EQ(path.GetRectangle(c.withMatrix ? &c.matrix : nullptr, nullptr), c.getRectangle) << c.name;
    }
}

TEST(PathPoints, BoundsCoverEveryPoint) {
    // An empty path gives a zero box here, while StrokeBounds below gives an inverted one.
    ExpectBox(CKV_PathPoints().Bounds(), 0, 0, 0, 0, "empty");
    ExpectBox(KV_TestPath({{3, -4, M}}).Bounds(), 3, 3, -4, -4, "one point");
    // The box covers control points, not the curve itself: x 20 comes from a control point that
    // the curve does not reach.
    ExpectBox(KV_TestPath({{3, -4, M}, {-1, 9, B}, {20, 2, B}, {5, 5, B}, {0, 0, M}}).Bounds(), -1, 20, -4, 9,
              "control points included");
}

struct StrokeBoundsCase {
    const char* name;
    std::vector<KV_PathPoint> points;
    float width;
    CKV_RealRect expected;
};

// Values worked out by hand from the cap and join rules (caps and joins grow by the full width).
TEST(PathPoints, StrokeBoundsValues) {
    // The empty cases keep the inverted box, left 100000 and right -100000, because no point was
    // there to narrow it; callers must expect left > right. The horizontal line of width 2 runs
    // from -2 to 12 and from -2 to 2, so it grows by the whole width on each side and not by half.
    const StrokeBoundsCase cases[] = {
        {"empty", {}, 1, {100000, -100000, 100000, -100000}},
        {"lone move-to", {{5, 5, M}}, 1, {100000, -100000, 100000, -100000}},
        {"horizontal line", {{0, 0, M}, {10, 0, L}}, 2, {-2, 12, -2, 2}},
        {"vertical line", {{0, 0, M}, {0, 10, L}}, 1, {-1, 1, -1, 11}},
        {"zero-length line", {{4, 4, M}, {4, 4, L}}, 1, {3, 5, 3, 5}},
        // Start cap at (0, 0) from (3, 4): m = (-0.6, -0.8) -> (0.2, -1.4), (-1.4, -0.2); end cap at (3, 4):
        // m = (0.6, 0.8) -> (2.8, 5.4), (4.4, 4.2).
        {"diagonal line", {{0, 0, M}, {3, 4, L}}, 1, {-1.4f, 4.4f, -1.4f, 5.4f}},
        // Join at (10, 0) into a vertical second leg: the tip (11, -1).
        {"right angle", {{0, 0, M}, {10, 0, L}, {10, 10, L}}, 1, {-1, 11, -1, 11}},
        // Caps at the feet reach sqrt2 out and down; the join at (10, 0) between slopes 1 and -1 adds
        // the meeting point of y = x - 10 + sqrt2 and y = -x + 10 + sqrt2, (10, sqrt2).
        {"roof", {{0, -10, M}, {10, 0, L}, {20, -10, L}}, 1, {-1.4142136f, 21.414214f, -11.414214f, 1.4142136f}},
        // Two figures: the line before a move-to ends with a cap.
        {"two figures", {{0, 0, M}, {10, 0, L}, {0, 20, M}, {0, 30, L}}, 1, {-1, 11, -1, 31}},
    };
    for (const StrokeBoundsCase& c : cases) {
        CKV_RealRect box = KV_TestPath(c.points).StrokeBounds(c.width, 10);
        ExpectBox(box, c.expected.left, c.expected.right, c.expected.bottom, c.expected.top, c.name);
    }
}

// The control points of a curve are grown by the full width: a wide stroke bulges past the
// bare control polygon.
TEST(PathPoints, StrokeBoundsOfCurvesGrowControlPoints) {
    CKV_PathPoints arch = KV_TestPath({{0, 0, M}, {0, 10, B}, {10, 10, B}, {10, 0, B}});
    // Control points spanning 0..10 both ways grow by the full width 10 on each side, giving
    // -10..20.
    ExpectBox(arch.StrokeBounds(10, 10), -10, 20, -10, 20, "arch");
    // A curve cut short by the end of the path ends it: nothing past the last point is read.
    CKV_PathPoints cut = KV_TestPath({{0, 0, M}, {10, 0, L}, {20, 5, B}, {30, 5, B}});
    // Only loose limits are set here: the box must at least hold the line from (0, 0) to (10, 0)
    // with its start cap.
    CKV_RealRect box = cut.StrokeBounds(1, 10);
    EXPECT_LE(box.left, -1);
    EXPECT_GE(box.right, 10);
    CKV_PathPoints cutAfterMove = KV_TestPath({{0, 0, M}, {20, 5, B}});
    // What remains is the start cap at (0, 0), facing away from (20, 5). The unit direction is
    // (-0.9701, -0.2425), and stepping sideways from it gives (-1.2127, 0.7276) and (-0.7276,
    // -1.2127), the corners of this box.
    ExpectBox(cutAfterMove.StrokeBounds(1, 10), -1.2126781f, -0.7276069f, -1.2126781f, 0.7276069f, "cut after move");
}

// parts holds each doubled-back segment once, as a move-to and line-to pair. thin is a separate
// answer: the horizontal out and back is found with thin false, the diagonal one with thin true.
struct ZeroAreaCase {
    const char* name;
    std::vector<KV_PathPoint> points;
    bool found;
    std::vector<KV_PathPoint> parts;
    bool thin;
};

TEST(PathPoints, FindZeroAreaParts) {
    // In the polyline case the path turns at (10, 10), so the way back is listed leg by leg from
    // there: (10, 10) to (10, 0), then (10, 0) to (0, 0). In the horizontal spike the legs are 4
    // and 7 long and the 4 is listed.
    const ZeroAreaCase cases[] = {
        {"two points", {{0, 0, M}, {10, 10, L}}, false, {}, false},
        {"diagonal out and back", {{0, 0, M}, {10, 10, L}, {0, 0, L}}, true, {{0, 0, M}, {10, 10, L}}, true},
        {"horizontal out and back", {{0, 0, M}, {10, 0, L}, {0, 0, L}}, true, {{0, 0, M}, {10, 0, L}}, false},
        {"polyline out and back",
         {{0, 0, M}, {10, 0, L}, {10, 10, L}, {10, 0, L}, {0, 0, L}},
         true,
         {{10, 10, M}, {10, 0, L}, {10, 0, M}, {0, 0, L}},
         true},
        {"out and back over a curve point",
         {{0, 0, M}, {10, 0, B}, {10, 10, L}, {10, 0, L}, {0, 0, L}},
         false,
         {},
         false},
        {"filled square", {{0, 0, M}, {0, 5, L}, {5, 5, L}, {5, 0, L}, {0, 0, L | CLOSE}}, false, {}, false},
        // Point 2 goes up to y 8 and back down to 5: the shorter leg, 2 -> 3, traced twice.
        {"vertical spike",
         {{0, 0, M}, {0, 5, L}, {0, 8, L}, {0, 5, L}, {5, 5, L}, {5, 0, L | CLOSE}},
         true,
         {{0, 8, M}, {0, 5, L}},
         true},
        // Point 2 goes right to x 9 from 5 and back to 2: the shorter leg, 1 -> 2.
        {"horizontal spike",
         {{0, 0, M}, {5, 0, L}, {9, 0, L}, {2, 0, L}, {2, 4, L | CLOSE}},
         true,
         {{5, 0, M}, {9, 0, L}},
         true},
        {"figure out and straight back after a square",
         {{0, 0, M}, {0, 5, L}, {5, 5, L}, {5, 0, L}, {0, 0, L | CLOSE}, {20, 20, M}, {30, 25, L}, {20, 20, L | CLOSE}},
         true,
         {{20, 20, M}, {30, 25, L}},
         true},
        {"curves are skipped",
         {{0, 0, M}, {0, 5, B}, {0, 8, B}, {0, 5, B}, {5, 5, L}, {5, 0, L | CLOSE}},
         false,
         {},
         false},
    };
    for (const ZeroAreaCase& c : cases) {
        CKV_PathPoints path = KV_TestPath(c.points);
        // A fresh output path for each case, since the comparison below covers all of its points.
        // thin likewise starts false, the value expected when nothing is found.
        CKV_PathPoints parts;
        bool thin = false;
        EXPECT_EQ(path.FindZeroAreaParts(parts, nullptr, thin), c.found) << c.name;
        EXPECT_EQ(PointsOf(parts), c.parts) << c.name << ": " << Describe(PointsOf(parts));
        EXPECT_EQ(thin, c.thin) << c.name;
    }
}

TEST(StrokeStyle, DefaultsCopiesAndDashes) {
    CKV_StrokeStyle style;
    EXPECT_EQ(style.m_LineCap, 0);
    EXPECT_EQ(style.m_DashCount, 0);
    EXPECT_EQ(style.m_DashArray, nullptr);
    EXPECT_EQ(style.m_DashPhase, 0);
    EXPECT_EQ(style.m_LineJoin, 0);
    EXPECT_EQ(style.m_MiterLimit, 10.0f);
    EXPECT_EQ(style.m_LineWidth, 1.0f);

    style.m_LineCap = 1;
    style.m_LineJoin = 2;
    style.m_DashPhase = 0.5f;
    style.m_MiterLimit = 4;
    style.m_LineWidth = 3;
    ASSERT_TRUE(style.AllocDashes(3));
    style.m_DashArray[0] = 1, style.m_DashArray[1] = 2, style.m_DashArray[2] = 3;

    CKV_StrokeStyle copy(style);
    CKV_StrokeStyle assigned;
    // Gives the target a dash array of another length, so Assign has to replace it and not just
    // fill it.
    assigned.AllocDashes(7);
    assigned.Assign(style);
    for (const CKV_StrokeStyle* s : {&copy, &assigned}) {
        EXPECT_EQ(s->m_LineCap, 1);
        EXPECT_EQ(s->m_LineJoin, 2);
        EXPECT_EQ(s->m_DashPhase, 0.5f);
        EXPECT_EQ(s->m_MiterLimit, 4);
        EXPECT_EQ(s->m_LineWidth, 3);
        ASSERT_EQ(s->m_DashCount, 3);
        // Each style owns its dashes; sharing the pointer would let one style's change or
        // destruction reach the other.
        EXPECT_NE(s->m_DashArray, style.m_DashArray);
        EXPECT_EQ(s->m_DashArray[2], 3);
    }
    copy.m_DashArray[0] = 9;
    EXPECT_EQ(style.m_DashArray[0], 1);

    // Assigning a style to itself must not drop the dashes before they are copied.
    style.Assign(style);
    EXPECT_EQ(style.m_DashCount, 3);
    EXPECT_EQ(style.m_DashArray[1], 2);

    // Asking for 0 dashes returns false but still clears the old array, so false does not mean
    // that nothing changed.
    EXPECT_FALSE(style.AllocDashes(0));
    EXPECT_EQ(style.m_DashCount, 0);
    EXPECT_EQ(style.m_DashArray, nullptr);
    {
        CKV_FailingAllocatorScope failing(1);
        EXPECT_FALSE(style.AllocDashes(4));
    }
    // After a failed allocation the count must be 0 along with the null array, or a reader would
    // index through null.
    EXPECT_EQ(style.m_DashCount, 0);
    EXPECT_EQ(style.m_DashArray, nullptr);
}

// Paths and stroke styles are shared through the counted holder and unshared on write.
TEST(PathPoints, CountedHoldersShareAndUnshare) {
    CKV_CountRef<CKV_PathPoints> path;
    // An empty holder creates its object on the first request for a writable one.
    CKV_PathPoints* writable = path.GetWritable();
    ASSERT_NE(writable, nullptr);
    EXPECT_EQ(writable->GetPointCount(), 0);
    ASSERT_TRUE(writable->AddRectangle(0, 0, 10, 5));
    CKV_CountRef<CKV_PathPoints> shared = path;
    // Both holders point at one path at this moment, so asking to write must first give this
    // holder a copy of its own.
    CKV_PathPoints* own = shared.GetWritable();
    ASSERT_NE(own, path.GetObject());
    ASSERT_TRUE(own->AddRectangle(1, 1, 2, 2));
    EXPECT_EQ(path->GetPointCount(), 5);
    EXPECT_EQ(shared->GetPointCount(), 10);
    // The copy starts with the 5 points and grows by another 5, while the original stays at 5.
    EXPECT_EQ(own->m_AllocCount, 10);

    CKV_CountRef<CKV_StrokeStyle> style;
    ASSERT_NE(style.GetWritable(), nullptr);
    EXPECT_EQ(style->m_MiterLimit, 10.0f);
    ASSERT_TRUE(style.GetWritable()->AllocDashes(2));
    style.GetWritable()->m_DashArray[0] = 5;
    CKV_CountRef<CKV_StrokeStyle> otherStyle = style;
    // Unsharing must copy the dash array as well; with a shared array this write would turn the
    // first style's 5 into 6.
    otherStyle.GetWritable()->m_DashArray[0] = 6;
    EXPECT_EQ(style->m_DashArray[0], 5);
    EXPECT_EQ(otherStyle->m_DashArray[0], 6);
}

}  // namespace
