/*
 * Checks bitmap stretching at three levels: the weight tables, the pixels that come out, and the
 * job that delivers rows in steps. Most tests build a source, run it through the Stretch helper,
 * which drives Start and Continue into a storer, and compare the resulting rows. The expected
 * values come from hand-computed numbers, from external tools run over files in a scratch folder,
 * or from a second stretch that must agree, such as an unclipped, unpaused or scalar one. The
 * scalar switch is global state, so the helper that uses it sets it back before it asserts.
 */
#include "kvcrt/kv_pause.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_stretch.h"
#include "kvge/kv_dib_convert.h"
#include "kvge/bitmap_rows.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Copies row by row because the bitmap's pitch can be larger than its width. The vector must hold
// width * height bytes.
BitmapPtr Gray(int width, int height, const std::vector<uint8_t>& pixels) {
    BitmapPtr bitmap = Make(width, height, KV_DIB_8bppRgb);
    for (int y = 0; y < height; ++y) {
        std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(y) * width, width, bitmap->m_pBuffer + y * bitmap->GetPitch());
    }
    return bitmap;
}

// A composer that records what it gets, to check the order and count of rows.
class RecordingComposer : public IKV_ScanlineComposer {
public:
    // The returned value is the composer's consent. With m_Accept at 0 the job has to give up
    // before it delivers a row.
    int SetInfo(int width, int height, int format, const uint32_t*) override {
        m_Width = width;
        m_Height = height;
        m_Format = format;
        return m_Accept;
    }
    void ComposeScanline(int row, const uint8_t*, const uint8_t*) override { m_Rows.push_back(row); }

    int m_Accept = 1;
    int m_Width = 0, m_Height = 0, m_Format = 0;
    // Row numbers in the order of delivery, so a repeated, missing or misplaced row shows.
    std::vector<int> m_Rows;
};

// A source over a bitmap that, like a row decoder, stops once before each row it is asked to reach.
class PausingSource : public CKV_DIBSource {
public:
    // Borrows the bitmap's palette and alpha mask and keeps a reference to it, so the bitmap must
    // outlive this source.
    explicit PausingSource(const CKV_DIBitmap& bitmap) : m_Bitmap(bitmap) {
        m_Width = bitmap.m_Width;
        m_Height = bitmap.m_Height;
        m_bpp = bitmap.m_bpp;
        m_AlphaFlag = bitmap.m_AlphaFlag;
        m_Pitch = bitmap.m_Pitch;
        m_pPalette = bitmap.m_pPalette;
        m_pAlphaMask = bitmap.m_pAlphaMask;
    }
    ~PausingSource() override {
        // The borrowed pointers are cleared before the base destructor runs, so the bitmap stays
        // their only owner.
        m_pPalette = nullptr;
        m_pAlphaMask = nullptr;
    }
    const uint8_t* ScanlineAt(int row) const override { return m_Bitmap.ScanlineAt(row); }
    bool SkipToScanline(int row, IKV_PauseCheck* pause) const override {
        // Returning true means not there yet, call again. The row is remembered, so the second
        // request for it passes and the job moves on; without that a pause check that keeps saying
        // yes would hold it at one row for good.
        if (row != m_PausedAt && pause && pause->ShouldPause()) {
            m_PausedAt = row;
            ++m_Pauses;
            return true;
        }
        return false;
    }
    void DownSampleScanline(int row, uint8_t* dest, int destBpp, int destWidth, bool flipX, int clipLeft,
                            int clipWidth) const override {
        m_Bitmap.DownSampleScanline(row, dest, destBpp, destWidth, flipX, clipLeft, clipWidth);
    }

    const CKV_DIBitmap& m_Bitmap;
    // Mutable because SkipToScanline is const. The value survives from one stretch over this
    // source to the next.
    mutable int m_PausedAt = -1;
    mutable int m_Pauses = 0;
};

// Runs a stretch to the end into a storer; null when nothing was stored.
BitmapPtr Stretch(const CKV_DIBSource& source, int width, int height, const CKV_IntRect& clip, int flags,
                  IKV_PauseCheck* pause = nullptr, int* continues = nullptr) {
    CKV_BitmapStorer storer;
    CKV_BitmapStretchJob job;
    int calls = 0;
    // A nonzero Start means that work is left for Continue. Zero means either finished or refused,
    // and only the storer's content tells which.
    if (job.Start(&storer, &source, width, height, clip, flags)) {
        // Continue returns nonzero when it stopped at a pause, so the count is the number of
        // interruptions and leaves out the last call, which finishes.
        while (job.Continue(pause)) {
            ++calls;
        }
    }
    if (continues) {
        *continues = calls;
    }
    // Detach hands the bitmap over, so it outlives the storer.
    return BitmapPtr(storer.Detach());
}

BitmapPtr Stretch(const CKV_DIBSource& source, int width, int height, int flags) {
    // A negative size asks for a mirrored result, but the clip is always given in positive
    // coordinates of the result.
    return Stretch(source, width, height, CKV_IntRect(0, 0, std::abs(width), std::abs(height)), flags);
}

std::vector<int> Table(const CKV_StretchWeights& weights, int dmin, int dmax) {
    std::vector<int> out;
    for (int x = dmin; x < dmax; ++x) {
        const int* e = weights.Entry(x);
        // An entry is the first source index, the last one, and then one weight for each index
        // between them, both included: sources 4 to 6 make 2 + 3 = 5 numbers.
        out.insert(out.end(), e, e + 2 + (e[1] - e[0] + 1));
    }
    return out;
}

