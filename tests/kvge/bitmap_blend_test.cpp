// Bitmap and mask blending and the bitmap composer: the edge cases, whole bitmaps against pixman,
// the composer's turned modes against Pillow's transpose, bitmap alpha against a clip.
#include "bitmap_rows.h"
#include "pixel_rows.h"
#include "kvge/kv_bitmap_composer.h"
#include "kvge/kv_clip_region.h"
#include "kvge/kv_dib.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A new bitmap with the alpha mask its format asks for, filled at random when rng is given.
BitmapPtr MakeMasked(int width, int height, int format, std::mt19937* rng = nullptr) {
    BitmapPtr bitmap(new CKV_DIBitmap);
    EXPECT_EQ(bitmap->Create(width, height, format), 1);
    // The 0x200 bit marks a format with alpha. 0x220 keeps alpha in its own four-byte pixels and
    // needs no further mask; others with the bit, such as 0x218, get a separate one.
    if ((format & 0x200) && format != 0x220) {
        EXPECT_EQ(bitmap->BuildAlphaMask(), 1);
    }
    if (rng) {
        // GetAlphaMask gives null where there is no mask, which the loop skips. Each bitmap is
        // filled by its own pitch, so padding at the end of rows becomes random too.
        for (CKV_DIBitmap* b : {bitmap.get(), bitmap->GetAlphaMask()}) {
            if (!b) {
                continue;
            }
            for (uint32_t i = 0; i < b->GetPitch() * static_cast<uint32_t>(height); ++i) {
                // One byte in six is forced to 0 and one in six to 255. Evenly drawn bytes would
                // rarely hit fully transparent or fully opaque, the values where blending code
                // tends to branch.
                const unsigned r = (*rng)() % 6;
                b->m_pBuffer[i] = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>((*rng)());
            }
        }
    }
    return bitmap;
}

// Gives a second bitmap with the same starting pixels, so two ways of drawing can be run
// separately and their results compared.
BitmapPtr Clone(const CKV_DIBitmap& source) {
    BitmapPtr copy(new CKV_DIBitmap);
    EXPECT_EQ(copy->CopyFromSource(&source), 1);
    return copy;
}

// A mask clip region over the box, the mask's byte at (x, y) being value(x, y).
CKV_ClipRegion MaskClip(int width, int height, const CKV_IntRect& box, const std::function<int(int, int)>& value) {
    // The coordinates passed to value count from the box's corner, not the bitmap's. The result is
    // cut to a byte: in EdgeCases, 40 * x + 60 * y at (3, 3) is 300 and is stored as 44.
    CKV_ClipRegion clip(width, height);
    CKV_CountRef<CKV_DIBitmap> holder;
    CKV_DIBitmap* mask = holder.GetWritable();
    // The mask must be exactly as large as the box, because the clip finds a mask byte by
    // subtracting the box's left and top from a bitmap position.
    EXPECT_TRUE(mask && mask->Create(box.right - box.left, box.bottom - box.top, KV_DIB_8bppMask));
    for (int y = 0; y < mask->GetHeight(); ++y) {
        for (int x = 0; x < mask->GetWidth(); ++x) {
            mask->m_pBuffer[y * mask->GetPitch() + x] = static_cast<uint8_t>(value(x, y));
        }
    }
    // These three fields belong together: MaskF tells the clip to use m_Mask, and m_Box says where
    // on the bitmap that mask lies.
    clip.m_Type = CKV_ClipRegion::MaskF;
    clip.m_Box = box;
    clip.m_Mask = holder;
    return clip;
}

// Everything a bitmap holds: its rows and its alpha mask's.
Bytes Contents(const CKV_DIBitmap& b) {
    // Including the alpha mask matters for formats such as 0x218, where a blend can change alpha
    // and leave the colour rows as they were.
    Bytes out = Rows(b);
    if (b.GetAlphaMask()) {
        const Bytes alpha = Rows(*b.GetAlphaMask());
        out.insert(out.end(), alpha.begin(), alpha.end());
    }
    return out;
}

}  // namespace

