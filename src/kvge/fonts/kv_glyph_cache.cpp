/*
 * Turns glyphs of FreeType faces into outlines and coverage bitmaps and keeps the results per
 * face. The table finds or makes the cache of a face; that cache answers from a map of paths, or
 * from a map of sizes holding maps of glyphs, and renders on a miss. Both renderings slant and
 * embolden substitutes through shared tables and expect a face sized at 64 pixels. What is cached
 * belongs to the cache, so pointers handed out die with it. A cache's own lock is taken before the
 * engine lock, which covers the face and its glyph slot.
 */
#include "kvge/kv_glyph_cache.h"

#include "kv_engine_lock.h"
#include "kvge/kv_path.h"
#include "kvge/kv_typeface.h"

#include FT_OUTLINE_H
#include FT_LCD_FILTER_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Hundredths of the italic shear for 0 to 29 degrees of slant to the right.
constexpr int kItalicSkew[30] = {0,  2,  3,  5,  7,  9,  11, 12, 14, 16, 18, 19, 21, 23, 25,
                                 27, 29, 31, 32, 34, 36, 38, 40, 42, 45, 47, 49, 51, 53, 55};

// Emboldening strengths by (weight - 400) / 10: outlines, bitmaps, and both forms of
// Shift-JIS substitutes.
constexpr int kBoldOutline[100] = {
    0,  3,  6,  7,  8,  9,  11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
    31, 32, 33, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 40, 40, 40, 41, 41, 41, 42, 42,
    42, 42, 43, 43, 43, 44, 44, 44, 44, 45, 45, 45, 45, 46, 46, 46, 46, 47, 47, 47, 47, 48, 48, 48, 48,
    48, 49, 49, 49, 49, 50, 50, 50, 50, 50, 51, 51, 51, 51, 51, 52, 52, 52, 52, 52, 53, 53, 53, 53, 53};
// Weight 700 has index 30 and gives 39 here against 35 in kBoldOutline. RenderGlyph divides by
// 36655 where LoadGlyphPath doubles, so at 64 pixels the two nearly agree: 65536 * 39 / 36655 = 69
// and 35 * 2 = 70, in 1/64 pixel.
constexpr int kBoldBitmap[100] = {
    0,  4,  7,  8,  9,  10, 12, 13, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 30, 31, 32, 33,
    34, 35, 36, 37, 39, 39, 40, 40, 41, 41, 41, 42, 42, 42, 43, 43, 43, 44, 44, 44, 45, 45, 45, 46, 46,
    46, 46, 43, 47, 47, 48, 48, 48, 48, 45, 50, 50, 50, 46, 51, 51, 51, 52, 52, 52, 52, 53, 53, 53, 53,
    53, 54, 54, 54, 54, 55, 55, 55, 55, 55, 56, 56, 56, 56, 56, 57, 57, 57, 57, 57, 58, 58, 58, 58, 58};
// Both renderings multiply these by 2 / 36655 of the 16.16 scale. Weight 700 gives 48, which at 64
// pixels is 48 * 131072 / 36655 = 171 units, or about 2.7 pixels.
constexpr int kBoldShiftJis[100] = {
    0,  0,  1,  2,  3,  4,  5,  7,  8,  10, 11, 13, 14, 16, 17, 19, 21, 22, 24, 26, 28, 30, 32, 33, 35,
    37, 39, 41, 43, 45, 48, 48, 48, 48, 49, 49, 49, 50, 50, 50, 50, 51, 51, 51, 51, 52, 52, 52, 52, 52,
    53, 53, 53, 53, 53, 54, 54, 54, 54, 54, 55, 55, 55, 55, 55, 56, 56, 56, 56, 56, 56, 57, 57, 57, 57,
    57, 57, 57, 58, 58, 58, 58, 58, 58, 58, 59, 59, 59, 59, 59, 59, 59, 60, 60, 60, 60, 60, 60, 60, 60};

constexpr int kShiftJisCharset = 128;
// Limit for the columns and for the rows of a rendered bitmap. LCD columns are subpixels, so an
// LCD glyph may be 682 whole pixels wide.
constexpr int kMaxGlyphBitmapSize = 2048;
// Marks a position that has no glyph; both getters of the cache answer it with null before they
// touch a map.
constexpr uint32_t kNoGlyph = 0xFFFFFFFF;

