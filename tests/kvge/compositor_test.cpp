// The row compositor: set-up, the colour rows against their worked cases, the specialised rows
// against the run-time form, converting rows against converting first, and whole rows against
// pixman.
#include "kvge/kv_compositor.h"

#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_blend.h"
#include "kvge/kv_dib_convert.h"
#include "kvge/kv_ge_module.h"
#include "support/kv_fake_icc_module.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The graphics module with a codec registry holding a fake ICC module, for the test's life.
class WithFakeIcc : public ::testing::Test {
protected:
    // The order matters: the registry must exist before the graphics module is pointed at it, and
    // the scope, which puts the fake into the registry, needs both the registry and m_Icc.
    void SetUp() override {
        CKV_GraphicsModule::Create();
        m_pRegistry = CCodec_ModuleRegistry::Create();
        CKV_GraphicsModule::Get()->SetCodecRegistry(m_pRegistry);
        m_pScope = std::make_unique<CKV_IccModuleScope>(m_pRegistry, &m_Icc);
    }
    // Undone in reverse. The scope goes while its registry is still alive, and the graphics module
    // is detached from the registry before that is destroyed, so neither is left with a dangling
    // pointer.
    void TearDown() override {
        m_pScope.reset();
        CKV_GraphicsModule::Get()->SetCodecRegistry(nullptr);
        CCodec_ModuleRegistry::Destroy(m_pRegistry);
        CKV_GraphicsModule::Destroy();
    }
    // The scope holds this object's address, so it is a member and outlives every use made during
    // the test.
    CKV_FakeIccModule m_Icc;
    CCodec_ModuleRegistry* m_pRegistry = nullptr;
    std::unique_ptr<CKV_IccModuleScope> m_pScope;
};

Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (uint8_t& b : out) {
        // Ends of the range often, so that the copy and skip branches are taken.
        const unsigned r = rng() % 8;
        // One byte in eight is forced to 0 and one in eight to 255; the rest take a second draw,
        // which can also give either end. The number of draws depends on the values drawn, but a
        // fixed seed still repeats the same rows.
        b = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(rng());
    }
    return out;
}

}  // namespace

TEST(CompositorSetup, AcceptsWhatARowServesAndRefusesTheRest) {
    // In a format the low byte is the bits per pixel, 0x400 marks CMYK and 0x200 alpha, which sits
    // inside the pixel for 0x220 and in a row of its own otherwise. The kinds in this table are
    // sums: 1 for a source without alpha, 2 for a destination without alpha, 4 for Normal, 8 for a
    // clip, 16 for a CMYK source, 32 for a CMYK destination, 64 for a transform. So 0x620 onto
    // 0x620, Normal, with clip and transform, is 64 + 32 + 16 + 8 + 4 = 112 + 12.
    struct Case {
        int dest, src, blend, clip, byteOrder;
        bool transform;
        int result, kind;  // kind -1: not looked at
    } const cases[] = {
        {0x001, 0x220, 0, 0, 0, false, 0, -1},  // 1-bit destinations
        {0x101, 0x220, 0, 0, 0, false, 0, -1},
        {0x401, 0x420, 0, 0, 0, false, 0, -1},
        {0x220, 0x220, 0, 0, 0, false, 1, 4},
        {0x220, 0x220, 1, 1, 0, false, 1, 8},
        {0x020, 0x018, 0, 0, 0, false, 1, 7},
        {0x018, 0x220, 3, 1, 0, false, 1, 10},
        {0x218, 0x020, 0, 1, 0, false, 1, 13},
        {0x620, 0x420, 1, 0, 0, false, 1, 49},
        {0x020, 0x620, 0, 0, 0, false, 1, 22},
        {0x420, 0x020, 0, 0, 0, false, 0, -1},  // RGB onto CMYK without a transform
        {0x408, 0x220, 0, 0, 0, false, 0, -1},
        {0x420, 0x020, 0, 0, 0, true, 1, 96 + 7},
        {0x020, 0x220, 2, 0, 0, true, 1, 64 + 2},
        {0x620, 0x620, 0, 1, 0, true, 1, 112 + 12},
        {0x020, 0x420, 0, 0, 0, true, 1, 80 + 7},
        {0x108, 0x220, 0, 0, 0, false, 1, -1},
        {0x008, 0x620, 0, 0, 0, false, 1, -1},
        // The byte order serves 24- and 32-bit RGB destinations, alpha inside the pixel.
        {0x020, 0x220, 0, 0, 1, false, 1, 6},
        {0x220, 0x018, 1, 1, 1, false, 1, 9},
        {0x008, 0x220, 0, 0, 1, false, 0, -1},
        {0x108, 0x220, 0, 0, 1, false, 0, -1},
        {0x218, 0x220, 0, 0, 1, false, 0, -1},
        {0x420, 0x420, 0, 0, 1, false, 0, -1},
        {0x020, 0x218, 0, 0, 1, false, 0, -1},
        {0x020, 0x420, 0, 0, 1, false, 0, -1},
        {0x020, 0x220, 0, 0, 1, true, 0, -1},
        // Unknown formats.
        {0x030, 0x220, 0, 0, 0, false, 0, -1},
        {0x020, 0x028, 0, 0, 0, false, 0, -1},
        {0x820, 0x220, 0, 0, 0, false, 0, -1},
    };
    CKV_FakeIccModule icc;
    CKV_GraphicsModule::Create();
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    CKV_GraphicsModule::Get()->SetCodecRegistry(registry);
    {
        // The inner block ends the scope before the registry it refers to is destroyed below.
        CKV_IccModuleScope scope(registry, &icc);
        // One transform of three channels to four serves every row of the table, whatever its
        // formats, because only set-up runs here and no pixel is translated.
        CCodec_IccTransform* transform = icc.MakeTransform(3, 4);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.dest << " " << c.src << " order " << c.byteOrder
                                            << " transform " << c.transform);
            CKV_ScanlineCompositor compositor;
            EXPECT_EQ(compositor.Setup(c.dest, c.src, nullptr, 0, c.blend, c.clip, c.byteOrder, 0,
                                       c.transform ? transform : nullptr),
                      c.result);
            if (c.kind >= 0) {
                EXPECT_EQ(compositor.RowKind(), c.kind);
            }
        }
    }
    // The module lets go of the registry first, as in the fixture's TearDown.
    CKV_GraphicsModule::Get()->SetCodecRegistry(nullptr);
    CCodec_ModuleRegistry::Destroy(registry);
    CKV_GraphicsModule::Destroy();
}

