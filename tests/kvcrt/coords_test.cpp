/*
 * Pins down integer and real rectangles and the affine matrix, first with hand-worked cases and
 * then with tables of expected float results. Integer rectangles are written left, top, right,
 * bottom, but real ones left, right, bottom, top, so the argument order changes between the types.
 * Matrix results are mostly compared bit for bit, which means that reordering float operations in
 * the library can break the table tests.
 */
#include "kvcrt/kv_basic_coords.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

using M = CKV_AffineMatrix;

// One row of expected results for the pair m1 and m2. The rect arrays run left, right, top,
// bottom, unlike the constructor of CKV_RealRect. inverseOverM2 is what SetReverse(m1) leaves in a
// matrix that held m2, so it equals m2 when m1 has no inverse.
struct MatrixVector {
    float m1[6], m2[6], m1ThenM2[6], m2ThenM1[6], inverseOverM2[6];
    float point[2], mappedPoint[2];
    float rect[4], rectBounds[4];
    float units[4];  // x unit, y unit, unit area, TransformDistance(3.5)
    float translatedPrepend[6], scaledPrepend[6], scaledAppend[6];
};

// The edges follow the constructor order of CKV_RealRect, while expected follows CKV_IntRect:
// left, top, right, bottom.
struct ClosestVector {
    float left, right, bottom, top;
    int32_t expected[4];
};

#include "data/matrix_vectors.inc"

M FromArray(const float v[6]) {
    return M(v[0], v[1], v[2], v[3], v[4], v[5]);
}

// Bit equality, so that -0 and NaN differences show.
::testing::AssertionResult SameBits(const M& actual, const float expected[6]) {
    const float got[6] = {actual.a, actual.b, actual.c, actual.d, actual.e, actual.f};
    if (std::memcmp(got, expected, sizeof(got)) == 0) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    for (int i = 0; i < 6; ++i) {
        // The text compares by value while the test above compares bits. A failure in which every
        // pair reads == therefore means 0 against -0, and equal NaNs print as !=.
        failure << got[i] << (got[i] == expected[i] ? " == " : " != ") << expected[i] << "; ";
    }
    return failure;
}

::testing::AssertionResult SameBits(float actual, float expected) {
    if (std::memcmp(&actual, &expected, sizeof(float)) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual << " != " << expected;
}

}  // namespace

TEST(IntRect, IntersectKeepsTouchingEdgesAndClearsDisjoint) {
    struct Case {
        CKV_IntRect a, b, expected;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}},  // shared edge: zero width stays
        {{0, 0, 10, 10}, {11, 0, 20, 10}, {0, 0, 0, 0}},
        {{10, 10, 0, 0}, {5, 20, 15, 5}, {5, 5, 10, 10}},     // both are normalised first
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {{0, 0, 10, 10}, {0, 12, 10, 20}, {0, 0, 0, 0}},
    };
    // In the third case the inputs become 0,0,10,10 and 5,5,15,20, which overlap in 5,5,10,10. A
    // gap on one axis is enough to zero all four edges.
    for (const Case& c : cases) {
        CKV_IntRect r = c.a;
        r.Intersect(c.b);
        EXPECT_EQ(r, c.expected) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    CKV_IntRect swapped(5, 9, 1, 2);
    swapped.Normalize();
    EXPECT_EQ(swapped, CKV_IntRect(1, 2, 5, 9));
}

TEST(RealRect, FromIntRectAndSetOperations) {
    // The integer top 2 becomes the real bottom and the integer bottom 4 the real top, so the
    // smaller value stays in bottom.
    EXPECT_EQ(CKV_RealRect(CKV_IntRect(1, 2, 3, 4)), CKV_RealRect(1, 3, 2, 4));

    CKV_RealRect r(4, 0, 6, 2);  // neither axis normalised
    // The receiver counts as 0 to 4 by 2 to 6, which leaves 1 to 4 by 2 to 3.
    r.Intersect(CKV_RealRect(1, 5, 1, 3));
    EXPECT_EQ(r, CKV_RealRect(1, 4, 2, 3));
    r.Intersect(CKV_RealRect(4, 9, 3, 9));  // touching corner stays as a point
    EXPECT_EQ(r, CKV_RealRect(4, 4, 3, 3));
    // Left would be 5 and right 4, so the result is empty and all edges turn to 0.
    r.Intersect(CKV_RealRect(5, 9, 0, 9));
    EXPECT_EQ(r, CKV_RealRect(0, 0, 0, 0));

    CKV_RealRect u(3, 1, 5, 2);
    u.Union(CKV_RealRect(-1, 0, 7, 8));
    EXPECT_EQ(u, CKV_RealRect(-1, 3, 2, 8));

    CKV_RealRect grown(0, 0, 0, 0);
    // Each call stretches the rectangle just enough to take in the point x, y.
    grown.UpdateRect(-2, 5);
    grown.UpdateRect(3, -1);
    EXPECT_EQ(grown, CKV_RealRect(-2, 3, -1, 5));
}

