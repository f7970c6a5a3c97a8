// Vector paths as arrays of flagged points, and the stroke parameters that go with them.
#ifndef KVGE_KV_PATH_H
#define KVGE_KV_PATH_H

#include "kvcrt/kv_basic.h"

#include <climits>

// Point flags: bits 1-2 give the type, bit 0 closes the figure after the point.
enum KV_PathFlag : int {
    KV_PATH_CLOSEFIGURE = 1,
    KV_PATH_LINETO = 2,
    KV_PATH_BEZIERTO = 4,  // three in a row: two control points and the end point
    KV_PATH_MOVETO = 6,
    KV_PATH_TYPE_MASK = 6,
};

struct KV_PathPoint {
    float m_PointX;
    float m_PointY;
    int m_Flag;

    int Type() const { return m_Flag & KV_PATH_TYPE_MASK; }
    bool SamePlace(const KV_PathPoint& other) const {
        return m_PointX == other.m_PointX && m_PointY == other.m_PointY;
    }
    bool operator==(const KV_PathPoint&) const = default;
};

// A path: the first point of a non-empty path is a move-to. Storage grows to exactly the count
// asked for. The growth operations answer false, leaving storage and count as they were, when the
// storage cannot be had; callers that go on to write points check the answer.
class CKV_PathPoints : public CKV_Object {
public:
    // The largest point count the allocator's array limit allows.
    static constexpr int kMaxPoints = INT_MAX / static_cast<int>(sizeof(KV_PathPoint));

    CKV_PathPoints() = default;
    // Storage of exactly the source's count (an empty path when it cannot be had).
    CKV_PathPoints(const CKV_PathPoints& other);
    CKV_PathPoints& operator=(const CKV_PathPoints&) = delete;
    ~CKV_PathPoints();

    int GetPointCount() const { return m_PointCount; }
    const KV_PathPoint* GetPoints() const { return m_pPoints; }
    KV_PathPoint* GetPoints() { return m_pPoints; }
    const KV_PathPoint& Point(int index) const { return m_pPoints[index]; }

    // Count becomes n; larger storage is new and keeps nothing (the caller sets every point).
    bool ResetToCount(int n);
    // Storage for at least n points, the existing ones kept; the count is unchanged.
    bool ReservePoints(int n);
    void TruncatePoints(int n);
    // Count grows by n; the new points are the caller's to set.
    bool GrowPointCount(int n);
    // Appends the other path's points, the added ones mapped through the matrix when given.
    bool AppendPath(const CKV_PathPoints& other, const CKV_AffineMatrix* matrix);
    // Overwrites a point below the count.
    void PutPoint(int index, float x, float y, int flag);
    // Appends the closed five-point figure (x1, y1), (x1, y2), (x2, y2), (x2, y1), (x1, y1).
    bool AddRectangle(float x1, float y1, float x2, float y2);
    void ApplyMatrix(const CKV_AffineMatrix* matrix);

    // Box of every point, control points included; all 0 for an empty path.
    CKV_RealRect Bounds() const;
    // A box that covers the stroked path; starts inverted at +-100000, so an empty path gives
    // (100000, -100000, 100000, -100000).
    CKV_RealRect StrokeBounds(float lineWidth, float miterLimit) const;
    // An axis-parallel rectangle of 4 (closed) or 5 points in its own coordinates.
    bool IsRectangle() const;
    // An axis-parallel rectangle after the matrix (when given), with its normalised box.
    bool GetRectangle(const CKV_AffineMatrix* matrix, CKV_RealRect* box) const;
    // The parts of a fill path that enclose no area, as move-to/line-to pairs in the path's own
    // coordinates (the matrix is not used) into the empty out path; thin becomes true when they
    // are to be drawn as thin lines. The caller clears thin beforehand.
    bool FindZeroAreaParts(CKV_PathPoints& out, const CKV_AffineMatrix* matrix, bool& thin) const;

    int m_PointCount = 0;
    KV_PathPoint* m_pPoints = nullptr;
    int m_AllocCount = 0;

private:
    // Storage for exactly n points holding the first keep points; false leaves everything as it was.
    bool Reallocate(int n, int keep);
};

class CKV_StrokeStyle : public CKV_Object {
public:
    enum LineCap { LineCapButt = 0, LineCapRound = 1, LineCapSquare = 2 };
    enum LineJoin { LineJoinMiter = 0, LineJoinRound = 1, LineJoinBevel = 2 };

    CKV_StrokeStyle() = default;
    // Deep copy, with a dash array of its own (none when it cannot be had).
    CKV_StrokeStyle(const CKV_StrokeStyle& other);
    CKV_StrokeStyle& operator=(const CKV_StrokeStyle&) = delete;
    ~CKV_StrokeStyle();

    void Assign(const CKV_StrokeStyle& source);
    // Frees the dashes and makes room for n new ones for the caller to fill; n <= 0 (or storage
    // that cannot be had) leaves none and count 0. Answers whether n entries are there.
    bool AllocDashes(int n);

    int m_LineCap = LineCapButt;
    int m_DashCount = 0;
    float* m_DashArray = nullptr;
    float m_DashPhase = 0;
    int m_LineJoin = LineJoinMiter;
    float m_MiterLimit = 10.0f;
    float m_LineWidth = 1.0f;
};

#endif