TEST(CompositorSetup, TransformIgnoredWithoutIccModule) {
    CKV_FakeIccModule icc;
    CKV_ScanlineCompositor compositor;
    // No graphics module: the transform is dropped, so RGB onto CMYK is refused.
    EXPECT_EQ(compositor.Setup(0x420, 0x020, nullptr, 0, 0, 0, 0, 0, icc.MakeTransform(3, 4)), 0);
    // Set-up must clear the member as well as refuse, so that no row can later reach a transform
    // that has no module to run it.
    EXPECT_EQ(compositor.m_pIccTransform, nullptr);
}

namespace {

// One pixel through a compositor set up for the formats.
struct PixelCase {
    // Pixels are in memory order: B, G, R and then alpha or an unused byte for RGB, C, M, Y, K for
    // CMYK. The vectors must be as long as one pixel of their format, since the compositor is
    // handed their bare pointers.
    const char* what;
    int dest, src, blend;
    Bytes destPixel, srcPixel;
    int clip;  // -1: no clip row
    int destAlpha, srcAlpha;  // alpha-mask bytes, -1: none
    Bytes wantPixel;
    int wantAlpha;  // -1: not looked at
};

void RunPixelCase(const PixelCase& c, int byteOrder = 0) {
    SCOPED_TRACE(c.what);
    CKV_ScanlineCompositor compositor;
    // Whether there is a clip row is fixed at set-up, so the flag here must agree with the pointer
    // passed to the row call below.
    ASSERT_EQ(compositor.Setup(c.dest, c.src, nullptr, 0, c.blend, c.clip >= 0, byteOrder, 0, nullptr), 1);
    Bytes dest = c.destPixel, src = c.srcPixel;
    // A value of -1 becomes 255 here, but the byte is then never passed on: the row call gets a
    // null pointer in its place.
    uint8_t clip = static_cast<uint8_t>(c.clip), destAlpha = static_cast<uint8_t>(c.destAlpha),
            srcAlpha = static_cast<uint8_t>(c.srcAlpha);
    // The source's colour model alone picks the entry point; the destination's does not matter. A
    // CMYK source onto RGB still goes through the CMYK call.
    auto fn = (c.src & 0x400) ? &CKV_ScanlineCompositor::CompositeCmykScanline
                              : &CKV_ScanlineCompositor::CompositeRgbScanline;
    (compositor.*fn)(dest.data(), src.data(), 1, c.clip >= 0 ? &clip : nullptr, c.srcAlpha >= 0 ? &srcAlpha : nullptr,
                     c.destAlpha >= 0 ? &destAlpha : nullptr);
    // The whole pixel is compared, so a fourth byte that should stay as it was is checked together
    // with the colours.
    EXPECT_EQ(dest, c.wantPixel);
    if (c.wantAlpha >= 0) {
        EXPECT_EQ(destAlpha, c.wantAlpha);
    }
}

}  // namespace