TEST(RealRect, ContainsTakesEdgesInNormalisedOrder) {
    // Contains has to order copies of the edges, because the object is const and must keep its
    // reversed form.
    const CKV_RealRect outer(10, 0, 10, 0);  // reversed on both axes
    EXPECT_TRUE(outer.Contains(CKV_RealRect(0, 10, 0, 10)));  // coinciding edges
    EXPECT_TRUE(outer.Contains(CKV_RealRect(8, 2, 7, 3)));
    EXPECT_FALSE(outer.Contains(CKV_RealRect(-0.5f, 5, 1, 2)));
    EXPECT_FALSE(outer.Contains(CKV_RealRect(1, 2, 1, 10.5f)));
    EXPECT_EQ(outer, CKV_RealRect(10, 0, 10, 0));  // unchanged
}

TEST(RealRect, IntegerRectangles) {
    const CKV_RealRect r(0.5f, 2.5f, -1.5f, 1.2f);
    // Outer takes the floor of the low edges and the ceiling of the high ones; inner does the
    // opposite. So -1.5 to 1.2 gives -2 to 2 outside and -1 to 1 inside.
    EXPECT_EQ(r.GetOuterIntRect(), CKV_IntRect(0, -2, 3, 2));
    EXPECT_EQ(r.GetInnerIntRect(), CKV_IntRect(1, -1, 2, 1));
    const CKV_RealRect reversed(2.5f, 0.5f, 1.2f, -1.5f);
    EXPECT_EQ(reversed.GetOuterIntRect(), CKV_IntRect(0, -2, 3, 2));
    EXPECT_EQ(reversed.GetInnerIntRect(), CKV_IntRect(1, -1, 2, 1));

    struct Case {
        CKV_RealRect rect;
        CKV_IntRect expected;
    } cases[] = {
        {{0.4f, 2.4f, 0.4f, 2.4f}, {0, 0, 2, 2}},
        {{0.6f, 2.6f, 2.6f, 0.6f}, {1, 1, 3, 3}},
        {{0.5f, 2.5f, 0, 0}, {0, 0, 2, 0}},        // a tie keeps the floor
        {{-1.7f, 1.2f, 3, 3}, {-2, 3, 1, 3}},      // width ceil(2.9) = 3
    };
    // The size is the real extent rounded up, and the start is the one that leaves both ends
    // nearest. For 0.6 to 2.6 the size is 2: 1 to 3 misses each end by 0.4, while 0 to 2 misses
    // each by 0.6.
    for (const Case& c : cases) {
        EXPECT_EQ(c.rect.GetClosestIntRect(), c.expected) << c.rect.left << " " << c.rect.right;
    }
}

