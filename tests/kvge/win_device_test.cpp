// A watermark line drawn end to end through the device over a memory context: glyph outlines
// and a translucent underline, with GDI+ against the bitmap device and without it against
// cairo's aliased fill of the same outlines.
#include "kvge/kv_dib.h"
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_path.h"
#include "kvge/kv_typeface.h"
#include "kvge/kv_win_device.h"
#include "kvge/kv_win_support.h"

#include "glyph_test_support.h"
#include "raster_scenes.h"
#include "win_gdiplus_recorder.h"
#include "win_test_dc.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 80;
// The underline, 50 % red.
const CKV_IntRect kUnderline(12, 58, 340, 62);
constexpr uint32_t kUnderlineColor = 0x80FF0000;

void SavePng(const std::string& name, const uint8_t* rows, int pitch) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(const_cast<uint8_t*>(rows), CAIRO_FORMAT_RGB24,
                                                                   kWidth, kHeight, pitch);
    cairo_surface_write_to_png(surface, (raster::ArtefactDir() + "/" + name).c_str());
    cairo_surface_destroy(surface);
}

// 0xRRGGBB of a 32-bit BGRX row buffer.
uint32_t PixelOf(const uint8_t* rows, int pitch, int x, int y) {
    const uint8_t* p = rows + y * pitch + x * 4;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

class WinDCDeviceText : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        m_Route = std::make_unique<KV_GdiplusRoute>(GetParam() ? KV_GdiplusRoute::Installed : KV_GdiplusRoute::None);
        m_Font = KV_TestReadFile(kLiberationSans);
        ASSERT_EQ(m_Typeface.OpenFromMemory(m_Font.data(), static_cast<uint32_t>(m_Font.size())), 1);
        float x = 0;
        for (char c : std::string("CONFIDENTIAL draft")) {
            KV_TextGlyphPos pos;
            pos.m_GlyphIndex = FT_Get_Char_Index(m_Typeface.GetFace(), static_cast<unsigned char>(c));
            pos.m_OriginX = x;
            m_Glyphs.push_back(pos);
            x += static_cast<float>(m_Typeface.GlyphAdvance(pos.m_GlyphIndex)) * 30 / 1000;
        }
    }
    void TearDown() override {
        m_Table.DeleteAll();
        m_Typeface.OpenFromMemory(nullptr, 0);
        m_Route.reset();
    }

    // The line as the preview draws it; the outlines in device space go to the path.
    void Draw(CKV_DrawingDevice& device, CKV_PathPoints* outlines) {
        const CKV_AffineMatrix toDevice(1, 0, 0, -1, 12, 52);
        ASSERT_EQ(device.DrawGlyphOutlines(static_cast<int>(m_Glyphs.size()), m_Glyphs.data(), &m_Typeface, &m_Table,
                                           30, nullptr, &toDevice, nullptr, 0xFF000000, 0, outlines,
                                           KV_FILL_WINDING, 0, nullptr),
                  1);
        ASSERT_EQ(device.FillIntRect(&kUnderline, kUnderlineColor, 0, nullptr), 1);
    }

    std::unique_ptr<KV_GdiplusRoute> m_Route;
    std::vector<uint8_t> m_Font;
    CKV_Typeface m_Typeface;
    CKV_GlyphCacheTable m_Table;
    std::vector<KV_TextGlyphPos> m_Glyphs;
};

