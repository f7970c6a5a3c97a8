#include "kvcrt/kv_pause.h"
#include "kvge/kv_clip_region.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_image_transform.h"
#include "kvge/kv_stretch.h"
#include "kvge/bitmap_rows.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

BitmapPtr Random(int width, int height, int format, uint32_t seed) {
    BitmapPtr bitmap = Make(width, height, format);
    std::mt19937 rng(seed);
    for (CKV_DIBitmap* plane : {bitmap.get(), bitmap->GetAlphaMask()}) {
        if (plane) {
            for (size_t i = 0; i < static_cast<size_t>(plane->GetPitch()) * height; ++i) {
                plane->m_pBuffer[i] = static_cast<uint8_t>(rng());
            }
        }
    }
    return bitmap;
}

// Runs a draw job to its end; answers the number of Continue calls.
int Draw(CKV_DIBitmap& dest, const CKV_ClipRegion* clip, const CKV_DIBSource& source, int alpha, uint32_t color,
         const CKV_AffineMatrix& matrix, int flags, IKV_PauseCheck* pause = nullptr, int alphaFlag = 0) {
    CKV_ImageDrawJob job;
    int calls = 0;
    if (job.Start(&dest, clip, &source, alpha, color, matrix, flags, 0, alphaFlag, nullptr)) {
        while (++calls < 100000 && job.Continue(pause)) {
        }
    }
    return calls;
}

struct Setting {
    int sourceFormat;
    int destFormat;
    int flags;
};
const Setting kSettings[] = {
    {0x220, 0x020, 0}, {0x018, 0x220, KV_STRETCH_QUICK}, {0x218, 0x018, KV_STRETCH_BICUBIC}, {0x108, 0x220, 0},
    {0x008, 0x020, 0},
};

// The clip box of a draw: the clip region's box cut by the outer rectangle of the image.
CKV_IntRect ClipBox(const CKV_ClipRegion& clip, const CKV_AffineMatrix& m, CKV_IntRect* outer) {
    *outer = m.GetUnitRect().GetOuterIntRect();
    CKV_IntRect box = clip.GetBox();
    box.Intersect(*outer);
    return box;
}

// Puts an image of the device box onto the device, as the job's composer does.
void Blend(CKV_DIBitmap& dest, const CKV_DIBitmap& image, const CKV_IntRect& box, const CKV_ClipRegion& clip,
           uint32_t color) {
    if (image.IsAlphaMask()) {
        ASSERT_EQ(dest.BlendMask(box.left, box.top, box.right - box.left, box.bottom - box.top, &image, color, 0, 0, 0,
                                 &clip, 0, 0, nullptr),
                  1);
    } else {
        ASSERT_EQ(dest.BlendBitmap(box.left, box.top, box.right - box.left, box.bottom - box.top, &image, 0, 0, 0,
                                   &clip, 0, nullptr),
                  1);
    }
}

// Draws as the transformed route does, in explicit steps: the transformer's whole result, its
// alpha scaled by the bitmap alpha (for a mask, the colour's), blended at its place.
void BlendWholeResult(CKV_DIBitmap& dest, const CKV_ClipRegion& clip, const CKV_DIBSource& source, int alpha,
                      uint32_t color, const CKV_AffineMatrix& m, int flags, const std::string& what) {
    CKV_IntRect outer;
    CKV_ImageTransformer t;
    ASSERT_EQ(t.Start(&source, &m, flags, ClipBox(clip, m, &outer)), 1) << what;
    while (t.Continue(nullptr)) {
    }
    BitmapPtr result(t.m_Storer.Detach());
    ASSERT_NE(result, nullptr) << what;
    if (result->IsAlphaMask()) {
        color = static_cast<uint32_t>(alpha * (color >> 24) / 255) << 24 | (color & 0xFFFFFF);
    } else if (alpha < 255) {
        ASSERT_EQ(result->MultiplyAlpha(alpha), 1) << what;
    }
    const CKV_IntRect box(t.m_ResultLeft, t.m_ResultTop, t.m_ResultLeft + result->GetWidth(),
                          t.m_ResultTop + result->GetHeight());
    Blend(dest, *result, box, clip, color);
}

