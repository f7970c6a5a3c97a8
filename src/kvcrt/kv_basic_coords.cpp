/*
 * Rectangle and affine matrix arithmetic for integer and float coordinates. A matrix maps a point
 * as x' = a*x + c*y + e and y' = b*x + d*y + f, and rectangles are mapped by sending their corners
 * through it. Intersection, union and containment first put the edges in order, so reversed
 * rectangles are accepted. Float edges become pixels by rounding out, in or to the closest span,
 * and KV_SaturateToInt has the last word on range.
 */
#include "kvcrt/kv_basic_coords.h"

#include "kvcrt/kv_basic_math.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

template <typename T>
void OrderSpan(T& lo, T& hi) {
    if (hi < lo) {
        std::swap(lo, hi);
    }
}

// Narrows the ordered span [lo, hi] to its overlap with [otherLo, otherHi]; false when they miss.
template <typename T>
bool OverlapSpan(T& lo, T& hi, T otherLo, T otherHi) {
    // Both edges are overwritten even on a miss, so a caller that gets false must reset the
    // rectangle. Touching spans count as overlap: [0, 5] and [5, 9] leave [5, 5].
    lo = std::max(lo, otherLo);
    hi = std::min(hi, otherHi);
    return lo <= hi;
}

// Start and end of the whole-pixel span of width ceil(hi - lo) whose edges miss lo and hi least;
// a tie keeps the floor.
std::pair<int32_t, int32_t> ClosestSpan(float lo, float hi) {
    if (lo > hi) {
        std::swap(lo, hi);
    }
    // For lo 0.75 and hi 2.5 the width is 2. Starting at 0 misses the edges by 0.5 + 0.75,
    // starting at 1 by 0.5 + 0.25, so the span is 1 to 3.
    const int32_t width = KV_SaturateToInt(std::ceil(hi - lo));
    const int32_t below = KV_SaturateToInt(std::floor(lo));
    const int32_t above = KV_SaturateToInt(std::ceil(lo));
    const float errorBelow = std::fabs(hi - static_cast<float>(below) - static_cast<float>(width)) +
                             (lo - static_cast<float>(below));
    const float errorAbove = std::fabs(hi - static_cast<float>(above) - static_cast<float>(width)) +
                             (static_cast<float>(above) - lo);
    const int32_t start = errorBelow > errorAbove ? above : below;
    // The sum is made in double, where it cannot overflow before it is saturated.
    return {start, KV_SaturateToInt(static_cast<double>(start) + width)};
}

float VectorLength(float x, float y) {
    // With one component zero the length is exact, and no square can overflow: (1e30, 0) would not
    // survive x * x in a float.
    if (y == 0) {
        return std::fabs(x);
    }
    if (x == 0) {
        return std::fabs(y);
    }
    return std::sqrt(x * x + y * y);
}

// m1 x m2: m1 applies first, then m2. All inputs are read before the result is built,
// so the result may replace either input.
CKV_AffineMatrix Product(const CKV_AffineMatrix& m1, const CKV_AffineMatrix& m2) {
    // The bottom row sends the offset of m1 through m2 like a point, then adds the offset of m2.
    return CKV_AffineMatrix(m1.a * m2.a + m1.b * m2.c, m1.a * m2.b + m1.b * m2.d,
                            m1.c * m2.a + m1.d * m2.c, m1.c * m2.b + m1.d * m2.d,
                            m1.e * m2.a + m1.f * m2.c + m2.e, m1.e * m2.b + m1.f * m2.d + m2.f);
}

}  // namespace

void CKV_IntRect::Normalize() {
    OrderSpan(left, right);
    OrderSpan(top, bottom);
}

void CKV_IntRect::Intersect(const CKV_IntRect& other) {
    // Works on a copy, since the argument may be reversed but must stay unchanged. This rectangle
    // comes out ordered, or default-constructed when the two miss in either direction.
    CKV_IntRect o = other;
    Normalize();
    o.Normalize();
    if (!OverlapSpan(left, right, o.left, o.right) || !OverlapSpan(top, bottom, o.top, o.bottom)) {
        *this = CKV_IntRect();
    }
}

