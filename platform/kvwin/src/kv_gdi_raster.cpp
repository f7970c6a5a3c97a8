/*
 * Converts paths to pixel runs, regions, stroke outlines and polylines, and steps thin lines pixel
 * by pixel. Each path function first builds an AGG path with ToAgg and flattens its curves; Sweep
 * then turns the shape into runs by thresholding antialiased coverage. KV_StrokeOutline returns
 * another path, which has to go through a fill to become pixels. KV_LinePixels works on integers
 * alone and does not use AGG.
 */
#include "kv_gdi_raster.h"

#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kvwin {

namespace {

// Points stay finite and within the range of a device coordinate; the rasterizer clips in
// floating point before it turns them to its fixed point.
double Limit(double v) {
    // Infinities and NaN become 0 before the clamp, which would let a NaN through.
    return std::isfinite(v) ? std::clamp(v, -2147483648.0, 2147483647.0) : 0.0;
}

// A curve uses three consecutive points, two controls and an end, starting from the current
// position. A curve point with fewer than two points after it is treated as a line, and a line
// that comes first becomes a move, since it has nothing to start from.
agg::path_storage ToAgg(const std::vector<KV_PathPoint>& path) {
    agg::path_storage storage;
    for (size_t i = 0; i < path.size(); ++i) {
        const KV_PathPoint& p = path[i];
        BYTE kind = p.type & ~KV_PT_CLOSEFIGURE;
        if (kind == KV_PT_BEZIERTO && i + 2 < path.size()) {
            storage.curve4(Limit(p.x), Limit(p.y), Limit(path[i + 1].x), Limit(path[i + 1].y), Limit(path[i + 2].x),
                           Limit(path[i + 2].y));
            i += 2;
        } else if (kind == KV_PT_MOVETO || storage.total_vertices() == 0) {
            storage.move_to(Limit(p.x), Limit(p.y));
        } else {
            storage.line_to(Limit(p.x), Limit(p.y));
        }
        // Reads path[i] and not p: after a curve, i has advanced to the end point, whose flag
        // closes the figure, while p is still the first control point.
        if (path[i].type & KV_PT_CLOSEFIGURE) {
            storage.close_polygon();
        }
    }
    return storage;
}

template <typename Source>
void Sweep(Source& source, bool evenOdd, const RECT& box, const KV_SpanSink& out) {
    // A box can arrive reversed, as KV_PaintBox returns when the bitmap and the clip do not meet;
    // nothing can be filled then.
    if (box.left >= box.right || box.top >= box.bottom) {
        return;
    }
    agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> raster;
    raster.clip_box(box.left, box.top, box.right, box.bottom);
    raster.filling_rule(evenOdd ? agg::fill_even_odd : agg::fill_non_zero);
    raster.add_path(source);
    if (!raster.rewind_scanlines()) {
        return;
    }
    agg::scanline_u8 line;
    line.reset(raster.min_x(), raster.max_x());
    while (raster.sweep_scanline(line)) {
        int y = line.y();
        // Clipping keeps edges that lie exactly on the box's border, so cells can appear at
        // box.bottom or box.right, which the half-open box excludes. This test and the x test
        // below drop them.
        if (y < box.top || y >= box.bottom) {
            continue;
        }
        int runStart = 0;
        bool inRun = false;
        int last = 0;
        unsigned count = line.num_spans();
        auto span = line.begin();
        for (; count > 0; --count, ++span) {
            for (int i = 0; i < span->len; ++i) {
                int x = span->x + i;
                // Coverage runs from 0 to 255, so 128 is the half-pixel threshold that makes the
                // result aliased.
                bool on = span->covers[i] >= 128 && x >= box.left && x < box.right;
                // A run continues across AGG spans as long as x directly follows last. Covered
                // spans 3..5 and 6..8 give one out(y, 3, 9), while a gap between them ends the
                // first run and starts a second.
                if (on && (!inRun || x != last + 1)) {
                    if (inRun) {
                        out(y, runStart, last + 1);
                    }
                    runStart = x;
                    inRun = true;
                } else if (!on && inRun) {
                    out(y, runStart, last + 1);
                    inRun = false;
                }
                if (on) {
                    last = x;
                }
            }
        }
        // A run that reaches the end of the scanline has met no uncovered pixel to close it.
        if (inRun) {
            out(y, runStart, last + 1);
        }
    }
}

agg::line_cap_e Cap(DWORD style) {
    switch (style & PS_ENDCAP_MASK) {
        case PS_ENDCAP_FLAT: return agg::butt_cap;
        case PS_ENDCAP_SQUARE: return agg::square_cap;
        default: return agg::round_cap;
    }
}

agg::line_join_e Join(DWORD style) {
    switch (style & PS_JOIN_MASK) {
        // With this join, a corner beyond the miter limit falls back to a plain bevel instead of a
        // spike cut off at the limit.
        case PS_JOIN_MITER: return agg::miter_join_revert;
        case PS_JOIN_BEVEL: return agg::bevel_join;
        default: return agg::round_join;
    }
}

// Cap and join bits count only for extended pens; others get round ones. The width is at least 1,
// because a stroke of width 0 would enclose no area to fill.
template <typename Stroker>
void SetUp(Stroker& stroke, const CKV_GdiPen& pen, double miterLimit) {
    stroke.width(std::max(1, pen.width));
    stroke.line_cap(pen.extended ? Cap(pen.style) : agg::round_cap);
    stroke.line_join(pen.extended ? Join(pen.style) : agg::round_join);
    stroke.miter_limit(miterLimit);
}

// AGG adaptors compute vertices only when asked, so the stroking and dashing happen in this loop
// and the sources must still be alive. A close command carries no point of its own, so it is
// stored as a flag on the last point.
template <typename Source>
std::vector<KV_PathPoint> Collect(Source& source) {
    std::vector<KV_PathPoint> out;
    source.rewind(0);
    double x = 0;
    double y = 0;
    unsigned cmd;
    while (!agg::is_stop(cmd = source.vertex(&x, &y))) {
        if (agg::is_move_to(cmd)) {
            out.push_back({x, y, KV_PT_MOVETO});
        } else if (agg::is_vertex(cmd)) {
            out.push_back({x, y, KV_PT_LINETO});
        } else if (agg::is_close(cmd) && !out.empty()) {
            out.back().type |= KV_PT_CLOSEFIGURE;
        }
    }
    return out;
}

}  // namespace

