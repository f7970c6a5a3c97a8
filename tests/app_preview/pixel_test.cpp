// The preview's pixels against pdftoppm's rendering of the same stamped page (stamped_page.h),
// on the two routes of the device: with GDI+ (anti-aliased, translucent) and without (aliased,
// opaque; against the page drawn opaque). Each route states its tolerances for the overlap of
// the ink masks (intersection over union), the ink boxes and the mean colour of the pixels inked
// in both. Both pictures are kept under the build tree.
#include <QDir>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kvpreview/kv_mem_preview.h"
#include "preview_test_fixture.h"
#include "kvwin/kv_winbase.h"
#include "stamped_page.h"
#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"

namespace {

const bool kPinnedFonts = KV_TestUsePinnedFonts();

struct Tolerance {
    double iou;
    int box;
    int colour;
    bool opaque;  // the route draws translucent colours opaque
};
// The tolerances each route of the device reaches. Through GDI+ a filled outline comes out
// wider than the reference's (a triangle of 437.5 square pixels inks 487), which costs overlap
// and darkens the edges; GDI paints whole pixels, so thin strokes overlap the reference's
// blended edges least.
constexpr Tolerance kGdiplus{0.75, 2, 12, false};
constexpr Tolerance kGdi{0.8, 2, 16, true};

// Ink: a pixel that differs from white by more than a quarter in some channel.
bool Inked(QRgb pixel)
{
    return qRed(pixel) < 192 || qGreen(pixel) < 192 || qBlue(pixel) < 192;
}

struct Ink {
    QRect box;
    long count = 0;
};

Ink InkOf(const QImage& image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (Inked(image.pixel(x, y))) {
                ink.box |= QRect(x, y, 1, 1);
                ++ink.count;
            }
        }
    }
    return ink;
}

std::string OutputPath(const std::string& name)
{
    QDir().mkpath(KV_TEST_OUTPUT_DIR);
    return std::string(KV_TEST_OUTPUT_DIR) + "/" + name;
}

// pdftoppm's picture of the file at the size, or a null image without the tool.
QImage Reference(const std::string& pdf, const std::string& name, int width, int height)
{
    const std::string pdfPath = OutputPath(name + "_stamped.pdf");
    std::ofstream(pdfPath, std::ios::binary) << pdf;
    const std::string base = OutputPath(name + "_pdftoppm");
    std::string output;
    const int status = KV_TestRunCommandStatus("pdftoppm -png -singlefile -scale-to-x " + std::to_string(width) +
                                                   " -scale-to-y " + std::to_string(height) + " '" + pdfPath +
                                                   "' '" + base + "' 2>&1",
                                               output);
    if (status != 0) {
        return QImage();
    }
    return QImage(QString::fromStdString(base + ".png")).convertToFormat(QImage::Format_RGB32);
}

