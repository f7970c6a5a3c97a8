// Text drawing on a device over the recording driver: the outline route, the choice of route
// and render mode of glyph runs, the LCD blend, and the colour conversion of text.
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvge/kv_typeface.h"

#include "glyph_test_support.h"
#include "support/kv_fake_icc_module.h"
#include "support/kv_recording_driver.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>

namespace {

// A recording driver that can claim to be a PostScript printer and to draw text itself.
class TextDriver : public CKV_RecordingDriver {
public:
    // The tests set this after attaching and before drawing, so one driver class can stand for
    // both kinds of printer.
    int IsPostScript() const override { return m_bPostScript; }
    // An offer is recorded whether or not it is accepted. An answer of 0 declines it, which leaves
    // the device to draw the run by another route.
    int RenderDeviceText(int count, const KV_TextGlyphPos*, CKV_Typeface*, CKV_GlyphCacheTable* table,
                         const CKV_AffineMatrix*, float, uint32_t color, int, void*) override {
        Call call("RenderDeviceText");
        // A recorded call has no field for a glyph count here, so the count goes into left; the
        // printer test reads it back from there.
        call.left = count;
        call.color = color;
        m_Calls.push_back(call);
        m_TextTable = table;
        return m_TextAnswer;
    }
    int m_bPostScript = 0;
    int m_TextAnswer = 0;
    CKV_GlyphCacheTable* m_TextTable = nullptr;
};

// A device over the text driver, 300 x 80 pixels, with a white 24-bit backing bitmap.
struct TextDevice {
    // The device is ready for drawing when the constructor ends. The capabilities are filled in
    // before AttachDriver, so they are in place whenever the device asks for them.
    TextDevice(int deviceClass, int bpp, int caps) {
        backing.Create(300, 80, KV_DIB_Rgb);
        backing.FillColor(0xFFFFFFFF);
        driver = new TextDriver;
        driver->m_Caps = {{KV_CAPS_PIXEL_WIDTH, 300}, {KV_CAPS_PIXEL_HEIGHT, 80}, {KV_CAPS_BITS_PIXEL, bpp},
                          {KV_CAPS_RENDER_CAPS, caps}, {KV_CAPS_DEVICE_CLASS, deviceClass}};
        driver->m_ClipBox = CKV_IntRect(0, 0, 300, 80);
        // The driver works on this bitmap, so text that is blended with the background finds white
        // there and leaves its result where Pixels can copy it.
        driver->m_pBacking = &backing;
        device.AttachDriver(driver);
        // Calls recorded while attaching are dropped, so the tests can compare the call list with
        // exactly what a drawing caused.
        driver->Clear();
    }
    // Members are destroyed in reverse order: the device and its driver go first, and the bitmap
    // the driver points to outlives them.
    CKV_DIBitmap backing;
    CKV_DrawingDevice device;
    TextDriver* driver;  // owned by the device
};

class GlyphTextTest : public GlyphTest {
protected:
    void SetUp() override {
        GlyphTest::SetUp();
        m_Font = KV_TestReadFile(kLiberationSerif);
        ASSERT_EQ(m_Typeface.OpenFromMemory(m_Font.data(), static_cast<uint32_t>(m_Font.size())), 1);
    }
    void TearDown() override {
        // The cached glyphs were made from this face, so the table is emptied before the face is
        // closed.
        m_Table.DeleteAll();
        m_Typeface.OpenFromMemory(nullptr, 0);  // the face goes before the font engine
        GlyphTest::TearDown();
    }

    // The glyphs of the text one after the other from (x, y), advancing by the font's widths.
    std::vector<KV_TextGlyphPos> Line(const std::string& text, float x, float y, float size) {
        // Origins are in text space before the run's matrix, and x isn't rounded: an advance of
        // 500 at size 12 moves on by 6. Glyphs are made for spaces too, since they advance the
        // line without drawing anything.
        std::vector<KV_TextGlyphPos> glyphs;
        for (char c : text) {
            KV_TextGlyphPos pos;
            // The cast keeps a char above 127 from turning negative and being looked up as a huge
            // character code.
            pos.m_GlyphIndex = FT_Get_Char_Index(m_Typeface.GetFace(), static_cast<unsigned char>(c));
            pos.m_OriginX = x;
            pos.m_OriginY = y;
            glyphs.push_back(pos);
            x += static_cast<float>(m_Typeface.GlyphAdvance(pos.m_GlyphIndex)) * size / 1000;
        }
        return glyphs;
    }

