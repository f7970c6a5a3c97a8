// The text painter end to end against pdftoppm and mutool draw: a page holding one line of text
// in an embedded font is rendered by both, and drawn here by DrawTextString onto a bitmap device
// of the same size through the page's display matrix. Glyph positions of substituted fonts,
// whose faces differ between renderers, against mutool trace.
#include "kvcodec/codec_png.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_render_device.h"
#include "kvpdfapi/pdf_cid_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page.h"
#include "kvpdfapi/pdf_text_painter.h"
#include "font_test_fixture.h"
#include "support/kv_recording_driver.h"
#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using kvtest::PdfBuilder;

namespace {

namespace fs = std::filesystem;

const bool kPinnedFonts = KV_TestUsePinnedFonts();

constexpr float kPi = 3.14159265f;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WorkDir() {
    static const std::string dir = [] {
        const fs::path path = fs::temp_directory_path() / ("kvtextpainter_" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path.string();
    }();
    return dir;
}

std::string ArtefactDir() {
    fs::create_directories(KV_TEST_OUTPUT_DIR);
    return KV_TEST_OUTPUT_DIR;
}

// One embedded font of text_painter_fonts.py.
struct FontBlock {
    std::string program;  // file
    std::string programEntries;
    std::string map;  // file, or empty
    std::string dict;
    std::string descendant;
    std::string codes;  // bytes
};

// The fonts by name; empty when fontTools or a font package is missing.
const std::map<std::string, FontBlock>& Fonts() {
    static const std::map<std::string, FontBlock> fonts = [] {
        std::map<std::string, FontBlock> result;
        std::string out;
        const std::string script = KV_TestSourceDir() + "/tests/kvpdfapi/text_painter_fonts.py";
        if (!KV_TestRunCommand(KV_TestPython() + " " + script + " " + WorkDir(), out)) {
            return result;
        }
        std::istringstream lines(out);
        FontBlock block;
        std::string name;
        for (std::string line; std::getline(lines, line);) {
            const size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "font") {
                block = FontBlock();
                name = value;
            } else if (key == "program") {
                const size_t cut = value.find(' ');
                block.program = value.substr(0, cut);
                block.programEntries = cut == std::string::npos ? "" : value.substr(cut + 1);
            } else if (key == "map") {
                block.map = value;
            } else if (key == "dict") {
                block.dict = value;
            } else if (key == "descendant") {
                block.descendant = value;
            } else if (key == "codes") {
                block.codes = KV_TestFromHex(value);
            } else if (key == "end") {
                result[name] = block;
            }
        }
        return result;
    }();
    return fonts;
}

// The line: its font, the text position in user space (points), a rotation of the text, and
// the font size (in pixels: the page is rendered at 72 dpi).
struct Line {
    float x, y;
    float angle;  // degrees
    float size;
};

// A one-page file of side `side` points showing the codes with font F1 (object 10) in the
// colour with its alpha, through Tm = rotation and translation.
std::string LineFile(const FontBlock& font, const std::string& codes, int side, const Line& line, uint32_t argb) {
    const float c = std::cos(line.angle * kPi / 180), s = std::sin(line.angle * kPi / 180);
    char text[512];
    std::snprintf(text, sizeof text, "/GS1 gs %.4f %.4f %.4f rg BT /F1 %.3f Tf %.6f %.6f %.6f %.6f %.4f %.4f Tm <",
                  ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, line.size, c, s,
                  -s, c, line.x, line.y);
    std::string content = text;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char b : codes) {
        content += digits[b >> 4];
        content += digits[b & 15];
    }
    content += "> Tj ET";
    char alpha[64];
    std::snprintf(alpha, sizeof alpha, "%.6f", (argb >> 24) / 255.0);
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(side) + " " + std::to_string(side) +
                       "] /Resources << /Font << /F1 10 0 R >> /ExtGState << /GS1 << /ca " + alpha +
                       " >> >> >> /Contents 4 0 R >>")
        .Stream(4, "", content)
        .Object(10, font.dict);
    if (!font.descendant.empty()) {
        pdf.Object(11, font.descendant);
    }
    if (!font.program.empty()) {
        pdf.Stream(12, font.programEntries, ReadFile(font.program));
    }
    if (!font.map.empty()) {
        pdf.Stream(13, "", ReadFile(font.map));
    }
    return pdf.Trailer("/Root 1 0 R").EndSection().Bytes();
}

