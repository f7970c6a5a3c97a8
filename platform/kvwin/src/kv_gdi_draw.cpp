// Pens, brushes, lines, paths, regions and clipping.
#include "kv_gdi_paint.h"
#include "kv_gdi_raster.h"
#include "kv_gdi_table.h"

#include "kvwin/kv_wingdi.h"

#include <cmath>
#include <cstring>

using namespace kvwin;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// ALTERNATE fills where a crossing count is odd; WINDING, the other mode SetPolyFillMode accepts,
// fills where the winding number is not zero. The mode is read when the path is used, not while it
// is recorded.
bool EvenOdd(const CKV_GdiDC& dc) {
    return dc.state.polyFillMode == ALTERNATE;
}

// The clip a combination starts from: the clip, or all of the bitmap without one.
KV_Region CurrentClip(const CKV_GdiDC& dc) {
    if (dc.state.clip) {
        return *dc.state.clip;
    }
    RECT b = dc.Bounds();
    return KV_Region::Rect(b.left, b.top, b.right, b.bottom);
}

// What the context can paint: the clip within the bitmap.
KV_Region Visible(const CKV_GdiDC& dc) {
    // The intersection is needed even when there is a clip, since RGN_COPY stores a region as
    // given and it may reach past the bitmap.
    RECT b = dc.Bounds();
    return KV_Region::Combine(CurrentClip(dc), KV_Region::Rect(b.left, b.top, b.right, b.bottom), RGN_AND);
}

// Stores the new clip uncut but returns the type of its visible part. A rectangle lying wholly
// outside the bitmap is thus kept as the clip while the result tells that nothing can be painted.
// A bad mode leaves the clip unchanged.
int CombineClip(CKV_GdiDC& dc, const KV_Region& region, int mode) {
    if (mode == RGN_COPY) {
        dc.state.clip = region;
    } else if (mode >= RGN_AND && mode <= RGN_DIFF) {
        dc.state.clip = KV_Region::Combine(CurrentClip(dc), region, mode);
    } else {
        return RGN_ERROR;
    }
    return Visible(dc).Type();
}

// Liang-Barsky: the part of the segment inside the box, false when none.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, const RECT& box) {
    double t0 = 0;
    double t1 = 1;
    double dx = x1 - x0;
    double dy = y1 - y0;
    // Each pair p, q stands for one edge: left, right, top, bottom. The segment is inside that
    // edge where t * p <= q, so a negative p means it enters there and a positive p that it
    // leaves.
    double p[4] = {-dx, dx, -dy, dy};
    double q[4] = {x0 - box.left, box.right - x0, y0 - box.top, box.bottom - y0};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: there is no crossing to divide for, so the segment is either
        // wholly outside it or not limited by it.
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
    if (t0 > t1) {
        return false;
    }
    // For a box from -2 to 102 and a line from x = -200000 to 200000, t0 is 0.499995 and t1 is
    // 0.500255, which gives -2 and 102. The new start is held in temporaries because the end is
    // still worked out from the old one.
    double nx0 = x0 + t0 * dx;
    double ny0 = y0 + t0 * dy;
    x1 = x0 + t1 * dx;
    y1 = y0 + t1 * dy;
    x0 = nx0;
    y0 = ny0;
    return true;
}

// A cosmetic line without its last pixel; a line reaching far outside the bitmap is cut to
// it first.
void CosmeticLine(CKV_GdiDC& dc, POINT a, POINT b, COLORREF color) {
    KV_Pixels* target = dc.Target();
    if (!target) {
        return;
    }
    auto plot = [&](int x, int y) { KV_PaintSpan(dc, y, x, x + 1, color); };
    // Coordinates under 65536 either way are walked pixel by pixel as they are, which keeps the
    // exact pixel pattern. Longer lines are cut first so that the walk does not run over millions
    // of pixels off the bitmap. Widening to 64 bits keeps the absolute value of the lowest LONG
    // defined.
    auto near = [](LONG v) { return std::llabs(static_cast<int64_t>(v)) < (int64_t{1} << 16); };
    if (near(a.x) && near(a.y) && near(b.x) && near(b.y)) {
        KV_LinePixels(a.x, a.y, b.x, b.y, plot);
        return;
    }
    // The margin of two pixels puts a cut end outside the bitmap, so the pixel left off at the end
    // of the line is not one that should have been seen.
    RECT box{-2, -2, target->width + 2, target->height + 2};
    double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
    if (!ClipSegment(x0, y0, x1, y1, box)) {
        return;
    }
    KV_LinePixels(static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)),
                  static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)), plot);
}