// An axis-aligned matrix (skews under half a pixel ignored) draws the stretched image at its box.
TEST(ImageDrawJob, AxisAlignedRouteIsStretchThenBlend) {
    const CKV_AffineMatrix matrices[] = {
        CKV_AffineMatrix(100, 0, 0, -50, 10, 60),
        CKV_AffineMatrix(100, 0.4f, 0, -50, 10, 60),
        CKV_AffineMatrix(-80, 0, 0.3f, 40, 90, 5),
        CKV_AffineMatrix(37.5f, -0.45f, 0.2f, -21.25f, -3.5f, 70.75f),
    };
    for (const Setting& s : kSettings) {
        BitmapPtr source = Random(23, 17, s.sourceFormat, 1);
        for (const CKV_AffineMatrix& m : matrices) {
            const std::string what =
                "source " + std::to_string(s.sourceFormat) + " a " + std::to_string(m.a) + " b " + std::to_string(m.b);
            const uint32_t seed = 2;
            BitmapPtr ours = Random(120, 80, s.destFormat, seed);
            BitmapPtr want = Random(120, 80, s.destFormat, seed);
            CKV_ClipRegion clip(120, 80);
            clip.ClipToRect(CKV_IntRect(5, 8, 95, 77));
            Draw(*ours, &clip, *source, 255, 0xFF3366CC, m, s.flags);

            CKV_IntRect outer;
            const CKV_IntRect box = ClipBox(clip, m, &outer);
            const int width = outer.right - outer.left, height = outer.bottom - outer.top;
            const CKV_IntRect inOuter(box.left - outer.left, box.top - outer.top, box.right - outer.left,
                                      box.bottom - outer.top);
            BitmapPtr stretched(
                source->ScaledCopy(m.a < 0 ? -width : width, m.d > 0 ? -height : height, s.flags, &inOuter));
            ASSERT_NE(stretched, nullptr) << what;
            Blend(*want, *stretched, box, clip, 0xFF3366CC);
            EXPECT_EQ(RowsAndMask(*ours), RowsAndMask(*want)) << what;
            EXPECT_NE(RowsAndMask(*ours), RowsAndMask(*Random(ours->GetWidth(), ours->GetHeight(), s.destFormat, seed)))
                << what;
        }
    }
    // The top row of the image lands on device row 10.
    BitmapPtr source = Random(4, 2, 0x018, 3);
    std::memset(source->m_pBuffer, 0, source->GetPitch());
    BitmapPtr dest = Random(120, 80, 0x018, 4);
    std::memset(dest->m_pBuffer, 0xFF, dest->GetPitch() * 80);
    Draw(*dest, nullptr, *source, 255, 0, CKV_AffineMatrix(100, 0, 0, -50, 10, 60), KV_STRETCH_QUICK);
    EXPECT_EQ(dest->ScanlineAt(9)[30], 0xFF);
    EXPECT_EQ(dest->ScanlineAt(10)[30], 0);
    EXPECT_EQ(dest->ScanlineAt(34)[30], 0);
    EXPECT_NE(dest->ScanlineAt(35)[30] | dest->ScanlineAt(35)[31] | dest->ScanlineAt(35)[32], 0);
    EXPECT_EQ(dest->ScanlineAt(60)[30], 0xFF);
}

// A quarter turn stretches the image to (height, width) and turns its rows into columns.
TEST(ImageDrawJob, QuarterTurnRouteIsStretchThenTransposeThenBlend) {
    for (const Setting& s : kSettings) {
        BitmapPtr source = Random(23, 17, s.sourceFormat, 5);
        for (int signs = 0; signs < 4; ++signs) {
            const float b = signs & 1 ? -100 : 100, c = signs & 2 ? -50 : 50;
            const CKV_AffineMatrix m(0.3f, b, c, -0.2f, c < 0 ? 60 : 0, b < 0 ? 100 : 0);
            const std::string what = "source " + std::to_string(s.sourceFormat) + " signs " + std::to_string(signs);
            const uint32_t seed = 6;
            BitmapPtr ours = Random(70, 90, s.destFormat, seed);
            BitmapPtr want = Random(70, 90, s.destFormat, seed);
            CKV_ClipRegion clip(70, 90);
            clip.ClipToRect(CKV_IntRect(3, 7, 49, 85));
            Draw(*ours, &clip, *source, 255, 0xFF3366CC, m, s.flags);

            CKV_IntRect outer;
            const CKV_IntRect box = ClipBox(clip, m, &outer);
            const int width = outer.right - outer.left, height = outer.bottom - outer.top;
            const bool flipX = c > 0, flipY = b < 0;
            const CKV_IntRect inOuter(box.left - outer.left, box.top - outer.top, box.right - outer.left,
                                      box.bottom - outer.top);
            const CKV_IntRect inStretch = KV_RotateRect(inOuter, width, height, flipX, flipY);
            BitmapPtr stretched(source->ScaledCopy(height, width, s.flags, &inStretch));
            ASSERT_NE(stretched, nullptr) << what;
            BitmapPtr turned(stretched->TransposeCopy(flipX, flipY, nullptr));
            ASSERT_NE(turned, nullptr) << what;
            Blend(*want, *turned, box, clip, 0xFF3366CC);
            EXPECT_EQ(RowsAndMask(*ours), RowsAndMask(*want)) << what;
            EXPECT_NE(RowsAndMask(*ours), RowsAndMask(*Random(ours->GetWidth(), ours->GetHeight(), s.destFormat, seed)))
                << what;
        }
    }
}

