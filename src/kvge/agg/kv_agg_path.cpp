// Paths into AGG: building with curve flattening, widening and dashing.
#include "kv_agg_driver.h"

#include "kvge/kv_path.h"

#include <agg_conv_stroke.h>
#include <agg_curves.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// AGG's default is 1024 blocks of 4096 cells (16 bytes each), which a long path on a large
// bitmap exceeds; past the limit AGG silently drops coverage. Ours grows with the bitmap: 16
// cells a pixel (every pixel crossed by 16 edges), at least AGG's default, at most 2^27 cells.
constexpr int64_t kCellsPerPixel = 16;
constexpr int64_t kCellsPerBlock = 4096;
constexpr int64_t kMinCellBlocks = 1024;
constexpr int64_t kMaxCellBlocks = 1 << 15;
// A rasterizer kept between fills keeps the cell store of the largest; fills of up to 2^21
// cells (32 MB, and 16 MB for the sort) may use one. AGG counts its block limit against the
// blocks ever allocated, so a kept rasterizer must never reach it.
constexpr double kKeptCells = 1 << 21;
static_assert(kKeptCells < (kMinCellBlocks - 1) * kCellsPerBlock);

// Curves larger than this (in output units) are split before flattening, so that flattening
// never meets a curve whose size asks for billions of points.
constexpr double kMaxFlattenExtent = 1 << 20;
constexpr int kMaxCurveSplits = 48;
// Splits a whole path may use; past them curves become chords.
constexpr int kMaxPathSplits = 1 << 16;

// Stroke widths are held to this many device pixels, miter limits to this many half-widths.
constexpr double kMaxDeviceWidth = 1e5;
constexpr double kMaxMiterLimit = 1e4;
// Dash lengths are held to this many path units; dashing stops after this many dashes.
constexpr double kMaxDashLength = 1e9;
constexpr size_t kMaxDashes = 1u << 22;
constexpr size_t kMaxDashSteps = 1u << 26;
// A stroke's outline is held to 16 million vertices, so that huge round pens on millions of
// dashes cannot ask for billions; no stroke that shows anything sensible comes near it.
constexpr size_t kMaxStrokeVertices = 1u << 24;

struct Point {
    double x, y;
};

Point Map(const CKV_AffineMatrix* matrix, float x, float y) {
    if (matrix) {
        return {static_cast<double>(matrix->a) * x + static_cast<double>(matrix->c) * y + matrix->e,
                static_cast<double>(matrix->b) * x + static_cast<double>(matrix->d) * y + matrix->f};
    }
    return {x, y};
}