void FillSpans(CKV_GdiDC& dc, const std::vector<KV_PathPoint>& path, bool evenOdd, COLORREF color) {
    KV_FillPathSpans(path, evenOdd, KV_PaintBox(dc),
                     [&](int y, int x0, int x1) { KV_PaintSpan(dc, y, x0, x1, color); });
}

// Draws with the selected pen in one of two ways: a geometric pen is turned into an outline and
// filled, any other is drawn as one-pixel lines. A null pen draws nothing, and the callers still
// report success.
void Stroke(CKV_GdiDC& dc, const std::vector<KV_PathPoint>& path) {
    const CKV_GdiPen* pen = dc.state.pen.object.get();
    if (!pen || pen->Kind() == PS_NULL || path.empty()) {
        return;
    }
    if (pen->Geometric()) {
        // The outline is filled by winding, whatever the context's fill mode, because parts of a
        // stroke can overlap where lines join or cross, and the alternate rule would leave holes
        // there.
        FillSpans(dc, KV_StrokeOutline(path, *pen, dc.state.miterLimit), false, pen->color);
        return;
    }
    for (const std::vector<POINT>& figure : KV_FlattenFigures(path)) {
        // Each line leaves out its last pixel and the next one starts on it, so a shared corner is
        // painted once.
        for (size_t i = 1; i < figure.size(); ++i) {
            CosmeticLine(dc, figure[i - 1], figure[i], pen->color);
        }
    }
}

// Only solid brushes paint. With any other style the call does nothing, which is how a null brush
// gives an outline without a fill in StrokeAndFillPath.
void Fill(CKV_GdiDC& dc, const std::vector<KV_PathPoint>& path) {
    const CKV_GdiBrush* brush = dc.state.brush.object.get();
    if (brush && brush->style == BS_SOLID) {
        FillSpans(dc, path, EvenOdd(dc), brush->color);
    }
}

void ConsumePath(CKV_GdiDC& dc) {
    dc.path.clear();
    dc.pathState = CKV_GdiDC::PathState::kNone;
}

enum class KV_PathUse { kRefused, kConsumed, kKept };

// Runs use(dc, path) on the context's finished path (0 without one): the path is consumed
// unless use keeps or refuses it.
template <typename Use, typename... Args>
BOOL UsePath(HDC handle, const char* name, Use&& use, const Args&... args) {
    CKV_DCCall call(handle);
    KV_LogCall(call.dc, name, args...);
    if (!call.dc || call.dc->pathState != CKV_GdiDC::PathState::kClosed) {
        return 0;
    }
    KV_PathUse result = use(*call.dc, call.dc->path);
    if (result == KV_PathUse::kConsumed) {
        ConsumePath(*call.dc);
    }
    return result != KV_PathUse::kRefused;
}

bool Recording(const CKV_GdiDC& dc) {
    return dc.pathState == CKV_GdiDC::PathState::kOpen;
}

// A figure of the recorded path starts at the current position when nothing else starts it.
void StartFigure(CKV_GdiDC& dc) {
    if (dc.path.empty() || (dc.path.back().type & KV_PT_CLOSEFIGURE)) {
        dc.path.push_back(
            {static_cast<double>(dc.state.position.x), static_cast<double>(dc.state.position.y), KV_PT_MOVETO});
    }
}

std::shared_ptr<KV_Region> RegionOf(CKV_GdiTable& table, HRGN region) {
    CKV_GdiSlot* slot = table.Find(KV_HandleValue(region), CKV_GdiKind::kRegion);
    return slot ? slot->region : nullptr;
}

// The new handle belongs to the caller of the public function and is given back with DeleteObject.
// The table's lock has to be held, since the slot is added first and gets its region in a second
// step.
HRGN AddRegion(CKV_GdiTable& table, KV_Region region) {
    uintptr_t handle = table.Add(CKV_GdiKind::kRegion);
    table.Find(handle, CKV_GdiKind::kRegion)->region = std::make_shared<KV_Region>(std::move(region));
    return reinterpret_cast<HRGN>(handle);
}

}  // namespace