// Expected values are written as the integer arithmetic that yields them, with each division
// dropping its fraction. Half coverage is 128 against 127: a source of 200 over an opaque 100
// gives (200 * 128 + 100 * 127) / 255 = 150.
TEST(CompositorRows, WorkedCases) {
    // CMYK blends on complements: multiply of 100 and 50 takes 155 * 205 / 255 = 124 and stores
    // 255 - 124 = 131. Gray weighs red by 30, green by 59 and blue by 11 parts in a hundred, so
    // the source {0, 0, 255}, pure red, becomes 255 * 30 / 100 = 76. Coverage unites as a + b - a
    // * b / 255, so 100 with 100 gives 200 - 39 = 161.
    const PixelCase cases[] = {
        {"normal over transparent copies, alpha = coverage 0", 0x220, 0x220, 0, {1, 2, 3, 0}, {10, 20, 30, 200}, 0,
         -1, -1, {10, 20, 30, 0}, -1},
        {"normal half over opaque", 0x220, 0x220, 0, {100, 100, 100, 255}, {200, 200, 200, 128}, -1, -1, -1,
         {150, 150, 150, 255}, -1},
        {"multiply opaque", 0x220, 0x220, 1, {100, 200, 50, 255}, {255, 128, 10, 255}, -1, -1, -1,
         {100, 200 * 128 / 255, 50 * 10 / 255, 255}, -1},
        {"multiply over transparent copies unblended", 0x220, 0x220, 1, {100, 200, 50, 0}, {7, 8, 9, 255}, -1, -1, -1,
         {7, 8, 9, 255}, -1},
        {"kind 9 over transparent, clip 100", 0x218, 0x018, 1, {1, 2, 3}, {10, 20, 30}, 100, 0, -1, {10, 20, 30}, 100},
        {"kind 9 over transparent, clip 0", 0x218, 0x018, 1, {1, 2, 3}, {10, 20, 30}, 0, 0, -1, {10, 20, 30}, 0},
        {"kind 13 clip 255 copies", 0x218, 0x018, 0, {1, 2, 3}, {10, 20, 30}, 255, 40, -1, {10, 20, 30}, 255},
        {"kind 13 clip 0 leaves", 0x218, 0x018, 0, {1, 2, 3}, {10, 20, 30}, 0, 40, -1, {1, 2, 3}, 40},
        {"kind 7 0x020 onto 0x020 copies the fourth byte", 0x020, 0x020, 0, {1, 2, 3, 4}, {10, 20, 30, 40}, -1, -1,
         -1, {10, 20, 30, 40}, -1},
        {"kind 7 0x018 onto 0x020 leaves the fourth byte", 0x020, 0x018, 0, {1, 2, 3, 4}, {10, 20, 30}, -1, -1, -1,
         {10, 20, 30, 4}, -1},
        {"kind 15 half clip", 0x018, 0x020, 0, {0, 100, 255}, {255, 200, 0, 9}, 128, -1, -1,
         {128, (200 * 128 + 100 * 127) / 255, 127}, -1},
        {"kind 2 screen onto 0x020 keeps the fourth byte", 0x020, 0x220, 2, {100, 0, 255, 77}, {100, 100, 100, 255},
         -1, -1, -1, {100 + 100 - 100 * 100 / 255, 100, 255, 77}, -1},
        {"CMYK multiply multiplies the complements", 0x420, 0x420, 1, {100, 0, 255, 30}, {50, 255, 0, 200}, -1, -1, -1,
         {255 - 155 * 205 / 255, 255, 255, 255 - 225 * 55 / 255}, -1},
        {"CMYK copy with alpha mask sets 255", 0x620, 0x420, 0, {1, 2, 3, 4}, {5, 6, 7, 8}, -1, 9, -1, {5, 6, 7, 8},
         255},
        {"gray under Color keeps the backdrop", 0x008, 0x018, 23, {90}, {0, 0, 255}, -1, -1, -1, {90}, -1},
        {"gray under Hue keeps the backdrop", 0x008, 0x018, 21, {90}, {0, 0, 255}, -1, -1, -1, {90}, -1},
        {"gray under Luminosity takes the source gray", 0x008, 0x018, 24, {90}, {0, 0, 255}, -1, -1, -1, {76}, -1},
        {"coverage 0 takes the source coverage", 0x108, 0x220, 0, {0}, {1, 2, 3, 77}, 200, -1, -1, {77 * 200 / 255},
         -1},
        {"coverage 255 stays", 0x108, 0x220, 0, {255}, {1, 2, 3, 77}, -1, -1, -1, {255}, -1},
        {"coverage unites", 0x108, 0x218, 0, {100}, {1, 2, 3}, -1, -1, 100, {100 + 100 - 100 * 100 / 255}, -1},
        {"type 12 composites as normal", 0x018, 0x018, 12, {1, 2, 3}, {10, 20, 30}, -1, -1, -1, {10, 20, 30}, -1},
        {"type 25 gives the source", 0x018, 0x018, 25, {1, 2, 3}, {10, 20, 30}, -1, -1, -1, {10, 20, 30}, -1},
    };
    for (const PixelCase& c : cases) {
        RunPixelCase(c);
    }
}

TEST(CompositorRows, ByteOrderRows) {
    // Only the destination is in R, G, B order here; the source stays B, G, R. In the half-covered
    // case the source's red is its third byte, 100, and meets the destination's first byte, 200:
    // (128 * 100 + 200 * 127) / 255 = 149.
    const PixelCase cases[] = {
        {"kind 5 from 0x020 writes alpha 255", 0x220, 0x020, 0, {0, 0, 0, 9}, {10, 20, 30, 40}, -1, -1, -1,
         {30, 20, 10, 255}, -1},
        {"kind 7 swaps", 0x018, 0x018, 0, {0, 0, 0}, {10, 20, 30}, -1, -1, -1, {30, 20, 10}, -1},
        {"multiply reads R, G, B", 0x018, 0x018, 1, {255, 128, 0}, {10, 20, 30}, -1, -1, -1,
         {30, 20 * 128 / 255, 0}, -1},
        {"half over opaque", 0x220, 0x220, 0, {200, 0, 0, 255}, {0, 0, 100, 128}, -1, -1, -1,
         {(128 * 100 + 200 * 127) / 255, 0, 0, 255}, -1},
    };
    for (const PixelCase& c : cases) {
        RunPixelCase(c, 1);
    }
    // Luminosity sees the destination as B, G, R.
    const uint8_t src[3] = {40, 50, 60};
    // The same backdrop as the destination {0, 100, 200} below, turned round to the order the
    // blend function is given.
    const uint8_t backBgr[3] = {200, 100, 0};
    int want[3];
    KV_BlendNonSeparable(KV_BLEND_LUMINOSITY, src, backBgr, want);
    // The expected pixel is the blend result turned back to R, G, B. Blending with the
    // destination's bytes as they lie would weigh red and blue the wrong way round and give other
    // values.
    RunPixelCase({"luminosity", 0x018, 0x018, 24, {0, 100, 200}, {40, 50, 60}, -1, -1, -1,
                  {uint8_t(want[2]), uint8_t(want[1]), uint8_t(want[0])}, -1},
                 1);
}

