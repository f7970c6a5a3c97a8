/*
 * Checks the kvge bitmap class at the level of bytes: buffer layout, palettes, alpha masks, pixel
 * writes, clipping, copies and scanline sampling. Most tests build a bitmap of a known size and
 * format, call one operation and compare rows with values worked out by hand. The last test
 * instead writes raw bitmaps to a temporary directory, lets a Python script crop and mirror them
 * with Pillow, and compares the two results. FillRandom uses generators with fixed seeds, so the
 * pixel data is the same from run to run. Bitmaps returned by the copying operations belong to the
 * caller and go straight into a smart pointer.
 */
#include "kvge/kv_clip_region.h"
#include "kvge/kv_dib.h"
#include "kvge/bitmap_rows.h"
#include "support/kv_failing_allocator.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The expected properties of one format value. The low byte of the value equals bpp and 0x400 goes
// with CMYK. 0x200 goes with a separate mask except in 0x220, which keeps alpha in its own pixels.
struct FormatCase {
    int format;
    int bpp;
    bool hasMask;  // a separate 0x108 alpha mask
    bool cmyk;
};

const FormatCase kFormats[] = {
    {0x001, 1, false, false}, {0x008, 8, false, false},  {0x018, 24, false, false}, {0x020, 32, false, false},
    {0x101, 1, false, false}, {0x108, 8, false, false},  {0x208, 8, true, false},   {0x218, 24, true, false},
    {0x220, 32, false, false}, {0x401, 1, false, true},  {0x408, 8, false, true},   {0x420, 32, false, true},
    {0x608, 8, true, true},   {0x620, 32, true, true},
};

// Writes pitch times height bytes, so row padding gets random values as well as pixels. A separate
// alpha mask is not touched; a test that needs a random mask has to fill it with a call of its
// own.
void FillRandom(CKV_DIBitmap& bitmap, std::mt19937& rng) {
    for (uint32_t i = 0; i < bitmap.GetPitch() * static_cast<uint32_t>(bitmap.GetHeight()); ++i) {
        bitmap.m_pBuffer[i] = static_cast<uint8_t>(rng());
    }
}

}  // namespace

TEST(Bitmap, FormatTable) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(Hex(c.format));
        for (int width : {1, 3, 10, 33}) {
            BitmapPtr bitmap = Make(width, 7, c.format);
            EXPECT_EQ(bitmap->GetBPP(), c.bpp);
            EXPECT_EQ(bitmap->GetFormat(), c.format);
            // Rows are rounded up to whole 32-bit words. Ten 24-bit pixels give (240 + 31) / 32 *
            // 4 = 32 bytes for 30 bytes of pixels, and 33 one-bit pixels give 8.
            EXPECT_EQ(bitmap->GetPitch(), static_cast<uint32_t>((width * c.bpp + 31) / 32 * 4));
            EXPECT_EQ(bitmap->GetPitch() % 4, 0u);
            EXPECT_EQ(bitmap->IsCmykImage(), c.cmyk);
            // This has to be an ASSERT: the block below dereferences the mask, so a missing one
            // must end the test first.
            ASSERT_EQ(bitmap->GetAlphaMask() != nullptr, c.hasMask);
            if (c.hasMask) {
                const CKV_DIBitmap* mask = bitmap->GetAlphaMask();
                EXPECT_EQ(mask->GetFormat(), 0x108);
                EXPECT_EQ(mask->GetWidth(), width);
                // A new mask is fully opaque. The loop runs over the pitch, so the padding of the
                // mask's 7 rows must be 0xFF too.
                for (uint32_t i = 0; i < mask->GetPitch() * 7; ++i) {
                    ASSERT_EQ(mask->m_pBuffer[i], 0xFF);
                }
            }
        }
    }
}