// Styles run from 0 to PS_INSIDEFRAME; user-defined dashes are left to ExtCreatePen. A negative
// width becomes 0, and the top byte of the colour is dropped because the drawing calls work with
// 24-bit colours.
HPEN CreatePen(int style, int width, COLORREF color) {
    if (style < 0 || static_cast<DWORD>(style) > PS_INSIDEFRAME) {
        return nullptr;
    }
    auto pen = std::make_shared<CKV_GdiPen>();
    pen->style = static_cast<DWORD>(style);
    pen->width = std::max(width, 0);
    pen->color = color & 0xFFFFFF;
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    uintptr_t handle = table.Add(CKV_GdiKind::kPen);
    table.Find(handle, CKV_GdiKind::kPen)->pen = std::move(pen);
    return reinterpret_cast<HPEN>(handle);
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
    DWORD kind = style & PS_STYLE_MASK;
    bool geometric = (style & PS_TYPE_MASK) == PS_GEOMETRIC;
    // A dash list has to come with PS_USERSTYLE and with no other style, and may have at most 16
    // entries. Pens that are not geometric must be exactly one wide. The last test keeps the width
    // within the int it is stored in.
    if (!brush || kind > PS_USERSTYLE || (kind == PS_USERSTYLE) != (styleCount > 0) || styleCount > 16 ||
        (styleCount > 0 && !styles) || (!geometric && width != 1) || width > 0x7FFFFFFF) {
        return nullptr;
    }
    auto pen = std::make_shared<CKV_GdiPen>();
    pen->style = style;
    pen->width = static_cast<int>(width);
    pen->color = brush->lbStyle == BS_NULL ? 0 : brush->lbColor & 0xFFFFFF;
    if (brush->lbStyle == BS_NULL) {
        // A null brush makes a null pen: only the style bits are swapped and the type bits stay,
        // so Stroke and WidenPath turn it away by its kind.
        pen->style = (style & ~PS_STYLE_MASK) | PS_NULL;
    }
    pen->extended = true;
    pen->dashes.assign(styles, styles + styleCount);
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    uintptr_t handle = table.Add(CKV_GdiKind::kPen);
    table.Find(handle, CKV_GdiKind::kPen)->pen = std::move(pen);
    return reinterpret_cast<HPEN>(handle);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    uintptr_t handle = table.Add(CKV_GdiKind::kBrush);
    table.Find(handle, CKV_GdiKind::kBrush)->brush =
        std::make_shared<CKV_GdiBrush>(CKV_GdiBrush{BS_SOLID, color & 0xFFFFFF});
    return reinterpret_cast<HBRUSH>(handle);
}

// Paints with the brush passed in, not the selected one. A brush that is not solid paints nothing
// but still counts as success.
int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    CKV_GdiSlot* brush = call.table.Find(KV_HandleValue(brushHandle), CKV_GdiKind::kBrush);
    if (!dc || !rect || !brush) {
        return 0;
    }
    KV_LogCall(dc, "FillRect", rect->left, rect->top, rect->right, rect->bottom);
    if (brush->brush->style != BS_SOLID) {
        return 1;
    }
    // The right and bottom edges are not filled.
    for (int y = std::max(rect->top, 0); y < rect->bottom && y < dc->Bounds().bottom; ++y) {
        KV_PaintSpan(*dc, y, rect->left, rect->right, brush->brush->color);
    }
    return 1;
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return 0;
    }
    KV_LogCall(dc, "MoveToEx", x, y);
    if (previous) {
        *previous = dc->state.position;
    }
    dc->state.position = {x, y};
    // While a path is recorded, the move is a point of its own and begins a new figure. Outside of
    // one, only the position changes, for the next line or curve to start from.
    if (Recording(*dc)) {
        dc->path.push_back({static_cast<double>(x), static_cast<double>(y), KV_PT_MOVETO});
    }
    return 1;
}

BOOL LineTo(HDC handle, int x, int y) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return 0;
    }
    KV_LogCall(dc, "LineTo", x, y);
    POINT from = dc->state.position;
    dc->state.position = {x, y};
    if (Recording(*dc)) {
        StartFigure(*dc);
        dc->path.push_back({static_cast<double>(x), static_cast<double>(y), KV_PT_LINETO});
        return 1;
    }
    // Without an open path the line is stroked at once, as a path of two points, so thin and
    // geometric pens take the same route as in StrokePath.
    Stroke(*dc, {{static_cast<double>(from.x), static_cast<double>(from.y), KV_PT_MOVETO},
                 {static_cast<double>(x), static_cast<double>(y), KV_PT_LINETO}});
    return 1;
}