// A scratch folder for oracle files, removed at the end.
struct Scratch {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    Scratch() : dir(fs::temp_directory_path() / ("kv_stretch_" + std::to_string(getpid()))) {
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    // A file that is missing reads as an empty vector; the comparison then fails on its size.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // another program reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void RunOracle(const std::string& jobs) {
    const std::string script = KV_TestSourceDir() + "/tests/kvge/stretch_oracle.py";
    // The assertion leaves only this helper. The caller goes on and then fails on the missing
    // output.
    ASSERT_EQ(std::system((KV_TestPython() + " " + script + " " + jobs).c_str()), 0);
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // A size mismatch is recorded as a failure, and the loop keeps to the shorter length so that
    // it does not read past an end.
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // Bytes are promoted to int before the subtraction, so a negative difference does not
        // wrap.
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(rng());
    }
    return out;
}

}  // namespace

// ---- Weight tables -----------------------------------------------------------------------------

TEST(StretchWeights, BicubicTableFollowsTheKernel) {
    // The index is the distance in 256ths of a pixel and the value is the kernel in 256ths, so
    // index 128 is 0.625 * 256 = 160.
    EXPECT_EQ(KV_BicubicTable[0], 256);
    EXPECT_EQ(KV_BicubicTable[128], 160);  // k(0.5) = 0.625
    EXPECT_EQ(KV_BicubicTable[256], 0);
    EXPECT_EQ(KV_BicubicTable[257], 0);
    EXPECT_EQ(KV_BicubicTable[384], -31);  // k(1.5) = -0.125, truncated toward zero
    EXPECT_EQ(KV_BicubicTable[512], 0);
    // Close to distance 2 the kernel is too small to show in 256ths.
    for (int i = 492; i < 512; ++i) {
        EXPECT_EQ(KV_BicubicTable[static_cast<size_t>(i)], 0) << i;
    }
    // The four taps of a fraction carry a gain of 257 or 258 in 256.
    for (int e = 1; e < 256; ++e) {
        const size_t u = static_cast<size_t>(e);
        // The taps lie at distances 1 + f, f, 1 - f and 2 - f. For e = 128 that is -31 + 160 + 160
        // - 31 = 258. A flat area can thus come out slightly brighter, which the bicubic
        // tolerances further down allow for.
        const int sum =
            KV_BicubicTable[256 + u] + KV_BicubicTable[u] + KV_BicubicTable[256 - u] + KV_BicubicTable[512 - u];
        EXPECT_TRUE(sum == 257 || sum == 258) << e << ": " << sum;
    }
}

TEST(StretchWeights, HalvingAveragesPairs) {
    CKV_StretchWeights weights;
    // The arguments are the destination length and its range, then the source length and its
    // range, then the flags; the ends of the ranges are exclusive.
    ASSERT_TRUE(weights.Calculate(50, 0, 50, 100, 0, 100, 0));
    for (int x = 0; x < 50; ++x) {
        const int* e = weights.Entry(x);
        ASSERT_EQ(e[0], 2 * x);
        ASSERT_EQ(e[1], 2 * x + 1);
        // Weights are 16.16 fixed point, so a half is 32768 and the pair adds up to exactly 65536.
        EXPECT_EQ(e[2], 32768);
        EXPECT_EQ(e[3], 32768);
    }
}

TEST(StretchWeights, RefusesWhatCannotBeBuilt) {
    CKV_StretchWeights weights;
    // A destination of length 0, an empty destination range and an empty source range, in this
    // order.
    EXPECT_FALSE(weights.Calculate(0, 0, 1, 10, 0, 10, 0));
    EXPECT_FALSE(weights.Calculate(10, 5, 5, 10, 0, 10, 0));
    EXPECT_FALSE(weights.Calculate(10, 0, 10, 10, 4, 4, 0));
    // An extreme shrink would need entries beyond any allocation.
    EXPECT_FALSE(weights.Calculate(1, 0, 1, 2147483647, 0, 2147483647, 0));
    EXPECT_FALSE(weights.Calculate(2, 0, 2, 2000000000, 0, 2000000000, 0));
    // A refusal must not leave a table behind that a caller could take for a valid one.
    EXPECT_EQ(weights.m_pWeightTables, nullptr);
}