// Each row of the table runs one call on a fresh 8 x 6 bitmap and states the return value and
// whether the contents may change. A result of 0 means the call was refused; 1 also covers calls
// that were accepted but had nothing to draw.
TEST(BlendBitmap, EdgeCases) {
    std::mt19937 rng(1);
    BitmapPtr source = MakeMasked(6, 4, 0x220, &rng);
    BitmapPtr byteMask = MakeMasked(6, 4, 0x108, &rng);
    // Create is not called on it, so it stands for a bitmap without a buffer.
    CKV_DIBitmap empty;
    // The box covers columns 2 to 5 and rows 1 to 4; its right and bottom edges are exclusive. Its
    // first mask byte is 0, so the pixel at (2, 1) is fully clipped.
    const CKV_ClipRegion clip = MaskClip(8, 6, CKV_IntRect(2, 1, 6, 5), [](int x, int y) { return 40 * x + 60 * y; });
    struct Case {
        const char* what;
        int destFormat;
        std::function<int(CKV_DIBitmap&)> run;
        int result;
        bool changes;
    } const cases[] = {
        {"1-bpp destination", 0x001,
         [&](CKV_DIBitmap& d) { return d.BlendBitmap(0, 0, 6, 4, source.get(), 0, 0, 0, nullptr, 0, nullptr); }, 0,
         false},
        {"mask source", 0x220,
         [&](CKV_DIBitmap& d) { return d.BlendBitmap(0, 0, 6, 4, byteMask.get(), 0, 0, 0, nullptr, 0, nullptr); }, 0,
         false},
        {"source without buffer", 0x220,
         [&](CKV_DIBitmap& d) { return d.BlendBitmap(0, 0, 6, 4, &empty, 0, 0, 0, nullptr, 0, nullptr); }, 0, false},
        {"no source", 0x220,
         [&](CKV_DIBitmap& d) { return d.BlendBitmap(0, 0, 6, 4, nullptr, 0, 0, 0, nullptr, 0, nullptr); }, 0, false},
        {"RGB onto CMYK without transform", 0x420,
         [&](CKV_DIBitmap& d) { return d.BlendBitmap(0, 0, 6, 4, source.get(), 0, 0, 0, nullptr, 0, nullptr); }, 0,
         false},
        {"source wholly outside", 0x220,
         [&](CKV_DIBitmap& d) { return d.BlendBitmap(0, 0, 6, 4, source.get(), 6, 0, 0, nullptr, 0, nullptr); }, 1,
         false},
        {"destination wholly outside", 0x220,
         [&](CKV_DIBitmap& d) { return d.BlendBitmap(-6, 0, 6, 4, source.get(), 0, 0, 0, nullptr, 0, nullptr); }, 1,
         false},
        {"bitmap", 0x220,
         [&](CKV_DIBitmap& d) { return d.BlendBitmap(-2, 1, 6, 4, source.get(), 0, 0, 0, &clip, 0, nullptr); }, 1,
         true},
        {"mask: colour source", 0x220,
         [&](CKV_DIBitmap& d) {
             // A 0x220 bitmap holds colour and cannot serve as a mask, the reverse of the "mask
             // source" row above.
             return d.BlendMask(0, 0, 6, 4, source.get(), 0xFF102030, 0, 0, 0, nullptr, 0, 0, nullptr);
         },
         0, false},
        {"mask: 1-bpp destination", 0x101,
         [&](CKV_DIBitmap& d) {
             return d.BlendMask(0, 0, 6, 4, byteMask.get(), 0xFF102030, 0, 0, 0, nullptr, 0, 0, nullptr);
         },
         0, false},
        {"mask: no buffer", 0x220,
         [&](CKV_DIBitmap& d) { return d.BlendMask(0, 0, 6, 4, &empty, 0xFF102030, 0, 0, 0, nullptr, 0, 0, nullptr); },
         0, false},
        {"mask: colour alpha 0", 0x220,
         [&](CKV_DIBitmap& d) {
             // The top byte of the colour is its alpha. At 0 the call succeeds and leaves the
             // bitmap alone, which is different from a refusal.
             return d.BlendMask(0, 0, 6, 4, byteMask.get(), 0x00102030, 0, 0, 0, nullptr, 0, 0, nullptr);
         },
         1, false},
        {"mask: colour type with alpha 0", 0x420,
         [&](CKV_DIBitmap& d) {
             // The low byte of 0x100 is 0 and counts as the alpha, although the colour's own top
             // byte is 0xFF. The next row is the opposite: 0x1FF paints even though the colour's
             // top byte is 0.
             return d.BlendMask(0, 0, 6, 4, byteMask.get(), 0xFF102030, 0, 0, 0, nullptr, 0, 0x100, nullptr);
         },
         1, false},
        {"mask: flag 0x1FF draws a colour of alpha 0", 0x420,
         [&](CKV_DIBitmap& d) {
             return d.BlendMask(0, 0, 6, 4, byteMask.get(), 0x00102030, 0, 0, 0, nullptr, 0, 0x1FF, nullptr);
         },
         1, true},
        {"mask: ARGB onto CMYK", 0x420,
         [&](CKV_DIBitmap& d) {
             // The same call as two rows up but with 0 in place of 0x100: a plain ARGB colour is
             // refused on a 0x420 bitmap.
             return d.BlendMask(0, 0, 6, 4, byteMask.get(), 0xFF102030, 0, 0, 0, nullptr, 0, 0, nullptr);
         },
         0, false},
        {"mask: wholly outside the clip", 0x220,
         [&](CKV_DIBitmap& d) {
             // The rectangle starts at column 6, exactly where the clip box ends, so the two share
             // no pixel.
             return d.BlendMask(6, 0, 6, 4, byteMask.get(), 0xFF102030, 0, 0, 0, &clip, 0, 0, nullptr);
         },
         1, false},
        {"mask: through the clip", 0x220,
         [&](CKV_DIBitmap& d) {
             // Asks for 12 x 8 from a 6 x 4 mask and starts left of and above the bitmap, so the
             // mask's size, the bitmap's edges and the clip box limit the drawing together.
             return d.BlendMask(-3, -1, 12, 8, byteMask.get(), 0xFF102030, 0, 0, 0, &clip, 0, 0, nullptr);
         },
         1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The destination is random as well, so a stray write is very likely to show as a
        // difference.
        BitmapPtr dest = MakeMasked(8, 6, c.destFormat, &rng);
        const Bytes before = Contents(*dest);
        EXPECT_EQ(c.run(*dest), c.result);
        // Checks both directions: a refused call must leave the contents alone, and a drawing call
        // must really alter them.
        EXPECT_EQ(Contents(*dest) != before, c.changes);
    }
}

// An opaque white source through a clip mask onto black: each pixel is the mask byte at its place
// in the box, pixels outside the box are untouched.
TEST(BlendBitmap, ReadsTheClipMaskAtItsBox) {
    BitmapPtr white = MakeMasked(10, 10, 0x018);
    white->FillColor(0xFFFFFFFF);
    BitmapPtr byteMask = MakeMasked(10, 10, 0x108);
    byteMask->FillColor(0xFFFFFFFF);
    // Over the 5 x 4 box this runs from 1 to 1 + 80 + 120 = 201. It fits a byte and is never 0, so
    // 0 in the result can only mean an untouched pixel.
    auto value = [](int x, int y) { return 1 + 20 * x + 40 * y; };
    const CKV_IntRect box(2, 1, 7, 5);
    const CKV_ClipRegion clip = MaskClip(8, 6, box, value);
    for (bool mask : {false, true}) {
        // The first rectangle covers the whole bitmap, the second runs past its right and bottom
        // edges, the third starts beyond its left and top edges.
        for (const CKV_IntRect& rect : {CKV_IntRect(0, 0, 8, 6), CKV_IntRect(3, 2, 9, 9), CKV_IntRect(-4, -4, 4, 3)}) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " rect " << rect.left << "," << rect.top);
            BitmapPtr dest = MakeMasked(8, 6, 0x008);
            dest->FillColor(0xFF000000);
            const int w = rect.right - rect.left, h = rect.bottom - rect.top;
            ASSERT_EQ(mask ? dest->BlendMask(rect.left, rect.top, w, h, byteMask.get(), 0xFFFFFFFF, 0, 0, 0, &clip, 0,
                                             0, nullptr)
                           : dest->BlendBitmap(rect.left, rect.top, w, h, white.get(), 0, 0, 0, &clip, 0, nullptr),
                      1);
            for (int y = 0; y < 6; ++y) {
                for (int x = 0; x < 8; ++x) {
                    // A pixel is painted where the box and the rectangle overlap. For the
                    // rectangle starting at (3, 2), the pixel (3, 2) must be value(1, 1) = 61;
                    // code that counted the mask from the rectangle's corner would give value(0,
                    // 0) = 1.
                    const bool inside = x >= std::max(box.left, rect.left) && x < std::min(box.right, rect.right) &&
                                        y >= std::max(box.top, rect.top) && y < std::min(box.bottom, rect.bottom);
                    EXPECT_EQ(dest->ScanlineAt(y)[x], inside ? value(x - box.left, y - box.top) : 0) << x << "," << y;
                }
            }
        }
    }
}

