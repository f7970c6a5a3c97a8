// The aliased rasterizing of the GDI calls: fills through AGG with a pixel taken when the fill
// covers at least half of it, geometric strokes as their outlines, cosmetic lines stepped
// pixel by pixel without their last pixel.
#ifndef KVWIN_KV_GDI_RASTER_H
#define KVWIN_KV_GDI_RASTER_H

#include "kv_gdi_region.h"
#include "kv_gdi_table.h"

#include <functional>
#include <vector>

namespace kvwin {

// Calls out(y, x0, x1) for each run of pixels the path fills within box, rows top to bottom.
// Open figures are closed.
using KV_SpanSink = std::function<void(int y, int x0, int x1)>;
void KV_FillPathSpans(const std::vector<KV_PathPoint>& path, bool evenOdd, const RECT& box, const KV_SpanSink& out);
KV_Region KV_PathRegion(const std::vector<KV_PathPoint>& path, bool evenOdd, const RECT& box);

// The outline of the path stroked with a geometric pen, as closed figures to fill with the
// winding rule.
std::vector<KV_PathPoint> KV_StrokeOutline(const std::vector<KV_PathPoint>& path, const CKV_GdiPen& pen,
                                           double miterLimit);

// The path's figures flattened to polylines of rounded device points; closed figures end with
// their first point again.
std::vector<std::vector<POINT>> KV_FlattenFigures(const std::vector<KV_PathPoint>& path);

// The pixels of a cosmetic line from (x0, y0) towards (x1, y1), the last pixel left out.
void KV_LinePixels(int x0, int y0, int x1, int y1, const std::function<void(int x, int y)>& out);

}  // namespace kvwin

#endif
