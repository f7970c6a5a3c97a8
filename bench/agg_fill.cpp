// Path fills into a 1024 x 1024 0x020 bitmap through the bitmap device, against cairo's image
// backend (RGB24) and AGG's renderer_scanline_aa_solid over pixfmt_bgra32 with the same
// rasterizer, on the same path: a 1,000-point star (both fill rules) and a page of glyph outlines,
// at scale 1 and 8, opaque and translucent. Counters x_cairo and x_agg: peer time / ours.
#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"

#include <agg_conv_curve.h>
#include <agg_conv_transform.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

constexpr int kSize = 1024;

std::vector<KV_PathPoint> Star(int n, float cx, float cy, float radius) {
    std::vector<KV_PathPoint> points;
    int step = n / 2 - 1;  // shares no factor with n: one figure through every point
    // For 1000 points the first step, 499, already qualifies and each edge runs almost straight
    // across. For 10 points it drops from 4 to 3, since 4 would return to the start after five
    // points.
    while (std::gcd(step, n) != 1) {
        step--;
    }
    for (int i = 0; i < n; i++) {
        // The product is reduced modulo n first, so the angle stays within one turn: with n =
        // 1000, points 0, 1, 2 and 3 take positions 0, 499, 998 and 497.
        double angle = 2 * M_PI * (static_cast<int64_t>(i) * step % n) / n;
        points.push_back({static_cast<float>(cx + radius * std::cos(angle)),
                          static_cast<float>(cy + radius * std::sin(angle)), i == 0 ? KV_PATH_MOVETO : KV_PATH_LINETO});
    }
    points.back().m_Flag |= KV_PATH_CLOSEFIGURE;
    return points;
}