namespace {

// A bitmap's 0x220 pixels premultiplied, as pixman's a8r8g8b8.
std::vector<uint32_t> PremultipliedPixels(const CKV_DIBitmap& b) {
    std::vector<uint32_t> out;
    for (int y = 0; y < b.GetHeight(); ++y) {
        for (int x = 0; x < b.GetWidth(); ++x) {
            out.push_back(PremultipliedArgb(b.ScanlineAt(y) + 4 * x));
        }
    }
    return out;
}

}  // namespace

// A source rectangle at an offset through a clip mask whose box reaches outside both bitmaps,
// against pixman OVER with the clip as the a8 mask: premultiplied pixels within 3.
TEST(BlendBitmap, WholeBitmapsAgreeWithPixman) {
    std::mt19937 rng(2);
    const int W = 40, H = 30;
    BitmapPtr source = MakeMasked(25, 20, 0x220, &rng);
    // Starts 5 columns left of the bitmap and ends 10 rows below it, so the mask holds bytes that
    // no pixel may use and has to be read at an offset.
    const CKV_IntRect box(-5, 4, 33, 40);
    const CKV_ClipRegion clip = MaskClip(W, H, box, [&](int, int) { return static_cast<int>(rng() % 256); });
    const CKV_DIBitmap* clipMask = clip.GetMask().GetObject();
    // Each round draws a new destination, so BlendBitmap and the composer are each measured
    // against pixman, not against one another.
    for (int blendBy : {0, 1}) {
        BitmapPtr dest = MakeMasked(W, H, 0x220, &rng);
        std::vector<uint32_t> expected = PremultipliedPixels(*dest);
        std::vector<uint32_t> src = PremultipliedPixels(*source);
        // The clip over the whole destination: 0 outside the box.
        Bytes clipBytes(W * H);
        // pixman reads its mask at destination positions here, so the box-sized mask is laid out
        // over the whole bitmap first: pixel (0, 4) takes the clip's byte at column 5 of row 0.
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) {
                    clipBytes[y * W + x] = clipMask->ScanlineAt(y - box.top)[x - box.left];
                }
            }
        }
        pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 25, 20, src.data(), 25 * 4);
        // pixman needs row strides that are a multiple of 4 bytes; W is 40, so the packed mask
        // rows qualify. Another width would need padding.
        pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, W, H, reinterpret_cast<uint32_t*>(clipBytes.data()), W);
        pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, expected.data(), W * 4);
        // Source (2, 2) onto destination (-1, 6), 24 x 20 asked: 22 x 18 from (3, 2) remain.
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 3, 2, 0, 6, 0, 6, 22, 18);
        // The pixel memory belongs to the vectors, not to the images, so expected still holds the
        // composited result after these calls.
        pixman_image_unref(s);
        pixman_image_unref(m);
        pixman_image_unref(d);
        if (blendBy == 0) {
            ASSERT_EQ(dest->BlendBitmap(-1, 6, 24, 20, source.get(), 2, 2, 0, &clip, 0, nullptr), 1);
        } else {
            // The same through the composer, row by row.
            CKV_BitmapComposer composer;
            // The rectangle is 23 x 18 because the source is 25 x 20 and reading starts at (2, 2).
            // Setup comes first, then SetInfo with the size and format of the rows, then the rows
            // themselves.
            composer.Setup(dest.get(), &clip, 255, 0, CKV_IntRect(-1, 6, 22, 24), false, false, false, 0, 0, nullptr);
            ASSERT_EQ(composer.SetInfo(23, 18, 0x220, nullptr), 1);
            for (int row = 0; row < 18; ++row) {
                // The composer is told nothing of the source offset, so the caller applies it: two
                // rows down and two pixels of four bytes to the right.
                composer.ComposeScanline(row, source->ScanlineAt(row + 2) + 4 * 2, nullptr);
            }
        }
        const std::vector<uint32_t> got = PremultipliedPixels(*dest);
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            for (int shift : {0, 8, 16, 24}) {
                // Compares alpha, red, green and blue one at a time; a difference of whole pixel
                // values would let one channel hide another. The allowed 3 leaves room for
                // different rounding.
                worst = std::max(worst, std::abs(int(got[i] >> shift & 0xFF) - int(expected[i] >> shift & 0xFF)));
            }
        }
        EXPECT_LE(worst, 3) << (blendBy ? "composer" : "BlendBitmap");
    }
}

