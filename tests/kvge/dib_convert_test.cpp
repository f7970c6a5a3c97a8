// Format conversion of bitmaps: the pair table of the dispatcher, colour management through the
// real and the fake ICC module, the palette optimiser and the channel operations.
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_dib_convert.h"
#include "kvge/kv_ge_module.h"
#include "support/kv_fake_icc_module.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using BitmapPtr = std::unique_ptr<CKV_DIBitmap>;

// The low byte of a code is the bits per pixel. Above it, 0x100 marks a mask, 0x200 alpha and
// 0x400 CMYK, so 0x620 is 32-bit CMYK with alpha. The pair count checked in
// EveryPairConvertsOrFailsAsDispatched is built from the length of this list, so a new code must
// change that number as well.
const int kFormats[] = {0x001, 0x008, 0x018, 0x020, 0x101, 0x108, 0x208,
                        0x218, 0x220, 0x401, 0x408, 0x420, 0x608, 0x620};

std::string Hex(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%03x", v);
    return text;
}

bool IsCmyk(int format) {
    return (format & 0x400) != 0;
}
// The whole part above the low byte has to equal 1, so 0x101 and 0x108 are masks, while 0x208 (2)
// and 0x408 (4) are not.
bool IsMask(int format) {
    return (format >> 8) == 1;
}

// A bitmap of random pixels; indexed colour formats get a random palette when asked.
BitmapPtr MakeRandom(int width, int height, int format, bool palette, unsigned seed) {
    BitmapPtr bitmap(new CKV_DIBitmap);
    // The fatal ASSERT form returns void and cannot be used in a function that returns a value, so
    // a failed Create is recorded with EXPECT.
    EXPECT_EQ(bitmap->Create(width, height, format), 1) << Hex(format);
    // The generator is seeded from the argument, so two calls with the same arguments give
    // identical bitmaps. AlphaFollowsTheConversion and LoadChannel rely on this to get a fresh
    // twin of a bitmap.
    std::mt19937 rng(seed);
    // The loop runs over the full pitch, so the row padding and the unused fourth byte of 0x020
    // hold noise too. A conversion that let either of them through would show up in the
    // comparisons.
    for (uint32_t i = 0; i < bitmap->GetPitch() * static_cast<uint32_t>(height); ++i) {
        bitmap->m_pBuffer[i] = static_cast<uint8_t>(rng());
    }
    if (palette && bitmap->GetPaletteSize() > 0) {
        // All 256 entries are filled and passed whatever the depth, although a 1-bpp bitmap can
        // only address the first two.
        uint32_t entries[256];
        for (auto& e : entries) {
            // RGB entries get an opaque top byte. In a CMYK entry the top byte is the C value, so
            // it stays random.
            e = static_cast<uint32_t>(rng()) | (IsCmyk(format) ? 0 : 0xFF000000u);
        }
        bitmap->SetPalette(entries, 256);
    }
    // Formats such as 0x218 keep their alpha in a separate mask bitmap with its own pitch. It is
    // filled last, so the pixel bytes for a given seed do not depend on whether a mask exists.
    if (bitmap->m_pAlphaMask) {
        for (uint32_t i = 0; i < bitmap->m_pAlphaMask->GetPitch() * static_cast<uint32_t>(height); ++i) {
            bitmap->m_pAlphaMask->m_pBuffer[i] = static_cast<uint8_t>(rng());
        }
    }
    return bitmap;
}

// The bytes of a pixel row that carry pixels.
size_t RowBytes(int width, int bpp) {
    // Rounds up to whole bytes: 37 pixels at 1 bpp give (37 + 7) / 8 = 5 bytes, and 7 pixels at 24
    // bpp give (168 + 7) / 8 = 21.
    return (static_cast<size_t>(width) * bpp + 7) / 8;
}

// Joins the rows without their padding, so pixel (x, y) of an 8-bit bitmap is at y * width + x and
// bitmaps with different padding can be compared. In 1-bpp rows the spare bits of the last byte
// are still included.
Bytes Rows(const CKV_DIBSource& bitmap) {
    Bytes out;
    const size_t bytes = RowBytes(bitmap.GetWidth(), bitmap.GetBPP());
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
        const uint8_t* row = bitmap.ScanlineAt(y);
        out.insert(out.end(), row, row + bytes);
    }
    return out;
}

// The graphics module with a codec registry, for the length of a test.
class ConvertTest : public ::testing::Test {
protected:
    // The graphics module must exist before the registry can be attached to it. The scalar switch
    // is set outside any test object, so it is put back here in case something earlier left it on.
    void SetUp() override {
        CKV_GraphicsModule::Create();
        m_Registry = CCodec_ModuleRegistry::Create();
        CKV_GraphicsModule::Get()->SetCodecRegistry(m_Registry);
        KV_SetScalarConversion(false);
    }
    // The graphics module goes first because it was handed the registry; in the other order it
    // would hold a pointer to a destroyed registry for a while. Resetting the switch here also
    // covers tests that end, or stop early, with scalar conversion on.
    void TearDown() override {
        KV_SetScalarConversion(false);
        CKV_GraphicsModule::Destroy();
        CCodec_ModuleRegistry::Destroy(m_Registry);
    }
    CCodec_ModuleRegistry* m_Registry = nullptr;
};

// ---- The pair table ----------------------------------------------------------------------

// What the dispatcher does for a pair: whether it converts, as the rules of the engine say.
bool Converts(int dest, const CKV_DIBSource& src, bool transform) {
    const int bpp = src.GetBPP();
    const bool palette = src.GetPalette() != nullptr;
    const bool cmyk = src.IsCmykImage();
    switch (dest) {
        case 0x008:
        case 0x208:
            // An 8-bit source without palette counts as gray. The case left out is a 1-bpp source
            // without palette, which covers 0x101 as well as a plain 0x001.
            return (bpp == 8 && !palette) || ((bpp == 1 || bpp == 8) && palette) || bpp >= 24;
        case 0x408:
        case 0x608:
            // Gray bytes pass even when the source is 0x408 without a palette. Below 24 bits
            // anything else needs a palette that is CMYK already or can be translated. At 24 bits
            // and above a CMYK source is refused even with a transform, so 0x420 to 0x408 fails
            // while 0x018 to 0x408 works with one.
            if (bpp == 8 && !palette) return true;
            if (bpp < 24) return palette && (cmyk || transform);
            return !cmyk && transform;
        case 0x018:
        case 0x218:
        case 0x020:
        case 0x220:
        case 0x108:
            return true;
        case 0x420:
        case 0x620:
            // Without a palette the pixels are gray or black and white and need no colour
            // management. With an RGB palette the entries can reach CMYK only through a transform.
            if (bpp < 24) return !palette || cmyk || transform;
            return cmyk || transform;
        // What remains are the 1-bpp destinations 0x001, 0x101 and 0x401, which no source converts
        // to.
        default:
            return false;
    }
}

// Channels a fake transform needs between a source and a destination format.
int InChannels(const CKV_DIBSource& src) {
    // Gray, mask and palette sources count as three channels, because it is RGB colours that would
    // go through the transform and not the bytes or indices.
    return src.IsCmykImage() ? 4 : 3;
}
// Gray bytes for 0x108; palette entries or pixels otherwise.
int OutChannels(int dest) {
    return dest == 0x108 ? 1 : IsCmyk(dest) ? 4 : 3;
}