// Products of 16.16 numbers are formed in 64 bits and brought back here, because FT_Pos may be 32
// bits wide and a plain cast would wrap to a wrong sign.
FT_Pos Saturated(int64_t value) {
    return static_cast<FT_Pos>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The skew of a non-zero italic angle in hundredths; a slant to the left shears nothing.
int SkewValue(int italicAngle) {
    // Slant to the right is a negative angle, so zero and positive angles end here and the index
    // below is at least 1.
    if (italicAngle >= 0) {
        return 0;
    }
    // The cut at -30 keeps the index within the 30 entries. An angle of -12 gives 21, a shear of
    // 0.21, and steeper angles than -29 share 58.
    return italicAngle <= -30 ? 58 : kItalicSkew[-italicAngle];
}

// The emboldening table index of a substitute that emboldens, else -1.
int BoldIndex(const CKV_FontSubstitute* subst) {
    // Multiple master fonts get their weight through AdjustMultipleMaster; emboldening them as
    // well would apply the weight twice.
    if (!subst || (subst->m_SubstFlags & KV_SUBST_MULTIPLEMASTER) || subst->m_Weight <= 400) {
        return -1;
    }
    // Weights 401 to 409 give index 0, whose strength is zero, and weights from 1390 on share the
    // last entry.
    return std::min((subst->m_Weight - 400) / 10, 99);
}

bool IsMultipleMaster(const CKV_FontSubstitute* subst) {
    return subst && (subst->m_SubstFlags & KV_SUBST_MULTIPLEMASTER);
}

// The maps are keyed by pointers, so the glyph number itself travels as one; it must not be
// dereferenced.
void* GlyphKey(uint32_t glyph) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(glyph));
}

// Loads the glyph's outline under the matrix (the face's transform is left unset again); the
// face's slot, or null when the glyph cannot be loaded or is not an outline.
FT_GlyphSlot LoadOutlineGlyph(FT_Face face, uint32_t glyph, FT_Matrix& matrix, FT_Int32 flags) {
    // FreeType keeps a transform on the face for later loads, so it is unset again before the
    // error is looked at; otherwise a failed load would leave its slant and size to the next user.
    FT_Set_Transform(face, &matrix, nullptr);
    const FT_Error error = FT_Load_Glyph(face, glyph, flags);
    FT_Set_Transform(face, nullptr, nullptr);
    // The slot belongs to the face and the next load overwrites it, so callers must hold the
    // engine lock until they have copied what they need.
    FT_GlyphSlot slot = face->glyph;
    return error || slot->format != FT_GLYPH_FORMAT_OUTLINE ? nullptr : slot;
}

// Collects the points of an outline, first only counting them.
struct KV_OutlineSink {
    // LoadGlyphPath decomposes the outline twice: the first pass sizes the array, the second fills
    // it. Dropping figures happens in the second pass alone, so the first count is an upper bound.
    bool m_bCounting = true;
    int m_PointCount = 0;
    KV_PathPoint* m_pPoints = nullptr;
    int m_Capacity = 0;
    FT_Pos m_LastX = 0;
    FT_Pos m_LastY = 0;
    // At 64 pixels per em and 64 units per pixel an em is 4096 units, so stored coordinates are
    // fractions of an em and a font size can scale them directly.
    float m_Scale = 4096.0f;

    void Add(FT_Pos x, FT_Pos y, int flag) {
        // The count goes on even when a point is not stored, which is why LoadGlyphPath cuts the
        // result to the capacity.
        if (!m_bCounting && m_PointCount < m_Capacity) {
            m_pPoints[m_PointCount] = {static_cast<float>(x) / m_Scale, static_cast<float>(y) / m_Scale, flag};
        }
        m_PointCount++;
    }

    // Drops a last figure that is a move-to with one point, or with one curve, at one place.
    void DropDegenerateFigure() {
        const KV_PathPoint* p = m_pPoints;
        const int n = m_PointCount;
        // The comparison is with the bare move-to flag, and the points are read back from the
        // array, so this may run only in the filling pass.
        if (n >= 2 && p[n - 2].m_Flag == KV_PATH_MOVETO && p[n - 1].SamePlace(p[n - 2])) {
            m_PointCount -= 2;
        }
        const int m = m_PointCount;
        // The count is taken again because the step above may have shortened it. Such a curve has
        // its three points on the start point and would draw nothing.
        if (m >= 4 && p[m - 4].m_Flag == KV_PATH_MOVETO && p[m - 3].m_Flag == KV_PATH_BEZIERTO &&
            p[m - 3].SamePlace(p[m - 4]) && p[m - 2].SamePlace(p[m - 4]) && p[m - 1].SamePlace(p[m - 4])) {
            m_PointCount -= 4;
        }
    }
};

