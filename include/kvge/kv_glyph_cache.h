// Glyph outlines and coverage bitmaps of typefaces, cached per face, and the positioned glyph
// record the text drawing takes.
#ifndef KVGE_KV_GLYPH_CACHE_H
#define KVGE_KV_GLYPH_CACHE_H

#include "kvcrt/kv_basic.h"
#include "kvge/kv_dib.h"

#include <ft2build.h>
#include FT_FREETYPE_H

class CKV_PathPoints;
class CKV_Typeface;

// One positioned glyph of a run.
struct KV_TextGlyphPos {
    // Index in the typeface's face; 0xFFFFFFFF draws nothing.
    uint32_t m_GlyphIndex = 0;
    // The glyph origin in text space.
    float m_OriginX = 0;
    float m_OriginY = 0;
    // The advance the PDF font prescribes, in thousandths of an em; a variable substitute
    // fits its width axis to it.
    uint32_t m_GlyphWidth = 0;
    // 1 when the adjust matrix applies: a 2 x 2 matrix applied to the glyph before the font
    // size (glyphs turned or scaled one by one, as in vertical writing).
    int m_bHasAdjust = 0;
    float m_AdjustA = 1;
    float m_AdjustB = 0;
    float m_AdjustC = 0;
    float m_AdjustD = 1;
};

// Render modes of the glyph bitmaps (the font engine's numbers).
enum KV_GlyphRenderMode : int {
    KV_GLYPH_GRAY = 0,  // 8-bit coverage
    KV_GLYPH_MONO = 2,  // 1 bit per pixel
    KV_GLYPH_LCD = 3,   // three 8-bit coverage values per pixel
};

// A glyph's coverage, placed relative to the glyph origin.
struct KV_GlyphBitmap : public CKV_Object {
    // Rows from the origin up to the first row (positive upwards).
    int m_Top = 0;
    // Columns from the origin to the first column.
    int m_Left = 0;
    // 0x101 in mono mode, else 0x108; three times the glyph's width in LCD mode.
    CKV_DIBitmap m_Bitmap;
};

// A size key: up to nine ints one after the other in native order.
struct KV_GlyphKey {
    static constexpr int kMaxInts = 9;
    uint8_t m_Bytes[4 * kMaxInts];
    int m_Length = 0;

    CKV_BStringView View() const { return CKV_BStringView(m_Bytes, m_Length); }
};

// The glyph outlines and glyph bitmaps of one face (or of the typefaces without one).
class CKV_FaceGlyphCache : public CKV_Object {
public:
    explicit CKV_FaceGlyphCache(FT_Face face);
    ~CKV_FaceGlyphCache();
    CKV_FaceGlyphCache(const CKV_FaceGlyphCache&) = delete;
    CKV_FaceGlyphCache& operator=(const CKV_FaceGlyphCache&) = delete;

    // The outline in em units (y up), or null; the cache keeps it. width is the target
    // advance in thousandths of an em (0 none).
    const CKV_PathPoints* GetGlyphPath(CKV_Typeface* typeface, uint32_t glyph, int width);
    // The coverage at the matrix (glyph space with the font size to device pixels, y up), or
    // null; the cache keeps it.
    const KV_GlyphBitmap* GetGlyphBitmap(CKV_Typeface* typeface, uint32_t glyph, const CKV_AffineMatrix& matrix,
                                         int width, int renderMode);

    CKV_Lock m_Lock;
    FT_Face m_Face;
    // Size key -> glyph map (CKV_PtrMap of glyph index -> KV_GlyphBitmap).
    CKV_StringMap m_SizeMap;
    // Path key -> CKV_PathPoints; a glyph without an outline is kept as null.
    CKV_PtrMap m_PathMap;

private:
    // The glyph map of the size key asked for last, or null.
    CKV_PtrMap* m_pLastGlyphs = nullptr;
    KV_GlyphKey m_LastSizeKey;

    // The glyph map of the size key, made on first use; null when it cannot be made.
    CKV_PtrMap* GlyphMap(CKV_BStringView sizeKey);
    // The glyph's bitmap in the size's glyph map, rendered and stored when missing.
    const KV_GlyphBitmap* LookUpGlyphBitmap(CKV_Typeface* typeface, const CKV_AffineMatrix& matrix, CKV_PtrMap* glyphs,
                                            uint32_t glyph, int width, int renderMode);
    KV_GlyphBitmap* RenderGlyph(CKV_Typeface* typeface, uint32_t glyph, const CKV_AffineMatrix& matrix, int width,
                                int renderMode);
};

// The face glyph caches of a set of typefaces: the graphics module's, or one per document.
class CKV_GlyphCacheTable : public CKV_Object {
public:
    CKV_GlyphCacheTable() : m_FaceMap(10), m_FacelessMap(10) {}
    ~CKV_GlyphCacheTable();
    CKV_GlyphCacheTable(const CKV_GlyphCacheTable&) = delete;
    CKV_GlyphCacheTable& operator=(const CKV_GlyphCacheTable&) = delete;

    // The cache of the typeface's face (or of its face-less key), made on first use; null
    // when it cannot be made.
    CKV_FaceGlyphCache* GetFaceCache(CKV_Typeface* typeface);
    // Deletes every face cache.
    void DeleteAll();
    // Deletes the cache of a face about to be closed, so that a face opened later at the same
    // address finds none of its glyphs.
    void DropFace(FT_Face face);

    CKV_Lock m_Lock;
    // Font engine face -> face glyph cache.
    CKV_PtrMap m_FaceMap;
    // Substitute face handle -> face glyph cache, for typefaces without a face.
    CKV_PtrMap m_FacelessMap;
};

// Where one glyph of a run goes on the device, for the length of one drawing.
struct KV_GlyphPlacement {
    // Owned by the glyph cache; null for a glyph that is skipped.
    const KV_GlyphBitmap* m_pGlyph = nullptr;
    // The device pixel of the glyph origin.
    int m_DeviceX = 0;
    int m_DeviceY = 0;
    // The origin in device space before rounding.
    float m_OriginX = 0;
    float m_OriginY = 0;
};

// The union of the device rectangles of the placed glyph bitmaps (LCD bitmaps count a pixel
// per three coverage bytes); all 0 when no glyph has a bitmap.
CKV_IntRect KV_GlyphRunBox(const KV_GlyphPlacement* placements, int count, int renderMode);

// The blend weight of each LCD subpixel coverage: 255 (i / 255)^(1 / 1.1), rounded.
const uint8_t* KV_LcdGammaTable();

// Writes the n ints (at most KV_GlyphKey::kMaxInts) into the key, which becomes 4 n bytes long.
void KV_PackGlyphKey(KV_GlyphKey& key, int n, const int* values);

// Paints the ARGB colour through 8-bit glyph coverage onto an opaque 24- or 32-bit bitmap at
// (left, top), cut to the bitmap: the normal blend of CKV_DIBitmap::BlendMask, the fourth byte
// of 32-bit pixels left alone. Coverage rows are read up to their pitch, so the bytes past the
// width must be 0, as they are in the glyph bitmaps of the caches.
void KV_BlendGlyphCoverage(CKV_DIBitmap& dest, int left, int top, const CKV_DIBitmap& coverage, uint32_t argb);

// Copies rows of 8-bit coverage, stretching each glyph's range to 0-255 unless it already
// spans it (or is flat).
void KV_StretchGlyphCoverage(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch);

#endif
