// The GDI device and display drivers over memory device contexts, with GDI+ loaded and without.
#include "kvge/kv_dib.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_path.h"
#include "kvge/kv_win_device.h"
#include "kvge/kv_win_support.h"

#include "win_gdiplus_recorder.h"
#include "win_test_dc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Draws through the GDI display driver on small memory contexts and checks the pixels, the return
// values and the log of GDI and GDI+ calls. EdgeCases walks the table of cases once for each
// route, with GDI+ installed and without, and gives every case a fresh Drawing and the flag that
// tells which result to expect. Calls on the driver show what it does or declines by itself, while
// calls on the device include the fallbacks built on top. A last test checks which contexts get a
// driver at all and what PostScript level a printer reports.
CKV_PathPoints Rect(float x1, float y1, float x2, float y2) {
    CKV_PathPoints path;
    path.AddRectangle(x1, y1, x2, y2);
    return path;
}

// Builds an open path: the first point is a move-to, the others are line-tos, and nothing closes
// the figure. The count is set first because PutPoint writes by index.
CKV_PathPoints Line(std::initializer_list<std::pair<float, float>> points) {
    CKV_PathPoints path;
    path.ResetToCount(static_cast<int>(points.size()));
    int i = 0;
    for (auto [x, y] : points) {
        path.PutPoint(i, x, y, i == 0 ? KV_PATH_MOVETO : KV_PATH_LINETO);
        i++;
    }
    return path;
}

// The order of the members matters: the device needs the context and the driver pointer needs the
// device. Destruction runs the other way, so the device goes before its context. The driver
// belongs to the device and is null if it is of another class.
struct Drawing {
    KV_TestMemoryDC mem{200, 100};
    CKV_WinDCDevice device{mem.dc(), 0};
    CGdiDisplayDriver* driver = dynamic_cast<CGdiDisplayDriver*>(device.GetDeviceDriver());
};

struct DriverCase {
    const char* what;
    // An ASSERT that fails in here leaves only this function; the loop in EdgeCases goes on with
    // the next case.
    std::function<void(Drawing&, bool gdiplus)> check;
};

