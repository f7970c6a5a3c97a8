// A 1,000-glyph paragraph drawn as one glyph run in gray onto a 32-bit bitmap device from a
// warm glyph cache, against cairo showing the same glyphs of a cairo-ft font of the same file
// and size on an RGB24 image surface of the same size.
#include "glyph_text.h"
#include "kv_bench_peer.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_render_device.h"

#include <cairo-ft.h>

namespace {

void GlyphRun(benchmark::State& state) {
    KV_BenchText text(state);
    if (!text.Ready()) {
        return;
    }
    CKV_Typeface& typeface = text.typeface;
    const std::vector<KV_TextGlyphPos>& glyphs = text.glyphs;
    {
        CKV_DIBitmap bitmap;
        bitmap.Create(kBenchPageWidth, kBenchPageHeight, KV_DIB_Rgb32);
        bitmap.FillColor(0xFFFFFFFF);
        CKV_BitmapDevice device;
        device.Attach(&bitmap, 0, 0, nullptr, 0);
        const CKV_AffineMatrix matrix(1, 0, 0, -1, 0, kBenchPageHeight);
        auto ours = [&] {
            const auto start = std::chrono::steady_clock::now();
            device.DrawGlyphRun(static_cast<int>(glyphs.size()), glyphs.data(), &typeface, nullptr, kBenchFontSize,
                                &matrix, 0xFF000000, 0, 0, nullptr);
            return KV_BenchSeconds(start);
        };
        ours();  // warms the cache

        KV_BenchPeerFace peer(text.font);
        FT_Face face = peer.face;
        cairo_font_face_t* cairoFont = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_BITMAP);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kBenchPageWidth, kBenchPageHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr, options);
        cairo_set_font_face(cr, cairoFont);
        cairo_set_font_size(cr, kBenchFontSize);
        std::vector<cairo_glyph_t> cairoGlyphs;
        for (const KV_TextGlyphPos& pos : glyphs) {
            cairoGlyphs.push_back({pos.m_GlyphIndex, pos.m_OriginX, kBenchPageHeight - pos.m_OriginY});
        }
        auto cairo = [&] {
            const auto start = std::chrono::steady_clock::now();
            cairo_show_glyphs(cr, cairoGlyphs.data(), static_cast<int>(cairoGlyphs.size()));
            cairo_surface_flush(surface);
            return KV_BenchSeconds(start);
        };
        cairo();  // warms cairo's glyph cache
        KV_BenchAgainstPeer(state, "cairo", ours, cairo);
        cairo_font_options_destroy(options);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        cairo_font_face_destroy(cairoFont);
    }
}

}  // namespace

BENCHMARK(GlyphRun)->UseManualTime()->Unit(benchmark::kMicrosecond);