// Every pair of format codes, with and without palette and transform: success as the rules say,
// and on success every visible byte written (two destinations poisoned differently agree).
TEST_F(ConvertTest, EveryPairConvertsOrFailsAsDispatched) {
    CKV_FakeIccModule fake;
    CKV_IccModuleScope scope(m_Registry, &fake);
    int pairs = 0;
    for (int srcFormat : kFormats) {
        for (bool palette : {false, true}) {
            // Masks and formats above 8 bpp are run once, without a palette. The six left, 0x001,
            // 0x008, 0x208, 0x401, 0x408 and 0x608, are run both ways.
            if (palette && (IsMask(srcFormat) || (srcFormat & 0xFF) > 8)) continue;
            // The seed is the format code and the pixels are drawn before the palette, so the runs
            // with and without palette see the same pixel bytes.
            BitmapPtr src = MakeRandom(13, 5, srcFormat, palette, static_cast<unsigned>(srcFormat));
            for (int dest : kFormats) {
                for (bool withTransform : {false, true}) {
                    SCOPED_TRACE(Hex(srcFormat) + (palette ? " with palette" : "") + " to " + Hex(dest) +
                                 (withTransform ? " with transform" : ""));
                    // A source rectangle at an odd offset: 1-bpp rows start inside a byte.
                    const int left = 3, top = 1, width = 9, height = 3;
                    // For a 1-bpp destination the buffer gets one byte per pixel, more than packed
                    // bits would need. Those conversions are expected to fail, so the size only
                    // has to be large enough.
                    const int destBytes = (dest & 0xFF) == 1 ? 1 : (dest & 0xFF) / 8;
                    // Five extra bytes per row act as a guard area: for 0x018 the pitch is 9 * 3 +
                    // 5 = 32, of which 27 bytes may be written.
                    const int pitch = width * destBytes + 5;
                    CCodec_IccTransform* transform =
                        withTransform ? fake.MakeTransform(InChannels(*src), OutChannels(dest)) : nullptr;
                    Bytes results[2];
                    int oks[2];
                    for (int run = 0; run < 2; ++run) {
                        // The first run starts from 0x00 and the second from 0xFF. A byte that the
                        // conversion skips keeps its starting value, so it differs between the
                        // runs and the comparison below fails.
                        Bytes buffer(static_cast<size_t>(pitch) * height, run ? 0xFF : 0x00);
                        uint32_t* pal = nullptr;
                        oks[run] = KV_ConvertRows(dest, buffer.data(), pitch, width, height, src.get(), left, top,
                                                  &pal, transform);
                        for (int y = 0; y < height; ++y) {
                            for (int x = 0; x < width * destBytes; ++x) {
                                // The alpha byte of 0x220 is the caller's.
                                if (dest == 0x220 && x % 4 == 3) continue;
                                results[run].push_back(buffer[static_cast<size_t>(y) * pitch + x]);
                            }
                            // Nothing past the rectangle is touched.
                            for (int x = width * destBytes; x < pitch; ++x) {
                                EXPECT_EQ(buffer[static_cast<size_t>(y) * pitch + x], run ? 0xFF : 0x00);
                            }
                        }
                        if (pal) {
                            // A palette is compared as 256 full entries, so entries that no pixel
                            // uses have to be the same in both runs too.
                            results[run].insert(results[run].end(), reinterpret_cast<uint8_t*>(pal),
                                                reinterpret_cast<uint8_t*>(pal + 256));
                        }
                        // A palette handed back through the pointer belongs to the caller, and
                        // each run gets its own.
                        Mem_Free(pal, 0);
                    }
                    EXPECT_EQ(oks[0], Converts(dest, *src, withTransform) ? 1 : 0);
                    EXPECT_EQ(oks[0], oks[1]);
                    // A refused conversion is not compared, since its two buffers still hold their
                    // different starting values. The guard bytes were checked above in either
                    // case.
                    if (oks[0]) {
                        EXPECT_EQ(results[0], results[1]);
                        // The second run started from 0xFF, so looking at it alone would prove
                        // nothing. Together with the equality above, where the first run started
                        // from 0x00, it shows that 255 is really written. The row offsets have no
                        // guard part because only visible bytes were collected.
                        if (dest == 0x020) {
                            for (int y = 0; y < height; ++y)
                                for (int x = 0; x < width; ++x) EXPECT_EQ(results[1][(y * width + x) * 4 + 3], 0xFF);
                        }
                    }
                    ++pairs;
                }
            }
        }
    }
    // 14 formats without palette plus 6 with one, times 14 destinations, times 2 for the
    // transform, makes 560. The count catches a loop or a skip rule that drops pairs without
    // notice.
    EXPECT_EQ(pairs, (14 + 6) * 14 * 2);
}

// Alpha and mask rules of CopyAsFormat and ChangeFormat, over every pair into and out of alpha
// formats; the row padding of new bitmaps is zero.
TEST_F(ConvertTest, AlphaFollowsTheConversion) {
    // The list mixes formats without alpha (0x018, 0x020, 0x420), one with alpha inside the pixel
    // (0x220) and those with a separate mask, so alpha has to be created, dropped and moved
    // between both places.
    const int alphaish[] = {0x018, 0x020, 0x208, 0x218, 0x220, 0x420, 0x620};
    for (int srcFormat : alphaish) {
        for (int dest : alphaish) {
            // No transform is passed in this test, so RGB cannot become CMYK. The 8-bit format
            // 0x208 is used as a source only.
            if ((IsCmyk(dest) && !IsCmyk(srcFormat)) || (dest & 0xFF) == 8) continue;
            SCOPED_TRACE(Hex(srcFormat) + " to " + Hex(dest));
            BitmapPtr src = MakeRandom(7, 4, srcFormat, false, 99);
            // The alpha the source carries, or none.
            Bytes alpha;
            if (srcFormat == 0x220) {
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 7; ++x) alpha.push_back(src->ScanlineAt(y)[x * 4 + 3]);
            } else if (src->m_pAlphaMask) {
                alpha = Rows(*src->m_pAlphaMask);
            }
            // The same check serves the copy and the bitmap changed in place. An ASSERT in here
            // leaves the lambda and not the test, so the second check still runs after the first
            // one fails.
            auto check = [&](const CKV_DIBitmap& out) {
                ASSERT_EQ(out.GetFormat(), dest);
                Bytes got;
                if (dest == 0x220) {
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 7; ++x) got.push_back(out.ScanlineAt(y)[x * 4 + 3]);
                } else if (out.HasAlpha()) {
                    ASSERT_NE(out.m_pAlphaMask, nullptr);
                    got = Rows(*out.m_pAlphaMask);
                } else {
                    // A destination without alpha must not carry a leftover mask, as in 0x218 to
                    // 0x018 where the source had one.
                    EXPECT_EQ(out.m_pAlphaMask, nullptr);
                    return;
                }
                // A source without alpha becomes fully opaque: 7 * 4 = 28 bytes of 255. Otherwise
                // the alpha must arrive unchanged, wherever either format stores it.
                EXPECT_EQ(got, alpha.empty() ? Bytes(28, 0xFF) : alpha);
                const size_t used = RowBytes(7, out.GetBPP());
                // A bitmap left in its format keeps its own padding.
                for (int y = 0; y < 4 && srcFormat != dest; ++y)
                    for (size_t x = used; x < out.GetPitch(); ++x) EXPECT_EQ(out.ScanlineAt(y)[x], 0);
            };
            BitmapPtr copy(src->CopyAsFormat(dest, nullptr, nullptr));
            ASSERT_NE(copy, nullptr);
            check(*copy);
            // ChangeFormat works on the bitmap itself, so it gets a twin built from the same seed,
            // and the copy made above stays available for comparison.
            BitmapPtr changed = MakeRandom(7, 4, srcFormat, false, 99);
            ASSERT_EQ(changed->ChangeFormat(dest, nullptr), 1);
            check(*changed);
            EXPECT_EQ(Rows(*changed), Rows(*copy));
        }
    }
}

// ---- Edge cases and the built-in formulas ------------------------------------------------