BOOL PolyBezierTo(HDC handle, const POINT* points, DWORD count) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    // Each curve takes three points, two controls and an end, and begins where the one before it
    // ended. Six points make two curves; four are refused before anything is drawn or moved.
    if (!dc || !points || count % 3 != 0) {
        return 0;
    }
    KV_LogCall(dc, "PolyBezierTo", count);
    // No points is a success that changes nothing. Leaving here also protects the read of
    // points[count - 1], whose index would wrap around.
    if (count == 0) {
        return 1;
    }
    std::vector<KV_PathPoint> segment;
    if (!Recording(*dc)) {
        segment.push_back(
            {static_cast<double>(dc->state.position.x), static_cast<double>(dc->state.position.y), KV_PT_MOVETO});
    } else {
        // The figure has to be started before the position moves to the last point, or the curve
        // would begin at its own end. The segment gets no move of its own here, since the recorded
        // path already holds the start.
        StartFigure(*dc);
    }
    for (DWORD i = 0; i < count; ++i) {
        segment.push_back({static_cast<double>(points[i].x), static_cast<double>(points[i].y), KV_PT_BEZIERTO});
    }
    dc->state.position = points[count - 1];
    if (Recording(*dc)) {
        dc->path.insert(dc->path.end(), segment.begin(), segment.end());
    } else {
        Stroke(*dc, segment);
    }
    return 1;
}

COLORREF GetPixel(HDC handle, int x, int y) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    COLORREF color = CLR_INVALID;
    // The span is x to x + 1, which would overflow for the largest int. The colour stays
    // CLR_INVALID unless KV_ClipSpan calls back for the pixel.
    if (dc && x < INT32_MAX) {
        KV_ClipSpan(*dc, y, x, x + 1, [&](int, int) { color = dc->Target()->Get(x, y); });
    }
    return color;
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    COLORREF set = CLR_INVALID;
    if (dc && x < INT32_MAX) {
        KV_ClipSpan(*dc, y, x, x + 1, [&](int, int) {
            dc->Target()->Set(x, y, color & 0xFFFFFF);
            // Read back instead of returning the argument, so the caller learns the colour the
            // bitmap really holds after storing it.
            set = dc->Target()->Get(x, y);
        });
    }
    return set;
}

// Starts afresh: an earlier path is thrown away, whether it was still open or finished and unused.
// Until EndPath, MoveToEx, LineTo and PolyBezierTo record instead of drawing.
BOOL BeginPath(HDC handle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return 0;
    }
    KV_LogCall(dc, "BeginPath");
    dc->path.clear();
    dc->pathState = CKV_GdiDC::PathState::kOpen;
    return 1;
}

BOOL EndPath(HDC handle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc || !Recording(*dc)) {
        return 0;
    }
    KV_LogCall(dc, "EndPath");
    dc->pathState = CKV_GdiDC::PathState::kClosed;
    return 1;
}

BOOL AbortPath(HDC handle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return 0;
    }
    KV_LogCall(dc, "AbortPath");
    ConsumePath(*dc);
    return 1;
}

BOOL CloseFigure(HDC handle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc || !Recording(*dc) || dc->path.empty()) {
        return 0;
    }
    KV_LogCall(dc, "CloseFigure");
    // Closing is a flag on the last point, not an added line, and the current position does not
    // move. The next line or curve sees the flag and starts a new figure from that position.
    dc->path.back().type |= KV_PT_CLOSEFIGURE;
    return 1;
}

BOOL StrokePath(HDC handle) {
    return UsePath(handle, "StrokePath", [](CKV_GdiDC& dc, std::vector<KV_PathPoint>& path) {
        Stroke(dc, path);
        return KV_PathUse::kConsumed;
    });
}

BOOL FillPath(HDC handle) {
    // Open figures are closed by the fill.
    return UsePath(handle, "FillPath", [](CKV_GdiDC& dc, std::vector<KV_PathPoint>& path) {
        Fill(dc, path);
        return KV_PathUse::kConsumed;
    });
}

