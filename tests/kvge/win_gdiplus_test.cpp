// The GDI+ drawing of paths and bitmaps, as the calls it makes on a recording GDI+ module.
#include "kvge/kv_dib.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvge/kv_win_support.h"

#include "win_gdiplus_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

using Calls = std::vector<std::string>;

bool Has(const std::string& prefix) {
    return !KV_GdiplusCalls(prefix).empty();
}

TEST(GdiplusTable, LoadsAllEntriesOrNone) {
    {
        // The braces end this route before the next one is built. Its destructor would otherwise
        // run later and tear down the graphics module the newer route had made.
        KV_GdiplusRoute route(KV_GdiplusRoute::Recorder);
        ASSERT_TRUE(KV_IsGdiplusLoaded());
        const CKV_GdiplusTable* table = KV_GdiplusTable();
        for (FARPROC entry : table->m_Functions) {
            EXPECT_NE(entry, nullptr);
        }
        // The layer's own font-memory entries come from GDI32.DLL.
        EXPECT_NE(table->m_pAddFontMemResourceEx, nullptr);
        EXPECT_NE(table->m_pRemoveFontMemResourceEx, nullptr);
        EXPECT_EQ(CKV_GraphicsModule::Get()->m_pWindowsSupport->m_bIsNT, 1);
    }
    {
        // Started with version 1, nothing suppressed, no output record.
        KV_ClearGdiplusLog();
        CKV_GdiplusTable table;
        KV_GdiplusRoute route(KV_GdiplusRoute::Recorder);
        KV_ClearGdiplusLog();
        // Loads a separate table by hand, because the route's constructor has already cleared the
        // start-up line of its own load from the log.
        table.Load();
        EXPECT_EQ(KV_GdiplusLog(), Calls{"GdiplusStartup(1,0,0,0)"});
    }
    // One entry the path drawing calls, one that the recorder answers with NotImplemented, and the
    // start-up entry: the lack of a single name must leave GDI+ unloaded, whether or not drawing
    // uses it.
    for (const char* missing : {"GdipCreatePath2", "GdipSetPenTransform", "GdiplusStartup"}) {
        KV_GdiplusRoute route(KV_GdiplusRoute::Recorder, missing);
        EXPECT_FALSE(KV_IsGdiplusLoaded()) << missing;
        EXPECT_FALSE(Has("GdiplusStartup"));
    }
    KV_GdiplusRoute none(KV_GdiplusRoute::None);
    EXPECT_FALSE(KV_IsGdiplusLoaded());
    EXPECT_EQ(KV_GdiplusTable()->m_pAddFontMemResourceEx, nullptr);
}

// A path from points: 'm' move, 'l' line, 'c' curve point, a trailing 'z' closes.
CKV_PathPoints MakePath(std::initializer_list<std::tuple<char, float, float, bool>> points) {
    CKV_PathPoints path;
    path.ResetToCount(static_cast<int>(points.size()));
    int i = 0;
    for (auto [kind, x, y, close] : points) {
        // Any letter besides 'm' and 'l' makes a curve point, and curve points must come in threes
        // after the current point. Closing is a bit added to the point type.
        int flag = kind == 'm' ? KV_PATH_MOVETO : (kind == 'l' ? KV_PATH_LINETO : KV_PATH_BEZIERTO);
        path.PutPoint(i++, x, y, flag | (close ? KV_PATH_CLOSEFIGURE : 0));
    }
    return path;
}

// googletest builds a new fixture object for each test, so each starts with a fresh route, an
// empty log and path creation switched to succeed.
class GdiplusPaths : public testing::Test {
protected:
    KV_GdiplusRoute m_Route{KV_GdiplusRoute::Recorder};
};