TEST(StretchWeights, MatchNumpyTranscription) {
    struct Case {
        int dl, dmin, dmax, sl, smin, smax, flags;
    };
    std::vector<Case> cases;
    // Three flag values, 13 ratios and four variants of each give 156 tables, all checked with one
    // run of the script.
    for (int flags : {0, KV_STRETCH_BILINEAR, KV_STRETCH_BICUBIC}) {
        for (auto [sl, dl] : {std::pair{100, 50}, {100, 30}, {97, 13}, {64, 48}, {7, 3}, {3, 7}, {2, 4}, {2, 8},
                              {10, 33}, {13, 97}, {1, 5}, {1000, 999}, {5, 1}}) {
            cases.push_back({dl, 0, dl, sl, 0, sl, flags});
            // A negative length mirrors, while the destination range stays positive.
            cases.push_back({-dl, 0, dl, sl, 0, sl, flags});
            // Clipped destinations with taps limited to part of the source.
            const int dmin = dl / 4, dmax = std::max(dmin + 1, dl - dl / 3);
            // The max keeps at least one source pixel when sl is small: sl = 1 gives the range 0
            // to 1, sl = 100 gives 20 to 75.
            const int smin = sl / 5, smax = std::max(smin + 1, sl - sl / 4);
            cases.push_back({dl, dmin, dmax, sl, smin, smax, flags});
            cases.push_back({-dl, dmin, dmax, sl, smin, smax, flags});
        }
    }
    Scratch scratch;
    std::ofstream jobs(scratch.Path("jobs.txt"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        jobs << "weights " << scratch.Path("w" + std::to_string(i)) << " " << c.dl << " " << c.dmin << " " << c.dmax
             << " " << c.sl << " " << c.smin << " " << c.smax << " " << c.flags << "\n";
    }
    // The job file has to be closed, and so written out, before the script opens it.
    jobs.close();
    RunOracle(scratch.Path("jobs.txt"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "dl " << c.dl << " [" << c.dmin << "," << c.dmax << ") sl " << c.sl
                                          << " [" << c.smin << "," << c.smax << ") flags " << c.flags);
        CKV_StretchWeights weights;
        ASSERT_TRUE(weights.Calculate(c.dl, c.dmin, c.dmax, c.sl, c.smin, c.smax, c.flags));
        std::vector<uint8_t> bytes = ReadFile(scratch.Path("w" + std::to_string(i)));
        // The script writes 32-bit integers in the layout that Table produces, so whole tables are
        // compared at once, ranges as well as weights.
        std::vector<int> expected(bytes.size() / 4);
        std::memcpy(expected.data(), bytes.data(), bytes.size());
        EXPECT_EQ(Table(weights, c.dmin, c.dmax), expected);
    }
}

// ---- Choice of weights ---------------------------------------------------------------------------

TEST(Stretch, SmallEnlargementsAreSmoothedLargeOnesKeepPixels) {
    BitmapPtr source = Gray(2, 2, {0, 255, 255, 0});
    // 4 x 4 is four times the source's area and is smoothed without being asked; 8 x 8 below is
    // sixteen times and keeps hard pixels.
    BitmapPtr smooth = Stretch(*source, 4, 4, 0);
    BitmapPtr bilinear = Stretch(*source, 4, 4, KV_STRETCH_BILINEAR);
    ASSERT_TRUE(smooth && bilinear);
    EXPECT_EQ(Rows(*smooth), Rows(*bilinear));
    // The centre of pixel 1 lies at 1.5 / 2 - 0.5 = 0.25 in the source, and 0.25 * 255 = 63.75.
    EXPECT_EQ(smooth->ScanlineAt(0)[1], 63);  // a quarter of the way to the neighbour, truncated

    BitmapPtr hard = Stretch(*source, 8, 8, 0);
    ASSERT_TRUE(hard);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Each source pixel becomes a block of 4 x 4, and exactly one of the two comparisons
            // holds in the white blocks.
            ASSERT_EQ(hard->ScanlineAt(y)[x], ((x < 4) != (y < 4)) ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(Stretch, BicubicStaysInRangeAndKeepsFlatRegions) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            pixels.push_back(x < 4 ? 0 : 255);
        }
    }
    BitmapPtr source = Gray(8, 6, pixels);
    BitmapPtr result = Stretch(*source, 37, 29, KV_STRETCH_BICUBIC);
    ASSERT_TRUE(result);
    bool overshootClamped = false;
    for (int y = 0; y < 29; ++y) {
        const uint8_t* row = result->ScanlineAt(y);
        // The flat parts, away from the edge taps, stay within one level of the source.
        for (int x = 0; x < 8; ++x) {
            // Pixel 7 lies at 7.5 * 8 / 37 - 0.5, about 1.1, so its four taps are columns 0 to 3,
            // all black. The right end mirrors this.
            EXPECT_LE(row[x], 1) << x << "," << y;
            EXPECT_GE(row[36 - x], 254) << x << "," << y;
        }
        // The taps add up to more than the whole, so a white area can exceed 255 before it is
        // stored. A missing clamp would wrap to a dark value here.
        overshootClamped |= row[36] == 255;
    }
    EXPECT_TRUE(overshootClamped);
}

// ---- Oracles -------------------------------------------------------------------------------------