BOOL StrokeAndFillPath(HDC handle) {
    return UsePath(handle, "StrokeAndFillPath", [](CKV_GdiDC& dc, std::vector<KV_PathPoint>& path) {
        // Open figures are closed for the fill and for the stroke.
        for (size_t i = 0; i < path.size(); ++i) {
            // The last point of a figure is the last of the path or the one before a move. For the
            // types move, line, line, move, line, points 2 and 4 are flagged. The close flag is
            // masked out since a move may carry it too.
            if (i + 1 == path.size() || (path[i + 1].type & ~KV_PT_CLOSEFIGURE) == KV_PT_MOVETO) {
                path[i].type |= KV_PT_CLOSEFIGURE;
            }
        }
        // The fill comes first so that the outline lies on top of it; in the other order the inner
        // half of a wide line would be painted over.
        Fill(dc, path);
        Stroke(dc, path);
        return KV_PathUse::kConsumed;
    });
}

BOOL WidenPath(HDC handle) {
    return UsePath(handle, "WidenPath", [](CKV_GdiDC& dc, std::vector<KV_PathPoint>& path) {
        // Only a geometric pen widens (or a plain pen wider than a pixel); the path stays.
        const CKV_GdiPen* pen = dc.state.pen.object.get();
        if (!pen || !pen->Geometric() || pen->Kind() == PS_NULL) {
            return KV_PathUse::kRefused;
        }
        // The outline replaces the path in place and stays finished, so FillPath or SelectClipPath
        // can use it next. Widening again would work on the outline, not on the first path.
        path = KV_StrokeOutline(path, *pen, dc.state.miterLimit);
        return KV_PathUse::kKept;
    });
}

BOOL SelectClipPath(HDC handle, int mode) {
    // Checked before the path is touched, so that a bad mode does not cost the caller the finished
    // path.
    if (mode < RGN_AND || mode > RGN_COPY) {
        return 0;
    }
    return UsePath(
        handle, "SelectClipPath",
        [mode](CKV_GdiDC& dc, std::vector<KV_PathPoint>& path) {
            // The path becomes a region under the current fill mode and is combined like any other
            // clip. The region type is dropped; the call returns only whether there was a finished
            // path to use.
            CombineClip(dc, KV_PathRegion(path, EvenOdd(dc), dc.Bounds()), mode);
            return KV_PathUse::kConsumed;
        },
        mode);
}

HRGN PathToRegion(HDC handle) {
    HRGN region = nullptr;
    // The handle comes out through the capture, because UsePath itself can only say yes or no. It
    // stays null when there is no finished path.
    UsePath(handle, "PathToRegion", [&region](CKV_GdiDC& dc, std::vector<KV_PathPoint>& path) {
        region = AddRegion(KV_GdiTable(), KV_PathRegion(path, EvenOdd(dc), dc.Bounds()));
        return KV_PathUse::kConsumed;
    });
    return region;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    return AddRegion(table, KV_Region::Rect(left, top, right, bottom));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

BOOL SetRectRgn(HRGN handle, int left, int top, int right, int bottom) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    std::shared_ptr<KV_Region> region = RegionOf(table, handle);
    if (!region) {
        return 0;
    }
    *region = KV_Region::Rect(left, top, right, bottom);
    return 1;
}

int CombineRgn(HRGN dest, HRGN source1, HRGN source2, int mode) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    std::shared_ptr<KV_Region> d = RegionOf(table, dest);
    std::shared_ptr<KV_Region> a = RegionOf(table, source1);
    std::shared_ptr<KV_Region> b = RegionOf(table, source2);
    // The second source is looked at only when two regions are combined, so RGN_COPY accepts null
    // for it. The target has to exist already; it is not created here.
    if (!d || !a || (mode != RGN_COPY && !b) || mode < RGN_AND || mode > RGN_COPY) {
        return RGN_ERROR;
    }
    *d = mode == RGN_COPY ? KV_Region(*a) : KV_Region::Combine(*a, *b, mode);
    return d->Type();
}

int GetRgnBox(HRGN handle, RECT* rect) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    std::shared_ptr<KV_Region> region = RegionOf(table, handle);
    if (!region || !rect) {
        return RGN_ERROR;
    }
    *rect = region->Box();
    return region->Type();
}

BOOL PtInRegion(HRGN handle, int x, int y) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    std::shared_ptr<KV_Region> region = RegionOf(table, handle);
    return region && region->Contains(x, y) ? 1 : 0;
}

