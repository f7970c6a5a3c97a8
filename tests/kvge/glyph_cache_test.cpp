// Glyph outlines and glyph bitmaps of the face caches against the font engine's own
// decomposition and rendering under the same load, fontTools' outlines, and the cache's keys.
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_path.h"
#include "kvge/kv_typeface.h"

#include "glyph_test_support.h"

#include FT_LCD_FILTER_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using GlyphCacheTest = GlyphTest;

// The engine's own answers, from a library of the test's.
class Reference {
public:
    // FT_New_Memory_Face reads from the caller's bytes without copying them, so the vector must
    // outlive this object.
    explicit Reference(const std::vector<uint8_t>& font) {
        EXPECT_EQ(FT_Init_FreeType(&m_Library), 0);
        EXPECT_EQ(FT_New_Memory_Face(m_Library, font.data(), static_cast<FT_Long>(font.size()), 0, &m_Face), 0);
        // 64 pixels of 64 units each make 4096 units to the em, which is the divisor Outline uses
        // at its end.
        FT_Set_Pixel_Sizes(m_Face, 64, 64);
    }
    ~Reference() {
        // The face goes first. FT_Done_FreeType also destroys the faces that are still open in its
        // library, so the reverse order would release m_Face twice.
        FT_Done_Face(m_Face);
        FT_Done_FreeType(m_Library);
    }

    // The path the outline of the 64-pixel load makes: figures in 26.6 units, quadratic
    // segments raised to cubics in whole units, figures that are one point (a line or a curve
    // to the start) dropped, each figure's last point closing it; em units at the end.
    std::vector<KV_PathPoint> Outline(uint32_t glyph, const FT_Matrix* shear = nullptr) {
        // The transform stays on the face until it is changed, and FT_Load_Glyph applies it. It is
        // therefore reset straight after the load, before the error test, so that a failed load
        // leaves nothing behind for the next glyph.
        FT_Set_Transform(m_Face, const_cast<FT_Matrix*>(shear), nullptr);
        const FT_Error error = FT_Load_Glyph(m_Face, glyph, FT_LOAD_NO_BITMAP);
        FT_Set_Transform(m_Face, nullptr, nullptr);
        if (error) {
            // An empty result equals what PointsOf makes of a null path, so a glyph that neither
            // side can load compares as equal.
            return {};
        }
        struct Point {
            int flag;
            FT_Pos x, y;
        };
        std::vector<std::vector<Point>> figures;
        // Zeroing also sets the shift and delta fields to 0, so the callbacks receive the
        // outline's coordinates unscaled.
        FT_Outline_Funcs funcs = {};
        // FreeType takes plain function pointers, so the lambdas capture nothing and reach the
        // figures through the user pointer. Returning 0 lets the decomposition go on.
        funcs.move_to = [](const FT_Vector* p, void* user) {
            static_cast<std::vector<std::vector<Point>>*>(user)->push_back({{KV_PATH_MOVETO, p->x, p->y}});
            return 0;
        };
        funcs.line_to = [](const FT_Vector* p, void* user) {
            static_cast<std::vector<std::vector<Point>>*>(user)->back().push_back({KV_PATH_LINETO, p->x, p->y});
            return 0;
        };
        funcs.conic_to = [](const FT_Vector* c, const FT_Vector* p, void* user) {
            auto& figure = static_cast<std::vector<std::vector<Point>>*>(user)->back();
            const Point q = figure.back();
            // The controls of the cubic lie two thirds of the way from the start to c, and one
            // third of the way from c to the end. Whole-number division drops the fraction: for x
            // values 0, 100 and 200 they are 66 and 133. The caller compares the points exactly,
            // so the order of multiplying and dividing matters.
            figure.push_back({KV_PATH_BEZIERTO, q.x + (c->x - q.x) * 2 / 3, q.y + (c->y - q.y) * 2 / 3});
            figure.push_back({KV_PATH_BEZIERTO, c->x + (p->x - c->x) / 3, c->y + (p->y - c->y) / 3});
            figure.push_back({KV_PATH_BEZIERTO, p->x, p->y});
            return 0;
        };
        funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* p, void* user) {
            auto& figure = static_cast<std::vector<std::vector<Point>>*>(user)->back();
            figure.push_back({KV_PATH_BEZIERTO, c1->x, c1->y});
            figure.push_back({KV_PATH_BEZIERTO, c2->x, c2->y});
            figure.push_back({KV_PATH_BEZIERTO, p->x, p->y});
            return 0;
        };
        FT_Outline_Decompose(&m_Face->glyph->outline, &funcs, &figures);
        std::vector<KV_PathPoint> points;
        for (const auto& figure : figures) {
            // Compares the curve controls as well as the ends, so a curve that leaves its start
            // and returns to it is not taken for a single point.
            const bool onePlace = std::all_of(figure.begin(), figure.end(), [&](const Point& p) {
                return p.x == figure[0].x && p.y == figure[0].y;
            });
            // Size 2 is a move and one line, size 4 with a Bezier flag is a move and one curve. A
            // lone move, or several lines on the same spot, does not match and is kept.
            if (onePlace && (figure.size() == 2 || (figure.size() == 4 && figure[1].flag == KV_PATH_BEZIERTO))) {
                continue;
            }
            for (const Point& p : figure) {
                // 4096 is 64 pixels times 64 units, so 2048 becomes 0.5 em.
                points.push_back({static_cast<float>(p.x) / 4096, static_cast<float>(p.y) / 4096, p.flag});
            }
            // back() is valid because a figure starts with the point from move_to and is thus not
            // empty.
            points.back().m_Flag |= KV_PATH_CLOSEFIGURE;
        }
        return points;
    }

    // The slot bitmap of FT_Render_Glyph at the matrix over the 64-pixel size.
    FT_GlyphSlot Render(uint32_t glyph, const FT_Matrix& matrix, int mode, FT_Int32 loadFlags) {
        // FT_Set_Transform takes a pointer to a non-const matrix, hence the local copy.
        FT_Matrix m = matrix;
        FT_Set_Transform(m_Face, &m, nullptr);
        const FT_Error error = FT_Load_Glyph(m_Face, glyph, loadFlags);
        FT_Set_Transform(m_Face, nullptr, nullptr);
        // Set before rendering, as the filter is applied while an LCD bitmap is made. The result
        // is ignored, since FreeType builds without subpixel filtering report an error here.
        FT_Library_SetLcdFilter(m_Library, FT_LCD_FILTER_DEFAULT);
        if (error || FT_Render_Glyph(m_Face->glyph, static_cast<FT_Render_Mode>(mode)) != 0) {
            return nullptr;
        }
        // The slot belongs to the face and is overwritten by the next load, so the caller has to
        // finish with it before calling Render or Outline again.
        return m_Face->glyph;
    }

    FT_Face Face() const { return m_Face; }

