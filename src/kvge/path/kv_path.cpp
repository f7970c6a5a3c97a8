/*
 * Stores a path as a growing array of flagged points and answers geometric questions about it: its
 * bounds, the bounds of its stroke, whether it is a rectangle, and which parts enclose no area.
 * Storage changes go through Reallocate, and the methods that add points first raise the count and
 * then fill the new slots. A move-to flag starts a figure, a curve takes three consecutive Bezier
 * points, and a close flag sits on a figure's last point; the walks over the points rely on that
 * layout. The stroke style at the end owns its dash array.
 */
#include "kvge/kv_path.h"

#include <cmath>
#include <cstring>

CKV_PathPoints::CKV_PathPoints(const CKV_PathPoints& other) {
    if (other.m_PointCount > 0 && Reallocate(other.m_PointCount, 0)) {
        std::memcpy(m_pPoints, other.m_pPoints, sizeof(KV_PathPoint) * static_cast<size_t>(other.m_PointCount));
        m_PointCount = other.m_PointCount;
    }
}

CKV_PathPoints::~CKV_PathPoints() {
    Mem_Free(m_pPoints, 0);
}

// Gives the path a block of exactly n points and carries over the first keep of them; keep must
// not exceed n or the old capacity. The old block is freed only after the copy, so a failure
// leaves the path as it was. The point count is left to the caller.
bool CKV_PathPoints::Reallocate(int n, int keep) {
    if (n < 0 || n > kMaxPoints) {
        return false;
    }
    auto* points = Mem_AllocateTyped<KV_PathPoint>(n, 0);
    if (!points && n > 0) {
        return false;
    }
    if (keep > 0) {
        std::memcpy(points, m_pPoints, sizeof(KV_PathPoint) * static_cast<size_t>(keep));
    }
    Mem_Free(m_pPoints, 0);
    m_pPoints = points;
    m_AllocCount = n;
    return true;
}

bool CKV_PathPoints::ResetToCount(int n) {
    if (n < 0 || (n > m_AllocCount && !Reallocate(n, 0))) {
        return false;
    }
    m_PointCount = n;
    return true;
}

bool CKV_PathPoints::ReservePoints(int n) {
    return n <= m_AllocCount || Reallocate(n, m_PointCount);
}

void CKV_PathPoints::TruncatePoints(int n) {
    if (n >= 0 && n < m_PointCount) {
        m_PointCount = n;
    }
}

bool CKV_PathPoints::GrowPointCount(int n) {
    // Comparing with the room left, not with the sum, keeps the addition below from overflowing.
    if (n < 0 || n > kMaxPoints - m_PointCount) {
        return false;
    }
    int count = m_PointCount + n;
    if (count > m_AllocCount && !Reallocate(count, m_PointCount)) {
        return false;
    }
    m_PointCount = count;
    return true;
}

bool CKV_PathPoints::AppendPath(const CKV_PathPoints& other, const CKV_AffineMatrix* matrix) {
    // Taken before the growth, because for a path appended to itself the growth doubles the very
    // count read here.
    int added = other.m_PointCount;
    int start = m_PointCount;
    if (!GrowPointCount(added)) {
        return false;
    }
    // Read after the growth: appending a path to itself reads the new storage.
    if (added > 0) {
        std::memcpy(m_pPoints + start, other.m_pPoints, sizeof(KV_PathPoint) * static_cast<size_t>(added));
    }
    if (matrix) {
        for (int i = start; i < m_PointCount; i++) {
            matrix->TransformPoint(m_pPoints[i].m_PointX, m_pPoints[i].m_PointY);
        }
    }
    return true;
}

void CKV_PathPoints::PutPoint(int index, float x, float y, int flag) {
    m_pPoints[index] = {x, y, flag};
}

bool CKV_PathPoints::AddRectangle(float x1, float y1, float x2, float y2) {
    int start = m_PointCount;
    if (!GrowPointCount(5)) {
        return false;
    }
    PutPoint(start, x1, y1, KV_PATH_MOVETO);
    PutPoint(start + 1, x1, y2, KV_PATH_LINETO);
    PutPoint(start + 2, x2, y2, KV_PATH_LINETO);
    PutPoint(start + 3, x2, y1, KV_PATH_LINETO);
    PutPoint(start + 4, x1, y1, KV_PATH_LINETO | KV_PATH_CLOSEFIGURE);
    return true;
}

