/*
 * Checks how the drawing device turns a request into driver calls: which operation it tries first,
 * what it falls back to when the driver declines, and what it answers in the end. A recording
 * driver stands in for the real output; it notes the calls with their arguments, declines the
 * operations a test names, and can work on a backing bitmap. Most tests are tables of capability
 * bits, arguments and the expected list of calls. Tests with a backing bitmap go further and
 * compare the blended pixels. The device reads the driver's capabilities when the driver is
 * attached, so they have to be set before that.
 */
#include "kvcodec/codec_cmyk.h"
#include "kvge/kv_blend.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "support/kv_recording_driver.h"
#include "support/kv_test_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Ops = std::vector<std::string>;

constexpr int M = KV_PATH_MOVETO;
constexpr int L = KV_PATH_LINETO;
// A flag rather than a point type: it is combined with the type of the closing point, as in L |
// CLOSE.
constexpr int CLOSE = KV_PATH_CLOSEFIGURE;

// A device over a recording driver of 200 x 100 pixels with the given render caps.
struct RecordedDevice {
    // Capabilities, clip box and declined operations are filled in before AttachDriver, which
    // queries them at once. An operation named in declined is still recorded but reports failure,
    // which is how the tests force a fallback.
    explicit RecordedDevice(int caps, const std::set<std::string>& declined = {}) {
        driver = new CKV_RecordingDriver;
        driver->m_Caps = {{KV_CAPS_PIXEL_WIDTH, 200}, {KV_CAPS_PIXEL_HEIGHT, 100}, {KV_CAPS_BITS_PIXEL, 24},
                          {KV_CAPS_RENDER_CAPS, caps}, {KV_CAPS_DEVICE_CLASS, KV_DEVICE_DISPLAY}};
        driver->m_ClipBox = CKV_IntRect(0, 0, 200, 100);
        driver->m_Declined = declined;
        device.AttachDriver(driver);
        // Drops the queries made while attaching, so that a test sees just the calls it causes.
        driver->Clear();
    }
    CKV_DrawingDevice device;
    CKV_RecordingDriver* driver;  // owned by the device
};

CKV_PathPoints Rectangle(float x1, float y1, float x2, float y2) {
    CKV_PathPoints path;
    EXPECT_TRUE(path.AddRectangle(x1, y1, x2, y2));
    return path;
}

// A space follows each name, the last one too, so an expected string has to end with one.
std::string Join(const Ops& ops) {
    std::string text;
    for (const std::string& op : ops) {
        text += op + " ";
    }
    return text;
}

TEST(DrawingDevice, ReadsDriverInfoOnceInOrder) {
    bool destroyed = false;
    {
        // The inner scope makes the device's destructor run before the final check, which shows
        // that the device deletes its driver.
        CKV_DrawingDevice device;
        auto* driver = new CKV_RecordingDriver(&destroyed);
        driver->m_Caps = {{2, 640}, {3, 480}, {4, 32}, {7, 0x61}, {1, 2}};
        driver->m_ClipBox = CKV_IntRect(10, 20, 30, 40);
        device.AttachDriver(driver);
        EXPECT_EQ(Join(driver->Ops(true)), "QueryCaps QueryCaps QueryCaps QueryCaps QueryCaps QueryClipBox ");
        std::vector<int> ids;
        for (const auto& call : driver->m_Calls) {
            if (call.op == "QueryCaps") {
                ids.push_back(call.capsId);
            }
        }
        // The order of the queries is fixed: width, height, bit depth, render capabilities and
        // then device class. The values set above come back through the matching getters.
        EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 7, 1}));
        EXPECT_EQ(device.GetWidth(), 640);
        EXPECT_EQ(device.GetHeight(), 480);
        EXPECT_EQ(device.GetBPP(), 32);
        EXPECT_EQ(device.GetRenderCaps(), 0x61);
        EXPECT_EQ(device.GetDeviceClass(), 2);
        EXPECT_TRUE(device.GetClipBox() == CKV_IntRect(10, 20, 30, 40));
        EXPECT_EQ(device.GetBitmap(), nullptr);

        // A driver without a clip box of its own clips to the whole device.
        bool replacedDestroyed = false;
        auto* other = new CKV_RecordingDriver(&replacedDestroyed);
        other->m_Caps = {{2, 50}, {3, 60}};
        other->m_Declined = {"QueryClipBox"};
        // Attaching a second driver deletes the first, so destroyed becomes true here and not at
        // the end of the scope. The declined clip box is replaced by (0, 0, 50, 60), built from
        // the width and height.
        device.AttachDriver(other);
        EXPECT_TRUE(destroyed);
        EXPECT_TRUE(device.GetClipBox() == CKV_IntRect(0, 0, 50, 60));
        // The flag is used again for the third driver, so it has to be cleared first. Attaching
        // null deletes the second driver and leaves the device without one.
        destroyed = false;
        device.AttachDriver(nullptr);
        EXPECT_TRUE(replacedDestroyed);
        device.AttachDriver(new CKV_RecordingDriver(&destroyed));
    }
    EXPECT_TRUE(destroyed);
}

