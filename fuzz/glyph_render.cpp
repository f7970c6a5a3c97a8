// Any bytes as an embedded font program: the typeface opened from memory, the advances,
// outlines and bitmaps of its first glyphs in every render mode, and runs of them drawn as
// outlines and as glyph bitmaps onto a small bitmap device. The last input byte picks a
// substitution record (shear, emboldening) and far-out matrices.
#include "kvge/kv_dib.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvge/kv_typeface.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Opens the input as a typeface, asks its glyph cache for the outline and bitmaps of up to six
// glyphs, and gathers those glyphs into one run that DrawRuns paints at two sizes. The direct
// queries and the drawing share one cache table. The run aborts when an outline's count and points
// disagree or a bitmap exceeds the size limits; null results are accepted. The graphics module is
// created once, during static initialisation, before any input arrives.
const bool kModule = [] {
    CKV_GraphicsModule::Create();
    return true;
}();

void DrawRuns(CKV_Typeface& typeface, CKV_GlyphCacheTable& table, const std::vector<KV_TextGlyphPos>& glyphs,
              float size) {
    CKV_DIBitmap bitmap;
    if (!bitmap.Create(64, 24, KV_DIB_Rgb)) {
        return;
    }
    bitmap.FillColor(0xFFFFFFFF);
    CKV_BitmapDevice device;
    if (!device.Attach(&bitmap, 0, 0, nullptr, 0)) {
        return;
    }
    // Flips the y axis, with the baseline at device row 18: a point 10 above the baseline lands on
    // row 18 - 10 = 8.
    const CKV_AffineMatrix matrix(1, 0, 0, -1, 0, 18);
    const int count = static_cast<int>(glyphs.size());
    for (int flags : {0, int{KV_TEXT_LCD}, KV_TEXT_LCD | KV_TEXT_BGR_PANEL}) {
        device.DrawGlyphRun(count, glyphs.data(), &typeface, &table, size, &matrix, 0xFF000000, flags, 0, nullptr);
    }
    CKV_PathPoints clip;
    device.DrawGlyphOutlines(count, glyphs.data(), &typeface, &table, size, &matrix, nullptr, nullptr, 0xFF000000, 0,
                             &clip, 0, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20) || !kModule) {
        return 0;
    }
    // The face reads a copy of exactly the input's size, so that a read past it is caught.
    std::vector<uint8_t> font(data, data + size);
    // This byte stays part of the font as well. For 0x53 (83): bit 0 adds a substitution with
    // angle -(83 % 50) = -33, bit 1 gives weight 700, bit 4 makes the far matrix 1e9 and bit 6
    // draws the second run at size 60.
    const uint8_t pick = data[size - 1];
    CKV_GlyphCacheTable table;
    {
        CKV_Typeface typeface;
        if (!typeface.OpenFromMemory(font.data(), static_cast<uint32_t>(font.size()))) {
            return 0;
        }
        if (pick & 1) {
            typeface.m_pSubstitute = new CKV_FontSubstitute;
            typeface.m_pSubstitute->m_ItalicAngle = -static_cast<int>(pick % 50);
            typeface.m_pSubstitute->m_Weight = (pick & 2) ? 700 : 1500;
            typeface.m_pSubstitute->m_Charset = (pick & 4) ? 128 : 0;
            typeface.m_bVertical = (pick >> 3) & 1;
        }
        CKV_FaceGlyphCache* cache = table.GetFaceCache(&typeface);
        if (!cache) {
            return 0;
        }
        const float far = (pick & 0x10) ? 1e9f : (pick & 0x20) ? NAN : 0.5f;
        const CKV_AffineMatrix matrices[] = {{12, 0, 0, 12, 0, 0}, {7.5f, 2, -3, 9, 0, 0}, {far, 0, 1, far, 0, 0}};
        const long glyphCount = typeface.GetFace()->num_glyphs;
        std::vector<KV_TextGlyphPos> glyphs;
        float x = 1.5f;
        // The + 1 lets the loop ask for one index past the last glyph: a font of 3 glyphs is
        // queried for 0 to 3.
        for (uint32_t glyph = 0; glyph < 6 && glyph < static_cast<uint32_t>(glyphCount) + 1; ++glyph) {
            const int advance = typeface.GlyphAdvance(glyph);
            const CKV_PathPoints* path = cache->GetGlyphPath(&typeface, glyph, advance);
            if (path && (path->GetPointCount() < 0 || (path->GetPointCount() > 0 && !path->GetPoints()))) {
                std::abort();
            }
            for (const CKV_AffineMatrix& m : matrices) {
                for (int mode : {KV_GLYPH_GRAY, KV_GLYPH_MONO, KV_GLYPH_LCD}) {
                    const KV_GlyphBitmap* bitmap = cache->GetGlyphBitmap(&typeface, glyph, m, advance, mode);
                    if (bitmap && (bitmap->m_Bitmap.GetWidth() > 3 * 2048 || bitmap->m_Bitmap.GetHeight() > 2048)) {
                        std::abort();
                    }
                }
            }
            KV_TextGlyphPos pos;
            pos.m_GlyphIndex = glyph;
            pos.m_OriginX = x;
            pos.m_GlyphWidth = static_cast<uint32_t>(advance);
            glyphs.push_back(pos);
            // Advances count as thousandths of the size, 12: 500 moves the pen by 6, from 1.5 to
            // 7.5. The remainder keeps each step under 24, and a negative advance moves the pen
            // back.
            x += static_cast<float>(advance % 2000) * 12 / 1000;
        }
        DrawRuns(typeface, table, glyphs, 12);
        DrawRuns(typeface, table, glyphs, (pick & 0x40) ? 60 : 3);
    }
    return 0;
}