TEST_P(WinDCDeviceText, WatermarkLine) {
    bool gdiplus = GetParam();
    KV_TestMemoryDC mem(kWidth, kHeight);
    CKV_WinDCDevice device(mem.dc(), 0);
    ASSERT_NE(device.GetDeviceDriver(), nullptr);
    CKV_PathPoints outlines;
    Draw(device, &outlines);
    const auto* drawn = static_cast<const uint8_t*>(mem.m_pBits);
    SavePng(gdiplus ? "windc_line_gdiplus.png" : "windc_line_gdi.png", drawn, mem.Pitch());

    // The underline is translucent on both routes: GDI declines it and the device composites
    // it through read-back.
    for (int x : {14, 100, 338}) {
        uint32_t pixel = mem.Pixel(x, 60);
        EXPECT_EQ(pixel >> 16, 0xFFu) << x;
        EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 127, 2) << x;
        EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 127, 2) << x;
    }
    EXPECT_EQ(mem.Pixel(11, 60), 0xFFFFFFu);
    EXPECT_EQ(mem.Pixel(14, 62), 0xFFFFFFu);

    if (gdiplus) {
        // The same drawing through the bitmap device: anti-aliased edges may differ; each
        // channel stays within 96 of it, and on average within 3.
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(kWidth, kHeight, KV_DIB_Rgb32));
        bitmap.FillColor(0xFFFFFFFF);
        CKV_BitmapDevice reference;
        ASSERT_EQ(reference.Attach(&bitmap, 0, 0, nullptr, 0), 1);
        Draw(reference, nullptr);
        SavePng("windc_line_bitmap_device.png", bitmap.GetBuffer(), static_cast<int>(bitmap.GetPitch()));
        long total = 0;
        int worst = 0;
        for (int y = 0; y < kHeight; y++) {
            for (int x = 0; x < kWidth; x++) {
                for (int k = 0; k < 3; k++) {
                    int diff = std::abs(drawn[y * mem.Pitch() + x * 4 + k] - bitmap.GetBuffer()[y * bitmap.GetPitch() + x * 4 + k]);
                    total += diff;
                    worst = std::max(worst, diff);
                }
            }
        }
        EXPECT_LE(worst, 96);
        EXPECT_LE(static_cast<double>(total) / (kWidth * kHeight * 3), 3.0);
        EXPECT_GT(mem.Inked(), 1500);
        return;
    }

    // Without GDI+ the glyphs are aliased: against cairo's aliased fill of the same outlines,
    // pixels differ only near edges (GDI takes the points rounded to whole pixels, which moves
    // the tip of an acute corner by up to two), and at most one in eight of the inked ones.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (int i = 0; i < outlines.GetPointCount(); i++) {
        const KV_PathPoint& p = outlines.Point(i);
        if (p.Type() == KV_PATH_MOVETO) {
            cairo_move_to(cr, p.m_PointX, p.m_PointY);
        } else if (p.Type() == KV_PATH_LINETO) {
            cairo_line_to(cr, p.m_PointX, p.m_PointY);
        } else {
            const KV_PathPoint& q = outlines.Point(i + 1);
            const KV_PathPoint& r = outlines.Point(i + 2);
            cairo_curve_to(cr, p.m_PointX, p.m_PointY, q.m_PointX, q.m_PointY, r.m_PointX, r.m_PointY);
            i += 2;
        }
        if (outlines.Point(i).m_Flag & KV_PATH_CLOSEFIGURE) {
            cairo_close_path(cr);
        }
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    cairo_surface_write_to_png(surface, (raster::ArtefactDir() + "/windc_line_cairo.png").c_str());
    const uint8_t* oracle = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    auto ink = [&](int x, int y) { return PixelOf(oracle, stride, x, y) == 0; };
    int inked = 0, differing = 0, offEdge = 0;
    for (int y = 2; y < kUnderline.top - 2; y++) {
        for (int x = 2; x < kWidth - 2; x++) {
            bool ours = mem.Pixel(x, y) == 0;
            EXPECT_TRUE(ours || mem.Pixel(x, y) == 0xFFFFFF) << x << "," << y;  // aliased: no grays
            inked += ink(x, y);
            if (ours != ink(x, y)) {
                differing++;
                // An edge of the oracle passes within two pixels of it.
                bool edge = false;
                for (int dy = -2; dy <= 2; dy++) {
                    for (int dx = -2; dx <= 2; dx++) {
                        edge |= ink(x + dx, y + dy) != ink(x, y);
                    }
                }
                offEdge += !edge;
                EXPECT_TRUE(edge) << "off an edge: " << x << "," << y;
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    EXPECT_GT(inked, 1500);
    EXPECT_EQ(offEdge, 0);
    EXPECT_LE(differing, inked / 8);
}

INSTANTIATE_TEST_SUITE_P(Routes, WinDCDeviceText, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Gdiplus" : "Gdi"; });

}  // namespace