// PaletteArgb and FindPaletteIndex are checked as inverses of one another. For the CMYK indexed
// formats the colour is a bare value that falls as the index rises: in 0x408 index 5 is 255 - 5 =
// 250, and in 0x401 index 0 is 255 and index 1 is 0.
TEST(Bitmap, DefaultPalettes) {
    struct Case {
        int format;
        int index;
        uint32_t color;
    };
    const Case cases[] = {
        {0x001, 0, 0xFF000000}, {0x001, 1, 0xFFFFFFFF}, {0x008, 5, 0xFF050505}, {0x008, 255, 0xFFFFFFFF},
        {0x401, 0, 255},        {0x401, 1, 0},          {0x408, 5, 250},        {0x408, 0, 255},
    };
    for (const Case& c : cases) {
        BitmapPtr bitmap = Make(4, 4, c.format);
        EXPECT_EQ(bitmap->PaletteArgb(c.index), c.color) << Hex(c.format) << " index " << c.index;
        EXPECT_EQ(bitmap->FindPaletteIndex(c.color), c.index) << Hex(c.format);
    }
    BitmapPtr gray = Make(4, 4, 0x008);
    // Entries 0 and 2 are equal, which gives the search two candidates for 0xFF112233.
    const uint32_t entries[3] = {0xFF112233, 0xFF445566, 0xFF112233};
    gray->SetPalette(entries, 3);
    EXPECT_EQ(gray->PaletteArgb(1), 0xFF445566u);
    EXPECT_EQ(gray->FindPaletteIndex(0xFF112233), 0);  // the first match
    // The search is exact: a colour without an entry gives -1, not the nearest entry.
    EXPECT_EQ(gray->FindPaletteIndex(0xFF000001), -1);
    gray->SetPalette(nullptr, 0);
    EXPECT_EQ(gray->GetPalette(), nullptr);

    // Palettes exist only for indexed depths.
    BitmapPtr rgb = Make(4, 4, 0x018);
    rgb->SetPalette(entries, 3);
    EXPECT_EQ(rgb->GetPalette(), nullptr);
}

// Indexes come from pixel data: past either end of the palette they are held to its ends.
TEST(Bitmap, PaletteIndexesOutsideThePaletteAreHeldToIt) {
    BitmapPtr mono = Make(4, 4, 0x001);
    const uint32_t two[2] = {0xFF102030, 0xFF405060};
    mono->SetPalette(two, 2);
    // These two keep their default palettes, so the ends they are held to are entries 0 and 255:
    // black and white for gray, 255 and 0 for CMYK.
    BitmapPtr gray = Make(4, 4, 0x008);
    BitmapPtr cmyk = Make(4, 4, 0x408);
    // With two entries, index 2 is held to 1 and -1 to 0. In the CMYK bitmap 300 is held to 255,
    // whose colour is 0.
    struct Case {
        const CKV_DIBitmap* bitmap;
        int index;
        uint32_t color;
    } cases[] = {
        {mono.get(), 2, 0xFF405060}, {mono.get(), 255, 0xFF405060}, {mono.get(), -1, 0xFF102030},
        {gray.get(), 256, 0xFFFFFFFF}, {gray.get(), 1 << 30, 0xFFFFFFFF}, {gray.get(), -5, 0xFF000000},
        {cmyk.get(), 300, 0}, {cmyk.get(), -1, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bitmap->PaletteArgb(c.index), c.color) << Hex(c.bitmap->GetFormat()) << " index " << c.index;
    }
}

// A bitmap is created once: a second Create leaves its buffer, palette and mask as they are,
// so a mask of the new size cannot be written into the old one.
TEST(Bitmap, CreateOnABitmapWithPixelsIsRefused) {
    // 0x208 has both a palette and a separate mask, so a Create that went ahead would have more
    // than the pixel buffer to replace.
    BitmapPtr bitmap = Make(4, 4, 0x208);
    uint8_t* buffer = bitmap->GetBuffer();
    EXPECT_EQ(bitmap->Create(64, 64, 0x208), 0);
    EXPECT_EQ(bitmap->GetBuffer(), buffer);
    EXPECT_EQ(bitmap->GetWidth(), 4);
    EXPECT_EQ(bitmap->GetFormat(), 0x208);
    // This mask would fit only if the refused Create had still changed the stored size to 64 x 64.
    BitmapPtr mask = Make(64, 64, 0x108);
    EXPECT_EQ(bitmap->SetAlphaMask(mask.get(), nullptr), 0);  // not the bitmap's size
    EXPECT_EQ(bitmap->GetAlphaMask()->GetWidth(), 4);
}

