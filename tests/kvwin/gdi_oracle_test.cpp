// The drawing calls against outside renderers: cairo's aliased fills, Pillow's BMP reader and
// resizes, ImageMagick's composite of a mask.
#include "gdi_test_support.h"

#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include "kvwin/kv_wingdi.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Pillow's view of a picture file: "read" or "resize W H MODE"; the RGB bytes, rows top down.
std::string Pillow(const fs::path& file, const std::string& job, int* width = nullptr, int* height = nullptr) {
    std::string out;
    // The first word of the job goes before the file name and the rest after it: "resize 17 11
    // nearest" gives the script resize, the quoted path, then 17 11 nearest. A job without a
    // space, such as "read", passes nothing after the path.
    std::string command = "/usr/bin/python3 " + KV_TestSourceDir() + "/tests/kvwin/pillow_gdi.py " +
                          job.substr(0, job.find(' ')) + " '" + file.string() + "'" +
                          (job.find(' ') == std::string::npos ? "" : job.substr(job.find(' ')));
    // The function returns a value, so a failed command is recorded without ending the test. With
    // no output the sizes stay 0 and the returned string is empty, which the caller's comparisons
    // then report as well.
    EXPECT_TRUE(KV_TestRunCommand(command, out)) << command;
    std::istringstream in(out);
    int w = 0, h = 0;
    std::string hex;
    in >> w >> h >> hex;
    if (width) {
        *width = w;
    }
    if (height) {
        *height = h;
    }
    return KV_TestFromHex(hex);
}

// The largest difference of one channel between two RGB strings of the same size.
int MaxDifference(const std::string& a, const std::string& b) {
    // A size mismatch fails the test but doesn't stop it, so the loop below is bounded by the
    // shorter string and reads past neither.
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // Plain char may be signed, where 0xFF is -1 and would seem to differ from 0x00 by 1. The
        // casts make that difference 255.
        worst = std::max(worst, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
    }
    return worst;
}

// One path in a text form that both DrawGdi and DrawCairo parse, so the two renderers get the same
// geometry. Coordinates must be whole numbers, since DrawGdi reads them into ints.
struct KV_Shape {
    const char* name;
    bool evenOdd;
    // "M x y", "L x y", "C x1 y1 x2 y2 x3 y3", "Z"
    std::vector<std::string> ops;
};

// Replays the ops inside a path bracket, where the calls are recorded and not drawn, then fills
// the finished path in black. Nothing reaches the bitmap before FillPath, so the context's pixels
// are either their old colour or 0.
void DrawGdi(HDC dc, const KV_Shape& shape) {
    BeginPath(dc);
    for (const std::string& op : shape.ops) {
        std::istringstream in(op);
        char kind;
        in >> kind;
        // Ops carry up to six numbers. Reading past the end of a shorter one fails and leaves the
        // remaining values at 0, so "M 5 5" gives 5, 5, 0, 0, 0, 0.
        int v[6] = {};
        for (int& x : v) {
            in >> x;
        }
        if (kind == 'M') {
            MoveToEx(dc, v[0], v[1], nullptr);
        } else if (kind == 'L') {
            LineTo(dc, v[0], v[1]);
        } else if (kind == 'C') {
            // Two control points and the end point. The curve starts at the current position,
            // which is where the op before it stopped.
            POINT p[3] = {{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}};
            PolyBezierTo(dc, p, 3);
        } else {
            CloseFigure(dc);
        }
    }
    EndPath(dc);
    // FillPath takes the fill mode from the context at the time of the call, so it must be set
    // before it. FillPath also closes figures left open, which the "open figure" shape relies on.
    SetPolyFillMode(dc, shape.evenOdd ? ALTERNATE : WINDING);
    HBRUSH black = CreateSolidBrush(0);
    HGDIOBJ old = SelectObject(dc, black);
    FillPath(dc);
    // A brush must be out of the context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(black);
}