TEST(DrawingDevice, DeviceBitmapFormatFollowsTheCaps) {
    // The pairs show which bit wins. 0x200 selects a CMYK format even next to 0x004, and together
    // with 0x040 it selects the one with a mask. 0x004 selects the 8-bit mask even next to 0x040.
    // 0x040 alone gives ARGB, and with none of these bits the result is 24-bit RGB.
    const std::pair<int, int> cases[] = {
        {0x240, 0x620}, {0x200, 0x420}, {0x204, 0x420}, {0x004, 0x108}, {0x044, 0x108}, {0x040, 0x220}, {0x001, 0x018},
    };
    for (const auto& [caps, format] : cases) {
        RecordedDevice recorded(caps);
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(recorded.device.MakeDeviceBitmap(&bitmap, 3, 2)) << std::hex << caps;
        EXPECT_EQ(bitmap.GetFormat(), format) << std::hex << caps;
        EXPECT_EQ(bitmap.GetWidth(), 3);
        EXPECT_EQ(bitmap.GetHeight(), 2);
    }
}

// One call of DrawPath with its expected answer and driver calls. The path is a function, so each
// case builds its points afresh. A null check means that the list of calls is all there is to
// compare.
struct DrawPathCase {
    const char* name;
    int caps;
    std::set<std::string> declined;
    std::function<CKV_PathPoints()> path;
    bool withMatrix;
    bool withStroke;
    uint32_t fill;
    uint32_t stroke;
    int fillMode;
    int alphaFlag;
    int result;
    Ops ops;
    std::function<void(const CKV_RecordingDriver&)> check;
};