// Rows a bitmap is given whole leave no byte of their padding undefined.
TEST(Bitmap, MirroredAndStoredRowsHaveClearedPadding) {
    // Set up before the bitmaps are made, so that their new blocks start as 0xA5. Padding that no
    // one clears then shows up instead of happening to be zero.
    CKV_FailingAllocatorScope poisoned;
    poisoned.FillNewBlocks(0xA5);
    auto expectClearPadding = [](const CKV_DIBitmap& bitmap, const char* what) {
        // Bits are rounded up to whole bytes. Five 24-bit pixels take 15 of 16 bytes, leaving one
        // to check; five 32-bit pixels fill their 20-byte pitch, and the inner loop does not run.
        const size_t rowBytes = (static_cast<size_t>(bitmap.GetWidth()) * bitmap.GetBPP() + 7) / 8;
        for (int y = 0; y < bitmap.GetHeight(); ++y) {
            for (size_t i = rowBytes; i < bitmap.GetPitch(); ++i) {
                EXPECT_EQ(bitmap.ScanlineAt(y)[i], 0) << what << " " << Hex(bitmap.GetFormat()) << " row " << y
                                                      << " byte " << i;
            }
        }
    };
    std::mt19937 rng(3);
    for (int format : {0x008, 0x018, 0x020, 0x208}) {
        BitmapPtr bitmap = Make(5, 3, format);
        // The source's padding becomes random too, so a mirror that copied padding along with the
        // pixels would fail as well.
        FillRandom(*bitmap, rng);
        for (bool flipY : {false, true}) {
            BitmapPtr mirrored(bitmap->MirrorCopy(true, flipY));
            ASSERT_TRUE(mirrored);
            expectClearPadding(*mirrored, "mirror");
        }
    }
    CKV_BitmapStorer storer;
    // Three 24-bit pixels take 9 of 12 bytes and the mask row 3 of 4, so both have padding. The
    // two rows are given without it.
    ASSERT_EQ(storer.SetInfo(3, 2, 0x218, nullptr), 1);
    const uint8_t row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t alpha[3] = {10, 20, 30};
    storer.ComposeScanline(0, row, alpha);
    storer.ComposeScanline(1, row, alpha);
    expectClearPadding(*storer.GetBitmap(), "stored");
    expectClearPadding(*storer.GetBitmap()->GetAlphaMask(), "stored mask");
}

TEST(Bitmap, CreateLimits) {
    struct Case {
        int width, height, format, pitch;
        int result;
    };
    // 0x7FFFFFE0 / 32 + 1 is 67,108,864 pixels, which at 32 bits each is 2^31 bits and no longer
    // fits an int. 16384 pixels take 65,536 bytes, so 16385 rows are one row over 1 GiB. Ten
    // 24-bit pixels need 30 bytes: a pitch of 29 is refused and 32 accepted. A pitch of 0 is
    // accepted and is not taken as a row length.
    const Case cases[] = {
        {10, 10, 0x020, 0, 1},
        {1, 1, 0x001, 0, 1},
        {0, 10, 0x020, 0, 0},
        {10, -1, 0x020, 0, 0},
        {0x7FFFFFE0 / 32 + 1, 1, 0x020, 0, 0},  // the row limit
        {16384, 16385, 0x020, 0, 0},            // more than 1 GiB of rows
        {10, 10, 0x000, 0, 0},                  // no pixel depth: refused, not a division by zero
        {10, 10, 0x010, 0, 0},
        {10, 10, 0x018, 29, 0},                 // a pitch shorter than the pixels of a row
        {10, 10, 0x018, 32, 1},
    };
    for (const Case& c : cases) {
        CKV_DIBitmap bitmap;
        EXPECT_EQ(bitmap.Create(c.width, c.height, c.format, nullptr, c.pitch), c.result)
            << c.width << "x" << c.height << " " << Hex(c.format);
    }
    BitmapPtr big = Make(3000, 1000, 0x020);  // 12,000,004 bytes, allocated quietly
    EXPECT_NE(big->GetBuffer(), nullptr);
    BitmapPtr small = Make(10, 10, 0x020);
    EXPECT_EQ(small->GetPitch(), 40u);

    // Four rows at a pitch of 16 use exactly these 64 bytes. The bitmap works in the caller's
    // memory, so the array is declared first and outlives it.
    uint8_t external[64] = {};
    CKV_DIBitmap over;
    ASSERT_EQ(over.Create(4, 4, 0x008, external, 16), 1);
    EXPECT_EQ(over.GetBuffer(), external);
    EXPECT_EQ(over.m_bExtBuf, 1);
}