// cairo's aliased fill of the same path: 1 where it paints.
std::vector<uint8_t> DrawCairo(int width, int height, const KV_Shape& shape) {
    // A new A8 surface starts at 0 and cairo's default source is opaque black, so painted pixels
    // get alpha 255 without setting a colour.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    // With antialiasing off a pixel is either fully painted or untouched, as in GDI, so the two
    // results can be compared pixel by pixel.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, shape.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    for (const std::string& op : shape.ops) {
        std::istringstream in(op);
        char kind;
        in >> kind;
        double v[6] = {};
        for (double& x : v) {
            in >> x;
        }
        if (kind == 'M') {
            cairo_move_to(cr, v[0], v[1]);
        } else if (kind == 'L') {
            cairo_line_to(cr, v[0], v[1]);
        } else if (kind == 'C') {
            cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
        } else {
            cairo_close_path(cr);
        }
    }
    cairo_fill(cr);
    // Pending drawing has to reach the memory before the bytes are read directly.
    cairo_surface_flush(surface);
    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
    const uint8_t* data = cairo_image_surface_get_data(surface);
    // Surface rows may be padded, so the source is stepped by the stride while the mask is packed
    // at width entries a row.
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            mask[static_cast<size_t>(y * width + x)] = data[y * stride + x] > 127 ? 1 : 0;
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return mask;
}

// A 24-bit DIB of smooth or random colours.
struct KV_TestDib {
    // The positive height makes the DIB bottom-up, so row m = 0 is the bottom of the picture.
    // Width and height must both be at least 2: the gradient divides by width - 1 and height - 1
    // even when random colours are asked for.
    KV_TestDib(int width, int height, bool smooth, unsigned seed) : info(width, height, 24) {
        // DIB rows are rounded up to 4 bytes: 7 pixels take 21 bytes and get a pitch of 24.
        int pitch = (width * 3 + 3) / 4 * 4;
        bits.assign(static_cast<size_t>(pitch * height), 0);
        std::mt19937 random(seed);
        for (int m = 0; m < height; ++m) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = bits.data() + m * pitch + x * 3;
                // Each gradient runs from 0 to 255 across its full length. For a width of 12 the
                // first columns are 0, 23 and 46, and the last is 255. The values land in blue,
                // green and red, the order of a 24-bit DIB.
                int smoothValues[3] = {x * 255 / (width - 1), m * 255 / (height - 1),
                                       (x + m) * 255 / (width + height - 2)};
                for (int c = 0; c < 3; ++c) {
                    // The generator's output is fixed by the seed, so a random picture is the same
                    // on every run.
                    p[c] = static_cast<uint8_t>(smooth ? smoothValues[c] : static_cast<int>(random() & 0xFF));
                }
            }
        }
    }
    KV_TestInfo info;
    std::vector<uint8_t> bits;
};

// Strips the header of a binary PPM and leaves the RGB bytes, rows top down. The header is
// compared in full, so another size or a maximum value other than 255 fails here and isn't
// mistaken for a colour difference.
std::string Ppm(const std::string& bytes, int width, int height) {
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    // The minimum keeps the start within the string: substr throws when asked to begin past the
    // end, which a failed command's short output would cause.
    return bytes.substr(std::min(bytes.size(), header.size()));
}

}  // namespace