void CKV_PathPoints::ApplyMatrix(const CKV_AffineMatrix* matrix) {
    if (!matrix) {
        return;
    }
    for (int i = 0; i < m_PointCount; i++) {
        matrix->TransformPoint(m_pPoints[i].m_PointX, m_pPoints[i].m_PointY);
    }
}

CKV_RealRect CKV_PathPoints::Bounds() const {
    if (m_PointCount == 0) {
        return CKV_RealRect();
    }
    // Starting from the first point rather than an empty rectangle keeps the origin out of the
    // box. Curve control points count like the others, so the box may be larger than the curve.
    CKV_RealRect box(m_pPoints[0].m_PointX, m_pPoints[0].m_PointX, m_pPoints[0].m_PointY, m_pPoints[0].m_PointY);
    for (int i = 1; i < m_PointCount; i++) {
        box.UpdateRect(m_pPoints[i].m_PointX, m_pPoints[i].m_PointY);
    }
    return box;
}

namespace {

// The two outer corners of a square cap of width w at (x2, y2), coming from (x1, y1).
void GrowBoundsForCap(CKV_RealRect& box, float x1, float y1, float x2, float y2, float w) {
    if (x1 == x2 && y1 == y2) {
        box.UpdateRect(x2 + w, y2 + w);
        box.UpdateRect(x2 - w, y2 - w);
    } else if (x1 == x2) {
        float y = y1 > y2 ? y2 - w : y2 + w;
        box.UpdateRect(x2 + w, y);
        box.UpdateRect(x2 - w, y);
    } else if (y1 == y2) {
        float x = x1 > x2 ? x2 - w : x2 + w;
        box.UpdateRect(x, y2 + w);
        box.UpdateRect(x, y2 - w);
    } else {
        // (mx, my) is the direction scaled to length w, and (-my, mx) is its perpendicular. From
        // (0, 0) to (3, 4) with w = 5 the length is 5, and the corners are (2, 11) and (10, 5).
        float dx = x2 - x1;
        float dy = y2 - y1;
        float len = std::sqrt(dx * dx + dy * dy);
        float mx = dx * w / len;
        float my = dy * w / len;
        box.UpdateRect(x2 + mx - my, y2 + my + mx);
        box.UpdateRect(x2 + mx + my, y2 + my - mx);
    }
}

// The miter tip of the join at (x2, y2) between the segments from (x1, y1) and to (x3, y3).
void GrowBoundsForJoin(CKV_RealRect& box, float x1, float y1, float x2, float y2, float x3, float y3, float w) {
    constexpr float kVertical = 0.05f;
    bool firstVertical = std::fabs(x1 - x2) < kVertical;
    bool secondVertical = std::fabs(x3 - x2) < kVertical;
    // A vertical line has no usable slope, so near-vertical segments are told apart first. With
    // both vertical, the box reaches w past (x2, y2) in the direction of travel and w to either
    // side.
    if (firstVertical && secondVertical) {
        float s = y2 > y1 ? 1.0f : -1.0f;
        box.UpdateRect(x2 + w, y2 + s * w);
        box.UpdateRect(x2 - w, y2 + s * w);
        return;
    }
    float k1 = 0, b1 = 0, d1 = 0, k2 = 0, b2 = 0, d2 = 0;
    if (!firstVertical) {
        k1 = (y2 - y1) / (x2 - x1);
        b1 = y2 - k1 * x2;
        // d1 is how far the segment's line moves along y when it is shifted sideways by w. For a
        // step of (3, 4) with w = 3 it is 5 * 3 / 3 = 5.
        d1 = std::fabs(std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2)) * w / (x1 - x2));
    }
    if (!secondVertical) {
        k2 = (y3 - y2) / (x3 - x2);
        b2 = y2 - k2 * x2;
        d2 = std::fabs(std::sqrt((x3 - x2) * (x3 - x2) + (y3 - y2) * (y3 - y2)) * w / (x3 - x2));
    }
    if (firstVertical) {
        // The vertical edge moves away from the third point and the other line away from the
        // first; they meet at the tip. For (0, 0), (0, 10), (10, 10) with w = 1 that is (-1, 11).
        float x = x1 <= x3 ? x1 - w : x1 + w;
        float y = k2 * x1 + b2 > y1 ? k2 * x + b2 + d2 : k2 * x + b2 - d2;
        box.UpdateRect(x, y);
    } else if (secondVertical) {
        float x = x3 <= x1 ? x3 - w : x3 + w;
        float y = k1 * x3 + b1 > y3 ? k1 * x + b1 + d1 : k1 * x + b1 - d1;
        box.UpdateRect(x, y);
    } else if (std::fabs(k1 - k2) < kVertical) {
        // Nearly equal slopes would make the divisor used further down vanish. A line that runs on
        // gets a cap at the third point, one that doubles back gets it at the turn.
        if ((x2 > x1) == (x3 > x2)) {
            GrowBoundsForCap(box, x2, y2, x3, y3, w);
        } else {
            GrowBoundsForCap(box, x1, y1, x2, y2, w);
        }
    } else {
        // Each line is shifted away from the far end of the other segment, and the two shifted
        // lines are intersected. For (0, 0), (10, 10), (20, 0) with w = 1 the tip is (10, 11.41).
        float outer1 = k1 * x3 + b1 > y3 ? b1 + d1 : b1 - d1;
        float outer2 = k2 * x1 + b2 > y1 ? b2 + d2 : b2 - d2;
        float x = (outer2 - outer1) / (k1 - k2);
        box.UpdateRect(x, k1 * x + outer1);
    }
}