TEST(Bitmap, FillColorPerFormat) {
    struct Case {
        int format;
        uint32_t color;
        std::vector<uint8_t> pixel;  // the bytes of the first pixel (or first byte for 1 bpp)
    };
    // RGB formats store the low byte of the colour first, while 0x420 stores the high byte first.
    // The two mask formats look at the alpha byte alone: in 0x101 an alpha of 1 sets the bits and
    // 0x00FFFFFF clears them. In 0x408 the stored byte is the index, 255 - 250 = 5.
    const Case cases[] = {
        {0x001, 0xFFFFFFFF, {0xFF}}, {0x001, 0xFF000000, {0x00}}, {0x401, 0, {0xFF}}, {0x401, 255, {0x00}},
        {0x008, 0xFF7F7F7F, {0x7F}}, {0x408, 250, {5}},           {0x018, 0xFF808080, {0x80, 0x80, 0x80}},
        {0x018, 0xFF102030, {0x30, 0x20, 0x10}}, {0x020, 0x11223344, {0x44, 0x33, 0x22, 0x11}},
        {0x220, 0x11223344, {0x44, 0x33, 0x22, 0x11}}, {0x420, 0x11223344, {0x11, 0x22, 0x33, 0x44}},
        {0x101, 0x01000000, {0xFF}}, {0x101, 0x00FFFFFF, {0x00}},  {0x108, 0x80808080, {0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.format));
        BitmapPtr bitmap = Make(5, 3, c.format);
        bitmap->FillColor(c.color);
        // One-bit formats give 1 / 8 = 0 here, which is raised to 1 so that the index below still
        // addresses a byte.
        const int bytesPerPixel = std::max(1, bitmap->GetBPP() / 8);
        // Five one-bit pixels share the first byte, so that byte is compared once. It is expected
        // whole, including the three bits past the width.
        const int pixels = bitmap->GetBPP() == 1 ? 1 : 5;
        for (int y = 0; y < 3; ++y) {
            const uint8_t* row = bitmap->ScanlineAt(y);
            for (int x = 0; x < pixels; ++x) {
                for (size_t i = 0; i < c.pixel.size(); ++i) {
                    ASSERT_EQ(row[x * bytesPerPixel + i], c.pixel[i]) << "pixel " << x << "," << y;
                }
            }
        }
    }
    // A gray fill of 24-bit rows writes the padding too.
    BitmapPtr rgb = Make(5, 3, 0x018);
    rgb->FillColor(0xFF808080);
    // Five pixels take 15 bytes of a 16-byte pitch, so bytes 15, 31 and 47 are the padding.
    for (uint32_t i = 0; i < rgb->GetPitch() * 3; ++i) {
        ASSERT_EQ(rgb->m_pBuffer[i], 0x80);
    }
}