    // The fixture's table is passed on each call, so runs within one test share cached glyphs even
    // across different devices.
    int Run(TextDevice& d, const std::vector<KV_TextGlyphPos>& glyphs, float size, const CKV_AffineMatrix* matrix,
            uint32_t color = 0xFF000000, int flags = 0, int alphaFlag = 0) {
        return d.device.DrawGlyphRun(static_cast<int>(glyphs.size()), glyphs.data(), &m_Typeface, &m_Table, size,
                                     matrix, color, flags, alphaFlag, nullptr);
    }

    std::vector<uint8_t> m_Font;
    CKV_Typeface m_Typeface;
    CKV_GlyphCacheTable m_Table;
};

std::vector<const CKV_RecordingDriver::Call*> Fills(const CKV_RecordingDriver& driver) {
    // The pointers lead into the driver's own call list, so they are to be used before more
    // drawing adds to it or Clear empties it.
    std::vector<const CKV_RecordingDriver::Call*> fills;
    for (const auto& call : driver.m_Calls) {
        // Path calls without a fill rule, such as pure strokes, are left out.
        if (call.op == "RenderPath" && (call.fillMode & KV_FILL_RULE_MASK) != 0) {
            fills.push_back(&call);
        }
    }
    return fills;
}

// A copy of the backing's 24-bit pixels.
std::vector<uint8_t> Pixels(const CKV_DIBitmap& bitmap) {
    // Whole rows are copied, including padding if a row has it, so positions must be worked out
    // with the bitmap's pitch.
    return std::vector<uint8_t>(bitmap.GetBuffer(), bitmap.GetBuffer() + bitmap.GetPitch() * bitmap.GetHeight());
}

}  // namespace

TEST_F(GlyphTextTest, OutlinesArePlacedAtTheirOriginsAndFilledByTheWindingRule) {
    TextDevice d(KV_DEVICE_DISPLAY, 24, KV_RENDER_GET_BITS);
    std::vector<KV_TextGlyphPos> glyphs = Line("Hi a", 3, 4, 20);
    // The adjustment takes (x, y) to (A x + C y, B x + D y), which with 0, 1, -1, 0 is (-y, x).
    // The swap and sign change in the loop below repeat this by hand.
    glyphs[1].m_bHasAdjust = 1;  // the i turned by a quarter
    glyphs[1].m_AdjustA = 0, glyphs[1].m_AdjustB = 1, glyphs[1].m_AdjustC = -1, glyphs[1].m_AdjustD = 0;
    const CKV_AffineMatrix text(1, 0, 0, 1, 10, 5);
    // Device x is 2x and device y is 80 - 2y, so the scale and the flip both show in the clip
    // path's points.
    const CKV_AffineMatrix toDevice(2, 0, 0, -2, 0, 80);
    CKV_PathPoints clip;
    ASSERT_EQ(d.device.DrawGlyphOutlines(static_cast<int>(glyphs.size()), glyphs.data(), &m_Typeface, &m_Table, 20,
                                         &text, &toDevice, nullptr, 0xFF102030, 0, &clip, 0, 0, nullptr),
              1);
    CKV_FaceGlyphCache* cache = m_Table.GetFaceCache(&m_Typeface);
    auto fills = Fills(*d.driver);
    ASSERT_EQ(fills.size(), 3u);  // the space has no outline
    size_t clipPoint = 0;
    for (size_t i = 0, drawn = 0; i < glyphs.size(); ++i) {
        // Cached outlines are in units of the em, hence the factor 20 below. The space gives null
        // and is skipped, so drawn counts filled glyphs and falls behind i after it.
        const CKV_PathPoints* path = cache->GetGlyphPath(&m_Typeface, glyphs[i].m_GlyphIndex, 0);
        if (!path) {
            continue;
        }
        SCOPED_TRACE(i);
        const auto* call = fills[drawn++];
        EXPECT_EQ(call->fillMode, KV_FILL_WINDING);
        EXPECT_EQ(call->fillColor, 0xFF102030u);
        ASSERT_TRUE(call->hasMatrix);
        // The path reaches the driver still in text space with the second matrix beside it, so the
        // driver does the scaling and the flip.
        EXPECT_EQ(call->matrix, toDevice);
        ASSERT_EQ(call->path.size(), static_cast<size_t>(path->GetPointCount()));
        for (int k = 0; k < path->GetPointCount(); ++k) {
            float x = path->Point(k).m_PointX, y = path->Point(k).m_PointY;
            if (glyphs[i].m_bHasAdjust) {
                std::swap(x, y);
                x = -x;
            }
            // The order is size, then origin, then the text matrix's shift. For the first glyph,
            // at (3, 4), an outline point (0.5, 0.25) becomes (10 + 3 + 10, 5 + 4 + 5) = (23, 14),
            // and (46, 52) in the clip path.
            x = x * 20 + glyphs[i].m_OriginX + 10;
            y = y * 20 + glyphs[i].m_OriginY + 5;
            EXPECT_NEAR(call->path[static_cast<size_t>(k)].m_PointX, x, 1e-3f);
            EXPECT_NEAR(call->path[static_cast<size_t>(k)].m_PointY, y, 1e-3f);
            EXPECT_EQ(call->path[static_cast<size_t>(k)].m_Flag, path->Point(k).m_Flag);
            // The clip path holds the same points in device space.
            ASSERT_LT(clipPoint, static_cast<size_t>(clip.GetPointCount()));
            // The tolerance is doubled with the scale of 2, which enlarges rounding errors by the
            // same factor.
            EXPECT_NEAR(clip.Point(static_cast<int>(clipPoint)).m_PointX, 2 * x, 2e-3f);
            EXPECT_NEAR(clip.Point(static_cast<int>(clipPoint)).m_PointY, 80 - 2 * y, 2e-3f);
            clipPoint++;
        }
    }
    // The clip path must hold no points beyond those of the drawn glyphs.
    EXPECT_EQ(clipPoint, static_cast<size_t>(clip.GetPointCount()));
}