TEST(DrawingDevice, DrawPathBranches) {
    // Doubles coordinates and then adds 1, so (10, 5) becomes (21, 11).
    const CKV_AffineMatrix matrix(2, 0, 0, 2, 1, 1);
    const DrawPathCase cases[] = {
        {"two points as a hairline in the fill colour", 0, {}, [] { return KV_TestPath({{0, 0, M}, {10, 5, L}}); },
         true, true, 0xFF102030, 0x00FFFFFF, KV_FILL_ALTERNATE, 0, 1, {"DrawHairline"},
         [](const CKV_RecordingDriver& d) {
             // The end points arrive already transformed: (0, 0) as (1, 1) and (10, 5) as (21,
             // 11). The line uses the fill colour, since the stroke colour here has an alpha of 0.
             const auto* c = d.Find("DrawHairline");
             EXPECT_EQ(c->x1, 1);
             EXPECT_EQ(c->y1, 1);
             EXPECT_EQ(c->x2, 21);
             EXPECT_EQ(c->y2, 11);
             EXPECT_EQ(c->color, 0xFF102030u);
         }},
        {"two points, hairline declined: answers 1 whatever happened", 0, {"DrawHairline", "RenderPath"},
         [] { return KV_TestPath({{0, 0, M}, {10, 5, L}}); }, false, false, 0xFF102030, 0, KV_FILL_WINDING, 0, 1,
         {"DrawHairline", "RenderPath"}, nullptr},
        // Without a fill nothing shows: the fill shortcut is not taken and the driver gets the path.
        {"two points without a fill", 0, {}, [] { return KV_TestPath({{0, 0, M}, {10, 5, L}}); }, false, true,
         0xFF102030, 0x00FFFFFF, KV_FILL_NONE, 0, 1, {"RenderPath"},
         [](const CKV_RecordingDriver& d) { EXPECT_EQ(d.Find("RenderPath")->path.size(), 2u); }},
        {"rectangle to whole pixels", 0, {}, [] { return Rectangle(0.3f, 0.3f, 10.6f, 5.2f); }, false, true,
         0xFF00FF00, 0x00FFFFFF, KV_FILL_ALTERNATE, 0, 1, {"FillRectangle"},
         [](const CKV_RecordingDriver& d) {
             // The edges go to the nearest whole pixel: 0.3 to 0, 10.6 to 11 and 5.2 to 5. A
             // stroke with alpha 0 does not stand in the way of the shortcut.
             const auto* c = d.Find("FillRectangle");
             EXPECT_TRUE(c->rect == CKV_IntRect(0, 0, 11, 5));
             EXPECT_EQ(c->color, 0xFF00FF00u);
         }},
        {"zero-width rectangle one pixel wide", 0, {}, [] { return Rectangle(3, 1, 3, 4); }, false, false, 0xFF00FF00,
         0, KV_FILL_ALTERNATE, 0, 1, {"FillRectangle"},
         [](const CKV_RecordingDriver& d) { EXPECT_TRUE(d.Find("FillRectangle")->rect == CKV_IntRect(3, 1, 4, 4)); }},
        {"zero-height rectangle one pixel high", 0, {}, [] { return Rectangle(1, 2.5f, 4, 2.5f); }, false, false,
         0xFF00FF00, 0, KV_FILL_ALTERNATE, 0, 1, {"FillRectangle"},
         [](const CKV_RecordingDriver& d) { EXPECT_TRUE(d.Find("FillRectangle")->rect == CKV_IntRect(1, 2, 4, 3)); }},
        {"rectangle through the matrix", 0, {}, [] { return Rectangle(0, 0, 10, 5); }, true, false, 0xFF00FF00, 0,
         KV_FILL_ALTERNATE, 0, 1, {"FillRectangle"},
         [](const CKV_RecordingDriver& d) {
             // The matrix is applied before the shortcut: the corners (0, 0) and (10, 5) become
             // (1, 1) and (21, 11).
             EXPECT_TRUE(d.Find("FillRectangle")->rect == CKV_IntRect(1, 1, 21, 11));
         }},
        {"no rectangle shortcut with 0x08", 0, {}, [] { return Rectangle(0, 0, 10, 5); }, false, false, 0xFF00FF00, 0,
         KV_FILL_ALTERNATE | KV_FILL_NO_RECT_SHORTCUT, 0, 1, {"RenderPath"}, nullptr},
        {"rectangle declined without read-back", 0, {"FillRectangle"}, [] { return Rectangle(0, 0, 10, 5); }, false,
         false, 0xFF00FF00, 0, KV_FILL_ALTERNATE, 0, 1, {"FillRectangle", "RenderPath"},
         [](const CKV_RecordingDriver& d) { EXPECT_EQ(d.Find("RenderPath")->fillColor, 0xFF00FF00u); }},
        {"rectangle with a visible stroke", 0, {}, [] { return Rectangle(0, 0, 10, 5); }, false, true, 0xFF00FF00,
         0xFF0000FF, KV_FILL_ALTERNATE, 0, 1, {"RenderPath"}, nullptr},
        {"rectangle, stroke alpha 0 from the alpha flag", 0, {}, [] { return Rectangle(0, 0, 10, 5); }, false, true,
         0x00FF0000, 0xFF0000FF, KV_FILL_ALTERNATE, 0x00FFFF, 1, {"FillRectangle"}, nullptr},
        {"zero-area part as a hairline at a quarter of the fill alpha", 0, {},
         [] { return KV_TestPath({{0, 0, M}, {10, 10, L}, {0, 0, L}}); }, true, false, 0x80FF0000, 0, KV_FILL_ALTERNATE,
         0, 1, {"RenderPath", "RenderPath"},
         [](const CKV_RecordingDriver& d) {
             // The path runs out to (10, 10) and back, so it encloses nothing and a fill could
             // leave no trace. The device first strokes the segment one unit wide at a quarter of
             // the fill alpha, 0x80 / 4 = 0x20, and then sends the whole path as an ordinary fill.
             const auto* hair = d.Find("RenderPath", 0);
             EXPECT_EQ(hair->path, (std::vector<KV_PathPoint>{{0, 0, M}, {10, 10, L}}));
             EXPECT_TRUE(hair->hasMatrix);
             EXPECT_TRUE(hair->hasStroke);
             EXPECT_EQ(hair->lineWidth, 1);
             EXPECT_EQ(hair->fillColor, 0u);
             EXPECT_EQ(hair->strokeColor, 0x20FF0000u);
             EXPECT_EQ(hair->fillMode, 0);
             const auto* fill = d.Find("RenderPath", 1);
             EXPECT_EQ(fill->path.size(), 3u);
             EXPECT_EQ(fill->fillColor, 0x80FF0000u);
             EXPECT_EQ(fill->fillMode, KV_FILL_ALTERNATE);
         }},
        {"zero-area part with a colour type: the quarter goes to the stroke alpha", 0, {},
         [] { return KV_TestPath({{0, 0, M}, {10, 10, L}, {0, 0, L}}); }, false, false, 0x11223344, 0,
         KV_FILL_WINDING, 0x000180, 1, {"RenderPath", "RenderPath"},
         [](const CKV_RecordingDriver& d) {
             // With a colour type in bits 8-15 of the flag, alpha comes from the flag and not from
             // the colour. The fill alpha 0x80 is in the low byte; its quarter, 0x20, goes into
             // bits 16-23 and makes 0x200180. The colour itself stays as given, and the fill that
             // follows keeps the original flag.
             EXPECT_EQ(d.Find("RenderPath", 0)->strokeColor, 0x11223344u);
             EXPECT_EQ(d.Find("RenderPath", 0)->alphaFlag, 0x200180);
             EXPECT_EQ(d.Find("RenderPath", 1)->alphaFlag, 0x000180);
         }},
        {"zero-area part not thin keeps the fill colour", 0, {},
         [] { return KV_TestPath({{0, 0, M}, {10, 0, L}, {0, 0, L}}); }, false, false, 0x80FF0000, 0, KV_FILL_ALTERNATE,
         0, 1, {"RenderPath", "RenderPath"},
         [](const CKV_RecordingDriver& d) { EXPECT_EQ(d.Find("RenderPath", 0)->strokeColor, 0x80FF0000u); }},
        {"group without read-back", 0, {}, [] { return Rectangle(0, 0, 10, 5); }, false, true, 0xFF00FF00,
         0x800000FF, KV_FILL_ALTERNATE | KV_FILL_STROKE_GROUP, 0, 0, {}, nullptr},
        {"group, read-back refused", KV_RENDER_GET_BITS, {"ReadPixels"}, [] { return Rectangle(0, 0, 10, 5); }, false,
         true, 0xFF00FF00, 0x800000FF, KV_FILL_ALTERNATE | KV_FILL_STROKE_GROUP, 0, 0, {"ReadPixels"}, nullptr},
        // The pixels under the stroke bounds, (-1, -1, 23, 13), are read back as far as the device has
        // them, drawn on by a bitmap device and put back where they came from.
        {"group reads back the stroke bounds", KV_RENDER_GET_BITS, {}, [] { return Rectangle(0, 0, 10, 5); }, true,
         true, 0xFF00FF00, 0x800000FF, KV_FILL_ALTERNATE | KV_FILL_STROKE_GROUP, 0, 1, {"ReadPixels", "PutBitmap"},
         [](const CKV_RecordingDriver& d) {
             // The bounds start at -1 and are cut at the device's edge, so the bitmap runs from 0
             // to 23 and from 0 to 13. Without that cut it would be 24 x 14.
             const auto* c = d.Find("ReadPixels");
             EXPECT_EQ(c->bitmapFormat, KV_DIB_Rgb);
             EXPECT_EQ(c->left, 0);
             EXPECT_EQ(c->top, 0);
             EXPECT_EQ(c->bitmapWidth, 23);
             EXPECT_EQ(c->bitmapHeight, 13);
             EXPECT_EQ(c->iccTransform, nullptr);
             // The whole bitmap goes back to the position it was read from. Its blend type is 0
             // because the fill and stroke have been composed in the bitmap already.
             const auto* put = d.Find("PutBitmap");
             EXPECT_EQ(put->bitmapFormat, KV_DIB_Rgb);
             EXPECT_EQ(put->bitmapWidth, 23);
             EXPECT_EQ(put->bitmapHeight, 13);
             EXPECT_TRUE(put->rect == CKV_IntRect(0, 0, 23, 13));
             EXPECT_EQ(put->left, 0);
             EXPECT_EQ(put->top, 0);
             EXPECT_EQ(put->blendType, 0);
         }},
        {"group outside the device", KV_RENDER_GET_BITS, {}, [] { return Rectangle(300, 0, 310, 5); }, false, true,
         0xFF00FF00, 0x800000FF, KV_FILL_ALTERNATE | KV_FILL_STROKE_GROUP, 0, 1, {}, nullptr},
        {"group with an opaque stroke is plain", KV_RENDER_GET_BITS, {}, [] { return Rectangle(0, 0, 10, 5); }, false,
         true, 0xFF00FF00, 0xFF0000FF, KV_FILL_ALTERNATE | KV_FILL_STROKE_GROUP, 0, 1, {"RenderPath"}, nullptr},
        {"group without a fill is plain", KV_RENDER_GET_BITS, {}, [] { return Rectangle(0, 0, 10, 5); }, false, true,
         0x0000FF00, 0x800000FF, KV_FILL_ALTERNATE | KV_FILL_STROKE_GROUP, 0, 1, {"RenderPath"}, nullptr},
        {"plain fill and stroke", 0, {}, [] { return KV_TestPath({{0, 0, M}, {10, 0, L}, {5, 8, L | CLOSE}}); }, true,
         true, 0xFF00FF00, 0xFF0000FF, KV_FILL_WINDING, 0, 1, {"RenderPath"},
         [](const CKV_RecordingDriver& d) {
             // When no shortcut applies, the points go to the driver untransformed with the matrix
             // beside them, and fill and stroke travel in a single call.
             const auto* c = d.Find("RenderPath");
             EXPECT_EQ(c->path.size(), 3u);
             EXPECT_TRUE(c->hasMatrix);
             EXPECT_TRUE(c->matrix == CKV_AffineMatrix(2, 0, 0, 2, 1, 1));
             EXPECT_TRUE(c->hasStroke);
             EXPECT_EQ(c->fillColor, 0xFF00FF00u);
             EXPECT_EQ(c->strokeColor, 0xFF0000FFu);
             EXPECT_EQ(c->fillMode, KV_FILL_WINDING);
         }},
        {"plain, declined", 0, {"RenderPath"}, [] { return KV_TestPath({{0, 0, M}, {10, 0, L}, {5, 8, L | CLOSE}}); },
         false, true, 0xFF00FF00, 0xFF0000FF, KV_FILL_WINDING, 0, 0, {"RenderPath"}, nullptr},
    };
    for (const DrawPathCase& c : cases) {
        // Each case gets a device of its own, so neither recorded calls nor declined operations
        // carry over to the next one.
        RecordedDevice recorded(c.caps, c.declined);
        CKV_PathPoints path = c.path();
        CKV_StrokeStyle stroke;
        EXPECT_EQ(recorded.device.DrawPath(&path, c.withMatrix ? &matrix : nullptr, c.withStroke ? &stroke : nullptr,
                                           c.fill, c.stroke, c.fillMode, c.alphaFlag, nullptr),
                  c.result)
            << c.name;
        EXPECT_EQ(recorded.driver->Ops(), c.ops) << c.name << ": " << Join(recorded.driver->Ops());
        // The checks dereference the result of Find without testing it. They run only when the
        // expected calls were really made, so a wrong route is reported as a failure and not as a
        // crash.
        if (c.check && recorded.driver->Ops() == c.ops) {
            SCOPED_TRACE(c.name);
            c.check(*recorded.driver);
        }
    }
}