// 8-bit gray pixels, row by row.
struct Gray {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Gray ReadPgm(const std::string& path) {
    Gray image;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    if (!(in >> magic >> image.width >> image.height >> maxValue) || magic != "P5" || maxValue != 255) {
        return Gray();
    }
    in.get();
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    return in ? image : Gray();
}

Gray GrayOf(const CKV_DIBitmap& bitmap) {
    Gray image;
    image.width = bitmap.GetWidth();
    image.height = bitmap.GetHeight();
    const int bytes = bitmap.GetBPP() / 8;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = bitmap.ScanlineAt(y);
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = row + x * bytes;  // blue, green, red
            image.pixels.push_back(static_cast<uint8_t>((p[2] * 299 + p[1] * 587 + p[0] * 114 + 500) / 1000));
        }
    }
    return image;
}

// Where a renderer put the ink: the mask of pixels darker than half the darkness of the colour
// at full coverage, and the box of those darker than a quarter of it.
struct Ink {
    std::vector<uint8_t> mask;
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

Ink InkOf(const Gray& image, int fullDarkness) {
    Ink ink;
    ink.mask.assign(image.pixels.size(), 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int darkness = 255 - image.At(x, y);
            ink.mask[static_cast<size_t>(y) * image.width + x] = 2 * darkness > fullDarkness;
            if (4 * darkness > fullDarkness) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
        }
    }
    return ink;
}

double IntersectionOverUnion(const Ink& a, const Ink& b) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < a.mask.size() && i < b.mask.size(); ++i) {
        both += a.mask[i] && b.mask[i];
        either += a.mask[i] || b.mask[i];
    }
    return either ? static_cast<double>(both) / either : 1.0;
}

// The share of a's ink pixels that have ink of b within one pixel.
double NearShare(const Ink& a, const Ink& b, int width, int height) {
    size_t inked = 0, near = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!a.mask[static_cast<size_t>(y) * width + x]) {
                continue;
            }
            ++inked;
            bool found = false;
            for (int v = std::max(y - 1, 0); v <= std::min(y + 1, height - 1) && !found; ++v) {
                for (int u = std::max(x - 1, 0); u <= std::min(x + 1, width - 1) && !found; ++u) {
                    found = b.mask[static_cast<size_t>(v) * width + u] != 0;
                }
            }
            near += found;
        }
    }
    return inked ? static_cast<double>(near) / inked : 1.0;
}

// The glyphs along the line (unit direction d on the device, from the origin o): the ranges of
// the projection of our faintest ink, which the sample's double spaces keep apart, and in each
// range the darkness-weighted mean position of an image's ink.
struct Along {
    float ox, oy, dx, dy;
    float At(int x, int y) const { return (x + 0.5f - ox) * dx + (y + 0.5f - oy) * dy; }
};

std::vector<std::pair<int, int>> GlyphRanges(const Gray& image, const Along& line) {
    std::map<int, int> bins;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.At(x, y) < 250) {
                ++bins[static_cast<int>(std::floor(line.At(x, y)))];
            }
        }
    }
    std::vector<std::pair<int, int>> ranges;
    for (const auto& [bin, n] : bins) {
        if (!ranges.empty() && ranges.back().second >= bin - 1) {
            ranges.back().second = bin;
        } else {
            ranges.emplace_back(bin, bin);
        }
    }
    return ranges;
}

std::vector<double> GlyphCentres(const Gray& image, const Along& line, const std::vector<std::pair<int, int>>& ranges) {
    std::vector<double> sums(ranges.size(), 0), weights(ranges.size(), 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int darkness = 255 - image.At(x, y);
            const float t = line.At(x, y);
            for (size_t i = 0; i < ranges.size() && darkness > 0; ++i) {
                if (t >= ranges[i].first - 1 && t < ranges[i].second + 2) {
                    sums[i] += darkness * t;
                    weights[i] += darkness;
                    break;
                }
            }
        }
    }
    for (size_t i = 0; i < sums.size(); ++i) {
        sums[i] = weights[i] > 0 ? sums[i] / weights[i] : -1e9;
    }
    return sums;
}