private:
    FT_Library m_Library = nullptr;
    FT_Face m_Face = nullptr;
};

std::vector<KV_PathPoint> PointsOf(const CKV_PathPoints* path) {
    // A null path becomes an empty list, so a glyph without a path can be compared directly with
    // the reference's empty result.
    return path ? std::vector<KV_PathPoint>(path->GetPoints(), path->GetPoints() + path->GetPointCount())
                : std::vector<KV_PathPoint>();
}

struct FontCase {
    const char* name;
    std::vector<uint8_t> data;
    std::string file;  // for fontTools; empty for the bare CFF font
};

std::vector<FontCase> OutlineFonts() {
    return {{"Liberation Serif", KV_TestReadFile(kLiberationSerif), kLiberationSerif},
            {"DejaVu Sans", KV_TestReadFile(kDejaVuSans), kDejaVuSans},
            {"Nimbus Roman", KV_TestReadFile(kNimbusRoman), kNimbusRoman},
            {"built-in Symbol (bare CFF)", KV_TestBuiltinFont(KV_BUILTIN_SYMBOL), ""}};
}

// The segment end points of fontTools' outline in em units.
std::vector<std::pair<float, float>> FontToolsEndPoints(const std::string& file, uint32_t glyph, float unitsPerEm) {
    std::istringstream in(KV_TestGlyphOracle("outline '" + file + "' " + std::to_string(glyph)));
    std::vector<std::pair<float, float>> points;
    std::string op;
    while (in >> op) {
        // The number of coordinates that follow each letter. Other words get 0, so they consume no
        // numbers and add no point.
        const int count = op == "M" || op == "L" ? 2 : op == "Q" ? 4 : op == "C" ? 6 : 0;
        std::vector<float> v(static_cast<size_t>(count));
        for (float& value : v) {
            in >> value;
        }
        // The last pair is the segment's end, and the pairs before it are controls. "Q 10 20 30
        // 40" at 1000 units per em gives (0.03, 0.04). With a count of 0 the indexes would fall
        // before the start of v.
        if (count) {
            points.emplace_back(v[count - 2] / unitsPerEm, v[count - 1] / unitsPerEm);
        }
    }
    return points;
}

