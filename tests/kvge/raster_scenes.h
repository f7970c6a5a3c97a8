// Shared pieces of the rasterizing driver's tests: drawing into bitmaps through a bitmap device,
// the same paths in cairo, and pictures saved as artefacts.
#ifndef TESTS_KVGE_RASTER_SCENES_H
#define TESTS_KVGE_RASTER_SCENES_H

#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "support/kv_test_path.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace raster {

// One-letter flags let a path be written as a compact table of {x, y, flag}. The first three are
// point types, exclusive of one another; CLOSE is or-ed onto the last point of a figure.
constexpr int M = KV_PATH_MOVETO;
constexpr int L = KV_PATH_LINETO;
constexpr int B = KV_PATH_BEZIERTO;
constexpr int CLOSE = KV_PATH_CLOSEFIGURE;

// A star of n points (n odd) around (cx, cy): every line crosses others.
inline std::vector<KV_PathPoint> Star(int n, float cx, float cy, float radius, float turn = 0) {
    std::vector<KV_PathPoint> points;
    // Each line jumps n / 2 corners on. For n = 7 the step is 3 and the corners come in the order
    // 0, 3, 6, 2, 5, 1, 4. An odd n shares no factor with n / 2, so every corner is visited once;
    // n = 6 would only swing between 0 and 3.
    int step = n / 2;
    for (int i = 0; i < n; i++) {
        double angle = turn + 2 * M_PI * (i * step % n) / n;
        points.push_back({static_cast<float>(cx + radius * std::cos(angle)),
                          static_cast<float>(cy + radius * std::sin(angle)), i == 0 ? M : L});
    }
    // The line back to the first corner comes from this flag, not from a repeated point. It is
    // or-ed in so that the point keeps its type.
    points.back().m_Flag |= CLOSE;
    return points;
}

// A circle of four cubic curves.
inline std::vector<KV_PathPoint> Circle(float cx, float cy, float r) {
    // Distance of the control points from the ends of a quarter arc, the usual cubic approximation
    // of a circle: about 22.1 for r = 40. The list is one start point and four groups of three.
    const float k = 0.5522847f * r;
    return {{cx + r, cy, M},     {cx + r, cy + k, B}, {cx + k, cy + r, B}, {cx, cy + r, B},
            {cx - k, cy + r, B}, {cx - r, cy + k, B}, {cx - r, cy, B},     {cx - r, cy - k, B},
            {cx - k, cy - r, B}, {cx, cy - r, B},     {cx + k, cy - r, B}, {cx + r, cy - k, B},
            {cx + r, cy, B | CLOSE}};
}

// Curve points must come in complete groups of three, since the last branch reads two points ahead
// without a bounds check. cairo transforms coordinates as they are added, so the caller's matrix
// has to be set before this call.
inline void AddToCairo(cairo_t* cr, const std::vector<KV_PathPoint>& points) {
    for (size_t i = 0; i < points.size(); i++) {
        const KV_PathPoint& p = points[i];
        int type = p.m_Flag & KV_PATH_TYPE_MASK;
        if (type == M) {
            cairo_move_to(cr, p.m_PointX, p.m_PointY);
        } else if (type == L) {
            cairo_line_to(cr, p.m_PointX, p.m_PointY);
        } else {
            const KV_PathPoint& c2 = points[i + 1];
            const KV_PathPoint& end = points[i + 2];
            cairo_curve_to(cr, p.m_PointX, p.m_PointY, c2.m_PointX, c2.m_PointY, end.m_PointX, end.m_PointY);
            // Moves to the curve's end point, so that the CLOSE test below sees the flag of that
            // point: in Circle, i goes from 10 to 12, where CLOSE stands. The loop's own increment
            // then passes the group.
            i += 2;
        }
        if (points[i].m_Flag & CLOSE) {
            cairo_close_path(cr);
        }
    }
}

// A bitmap of the format whose every pixel holds the low bytes of the value as they stand in
// memory (1 bpp: every bit is bit 0 of the value).
inline bool MakeBitmap(CKV_DIBitmap& bitmap, int width, int height, int format, uint32_t fill) {
    if (!bitmap.Create(width, height, format)) {
        return false;
    }
    // Zero for 1 bpp, which selects the whole-row fill below.
    int bytes = bitmap.GetBPP() / 8;
    for (int y = 0; y < height; y++) {
        uint8_t* row = bitmap.GetBuffer() + static_cast<size_t>(y) * bitmap.GetPitch();
        if (bytes == 0) {
            std::memset(row, (fill & 1) ? 0xFF : 0, bitmap.GetPitch());
            continue;
        }
        for (int x = 0; x < width; x++) {
            std::memcpy(row + x * bytes, &fill, bytes);
        }
    }
    // The separate alpha plane starts at zero whatever the fill value is.
    if (CKV_DIBitmap* mask = bitmap.GetAlphaMask()) {
        std::memset(mask->GetBuffer(), 0, static_cast<size_t>(mask->GetPitch()) * mask->GetHeight());
    }
    return true;
}

// Creating a directory that already exists is no error, so each save can call this and no test
// needs a setup step.
inline std::string ArtefactDir() {
    std::string dir = KV_TEST_ARTEFACT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

// Saves 8-bit coverage rows as a gray PNG.
inline void SaveCoverage(const std::string& name, const std::vector<uint8_t>& pixels, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Inverted so that shapes appear dark on white: full coverage 255 becomes 0, and 64
            // becomes 191.
            uint8_t v = static_cast<uint8_t>(255 - pixels[static_cast<size_t>(y) * width + x]);
            uint8_t* p = data + y * stride + x * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    // cairo must be told that the pixels were written behind its back before it uses the surface
    // again.
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, (ArtefactDir() + "/" + name + ".png").c_str());
    cairo_surface_destroy(surface);
}