// The three pictures one above the other (ours, pdftoppm, mutool), as a PNG artefact.
void SaveStrip(CCodec_ModuleRegistry* codecs, const std::vector<const Gray*>& images, const std::string& name) {
    CKV_DIBitmap strip;
    const int width = images[0]->width, height = images[0]->height;
    if (!strip.Create(width, height * static_cast<int>(images.size()), KV_DIB_Rgb)) {
        return;
    }
    for (size_t i = 0; i < images.size(); ++i) {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = strip.GetBuffer() + static_cast<size_t>(i * height + y) * strip.GetPitch();
            for (int x = 0; x < width; ++x) {
                const uint8_t v = x < images[i]->width && y < images[i]->height ? images[i]->At(x, y) : 0;
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
            }
        }
    }
    codecs->GetPngModule()->Encode(&strip, (ArtefactDir() + "/" + name + ".png").c_str(), false, nullptr);
}

class TextPainterOracle : public PdfFontTest {
protected:
    void SetUp() override {
        PdfFontTest::SetUp();
        CPDF_ModuleRegistry::Get()->InitRenderModule();
    }
    // The document's page 0, loaded, and its font F1.
    bool OpenLine(const std::string& file, CPDF_Page& page, CPDF_Font*& font) {
        CPDF_Document* doc = Open(file);
        if (!doc) {
            return false;
        }
        page.Load(doc, doc->GetPage(0), 0);
        font = doc->LoadFont(CPDF_Object::DictOf(doc->GetIndirectObjects().GetIndirectObject(10)));
        return font != nullptr;
    }
};

// The user-space text matrix of the line (its 2 x 2 part) followed by the page's display matrix,
// and the display matrix applied to the text position.
struct DeviceLine {
    CKV_AffineMatrix text;
    float ox, oy;
};

DeviceLine ToDevice(const CKV_AffineMatrix& display, const Line& line) {
    const float c = std::cos(line.angle * kPi / 180), s = std::sin(line.angle * kPi / 180);
    DeviceLine d{CKV_AffineMatrix(c, s, -s, c, 0, 0), line.x, line.y};
    d.text.Concat(display);
    display.TransformPoint(d.ox, d.oy);
    return d;
}

// Tolerances of a row, against each renderer.
struct Tolerance {
    double iou;        // of the 50% masks
    double nearShare;  // of each 50% mask's pixels with ink of the other within a pixel
    double box;        // pixels, the 25% ink box
    double centres;    // pixels, each glyph's mean position along the line
};

// Outline paths come hinted at 64 pixels per em and scaled, so that their edges may stand up to
// a fiftieth of the size off the unhinted outline the renderers fill; and the renderers put
// glyph origins on grids of their own (quarter and whole pixels).
Tolerance ToleranceOf(bool outlines, float size) {
    const double hinting = 0.02 * size;
    return {size >= 48 ? 0.75 : outlines ? 0.6 : 0.4, size < 8 ? 0.75 : outlines ? 0.97 : 0.95,
            std::max(outlines ? 1.0 : 1.5, hinting), std::max(outlines ? 1.5 : 2.0, hinting)};
}

// A printer driver that takes every run as its own text and keeps where the glyph origins
// fall on the device.
class PositionDriver : public CKV_RecordingDriver {
public:
    explicit PositionDriver(int side) {
        m_Caps = {{KV_CAPS_PIXEL_WIDTH, side}, {KV_CAPS_PIXEL_HEIGHT, side}, {KV_CAPS_BITS_PIXEL, 24},
                  {KV_CAPS_DEVICE_CLASS, KV_DEVICE_PRINTER}};
        m_ClipBox = CKV_IntRect(0, 0, side, side);
    }
    int RenderDeviceText(int count, const KV_TextGlyphPos* glyphs, CKV_Typeface*, CKV_GlyphCacheTable*,
                         const CKV_AffineMatrix* matrix, float, uint32_t, int, void*) override {
        for (int i = 0; i < count; ++i) {
            float x = glyphs[i].m_OriginX, y = glyphs[i].m_OriginY;
            if (matrix) {
                matrix->TransformPoint(x, y);
            }
            m_Origins.emplace_back(x, y);
        }
        return 1;
    }
    std::vector<std::pair<float, float>> m_Origins;
};