bool Finite(const Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

void AddVertex(agg::path_storage& storage, const Point& p) {
    if (storage.total_vertices() == 0) {
        storage.move_to(p.x, p.y);
    } else {
        storage.line_to(p.x, p.y);
    }
}

// A curve starts at the previous point: it is added only where it is not the last vertex.
void AddCurveStart(agg::path_storage& storage, const Point& p) {
    double x, y;
    unsigned last = storage.total_vertices();
    if (last > 0 && agg::is_vertex(storage.vertex(last - 1, &x, &y)) && x == p.x && y == p.y) {
        return;
    }
    AddVertex(storage, p);
}

// Adds the curve's points after its start: flattened when it is near the box and small enough,
// its chord when it lies wholly outside (the loop between curve and chord then encloses nothing
// inside the box), else split in halves.
void AddCurve(agg::path_storage& storage, agg::curve4_div& flattener, const Point (&p)[4], const KV_CullBox& cull,
              int depth, int& splits) {
    double minX = std::min({p[0].x, p[1].x, p[2].x, p[3].x});
    double maxX = std::max({p[0].x, p[1].x, p[2].x, p[3].x});
    double minY = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
    double maxY = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
    if (maxX < cull.left || minX > cull.right || maxY < cull.top || minY > cull.bottom ||
        depth >= kMaxCurveSplits || splits <= 0) {
        storage.line_to(p[3].x, p[3].y);
        return;
    }
    if (maxX - minX <= kMaxFlattenExtent && maxY - minY <= kMaxFlattenExtent) {
        flattener.init(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
        double x, y;
        flattener.rewind(0);
        flattener.vertex(&x, &y);  // the start, already there
        while (!agg::is_stop(flattener.vertex(&x, &y))) {
            storage.line_to(x, y);
        }
        return;
    }
    auto mid = [](const Point& a, const Point& b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    Point ab = mid(p[0], p[1]), bc = mid(p[1], p[2]), cd = mid(p[2], p[3]);
    Point abc = mid(ab, bc), bcd = mid(bc, cd), centre = mid(abc, bcd);
    const Point first[4] = {p[0], ab, abc, centre};
    const Point second[4] = {centre, bcd, cd, p[3]};
    splits--;
    AddCurve(storage, flattener, first, cull, depth + 1, splits);
    AddCurve(storage, flattener, second, cull, depth + 1, splits);
}

// The part [t0, t1] of the segment inside the box; false when none is.
bool ClipSegment(const Point& a, const Point& b, const KV_CullBox& box, double& t0, double& t1) {
    t0 = 0;
    t1 = 1;
    double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - box.left, box.right - a.x, a.y - box.top, box.bottom - a.y};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0) {
            if (q[i] < 0) {
                return false;
            }
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
    }
    return t0 <= t1;
}

// Dashes in path space: each figure starts the pattern at the phase; what lies outside the box
// only advances the pattern.
class Dasher {
public:
    Dasher(std::vector<double> lengths, double start, const KV_CullBox& cull)
        : m_Lengths(std::move(lengths)), m_Cull(cull) {
        double period = 0;
        for (double length : m_Lengths) {
            period += length;
        }
        m_Period = period;
        m_Start = std::fmod(start, period);
        if (!(m_Start >= 0)) {
            m_Start = std::isfinite(m_Start) ? m_Start + period : 0;
        }
    }

    void Run(const agg::path_storage& input, agg::path_storage& output) {
        std::vector<Point> figure;
        bool closed = false;
        auto flush = [&] {
            if (closed && figure.size() > 1) {
                figure.push_back(figure.front());
            }
            DashFigure(figure, output);
            figure.clear();
            closed = false;
        };
        for (unsigned i = 0; i < input.total_vertices(); i++) {
            double x, y;
            unsigned cmd = input.vertex(i, &x, &y);
            if (agg::is_move_to(cmd)) {
                flush();
                figure.push_back({x, y});
            } else if (agg::is_vertex(cmd)) {
                figure.push_back({x, y});
            } else if (agg::is_close(cmd)) {
                closed = true;
            }
        }
        flush();
    }

private:
    void DashFigure(const std::vector<Point>& figure, agg::path_storage& output) {
        // Position in the pattern: the current entry and how much of it is left.
        size_t index = 0;
        double left = m_Lengths[0];
        Advance(index, left, m_Start);
        bool drawing = false;  // a dash piece is open in the output
        for (size_t i = 1; i < figure.size() && m_Count < kMaxDashes; i++) {
            const Point& a = figure[i - 1];
            const Point& b = figure[i];
            double length = std::hypot(b.x - a.x, b.y - a.y);
            if (length == 0) {
                continue;
            }
            double t0, t1;
            if (!ClipSegment(a, b, m_Cull, t0, t1)) {
                t0 = t1 = 1;
            }
            // Outside before the box: the pattern moves on, no dash is open.
            if (t0 > 0) {
                drawing = false;
                Advance(index, left, t0 * length);
            }
            double pos = t0 * length;
            double end = t1 * length;
            while (pos < end && m_Count < kMaxDashes && m_Steps++ < kMaxDashSteps) {
                double step = std::min(left, end - pos);
                bool on = index % 2 == 0;
                if (on) {
                    if (!drawing) {
                        Point p = At(a, b, pos / length);
                        output.move_to(p.x, p.y);
                        drawing = true;
                        m_Count++;
                    }
                    Point q = At(a, b, (pos + step) / length);
                    output.line_to(q.x, q.y);
                } else {
                    drawing = false;
                }
                pos += step;
                left -= step;
                if (left <= 0) {
                    index = (index + 1) % m_Lengths.size();
                    left = m_Lengths[index];
                    if (index % 2 == 1) {
                        drawing = false;
                    }
                }
            }
            if (t1 < 1) {
                drawing = false;
                Advance(index, left, (1 - t1) * length);
            }
        }
    }

    static Point At(const Point& a, const Point& b, double t) {
        return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    }

    // Moves the pattern on by distance without drawing.
    void Advance(size_t& index, double& left, double distance) {
        if (distance >= left) {
            distance -= left;
            index = (index + 1) % m_Lengths.size();
            left = m_Lengths[index];
            distance = std::fmod(distance, m_Period);
            while (distance >= left) {
                distance -= left;
                index = (index + 1) % m_Lengths.size();
                left = m_Lengths[index];
            }
        }
        left -= distance;
    }

    std::vector<double> m_Lengths;  // on, off, on, off, ...
    KV_CullBox m_Cull;
    double m_Period = 0;
    double m_Start = 0;
    size_t m_Count = 0;
    size_t m_Steps = 0;  // bounds the work when lengths are lost in the rounding of far positions
};

agg::line_cap_e AggCap(int cap) {
    switch (cap) {
        case CKV_StrokeStyle::LineCapRound:
            return agg::round_cap;
        case CKV_StrokeStyle::LineCapSquare:
            return agg::square_cap;
        default:
            return agg::butt_cap;
    }
}

agg::line_join_e AggJoin(int join) {
    switch (join) {
        case CKV_StrokeStyle::LineJoinRound:
            return agg::round_join;
        case CKV_StrokeStyle::LineJoinBevel:
            return agg::bevel_join;
        default:
            return agg::miter_join_revert;
    }
}

double Bounded(double value, double low, double high) {
    return value >= low ? std::min(value, high) : low;  // NaN becomes low
}

}  // namespace

