// The device-context calls: the kinds of context, objects and handles, and what the drivers
// rely on of each drawing call.
#include "gdi_test_support.h"

#include "kvwin/kv_winbase.h"
#include "kvwin/kv_wingdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// GetObjectA answers with the bytes it wrote, so a handle of another kind fails the check, and the
// zeroed structure is returned.
BITMAP BitmapOf(HGDIOBJ bitmap) {
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    return bm;
}

// The pixels of the rectangle that are not white, as "x,y" lines.
std::vector<std::string> Painted(const KV_TestDC& t) {
    // White counts as untouched, so something drawn in white would not be listed. The scan goes
    // row by row from the top, whatever order the pixels were drawn in.
    std::vector<std::string> out;
    for (int y = 0; y < t.Height(); ++y) {
        for (int x = 0; x < t.Width(); ++x) {
            if (t.At(x, y) != 0xFFFFFF) {
                out.push_back(std::to_string(x) + "," + std::to_string(y));
            }
        }
    }
    return out;
}

}  // namespace

TEST(GdiCalls, ContextKindsReportWhatTheDriversAsk) {
    // The surface context draws straight into this vector, which therefore has to outlive it.
    std::vector<uint32_t> surfacePixels(30 * 20);
    KV_PrinterConfig printerConfig;
    printerConfig.width = 40;
    printerConfig.height = 50;
    // The checks after the loop pick contexts by position, 0 memory, 1 screen, 2 surface and 3
    // printer, so the order of the rows matters.
    struct Case {
        const char* kind;
        HDC dc;
        DWORD objectType;
        int technology;
        int bitsPerPixel;
        int width;
    } cases[] = {
        {"memory", CreateCompatibleDC(nullptr), OBJ_MEMDC, DT_RASDISPLAY, 32, 1920},
        {"screen", GetDC(nullptr), OBJ_DC, DT_RASDISPLAY, 32, 1920},
        {"surface", KV_CreateSurfaceDC(30, 20, 30 * 4, surfacePixels.data()), OBJ_DC, DT_RASDISPLAY, 32, 30},
        {"printer", KV_CreatePrinterDC(printerConfig), OBJ_DC, DT_RASPRINTER, 24, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_NE(c.dc, nullptr);
        EXPECT_EQ(GetObjectType(c.dc), c.objectType);
        EXPECT_EQ(GetDeviceCaps(c.dc, TECHNOLOGY), c.technology);
        EXPECT_EQ(GetDeviceCaps(c.dc, BITSPIXEL), c.bitsPerPixel);
        EXPECT_EQ(GetDeviceCaps(c.dc, HORZRES), c.width);
        RECT box;
        // There is a clip box even with no clip region set: it is then the whole drawing area.
        EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
        // GetClipRgn fills a region that already exists, so one is made first. It answers 0 for no
        // clip and 1 when there is one.
        HRGN region = CreateRectRgn(0, 0, 1, 1);
        EXPECT_EQ(GetClipRgn(c.dc, region), 0);  // no clip region
        DeleteObject(region);
    }
    // A memory context starts with a 1 x 1 monochrome bitmap, which it makes its bitmaps like.
    BITMAP first = BitmapOf(GetCurrentObject(cases[0].dc, OBJ_BITMAP));
    EXPECT_EQ(first.bmWidth, 1);
    EXPECT_EQ(first.bmHeight, 1);
    EXPECT_EQ(first.bmBitsPixel, 1);
    HBITMAP mono = CreateCompatibleBitmap(cases[0].dc, 10, 2);
    EXPECT_EQ(BitmapOf(mono).bmBitsPixel, 1);
    HBITMAP screenLike = CreateCompatibleBitmap(cases[1].dc, 10, 2);
    EXPECT_EQ(BitmapOf(screenLike).bmBitsPixel, 32);
    KV_TestDC eight(5, 5, 8);
    HBITMAP likeEight = CreateCompatibleBitmap(eight.dc, 3, 3);
    EXPECT_EQ(BitmapOf(likeEight).bmBitsPixel, 8);
    // Three pixels of 8 bits take 3 bytes, padded to 4.
    EXPECT_EQ(BitmapOf(likeEight).bmWidthBytes, 4);
    // The casts give the list a single element type.
    for (HGDIOBJ object :
         {static_cast<HGDIOBJ>(mono), static_cast<HGDIOBJ>(screenLike), static_cast<HGDIOBJ>(likeEight)}) {
        EXPECT_EQ(DeleteObject(object), 1);
    }
    // A surface draws into its creator's buffer, the fourth byte opaque.
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    // The rectangle hangs one pixel over the right and bottom edges of the 30 x 20 surface, so
    // only (29, 19), the last element of the buffer, may be written.
    RECT part{29, 19, 31, 21};
    EXPECT_EQ(FillRect(cases[2].dc, &part, brush), 1);
    DeleteObject(brush);
    // A COLORREF has red in its low byte, but the buffer stores red in bits 16 to 23: RGB(1, 2, 3)
    // arrives as 0x010203 below the opaque byte.
    EXPECT_EQ(surfacePixels[19 * 30 + 29], 0xFF010203u);
    EXPECT_EQ(surfacePixels[19 * 30 + 28], 0u);
    HBITMAP small = CreateBitmap(2, 2, 1, 32, nullptr);
    EXPECT_EQ(SelectObject(cases[2].dc, small), nullptr);  // only memory contexts take bitmaps
    EXPECT_EQ(DeleteObject(small), 1);
    // Thirty pixels of four bytes need 120 bytes a row, one more than is offered.
    EXPECT_EQ(KV_CreateSurfaceDC(30, 20, 119, surfacePixels.data()), nullptr);  // pitch too small
    // The screen and surfaces go with ReleaseDC, the others with DeleteDC.
    EXPECT_EQ(DeleteDC(cases[0].dc), 1);
    EXPECT_EQ(ReleaseDC(nullptr, cases[1].dc), 1);
    EXPECT_EQ(ReleaseDC(nullptr, cases[2].dc), 1);
    EXPECT_EQ(DeleteDC(cases[3].dc), 1);
    // A deleted context answers a capability query with 0.
    EXPECT_EQ(GetDeviceCaps(cases[3].dc, TECHNOLOGY), 0);  // gone
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(1)), nullptr);  // no windows here
}