TEST_F(ConvertTest, BuiltInFormulasOnEdgeCases) {
    // 0x020 to 0x220 keeps the colours, sets alpha 255 and keeps the buffer.
    BitmapPtr rgb32 = MakeRandom(5, 3, 0x020, false, 1);
    const Bytes before = Rows(*rgb32);
    uint8_t* buffer = rgb32->m_pBuffer;
    ASSERT_EQ(rgb32->ChangeFormat(0x220, nullptr), 1);
    // The same pointer shows that this change happens in place: the pixels already have the right
    // size and only the fourth bytes are rewritten.
    EXPECT_EQ(rgb32->m_pBuffer, buffer);
    const Bytes after = Rows(*rgb32);
    // Every fourth byte was random noise in the 0x020 source and has to be 255 now, while the
    // other three stay as they were.
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], i % 4 == 3 ? 0xFF : before[i]) << i;

    // 0x018 to 0x420 fails without transform; 0x420 to 0x018 uses the built-in table.
    BitmapPtr rgb = MakeRandom(4, 2, 0x018, false, 2);
    // The wrapper takes ownership of whatever comes back, so a copy returned by mistake would fail
    // the check without leaking.
    EXPECT_EQ(BitmapPtr(rgb->CopyAsFormat(0x420, nullptr, nullptr)), nullptr);
    EXPECT_EQ(rgb->ChangeFormat(0x420, nullptr), 0);
    // A refused change must leave the bitmap in its old format.
    EXPECT_EQ(rgb->GetFormat(), 0x018);
    // A palette nobody asked for is not kept (LSan watches the sanitize build).
    Bytes indices(8);
    // Going from 24 bits to 0x008 builds a palette. The null pointer in the palette position says
    // that the caller does not want it.
    EXPECT_EQ(KV_ConvertRows(0x008, indices.data(), 4, 4, 2, rgb.get(), 0, 0, nullptr, nullptr), 1);
    BitmapPtr cmyk = MakeRandom(4, 2, 0x420, false, 3);
    BitmapPtr fromCmyk(cmyk->CopyAsFormat(0x018, nullptr, nullptr));
    ASSERT_NE(fromCmyk, nullptr);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            // CMYK pixels lie in memory as C, M, Y, K, while RGB pixels lie as B, G, R. That is
            // why index 0 is compared with b below.
            const uint8_t* c = cmyk->ScanlineAt(y) + x * 4;
            uint8_t r, g, b;
            Codec_CmykToRgb(c[0], c[1], c[2], c[3], r, g, b);
            const uint8_t* p = fromCmyk->ScanlineAt(y) + x * 3;
            EXPECT_EQ(p[0], b);
            EXPECT_EQ(p[1], g);
            EXPECT_EQ(p[2], r);
        }
    }

    // CMYK to gray uses K alone: pixels differing in C, M or Y give the same byte.
    BitmapPtr two(new CKV_DIBitmap);
    ASSERT_TRUE(two->Create(2, 1, 0x420));
    // Both pixels have K = 77 and differ in C, M and Y.
    const uint8_t px[8] = {10, 200, 30, 77, 250, 0, 180, 77};
    std::memcpy(two->m_pBuffer, px, 8);
    BitmapPtr gray(two->CopyAsFormat(0x108, nullptr, nullptr));
    ASSERT_NE(gray, nullptr);
    uint8_t r, g, b;
    // The expected gray starts from the RGB colour of K alone, with C, M and Y at zero, and then
    // applies the same truncating weights as for RGB pixels.
    Codec_CmykToRgb(0, 0, 0, 77, r, g, b);
    EXPECT_EQ(gray->ScanlineAt(0)[0], (r * 30 + g * 59 + b * 11) / 100);
    EXPECT_EQ(gray->ScanlineAt(0)[1], gray->ScanlineAt(0)[0]);

    // The gray formula truncates: (30R + 59G + 11B) / 100.
    struct {
        // The fields follow the byte order of the pixel. Red 255 gives 7650 / 100 = 76 and blue
        // 255 gives 2805 / 100 = 28, both rounded down from a half or less. The last row has b =
        // 3, g = 1, r = 2, so 60 + 59 + 33 = 152 and the result is 1.
        uint8_t b, g, r, gray;
    } const grays[] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 255, 76}, {0, 255, 0, 150}, {255, 0, 0, 28}, {1, 1, 1, 1}, {3, 1, 2, 1}};
    for (const auto& c : grays) {
        BitmapPtr one(new CKV_DIBitmap);
        ASSERT_TRUE(one->Create(1, 1, 0x018));
        one->m_pBuffer[0] = c.b, one->m_pBuffer[1] = c.g, one->m_pBuffer[2] = c.r;
        BitmapPtr out(one->CopyAsFormat(0x108, nullptr, nullptr));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->ScanlineAt(0)[0], c.gray) << int(c.r) << ',' << int(c.g) << ',' << int(c.b);
    }

    // CMYK from gray and 1-bpp sources without palette.
    BitmapPtr grayBytes(new CKV_DIBitmap);
    ASSERT_TRUE(grayBytes->Create(2, 1, 0x008));
    // Gray turns into K alone, inverted: 0 gives K = 255 and 200 gives K = 55, with C, M and Y at
    // zero.
    grayBytes->m_pBuffer[0] = 0, grayBytes->m_pBuffer[1] = 200;
    BitmapPtr k(grayBytes->CopyAsFormat(0x420, nullptr, nullptr));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(Rows(*k), (Bytes{0, 0, 0, 255, 0, 0, 0, 55}));
    BitmapPtr bits(new CKV_DIBitmap);
    ASSERT_TRUE(bits->Create(2, 1, 0x001));
    // Bits are read from the top down, so 0x40 is 01 for the two pixels: a clear bit is black (K =
    // 255) and a set bit is white (K = 0).
    bits->m_pBuffer[0] = 0x40;
    BitmapPtr kBits(bits->CopyAsFormat(0x420, nullptr, nullptr));
    ASSERT_NE(kBits, nullptr);
    EXPECT_EQ(Rows(*kBits), (Bytes{0, 0, 0, 255, 0, 0, 0, 0}));
}

// CopyRectFrom converts into the format that the destination already has, so what it can do
// depends on that bitmap's palette as well as on its format code. It returns 1 when the clipped
// rectangle turns out empty.
TEST_F(ConvertTest, CopyRectFrom) {
    // A 0x018 source into 0x008 without palette writes gray bytes; with a palette it refuses.
    BitmapPtr src(new CKV_DIBitmap);
    ASSERT_TRUE(src->Create(3, 1, 0x018));
    // In B, G, R order these are one red, one green and one blue pixel.
    const uint8_t bgr[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    std::memcpy(src->m_pBuffer, bgr, 9);
    BitmapPtr gray = MakeRandom(5, 2, 0x008, false, 4);
    const Bytes untouched = Rows(*gray);
    ASSERT_EQ(gray->CopyRectFrom(1, 1, 3, 1, src.get(), 0, 0, nullptr), 1);
    Bytes expected = untouched;
    // The copy starts at column 1 of row 1 in a bitmap five pixels wide, so the first changed byte
    // is 1 * 5 + 1 = 6. The values are the truncated grays of red, green and blue, and every other
    // byte must stay as it was.
    expected[6] = 76, expected[7] = 150, expected[8] = 28;
    EXPECT_EQ(Rows(*gray), expected);
    BitmapPtr indexed = MakeRandom(5, 2, 0x008, true, 5);
    // The existing palette holds arbitrary colours, so gray bytes written as indices would pick
    // unrelated entries.
    EXPECT_EQ(indexed->CopyRectFrom(0, 0, 3, 1, src.get(), 0, 0, nullptr), 0);

    // A CMYK source into 0x408 gives gray of K.
    BitmapPtr cmyk(new CKV_DIBitmap);
    ASSERT_TRUE(cmyk->Create(1, 1, 0x420));
    // The large C and M values must have no influence; only K = 100 counts.
    const uint8_t c[4] = {255, 255, 0, 100};
    std::memcpy(cmyk->m_pBuffer, c, 4);
    BitmapPtr k = MakeRandom(1, 1, 0x408, false, 6);
    ASSERT_EQ(k->CopyRectFrom(0, 0, 1, 1, cmyk.get(), 0, 0, nullptr), 1);
    uint8_t r, g, b;
    Codec_CmykToRgb(0, 0, 0, 100, r, g, b);
    EXPECT_EQ(k->ScanlineAt(0)[0], (r * 30 + g * 59 + b * 11) / 100);

    // 1-bpp rows of the same format are copied bit by bit, at odd offsets on both sides.
    BitmapPtr bits = MakeRandom(37, 3, 0x101, false, 7);
    BitmapPtr target = MakeRandom(29, 4, 0x101, false, 8);
    // A full copy of the target taken before the call, used below to check the bits outside the
    // rectangle.
    BitmapPtr reference(target->CopyRegion(nullptr));
    // Column 11 of the source is bit 3 of a byte and column 5 of the target is bit 5, so the bits
    // have to be shifted and whole bytes cannot be copied. The rectangle fits on both sides: 11 +
    // 20 = 31 of 37 columns and 5 + 20 = 25 of 29.
    ASSERT_EQ(target->CopyRectFrom(5, 1, 20, 2, bits.get(), 11, 1, nullptr), 1);
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
    auto bit = [](const CKV_DIBSource& m, int x, int y) { return (m.ScanlineAt(y)[x / 8] >> (7 - x % 8)) & 1; };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 29; ++x) {
            const bool inside = x >= 5 && x < 25 && y >= 1 && y < 3;
            // The row number needs no correction because source and target rectangles both start
            // at row 1. The column moves from the target's 5 to the source's 11.
            EXPECT_EQ(bit(*target, x, y), inside ? bit(*bits, x - 5 + 11, y) : bit(*reference, x, y)) << x << ',' << y;
        }
    }
    // Clipped at the edges; no buffer fails; nothing to copy succeeds.
    EXPECT_EQ(target->CopyRectFrom(-3, -2, 100, 100, bits.get(), 0, 0, nullptr), 1);
    // The target is 29 pixels wide, so a rectangle starting at column 30 lies entirely outside it.
    EXPECT_EQ(target->CopyRectFrom(30, 0, 5, 5, bits.get(), 0, 0, nullptr), 1);
    CKV_DIBitmap empty;
    EXPECT_EQ(empty.CopyRectFrom(0, 0, 1, 1, bits.get(), 0, 0, nullptr), 0);
}