TEST_F(GlyphTextTest, OutlinesWithoutColourDrawNothingButStillClip) {
    struct Case {
        // With an alphaFlag of 0 these are ARGB words and a top byte of 0 means invisible. In the
        // CMYK rows the top byte is an ink, so 0x10203040 has no alpha of its own and the flag
        // decides.
        uint32_t fill, stroke;
        int alphaFlag;
        size_t drawn;
        int fillMode;  // of the drawn glyphs
    };
    // KV_FILL_ALTERNATE is passed in for each row. A row with just a visible stroke keeps it as it
    // is, while a visible fill adds the winding bit. The counts of 3 are the outlines of "Hi a"
    // without its space.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {0, 0xFF0000FF, 0, 3, KV_FILL_ALTERNATE},
        {0x00000000, 0x00000000, 0x0001FF, 3, KV_FILL_ALTERNATE | KV_FILL_WINDING},  // CMYK, fill alpha 255
        {0x10203040, 0, 0x7F0100, 3, KV_FILL_ALTERNATE},  // CMYK, stroke alpha only
        {0x10203040, 0, 0x000100, 0, 0},                   // CMYK, both alphas 0
    };
    std::vector<KV_TextGlyphPos> glyphs = Line("Hi a", 3, 4, 20);
    CKV_StrokeStyle stroke;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alphaFlag);
        TextDevice d(KV_DEVICE_DISPLAY, 24, 0);
        CKV_PathPoints clip;
        EXPECT_EQ(d.device.DrawGlyphOutlines(static_cast<int>(glyphs.size()), glyphs.data(), &m_Typeface, nullptr, 20,
                                             nullptr, nullptr, &stroke, c.fill, c.stroke, &clip, KV_FILL_ALTERNATE,
                                             c.alphaFlag, nullptr),
                  1);
        size_t drawn = 0;
        for (const auto& call : d.driver->m_Calls) {
            // A stroke style is passed in each case, so a drawn glyph is recognised by having a
            // stroke, even when its stroke colour is invisible.
            if (call.op == "RenderPath" && call.hasStroke) {
                drawn++;
                EXPECT_EQ(call.fillMode, c.fillMode);
            }
        }
        EXPECT_EQ(drawn, c.drawn);
        // The clip path collects the outlines whether or not the colours draw anything; clipping
        // to text relies on this.
        EXPECT_GT(clip.GetPointCount(), 30);
    }
    // A failing drawing ends the run.
    TextDevice declining(KV_DEVICE_DISPLAY, 24, 0);
    // The driver is told to refuse RenderPath. The refused call is still recorded, so exactly one
    // fill shows that the device stopped at the first glyph and didn't try the other two.
    declining.driver->m_Declined = {"RenderPath"};
    EXPECT_EQ(declining.device.DrawGlyphOutlines(static_cast<int>(glyphs.size()), glyphs.data(), &m_Typeface, nullptr,
                                                 20, nullptr, nullptr, nullptr, 0xFF000000, 0, nullptr, 0, 0, nullptr),
              0);
    EXPECT_EQ(Fills(*declining.driver).size(), 1u);
}