TEST(Bitmap, SetPixelPerFormat) {
    BitmapPtr rgb = Make(4, 4, 0x018);
    rgb->FillColor(0xFF102030);
    rgb->SetPixel(1, 1, 0x00FFFFFF);  // alpha 0 leaves the pixel
    EXPECT_EQ(rgb->ScanlineAt(1)[3], 0x30);
    rgb->SetPixel(1, 1, 0x80FF0000);  // half red over (0x10, 0x20, 0x30)
    const uint8_t* p = rgb->ScanlineAt(1) + 3;
    // The division truncates. Blue is 48 * 127 / 255 = 23, green 32 * 127 / 255 = 15 and red
    // (32640 + 2032) / 255 = 135.
    EXPECT_EQ(p[0], (0 * 128 + 0x30 * 127) / 255);
    EXPECT_EQ(p[1], (0 * 128 + 0x20 * 127) / 255);
    EXPECT_EQ(p[2], (255 * 128 + 0x10 * 127) / 255);
    // The row is 12 bytes long with no padding, so an unchecked write at x = 4 would land on the
    // first pixel of the next row.
    rgb->SetPixel(-1, 0, 0xFFFFFFFF);  // outside: ignored
    rgb->SetPixel(4, 0, 0xFFFFFFFF);

    BitmapPtr rgba = Make(4, 4, 0x218);
    // With a separate mask, SetPixel replaces the colour without blending and leaves the mask at
    // 0xFF. The alpha of the colour is not carried over to it.
    rgba->SetPixel(2, 0, 0x00102030);  // stored whatever the alpha
    EXPECT_EQ(rgba->ScanlineAt(0)[6], 0x30);
    EXPECT_EQ(rgba->GetAlphaMask()->ScanlineAt(0)[2], 0xFF);

    BitmapPtr argb = Make(4, 4, 0x220);
    argb->SetPixel(3, 3, 0x11223344);
    EXPECT_EQ(std::vector<uint8_t>(argb->ScanlineAt(3) + 12, argb->ScanlineAt(3) + 16),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));

    BitmapPtr gray = Make(4, 4, 0x008);
    // The sum is 3000 + 8850 + 2200 = 14050, which gives 140.
    gray->SetPixel(0, 0, 0xFF6496C8);  // (100*30 + 150*59 + 200*11) / 100
    EXPECT_EQ(gray->ScanlineAt(0)[0], (100 * 30 + 150 * 59 + 200 * 11) / 100);

    BitmapPtr mono = Make(9, 1, 0x001);
    mono->FillColor(0xFF000000);
    // The leftmost pixel is the highest bit of a byte, so pixel 8 is bit 0x80 of byte 1.
    mono->SetPixel(8, 0, 0xFFFFFFFF);
    EXPECT_EQ(mono->ScanlineAt(0)[1], 0x80);
    mono->SetPixel(8, 0, 0xFFFFFFFE);  // not white: cleared
    EXPECT_EQ(mono->ScanlineAt(0)[1], 0x00);

    BitmapPtr mask1 = Make(8, 1, 0x101);
    mask1->FillColor(0);
    mask1->SetPixel(0, 0, 0x01000000);
    EXPECT_EQ(mask1->ScanlineAt(0)[0], 0x80);

    BitmapPtr cmyk = Make(2, 1, 0x420);
    cmyk->SetPixel(1, 0, 0x11223344);
    EXPECT_EQ(cmyk->ScanlineAt(0)[4], 0x11);
    EXPECT_EQ(cmyk->ScanlineAt(0)[7], 0x44);
}

TEST(Bitmap, ClipCopyRects) {
    // The first row holds the inputs and the second the values expected afterwards. ClipCopyRects
    // changes its arguments in place, which is why the loop hands it local copies.
    struct Case {
        int destLeft, destTop, width, height, srcWidth, srcHeight, srcLeft, srcTop;
        int outDestLeft, outDestTop, outWidth, outHeight, outSrcLeft, outSrcTop;
    };
    // In the second case five columns lie left of the bitmap: the target moves to 0, the width
    // drops to 15 and the source starts at 5. A target starting at 101 ends with a size of 0 x 0,
    // not a negative width. An input width of 0 returns early and keeps the height of 5.
    const Case cases[] = {
        {0, 0, 10, 10, 100, 100, 0, 0, 0, 0, 10, 10, 0, 0},
        {-5, 0, 20, 10, 100, 100, 0, 0, 0, 0, 15, 10, 5, 0},    // left edge cut: source moves with it
        {90, 95, 20, 20, 100, 100, 0, 0, 90, 95, 10, 5, 0, 0},  // cut by this bitmap
        {0, 0, 20, 20, 10, 10, 5, 5, 0, 0, 5, 5, 5, 5},         // cut by the source
        {101, 0, 5, 5, 100, 100, 0, 0, 101, 0, 0, 0, 0, 0},     // starts past this bitmap
        {0, 0, 0, 5, 100, 100, 3, 3, 0, 0, 0, 5, 3, 3},         // nothing to copy: unchanged
    };
    BitmapPtr dest = Make(100, 100, 0x020);
    for (const Case& c : cases) {
        int destLeft = c.destLeft, destTop = c.destTop, width = c.width, height = c.height;
        int srcLeft = c.srcLeft, srcTop = c.srcTop;
        dest->ClipCopyRects(destLeft, destTop, width, height, c.srcWidth, c.srcHeight, srcLeft, srcTop, nullptr);
        EXPECT_EQ(std::vector<int>({destLeft, destTop, width, height, srcLeft, srcTop}),
                  std::vector<int>({c.outDestLeft, c.outDestTop, c.outWidth, c.outHeight, c.outSrcLeft,
                                    c.outSrcTop}))
            << "case dest " << c.destLeft << "," << c.destTop;
    }
    // The region ends at 50 and 40, so a 40 x 40 copy at (30, 30) keeps 20 columns and 10 rows.
    // Nothing is cut on the left or top, and the source origin stays.
    CKV_ClipRegion clip(50, 40);
    int destLeft = 30, destTop = 30, width = 40, height = 40, srcLeft = 0, srcTop = 0;
    dest->ClipCopyRects(destLeft, destTop, width, height, 100, 100, srcLeft, srcTop, &clip);
    EXPECT_EQ(std::vector<int>({destLeft, destTop, width, height, srcLeft, srcTop}),
              std::vector<int>({30, 30, 20, 10, 0, 0}));
}