TEST_F(GdiplusPaths, CallSequenceOfAFilledAndStrokedPath) {
    CKV_PathPoints path = MakePath({{'m', 1, 2, false}, {'l', 30, 2, false}, {'l', 30, 40, true}});
    CKV_StrokeStyle stroke;
    stroke.m_LineWidth = 2;
    stroke.m_LineCap = CKV_StrokeStyle::LineCapSquare;
    stroke.m_LineJoin = CKV_StrokeStyle::LineJoinMiter;
    stroke.m_MiterLimit = 4;
    // Coordinates stay untransformed in the logged path, as the matrix goes to GDI+ as the world
    // transform; the pen width 2 is passed on unscaled too.
    CKV_AffineMatrix matrix(2, 0, 0, 2, 5, 6);
    ASSERT_EQ(KV_GdiplusDrawPath(nullptr, &path, &matrix, &stroke, 0x80112233, 0xFF445566, KV_FILL_WINDING), 1);
    // The fill comes before the stroke so that the outline lies on top. Type 129 is a line point,
    // 1, plus the close bit, 128; the stroke colour 0xFF445566 is logged as 4282668390.
    const Calls expected = {
        "GdipCreateFromHDC()",
        "GdipSetPageUnit(2)",
        "GdipSetPixelOffsetMode(4)",
        "GdipCreateMatrix2(2,0,0,2,5,6)",
        "GdipSetWorldTransform()",
        "GdipSetSmoothingMode(4)",  // the closing edge is a diagonal
        "GdipCreatePath2(1;1,2:0 30,2:1 30,40:129)",
        "GdipCreateSolidFill(2148606515)",  // 0x80112233: the fill's alpha is kept
        "GdipSetPathFillMode(1)",
        "GdipFillPath()",
        "GdipDeleteBrush()",
        "GdipCreatePen1(4282668390,2,0)",
        "GdipSetPenLineCap197819(1,1,0)",
        "GdipSetPenLineJoin(3)",
        "GdipSetPenMiterLimit(4)",
        "GdipDrawPath()",
        "GdipDeletePen()",
        "GdipDeleteMatrix()",
        "GdipDeletePath()",
        "GdipDeleteGraphics()",
    };
    EXPECT_EQ(KV_GdiplusLog(), expected);
}