// The composer's turned modes equal BlendBitmap of the rows turned beforehand by Pillow, for
// each flip, through a clip box partly outside the rectangle and a rectangle partly outside the
// bitmap; destinations with alpha in the pixel and in a mask.
TEST(BitmapComposer, TurnedModesEqualBlendingTheTurnedRows) {
    const fs::path dir = fs::path(testing::TempDir()) / "composer_turn";
    fs::create_directories(dir);
    std::mt19937 rng(3);
    const int Ws = 13, Hs = 9;  // incoming rows of 13 pixels, 9 of them: a 9 x 13 rectangle
    BitmapPtr source = MakeMasked(Ws, Hs, 0x220, &rng);
    const fs::path in = dir / "rows.raw";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the script runs. Whole rows are written, padding included, and the pitch goes into the job
    // line.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(source->m_pBuffer), source->GetPitch() * Hs);
    std::ofstream jobs(dir / "jobs.txt");
    // Bit 0 of flips is one flip and bit 1 the other, so 0 to 3 cover the four combinations.
    for (int flips = 0; flips < 4; ++flips) {
        jobs << in.string() << " " << (dir / ("turned" + std::to_string(flips) + ".raw")).string() << " 32 " << Ws
             << " " << Hs << " " << source->GetPitch() << " turn " << (flips & 1) << " " << (flips >> 1) << "\n";
    }
    // Closing flushes the job list; without it the script could read a shortened file.
    jobs.close();
    const std::string script = KV_TestSourceDir() + "/tests/kvge/pillow_crop_mirror.py";
    ASSERT_EQ(std::system((KV_TestPython() + " " + script + " " + (dir / "jobs.txt").string()).c_str()), 0);
    const CKV_ClipRegion clip =
        MaskClip(16, 12, CKV_IntRect(-2, 3, 10, 20), [&](int, int) { return int(rng() % 256); });
    // Turning swaps the sides, so the rectangle is Hs = 9 wide and Ws = 13 high: (4, -3) to (13,
    // 10). Its top three rows lie above the bitmap.
    const CKV_IntRect rect(4, -3, 4 + Hs, -3 + Ws);
    for (int flips = 0; flips < 4; ++flips) {
        std::ifstream file(dir / ("turned" + std::to_string(flips) + ".raw"), std::ios::binary);
        Bytes turnedBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        CKV_DIBitmap turned;
        ASSERT_EQ(turned.Create(Hs, Ws, 0x220, turnedBytes.data()), 1);
        // The script's rows must be packed as the bitmap expects them: 9 pixels of 4 bytes are 36
        // bytes a row, 468 in all. With another row length the pixels would be read out of place.
        ASSERT_EQ(turnedBytes.size(), size_t(turned.GetPitch()) * Ws);
        for (int destFormat : {0x220, 0x218}) {
            for (const CKV_ClipRegion* region : {static_cast<const CKV_ClipRegion*>(nullptr), &clip}) {
                SCOPED_TRACE(testing::Message() << "flips " << flips << " dest " << std::hex << destFormat << " clip "
                                                << (region != nullptr));
                // Seeded by flips alone, so for one format the runs with and without the clip
                // begin from the same destination.
                std::mt19937 fill(flips);
                BitmapPtr want = MakeMasked(16, 12, destFormat, &fill);
                BitmapPtr got = Clone(*want);
                ASSERT_EQ(want->BlendBitmap(rect.left, rect.top, Hs, Ws, &turned, 0, 0, 0, region, 0, nullptr), 1);
                CKV_BitmapComposer composer;
                // flips & 2 yields 0 or 2 where the job line wrote flips >> 1 as 0 or 1; both
                // stand for the same bit.
                composer.Setup(got.get(), region, 255, 0, rect, true, flips & 1, flips & 2, 0, 0, nullptr);
                // SetInfo takes the size of the incoming rows, 13 x 9, not that of the 9 x 13
                // rectangle. An incoming row ends up as a column of the result.
                ASSERT_EQ(composer.SetInfo(Ws, Hs, 0x220, nullptr), 1);
                for (int row = 0; row < Hs; ++row) {
                    composer.ComposeScanline(row, source->ScanlineAt(row), nullptr);
                }
                // No tolerance here: both sides are this library's own blending, so turning must
                // not alter a single byte, including those of the separate mask of 0x218.
                EXPECT_EQ(Contents(*got), Contents(*want));
            }
        }
    }
    fs::remove_all(dir);
}