TEST(StretchOracle, AreaShrinkAgainstImageMagickScale) {
    Scratch scratch;
    struct Case {
        int sw, sh, dw, dh, tolerance;
    };
    // ImageMagick truncates the exact mean, as the 16.16 sums do; the rounded weights of a ratio
    // such as 10/3 can sum a little below the whole and miss a mean that is an integer by one. Over
    // both passes the intermediate row is kept in 8 bits here and at higher precision there.
    const Case cases[] = {{100, 1, 50, 1, 0},  {100, 1, 30, 1, 1},  {97, 1, 13, 1, 0},    {64, 1, 48, 1, 0},
                          {255, 1, 7, 1, 0},   {60, 40, 20, 10, 1}, {97, 61, 13, 17, 1}, {64, 64, 48, 27, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        // The seed depends on the sizes, so the cases get different pixels and a failing one can
        // be repeated by itself.
        const std::vector<uint8_t> pixels = RandomBytes(static_cast<size_t>(c.sw) * c.sh, static_cast<uint32_t>(c.sw * 7 + c.dw));
        WriteFile(scratch.Path("in.gray"), pixels);
        // The exclamation mark makes the tool take the size literally instead of keeping the
        // aspect ratio. Raw gray files have no header, so the input size has to be given as well.
        const std::string command = "/usr/bin/convert -size " + std::to_string(c.sw) + "x" + std::to_string(c.sh) +
                                    " -depth 8 gray:" + scratch.Path("in.gray") + " -scale " + std::to_string(c.dw) +
                                    "x" + std::to_string(c.dh) + "! -depth 8 gray:" + scratch.Path("out.gray");
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The temporary source lives until the end of this statement, which is long enough because
        // Stretch finishes before it returns.
        BitmapPtr result = Stretch(*Gray(c.sw, c.sh, pixels), c.dw, c.dh, 0);
        ASSERT_TRUE(result);
        EXPECT_LE(MaxDifference(Rows(*result), ReadFile(scratch.Path("out.gray"))), c.tolerance);
    }
}

TEST(StretchOracle, EnlargeAgainstPillow) {
    Scratch scratch;
    struct Case {
        // Flags 0 leave the choice to the stretcher: 16 x 12 to 40 x 30 is 6.25 times the area and
        // is compared with bilinear, while 10 to 80 is exactly 8 times and is compared with
        // nearest.
        int sw, sh, dw, dh, flags;
        const char* filter;
        int tolerance;
    };
    // Bilinear within one level in a row and two over both passes; nearest (8 times the area or
    // more, chosen without flags) exactly in a row.
    const Case cases[] = {{10, 1, 33, 1, KV_STRETCH_BILINEAR, "bilinear", 1},
                          {7, 1, 16, 1, KV_STRETCH_BILINEAR, "bilinear", 1},
                          {13, 1, 97, 1, KV_STRETCH_BILINEAR, "bilinear", 1},
                          {9, 7, 31, 22, KV_STRETCH_BILINEAR, "bilinear", 2},
                          {16, 12, 40, 30, 0, "bilinear", 2},
                          {10, 1, 80, 1, 0, "nearest", 0},
                          {7, 1, 61, 1, 0, "nearest", 0}};
    std::ofstream jobs(scratch.Path("jobs.txt"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The input is written to a file and read back later, so both sides work on the same
        // bytes.
        WriteFile(scratch.Path("in" + std::to_string(i)), RandomBytes(static_cast<size_t>(c.sw) * c.sh, static_cast<uint32_t>(i)));
        jobs << "pillow " << scratch.Path("out" + std::to_string(i)) << " " << scratch.Path("in" + std::to_string(i)) << " "
             << c.filter << " " << c.sw << " " << c.sh << " " << c.dw << " " << c.dh << "\n";
    }
    jobs.close();
    // One run of the script handles all the cases; the results are compared in a second loop.
    RunOracle(scratch.Path("jobs.txt"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " " << c.filter);
        BitmapPtr result = Stretch(*Gray(c.sw, c.sh, ReadFile(scratch.Path("in" + std::to_string(i)))), c.dw, c.dh, c.flags);
        ASSERT_TRUE(result);
        EXPECT_LE(MaxDifference(Rows(*result), ReadFile(scratch.Path("out" + std::to_string(i)))), c.tolerance);
    }
}

// ---- Transfer kinds ----------------------------------------------------------------------------

namespace {

struct KindCase {
    // The low byte is the number of bits per pixel. Above it 0x100 marks a mask, 0x200 alpha and
    // 0x400 CMYK.
    int format;
    bool palette;
    // Format of the result: 1-bit sources become 8-bit, and 8-bit sources with a palette become
    // three or four colour bytes, since indices cannot be averaged.
    int output;
    std::vector<int> color;  // the uniform source's colour bytes in output order
};

// In B, G, R order this entry gives the bytes 99, 66, 33 expected below.
const uint32_t kRgbEntry = 0xFF336699;
// CMYK entries are read from the top byte down, giving 10, 20, 30, 40.
const uint32_t kCmykEntry = 0x10203040;

// For 0x220 only the three colour bytes are listed, as its alpha is checked separately. The pause
// test picks entry 15 by number, so a new row must go at the end.
const KindCase kKinds[] = {
    {0x001, false, 0x008, {255}},
    {0x001, true, 0x008, {255}},
    {0x101, false, 0x108, {255}},
    {0x401, true, 0x408, {255}},
    {0x008, false, 0x008, {200}},
    {0x008, true, 0x018, {0x99, 0x66, 0x33}},
    {0x108, false, 0x108, {200}},
    {0x208, false, 0x208, {200}},
    {0x208, true, 0x218, {0x99, 0x66, 0x33}},
    {0x408, false, 0x408, {200}},
    {0x408, true, 0x420, {0x10, 0x20, 0x30, 0x40}},
    {0x608, false, 0x608, {200}},
    {0x608, true, 0x620, {0x10, 0x20, 0x30, 0x40}},
    {0x018, false, 0x018, {10, 100, 200}},
    {0x020, false, 0x020, {10, 100, 200, 255}},
    {0x218, false, 0x218, {10, 100, 200}},
    {0x220, false, 0x220, {10, 100, 200}},
    {0x420, false, 0x420, {10, 100, 200, 250}},
    {0x620, false, 0x620, {10, 100, 200, 250}},
};

// A source of the case's format, uniform (every pixel the case's colour, alpha 128) or random.
BitmapPtr KindSource(const KindCase& c, int width, int height, bool uniform, uint32_t seed) {
    BitmapPtr bitmap = Make(width, height, c.format);
    std::vector<uint32_t> palette(256, 0);
    if (c.palette && (c.format & 0xFF) == 1) {
        // The entries are opaque red and blue, or for CMYK full black ink and full cyan.
        palette[0] = (c.format & 0x400) ? 0x000000FF : 0xFFFF0000;
        palette[1] = (c.format & 0x400) ? 0xFF000000 : 0xFF0000FF;
        bitmap->SetPalette(palette.data(), 2);
    } else if (c.palette) {
        std::mt19937 rng(seed);
        for (uint32_t& entry : palette) {
            entry = rng();
        }
        // Set after the random fill, because a uniform 8-bit source consists of index 200
        // throughout. The other entries are noise, so a wrong lookup shows.
        palette[200] = (c.format & 0x400) ? kCmykEntry : kRgbEntry;
        bitmap->SetPalette(palette.data(), 256);
    }
    const std::vector<uint8_t> noise = RandomBytes(static_cast<size_t>(bitmap->GetPitch()) * height, seed);
    // Holds bits per pixel despite its name; it is divided by 8 where a byte count is needed.
    const int bytes = c.format & 0xFF;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->m_pBuffer + y * bitmap->GetPitch();
        for (uint32_t i = 0; i < bitmap->GetPitch(); ++i) {
            if (!uniform) {
                row[i] = noise[y * bitmap->GetPitch() + i];
            } else if (bytes == 1) {
                row[i] = 0xFF;
            } else if (bytes == 8) {
                row[i] = 200;
            } else {
                // The fourth byte is alpha 128 for 0x220, 255 for 0x020 and the black ink 250 for
                // CMYK. Three-byte formats do not reach it.
                const uint8_t pixel[4] = {10, 100, 200, static_cast<uint8_t>(c.format == 0x220 ? 128 : c.format == 0x020 ? 255 : 250)};
                // The pattern restarts with each row, so pixels stay aligned even if the pitch is
                // no multiple of the pixel size.
                row[i] = pixel[i % static_cast<uint32_t>(bytes / 8)];
            }
        }
    }
    if (CKV_DIBitmap* mask = bitmap->m_pAlphaMask) {
        // A different seed keeps the alpha noise from being a copy of the colour noise, which
        // could hide a mix-up of the two.
        const std::vector<uint8_t> alpha = RandomBytes(static_cast<size_t>(mask->GetPitch()) * height, seed + 1);
        for (uint32_t i = 0; i < mask->GetPitch() * static_cast<uint32_t>(height); ++i) {
            mask->m_pBuffer[i] = uniform ? 128 : alpha[i];
        }
    }
    return bitmap;
}

}  // namespace

TEST(StretchKinds, EveryFormatSizeAndFlag) {
    // From a source of 9 x 7 these are a shrink, an enlargement of about 6 times the area that is
    // still smoothed, and one of about 76 times.
    const std::pair<int, int> sizes[] = {{4, 3}, {23, 17}, {80, 60}};
    const int flagSets[] = {0, KV_STRETCH_BILINEAR, KV_STRETCH_BICUBIC, KV_STRETCH_QUICK};
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(Hex(c.format) + (c.palette ? " with palette" : ""));
        BitmapPtr uniform = KindSource(c, 9, 7, true, 1);
        BitmapPtr noisy = KindSource(c, 9, 7, false, static_cast<uint32_t>(c.format));
        EXPECT_EQ(uniform->StretchOutputFormat(), c.output);
        // Colour with alpha is weighted by it and divided again afterwards, which adds a rounding
        // and so a level of tolerance.
        const bool alphaKind = (c.output & 0x200) != 0;
        const int colorBytes = static_cast<int>(c.color.size());
        for (int flags : flagSets) {
            // Bicubic taps carry a gain of up to 258/256 in each pass.
            const int tolerance = alphaKind || flags == KV_STRETCH_BICUBIC ? 2 : 1;
            for (auto [w, h] : sizes) {
                // Bit 0 mirrors horizontally and bit 1 vertically.
                for (int mirror = 0; mirror < 4; ++mirror) {
                    const int dw = (mirror & 1) ? -w : w, dh = (mirror & 2) ? -h : h;
                    SCOPED_TRACE(::testing::Message() << "flags " << flags << " size " << dw << "x" << dh);
                    // A uniform source stays uniform: colour, and alpha where it has one.
                    BitmapPtr flat = Stretch(*uniform, dw, dh, flags);
                    ASSERT_TRUE(flat);
                    ASSERT_EQ(flat->GetFormat(), c.output);
                    ASSERT_EQ(flat->GetWidth(), w);
                    ASSERT_EQ(flat->GetHeight(), h);
                    const int bpp = flat->GetBPP() / 8;
                    for (int y = 0; y < h; ++y) {
                        const uint8_t* row = flat->ScanlineAt(y);
                        for (int x = 0; x < w; ++x) {
                            for (int b = 0; b < colorBytes; ++b) {
                                ASSERT_NEAR(row[x * bpp + b], c.color[static_cast<size_t>(b)], tolerance) << x << "," << y << " byte " << b;
                            }
                            // 0x220 keeps its alpha in the pixel; the other alpha formats have it
                            // in a separate mask, which is checked next.
                            if (c.output == 0x220) {
                                ASSERT_NEAR(row[x * 4 + 3], 128, tolerance);
                            }
                            if (flat->GetAlphaMask()) {
                                ASSERT_NEAR(flat->GetAlphaMask()->ScanlineAt(y)[x], 128, tolerance);
                            }
                        }
                    }
                    // A clip shows exactly the pixels of the unclipped stretch.
                    BitmapPtr full = Stretch(*noisy, dw, dh, flags);
                    ASSERT_TRUE(full);
                    for (const CKV_IntRect& clip : {CKV_IntRect(0, 0, (w + 1) / 2, h), CKV_IntRect(w / 3, h / 2, w, h),
                                                    CKV_IntRect(w - 1, 0, w, h), CKV_IntRect(1, 1, w - 1, h - 1)}) {
                        SCOPED_TRACE(::testing::Message() << "clip " << clip.left << "," << clip.top << "," << clip.right << "," << clip.bottom);
                        // Compared without tolerance: a clip may limit the work done, but it must
                        // not shift the weights or the rounding of the pixels that remain.
                        BitmapPtr part = Stretch(*noisy, dw, dh, clip, flags);
                        ASSERT_TRUE(part);
                        BitmapPtr expected(full->CopyRegion(&clip));
                        ASSERT_TRUE(expected);
                        EXPECT_EQ(RowsAndMask(*part), RowsAndMask(*expected));
                    }
                    // The weighted paths mirror (within a level: the weights are rounded independently).
                    if (!(flags & KV_STRETCH_QUICK) && mirror) {
                        // The mirrored stretch is compared with an upright one that is mirrored
                        // afterwards. Without a mirror both would be the same call, so that case
                        // is left out.
                        BitmapPtr upright = Stretch(*noisy, w, h, flags);
                        BitmapPtr mirrored(upright->MirrorCopy(mirror & 1, mirror & 2));
                        EXPECT_LE(MaxDifference(RowsAndMask(*full), RowsAndMask(*mirrored)), 1);
                    }
                }
            }
        }
    }
}

