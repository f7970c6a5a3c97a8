/*
 * Tests transposed, mirrored and scaled bitmap copies, channel loading and the affine image
 * transformer, partly against outside implementations. For the copies, a table of formats is
 * filled with seeded noise, each result is queued as a job, and one script run computes the
 * expected pixels with Pillow. For the transformer, a helper drives it to completion and leaves it
 * readable, so that its sample positions can be rebuilt and handed to pixman or used to tell edge
 * pixels from inner ones. The remaining tests use small hand-computed cases.
 */
#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_dib_convert.h"
#include "kvge/kv_image_transform.h"
#include "kvge/kv_stretch.h"
#include "kvge/bitmap_rows.h"
#include "support/kv_test_paths.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pixman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Pairs a format code with its pixel size. The low byte of each code in the table below equals
// bpp: 0x018 goes with 24 and 0x220 with 32.
struct FormatCase {
    int format;
    int bpp;
};

const FormatCase kFormats[] = {{0x001, 1}, {0x008, 8},  {0x018, 24}, {0x020, 32}, {0x101, 1},
                               {0x108, 8}, {0x208, 8},  {0x218, 24}, {0x220, 32}, {0x401, 1},
                               {0x408, 8}, {0x420, 32}, {0x608, 8},  {0x620, 32}};

// Fills whole rows by pitch, padding included, then recurses into the alpha mask. The generator is
// shared by reference, so bitmap and mask get different bytes, and a fixed seed gives the same
// pictures on each run.
void FillRandom(CKV_DIBitmap& bitmap, std::mt19937& rng) {
    for (size_t i = 0; i < static_cast<size_t>(bitmap.GetPitch()) * bitmap.GetHeight(); ++i) {
        bitmap.m_pBuffer[i] = static_cast<uint8_t>(rng());
    }
    if (bitmap.GetAlphaMask()) {
        FillRandom(*bitmap.GetAlphaMask(), rng);
    }
}

// Places the directory beside the running test binary, found through Linux's /proc, so the result
// does not depend on the working directory.
fs::path ArtefactDir() {
    fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "artefacts" / "image_transform";
    fs::create_directories(dir);
    return dir;
}

// Saves B, G, R, A rows (0x220 or pixman a8r8g8b8) as a PNG for looking at.
void SavePng(const uint8_t* pixels, int width, int height, int pitch, const std::string& name) {
    // cairo wants premultiplied pixels.
    std::vector<uint8_t> copy(static_cast<size_t>(pitch) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = pixels + y * pitch + x * 4;
            uint8_t* d = copy.data() + y * pitch + x * 4;
            for (int c = 0; c < 3; ++c) {
                // Integer division rounds down: colour 200 at alpha 128 becomes 200 * 128 / 255 =
                // 100.
                d[c] = static_cast<uint8_t>(s[c] * s[3] / 255);
            }
            d[3] = s[3];
        }
    }
    // Cairo draws from this memory without copying it, so copy has to outlive the surface, which
    // is destroyed before the function returns.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(copy.data(), CAIRO_FORMAT_ARGB32, width, height, pitch);
    cairo_surface_write_to_png(surface, (ArtefactDir() / (name + ".png")).c_str());
    cairo_surface_destroy(surface);
}

// ---- transposition and resized copies against Pillow ------------------------------------------

struct PillowJob {
    // Path the script writes this job's expected pixels to; RunPillow reads it back after the
    // script ends.
    std::string out;
    BitmapPtr result;     // our bitmap (or mask) to compare
    bool levels = false;  // our result holds 1-bpp pixels as 8-bit levels 0 and 255
    std::string what;
};