// A bitmap alpha of 128 is a clip of 128, horizontally and turned; mask sources are BlendMask.
TEST(BitmapComposer, BitmapAlphaIsAClipAndMasksAreBlendMask) {
    std::mt19937 rng(4);
    BitmapPtr source = MakeMasked(11, 7, 0x220, &rng);
    BitmapPtr mask = MakeMasked(11, 7, 0x108, &rng);
    const CKV_IntRect rect(-2, 1, 9, 8);
    // Covers the whole 10 x 8 bitmap with 128, so it dims each pixel just as a bitmap alpha of 128
    // should.
    const CKV_ClipRegion half = MaskClip(10, 8, CKV_IntRect(0, 0, 10, 8), [](int, int) { return 128; });
    for (bool vertical : {false, true}) {
        // The turned rectangle is 7 wide and 11 high, (-2, 1) to (5, 12), and so runs past the
        // bottom of the bitmap as well as its left edge.
        const CKV_IntRect r = vertical ? CKV_IntRect(rect.left, rect.top, rect.left + 7, rect.top + 11) : rect;
        BitmapPtr base = MakeMasked(10, 8, 0x220, &rng);
        BitmapPtr byAlpha = Clone(*base), byClip = Clone(*base);
        CKV_BitmapComposer alpha, clipped;
        // The third argument is the bitmap alpha: 128 without a clip here, 255 with the clip of
        // 128 below.
        alpha.Setup(byAlpha.get(), nullptr, 128, 0, r, vertical, false, false, 0, 0, nullptr);
        clipped.Setup(byClip.get(), &half, 255, 0, r, vertical, false, false, 0, 0, nullptr);
        ASSERT_EQ(alpha.SetInfo(11, 7, 0x220, nullptr), 1);
        ASSERT_EQ(clipped.SetInfo(11, 7, 0x220, nullptr), 1);
        for (int row = 0; row < 7; ++row) {
            alpha.ComposeScanline(row, source->ScanlineAt(row), nullptr);
            clipped.ComposeScanline(row, source->ScanlineAt(row), nullptr);
        }
        EXPECT_EQ(Rows(*byAlpha), Rows(*byClip)) << "vertical " << vertical;
        // Without this, two composers that both drew nothing would pass the comparison above.
        EXPECT_NE(Rows(*byAlpha), Rows(*base));
    }
    // An opaque source at half alpha: half coverage.
    BitmapPtr white = MakeMasked(4, 1, 0x018), onto = MakeMasked(4, 1, 0x018);
    white->FillColor(0xFFFFFFFF);
    onto->FillColor(0xFF000000);
    CKV_BitmapComposer halfAlpha;
    halfAlpha.Setup(onto.get(), nullptr, 128, 0, CKV_IntRect(0, 0, 4, 1), false, false, false, 0, 0, nullptr);
    ASSERT_EQ(halfAlpha.SetInfo(4, 1, 0x018, nullptr), 1);
    halfAlpha.ComposeScanline(0, white->ScanlineAt(0), nullptr);
    // White at 128 over black is 255 * 128 / 255 = 128 in each channel, and four pixels of three
    // bytes make the 12 expected bytes.
    EXPECT_EQ(Rows(*onto), Bytes(12, 128));

    // A mask source painted in the mask colour.
    BitmapPtr viaMask = MakeMasked(10, 8, 0x220, &rng);
    BitmapPtr viaComposer = Clone(*viaMask);
    ASSERT_EQ(viaMask->BlendMask(rect.left, rect.top, 11, 7, mask.get(), 0xC0405060, 0, 0, 0, nullptr, 0, 0, nullptr),
              1);
    CKV_BitmapComposer composer;
    // The fourth argument is the colour that a mask source is painted with; the runs above pass 0
    // there because their rows bring their own colour.
    composer.Setup(viaComposer.get(), nullptr, 255, 0xC0405060, rect, false, false, false, 0, 0, nullptr);
    ASSERT_EQ(composer.SetInfo(11, 7, 0x108, nullptr), 1);
    for (int row = 0; row < 7; ++row) {
        composer.ComposeScanline(row, mask->ScanlineAt(row), nullptr);
    }
    EXPECT_EQ(Rows(*viaComposer), Rows(*viaMask));

    // Refusals reach the caller.
    BitmapPtr cmyk = MakeMasked(4, 4, 0x420), bits = MakeMasked(4, 4, 0x001);
    CKV_BitmapComposer refused;
    // The refusal comes from SetInfo, so a caller must check its result before sending rows. The
    // same two format pairs are refused by BlendBitmap in EdgeCases.
    refused.Setup(cmyk.get(), nullptr, 255, 0, CKV_IntRect(0, 0, 4, 4), false, false, false, 0, 0, nullptr);
    EXPECT_EQ(refused.SetInfo(4, 4, 0x220, nullptr), 0);
    // Setting up the same composer again after a refusal is allowed, and the new destination is
    // the one that counts.
    refused.Setup(bits.get(), nullptr, 255, 0, CKV_IntRect(0, 0, 4, 4), false, false, false, 0, 0, nullptr);
    EXPECT_EQ(refused.SetInfo(4, 4, 0x220, nullptr), 0);
}