namespace {

// The stretch with the scalar kernels and with the wide ones gives the same bytes.
void ExpectWideAsScalar(const CKV_DIBSource& source, int width, int height, const CKV_IntRect& clip, int flags) {
    KV_SetScalarConversion(true);
    BitmapPtr scalar = Stretch(source, width, height, clip, flags);
    // The switch is global, so it goes back before the assertions; a failure can then not leave
    // later tests on the scalar kernels.
    KV_SetScalarConversion(false);
    BitmapPtr wide = Stretch(source, width, height, clip, flags);
    ASSERT_TRUE(scalar && wide);
    ASSERT_EQ(RowsAndMask(*wide), RowsAndMask(*scalar));
}

}  // namespace

// The wide kernels give the scalar bytes: every kind, shrinks whose weights fit 16 bits and ones
// that do not (exact halving gives 32768), enlargements, mirrors and clips, odd and even widths.
TEST(StretchKinds, WideKernelsGiveTheScalarBytes) {
    // From widths 96 and 97 these include exact halving to 48, whose weight 32768 is one above the
    // largest signed 16-bit value, and quartering to 24, whose weight 16384 fits.
    const std::pair<int, int> sizes[] = {{24, 15}, {-24, 15}, {48, -30}, {13, 9}, {200, 130}, {-31, -140}};
    const int flagSets[] = {0, KV_STRETCH_BILINEAR, KV_STRETCH_BICUBIC};
    for (const KindCase& c : kKinds) {
        // Nearly the same ratios with an even and an odd source width, so that both kinds of row
        // end are met.
        for (int width : {96, 97}) {
            BitmapPtr source = KindSource(c, width, 61, false, static_cast<uint32_t>(c.format + width));
            for (int flags : flagSets) {
                for (auto [w, h] : sizes) {
                    SCOPED_TRACE(::testing::Message() << Hex(c.format) << (c.palette ? " with palette " : " ") << width
                                                      << " flags " << flags << " size " << w << "x" << h);
                    const int aw = std::abs(w), ah = std::abs(h);
                    for (const CKV_IntRect& clip : {CKV_IntRect(0, 0, aw, ah), CKV_IntRect(aw / 3, 1, aw - 1, ah)}) {
                        // An assertion in the helper ends only the helper, so this wrapper is
                        // needed to stop the test at the first mismatch instead of repeating it
                        // for every combination.
                        ASSERT_NO_FATAL_FAILURE(ExpectWideAsScalar(*source, w, h, clip, flags));
                    }
                }
            }
        }
    }
}