TEST(DrawingDevice, FillIntRectAsksTheDriverThenReadsBack) {
    const CKV_IntRect rect(4, 5, 10, 8);
    {
        // The device could read pixels back here, but a driver that fills the rectangle itself is
        // asked first and that settles it.
        RecordedDevice recorded(KV_RENDER_GET_BITS);
        EXPECT_EQ(recorded.device.FillIntRect(&rect, 0xFF123456, 0, nullptr), 1);
        EXPECT_EQ(recorded.driver->Ops(), Ops{"FillRectangle"});
    }
    {
        RecordedDevice recorded(0, {"FillRectangle"});
        EXPECT_EQ(recorded.device.FillIntRect(&rect, 0xFF123456, 0, nullptr), 0);
        EXPECT_EQ(recorded.driver->Ops(), Ops{"FillRectangle"});
    }
    {
        // Both steps are declined, so the answer is 0, but the read-back request is on record.
        // Alpha output makes its bitmap ARGB, and its size is 10 - 4 = 6 by 8 - 5 = 3.
        RecordedDevice recorded(KV_RENDER_GET_BITS | KV_RENDER_ALPHA_OUTPUT, {"FillRectangle", "ReadPixels"});
        EXPECT_EQ(recorded.device.FillIntRect(&rect, 0xFF123456, 0, nullptr), 0);
        ASSERT_EQ(recorded.driver->Ops(), (Ops{"FillRectangle", "ReadPixels"}));
        const auto* read = recorded.driver->Find("ReadPixels");
        EXPECT_EQ(read->bitmapFormat, KV_DIB_Argb);
        EXPECT_EQ(read->bitmapWidth, 6);
        EXPECT_EQ(read->bitmapHeight, 3);
        EXPECT_EQ(read->left, 4);
        EXPECT_EQ(read->top, 5);
    }
    // The read-back covers only the device's pixels, however large the rectangle.
    {
        RecordedDevice recorded(KV_RENDER_GET_BITS, {"FillRectangle", "ReadPixels"});
        // Cut to the device this is (0, 50, 200, 100), so 200 x 50 pixels are requested. Without
        // the cut, the temporary bitmap would be sized by the caller's rectangle.
        const CKV_IntRect huge(-1000000, 50, 1000000, 1000000);
        EXPECT_EQ(recorded.device.FillIntRect(&huge, 0xFF123456, 0, nullptr), 0);
        const auto* read = recorded.driver->Find("ReadPixels");
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->left, 0);
        EXPECT_EQ(read->top, 50);
        EXPECT_EQ(read->bitmapWidth, 200);
        EXPECT_EQ(read->bitmapHeight, 50);
        recorded.driver->Clear();
        const CKV_IntRect outside(300, 0, 400, 10);
        // The driver declines this too, yet the answer is 1: none of the rectangle lies on the
        // device, so nothing is left to fill and no pixels are read.
        EXPECT_EQ(recorded.device.FillIntRect(&outside, 0xFF123456, 0, nullptr), 1);
        EXPECT_EQ(recorded.driver->Ops(), Ops{"FillRectangle"});
    }
}