// The two rasterisers may round an outline differently, so disagreement is tolerated on cairo's
// edge pixels and limited in number. A differing pixel deeper inside or outside a shape fails at
// once.
TEST(GdiOracle, AliasedFillsMatchCairosAliasedFillExceptAtEdges) {
    // The shapes separate the fill rules. The star crosses itself, so its centre is a hole under
    // even-odd and filled under winding. The two overlapping squares leave a hole from 10 to 30.
    // Both contours of the glyph shape run the same way, so winding fills the inner one too.
    const KV_Shape shapes[] = {
        {"triangle", false, {"M 5 5", "L 58 12", "L 20 59", "Z"}},
        {"open figure", false, {"M 5 40", "L 60 5", "L 50 60"}},
        {"star even-odd", true, {"M 32 2", "L 50 60", "L 2 22", "L 62 22", "L 14 60", "Z"}},
        {"star winding", false, {"M 32 2", "L 50 60", "L 2 22", "L 62 22", "L 14 60", "Z"}},
        {"curves", false, {"M 10 32", "C 10 0 54 0 54 32", "C 54 64 10 64 10 32", "Z"}},
        {"thin sliver", false, {"M 3 3", "L 61 10", "L 3 5", "Z"}},
        {"glyph outlines",
         false,
         {"M 8 8", "C 20 0 40 0 56 8", "L 56 40", "C 40 60 20 60 8 40", "Z", "M 20 20", "C 28 14 36 14 44 20",
          "L 44 34", "L 20 34", "Z"}},
        {"two figures",
         true,
         {"M 4 4", "L 30 4", "L 30 30", "L 4 30", "Z", "M 10 10", "L 50 10", "L 50 50", "L 10 50", "Z"}},
    };
    const int w = 64;
    const int h = 64;
    for (const KV_Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        KV_TestDC t(w, h);
        DrawGdi(t.dc, shape);
        std::string name = std::string("fill_") + shape.name;
        // The shape's name becomes part of a file name, so its spaces are replaced.
        std::replace(name.begin(), name.end(), ' ', '_');
        KV_SaveArtefact(t, name);
        std::vector<uint8_t> cairo = DrawCairo(w, h, shape);
        int painted = 0;
        int differing = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The context starts white and DrawGdi fills with colour 0, so a pixel of 0 was
                // painted.
                bool ours = t.At(x, y) == 0;
                bool theirs = cairo[static_cast<size_t>(y * w + x)] != 0;
                painted += ours;
                if (ours == theirs) {
                    continue;
                }
                ++differing;
                // An edge pixel: cairo's neighbourhood holds both colours.
                bool edge = false;
                // Looks at the 3 x 3 block around the pixel, leaving out neighbours beyond the
                // picture. The pixel itself is included but equals its own value, so it can't make
                // an edge.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < w && ny < h &&
                            (cairo[static_cast<size_t>(ny * w + nx)] != 0) != theirs) {
                            edge = true;
                        }
                    }
                }
                EXPECT_TRUE(edge) << x << "," << y;
            }
        }
        // Guards against an empty pass: if neither renderer painted anything, every pixel would
        // agree.
        EXPECT_GT(painted, 20);
        // The allowance grows with the area: 400 painted pixels permit 44 differences. The
        // constant 4 leaves room for very small shapes such as the sliver.
        EXPECT_LE(differing, painted / 10 + 4);
    }
}

TEST(GdiOracle, GetDIBitsGivesWhatPillowReadsAsTheBmp) {
    // 5 pixels a row: 24-bit rows are padded to 16 bytes, 8-bit ones to 8.
    KV_TestDC t(5, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Colours change along both axes and differ between channels, so a flipped picture, a
            // shifted row or swapped red and blue can't match. Pixel (4, 2), for example, is (200,
            // 200, 160).
            SetPixel(t.dc, x, y,
                     RGB(static_cast<BYTE>(x * 50), static_cast<BYTE>(y * 100), static_cast<BYTE>(200 - x * 10)));
        }
    }
    // Rgb reads through the context, so it has to run while the bitmap is still selected. The
    // bitmap is then taken out, because GetDIBits requires one that isn't selected into a context.
    std::string expected = t.Rgb();
    SelectObject(t.dc, t.old);
    for (int bpp : {24, 32}) {
        // A positive height asks for bottom-up rows and a negative one for top-down. The sign goes
        // into the file's header, so Pillow should give the same top-down bytes for both.
        for (int height : {3, -3}) {
            // Makes one number for each combination: 243 and 237 for 24 bits, 323 and 317 for 32.
            SCOPED_TRACE(bpp * 10 + height);
            KV_TestInfo info(5, height, bpp);
            // Room for three padded rows: 48 bytes at 24 bits, 60 at 32. The 0xAB filling makes
            // pixels that were never written show up in the comparison.
            std::vector<uint8_t> bits(static_cast<size_t>(((5 * bpp + 31) / 32) * 4 * 3), 0xAB);
            ASSERT_EQ(GetDIBits(t.dc, t.bitmap, 0, 3, bits.data(), info.Info(), DIB_RGB_COLORS), 3);
            fs::path file = fs::path(KV_TEST_OUTPUT_DIR) /
                            ("getdibits_" + std::to_string(bpp) + (height < 0 ? "_topdown" : "") + ".bmp");
            KV_WriteBmp(file, info.Info(), bits.data());
            int w = 0, h = 0;
            EXPECT_EQ(Pillow(file, "read", &w, &h), expected);
            EXPECT_EQ(w, 5);
            EXPECT_EQ(h, 3);
        }
    }
    // Puts back the selection that KV_TestDC sets up and its destructor undoes.
    SelectObject(t.dc, t.bitmap);
}

