// The wide colour rows against the run-time form of the colour row, over every pair of backdrop
// and source values of every separable mode.
#include "kvge/kv_blend.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib_convert.h"
#include "kvplatform/kv_cpu.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Rows of 32-bit pixels whose blue channels run through every (backdrop, source) pair and whose
// green channels through every pair swapped; red is random. Seven pixels more than the pairs, so
// that the row ends in pixels the wide step leaves to the scalar row.
struct PairRows {
    Bytes src, dest, clip;
};

PairRows MakePairRows(bool opaque, std::mt19937& rng) {
    const int width = 65536 + 7;
    PairRows rows{Bytes(width * 4u), Bytes(width * 4u), Bytes(width)};
    for (int i = 0; i < width; ++i) {
        const int lo = i & 255, hi = (i >> 8) & 255;
        uint8_t* s = &rows.src[4 * i];
        uint8_t* d = &rows.dest[4 * i];
        s[0] = static_cast<uint8_t>(lo), d[0] = static_cast<uint8_t>(hi);
        s[1] = static_cast<uint8_t>(hi), d[1] = static_cast<uint8_t>(lo);
        s[2] = static_cast<uint8_t>(rng()), d[2] = static_cast<uint8_t>(rng());
    }
    // Alpha and clip in runs of eight: all opaque, all clear, or mixed, so that the wide rows'
    // whole-step shortcuts are taken as well as their arithmetic.
    for (int i = 0; i < width; i += 8) {
        const unsigned run = opaque ? 0 : rng() % 4;
        for (int k = i; k < width && k < i + 8; ++k) {
            const auto value = [&] { return run == 0 ? 255 : run == 1 ? 0 : static_cast<uint8_t>(rng()); };
            rows.src[4 * k + 3] = static_cast<uint8_t>(value());
            rows.dest[4 * k + 3] = static_cast<uint8_t>(opaque ? 255 : rng() % 3 == 0 ? 0 : rng());
            rows.clip[k] = static_cast<uint8_t>(opaque ? 255 : value());
        }
    }
    return rows;
}

}  // namespace

TEST(ColorRowKernels, EveryChannelPairEqualsTheRunTimeForm) {
    const KV_AlphaForm dests[] = {KV_AlphaForm::None4, KV_AlphaForm::InPixel};
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 21, 24, 25, -1};
    std::mt19937 rng(5);
    for (const bool opaque : {true, false}) {
        const PairRows rows = MakePairRows(opaque, rng);
        const int width = static_cast<int>(rows.clip.size());
        for (KV_AlphaForm dest : dests) {
            const bool clip = !opaque;
            for (int type : types) {
                const KV_ColorRowShape shape{KV_AlphaForm::InPixel, dest, type != 0, clip, false, false};
                KV_SetScalarConversion(true);
                const KV_ColorRowFunc scalarRow = KV_GetColorRow(shape);
                KV_SetScalarConversion(false);
                const KV_ColorRowFunc row = KV_GetColorRow(shape);
                if (KV_CpuHas(KV_CPU_AVX2)) {
                    EXPECT_NE(row, scalarRow) << "the wide row is chosen";
                }
                Bytes want = rows.dest, got = rows.dest;
                const uint8_t* clipRow = clip ? rows.clip.data() : nullptr;
                KV_CompositeColorRowReference(shape, want.data(), rows.src.data(), width, type, clipRow, nullptr,
                                              nullptr);
                row(got.data(), rows.src.data(), width, type, clipRow, nullptr, nullptr);
                for (int i = 0; i < width * 4; ++i) {
                    ASSERT_EQ(got[i], want[i]) << "type " << type << " dest " << int(dest) << " opaque " << opaque
                                               << " pixel " << i / 4 << " byte " << i % 4;
                }
            }
        }
    }
}