// ---- Channels ----------------------------------------------------------------------------

TEST_F(ConvertTest, ChannelOperations) {
    struct Case {
        const char* name;
        int format;
        int op;  // 0 SetChannelValue, 1 MultiplyAlpha
        int channel, value;
        int result;
        int formatAfter;
        int offset;  // byte checked in each pixel (-1: the mask, -2: nothing)
        int expected;  // value of that byte for a source byte of 255 (MultiplyAlpha) or the value set
    };
    // An operation on a channel that the format lacks first moves the bitmap to a format that has
    // it: alpha turns 0x018 into 0x220 and 0x101 into 0x108, while 0x420 becomes 0x620 with a
    // mask. The offsets follow the memory order, so red is byte 2, green byte 1, and K and
    // interleaved alpha byte 3. A refused call must leave the format alone.
    const Case cases[] = {
        {"alpha 128 on 0x018", 0x018, 0, 8, 128, 1, 0x220, 3, 128},
        {"alpha on a mask", 0x101, 0, 8, 9, 1, 0x108, 0, 9},
        {"alpha on CMYK", 0x420, 0, 8, 7, 1, 0x620, -1, 7},
        {"red on 0x008", 0x008, 0, 1, 200, 1, 0x018, 2, 200},
        {"green on 0x220", 0x220, 0, 2, 3, 1, 0x220, 1, 3},
        {"black on 0x408", 0x408, 0, 7, 40, 1, 0x420, 3, 40},
        {"colour on a mask", 0x108, 0, 1, 1, 0, 0x108, -2, 0},
        {"bad channel", 0x018, 0, 9, 1, 0, 0x018, -2, 0},
        {"multiply 0x108", 0x108, 1, 0, 128, 1, 0x108, 0, 128},
        {"multiply 0x220", 0x220, 1, 0, 128, 1, 0x220, 3, 128},
        {"multiply 0x018", 0x018, 1, 0, 100, 1, 0x220, 3, 100},
        {"multiply 0x101", 0x101, 1, 0, 51, 1, 0x108, 0, 51},
        {"multiply 0x420", 0x420, 1, 0, 77, 1, 0x620, -1, 77},
        {"multiply 0x218", 0x218, 1, 0, 0, 1, 0x218, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapPtr bitmap = MakeRandom(6, 3, c.format, false, 10);
        // Alpha fully opaque before multiplying, so the product is the factor.
        if (c.op == 1) {
            // Set bits stand for opaque pixels in a 1-bpp mask, so filling with 0xFF makes both
            // mask formats fully opaque.
            if (c.format == 0x101 || c.format == 0x108) std::memset(bitmap->m_pBuffer, 0xFF, bitmap->GetPitch() * 3);
            if (c.format == 0x220)
                for (int i = 3; i < 6 * 4 * 3; i += 4) bitmap->m_pBuffer[i] = 0xFF;
            // 0x018 and 0x420 need no preparation. They have no alpha yet and count as opaque, so
            // the factor itself becomes their alpha.
            if (bitmap->m_pAlphaMask) bitmap->m_pAlphaMask->FillColor(0xFF000000);
        }
        const int result = c.op == 0 ? bitmap->SetChannelValue(c.channel, c.value) : bitmap->MultiplyAlpha(c.value);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(bitmap->GetFormat(), c.formatAfter);
        // The refused calls end here, after the result and the unchanged format have been checked.
        if (c.offset == -2) continue;
        const CKV_DIBitmap& target = c.offset == -1 ? *bitmap->m_pAlphaMask : *bitmap;
        const int step = std::max(1, target.GetBPP() / 8);
        // The marker -1 becomes offset 0, since a mask has one byte per pixel and the step is 1.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(target.ScanlineAt(y)[x * step + std::max(c.offset, 0)], c.expected);
    }

    // MultiplyAlpha (128) on 0x108 turns 255 into 128 and 1 into 0.
    BitmapPtr mask(new CKV_DIBitmap);
    ASSERT_TRUE(mask->Create(2, 1, 0x108));
    mask->m_pBuffer[0] = 255, mask->m_pBuffer[1] = 1;
    ASSERT_EQ(mask->MultiplyAlpha(128), 1);
    // The values fit a product divided by 255 and truncated: 255 * 128 / 255 = 128 and 1 * 128 /
    // 255 = 0.
    EXPECT_EQ(mask->m_pBuffer[0], 128);
    EXPECT_EQ(mask->m_pBuffer[1], 0);
}

// LoadChannel copies one channel of a source into one channel of the destination and, like
// SetChannelValue, first changes the destination's format if the channel is missing. The table
// checks the format reached and then each byte against the source read directly.
TEST_F(ConvertTest, LoadChannel) {
    BitmapPtr src = MakeRandom(6, 3, 0x220, false, 11);
    struct Case {
        const char* name;
        int destFormat, destChannel;
        const CKV_DIBitmap* source;
        int srcChannel;
        // The negative offsets are markers. For the source, -1 means gray bytes and -2 a 1-bpp
        // mask, while other values are byte offsets in a 32-bit pixel. For the destination, -3
        // means that only the result and the format are checked.
        int result, formatAfter, destOffset, srcOffset;  // destOffset -1: the mask
    };
    BitmapPtr mask1 = MakeRandom(6, 3, 0x101, false, 12);
    BitmapPtr gray = MakeRandom(6, 3, 0x008, false, 13);
    // One column narrower than the destinations, so it has to be scaled before loading. The scaled
    // values are not compared, only success and format.
    BitmapPtr small = MakeRandom(5, 3, 0x220, false, 14);
    const Case cases[] = {
        {"alpha to alpha", 0x018, 8, src.get(), 8, 1, 0x220, 3, 3},
        {"red to blue", 0x020, 3, src.get(), 1, 1, 0x020, 0, 2},
        {"alpha of RGB with a mask", 0x218, 8, src.get(), 8, 1, 0x220, 3, 3},
        {"alpha into a CMYK mask", 0x420, 8, src.get(), 8, 1, 0x620, -1, 3},
        {"green of gray", 0x018, 1, gray.get(), 2, 1, 0x018, 2, -1},
        {"alpha of a 1-bpp mask", 0x220, 8, mask1.get(), 8, 1, 0x220, 3, -2},
        {"alpha of a source without", 0x220, 8, gray.get(), 8, 0, 0x220, -3, 0},
        {"colour of a mask", 0x018, 1, mask1.get(), 1, 0, 0x018, -3, 0},
        {"another size (scaled first)", 0x220, 8, small.get(), 8, 1, 0x220, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapPtr dest = MakeRandom(6, 3, c.destFormat, false, 15);
        EXPECT_EQ(dest->LoadChannel(c.destChannel, c.source, c.srcChannel), c.result);
        EXPECT_EQ(dest->GetFormat(), c.formatAfter);
        if (c.destOffset == -3) continue;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 6; ++x) {
                const uint8_t got = c.destOffset == -1 ? dest->m_pAlphaMask->ScanlineAt(y)[x]
                                                       : dest->ScanlineAt(y)[x * (dest->GetBPP() / 8) + c.destOffset];
                uint8_t want;
                if (c.srcOffset == -1) {
                    want = c.source->ScanlineAt(y)[x];  // gray: every channel is the byte
                } else if (c.srcOffset == -2) {
                    // A set mask bit becomes alpha 255 and a clear one 0, with nothing in between.
                    want = ((c.source->ScanlineAt(y)[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
                } else {
                    // The factor 4 holds because the only source read through this branch is the
                    // 0x220 bitmap.
                    want = c.source->ScanlineAt(y)[x * 4 + c.srcOffset];
                }
                EXPECT_EQ(got, want) << x << ',' << y;
            }
        }
    }

    // A bitmap loading from itself or from its own mask, while it changes format.
    BitmapPtr rgba = MakeRandom(6, 3, 0x218, false, 16);
    // The alpha is saved first, because loading changes 0x218 to 0x220 and moves the values from
    // the mask into the pixels. The bitmap called own has the same seed, so these bytes serve for
    // it too.
    const Bytes alpha = Rows(*rgba->m_pAlphaMask);
    ASSERT_EQ(rgba->LoadChannel(8, rgba.get(), 8), 1);
    ASSERT_EQ(rgba->GetFormat(), 0x220);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(rgba->ScanlineAt(i / 6)[(i % 6) * 4 + 3], alpha[i]);
    BitmapPtr own = MakeRandom(6, 3, 0x218, false, 16);
    // Here the source is the mask belonging to the very bitmap that changes format, so its values
    // must be read before the change can affect it. The pointer should not be used after the call.
    ASSERT_EQ(own->LoadChannel(8, own->m_pAlphaMask, 8), 1);
    ASSERT_EQ(own->GetFormat(), 0x220);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(own->ScanlineAt(i / 6)[(i % 6) * 4 + 3], alpha[i]);
}

// ---- The palette optimiser ---------------------------------------------------------------

BitmapPtr FromPixels(int width, int height, const std::vector<uint32_t>& rgb) {
    BitmapPtr bitmap(new CKV_DIBitmap);
    EXPECT_TRUE(bitmap->Create(width, height, 0x018));
    for (int i = 0; i < width * height; ++i) {
        // The row start goes through the pitch, because 24-bit rows can have padding after the
        // last pixel.
        uint8_t* p = bitmap->m_pBuffer + (i / width) * bitmap->GetPitch() + (i % width) * 3;
        p[0] = rgb[i] & 0xFF, p[1] = (rgb[i] >> 8) & 0xFF, p[2] = (rgb[i] >> 16) & 0xFF;
    }
    return bitmap;
}

// A photo-like 24-bit bitmap: smooth gradients with noise, many more than 256 12-bit colours.
BitmapPtr Photo(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 6);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The noise can push a value outside the byte range, so it is clamped before the cast;
            // a negative double cast to an unsigned type would be undefined.
            auto ch = [&](double v) { return static_cast<uint32_t>(std::clamp(v + noise(rng), 0.0, 255.0)); };
            const double fx = x * 255.0 / width, fy = y * 255.0 / height;
            // The order in which the three calls draw their noise is not fixed by the language,
            // and neither are the exact values of a normal distribution. Tests may therefore rely
            // on the general look of the picture, not on particular pixels.
            pixels.push_back(ch(fx) << 16 | ch((fx + fy) / 2) << 8 | ch(255 - fy * 0.7));
        }
    }
    return FromPixels(width, height, pixels);
}