void KV_FillPathSpans(const std::vector<KV_PathPoint>& path, bool evenOdd, const RECT& box, const KV_SpanSink& out) {
    // The adaptor refers to its source without copying it, so storage has to be declared first and
    // outlive curves.
    agg::path_storage storage = ToAgg(path);
    agg::conv_curve<agg::path_storage> curves(storage);
    Sweep(curves, evenOdd, box, out);
}

// Gathers the runs of one row and appends them when y changes. This depends on Sweep delivering
// rows from top to bottom, as AppendRow only adds at the end. Rows without a run are never
// reported and become gaps between bands.
KV_Region KV_PathRegion(const std::vector<KV_PathPoint>& path, bool evenOdd, const RECT& box) {
    KV_Region region;
    int row = 0;
    std::vector<KV_Span> spans;
    bool any = false;
    KV_FillPathSpans(path, evenOdd, box, [&](int y, int x0, int x1) {
        if (any && y != row) {
            region.AppendRow(row, std::move(spans));
            // A moved-from vector has no specified content, so it is cleared before the next row
            // uses it.
            spans.clear();
        }
        row = y;
        any = true;
        spans.push_back({x0, x1});
    });
    // The last row has no following row to trigger its append.
    if (any) {
        region.AppendRow(row, std::move(spans));
    }
    return region;
}

std::vector<KV_PathPoint> KV_StrokeOutline(const std::vector<KV_PathPoint>& path, const CKV_GdiPen& pen,
                                           double miterLimit) {
    agg::path_storage storage = ToAgg(path);
    agg::conv_curve<agg::path_storage> curves(storage);
    bool dashed = pen.Kind() == PS_USERSTYLE && !pen.dashes.empty();
    if (!dashed) {
        agg::conv_stroke<agg::conv_curve<agg::path_storage>> stroke(curves);
        SetUp(stroke, pen, miterLimit);
        return Collect(stroke);
    }
    using Dash = agg::conv_dash<agg::conv_curve<agg::path_storage>>;
    Dash dash(curves);
    // AGG's dash generator holds 32 lengths, hence at most 16 pairs. A final dash without a gap
    // uses its own length as the gap: {5, 3, 2} adds (5, 3) and (2, 2). A zero dash is raised to
    // 1.
    for (size_t i = 0; i < pen.dashes.size() && i < 32; i += 2) {
        double on = std::max<DWORD>(pen.dashes[i], 1);
        double off = i + 1 < pen.dashes.size() ? pen.dashes[i + 1] : on;
        dash.add_dash(on, std::max(off, 0.0));
    }
    agg::conv_stroke<Dash> stroke(dash);
    SetUp(stroke, pen, miterLimit);
    return Collect(stroke);
}

std::vector<std::vector<POINT>> KV_FlattenFigures(const std::vector<KV_PathPoint>& path) {
    agg::path_storage storage = ToAgg(path);
    agg::conv_curve<agg::path_storage> curves(storage);
    std::vector<std::vector<POINT>> figures;
    curves.rewind(0);
    double x = 0;
    double y = 0;
    unsigned cmd;
    auto point = [](double vx, double vy) {
        // Clamping again before rounding keeps the value within a 32-bit LONG; halves round away
        // from zero.
        return POINT{static_cast<LONG>(std::lround(Limit(vx))), static_cast<LONG>(std::lround(Limit(vy)))};
    };
    while (!agg::is_stop(cmd = curves.vertex(&x, &y))) {
        if (agg::is_move_to(cmd)) {
            figures.push_back({point(x, y)});
        } else if (agg::is_vertex(cmd)) {
            if (figures.empty()) {
                figures.push_back({});
            }
            figures.back().push_back(point(x, y));
        } else if (agg::is_close(cmd) && !figures.empty() && !figures.back().empty()) {
            POINT first = figures.back().front();
            figures.back().push_back(first);
        }
    }
    return figures;
}

// Bresenham's algorithm with one error term for all directions; equal end points give no pixel.
// From (0, 0) to (3, 1), dx = 3, dy = -1 and the error starts at 2, giving (0, 0), (1, 0) and (2,
// 1).
void KV_LinePixels(int x0, int y0, int x1, int y1, const std::function<void(int x, int y)>& out) {
    // Differences of two ints can need 33 bits, so the arithmetic is done in 64.
    int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0);
    int64_t dy = -std::llabs(static_cast<int64_t>(y1) - y0);
    int sx = x0 < x1 ? 1 : -1;
    int sy = y0 < y1 ? 1 : -1;
    int64_t error = dx + dy;
    int64_t x = x0;
    int64_t y = y0;
    while (x != x1 || y != y1) {
        out(static_cast<int>(x), static_cast<int>(y));
        int64_t e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
}

}  // namespace kvwin
