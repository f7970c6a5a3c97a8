// Glyph runs drawn into bitmap devices of every format against cairo's glyphs of the same
// font file and size (cairo-ft), against pdftoppm and mutool drawing the same glyphs of the
// same embedded font, and the outline route against the bitmap route; pictures are saved
// under the build tree.
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_typeface.h"

#include "glyph_test_support.h"
#include "raster_scenes.h"
#include "support/kv_recording_driver.h"
#include "support/kv_test_fonts.h"
#include "support/pdf_builder.h"

#include <cairo-ft.h>

#include <cstdlib>

namespace {

// The call runs during static initialisation, so the font choice is made before main and before a
// fixture's SetUp creates the graphics module.
const bool kPinnedFonts = KV_TestUsePinnedFonts();

constexpr int kWidth = 240, kHeight = 40;
// The PDF test's content stream spells this size out again as "14 Tf", so the two have to change
// together.
constexpr float kSize = 14;
// This is counted in rows from the top of the bitmap; the PDF test converts it to 40 - 28 = 12
// points from the bottom of the page.
constexpr float kBaseline = 28;
const char kText[] = "Hamburgefonts Wx";

// Ink per pixel (0-255), whatever the format, from a bitmap that started as fill.
std::vector<uint8_t> Ink(const CKV_DIBitmap& bitmap) {
    std::vector<uint8_t> ink(static_cast<size_t>(bitmap.GetWidth()) * bitmap.GetHeight());
    const int format = bitmap.GetFormat();
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
        const uint8_t* row = bitmap.ScanlineAt(y);
        for (int x = 0; x < bitmap.GetWidth(); ++x) {
            int value = 0;
            // For the 1-bit formats GetBPP() / 8 is 0, so p stays at the start of the row and that
            // case finds its own byte from x.
            const uint8_t* p = row + x * (bitmap.GetBPP() / 8);
            switch (format) {
                case KV_DIB_1bppRgb:
                case KV_DIB_1bppMask: {
                    // Pixels are packed from the highest bit down: x = 10 is in byte 1 at shift 7
                    // - 2 = 5.
                    const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
                    // A set bit is ink in a mask, but a clear bit is ink in the RGB form, where
                    // the white background is 1. Comparing the bit with the format test covers
                    // both.
                    value = bit == (format == KV_DIB_1bppMask) ? 255 : 0;
                    break;
                }
                case KV_DIB_8bppRgb:
                    value = 255 - p[0];
                    break;
                case KV_DIB_8bppMask:
                    value = p[0];
                    break;
                case KV_DIB_Rgb:
                case KV_DIB_Rgb32:
                    // The three colour bytes are averaged, so the coloured edges of LCD text count
                    // by their mean coverage. The fourth byte of a 32-bit pixel is left out.
                    value = 255 - (p[0] + p[1] + p[2]) / 3;
                    break;
                case KV_DIB_Argb:
                    // Coverage is read from alpha alone, which works because the bitmap starts
                    // fully transparent and the text is opaque.
                    value = p[3];
                    break;
                case KV_DIB_Cmyka:
                    // The alpha of this format is kept in a separate mask bitmap, one byte per
                    // pixel, and not beside the four inks.
                    value = bitmap.GetAlphaMask()->ScanlineAt(y)[x];
                    break;
                case KV_DIB_Cmyk:
                    // Black text is laid down as K alone on a background of 0, so the strongest of
                    // the four inks is the coverage.
                    value = std::max({p[0], p[1], p[2], p[3]});
                    break;
            }
            ink[static_cast<size_t>(y) * bitmap.GetWidth() + x] = static_cast<uint8_t>(value);
        }
    }
    return ink;
}

struct InkBox {
    // The limits start inverted, so the first inked pixel sets all four. If no pixel passes the
    // threshold they stay inverted, which is far outside the tolerance of a box with ink in it.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    double total = 0;
};