TEST_F(ConvertTest, PaletteOptimizerOrdersByFrequencyWithItsTieOrder) {
    // Three colours: the most frequent first, at 4-bit precision, 253 opaque black entries after.
    BitmapPtr three = FromPixels(6, 1, {0x123456, 0xABCDEF, 0xABCDEF, 0xFF0000, 0xABCDEF, 0xFF0000});
    BitmapPtr indexed(three->CopyAsFormat(0x008, nullptr, nullptr));
    ASSERT_NE(indexed, nullptr);
    const uint32_t* pal = indexed->GetPalette();
    // 0xABCDEF occurs three times, 0xFF0000 twice and 0x123456 once. Each channel keeps its upper
    // four bits, so AB, CD, EF become A0, C0, E0.
    EXPECT_EQ(pal[0], 0xFFA0C0E0u);
    EXPECT_EQ(pal[1], 0xFFF00000u);
    EXPECT_EQ(pal[2], 0xFF103050u);
    for (int i = 3; i < 256; ++i) EXPECT_EQ(pal[i], 0xFF000000u);
    // The indices follow the frequency order: the first pixel has the rarest colour, entry 2, and
    // the three 0xABCDEF pixels get entry 0.
    EXPECT_EQ(Rows(*indexed), (Bytes{2, 0, 0, 1, 0, 1}));

    // Ties, worked by hand through the quicksort: colours 1, 2, 3, 4 (blue steps) counted 2, 1, 2, 1
    // end as 4, 2, 3, 1 ascending, so the palette reads 1, 3, 2, 4 (a stable sort would give 3, 1, 4, 2).
    BitmapPtr ties = FromPixels(6, 1, {0x10, 0x10, 0x20, 0x30, 0x30, 0x40});
    // One optimizer object is used for several builds here, so each Build has to replace the
    // result of the one before.
    CKV_PaletteOptimizer optimizer;
    ASSERT_EQ(optimizer.Build(ties.get()), 1);
    EXPECT_EQ(optimizer.GetColorCount(), 4);
    EXPECT_EQ(optimizer.GetPalette()[0], 0xFF000010u);
    EXPECT_EQ(optimizer.GetPalette()[1], 0xFF000030u);
    EXPECT_EQ(optimizer.GetPalette()[2], 0xFF000020u);
    EXPECT_EQ(optimizer.GetPalette()[3], 0xFF000040u);
    // Five equal counts: every pivot stays where it is, so the list keeps its ascending colour
    // order and the palette reads 5, 4, 3, 2, 1.
    BitmapPtr equal = FromPixels(5, 1, {0x10, 0x20, 0x30, 0x40, 0x50});
    ASSERT_EQ(optimizer.Build(equal.get()), 1);
    // At i = 0 this expects 0x50 and at i = 4 it expects 0x10, the reverse of the ascending colour
    // list, since the palette is read from the end of the list.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(optimizer.GetPalette()[i], 0xFF000000u | (0x50 - 0x10 * i)) << i;
    optimizer.Clear();
    EXPECT_EQ(optimizer.GetColorCount(), 0);
    EXPECT_EQ(optimizer.GetPalette(), nullptr);
    // An 8-bit bitmap is refused as input. The temporary bitmap lives until the end of this
    // statement, long enough for the call.
    EXPECT_EQ(optimizer.Build(MakeRandom(2, 2, 0x008, false, 1).get()), 0);
}

TEST_F(ConvertTest, PaletteOptimizerRoundTripsUpTo256Colours) {
    std::mt19937 rng(5);
    std::vector<uint32_t> colours;
    // The 256 values are all different, since the step of 16 is larger than the 0 to 6 added to
    // it, and the largest, 255 * 16 + 3 = 4083, still fits in 12 bits. However the pixels fall,
    // the palette has room for every colour used.
    for (int i = 0; i < 256; ++i) colours.push_back(static_cast<uint32_t>(i * 16 + (i % 7)) & 0xFFF);
    std::vector<uint32_t> pixels;
    for (int i = 0; i < 64 * 40; ++i) {
        const uint32_t c = colours[rng() % colours.size()];
        // Any low nibble: the 12-bit colour is what counts.
        pixels.push_back((c >> 8) << 20 | ((c >> 4) & 15) << 12 | (c & 15) << 4 | (rng() & 0x0F0F0F));
    }
    BitmapPtr src = FromPixels(64, 40, pixels);
    for (int format : {0x008, 0x208}) {
        BitmapPtr indexed(src->CopyAsFormat(format, nullptr, nullptr));
        ASSERT_NE(indexed, nullptr);
        BitmapPtr back(indexed->CopyAsFormat(0x018, nullptr, nullptr));
        ASSERT_NE(back, nullptr);
        const Bytes a = Rows(*src), b = Rows(*back);
        // The way back gives the palette entry, whose lower four bits are zero, so 0xAB in the
        // source must come back as 0xA0.
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i] & 0xF0, b[i]) << i;
    }
}