unsigned KV_RasterizerCellBlockLimit(int width, int height) {
    int64_t blocks = int64_t{width} * height * kCellsPerPixel / kCellsPerBlock;
    return static_cast<unsigned>(std::clamp(blocks, kMinCellBlocks, kMaxCellBlocks));
}

bool KV_FitsKeptRasterizer(const KV_FillCells& cells) {
    return cells.bound <= kKeptCells;
}

bool KV_BuildAggPath(agg::path_storage& storage, const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                     const KV_CullBox& cull) {
    int count = path->GetPointCount();
    const KV_PathPoint* points = path->GetPoints();
    int splits = kMaxPathSplits;
    agg::curve4_div flattener;  // one for every curve, so that its point store is kept
    for (int i = 0; i < count; i++) {
        const KV_PathPoint& point = points[i];
        Point p = Map(matrix, point.m_PointX, point.m_PointY);
        if (!Finite(p)) {
            return false;
        }
        int type = point.Type();
        int last = i;
        if (type == KV_PATH_MOVETO) {
            storage.move_to(p.x, p.y);
        } else if (type == KV_PATH_LINETO) {
            // A zero-length line alone in its figure still covers one device pixel.
            if (i > 0 && points[i - 1].m_Flag == KV_PATH_MOVETO &&
                (i == count - 1 || points[i + 1].m_Flag == KV_PATH_MOVETO) && point.SamePlace(points[i - 1])) {
                p.x += 1;
            }
            AddVertex(storage, p);
        } else if (type == KV_PATH_BEZIERTO) {
            if (i == 0 || i + 2 >= count) {
                break;  // a curve cut short ends the path
            }
            const KV_PathPoint& prev = points[i - 1];
            Point curve[4] = {Map(matrix, prev.m_PointX, prev.m_PointY), p,
                              Map(matrix, points[i + 1].m_PointX, points[i + 1].m_PointY),
                              Map(matrix, points[i + 2].m_PointX, points[i + 2].m_PointY)};
            if (!Finite(curve[0]) || !Finite(curve[2]) || !Finite(curve[3])) {
                return false;
            }
            AddCurveStart(storage, curve[0]);
            AddCurve(storage, flattener, curve, cull, 0, splits);
            last = i + 2;
            i += 2;
        }
        if (points[last].m_Flag & KV_PATH_CLOSEFIGURE) {
            storage.close_polygon();
        }
    }
    return true;
}