// Every specialised row, scalar and wide, equals the run-time form on random rows of every shape.
TEST(CompositorRows, SpecialisedRowsEqualTheRunTimeForm) {
    for (const bool scalar : {true, false}) {
        // This has to come before KV_GetColorRow, because the setting decides which row that
        // function hands out.
        KV_SetScalarConversion(scalar);
        std::mt19937 rng(7);
        const KV_AlphaForm forms[] = {KV_AlphaForm::None3, KV_AlphaForm::None4, KV_AlphaForm::InPixel,
                                      KV_AlphaForm::Mask};
        // The list goes beyond the blend modes on purpose: 12 composites as Normal and 25 gives
        // the source, and the specialised rows have to agree with the run-time form on those too.
        const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 21, 22, 23, 24, 25};
        int rows = 0;
        for (KV_AlphaForm src : forms) {
            for (KV_AlphaForm dest : forms) {
                for (int flags = 0; flags < 8; ++flags) {
                    const bool clip = flags & 1, cmyk = flags & 2, rgbOrder = flags & 4;
                    if (cmyk && (rgbOrder || src == KV_AlphaForm::InPixel || dest == KV_AlphaForm::InPixel)) {
                        continue;  // CMYK alpha is always in a mask row; the byte order is for RGB
                    }
                    for (int type : types) {
                        // The shape records only whether the type is other than 0; the type itself
                        // goes to the row at run time, so one row function serves all the blending
                        // types.
                        const KV_ColorRowShape shape{src, dest, type != 0, clip, cmyk, rgbOrder};
                        // Widths run from 0 to 67, which takes in the empty row and lengths that
                        // leave a few pixels over after whole wide steps.
                        const int width = static_cast<int>(rng() % 68);
                        const Bytes srcRow = RandomBytes(rng, width * 4u), clipRow = RandomBytes(rng, width),
                                    srcAlpha = RandomBytes(rng, width);
                        // Every row gets four bytes a pixel, also where the shape uses three. Both
                        // outputs start from the same bytes, so a write past the end of the
                        // shorter pixels shows up as a difference in the unused tail.
                        Bytes want = RandomBytes(rng, width * 4u), wantAlpha = RandomBytes(rng, width);
                        Bytes got = want, gotAlpha = wantAlpha;
                        const uint8_t* clipOrNull = clip ? clipRow.data() : nullptr;
                        KV_CompositeColorRowReference(shape, want.data(), srcRow.data(), width, type, clipOrNull,
                                                      srcAlpha.data(), wantAlpha.data());
                        KV_GetColorRow(shape)(got.data(), srcRow.data(), width, type, clipOrNull, srcAlpha.data(),
                                              gotAlpha.data());
                        ASSERT_EQ(got, want) << int(src) << " " << int(dest) << " flags " << flags << " type " << type
                                             << " scalar " << scalar;
                        // The alpha row is compared for every shape, including those without a
                        // destination mask, where it must come out the same as from the run-time
                        // form.
                        ASSERT_EQ(gotAlpha, wantAlpha);
                        ++rows;
                    }
                }
            }
        }
        // Guards against a skip condition that drops too much. The 16 pairs of forms with four
        // flag sets each, plus 9 pairs with two CMYK flag sets, make 82 shapes; times 19 types
        // that is 1558 rows.
        EXPECT_GT(rows, 1000);
    }
    // The setting outlives the test, so it is put back for whatever runs next.
    KV_SetScalarConversion(false);
}

namespace {

// A random row of a format: pixels, and the alpha-mask row when the alpha is kept apart.
struct FormatRow {
    Bytes pixels, alpha;
    // In 0x220 the alpha is the pixel's fourth byte, so there is no separate row to pass although
    // the 0x200 bit is set.
    uint8_t* AlphaOrNull(int format) { return (format & 0x200) && format != 0x220 ? alpha.data() : nullptr; }
};

FormatRow RandomRow(std::mt19937& rng, int format, int width) {
    // Holds for formats of whole bytes only: 0x218 gives 0x18 / 8 = 3, while a 1-bit format would
    // give 0. The alpha row is filled for every format, and AlphaOrNull decides whether it is
    // used.
    const int bytes = (format & 0xFF) / 8;
    return {RandomBytes(rng, static_cast<size_t>(width) * bytes), RandomBytes(rng, width)};
}

void Composite(CKV_ScanlineCompositor& c, int srcFormat, uint8_t* dest, const uint8_t* src, int width,
               const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha) {
    if (srcFormat & 0x400) {
        c.CompositeCmykScanline(dest, src, width, clip, srcAlpha, destAlpha);
    } else {
        c.CompositeRgbScanline(dest, src, width, clip, srcAlpha, destAlpha);
    }
}

// A selection, not the full range: it has Normal, several blend modes, the types 21 to 24 that
// work on the whole colour, and 12 and 25, which copy or replace like the cases above.
const int kAllTypes[] = {0, 1, 3, 6, 7, 9, 11, 12, 20, 21, 22, 23, 24, 25};

}  // namespace