// The top row of the image goes where the matrix puts image y = 1, on every route: a quarter
// turn to the right edge, a slightly turned image (the transformer) to the top.
TEST(ImageDrawJob, ImageTopLandsWhereTheMatrixPutsIt) {
    BitmapPtr source = Random(4, 2, 0x018, 15);
    std::memset(source->m_pBuffer, 0, source->GetPitch());
    std::memset(source->m_pBuffer + source->GetPitch(), 0xFF, source->GetPitch());
    BitmapPtr turned = Random(60, 110, 0x018, 16);
    Draw(*turned, nullptr, *source, 255, 0, CKV_AffineMatrix(0, 100, 50, 0, 0, 0), KV_STRETCH_QUICK);
    for (const int y : {0, 50, 99}) {
        EXPECT_EQ(turned->ScanlineAt(y)[49 * 3], 0) << y;
        EXPECT_EQ(turned->ScanlineAt(y)[0], 0xFF) << y;
    }
    BitmapPtr skewed = Random(120, 80, 0x018, 17);
    Draw(*skewed, nullptr, *source, 255, 0, CKV_AffineMatrix(100, 0.6f, 0, -50, 10, 60), KV_STRETCH_QUICK);
    EXPECT_EQ(skewed->ScanlineAt(15)[50 * 3], 0);
    EXPECT_EQ(skewed->ScanlineAt(55)[50 * 3], 0xFF);
}

// Any other matrix goes through the transformer; the bitmap alpha scales the result's alpha, or
// for a mask the colour's alpha (or the alpha flag's, for a CMYK colour).
TEST(ImageDrawJob, TransformedRouteAndBitmapAlpha) {
    const CKV_AffineMatrix turn(30, 20, -15, 25, 20, 10);
    for (const Setting& s : kSettings) {
        BitmapPtr source = Random(23, 17, s.sourceFormat, 7);
        for (const int alpha : {255, 128}) {
            const std::string what = "source " + std::to_string(s.sourceFormat) + " alpha " + std::to_string(alpha);
            const uint32_t seed = 8;
            BitmapPtr ours = Random(70, 60, s.destFormat, seed);
            BitmapPtr want = Random(70, 60, s.destFormat, seed);
            CKV_ClipRegion clip(70, 60);
            clip.ClipToRect(CKV_IntRect(2, 3, 50, 55));
            Draw(*ours, &clip, *source, alpha, 0xC03366CC, turn, s.flags);
            BlendWholeResult(*want, clip, *source, alpha, 0xC03366CC, turn, s.flags, what);
            EXPECT_EQ(RowsAndMask(*ours), RowsAndMask(*want)) << what;
            EXPECT_NE(RowsAndMask(*ours), RowsAndMask(*Random(ours->GetWidth(), ours->GetHeight(), s.destFormat, seed)))
                << what;
        }
    }
    // A mask at bitmap alpha 128 paints as with half the colour's alpha, for both colour kinds.
    BitmapPtr mask = Random(23, 17, 0x108, 9);
    for (const int alphaFlag : {0, 0x01C0}) {
        const int format = alphaFlag ? 0x420 : 0x220;
        BitmapPtr half = Random(70, 60, format, 10);
        BitmapPtr direct = Random(70, 60, format, 10);
        Draw(*half, nullptr, *mask, 128, 0xC03366CC, turn, 0, nullptr, alphaFlag);
        Draw(*direct, nullptr, *mask, 255, alphaFlag ? 0xC03366CC : 0x603366CC, turn, 0, nullptr,
             alphaFlag ? 0x0160 : 0);
        EXPECT_EQ(RowsAndMask(*half), RowsAndMask(*direct)) << alphaFlag;
        EXPECT_NE(RowsAndMask(*half), RowsAndMask(*Random(70, 60, format, 10))) << alphaFlag;
    }
}