// The glyph origins mutool trace gives (user space), on the device of the display matrix.
std::vector<std::pair<float, float>> TracedOrigins(const std::string& pdfPath, const CKV_AffineMatrix& display) {
    std::string out;
    std::vector<std::pair<float, float>> origins;
    if (!KV_TestRunCommand("mutool trace '" + pdfPath + "' 2>/dev/null", out)) {
        return origins;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t x = line.find(" x=\"");
        const size_t y = line.find(" y=\"");
        if (line.find("<g ") != std::string::npos && x != std::string::npos && y != std::string::npos) {
            float px = std::stof(line.substr(x + 4)), py = std::stof(line.substr(y + 4));
            display.TransformPoint(px, py);
            origins.emplace_back(px, py);
        }
    }
    return origins;
}

// Where DrawTextString puts the glyph origins of the codes on a device of that side.
std::vector<std::pair<float, float>> PaintedOrigins(CPDF_Font* font, const DeviceLine& line, float size,
                                                    const std::string& codes, int side) {
    CKV_DrawingDevice printer;
    auto* driver = new PositionDriver(side);
    printer.AttachDriver(driver);
    CPDF_TextPainter::DrawTextString(&printer, line.ox, line.oy, font, size, &line.text,
                                     CKV_BString(codes.data(), static_cast<int>(codes.size())), 0xFF000000, 0, nullptr,
                                     nullptr);
    return driver->m_Origins;
}

void ExpectSameOrigins(const std::vector<std::pair<float, float>>& ours,
                       const std::vector<std::pair<float, float>>& traced) {
    ASSERT_EQ(ours.size(), traced.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i].first, traced[i].first, 0.02) << "glyph " << i;
        EXPECT_NEAR(ours[i].second, traced[i].second, 0.02) << "glyph " << i;
    }
}

}  // namespace