// The threshold limits the box and not the total: fainter pixels still add to the ink sum. Right
// and bottom are exclusive, hence the + 1. With width 240, index 485 is x = 5, y = 2, and alone
// gives the box 5, 2, 6, 3.
InkBox BoxOf(const std::vector<uint8_t>& ink, int width, int threshold = 0) {
    InkBox box;
    for (size_t i = 0; i < ink.size(); ++i) {
        box.total += ink[i];
        if (ink[i] > threshold) {
            const int x = static_cast<int>(i % static_cast<size_t>(width)), y = static_cast<int>(i / static_cast<size_t>(width));
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x + 1);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    return box;
}

void ExpectSameBox(const InkBox& ours, const InkBox& theirs, int tolerance) {
    EXPECT_NEAR(ours.left, theirs.left, tolerance);
    EXPECT_NEAR(ours.top, theirs.top, tolerance);
    EXPECT_NEAR(ours.right, theirs.right, tolerance);
    EXPECT_NEAR(ours.bottom, theirs.bottom, tolerance);
}

// SetUp lays out kText once as glyph indices and x origins, and the tests that compare with cairo
// or the PDF renderers hand this same m_Glyphs list to the engine. CairoInk reads the same list
// and the same font bytes, so a difference between the pictures comes from rendering and not from
// layout.
class GlyphRunCairoTest : public GlyphTest {
protected:
    void SetUp() override {
        GlyphTest::SetUp();
        m_Font = KV_TestReadFile(kLiberationSerif);
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use the face without checking it.
        ASSERT_EQ(m_Typeface.OpenFromMemory(m_Font.data(), static_cast<uint32_t>(m_Font.size())), 1);
        // The PDF test starts its line at the same 6 in the Td operator, so the two starting
        // points must agree.
        float x = 6;
        for (const char* c = kText; *c; ++c) {
            KV_TextGlyphPos pos;
            pos.m_GlyphIndex = FT_Get_Char_Index(m_Typeface.GetFace(), static_cast<unsigned char>(*c));
            pos.m_OriginX = x;
            m_Glyphs.push_back(pos);
            // Advances are in thousandths of the em: 500 at size 14 moves the next origin 7 pixels
            // on. The origins are kept unrounded, so rounding errors don't add up along the line.
            x += static_cast<float>(m_Typeface.GlyphAdvance(pos.m_GlyphIndex)) * kSize / 1000;
        }
    }
    void TearDown() override {
        // Opening with no data drops the face while the graphics module, which the base TearDown
        // destroys next, is still there.
        m_Typeface.OpenFromMemory(nullptr, 0);
        GlyphTest::TearDown();
    }

    // cairo's coverage of the same glyphs at the same places: A8 for gray and mono, the mean of
    // the subpixel channels of black on white for LCD.
    std::vector<uint8_t> CairoInk(int mode) const {
        // The reference has a FreeType library and face of its own, so nothing the engine sets on
        // its face can affect cairo's result. FreeType reads a memory face in place, so m_Font
        // must stay unchanged until FT_Done_Face.
        FT_Library library;
        FT_Init_FreeType(&library);
        FT_Face face;
        FT_New_Memory_Face(library, m_Font.data(), static_cast<FT_Long>(m_Font.size()), 0, &face);
        // Bitmap strikes inside the font are ignored, which makes cairo render from the outlines
        // at this size too.
        cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_BITMAP);
        const bool lcd = mode == KV_GLYPH_LCD;
        // Subpixel coverage differs per colour channel and so needs a colour surface. One alpha
        // byte per pixel is enough for gray and unsmoothed text.
        cairo_surface_t* surface =
            cairo_image_surface_create(lcd ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_A8, kWidth, kHeight);
        cairo_t* cr = cairo_create(surface);
        // An A8 surface starts at 0 and cairo's default source is opaque black, so coverage builds
        // up in alpha directly. The RGB surface starts black and has to be painted white before
        // black text shows on it.
        if (lcd) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
        }
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, mode == KV_GLYPH_MONO ? CAIRO_ANTIALIAS_NONE
                                                  : lcd                 ? CAIRO_ANTIALIAS_SUBPIXEL
                                                                        : CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_RGB);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr, options);
        cairo_set_font_face(cr, font);
        cairo_set_font_size(cr, kSize);
        std::vector<cairo_glyph_t> glyphs;
        for (const KV_TextGlyphPos& pos : m_Glyphs) {
            // Origins are cut to whole pixels, 16.1 to 16 for example, so the reference has no
            // fractional placement; the one pixel of box tolerance leaves room for the difference.
            glyphs.push_back({pos.m_GlyphIndex, std::floor(pos.m_OriginX), kBaseline});
        }
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
        // cairo requires a flush before the pixels of a surface are read directly, as pending
        // drawing may not be in memory yet.
        cairo_surface_flush(surface);
        std::vector<uint8_t> ink(static_cast<size_t>(kWidth) * kHeight);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Rows are stride bytes apart, which may be more than the pixels need. A pixel of
                // the RGB24 surface takes 4 bytes, of which the first three carry colour.
                const uint8_t* p = data + y * stride + (lcd ? x * 4 : x);
                ink[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(lcd ? 255 - (p[0] + p[1] + p[2]) / 3 : p[0]);
            }
        }
        raster::SaveCoverage(std::string("glyph_run_cairo_mode") + std::to_string(mode), ink, kWidth, kHeight);
        // cairo doesn't take ownership of the FT_Face, so the context, surface and font face that
        // may use it are released first, then the face, and the library last.
        cairo_font_options_destroy(options);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        cairo_font_face_destroy(font);
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return ink;
    }

    std::vector<uint8_t> m_Font;
    CKV_Typeface m_Typeface;
    std::vector<KV_TextGlyphPos> m_Glyphs;
};

}  // namespace