// The same over random sizes: row ends of every width modulo four, taps in one group and in
// several, shrinks of up to 40 times, mirrors and clips at either edge.
TEST(StretchKinds, WideKernelsGiveTheScalarBytesAtRandomSizes) {
    std::mt19937 rng(26);
    // Both ends are included. The standard leaves the algorithm of the distribution open, so
    // another library can draw other sizes from the same seed.
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int flagSets[] = {0, KV_STRETCH_BILINEAR, KV_STRETCH_BICUBIC};
    for (const KindCase& c : kKinds) {
        for (int round = 0; round < 12; ++round) {
            const int sw = pick(1, 400), sh = pick(1, 40);
            // At least one pixel wide, and mirrored in about one case of four. The small offset
            // moves the ratio away from whole numbers.
            const int dw = std::max(1, sw / pick(1, 40) + pick(-1, 3)) * (pick(0, 3) ? 1 : -1);
            const int dh = std::max(1, sh / pick(1, 8) + pick(0, 2)) * (pick(0, 3) ? 1 : -1);
            const int aw = std::abs(dw), ah = std::abs(dh);
            // left is at most aw - 1, so the right edge picked from left + 1 upwards always gives
            // a clip that is not empty; the same holds for top and bottom.
            const int left = pick(0, aw - 1), top = pick(0, ah - 1);
            const CKV_IntRect clip(pick(0, 1) ? 0 : left, pick(0, 1) ? 0 : top, pick(0, 1) ? aw : pick(left + 1, aw),
                                   pick(0, 1) ? ah : pick(top + 1, ah));
            const int flags = flagSets[pick(0, 2)];
            SCOPED_TRACE(::testing::Message() << Hex(c.format) << (c.palette ? " with palette " : " ") << sw << "x" << sh
                                              << " to " << dw << "x" << dh << " clip " << clip.left << "," << clip.top
                                              << "," << clip.right << "," << clip.bottom << " flags " << flags);
            BitmapPtr source = KindSource(c, sw, sh, false, static_cast<uint32_t>(rng()));
            ASSERT_NO_FATAL_FAILURE(ExpectWideAsScalar(*source, dw, dh, clip, flags));
        }
    }
}

// The same where the weights are multiples of a power of two, which the wide kernels sum in
// narrower lanes: shrinks by 2, 4, 8 and 16 and bilinear enlargements by 2 and 4 along either
// axis or both, mirrored, clipped, beside ratios that are not powers of two.
TEST(StretchKinds, WideKernelsGiveTheScalarBytesAtPowerOfTwoRatios) {
    struct Ratio {
        int sw, sh, dw, dh, flags;
    };
    // Shrinking by 4 gives weights of 65536 / 4 = 16384 and by 16 of 4096, all powers of two.
    // Entries such as 264 to 97 or 40 to 13 put an uneven ratio on one axis while the other keeps
    // its power of two.
    const Ratio ratios[] = {
        {256, 64, 64, 16, 0},   {256, 64, 128, 32, 0}, {256, 64, 32, 8, 0},    {256, 64, 16, 4, 0},
        {256, 64, -64, 16, 0},  {256, 64, 64, -16, 0}, {264, 40, 66, 10, 0},   {264, 40, 33, 5, 0},
        {264, 40, 66, 13, 0},   {264, 40, 97, 10, 0},  {100, 40, 50, 20, 0},   {101, 41, 25, 10, 0},
        {50, 20, 100, 40, KV_STRETCH_BILINEAR},        {50, 20, 200, 80, KV_STRETCH_BILINEAR},
        {64, 16, -256, 64, KV_STRETCH_BILINEAR},       {64, 16, 128, 16, KV_STRETCH_BILINEAR},
    };
    for (const KindCase& c : kKinds) {
        for (const Ratio& r : ratios) {
            SCOPED_TRACE(::testing::Message() << Hex(c.format) << (c.palette ? " with palette " : " ") << r.sw << "x"
                                              << r.sh << " to " << r.dw << "x" << r.dh << " flags " << r.flags);
            BitmapPtr source = KindSource(c, r.sw, r.sh, false, static_cast<uint32_t>(c.format + r.sw + r.dw));
            const int aw = std::abs(r.dw), ah = std::abs(r.dh);
            for (const CKV_IntRect& clip : {CKV_IntRect(0, 0, aw, ah), CKV_IntRect(aw / 3, 1, aw - 1, ah)}) {
                ASSERT_NO_FATAL_FAILURE(ExpectWideAsScalar(*source, r.dw, r.dh, clip, r.flags));
            }
        }
    }
}