// The lookup table gives what the search of the colour list would: the reference below keeps
// the list and searches it from the most frequent end for every pixel.
TEST_F(ConvertTest, PaletteLookupAgreesWithTheSearch) {
    for (unsigned seed : {1u, 2u, 3u}) {
        BitmapPtr photo = Photo(120, 80, seed);
        CKV_PaletteOptimizer optimizer;
        ASSERT_EQ(optimizer.Build(photo.get()), 1);
        // With 256 colours or fewer every colour would have its own entry, and the nearest-entry
        // search checked below would never be put to work.
        ASSERT_GT(optimizer.GetColorCount(), 256);
        uint32_t* pal = nullptr;
        Bytes rows(120 * 80);
        // The pitch equals the width, so the index of pixel (x, y) is at y * 120 + x. The
        // conversion builds its own palette, separately from the optimizer object above, and both
        // must agree because they see the same bitmap.
        ASSERT_EQ(KV_ConvertRows(0x008, rows.data(), 120, 120, 80, photo.get(), 0, 0, &pal, nullptr), 1);
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 120; ++x) {
                const uint8_t* p = photo->ScanlineAt(y) + x * 3;
                // Builds the 12-bit key from the upper half of each channel, red highest: the
                // bytes EF, CD, AB in memory give 0xACE.
                const int c = (p[2] >> 4) << 8 | (p[1] >> 4) << 4 | p[0] >> 4;
                int index = -1;
                // The list is sorted with the rarest colour first, so starting at the end finds
                // frequent colours quickly. If the colour were missing, the index would stay -1
                // and fail the check below.
                for (int pos = optimizer.GetColorCount() - 1; pos >= 0; --pos) {
                    if (optimizer.m_pColors[pos] == c) {
                        // After Build the counts array no longer holds frequencies here: it is
                        // read as the palette index given to each colour.
                        index = static_cast<int>(optimizer.m_pCounts[pos]);
                        break;
                    }
                }
                ASSERT_EQ(rows[y * 120 + x], index);
                // The nearest entry by squared distance, the first on ties.
                int best = 1 << 30, bestIndex = 0;
                for (int i = 0; i < 256; ++i) {
                    // Each 4-bit channel is multiplied by 16 to match the palette, whose entries
                    // are made from the same upper halves: 0xA is compared as 0xA0.
                    const int dr = int((pal[i] >> 16) & 0xFF) - (c >> 8) * 16, dg = int((pal[i] >> 8) & 0xFF) - ((c >> 4) & 15) * 16,
                              db = int(pal[i] & 0xFF) - (c & 15) * 16;
                    if (dr * dr + dg * dg + db * db < best) best = dr * dr + dg * dg + db * db, bestIndex = i;
                }
                ASSERT_EQ(index, bestIndex);
            }
        }
        Mem_Free(pal, 0);
    }
}

// ---- Wide kernels against the scalar ones ------------------------------------------------

TEST_F(ConvertTest, WideAndScalarPathsGiveTheSameBytes) {
    const int pairs[][2] = {{0x018, 0x020}, {0x020, 0x018}, {0x018, 0x220}, {0x220, 0x018},
                            {0x220, 0x020}, {0x020, 0x220}, {0x018, 0x108}, {0x220, 0x108}};
    for (const auto& pair : pairs) {
        // The widths run from a single pixel to rows long enough for wide steps, with uneven
        // remainders, so both the main loop of a wide kernel and its row end are exercised.
        for (int width : {1, 5, 9, 10, 11, 17, 33, 64, 101}) {
            SCOPED_TRACE(Hex(pair[0]) + " to " + Hex(pair[1]) + " width " + std::to_string(width));
            // The conversion starts at column 2, so the source rows do not begin at the start of a
            // row buffer, and one unused column remains on the right.
            BitmapPtr src = MakeRandom(width + 3, 3, pair[0], false, static_cast<unsigned>(width));
            Bytes out[2];
            for (int scalar = 0; scalar < 2; ++scalar) {
                KV_SetScalarConversion(scalar == 1);
                const int step = (pair[1] & 0xFF) / 8;
                const int pitch = width * step + 7;
                // The whole buffer is compared, including the seven spare bytes per row and any
                // alpha byte that the conversion leaves to the caller. A wide kernel that stores
                // past the row end would therefore differ from the scalar one.
                Bytes buffer(static_cast<size_t>(pitch) * 3, 0x5A);
                uint32_t* pal = nullptr;
                ASSERT_EQ(KV_ConvertRows(pair[1], buffer.data(), pitch, width, 3, src.get(), 2, 0, &pal, nullptr), 1);
                Mem_Free(pal, 0);
                out[scalar] = buffer;
            }
            EXPECT_EQ(out[0], out[1]);
        }
    }
}

// ---- The fake ICC module: what goes through the transform, and how -----------------------

// One conversion of a random 7 x 3 bitmap through a fake transform, with the call counts reset.
struct Routed {
    static constexpr int kWidth = 7, kHeight = 3;
    Routed(CKV_FakeIccModule& fake, int srcFormat, int destFormat, int in, int out, bool withPalette)
        : src(MakeRandom(kWidth, kHeight, srcFormat, withPalette, withPalette ? 22 : 21)),
          transform(fake.MakeTransform(in, out)),
          step((destFormat & 0xFF) / 8),
          buffer(static_cast<size_t>(kWidth) * step * kHeight) {
        // The counters are cleared after the transform is made and just before the conversion, so
        // they show the calls of this conversion alone.
        fake.ResetCounts();
        ok = KV_ConvertRows(destFormat, buffer.data(), kWidth * step, kWidth, kHeight, src.get(), 0, 0, &palette,
                            transform);
    }
    ~Routed() { Mem_Free(palette, 0); }
    // The destructor frees the palette, so a copied object would free it a second time.
    Routed(const Routed&) = delete;
    Routed& operator=(const Routed&) = delete;
    // Members are initialised in the order in which they are declared, and the buffer size is
    // computed from step, so step must stay ahead of buffer.
    BitmapPtr src;
    CCodec_IccTransform* transform;
    int step;
    Bytes buffer;
    uint32_t* palette = nullptr;
    int ok = 0;
};

