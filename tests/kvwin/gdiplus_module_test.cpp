// The module registry and GDI+ through libgdiplus on this layer's device contexts.
#include "gdi_test_support.h"

#include "kvwin/kv_gdiplus_flat.h"
#include "kvwin/kv_winbase.h"
#include "kvwin/kv_wingdi.h"

#include <gtest/gtest.h>

namespace {

// Has the parameters of GdipSetPenWidth, the name it is registered under below. The answer 42
// shows the caller that this function was reached and not the library's.
GpStatus Answer42(GpPen*, REAL) {
    return static_cast<GpStatus>(42);
}

// GDI+ loaded and started for the test; GDI+ is never shut down.
class GdiplusLoaded {
public:
    GdiplusLoaded() : module(LoadLibraryA("gdiplus.dll")) {
        // A failed load leaves started false, so a test can assert that one flag before drawing.
        if (!module) {
            return;
        }
        auto startup = reinterpret_cast<KV_GdiplusStartupFn>(GetProcAddress(module, "GdiplusStartup"));
        ULONG_PTR token = 0;
        // Version 1 of the interface, with no debug callback and nothing suppressed.
        GdiplusStartupInput input{1, nullptr, 0, 0};
        // A null entry short-circuits to false and is never called.
        started = startup && startup(&token, &input, nullptr) == Ok;
    }
    ~GdiplusLoaded() {
        if (module) {
            FreeLibrary(module);
        }
    }
    template <typename Fn>
    Fn Get(const char* name) const {
        // The cast isn't checked: Fn must match the named entry, and an unknown name gives a null
        // pointer that the callers here would call directly.
        return reinterpret_cast<Fn>(GetProcAddress(module, name));
    }
    // Fills the rectangle on the context through GDI+ in the ARGB colour.
    GpStatus Fill(HDC dc, ARGB color, REAL x, REAL y, REAL w, REAL h) const {
        // Each call makes and deletes its own graphics object, so the pixels can be examined once
        // it returns, and clip changes between calls are picked up by a new object.
        GpGraphics* graphics = nullptr;
        GpStatus status = Get<KV_GdipCreateFromHDCFn>("GdipCreateFromHDC")(dc, &graphics);
        if (status != Ok) {
            return status;
        }
        GpSolidFill* brush = nullptr;
        Get<KV_GdipCreateSolidFillFn>("GdipCreateSolidFill")(color, &brush);
        status =
            Get<KV_GdipFillRectangleFn>("GdipFillRectangle")(graphics, reinterpret_cast<GpBrush*>(brush), x, y, w, h);
        // Brush and graphics are released even if the fill failed. The fill's error takes
        // precedence; a failed deletion is returned when the fill itself went well.
        Get<KV_GdipDeleteBrushFn>("GdipDeleteBrush")(reinterpret_cast<GpBrush*>(brush));
        GpStatus deleted = Get<KV_GdipDeleteGraphicsFn>("GdipDeleteGraphics")(graphics);
        return status != Ok ? status : deleted;
    }

    HMODULE module;
    bool started = false;
};

// Turns each entry of the list into its quoted name and a comma and drops the parameters, so the
// array follows the list without being kept by hand.
#define KV_GDIPLUS_NAME(name, params) #name,
const char* const kTableNames[] = {KV_GDIPLUS_ENTRIES(KV_GDIPLUS_NAME)};
#undef KV_GDIPLUS_NAME

}  // namespace