// A CMYK source composites onto RGB as its Codec_CmykToRgb conversion does.
TEST(CompositorRows, CmykOntoRgbEqualsConvertingFirst) {
    std::mt19937 rng(11);
    for (int srcFormat : {0x420, 0x620}) {
        for (int destFormat : {0x018, 0x020, 0x218, 0x220, 0x008, 0x208, 0x108}) {
            for (int type : kAllTypes) {
                for (bool clip : {false, true}) {
                    SCOPED_TRACE(testing::Message() << std::hex << srcFormat << " onto " << destFormat << std::dec
                                                    << " type " << type << " clip " << clip);
                    const int width = static_cast<int>(rng() % 68);
                    FormatRow src = RandomRow(rng, srcFormat, width), dest = RandomRow(rng, destFormat, width);
                    const Bytes clipRow = RandomBytes(rng, width);
                    // Both compositors must start from the same backdrop, so the copy is taken
                    // before either runs.
                    FormatRow want = dest;
                    Bytes bgr(width * 3u);
                    for (int i = 0; i < width; ++i) {
                        const uint8_t* p = &src.pixels[4 * i];
                        // The outputs are passed in the order R, G, B, so red goes to the third
                        // byte to make a B, G, R pixel.
                        Codec_CmykToRgb(p[0], p[1], p[2], p[3], bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
                    }
                    // The alpha arrangement is kept: 0x620 has its alpha in a separate row and so
                    // does 0x218, which lets the same alpha row serve both calls.
                    const int rgbFormat = srcFormat == 0x620 ? 0x218 : 0x018;
                    CKV_ScanlineCompositor rgb, cmyk;
                    ASSERT_EQ(rgb.Setup(destFormat, rgbFormat, nullptr, 0, type, clip, 0, 0, nullptr), 1);
                    ASSERT_EQ(cmyk.Setup(destFormat, srcFormat, nullptr, 0, type, clip, 0, 0, nullptr), 1);
                    const uint8_t* c = clip ? clipRow.data() : nullptr;
                    Composite(rgb, rgbFormat, want.pixels.data(), bgr.data(), width, c, src.AlphaOrNull(srcFormat),
                              want.AlphaOrNull(destFormat));
                    Composite(cmyk, srcFormat, dest.pixels.data(), src.pixels.data(), width, c,
                              src.AlphaOrNull(srcFormat), dest.AlphaOrNull(destFormat));
                    ASSERT_EQ(dest.pixels, want.pixels);
                    ASSERT_EQ(dest.alpha, want.alpha);
                }
            }
        }
    }
}

// Through a transform, a row composites as its translation does without one.
TEST_F(WithFakeIcc, TransformedRowsEqualTranslatingFirst) {
    // Channel counts leave alpha out, so 0x220 has three. The output count follows the
    // destination: three for RGB, four for CMYK and one for 8-bit gray.
    struct Case {
        int src, dest, inChannels, outChannels;
    } const cases[] = {
        {0x018, 0x220, 3, 3}, {0x020, 0x018, 3, 3}, {0x220, 0x220, 3, 3}, {0x218, 0x218, 3, 3},
        {0x018, 0x420, 3, 4}, {0x220, 0x620, 3, 4}, {0x218, 0x620, 3, 4}, {0x020, 0x420, 3, 4},
        {0x420, 0x020, 4, 3}, {0x620, 0x220, 4, 3}, {0x420, 0x620, 4, 4}, {0x620, 0x420, 4, 4},
        {0x220, 0x208, 3, 1}, {0x620, 0x008, 4, 1},
    };
    std::mt19937 rng(5);
    for (const Case& k : cases) {
        CCodec_IccTransform* transform = m_Icc.MakeTransform(k.inChannels, k.outChannels);
        for (int type : kAllTypes) {
            for (bool clip : {false, true}) {
                SCOPED_TRACE(testing::Message() << std::hex << k.src << " onto " << k.dest << std::dec << " type "
                                                << type << " clip " << clip);
                const int width = static_cast<int>(rng() % 68);
                FormatRow src = RandomRow(rng, k.src, width), dest = RandomRow(rng, k.dest, width);
                const Bytes clipRow = RandomBytes(rng, width);
                FormatRow want = dest;
                // The translated source in a format of the destination's colour model, alpha kept.
                const int srcBytes = (k.src & 0xFF) / 8;
                const bool alphaInPixel = k.src == 0x220;
                const bool outCmyk = k.outChannels == 4;
                // The format that stands for the translated row has the destination's colour model
                // and the source's alpha. CMYK has no room for alpha in the pixel, so 0x220
                // translated to CMYK becomes 0x620 with the alpha moved to its own row. For gray
                // output the choice only sizes the buffer; the comparison there is made through
                // grayRgb.
                const int mappedFormat = k.outChannels == 1 ? (alphaInPixel ? 0x220 : (k.src & 0x200) ? 0x218 : 0x018)
                                         : outCmyk          ? ((k.src & 0x200) ? 0x620 : 0x420)
                                         : alphaInPixel     ? 0x220
                                         : (k.src & 0x200)  ? 0x218
                                                            : 0x018;
                const int mappedBytes = (mappedFormat & 0xFF) / 8;
                Bytes mapped(width * static_cast<size_t>(mappedBytes));
                Bytes alpha = src.alpha;
                Bytes gray(width);
                for (int i = 0; i < width; ++i) {
                    uint8_t out[4] = {};
                    // Pixels are mapped one at a time with the source's own step, so the fourth
                    // byte of 0x020 and 0x220 is passed over and not taken for a channel.
                    CKV_FakeIccModule::MapPixel(transform, &src.pixels[srcBytes * i], out);
                    // The smaller count keeps the copy inside both arrays: gray copies one byte,
                    // and three channels into a 0x220 pixel leave the fourth byte for the alpha.
                    std::copy(out, out + std::min(k.outChannels, mappedBytes), &mapped[mappedBytes * i]);
                    gray[i] = out[0];
                    if (alphaInPixel) {
                        alpha[i] = src.pixels[4 * i + 3];
                        // Only an RGB pixel of four bytes takes its alpha back. In a CMYK pixel
                        // the fourth byte is K and has just been written.
                        if (mappedBytes == 4 && !outCmyk) {
                            mapped[4 * i + 3] = alpha[i];
                        }
                    }
                }
                CKV_ScanlineCompositor plain, managed;
                ASSERT_EQ(managed.Setup(k.dest, k.src, nullptr, 0, type, clip, 0, 0, transform), 1);
                const uint8_t* c = clip ? clipRow.data() : nullptr;
                if (k.outChannels == 1) {
                    // Gray: the translated byte is the source gray; check it through a gray source.
                    Bytes grayRgb(width * 3u);
                    for (int i = 0; i < width; ++i) {
                        // (30 + 59 + 11) g / 100 = g for a neutral pixel.
                        grayRgb[3 * i] = grayRgb[3 * i + 1] = grayRgb[3 * i + 2] = gray[i];
                    }
                    // The in-pixel alpha of 0x220 was moved to the alpha row above, so every
                    // source with alpha can be stood in for by 0x218 here.
                    const int grayFormat = (k.src & 0x200) ? 0x218 : 0x018;
                    ASSERT_EQ(plain.Setup(k.dest, grayFormat, nullptr, 0, type, clip, 0, 0, nullptr), 1);
                    const uint8_t* a = (k.src & 0x200) ? alpha.data() : nullptr;
                    plain.CompositeRgbScanline(want.pixels.data(), grayRgb.data(), width, c, a,
                                               want.AlphaOrNull(k.dest));
                } else {
                    ASSERT_EQ(plain.Setup(k.dest, mappedFormat, nullptr, 0, type, clip, 0, 0, nullptr), 1);
                    // The pointer has to match the format: a separate row for 0x218 and 0x620,
                    // null where the alpha is in the pixel or absent.
                    const uint8_t* a = (mappedFormat & 0x200) && mappedFormat != 0x220 ? alpha.data() : nullptr;
                    Composite(plain, mappedFormat, want.pixels.data(), mapped.data(), width, c, a,
                              want.AlphaOrNull(k.dest));
                }
                // The row under test gets the untranslated pixels and does the mapping itself,
                // then both the pixels and the alpha must match exactly.
                Composite(managed, k.src, dest.pixels.data(), src.pixels.data(), width, c, src.AlphaOrNull(k.src),
                          dest.AlphaOrNull(k.dest));
                ASSERT_EQ(dest.pixels, want.pixels);
                ASSERT_EQ(dest.alpha, want.alpha);
            }
        }
    }
}

// Rows of 3-byte and CMYK pixels are translated in one call.
TEST_F(WithFakeIcc, WholeRowsTranslatedInOneCall) {
    for (int src : {0x018, 0x420}) {
        CKV_ScanlineCompositor compositor;
        const int in = src == 0x018 ? 3 : 4;
        ASSERT_EQ(compositor.Setup(0x220, src, nullptr, 0, 0, 0, 0, 0, m_Icc.MakeTransform(in, 3)), 1);
        Bytes dest(40 * 4, 0), row(40 * in, 7);
        // The counters are cleared after set-up, so only the calls made by the row itself are
        // counted.
        m_Icc.ResetCounts();
        Composite(compositor, src, dest.data(), row.data(), 40, nullptr, nullptr, nullptr);
        // One call for all 40 pixels; translating pixel by pixel would count 40 here with the same
        // total.
        EXPECT_EQ(m_Icc.ScanlineCalls(), 1);
        EXPECT_EQ(m_Icc.TranslatedPixels(), 40);
    }
}

namespace {

uint32_t Premultiplied(const uint8_t* bgra) {
    const int a = bgra[3];
    // Adding 127 before dividing rounds to the nearest value: a colour of 3 at alpha 128 is 384 /
    // 255, about 1.5, and gives 511 / 255 = 2 where plain division would give 1.
    auto pm = [a](int c) { return static_cast<uint32_t>((c * a + 127) / 255); };
    // Alpha goes into the top byte and blue into the lowest, the layout of a PIXMAN_a8r8g8b8 word.
    return static_cast<uint32_t>(a) << 24 | pm(bgra[2]) << 16 | pm(bgra[1]) << 8 | pm(bgra[0]);
}

}  // namespace

// 0x220 onto 0x220 against pixman on premultiplied pixels (our colour times our alpha), with and
// without a clip row as pixman's a8 mask: Normal within 3, blend modes within 5.
TEST(CompositorRows, WholeRowsAgreeWithPixman) {
    const std::pair<int, pixman_op_t> ops[] = {
        {KV_BLEND_NORMAL, PIXMAN_OP_OVER},         {KV_BLEND_MULTIPLY, PIXMAN_OP_MULTIPLY},
        {KV_BLEND_SCREEN, PIXMAN_OP_SCREEN},       {KV_BLEND_OVERLAY, PIXMAN_OP_OVERLAY},
        {KV_BLEND_DARKEN, PIXMAN_OP_DARKEN},       {KV_BLEND_LIGHTEN, PIXMAN_OP_LIGHTEN},
        {KV_BLEND_HARDLIGHT, PIXMAN_OP_HARD_LIGHT}, {KV_BLEND_DIFFERENCE, PIXMAN_OP_DIFFERENCE},
        {KV_BLEND_EXCLUSION, PIXMAN_OP_EXCLUSION},
    };
    const int width = 256;
    std::mt19937 rng(3);
    for (const auto& [type, op] : ops) {
        for (bool clip : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " clip " << clip);
            const Bytes src = RandomBytes(rng, width * 4u), clipRow = RandomBytes(rng, width);
            Bytes dest = RandomBytes(rng, width * 4u);
            std::vector<uint32_t> pSrc(width), pDest(width);
            // Both rows are converted before our compositor overwrites dest below, so that the two
            // sides blend the same backdrop.
            for (int i = 0; i < width; ++i) {
                pSrc[i] = Premultiplied(&src[4 * i]);
                pDest[i] = Premultiplied(&dest[4 * i]);
            }
            // The images work directly on these vectors, so pixman's result lands in pDest and the
            // vectors must outlive the images. Strides are in bytes.
            pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, 1, pSrc.data(), width * 4);
            pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, 1, pDest.data(), width * 4);
            // The mask is one byte a pixel, so its stride is the width; pixman wants strides in
            // multiples of four, which 256 is. The cast only suits the function's signature, as a
            // mask is read and not written.
            pixman_image_t* m = clip ? pixman_image_create_bits(PIXMAN_a8, width, 1,
                                                                reinterpret_cast<uint32_t*>(
                                                                    const_cast<uint8_t*>(clipRow.data())),
                                                                width)
                                     : nullptr;
            pixman_image_composite32(op, s, m, d, 0, 0, 0, 0, 0, 0, width, 1);
            // This frees the image objects but not the pixels, which still belong to the vectors,
            // so pDest can be read afterwards.
            pixman_image_unref(s);
            pixman_image_unref(d);
            if (m) {
                pixman_image_unref(m);
            }
            CKV_ScanlineCompositor compositor;
            ASSERT_EQ(compositor.Setup(0x220, 0x220, nullptr, 0, type, clip, 0, 0, nullptr), 1);
            compositor.CompositeRgbScanline(dest.data(), src.data(), width, clip ? clipRow.data() : nullptr, nullptr,
                                            nullptr);
            const int tolerance = type == KV_BLEND_NORMAL ? 3 : 5;
            int worst = 0;
            for (int i = 0; i < width; ++i) {
                // Our result has plain colours and is multiplied by its alpha only now. Colour
                // differences in a nearly clear pixel therefore count for little, as they would on
                // screen, while the alpha itself is compared at full weight by the shift of 24.
                const uint32_t ours = Premultiplied(&dest[4 * i]);
                for (int shift : {0, 8, 16, 24}) {
                    worst = std::max(worst, std::abs(int(ours >> shift & 0xFF) - int(pDest[i] >> shift & 0xFF)));
                }
            }
            EXPECT_LE(worst, tolerance);
        }
    }
}

