// The palette and mask rows: worked cases, the same rows as the colour rows over the expanded
// source (plain and wide kernels), and mask rows against pixman.
#include "pixel_rows.h"
#include "kvge/kv_blend.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib_convert.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// True when alpha lives in a row of its own: bit 0x200 is set and the format is not 0x220, whose
// alpha is the fourth byte of the pixel. So 0x218, 0x208 and 0x620 answer true, while 0x020, 0x220
// and 0x420 answer false.
bool HasAlphaMaskRow(int format) {
    return (format & 0x200) && format != 0x220;
}

// Bytes per pixel, from the bit count in the low byte: 0x218 gives 24 / 8 = 3 and 0x620 gives 32 /
// 8 = 4. A 1-bit format divides to 0 and is lifted to 1.
int Step(int format) {
    return std::max((format & 0xFF) / 8, 1);
}

// Tells the reference row where the destination keeps its alpha. It knows colour layouts only: an
// 8-bit gray format without alpha would fall through to None4, so the gray pairs below must not
// come here.
KV_AlphaForm DestForm(int format) {
    if (format & 0x200) {
        return format == 0x220 ? KV_AlphaForm::InPixel : KV_AlphaForm::Mask;
    }
    return (format & 0xFF) == 24 ? KV_AlphaForm::None3 : KV_AlphaForm::None4;
}

// The wide kernels, then the plain rows.
class BothPaths : public ::testing::TestWithParam<bool> {
protected:
    // The scalar switch outlives a single test, so TearDown puts it back to false; otherwise tests
    // run later in the same process would stay on the plain rows.
    void SetUp() override { KV_SetScalarConversion(GetParam()); }
    void TearDown() override { KV_SetScalarConversion(false); }
};

// One destination pixel under one source pixel.
struct RowCase {
    const char* what;
    // Format codes and blend type for Setup. src also selects the scanline call: 0x108 is a byte
    // mask, 0x101 a bit mask, and the rest are palette indices.
    int dest, src, blend;
    // Alpha in the top byte, then R, G, B. For 0x420 the four bytes are inks, high byte first, so
    // alpha has to come in through alphaFlag.
    uint32_t color;  // mask colour
    Bytes destPixels;
    Bytes srcRow;  // mask bytes, bits or palette indices
    // The offset counts from the high bit of the first byte and matters to 1-bit sources.
    int bitOffset, width;
    int clip;        // -1: no clip row, else the clip of every pixel
    int destAlpha;   // -1: none
    // Handed over for palette sources only.
    int srcAlpha;    // -1: none
    Bytes want;
    int wantAlpha;  // -1: not looked at
    std::vector<uint32_t> palette = {};
    // Goes to Setup unchanged: the 0x420 cases use 0x1FF, which is 0x100 with alpha 255 in the low
    // byte.
    int alphaFlag = 0;
};

// Sets up a fresh compositor, runs the one scanline call that fits the source format and compares
// the whole destination row. It must return void because ASSERT_EQ leaves the function on failure.
void RunRowCase(const RowCase& c, int byteOrder = 0) {
    SCOPED_TRACE(c.what);
    CKV_ScanlineCompositor compositor;
    ASSERT_EQ(compositor.Setup(c.dest, c.src, c.palette.empty() ? nullptr : c.palette.data(), c.color, c.blend,
                               c.clip >= 0, byteOrder, c.alphaFlag, nullptr),
              1);
    Bytes dest = c.destPixels;
    // A value of -1 becomes 255 in these casts, but the matching pointer below then stays null, so
    // the filler is not passed on.
    const Bytes clip(c.width, static_cast<uint8_t>(c.clip));
    // One byte longer than the row: the extra byte keeps its starting value unless a kernel writes
    // too far.
    Bytes destAlpha(c.width + 1, static_cast<uint8_t>(c.destAlpha));
    const Bytes srcAlpha(c.width, static_cast<uint8_t>(c.srcAlpha));
    const uint8_t* clipRow = c.clip >= 0 ? clip.data() : nullptr;
    uint8_t* destAlphaRow = c.destAlpha >= 0 ? destAlpha.data() : nullptr;
    if (c.src == 0x108) {
        compositor.CompositeByteMaskScanline(dest.data(), c.srcRow.data(), c.width, clipRow, destAlphaRow);
    } else if (c.src == 0x101) {
        compositor.CompositeBitMaskScanline(dest.data(), c.srcRow.data(), c.bitOffset, c.width, clipRow, destAlphaRow);
    } else {
        compositor.CompositePaletteScanline(dest.data(), c.srcRow.data(), c.bitOffset, c.width, clipRow,
                                            c.srcAlpha >= 0 ? srcAlpha.data() : nullptr, destAlphaRow);
    }
    EXPECT_EQ(dest, c.want);
    if (c.wantAlpha >= 0) {
        // Only the first pixel's alpha is compared, and a case that sets wantAlpha needs destAlpha
        // as well, or no alpha row is written.
        EXPECT_EQ(destAlpha[0], c.wantAlpha);
        EXPECT_EQ(destAlpha[c.width], static_cast<uint8_t>(c.destAlpha)) << "alpha written past the row";
    }
}