// The integer rectangle has its smaller y in top, the float one in bottom, so the two swap here.
// Values beyond 2^24 may be rounded by the float.
CKV_RealRect::CKV_RealRect(const CKV_IntRect& rect)
    : left(static_cast<float>(rect.left)),
      right(static_cast<float>(rect.right)),
      bottom(static_cast<float>(rect.top)),
      top(static_cast<float>(rect.bottom)) {}

void CKV_RealRect::Normalize() {
    OrderSpan(left, right);
    OrderSpan(bottom, top);
}

void CKV_RealRect::Intersect(const CKV_RealRect& other) {
    CKV_RealRect o = other;
    Normalize();
    o.Normalize();
    if (!OverlapSpan(left, right, o.left, o.right) || !OverlapSpan(bottom, top, o.bottom, o.top)) {
        *this = CKV_RealRect();
    }
}

// An empty rectangle still takes part: joining the x span [10, 20] with [0, 0] gives [0, 20].
void CKV_RealRect::Union(const CKV_RealRect& other) {
    CKV_RealRect o = other;
    Normalize();
    o.Normalize();
    left = std::min(left, o.left);
    right = std::max(right, o.right);
    bottom = std::min(bottom, o.bottom);
    top = std::max(top, o.top);
}

bool CKV_RealRect::Contains(const CKV_RealRect& other) const {
    CKV_RealRect self = *this;
    CKV_RealRect o = other;
    self.Normalize();
    o.Normalize();
    // Shared edges count as contained, so a rectangle contains itself.
    return self.left <= o.left && self.right >= o.right && self.bottom <= o.bottom && self.top >= o.top;
}

// Does not order the edges first; they must already be in order for the result to enclose both the
// old area and the point.
void CKV_RealRect::UpdateRect(float x, float y) {
    left = std::min(left, x);
    right = std::max(right, x);
    bottom = std::min(bottom, y);
    top = std::max(top, y);
}

CKV_IntRect CKV_RealRect::GetOuterIntRect() const {
    // Rounds away from the middle: 0.2 to 2.1 becomes 0 to 3. Taking min and max here handles
    // reversed edges without changing the rectangle.
    return CKV_IntRect(KV_SaturateToInt(std::floor(std::min(left, right))),
                       KV_SaturateToInt(std::floor(std::min(bottom, top))),
                       KV_SaturateToInt(std::ceil(std::max(left, right))),
                       KV_SaturateToInt(std::ceil(std::max(bottom, top))));
}

CKV_IntRect CKV_RealRect::GetInnerIntRect() const {
    // Rounds towards the middle. A span with no whole pixel in it comes out reversed: 0.2 to 0.8
    // gives start 1 and end 0, which normalizing would turn into a pixel.
    return CKV_IntRect(KV_SaturateToInt(std::ceil(std::min(left, right))),
                       KV_SaturateToInt(std::ceil(std::min(bottom, top))),
                       KV_SaturateToInt(std::floor(std::max(left, right))),
                       KV_SaturateToInt(std::floor(std::max(bottom, top))));
}

CKV_IntRect CKV_RealRect::GetClosestIntRect() const {
    const auto [x0, x1] = ClosestSpan(left, right);
    const auto [y0, y1] = ClosestSpan(bottom, top);
    return CKV_IntRect(x0, y0, x1, y1);
}

void CKV_RealRect::Transform(const CKV_AffineMatrix& matrix) {
    matrix.TransformRectBounds(left, right, top, bottom);
}

void CKV_AffineMatrix::Set(float a1, float b1, float c1, float d1, float e1, float f1) {
    *this = CKV_AffineMatrix(a1, b1, c1, d1, e1, f1);
}

void CKV_AffineMatrix::SetReverse(const CKV_AffineMatrix& m) {
    // The matrix m may be this very object, because the new values are all computed before the
    // assignment. Scale 2 with e = 10 has det 4 and gives scale 0.5 with e = -5.
    const float det = m.a * m.d - m.b * m.c;
    // A singular matrix has no inverse; this one then keeps its old values, and the caller is not
    // told.
    if (det == 0) {
        return;
    }
    *this = CKV_AffineMatrix(m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.e * m.d) / det,
                             (m.b * m.e - m.a * m.f) / det);
}