// The read-back route of a rectangle fill blends into the device's pixels: a colour whose flag
// has no colour type is ARGB, whatever bits 16-23 hold.
TEST(DrawingDevice, FillIntRectBlendsTheReadBackPixels) {
    uint8_t r, g, b;
    Codec_CmykToRgb(0x80, 0xFF, 0, 0, r, g, b);
    // The flag 0x0180 holds a colour type and an alpha of 0x80, so the bytes of 0x80FF0000 are
    // read as C 0x80, M 0xFF, Y 0 and K 0. Each converted channel is then blended over white with
    // weights 128 and 127.
    const uint8_t cmykBgr[3] = {uint8_t((b * 0x80 + 255 * 127) / 255), uint8_t((g * 0x80 + 255 * 127) / 255),
                                uint8_t((r * 0x80 + 255 * 127) / 255)};
    struct Case {
        const char* what;
        int alphaFlag;
        // For the ARGB cases, half-transparent red over white leaves red at 255, while blue and
        // green become 255 * 127 / 255 = 127.
        std::vector<uint8_t> inside;  // B, G, R over white
    } const cases[] = {
        {"ARGB", 0, {127, 127, 255}},
        {"ARGB, stray byte in bits 16-23", 0x00550000, {127, 127, 255}},
        {"CMYK by the colour type", 0x0180, {cmykBgr[0], cmykBgr[1], cmykBgr[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKV_DIBitmap backing;
        ASSERT_TRUE(backing.Create(200, 100, KV_DIB_Rgb));
        backing.FillColor(0xFFFFFFFF);
        // Declining FillRectangle forces the read-back route. The backing bitmap then supplies the
        // pixels and receives the result, so it is declared before the device that uses it.
        RecordedDevice recorded(KV_RENDER_GET_BITS, {"FillRectangle"});
        recorded.driver->m_pBacking = &backing;
        const CKV_IntRect rect(4, 5, 10, 8);
        EXPECT_EQ(recorded.device.FillIntRect(&rect, 0x80FF0000, c.alphaFlag, nullptr), 1);
        EXPECT_EQ(recorded.driver->Ops(), (Ops{"FillRectangle", "ReadPixels", "PutBitmap"}));
        // The loops reach one pixel beyond the rectangle on each side. Those must still be white,
        // which shows that the right and bottom edges, 10 and 8, are exclusive.
        for (int y = 4; y < 9; ++y) {
            for (int x = 3; x < 11; ++x) {
                const bool in = x >= 4 && x < 10 && y >= 5 && y < 8;
                const uint8_t* p = backing.ScanlineAt(y) + 3 * x;
                EXPECT_EQ(std::vector<uint8_t>(p, p + 3), in ? c.inside : std::vector<uint8_t>(3, 255)) << x << "," << y;
            }
        }
    }
}

// The read-back route of a blended put composites the bitmap into the device's pixels.
TEST(DrawingDevice, PutBitmapBlendedCompositesTheReadBackPixels) {
    CKV_DIBitmap rgb, argb;
    ASSERT_TRUE(rgb.Create(3, 2, KV_DIB_Rgb));
    ASSERT_TRUE(argb.Create(3, 2, KV_DIB_Argb));
    rgb.FillColor(0xFF402010);
    argb.FillColor(0x80FFFFFF);
    struct Case {
        const char* what;
        const CKV_DIBitmap* bitmap;
        int blend;
        // Multiply gives 16 * 128 / 255 = 8, 32 * 128 / 255 = 16 and 64 * 128 / 255 = 32. White at
        // alpha 128 gives (32640 + 16256) / 255 = 191. The fourth byte stays 0xFF in both cases.
        std::vector<uint8_t> pixel;  // B, G, R, X over 0x808080
    } const cases[] = {
        {"Multiply", &rgb, KV_BLEND_MULTIPLY, {0x10 * 128 / 255, 0x20 * 128 / 255, 0x40 * 128 / 255, 0xFF}},
        {"alpha 128", &argb, 0, {(255 * 128 + 128 * 127) / 255, (255 * 128 + 128 * 127) / 255,
                                 (255 * 128 + 128 * 127) / 255, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKV_DIBitmap backing;
        ASSERT_TRUE(backing.Create(200, 100, KV_DIB_Rgb32));
        backing.FillColor(0xFF808080);
        // Neither the blend mode nor the image alpha bit is set, so the device cannot leave the
        // work to the driver and has to read the pixels back.
        RecordedDevice recorded(KV_RENDER_GET_BITS);
        recorded.driver->m_pBacking = &backing;
        EXPECT_EQ(recorded.device.PutBitmapBlended(c.bitmap, 198, 4, c.blend, nullptr), 1);
        EXPECT_EQ(recorded.driver->Ops(), (Ops{"ReadPixels", "PutBitmap"}));
        // Of the 3 x 2 bitmap at (198, 4), columns 198 and 199 are on the device. Pixel (199, 5)
        // is the last one covered; the row below and the column to the left must keep 0x80.
        const uint8_t* p = backing.ScanlineAt(5) + 4 * 199;
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), c.pixel);
        EXPECT_EQ(backing.ScanlineAt(6)[4 * 199], 0x80);
        EXPECT_EQ(backing.ScanlineAt(5)[4 * 197], 0x80);
    }
}

TEST(DrawingDevice, HairlineSegmentRoutes) {
    struct Case {
        const char* name;
        int caps;
        std::set<std::string> declined;
        uint32_t color;
        int alphaFlag;
        Ops ops;
    };
    // DrawHairline is tried when the line is opaque. Without a colour type that depends on the top
    // byte of the colour, so 0xFE already goes to RenderPath. With one, the low byte of the flag
    // counts: 0x01FF is opaque even when the colour is 0. In that form the device also needs the
    // alpha path capability; without it the line is drawn as a path.
    const Case cases[] = {
        {"opaque colour", 0, {}, 0xFF000000, 0, {"DrawHairline"}},
        {"translucent colour", KV_RENDER_ALPHA_PATH, {}, 0xFE000000, 0, {"RenderPath"}},
        {"hairline declined", 0, {"DrawHairline"}, 0xFFFFFFFF, 0, {"DrawHairline", "RenderPath"}},
        {"colour type, full alpha, alpha paths", KV_RENDER_ALPHA_PATH, {}, 0x00000000, 0x01FF, {"DrawHairline"}},
        {"colour type, full alpha, no alpha paths", 0, {}, 0xFF000000, 0x01FF, {"RenderPath"}},
        {"colour type, half alpha", KV_RENDER_ALPHA_PATH, {}, 0xFF000000, 0x0180, {"RenderPath"}},
    };
    for (const Case& c : cases) {
        RecordedDevice recorded(c.caps, c.declined);
        EXPECT_EQ(recorded.device.DrawHairlineSegment(1, 2, 3, 4, c.color, c.alphaFlag, nullptr), 1) << c.name;
        EXPECT_EQ(recorded.driver->Ops(), c.ops) << c.name << ": " << Join(recorded.driver->Ops());
        // The fallback draws the same segment as a two-point path with a stroke one unit wide. It
        // has no matrix and a fill colour of 0, and the caller's colour and flag pass through
        // unchanged.
        if (const auto* path = recorded.driver->Find("RenderPath")) {
            EXPECT_EQ(path->path, (std::vector<KV_PathPoint>{{1, 2, M}, {3, 4, L}})) << c.name;
            EXPECT_FALSE(path->hasMatrix);
            EXPECT_TRUE(path->hasStroke);
            EXPECT_EQ(path->lineWidth, 1);
            EXPECT_EQ(path->fillColor, 0u);
            EXPECT_EQ(path->strokeColor, c.color);
            EXPECT_EQ(path->fillMode, 0);
            EXPECT_EQ(path->alphaFlag, c.alphaFlag);
        }
    }
}

TEST(DrawingDevice, PutBitmapBlendedClipsAndChoosesItsRoute) {
    CKV_DIBitmap rgb, argb;
    ASSERT_TRUE(rgb.Create(30, 20, KV_DIB_Rgb));
    ASSERT_TRUE(argb.Create(30, 20, KV_DIB_Argb));
    struct Case {
        const char* name;
        int caps;
        const CKV_DIBitmap* bitmap;
        int left, top, blend;
        int result;
        Ops ops;
        CKV_IntRect source;  // of the direct put
        int readFormat;      // of the read-back
    };
    // At (190, -5), 10 columns fit on the 200-pixel device and the top 5 rows are cut, so the
    // source is (0, 5, 10, 20) and the target becomes (190, 0). A bitmap wholly outside succeeds
    // without a call. A blend mode or alpha needs either the matching capability or read-back, and
    // with neither the answer is 0.
    const Case cases[] = {
        {"direct, clipped", 0, &rgb, 190, -5, 0, 1, {"PutBitmap"}, {0, 5, 10, 20}, 0},
        {"outside the clip box", 0, &rgb, 300, 0, 0, 1, {}, {}, 0},
        {"blend mode by the driver", KV_RENDER_BLEND_MODE, &rgb, 0, 0, 3, 1, {"PutBitmap"}, {0, 0, 30, 20}, 0},
        {"alpha by the driver", KV_RENDER_ALPHA_IMAGE, &argb, 0, 0, 0, 1, {"PutBitmap"}, {0, 0, 30, 20}, 0},
        {"blend mode, no read-back", 0, &rgb, 0, 0, 3, 0, {}, {}, 0},
        {"alpha, no read-back", 0, &argb, 0, 0, 0, 0, {}, {}, 0},
        {"alpha, read back as RGB", KV_RENDER_GET_BITS, &argb, 190, 95, 0, 0, {"ReadPixels"}, {}, KV_DIB_Rgb32},
        {"blend mode, read back as CMYK", KV_RENDER_GET_BITS | KV_RENDER_CMYK_OUTPUT, &rgb, 0, 0, 5, 0,
         {"ReadPixels"}, {}, KV_DIB_Cmyk},
    };
    for (const Case& c : cases) {
        // ReadPixels is declined in every case, so the read-back cases stop with 0 once the
        // request, with its format and size, is on record.
        RecordedDevice recorded(c.caps, {"ReadPixels"});
        EXPECT_EQ(recorded.device.PutBitmapBlended(c.bitmap, c.left, c.top, c.blend, nullptr), c.result) << c.name;
        EXPECT_EQ(recorded.driver->Ops(), c.ops) << c.name << ": " << Join(recorded.driver->Ops());
        if (const auto* put = recorded.driver->Find("PutBitmap")) {
            EXPECT_TRUE(put->rect == c.source) << c.name;
            EXPECT_EQ(put->left, std::max(c.left, 0)) << c.name;
            EXPECT_EQ(put->top, std::max(c.top, 0)) << c.name;
            EXPECT_EQ(put->blendType, c.blend) << c.name;
            EXPECT_EQ(put->alphaFlag, 0);
        }
        if (const auto* read = recorded.driver->Find("ReadPixels")) {
            EXPECT_EQ(read->bitmapFormat, c.readFormat) << c.name;
            // At (190, 95) this is 10 x 5. The plain difference is enough because the cases that
            // read back have no negative position.
            EXPECT_EQ(read->bitmapWidth, std::min(30, 200 - c.left)) << c.name;
            EXPECT_EQ(read->bitmapHeight, std::min(20, 100 - c.top)) << c.name;
            EXPECT_EQ(read->left, c.left);
            EXPECT_EQ(read->top, c.top);
        }
    }
}

TEST(DrawingDevice, MasksAndCopiesGoStraightToTheDriver) {
    CKV_DIBitmap mask;
    ASSERT_TRUE(mask.Create(7, 3, KV_DIB_8bppMask));
    RecordedDevice recorded(0);
    // PutMask passes the colour and its flag to the driver, even on a device without any
    // capability bits. The source rectangle is the whole 7 x 3 mask, which lies inside the device
    // at (4, 5).
    EXPECT_EQ(recorded.device.PutMask(&mask, 4, 5, 0xFF00FF00, 0x0180, nullptr), 1);
    const auto* put = recorded.driver->Find("PutBitmap");
    ASSERT_NE(put, nullptr);
    EXPECT_TRUE(put->rect == CKV_IntRect(0, 0, 7, 3));
    EXPECT_EQ(put->color, 0xFF00FF00u);
    EXPECT_EQ(put->alphaFlag, 0x0180);
    EXPECT_EQ(put->left, 4);
    EXPECT_EQ(put->top, 5);
    EXPECT_EQ(put->blendType, 0);

    CKV_DIBitmap copy;
    ASSERT_TRUE(copy.Create(2, 2, KV_DIB_Rgb));
    // Without the read-back capability the answer is 0; with it, the request becomes a single
    // ReadPixels call.
    EXPECT_EQ(recorded.device.CopyOutPixels(&copy, 1, 1, nullptr), 0);
    RecordedDevice readable(KV_RENDER_GET_BITS);
    EXPECT_EQ(readable.device.CopyOutPixels(&copy, 1, 1, nullptr), 1);
    EXPECT_EQ(readable.driver->Ops(), Ops{"ReadPixels"});
}

// A driver that provides only the required operations gets the base answers for the rest.
TEST(RenderDeviceDriver, BaseBehaviours) {
    struct MinimalDriver : IKV_RenderDeviceDriver {
        int QueryCaps(int) const override { return 0; }
        void PushState() override {}
        int PopState(int) override { return 1; }
        int ClipToFilledPath(const CKV_PathPoints*, const CKV_AffineMatrix*, int) override { return 1; }
        int RenderPath(const CKV_PathPoints*, const CKV_AffineMatrix*, const CKV_StrokeStyle*, uint32_t, uint32_t, int,
                       int, void*) override {
            return 1;
        }
        int QueryClipBox(CKV_IntRect*) override { return 1; }
        int PutBitmap(const CKV_DIBSource*, uint32_t, const CKV_IntRect*, int, int, int, int, void*) override {
            return 1;
        }
        int StretchBitmap(const CKV_DIBSource*, uint32_t, int, int, int, int, const CKV_IntRect*, uint32_t, int,
                          void*) override {
            return 1;
        }
        int BeginTransformedBitmap(const CKV_DIBSource*, int, uint32_t, const CKV_AffineMatrix*, uint32_t, void*&, int,
                                   void*) override {
            return 1;
        }
    };
    MinimalDriver driver;
    IKV_RenderDeviceDriver& base = driver;
    CKV_PathPoints path;
    CKV_IntRect rect(0, 0, 1, 1);
    CKV_DIBitmap bitmap;
    EXPECT_EQ(base.IsPostScript(), 0);
    EXPECT_EQ(base.BeginRender(), 1);
    base.EndRender();
    EXPECT_EQ(base.ClipToStrokedPath(&path, nullptr, nullptr), 0);
    EXPECT_EQ(base.PutPixel(0, 0, 0xFF000000, 0, nullptr), 0);
    // An answer of 0 here means "not done by the driver". The device relies on it: a declined
    // rectangle leads to the read-back route or a path, and a declined hairline to RenderPath.
    EXPECT_EQ(base.FillRectangle(&rect, 0xFF000000, 0, nullptr), 0);
    EXPECT_EQ(base.DrawHairline(0, 0, 1, 1, 0xFF000000, 0, nullptr), 0);
    EXPECT_EQ(base.ReadPixels(&bitmap, 0, 0, nullptr), 0);
    EXPECT_EQ(base.BackdropBitmap(), nullptr);
    EXPECT_EQ(base.ResumeTransformedBitmap(nullptr, nullptr), 0);
    base.AbortTransformedBitmap(nullptr);
    EXPECT_EQ(base.RenderDeviceText(0, nullptr, nullptr, nullptr, nullptr, 12, 0xFF000000, 0, nullptr), 0);
    EXPECT_EQ(base.NativeSurface(), nullptr);
}

TEST(BitmapDevice, AttachDeclinesANullBitmap) {
    CKV_BitmapDevice device;
    // A refused Attach leaves the device without a driver, so a caller has to look at the answer
    // before drawing.
    EXPECT_EQ(device.Attach(nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(device.GetDeviceDriver(), nullptr);
}

// The recording driver's backing bitmap: what is put is what is read back.
TEST(RecordingDriver, BackingBitmapRoundTrip) {
    CKV_DIBitmap backing, patch, readBack;
    ASSERT_TRUE(backing.Create(8, 8, KV_DIB_Rgb));
    ASSERT_TRUE(patch.Create(3, 2, KV_DIB_Rgb));
    ASSERT_TRUE(readBack.Create(3, 2, KV_DIB_Rgb));
    backing.FillColor(0);
    patch.FillColor(0xFF405060);
    // CopyOutPixels needs the read-back bit. The put does not: an RGB bitmap with blend type 0
    // goes directly to the driver.
    RecordedDevice recorded(KV_RENDER_GET_BITS);
    recorded.driver->m_pBacking = &backing;
    EXPECT_EQ(recorded.device.PutBitmapBlended(&patch, 2, 3, 0, nullptr), 1);
    EXPECT_EQ(recorded.device.CopyOutPixels(&readBack, 2, 3, nullptr), 1);
    // Byte 6 begins the third pixel of the patch's second row. The colour 0x405060 is stored as
    // blue, green, red.
    EXPECT_EQ(readBack.ScanlineAt(1)[6], 0x60);
    EXPECT_EQ(readBack.ScanlineAt(1)[7], 0x50);
    EXPECT_EQ(readBack.ScanlineAt(1)[8], 0x40);
    // In the backing bitmap byte 6 is column 2. Row 2 lies just above the patch and stays black,
    // and row 3 is the patch's first row.
    EXPECT_EQ(backing.ScanlineAt(2)[6], 0);
    EXPECT_EQ(backing.ScanlineAt(3)[6], 0x60);
}

}  // namespace