TEST_F(GlyphTextTest, LargeTextAndGdiPrintersTakeTheOutlineRoute) {
    struct Case {
        int deviceClass;
        int postScript;
        float size;
        bool outlines;
    };
    // Size 60 goes through outlines on each device here. At size 12 the device decides: a display
    // and a PostScript printer get a bitmap, another printer gets outlines.
    const Case cases[] = {
        {KV_DEVICE_DISPLAY, 0, 60, true},  {KV_DEVICE_DISPLAY, 0, 12, false}, {KV_DEVICE_PRINTER, 0, 12, true},
        {KV_DEVICE_PRINTER, 1, 12, false}, {KV_DEVICE_PRINTER, 1, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceClass) + " ps " + std::to_string(c.postScript) + " size " +
                     std::to_string(c.size));
        TextDevice d(c.deviceClass, 24, KV_RENDER_GET_BITS);
        d.driver->m_bPostScript = c.postScript;
        std::vector<KV_TextGlyphPos> glyphs = Line("Tx", 0, 0, c.size);
        const CKV_AffineMatrix matrix(1, 0, 0, -1, 20, 70);
        EXPECT_EQ(Run(d, glyphs, c.size, &matrix), 1);
        auto fills = Fills(*d.driver);
        // "Tx" has two visible glyphs and each is filled by its own path call.
        EXPECT_EQ(fills.size(), c.outlines ? 2u : 0u);
        for (const auto* call : fills) {
            EXPECT_EQ(call->fillMode, KV_FILL_WINDING);
            // No second matrix is given on this route: the path's points already carry the run's
            // matrix and are in device space.
            EXPECT_FALSE(call->hasMatrix);
        }
        EXPECT_EQ(d.driver->Find("PutBitmap") != nullptr, !c.outlines);
    }
}

TEST_F(GlyphTextTest, PrintersAreOfferedTheRunAndRefuseTranslucentText) {
    const CKV_AffineMatrix matrix(1, 0, 0, -1, 20, 60);
    std::vector<KV_TextGlyphPos> glyphs = Line("Ab", 0, 0, 12);
    struct Case {
        int flags;
        int answer;
        uint32_t color;
        int result;
        const char* ops;
    };
    // An accepted offer ends the run, even for translucent colour. After a refusal, alpha 0x80
    // fails without drawing, because the fallback is a 1-bit mask, while opaque text goes out as
    // that mask. With KV_TEXT_NO_DEVICE_TEXT no offer is made, although this driver would accept
    // it.
    const Case cases[] = {
        {0, 1, 0x80000000, 1, "RenderDeviceText "},
        {0, 0, 0x80000000, 0, "RenderDeviceText "},
        {0, 0, 0xFF000000, 1, "RenderDeviceText PutBitmap "},
        {KV_TEXT_NO_DEVICE_TEXT, 1, 0xFF000000, 1, "PutBitmap "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        TextDevice d(KV_DEVICE_PRINTER, 1, 0);
        d.driver->m_bPostScript = 1;
        d.driver->m_TextAnswer = c.answer;
        EXPECT_EQ(Run(d, glyphs, 12, &matrix, c.color, c.flags), c.result);
        std::string ops;
        for (const std::string& op : d.driver->Ops()) {
            ops += op + " ";
        }
        // The names are compared as one string, so an extra call or a different order fails as
        // well as a missing one.
        EXPECT_EQ(ops, c.ops);
        if (d.driver->Find("RenderDeviceText")) {
            // The driver must be given the caller's own glyph table, so that device text shares
            // the cache with the other routes.
            EXPECT_EQ(d.driver->m_TextTable, &m_Table);
            EXPECT_EQ(d.driver->Find("RenderDeviceText")->left, 2);
        }
        if (const auto* put = d.driver->Find("PutBitmap")) {
            EXPECT_EQ(put->bitmapFormat, KV_DIB_1bppMask);
            EXPECT_EQ(put->color, c.color);
        }
    }
}

TEST_F(GlyphTextTest, TheRenderModeFollowsTheDeviceAndTheTextFlags) {
    struct Case {
        int deviceClass, bpp, caps, flags;
        int format;  // of the bitmap put
        bool readsBack;
    };
    // The plain 24-bit display has its background read, blended and put back as Rgb. A device with
    // alpha output gets an Argb picture and the 8-bit and 1-bit ones get masks, so none of these
    // needs a read, and the LCD flag doesn't change their format.
    const Case cases[] = {
        {KV_DEVICE_DISPLAY, 24, KV_RENDER_GET_BITS, KV_TEXT_LCD, KV_DIB_Rgb, true},
        {KV_DEVICE_DISPLAY, 24, KV_RENDER_GET_BITS, 0, KV_DIB_Rgb, true},
        {KV_DEVICE_DISPLAY, 32, KV_RENDER_GET_BITS | KV_RENDER_ALPHA_OUTPUT | KV_RENDER_ALPHA_IMAGE, KV_TEXT_LCD, KV_DIB_Argb,
         false},
        {KV_DEVICE_DISPLAY, 8, KV_RENDER_GET_BITS, KV_TEXT_LCD, KV_DIB_8bppMask, false},
        {KV_DEVICE_DISPLAY, 1, KV_RENDER_GET_BITS, KV_TEXT_LCD, KV_DIB_1bppMask, false},
    };
    const CKV_AffineMatrix matrix(1, 0, 0, -1, 20, 60);
    std::vector<KV_TextGlyphPos> glyphs = Line("Ab", 0, 0, 14);
    std::vector<uint8_t> lcd, gray;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + " caps " + std::to_string(c.caps) + " flags " + std::to_string(c.flags));
        TextDevice d(c.deviceClass, c.bpp, c.caps);
        EXPECT_EQ(Run(d, glyphs, 14, &matrix, 0xFF000000, c.flags), 1);
        const auto* put = d.driver->Find("PutBitmap");
        ASSERT_NE(put, nullptr);
        EXPECT_EQ(put->bitmapFormat, c.format);
        EXPECT_EQ(d.driver->Find("ReadPixels") != nullptr, c.readsBack);
        // Two rows give Rgb, one with the LCD flag and one without, so each of the two pictures is
        // filled once.
        if (c.format == KV_DIB_Rgb) {
            (c.flags ? lcd : gray) = Pixels(d.backing);
        }
    }
    // LCD coverage colours the edges; gray coverage keeps every pixel gray.
    auto colored = [](const std::vector<uint8_t>& pixels) {
        int count = 0;
        // Stepping by 3 over the whole buffer stays in step with the pixels because a row of 300
        // pixels is 900 bytes, a multiple of 4 that needs no padding for such alignment.
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
            count += pixels[i] != pixels[i + 1] || pixels[i + 1] != pixels[i + 2];
        }
        return count;
    };
    EXPECT_GT(colored(lcd), 20);
    EXPECT_EQ(colored(gray), 0);
    EXPECT_NE(lcd, Pixels(TextDevice(KV_DEVICE_DISPLAY, 24, 0).backing));
}