TEST(Bitmap, AlphaMaskOperations) {
    BitmapPtr rgba = Make(6, 4, 0x218);
    BitmapPtr narrow = Make(5, 4, 0x108);
    narrow->FillColor(0x10000000);
    EXPECT_EQ(rgba->SetAlphaMask(narrow.get(), nullptr), 0);  // must match the size
    EXPECT_EQ(rgba->GetAlphaMask()->ScanlineAt(0)[0], 0xFF);

    BitmapPtr wide = Make(10, 8, 0x108);
    // The values y * 10 + x reach 79 and so fit in a byte. They are shifted to the alpha position
    // because a 0x108 bitmap takes its pixel from there.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            wide->SetPixel(x, y, static_cast<uint32_t>(y * 10 + x) << 24);
        }
    }
    // The clip is 6 x 4, the size of rgba, so the larger mask is accepted. Mask pixel (0, 0) comes
    // from (2, 3) and is 32; (5, 3) comes from (7, 6) and is 67.
    CKV_IntRect clip(2, 3, 8, 7);
    ASSERT_EQ(rgba->SetAlphaMask(wide.get(), &clip), 1);
    EXPECT_EQ(rgba->GetAlphaMask()->ScanlineAt(0)[0], 32);
    EXPECT_EQ(rgba->GetAlphaMask()->ScanlineAt(3)[5], 67);
    // A null mask is a request for an opaque one, provided the format has a separate mask. The two
    // formats below have none and refuse.
    ASSERT_EQ(rgba->SetAlphaMask(nullptr, nullptr), 1);
    EXPECT_EQ(rgba->GetAlphaMask()->ScanlineAt(3)[5], 0xFF);

    BitmapPtr plain = Make(6, 4, 0x018);
    EXPECT_EQ(plain->SetAlphaMask(nullptr, nullptr), 0);
    BitmapPtr argb = Make(6, 4, 0x220);
    EXPECT_EQ(argb->SetAlphaMask(nullptr, nullptr), 0);

    argb->FillColor(0x40FFFFFF);
    argb->SetPixel(4, 2, 0x90000000);
    // The part starts at (3, 1), so the pixel set at (4, 2) turns up at (1, 1) of the extracted
    // mask.
    CKV_IntRect part(3, 1, 6, 4);
    std::unique_ptr<CKV_DIBitmap> alpha(argb->ExtractAlphaMask(&part));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->GetFormat(), 0x108);
    EXPECT_EQ(alpha->GetWidth(), 3);
    EXPECT_EQ(alpha->ScanlineAt(1)[1], 0x90);
    EXPECT_EQ(alpha->ScanlineAt(0)[0], 0x40);
    EXPECT_EQ(plain->ExtractAlphaMask(nullptr), nullptr);
}