// Meant to be called twice: with a null buffer for the size needed, then with a buffer of at least
// that size. A buffer that is too small gets nothing and gives 0.
DWORD GetRegionData(HRGN handle, DWORD size, RGNDATA* data) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    std::shared_ptr<KV_Region> region = RegionOf(table, handle);
    if (!region) {
        return 0;
    }
    std::vector<RECT> rects = region->Rects();
    // With a header of 32 bytes and 16 bytes for a rectangle, a region of two takes 64. The sum is
    // kept in 64 bits so that one too big for a DWORD is found before it is cut down.
    uint64_t needed = sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT);
    if (needed > 0xFFFFFFFFu) {
        return 0;
    }
    if (!data) {
        return static_cast<DWORD>(needed);
    }
    if (size < needed) {
        return 0;
    }
    data->rdh = {sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(rects.size()),
                 static_cast<DWORD>(rects.size() * sizeof(RECT)), region->Box()};
    // An empty region has no rectangles, and its vector may have a null address, which memcpy must
    // not be given even for zero bytes.
    if (!rects.empty()) {
        std::memcpy(data->Buffer, rects.data(), rects.size() * sizeof(RECT));
    }
    return size;
}

int ExtSelectClipRgn(HDC handle, HRGN regionHandle, int mode) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return RGN_ERROR;
    }
    KV_LogCall(dc, "ExtSelectClipRgn", regionHandle ? "region" : "null", mode);
    // A null region means no clip, which makes sense only as a replacement. Resetting is not the
    // same as an empty clip: afterwards all of the bitmap can be painted again.
    if (!regionHandle) {
        if (mode != RGN_COPY) {
            return RGN_ERROR;
        }
        dc->state.clip.reset();
        return SIMPLEREGION;
    }
    std::shared_ptr<KV_Region> region = RegionOf(call.table, regionHandle);
    return region ? CombineClip(*dc, *region, mode) : RGN_ERROR;
}

int SelectClipRgn(HDC dc, HRGN region) {
    return ExtSelectClipRgn(dc, region, RGN_COPY);
}

// Three answers: -1 for a bad handle, 0 for no clip, 1 for a clip copied into the given region.
// The region has to be made by the caller first, and with 0 it keeps its old content.
int GetClipRgn(HDC handle, HRGN regionHandle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    std::shared_ptr<KV_Region> region = RegionOf(call.table, regionHandle);
    if (!dc || !region) {
        return -1;
    }
    KV_LogCall(dc, "GetClipRgn");
    if (!dc->state.clip) {
        return 0;
    }
    *region = *dc->state.clip;
    return 1;
}

// Unlike GetClipRgn this looks at what can be painted, so without a clip it gives the bounds of
// the bitmap, and a clip reaching past them is cut.
int GetClipBox(HDC handle, RECT* rect) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc || !rect) {
        return RGN_ERROR;
    }
    KV_LogCall(dc, "GetClipBox");
    KV_Region visible = Visible(*dc);
    *rect = visible.Box();
    return visible.Type();
}

namespace {

// Both public calls combine with the current clip, and without one they start from the whole
// bitmap. Excluding 0, 0, 10, 10 from a fresh 100 by 100 bitmap thus leaves all but that corner.
int CombineClipRect(HDC handle, const char* name, int mode, int left, int top, int right, int bottom) {
    CKV_DCCall call(handle);
    if (!call.dc) {
        return RGN_ERROR;
    }
    KV_LogCall(call.dc, name, left, top, right, bottom);
    return CombineClip(*call.dc, KV_Region::Rect(left, top, right, bottom), mode);
}

}  // namespace

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    return CombineClipRect(dc, "IntersectClipRect", RGN_AND, left, top, right, bottom);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
    return CombineClipRect(dc, "ExcludeClipRect", RGN_DIFF, left, top, right, bottom);
}

// Loads no font: the count is set to 0 and null is returned, which callers have to treat as
// failure. As no handle is given out, RemoveFontMemResourceEx has nothing to remove and returns 0.
void* AddFontMemResourceEx(void*, DWORD, void*, DWORD* fonts) {
    if (fonts) {
        *fonts = 0;
    }
    return nullptr;
}

BOOL RemoveFontMemResourceEx(void*) {
    return 0;
}