int KV_OutlineMoveTo(const FT_Vector* to, void* user) {
    auto* sink = static_cast<KV_OutlineSink*>(user);
    // A new move-to ends the figure before it, which is the moment to see whether that figure was
    // degenerate.
    if (!sink->m_bCounting) {
        sink->DropDegenerateFigure();
    }
    sink->Add(to->x, to->y, KV_PATH_MOVETO);
    sink->m_LastX = to->x;
    sink->m_LastY = to->y;
    // The point before the new move-to is the last one of the previous figure and gets the close
    // flag. With a count of 1 there is no previous figure; the very last figure is closed in
    // LoadGlyphPath.
    if (!sink->m_bCounting && sink->m_PointCount >= 2 && sink->m_PointCount <= sink->m_Capacity) {
        sink->m_pPoints[sink->m_PointCount - 2].m_Flag |= KV_PATH_CLOSEFIGURE;
    }
    return 0;
}

int KV_OutlineLineTo(const FT_Vector* to, void* user) {
    auto* sink = static_cast<KV_OutlineSink*>(user);
    sink->Add(to->x, to->y, KV_PATH_LINETO);
    sink->m_LastX = to->x;
    sink->m_LastY = to->y;
    return 0;
}

int KV_OutlineConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* sink = static_cast<KV_OutlineSink*>(user);
    // The quadratic from the last point raised to a cubic, in whole 26.6 units.
    const FT_Pos qx = sink->m_LastX, qy = sink->m_LastY;
    // From 0 with control 30 to 60 the cubic gets the controls 0 + 30 * 2 / 3 = 20 and 30 + 30 / 3
    // = 40. The third point is the end itself, so figures still meet exactly despite the integer
    // division.
    sink->Add(qx + (control->x - qx) * 2 / 3, qy + (control->y - qy) * 2 / 3, KV_PATH_BEZIERTO);
    sink->Add(control->x + (to->x - control->x) / 3, control->y + (to->y - control->y) / 3, KV_PATH_BEZIERTO);
    sink->Add(to->x, to->y, KV_PATH_BEZIERTO);
    sink->m_LastX = to->x;
    sink->m_LastY = to->y;
    return 0;
}

int KV_OutlineCubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
    auto* sink = static_cast<KV_OutlineSink*>(user);
    sink->Add(control1->x, control1->y, KV_PATH_BEZIERTO);
    sink->Add(control2->x, control2->y, KV_PATH_BEZIERTO);
    sink->Add(to->x, to->y, KV_PATH_BEZIERTO);
    sink->m_LastX = to->x;
    sink->m_LastY = to->y;
    return 0;
}

// Shift and delta are 0, so points arrive in plain 26.6 units as m_Scale expects. The callbacks
// return 0, since another value would stop the decomposition.
constexpr FT_Outline_Funcs kOutlineFuncs = {KV_OutlineMoveTo, KV_OutlineLineTo, KV_OutlineConicTo,
                                            KV_OutlineCubicTo, 0, 0};

// The first row of a slot bitmap as the picture shows it; row r is r pitches further.
const uint8_t* TopRow(const FT_Bitmap& bitmap) {
    // With a negative pitch the buffer starts at the bottom row, so the top row lies rows - 1
    // strides further on, and adding the pitch from there walks down the picture.
    if (bitmap.pitch >= 0) {
        return bitmap.buffer;
    }
    return bitmap.buffer + static_cast<ptrdiff_t>(bitmap.rows - 1) * -static_cast<ptrdiff_t>(bitmap.pitch);
}