TEST(Bitmap, CopiesOfSources) {
    std::mt19937 rng(7);
    BitmapPtr src = Make(13, 5, 0x208);
    FillRandom(*src, rng);
    FillRandom(*src->GetAlphaMask(), rng);
    const uint32_t palette[2] = {0xFF000000, 0xFFFF0000};
    src->SetPalette(palette, 2);

    CKV_DIBitmap copy;
    ASSERT_EQ(copy.CopyFromSource(src.get()), 1);
    EXPECT_EQ(Rows(copy), Rows(*src));
    EXPECT_EQ(Rows(*copy.GetAlphaMask()), Rows(*src->GetAlphaMask()));
    EXPECT_EQ(copy.PaletteArgb(1), 0xFFFF0000u);
    EXPECT_EQ(copy.CopyFromSource(src.get()), 0);  // only into an empty bitmap

    // An in-memory bitmap stands for itself; nothing to release.
    CKV_DIBitmap* owned = reinterpret_cast<CKV_DIBitmap*>(1);
    EXPECT_EQ(KV_BitmapFromSource(src.get(), &owned), src.get());
    EXPECT_EQ(owned, nullptr);
    KV_DeleteOwnedBitmap(&owned);

    CKV_DIBitmap target;
    ASSERT_EQ(target.Create(2, 2, 0x018), 1);
    // The rows have to be read now, since AdoptBuffers takes the buffer and mask away from src.
    // Unlike CopyFromSource it accepts a target that already has pixels.
    std::vector<uint8_t> before = Rows(*src);
    target.AdoptBuffers(src.get());
    EXPECT_EQ(target.GetWidth(), 13);
    EXPECT_EQ(target.GetFormat(), 0x208);
    EXPECT_EQ(Rows(target), before);
    EXPECT_EQ(src->GetBuffer(), nullptr);
    EXPECT_EQ(src->GetAlphaMask(), nullptr);
}

TEST(Bitmap, StorerKeepsRowsAndMask) {
    CKV_BitmapStorer storer;
    ASSERT_EQ(storer.SetInfo(3, 2, 0x218, nullptr), 1);
    const uint8_t row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t alpha[3] = {10, 20, 30};
    storer.ComposeScanline(1, row, alpha);
    EXPECT_EQ(storer.GetBitmap()->ScanlineAt(1)[8], 9);
    EXPECT_EQ(storer.GetBitmap()->GetAlphaMask()->ScanlineAt(1)[2], 30);
    // Detach hands the bitmap to the caller, so it is held here and the storer is left with none.
    std::unique_ptr<CKV_DIBitmap> detached(storer.Detach());
    EXPECT_EQ(storer.GetBitmap(), nullptr);
    EXPECT_EQ(storer.SetInfo(0, 2, 0x018, nullptr), 0);
    EXPECT_EQ(storer.GetBitmap(), nullptr);
}

TEST(Bitmap, DownSampleScanline) {
    BitmapPtr mono = Make(8, 1, 0x001);
    // Taking every second column reads pixels 0, 2, 4 and 6, hence two set bytes and two clear
    // ones. Mirrored at full width, pixel 0 lands in out[7] and pixel 2 in out[5].
    mono->m_pBuffer[0] = 0xA0;  // pixels 0 and 2 set
    uint8_t out[8] = {};
    mono->DownSampleScanline(0, out, 8, 4, false, 0, 4);  // every second column
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
    mono->DownSampleScanline(0, out, 8, 8, true, 0, 8);
    EXPECT_EQ(out[7], 0xFF);
    EXPECT_EQ(out[5], 0xFF);
    EXPECT_EQ(out[0], 0);

    BitmapPtr indexed = Make(2, 1, 0x008);
    const uint32_t palette[2] = {0xFF102030, 0xFF405060};
    indexed->SetPalette(palette, 2);
    indexed->m_pBuffer[0] = 1;
    uint8_t bgr[3] = {};
    indexed->DownSampleScanline(0, bgr, 24, 2, false, 0, 1);
    EXPECT_EQ(std::vector<uint8_t>(bgr, bgr + 3), (std::vector<uint8_t>{0x60, 0x50, 0x40}));

    // A clip past the destination width stays inside the row.
    uint8_t wide[16] = {};
    indexed->DownSampleScanline(0, wide, 24, 2, false, 3, 2);
}