// Every point of one set lies within tolerance of a point of the other, both ways.
void ExpectSamePlaces(const std::vector<std::pair<float, float>>& a, const std::vector<std::pair<float, float>>& b,
                      float tolerance) {
    // One direction alone is not enough: an empty or partial list would be covered by a fuller
    // one. Calling it both ways finds missing places as well as extra ones, though not a different
    // order or repeated points.
    auto covered = [tolerance](const std::vector<std::pair<float, float>>& from,
                               const std::vector<std::pair<float, float>>& to) {
        for (const auto& p : from) {
            const bool near = std::any_of(to.begin(), to.end(), [&](const auto& q) {
                return std::fabs(p.first - q.first) <= tolerance && std::fabs(p.second - q.second) <= tolerance;
            });
            if (!near) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(covered(a, b));
    EXPECT_TRUE(covered(b, a));
}

CKV_RealRect BoxOf(const CKV_PathPoints* path) {
    return path ? path->Bounds() : CKV_RealRect();
}

}  // namespace

TEST_F(GlyphCacheTest, OutlinesAreTheEnginesDecompositionInEmUnits) {
    for (const FontCase& font : OutlineFonts()) {
        SCOPED_TRACE(font.name);
        ASSERT_FALSE(font.data.empty());
        Reference reference(font.data);
        CKV_Typeface typeface;
        ASSERT_EQ(typeface.OpenFromMemory(font.data.data(), static_cast<uint32_t>(font.data.size())), 1);
        // Caps the work at the first 400 glyphs of a large font.
        const FT_Long glyphs = std::min<FT_Long>(typeface.GetFace()->num_glyphs, 400);
        int withOutline = 0;
        for (uint32_t glyph = 0; glyph < static_cast<uint32_t>(glyphs); ++glyph) {
            // LoadGlyphPath hands the path over to the caller, hence the unique_ptr. The cache's
            // GetGlyphPath returns a pointer that is not released here.
            std::unique_ptr<CKV_PathPoints> path(typeface.LoadGlyphPath(glyph, 0));
            const std::vector<KV_PathPoint> want = reference.Outline(glyph);
            // The comparison is exact, flags included, so both sides must use the same load,
            // rounding and figure rules.
            ASSERT_EQ(PointsOf(path.get()), want) << "glyph " << glyph;
            withOutline += path != nullptr;
        }
        // Two empty outlines also compare as equal. Requiring more than half of the glyphs to have
        // a path stops the test from passing when nothing loads.
        EXPECT_GT(withOutline, glyphs / 2);
    }
}

TEST_F(GlyphCacheTest, OutlinesLieWhereFontToolsDrawsThem) {
    // fontTools draws the unhinted outline; the 64-pixel load is hinted, which moves points by
    // less than a pixel: 2/64 em of tolerance.
    for (const FontCase& font : OutlineFonts()) {
        // The bare CFF font has no file to give to fontTools.
        if (font.file.empty()) {
            continue;
        }
        SCOPED_TRACE(font.name);
        CKV_Typeface typeface;
        ASSERT_EQ(typeface.OpenFromMemory(font.data.data(), static_cast<uint32_t>(font.data.size())), 1);
        for (char c : {'a', 'g', 'Q', '&', '8'}) {
            SCOPED_TRACE(std::string(1, c));
            const FT_UInt glyph = FT_Get_Char_Index(typeface.GetFace(), static_cast<FT_ULong>(c));
            std::unique_ptr<CKV_PathPoints> path(typeface.LoadGlyphPath(glyph, 0));
            ASSERT_NE(path, nullptr);
            std::vector<std::pair<float, float>> ours;
            for (int i = 0; i < path->GetPointCount(); ++i) {
                const KV_PathPoint& p = path->Point(i);
                // Segment ends: move-to, line-to and the last point of each Bezier triple.
                int run = 0;
                // Counts the Bezier points from here back to the last point of another type. A
                // multiple of three ends a curve: in a move followed by two curves, points 3 and 6
                // have runs of 3 and 6 and are kept, while point 4 has a run of 4 and is a
                // control.
                for (int j = i; j >= 0 && path->Point(j).Type() == KV_PATH_BEZIERTO; --j) {
                    run++;
                }
                if (p.Type() != KV_PATH_BEZIERTO || run % 3 == 0) {
                    ours.emplace_back(p.m_PointX, p.m_PointY);
                }
            }
            ExpectSamePlaces(ours, FontToolsEndPoints(font.file, glyph, typeface.GetFace()->units_per_EM), 2.0f / 64);
        }
    }
}

TEST_F(GlyphCacheTest, FiguresOfOnePointDisappearAndEmptyGlyphsHaveNoPath) {
    const std::string file = testing::TempDir() + "kv_degenerate.ttf";
    // The oracle writes the font to the given path, and its output must not be empty before the
    // file is read.
    ASSERT_FALSE(KV_TestGlyphOracle("degenerate '" + file + "'").empty());
    std::vector<uint8_t> font = KV_TestReadFile(file);
    CKV_Typeface typeface;
    ASSERT_EQ(typeface.OpenFromMemory(font.data(), static_cast<uint32_t>(font.size())), 1);
    // The expected square in a font of 1000 units per em. Glyphs 1 and 2 must both come down to it
    // alone, with the close flag on the line back to the start.
    const std::vector<KV_PathPoint> square = {{100 / 1000.f, 0, KV_PATH_MOVETO},
                                              {100 / 1000.f, 700 / 1000.f, KV_PATH_LINETO},
                                              {600 / 1000.f, 700 / 1000.f, KV_PATH_LINETO},
                                              {600 / 1000.f, 0, KV_PATH_LINETO},
                                              {100 / 1000.f, 0, KV_PATH_LINETO | KV_PATH_CLOSEFIGURE}};
    for (uint32_t glyph : {1u, 2u}) {
        SCOPED_TRACE(glyph);
        std::unique_ptr<CKV_PathPoints> path(typeface.LoadGlyphPath(glyph, 0));
        ASSERT_NE(path, nullptr);
        std::vector<KV_PathPoint> points = PointsOf(path.get());
        ASSERT_EQ(points.size(), square.size());
        for (size_t i = 0; i < square.size(); ++i) {
            // The tolerance is one pixel of the 64-pixel load. Exact equality is not possible:
            // 100/1000 em is 409.6 units of 1/4096 em, not a whole number.
            EXPECT_NEAR(points[i].m_PointX, square[i].m_PointX, 1.0f / 64);
            EXPECT_NEAR(points[i].m_PointY, square[i].m_PointY, 1.0f / 64);
            EXPECT_EQ(points[i].m_Flag, square[i].m_Flag);
        }
    }
    // The empty glyph: no path, remembered as such.
    CKV_GlyphCacheTable table;
    CKV_FaceGlyphCache* cache = table.GetFaceCache(&typeface);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetGlyphPath(&typeface, 3, 0), nullptr);
    // The null result gets an entry of its own, so the second call finds it and the count stays at
    // 1. Bitmaps behave differently: a glyph that fails to render gets no entry.
    EXPECT_EQ(cache->m_PathMap.GetCount(), 1);
    EXPECT_EQ(cache->GetGlyphPath(&typeface, 3, 0), nullptr);
    EXPECT_EQ(cache->m_PathMap.GetCount(), 1);
    EXPECT_EQ(cache->GetGlyphPath(&typeface, 0xFFFFFFFF, 0), nullptr);
    const CKV_PathPoints* path = cache->GetGlyphPath(&typeface, 1, 0);
    EXPECT_NE(path, nullptr);
    // The same pointer shows that the second call was answered from the map and not by a new load.
    EXPECT_EQ(cache->GetGlyphPath(&typeface, 1, 0), path);
}