void GrowBoundsForPoint(CKV_RealRect& box, const KV_PathPoint& point, float w) {
    box.UpdateRect(point.m_PointX + w, point.m_PointY + w);
    box.UpdateRect(point.m_PointX - w, point.m_PointY - w);
}

// A closed figure joins at its closing point and at its start, where a miter can reach further
// than the caps that the walk puts there.
void GrowBoundsForClose(CKV_RealRect& box, const KV_PathPoint& before, const KV_PathPoint& last,
                        const KV_PathPoint& first, const KV_PathPoint& second, float w) {
    // When the last point already lies on the start, there is no separate closing edge: the one
    // join left is at the start, entered from the point before.
    const KV_PathPoint& into = last.SamePlace(first) ? before : last;
    if (!last.SamePlace(first)) {
        GrowBoundsForJoin(box, before.m_PointX, before.m_PointY, last.m_PointX, last.m_PointY, first.m_PointX,
                          first.m_PointY, w);
    }
    GrowBoundsForJoin(box, into.m_PointX, into.m_PointY, first.m_PointX, first.m_PointY, second.m_PointX,
                      second.m_PointY, w);
}

}  // namespace

CKV_RealRect CKV_PathPoints::StrokeBounds(float lineWidth, float /*miterLimit*/) const {
    // An inside-out box, so that the first update sets its sides. A path that adds nothing returns
    // it in this form.
    CKV_RealRect box(100000.0f, -100000.0f, 100000.0f, -100000.0f);
    // The full line width, not half of it, is taken as the reach to either side, and the miter
    // limit plays no part, so the box can be larger than the stroke.
    const float w = lineWidth;
    const KV_PathPoint* p = m_pPoints;
    const int n = m_PointCount;
    int start = 0;
    for (int i = 0; i < n; i++) {
        if (p[i].Type() == KV_PATH_MOVETO) {
            start = i;
        }
        // A damaged path may not start with a move-to: its first point then starts like one.
        if (p[i].m_Flag == KV_PATH_MOVETO || i == 0) {
            if (i + 1 < n) {
                // The arguments run backwards, from the second point to the first, so the cap
                // faces out of the figure.
                GrowBoundsForCap(box, p[i + 1].m_PointX, p[i + 1].m_PointY, p[i].m_PointX, p[i].m_PointY, w);
            }
            continue;
        }
        if (p[i].m_Flag == KV_PATH_BEZIERTO) {
            // A segment cut short by the end of the path ends the path.
            if (i + 2 >= n) {
                break;
            }
            // The stroke of the curve keeps within its width of the control polygon.
            GrowBoundsForPoint(box, p[i], w);
            GrowBoundsForPoint(box, p[i + 1], w);
            // Now i is at the curve's end point and p[i - 1] is its second control point, which
            // gives the direction for the cap or join below.
            i += 2;
        }
        if (i + 1 == n || p[i + 1].m_Flag == KV_PATH_MOVETO) {
            GrowBoundsForCap(box, p[i - 1].m_PointX, p[i - 1].m_PointY, p[i].m_PointX, p[i].m_PointY, w);
        } else {
            GrowBoundsForJoin(box, p[i - 1].m_PointX, p[i - 1].m_PointY, p[i].m_PointX, p[i].m_PointY,
                              p[i + 1].m_PointX, p[i + 1].m_PointY, w);
        }
        if ((p[i].m_Flag & KV_PATH_CLOSEFIGURE) && i > start + 1) {
            GrowBoundsForClose(box, p[i - 1], p[i], p[start], p[start + 1], w);
        }
    }
    return box;
}