// The steps build on each other, because loads, registrations and the absent switch are state
// shared by the whole process. The test ends with its own module unregistered and the switch off,
// so later tests get libgdiplus.
TEST(ModuleRegistry, NamesAreCaseInsensitiveAndTestModulesComeFirst) {
    HMODULE gdi32 = LoadLibraryA("gdi32.DLL");
    ASSERT_NE(gdi32, nullptr);
    // This second load counts too, which is why two FreeLibrary calls below succeed and the third
    // returns 0.
    EXPECT_EQ(LoadLibraryA("GDI32"), gdi32);  // the same module, ".DLL" implied
    auto add = reinterpret_cast<decltype(&AddFontMemResourceEx)>(GetProcAddress(gdi32, "AddFontMemResourceEx"));
    ASSERT_NE(add, nullptr);
    DWORD fonts = 7;
    // With no font data the call has to fail and still write the count, so the 7 must become 0.
    EXPECT_EQ(add(nullptr, 0, nullptr, &fonts), nullptr);
    EXPECT_EQ(fonts, 0u);
    EXPECT_NE(GetProcAddress(gdi32, "RemoveFontMemResourceEx"), nullptr);
    EXPECT_EQ(GetProcAddress(gdi32, "addfontmemresourceex"), nullptr);  // entry names keep their case
    EXPECT_EQ(FreeLibrary(gdi32), 1);
    EXPECT_EQ(FreeLibrary(gdi32), 1);
    EXPECT_EQ(FreeLibrary(gdi32), 0);  // released
    // After the last release the handle no longer finds even a name it found before.
    EXPECT_EQ(GetProcAddress(gdi32, "AddFontMemResourceEx"), nullptr);
    // No paths and nothing unknown.
    EXPECT_EQ(LoadLibraryA("/usr/lib/libgdiplus.so.0"), nullptr);
    EXPECT_EQ(LoadLibraryA("..\\gdiplus.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA("kernel32.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);

    const KV_ModuleExport entries[] = {{"GdipSetPenWidth", reinterpret_cast<FARPROC>(&Answer42)}};
    // The registered spelling differs in case from the one loaded next, so the match can't be an
    // exact string comparison.
    KV_RegisterModule("GdiPlus.dll", entries, 1);
    HMODULE own = LoadLibraryA("GDIPLUS.DLL");
    ASSERT_NE(own, nullptr);
    auto width = reinterpret_cast<KV_GdipSetPenWidthFn>(GetProcAddress(own, "GdipSetPenWidth"));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width(nullptr, 1), 42);
    // The registered table has a single entry, so finding nothing here shows that names it lacks
    // aren't looked up in libgdiplus.
    EXPECT_EQ(GetProcAddress(own, "GdipDeletePen"), nullptr);
    KV_UnregisterModule("gdiplus.dll");
    // A handle given out keeps its entries; a new load finds libgdiplus.
    EXPECT_NE(GetProcAddress(own, "GdipSetPenWidth"), nullptr);
    HMODULE installed = LoadLibraryA("GDIPLUS.DLL");
    ASSERT_NE(installed, nullptr);
    EXPECT_NE(installed, own);
    EXPECT_NE(GetProcAddress(installed, "GdipDeletePen"), nullptr);
    EXPECT_EQ(GetProcAddress(installed, "dlopen"), nullptr);  // only the flat API's names
    FreeLibrary(own);
    FreeLibrary(installed);
    // The switch makes GDI+ absent, whatever would provide it.
    KV_RegisterModule("GDIPLUS.DLL", entries, 1);
    // The test's module is still registered at this point, so the null below shows that the switch
    // outranks it.
    KV_SetGdiplusAbsent(true);
    EXPECT_TRUE(KV_GdiplusAbsent());
    EXPECT_EQ(LoadLibraryA("gdiplus.dll"), nullptr);
    // Now libgdiplus is the one left to provide the name, and the switch has to hide that as well.
    KV_UnregisterModule("GDIPLUS.DLL");
    EXPECT_EQ(LoadLibraryA("gdiplus.dll"), nullptr);
    // Must be turned off again, or the later tests in this process couldn't load GDI+.
    KV_SetGdiplusAbsent(false);
    HMODULE back = LoadLibraryA("gdiplus.dll");
    EXPECT_NE(back, nullptr);
    FreeLibrary(back);
}

TEST(GdiplusAdaptor, EveryTableEntryResolvesWithTheStubForTheMissingOne) {
    GdiplusLoaded gdiplus;
    ASSERT_NE(gdiplus.module, nullptr);
    ASSERT_TRUE(gdiplus.started);
    // Compares the expanded list with the declared count, so a list and count that drift apart
    // fail here.
    ASSERT_EQ(std::size(kTableNames), static_cast<size_t>(KV_GDIPLUS_ENTRY_COUNT));
    for (const char* name : kTableNames) {
        EXPECT_NE(GetProcAddress(gdiplus.module, name), nullptr) << name;
    }
    // Starts as a non-null value that is never dereferenced, so the null check below proves that
    // the call wrote to it.
    GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(1);
    KV_TestInfo info(2, 2, 24);
    EXPECT_EQ(gdiplus.Get<KV_GdipCreateBitmapFromGdiDibFn>("GdipCreateBitmapFromGdiDib")(info.Info(), nullptr, &bitmap),
              NotImplemented);
    EXPECT_EQ(bitmap, nullptr);
}