// A case that starts the log has to do so before the drawing it looks for, since Logged and Log
// see only the calls made after that.
const DriverCase kDriverCases[] = {
    {"a memory context with a 200 x 100 32-bit DIB section",
     [](Drawing& d, bool gdiplus) {
         ASSERT_NE(d.driver, nullptr);
         EXPECT_EQ(d.driver->QueryCaps(KV_CAPS_PIXEL_WIDTH), 200);
         EXPECT_EQ(d.driver->QueryCaps(KV_CAPS_PIXEL_HEIGHT), 100);
         EXPECT_EQ(d.driver->QueryCaps(KV_CAPS_BITS_PIXEL), 32);
         EXPECT_EQ(d.driver->QueryCaps(KV_CAPS_DEVICE_CLASS), KV_DEVICE_DISPLAY);
         // GDI+ adds the bits 0x030 to the 0x003 that both routes have.
         EXPECT_EQ(d.driver->QueryCaps(KV_CAPS_RENDER_CAPS), gdiplus ? 0x033 : 0x003);
         EXPECT_EQ(d.driver->QueryCaps(KV_CAPS_HORZ_SIZE), 0);
         EXPECT_EQ(d.driver->NativeSurface(), d.mem.dc());
         EXPECT_EQ(d.device.GetWidth(), 200);
         EXPECT_EQ(d.device.GetClipBox(), CKV_IntRect(0, 0, 200, 100));
         // The probe bitmap is gone again: the DIB section is still the one selected.
         EXPECT_EQ(GetCurrentObject(d.mem.dc(), OBJ_BITMAP), d.mem.m_hBitmap);
     }},
    {"rectangles: translucent ones are declined, invisible ones done without drawing",
     [](Drawing& d, bool) {
         CKV_IntRect rect(10, 10, 20, 30);
         // 0 means declined, which leaves the work to the device. A colour with alpha 0 returns 1
         // instead, because there is nothing left to do.
         EXPECT_EQ(d.driver->FillRectangle(&rect, 0x80FF0000, 0, nullptr), 0);
         EXPECT_EQ(d.driver->FillRectangle(&rect, 0x00FF0000, 0, nullptr), 1);
         EXPECT_EQ(d.mem.Inked(), 0);
         EXPECT_EQ(d.driver->FillRectangle(&rect, 0xFFFF0000, 0, nullptr), 1);
         // Right and bottom are exclusive: 10 columns by 20 rows, with (19,29) as the last pixel.
         EXPECT_EQ(d.mem.Inked(), 10 * 20);
         EXPECT_EQ(d.mem.Pixel(10, 10), 0xFF0000u);
         EXPECT_EQ(d.mem.Pixel(19, 29), 0xFF0000u);
         // Through the device a translucent rectangle is composited by read-back.
         EXPECT_EQ(d.device.FillIntRect(&rect, 0x800000FF, 0, nullptr), 1);
         uint32_t mixed = d.mem.Pixel(15, 15);
         // Blue at alpha 128 over the red drawn before leaves 255 * 127 / 255 = 127 of the red and
         // brings 128 of blue.
         EXPECT_NEAR(static_cast<int>(mixed >> 16), 127, 2);
         EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 128, 2);
     }},
    {"a fill 0.4 pixel wide is a vertical hairline without GDI+",
     [](Drawing& d, bool gdiplus) {
         CKV_PathPoints sliver = Rect(10.3f, 5.2f, 10.7f, 20.6f);
         d.mem.StartLog();
         EXPECT_EQ(d.driver->RenderPath(&sliver, nullptr, nullptr, 0xFF000000, 0, KV_FILL_WINDING, 0, nullptr), 1);
         // The expected line goes up to whole pixels: y runs from 5.2 to 6 and from 20.6 to 21,
         // and x is 11. That gives the 15 pixels from row 6 to row 20.
         EXPECT_EQ(d.mem.Logged("MoveToEx(11,6)") && d.mem.Logged("LineTo(11,21)"), !gdiplus);
         if (!gdiplus) {
             EXPECT_EQ(d.mem.Inked(), 15);  // LineTo leaves its last pixel out
             EXPECT_EQ(d.mem.Pixel(11, 6), 0u);
             EXPECT_EQ(d.mem.Pixel(11, 20), 0u);
         } else {
             EXPECT_TRUE(d.mem.Logged("GdipCreateFromHDC"));
             EXPECT_GT(d.mem.Inked(), 0);
         }
     }},
    {"a line-to repeating its point is drawn a pixel to its right",
     [](Drawing& d, bool) {
         CKV_PathPoints dot = Line({{30, 30}, {30, 30}});
         CKV_StrokeStyle stroke;
         d.mem.StartLog();
         // Without anti-aliasing and without dashes GDI draws even where GDI+ is loaded.
         EXPECT_EQ(d.driver->RenderPath(&dot, nullptr, &stroke, 0, 0xFF000000, KV_FILL_NO_ANTIALIAS, 0, nullptr), 1);
         EXPECT_TRUE(d.mem.Logged("MoveToEx(30,30)"));
         // Start and end are the same point, so the segment would have no length. Moving the end
         // from x 30 to 31 gives the pen something to stroke.
         EXPECT_TRUE(d.mem.Logged("LineTo(31,30)"));
         EXPECT_TRUE(d.mem.Logged("StrokePath"));
         EXPECT_GT(d.mem.Inked(), 0);
     }},
    {"a dashed two-point line is cut to the device first",
     [](Drawing& d, bool gdiplus) {
         // Uses its own narrower context, so that the line begins well outside the surface.
         KV_TestMemoryDC narrow(100, 40);
         CKV_WinDCDevice device(narrow.dc(), 0);
         CKV_PathPoints line = Line({{-50, 10}, {50, 10}});
         CKV_StrokeStyle stroke;
         // The dash array has to be allocated before its entries are written.
         ASSERT_TRUE(stroke.AllocDashes(2));
         stroke.m_DashArray[0] = 4, stroke.m_DashArray[1] = 2;
         narrow.StartLog();
         EXPECT_EQ(device.GetDeviceDriver()->RenderPath(&line, nullptr, &stroke, 0, 0xFF000000, KV_FILL_NO_ANTIALIAS,
                                                        0, nullptr),
                   1);
         // Dashes always go to GDI+ where it is loaded.
         EXPECT_EQ(narrow.Logged("MoveToEx(0,10)") && narrow.Logged("LineTo(50,10)"), !gdiplus);
         EXPECT_EQ(narrow.Logged("GdipCreateFromHDC"), gdiplus);
         EXPECT_GT(narrow.Inked(), 0);
         (void)d;
     }},
    {"filled and stroked paths",
     [](Drawing& d, bool gdiplus) {
         CKV_PathPoints square = Rect(20, 20, 60, 60);
         CKV_StrokeStyle stroke;
         stroke.m_LineWidth = 4;
         EXPECT_EQ(d.device.DrawPath(&square, nullptr, &stroke, 0xFF00FF00, 0xFF0000FF, KV_FILL_WINDING, 0, nullptr), 1);
         EXPECT_EQ(d.mem.Pixel(40, 40), 0x00FF00u);
         // A pen 4 wide reaches 2 pixels to each side of the edge, so columns 18 to 21 are blue.
         // The stroke lies over the fill, which is why the edge is not green.
         EXPECT_EQ(d.mem.Pixel(20, 40), 0x0000FFu);
         EXPECT_EQ(d.mem.Pixel(40, 59), 0x0000FFu);
         EXPECT_EQ(d.mem.Pixel(10, 10), 0xFFFFFFu);
         EXPECT_EQ(d.mem.Pixel(70, 40), 0xFFFFFFu);
         // GDI ignores alpha; GDI+ blends it.
         CKV_PathPoints triangle = Line({{100, 20}, {140, 20}, {120, 60}});
         EXPECT_EQ(d.device.DrawPath(&triangle, nullptr, nullptr, 0x80000000, 0, KV_FILL_WINDING, 0, nullptr), 1);
         uint32_t inside = d.mem.Pixel(120, 30);
         // Black at alpha 128 over white leaves 127, while plain GDI paints full black. DrawPath
         // does not make up for the difference here, unlike FillIntRect with its read-back.
         EXPECT_NEAR(static_cast<int>(inside & 0xFF), gdiplus ? 127 : 0, 1) << std::hex << inside;
     }},
    {"clipping to paths and rectangles, and the clip region handle",
     [](Drawing& d, bool) {
         EXPECT_EQ(d.driver->GetClipRegionHandle(), nullptr);
         // Saved before the first clip, so that PopState below can remove both clips at once.
         d.driver->PushState();
         CKV_PathPoints box = Rect(10, 10, 30.5f, 40);
         EXPECT_EQ(d.driver->ClipToFilledPath(&box, nullptr, KV_FILL_WINDING), 1);
         CKV_IntRect clip;
         EXPECT_NE(d.driver->QueryClipBox(&clip), 0);
         // The right side at 30.5 is taken outwards to 31, so a pixel covered in part stays inside
         // the clip.
         EXPECT_EQ(clip, CKV_IntRect(10, 10, 31, 40));
         HRGN region = d.driver->GetClipRegionHandle();
         ASSERT_NE(region, nullptr);
         CKV_PathPoints triangle = Line({{0, 0}, {60, 0}, {0, 60}});
         // Clips add up: what remains is the part of the triangle inside the box.
         EXPECT_EQ(d.driver->ClipToFilledPath(&triangle, nullptr, KV_FILL_WINDING), 1);
         CKV_IntRect all(0, 0, 200, 100);
         EXPECT_EQ(d.driver->FillRectangle(&all, 0xFF000000, 0, nullptr), 1);
         // (12,12) lies in both shapes. (29,39) is in the box but beyond the slanted side, as 29 +
         // 39 exceeds 60, and (40,12) is in the triangle but right of the box.
         EXPECT_EQ(d.mem.Pixel(12, 12), 0u);
         EXPECT_EQ(d.mem.Pixel(29, 39), 0xFFFFFFu);  // outside the triangle
         EXPECT_EQ(d.mem.Pixel(40, 12), 0xFFFFFFu);
         EXPECT_EQ(d.driver->PopState(0), 1);
         EXPECT_EQ(d.driver->GetClipRegionHandle(), nullptr);
         EXPECT_EQ(d.driver->SelectClipRegionHandle(region), 1);
         // The handle was taken before the triangle and is a region of its own: neither the later
         // clip nor PopState changed it. The caller therefore has to delete it.
         EXPECT_EQ(d.driver->QueryClipBox(&clip) != 0 && clip == CKV_IntRect(10, 10, 31, 40), true);
         EXPECT_EQ(d.driver->DeleteGdiObject(region), 1);
         // A stroked clip: a band around the line.
         d.driver->SelectClipRegionHandle(nullptr);
         CKV_PathPoints line = Line({{100, 50}, {180, 50}});
         CKV_StrokeStyle wide;
         wide.m_LineWidth = 6;
         EXPECT_NE(d.driver->ClipToStrokedPath(&line, nullptr, &wide), 0);
         EXPECT_EQ(d.driver->QueryClipBox(&clip) != 0, true);
         // A line at y 50 with width 6 covers 47 to 53; one pixel either way is left to rounding.
         EXPECT_NEAR(clip.top, 47, 1);
         EXPECT_NEAR(clip.bottom, 53, 1);
     }},
    {"read-back: 24 bits straight, 8 bits and CMYK converted, alpha made opaque",
     [](Drawing& d, bool) {
         CKV_IntRect rect(2, 1, 6, 3);
         d.driver->FillRectangle(&rect, 0xFF204060, 0, nullptr);
         for (int format : {KV_DIB_Rgb, KV_DIB_Rgb32, KV_DIB_Argb, KV_DIB_8bppRgb, KV_DIB_Cmyk}) {
             SCOPED_TRACE(format);
             CKV_DIBitmap bitmap;
             ASSERT_TRUE(bitmap.Create(8, 4, format));
             d.mem.StartLog();
             // CMYK comes from the 24-bit rows by the format conversion, which needs a transform.
             CKV_DIBitmap rgb, converted;
             ASSERT_TRUE(rgb.Create(8, 4, KV_DIB_Rgb) && converted.Create(8, 4, format));
             // The expected result is whatever the format conversion itself returns, so the CMYK
             // round holds whether or not a transform is available.
             ASSERT_EQ(d.driver->ReadPixels(&bitmap, 0, 0, nullptr), converted.CopyRectFrom(0, 0, 8, 4, &rgb, 0, 0, nullptr));
             bool straight = format == KV_DIB_Rgb || format == KV_DIB_Rgb32 || format == KV_DIB_Argb;
             // The low byte of a format is its bits per pixel. The other formats are read as 24
             // bits and converted afterwards.
             int bits = straight ? (format & 0xFF) : 24;
             bool logged = false;
             for (const std::string& line : d.mem.Log()) {
                 // The negative height asks for rows from the top down, the order in which the
                 // bitmap keeps them.
                 logged |= line.rfind("GetDIBits(0,4,8,-4,", 0) == 0 && line.find("," + std::to_string(bits)) != std::string::npos;
             }
             EXPECT_TRUE(logged);
             if (format == KV_DIB_Argb) {
                 for (int y = 0; y < 4; y++) {
                     for (int x = 0; x < 8; x++) {
                         ASSERT_EQ(bitmap.GetBuffer()[y * bitmap.GetPitch() + x * 4 + 3], 255);
                     }
                 }
             }
             if (straight) {
                 // Row 1, pixel 2 is the top left pixel of the filled rectangle. Bytes are stored
                 // blue, green, red, so 0x204060 reads as 60, 40, 20.
                 const uint8_t* p = bitmap.GetBuffer() + bitmap.GetPitch() + 2 * (format == KV_DIB_Rgb ? 3 : 4);
                 EXPECT_EQ(p[0], 0x60);
                 EXPECT_EQ(p[1], 0x40);
                 EXPECT_EQ(p[2], 0x20);
             }
         }
     }},
    {"masks: an opaque colour paints, alpha 128 blends",
     [](Drawing& d, bool) {
         CKV_DIBitmap mask;
         ASSERT_TRUE(mask.Create(16, 8, KV_DIB_1bppMask));
         // Every mask bit is set, so the colour has to cover the whole 16 by 8 area: columns 10 to
         // 25 and rows 10 to 17.
         std::memset(mask.GetBuffer(), 0xFF, mask.GetPitch() * 8);
         CKV_IntRect src(0, 0, 16, 8);
         EXPECT_EQ(d.driver->PutBitmap(&mask, 0xFF0000FF, &src, 10, 10, 0, 0, nullptr), 1);
         EXPECT_EQ(d.mem.Pixel(10, 10), 0x0000FFu);
         EXPECT_EQ(d.mem.Pixel(25, 17), 0x0000FFu);
         EXPECT_EQ(d.mem.Pixel(26, 10), 0xFFFFFFu);
         EXPECT_EQ(d.driver->PutBitmap(&mask, 0x80FF0000, &src, 50, 10, 0, 0, nullptr), 1);
         uint32_t mixed = d.mem.Pixel(55, 12);
         EXPECT_EQ(mixed >> 16, 0xFFu);
         // Red at alpha 128 over white keeps the red at full and leaves 127 in the other channels.
         EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 127, 2);
         EXPECT_EQ(d.mem.Pixel(66, 10), 0xFFFFFFu);
     }},
    {"a 1-bit mask blitted in two passes takes the colour where its bits are set, upright",
     [](Drawing& d, bool) {
         CKV_DIBitmap mask;
         ASSERT_TRUE(mask.Create(8, 8, KV_DIB_1bppMask));
         std::memset(mask.GetBuffer(), 0, mask.GetPitch() * 8);
         for (int y = 0; y < 3; y++) {
             // One byte holds the eight pixels of a row.
             mask.GetBuffer()[y * mask.GetPitch()] = 0xFF;  // the top three rows
         }
         d.mem.StartLog();
         EXPECT_EQ(d.driver->StretchBlitMask(&mask, 100, 10, 16, 16, 0xFF00C000, 0, nullptr), 1);
         EXPECT_TRUE(d.mem.Logged("StretchDIBits(100,10,16,16,0,0,8,8,"));
         EXPECT_EQ(d.mem.Pixel(108, 12), 0x00C000u);
         // Doubled in size, the three set rows cover y 10 to 15. A mask drawn upside down would
         // colour rows 20 to 25, and this pixel would show it.
         EXPECT_EQ(d.mem.Pixel(108, 20), 0xFFFFFFu);
         EXPECT_EQ(d.mem.Pixel(99, 12), 0xFFFFFFu);
         // Black needs the first pass only.
         d.mem.StartLog();
         EXPECT_EQ(d.driver->StretchBlitMask(&mask, 140, 10, 8, 8, 0xFF000000, 0, nullptr), 1);
         int blits = 0;
         for (const std::string& line : d.mem.Log()) {
             // Matches the start of the line, so each blit call counts once.
             blits += line.rfind("StretchDIBits", 0) == 0;
         }
         EXPECT_EQ(blits, 1);
         EXPECT_EQ(d.mem.Pixel(143, 11), 0u);
         EXPECT_EQ(d.mem.Pixel(143, 15), 0xFFFFFFu);
     }},
    {"stretches: the mode follows the scale, large or flagged ones go through a scaled copy",
     [](Drawing& d, bool) {
         CKV_DIBitmap bitmap;
         ASSERT_TRUE(bitmap.Create(10, 10, KV_DIB_Rgb));
         bitmap.FillColor(0xFF336699);
         struct Stretch {
             int size;
             uint32_t flags;
             // The mode call expected in the log, or null where the driver scales the bitmap
             // itself.
             const char* mode;  // null: no StretchDIBits at all
         };
         // From 10 pixels to 15 is a factor of 1.5 and uses mode 4, halftone; to 25 is 2.5 and
         // uses mode 3, which drops lines. The third entry has the size of the second, so the flag
         // alone sends it through the copy.
         for (Stretch s : {Stretch{15, 0, "SetStretchBltMode(4)"}, Stretch{25, 0, "SetStretchBltMode(3)"},
                           Stretch{25, 0x20, nullptr}, Stretch{10001, 0, nullptr}}) {
             SCOPED_TRACE(s.size);
             d.mem.StartLog();
             // Keeps the 10001 pixel stretch to the part that lies on the surface.
             CKV_IntRect clip(0, 0, 200, 100);
             EXPECT_EQ(d.driver->StretchBitmap(&bitmap, 0, 5, 5, s.size, s.size, &clip, s.flags, 0, nullptr), 1);
             EXPECT_EQ(d.mem.Logged("StretchDIBits"), s.mode != nullptr);
             if (s.mode) {
                 EXPECT_TRUE(d.mem.Logged(s.mode));
             } else {
                 // The copy already has its final size, so it is put on the device without further
                 // stretching.
                 EXPECT_TRUE(d.mem.Logged("SetDIBitsToDevice"));
             }
             EXPECT_EQ(d.mem.Pixel(6, 6), 0x336699u);
             EXPECT_EQ(d.mem.Pixel(4, 4), 0xFFFFFFu);
         }
     }},
    {"a bitmap with alpha goes through GDI+ where it is loaded, else through a scaled copy",
     [](Drawing& d, bool gdiplus) {
         CKV_DIBitmap argb;
         ASSERT_TRUE(argb.Create(10, 10, KV_DIB_Argb));
         argb.FillColor(0x80FF0000);
         d.mem.StartLog();
         CKV_IntRect clip(0, 0, 200, 100);
         EXPECT_EQ(d.driver->StretchBitmap(&argb, 0, 20, 20, 30, 30, &clip, 0, 0, nullptr), 1);
         EXPECT_EQ(d.mem.Logged("GdipCreateFromHDC"), gdiplus);
         // Without GDI+ the driver blends the scaled copy itself and writes the finished pixels
         // back.
         EXPECT_EQ(d.mem.Logged("SetDIBitsToDevice"), !gdiplus);
         uint32_t mixed = d.mem.Pixel(35, 35);
         EXPECT_EQ(mixed >> 16, 0xFFu);
         EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 127, 3);
     }},
    {"a bitmap whose pitch is not the DIB row size is put through a copy",
     [](Drawing& d, bool) {
         // 3 pixels of 24 bits: GDI walks rows of 12 bytes; these rows are 16 bytes apart.
         std::vector<uint8_t> pixels(16 * 4, 0);
         for (int y = 0; y < 4; y++) {
             for (int x = 0; x < 3; x++) {
                 uint8_t* p = &pixels[static_cast<size_t>(y * 16 + x * 3)];
                 // Each pixel has a colour made from its row and column, so a row read at the
                 // wrong distance shows up as a wrong value.
                 p[0] = static_cast<uint8_t>(10 * y), p[1] = static_cast<uint8_t>(20 * x), p[2] = 200;
             }
         }
         CKV_DIBitmap wide;
         // The bitmap works on the caller's memory with the pitch given here, so the vector has to
         // outlive it.
         ASSERT_TRUE(wide.Create(3, 4, KV_DIB_Rgb, pixels.data(), 16));
         CKV_IntRect src(0, 0, 3, 4);
         EXPECT_EQ(d.driver->PutBitmap(&wide, 0, &src, 40, 40, 0, 0, nullptr), 1);
         for (int y = 0; y < 4; y++) {
             for (int x = 0; x < 3; x++) {
                 EXPECT_EQ(d.mem.Pixel(40 + x, 40 + y), 200u << 16 | static_cast<uint32_t>(20 * x) << 8 | (10u * y));
             }
         }
         // Read back into such rows.
         CKV_DIBitmap back;
         // A filler value shows which bytes the read-back writes.
         std::vector<uint8_t> rows(16 * 4, 0xEE);
         ASSERT_TRUE(back.Create(3, 4, KV_DIB_Rgb, rows.data(), 16));
         EXPECT_EQ(d.driver->ReadPixels(&back, 40, 40, nullptr), 1);
         for (int y = 0; y < 4; y++) {
             // Compares the 9 bytes that hold three pixels. Byte 12 is the first one past the 12
             // byte row GDI works with.
             EXPECT_EQ(std::memcmp(&rows[static_cast<size_t>(y * 16)], &pixels[static_cast<size_t>(y * 16)], 9), 0) << y;
             EXPECT_EQ(rows[static_cast<size_t>(y * 16 + 12)], 0xEE);  // beyond the pixels: untouched
         }
     }},
};