TEST(GdiOracle, StretchDIBitsMatchesPillowsNearestAndBoxResizes) {
    // Nearest neighbour is exact. Box averages agree at whole ratios; at others Pillow's box takes
    // whole source pixels where HALFTONE weighs them by their overlap, which on gradients of about
    // 23 levels a pixel stays within 16.
    struct Case {
        int mode;
        int sw, sh, dw, dh;
        bool smooth;
        int tolerance;
    } cases[] = {
        {COLORONCOLOR, 7, 5, 17, 11, false, 0}, {COLORONCOLOR, 9, 8, 4, 3, false, 0},
        {COLORONCOLOR, 6, 6, 6, 6, false, 0},   {HALFTONE, 12, 9, 6, 3, false, 1},
        {HALFTONE, 12, 9, 5, 4, true, 16},      {HALFTONE, 20, 16, 7, 5, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + ": " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                     std::to_string(c.dw) + "x" + std::to_string(c.dh));
        // The seed depends on the sizes, so each random case has its own repeatable picture: 7
        // wide to 17 wide uses 7 * 31 + 17 = 234.
        KV_TestDib dib(c.sw, c.sh, c.smooth, static_cast<unsigned>(c.sw * 31 + c.dw));
        // The name holds just the source size, so the two 12x9 cases share a file. The file must
        // therefore be written and read within the same round of the loop.
        fs::path file = fs::path(KV_TEST_OUTPUT_DIR) /
                        ("stretch_source_" + std::to_string(c.sw) + "x" + std::to_string(c.sh) + ".bmp");
        KV_WriteBmp(file, dib.info.Info(), dib.bits.data());
        // One pixel of white border on every side, so that a stretch drawn too far shows up in the
        // corner checks below.
        KV_TestDC t(c.dw + 2, c.dh + 2);
        SetStretchBltMode(t.dc, c.mode);
        // The result counts the source's scan lines, hence the source height and not the
        // destination's.
        EXPECT_EQ(StretchDIBits(t.dc, 1, 1, c.dw, c.dh, 0, 0, c.sw, c.sh, dib.bits.data(), dib.info.Info(),
                                DIB_RGB_COLORS, SRCCOPY),
                  c.sh);
        std::string ours;
        std::string all = t.Rgb();
        for (int y = 1; y <= c.dh; ++y) {
            // Cuts the destination out of the bordered picture. For a width of 17 a row holds 19
            // pixels, so row 1 starts at byte (19 + 1) * 3 = 60 and 51 bytes are taken.
            ours += all.substr(static_cast<size_t>((y * (c.dw + 2) + 1) * 3), static_cast<size_t>(c.dw * 3));
        }
        EXPECT_EQ(t.At(0, 0), 0xFFFFFFu);  // nothing outside the destination
        EXPECT_EQ(t.At(c.dw + 1, c.dh + 1), 0xFFFFFFu);
        std::string theirs = Pillow(file, "resize " + std::to_string(c.dw) + " " + std::to_string(c.dh) + " " +
                                              (c.mode == HALFTONE ? "box" : "nearest"));
        EXPECT_LE(MaxDifference(ours, theirs), c.tolerance);
    }
}