TEST_F(ConvertTest, TransformRouting) {
    CKV_FakeIccModule fake;
    CKV_IccModuleScope scope(m_Registry, &fake);
    struct Case {
        const char* name;
        int srcFormat, destFormat, in, out;
        int callsPerRow;  // -1: one per pixel
    };
    const Case cases[] = {
        {"24-bit rows to gray", 0x018, 0x108, 3, 1, 1},
        {"32-bit RGB to gray, pixel by pixel", 0x020, 0x108, 3, 1, -1},
        {"CMYK rows to gray", 0x420, 0x108, 4, 1, 1},
        {"24-bit rows", 0x018, 0x018, 3, 3, 1},
        {"32 to 24 bits, translated in place", 0x220, 0x018, 3, 3, 1},
        {"CMYK rows to 24 bits", 0x420, 0x018, 4, 3, 1},
        {"24 to 32 bits, pixel by pixel", 0x018, 0x020, 3, 3, -1},
        {"CMYK to 32 bits, pixel by pixel", 0x420, 0x220, 4, 3, -1},
        {"24-bit rows to CMYK", 0x018, 0x420, 3, 4, 1},
        {"32-bit RGB to CMYK, pixel by pixel", 0x020, 0x420, 3, 4, -1},
        {"CMYK rows to CMYK", 0x420, 0x420, 4, 4, 1},
    };
    const int width = 7, height = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Routed r(fake, c.srcFormat, c.destFormat, c.in, c.out, false);
        ASSERT_EQ(r.ok, 1);
        // std::tie builds a tuple of references, so these names stand for the members of r and
        // nothing is copied. Their order has to match the argument list.
        const auto& [src, t, buffer, pal, step] = std::tie(r.src, r.transform, r.buffer, r.palette, r.step);
        // For 7 x 3 pixels that is 21 calls when each pixel is sent alone, and 3 when whole rows
        // are sent.
        EXPECT_EQ(fake.ScanlineCalls(), c.callsPerRow < 0 ? width * height : height);
        const int srcStep = src->GetBPP() / 8;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t want[4];
                // The expected value comes from applying the fake's mapping to the source bytes as
                // they lie in memory, B, G, R or C, M, Y, K.
                CKV_FakeIccModule::MapPixel(t, src->ScanlineAt(y) + x * srcStep, want);
                // Only the transform's output channels are compared, so the fourth byte of a
                // 32-bit RGB destination is left out.
                EXPECT_TRUE(std::equal(want, want + c.out, buffer.data() + (y * width + x) * step)) << x << ',' << y;
            }
        }
    }

    // Palettes: translated in place as one row, CMYK words fed as C, M, Y, K and read back so.
    struct PaletteCase {
        const char* name;
        int srcFormat, destFormat, in, out;
    };
    const PaletteCase palettes[] = {
        {"RGB palette to RGB palette", 0x008, 0x008, 3, 3},
        {"CMYK palette to RGB palette", 0x408, 0x008, 4, 3},
        {"RGB palette to CMYK palette", 0x008, 0x408, 3, 4},
        {"CMYK palette to CMYK palette", 0x408, 0x408, 4, 4},
        {"CMYK palette to 24 bits", 0x408, 0x018, 4, 3},
        {"RGB 1-bpp palette to CMYK", 0x001, 0x420, 3, 4},
    };
    for (const PaletteCase& c : palettes) {
        SCOPED_TRACE(c.name);
        Routed r(fake, c.srcFormat, c.destFormat, c.in, c.out, true);
        ASSERT_EQ(r.ok, 1);
        const auto& [src, t, buffer, pal, step] = std::tie(r.src, r.transform, r.buffer, r.palette, r.step);
        // A palette is translated once for the whole bitmap, so the number of calls does not grow
        // with the rows.
        EXPECT_EQ(fake.ScanlineCalls(), 1);
        const int entries = src->GetPaletteSize();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int index = src->GetBPP() == 1 ? (src->ScanlineAt(y)[x / 8] >> (7 - x % 8)) & 1 : src->ScanlineAt(y)[x];
                const uint32_t word = src->GetPalette()[index];
                uint8_t in[4], want[4];
                if (IsCmyk(c.srcFormat)) {
                    // A CMYK entry keeps C in its top byte and K in its lowest, so 0x0A141E28 is
                    // fed as 10, 20, 30, 40. An RGB entry is fed from the low end instead, as B,
                    // G, R.
                    in[0] = word >> 24, in[1] = (word >> 16) & 0xFF, in[2] = (word >> 8) & 0xFF, in[3] = word & 0xFF;
                } else {
                    in[0] = word & 0xFF, in[1] = (word >> 8) & 0xFF, in[2] = (word >> 16) & 0xFF;
                }
                CKV_FakeIccModule::MapPixel(t, in, want);
                // One byte per pixel means an indexed result: the indices must be kept and the
                // palette entry must hold the translated colour. Otherwise the pixel itself holds
                // it.
                if (step == 1) {
                    ASSERT_NE(pal, nullptr);
                    EXPECT_EQ(buffer[y * width + x], index);
                    const uint32_t got = pal[index];
                    // Packs the expected bytes the way the entries were taken apart above. An RGB
                    // result of 1, 2, 3 becomes 0xFF030201, and a CMYK result puts the first byte
                    // on top.
                    const uint32_t expect = c.out == 4 ? uint32_t(want[0]) << 24 | want[1] << 16 | want[2] << 8 | want[3]
                                                       : 0xFF000000u | want[2] << 16 | want[1] << 8 | want[0];
                    EXPECT_EQ(got, expect) << index;
                } else {
                    EXPECT_TRUE(std::equal(want, want + c.out, buffer.data() + (y * width + x) * step));
                }
            }
        }
        EXPECT_LE(entries, 256);
    }

    // Without an ICC module in the registry every handle is ignored.
    CKV_IccModuleScope none(m_Registry, nullptr);
    BitmapPtr src = MakeRandom(width, height, 0x018, false, 23);
    // The handle is real and would change the pixels if it were used. The equal rows and the zero
    // call count together show that it is ignored.
    CCodec_IccTransform* t = fake.MakeTransform(3, 3);
    fake.ResetCounts();
    BitmapPtr copy(src->CopyAsFormat(0x018, nullptr, t));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Rows(*copy), Rows(*src));
    EXPECT_EQ(fake.ScanlineCalls(), 0);
}

// ---- Oracles: Pillow's convert and ImageCms ---------------------------------------------