// The parameter tells whether GDI+ is installed for the run.
class GdiDrivers : public testing::TestWithParam<bool> {};

TEST_P(GdiDrivers, EdgeCases) {
    bool gdiplus = GetParam();
    // Made before any Drawing and kept to the end of the test, because drivers have to meet the
    // chosen route both when they are created and when they draw.
    KV_GdiplusRoute route(gdiplus ? KV_GdiplusRoute::Installed : KV_GdiplusRoute::None);
    ASSERT_EQ(KV_IsGdiplusLoaded(), gdiplus);
    for (const DriverCase& c : kDriverCases) {
        SCOPED_TRACE(c.what);
        // Created inside the loop, so that no pixels, clips or log lines pass from one case to the
        // next.
        Drawing drawing;
        ASSERT_NE(drawing.driver, nullptr);
        c.check(drawing, gdiplus);
    }
}

// The function turns the flag into the suffix of the test name, which GoogleTest allows only
// letters, digits and underscores in.
INSTANTIATE_TEST_SUITE_P(Routes, GdiDrivers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Gdiplus" : "Gdi"; });

TEST(GdiDrivers, PrinterContexts) {
    KV_GdiplusRoute route(KV_GdiplusRoute::None);
    struct Case {
        const char* what;
        KV_PrinterConfig config;
        int level;
    };
    // Starts from the default configuration, so that each row states just what differs from a
    // printer without PostScript.
    auto config = [](auto change) {
        KV_PrinterConfig c;
        change(c);
        return c;
    };
    // Level 0 means no PostScript. A level answered by the feature setting is taken as it is, and
    // a printer that shows PostScript in another way without naming a level counts as 2. In the
    // row with an identify step the first answer is 0 and the one after it is 3, so the level has
    // to be asked for again.
    const Case cases[] = {
        {"no PostScript escape", KV_PrinterConfig{}, 0},
        {"feature setting answers 3", config([](KV_PrinterConfig& c) { c.featureSetting = true, c.level = 3; }), 3},
        {"pass-through data only", config([](KV_PrinterConfig& c) { c.postscriptData = true; }), 2},
        {"identify refused", config([](KV_PrinterConfig& c) { c.identify = true, c.identifyAnswer = 0; }), 2},
        {"identify, then the level", config([](KV_PrinterConfig& c) {
             c.identify = true, c.featureSetting = true, c.level = 0, c.levelAfterIdentify = 3;
         }),
         3},
        {"identify without a level after it", config([](KV_PrinterConfig& c) {
             c.identify = true, c.featureSetting = true;
         }),
         2},
        {"identify without feature setting", config([](KV_PrinterConfig& c) { c.identify = true; }), 2},
        {"a plotter is no PostScript printer", config([](KV_PrinterConfig& c) {
             c.technology = DT_PLOTTER, c.featureSetting = true, c.level = 3;
         }),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HDC printer = KV_CreatePrinterDC(c.config);
        ASSERT_NE(printer, nullptr);
        EXPECT_EQ(KV_PostScriptLevel(printer), c.level);
        // The printer drivers come with printing: no driver yet.
        EXPECT_EQ(KV_CreateDriverForDC(printer, 0), nullptr);
        CKV_WinDCDevice device(printer, 0);
        // The device can still be constructed without a driver, so its users have to check for
        // null.
        EXPECT_EQ(device.GetDeviceDriver(), nullptr);
        DeleteDC(printer);
    }
    // A metafile context is no display either.
    HDC metafile = KV_CreatePrinterDC(config([](KV_PrinterConfig& c) {
        // The technology is that of a raster display, so only the object type can be the reason
        // for refusing this context.
        c.technology = DT_RASDISPLAY, c.objectType = OBJ_ENHMETADC;
    }));
    EXPECT_EQ(KV_CreateDriverForDC(metafile, 0), nullptr);
    DeleteDC(metafile);
    // The screen and surfaces get the display driver.
    HDC screen = GetDC(nullptr);
    // The caller owns the driver. It is deleted before the context is released, because it works
    // on that context.
    IKV_RenderDeviceDriver* driver = KV_CreateDriverForDC(screen, 0);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->QueryCaps(KV_CAPS_BITS_PIXEL), 32);
    delete driver;
    ReleaseDC(nullptr, screen);
    std::vector<uint32_t> pixels(30 * 20);
    // The surface takes its rows from the vector, 120 bytes each, so the pixels have to stay alive
    // until the context is deleted.
    HDC surface = KV_CreateSurfaceDC(30, 20, 30 * 4, pixels.data());
    CKV_WinDCDevice device(surface, 0);
    ASSERT_NE(device.GetDeviceDriver(), nullptr);
    EXPECT_EQ(device.GetWidth(), 30);
    EXPECT_EQ(device.GetHeight(), 20);
    DeleteDC(surface);
}

}  // namespace