// The wide un-weighting of alpha-weighted pixels divides exactly: colour equal to the alpha, alphas
// of 0, 1 and 255 and random ones beside random colour, over vertical sums of 1 to 12 rows at
// weights in and out of 16 bits, with and without the horizontal kernel before it.
TEST(StretchKinds, WideUnweightingGivesTheScalarBytes) {
    std::mt19937 rng(104);
    // 2051 is 4 * 512 + 3, so a kernel that takes pixels in groups is left with a remainder at the
    // end of the row.
    BitmapPtr source = Make(2051, 24, KV_DIB_Argb);
    const uint8_t alphas[] = {0, 1, 2, 3, 127, 128, 254, 255};
    for (int y = 0; y < 24; ++y) {
        uint8_t* row = source->m_pBuffer + y * source->GetPitch();
        for (int x = 0; x < 2051; ++x) {
            // About two thirds of the alphas come from the list of edge values and the rest are
            // random.
            const uint8_t alpha = rng() % 3 ? alphas[rng() % 8] : static_cast<uint8_t>(rng());
            const uint8_t colour = rng() % 2 ? alpha : static_cast<uint8_t>(rng());
            for (int c = 0; c < 3; ++c) {
                // Channels equal to the alpha, above it and below it occur side by side in one
                // pixel, so a kernel cannot rely on colour being at most alpha.
                row[x * 4 + c] = rng() % 2 ? colour : static_cast<uint8_t>(rng());
            }
            row[x * 4 + 3] = alpha;
        }
    }
    for (int width : {2051, 513, -1025}) {
        // The height sets how many rows are summed: 12 averages two rows at weight 32768, which
        // does not fit 16 bits, and 2 averages twelve rows at about 5461, which does. 48 enlarges
        // instead.
        for (int height : {24, 23, 12, 7, 5, 3, 2, 1, 48}) {
            for (int flags : {0, KV_STRETCH_BILINEAR, KV_STRETCH_BICUBIC}) {
                SCOPED_TRACE(::testing::Message() << width << "x" << height << " flags " << flags);
                ASSERT_NO_FATAL_FAILURE(ExpectWideAsScalar(*source, width, height,
                                                           CKV_IntRect(0, 0, std::abs(width), height), flags));
            }
        }
    }
}

TEST(StretchKinds, OneBitPaletteBecomesARamp) {
    KindCase c{0x001, true, 0x008, {255}};
    BitmapPtr source = KindSource(c, 9, 7, true, 1);
    BitmapPtr result = Stretch(*source, 5, 4, 0);
    ASSERT_TRUE(result && result->GetPalette());
    // The stretched pixel is the share of one bits from 0 to 255, so the new palette has to run
    // from the old entry 0 to the old entry 1.
    EXPECT_EQ(result->GetPalette()[0], 0xFFFF0000u);
    // At 128 of 255 the red has fallen to 127 and the blue has risen to 128.
    EXPECT_EQ(result->GetPalette()[128], 0xFF7F0080u);
    EXPECT_EQ(result->GetPalette()[255], 0xFF0000FFu);
    // A 1-bit mask has no palette to ramp.
    BitmapPtr mask = Stretch(*KindSource({0x101, false, 0x108, {255}}, 9, 7, true, 1), 5, 4, 0);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->GetPalette(), nullptr);
}

TEST(StretchKinds, TransparencyDoesNotDarkenColour) {
    for (int flags : {0, KV_STRETCH_BILINEAR, KV_STRETCH_BICUBIC}) {
        SCOPED_TRACE(flags);
        // Half-transparent red beside clear black stays red wherever anything shows.
        BitmapPtr argb = Make(8, 2, KV_DIB_Argb);
        // Clears the whole bitmap first, so the right half is black with alpha 0 and only the left
        // half is filled in below.
        std::fill_n(argb->m_pBuffer, argb->GetPitch() * 2, 0);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                uint8_t* p = argb->m_pBuffer + y * argb->GetPitch() + x * 4;
                p[2] = 255;
                p[3] = 128;
            }
        }
        for (auto [w, h] : {std::pair{5, 1}, {13, 3}, {3, 2}}) {
            BitmapPtr result = Stretch(*argb, w, h, flags);
            ASSERT_TRUE(result);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = result->ScanlineAt(y) + x * 4;
                    if (p[3]) {
                        EXPECT_EQ(p[0], 0) << x;
                        EXPECT_EQ(p[1], 0) << x;
                        // A plain average across the border would mix red with black and darken
                        // it. Weighting by alpha lets clear pixels add nothing; one level is
                        // allowed for rounding.
                        EXPECT_GE(p[2], 254) << x;
                    } else {
                        // With alpha 0 there is nothing to divide by, and the colour must come out
                        // as 0.
                        EXPECT_EQ(p[2], 0) << "colour of a clear pixel " << x;
                    }
                }
            }
        }
        // Gray 200 at half alpha stays 200, not 100.
        BitmapPtr gray = Make(6, 4, KV_DIB_8bppRgba);
        // Colour and alpha are separate planes here, so the weighting has to fetch the alpha from
        // the mask.
        std::fill_n(gray->m_pBuffer, gray->GetPitch() * 4, 200);
        std::fill_n(gray->m_pAlphaMask->m_pBuffer, gray->m_pAlphaMask->GetPitch() * 4, 128);
        BitmapPtr result = Stretch(*gray, 4, 3, flags);
        ASSERT_TRUE(result);
        for (uint8_t value : Rows(*result)) {
            EXPECT_NEAR(value, 200, 1);
        }
        for (uint8_t value : Rows(*result->GetAlphaMask())) {
            EXPECT_NEAR(value, 128, 1);
        }
    }
}