namespace {

// The pen of a stroke in path space.
struct Pen {
    double unit;  // device pixels per path unit, on average
    double width;
    double miterLimit;
};

bool MakePen(const CKV_AffineMatrix& matrix, const CKV_StrokeStyle* style, float scale, Pen& pen) {
    double det = static_cast<double>(matrix.a) * matrix.d - static_cast<double>(matrix.b) * matrix.c;
    pen.unit = (static_cast<double>(matrix.GetXUnit()) + matrix.GetYUnit()) * 0.5;
    if (!(det != 0) || !std::isfinite(det) || !(pen.unit > 0) || !std::isfinite(pen.unit) ||
        !std::isfinite(scale)) {
        return false;
    }
    // One device pixel in path units is the narrowest stroke.
    double minWidth = 1 / pen.unit;
    pen.width = Bounded(static_cast<double>(scale) * style->m_LineWidth, minWidth, kMaxDeviceWidth * minWidth);
    pen.miterLimit = Bounded(style->m_MiterLimit, -kMaxMiterLimit, kMaxMiterLimit);
    return true;
}

}  // namespace

bool KV_StrokeCullBox(const CKV_AffineMatrix& matrix, const CKV_StrokeStyle* style, float scale,
                      const KV_CullBox& device, KV_CullBox& box) {
    Pen pen;
    if (!MakePen(matrix, style, scale, pen)) {
        return false;
    }
    // The device box seen from path space, grown by what a join or cap can reach.
    CKV_AffineMatrix inverse;
    inverse.SetReverse(matrix);
    double margin = pen.width * (std::max(std::fabs(pen.miterLimit), 1.0) + 1) + 2 / pen.unit;
    box = {1e300, 1e300, -1e300, -1e300};
    const double corners[4][2] = {{device.left, device.top}, {device.right, device.top},
                                  {device.left, device.bottom}, {device.right, device.bottom}};
    for (const auto& corner : corners) {
        double x = inverse.a * corner[0] + inverse.c * corner[1] + inverse.e;
        double y = inverse.b * corner[0] + inverse.d * corner[1] + inverse.f;
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
    }
    box = {box.left - margin, box.top - margin, box.right + margin, box.bottom + margin};
    return true;
}

bool KV_RasterizeStroke(KV_AggRasterizer& rasterizer, const agg::path_storage& storage,
                        const CKV_AffineMatrix& matrix, const CKV_StrokeStyle* style, float scale,
                        const KV_CullBox& cull) {
    Pen pen;
    KV_CullBox box;
    if (!MakePen(matrix, style, scale, pen) || !KV_StrokeCullBox(matrix, style, scale, cull, box)) {
        return false;
    }
    double unit = pen.unit;
    agg::path_storage dashed;
    const agg::path_storage* outline = &storage;
    if (style->m_DashCount > 0 && style->m_DashArray) {
        std::vector<double> lengths;
        double period = 0;
        for (int i = 0; i < (style->m_DashCount + 1) / 2; i++) {
            double on = style->m_DashArray[2 * i];
            if (!(on > 0)) {
                on = 0.1;
            }
            double off = 2 * i + 1 == style->m_DashCount ? on : style->m_DashArray[2 * i + 1];
            on = Bounded(on, 0, kMaxDashLength) * scale;
            off = Bounded(off, 0, kMaxDashLength) * scale;
            lengths.push_back(on);
            lengths.push_back(off);
            period += on + off;
        }
        // A period under a hundredth of a device pixel would ask for millions of dashes: the
        // path is stroked whole instead.
        if (period * unit >= 0.01) {
            double phase = std::isfinite(style->m_DashPhase) ? style->m_DashPhase : 0;
            Dasher dasher(std::move(lengths), static_cast<double>(scale) * phase, box);
            dasher.Run(storage, dashed);
            outline = &dashed;
        }
    }
    agg::path_storage& source = const_cast<agg::path_storage&>(*outline);
    agg::conv_stroke<agg::path_storage> stroker(source);
    stroker.line_cap(AggCap(style->m_LineCap));
    stroker.line_join(AggJoin(style->m_LineJoin));
    stroker.miter_limit(pen.miterLimit);
    stroker.width(pen.width);
    stroker.rewind(0);
    double x, y;
    unsigned cmd;
    size_t budget = kMaxStrokeVertices;
    while (!agg::is_stop(cmd = stroker.vertex(&x, &y)) && budget-- > 0) {
        if (agg::is_vertex(cmd)) {
            double mx = matrix.a * x + matrix.c * y + matrix.e;
            double my = matrix.b * x + matrix.d * y + matrix.f;
            x = mx;
            y = my;
        }
        rasterizer.add_vertex(x, y, cmd);
    }
    return true;
}