TEST(ClipRegion, MaskRefHoldsTheMask) {
    CKV_ClipRegion rect(4, 4);
    // A clip made from a size alone is a plain rectangle and has no mask to hand out.
    EXPECT_TRUE(rect.MaskRef().IsNull());
    const CKV_ClipRegion masked = MaskClip(4, 4, CKV_IntRect(0, 0, 4, 4), [](int, int) { return 9; });
    CKV_CountRef<CKV_DIBitmap> held = masked.MaskRef();
    // The same object, not an equal copy: MaskRef shares the mask.
    EXPECT_EQ(held.GetObject(), masked.GetMask().GetObject());
    CKV_ClipRegion copy = masked;
    // Drops only the copy's reference. The bitmap itself must survive, so the last byte, in row 3
    // and column 3, still reads 9 through held.
    copy.m_Mask.SetNull();
    EXPECT_EQ(held->ScanlineAt(3)[3], 9);
}

namespace {

// Saves 0x220 bitmaps side by side as a PNG test artefact (through Pillow).
void SavePicture(const std::vector<const CKV_DIBitmap*>& bitmaps, const std::string& name) {
    // The list must not be empty, and the bitmaps should be equally high, since the first one's
    // height is used for the whole picture.
    const fs::path dir = KV_TEST_OUTPUT_DIR;
    fs::create_directories(dir);
    const fs::path raw = dir / (name + ".raw");
    std::ofstream out(raw, std::ios::binary);
    const int height = bitmaps[0]->GetHeight();
    int width = 0;
    // Writes row 0 of each bitmap, then row 1 of each, and so on, which makes the file one wide
    // image. Only the visible 4 bytes per pixel are written, without row padding.
    for (int y = 0; y < height; ++y) {
        for (const CKV_DIBitmap* b : bitmaps) {
            out.write(reinterpret_cast<const char*>(b->ScanlineAt(y)), 4 * b->GetWidth());
        }
    }
    for (const CKV_DIBitmap* b : bitmaps) {
        width += b->GetWidth();
    }
    // The file must be closed before Python opens it, or its last rows may still be in the buffer.
    out.close();
    // The raw mode 'BGRA' matches the byte order of 0x220 pixels in memory; reading them as RGBA
    // would swap red and blue.
    const std::string script = "from PIL import Image; Image.frombytes('RGBA', (" + std::to_string(width) + ", " +
                               std::to_string(height) + "), open('" + raw.string() +
                               "', 'rb').read(), 'raw', 'BGRA').save('" + (dir / (name + ".png")).string() + "')";
    EXPECT_EQ(std::system((KV_TestPython() + " -c \"" + script + "\"").c_str()), 0);
    fs::remove(raw);
}

}  // namespace