TEST_F(GlyphCacheTest, ItalicAnglesShearAndWeightsEmboldenTheOutline) {
    std::vector<uint8_t> font = KV_TestReadFile(kLiberationSerif);
    CKV_Typeface plain;
    plain.OpenFromMemory(font.data(), static_cast<uint32_t>(font.size()));
    const FT_UInt l = FT_Get_Char_Index(plain.GetFace(), 'l');
    std::unique_ptr<CKV_PathPoints> upright(plain.LoadGlyphPath(l, 0));
    ASSERT_NE(upright, nullptr);
    const CKV_RealRect box = BoxOf(upright.get());
    // A shear moves a point sideways by its height times the slope, so the test needs a tall glyph
    // for the movement to show.
    ASSERT_GT(box.top - box.bottom, 0.5f);

    struct Case {
        int angle;
        int weight;
        int charset;
        int vertical;
        int shear;    // hundredths: x + t y across (y - t x down when vertical)
        int thicken;  // 26.6 units at 64 pixels the box grows by each way
    };
    // Slopes are tangents in hundredths: 12 degrees gives 21 and 29 gives 55. -45 gives 58, the
    // tangent of 30 degrees, so steep angles are limited, and a positive angle does not shear.
    // Weight 400 leaves the outline alone, 700 adds 70 units, and the same weight with charset 128
    // adds 171.
    const Case cases[] = {
        {-12, 0, 0, 0, 21, 0},   {-45, 0, 0, 0, 58, 0},  {-1, 0, 0, 0, 2, 0},      {-29, 0, 0, 0, 55, 0},
        {12, 0, 0, 0, 0, 0},     {-12, 0, 0, 1, 21, 0},  {0, 700, 0, 0, 0, 70},    {0, 400, 0, 0, 0, 0},
        {0, 700, 128, 0, 0, 171}, {0, 5000, 0, 0, 0, 106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("angle " + std::to_string(c.angle) + " weight " + std::to_string(c.weight) + " charset " +
                     std::to_string(c.charset) + " vertical " + std::to_string(c.vertical));
        CKV_Typeface typeface;
        typeface.OpenFromMemory(font.data(), static_cast<uint32_t>(font.size()));
        typeface.m_pSubstitute = new CKV_FontSubstitute;
        // The angle, weight, charset and vertical flag are set before the load, because
        // LoadGlyphPath shapes the outline from them.
        typeface.m_pSubstitute->m_ItalicAngle = c.angle;
        typeface.m_pSubstitute->m_Weight = c.weight;
        typeface.m_pSubstitute->m_Charset = c.charset;
        typeface.m_bVertical = c.vertical;
        std::unique_ptr<CKV_PathPoints> path(typeface.LoadGlyphPath(l, 0));
        ASSERT_NE(path, nullptr);
        // Without thickening, each point can be checked against the upright outline. This branch
        // also takes the weight 400 case, where the slope is 0 and the points must not move.
        // Emboldening is measured on the bounding box instead.
        if (c.thicken == 0) {
            // The shear of every point, to the engine's 26.6 rounding.
            ASSERT_EQ(path->GetPointCount(), upright->GetPointCount());
            const float t = static_cast<float>(c.shear) / 100;
            for (int i = 0; i < path->GetPointCount(); ++i) {
                const KV_PathPoint& p = upright->Point(i);
                // With a slope of 0.21, a point 0.5 em high moves 0.105 em to the right. Vertical
                // text keeps x and lowers y by the slope times x.
                const float x = c.vertical ? p.m_PointX : p.m_PointX + t * p.m_PointY;
                const float y = c.vertical ? p.m_PointY - t * p.m_PointX : p.m_PointY;
                EXPECT_NEAR(path->Point(i).m_PointX, x, 1.5f / 4096);
                EXPECT_NEAR(path->Point(i).m_PointY, y, 1.5f / 4096);
            }
            continue;
        }
        const CKV_RealRect got = BoxOf(path.get());
        // The growth is for the whole width or height, not for each side: 70 units are 70/4096,
        // about 0.017 em.
        const float grow = static_cast<float>(c.thicken) / 4096;
        EXPECT_NEAR(got.right - got.left, box.right - box.left + grow, 1.5f / 4096);
        EXPECT_NEAR(got.top - got.bottom, box.top - box.bottom + grow, 1.5f / 4096);
    }
}

TEST_F(GlyphCacheTest, BitmapsAreTheEnginesRenderingWithCoverageStretched) {
    struct Matrix {
        float a, b, c, d;
    };
    // Plain scales at two sizes, a rotation with scaling, and a slanted matrix whose negative d
    // flips the glyph upside down.
    const Matrix matrices[] = {{12, 0, 0, 12}, {30, 0, 0, 30}, {11.5f, 3, -3, 11.5f}, {20, 0, 4, -20}};
    for (const FontCase& font : OutlineFonts()) {
        SCOPED_TRACE(font.name);
        Reference reference(font.data);
        CKV_Typeface typeface;
        ASSERT_EQ(typeface.OpenFromMemory(font.data.data(), static_cast<uint32_t>(font.data.size())), 1);
        CKV_GlyphCacheTable table;
        CKV_FaceGlyphCache* cache = table.GetFaceCache(&typeface);
        // These flags have to match the load behind the cache's bitmaps, or the pixels differ:
        // SFNT fonts are hinted and others are not.
        const FT_Int32 loadFlags = FT_LOAD_NO_BITMAP | (FT_IS_SFNT(reference.Face()) ? 0 : FT_LOAD_NO_HINTING);
        for (const Matrix& m : matrices) {
            // Render casts the mode straight to FT_Render_Mode, so the KV_GLYPH_ values have to
            // agree with FreeType's numbers.
            for (int mode : {KV_GLYPH_GRAY, KV_GLYPH_MONO, KV_GLYPH_LCD}) {
                for (uint32_t glyph = 1; glyph < 40; glyph += 3) {
                    SCOPED_TRACE("mode " + std::to_string(mode) + " glyph " + std::to_string(glyph) + " a " +
                                 std::to_string(m.a));
                    const CKV_AffineMatrix matrix(m.a, m.b, m.c, m.d, 0, 0);
                    const KV_GlyphBitmap* ours = cache->GetGlyphBitmap(&typeface, glyph, matrix, 0, mode);
                    // The face stays at 64 pixels, so the matrix is divided by 64 and then put
                    // into 16.16 fixed point: 12 becomes 12 / 64 * 65536 = 12288. FT_Matrix lists
                    // xx, xy, yx, yy, which is why c comes before b.
                    const FT_Matrix ft = {static_cast<FT_Fixed>(m.a / 64 * 65536), static_cast<FT_Fixed>(m.c / 64 * 65536),
                                          static_cast<FT_Fixed>(m.b / 64 * 65536), static_cast<FT_Fixed>(m.d / 64 * 65536)};
                    const FT_GlyphSlot slot = reference.Render(glyph, ft, mode, loadFlags);
                    // A glyph that fails to load or has no pixels, such as a blank, must give null
                    // from the cache and not an empty bitmap.
                    if (!slot || slot->bitmap.width == 0 || slot->bitmap.rows == 0) {
                        EXPECT_EQ(ours, nullptr);
                        continue;
                    }
                    ASSERT_NE(ours, nullptr);
                    const FT_Bitmap& want = slot->bitmap;
                    EXPECT_EQ(ours->m_Top, slot->bitmap_top);
                    EXPECT_EQ(ours->m_Left, slot->bitmap_left);
                    ASSERT_EQ(ours->m_Bitmap.GetWidth(), static_cast<int>(want.width));
                    ASSERT_EQ(ours->m_Bitmap.GetHeight(), static_cast<int>(want.rows));
                    ASSERT_EQ(ours->m_Bitmap.GetFormat(), mode == KV_GLYPH_MONO ? 0x101 : 0x108);
                    if (mode == KV_GLYPH_MONO) {
                        for (unsigned y = 0; y < want.rows; ++y) {
                            // Eight pixels share a byte, so a row of 13 pixels compares (13 + 7) /
                            // 8 = 2 bytes. Row padding beyond that is left out, as the two bitmaps
                            // may differ in pitch.
                            ASSERT_EQ(std::memcmp(ours->m_Bitmap.ScanlineAt(static_cast<int>(y)),
                                                  want.buffer + y * static_cast<unsigned>(want.pitch), (want.width + 7) / 8),
                                      0);
                        }
                        continue;
                    }
                    // The range is taken over the whole glyph before a pixel is compared, and x
                    // stops at the width so that padding bytes do not count.
                    int low = 255, high = 0;
                    for (unsigned y = 0; y < want.rows; ++y) {
                        for (unsigned x = 0; x < want.width; ++x) {
                            low = std::min<int>(low, want.buffer[y * static_cast<unsigned>(want.pitch) + x]);
                            high = std::max<int>(high, want.buffer[y * static_cast<unsigned>(want.pitch) + x]);
                        }
                    }
                    for (unsigned y = 0; y < want.rows; ++y) {
                        for (unsigned x = 0; x < want.width; ++x) {
                            const int v = want.buffer[y * static_cast<unsigned>(want.pitch) + x];
                            // Spreads low..high over 0..255 and rounds: with low 20 and high 122
                            // the factor is 2.5, so 31 becomes 27.5 + 0.5 = 28. A flat glyph keeps
                            // its values, which also avoids dividing by zero.
                            const int stretched = low == high || high - low == 255
                                                      ? v
                                                      : static_cast<int>((v - low) * (255.0f / (high - low)) + 0.5f);
                            ASSERT_EQ(ours->m_Bitmap.ScanlineAt(static_cast<int>(y))[x], stretched)
                                << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(GlyphCacheTest, TheSizeKeySharesBitmapsUpToATenThousandthAndRetriesFailures) {
    std::vector<uint8_t> font = KV_TestReadFile(kDejaVuSans);
    CKV_Typeface typeface;
    typeface.OpenFromMemory(font.data(), static_cast<uint32_t>(font.size()));
    CKV_GlyphCacheTable table;
    CKV_FaceGlyphCache* cache = table.GetFaceCache(&typeface);
    EXPECT_EQ(table.GetFaceCache(&typeface), cache);
    const uint32_t a = FT_Get_Char_Index(typeface.GetFace(), 'a');
    // The key holds the matrix in ten-thousandths: 12.00001 and 12.00004 both become 120000 and
    // share a bitmap, while 12.001 becomes 120010 and does not.
    const KV_GlyphBitmap* first = cache->GetGlyphBitmap(&typeface, a, CKV_AffineMatrix(12.00001f, 0, 0, 12, 0, 0), 0, 0);
    ASSERT_NE(first, nullptr);
    // The translation of 5, 7 differs too, so this also shows that the offsets are not part of the
    // key.
    EXPECT_EQ(cache->GetGlyphBitmap(&typeface, a, CKV_AffineMatrix(12.00004f, 0, 0, 12, 5, 7), 0, 0), first);
    EXPECT_NE(cache->GetGlyphBitmap(&typeface, a, CKV_AffineMatrix(12.001f, 0, 0, 12, 0, 0), 0, 0), first);
    EXPECT_NE(cache->GetGlyphBitmap(&typeface, a, CKV_AffineMatrix(12.00001f, 0, 0, 12, 0, 0), 0, 3), first);
    // Four successful calls make three keys: the first two share one, then come the other size and
    // the other mode.
    EXPECT_EQ(cache->m_SizeMap.GetCount(), 3);
    // Far-out and non-finite matrices make keys too; the engine refuses what it cannot render.
    EXPECT_EQ(cache->GetGlyphBitmap(&typeface, a, CKV_AffineMatrix(1e30f, 0, 0, NAN, 0, 0), 0, 0), nullptr);
    EXPECT_EQ(cache->GetGlyphBitmap(&typeface, a, CKV_AffineMatrix(5000, 0, 0, 5000, 0, 0), 0, 0), nullptr);  // over 2048 pixels
    EXPECT_EQ(cache->GetGlyphBitmap(&typeface, 0xFFFFFFFF, CKV_AffineMatrix(12, 0, 0, 12, 0, 0), 0, 0), nullptr);
    // A glyph that does not render is not remembered.
    const uint32_t missing = static_cast<uint32_t>(typeface.GetFace()->num_glyphs) + 3;
    EXPECT_EQ(cache->GetGlyphBitmap(&typeface, missing, CKV_AffineMatrix(12, 0, 0, 12, 0, 0), 0, 0), nullptr);
    void* glyphs = nullptr;
    KV_GlyphKey key;
    // The key for the 12 by 12 matrix, with zeros where the calls passed 0, 0. It has to be packed
    // just as the cache packs it, or the lookup below finds nothing.
    const int values[6] = {120000, 0, 0, 120000, 0, 0};
    KV_PackGlyphKey(key, 6, values);
    // Fatal because glyphs is dereferenced next. The size entry exists since the glyph 'a' was
    // rendered under the same key.
    ASSERT_TRUE(cache->m_SizeMap.Lookup(key.View(), glyphs));
    void* value = nullptr;
    // The inner map is keyed by glyph index stored as a pointer value. No entry for the failed
    // glyph means that a later request tries to render it again.
    EXPECT_FALSE(static_cast<CKV_PtrMap*>(glyphs)->Lookup(reinterpret_cast<void*>(uintptr_t{missing}), value));
}

TEST_F(GlyphCacheTest, TypefacesWithoutAFaceGetSmallPlaceholdersOnly) {
    const uint8_t junk[] = "none";
    CKV_Typeface typeface;
    typeface.OpenFromMemory(junk, sizeof junk);
    CKV_GlyphCacheTable table;
    CKV_FaceGlyphCache* cache = table.GetFaceCache(&typeface);
    ASSERT_NE(cache, nullptr);
    // A typeface without a face still gets a cache, held in a map of its own.
    EXPECT_EQ(table.m_FacelessMap.GetCount(), 1);
    EXPECT_EQ(cache->GetGlyphPath(&typeface, 5, 0), nullptr);
    struct Case {
        uint32_t glyph;
        float size;
        int square;  // 0: none
    };
    // The size is rounded up to whole pixels: 1.2 gives a square of 2 and 0.5 gives 1, while 2.01
    // is over the limit of 2 and gives none. Glyphs 32 and 160, the codes of the space and the
    // no-break space, give none even at size 1.
    for (const Case& c : {Case{5, 2, 2}, Case{5, 1.2f, 2}, Case{6, 0.5f, 1}, Case{5, 2.01f, 0}, Case{32, 1, 0},
                          Case{160, 1, 0}}) {
        SCOPED_TRACE(c.size);
        const KV_GlyphBitmap* bitmap = cache->GetGlyphBitmap(&typeface, c.glyph, CKV_AffineMatrix(c.size, 0, 0, c.size, 0, 0), 0, 0);
        if (!c.square) {
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        // The top equals the height, so the square stands on the baseline.
        EXPECT_EQ(bitmap->m_Top, c.square);
        EXPECT_EQ(bitmap->m_Left, 0);
        EXPECT_EQ(bitmap->m_Bitmap.GetFormat(), 0x108);
        ASSERT_EQ(bitmap->m_Bitmap.GetWidth(), c.square);
        ASSERT_EQ(bitmap->m_Bitmap.GetHeight(), c.square);
        for (int y = 0; y < c.square; ++y) {
            for (int x = 0; x < c.square; ++x) {
                EXPECT_EQ(bitmap->m_Bitmap.ScanlineAt(y)[x], 0x80);
            }
        }
    }
}

TEST(GlyphCoverage, StretchingSpreadsEachGlyphsRangeUnlessItIsFullOrFlat) {
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // The third case has the range 0 to 128 and the factor 1.9921875: 64 becomes 127.5 + 0.5 =
    // 128, and 32 becomes 64.25, cut to 64. The fourth starts at 10, so its lowest value drops to
    // 0 and 110 rises to 255.
    const Case cases[] = {
        {{0, 255, 128, 7}, {0, 255, 128, 7}},
        {{9, 9, 9, 9}, {9, 9, 9, 9}},
        {{0, 128, 64, 32}, {0, 255, 128, 64}},
        {{10, 20, 30, 110}, {0, 26, 51, 255}},
    };
    for (const Case& c : cases) {
        // Two rows of two, the source upside down in memory (a negative pitch).
        const uint8_t src[8] = {c.in[2], c.in[3], 0xEE, 0xEE, c.in[0], c.in[1], 0xEE, 0xEE};
        uint8_t dst[8] = {};
        // The source pointer is at the top row, which lies second in memory, and the pitch of -4
        // steps back to the bottom row. The output has a pitch of 4, so its rows start at dst[0]
        // and dst[4].
        KV_StretchGlyphCoverage(src + 4, dst, 2, 2, -4, 4);
        EXPECT_EQ(std::vector<uint8_t>({dst[0], dst[1], dst[4], dst[5]}), c.out);
    }
}