TEST_F(GlyphTextTest, ARunOutsideTheClipBoxTouchesNothing) {
    TextDevice d(KV_DEVICE_DISPLAY, 24, KV_RENDER_GET_BITS);
    // The shift of 400 puts the run beyond the right edge of the 300 pixel wide clip box. An
    // invisible run counts as success, not as a failure, and makes no driver call at all, not even
    // a read of the background.
    const CKV_AffineMatrix matrix(1, 0, 0, -1, 400, 60);
    EXPECT_EQ(Run(d, Line("Abc", 0, 0, 12), 12, &matrix, 0xFF000000, KV_TEXT_LCD), 1);
    EXPECT_TRUE(d.driver->Ops().empty());
    // Glyphs that draw nothing make an empty run too.
    std::vector<KV_TextGlyphPos> none = Line("  ", 0, 0, 12);
    // One glyph has an index that stands for no glyph and the other is a space without ink, so
    // both ways of having no bitmap are tried.
    none[0].m_GlyphIndex = 0xFFFFFFFF;
    const CKV_AffineMatrix inside(1, 0, 0, -1, 20, 60);
    EXPECT_EQ(Run(d, none, 12, &inside), 1);
    EXPECT_TRUE(d.driver->Ops().empty());
}

TEST_F(GlyphTextTest, LcdSubpixelsFollowThePhaseAndThePanelOrder) {
    const CKV_AffineMatrix matrix(1, 0, 0, -1, 0, 60);
    // Each drawing gets a fresh white device, so the pictures differ just by the glyph's origin
    // and the flags.
    auto draw = [&](float x, int flags) {
        TextDevice d(KV_DEVICE_DISPLAY, 24, KV_RENDER_GET_BITS);
        EXPECT_EQ(Run(d, Line("l", x, 0, 16), 16, &matrix, 0xFF000000, KV_TEXT_LCD | flags), 1);
        return Pixels(d.backing);
    };
    const uint32_t pitch = TextDevice(KV_DEVICE_DISPLAY, 24, 0).backing.GetPitch();
    // With phase 0 the panel order swaps the red and blue channels and nothing else.
    const std::vector<uint8_t> rgb = draw(10, 0), bgr = draw(10, KV_TEXT_BGR_PANEL);
    ASSERT_EQ(rgb.size(), bgr.size());
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        ASSERT_EQ(bgr[i], rgb[i + 2]);
        ASSERT_EQ(bgr[i + 1], rgb[i + 1]);
        ASSERT_EQ(bgr[i + 2], rgb[i]);
    }
    // At 10.5 (phase 1) every subpixel takes the coverage one subpixel to its left; the first
    // pixel's red channel, which has none, is left alone.
    CKV_GlyphCacheTable table;
    // The same glyph is fetched through a separate table to learn where its bitmap lies. An LCD
    // bitmap has three columns per pixel, hence the division by 3 below.
    const KV_GlyphBitmap* glyph = table.GetFaceCache(&m_Typeface)->GetGlyphBitmap(
        &m_Typeface, Line("l", 0, 0, 16)[0].m_GlyphIndex, CKV_AffineMatrix(16, 0, 0, 16, 0, 0), 0, KV_GLYPH_LCD);
    ASSERT_NE(glyph, nullptr);
    // The glyph's left offset counts from its origin in whole pixels, so this is the first pixel
    // column that its coverage touches at x = 10.
    const int first = 10 + glyph->m_Left;
    const int width = glyph->m_Bitmap.GetWidth() / 3;
    const std::vector<uint8_t> shifted = draw(10.5f, 0);
    int ink = 0;
    for (int y = 0; y < 80; ++y) {
        auto at = [&](const std::vector<uint8_t>& pixels, int k, int channel) {
            // Pixels are stored blue first, so channel 0 is blue, 1 is green and 2 is red.
            return pixels[static_cast<size_t>(y) * pitch + static_cast<size_t>(first + k) * 3 + channel];
        };
        EXPECT_EQ(at(shifted, 0, 2), 255) << y;
        for (int k = 0; k < width; ++k) {
            // Across the panel the order is red, green, blue. Moved right by one subpixel, the old
            // red shows in green, the old green in blue, and the old blue in the next pixel's red.
            ASSERT_EQ(at(shifted, k, 1), at(rgb, k, 2));
            ASSERT_EQ(at(shifted, k, 0), at(rgb, k, 1));
            if (k > 0) {
                ASSERT_EQ(at(shifted, k, 2), at(rgb, k - 1, 0));
            }
            // This counts the pixels with a touched green channel, so the comparisons above can't
            // succeed on a blank picture.
            ink += at(rgb, k, 1) != 255;
        }
    }
    EXPECT_GT(ink, 20);
}