TEST_F(GlyphRunCairoTest, RunsOnEveryBitmapFormatMatchCairo) {
    struct Case {
        int format;
        // White is the empty background where ink is measured as darkness. Formats measured by
        // alpha, mask value or ink amount start from 0.
        uint32_t fill;
        int flags;
        // This also picks the cairo reference. Several rows ask for KV_TEXT_LCD and still expect
        // gray, because the request takes effect just for the Rgb and Rgb32 rows.
        int mode;  // the render mode the device takes
        double inkTolerance;  // relative difference of the total ink
    };
    // Our coverage of each glyph is stretched to the full range, so gray text carries a little
    // more ink than cairo's; 1-bit glyphs are the engine's own.
    const Case cases[] = {
        {KV_DIB_Rgb, 0xFFFFFFFF, 0, KV_GLYPH_GRAY, 0.08},
        {KV_DIB_Rgb, 0xFFFFFFFF, KV_TEXT_LCD, KV_GLYPH_LCD, 0.12},
        {KV_DIB_Rgb32, 0xFFFFFFFF, KV_TEXT_LCD, KV_GLYPH_LCD, 0.12},
        {KV_DIB_Argb, 0, KV_TEXT_LCD, KV_GLYPH_GRAY, 0.08},
        {KV_DIB_8bppRgb, 0xFFFFFFFF, KV_TEXT_LCD, KV_GLYPH_GRAY, 0.08},
        {KV_DIB_8bppMask, 0, KV_TEXT_LCD, KV_GLYPH_GRAY, 0.08},
        {KV_DIB_Cmyk, 0, KV_TEXT_LCD, KV_GLYPH_GRAY, 0.08},
        {KV_DIB_Cmyka, 0, 0, KV_GLYPH_GRAY, 0.08},
    };
    // Text space has y pointing up and the bitmap has it pointing down: y becomes 28 - y, so the
    // baseline falls on row 28 and a point 10 above it on row 18.
    const CKV_AffineMatrix matrix(1, 0, 0, -1, 0, kBaseline);
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " flags " + std::to_string(c.flags));
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(raster::MakeBitmap(bitmap, kWidth, kHeight, c.format, c.fill));
        CKV_BitmapDevice device;
        ASSERT_EQ(device.Attach(&bitmap, 0, 0, nullptr, 0), 1);
        // A CMYK colour word uses all four bytes for inks, so alpha travels here: the 01 in the
        // second byte marks the word as CMYK and the low FF is an opaque fill.
        const int alphaFlag = bitmap.IsCmykImage() ? 0x0001FF : 0;
        // K is the lowest byte of a CMYK word, so 0x000000FF is pure black ink, while the other
        // formats take opaque black as ARGB.
        const uint32_t black = bitmap.IsCmykImage() ? 0x000000FF : 0xFF000000;
        ASSERT_EQ(device.DrawGlyphRun(static_cast<int>(m_Glyphs.size()), m_Glyphs.data(), &m_Typeface, nullptr, kSize,
                                      &matrix, black, c.flags, alphaFlag, nullptr),
                  1);
        std::vector<uint8_t> ours = Ink(bitmap);
        raster::SaveCoverage("glyph_run_format" + std::to_string(c.format) + "_flags" + std::to_string(c.flags), ours,
                             kWidth, kHeight);
        const InkBox mine = BoxOf(ours, kWidth), theirs = BoxOf(CairoInk(c.mode), kWidth);
        ExpectSameBox(mine, theirs, 1);
        // The tolerance is a share of cairo's ink: with 0.08 and a reference total of 10000, ours
        // may lie between 9200 and 10800.
        EXPECT_NEAR(mine.total, theirs.total, c.inkTolerance * theirs.total);
    }
}