// Crop and mirror compared with Pillow on every format, 1 bpp at odd offsets included.
TEST(Bitmap, CropAndMirrorMatchPillow) {
    if (std::system((KV_TestPython() + " -c 'import PIL' >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "Pillow is not installed";
    }
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs that overlap from sharing files.
    fs::path dir = fs::temp_directory_path() / ("kvge_pillow_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream jobs(dir / "jobs.txt");
    struct Expected {
        std::string path;
        BitmapPtr result;
        std::string what;
    };
    std::vector<Expected> expected;
    std::mt19937 rng(1234);
    // The bitmaps are 37 x 11. The clips include left edges of 3, 9 and 17, inside a byte at 1
    // bpp, a single pixel, the full area, and one that runs past the right and bottom edges.
    const CKV_IntRect clips[] = {CKV_IntRect(3, 1, 20, 9), CKV_IntRect(0, 0, 37, 11), CKV_IntRect(9, 2, 10, 3),
                                 CKV_IntRect(17, 0, 37, 11), CKV_IntRect(30, 5, 60, 20)};
    for (const FormatCase& c : kFormats) {
        BitmapPtr bitmap = Make(37, 11, c.format);
        FillRandom(*bitmap, rng);
        fs::path in = dir / ("in" + std::to_string(expected.size()) + ".raw");
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(bitmap->m_pBuffer), bitmap->GetPitch() * 11);
        // Takes ownership of result. The ASSERT leaves only this lambda, so a null result records
        // a failure and adds no job, and the loop goes on. Output names use the number of jobs so
        // far, which keeps them unique.
        auto addJob = [&](CKV_DIBitmap* result, const std::string& op, const std::string& args) {
            std::string what = Hex(c.format) + " " + op + " " + args;
            ASSERT_NE(result, nullptr) << what;
            fs::path out = dir / ("out" + std::to_string(expected.size()) + ".raw");
            jobs << in.string() << " " << out.string() << " " << c.bpp << " 37 11 " << bitmap->GetPitch() << " " << op
                 << " " << args << "\n";
            expected.push_back({out.string(), BitmapPtr(result), what});
        };
        for (const CKV_IntRect& clip : clips) {
            // The script gets limits already cut to the bitmap, while CopyRegion has to cut the
            // same clip itself.
            const int right = std::min(clip.right, 37), bottom = std::min(clip.bottom, 11);
            addJob(bitmap->CopyRegion(&clip), "crop",
                   std::to_string(clip.left) + " " + std::to_string(clip.top) + " " + std::to_string(right) + " " +
                       std::to_string(bottom));
        }
        // Bit 0 flips horizontally and bit 1 vertically, so 1 to 3 cover each flip alone and both
        // together.
        for (int flips = 1; flips < 4; ++flips) {
            addJob(bitmap->MirrorCopy(flips & 1, flips & 2), "mirror",
                   std::to_string(flips & 1) + " " + std::to_string(flips >> 1));
        }
    }
    // Closing flushes the job list, which the script is about to read.
    jobs.close();
    std::string script = KV_TestSourceDir() + "/tests/kvge/pillow_crop_mirror.py";
    ASSERT_EQ(std::system((KV_TestPython() + " " + script + " " + (dir / "jobs.txt").string()).c_str()), 0);
    for (const Expected& e : expected) {
        std::ifstream in(e.path, std::ios::binary);
        std::vector<uint8_t> padded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const CKV_DIBitmap& result = *e.result;
        // Checked before the file's bytes are used as a pixel buffer, since a short file would
        // make the rows below read past its end.
        ASSERT_EQ(padded.size(), static_cast<size_t>(result.GetPitch()) * result.GetHeight()) << e.what;
        CKV_DIBitmap oracle;
        // The depth alone serves as the format, for example 0x018 for a 24-bit result, so pixel
        // bytes are compared without palettes or masks. The bitmap works directly in padded, which
        // lives as long as it does.
        ASSERT_EQ(oracle.Create(result.GetWidth(), result.GetHeight(), result.GetBPP(), padded.data()), 1);
        EXPECT_EQ(Rows(result), Rows(oracle)) << e.what;
    }
    // Reached only when no ASSERT above has ended the test; otherwise the raw files stay behind.
    fs::remove_all(dir);
}