class PreviewPixels : public PreviewCoreTest {
protected:
    // Paints the watermarks into a preview of a control of that size and compares.
    void Compare(const std::string& name, const std::vector<KV_TestWatermark>& watermarks, int width, int height,
                 const Tolerance& tolerance)
    {
        CKVWatermarkMarkupParse profile(CKVWatermarkMarkupParse::NewProfileDocument());
        for (const KV_TestWatermark& w : watermarks) {
            w.Into(profile);
            profile.SetName(u"w");
            ASSERT_TRUE(profile.AppendCurrent());
        }
        QWidget control;
        control.resize(width, height);
        CMemPreview preview(&control);
        preview.Paint(&control, &profile, 1);
        const QImage ours = preview.Picture().copy();
        ours.save(QString::fromStdString(OutputPath(name + "_preview.png")));

        CWatermarkTextAttri layouts(m_doc, kLetterPage, profile, nullptr, nullptr, nullptr);
        const QImage theirs = Reference(KV_StampedPage(layouts, -1, tolerance.opaque), name, width, height);
        if (theirs.isNull()) {
            GTEST_SKIP() << "no pdftoppm";
        }
        ASSERT_EQ(theirs.size(), ours.size());
        const Ink a = InkOf(ours);
        const Ink b = InkOf(theirs);
        if (b.count == 0) {
            EXPECT_EQ(a.count, 0) << name;
            return;
        }
        long both = 0;
        long either = 0;
        long sums[3] = {0, 0, 0};
        long sumsTheirs[3] = {0, 0, 0};
        for (int y = 0; y < ours.height(); ++y) {
            for (int x = 0; x < ours.width(); ++x) {
                const QRgb p = ours.pixel(x, y);
                const QRgb q = theirs.pixel(x, y);
                const bool inA = Inked(p);
                const bool inB = Inked(q);
                either += inA || inB;
                if (inA && inB) {
                    ++both;
                    sums[0] += qRed(p), sums[1] += qGreen(p), sums[2] += qBlue(p);
                    sumsTheirs[0] += qRed(q), sumsTheirs[1] += qGreen(q), sumsTheirs[2] += qBlue(q);
                }
            }
        }
        const double iou = static_cast<double>(both) / static_cast<double>(either);
        EXPECT_GE(iou, tolerance.iou) << name;
        for (auto [ours1, theirs1] : {std::pair{a.box.left(), b.box.left()}, {a.box.right(), b.box.right()},
                                      {a.box.top(), b.box.top()}, {a.box.bottom(), b.box.bottom()}}) {
            EXPECT_NEAR(ours1, theirs1, tolerance.box) << name;
        }
        for (int c = 0; c < 3 && both > 0; ++c) {
            EXPECT_NEAR(static_cast<double>(sums[c]) / both, static_cast<double>(sumsTheirs[c]) / both,
                        tolerance.colour)
                << name << " channel " << c;
        }
    }
};

KV_TestWatermark Mark(std::u16string text, std::u16string font, int opacity, int rotation = 0, int underline = 0,
                      int scale = 70)
{
    KV_TestWatermark w;
    w.text = std::move(text);
    w.font = std::move(font);
    w.opacity = opacity;
    w.rotation = rotation;
    w.underline = underline;
    w.scale = scale;
    w.color = 0x00A03010;  // COLORREF: a blue
    return w;
}

}  // namespace

TEST_F(PreviewPixels, FacesAndOpacitiesMatchTheStampedPage)
{
    struct Case {
        const char* name;
        KV_TestWatermark watermark;
    };
    const Case cases[] = {
        {"dejavu_100", Mark(u"Wg&", u"DejaVu Sans", 100)},
        {"dejavu_50", Mark(u"Half", u"DejaVu Sans", 50)},
        {"dejavu_0", Mark(u"None", u"DejaVu Sans", 0)},
        {"liberation_serif", Mark(u"Serif", u"Liberation Serif", 100)},
        {"times_fallback", Mark(u"Times", u"No Such Face", 100)},
        {"cjk_face", Mark(u"\u6587\u5B57 A", u"IPAGothic", 100)},
        {"rotated_underlined", Mark(u"Top\r\n\r\nLow", u"DejaVu Sans", 100, 45, 1, 100)},
    };
    for (const Case& c : cases) {
        Compare(c.name, {c.watermark}, 260, 336, kGdiplus);
    }
}

// The device's route without GDI+: the switch is read when the core comes up.
class PreviewPixelsWithoutGdiplus : public PreviewPixels {
protected:
    void SetUp() override
    {
        KV_SetGdiplusAbsent(true);
        PreviewPixels::SetUp();
    }
    void TearDown() override
    {
        PreviewPixels::TearDown();
        KV_SetGdiplusAbsent(false);
    }
};

TEST_F(PreviewPixelsWithoutGdiplus, AliasedAndOpaqueMatchTheStampedPage)
{
    Compare("gdi_dejavu_50", {Mark(u"Half", u"DejaVu Sans", 50)}, 260, 336, kGdi);
    Compare("gdi_cjk_face", {Mark(u"\u6587\u5B57 A", u"IPAGothic", 100)}, 260, 336, kGdi);
    Compare("gdi_rotated_underlined", {Mark(u"Top\r\n\r\nLow", u"DejaVu Sans", 100, 45, 1, 100)}, 260, 336, kGdi);
}