TEST_F(GlyphRunCairoTest, OneBitRunsOfPrintersMatchCairosUnsmoothedGlyphs) {
    // The rasterizing driver puts no masks onto 1-bit bitmaps; a PostScript printer that leaves
    // the text to the device gets the run's 1-bit mask, kept here as it arrives.
    struct MaskKeeper : CKV_RecordingDriver {
        // Together with the printer class below, this keeps small text on the bitmap route; a
        // printer that isn't PostScript would be sent filled outlines and no mask.
        int IsPostScript() const override { return 1; }
        int PutBitmap(const CKV_DIBSource* bitmap, uint32_t color, const CKV_IntRect* srcRect, int left, int top,
                      int blendType, int alphaFlag, void* iccTransform) override {
            // The pixels are copied during the call because the test examines them after
            // DrawGlyphRun has returned.
            m_Mask.CopyFromSource(bitmap);
            m_Left = left, m_Top = top;
            return CKV_RecordingDriver::PutBitmap(bitmap, color, srcRect, left, top, blendType, alphaFlag, iccTransform);
        }
        CKV_DIBitmap m_Mask;
        int m_Left = 0, m_Top = 0;
    };
    // The device takes ownership of the driver on attaching, so the pointer may be read as long as
    // device lives and must not be deleted here.
    auto* driver = new MaskKeeper;
    // The device claims 24 bits per pixel and the mask is still expected in 1 bit, so it is the
    // printer class and not the depth that decides the format.
    driver->m_Caps = {{KV_CAPS_PIXEL_WIDTH, kWidth}, {KV_CAPS_PIXEL_HEIGHT, kHeight}, {KV_CAPS_BITS_PIXEL, 24},
                      {KV_CAPS_DEVICE_CLASS, KV_DEVICE_PRINTER}};
    driver->m_ClipBox = CKV_IntRect(0, 0, kWidth, kHeight);
    CKV_DrawingDevice device;
    device.AttachDriver(driver);
    const CKV_AffineMatrix matrix(1, 0, 0, -1, 0, kBaseline);
    ASSERT_EQ(device.DrawGlyphRun(static_cast<int>(m_Glyphs.size()), m_Glyphs.data(), &m_Typeface, nullptr, kSize,
                                  &matrix, 0xFF000000, 0, 0, nullptr),
              1);
    ASSERT_EQ(driver->m_Mask.GetFormat(), KV_DIB_1bppMask);
    std::vector<uint8_t> ours(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < driver->m_Mask.GetHeight(); ++y) {
        for (int x = 0; x < driver->m_Mask.GetWidth(); ++x) {
            if ((driver->m_Mask.ScanlineAt(y)[x / 8] >> (7 - x % 8)) & 1) {
                // The mask covers just the run, so its pixels are moved by the position it was put
                // at to give a full-size picture comparable with cairo's.
                ours[static_cast<size_t>(y + driver->m_Top) * kWidth + static_cast<size_t>(x + driver->m_Left)] = 255;
            }
        }
    }
    raster::SaveCoverage("glyph_run_mono", ours, kWidth, kHeight);
    // cairo hints its 1-bit glyphs for the 1-bit target, whose stems come out heavier; ours are
    // the normally hinted outlines in 1 bit: a quarter of the ink apart at most.
    const InkBox mine = BoxOf(ours, kWidth), theirs = BoxOf(CairoInk(KV_GLYPH_MONO), kWidth);
    ExpectSameBox(mine, theirs, 1);
    EXPECT_NEAR(mine.total, theirs.total, 0.25 * theirs.total);
}