// Runs the jobs through tests/kvge/pillow_crop_mirror.py and compares each output.
void RunPillow(const fs::path& dir, const std::string& jobs, std::vector<PillowJob>& expected) {
    // The temporary stream is closed at the end of this statement, so the job list is completely
    // on disk before the script opens it.
    std::ofstream(dir / "jobs.txt") << jobs;
    const std::string script = KV_TestSourceDir() + "/tests/kvge/pillow_crop_mirror.py";
    // One process handles the entire list, which avoids starting Python for each comparison. A
    // failed ASSERT leaves only this function; the caller carries on with its cleanup.
    ASSERT_EQ(std::system((KV_TestPython() + " " + script + " " + (dir / "jobs.txt").string()).c_str()), 0);
    for (PillowJob& e : expected) {
        std::ifstream in(e.out, std::ios::binary);
        std::vector<uint8_t> padded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const CKV_DIBitmap& result = *e.result;
        // With levels set, the result has 8 bits per pixel but the script's output is still packed
        // at 1 bit, so the oracle bitmap has to be created at the packed depth.
        const int oracleBpp = e.levels ? 1 : result.GetBPP();
        CKV_DIBitmap oracle;
        ASSERT_EQ(oracle.Create(result.GetWidth(), result.GetHeight(), oracleBpp), 1) << e.what;
        // The script must pad its rows to the same pitch as a bitmap created here. Checking the
        // total size first keeps the memcpy below within the oracle's buffer.
        ASSERT_EQ(padded.size(), static_cast<size_t>(oracle.GetPitch()) * oracle.GetHeight()) << e.what;
        std::memcpy(oracle.m_pBuffer, padded.data(), padded.size());
        std::vector<uint8_t> want = Rows(oracle);
        if (e.levels) {
            want.clear();
            for (int y = 0; y < oracle.GetHeight(); ++y) {
                for (int x = 0; x < oracle.GetWidth(); ++x) {
                    // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x80 >>
                    // 2 = 0x20. Each bit is widened to 0 or 255 to match the 8-bit result.
                    want.push_back((oracle.ScanlineAt(y)[x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
                }
            }
        }
        EXPECT_EQ(Rows(result), want) << e.what;
    }
}

bool HavePillow() {
    // The import's exit status is the answer; its output is discarded so that a missing module
    // does not clutter the test log.
    return std::system((KV_TestPython() + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0;
}

// Every flip and several clips of TransposeCopy, and mirrored ScaledCopy at the bitmap's own size
// (the stretch then copies pixels), on every format at an odd width, masks included.
TEST(Transpose, TransposeAndMirroredScaledCopyMatchPillow) {
    if (!HavePillow()) {
        GTEST_SKIP() << "Pillow is not installed";
    }
    // The process id keeps test runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("kvge_transpose_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string jobs;
    std::vector<PillowJob> expected;
    std::mt19937 rng(99);
    // At 1 bpp a row of 37 pixels ends 5 bits into its fifth byte, so handling of partial bytes is
    // exercised too.
    constexpr int kWidth = 37, kHeight = 13;
    // These are in the coordinates of the turned image, 13 wide and 37 high: one larger than it,
    // one inside, one a single column, and one hanging over the right and bottom edges.
    const CKV_IntRect clips[] = {CKV_IntRect(0, 0, 100, 100), CKV_IntRect(3, 5, 11, 30), CKV_IntRect(1, 0, 2, 37),
                                 CKV_IntRect(9, 20, 40, 50)};
    for (const FormatCase& c : kFormats) {
        BitmapPtr bitmap = Make(kWidth, kHeight, c.format);
        FillRandom(*bitmap, rng);
        // A stretch delivers 0x020 pixels with the fourth byte 0xFF.
        if (c.format == 0x020) {
            // This happens before the source is written out, so Pillow and the code under test
            // start from the same fourth bytes.
            for (int i = 3; i < static_cast<int>(bitmap->GetPitch()) * kHeight; i += 4) {
                bitmap->m_pBuffer[i] = 0xFF;
            }
        }
        // The bitmap and its mask are written out as sources of their own.
        std::vector<std::pair<const CKV_DIBitmap*, std::string>> planes = {{bitmap.get(), ""}};
        if (bitmap->GetAlphaMask()) {
            planes.push_back({bitmap->GetAlphaMask(), " mask"});
        }
        std::vector<fs::path> inputs;
        for (const auto& [plane, label] : planes) {
            // The number of jobs queued so far grows with each format and so keeps names apart
            // between formats; the second number separates a bitmap from its mask.
            inputs.push_back(dir /
                             ("in" + std::to_string(expected.size()) + "_" + std::to_string(inputs.size()) + ".raw"));
            // The rows are written with their padding, which is why each job line also carries the
            // pitch.
            std::ofstream(inputs.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(plane->m_pBuffer), plane->GetPitch() * kHeight);
        }
        // Takes ownership of result and queues one job per plane, so a mask is checked against its
        // own source under the same operation. The rectangle is in output coordinates. An ASSERT
        // in here returns from the lambda only, and the loops go on.
        auto add = [&](CKV_DIBitmap* result, const std::string& op, int fx, int fy, const CKV_IntRect& rect,
                       bool levels) {
            const std::string args = std::to_string(fx) + " " + std::to_string(fy) + " " + std::to_string(rect.left) +
                                     " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
                                     std::to_string(rect.bottom);
            const std::string what = Hex(c.format) + " " + op + " " + args;
            ASSERT_NE(result, nullptr) << what;
            BitmapPtr owned(result);
            for (size_t i = 0; i < planes.size(); ++i) {
                // Plane 0 is the bitmap and plane 1 its mask, in the same order as planes and
                // inputs. A result that lost its mask fails on the next line.
                const CKV_DIBitmap* ours = i == 0 ? owned.get() : owned->GetAlphaMask();
                ASSERT_NE(ours, nullptr) << what;
                const std::string out = (dir / ("out" + std::to_string(expected.size()) + ".raw")).string();
                // The order of fields is the contract with the script: input, output, bits per
                // pixel, width, height, pitch, operation, two flips, then left, top, right and
                // bottom.
                jobs += inputs[i].string() + " " + out + " " + std::to_string(planes[i].first->GetBPP()) + " " +
                        std::to_string(kWidth) + " " + std::to_string(kHeight) + " " +
                        std::to_string(planes[i].first->GetPitch()) + " " + op + " " + args + "\n";
                // The comparison runs long after owned has been freed at the end of this lambda,
                // and a mask belongs to its bitmap, so each plane is kept as a separate copy.
                BitmapPtr copy(ours->CopyRegion(nullptr));
                // Only the bitmap itself can be held as levels; its mask is compared at its own
                // depth.
                expected.push_back({out, std::move(copy), levels && i == 0, what + planes[i].second});
            }
        };
        // Bit 0 is the horizontal flip and bit 1 the vertical one, so 0 to 3 covers the four
        // combinations.
        for (int flips = 0; flips < 4; ++flips) {
            for (const CKV_IntRect& clip : clips) {
                CKV_IntRect rect(0, 0, kHeight, kWidth);
                // TransposeCopy gets the raw clip and must trim it itself, while Pillow gets the
                // trimmed one: (9, 20, 40, 50) becomes (9, 20, 13, 37).
                rect.Intersect(clip);
                add(bitmap->TransposeCopy(flips & 1, flips & 2, &clip), "turn", flips & 1, flips >> 1, rect, false);
            }
            // Without a flip there is nothing to mirror.
            if (flips == 0) {
                continue;
            }
            const CKV_IntRect crop(4, 2, 30, 12);
            // The weighted stretch averages colour by alpha: at the same size it copies only
            // pixels without alpha.
            for (int flags : {0, KV_STRETCH_QUICK}) {
                if (flags == 0 && (bitmap->HasAlpha() || bitmap->IsAlphaMask())) {
                    continue;
                }
                // A negative width or height asks for a mirrored copy of that size. Copies of
                // 1-bpp sources come back as 8-bit levels here, unlike the transposed ones, which
                // stay packed.
                add(bitmap->ScaledCopy(flips & 1 ? -kWidth : kWidth, flips & 2 ? -kHeight : kHeight, flags, &crop),
                    "mirror", flips & 1, flips >> 1, crop, c.bpp == 1);
            }
        }
    }
    // Even if an ASSERT in RunPillow fails, control comes back here and the temporary directory is
    // removed.
    RunPillow(dir, jobs, expected);
    fs::remove_all(dir);
}

TEST(Transpose, NullClipTransposesWholeBitmapAndEmptyClipGivesNull) {
    BitmapPtr bitmap = Make(3, 2, 0x018);
    for (int i = 0; i < 18; ++i) {
        // Numbers the 9 bytes of each row in turn and skips the padding: i = 13 goes to row 1,
        // byte 4.
        bitmap->m_pBuffer[(i / 9) * bitmap->GetPitch() + i % 9] = static_cast<uint8_t>(i);
    }
    BitmapPtr turned(bitmap->TransposeCopy(false, false, nullptr));
    ASSERT_NE(turned, nullptr);
    ASSERT_EQ(turned->GetWidth(), 2);
    ASSERT_EQ(turned->GetHeight(), 3);
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 3; ++y) {
            // Comparing the first byte of each pixel is enough, since those values are all
            // distinct. Result pixel (1, 2) must equal source pixel (2, 1), whose first byte is 9
            // + 6 = 15.
            EXPECT_EQ(turned->ScanlineAt(y)[x * 3], bitmap->ScanlineAt(x)[y * 3]) << x << "," << y;
        }
    }
    // Lies beyond both the 2 x 3 turned image and the 10 x 10 scaled one, so either clip comes out
    // empty. A target width of zero gives null as well.
    const CKV_IntRect outside(20, 20, 30, 30);
    EXPECT_EQ(bitmap->TransposeCopy(true, true, &outside), nullptr);
    EXPECT_EQ(bitmap->ScaledCopy(10, 10, 0, &outside), nullptr);
    EXPECT_EQ(bitmap->ScaledCopy(0, 10, 0, nullptr), nullptr);
    BitmapPtr same(bitmap->ScaledCopy(3, 2, 0, nullptr));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(Rows(*same), Rows(*bitmap));
}

TEST(Transpose, RotateRect) {
    struct Case {
        CKV_IntRect rect;
        bool flipX, flipY;
        CKV_IntRect want;
    };
    // A 10 x 4 box.
    const Case cases[] = {
        {CKV_IntRect(1, 0, 3, 2), false, false, CKV_IntRect(0, 1, 2, 3)},
        {CKV_IntRect(1, 0, 3, 2), true, false, CKV_IntRect(0, 7, 2, 9)},
        {CKV_IntRect(1, 0, 3, 2), false, true, CKV_IntRect(2, 1, 4, 3)},
        {CKV_IntRect(1, 0, 3, 2), true, true, CKV_IntRect(2, 7, 4, 9)},
        {CKV_IntRect(0, 0, 10, 4), true, true, CKV_IntRect(0, 0, 4, 10)},
    };
    // The box turns into one 4 wide and 10 high, with x and y swapped. flipX then reverses the new
    // vertical axis, so 1..3 becomes 10 - 3 = 7 to 10 - 1 = 9; flipY reverses the new horizontal
    // axis, so 0..2 becomes 2..4.
    for (const Case& c : cases) {
        EXPECT_EQ(KV_RotateRect(c.rect, 10, 4, c.flipX, c.flipY), c.want) << c.flipX << c.flipY;
    }
}

// Pins the format a transformed bitmap is delivered in. Pictures without alpha gain it, since a
// turned image leaves uncovered corners that must be transparent; masks are widened to 8 bits and
// stay masks.
TEST(Transpose, TransformOutputFormat) {
    const std::pair<int, int> cases[] = {{0x001, 0x220}, {0x008, 0x220}, {0x018, 0x220}, {0x020, 0x220}, {0x220, 0x220},
                                         {0x101, 0x108}, {0x108, 0x108}, {0x208, 0x218}, {0x218, 0x218}, {0x401, 0x620},
                                         {0x408, 0x620}, {0x420, 0x620}, {0x608, 0x620}, {0x620, 0x620}};
    for (const auto& [format, want] : cases) {
        BitmapPtr bitmap = Make(2, 2, format);
        EXPECT_EQ(bitmap->TransformOutputFormat(), want) << Hex(format);
    }
}

// A channel from a bitmap of another size is scaled to this one first.
TEST(Transpose, LoadChannelFromSourceOfAnotherSize) {
    BitmapPtr dest = Make(8, 6, 0x018);
    // Zeroing first lets the test see whether loading one channel disturbed another.
    std::memset(dest->m_pBuffer, 0, dest->GetPitch() * 6);
    BitmapPtr source = Make(4, 3, 0x018);
    std::mt19937 rng(5);
    FillRandom(*source, rng);
    ASSERT_EQ(dest->LoadChannel(KV_DIB_CHANNEL_RED, source.get(), KV_DIB_CHANNEL_GREEN), 1);
    BitmapPtr scaled(source->ScaledCopy(8, 6, 0, nullptr));
    ASSERT_NE(scaled, nullptr);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Pixels are stored blue, green, red: offset 2 is the red being written and offset 1
            // the green being read. The blue checked next must still be 0.
            EXPECT_EQ(dest->ScanlineAt(y)[x * 3 + 2], scaled->ScanlineAt(y)[x * 3 + 1]) << x << "," << y;
            EXPECT_EQ(dest->ScanlineAt(y)[x * 3], 0);
        }
    }
    // Alpha from a larger mask lands in the destination's alpha.
    BitmapPtr argb = Make(8, 6, 0x220);
    BitmapPtr mask = Make(16, 12, 0x108);
    // A uniform mask stays uniform when scaled down, so checking the last pixel alone shows that
    // the scaling reached the far corner.
    std::memset(mask->m_pBuffer, 0x80, mask->GetPitch() * 12);
    ASSERT_EQ(argb->LoadChannel(KV_DIB_CHANNEL_ALPHA, mask.get(), KV_DIB_CHANNEL_ALPHA), 1);
    EXPECT_EQ(argb->ScanlineAt(5)[7 * 4 + 3], 0x80);
}

// ---- the transformer ----------------------------------------------------------------------------

// The 24.8 sample lattice of a started transformer: position of result pixel (0, 0) and steps.
struct Lattice {
    // Positions count 256ths of a pixel: 2.5 is 640, and 640 >> 8 gives pixel 2. The pair ax, bx
    // is the step for one result pixel to the right, and cx, dx the step for one row down.
    int64_t x0, y0, ax, bx, cx, dx;
    int64_t X(int x, int y) const { return x0 + x * ax + y * cx; }
    int64_t Y(int x, int y) const { return y0 + x * bx + y * dx; }
};

// Chains three mappings: result pixel to device position, device to stretched image, then
// stretched image to its clipped part. The transformer must have been started, because its result
// origin and stretch clip are read here.
Lattice LatticeOf(const CKV_ImageTransformer& t) {
    CKV_AffineMatrix m(1, 0, 0, 1, static_cast<float>(t.m_ResultLeft), static_cast<float>(t.m_ResultTop));
    m.Concat(t.m_dest2stretch);
    m.Concat(CKV_AffineMatrix(1, 0, 0, 1, static_cast<float>(-t.m_StretchClip.left),
                              static_cast<float>(-t.m_StretchClip.top)));
    auto r = [](float v) { return static_cast<int64_t>(std::lround(static_cast<double>(v) * 256)); };
    // Each entry is rounded to the nearest 1/256. The origin also gets 128, half a pixel, so a
    // position of exactly 2.0 becomes 640, the middle of pixel 2.
    return {r(m.e) + 128, r(m.f) + 128, r(m.a), r(m.b), r(m.c), r(m.d)};
}

// Drives a transformer from Start to the end and hands the bitmap to the caller, or null when
// Start refuses. The transformer belongs to the caller because the tests still read its clip and
// matrix afterwards. The default clip is wide enough to leave these images whole.
BitmapPtr RunTransformer(const CKV_DIBSource& source, const CKV_AffineMatrix& matrix, int flags,
                         CKV_ImageTransformer& t, const CKV_IntRect& clip = CKV_IntRect(-10000, -10000, 10000, 10000)) {
    if (!t.Start(&source, &matrix, flags, clip)) {
        return nullptr;
    }
    while (t.Continue(nullptr)) {
    }
    return BitmapPtr(t.m_Storer.Detach());
}

CKV_AffineMatrix Rotation(float degrees, float width, float height, float e, float f) {
    const float r = degrees * 3.14159265f / 180;
    // The first column has length width and the second length height at any angle, so hypot of a
    // column gives back the size the image is stretched to before it is turned.
    return CKV_AffineMatrix(width * std::cos(r), width * std::sin(r), -height * std::sin(r), height * std::cos(r), e,
                            f);
}

// pixman's affine transform, OVER onto a cleared a8r8g8b8, is the oracle of the sampling. It
// samples at pixel centres (nearest: the pixel holding the point just before it; bilinear:
// between the pixels whose centres surround it), where this sampler takes the pixel (and its
// right and lower neighbours) holding the 24.8 lattice point. The pixman matrix is the same
// lattice, moved so that both sample the same pixels.
TEST(Transformer, MatchesPixmanAffineTransform) {
    const CKV_AffineMatrix matrices[] = {
        Rotation(30, 61, 47, 20, 15),
        Rotation(-45, 50, 50, 5, 60),
        Rotation(100, 40, 70, 90, 10),
        CKV_AffineMatrix(60, 12, 20, -45, 3, 50),  // sheared
        CKV_AffineMatrix(-55, 10, 8, 48, 70, 2),   // mirrored
    };
    // Three channels and alpha 255, or four channels of an opaque image.
    for (const int format : {0x020, 0x220}) {
        BitmapPtr source = Make(50, 40, format);
        // A smooth picture with some detail, so that the bilinear taps differ.
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 50; ++x) {
                uint8_t* p = source->m_pBuffer + y * source->GetPitch() + x * 4;
                // The ramps peak at 49 * 5 = 245 and 39 * 6 = 234, so neither wraps around in a
                // byte; the third channel is a checkerboard of 5-pixel squares.
                p[0] = static_cast<uint8_t>(x * 5);
                p[1] = static_cast<uint8_t>(y * 6);
                p[2] = static_cast<uint8_t>(((x / 5 + y / 5) & 1) ? 200 : 40);
                // With 0x020 the fourth byte is 0, so an opaque result proves that alpha was
                // supplied by the transformer and not copied from the source.
                p[3] = format == 0x220 ? 255 : 0;
            }
        }
        int index = 0;
        for (const CKV_AffineMatrix& matrix : matrices) {
            for (const bool nearest : {true, false}) {
                const int flags = nearest ? KV_STRETCH_QUICK : 0;
                const std::string what =
                    Hex(format) + " matrix " + std::to_string(index) + (nearest ? " nearest" : " bilinear");
                CKV_ImageTransformer t;
                BitmapPtr ours = RunTransformer(*source, matrix, flags, t);
                ASSERT_NE(ours, nullptr) << what;
                ASSERT_EQ(ours->GetFormat(), 0x220);
                // Repeats the transformer's intermediate stretch with the same size, flags and
                // clip, so pixman samples the same pixels. The clip is known only after Start,
                // hence the order.
                BitmapPtr stretched(source->ScaledCopy(static_cast<int>(std::ceil(std::hypot(matrix.a, matrix.b))),
                                                       static_cast<int>(std::ceil(std::hypot(matrix.c, matrix.d))),
                                                       flags, &t.m_StretchClip));
                ASSERT_NE(stretched, nullptr);
                const Lattice l = LatticeOf(t);
                const int w = ours->GetWidth(), h = ours->GetHeight();
                const int sw = stretched->GetWidth(), sh = stretched->GetHeight();

                // The x8 layout ignores the fourth byte and reads as opaque, which suits both
                // source formats. Pixman uses the caller's memory for both images, so stretched
                // and out must stay alive until the composite is done.
                pixman_image_t* src =
                    pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, reinterpret_cast<uint32_t*>(stretched->m_pBuffer),
                                             static_cast<int>(stretched->GetPitch()));
                std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0);
                pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, out.data(), w * 4);
                // Pixman maps the centre (x + 1/2, y + 1/2): take off half a step on each axis, then
                // add 1/65536 (nearest reads the pixel before the point) or half a pixel (bilinear).
                const int64_t shift = nearest ? 1 : 32768;
                // Pixman takes 16.16 numbers, so 24.8 values are multiplied by 256: a step of half
                // a pixel goes from 128 to 32768. Multiplying a step by 128 gives half of it in
                // the same scale, here 16384.
                pixman_transform_t transform = {{
                    {static_cast<pixman_fixed_t>(l.ax * 256), static_cast<pixman_fixed_t>(l.cx * 256),
                     static_cast<pixman_fixed_t>(l.x0 * 256 - (l.ax + l.cx) * 128 + shift)},
                    {static_cast<pixman_fixed_t>(l.bx * 256), static_cast<pixman_fixed_t>(l.dx * 256),
                     static_cast<pixman_fixed_t>(l.y0 * 256 - (l.bx + l.dx) * 128 + shift)},
                    {0, 0, pixman_fixed_1},
                }};
                pixman_image_set_transform(src, &transform);
                pixman_image_set_filter(src, nearest ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR, nullptr, 0);
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
                pixman_image_unref(src);
                pixman_image_unref(dst);
                SavePng(ours->m_pBuffer, w, h, static_cast<int>(ours->GetPitch()), what);
                SavePng(reinterpret_cast<uint8_t*>(out.data()), w, h, w * 4, what + " pixman");

                int compared = 0, worst = 0;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const int64_t X = l.X(x, y), Y = l.Y(x, y);
                        // The edge band and, for bilinear, pixels whose second taps lie outside are
                        // this sampler's own.
                        const int margin = nearest ? 0 : 1;
                        // For bilinear the right and lower neighbours must exist too: with sw =
                        // 61, column 59 is compared and column 60 is not.
                        const bool inside = X >= 0 && Y >= 0 && (X >> 8) + margin < sw && (Y >> 8) + margin < sh;
                        // Fully outside means at least a whole pixel away, where nearest sampling
                        // must leave both images clear. What lies between inside and outside is
                        // the edge band, and it is skipped.
                        const bool outside = X <= -256 || Y <= -256 || (X >> 8) > sw || (Y >> 8) > sh;
                        if (!inside && !(outside && nearest)) {
                            continue;
                        }
                        const uint8_t* p = ours->ScanlineAt(y) + x * 4;
                        const uint32_t q = out[static_cast<size_t>(y) * w + x];
                        for (int c = 0; c < 4; ++c) {
                            // Byte c of our pixel in memory corresponds to bits 8c and up of
                            // pixman's word, which holds on a little-endian machine.
                            const int diff = std::abs(p[c] - static_cast<int>((q >> (8 * c)) & 0xFF));
                            worst = std::max(worst, diff);
                        }
                        ++compared;
                    }
                }
                // Guards against a test that passes because nearly everything was skipped: more
                // than a quarter of the result has to be compared. Nearest must then match
                // exactly, while bilinear may differ by 2 levels for rounding.
                EXPECT_GT(compared, w * h / 4) << what;
                EXPECT_LE(worst, nearest ? 0 : 2) << what;
            }
            ++index;
        }
    }
}

