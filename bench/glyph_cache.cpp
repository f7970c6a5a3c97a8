// Glyph bitmaps of a 1,000-glyph run at 12 pixels per em in gray from a warm glyph cache,
// against the font engine loading and rendering the same glyphs at the same matrix.
#include "glyph_text.h"
#include "kv_bench_peer.h"
#include "kvge/kv_ge_module.h"

#include FT_FREETYPE_H

namespace {

// Times two closures over the same glyph run: one fetches gray bitmaps from a face cache that an
// untimed pass has already filled, the other has FreeType load and render each outline again. Both
// go to KV_BenchAgainstPeer for comparison. The table and the peer face live in an inner scope, so
// they are gone before text, which owns the bytes the peer face reads.
void GlyphBitmaps(benchmark::State& state) {
    KV_BenchText text(state);
    if (!text.Ready()) {
        return;
    }
    CKV_Typeface& typeface = text.typeface;
    const std::vector<KV_TextGlyphPos>& glyphs = text.glyphs;
    {
        CKV_GlyphCacheTable table;
        CKV_FaceGlyphCache* cache = table.GetFaceCache(&typeface);
        const CKV_AffineMatrix matrix(kBenchFontSize, 0, 0, kBenchFontSize, 0, 0);
        auto ours = [&] {
            const auto start = std::chrono::steady_clock::now();
            for (const KV_TextGlyphPos& pos : glyphs) {
                benchmark::DoNotOptimize(cache->GetGlyphBitmap(&typeface, pos.m_GlyphIndex, matrix, 0, KV_GLYPH_GRAY));
            }
            return KV_BenchSeconds(start);
        };
        ours();  // warms the cache

        KV_BenchPeerFace peer(text.font);
        FT_Face face = peer.face;
        FT_Set_Pixel_Sizes(face, 64, 64);
        // The face is sized at 64 pixels per em and this matrix shrinks it to 12: 12 / 64 * 65536
        // = 12288 in 16.16 fixed point.
        FT_Matrix scale = {static_cast<FT_Fixed>(kBenchFontSize / 64 * 65536), 0, 0,
                           static_cast<FT_Fixed>(kBenchFontSize / 64 * 65536)};
        FT_Set_Transform(face, &scale, nullptr);
        auto freetype = [&] {
            const auto start = std::chrono::steady_clock::now();
            for (const KV_TextGlyphPos& pos : glyphs) {
                // FT_LOAD_NO_BITMAP forces an outline, since the transform cannot act on embedded
                // bitmaps.
                if (FT_Load_Glyph(face, pos.m_GlyphIndex, FT_LOAD_NO_BITMAP) == 0) {
                    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
                    benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
                }
            }
            return KV_BenchSeconds(start);
        };
        KV_BenchAgainstPeer(state, "freetype", ours, freetype);
        table.DeleteAll();
    }
}

}  // namespace

BENCHMARK(GlyphBitmaps)->UseManualTime()->Unit(benchmark::kMicrosecond);