namespace {

// The gray pixels of a binary PGM (P5) file as ink, with its size.
std::vector<uint8_t> ReadPgmInk(const std::string& path, int& width, int& height) {
    std::vector<uint8_t> bytes = KV_TestReadFile(path);
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    // One whitespace character separates the header from the pixels. Skipping exactly one matters,
    // since a pixel byte may itself look like whitespace. After "P5\n240 40\n255\n" the pixels
    // start at byte 14.
    in.get();
    const size_t start = static_cast<size_t>(in.tellg());
    std::vector<uint8_t> ink;
    // The magic is tested first, so a missing or empty file is turned away before start is used. A
    // header this reader can't parse leaves maxValue different from 255 and is refused as well.
    if (magic != "P5" || maxValue != 255 || bytes.size() < start + static_cast<size_t>(width) * height) {
        // A zero size makes the caller's size assertions fail before it measures the picture.
        width = height = 0;
        return ink;
    }
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        ink.push_back(static_cast<uint8_t>(255 - bytes[start + i]));
    }
    return ink;
}

}  // namespace

TEST_F(GlyphRunCairoTest, ALineMatchesPdfRenderersDrawingTheSameEmbeddedFont) {
    // One page of the run's size whose text shows the same glyphs of the same font program at
    // the same places (the widths are the typeface's advances).
    std::string widths;
    // The codes run from 32 to 126, 95 widths in all, which must match FirstChar and LastChar in
    // the font object. PDF widths are in thousandths of the em, the unit GlyphAdvance gives, so
    // they go in unscaled.
    for (int code = 32; code < 127; ++code) {
        widths += std::to_string(m_Typeface.GlyphAdvance(FT_Get_Char_Index(m_Typeface.GetFace(), code))) + " ";
    }
    // PDF measures y from the bottom of the page, so the baseline becomes 40 - 28 = 12.
    const std::string content = "BT /F1 14 Tf 6 " + std::to_string(kHeight - kBaseline) + " Td (" + kText + ") Tj ET";
    kvtest::PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kWidth) + " " +
                       std::to_string(kHeight) + "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>")
        .Stream(4, "", content)
        .Object(5, "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSerif /FirstChar 32 /LastChar 126 "
                   "/Widths [" + widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>")
        .Object(6, "<< /Type /FontDescriptor /FontName /LiberationSerif /Flags 32 /FontBBox [-600 -300 2000 1000] "
                   "/ItalicAngle 0 /Ascent 891 /Descent -216 /CapHeight 662 /StemV 80 /FontFile2 7 0 R >>")
        .Stream(7, "/Length1 " + std::to_string(m_Font.size()), std::string(m_Font.begin(), m_Font.end()))
        .Trailer("/Root 1 0 R")
        .EndSection();
    const std::string dir = raster::ArtefactDir();
    const std::string file = dir + "/glyph_line.pdf";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the renderers open it.
    std::ofstream(file, std::ios::binary) << pdf.Bytes();

    CKV_DIBitmap bitmap;
    ASSERT_TRUE(raster::MakeBitmap(bitmap, kWidth, kHeight, KV_DIB_Rgb, 0xFFFFFFFF));
    CKV_BitmapDevice device;
    device.Attach(&bitmap, 0, 0, nullptr, 0);
    const CKV_AffineMatrix matrix(1, 0, 0, -1, 0, kBaseline);
    ASSERT_EQ(device.DrawGlyphRun(static_cast<int>(m_Glyphs.size()), m_Glyphs.data(), &m_Typeface, nullptr, kSize,
                                  &matrix, 0xFF000000, 0, 0, nullptr),
              1);
    // Faint fringes aside (each renderer filters differently), the ink lies in the same box.
    const InkBox ours = BoxOf(Ink(bitmap), kWidth, 32);
    struct Renderer {
        const char* name;
        std::string command;
    };
    // At 72 dpi one point is one pixel, so the 240 by 40 point page gives a picture of exactly the
    // bitmap's size. pdftoppm adds the .pgm ending to the name itself, while mutool is given the
    // full name.
    const Renderer renderers[] = {
        {"pdftoppm", "pdftoppm -r 72 -gray -singlefile '" + file + "' '" + dir + "/glyph_line_pdftoppm' && echo ok"},
        {"mutool", "mutool draw -q -r 72 -c gray -o '" + dir + "/glyph_line_mutool.pgm' '" + file + "' 2>/dev/null && echo ok"},
    };
    for (const Renderer& r : renderers) {
        SCOPED_TRACE(r.name);
        std::string output;
        ASSERT_TRUE(KV_TestRunCommand(r.command, output));
        int width = 0, height = 0;
        std::vector<uint8_t> ink = ReadPgmInk(dir + "/glyph_line_" + r.name + ".pgm", width, height);
        // The sizes are checked before BoxOf, which splits pixel indices by kWidth and would
        // misplace the ink of a picture of another width.
        ASSERT_EQ(width, kWidth);
        ASSERT_EQ(height, kHeight);
        ExpectSameBox(ours, BoxOf(ink, kWidth, 32), 1);
    }
}