TEST(GdiCalls, DibSectionsKeepWindowsLayouts) {
    struct Case {
        int bpp;
        int width;
        int height;  // negative: top-down
        // Rows are padded to a multiple of four bytes: 9 pixels of 1 bit need 2 bytes and take 4,
        // and 5 pixels of 24 bits need 15 and take 16.
        int rowBytes;
    } cases[] = {{1, 9, 3, 4}, {8, 5, -2, 8}, {24, 5, 4, 16}, {32, 3, -3, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        KV_TestInfo info(c.width, c.height, c.bpp);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_NE(bits, nullptr);
        BITMAP bm = BitmapOf(bitmap);
        EXPECT_EQ(bm.bmWidth, c.width);
        // BITMAP gives the height without its sign; the row order survives only in the
        // DIBSECTION's biHeight below.
        EXPECT_EQ(bm.bmHeight, std::abs(c.height));
        EXPECT_EQ(bm.bmWidthBytes, c.rowBytes);
        EXPECT_EQ(bm.bmBitsPixel, c.bpp);
        EXPECT_EQ(bm.bmBits, bits);
        DIBSECTION ds{};
        // The size passed in selects the answer: the same call with a BITMAP's size gives only the
        // shorter structure.
        EXPECT_EQ(GetObjectA(bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
        EXPECT_EQ(ds.dsBmih.biHeight, c.height);
        EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(c.rowBytes * std::abs(c.height)));
        EXPECT_EQ(GetObjectType(bitmap), OBJ_BITMAP);
        EXPECT_EQ(DeleteObject(bitmap), 1);
    }
    // Sixteen bits per pixel is a depth that CreateDIBSection refuses here.
    KV_TestInfo bad(4, 4, 16);
    EXPECT_EQ(CreateDIBSection(nullptr, bad.Info(), DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    // One row alone is 2^30 * 4 = 2^32 bytes, which would wrap to 0 in 32 bits, so the size check
    // must use wider arithmetic to refuse it.
    KV_TestInfo huge(1 << 30, 1 << 20, 32);
    EXPECT_EQ(CreateDIBSection(nullptr, huge.Info(), DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST(GdiCalls, HandlesFailAsWindowsFailsThem) {
    // The test context comes with its bitmap already selected, which the next two checks depend
    // on.
    KV_TestDC a(4, 4);
    HDC other = CreateCompatibleDC(nullptr);
    // A bitmap goes into one context at a time and is not deleted while selected.
    EXPECT_EQ(SelectObject(other, a.bitmap), nullptr);
    EXPECT_EQ(DeleteObject(a.bitmap), 0);
    // Wrong kinds and stale handles.
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    EXPECT_EQ(DeleteDC(reinterpret_cast<HDC>(pen)), 0);
    // A pen is no brush, and the call must fail with a null rectangle as well as with a valid one.
    EXPECT_EQ(FillRect(a.dc, nullptr, reinterpret_cast<HBRUSH>(pen)), 0);
    RECT r{0, 0, 1, 1};
    EXPECT_EQ(FillRect(a.dc, &r, reinterpret_cast<HBRUSH>(pen)), 0);
    // From here on the handle is stale: a second delete, a selection and a type query each fail.
    EXPECT_EQ(DeleteObject(pen), 1);
    EXPECT_EQ(DeleteObject(pen), 0);
    EXPECT_EQ(SelectObject(a.dc, pen), nullptr);
    EXPECT_EQ(GetObjectType(pen), 0u);
    EXPECT_EQ(DeleteObject(other), 0);  // a context is no object
    EXPECT_EQ(DeleteDC(other), 1);
    EXPECT_EQ(SelectObject(other, a.bitmap), nullptr);
    // A pen deleted while selected keeps drawing until it is deselected.
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ previous = SelectObject(a.dc, red);
    // The delete reports success, yet the pen stays usable. A font differs: once deleted while
    // selected, the context's font queries fail.
    EXPECT_EQ(DeleteObject(red), 1);
    MoveToEx(a.dc, 0, 0, nullptr);
    LineTo(a.dc, 3, 0);
    // The line ends before x = 3, so the check looks at a pixel inside it.
    EXPECT_EQ(a.At(2, 0), RGB(255, 0, 0));
    // Deselecting still hands back the old handle value, although the pen was deleted.
    EXPECT_EQ(SelectObject(a.dc, previous), red);
    // Stock objects stay.
    HGDIOBJ black = GetStockObject(BLACK_BRUSH);
    // Deleting a stock object reports success but does nothing, as the type query shows.
    EXPECT_EQ(DeleteObject(black), 1);
    EXPECT_EQ(GetObjectType(black), OBJ_BRUSH);
}

// The right and bottom edges of a rectangle and the end point of a line are not painted: {1, 1, 3,
// 2} covers columns 1 and 2 of row 1. Empty and reversed rectangles paint nothing, and neither
// does a line that ends where it starts.
TEST(GdiCalls, RectanglesAndLinesLeaveOutTheirFarEdges) {
    struct Case {
        const char* what;
        RECT rect;  // FillRect when the line is empty
        POINT from;
        POINT to;
        std::vector<std::string> painted;
    } cases[] = {
        {"rectangle", {1, 1, 3, 2}, {}, {}, {"1,1", "2,1"}},
        {"empty rectangle", {2, 2, 2, 4}, {}, {}, {}},
        {"reversed rectangle", {3, 3, 1, 1}, {}, {}, {}},
        {"horizontal line", {}, {0, 1}, {3, 1}, {"0,1", "1,1", "2,1"}},
        {"line to the left", {}, {3, 1}, {0, 1}, {"3,1", "2,1", "1,1"}},
        {"vertical line", {}, {2, 0}, {2, 2}, {"2,0", "2,1"}},
        {"diagonal", {}, {0, 0}, {3, 3}, {"0,0", "1,1", "2,2"}},
        {"a point", {}, {2, 2}, {2, 2}, {}},
        {"far outside, crossing", {}, {-100000, 2}, {100000, 2}, {"0,2", "1,2", "2,2", "3,2", "4,2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KV_TestDC t(5, 4);
        // A row whose two points are both the origin counts as a rectangle. The "a point" row sits
        // at (2, 2) so that it takes the line branch.
        if (c.from.x == c.to.x && c.from.y == c.to.y && c.from.x == 0 && c.from.y == 0) {
            t.Fill(c.rect, 0);
        } else {
            MoveToEx(t.dc, c.from.x, c.from.y, nullptr);
            EXPECT_EQ(LineTo(t.dc, c.to.x, c.to.y), 1);
            POINT at{};
            // MoveToEx hands back the previous position, which shows that LineTo moved to its end
            // point although that pixel stays unpainted.
            MoveToEx(t.dc, 0, 0, &at);
            EXPECT_EQ(at.x, c.to.x);
        }
        std::vector<std::string> painted = Painted(t);
        std::vector<std::string> expected = c.painted;
        // The table lists pixels in drawing order and Painted in scan order, so both are sorted
        // before they are compared.
        std::sort(painted.begin(), painted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(painted, expected);
    }
}

TEST(GdiCalls, PathsAreConsumedClosedAndWidenedAsOnWindows) {
    // Leaves a finished path in the context, ready for the next path call to use up. Without the
    // close, the side from (1, 9) back to (1, 1) is missing.
    auto triangle = [](HDC dc, bool close) {
        BeginPath(dc);
        MoveToEx(dc, 1, 1, nullptr);
        LineTo(dc, 9, 1);
        LineTo(dc, 1, 9);
        if (close) {
            CloseFigure(dc);
        }
        EndPath(dc);
    };
    // FillPath closes an open figure: both fill the same pixels.
    KV_TestDC open(10, 10);
    KV_TestDC closed(10, 10);
    HBRUSH black = CreateSolidBrush(0);
    for (KV_TestDC* t : {&open, &closed}) {
        HGDIOBJ old = SelectObject(t->dc, black);
        triangle(t->dc, t == &closed);
        EXPECT_EQ(FillPath(t->dc), 1);
        EXPECT_EQ(FillPath(t->dc), 0);  // consumed
        // The brush is shared by both contexts, so it is taken out of each before it is deleted
        // below.
        SelectObject(t->dc, old);
    }
    EXPECT_EQ(open.Rgb(), closed.Rgb());
    // The slanted side runs along x + y = 10, so (2, 2) lies inside the triangle and (8, 8) beyond
    // it.
    EXPECT_EQ(open.At(2, 2), 0u);
    EXPECT_EQ(open.At(8, 8), 0xFFFFFFu);
    DeleteObject(black);

    struct Case {
        const char* call;
        // A plain function pointer lets one loop drive all four calls; SelectClipPath also takes a
        // mode, so a lambda without captures wraps it.
        BOOL (*use)(HDC);
    } uses[] = {
        {"StrokePath", StrokePath},
        {"FillPath", FillPath},
        {"StrokeAndFillPath", StrokeAndFillPath},
        {"SelectClipPath", [](HDC dc) { return SelectClipPath(dc, RGN_AND); }},
    };
    for (const Case& c : uses) {
        SCOPED_TRACE(c.call);
        KV_TestDC t(10, 10);
        EXPECT_EQ(c.use(t.dc), 0);  // no path
        BeginPath(t.dc);
        MoveToEx(t.dc, 0, 0, nullptr);
        LineTo(t.dc, 5, 5);
        // The failure must leave the open path alone, because the same path has to work once
        // EndPath has finished it.
        EXPECT_EQ(c.use(t.dc), 0);  // still open
        EndPath(t.dc);
        EXPECT_EQ(c.use(t.dc), 1);
        EXPECT_EQ(c.use(t.dc), 0);  // consumed
    }

    // WidenPath takes a geometric pen (or a plain pen wider than one pixel) only.
    KV_TestDC t(20, 20);
    // Solid black, shared by the extended pens made below.
    LOGBRUSH brush{BS_SOLID, 0, 0};
    struct PenCase {
        const char* pen;
        HPEN handle;
        BOOL widened;
        // The line runs from x = 2 to 18 with a width of 4. Round caps add 2 at each end, giving 0
        // to 20, while flat caps keep 2 to 18.
        int left;  // of the widened line: round caps reach out by half the width
        int right;
    } pens[] = {
        {"cosmetic", CreatePen(PS_SOLID, 1, 0), 0, 0, 0},
        {"cosmetic extended", ExtCreatePen(PS_COSMETIC | PS_SOLID, 1, &brush, 0, nullptr), 0, 0, 0},
        {"wide plain", CreatePen(PS_SOLID, 4, 0), 1, 0, 20},
        {"geometric", ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT, 4, &brush, 0, nullptr), 1, 2, 18},
    };
    for (const PenCase& p : pens) {
        SCOPED_TRACE(p.pen);
        HGDIOBJ old = SelectObject(t.dc, p.handle);
        BeginPath(t.dc);
        MoveToEx(t.dc, 2, 10, nullptr);
        LineTo(t.dc, 18, 10);
        EndPath(t.dc);
        EXPECT_EQ(WidenPath(t.dc), p.widened);
        // Turning the path into the clip uses it up and makes its extent readable through
        // GetClipBox.
        EXPECT_EQ(SelectClipPath(t.dc, RGN_COPY), 1);  // the path is still there either way
        RECT box;
        GetClipBox(t.dc, &box);
        // An unwidened line encloses no area, so only widened paths have a box worth checking: y =
        // 10 plus and minus half of 4 gives 8 to 12.
        if (p.widened) {
            EXPECT_EQ(box.top, 8);
            EXPECT_EQ(box.bottom, 12);
            EXPECT_EQ(box.left, p.left);
            EXPECT_EQ(box.right, p.right);
        }
        // Takes the clip off again, so that the next pen starts without one.
        SelectClipRgn(t.dc, nullptr);
        SelectObject(t.dc, old);
        DeleteObject(p.handle);
    }
    EXPECT_EQ(ExtCreatePen(PS_COSMETIC | PS_SOLID, 3, &brush, 0, nullptr), nullptr);  // cosmetic pens are 1 wide
}

TEST(GdiCalls, ClipsCombineAndRestoreDCRestoresClipAndSelections) {
    KV_TestDC t(10, 10);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    // The pen goes in before SaveDC, so it belongs to the saved state. The stock pen and the fill
    // mode are set after it, and RestoreDC has to undo both.
    HGDIOBJ stockPen = SelectObject(t.dc, pen);
    int level = SaveDC(t.dc);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(IntersectClipRect(t.dc, 2, 2, 8, 8), SIMPLEREGION);
    // Cutting a hole out of the square leaves more than one rectangle, hence the complex result.
    EXPECT_EQ(ExcludeClipRect(t.dc, 4, 4, 6, 6), COMPLEXREGION);
    SelectObject(t.dc, stockPen);
    SetPolyFillMode(t.dc, WINDING);
    // The fill covers the whole context, so only the clip decides which pixels change.
    t.Fill({0, 0, 10, 10}, 0);
    EXPECT_EQ(t.At(1, 1), 0xFFFFFFu);  // outside
    EXPECT_EQ(t.At(2, 2), 0u);
    EXPECT_EQ(t.At(5, 5), 0xFFFFFFu);  // the hole
    HRGN region = CreateRectRgn(0, 0, 1, 1);
    EXPECT_EQ(GetClipRgn(t.dc, region), 1);
    // The region data: rows of rectangles, top to bottom, left to right.
    DWORD size = GetRegionData(region, 0, nullptr);
    // The square with its hole splits into four rectangles: a full band above, two pieces beside
    // the hole and a full band below.
    EXPECT_EQ(size, sizeof(RGNDATAHEADER) + 4 * sizeof(RECT));
    std::vector<char> data(size);
    RGNDATA* rd = reinterpret_cast<RGNDATA*>(data.data());
    // One byte too few fails outright instead of giving a partial list.
    EXPECT_EQ(GetRegionData(region, size - 1, rd), 0u);
    EXPECT_EQ(GetRegionData(region, size, rd), size);
    EXPECT_EQ(rd->rdh.nCount, 4u);
    EXPECT_EQ(rd->rdh.iType, RDH_RECTANGLES);
    const RECT* rects = reinterpret_cast<const RECT*>(rd->Buffer);
    std::vector<std::vector<LONG>> got;
    for (DWORD i = 0; i < rd->rdh.nCount; ++i) {
        got.push_back({rects[i].left, rects[i].top, rects[i].right, rects[i].bottom});
    }
    EXPECT_EQ(got, (std::vector<std::vector<LONG>>{{2, 2, 8, 4}, {2, 4, 4, 6}, {6, 4, 8, 6}, {2, 6, 8, 8}}));
    EXPECT_EQ(rd->rdh.rcBound.left, 2);
    EXPECT_EQ(rd->rdh.rcBound.bottom, 8);
    // -1 means the most recently saved state. That one had no clip region, so GetClipRgn answers 0
    // again afterwards.
    EXPECT_EQ(RestoreDC(t.dc, -1), 1);
    EXPECT_EQ(RestoreDC(t.dc, -1), 0);  // nothing saved any more
    EXPECT_EQ(GetClipRgn(t.dc, region), 0);
    EXPECT_EQ(GetCurrentObject(t.dc, OBJ_PEN), pen);
    EXPECT_EQ(GetPolyFillMode(t.dc), ALTERNATE);
    // Regions on their own.
    HRGN a = CreateRectRgn(0, 0, 4, 4);
    HRGN b = CreateRectRgn(2, 2, 6, 6);
    struct Case {
        int mode;
        int type;
        RECT box;
        // The point (1, 3) lies in a but not in b, so of the five modes only RGN_AND leaves it
        // out.
        int inside;  // at (1, 3)
    } cases[] = {
        {RGN_AND, SIMPLEREGION, {2, 2, 4, 4}, 0},  {RGN_OR, COMPLEXREGION, {0, 0, 6, 6}, 1},
        {RGN_XOR, COMPLEXREGION, {0, 0, 6, 6}, 1}, {RGN_DIFF, COMPLEXREGION, {0, 0, 4, 4}, 1},
        {RGN_COPY, SIMPLEREGION, {0, 0, 4, 4}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The returned type describes the result. Taking b from a leaves an L shape, which is
        // complex, though its box is still that of a.
        EXPECT_EQ(CombineRgn(region, a, b, c.mode), c.type);
        RECT box;
        EXPECT_EQ(GetRgnBox(region, &box), c.type);
        // RECT has no comparison operator, so the sides are compared as vectors.
        EXPECT_EQ(std::vector<LONG>({box.left, box.top, box.right, box.bottom}),
                  std::vector<LONG>({c.box.left, c.box.top, c.box.right, c.box.bottom}));
        EXPECT_EQ(PtInRegion(region, 1, 3), c.inside);
    }
    EXPECT_EQ(CombineRgn(region, a, nullptr, RGN_AND), RGN_ERROR);
    // Selecting a region selects a copy of it as the clip.
    EXPECT_EQ(SelectObject(t.dc, a), reinterpret_cast<HGDIOBJ>(SIMPLEREGION));
    // Shrinks the original after the selection; a right edge of 4 below shows that the clip did
    // not change with it.
    SetRectRgn(a, 0, 0, 1, 1);
    RECT clipBox;
    EXPECT_EQ(GetClipBox(t.dc, &clipBox), SIMPLEREGION);
    EXPECT_EQ(clipBox.right, 4);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(a), static_cast<HGDIOBJ>(b), static_cast<HGDIOBJ>(region)}) {
        DeleteObject(o);
    }
    // RestoreDC put the blue pen back into the context, so it has to come out before it is
    // deleted.
    SelectObject(t.dc, stockPen);
    DeleteObject(pen);
}

TEST(GdiCalls, SetDIBitsToDeviceCountsTheSourceRowFromTheBottom) {
    // Four rows of four 24-bit pixels, row r (from the top) red = 10 * (r + 1).
    for (bool topDown : {true, false}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        KV_TestInfo info(4, topDown ? -4 : 4, 24);
        // A row of four 3-byte pixels is 12 bytes, already a multiple of four, so it has no
        // padding.
        std::vector<uint8_t> bits(4 * 12);
        for (int r = 0; r < 4; ++r) {
            // Turns a picture row into its place in memory: in a bottom-up image, row 0 at the top
            // is stored last, as row 3.
            int m = topDown ? r : 3 - r;
            for (int x = 0; x < 4; ++x) {
                // Each pixel is stored blue, green, red. Red carries the row and green the column,
                // so a wrong row or column shows up in the colour.
                bits[static_cast<size_t>(m * 12 + x * 3 + 2)] = static_cast<uint8_t>(10 * (r + 1));
                bits[static_cast<size_t>(m * 12 + x * 3 + 1)] = static_cast<uint8_t>(x);
            }
        }
        // The call below answers 4, the scan lines handed over, although it draws only two rows.
        KV_TestDC t(4, 4);
        // Two rows from source row 1 (top) = bottom count 4 - 1 - 2 = 1, columns 1..2.
        EXPECT_EQ(SetDIBitsToDevice(t.dc, 0, 0, 2, 2, 1, 1, 0, 4, bits.data(), info.Info(), DIB_RGB_COLORS), 4);
        // Both row orders give the same picture: row 1, column 1 lands at (0, 0) as red 20, green
        // 1, and row 2, column 2 at (1, 1) as red 30, green 2.
        EXPECT_EQ(t.At(0, 0), RGB(20, 1, 0));
        EXPECT_EQ(t.At(1, 1), RGB(30, 2, 0));
        EXPECT_EQ(t.At(2, 0), 0xFFFFFFu);
    }
}

TEST(GdiCalls, BlitsTakeTheRasterOperations) {
    KV_TestDC source(2, 1);
    SetPixel(source.dc, 0, 0, RGB(0xF0, 0x0F, 0x33));
    SetPixel(source.dc, 1, 0, RGB(0x00, 0x00, 0x00));
    struct Case {
        DWORD rop;
        COLORREF first;
        COLORREF second;
    } cases[] = {
        {SRCCOPY, RGB(0xF0, 0x0F, 0x33), 0},
        {SRCAND, RGB(0xF0 & 0x3C, 0x0F & 0x3C, 0x33 & 0x3C), 0},
        {SRCPAINT, RGB(0xFC, 0x3F, 0x3F), RGB(0x3C, 0x3C, 0x3C)},
        {SRCINVERT, RGB(0xCC, 0x33, 0x0F), RGB(0x3C, 0x3C, 0x3C)},
        {BLACKNESS, 0, 0},
        {WHITENESS, 0xFFFFFF, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rop);
        KV_TestDC dest(3, 1);
        dest.Fill({0, 0, 3, 1}, RGB(0x3C, 0x3C, 0x3C));
        // The blit starts at x = 1, so pixel 0 has to keep its colour.
        EXPECT_EQ(BitBlt(dest.dc, 1, 0, 2, 1, source.dc, 0, 0, c.rop), 1);
        EXPECT_EQ(dest.At(0, 0), RGB(0x3C, 0x3C, 0x3C));
        EXPECT_EQ(dest.At(1, 0), c.first);
        EXPECT_EQ(dest.At(2, 0), c.second);
    }
    KV_TestDC dest(3, 1);
    EXPECT_EQ(BitBlt(dest.dc, 0, 0, 1, 1, source.dc, 0, 0, 0x00AA0029 /* D, not drawn here */), 0);
    // A monochrome bitmap gives its 0 bits the text colour and its 1 bits the background colour.
    HDC mono = CreateCompatibleDC(nullptr);
    // A fresh memory context holds a monochrome bitmap, so one made like it has a single bit per
    // pixel.
    HBITMAP bits = CreateCompatibleBitmap(mono, 2, 1);
    HGDIOBJ old = SelectObject(mono, bits);
    BitBlt(mono, 0, 0, 2, 1, source.dc, 0, 0, SRCCOPY);  // not the background colour: black
    // Sets the second bit, so that the copy back to colour meets one 0 and one 1.
    SetPixel(mono, 1, 0, 0xFFFFFF);
    // The colours come from the context drawn into, not from the monochrome source.
    SetTextColor(dest.dc, RGB(1, 2, 3));
    SetBkColor(dest.dc, RGB(4, 5, 6));
    BitBlt(dest.dc, 0, 0, 2, 1, mono, 0, 0, SRCCOPY);
    EXPECT_EQ(dest.At(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(dest.At(1, 0), RGB(4, 5, 6));
    SelectObject(mono, old);
    DeleteObject(bits);
    DeleteDC(mono);
}

TEST(GdiCalls, GetDIBitsCountsLinesByRowOrder) {
    KV_TestDC t(3, 4);
    for (int y = 0; y < 4; ++y) {
        // Row y has red 50 * y, so a red value names the row it came from.
        t.Fill({0, y, 3, y + 1}, RGB(static_cast<BYTE>(y * 50), 0, 0));
    }
    SelectObject(t.dc, t.old);  // read from a bitmap not selected anywhere
    struct Case {
        int height;
        UINT start;
        UINT lines;
        int copied;
        std::vector<int> reds;  // of the rows in memory order
    } cases[] = {
        {-4, 0, 4, 4, {0, 50, 100, 150}},
        {4, 0, 4, 4, {150, 100, 50, 0}},
        {4, 1, 2, 2, {100, 50}},
        {-4, 3, 5, 1, {150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height * 10 + static_cast<int>(c.start));
        KV_TestInfo info(3, c.height, 32);
        // The filler has 0xAD = 173 where red is read, a value none of the cases expects, so a row
        // left unwritten is noticed.
        std::vector<uint32_t> bits(12, 0xDEADBEEF);
        EXPECT_EQ(GetDIBits(t.dc, t.bitmap, c.start, c.lines, bits.data(), info.Info(), DIB_RGB_COLORS), c.copied);
        for (size_t m = 0; m < c.reds.size(); ++m) {
            EXPECT_EQ((bits[m * 3] >> 16) & 0xFF, static_cast<uint32_t>(c.reds[m]));
        }
    }
    KV_TestInfo query(0, 0, 0);
    // With a bit count of 0 and no buffer, the call fills in the header instead of copying pixels.
    EXPECT_EQ(GetDIBits(t.dc, t.bitmap, 0, 0, nullptr, query.Info(), DIB_RGB_COLORS), 4);
    EXPECT_EQ(query.header.biWidth, 3);
    EXPECT_EQ(query.header.biBitCount, 32);
    // Puts the bitmap back, so that t is released in the state in which it was built.
    SelectObject(t.dc, t.bitmap);
}

TEST(GdiCalls, PrinterStandInAnswersTheEscapesAsConfigured) {
    KV_PrinterConfig config;
    config.featureSetting = true;
    config.level = -1;  // fails before identification
    config.identify = true;
    config.levelAfterIdentify = 3;
    config.passthrough = true;
    HDC dc = KV_CreatePrinterDC(config);
    // The number of the escape asked about travels as the four bytes of input.
    auto query = [&](DWORD escape) {
        return ExtEscape(dc, QUERYESCSUPPORT, 4, reinterpret_cast<const char*>(&escape), 0, nullptr);
    };
    EXPECT_EQ(query(GET_PS_FEATURESETTING), 1);
    EXPECT_EQ(query(POSTSCRIPT_IDENTIFY), 1);
    // The configuration does not turn this escape on, so the query denies it, and sending it below
    // fails with -1.
    EXPECT_EQ(query(POSTSCRIPT_DATA), 0);
    EXPECT_EQ(query(PASSTHROUGH), 1);
    int feature = FEATURESETTING_PSLEVEL;
    int level = 0;
    // The same request is made twice: it fails before POSTSCRIPT_IDENTIFY and gives level 3 after
    // it, so the order of these calls is what is being tested.
    EXPECT_EQ(ExtEscape(dc, GET_PS_FEATURESETTING, 4, reinterpret_cast<const char*>(&feature), 4,
                        reinterpret_cast<char*>(&level)),
              -1);
    DWORD mode = PSIDENT_GDICENTRIC;
    EXPECT_EQ(ExtEscape(dc, POSTSCRIPT_IDENTIFY, 4, reinterpret_cast<const char*>(&mode), 0, nullptr), 1);
    EXPECT_EQ(ExtEscape(dc, GET_PS_FEATURESETTING, 4, reinterpret_cast<const char*>(&feature), 4,
                        reinterpret_cast<char*>(&level)),
              1);
    EXPECT_EQ(level, 3);
    // The data starts with a two-byte count, low byte first, here 5, and the text follows. All 7
    // bytes go in, the call answers 5, and the output holds the text without the count.
    const char data[] = "\x05\x00%!PS!";
    EXPECT_EQ(ExtEscape(dc, PASSTHROUGH, 7, data, 0, nullptr), 5);
    EXPECT_EQ(KV_PrinterOutput(dc), "%!PS!");
    EXPECT_EQ(ExtEscape(dc, POSTSCRIPT_DATA, 7, data, 0, nullptr), -1);
    DeleteDC(dc);
    // The same configuration is reused with another object type and technology, which the new
    // context must report in place of the defaults.
    config.objectType = OBJ_ENHMETADC;
    config.technology = DT_PLOTTER;
    dc = KV_CreatePrinterDC(config);
    EXPECT_EQ(GetObjectType(dc), OBJ_ENHMETADC);
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_PLOTTER);
    DeleteDC(dc);
    // A display answers no escape.
    KV_TestDC t(2, 2);
    DWORD escape = PASSTHROUGH;
    EXPECT_EQ(ExtEscape(t.dc, QUERYESCSUPPORT, 4, reinterpret_cast<const char*>(&escape), 0, nullptr), 0);
}

TEST(GdiCalls, CallLogAndVersion) {
    KV_TestDC t(4, 4);
    EXPECT_TRUE(KV_DCCallLog(t.dc).empty());  // off until turned on
    EXPECT_EQ(KV_SetDCCallLog(t.dc, 1), 1);
    SetStretchBltMode(t.dc, HALFTONE);
    MoveToEx(t.dc, 1, 2, nullptr);
    LineTo(t.dc, 3, 2);
    // Entries keep the order of the calls and show arguments as numbers, so HALFTONE appears as 4.
    // The null pointer given to MoveToEx is left out.
    EXPECT_EQ(KV_DCCallLog(t.dc), (std::vector<std::string>{"SetStretchBltMode(4)", "MoveToEx(1,2)", "LineTo(3,2)"}));
    KV_ClearDCCallLog(t.dc);
    EXPECT_TRUE(KV_DCCallLog(t.dc).empty());
    // Clearing the log removes the record but not the state that the logged calls set.
    EXPECT_EQ(GetStretchBltMode(t.dc), HALFTONE);

    OSVERSIONINFOA info{};
    // The structure's first field has to hold its size before the call, so a zeroed one is
    // refused.
    EXPECT_EQ(GetVersionExA(&info), 0);  // the size field is not set
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(GetVersionExA(&info), 1);
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
}

TEST(GdiCalls, FarCoordinatesKeepTheirGeometry) {
    // A slope of one half reaching two billion pixels out, as a cosmetic line, a wide line and
    // a fill: the visible part stays on the slope.
    LOGBRUSH black{BS_SOLID, 0, 0};
    struct Case {
        const char* what;
        HPEN pen;  // null: a filled wedge below the slope
    } cases[] = {
        {"cosmetic line", CreatePen(PS_SOLID, 1, 0)},
        {"wide line", ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT, 3, &black, 0, nullptr)},
        {"fill", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KV_TestDC t(64, 64);
        if (c.pen) {
            HGDIOBJ old = SelectObject(t.dc, c.pen);
            MoveToEx(t.dc, 0, 0, nullptr);
            // The end point still fits a 32-bit coordinate, but products along the slope do not:
            // 40 * 1000000000 is already too large, so the drawing code needs wider arithmetic.
            LineTo(t.dc, 2000000000, 1000000000);
            SelectObject(t.dc, old);
            DeleteObject(c.pen);
        } else {
            HBRUSH brush = CreateSolidBrush(0);
            HGDIOBJ old = SelectObject(t.dc, brush);
            BeginPath(t.dc);
            MoveToEx(t.dc, 0, 0, nullptr);
            LineTo(t.dc, 2000000000, 1000000000);
            // FillPath closes the figure back to the origin, so the wedge holds the points on and
            // below the slope.
            LineTo(t.dc, 0, 1000000000);
            EndPath(t.dc);
            FillPath(t.dc);
            SelectObject(t.dc, old);
            DeleteObject(brush);
        }
        // The pen is already deleted here; its handle is only tested for null to choose the name.
        KV_SaveArtefact(t, std::string("far_") + (c.pen ? (c.what[0] == 'c' ? "cosmetic" : "wide") : "fill"));
        // At x = 40 the slope passes through y = 20. The point below it, (40, 40), is black only
        // for the wedge, and (40, 10) above it stays white in each case.
        EXPECT_EQ(t.At(40, 20), 0u);
        EXPECT_EQ(t.At(40, 40), c.pen ? 0xFFFFFFu : 0u);
        EXPECT_EQ(t.At(40, 10), 0xFFFFFFu);
    }
}
