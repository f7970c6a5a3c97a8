// The row compositor: set-up, the colour rows against their worked cases, the specialised rows
// against the run-time form, converting rows against converting first, and whole rows against
// pixman.
#include "kvge/kv_compositor.h"

#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_blend.h"
#include "kvge/kv_ge_module.h"
#include "support/kv_fake_icc_module.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The graphics module with a codec registry holding a fake ICC module, for the test's life.
class WithFakeIcc : public ::testing::Test {
protected:
    void SetUp() override {
        CKV_GraphicsModule::Create();
        m_pRegistry = CCodec_ModuleRegistry::Create();
        CKV_GraphicsModule::Get()->SetCodecRegistry(m_pRegistry);
        m_pScope = std::make_unique<CKV_IccModuleScope>(m_pRegistry, &m_Icc);
    }
    void TearDown() override {
        m_pScope.reset();
        CKV_GraphicsModule::Get()->SetCodecRegistry(nullptr);
        CCodec_ModuleRegistry::Destroy(m_pRegistry);
        CKV_GraphicsModule::Destroy();
    }
    CKV_FakeIccModule m_Icc;
    CCodec_ModuleRegistry* m_pRegistry = nullptr;
    std::unique_ptr<CKV_IccModuleScope> m_pScope;
};

Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (uint8_t& b : out) {
        // Ends of the range often, so that the copy and skip branches are taken.
        const unsigned r = rng() % 8;
        b = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(rng());
    }
    return out;
}

}  // namespace

TEST(CompositorSetup, AcceptsWhatARowServesAndRefusesTheRest) {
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
        CKV_IccModuleScope scope(registry, &icc);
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
    CKV_GraphicsModule::Get()->SetCodecRegistry(nullptr);
    CCodec_ModuleRegistry::Destroy(registry);
    CKV_GraphicsModule::Destroy();
}

TEST(CompositorSetup, TransformIgnoredWithoutIccModule) {
    CKV_FakeIccModule icc;
    CKV_ScanlineCompositor compositor;
    // No graphics module: the transform is dropped, so RGB onto CMYK is refused.
    EXPECT_EQ(compositor.Setup(0x420, 0x020, nullptr, 0, 0, 0, 0, 0, icc.MakeTransform(3, 4)), 0);
    EXPECT_EQ(compositor.m_pIccTransform, nullptr);
}

namespace {

// One pixel through a compositor set up for the formats.
struct PixelCase {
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
    ASSERT_EQ(compositor.Setup(c.dest, c.src, nullptr, 0, c.blend, c.clip >= 0, byteOrder, 0, nullptr), 1);
    Bytes dest = c.destPixel, src = c.srcPixel;
    uint8_t clip = static_cast<uint8_t>(c.clip), destAlpha = static_cast<uint8_t>(c.destAlpha),
            srcAlpha = static_cast<uint8_t>(c.srcAlpha);
    auto fn = (c.src & 0x400) ? &CKV_ScanlineCompositor::CompositeCmykScanline
                              : &CKV_ScanlineCompositor::CompositeRgbScanline;
    (compositor.*fn)(dest.data(), src.data(), 1, c.clip >= 0 ? &clip : nullptr, c.srcAlpha >= 0 ? &srcAlpha : nullptr,
                     c.destAlpha >= 0 ? &destAlpha : nullptr);
    EXPECT_EQ(dest, c.wantPixel);
    if (c.wantAlpha >= 0) {
        EXPECT_EQ(destAlpha, c.wantAlpha);
    }
}

}  // namespace

TEST(CompositorRows, WorkedCases) {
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
    const uint8_t backBgr[3] = {200, 100, 0};
    int want[3];
    KV_BlendNonSeparable(KV_BLEND_LUMINOSITY, src, backBgr, want);
    RunPixelCase({"luminosity", 0x018, 0x018, 24, {0, 100, 200}, {40, 50, 60}, -1, -1, -1,
                  {uint8_t(want[2]), uint8_t(want[1]), uint8_t(want[0])}, -1},
                 1);
}

// Every specialised row equals the run-time form on random rows of every shape.
TEST(CompositorRows, SpecialisedRowsEqualTheRunTimeForm) {
    std::mt19937 rng(7);
    const KV_AlphaForm forms[] = {KV_AlphaForm::None3, KV_AlphaForm::None4, KV_AlphaForm::InPixel,
                                  KV_AlphaForm::Mask};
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
                    const KV_ColorRowShape shape{src, dest, type != 0, clip, cmyk, rgbOrder};
                    const int width = static_cast<int>(rng() % 68);
                    const Bytes srcRow = RandomBytes(rng, width * 4u), clipRow = RandomBytes(rng, width),
                                srcAlpha = RandomBytes(rng, width);
                    Bytes want = RandomBytes(rng, width * 4u), wantAlpha = RandomBytes(rng, width);
                    Bytes got = want, gotAlpha = wantAlpha;
                    KV_CompositeColorRowReference(shape, want.data(), srcRow.data(), width, type,
                                                  clip ? clipRow.data() : nullptr, srcAlpha.data(), wantAlpha.data());
                    KV_GetColorRow(shape)(got.data(), srcRow.data(), width, type, clip ? clipRow.data() : nullptr,
                                          srcAlpha.data(), gotAlpha.data());
                    ASSERT_EQ(got, want) << int(src) << " " << int(dest) << " flags " << flags << " type " << type;
                    ASSERT_EQ(gotAlpha, wantAlpha);
                    ++rows;
                }
            }
        }
    }
    EXPECT_GT(rows, 1000);
}