namespace {

bool SharesAxis(const KV_PathPoint& a, const KV_PathPoint& b) {
    return a.m_PointX == b.m_PointX || a.m_PointY == b.m_PointY;
}

void NormalizedBox(const KV_PathPoint& corner0, const KV_PathPoint& corner2, CKV_RealRect* box) {
    if (box) {
        *box = CKV_RealRect(corner0.m_PointX, corner2.m_PointX, corner0.m_PointY, corner2.m_PointY);
        box->Normalize();
    }
}

}  // namespace

bool CKV_PathPoints::IsRectangle() const {
    const KV_PathPoint* p = m_pPoints;
    if (m_PointCount != 4 && m_PointCount != 5) {
        return false;
    }
    if (m_PointCount == 5 && !p[4].SamePlace(p[0])) {
        return false;
    }
    if (p[1].SamePlace(p[3]) || !SharesAxis(p[0], p[3])) {
        return false;
    }
    for (int i = 1; i < 4; i++) {
        if (p[i].Type() != KV_PATH_LINETO || !SharesAxis(p[i], p[i - 1])) {
            return false;
        }
    }
    return m_PointCount == 5 || (p[3].m_Flag & KV_PATH_CLOSEFIGURE);
}

bool CKV_PathPoints::GetRectangle(const CKV_AffineMatrix* matrix, CKV_RealRect* box) const {
    if (!matrix) {
        if (!IsRectangle()) {
            return false;
        }
        NormalizedBox(m_pPoints[0], m_pPoints[2], box);
        return true;
    }
    const KV_PathPoint* p = m_pPoints;
    if (m_PointCount != 4 && m_PointCount != 5) {
        return false;
    }
    if ((m_PointCount == 5 && !p[4].SamePlace(p[0])) || p[1].SamePlace(p[3]) ||
        (m_PointCount == 4 && !SharesAxis(p[0], p[3]))) {
        return false;
    }
    // The sides are tested after mapping, so a quarter turn of a rectangle can pass while a turn
    // by 45 degrees fails. The box is written only on success.
    KV_PathPoint mapped[5];
    for (int i = 0; i < m_PointCount; i++) {
        mapped[i] = p[i];
        matrix->TransformPoint(mapped[i].m_PointX, mapped[i].m_PointY);
        if (i > 0 && (p[i].Type() != KV_PATH_LINETO || !SharesAxis(mapped[i], mapped[i - 1]))) {
            return false;
        }
    }
    NormalizedBox(mapped[0], mapped[2], box);
    return true;
}

namespace {

// Appends the segment a-b as a move-to/line-to pair; nothing when storage cannot be had.
void AppendPair(CKV_PathPoints& out, const KV_PathPoint& a, const KV_PathPoint& b) {
    int start = out.GetPointCount();
    if (out.GrowPointCount(2)) {
        out.PutPoint(start, a.m_PointX, a.m_PointY, KV_PATH_MOVETO);
        out.PutPoint(start + 1, b.m_PointX, b.m_PointY, KV_PATH_LINETO);
    }
}

}  // namespace