TEST(GdiOracle, TwoPassMaskBlitMatchesImageMagicksComposite) {
    const int w = 9;
    const int h = 7;
    // The ImageMagick command below spells out the same colour as text, so the two must change
    // together.
    const COLORREF color = RGB(200, 30, 60);
    // A 1-bit mask, bottom-up; bit 1 is where the colour goes.
    KV_TestInfo mask(w, h, 1);
    // Nine 1-bit pixels need two bytes, and padding to a 4-byte boundary makes each row 4.
    std::vector<uint8_t> maskBits(static_cast<size_t>(4 * h), 0);
    for (int m = 0; m < h; ++m) {
        for (int x = 0; x < w; ++x) {
            if ((x * 3 + m * 5) % 7 < 3) {
                // The leftmost pixel is the highest bit of its byte. In row 0 the pattern sets
                // columns 0, 3, 5 and 7, so the first byte is 0x95.
                maskBits[static_cast<size_t>(m * 4 + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    fs::path dir = fs::path(KV_TEST_OUTPUT_DIR);
    // Has to be written before the loop changes the colour table, since ImageMagick reads white as
    // "take the colour".
    KV_WriteBmp(dir / "mask.bmp", mask.Info(), maskBits.data());  // entry 0 black, 1 white
    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        KV_TestDib background(w * scale, h * scale, true, 5);
        fs::path backgroundFile = dir / ("mask_background_" + std::to_string(scale) + ".bmp");
        KV_WriteBmp(backgroundFile, background.info.Info(), background.bits.data());
        KV_TestDC t(w * scale, h * scale);
        // Copies the background one to one, so both renderers start from identical pixels.
        SetDIBitsToDevice(t.dc, 0, 0, static_cast<DWORD>(w * scale), static_cast<DWORD>(h * scale), 0, 0, 0,
                          static_cast<UINT>(h * scale), background.bits.data(), background.info.Info(), DIB_RGB_COLORS);
        SetStretchBltMode(t.dc, COLORONCOLOR);
        // Mask pixels black, then mask pixels the colour.
        mask.colors[0] = {255, 255, 255, 0};
        // ANDing with white leaves a pixel as it was and ANDing with black clears it, so this pass
        // cuts the mask's shape out of the background.
        mask.colors[1] = {0, 0, 0, 0};
        StretchDIBits(t.dc, 0, 0, w * scale, h * scale, 0, 0, w, h, maskBits.data(), mask.Info(), DIB_RGB_COLORS,
                      SRCAND);
        // ORing with black changes nothing, and ORing the colour into the cleared pixels gives
        // exactly that colour. This pass must come second: without the clearing, background bits
        // would mix into the colour.
        mask.colors[0] = {0, 0, 0, 0};
        // An RGBQUAD is stored blue, green, red, the reverse of a COLORREF's channels.
        mask.colors[1] = {GetBValue(color), GetGValue(color), GetRValue(color), 0};
        StretchDIBits(t.dc, 0, 0, w * scale, h * scale, 0, 0, w, h, maskBits.data(), mask.Info(), DIB_RGB_COLORS,
                      SRCPAINT);
        mask.colors[0] = {0, 0, 0, 0};
        mask.colors[1] = {255, 255, 255, 0};
        KV_SaveArtefact(t, "mask_blit_" + std::to_string(scale));
        std::string out;
        std::string size = std::to_string(w * scale) + "x" + std::to_string(h * scale);
        // The third image acts as the mask of the composite. Its -sample picks single pixels
        // without blending, like COLORONCOLOR, and the "!" forces the exact size. The 8-bit depth
        // gives the maximum value of 255 that Ppm checks for.
        std::string command = "/usr/bin/convert '" + backgroundFile.string() + "' -size " + size +
                              " xc:'rgb(200,30,60)' \\( '" + (dir / "mask.bmp").string() + "' -sample " + size +
                              "! \\) -composite -depth 8 ppm:-";
        ASSERT_TRUE(KV_TestRunCommand(command, out)) << command;
        // No tolerance, because neither side blends: a pixel is either background or the colour.
        EXPECT_EQ(MaxDifference(t.Rgb(), Ppm(out, w * scale, h * scale)), 0);
    }
}