// ---- Refusals, resuming, pauses --------------------------------------------------------------

TEST(StretchJob, RefusalsDeliverNothing) {
    BitmapPtr source = Gray(4, 4, std::vector<uint8_t>(16, 9));
    // The cases are zero sizes, sizes whose negation overflows an int, an empty and an inverted
    // clip, a composer that declines, and clips too large to serve.
    struct Case {
        int w, h;
        CKV_IntRect clip;
        int accept;
    };
    const Case cases[] = {
        {0, 4, CKV_IntRect(0, 0, 1, 4), 1},         {4, 0, CKV_IntRect(0, 0, 4, 1), 1},
        {INT_MIN, 4, CKV_IntRect(0, 0, 4, 4), 1},   {4, INT_MIN, CKV_IntRect(0, 0, 4, 4), 1},
        {4, 4, CKV_IntRect(2, 0, 2, 4), 1},         {4, 4, CKV_IntRect(0, 3, 4, 1), 1},
        {4, 4, CKV_IntRect(0, 0, 4, 4), 0},         {4, 4, CKV_IntRect(0, 0, 2000000000, 1), 1},
        {4, 4, CKV_IntRect(0, 0, 100000, 100000), 1},
    };
    for (int flags : {0, KV_STRETCH_QUICK}) {
        for (const Case& c : cases) {
            RecordingComposer composer;
            composer.m_Accept = c.accept;
            CKV_BitmapStretchJob job;
            EXPECT_EQ(job.Start(&composer, source.get(), c.w, c.h, c.clip, flags), 0);
            // Calling Continue after a refused Start has to be harmless and report that nothing is
            // left.
            EXPECT_EQ(job.Continue(nullptr), 0);
            EXPECT_TRUE(composer.m_Rows.empty()) << c.w << "x" << c.h;
        }
    }
}

TEST(StretchJob, LargeSourcesWaitForContinue) {
    // Exactly 1,000,000 source pixels, the smallest count here for which Start postpones the work.
    BitmapPtr source = Gray(1000, 1000, RandomBytes(1000000, 5));
    for (int flags : {0, KV_STRETCH_QUICK}) {
        for (int h : {100, -100}) {
            RecordingComposer composer;
            CKV_BitmapStretchJob job;
            ASSERT_EQ(job.Start(&composer, source.get(), 120, h, CKV_IntRect(0, 0, 120, 100), flags), 1);
            // Start has only prepared the job so far; the rows come from Continue, which without a
            // pause check finishes in one call.
            EXPECT_TRUE(composer.m_Rows.empty());
            EXPECT_EQ(job.Continue(nullptr), 0);
            // Rows come once each, top first, except the quick path's vertical mirror.
            std::vector<int> expected(100);
            std::iota(expected.begin(), expected.end(), 0);
            // The quick path walks the source downwards and so delivers a vertically mirrored
            // result from the bottom up. A composer must therefore go by the row number, not by
            // the order of arrival.
            if ((flags & KV_STRETCH_QUICK) && h < 0) {
                std::reverse(expected.begin(), expected.end());
            }
            EXPECT_EQ(composer.m_Rows, expected) << flags << " " << h;
        }
    }
    // At 999,999 pixels the stretch is done inside Start.
    BitmapPtr small = Gray(999, 1001, RandomBytes(999 * 1001, 6));
    RecordingComposer composer;
    CKV_BitmapStretchJob job;
    // The 0 returned here means finished, not refused, as the ten delivered rows show.
    EXPECT_EQ(job.Start(&composer, small.get(), 10, 10, CKV_IntRect(0, 0, 10, 10), 0), 0);
    EXPECT_EQ(composer.m_Rows.size(), 10u);
}

TEST(StretchJob, PausesDoNotChangeTheOutput) {
    // 1100 * 950 is 1,045,000 pixels, enough for the work to be left to Continue, where pauses can
    // happen.
    BitmapPtr bitmap = KindSource(kKinds[15], 1100, 950, false, 11);  // 0x218 with its mask
    PausingSource source(*bitmap);
    for (int flags : {0, KV_STRETCH_BICUBIC, KV_STRETCH_QUICK}) {
        // The first size shrinks both ways with a vertical mirror; the second widens the rows
        // while it reduces their number.
        for (auto [w, h] : {std::pair{230, -170}, {1300, 20}}) {
            const CKV_IntRect clip(3, 2, w - 5, std::abs(h));
            // Runs over the same pausing source but without a pause check, so SkipToScanline never
            // stops it.
            BitmapPtr unpaused = Stretch(source, w, h, clip, flags);
            ASSERT_TRUE(unpaused);
            for (int n : {1, 2, 7}) {
                SCOPED_TRACE(::testing::Message() << "flags " << flags << " size " << w << "x" << h << " every " << n);
                EveryNth pause(n);
                int continues = 0;
                BitmapPtr paused = Stretch(source, w, h, clip, flags, &pause, &continues);
                ASSERT_TRUE(paused);
                // Without this the comparison could pass simply because no pause ever happened.
                EXPECT_GT(continues, 0);
                EXPECT_EQ(RowsAndMask(*paused), RowsAndMask(*unpaused));
            }
        }
    }
}