// Collects the lines along which the path folds back on itself and encloses no area, as separate
// two-point figures in out. The general case reads its result off the count in out, so out should
// be empty on entry. thin is set here but not cleared, so the caller has to initialise it. The
// matrix is not used.
bool CKV_PathPoints::FindZeroAreaParts(CKV_PathPoints& out, const CKV_AffineMatrix*, bool& thin) const {
    const KV_PathPoint* p = m_pPoints;
    const int n = m_PointCount;
    if (n < 3) {
        return false;
    }
    // A line out and straight back.
    if (n == 3 && p[0].Type() == KV_PATH_MOVETO && p[1].Type() == KV_PATH_LINETO && p[2].Type() == KV_PATH_LINETO &&
        p[2].SamePlace(p[0])) {
        AppendPair(out, p[0], p[1]);
        if (p[0].m_PointX != p[1].m_PointX && p[0].m_PointY != p[1].m_PointY) {
            thin = true;
        }
        return true;
    }
    // A polyline out and back along itself.
    if (n % 2 == 1 && n > 3) {
        // h is the turning point, and points at equal distance from it on both sides must
        // coincide. A, B, C, B, A gives h = 2 and the pairs C-B and B-A.
        const int h = n / 2;
        bool backAlong = true;
        for (int i = 0; i < h && backAlong; i++) {
            const KV_PathPoint& a = p[h - 1 - i];
            const KV_PathPoint& b = p[h + 1 + i];
            backAlong = a.SamePlace(b) && a.Type() != KV_PATH_BEZIERTO && b.Type() != KV_PATH_BEZIERTO;
        }
        if (backAlong) {
            for (int i = 0; i < h; i++) {
                AppendPair(out, p[h - i], p[h - 1 - i]);
            }
            thin = true;
            return true;
        }
    }
    // Spikes, and figures that go out and straight back.
    int start = 0;
    for (int i = 0; i < n; i++) {
        const int type = p[i].Type();
        if (type == KV_PATH_MOVETO) {
            start = i;
            continue;
        }
        if (type == KV_PATH_BEZIERTO) {
            i += 2;
            continue;
        }
        if (type != KV_PATH_LINETO || i == 0) {
            continue;
        }
        const KV_PathPoint& prev = p[i - 1];
        const KV_PathPoint& here = p[i];
        // The modulus makes the figure's start the successor of the last point, so nothing past
        // the array is read; where that start is a move-to, the test below skips it.
        const KV_PathPoint& next = p[start + (i - start + 1) % (n - start)];
        if (next.Type() == KV_PATH_BEZIERTO || next.Type() == KV_PATH_MOVETO) {
            continue;
        }
        // A positive product means that both neighbours lie on the same side of this point, a
        // spike. The shorter leg is the part covered twice: for y = 0, 10, 4 the product is 60 and
        // the segment from 10 to 4 is added.
        if (prev.m_PointX == here.m_PointX && here.m_PointX == next.m_PointX &&
            (here.m_PointY - prev.m_PointY) * (here.m_PointY - next.m_PointY) > 0) {
            if (std::fabs(here.m_PointY - next.m_PointY) > std::fabs(here.m_PointY - prev.m_PointY)) {
                AppendPair(out, prev, here);
            } else {
                AppendPair(out, here, next);
            }
        } else if (prev.m_PointY == here.m_PointY && here.m_PointY == next.m_PointY &&
                   (here.m_PointX - next.m_PointX) * (here.m_PointX - prev.m_PointX) > 0) {
            if (std::fabs(here.m_PointX - next.m_PointX) > std::fabs(here.m_PointX - prev.m_PointX)) {
                AppendPair(out, prev, here);
            } else {
                AppendPair(out, here, next);
            }
        } else if (prev.Type() == KV_PATH_MOVETO && next.Type() == KV_PATH_LINETO &&
                   (next.m_Flag & KV_PATH_CLOSEFIGURE) && next.SamePlace(prev)) {
            AppendPair(out, prev, here);
            thin = true;
        }
    }
    if (n > 3 && out.GetPointCount() > 0) {
        thin = true;
    }
    return out.GetPointCount() > 0;
}

CKV_StrokeStyle::CKV_StrokeStyle(const CKV_StrokeStyle& other) {
    Assign(other);
}

CKV_StrokeStyle::~CKV_StrokeStyle() {
    Mem_Free(m_DashArray, 0);
}

void CKV_StrokeStyle::Assign(const CKV_StrokeStyle& source) {
    // AllocDashes frees the array before the copy, so without this test a self-assignment would
    // lose its own dashes.
    if (&source == this) {
        return;
    }
    m_LineCap = source.m_LineCap;
    m_DashPhase = source.m_DashPhase;
    m_LineJoin = source.m_LineJoin;
    m_MiterLimit = source.m_MiterLimit;
    m_LineWidth = source.m_LineWidth;
    if (AllocDashes(source.m_DashCount)) {
        std::memcpy(m_DashArray, source.m_DashArray, sizeof(float) * static_cast<size_t>(m_DashCount));
    }
}

bool CKV_StrokeStyle::AllocDashes(int n) {
    Mem_Free(m_DashArray, 0);
    m_DashArray = nullptr;
    m_DashCount = 0;
    if (n <= 0) {
        return false;
    }
    m_DashArray = Mem_AllocateTyped<float>(n, 0);
    if (m_DashArray) {
        m_DashCount = n;
    }
    return m_DashArray != nullptr;
}