// Copies the slot bitmap into the glyph bitmap, which has the size and format the mode asks
// for; false when the slot's pixels do not suit the mode.
bool CopySlotBitmap(const FT_Bitmap& slot, CKV_DIBitmap& dest, int renderMode) {
    const uint8_t* src = TopRow(slot);
    const ptrdiff_t srcPitch = slot.pitch;
    const int rows = static_cast<int>(slot.rows);
    const int width = static_cast<int>(slot.width);
    uint8_t* dst = dest.GetBuffer();
    const ptrdiff_t dstPitch = dest.GetPitch();
    if (slot.pixel_mode == FT_PIXEL_MODE_MONO) {
        if (renderMode == KV_GLYPH_MONO) {
            // The two pitches may be padded differently, so the copy stops at the shorter one to
            // stay inside both rows.
            const size_t bytes = std::min<size_t>(static_cast<size_t>(std::abs(srcPitch)), static_cast<size_t>(dstPitch));
            for (int y = 0; y < rows; ++y) {
                std::memcpy(dst + y * dstPitch, src + y * srcPitch, bytes);
            }
            return true;
        }
        // An LCD bitmap holds three coverage bytes per pixel, so a one-bit pixel is written three
        // times; RenderGlyph has made the destination three times as wide for this.
        const int repeat = renderMode == KV_GLYPH_LCD ? 3 : 1;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* in = src + y * srcPitch;
            uint8_t* out = dst + y * dstPitch;
            for (int x = 0; x < width; ++x) {
                // Bits run from the high end of a byte: pixel 10 is in byte 1 under the mask 0x80
                // >> 2 = 0x20.
                const uint8_t value = (in[x >> 3] & (0x80 >> (x & 7))) ? 0xFF : 0;
                std::memset(out + x * repeat, value, static_cast<size_t>(repeat));
            }
        }
        return true;
    }
    // Grey levels cannot go into a one-bit destination, and other pixel modes have no conversion
    // here.
    if (renderMode == KV_GLYPH_MONO ||
        (slot.pixel_mode != FT_PIXEL_MODE_GRAY && slot.pixel_mode != FT_PIXEL_MODE_LCD)) {
        return false;
    }
    KV_StretchGlyphCoverage(src, dst, width, rows, static_cast<int>(srcPitch), static_cast<int>(dstPitch));
    return true;
}

}  // namespace

void KV_PackGlyphKey(KV_GlyphKey& key, int n, const int* values) {
    // The clamp keeps the copy inside m_Bytes. The length is in bytes and must equal what
    // GetGlyphBitmap computes, or its shortcut for the last size would not match.
    n = std::clamp(n, 0, KV_GlyphKey::kMaxInts);
    std::memcpy(key.m_Bytes, values, sizeof(int) * static_cast<size_t>(n));
    key.m_Length = 4 * n;
}