TEST(GlyphText, LcdGammaAndRunBoxes) {
    const uint8_t* gamma = KV_LcdGammaTable();
    // The table fixes both ends, 0 and 255, and raises the values between them that are checked
    // here: 64 becomes 73 and 128 becomes 136.
    for (auto [in, out] : {std::pair{0, 0}, {1, 2}, {64, 73}, {128, 136}, {255, 255}}) {
        EXPECT_EQ(gamma[in], out) << in;
    }
    KV_GlyphBitmap wide, tall;
    wide.m_Left = -1, wide.m_Top = 9;
    wide.m_Bitmap.Create(12, 10, KV_DIB_8bppMask);
    tall.m_Left = 2, tall.m_Top = 20;
    tall.m_Bitmap.Create(3, 30, KV_DIB_8bppMask);
    KV_GlyphPlacement placements[3];
    placements[0].m_pGlyph = &wide, placements[0].m_DeviceX = 5, placements[0].m_DeviceY = 40;
    placements[1].m_DeviceX = -100;  // no bitmap: not counted
    placements[2].m_pGlyph = &tall, placements[2].m_DeviceX = 20, placements[2].m_DeviceY = 41;
    // A glyph's box starts at DeviceX + Left and DeviceY - Top. The wide one spans 4 to 16 and 31
    // to 41, the tall one 22 to 25 and 21 to 51, and the union is 4, 21, 25, 51.
    EXPECT_EQ(KV_GlyphRunBox(placements, 3, KV_GLYPH_GRAY), CKV_IntRect(4, 21, 25, 51));
    // In LCD mode a bitmap is a third as wide on the device: 12 columns cover 4 pixels and 3 cover
    // 1, so the right edge becomes 22 + 1 = 23 and the heights stay.
    EXPECT_EQ(KV_GlyphRunBox(placements, 3, KV_GLYPH_LCD), CKV_IntRect(4, 21, 23, 51));
    // A run whose one glyph has no bitmap gives the empty default rectangle, so its position of
    // -100 leaves no trace.
    EXPECT_EQ(KV_GlyphRunBox(placements + 1, 1, KV_GLYPH_GRAY), CKV_IntRect());
}