// A uniform opaque source stays exactly opaque and unchanged wherever a sample lands, the edge
// band (positions in (-1, 0) and at the far edge) included; a 45-degree turn leaves its
// corners transparent. The images keep their size, which the stretch copies exactly.
TEST(Transformer, UniformOpaqueSourceStaysOpaqueAndCornersStayClear) {
    BitmapPtr source = Make(40, 40, 0x018);
    std::memset(source->m_pBuffer, 0xFF, source->GetPitch() * 40);
    // The fractional offsets put some samples just outside the image, which is where the edge band
    // is handled.
    const CKV_AffineMatrix matrices[] = {
        Rotation(45, 40, 40, 30.3f, 2.7f),
        Rotation(10, 40, 40, -0.6f, 0.4f),
        Rotation(-170, 40, 40, 50.9f, 40.1f),
        CKV_AffineMatrix(40, 0.7f, -0.9f, -40, 0.35f, 40.45f),
    };
    for (const int flags : {0, KV_STRETCH_QUICK, KV_STRETCH_BICUBIC}) {
        // Band hits are added up over all the matrices for one flag value, so no single matrix has
        // to produce one.
        int band = 0, index = 0;
        for (const CKV_AffineMatrix& matrix : matrices) {
            const std::string what = "flags " + std::to_string(flags) + " matrix " + std::to_string(index++);
            CKV_ImageTransformer t;
            BitmapPtr result = RunTransformer(*source, matrix, flags, t);
            ASSERT_NE(result, nullptr) << what;
            const Lattice l = LatticeOf(t);
            int written = 0;
            for (int y = 0; y < result->GetHeight(); ++y) {
                for (int x = 0; x < result->GetWidth(); ++x) {
                    const uint8_t* p = result->ScanlineAt(y) + x * 4;
                    if (p[3] == 0) {
                        // A transparent pixel must have no colour left in it either.
                        EXPECT_EQ(p[0] | p[1] | p[2], 0) << what;
                        continue;
                    }
                    ++written;
                    band += l.X(x, y) < 0 || l.Y(x, y) < 0;
                    // The AND of the four bytes is 255 only if each of them is, so one check
                    // covers colour and alpha; even 254 in one channel fails.
                    ASSERT_EQ(p[0] & p[1] & p[2] & p[3], 255) << what << " at " << x << "," << y;
                }
            }
            EXPECT_GT(written, 0) << what;
            // The index was already advanced when the label was built, so 1 means the first
            // matrix, the 45-degree turn.
            if (index == 1) {
                const int w = result->GetWidth(), h = result->GetHeight();
                SavePng(result->m_pBuffer, w, h, static_cast<int>(result->GetPitch()), "45 degrees " + what);
                for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
                    EXPECT_EQ(result->ScanlineAt(y)[x * 4 + 3], 0) << what << " corner " << x << "," << y;
                }
            }
        }
        EXPECT_GT(band, 0) << "flags " << flags;
    }
}