// Edges beyond the int range saturate and NaN counts as 0; every rectangle stays ordered.
TEST(RealRect, IntegerRectanglesOfHugeAndNaNEdgesSaturate) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case {
        CKV_RealRect rect;
        CKV_IntRect outer, inner;
    } cases[] = {
        {{-1e20f, 1e20f, 0, 1e20f}, {INT_MIN, 0, INT_MAX, INT_MAX}, {INT_MIN, 0, INT_MAX, INT_MAX}},
        {{1e20f, 2e20f, -inf, -1e10f}, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}},
        {{2147483520.f, 2147483648.f, -2.5f, 2.5f}, {2147483520, -3, INT_MAX, 3}, {2147483520, -2, INT_MAX, 2}},
    };
    // 2147483520 is the largest float below 2 to the 31st, so it converts exactly, while
    // 2147483648 is one past INT_MAX and saturates. Two edges beyond the same limit both land on
    // it and give zero width.
    for (const Case& c : cases) {
        const CKV_RealRect& r = c.rect;
        EXPECT_EQ(r.GetOuterIntRect(), c.outer) << r.left << " " << r.right << " " << r.bottom << " " << r.top;
        EXPECT_EQ(r.GetInnerIntRect(), c.inner) << r.left << " " << r.right << " " << r.bottom << " " << r.top;
    }
    // With NaN edges only the order of the integer edges is required here, not their values.
    for (const CKV_RealRect& r : {CKV_RealRect(nan, nan, nan, nan), CKV_RealRect(nan, 5.5f, -7.5f, nan),
                                  CKV_RealRect(5.5f, nan, nan, -7.5f), CKV_RealRect(nan, -inf, inf, nan)}) {
        for (const CKV_IntRect& i : {r.GetOuterIntRect(), r.GetClosestIntRect()}) {
            EXPECT_LE(i.left, i.right) << r.left << " " << r.right;
            EXPECT_LE(i.top, i.bottom) << r.bottom << " " << r.top;
        }
    }
    EXPECT_EQ(CKV_RealRect(1e20f, 1e20f, -1e20f, -1e20f).GetClosestIntRect(),
              CKV_IntRect(INT_MAX, INT_MIN, INT_MAX, INT_MIN));
    // The width is 852516480, and adding it to the left edge would overflow an int, so right stops
    // at INT_MAX. The NaN bottom makes the vertical extent 0, and the top of 4 has no effect.
    EXPECT_EQ(CKV_RealRect(2147483520.f, 3e9f, nan, 4).GetClosestIntRect(), CKV_IntRect(2147483520, 0, INT_MAX, 0));
}

TEST(RealRect, ClosestIntRectMatchesFloat32Oracle) {
    for (const ClosestVector& v : kClosestVectors) {
        const CKV_IntRect got = CKV_RealRect(v.left, v.right, v.bottom, v.top).GetClosestIntRect();
        EXPECT_EQ(got, CKV_IntRect(v.expected[0], v.expected[1], v.expected[2], v.expected[3]))
            << v.left << " " << v.right << " " << v.bottom << " " << v.top;
    }
}

TEST(AffineMatrix, PartTables) {
    M inverse;
    // The inverse scales by 1/2 and 1/4 and moves by -10/2 and -20/4.
    inverse.SetReverse(M(2, 0, 0, 4, 10, 20));
    EXPECT_EQ(inverse, M(0.5f, 0, 0, 0.25f, -5, -5));

    M untouched(7, 6, 5, 4, 3, 2);
    // The determinant is 1*4 - 2*2 = 0, so there is no inverse and the target keeps its old
    // values.
    untouched.SetReverse(M(1, 2, 2, 4, 0, 0));
    EXPECT_EQ(untouched, M(7, 6, 5, 4, 3, 2));

    M translate(1, 0, 0, 1, 5, 0);
    // Appending applies the scale after the move, so the offset 5 doubles to 10. With true the
    // scale comes first and the offset stays 5.
    translate.Concat(M(2, 0, 0, 2, 0, 0));
    EXPECT_EQ(translate, M(2, 0, 0, 2, 10, 0));
    M translateFirst(1, 0, 0, 1, 5, 0);
    translateFirst.Concat(M(2, 0, 0, 2, 0, 0), true);
    EXPECT_EQ(translateFirst, M(2, 0, 0, 2, 5, 0));

    EXPECT_EQ(M(0, 1, -1, 0, 0, 0).GetUnitRect(), CKV_RealRect(-1, 0, 0, 1));
    EXPECT_EQ(M(), M(1, 0, 0, 1, 0, 0));

    M self(1, 2, 3, 4, 5, 6);  // the product may replace its own input
    // Every input value must be read before a field is overwritten: e is 5*1 + 6*3 + 5 = 28 and
    // needs the old a and c.
    self.Concat(self);
    EXPECT_EQ(self, M(7, 10, 15, 22, 28, 40));
    M values(1, 0, 0, 1, 5, 0);
    values.ConcatValues(2, 0, 0, 2, 0, 0, true);
    EXPECT_EQ(values, M(2, 0, 0, 2, 5, 0));
}