TEST_F(GlyphRunCairoTest, AWatermarkLineShowsTheSubstituteOfTheAliasSetting) {
    m_Typeface.OpenFromMemory(nullptr, 0);  // the fixture's face goes before its font engine
    struct Case {
        const char* aliases;
        const char* family;
        const char* postScript;
    };
    for (const Case& c : {Case{"0", "Kelvore Serif", "KelvoreSerif-Regular"},
                          Case{"1", "Times New Roman", "LiberationSerif"}}) {
        SCOPED_TRACE(c.family);
        // The variable is set before the module is created anew and stays set through
        // PickSubstitute, so both steps run under this setting.
        setenv("KV_FONT_ALIASES", c.aliases, 1);
        // The module made by SetUp, or by the previous round, is replaced so that no font state
        // carries over. The one from the last round is left for TearDown to destroy.
        CKV_GraphicsModule::Destroy();
        CKV_GraphicsModule::Create();
        {
            // The inner block ends the typeface's life before the next round, or TearDown,
            // destroys the module it draws on.
            CKV_Typeface typeface;
            typeface.PickSubstitute(CKV_BString("Times-Roman"), 0, 0, 0, 0, 0, 0);
            // The variable is removed before the first assertion, so a failure that leaves the
            // test early doesn't pass the setting on to later tests.
            unsetenv("KV_FONT_ALIASES");
            ASSERT_NE(typeface.GetFace(), nullptr);
            EXPECT_STREQ(typeface.GetSubstitute()->m_Family.CStr(), c.family);
            EXPECT_STREQ(FT_Get_Postscript_Name(typeface.GetFace()), c.postScript);
            std::vector<KV_TextGlyphPos> glyphs;
            float x = 10;
            for (const char* p = "Confidential 2026"; *p; ++p) {
                KV_TextGlyphPos pos;
                pos.m_GlyphIndex = FT_Get_Char_Index(typeface.GetFace(), static_cast<unsigned char>(*p));
                const int advance = typeface.GlyphAdvance(pos.m_GlyphIndex);
                pos.m_GlyphWidth = static_cast<uint32_t>(advance);
                pos.m_OriginX = x;
                glyphs.push_back(pos);
                x += static_cast<float>(advance) * 24 / 1000;
            }
            const CKV_AffineMatrix matrix(1, 0, 0, -1, 0, 40);
            InkBox boxes[2];
            // Route 0 fills the outlines and route 1 draws glyph bitmaps, each on a fresh white
            // bitmap with the same glyphs, matrix and colour.
            for (int route = 0; route < 2; ++route) {
                CKV_DIBitmap bitmap;
                ASSERT_TRUE(raster::MakeBitmap(bitmap, 260, 56, KV_DIB_Rgb, 0xFFFFFFFF));
                CKV_BitmapDevice device;
                device.Attach(&bitmap, 0, 0, nullptr, 0);
                const int drawn =
                    route == 0 ? device.DrawGlyphOutlines(static_cast<int>(glyphs.size()), glyphs.data(), &typeface,
                                                          nullptr, 24, &matrix, nullptr, nullptr, 0xFF202080, 0,
                                                          nullptr, 0, 0, nullptr)
                               : device.DrawGlyphRun(static_cast<int>(glyphs.size()), glyphs.data(), &typeface,
                                                     nullptr, 24, &matrix, 0xFF202080, 0, 0, nullptr);
                ASSERT_EQ(drawn, 1);
                raster::SaveBitmap(std::string("watermark_") + (route ? "run_" : "outlines_") + c.aliases, bitmap);
                // The colour isn't black, so a fully covered pixel counts 255 - (32 + 32 + 128) /
                // 3 = 191. That is still well above the threshold of 32, which drops the faint
                // edge pixels from the box.
                boxes[route] = BoxOf(Ink(bitmap), 260, 32);
            }
            // Two blank pictures would agree with each other in the checks below, so this first
            // makes sure that text was drawn.
            EXPECT_GT(boxes[0].total, 1000);
            ExpectSameBox(boxes[0], boxes[1], 1);
            EXPECT_NEAR(boxes[0].total, boxes[1].total, 0.1 * boxes[0].total);
        }
    }
}