// A scratch folder for Pillow: input files, one script, output files.
class PillowRun {
public:
    // The process id keeps test programs running at the same time apart. Two objects within one
    // process would share the folder, and the first to be destroyed would empty it for the other.
    PillowRun() : m_Dir(fs::temp_directory_path() / ("kvge_convert_" + std::to_string(::getpid()))) {
        fs::create_directories(m_Dir);
    }
    ~PillowRun() { fs::remove_all(m_Dir); }
    void Put(const std::string& name, const Bytes& bytes) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before the script reads it.
        std::ofstream(m_Dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }
    bool Run(const std::string& script) {
        std::ofstream(m_Dir / "run.py") << script;
        std::string output;
        // The commands are chained with &&, so a failed cd or a Python error gives a non-zero
        // status. File names in the script can be relative because of the cd.
        return KV_TestRunCommandStatus("cd " + m_Dir.string() + " && " + KV_TestPython() + " run.py && echo ok",
                                       output) == 0;
    }
    Bytes Get(const std::string& name) const {
        // A file that the script did not write gives an empty result, which then fails the
        // comparison in the test.
        std::ifstream in(m_Dir / name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    fs::path m_Dir;
};

bool HavePillow(const char* module) {
    std::string output;
    // Tries the import in the same interpreter that will run the scripts, so a missing module
    // leads to a skipped test and not to a failed one.
    return KV_TestRunCommandStatus(KV_TestPython() + " -c 'import " + std::string(module) + "' 2>/dev/null", output) == 0;
}

// Our rows in Pillow's channel order: R, G, B (, A) for 24/32-bit RGB, as they are otherwise.
Bytes PillowOrder(const CKV_DIBitmap& bitmap, bool keepFourth) {
    Bytes rows = Rows(bitmap);
    // Gray, index and CMYK bytes already lie in the order that Pillow uses. Only the B, G, R
    // pixels have to be turned round.
    if (bitmap.GetBPP() < 24 || bitmap.IsCmykImage()) return rows;
    const int step = bitmap.GetBPP() / 8;
    Bytes out;
    for (size_t i = 0; i < rows.size(); i += step) {
        out.insert(out.end(), {rows[i + 2], rows[i + 1], rows[i]});
        if (step == 4 && keepFourth) out.push_back(rows[i + 3]);
    }
    return out;
}

TEST_F(ConvertTest, MatchesPillowConvertWithoutTransform) {
    if (!HavePillow("PIL")) GTEST_SKIP() << "Pillow is not installed";
    const int w = 37, h = 11;
    BitmapPtr rgb = MakeRandom(w, h, 0x018, false, 31);
    BitmapPtr argb = MakeRandom(w, h, 0x220, false, 32);
    BitmapPtr gray = MakeRandom(w, h, 0x008, false, 33);
    BitmapPtr indexed = MakeRandom(w, h, 0x008, true, 34);
    BitmapPtr bits = MakeRandom(w, h, 0x001, false, 35);
    PillowRun run;
    run.Put("rgb", PillowOrder(*rgb, false));
    run.Put("argb", PillowOrder(*argb, true));
    run.Put("gray", Rows(*gray));
    run.Put("indexed", Rows(*indexed));
    Bytes palette;
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = indexed->GetPalette()[i];
        // Pillow takes the palette as R, G, B triples, so the opaque top byte of each entry is
        // left out.
        palette.insert(palette.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    run.Put("palette", palette);
    run.Put("bits", Rows(*bits));
    // The script is assembled from raw strings, with width and height placed inside its size
    // tuple. Mode 1 gets an explicit row length, (37 + 7) // 8 = 5 bytes, to match the packed rows
    // written by Rows.
    ASSERT_TRUE(run.Run(R"(
from PIL import Image
size = ()" + std::to_string(w) + ", " + std::to_string(h) + R"()
def load(mode, name, raw=None):
    return Image.frombytes(mode, size, open(name, "rb").read(), "raw", raw or mode, ((size[0] + 7) // 8) if mode == "1" else 0)
open("rgb_rgba", "wb").write(load("RGB", "rgb").convert("RGBA").tobytes())
open("rgba_rgb", "wb").write(load("RGBA", "argb").convert("RGB").tobytes())
open("l_rgb", "wb").write(load("L", "gray").convert("RGB").tobytes())
p = load("P", "indexed")
p.putpalette(open("palette", "rb").read())
open("p_rgb", "wb").write(p.convert("RGB").tobytes())
open("1_rgb", "wb").write(load("1", "bits").convert("RGB").tobytes())
)"));
    struct Case {
        const char* name;
        const CKV_DIBitmap* src;
        int format;
        const char* expected;
    };
    const Case cases[] = {
        {"RGB to RGBA", rgb.get(), 0x220, "rgb_rgba"}, {"RGBA to RGB", argb.get(), 0x018, "rgba_rgb"},
        {"gray to RGB", gray.get(), 0x018, "l_rgb"},   {"palette to RGB", indexed.get(), 0x018, "p_rgb"},
        {"1 bit to RGB", bits.get(), 0x018, "1_rgb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapPtr out(c.src->CopyAsFormat(c.format, nullptr, nullptr));
        ASSERT_NE(out, nullptr);
        // For RGB to RGBA the fourth byte is compared as well, so the alpha of 255 that the
        // conversion adds is checked against Pillow's.
        EXPECT_EQ(PillowOrder(*out, true), run.Get(c.expected));
        // And back: RGB through 32 bits and 24 bits again is exact.
        BitmapPtr back(out->CopyAsFormat(0x020, nullptr, nullptr));
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->ChangeFormat(0x018, nullptr), 1);
        EXPECT_EQ(PillowOrder(*back, false), PillowOrder(*out, false));
    }
}

const char* const kCmykIcc = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* const kGrayIcc = "/usr/share/color/icc/ghostscript/sgray.icc";
const char* const kSrgbIcc = "/usr/share/color/icc/sRGB.icc";

// A missing file reads as empty, and the test below uses that to skip where the profiles are not
// installed.
Bytes ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CopyAsFormat and ChangeFormat with real transforms equal Pillow's ImageCms on the same pixels.
TEST_F(ConvertTest, MatchesImageCms) {
    if (!HavePillow("PIL.ImageCms")) GTEST_SKIP() << "Pillow's ImageCms is not installed";
    const Bytes cmykProfile = ReadFile(kCmykIcc), grayProfile = ReadFile(kGrayIcc), srgbProfile = ReadFile(kSrgbIcc);
    if (cmykProfile.empty() || grayProfile.empty() || srgbProfile.empty()) GTEST_SKIP() << "ICC profiles missing";
    ICodec_IccModule* icc = m_Registry->GetIccModule();
    ASSERT_NE(icc, nullptr);
    auto describe = [](const Bytes& bytes, int space) {
        // The description points into the profile bytes and does not own them, so the vectors must
        // stay alive while the transform is created. Here they live to the end of the test.
        return CCodec_IccProfileDesc{0, space, KV_ICC_PROFILE_BYTES, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
    };
    auto transform = [&](const Bytes& from, int fromSpace, const Bytes& to, int toSpace) {
        CCodec_IccProfileDesc src = describe(from, fromSpace), dest = describe(to, toSpace);
        return icc->CreateTransform(&src, &dest, nullptr, 0, 0, 0, 0);
    };
    CCodec_IccTransform* toCmyk = transform(srgbProfile, KV_ICC_CS_RGB, cmykProfile, KV_ICC_CS_CMYK);
    CCodec_IccTransform* toRgb = transform(cmykProfile, KV_ICC_CS_CMYK, srgbProfile, KV_ICC_CS_RGB);
    CCodec_IccTransform* toGray = transform(srgbProfile, KV_ICC_CS_RGB, grayProfile, KV_ICC_CS_GRAY);
    ASSERT_TRUE(toCmyk && toRgb && toGray);

    const int w = 41, h = 9;
    BitmapPtr rgb = MakeRandom(w, h, 0x018, false, 41);
    BitmapPtr argb = MakeRandom(w, h, 0x220, false, 42);
    BitmapPtr cmyk = MakeRandom(w, h, 0x420, false, 43);
    BitmapPtr indexed = MakeRandom(w, h, 0x008, true, 44);
    BitmapPtr indexedCmyk = MakeRandom(w, h, 0x408, true, 45);
    // Palette sources as the pixels their entries stand for.
    auto expand = [](const CKV_DIBitmap& b) {
        Bytes out;
        for (uint8_t index : Rows(b)) {
            const uint32_t c = b.GetPalette()[index];
            if (b.IsCmykImage()) out.insert(out.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
            else out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
        return out;
    };
    PillowRun run;
    run.Put("rgb", PillowOrder(*rgb, false));
    // The alpha is dropped because ImageCms is given plain RGB. The conversion to 0x620 keeps
    // alpha in its mask, which Rows does not include.
    run.Put("argb", PillowOrder(*argb, false));
    run.Put("cmyk", Rows(*cmyk));
    run.Put("indexed", expand(*indexed));
    run.Put("indexed_cmyk", expand(*indexedCmyk));
    ASSERT_TRUE(run.Run(std::string(R"(
from PIL import Image, ImageCms
size = ()") + std::to_string(w) + ", " + std::to_string(h) + R"()
srgb, cmyk, gray = (ImageCms.getOpenProfile(p) for p in (")" + kSrgbIcc + "\", \"" + kCmykIcc + "\", \"" + kGrayIcc + R"("))
def go(name, mode, src, dest, outmode, out):
    t = ImageCms.buildTransform(src, dest, mode, outmode, 0)
    image = Image.frombytes(mode, size, open(name, "rb").read())
    open(out, "wb").write(ImageCms.applyTransform(image, t).tobytes())
go("rgb", "RGB", srgb, cmyk, "CMYK", "rgb_cmyk")
go("argb", "RGB", srgb, cmyk, "CMYK", "argb_cmyk")
go("cmyk", "CMYK", cmyk, srgb, "RGB", "cmyk_rgb")
go("rgb", "RGB", srgb, gray, "L", "rgb_gray")
go("indexed", "RGB", srgb, cmyk, "CMYK", "indexed_cmyk_out")
go("indexed_cmyk", "CMYK", cmyk, srgb, "RGB", "indexed_cmyk_rgb")
)"));
    struct Case {
        const char* name;
        const CKV_DIBitmap* src;
        int format;
        CCodec_IccTransform* transform;
        const char* expected;
    };
    const Case cases[] = {
        {"RGB to CMYK", rgb.get(), 0x420, toCmyk, "rgb_cmyk"},
        {"ARGB to CMYK", argb.get(), 0x620, toCmyk, "argb_cmyk"},
        {"CMYK to RGB", cmyk.get(), 0x018, toRgb, "cmyk_rgb"},
        {"RGB to gray", rgb.get(), 0x108, toGray, "rgb_gray"},
        {"RGB palette to CMYK", indexed.get(), 0x420, toCmyk, "indexed_cmyk_out"},
        {"CMYK palette to RGB", indexedCmyk.get(), 0x018, toRgb, "indexed_cmyk_rgb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = run.Get(c.expected);
        BitmapPtr out(c.src->CopyAsFormat(c.format, nullptr, c.transform));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(PillowOrder(*out, false), expected);
        // The source bitmaps are const here and some serve several cases, so ChangeFormat works on
        // a full copy.
        BitmapPtr changed(c.src->CopyRegion(nullptr));
        ASSERT_EQ(changed->ChangeFormat(c.format, c.transform), 1);
        EXPECT_EQ(Rows(*changed), Rows(*out));
    }
    // Into palettes: the entries are the translated entries, the indices kept.
    BitmapPtr cmykIndexed(indexed->CopyAsFormat(0x408, nullptr, toCmyk));
    ASSERT_NE(cmykIndexed, nullptr);
    // The palette is CMYK by now, so expanding it needs no transform and adds no second colour
    // change. The pixels can be compared directly with what ImageCms made of the expanded source.
    BitmapPtr expanded(cmykIndexed->CopyAsFormat(0x420, nullptr, nullptr));
    ASSERT_NE(expanded, nullptr);
    EXPECT_EQ(Rows(*expanded), run.Get("indexed_cmyk_out"));
    BitmapPtr rgbIndexed(indexedCmyk->CopyAsFormat(0x008, nullptr, toRgb));
    ASSERT_NE(rgbIndexed, nullptr);
    // The same check the other way round: the RGB entries are expanded to 24 bits and turned into
    // Pillow's order before the comparison.
    BitmapPtr expandedRgb(rgbIndexed->CopyAsFormat(0x018, nullptr, nullptr));
    ASSERT_NE(expandedRgb, nullptr);
    EXPECT_EQ(PillowOrder(*expandedRgb, false), run.Get("indexed_cmyk_rgb"));
}

}  // namespace