TEST(GlyphText, ColourWordsBecomeArgb) {
    CKV_GraphicsModule::Create();
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    CKV_GraphicsModule::Get()->SetCodecRegistry(registry);
    CKV_FakeIccModule fake;
    // The scope is held by pointer so that it can end before the registry it refers to is
    // destroyed further down.
    auto scope = std::make_unique<CKV_IccModuleScope>(registry, &fake);
    CCodec_IccTransform* cmykToRgb = fake.MakeTransform(4, 3);
    uint8_t r, g, b;
    // Without a transform the expected colour comes from the codec's own CMYK conversion, so the
    // test checks which conversion is used and not its values.
    Codec_CmykToRgb(0x10, 0x20, 0x30, 0x40, r, g, b);
    const uint32_t tableRgb = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    struct Case {
        uint32_t color;
        int alphaFlag;
        void* icc;
        uint32_t argb;
    };
    // The fake transform turns C, M, Y, K into blue = 255 - K, green = 255 - Y, red = 255 - M.
    const Case cases[] = {
        {0x80123456, 0, nullptr, 0x80123456},
        {0x10203040, 0x00FF0180, nullptr, 0xFF000000 | tableRgb},           // stroke alpha
        {0x10203040, 0x01FF0180, nullptr, 0x80000000 | tableRgb},           // bit 24: fill alpha
        {0x10203040, 0x017F01FF, nullptr, 0xFF000000 | tableRgb},
        {0x10203040, 0x01000133, cmykToRgb, 0x33000000 | 0xDFCFBF},
    };
    for (const Case& c : cases) {
        uint32_t argb = 0;
        KV_ColorToArgb(argb, c.color, c.alphaFlag, c.icc);
        EXPECT_EQ(argb, c.argb) << std::hex << c.color << " " << c.alphaFlag;
    }
    // The fake module is taken out first, then the registry is detached from the graphics module,
    // and after that it is destroyed, so nothing still points to it.
    scope.reset();
    CKV_GraphicsModule::Get()->SetCodecRegistry(nullptr);
    CCodec_ModuleRegistry::Destroy(registry);
    CKV_GraphicsModule::Destroy();
}

TEST(GlyphText, CoverageBlendingIsTheMaskBlendOfTheBitmapHalf) {
    // Glyph coverage painted straight onto opaque RGB pixels gives what BlendMask gives, for
    // glyphs inside, across and outside the edges, at any alpha.
    std::mt19937 random(11);
    // The fixed seed repeats the same glyphs, places and colours on each run, and the trace names
    // the format and round of a mismatch.
    for (int format : {KV_DIB_Rgb, KV_DIB_Rgb32}) {
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE("format " + std::to_string(format) + " round " + std::to_string(round));
            CKV_DIBitmap coverage;
            const int width = 1 + static_cast<int>(random() % 23), height = 1 + static_cast<int>(random() % 9);
            ASSERT_TRUE(coverage.Create(width, height, KV_DIB_8bppMask));
            coverage.FillColor(0);  // the padding of glyph bitmaps is 0
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const uint32_t v = random();
                    // About a third of the pixels are 0 and some are 255, so the two ends of the
                    // coverage range, where blending may take a shortcut, come up often beside the
                    // values between.
                    coverage.GetBuffer()[y * coverage.GetPitch() + x] = static_cast<uint8_t>(v % 3 == 0 ? 0 : v % 5 == 0 ? 255 : v >> 8);
                }
            }
            CKV_DIBitmap ours, theirs;
            ASSERT_TRUE(ours.Create(20, 12, format));
            for (uint32_t i = 0; i < ours.GetPitch() * 12; ++i) {
                ours.GetBuffer()[i] = static_cast<uint8_t>(random());
            }
            // Both blends must start from identical random pixels, so the copy is taken before
            // either of them draws.
            ASSERT_TRUE(theirs.CopyFromSource(&ours));
            // Left runs from -15 to 24 and top from -8 to 15 on a 20 by 12 bitmap, so some glyphs
            // are cut at an edge and others miss the bitmap entirely.
            const int left = static_cast<int>(random() % 40) - 15, top = static_cast<int>(random() % 24) - 8;
            const uint32_t alphas[] = {255, 128, 1, 0};
            // Each of the four alphas, including 0, which must leave the pixels as they were, gets
            // 15 of the 60 rounds.
            const uint32_t argb = alphas[round % 4] << 24 | (random() & 0xFFFFFF);
            KV_BlendGlyphCoverage(ours, left, top, coverage, argb);
            ASSERT_EQ(theirs.BlendMask(left, top, width, height, &coverage, argb, 0, 0, 0, nullptr, 0, 0, nullptr), 1);
            for (int y = 0; y < 12; ++y) {
                for (int x = 0; x < 20; ++x) {
                    // Just the three colour channels are compared; the fourth byte of a 32-bit
                    // pixel may differ between the two ways.
                    for (int c = 0; c < 3; ++c) {
                        const int at = x * (format == KV_DIB_Rgb ? 3 : 4) + c;
                        ASSERT_EQ(ours.ScanlineAt(y)[at], theirs.ScanlineAt(y)[at]) << x << "," << y << " channel " << c;
                    }
                }
            }
        }
    }
}