// With prepend, other acts on a point before this matrix does; without it, after.
void CKV_AffineMatrix::Concat(const CKV_AffineMatrix& other, bool prepend) {
    *this = prepend ? Product(other, *this) : Product(*this, other);
}

void CKV_AffineMatrix::ConcatValues(float a1, float b1, float c1, float d1, float e1, float f1, bool prepend) {
    Concat(CKV_AffineMatrix(a1, b1, c1, d1, e1, f1), prepend);
}

void CKV_AffineMatrix::Translate(float x, float y, bool prepend) {
    if (prepend) {
        // A prepended offset passes through the existing linear part: with a = 2 and b = 0, moving
        // by x = 5 adds 10 to e, while appending adds 5.
        e += a * x + c * y;
        f += b * x + d * y;
    } else {
        e += x;
        f += y;
    }
}

void CKV_AffineMatrix::Scale(float sx, float sy, bool prepend) {
    // These two factors are the same in either order. Prepending scales the rows (a, b) and (c, d)
    // and leaves the offset alone; appending scales the columns (a, c, e) and (b, d, f).
    a *= sx;
    d *= sy;
    if (prepend) {
        b *= sx;
        c *= sy;
    } else {
        c *= sx;
        e *= sx;
        b *= sy;
        f *= sy;
    }
}

void CKV_AffineMatrix::TransformPoint(float& x, float& y) const {
    // The second formula needs the x from before the first one overwrites it.
    const float x0 = x;
    x = a * x0 + c * y + e;
    y = b * x0 + d * y + f;
}

void CKV_AffineMatrix::TransformRectBounds(float& left, float& right, float& top, float& bottom) const {
    // A rotation can make any corner the extreme one, so all four are mapped. They are copied out
    // before the edges are overwritten. A quarter turn with b = 1, c = -1 takes the unit square to
    // x from -1 to 0 and y from 0 to 1.
    float xs[4] = {left, left, right, right};
    float ys[4] = {top, bottom, top, bottom};
    for (int i = 0; i < 4; ++i) {
        TransformPoint(xs[i], ys[i]);
    }
    left = *std::min_element(xs, xs + 4);
    right = *std::max_element(xs, xs + 4);
    top = *std::max_element(ys, ys + 4);
    bottom = *std::min_element(ys, ys + 4);
}

CKV_RealRect CKV_AffineMatrix::GetUnitRect() const {
    CKV_RealRect rect(0, 1, 0, 1);
    rect.Transform(*this);
    return rect;
}

float CKV_AffineMatrix::GetXUnit() const {
    // (a, b) is the image of the unit step along x, and (c, d) in GetYUnit that along y.
    return VectorLength(a, b);
}

float CKV_AffineMatrix::GetYUnit() const {
    return VectorLength(d, c);
}

// Twice Heron's area of the triangle spanned by the two column vectors. Rounding can push the
// product of a flat triangle just below 0; its area is 0, not the square root's NaN.
float CKV_AffineMatrix::GetUnitArea() const {
    const float p = std::sqrt(a * a + b * b);
    const float q = std::sqrt(c * c + d * d);
    const float r = std::sqrt((a + c) * (a + c) + (b + d) * (b + d));
    // With a = 3, d = 4 and the rest 0 the sides are 3, 4 and 5, s is 6, the product 36 and the
    // area 12.
    const float s = (p + q + r) * 0.5f;
    const float product = (s - p) * s * (s - q) * (s - r);
    return product < 0 ? 0.0f : 2 * std::sqrt(product);
}

float CKV_AffineMatrix::TransformDistance(float distance) const {
    // Uses the mean of the two axis scales, so it is direction-blind: scales 2 and 4 turn a
    // distance of 10 into 30.
    return (GetXUnit() + GetYUnit()) * distance * 0.5f;
}