// Weights c against d by r out of 255 and truncates, so r 0 gives d and r 255 gives c. Mix(0x11,
// 9, 100) is (1700 + 1395) / 255 = 12.
int Mix(int c, int d, int r) {
    return (r * c + d * (255 - r)) / 255;
}

}  // namespace

TEST_P(BothPaths, MaskAndPaletteRowsWorkedCases) {
    // 155 * 215 / 255 truncates to 130, so half is 125. The byte mask case under Multiply then
    // expects (55 * 100 + 200 * 125) / 255 = 119 in each ink.
    const int half = 255 - (255 - 100) * (255 - 40) / 255;  // CMYK multiply of 100 by 40
    uint8_t lum[3];
    {
        // Both are in B, G, R order, the memory order of the pixel: colour 0x102030 starts with
        // 0x30.
        const uint8_t color[3] = {0x30, 0x20, 0x10}, back[3] = {200, 100, 50};
        int x[3];
        KV_BlendNonSeparable(KV_BLEND_LUMINOSITY, color, back, x);
        // The union of source alpha 128 and backdrop alpha 128 is 256 - 64 = 192. The source's
        // share of it is 128 * 255 / 192 = 170, the weight with which the blended colour is mixed
        // into the backdrop below.
        const int united = 128 + 128 - 128 * 128 / 255, r = 128 * 255 / united;
        for (int i = 0; i < 3; ++i) {
            lum[i] = static_cast<uint8_t>(Mix(x[i], back[i], r));
        }
    }
    // How some rows come out: offset 3 into 0b00010100 reads bits 1, 0, 1, hence 255, 0, 255. Gray
    // 100 onto gray 200 under Multiply gives 20000 / 255 = 78, while the same blend type onto
    // 0x018 still writes plain 100. Index 255 through clip 128 over alpha 128 unites to alpha 192,
    // so the colour is mixed at 170 over 0 and becomes 170. Where an 8-bit case gives no palette,
    // the index itself serves as the gray level.
    const RowCase cases[] = {
        {"byte mask, full alpha and mask onto 0x220 takes the colour", 0x220, 0x108, 0, 0xFF102030, {1, 2, 3, 4},
         {255}, 0, 1, -1, -1, -1, {0x30, 0x20, 0x10, 255}, -1},
        {"byte mask A 128 through clip 255 covers 128", 0x108, 0x108, 0, 0x80000000, {0}, {255}, 0, 1, 255, -1, -1,
         {128}, -1},
        {"bit offset 3 reads the fourth bit", 0x008, 0x101, 0, 0xFFFFFFFF, {0, 0, 0}, {0b0001'0100}, 3, 3, -1, -1,
         -1, {255, 0, 255}, -1},
        {"clear bits never change the destination, whatever the clip", 0x220, 0x101, 0, 0xFF102030,
         {1, 2, 3, 0, 5, 6, 7, 0}, {0b0100'0000}, 0, 2, 255, -1, -1, {1, 2, 3, 0, 0x30, 0x20, 0x10, 255}, -1},
        {"bit mask full alpha onto 0x420 writes the colour", 0x420, 0x101, 0, 0x11223344, {9, 9, 9, 9, 9, 9, 9, 9},
         {0b1000'0000}, 0, 2, -1, -1, -1, {0x11, 0x22, 0x33, 0x44, 9, 9, 9, 9}, -1, {}, 0x1FF},
        {"bit mask onto 0x420 through a clip mixes by it", 0x420, 0x101, 0, 0x11223344, {9, 9, 9, 9}, {0x80}, 0, 1,
         100, -1, -1,
         {uint8_t(Mix(0x11, 9, 100)), uint8_t(Mix(0x22, 9, 100)), uint8_t(Mix(0x33, 9, 100)),
          uint8_t(Mix(0x44, 9, 100))},
         -1, {}, 0x1FF},
        {"byte mask onto 0x420 under Multiply", 0x420, 0x108, 1, 0x28282828, {100, 100, 100, 100}, {200}, 0, 1, -1,
         -1, -1,
         {uint8_t(((255 - 200) * 100 + 200 * half) / 255), uint8_t(((255 - 200) * 100 + 200 * half) / 255),
          uint8_t(((255 - 200) * 100 + 200 * half) / 255), uint8_t(((255 - 200) * 100 + 200 * half) / 255)},
         -1, {}, 0x1FF},
        {"Luminosity over a half-transparent backdrop mixes by the ratio alone", 0x220, 0x108, 24, 0x80102030,
         {200, 100, 50, 128}, {255}, 0, 1, -1, -1, -1, {lum[0], lum[1], lum[2], 128 + 128 - 128 * 128 / 255}, -1},
        {"1-bit black and white palette onto 0x018", 0x018, 0x001, 0, 0, {5, 5, 5, 5, 5, 5}, {0b0100'0000}, 0, 2, -1,
         -1, -1, {0, 0, 0, 255, 255, 255}, -1, {0xFF000000, 0xFFFFFFFF}},
        {"8-bit palette with source alpha 0 leaves a gray destination", 0x008, 0x208, 0, 0, {77}, {200}, 0, 1, -1, -1,
         0, {77}, -1},
        {"palette onto gray under Multiply", 0x008, 0x008, 1, 0, {200}, {100}, 0, 1, -1, -1, -1, {200 * 100 / 255},
         -1},
        {"palette onto RGB ignores the blend type", 0x018, 0x008, 1, 0, {200, 200, 200}, {100}, 0, 1, -1, -1, -1,
         {100, 100, 100}, -1},
        {"palette onto 0x218 unites the destination alpha", 0x218, 0x008, 0, 0, {0, 0, 0}, {100}, 0, 1, 128, 0, -1,
         {100, 100, 100}, 128},
        {"palette onto 0x218 through a clip over a backdrop", 0x218, 0x008, 0, 0, {0, 0, 0}, {255}, 0, 1, 128, 128,
         -1, {uint8_t(Mix(255, 0, 128 * 255 / 192)), uint8_t(Mix(255, 0, 128 * 255 / 192)),
              uint8_t(Mix(255, 0, 128 * 255 / 192))},
         192},
        {"bit mask onto 0x218 writes 3-byte pixels", 0x218, 0x101, 0, 0xFF102030, {1, 2, 3, 4, 5, 6}, {0xC0}, 0, 2,
         -1, 9, -1, {0x30, 0x20, 0x10, 0x30, 0x20, 0x10}, 255},
        {"bit mask onto 0x218 at half alpha", 0x218, 0x101, 0, 0x80FFFFFF, {0, 0, 0}, {0x80}, 0, 1, -1, 0, -1,
         {255, 255, 255}, 128},
        {"byte mask onto gray with alpha over transparent", 0x208, 0x108, 0, 0xFFFFFFFF, {9}, {60}, 0, 1, -1, 0, -1,
         {255}, 60},
    };
    for (const RowCase& c : cases) {
        RunRowCase(c);
    }
    // The byte order writes R first.
    RunRowCase({"byte order bit mask", 0x020, 0x101, 0, 0xFF102030, {1, 2, 3, 4}, {0x80}, 0, 1, -1, -1, -1,
                {0x10, 0x20, 0x30, 4}, -1},
               1);
    // With 0x220 the fourth byte is alpha and rises from 0 to 255; the 0x020 case before it keeps
    // its fourth byte 4.
    RunRowCase({"byte order byte mask", 0x220, 0x108, 0, 0xFF102030, {1, 2, 3, 0}, {255}, 0, 1, -1, -1, -1,
                {0x10, 0x20, 0x30, 255}, -1},
               1);
}

namespace {

// The mask colour as one source pixel of the colour rows.
Bytes MaskPixel(const CKV_ScanlineCompositor& c) {
    // Reads the colour parts the compositor holds after Setup, so it must be called after it. With
    // 0x400 set the four parts are inks; otherwise the pixel is B, G, R, and a swapped byte order
    // is left to the shape given to the reference.
    if (c.m_DestFormat & 0x400) {
        return {uint8_t(c.m_MaskRed), uint8_t(c.m_MaskGreen), uint8_t(c.m_MaskBlue), uint8_t(c.m_MaskBlack)};
    }
    return {uint8_t(c.m_MaskBlue), uint8_t(c.m_MaskGreen), uint8_t(c.m_MaskRed)};
}

// The high bit of a byte is the leftmost pixel: index 11 is found in byte 1, shifted right by 4.
bool Bit(const Bytes& row, int64_t i) {
    return (row[i >> 3] >> (7 - (i & 7))) & 1;
}

// A byteOrder of 1 asks for R first in the destination.
struct DestCase {
    int format, byteOrder;
};
// Of these only 0x218 and 0x620 take a separate alpha row, and 0x420 and 0x620 hold inks. Gray
// destinations are left to the palette test and the worked cases, since DestForm has no form for
// them.
const DestCase kColorDests[] = {{0x018, 0}, {0x020, 0}, {0x220, 0}, {0x218, 0}, {0x420, 0},
                                {0x620, 0}, {0x018, 1}, {0x020, 1}, {0x220, 1}};

}  // namespace

// A mask row is the colour row with the mask colour as source and the mask's coverage as its
// alpha; a bit mask is that on its set bits alone.
TEST_P(BothPaths, MaskRowsAreTheColourRowOverTheColour) {
    // A fixed seed makes a failing row come up again on the next run. Adding or removing a draw
    // changes the data of the rows after it.
    std::mt19937 rng(25);
    int rows = 0;
    for (const DestCase& d : kColorDests) {
        const bool cmyk = d.format & 0x400;
        for (int type : {0, 1, 3, 9, 11}) {
            for (int alpha : {255, 128, -1}) {
                for (bool clip : {false, true}) {
                    // The -1 in the list stands for a random alpha, drawn anew for each format,
                    // type and clip choice.
                    const int a = alpha >= 0 ? alpha : static_cast<int>(rng() % 256);
                    const uint32_t color = (uint32_t(a) << 24) | (rng() & 0xFFFFFF);
                    CKV_ScanlineCompositor byteRows, bitRows;
                    // With inks all 32 bits of color are taken, so alpha goes in here, in the low
                    // byte marked by 0x100. Other destinations take alpha from the top byte of
                    // color.
                    const int flag = cmyk ? 0x100 | a : 0;
                    ASSERT_EQ(byteRows.Setup(d.format, 0x108, nullptr, color, type, clip, d.byteOrder, flag, nullptr),
                              1);
                    ASSERT_EQ(bitRows.Setup(d.format, 0x101, nullptr, color, type, clip, d.byteOrder, flag, nullptr),
                              1);
                    const Bytes pixel = MaskPixel(byteRows);
                    // Source alpha is a separate row here, because the coverage computed below
                    // plays that part. The clip field stays false: the clip is already multiplied
                    // into the coverage and would otherwise count twice.
                    const KV_ColorRowShape shape{KV_AlphaForm::Mask, DestForm(d.format), type != 0, false, cmyk,
                                                 d.byteOrder != 0};
                    const int step = Step(d.format);
                    // Widths 0 to 67 take in the empty row, short rows and each remainder of a
                    // block of 8, 16, 32 or 64 pixels, so both full blocks and tails are tested.
                    for (int width = 0; width < 68; ++width) {
                        const int offset = width % 8;
                        const Bytes mask = RandomPixelBytes(rng, width + 1), clipRow = RandomPixelBytes(rng, width);
                        // The row reads offset + width bits, at most width + 7, which fit in these
                        // bytes: width 10 starts at bit 2, needs 12 bits and gets 3 bytes.
                        Bytes bits(static_cast<size_t>(width + 15) / 8);
                        for (uint8_t& b : bits) {
                            b = static_cast<uint8_t>(rng());
                        }
                        const Bytes dest = RandomPixelBytes(rng, static_cast<size_t>(width) * step),
                                    destAlpha = RandomPixelBytes(rng, width);
                        // Byte mask.
                        Bytes colorRow, cover(width);
                        for (int i = 0; i < width; ++i) {
                            colorRow.insert(colorRow.end(), pixel.begin(), pixel.end());
                            // One division by 255 * 255 truncates once. Dividing in steps can
                            // differ: alpha 128, clip 3 and mask 200 give 76800 / 65025 = 1, but
                            // 128 * 3 / 255 = 1 and then 1 * 200 / 255 = 0.
                            cover[i] = static_cast<uint8_t>(clip ? a * clipRow[i] * mask[i] / 65025 : a * mask[i] / 255);
                        }
                        // Both sides start from the same random bytes, so a byte that the row must
                        // leave alone is compared too.
                        Bytes want = dest, wantAlpha = destAlpha, got = dest, gotAlpha = destAlpha;
                        // The pointer is used again for the bit mask pass, so gotAlpha must keep
                        // its buffer between the two; it is refilled from a vector of the same
                        // length.
                        uint8_t* alphaRow = HasAlphaMaskRow(d.format) ? gotAlpha.data() : nullptr;
                        KV_CompositeColorRowReference(shape, want.data(), colorRow.data(), width, type, nullptr,
                                                      cover.data(), wantAlpha.data());
                        byteRows.CompositeByteMaskScanline(got.data(), mask.data(), width,
                                                           clip ? clipRow.data() : nullptr, alphaRow);
                        ASSERT_EQ(got, want) << std::hex << d.format << " order " << d.byteOrder << std::dec
                                             << " type " << type << " a " << a << " clip " << clip << " w " << width;
                        // Formats without an alpha row leave gotAlpha as it was, so there is
                        // nothing to compare for them.
                        if (alphaRow) {
                            ASSERT_EQ(gotAlpha, wantAlpha);
                        }
                        // Bit mask.
                        want = dest, wantAlpha = destAlpha, got = dest, gotAlpha = destAlpha;
                        for (int i = 0; i < width; ++i) {
                            // Clear bits skip the reference, so their pixels and alpha must come
                            // out unchanged. Set bits go one pixel at a time, with alpha, or alpha
                            // times clip, as coverage.
                            if (Bit(bits, offset + i)) {
                                const uint8_t s = static_cast<uint8_t>(clip ? a * clipRow[i] / 255 : a);
                                KV_CompositeColorRowReference(shape, want.data() + i * step, pixel.data(), 1, type,
                                                              nullptr, &s, wantAlpha.data() + i);
                            }
                        }
                        bitRows.CompositeBitMaskScanline(got.data(), bits.data(), offset, width,
                                                         clip ? clipRow.data() : nullptr, alphaRow);
                        ASSERT_EQ(got, want) << "bits " << std::hex << d.format << " order " << d.byteOrder << std::dec
                                             << " type " << type << " a " << a << " clip " << clip << " w " << width;
                        if (alphaRow) {
                            ASSERT_EQ(gotAlpha, wantAlpha);
                        }
                        rows += 2;
                    }
                }
            }
        }
    }
    // Guards against loops that silently run nothing: 9 destinations * 5 types * 3 alphas * 2 clip
    // choices * 68 widths * 2 masks make 36720 rows.
    EXPECT_GT(rows, 10000);
}

// A palette row is the colour row over the source looked up in the palette cache; onto gray
// destinations it is the gray row over the cache's gray levels.
TEST_P(BothPaths, PaletteRowsAreTheColourRowsOverTheCache) {
    std::mt19937 rng(26);
    // Sources whose low byte is 0x01 are read as bit indices into two entries, those with 0x08 as
    // byte indices into 256. 0x208 and 0x608 also bring a source alpha row.
    struct Pair {
        int dest, src, byteOrder;
    } const pairs[] = {
        {0x018, 0x008, 0}, {0x020, 0x001, 0}, {0x220, 0x208, 0}, {0x218, 0x008, 0}, {0x218, 0x001, 0},
        {0x220, 0x001, 0}, {0x018, 0x408, 0}, {0x420, 0x408, 0}, {0x620, 0x608, 0}, {0x620, 0x401, 0},
        {0x020, 0x008, 1}, {0x220, 0x001, 1}, {0x018, 0x001, 1}, {0x008, 0x008, 0}, {0x208, 0x208, 0},
        {0x208, 0x001, 0}, {0x008, 0x001, 0},
    };
    int rows = 0;
    for (const Pair& p : pairs) {
        const bool cmykDest = p.dest & 0x400, gray = (p.dest & 0xFF) == 8;
        const int entries = (p.src & 0xFF) == 1 ? 2 : 256;
        for (int type : {0, 1, 9, 24}) {
            if (type != 0 && !gray && type != 1) {
                continue;  // onto colour the blend type has no effect: one blending type is enough
            }
            for (bool clip : {false, true}) {
                std::vector<uint32_t> palette(entries);
                for (uint32_t& e : palette) {
                    e = rng();
                }
                CKV_ScanlineCompositor rows8;
                ASSERT_EQ(rows8.Setup(p.dest, p.src, palette.data(), 0, type, clip, p.byteOrder, 0, nullptr), 1)
                    << std::hex << p.dest << " " << p.src;
                // The gray row's compositor, over pixels (g, g, g) of the cache's gray levels.
                CKV_ScanlineCompositor grayRows;
                const bool withAlpha = HasAlphaMaskRow(p.src);
                if (gray) {
                    // The gray expectation comes from the compositor's own colour row, set up with
                    // the same destination, blend type and clip. 0x218 is picked when the palette
                    // source has alpha, as it too takes a separate alpha row.
                    ASSERT_EQ(grayRows.Setup(p.dest, withAlpha ? 0x218 : 0x018, nullptr, 0, type, clip, 0, 0, nullptr), 1);
                }
                const int step = Step(p.dest);
                for (int width = 0; width < 68; ++width) {
                    // Byte indices start at the row's first byte; only 1-bit rows get a shifted
                    // start.
                    const int offset = (p.src & 0xFF) == 1 ? width % 8 : 0;
                    Bytes src(static_cast<size_t>(width) + 2);
                    for (uint8_t& b : src) {
                        b = static_cast<uint8_t>(rng());
                    }
                    const Bytes clipRow = RandomPixelBytes(rng, width), srcAlpha = RandomPixelBytes(rng, width),
                                dest = RandomPixelBytes(rng, static_cast<size_t>(width) * step),
                                destAlpha = RandomPixelBytes(rng, width);
                    Bytes expanded;
                    for (int i = 0; i < width; ++i) {
                        const int index = entries == 2 ? Bit(src, offset + i) : src[i];
                        // Reading the cache instead of the raw palette keeps any conversion done
                        // by Setup out of the comparison, so a mismatch points at the row code.
                        const uint32_t e = rows8.m_pSrcPalette[index];
                        if (gray) {
                            // For gray destinations the cache holds one byte per index, so the
                            // same pointer is read as bytes and the level is repeated for three
                            // equal channels.
                            const uint8_t g = reinterpret_cast<const uint8_t*>(rows8.m_pSrcPalette)[index];
                            expanded.insert(expanded.end(), {g, g, g});
                        } else if (cmykDest) {
                            // Inks lie high byte first in the entry, while the colour branch below
                            // takes the low byte first: 0xFF102030 becomes 0x30, 0x20, 0x10.
                            expanded.insert(expanded.end(), {uint8_t(e >> 24), uint8_t(e >> 16), uint8_t(e >> 8), uint8_t(e)});
                        } else {
                            expanded.insert(expanded.end(), {uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16)});
                        }
                    }
                    const bool useAlpha = withAlpha && !p.byteOrder;
                    Bytes want = dest, wantAlpha = destAlpha, got = dest, gotAlpha = destAlpha;
                    if (gray) {
                        grayRows.CompositeRgbScanline(want.data(), expanded.data(), width,
                                                      clip ? clipRow.data() : nullptr,
                                                      withAlpha ? srcAlpha.data() : nullptr, wantAlpha.data());
                    } else {
                        // The blend field is false and the type 0 even when rows8 was set up with
                        // type 1, so a match shows that colour destinations disregard it. The clip
                        // is passed as a row here, unlike in the mask test.
                        const KV_ColorRowShape shape{useAlpha ? KV_AlphaForm::Mask : KV_AlphaForm::None3,
                                                     DestForm(p.dest), false, clip, cmykDest, p.byteOrder != 0};
                        KV_CompositeColorRowReference(shape, want.data(), expanded.data(), width, 0,
                                                      clip ? clipRow.data() : nullptr, srcAlpha.data(),
                                                      wantAlpha.data());
                    }
                    // Alpha rows are passed only where the formats have them; 0x220 keeps alpha in
                    // the pixel and gets null.
                    rows8.CompositePaletteScanline(got.data(), src.data(), offset, width,
                                                   clip ? clipRow.data() : nullptr,
                                                   withAlpha ? srcAlpha.data() : nullptr,
                                                   HasAlphaMaskRow(p.dest) ? gotAlpha.data() : nullptr);
                    ASSERT_EQ(got, want) << std::hex << p.dest << " " << p.src << " order " << p.byteOrder << std::dec
                                         << " type " << type << " clip " << clip << " w " << width;
                    if (HasAlphaMaskRow(p.dest)) {
                        ASSERT_EQ(gotAlpha, wantAlpha);
                    }
                    ++rows;
                }
            }
        }
    }
    // 13 colour pairs with 2 types and 4 gray pairs with 4 types make 42 setups; times 2 clip
    // choices and 68 widths that is 5712 rows.
    EXPECT_GT(rows, 1000);
}

namespace {

// Compares the given number of bytes from the low end of two words. With 3 the top byte, alpha, is
// left out.
int LargestDifference(uint32_t a, uint32_t b, int channels) {
    int worst = 0;
    for (int c = 0; c < channels; ++c) {
        worst = std::max(worst, std::abs(int(a >> (8 * c) & 0xFF) - int(b >> (8 * c) & 0xFF)));
    }
    return worst;
}

}  // namespace

// The mask colour through 8-bit and 1-bit masks onto 0x220 and 0x020 against pixman OVER of a
// solid colour through an a8 or a1 mask, on premultiplied pixels: within 3.
TEST_P(BothPaths, MaskRowsAgreeWithPixman) {
    // 301 is a multiple of neither 8 nor 32, so the bit rows end inside a byte and inside a pixman
    // word.
    const int width = 301;
    std::mt19937 rng(27);
    for (int destFormat : {0x220, 0x020}) {
        for (int maskFormat : {0x108, 0x101}) {
            for (int alpha : {255, 128, 37}) {
                for (bool clip : {false, true}) {
                    SCOPED_TRACE(testing::Message() << std::hex << destFormat << " " << maskFormat << std::dec
                                                    << " alpha " << alpha << " clip " << clip);
                    const uint32_t color = uint32_t(alpha) << 24 | (rng() & 0xFFFFFF);
                    const Bytes mask = RandomPixelBytes(rng, width), clipRow = RandomPixelBytes(rng, width);
                    Bytes dest = RandomPixelBytes(rng, width * 4u);
                    // pixman's mask: coverage (times the clip) as a8, or the bits as a1 (bit i of
                    // 32-bit word i / 32 is pixel i).
                    Bytes a8(width + 3);
                    std::vector<uint32_t> a1((width + 31) / 32);
                    Bytes bits((width + 7) / 8);
                    for (int i = 0; i < width; ++i) {
                        if (maskFormat == 0x101) {
                            // Random bytes of 128 and up become set bits, so the same mask row
                            // feeds both mask formats.
                            const bool set = mask[i] >= 128;
                            // The compositor's bits run from the high end of each byte, those for
                            // pixman from the low end of each word: pixel 0 is 0x80 in one and 1
                            // in the other.
                            bits[i / 8] |= static_cast<uint8_t>(set << (7 - i % 8));
                            a1[i / 32] |= uint32_t(set) << (i % 32);
                        }
                        a8[i] = static_cast<uint8_t>(clip ? mask[i] * clipRow[i] / 255 : mask[i]);
                    }
                    std::vector<uint32_t> pDest(width);
                    for (int i = 0; i < width; ++i) {
                        // 0x020 carries no alpha, so its random fourth byte is made 255 before
                        // premultiplying; otherwise it would scale the colours.
                        if (destFormat == 0x020) {
                            dest[4 * i + 3] = 255;
                        }
                        // Taken before the compositor runs, because that changes dest in place
                        // while pixman works on this copy.
                        pDest[i] = PremultipliedArgb(&dest[4 * i]);
                    }
                    // pixman wants a solid colour as premultiplied 16-bit channels. The product is
                    // rounded to 8 bits and then widened by 257, which maps 255 to 65535: channel
                    // 128 at alpha 128 gives 64, then 16448.
                    auto pm16 = [&](int shift) {
                        return static_cast<uint16_t>(((color >> shift & 0xFF) * alpha + 127) / 255 * 257);
                    };
                    const pixman_color_t solid{pm16(16), pm16(8), pm16(0), static_cast<uint16_t>(alpha * 257)};
                    pixman_image_t* s = pixman_image_create_solid_fill(&solid);
                    // pixman draws straight into pDest, which stays owned by the vector, so the
                    // pixels can be read after the image is released.
                    pixman_image_t* d = pixman_image_create_bits(
                        destFormat == 0x220 ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, width, 1, pDest.data(), width * 4);
                    pixman_image_t* m = nullptr;
                    // A single bit cannot hold a partial clip, so a1 serves only the runs without
                    // one.
                    if (maskFormat == 0x101 && !clip) {
                        m = pixman_image_create_bits(PIXMAN_a1, width, 1, a1.data(), static_cast<int>(a1.size() * 4));
                    } else {
                        if (maskFormat == 0x101) {
                            // Replaces the mask times clip values from above: a set bit counts as
                            // full coverage and takes the clip value whole, a clear one gives 0.
                            for (int i = 0; i < width; ++i) {
                                a8[i] = static_cast<uint8_t>((mask[i] >= 128) * clipRow[i]);
                            }
                        }
                        // The stride must be a multiple of 4 bytes: 301 rounds up to 304, the size
                        // a8 was given.
                        m = pixman_image_create_bits(PIXMAN_a8, width, 1, reinterpret_cast<uint32_t*>(a8.data()),
                                                     (width + 3) / 4 * 4);
                    }
                    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, width, 1);
                    pixman_image_unref(s);
                    pixman_image_unref(d);
                    pixman_image_unref(m);

                    CKV_ScanlineCompositor compositor;
                    ASSERT_EQ(compositor.Setup(destFormat, maskFormat, nullptr, color, 0, clip, 0, 0, nullptr), 1);
                    const uint8_t* clipPtr = clip ? clipRow.data() : nullptr;
                    if (maskFormat == 0x108) {
                        // No alpha row: 0x220 has alpha in the pixel and 0x020 has none.
                        compositor.CompositeByteMaskScanline(dest.data(), mask.data(), width, clipPtr, nullptr);
                    } else {
                        compositor.CompositeBitMaskScanline(dest.data(), bits.data(), 0, width, clipPtr, nullptr);
                    }
                    int worst = 0;
                    for (int i = 0; i < width; ++i) {
                        // Set again after the row, so the comparison does not depend on what the
                        // spare byte now holds.
                        if (destFormat == 0x020) {
                            dest[4 * i + 3] = 255;
                        }
                        // Comparing premultiplied values keeps nearly transparent pixels from
                        // failing over colours that barely show.
                        worst = std::max(worst, LargestDifference(PremultipliedArgb(&dest[4 * i]), pDest[i],
                                                                  destFormat == 0x220 ? 4 : 3));
                    }
                    EXPECT_LE(worst, 3);
                }
            }
        }
    }
}

// The parameter goes straight to KV_SetScalarConversion, so the names must follow it: false is the
// wide run, true the scalar one.
INSTANTIATE_TEST_SUITE_P(Kernels, BothPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Scalar" : "Wide"; });