// The job blends the result run by run as the transformer samples it: the device gets what
// blending the whole result gives, over results of many runs, every sampling rule, mirrored and
// skewed matrices, images sampled where they lie, and clips with and without a mask.
TEST(ImageDrawJob, BlendingRunByRunEqualsBlendingTheWholeResult) {
    const Setting settings[] = {
        {0x220, 0x020, 0},         {0x220, 0x220, KV_STRETCH_BICUBIC}, {0x018, 0x018, KV_STRETCH_QUICK},
        {0x108, 0x020, 0},         {0x008, 0x220, KV_STRETCH_BICUBIC}, {0x001, 0x018, 0},
        {0x420, 0x420, 0},         {0x620, 0x420, KV_STRETCH_QUICK},
    };
    const CKV_AffineMatrix matrices[] = {
        CKV_AffineMatrix(48, 36, -24, 32, 30, 4),      // the image's own size: sampled in place
        CKV_AffineMatrix(150, 60, -70, 120, 80, 6),    // turned and enlarged
        CKV_AffineMatrix(-90, 40, 50, 110, 150, -20),  // mirrored and skewed, partly off the device
        CKV_AffineMatrix(160, -3, 2, -130, 12, 150),   // all but axis-aligned
    };
    auto ramp = [] {
        CKV_CountRef<CKV_DIBitmap> holder;
        CKV_DIBitmap* mask = holder.GetWritable();
        EXPECT_TRUE(mask && mask->Create(120, 90, KV_DIB_8bppMask));
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 120; ++x) {
                mask->m_pBuffer[y * mask->GetPitch() + x] = static_cast<uint8_t>((x * 2 + y) % 256);
            }
        }
        return holder;
    };
    std::vector<CKV_ClipRegion> clips(3, CKV_ClipRegion(200, 170));
    clips[1].ClipToRect(CKV_IntRect(7, 45, 181, 160));
    clips[2].ClipToMask(40, 30, ramp());
    for (const Setting& s : settings) {
        BitmapPtr source = Random(60, 40, s.sourceFormat, 20);
        const BitmapPtr background = Random(200, 170, s.destFormat, 21);
        const std::vector<uint8_t> before = RowsAndMask(*background);
        auto copy = [&] {
            BitmapPtr bitmap(new CKV_DIBitmap);
            EXPECT_EQ(bitmap->CopyFromSource(background.get()), 1);
            return bitmap;
        };
        for (size_t mi = 0; mi < std::size(matrices); ++mi) {
            for (size_t ci = 0; ci < clips.size(); ++ci) {
                for (const int alpha : {255, 100}) {
                    const std::string what = "source " + std::to_string(s.sourceFormat) + " matrix " +
                                             std::to_string(mi) + " clip " + std::to_string(ci) + " alpha " +
                                             std::to_string(alpha);
                    BitmapPtr ours = copy(), want = copy();
                    Draw(*ours, &clips[ci], *source, alpha, 0xE05A2B91, matrices[mi], s.flags);
                    BlendWholeResult(*want, clips[ci], *source, alpha, 0xE05A2B91, matrices[mi], s.flags, what);
                    EXPECT_EQ(RowsAndMask(*ours), RowsAndMask(*want)) << what;
                    EXPECT_NE(RowsAndMask(*ours), before) << what;
                }
            }
        }
    }
}

