// Plane geometry: integer device rectangles, float user-space rectangles and the affine matrix.
#ifndef KVCRT_KV_BASIC_COORDS_H
#define KVCRT_KV_BASIC_COORDS_H

#include "kv_system.h"

struct CKV_AffineMatrix;

// Device-space rectangle, y growing downwards; normalised when left <= right and top <= bottom.
struct CKV_IntRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    CKV_IntRect() = default;
    CKV_IntRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}

    void Normalize();
    // Keeps the overlap of both (normalised) rectangles; all four 0 when there is none.
    // A zero-width or zero-height overlap is kept.
    void Intersect(const CKV_IntRect& other);

    bool operator==(const CKV_IntRect&) const = default;
};

// User-space rectangle, y growing upwards; normalised when left <= right and bottom <= top.
struct CKV_RealRect {
    float left = 0;
    float right = 0;
    float bottom = 0;
    float top = 0;

    CKV_RealRect() = default;
    CKV_RealRect(float l, float r, float b, float t) : left(l), right(r), bottom(b), top(t) {}
    // The device rectangle's top becomes the bottom and its bottom the top, so that a
    // normalised device rectangle gives a normalised float rectangle.
    explicit CKV_RealRect(const CKV_IntRect& rect);

    void Normalize();
    // Keeps the overlap of both (normalised) rectangles; all four 0 when there is none.
    void Intersect(const CKV_RealRect& other);
    // Grows to cover both (normalised) rectangles.
    void Union(const CKV_RealRect& other);
    // True when other lies inside this rectangle, edges included; neither is changed.
    bool Contains(const CKV_RealRect& other) const;
    // Grows the rectangle to hold the point, without normalising first.
    void UpdateRect(float x, float y);

    // The smallest integer rectangle that covers this one.
    CKV_IntRect GetOuterIntRect() const;
    // The largest integer rectangle inside this one.
    CKV_IntRect GetInnerIntRect() const;
    // The integer rectangle of the same rounded size whose edges lie closest to these.
    CKV_IntRect GetClosestIntRect() const;

    // Replaces the rectangle by the bounding box of its four corners mapped through matrix.
    void Transform(const CKV_AffineMatrix& matrix);

    bool operator==(const CKV_RealRect&) const = default;
};

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f): the 3 x 3 matrix [[a b 0] [c d 0] [e f 1]]
// acting on row vectors. Every operation computes in single precision, one rounding per step.
struct CKV_AffineMatrix {
    float a = 1;
    float b = 0;
    float c = 0;
    float d = 1;
    float e = 0;
    float f = 0;

    CKV_AffineMatrix() = default;
    CKV_AffineMatrix(float a1, float b1, float c1, float d1, float e1, float f1)
        : a(a1), b(b1), c(c1), d(d1), e(e1), f(f1) {}

    void Set(float a1, float b1, float c1, float d1, float e1, float f1);
    // This becomes the inverse of m; left unchanged when m's determinant is exactly 0.
    void SetReverse(const CKV_AffineMatrix& m);

    // Without prepend the result applies this matrix first and other after it;
    // with prepend, other first and then this.
    void Concat(const CKV_AffineMatrix& other, bool prepend = false);
    void ConcatValues(float a1, float b1, float c1, float d1, float e1, float f1, bool prepend = false);
    void Translate(float x, float y, bool prepend = false);
    void Scale(float sx, float sy, bool prepend = false);

    void TransformPoint(float& x, float& y) const;
    // Maps the four corners and writes back their bounds (top the largest y, bottom the smallest).
    void TransformRectBounds(float& left, float& right, float& top, float& bottom) const;
    // Bounding box of the image of the unit square.
    CKV_RealRect GetUnitRect() const;

    // Length of the image of the x unit vector, (a, b).
    float GetXUnit() const;
    // Length of the image of the y unit vector, (c, d).
    float GetYUnit() const;
    // Area of the image of the unit square.
    float GetUnitArea() const;
    // A distance mapped by the mean of the two unit lengths.
    float TransformDistance(float distance) const;

    bool operator==(const CKV_AffineMatrix&) const = default;
};

#endif