TEST(GdiplusAdaptor, FillsLandInTheContextsPixelsWithinItsClip) {
    GdiplusLoaded gdiplus;
    ASSERT_TRUE(gdiplus.started);
    struct Case {
        const char* what;
        int bpp;
        bool topDown;
    } cases[] = {{"32-bit top-down, in place", 32, true},
                 {"32-bit bottom-up", 32, false},
                 {"24-bit, through a copy", 24, true},
                 {"24-bit bottom-up", 24, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KV_TestDC t(40, 30, c.bpp, c.topDown);
        KV_DCPixels pixels;
        ASSERT_EQ(KV_GetDCPixels(t.dc, &pixels), 1);
        // Kept to show at the end that drawing went into the context's own memory and didn't
        // replace it.
        uint8_t* before = pixels.bits;
        // The clip: a rectangle with a hole.
        IntersectClipRect(t.dc, 5, 5, 35, 25);
        // Right and bottom edges are exclusive. What remains is 5 to 34 by 5 to 24 without 15 to
        // 24 by 10 to 19, so (34, 24) is painted and (35, 24) is not.
        ExcludeClipRect(t.dc, 15, 10, 25, 20);
        // ARGB has blue in the low byte and a COLORREF has red there, so this opaque blue is
        // RGB(0, 0, 255) in the checks.
        ASSERT_EQ(gdiplus.Fill(t.dc, 0xFF0000FF, 0, 0, 40, 30), Ok);
        // Translucent red over half the picture, anti-aliased at a half-pixel edge.
        SelectClipRgn(t.dc, nullptr);
        ASSERT_EQ(gdiplus.Fill(t.dc, 0x80FF0000, 0, 26, 40.5f, 4), Ok);
        KV_SaveArtefact(t, std::string("gdiplus_fill_") + std::to_string(c.bpp) + (c.topDown ? "" : "_bottomup"));
        EXPECT_EQ(t.At(2, 2), 0xFFFFFFu);       // outside the clip
        EXPECT_EQ(t.At(6, 6), RGB(0, 0, 255));  // inside
        EXPECT_EQ(t.At(20, 15), 0xFFFFFFu);     // the hole
        EXPECT_EQ(t.At(34, 24), RGB(0, 0, 255));
        EXPECT_EQ(t.At(35, 24), 0xFFFFFFu);
        // Row 27 lay outside the first clip and is still white here. Alpha 0x80 is 128, so green
        // falls to 255 * 127 / 255 = 127, while red is 255 in both colours and stays.
        COLORREF translucent = t.At(10, 27);
        EXPECT_NEAR(GetRValue(translucent), 255, 1);
        EXPECT_NEAR(GetGValue(translucent), 127, 2);
        KV_GetDCPixels(t.dc, &pixels);
        EXPECT_EQ(pixels.bits, before);  // the same pixels
    }
    // A path clip (a mask of rows) clips GDI+ as it clips GDI.
    KV_TestDC viaGdiplus(60, 50);
    KV_TestDC viaGdi(60, 50);
    // Both contexts get the same clip, so any difference afterwards comes from how GDI+ and GDI
    // apply it.
    for (KV_TestDC* t : {&viaGdiplus, &viaGdi}) {
        BeginPath(t->dc);
        MoveToEx(t->dc, 30, 2, nullptr);
        // Six points make two curves, the second ending at the starting point (30, 2), so the path
        // is a closed oval.
        POINT curve[6] = {{58, 2}, {58, 48}, {30, 48}, {2, 48}, {2, 2}, {30, 2}};
        PolyBezierTo(t->dc, curve, 6);
        EndPath(t->dc);
        ASSERT_EQ(SelectClipPath(t->dc, RGN_COPY), 1);
    }
    ASSERT_EQ(gdiplus.Fill(viaGdiplus.dc, 0xFF00A000, 0, 0, 60, 50), Ok);
    viaGdi.Fill({0, 0, 60, 50}, RGB(0, 0xA0, 0));
    KV_SaveArtefact(viaGdiplus, "gdiplus_path_clip");
    // Must be exactly equal, with no allowance for soft edges. The two pixel checks after it rule
    // out that both pictures are blank or both filled completely.
    EXPECT_EQ(viaGdiplus.Rgb(), viaGdi.Rgb());
    EXPECT_EQ(viaGdiplus.At(30, 25), RGB(0, 0xA0, 0));
    EXPECT_EQ(viaGdiplus.At(1, 1), 0xFFFFFFu);
    // A context without pixels of its own is refused; a bad handle too.
    GpGraphics* graphics = nullptr;
    EXPECT_NE(gdiplus.Get<KV_GdipCreateFromHDCFn>("GdipCreateFromHDC")(nullptr, &graphics), Ok);
    EXPECT_EQ(graphics, nullptr);
}

TEST(GdiplusAdaptor, PathsPensAndImagesDrawAntiAliasedOnAContext) {
    GdiplusLoaded gdiplus;
    ASSERT_TRUE(gdiplus.started);
    KV_TestDC t(40, 40);
    GpGraphics* graphics = nullptr;
    ASSERT_EQ(gdiplus.Get<KV_GdipCreateFromHDCFn>("GdipCreateFromHDC")(t.dc, &graphics), Ok);
    gdiplus.Get<KV_GdipSetPageUnitFn>("GdipSetPageUnit")(graphics, UnitPixel);
    // With the half-pixel offset, whole coordinates fall on pixel borders and not on pixel
    // centres.
    gdiplus.Get<KV_GdipSetPixelOffsetModeFn>("GdipSetPixelOffsetMode")(graphics, PixelOffsetModeHalf);
    gdiplus.Get<KV_GdipSetSmoothingModeFn>("GdipSetSmoothingMode")(graphics, SmoothingModeAntiAlias);
    GpMatrix* matrix = nullptr;
    // Doubles everything drawn until the reset: the point (18, 3) lands at (36, 6), and the pen of
    // width 1 in world units becomes 2 pixels wide.
    gdiplus.Get<KV_GdipCreateMatrix2Fn>("GdipCreateMatrix2")(2, 0, 0, 2, 0, 0, &matrix);
    gdiplus.Get<KV_GdipSetWorldTransformFn>("GdipSetWorldTransform")(graphics, matrix);
    const GpPointF points[] = {{1, 1}, {18, 3}, {10, 18}};
    // The close flag is combined with the last point's type, which adds the side back to the first
    // point.
    const BYTE types[] = {PathPointTypeStart, PathPointTypeLine, PathPointTypeLine | PathPointTypeCloseSubpath};
    GpPath* path = nullptr;
    ASSERT_EQ(gdiplus.Get<KV_GdipCreatePath2Fn>("GdipCreatePath2")(points, types, 3, FillModeWinding, &path), Ok);
    GpPen* pen = nullptr;
    gdiplus.Get<KV_GdipCreatePen1Fn>("GdipCreatePen1")(0xFF000000, 1.0f, UnitWorld, &pen);
    // Dash lengths count in pen widths, so at this scale a dash is 4 pixels and a gap 2.
    const REAL dashes[] = {2, 1};
    gdiplus.Get<KV_GdipSetPenDashArrayFn>("GdipSetPenDashArray")(pen, dashes, 2);
    EXPECT_EQ(gdiplus.Get<KV_GdipDrawPathFn>("GdipDrawPath")(graphics, pen, path), Ok);
    // A translucent 2 x 2 image stretched over a corner.
    uint32_t image[4] = {0x800000FF, 0x800000FF, 0x800000FF, 0x800000FF};
    GpBitmap* bitmap = nullptr;
    gdiplus.Get<KV_GdipCreateBitmapFromScan0Fn>("GdipCreateBitmapFromScan0")(2, 2, 8, PixelFormat32bppARGB,
                                                                             reinterpret_cast<BYTE*>(image), &bitmap);
    // The corners that follow are meant in pixels; under the doubling they would lie outside the
    // 40 x 40 picture.
    gdiplus.Get<KV_GdipResetWorldTransformFn>("GdipResetWorldTransform")(graphics);
    // Upper left, upper right and lower left; the fourth corner follows as (40, 40).
    const GpPoint corners[] = {{30, 30}, {40, 30}, {30, 40}};
    EXPECT_EQ(gdiplus.Get<KV_GdipDrawImagePointsIFn>("GdipDrawImagePointsI")(
                  graphics, reinterpret_cast<GpImage*>(bitmap), corners, 3),
              Ok);
    gdiplus.Get<KV_GdipDisposeImageFn>("GdipDisposeImage")(reinterpret_cast<GpImage*>(bitmap));
    gdiplus.Get<KV_GdipDeletePenFn>("GdipDeletePen")(pen);
    gdiplus.Get<KV_GdipDeletePathFn>("GdipDeletePath")(path);
    gdiplus.Get<KV_GdipDeleteMatrixFn>("GdipDeleteMatrix")(matrix);
    // The graphics object goes last, and the pixels are read after it is gone.
    EXPECT_EQ(gdiplus.Get<KV_GdipDeleteGraphicsFn>("GdipDeleteGraphics")(graphics), Ok);
    KV_SaveArtefact(t, "gdiplus_path_image");
    // Anti-aliased: grey levels along the outline; the image translucent over white.
    int greys = 0;
    int blacks = 0;
    // Stops above row 30, where the image begins, so its blended colour isn't counted as a grey
    // level of the outline.
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            COLORREF c = t.At(x, y);
            // Counts what is neither pure black nor pure white. An aliased outline would give
            // none, so the minimum below fails without anti-aliasing.
            greys += c != 0 && c != 0xFFFFFF;
            blacks += c == 0;
        }
    }
    EXPECT_GT(greys, 20);
    EXPECT_GT(blacks, 10);
    // The middle of the image, well away from the triangle. Blue at alpha 128 over white keeps
    // blue at 255 and brings red down to 127.
    COLORREF blend = t.At(35, 35);
    EXPECT_NEAR(GetBValue(blend), 255, 1);
    EXPECT_NEAR(GetRValue(blend), 127, 2);
}