// Tolerances, both routes, against each renderer: the 50% ink masks overlap by an intersection
// over union of at least kMinIoU; the ink boxes agree within kBoxSlack pixels; the ink's runs
// along the line (one per glyph: the sample puts two spaces between glyphs) start and end within
// kBoxSlack pixels. Device text places glyph bitmaps on whole pixels and hints nothing the same
// way, so it gets looser bounds. Anti-aliasing differs between the three rasterizers: no pixel is
// compared exactly.
TEST_F(TextPainterOracle, LinesAgreeWithPdftoppmAndMutool) {
    const auto& fonts = Fonts();
    if (fonts.empty()) {
        GTEST_SKIP() << "fontTools or a font package is missing";
    }
    std::string version;
    if (!KV_TestRunCommand("command -v pdftoppm && command -v mutool", version)) {
        GTEST_SKIP() << "pdftoppm or mutool is missing";
    }
    const struct Row {
        const char* font;
        float size;
        float angle;
        uint32_t argb;
        bool outlines;
        int glyphs;  // of the sample, 0 all
    } rows[] = {
        {"truetype_winansi", 24, 0, 0xFF000000, true, 0},
        {"truetype_winansi", 6, 0, 0xFF000000, true, 0},
        {"truetype_winansi", 200, 0, 0xFF000000, true, 2},
        {"truetype_winansi", 40, 30, 0x80C02020, true, 0},
        {"truetype_symbolic", 32, 90, 0xFF2040C0, true, 0},
        {"truetype_symbolic", 12, 0, 0x80000000, true, 0},
        {"type1_differences", 48, 180, 0xFF000000, true, 0},
        {"type1_differences", 9, 30, 0xFF204020, true, 0},
        {"bare_cff", 64, 0, 0x80000000, true, 0},
        {"bare_cff", 120, 90, 0xFF800000, true, 3},
        {"cid_truetype", 36, 30, 0xFF000000, true, 0},
        {"cid_truetype", 8, 180, 0xFF000000, true, 0},
        {"cid_cff_H", 30, 0, 0xFF000000, true, 0},
        {"cid_cff_H", 100, 180, 0x80204080, true, 3},
        {"cid_cff_V", 28, 0, 0xFF000000, true, 0},
        {"cid_cff_V", 60, 30, 0x80000000, true, 0},
        // Device text.
        {"truetype_winansi", 16, 0, 0xFF000000, false, 0},
        {"type1_differences", 30, 30, 0x80C02020, false, 0},
        {"bare_cff", 20, 90, 0xFF000000, false, 0},
        {"cid_truetype", 24, 180, 0xFF2040C0, false, 0},
        {"cid_cff_V", 24, 0, 0xFF000000, false, 0},
        {"truetype_symbolic", 80, 0, 0xFF000000, false, 0},  // large: drawn as outlines
    };
    int index = 0;
    for (const Row& row : rows) {
        const std::string label = std::string(row.font) + "_" + std::to_string(static_cast<int>(row.size)) + "px_" +
                                  std::to_string(static_cast<int>(row.angle)) + "deg_" +
                                  (row.outlines ? "outline" : "device") + "_" + std::to_string(index++);
        SCOPED_TRACE(label);
        const auto found = fonts.find(row.font);
        ASSERT_NE(found, fonts.end());
        const FontBlock& block = found->second;
        const bool vertical = std::string(row.font).find("_V") != std::string::npos;
        // The sample's first glyphs: two spaces follow each glyph.
        const int unit = std::string(row.font).rfind("cid", 0) == 0 ? 2 : 1;
        std::string codes = block.codes;
        if (row.glyphs) {
            codes = codes.substr(0, static_cast<size_t>(unit) * (3 * row.glyphs - 2));
        }
        // The page: a square around the line, which runs through its middle.
        const float ems = static_cast<float>(codes.size() / unit) * (vertical ? 1.0f : 0.55f) + 1.5f;
        const int side = static_cast<int>(std::ceil(row.size * ems)) + 20;
        const float c = std::cos(row.angle * kPi / 180), s = std::sin(row.angle * kPi / 180);
        const float half = row.size * (ems - 1.5f) / 2;
        // Direction of the line in user space, and its normal (the glyphs' up).
        const float ux = vertical ? s : c, uy = vertical ? -c : s;
        const float nx = -s, ny = c;
        const float across = vertical ? 0 : -0.35f * row.size;
        // On a whole pixel: the renderers place glyph origins on a grid of their own.
        const Line line{std::round(side / 2.0f - half * ux + across * nx),
                        std::round(side / 2.0f - half * uy + across * ny), row.angle, row.size};
        const std::string file = LineFile(block, codes, side, line, row.argb);
        const std::string pdfPath = WorkDir() + "/" + label + ".pdf";
        std::ofstream(pdfPath, std::ios::binary) << file;
        std::string out;
        const std::string popplerBase = WorkDir() + "/" + label + "_poppler";
        const std::string mupdfPath = WorkDir() + "/" + label + "_mupdf.pgm";
        KV_TestRunCommandStatus("pdftoppm -r 72 -gray -singlefile '" + pdfPath + "' '" + popplerBase + "' 2>&1", out);
        KV_TestRunCommandStatus("mutool draw -q -r 72 -c gray -o '" + mupdfPath + "' '" + pdfPath + "' 1 2>&1", out);
        const Gray poppler = ReadPgm(popplerBase + ".pgm");
        const Gray mupdf = ReadPgm(mupdfPath);
        ASSERT_EQ(poppler.width, side);
        ASSERT_EQ(mupdf.width, side);

        CPDF_Page page;
        CPDF_Font* font = nullptr;
        ASSERT_TRUE(OpenLine(file, page, font));
        CKV_AffineMatrix display;
        page.GetDisplayMatrix(display, 0, 0, side, side, 0);
        const DeviceLine device = ToDevice(display, line);
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(side, side, KV_DIB_Rgb32));
        bitmap.FillColor(0xFFFFFFFF);
        {
            CKV_BitmapDevice target;
            ASSERT_EQ(target.Attach(&bitmap, 0, 0, nullptr, 0), 1);
            CPDF_TextPainter::DrawTextString(&target, device.ox, device.oy, font, row.size, &device.text,
                                             CKV_BString(codes.data(), static_cast<int>(codes.size())), row.argb,
                                             row.outlines ? 0x00FFFFFF : 0, nullptr, nullptr);
        }
        const Gray ours = GrayOf(bitmap);
        // The glyph origins exactly: through the text matrix, against mutool trace.
        ExpectSameOrigins(PaintedOrigins(font, device, row.size, codes, side), TracedOrigins(pdfPath, display));
        SaveStrip(m_codecs, {&ours, &poppler, &mupdf}, "text_painter_" + label);

        // Ink at full coverage: the colour at its alpha over white.
        const int alpha = static_cast<int>(row.argb >> 24);
        const int gray = (((row.argb >> 16) & 0xFF) * 299 + ((row.argb >> 8) & 0xFF) * 587 + (row.argb & 0xFF) * 114) / 1000;
        const int fullDarkness = (255 - gray) * alpha / 255;
        // The line's direction on the device (y down).
        const float dx = display.a * ux + display.c * uy, dy = display.b * ux + display.d * uy;
        const float norm = std::hypot(dx, dy);
        const Along along{device.ox, device.oy, dx / norm, dy / norm};
        const auto ranges = GlyphRanges(ours, along);
        const auto centresOurs = GlyphCentres(ours, along, ranges);
        const Ink inkOurs = InkOf(ours, fullDarkness);
        ASSERT_GT(inkOurs.right, 0) << "nothing drawn";
        EXPECT_GE(ranges.size(), (codes.size() / unit + 2) / 3);  // a glyph may fall apart in two
        const Tolerance tolerance = ToleranceOf(row.outlines, row.size);
        for (const auto& [name, image] : {std::pair<const char*, const Gray*>{"pdftoppm", &poppler},
                                          std::pair<const char*, const Gray*>{"mutool", &mupdf}}) {
            const Ink ink = InkOf(*image, fullDarkness);
            const double iou = IntersectionOverUnion(inkOurs, ink);
            EXPECT_GE(iou, tolerance.iou) << name;
            EXPECT_GE(NearShare(inkOurs, ink, side, side), tolerance.nearShare) << name;
            EXPECT_GE(NearShare(ink, inkOurs, side, side), tolerance.nearShare) << name;
            EXPECT_NEAR(inkOurs.left, ink.left, tolerance.box) << name;
            EXPECT_NEAR(inkOurs.right, ink.right, tolerance.box) << name;
            EXPECT_NEAR(inkOurs.top, ink.top, tolerance.box) << name;
            EXPECT_NEAR(inkOurs.bottom, ink.bottom, tolerance.box) << name;
            const auto centres = GlyphCentres(*image, along, ranges);
            for (size_t i = 0; i < centres.size(); ++i) {
                EXPECT_NEAR(centresOurs[i], centres[i], tolerance.centres) << name << " glyph " << i;
            }
        }
    }
}