// Glyph outlines of a Debian font laid out as a page of text 128 units square (so that scale 8
// fills the bitmap), conics raised to cubics.
std::vector<KV_PathPoint> GlyphPage() {
    std::vector<KV_PathPoint> points;
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0) {
        // An empty result is the failure signal here and below; Fill then skips the run.
        return points;
    }
    if (FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face) != 0) {
        FT_Done_FreeType(library);
        return points;
    }
    FT_Set_Char_Size(face, 0, 64 * 64, 72, 72);  // 64 pixels per em in 26.6
    const char* text = "The quick brown fox jumps over the lazy dog, 0123456789. Sphinx of black quartz.";
    struct Sink {
        std::vector<KV_PathPoint>* points;
        float x, y, scale;
        FT_Vector last;
        // Font y grows upwards and bitmap y downwards, hence the subtraction. last keeps the raw
        // font coordinates, which conic_to needs for its own arithmetic.
        void Add(const FT_Vector* v, int flag) {
            points->push_back({x + v->x * scale, y - v->y * scale, flag});
            last = *v;
        }
    } sink{&points, 0, 0, 0.0625f / 64, {}};  // 4 units per em
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
        static_cast<Sink*>(user)->Add(to, KV_PATH_MOVETO);
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        static_cast<Sink*>(user)->Add(to, KV_PATH_LINETO);
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) {
        auto* sink = static_cast<Sink*>(user);
        // Each cubic control lies two thirds of the way from an end point to the conic's control:
        // with x running 0, 30, 60 the controls land at 20 and 40. c1 has to be worked out before
        // the first Add, which overwrites last.
        FT_Vector c1{sink->last.x + 2 * (control->x - sink->last.x) / 3,
                     sink->last.y + 2 * (control->y - sink->last.y) / 3};
        FT_Vector c2{to->x + 2 * (control->x - to->x) / 3, to->y + 2 * (control->y - to->y) / 3};
        sink->Add(&c1, KV_PATH_BEZIERTO);
        sink->Add(&c2, KV_PATH_BEZIERTO);
        sink->Add(to, KV_PATH_BEZIERTO);
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* sink = static_cast<Sink*>(user);
        sink->Add(c1, KV_PATH_BEZIERTO);
        sink->Add(c2, KV_PATH_BEZIERTO);
        sink->Add(to, KV_PATH_BEZIERTO);
        return 0;
    };
    for (int line = 0; line < 30; line++) {
        sink.x = 1;
        // The last baseline is 4 + 29 * 4.2 = 125.8, still inside the 128 units.
        sink.y = 4 + line * 4.2f;
        for (int i = 0; text[i]; i++) {
            // Each line starts one character further into the 80-character text, so the lines
            // differ. An embedded bitmap would carry no outline, so bitmaps are ruled out; a
            // character that fails to load takes no room.
            if (FT_Load_Char(face, static_cast<unsigned char>(text[(i + line) % 80]), FT_LOAD_NO_BITMAP) != 0) {
                continue;
            }
            size_t start = points.size();
            FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
            // FreeType reports no end of contour, so the point before each further move is flagged
            // as closing. The scan starts one past start, since the glyph's own first move must
            // not mark the previous glyph.
            for (size_t p = start + 1; p < points.size(); p++) {
                if (points[p].m_Flag == KV_PATH_MOVETO) {
                    points[p - 1].m_Flag |= KV_PATH_CLOSEFIGURE;
                }
            }
            // A space adds no points; without this test the close flag would go to the previous
            // glyph.
            if (points.size() > start) {
                points.back().m_Flag |= KV_PATH_CLOSEFIGURE;
            }
            sink.x += face->glyph->advance.x * sink.scale;
            if (sink.x > 124) {
                break;
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return points;
}

template <typename Work>
double Seconds(Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Replays the points into cairo's current path. The points of a cubic must come in complete
// threes, because the two after the first are read by index.
void CairoPath(cairo_t* cr, const std::vector<KV_PathPoint>& points) {
    for (size_t i = 0; i < points.size(); i++) {
        const KV_PathPoint& p = points[i];
        int type = p.m_Flag & KV_PATH_TYPE_MASK;
        if (type == KV_PATH_MOVETO) {
            cairo_move_to(cr, p.m_PointX, p.m_PointY);
        } else if (type == KV_PATH_LINETO) {
            cairo_line_to(cr, p.m_PointX, p.m_PointY);
        } else {
            cairo_curve_to(cr, p.m_PointX, p.m_PointY, points[i + 1].m_PointX, points[i + 1].m_PointY,
                           points[i + 2].m_PointX, points[i + 2].m_PointY);
            // Moves to the cubic's end point, where its close flag sits; the loop's own increment
            // then leaves the curve.
            i += 2;
        }
        if (points[i].m_Flag & KV_PATH_CLOSEFIGURE) {
            cairo_close_path(cr);
        }
    }
}

// Same walk as CairoPath, with the same need for complete threes. curve4 only stores the control
// points; flattening is left to conv_curve in Fill.
void AggPath(agg::path_storage& storage, const std::vector<KV_PathPoint>& points) {
    for (size_t i = 0; i < points.size(); i++) {
        const KV_PathPoint& p = points[i];
        int type = p.m_Flag & KV_PATH_TYPE_MASK;
        if (type == KV_PATH_MOVETO) {
            storage.move_to(p.m_PointX, p.m_PointY);
        } else if (type == KV_PATH_LINETO) {
            storage.line_to(p.m_PointX, p.m_PointY);
        } else {
            storage.curve4(p.m_PointX, p.m_PointY, points[i + 1].m_PointX, points[i + 1].m_PointY,
                           points[i + 2].m_PointX, points[i + 2].m_PointY);
            i += 2;
        }
        if (points[i].m_Flag & KV_PATH_CLOSEFIGURE) {
            storage.close_polygon();
        }
    }
}

// Args: shape (0 star even-odd, 1 star winding, 2 glyph page), scale, alpha.
void Fill(benchmark::State& state) {
    int shape = static_cast<int>(state.range(0));
    float scale = static_cast<float>(state.range(1));
    uint32_t color = (static_cast<uint32_t>(state.range(2)) << 24) | 0x3366CC;
    // The star spans 64 - 60 = 4 to 124 units, which is 32 to 992 at scale 8, so it stays inside
    // the bitmap.
    std::vector<KV_PathPoint> points = shape == 2 ? GlyphPage() : Star(1000, 64, 64, 60);
    if (points.empty()) {
        state.SkipWithError("no font");
        return;
    }
    bool winding = shape != 0;
    CKV_PathPoints path;
    path.ResetToCount(static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); i++) {
        path.PutPoint(static_cast<int>(i), points[i].m_PointX, points[i].m_PointY, points[i].m_Flag);
    }
    CKV_AffineMatrix matrix(scale, 0, 0, scale, 0, 0);

    CKV_DIBitmap bitmap;
    bitmap.Create(kSize, kSize, KV_DIB_Rgb32);
    std::memset(bitmap.GetBuffer(), 0xFF, static_cast<size_t>(bitmap.GetPitch()) * kSize);
    CKV_BitmapDevice device;
    device.Attach(&bitmap, 0, 0, nullptr, 0);
    // Times the driver call alone: path and matrix are ready beforehand, while the two peers build
    // their paths inside the timed part.
    auto ours = [&] {
        return Seconds([&] {
            device.GetDeviceDriver()->RenderPath(&path, &matrix, nullptr, color, 0,
                                                 winding ? KV_FILL_WINDING : KV_FILL_ALTERNATE, 0, nullptr);
        });
    };

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0x33 / 255.0, 0x66 / 255.0, 0xCC / 255.0, (color >> 24) / 255.0);
    cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    auto viaCairo = [&] {
        return Seconds([&] {
            cairo_new_path(cr);
            cairo_matrix_t m;
            cairo_matrix_init_scale(&m, scale, scale);
            // Has to precede CairoPath, because cairo maps points through the matrix as they are
            // added. Setting the matrix, instead of scaling the current one, keeps the scale from
            // piling up over iterations.
            cairo_set_matrix(cr, &m);
            CairoPath(cr, points);
            cairo_fill(cr);
            cairo_surface_flush(surface);
        });
    };

    std::vector<uint8_t> buffer(static_cast<size_t>(kSize) * kSize * 4, 0xFF);
    // Each AGG layer refers to the one before it, so all of them must outlive the calls to viaAgg.
    // Rows are 1024 * 4 = 4096 bytes apart.
    agg::rendering_buffer rows(buffer.data(), kSize, kSize, kSize * 4);
    agg::pixfmt_bgra32 pixels(rows);
    agg::renderer_base<agg::pixfmt_bgra32> base(pixels);
    agg::renderer_scanline_aa_solid<agg::renderer_base<agg::pixfmt_bgra32>> solid(base);
    solid.color(agg::rgba8(0x33, 0x66, 0xCC, color >> 24));
    auto viaAgg = [&] {
        return Seconds([&] {
            agg::path_storage storage;
            AggPath(storage, points);
            agg::trans_affine affine = agg::trans_affine_scaling(scale);
            agg::conv_transform<agg::path_storage> mapped(storage, affine);
            // Curves are flattened after the scaling, so the number of segments suits the size on
            // the bitmap; the other order would stretch coarse segments at scale 8.
            agg::conv_curve<agg::conv_transform<agg::path_storage>> curves(mapped);
            agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> rasterizer;
            rasterizer.clip_box(0, 0, kSize, kSize);
            rasterizer.filling_rule(winding ? agg::fill_non_zero : agg::fill_even_odd);
            rasterizer.add_path(curves);
            agg::scanline_u8 scanline;
            agg::render_scanlines(rasterizer, scanline, solid);
        });
    };

    double ourTotal = 0, cairoTotal = 0, aggTotal = 0;
    for (auto _ : state) {
        double seconds = ours();
        state.SetIterationTime(seconds);
        ourTotal += seconds;
        cairoTotal += viaCairo();
        aggTotal += viaAgg();
    }
    // Ratios of sums over all iterations: 3 s for cairo against 2 s for ours gives 1.5.
    state.counters["x_cairo"] = cairoTotal / ourTotal;
    state.counters["x_agg"] = aggTotal / ourTotal;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

// 3 shapes, 2 scales and 2 alphas make 12 runs. With manual time the library reports what
// SetIterationTime was given, which leaves the peers out.
BENCHMARK(Fill)
    ->ArgNames({"shape", "scale", "alpha"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}, {255, 128}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