// Each kind of stretched image lands in its result format with the right channels and alpha.
TEST(Transformer, ResultFormatsAndAlpha) {
    struct Case {
        int format;
        int resultFormat;
        uint32_t fill;              // pixel bytes, low byte first
        int maskValue;              // source mask, or -1
        std::vector<uint8_t> want;  // result pixel bytes, then its mask byte if any
    };
    // In the 0x408 row the single value moves to the fourth channel inverted, 255 - 0x40 = 0xBF,
    // and the mask comes out opaque. The 0x020 and 0x220 rows have the same fill: the first drops
    // 0x99 and delivers 0xFF, the second keeps it as alpha.
    const Case cases[] = {
        {0x108, 0x108, 0x80, -1, {0x80}},
        {0x008, 0x220, 0x40, -1, {0x40, 0x40, 0x40, 0xFF}},
        {0x208, 0x218, 0x40, 0x30, {0x40, 0x40, 0x40, 0x30}},
        {0x408, 0x620, 0x40, -1, {0, 0, 0, 0xBF, 0xFF}},
        {0x018, 0x220, 0x302010, -1, {0x10, 0x20, 0x30, 0xFF}},
        {0x020, 0x220, 0x99302010, -1, {0x10, 0x20, 0x30, 0xFF}},
        {0x220, 0x220, 0x99302010, -1, {0x10, 0x20, 0x30, 0x99}},
        {0x218, 0x218, 0x302010, 0x70, {0x10, 0x20, 0x30, 0x70}},
        {0x420, 0x620, 0x40302010, -1, {0x10, 0x20, 0x30, 0x40, 0xFF}},
        {0x620, 0x620, 0x40302010, 0x22, {0x10, 0x20, 0x30, 0x40, 0x22}},
    };
    for (const Case& c : cases) {
        BitmapPtr source = Make(20, 20, c.format);
        const int bytes = source->GetBPP() / 8;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                for (int b = 0; b < bytes; ++b) {
                    // Unpacks the fill from its low end: 0x302010 is stored as 0x10, 0x20, 0x30.
                    source->m_pBuffer[y * source->GetPitch() + x * bytes + b] = static_cast<uint8_t>(c.fill >> (8 * b));
                }
            }
        }
        if (c.maskValue >= 0) {
            std::memset(source->GetAlphaMask()->m_pBuffer, c.maskValue, source->GetAlphaMask()->GetPitch() * 20);
        }
        // Nearest samples copy pixels (a weighted stretch rounds alpha-weighted colour).
        for (const int flags : {KV_STRETCH_QUICK}) {
            CKV_ImageTransformer t;
            // A 3-4-5 turn: both columns have length exactly 20, the size of the source, so the
            // stretch neither resizes nor meets a rounding problem.
            const CKV_AffineMatrix turn(12, 16, -16, 12, 10, 5);
            BitmapPtr result = RunTransformer(*source, turn, flags, t);
            ASSERT_NE(result, nullptr) << Hex(c.format);
            ASSERT_EQ(result->GetFormat(), c.resultFormat) << Hex(c.format);
            // The centre pixel lies well inside the image.
            const int x = result->GetWidth() / 2, y = result->GetHeight() / 2;
            const int rb = result->GetBPP() / 8;
            std::vector<uint8_t> got(result->ScanlineAt(y) + x * rb, result->ScanlineAt(y) + (x + 1) * rb);
            // Alpha held in a separate mask is appended after the pixel bytes, matching the layout
            // of want.
            if (result->GetAlphaMask()) {
                got.push_back(result->GetAlphaMask()->ScanlineAt(y)[x]);
            }
            EXPECT_EQ(got, c.want) << Hex(c.format) << " flags " << flags;
        }
    }
}