// Substituted fonts, whose faces differ between renderers: the glyph origins only, against
// mutool trace (to a fiftieth of a pixel).
TEST_F(TextPainterOracle, SubstitutedFontPositionsAgreeWithMutoolTrace) {
    std::string found;
    if (!KV_TestRunCommand("command -v mutool", found)) {
        GTEST_SKIP() << "mutool is missing";
    }
    const struct Row {
        const char* name;
        FontBlock font;
        Line line;
    } rows[] = {
        {"standard", {"", "", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "", "Wave To, 2!"},
         {30, 200, 0, 20}},
        {"truetype",
         {"", "", "",
          "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding /FirstChar 65 "
          "/LastChar 70 /Widths [700 650 600 550 500 450] >>",
          "", "ABCDEF"},
         {40, 100, 30, 33}},
        {"japan1_vertical",
         {"", "", "", "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding /Identity-V /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
          "/Supplement 6 >> /DW 900 /W [1200 [500 600]] /W2 [1202 [-700 300 800]] /DW2 [860 -1100] "
          "/FontDescriptor << /Type /FontDescriptor /FontName /Test /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 "
          "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >> >>",
          std::string("\x04\xB0\x04\xB1\x04\xB2\x04\xB3", 8)},
         {150, 250, 90, 25}},
    };
    const int side = 300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = LineFile(row.font, row.font.codes, side, row.line, 0xFF000000);
        const std::string pdfPath = WorkDir() + "/substituted_" + row.name + ".pdf";
        std::ofstream(pdfPath, std::ios::binary) << file;
        CPDF_Page page;
        CPDF_Font* font = nullptr;
        ASSERT_TRUE(OpenLine(file, page, font));
        ASSERT_FALSE(font->IsEmbedded());
        if (font->GetFontType() == PDFFONT_CIDFONT) {
            for (uint16_t cid = 1200; cid < 1204; ++cid) {
                ASSERT_EQ(static_cast<CPDF_CIDFont*>(font)->GetJapan1VertTransform(cid), nullptr);  // no turned forms
            }
        }
        CKV_AffineMatrix display;
        page.GetDisplayMatrix(display, 0, 0, side, side, 0);
        const DeviceLine device = ToDevice(display, row.line);
        ExpectSameOrigins(PaintedOrigins(font, device, row.line.size, row.font.codes, side),
                          TracedOrigins(pdfPath, display));
    }
}