// Pausing every few checks gives the same picture as an unpaused draw, on every route.
TEST(ImageDrawJob, PausedDrawEqualsUnpaused) {
    // Sources of a million pixels or more are not stretched inside Start.
    BitmapPtr source = Random(1000, 1000, 0x220, 11);
    const CKV_AffineMatrix matrices[] = {CKV_AffineMatrix(90, 0, 0, -70, 5, 75), CKV_AffineMatrix(0, 90, 70, 0, 3, 2),
                                         CKV_AffineMatrix(60, 40, -30, 50, 40, 5)};
    for (const CKV_AffineMatrix& m : matrices) {
        for (const int flags : {0, KV_STRETCH_QUICK}) {
            BitmapPtr plain = Random(120, 100, 0x020, 12);
            BitmapPtr paused = Random(120, 100, 0x020, 12);
            Draw(*plain, nullptr, *source, 200, 0, m, flags);
            EveryNth pause(3);
            const int calls = Draw(*paused, nullptr, *source, 200, 0, m, flags, &pause);
            // The nearest-neighbour stretch of an in-memory bitmap has no pause points.
            if (flags == 0) {
                EXPECT_GT(calls, 3) << m.a;
            }
            EXPECT_EQ(RowsAndMask(*paused), RowsAndMask(*plain)) << m.a << " flags " << flags;
            EXPECT_NE(RowsAndMask(*paused), RowsAndMask(*Random(120, 100, 0x020, 12))) << m.a << " flags " << flags;
        }
    }
}

// Nothing is drawn for an image outside the clip, a zero-size stretch or a refused matrix.
TEST(ImageDrawJob, NothingVisibleOrRefusedDrawsNothing) {
    BitmapPtr source = Random(8, 8, 0x018, 13);
    const CKV_AffineMatrix matrices[] = {
        CKV_AffineMatrix(10, 0, 0, -10, 200, 200),  // outside
        CKV_AffineMatrix(NAN, 0, 0, -10, 0, 10),       CKV_AffineMatrix(10, INFINITY, 0, -10, 0, 10),
        CKV_AffineMatrix(1e30f, 0, 0, -1e30f, 0, 0),   CKV_AffineMatrix(10, 3, 4, -10, -1e30f, 5),
        CKV_AffineMatrix(1e-30f, 0, 0, -1e-30f, 5, 5),
    };
    for (const CKV_AffineMatrix& m : matrices) {
        BitmapPtr dest = Random(40, 40, 0x020, 14);
        const std::vector<uint8_t> before = RowsAndMask(*dest);
        CKV_ImageDrawJob job;
        EXPECT_EQ(job.Start(dest.get(), nullptr, source.get(), 255, 0, m, 0, 0, 0, nullptr), 0) << m.a << " " << m.e;
        EXPECT_EQ(job.Continue(nullptr), 0);
        EXPECT_EQ(RowsAndMask(*dest), before) << m.a << " " << m.e;
    }
}

// When the transformer's result (or the bitmap for its runs of rows) cannot be made, nothing is
// drawn: the image untransformed would land in the wrong place. The result here is large enough
// to be allocated quietly.
TEST(ImageDrawJob, ResultThatCannotBeMadeDrawsNothing) {
    BitmapPtr source = Random(1300, 1300, 0x220, 18);
    const float side = 1300 / std::sqrt(2.0f);
    const CKV_AffineMatrix turn(side, side, -side, side, 920, 0);
    BitmapPtr dest = Random(1840, 1840, 0x020, 19);
    const std::vector<uint8_t> before = RowsAndMask(*dest);
    CKV_ImageDrawJob job;
    ASSERT_EQ(job.Start(dest.get(), nullptr, source.get(), 255, 0, turn, 0, 0, 0, nullptr), 1);
    {
        CKV_FailingAllocatorScope failing;
        failing.FailAt(2);  // the first is the object for the runs of result rows, the second its pixels
        EXPECT_EQ(job.Continue(nullptr), 0);
        EXPECT_GE(failing.LargestSize(), 1800u * 4 * 16);
    }
    EXPECT_EQ(RowsAndMask(*dest), before);
    // The transformer asked for its whole result keeps nothing when it cannot be made.
    CKV_ImageTransformer transformer;
    ASSERT_EQ(transformer.Start(source.get(), &turn, 0, CKV_IntRect(0, 0, 1840, 1840)), 1);
    {
        CKV_FailingAllocatorScope failing;
        failing.FailAt(2);  // the result object, then its pixels
        EXPECT_EQ(transformer.Continue(nullptr), 0);
        EXPECT_GE(failing.LargestSize(), 1800u * 1800 * 4);
    }
    EXPECT_EQ(transformer.m_Storer.GetBitmap(), nullptr);
}

}  // namespace