// Entries that are not finite or too large to place the image, singular matrices and slivers
// of huge stretched images are refused with nothing made.
TEST(Transformer, RefusesUnusableMatrices) {
    BitmapPtr source = Make(4, 4, 0x018);
    const float inf = INFINITY;
    // The singular entry has determinant 10 * 2 - 1 * 20 = 0, and the product of 1e-30 with itself
    // is too small for a float. The last entry has a determinant near 2700, so it has to be
    // refused for its size and not for being singular.
    const CKV_AffineMatrix matrices[] = {
        CKV_AffineMatrix(NAN, 1, 1, 1, 0, 0),
        CKV_AffineMatrix(10, inf, 1, 10, 0, 0),
        CKV_AffineMatrix(1e30f, 1, 1, 1e30f, 0, 0),
        CKV_AffineMatrix(10, 1, 1, 10, -1e30f, 0),
        CKV_AffineMatrix(10, 1, 20, 2, 0, 0),  // singular
        CKV_AffineMatrix(1e-30f, 0, 0, 1e-30f, 5, 5),
        // Columns all but parallel: a sliver 50 pixels wide of an image 3e7 x 54 in size.
        CKV_AffineMatrix(50, 3e7f, 1e-30f, 54, 0, -97),
    };
    for (const CKV_AffineMatrix& m : matrices) {
        CKV_ImageTransformer t;
        EXPECT_EQ(t.Start(source.get(), &m, 0, CKV_IntRect(0, 0, 100, 100)), 0) << m.a << " " << m.b << " " << m.e;
        // Continue must report that nothing is left after a refused Start, so a caller's loop ends
        // at once, and the storer must hold no bitmap.
        EXPECT_EQ(t.Continue(nullptr), 0);
        EXPECT_EQ(t.m_Storer.GetBitmap(), nullptr);
    }
}

}  // namespace