// An antialiased disc and a bit-mask pattern painted through BlendMask onto a gradient, against
// pixman OVER of the colours through a8 and a1 masks: premultiplied pixels within 3. Saved as
// blend_mask_disc.png (ours, pixman's).
TEST(BlendMask, PictureAgreesWithPixman) {
    const int W = 96, H = 64;
    BitmapPtr dest = MakeMasked(W, H, 0x220), disc = MakeMasked(64, 64, 0x108), bits = MakeMasked(40, 24, 0x101);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Alpha rises from 0 in the top row to 251 in the bottom one and red from 0 to 252
            // across, so the masks are blended onto many different backgrounds.
            dest->SetPixel(x, y, uint32_t(255 * y / H) << 24 | uint32_t(x * 255 / W) << 16 | 0x4080);
        }
    }
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Distance from the centre of the pixel to the centre of the disc. Coverage is full up
            // to 27, zero from 28, and falls in between: a distance of 27.5 gives 0.5 * 255,
            // stored as 127.
            const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
            disc->m_pBuffer[y * disc->GetPitch() + x] = static_cast<uint8_t>(std::clamp(28 - d, 0.0, 1.0) * 255);
        }
    }
    // The loop below only sets bits with |=, so the rows have to start cleared.
    std::memset(bits->m_pBuffer, 0, size_t(bits->GetPitch()) * 24);
    // A row of 40 bits needs two 32-bit words, the 8-byte stride given to pixman below.
    std::vector<uint32_t> a1(24 * 2, 0);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Squares of 4 x 4 pixels, alternately set and clear like a chessboard.
            if ((x / 4 + y / 4) % 2 == 0) {
                // The bitmap keeps its leftmost pixel in the top bit of a byte, while pixman's a1
                // on a little-endian machine keeps it in the lowest bit of a word. Pixel 33 is
                // therefore 0x40 in byte 4 here and bit 1 of word 1 below.
                bits->m_pBuffer[y * bits->GetPitch() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                a1[y * 2 + x / 32] |= 1u << (x % 32);
            }
        }
    }
    // Taken before BlendMask touches dest, so both sides start from the same gradient.
    std::vector<uint32_t> expected = PremultipliedPixels(*dest);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, expected.data(), W * 4);
    // pixman wants 16 bits a channel, so each byte is doubled. Green 0x15 times 0xC0 / 255 is
    // about 16, which is 0x10 and becomes 0x1010.
    const pixman_color_t red{0xC0C0, 0x1010, 0x1E1E, 0xC0C0};  // 0xC0FF1528 premultiplied
    const pixman_color_t blue{0, 0, 0xFFFF, 0xFFFF};
    pixman_image_t* redFill = pixman_image_create_solid_fill(&red);
    pixman_image_t* blueFill = pixman_image_create_solid_fill(&blue);
    // Wraps the disc's own buffer, so pixman and BlendMask read the very same coverage bytes.
    pixman_image_t* discMask = pixman_image_create_bits(PIXMAN_a8, 64, 64, reinterpret_cast<uint32_t*>(disc->m_pBuffer),
                                                        static_cast<int>(disc->GetPitch()));
    pixman_image_t* bitMask = pixman_image_create_bits(PIXMAN_a1, 40, 24, a1.data(), 8);
    pixman_image_composite32(PIXMAN_OP_OVER, redFill, discMask, d, 0, 0, 0, 0, 10, 0, 64, 64);
    pixman_image_composite32(PIXMAN_OP_OVER, blueFill, bitMask, d, 0, 0, 0, 0, 50, 30, 40, 24);
    for (pixman_image_t* image : {d, redFill, blueFill, discMask, bitMask}) {
        pixman_image_unref(image);
    }
    // The disc and the pattern overlap from column 50 to 73, so they must be painted in the same
    // order as pixman did it, red before blue.
    ASSERT_EQ(dest->BlendMask(10, 0, 64, 64, disc.get(), 0xC0FF1528, 0, 0, 0, nullptr, 0, 0, nullptr), 1);
    ASSERT_EQ(dest->BlendMask(50, 30, 40, 24, bits.get(), 0xFF0000FF, 0, 0, 0, nullptr, 0, 0, nullptr), 1);
    const std::vector<uint32_t> got = PremultipliedPixels(*dest);
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        for (int shift : {0, 8, 16, 24}) {
            worst = std::max(worst, std::abs(int(got[i] >> shift & 0xFF) - int(expected[i] >> shift & 0xFF)));
        }
    }
    EXPECT_LE(worst, 3);
    // pixman's premultiplied result as straight colour, for the picture.
    BitmapPtr theirs = MakeMasked(W, H, 0x220);
    for (int i = 0; i < W * H; ++i) {
        const uint32_t p = expected[i], a = p >> 24;
        auto straight = [&](int shift) {
            // Undoes the premultiplication, rounded: alpha 192 with a channel of 16 gives (4080 +
            // 96) / 192 = 21, the 0x15 of the red above. Alpha 0 has no colour to recover and
            // would divide by zero, and the cap of 255 keeps a channel from spilling into its
            // neighbour.
            return a ? std::min<uint32_t>(255, ((p >> shift & 0xFF) * 255 + a / 2) / a) : 0;
        };
        theirs->SetPixel(i % W, i / W, a << 24 | straight(16) << 16 | straight(8) << 8 | straight(0));
    }
    // Runs even when the comparison above failed, because EXPECT_LE does not end the test; the
    // picture, 192 x 64, then helps to see what differs.
    SavePicture({dest.get(), theirs.get()}, "blend_mask_disc");
}