TEST(GlyphText, CmykTextColoursGoThroughTheIccModule) {
    // The ICC module's CMYK-to-sRGB transform of a profile against Pillow's of the same profile.
    const std::string profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    const std::vector<uint8_t> bytes = KV_TestReadFile(profile);
    // A missing profile fails the test here, before an empty buffer could be handed to the ICC
    // module.
    ASSERT_FALSE(bytes.empty());
    CKV_GraphicsModule::Create();
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    CKV_GraphicsModule::Get()->SetCodecRegistry(registry);
    ICodec_IccModule* icc = registry->GetIccModule();
    ASSERT_NE(icc, nullptr);
    CCodec_IccTransform* transform =
        icc->CreateTransform_sRGB(bytes.data(), static_cast<unsigned>(bytes.size()), 4, 0, 0);
    ASSERT_NE(transform, nullptr);
    // The bytes are C, M, Y, K from the top: no ink, each ink alone at full strength, and one
    // mixture.
    const uint32_t colors[] = {0x00000000, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x20406080};
    std::string pixels;
    for (uint32_t color : colors) {
        // Each colour becomes decimal numbers for the script, 0x20406080 giving "32,64,96,128;".
        // The script strips the last semicolon so that splitting leaves no empty entry.
        pixels += std::to_string(color >> 24) + "," + std::to_string((color >> 16) & 0xFF) + "," +
                  std::to_string((color >> 8) & 0xFF) + "," + std::to_string(color & 0xFF) + ";";
    }
    std::string output;
    ASSERT_TRUE(KV_TestRunCommand(
        KV_TestPython() + " -c \"from PIL import Image, ImageCms\n"
                          "src = ImageCms.getOpenProfile('" + profile + "')\n"
                          "dst = ImageCms.createProfile('sRGB')\n"
                          "t = ImageCms.buildTransform(src, dst, 'CMYK', 'RGB', 0)\n"
                          "for p in '" + pixels + "'.strip(';').split(';'):\n"
                          "    im = Image.new('CMYK', (1, 1), tuple(int(v) for v in p.split(',')))\n"
                          "    print(*ImageCms.applyTransform(im, t).getpixel((0, 0)))\"",
        output));
    // The script prints one line of three numbers per colour in the order given, so the loop must
    // go through colors in that same order.
    std::istringstream in(output);
    for (uint32_t color : colors) {
        int r = 0, g = 0, b = 0;
        in >> r >> g >> b;
        uint32_t argb = 0;
        // Bit 24 of the flag selects the low byte as alpha, so 0x80 is expected on top, whatever
        // the transform does to the colour.
        KV_ColorToArgb(argb, color, 0x01000180, transform);
        SCOPED_TRACE(color);
        EXPECT_EQ(argb >> 24, 0x80u);
        EXPECT_NEAR(static_cast<int>((argb >> 16) & 0xFF), r, 2);
        EXPECT_NEAR(static_cast<int>((argb >> 8) & 0xFF), g, 2);
        EXPECT_NEAR(static_cast<int>(argb & 0xFF), b, 2);
    }
    // The transform is given back to the module that made it while the registry still holds that
    // module.
    icc->DestroyTransform(transform);
    CKV_GraphicsModule::Get()->SetCodecRegistry(nullptr);
    CCodec_ModuleRegistry::Destroy(registry);
    CKV_GraphicsModule::Destroy();
}