// A real transform: sRGB (B, G, R pixels) to default_cmyk.icc onto 0x420 is translating first
// and then compositing CMYK.
TEST(CompositorRows, RealTransformOntoCmykEqualsTranslatingFirst) {
    // A file that cannot be opened gives an empty vector, which the check below turns into a skip.
    auto read = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const Bytes srgb = read("/usr/share/color/icc/sRGB.icc");
    const Bytes cmyk = read("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    // The skip comes before the graphics module and registry are created, so there is nothing to
    // take down on that path.
    if (srgb.empty() || cmyk.empty()) {
        GTEST_SKIP() << "ICC profiles of icc-profiles-free or libgs-common missing";
    }
    CKV_GraphicsModule::Create();
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    CKV_GraphicsModule::Get()->SetCodecRegistry(registry);
    ICodec_IccModule* icc = registry->GetIccModule();
    CCodec_IccTransform* transform = icc->CreateTransform_CMYK(srgb.data(), static_cast<unsigned>(srgb.size()), 3,
                                                               cmyk.data(), static_cast<unsigned>(cmyk.size()), 0,
                                                               KV_ICC_HINT_SWAP, 0);
    ASSERT_NE(transform, nullptr);
    std::mt19937 rng(9);
    // Not a multiple of 4 or 8, so the row also ends in a part step.
    const int width = 67;
    for (int type : {0, 1, 9, 21, 24}) {
        const Bytes src = RandomBytes(rng, width * 4u), clipRow = RandomBytes(rng, width);
        Bytes dest = RandomBytes(rng, width * 4u), want = dest;
        Bytes translated(width * 4u), alpha(width);
        for (int i = 0; i < width; ++i) {
            // Single-pixel calls let the source advance by four bytes each time, so its alpha byte
            // is not read as the next pixel's blue.
            icc->TranslateScanline(transform, &translated[4 * i], &src[4 * i], 1);
            alpha[i] = src[4 * i + 3];
        }
        CKV_ScanlineCompositor managed, plain;
        // The two set-ups describe the same picture: the managed one has alpha in the pixel and a
        // transform, the plain one has translated CMYK with the alpha lifted into its own row.
        // That is why only the plain call below is given an alpha row.
        ASSERT_EQ(managed.Setup(0x420, 0x220, nullptr, 0, type, 1, 0, 0, transform), 1);
        ASSERT_EQ(plain.Setup(0x420, 0x620, nullptr, 0, type, 1, 0, 0, nullptr), 1);
        managed.CompositeRgbScanline(dest.data(), src.data(), width, clipRow.data(), nullptr, nullptr);
        plain.CompositeCmykScanline(want.data(), translated.data(), width, clipRow.data(), alpha.data(), nullptr);
        EXPECT_EQ(dest, want) << type;
    }
    // The transform is released through the module that made it while the registry owning that
    // module still exists.
    icc->DestroyTransform(transform);
    CKV_GraphicsModule::Get()->SetCodecRegistry(nullptr);
    CCodec_ModuleRegistry::Destroy(registry);
    CKV_GraphicsModule::Destroy();
}

// What set-up prepares for mask and palette sources.
TEST(CompositorSetup, MaskColourAndPaletteCache) {
    // Without the 0x100 bit in alphaFlag the colour word is alpha, R, G, B from the top. With it
    // the word is C, M, Y, K and the alpha is the flag's low byte, so 0x1C8 means CMYK at alpha
    // 0xC8. The fields c1 to c4 are compared with the mask's red, green, blue and black members,
    // which hold C, M, Y, K for a CMYK destination; -1 means not looked at. For 8-bit destinations
    // the first holds the gray: pure blue gives 255 * 11 / 100 = 28.
    struct MaskCase {
        int dest;
        uint32_t color;
        int alphaFlag, result, alpha, c1, c2, c3, c4;
    } const masks[] = {
        {0x220, 0x80102030, 0, 1, 0x80, 0x10, 0x20, 0x30, 0},
        {0x108, 0x80102030, 0, 1, 0x80, -1, -1, -1, -1},
        {0x008, 0xFF0000FF, 0, 1, 255, 255 * 11 / 100, -1, -1, -1},
        {0x408, 0xFF0000FF, 0, 1, 255, 255 * 11 / 100, -1, -1, -1},  // the gray level, not its complement
        {0x420, 0x10203040, 0x1C8, 1, 0xC8, 0x10, 0x20, 0x30, 0x40},
        {0x620, 0xFF102030, 0, 0, -1, -1, -1, -1, -1},  // ARGB onto CMYK without transform
        {0x220, 0x10203040, 0x0100 | 7, 1, 7, -1, -1, -1, -1},
        // Stroke alpha and the top byte never make a colour CMYK.
        {0x220, 0x80102030, 0x0100'0000, 1, 0x80, 0x10, 0x20, 0x30, 0},
    };
    for (const MaskCase& m : masks) {
        SCOPED_TRACE(testing::Message() << std::hex << m.dest << " " << m.color << " " << m.alphaFlag);
        CKV_ScanlineCompositor c;
        ASSERT_EQ(c.Setup(m.dest, 0x108, nullptr, m.color, 0, 0, 0, m.alphaFlag, nullptr), m.result);
        // After a refusal the members carry no promised values, so nothing more is checked.
        if (!m.result) {
            continue;
        }
        EXPECT_EQ(c.m_MaskAlpha, m.alpha);
        for (const auto& [got, want] : {std::pair{c.m_MaskRed, m.c1}, {c.m_MaskGreen, m.c2}, {c.m_MaskBlue, m.c3},
                                        {c.m_MaskBlack, m.c4}}) {
            if (want >= 0) {
                EXPECT_EQ(got, want);
            }
        }
    }
    // CMYK colour onto RGB: Codec_CmykToRgb.
    CKV_ScanlineCompositor fromCmyk;
    // The flag 0x1FF is the CMYK bit with alpha 255, so the colour reads C 0x20, M 0x40, Y 0x60, K
    // 0x80 and must be converted for the RGB destination.
    ASSERT_EQ(fromCmyk.Setup(0x018, 0x101, nullptr, 0x20406080, 0, 0, 0, 0x1FF, nullptr), 1);
    uint8_t r, g, b;
    Codec_CmykToRgb(0x20, 0x40, 0x60, 0x80, r, g, b);
    EXPECT_EQ(fromCmyk.m_MaskRed, r);
    EXPECT_EQ(fromCmyk.m_MaskBlue, b);

    // Palettes: the default gray ramp, a CMYK palette onto RGB, gray bytes for 8-bit destinations.
    CKV_ScanlineCompositor ramp;
    ASSERT_EQ(ramp.Setup(0x220, 0x008, nullptr, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(ramp.RowKind(), 3);
    // With no palette given, an 8-bit index is its own gray level: 200 is 0xC8 in each channel,
    // with full alpha on top.
    EXPECT_EQ(ramp.m_pSrcPalette[200], 0xFFC8C8C8u);
    CKV_ScanlineCompositor twoCmyk;
    ASSERT_EQ(twoCmyk.Setup(0x018, 0x401, nullptr, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(twoCmyk.RowKind(), 8);
    // The default two-entry CMYK palette starts with full black ink, K at 255, so entry 0 has to
    // equal the conversion of that colour.
    Codec_CmykToRgb(0, 0, 0, 0xFF, r, g, b);
    EXPECT_EQ(twoCmyk.m_pSrcPalette[0], 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    const uint32_t palette[2] = {0xFF0000FF, 0xFFFFFFFF};
    CKV_ScanlineCompositor gray;
    ASSERT_EQ(gray.Setup(0x208, 0x001, palette, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(gray.RowKind(), 8 + 2);
    // For an 8-bit destination the cache holds one gray byte per entry and not a 32-bit word,
    // hence the cast. Entry 0 is pure blue, 28, and entry 1 is white, 255.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(gray.m_pSrcPalette)[0], 255 * 11 / 100);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(gray.m_pSrcPalette)[1], 255);
    CKV_ScanlineCompositor coverage;
    ASSERT_EQ(coverage.Setup(0x108, 0x008, nullptr, 0, 0, 0, 0, 0, nullptr), 1);
    // A coverage destination takes no colour from its source, so no palette is built for it.
    EXPECT_EQ(coverage.m_pSrcPalette, nullptr);
}

// Palette words of a translated CMYK destination read 0xCCMMYYKK.
TEST_F(WithFakeIcc, TranslatedPaletteForCmykIsSwapped) {
    const uint32_t palette[2] = {0xFF102030, 0xFF405060};
    CKV_ScanlineCompositor c;
    CCodec_IccTransform* transform = m_Icc.MakeTransform(3, 4);
    ASSERT_EQ(c.Setup(0x420, 0x001, palette, 0, 0, 0, 0, 0, transform), 1);
    EXPECT_EQ(c.RowKind(), 8 + 4);
    // The palette's first entry 0xFF102030 laid out as a B, G, R, A pixel, the form in which the
    // transform takes its input.
    const uint8_t bgra[4] = {0x30, 0x20, 0x10, 0xFF};
    uint8_t cmyk[4];
    CKV_FakeIccModule::MapPixel(transform, bgra, cmyk);
    // Built by shifts so that C ends up in the top byte whatever the machine's byte order; a plain
    // copy of the four mapped bytes would put K there on a little-endian machine.
    EXPECT_EQ(c.m_pSrcPalette[0], uint32_t(cmyk[0]) << 24 | uint32_t(cmyk[1]) << 16 | uint32_t(cmyk[2]) << 8 | cmyk[3]);
}
