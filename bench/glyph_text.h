// The paragraph the glyph benchmarks draw: 1,000 glyphs of Liberation Serif at 12 pixels per
// em, set in lines of a 640 x 240 page.
#ifndef BENCH_GLYPH_TEXT_H
#define BENCH_GLYPH_TEXT_H

#include "kvge/kv_ge_module.h"
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_typeface.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

constexpr float kBenchFontSize = 12;
constexpr int kBenchPageWidth = 640, kBenchPageHeight = 240;
inline const char kBenchFontFile[] = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

inline double KV_BenchSeconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline std::vector<uint8_t> KV_BenchFontBytes() {
    std::ifstream in(kBenchFontFile, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 1,000 positioned glyphs of running text (spaces included) in text space, y up from the
// page's bottom, each line 16 units below the last.
inline std::vector<KV_TextGlyphPos> KV_BenchParagraph(CKV_Typeface& typeface) {
    const std::string words =
        "Confidential draft for internal review only; do not copy, forward or print without the "
        "written consent of the document owner. Every page carries the name of its reader, the "
        "date and the time it was opened. ";
    std::vector<KV_TextGlyphPos> glyphs;
    float x = 4, y = kBenchPageHeight - 14;
    for (size_t i = 0; glyphs.size() < 1000; ++i) {
        const unsigned char c = static_cast<unsigned char>(words[i % words.size()]);
        KV_TextGlyphPos pos;
        pos.m_GlyphIndex = FT_Get_Char_Index(typeface.GetFace(), c);
        const float advance = static_cast<float>(typeface.GlyphAdvance(pos.m_GlyphIndex)) * kBenchFontSize / 1000;
        if (x + advance > kBenchPageWidth - 4) {
            x = 4;
            y -= 16;
        }
        pos.m_OriginX = x;
        pos.m_OriginY = y;
        glyphs.push_back(pos);
        x += advance;
    }
    return glyphs;
}

// The graphics module, the font's bytes, its typeface and the paragraph's glyphs for one
// benchmark; the state is told when the font cannot be had. The peer opens the same bytes.
struct KV_BenchText {
    explicit KV_BenchText(benchmark::State& state) {
        CKV_GraphicsModule::Create();
        font = KV_BenchFontBytes();
        if (!typeface.OpenFromMemory(font.data(), static_cast<uint32_t>(font.size()))) {
            state.SkipWithError("no font");
            return;
        }
        glyphs = KV_BenchParagraph(typeface);
    }
    ~KV_BenchText() {
        typeface.OpenFromMemory(nullptr, 0);  // the face goes before the font engine
        CKV_GraphicsModule::Destroy();
    }
    KV_BenchText(const KV_BenchText&) = delete;
    KV_BenchText& operator=(const KV_BenchText&) = delete;

    bool Ready() const { return typeface.GetFace() != nullptr; }

    std::vector<uint8_t> font;
    CKV_Typeface typeface;
    std::vector<KV_TextGlyphPos> glyphs;
};

// The peer's own font engine and face, opened from the same bytes; both go when it does.
struct KV_BenchPeerFace {
    explicit KV_BenchPeerFace(const std::vector<uint8_t>& font) {
        FT_Init_FreeType(&library);
        FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face);
    }
    ~KV_BenchPeerFace() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    KV_BenchPeerFace(const KV_BenchPeerFace&) = delete;
    KV_BenchPeerFace& operator=(const KV_BenchPeerFace&) = delete;

    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

#endif