void KV_StretchGlyphCoverage(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch) {
    // The starting values are reversed so that the first pixel sets both; without pixels the loops
    // below do nothing either.
    int low = 255, high = 0;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcPitch;
        for (int x = 0; x < width; ++x) {
            low = std::min<int>(low, row[x]);
            high = std::max<int>(high, row[x]);
        }
    }
    // A flat bitmap would divide by zero below, and one that already spans 0 to 255 would not
    // change, so both are copied as they are.
    if (low == high || high - low == 255) {
        const size_t bytes = static_cast<size_t>(std::min(std::abs(srcPitch), dstPitch));
        for (int y = 0; y < rows; ++y) {
            std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch, bytes);
        }
        return;
    }
    // Coverage from 20 to 148 gets the factor 255 / 128: 20 becomes 0, 84 becomes 64 * 1.992 + 0.5
    // = 128, and 148 becomes 255.
    const float factor = 255.0f / static_cast<float>(high - low);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int x = 0; x < width; ++x) {
            const int value = static_cast<int>(static_cast<float>(in[x] - low) * factor + 0.5f);
            out[x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

CKV_PathPoints* CKV_Typeface::LoadGlyphPath(uint32_t glyph, int width) {
    if (!m_Face) {
        return nullptr;
    }
    CKV_EngineLockScope engine;
    // RenderGlyph divides its matrix by 64 and sets no size itself, so another size left on this
    // shared face would change the scale of its bitmaps too.
    FT_Set_Pixel_Sizes(m_Face, 0, 64);
    FT_Matrix matrix = {0x10000, 0, 0, 0x10000};
    if (m_pSubstitute && m_pSubstitute->m_ItalicAngle != 0) {
        // Horizontal text shifts x in proportion to y, while vertical text shifts y in proportion
        // to x. A skew of 21 gives 21 * 65536 / 100 = 13762 in 16.16.
        const int skew = SkewValue(m_pSubstitute->m_ItalicAngle);
        if (m_bVertical) {
            matrix.yx = -skew * 65536 / 100;
        } else {
            matrix.xy = skew * 65536 / 100;
        }
    }
    if (IsMultipleMaster(m_pSubstitute)) {
        AdjustMultipleMaster(glyph, width, m_pSubstitute->m_Weight);
    }
    FT_GlyphSlot slot = LoadOutlineGlyph(m_Face, glyph, matrix, FT_LOAD_NO_BITMAP);
    if (!slot) {
        return nullptr;
    }
    const int bold = BoldIndex(m_pSubstitute);
    if (bold >= 0) {
        // Strength is in 1/64 pixel at 64 pixels per em. The matrix has a scale of one here, hence
        // the constant 131072, twice 65536, where RenderGlyph uses the matrix's own scale.
        const FT_Pos strength = m_pSubstitute->m_Charset == kShiftJisCharset ? kBoldShiftJis[bold] * 131072 / 36655
                                                                            : kBoldOutline[bold] * 2;
        FT_Outline_Embolden(&slot->outline, strength);
    }
    KV_OutlineSink sink;
    // An outline without points, such as a space, ends here with null, and GetGlyphPath remembers
    // that.
    if (FT_Outline_Decompose(&slot->outline, &kOutlineFuncs, &sink) != 0 || sink.m_PointCount == 0) {
        return nullptr;
    }
    auto* path = new CKV_PathPoints;
    if (!path || !path->ResetToCount(sink.m_PointCount)) {
        delete path;
        return nullptr;
    }
    // A fresh sink also resets the last point and the count, which the filling pass must start
    // from zero.
    sink = KV_OutlineSink();
    sink.m_bCounting = false;
    sink.m_pPoints = path->GetPoints();
    sink.m_Capacity = path->GetPointCount();
    FT_Outline_Decompose(&slot->outline, &kOutlineFuncs, &sink);
    // No move-to follows the last figure, so the check made in KV_OutlineMoveTo is repeated for it
    // here.
    sink.DropDegenerateFigure();
    path->TruncatePoints(std::min(sink.m_PointCount, sink.m_Capacity));
    if (path->GetPointCount() > 0) {
        path->GetPoints()[path->GetPointCount() - 1].m_Flag |= KV_PATH_CLOSEFIGURE;
    }
    return path;
}

KV_GlyphBitmap* CKV_Typeface::RenderGlyphWithoutFace(uint32_t glyph, int, const CKV_AffineMatrix& matrix) {
    if (glyph == 32 || glyph == 160) {
        return nullptr;
    }
    const int size = KV_SaturateToInt(std::ceil(static_cast<double>(matrix.GetYUnit())));
    if (size > 2) {
        return nullptr;
    }
    auto* bitmap = new KV_GlyphBitmap;
    if (!bitmap || !bitmap->m_Bitmap.Create(size, size, KV_DIB_8bppMask)) {
        delete bitmap;
        return nullptr;
    }
    // The top equals the height, so the square stands on the baseline.
    bitmap->m_Top = size;
    bitmap->m_Left = 0;
    bitmap->m_Bitmap.FillColor(0x80808080);
    return bitmap;
}

CKV_FaceGlyphCache::CKV_FaceGlyphCache(FT_Face face) : m_Face(face), m_SizeMap(10), m_PathMap(10) {}

CKV_FaceGlyphCache::~CKV_FaceGlyphCache() {
    KV_POSITION pos = KV_MAP_START;
    // The start position does not tell whether the map has entries, so the count is tested as
    // well.
    while (pos && m_SizeMap.GetCount() > 0) {
        CKV_BString key;
        void* value = nullptr;
        m_SizeMap.GetNextAssoc(pos, key, value);
        auto* glyphs = static_cast<CKV_PtrMap*>(value);
        // GlyphMap can leave a size without a glyph map when it fails after making the slot.
        if (!glyphs) {
            continue;
        }
        KV_POSITION glyphPos = KV_MAP_START;
        while (glyphPos && glyphs->GetCount() > 0) {
            void* glyph = nullptr;
            void* bitmap = nullptr;
            glyphs->GetNextAssoc(glyphPos, glyph, bitmap);
            delete static_cast<KV_GlyphBitmap*>(bitmap);
        }
        delete glyphs;
    }
    m_SizeMap.RemoveAll();
    pos = KV_MAP_START;
    while (pos && m_PathMap.GetCount() > 0) {
        void* key = nullptr;
        void* path = nullptr;
        m_PathMap.GetNextAssoc(pos, key, path);
        // Paths that could not be loaded are stored as null, which delete accepts.
        delete static_cast<CKV_PathPoints*>(path);
    }
    m_PathMap.RemoveAll();
}

const CKV_PathPoints* CKV_FaceGlyphCache::GetGlyphPath(CKV_Typeface* typeface, uint32_t glyph, int width) {
    if (!m_Face || glyph == kNoGlyph) {
        return nullptr;
    }
    // Held through lookup, loading and storing, so two threads cannot both load one glyph and lose
    // a path.
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    uint32_t key = glyph;
    if (const CKV_FontSubstitute* subst = typeface->GetSubstitute()) {
        // Wrapping sums of the glyph and what shapes it.
        key += static_cast<uint32_t>(width / 16) << 25;
        key += static_cast<uint32_t>(subst->m_ItalicAngle / 2) << 21;
        key += static_cast<uint32_t>(subst->m_Weight / 16) << 15;
        key += static_cast<uint32_t>(typeface->m_bVertical) << 31;
    }
    void* value = nullptr;
    if (m_PathMap.Lookup(GlyphKey(key), value)) {
        return static_cast<const CKV_PathPoints*>(value);
    }
    // A null result is stored as well, so a glyph without an outline is not loaded again. Bitmaps
    // are treated differently: LookUpGlyphBitmap does not store a failure.
    CKV_PathPoints* path = typeface->LoadGlyphPath(glyph, width);
    void** slot = m_PathMap.GetValueSlot(GlyphKey(key));
    if (!slot) {
        delete path;
        return nullptr;
    }
    *slot = path;
    return path;
}

const KV_GlyphBitmap* CKV_FaceGlyphCache::GetGlyphBitmap(CKV_Typeface* typeface, uint32_t glyph,
                                                         const CKV_AffineMatrix& matrix, int width, int renderMode) {
    if (glyph == kNoGlyph) {
        return nullptr;
    }
    // DrawGlyphRun already holds this lock when it calls, so the lock has to let the same thread
    // enter again.
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    // Matrix entries are compared to four decimals: 12.5 becomes 125000. The translation is not
    // part of the key, because RenderGlyph reads just a to d.
    int values[KV_GlyphKey::kMaxInts] = {
        KV_SaturateToInt(matrix.a * 10000.0f), KV_SaturateToInt(matrix.b * 10000.0f),
        KV_SaturateToInt(matrix.c * 10000.0f), KV_SaturateToInt(matrix.d * 10000.0f), width, renderMode};
    // Without a substitute the key has six numbers, with one it has nine, so the two kinds differ
    // in length and cannot match each other.
    int count = 6;
    if (const CKV_FontSubstitute* subst = typeface->GetSubstitute()) {
        values[count++] = subst->m_Weight;
        values[count++] = subst->m_ItalicAngle;
        values[count++] = typeface->m_bVertical;
    }
    // Runs ask for one size glyph after glyph: the last size's glyph map is kept at hand.
    const size_t bytes = sizeof(int) * static_cast<size_t>(count);
    // The length is compared first, so that memcmp reads bytes which belong to both keys.
    if (!m_pLastGlyphs || m_LastSizeKey.m_Length != static_cast<int>(bytes) ||
        std::memcmp(m_LastSizeKey.m_Bytes, values, bytes) != 0) {
        KV_GlyphKey key;
        KV_PackGlyphKey(key, count, values);
        m_pLastGlyphs = GlyphMap(key.View());
        // After a failure the pointer stays null, which forces a new search next time although the
        // stored key is still the older one.
        if (!m_pLastGlyphs) {
            return nullptr;
        }
        m_LastSizeKey = key;
    }
    const KV_GlyphBitmap* bitmap = LookUpGlyphBitmap(typeface, matrix, m_pLastGlyphs, glyph, width, renderMode);
    // A glyph without ink is cached as an entry without pixels; callers get null for it, as for a
    // failure, and skip it.
    return bitmap && bitmap->m_Bitmap.GetBuffer() ? bitmap : nullptr;
}

CKV_PtrMap* CKV_FaceGlyphCache::GlyphMap(CKV_BStringView sizeKey) {
    void** slot = m_SizeMap.GetValueSlot(sizeKey);
    if (!slot) {
        return nullptr;
    }
    // A slot that was just added is null and gets its glyph map here; later calls for that size
    // find it filled.
    if (!*slot) {
        auto* glyphs = new CKV_PtrMap;
        if (!glyphs) {
            return nullptr;
        }
        glyphs->InitHashTable(253, true);
        *slot = glyphs;
    }
    return static_cast<CKV_PtrMap*>(*slot);
}

const KV_GlyphBitmap* CKV_FaceGlyphCache::LookUpGlyphBitmap(CKV_Typeface* typeface, const CKV_AffineMatrix& matrix,
                                                            CKV_PtrMap* glyphs, uint32_t glyph, int width,
                                                            int renderMode) {
    void* value = nullptr;
    if (glyphs->Lookup(GlyphKey(glyph), value)) {
        return static_cast<const KV_GlyphBitmap*>(value);
    }
    KV_GlyphBitmap* bitmap = RenderGlyph(typeface, glyph, matrix, width, renderMode);
    if (!bitmap) {
        return nullptr;  // tried again next time
    }
    void** slot = glyphs->GetValueSlot(GlyphKey(glyph));
    // Without a slot nothing would own the bitmap, so it is deleted rather than returned.
    if (!slot) {
        delete bitmap;
        return nullptr;
    }
    *slot = bitmap;
    return bitmap;
}

KV_GlyphBitmap* CKV_FaceGlyphCache::RenderGlyph(CKV_Typeface* typeface, uint32_t glyph, const CKV_AffineMatrix& m,
                                                int width, int renderMode) {
    // Faceless caches still go through the maps above; just the making of the pixels differs.
    if (!m_Face) {
        return typeface->RenderGlyphWithoutFace(glyph, width, m);
    }
    CKV_EngineLockScope engine;
    // The face is sized at 64 pixels; the matrix carries the size.
    FT_Matrix matrix = {KV_SaturateToInt(m.a / 64 * 65536), KV_SaturateToInt(m.c / 64 * 65536),
                        KV_SaturateToInt(m.b / 64 * 65536), KV_SaturateToInt(m.d / 64 * 65536)};
    const CKV_FontSubstitute* subst = typeface->GetSubstitute();
    if (subst && subst->m_ItalicAngle != 0) {
        // The shear is scaled by the matrix's own entries, since the size is already in them: at
        // 16 pixels xx is 16384, and a skew of 21 adds 3440 to xy.
        const int64_t skew = SkewValue(subst->m_ItalicAngle);
        if (typeface->m_bVertical) {
            matrix.yx = Saturated(matrix.yx - skew * matrix.yy / 100);
        } else {
            matrix.xy = Saturated(matrix.xy + skew * matrix.xx / 100);
        }
    }
    FT_Int32 flags = FT_LOAD_NO_BITMAP;
    // Hinting is left to SFNT fonts that are not multiple masters.
    if (!FT_IS_SFNT(m_Face)) {
        flags |= FT_LOAD_NO_HINTING;
    }
    if (IsMultipleMaster(subst)) {
        typeface->AdjustMultipleMaster(glyph, width, subst->m_Weight);
        flags |= FT_LOAD_NO_HINTING;
    }
    FT_GlyphSlot slot = LoadOutlineGlyph(m_Face, glyph, matrix, flags);
    if (!slot) {
        return nullptr;
    }
    const int bold = BoldIndex(subst);
    if (bold >= 0) {
        // The strength follows the size. At 16 pixels without rotation the scale is 16384, so
        // weight 700 gives 16384 * 39 / 36655 = 17 units, about a quarter of a pixel.
        const int64_t scale = std::abs(int64_t{matrix.xx}) + std::abs(int64_t{matrix.xy});
        const int64_t strength = subst->m_Charset == kShiftJisCharset ? scale * kBoldShiftJis[bold] * 2 / 36655
                                                                     : scale * kBoldBitmap[bold] / 36655;
        FT_Outline_Embolden(&slot->outline, Saturated(strength));
    }
    // A glyph far over the size limit is refused before the engine makes its pixels (which may
    // run to a gigabyte); the exact limit is checked on the rendered bitmap below.
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    // The control box is in 1/64 pixel and includes curve control points, so it is an estimate;
    // the margin of 8 leaves close cases to the exact test.
    const int64_t spanX = (int64_t{box.xMax} - box.xMin) / 64 * (renderMode == KV_GLYPH_LCD ? 3 : 1);
    const int64_t spanY = (int64_t{box.yMax} - box.yMin) / 64;
    if (spanX > kMaxGlyphBitmapSize + 8 || spanY > kMaxGlyphBitmapSize + 8) {
        return nullptr;
    }
    FT_Library_SetLcdFilter(slot->library, FT_LCD_FILTER_DEFAULT);
    // The mode is passed on by a plain cast, so the values of the KV_GLYPH modes must equal those
    // of FT_Render_Mode. Rendering replaces the outline in the slot by the bitmap.
    if (FT_Render_Glyph(slot, static_cast<FT_Render_Mode>(renderMode)) != 0) {
        return nullptr;
    }
    const FT_Bitmap& pixels = slot->bitmap;
    if (pixels.width > kMaxGlyphBitmapSize || pixels.rows > kMaxGlyphBitmapSize) {
        return nullptr;
    }
    if (pixels.width == 0 || pixels.rows == 0) {
        // A glyph without ink (a space): kept without pixels, so that it is not rendered again.
        return new KV_GlyphBitmap;
    }
    // FreeType counts LCD widths in subpixels already; a one-bit bitmap has one column per pixel
    // and needs the factor here.
    int bitmapWidth = static_cast<int>(pixels.width);
    if (pixels.pixel_mode == FT_PIXEL_MODE_MONO && renderMode == KV_GLYPH_LCD) {
        bitmapWidth *= 3;
    }
    auto* bitmap = new KV_GlyphBitmap;
    // The clearing comes before the copy because a destination row can be longer than the source
    // row, and KV_BlendGlyphCoverage reads the bytes past the width as zero coverage.
    if (!bitmap ||
        !bitmap->m_Bitmap.Create(bitmapWidth, static_cast<int>(pixels.rows),
                                 renderMode == KV_GLYPH_MONO ? KV_DIB_1bppMask : KV_DIB_8bppMask) ||
        !(bitmap->m_Bitmap.FillColor(0), CopySlotBitmap(pixels, bitmap->m_Bitmap, renderMode))) {
        delete bitmap;
        return nullptr;
    }
    // The top is counted upwards from the baseline to the first row, so a drawing position
    // subtracts it, while the left offset is added.
    bitmap->m_Top = slot->bitmap_top;
    bitmap->m_Left = slot->bitmap_left;
    return bitmap;
}

CKV_GlyphCacheTable::~CKV_GlyphCacheTable() {
    DeleteAll();
}

// Caches handed out by GetFaceCache are gone after this, along with their paths and bitmaps, so no
// caller may still be using one.
void CKV_GlyphCacheTable::DeleteAll() {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    for (CKV_PtrMap* map : {&m_FaceMap, &m_FacelessMap}) {
        KV_POSITION pos = KV_MAP_START;
        while (pos && map->GetCount() > 0) {
            void* key = nullptr;
            void* value = nullptr;
            map->GetNextAssoc(pos, key, value);
            delete static_cast<CKV_FaceGlyphCache*>(value);
        }
        map->RemoveAll();
    }
}

// To be called when a face goes away: a later face could get the same address and would otherwise
// find the old glyphs.
void CKV_GlyphCacheTable::DropFace(FT_Face face) {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    void* value = nullptr;
    if (face && m_FaceMap.Lookup(face, value) && value) {
        // The key stays with no cache; the next typeface of that address makes a new one.
        delete static_cast<CKV_FaceGlyphCache*>(value);
        *m_FaceMap.GetValueSlot(face) = nullptr;
    }
}

CKV_FaceGlyphCache* CKV_GlyphCacheTable::GetFaceCache(CKV_Typeface* typeface) {
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    FT_Face face = typeface->GetFace();
    const CKV_FontSubstitute* subst = typeface->GetSubstitute();
    CKV_PtrMap& map = face ? m_FaceMap : m_FacelessMap;
    // Typefaces without a face are told apart by the handle in their substitute; those without a
    // substitute share the null key.
    void* key = face ? static_cast<void*>(face) : (subst ? subst->m_pFaceHandle : nullptr);
    void** slot = map.GetValueSlot(key);
    if (!slot) {
        return nullptr;
    }
    // Made on first use, under the table's lock, so two threads asking for one face get the same
    // cache.
    if (!*slot) {
        *slot = new CKV_FaceGlyphCache(face);
    }
    return static_cast<CKV_FaceGlyphCache*>(*slot);
}