// Saves a 24- or 32-bit B, G, R bitmap as a PNG.
inline void SaveBitmap(const std::string& name, const CKV_DIBitmap& bitmap) {
    int width = bitmap.GetWidth(), height = bitmap.GetHeight(), bytes = bitmap.GetBPP() / 8;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Only the three colour bytes are taken, so the fourth byte of a 32-bit pixel does not
            // reach the picture. Fewer than three bytes per pixel would mix neighbouring pixels.
            std::memcpy(data + y * stride + x * 4, bitmap.ScanlineAt(y) + x * bytes, 3);
            data[y * stride + x * 4 + 3] = 255;
        }
    }
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, (ArtefactDir() + "/" + name + ".png").c_str());
    cairo_surface_destroy(surface);
}

// Coverage of a fill or stroke drawn by the rasterizing driver into an 8-bit mask: an opaque
// colour on a mask bitmap writes the coverage itself.
inline std::vector<uint8_t> DriverCoverage(int width, int height, const std::vector<KV_PathPoint>& points,
                                           const CKV_AffineMatrix* matrix, int fillMode,
                                           const CKV_StrokeStyle* stroke) {
    CKV_DIBitmap mask;
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    if (!MakeBitmap(mask, width, height, KV_DIB_8bppMask, 0)) {
        // If the bitmap cannot be created, the result is all zeros, the same as an empty drawing.
        return out;
    }
    CKV_BitmapDevice device;
    device.Attach(&mask, 0, 0, nullptr, 0);
    CKV_PathPoints path = KV_TestPath(points);
    // Either the fill or the stroke colour is opaque and the other is 0, so a call measures one of
    // the two. The fill mode is passed only for fills.
    device.GetDeviceDriver()->RenderPath(&path, matrix, stroke, stroke ? 0 : 0xFF000000u,
                                         stroke ? 0xFF000000u : 0, stroke ? 0 : fillMode, 0, nullptr);
    for (int y = 0; y < height; y++) {
        // Copied row by row because the bitmap's pitch may exceed the width; the result is packed,
        // as Compare and SaveCoverage expect.
        std::memcpy(out.data() + static_cast<size_t>(y) * width, mask.ScanlineAt(y), width);
    }
    return out;
}

// The same through cairo's image backend (A8).
inline std::vector<uint8_t> CairoCoverage(int width, int height, const std::vector<KV_PathPoint>& points,
                                          const CKV_AffineMatrix* matrix, int fillMode,
                                          const CKV_StrokeStyle* stroke, const std::vector<double>& dashes = {}) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    if (matrix) {
        cairo_matrix_t m;
        cairo_matrix_init(&m, matrix->a, matrix->b, matrix->c, matrix->d, matrix->e, matrix->f);
        cairo_set_matrix(cr, &m);
    }
    AddToCairo(cr, points);
    // The path is already held in device space, so resetting the matrix does not move it.
    cairo_identity_matrix(cr);
    if (stroke) {
        // cairo applies the matrix in force at stroke time to the pen and the dashes, so it is set
        // again here. With a scale of 30, a width of 0.2 is drawn 6 pixels wide, and a skew
        // distorts the pen too.
        if (matrix) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, matrix->a, matrix->b, matrix->c, matrix->d, matrix->e, matrix->f);
            cairo_set_matrix(cr, &m);
        }
        cairo_set_line_width(cr, stroke->m_LineWidth);
        cairo_set_line_cap(cr, stroke->m_LineCap == 1   ? CAIRO_LINE_CAP_ROUND
                               : stroke->m_LineCap == 2 ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, stroke->m_LineJoin == 1   ? CAIRO_LINE_JOIN_ROUND
                                : stroke->m_LineJoin == 2 ? CAIRO_LINE_JOIN_BEVEL
                                                          : CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, stroke->m_MiterLimit);
        // The pattern comes from the argument and only the phase from the style: a dashed style
        // passed without this argument is stroked solid.
        if (!dashes.empty()) {
            cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), stroke->m_DashPhase);
        }
        cairo_stroke(cr);
    } else {
        // Only the low two bits choose the rule: 2 is winding, anything else even-odd.
        cairo_set_fill_rule(cr, (fillMode & 3) == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        // A new cairo context paints in opaque black onto a cleared surface, so the A8 bytes are
        // the coverage itself.
        cairo_fill(cr);
    }
    cairo_surface_flush(surface);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        std::memcpy(out.data() + static_cast<size_t>(y) * width, data + y * stride, width);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

// Largest per-pixel difference and the relative difference of the totals.
struct Difference {
    int maxPixel = 0;
    // A fraction, not a percentage: sums of 1010 against 1000 give 0.01.
    double total = 0;
    size_t over = 0;  // pixels beyond a given bound
    double theirs = 0;  // their total
};

// Both arrays must have the same size, as the loop runs over the first. With the default bound no
// pixel can count as over, since 255 is the largest possible difference.
inline Difference Compare(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, int bound = 255) {
    Difference diff;
    double sumOurs = 0, sumTheirs = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        int d = std::abs(ours[i] - theirs[i]);
        diff.maxPixel = std::max(diff.maxPixel, d);
        // Strictly greater: with a bound of 32, a difference of 32 is not counted and 33 is.
        diff.over += d > bound;
        sumOurs += ours[i];
        sumTheirs += theirs[i];
    }
    diff.theirs = sumTheirs;
    // An empty reference would divide by zero, so it gives 1 if ours drew anything and 0 if both
    // are empty.
    diff.total = sumTheirs > 0 ? std::fabs(sumOurs - sumTheirs) / sumTheirs : (sumOurs > 0 ? 1 : 0);
    return diff;
}

}  // namespace raster

#endif