TEST(AffineMatrix, UnitLengthsAndArea) {
    struct Case {
        M m;
        float x, y, area;
    } cases[] = {
        {{-3, 0, 0, -2, 9, 9}, 3, 2, 6},
        {{0, -4, -5, 0, 0, 0}, 4, 5, 20},
        {{3, 4, 0, 0, 0, 0}, 5, 0, 0},
        {{1, 0, 2, 0, 0, 0}, 1, 2, 0},  // flat: area 0, not NaN
    };
    // The x unit is the length of (a, b) and the y unit that of (c, d), so 3 and 4 give 5 and
    // signs drop out.
    for (const Case& c : cases) {
        EXPECT_EQ(c.m.GetXUnit(), c.x);
        EXPECT_EQ(c.m.GetYUnit(), c.y);
        EXPECT_NEAR(c.m.GetUnitArea(), c.area, 1e-5f);
    }
    // Rounding pushes Heron's product of a thin triangle below 0.
    const M flat(0x1.6ec3f2p-5f, 0x1.348770p+3f, 0x1.f017b8p-4f, 0x1.a1523ep+4f, 0, 0);
    EXPECT_EQ(flat.GetUnitArea(), 0.0f);
    // The distance is scaled by the mean of both units: 3 * (2 + 4) / 2 = 9.
    EXPECT_EQ(M(2, 0, 0, 4, 0, 0).TransformDistance(3), 9.0f);
}

TEST(AffineMatrix, MatchesFloat32Oracle) {
    for (const MatrixVector& v : kMatrixVectors) {
        const M m1 = FromArray(v.m1);
        const M m2 = FromArray(v.m2);
        SCOPED_TRACE(::testing::Message() << m1.a << " " << m1.b << " " << m1.c << " " << m1.d << " " << m1.e
                                          << " " << m1.f);
        M product = m1;
        product.Concat(m2);
        EXPECT_TRUE(SameBits(product, v.m1ThenM2));
        product = m1;
        product.Concat(m2, true);
        EXPECT_TRUE(SameBits(product, v.m2ThenM1));

        // Starting from m2 makes a skipped inversion visible, as the expected row then holds m2
        // unchanged.
        M inverse = m2;
        inverse.SetReverse(m1);
        EXPECT_TRUE(SameBits(inverse, v.inverseOverM2));

        float x = v.point[0], y = v.point[1];
        // The point is mapped in place through references, so x and y hold the result afterwards.
        m1.TransformPoint(x, y);
        EXPECT_TRUE(SameBits(x, v.mappedPoint[0]));
        EXPECT_TRUE(SameBits(y, v.mappedPoint[1]));

        float left = v.rect[0], right = v.rect[1], top = v.rect[2], bottom = v.rect[3];
        m1.TransformRectBounds(left, right, top, bottom);
        // Edges are compared by value here, so the sign of a zero edge does not matter.
        EXPECT_EQ(left, v.rectBounds[0]);
        EXPECT_EQ(right, v.rectBounds[1]);
        EXPECT_EQ(top, v.rectBounds[2]);
        EXPECT_EQ(bottom, v.rectBounds[3]);
        // Indices 3 and 2 are swapped because the constructor takes bottom before top.
        CKV_RealRect rect(v.rect[0], v.rect[1], v.rect[3], v.rect[2]);
        rect.Transform(m1);
        EXPECT_EQ(rect, CKV_RealRect(v.rectBounds[0], v.rectBounds[1], v.rectBounds[3], v.rectBounds[2]));

        EXPECT_TRUE(SameBits(m1.GetXUnit(), v.units[0]));
        EXPECT_TRUE(SameBits(m1.GetYUnit(), v.units[1]));
        EXPECT_TRUE(SameBits(m1.GetUnitArea(), v.units[2]));
        EXPECT_TRUE(SameBits(m1.TransformDistance(3.5f), v.units[3]));

        M moved = m1;
        // A prepended move passes through the matrix before it reaches e and f. An appended one is
        // simply added to them, so its expected values are computed on the spot below.
        moved.Translate(v.point[0], v.point[1], true);
        EXPECT_TRUE(SameBits(moved, v.translatedPrepend));
        M appended = m1;
        appended.Translate(v.point[0], v.point[1]);
        EXPECT_EQ(appended.e, m1.e + v.point[0]);
        EXPECT_EQ(appended.f, m1.f + v.point[1]);
        M scaled = m1;
        scaled.Scale(v.point[0], v.point[1], true);
        EXPECT_TRUE(SameBits(scaled, v.scaledPrepend));
        scaled = m1;
        scaled.Scale(v.point[0], v.point[1]);
        EXPECT_TRUE(SameBits(scaled, v.scaledAppend));
    }
}