TEST_F(GdiplusPaths, EdgeCases) {
    CKV_StrokeStyle thin;
    CKV_StrokeStyle wide;
    wide.m_LineWidth = 3;
    struct Case {
        const char* what;
        CKV_PathPoints path;
        const CKV_StrokeStyle* stroke;
        int fillMode;
        std::optional<CKV_AffineMatrix> matrix;
        // The first call holds the whole path. When the path has several subpaths, one more call
        // follows for each of them.
        Calls expectedPaths;  // the GdipCreatePath2 calls
        bool smooth;
    };
    // The coordinate limit applies after the matrix: with a shift of 100, 60000 is stored as 49900
    // because 49900 + 100 = 50000, and with a scale of 2, 1e6 is stored as 25000. The y of 10 is
    // in range and stays. In the subpath row the close at 10,0 is dropped since 10,10 closes later
    // in the same subpath; the open point after it keeps plain type 1. The zero-length line is
    // moved by 0.01 in x so that it has an extent.
    const Case cases[] = {
        {"a zero-length segment becomes a short line", MakePath({{'m', 5, 5, false}, {'l', 5, 5, true}}), &thin, 0,
         {}, {"GdipCreatePath2(1;5,5:0 5.01,5:1)"}, false},
        {"a straight rectangle stroked thin is aliased", MakePath({{'m', 1, 1, false}, {'l', 9, 1, false},
                                                                    {'l', 9, 9, false}, {'l', 1, 9, false},
                                                                    {'l', 1, 1, true}}),
         &thin, 0, {}, {"GdipCreatePath2(1;1,1:0 9,1:1 9,9:1 1,9:1 1,1:129)"}, false},
        {"filled by even-odd it is smoothed", MakePath({{'m', 1, 1, false}, {'l', 9, 1, false}, {'l', 9, 9, true}}),
         &thin, KV_FILL_ALTERNATE, {}, {"GdipCreatePath2(0;1,1:0 9,1:1 9,9:129)"}, true},
        {"unless anti-aliasing is off",
         MakePath({{'m', 1, 1, false}, {'l', 9, 1, false}, {'l', 9, 9, false}, {'l', 1, 9, false}}), &thin,
         KV_FILL_ALTERNATE | KV_FILL_NO_ANTIALIAS, {}, {"GdipCreatePath2(0;1,1:0 9,1:1 9,9:1 1,9:1)"}, false},
        {"a stroke wider than 2 is smoothed", MakePath({{'m', 1, 1, false}, {'l', 9, 1, false}}), &wide, 0, {},
         {"GdipCreatePath2(1;1,1:0 9,1:1)"}, true},
        {"a diagonal is smoothed", MakePath({{'m', 1, 1, false}, {'l', 9, 2, false}}), &thin, 0, {},
         {"GdipCreatePath2(1;1,1:0 9,2:1)"}, true},
        {"a curve is smoothed",
         MakePath({{'m', 0, 0, false}, {'c', 0, 5, false}, {'c', 5, 5, false}, {'c', 5, 0, false}}), &thin, 0, {},
         {"GdipCreatePath2(1;0,0:0 0,5:3 5,5:3 5,0:3)"}, true},
        {"only the last closed point of a subpath keeps the close bit; each subpath stroked on its own",
         MakePath({{'m', 0, 0, false}, {'l', 10, 0, true}, {'l', 10, 10, true}, {'l', 0, 0, false},
                   {'m', 20, 20, false}, {'l', 30, 20, true}}),
         &thin, KV_FILL_WINDING, {},
         {"GdipCreatePath2(1;0,0:0 10,0:1 10,10:129 0,0:1 20,20:0 30,20:129)",
          "GdipCreatePath2(1;0,0:0 10,0:1 10,10:129 0,0:1)", "GdipCreatePath2(1;20,20:0 30,20:129)"},
         true},
        {"device coordinates are held to 50000 without a matrix",
         MakePath({{'m', 0, 0, false}, {'l', 1e6f, -1e6f, false}}), &thin, 0, {},
         {"GdipCreatePath2(1;0,0:0 50000,-50000:1)"}, true},
        {"with a matrix the stored point maps to the limit", MakePath({{'m', 0, 0, false}, {'l', 60000, 10, false}}),
         &thin, 0, CKV_AffineMatrix(1, 0, 0, 1, 100, 0), {"GdipCreatePath2(1;0,0:0 49900,10:1)"}, true},
        {"and under a scale", MakePath({{'m', 0, 0, false}, {'l', 1e6f, 10, false}}), &thin, 0,
         CKV_AffineMatrix(2, 0, 0, 2, 0, 0), {"GdipCreatePath2(1;0,0:0 25000,10:1)"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KV_ClearGdiplusLog();
        const CKV_AffineMatrix* matrix = c.matrix ? &*c.matrix : nullptr;
        EXPECT_EQ(KV_GdiplusDrawPath(nullptr, &c.path, matrix, c.stroke, 0xFF000000, 0xFF0000FF, c.fillMode), 1);
        EXPECT_EQ(KV_GdiplusCalls("GdipCreatePath2"), c.expectedPaths);
        EXPECT_EQ(Has("GdipSetSmoothingMode(4)"), c.smooth);
        // A single path object is stroked itself. With three, the first holds the whole path for
        // the fill and the other two are stroked, giving two GdipDrawPath calls.
        EXPECT_EQ(KV_GdiplusCalls("GdipDrawPath").size(), c.expectedPaths.size() == 1 ? 1u : c.expectedPaths.size() - 1);
        EXPECT_EQ(KV_GdiplusLog().back(), "GdipDeleteGraphics()");
    }
}

TEST_F(GdiplusPaths, EmptyPathsThinTrianglesAndFailures) {
    CKV_PathPoints empty;
    EXPECT_EQ(KV_GdiplusDrawPath(nullptr, &empty, nullptr, nullptr, 0xFF000000, 0, KV_FILL_WINDING), 1);
    // An empty path counts as drawn, and not even a graphics object is made for it.
    EXPECT_TRUE(KV_GdiplusLog().empty());

    // A filled sliver is drawn as a one-pixel line between the rounded far point and the pair.
    CKV_PathPoints sliver =
        MakePath({{'m', 0.4f, 0.4f, false}, {'l', 40.6f, 0, false}, {'l', 40.6f, 1, false}, {'l', 0.4f, 0.4f, true}});
    // The two points at x 40.6 are the pair and 0.4,0.4 the far point; 40.6 rounds to 41 and 0.4
    // to 0. The pen takes the fill colour, 0xFF00FF00 or 4278255360, as no stroke is given.
    EXPECT_EQ(KV_GdiplusDrawPath(nullptr, &sliver, nullptr, nullptr, 0xFF00FF00, 0, KV_FILL_WINDING), 1);
    EXPECT_FALSE(Has("GdipCreatePath2"));
    EXPECT_EQ(KV_GdiplusCalls("GdipCreatePen1"), Calls{"GdipCreatePen1(4278255360,1,2)"});
    EXPECT_EQ(KV_GdiplusCalls("GdipDrawLineI"), Calls{"GdipDrawLineI(0,0,41,0)"});
    EXPECT_EQ(KV_GdiplusLog().back(), "GdipDeleteGraphics()");

    // A path GDI+ cannot make: 0, everything made so far is freed.
    KV_ClearGdiplusLog();
    // Stays on until the fixture's route is destroyed, so this check comes last.
    KV_GdiplusFailPaths(true);
    CKV_PathPoints line = MakePath({{'m', 0, 0, false}, {'l', 5, 5, false}});
    // Passed so that a matrix already exists when the path fails and its release can be checked.
    CKV_AffineMatrix matrix;
    EXPECT_EQ(KV_GdiplusDrawPath(nullptr, &line, &matrix, nullptr, 0xFF000000, 0, KV_FILL_WINDING), 0);
    EXPECT_FALSE(Has("GdipFillPath"));
    EXPECT_TRUE(Has("GdipDeleteMatrix"));
    // The failed call handed out null, so there is no path to delete.
    EXPECT_FALSE(Has("GdipDeletePath"));
    EXPECT_EQ(KV_GdiplusLog().back(), "GdipDeleteGraphics()");
}

TEST_F(GdiplusPaths, PenCapsJoinsAndDashes) {
    struct Case {
        int cap, join;
        std::vector<float> dashes;
        float phase;
        Calls expected;
    };
    // Round caps lengthen each dash by half a width at both ends, so with width 1 the dash 3
    // becomes 4 and the gap 2 becomes 1, while the period stays 5. With a gap of 1 nothing
    // remains, so no dash array is set, yet the offset call still comes. Butt caps leave 3 and 2
    // as they are. A style without dashes gets neither call. The phase 0.3 arrives as 0.
    const Case cases[] = {
        {CKV_StrokeStyle::LineCapButt, CKV_StrokeStyle::LineJoinMiter, {}, 0,
         {"GdipCreatePen1(4278190335,1,0)", "GdipSetPenLineCap197819(0,0,0)", "GdipSetPenLineJoin(3)",
          "GdipSetPenMiterLimit(10)"}},
        {CKV_StrokeStyle::LineCapRound, CKV_StrokeStyle::LineJoinRound, {3, 2}, 0.3f,
         {"GdipCreatePen1(4278190335,1,0)", "GdipSetPenLineCap197819(2,2,2)", "GdipSetPenLineJoin(2)",
          "GdipSetPenDashArray(4,1)", "GdipSetPenDashOffset(0)", "GdipSetPenMiterLimit(10)"}},
        {CKV_StrokeStyle::LineCapButt, CKV_StrokeStyle::LineJoinBevel, {3, 2}, 0,
         {"GdipCreatePen1(4278190335,1,0)", "GdipSetPenLineCap197819(0,0,0)", "GdipSetPenLineJoin(1)",
          "GdipSetPenDashArray(3,2)", "GdipSetPenDashOffset(0)", "GdipSetPenMiterLimit(10)"}},
        // The gap is eaten by the caps: the pen keeps no dash pattern.
        {CKV_StrokeStyle::LineCapRound, CKV_StrokeStyle::LineJoinMiter, {3, 1}, 0,
         {"GdipCreatePen1(4278190335,1,0)", "GdipSetPenLineCap197819(2,2,2)", "GdipSetPenLineJoin(3)",
          "GdipSetPenDashOffset(0)", "GdipSetPenMiterLimit(10)"}},
    };
    for (const Case& c : cases) {
        CKV_StrokeStyle style;
        style.m_LineCap = c.cap;
        style.m_LineJoin = c.join;
        style.m_DashPhase = c.phase;
        if (!c.dashes.empty()) {
            ASSERT_TRUE(style.AllocDashes(static_cast<int>(c.dashes.size())));
            std::memcpy(style.m_DashArray, c.dashes.data(), c.dashes.size() * sizeof(float));
        }
        KV_ClearGdiplusLog();
        EXPECT_NE(KV_GdiplusPenFromStyle(&style, nullptr, 0xFF0000FF), nullptr);
        EXPECT_EQ(KV_GdiplusLog(), c.expected);
    }
}

TEST_F(GdiplusPaths, StretchedBitmaps) {
    struct Case {
        int format, width, height;
        CKV_IntRect src;
        int destWidth, destHeight;
        Calls scan0;  // the GdipCreateBitmapFromScan0 call, if any
        const char* points;
    };
    // The stride tells whether pixels are used in place: the 8 pixel wide part of the 10 pixel RGB
    // bitmap keeps the source stride, 30 bytes rounded up to 32, while the 3 pixel cut of the RGBA
    // one has a new stride of 12. The points are the top left, top right and bottom left corners,
    // so 3 + 250 = 253 and 4 + 250 = 254. For the size -4, 3 - 4 = -1 is moved one further to -2.
    const Case cases[] = {
        {KV_DIB_Argb, 100, 100, {0, 0, 100, 100}, 250, 250, {"GdipCreateBitmapFromScan0(100,100,400,2498570)"},
         "GdipDrawImagePointsI(3,4 253,4 3,254)"},
        {KV_DIB_Rgb, 10, 6, {2, 1, 10, 6}, 8, 5, {"GdipCreateBitmapFromScan0(8,5,32,137224)"},
         "GdipDrawImagePointsI(3,4 11,4 3,9)"},
        {KV_DIB_Rgb32, 4, 4, {0, 0, 4, 4}, -4, -4, {"GdipCreateBitmapFromScan0(4,4,16,139273)"},
         "GdipDrawImagePointsI(3,4 -2,4 3,-1)"},  // mirrored: one more
        // Alpha held in a separate mask is converted to ARGB first.
        {KV_DIB_Rgba, 5, 5, {1, 1, 4, 4}, 3, 3, {"GdipCreateBitmapFromScan0(3,3,12,2498570)"},
         "GdipDrawImagePointsI(3,4 6,4 3,7)"},
        {KV_DIB_8bppRgba, 5, 5, {0, 0, 5, 5}, 5, 5, {"GdipCreateBitmapFromScan0(5,5,20,2498570)"},
         "GdipDrawImagePointsI(3,4 8,4 3,9)"},
        // A 1-bit source not starting on a byte is cut out first.
        {KV_DIB_1bppRgb, 20, 2, {3, 0, 20, 2}, 17, 2, {"GdipCreateBitmapFromScan0(17,2,4,196865)"},
         "GdipDrawImagePointsI(3,4 20,4 3,6)"},
        {KV_DIB_1bppMask, 8, 8, {0, 0, 8, 8}, 8, 8, {}, nullptr},  // no GDI+ format: nothing drawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(c.width, c.height, c.format));
        KV_ClearGdiplusLog();
        // A made-up graphics handle: it just travels through to the recorder, which ignores it.
        KV_GdiplusDrawBitmap(reinterpret_cast<GpGraphics*>(8), &bitmap, &c.src, 3, 4, c.destWidth, c.destHeight);
        EXPECT_EQ(KV_GdiplusCalls("GdipCreateBitmapFromScan0"), c.scan0);
        EXPECT_EQ(KV_GdiplusCalls("GdipDrawImagePointsI"), c.points ? Calls{c.points} : Calls{});
        EXPECT_EQ(Has("GdipDisposeImage"), c.points != nullptr);
    }
    // An 8-bit bitmap gets its 256-entry palette.
    CKV_DIBitmap gray;
    ASSERT_TRUE(gray.Create(4, 4, KV_DIB_8bppRgb));
    KV_ClearGdiplusLog();
    CKV_IntRect whole(0, 0, 4, 4);
    KV_GdiplusDrawBitmap(reinterpret_cast<GpGraphics*>(8), &gray, &whole, 0, 0, 4, 4);
    // The bitmap was given no palette here, so the first and last entries are the driver's own:
    // opaque black and opaque white.
    EXPECT_EQ(KV_GdiplusCalls("GdipSetImagePalette"), Calls{"GdipSetImagePalette(256,4278190080,4294967295)"});

    // The interpolation follows the scale.
    CKV_DIBitmap argb;
    ASSERT_TRUE(argb.Create(100, 100, KV_DIB_Argb));
    // The source is 100 by 100: 199 still gives mode 2 and 250 gives mode 3, so the switch lies
    // between them. A mirrored size counts by its magnitude, so -250 behaves like 250.
    for (auto [size, mode] : {std::pair{250, "3"}, std::pair{150, "2"}, std::pair{-250, "3"}, std::pair{199, "2"}}) {
        KV_ClearGdiplusLog();
        EXPECT_EQ(KV_GdiplusStretchBitmap(nullptr, &argb, 0, 0, size, size), 1);
        EXPECT_EQ(KV_GdiplusCalls("GdipSetInterpolationMode"),
                  Calls{std::string("GdipSetInterpolationMode(") + mode + ")"});
        // Unlike the direct bitmap call above, this one makes its own graphics object and has to
        // free it.
        EXPECT_EQ(KV_GdiplusLog().front(), "GdipCreateFromHDC()");
        EXPECT_EQ(KV_GdiplusLog().back(), "GdipDeleteGraphics()");
    }
}

}  // namespace
