// Mask and palette compositing over a 1920 x 1080 frame, with pixman timed in the same run.
// - Byte masks (colour alpha 255 and 128) onto 0x020 and 0x220 against pixman OVER of a solid
//   colour through an a8 mask onto x8r8g8b8 / a8r8g8b8; bit masks (the fast path) against an a1
//   mask. pixman's C path is timed beside ours (x_pixman_c); its SIMD path was timed beside ours
//   by this program before it re-executed itself with PIXMAN_DISABLE (x_pixman_simd). Targets: at most
//   1.5 times pixman's SIMD time (x_pixman_simd at 0.67 or above) and no slower than its C path.
//   Argument 1 forces the scalar rows.
// - BlendMask and BlendBitmap over the whole frame against the bare rows (x_rows: the rows' time
//   over the operation's; target 0.9 or above).
// - Palette rows and the composer's vertical mode: rates.
// Every counter x_<peer> is the peer's time / ours (above 1: we are faster).
#include "kv_bench_peer.h"
#include "kvge/kv_bitmap_composer.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_dib_convert.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kPixels = double(kWidth) * kHeight;
constexpr const char* kSimdVariable = "KV_BENCH_PIXMAN_SIMD";
// Every x86 implementation of pixman off: its generic C fast paths remain.
constexpr const char* kPixmanCOnly = "mmx sse2 ssse3 avx2";

// Coverage as text and edges give it: mostly none or full, a third in between.
std::vector<uint8_t> CoverageBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) {
        const unsigned r = rng() % 10;
        b = r < 4 ? 0 : r < 7 ? 255 : static_cast<uint8_t>(rng());
    }
    return out;
}

struct MaskCase {
    const char* name;
    int destFormat, maskFormat, alpha;
};
const MaskCase kCases[] = {
    {"byte_mask_0x020_a255", 0x020, 0x108, 255}, {"byte_mask_0x020_a128", 0x020, 0x108, 128},
    {"byte_mask_0x220_a255", 0x220, 0x108, 255}, {"byte_mask_0x220_a128", 0x220, 0x108, 128},
    {"bit_mask_0x020", 0x020, 0x101, 255},       {"bit_mask_0x220", 0x220, 0x101, 255},
};
constexpr int kCaseCount = sizeof(kCases) / sizeof(kCases[0]);
constexpr uint32_t kColor = 0x00C04020;

// One frame of a case: the mask as our rows and as pixman's image, and a destination.
struct Frame {
    explicit Frame(const MaskCase& c) : destination(CoverageBytes(size_t(kWidth) * kHeight * 4, 2)) {
        const std::vector<uint8_t> coverage = CoverageBytes(size_t(kWidth) * kHeight, 1);
        mask.Create(kWidth, kHeight, c.maskFormat);
        a1.assign(size_t(kWidth + 31) / 32 * kHeight, 0);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = mask.m_pBuffer + size_t(y) * mask.GetPitch();
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t m = coverage[size_t(y) * kWidth + x];
                if (c.maskFormat == 0x108) {
                    row[x] = m;
                } else if (m >= 128) {
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                    a1[size_t(y) * ((kWidth + 31) / 32) + x / 32] |= 1u << (x % 32);
                }
            }
        }
        dest.Create(kWidth, kHeight, c.destFormat);
        Restore();
    }
    void Restore() {
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(dest.m_pBuffer + size_t(y) * dest.GetPitch(), destination.data() + size_t(y) * kWidth * 4,
                        size_t(kWidth) * 4);
        }
    }
    std::vector<uint8_t> destination;
    CKV_DIBitmap mask, dest;
    std::vector<uint32_t> a1;
};

double OursSeconds(const MaskCase& c, Frame& frame) {
    CKV_ScanlineCompositor compositor;
    compositor.Setup(c.destFormat, c.maskFormat, nullptr, kColor | uint32_t(c.alpha) << 24, 0, 0, 0, 0, nullptr);
    return KV_BenchSeconds([&] {
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* dest = frame.dest.m_pBuffer + size_t(y) * frame.dest.GetPitch();
            const uint8_t* mask = frame.mask.ScanlineAt(y);
            if (c.maskFormat == 0x108) {
                compositor.CompositeByteMaskScanline(dest, mask, kWidth, nullptr, nullptr);
            } else {
                compositor.CompositeBitMaskScanline(dest, mask, 0, kWidth, nullptr, nullptr);
            }
        }
    });
}

double PixmanSeconds(const MaskCase& c, Frame& frame) {
    const auto premultiplied = [&](int shift) {
        return static_cast<uint16_t>(((kColor >> shift & 0xFF) * c.alpha + 127) / 255 * 257);
    };
    const pixman_color_t solid{premultiplied(16), premultiplied(8), premultiplied(0),
                               static_cast<uint16_t>(c.alpha * 257)};
    pixman_image_t* src = pixman_image_create_solid_fill(&solid);
    pixman_image_t* mask =
        c.maskFormat == 0x108
            ? pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight, reinterpret_cast<uint32_t*>(frame.mask.m_pBuffer),
                                       static_cast<int>(frame.mask.GetPitch()))
            : pixman_image_create_bits(PIXMAN_a1, kWidth, kHeight, frame.a1.data(), (kWidth + 31) / 32 * 4);
    pixman_image_t* dest = pixman_image_create_bits(c.destFormat == 0x220 ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, kWidth,
                                                    kHeight, reinterpret_cast<uint32_t*>(frame.dest.m_pBuffer),
                                                    static_cast<int>(frame.dest.GetPitch()));
    const double seconds = KV_BenchSeconds(
        [&] { pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dest, 0, 0, 0, 0, 0, 0, kWidth, kHeight); });
    pixman_image_unref(src);
    pixman_image_unref(mask);
    pixman_image_unref(dest);
    return seconds;
}

// Our best time and the peer's over interleaved passes, so that both meet the same load.
template <class Ours, class Peer>
double Ratio(Ours ours, Peer peer, int passes) {
    double our = 0, their = 0;
    for (int i = 0; i < passes; ++i) {
        KV_BenchKeep(our, ours());
        KV_BenchKeep(their, peer());
    }
    return their / our;
}

// pixman's SIMD time over ours for case index (scalar rows or not), handed over by the first
// execution (0 when unknown).
double SimdRatio(int index, bool scalar) {
    const char* text = std::getenv(kSimdVariable);
    std::vector<double> values(2 * kCaseCount, 0);
    for (size_t i = 0; text && i < values.size(); ++i) {
        char* end = nullptr;
        values[i] = std::strtod(text, &end);
        text = *end == ',' ? end + 1 : nullptr;
    }
    return values[2 * index + scalar];
}

void BM_Mask(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    const bool scalar = state.range(1) != 0;
    const MaskCase& c = kCases[index];
    KV_SetScalarConversion(scalar);
    Frame frame(c);
    double ours = 0, pixman = 0;
    for (auto _ : state) {
        frame.Restore();
        const double s = OursSeconds(c, frame);
        KV_BenchKeep(ours, s);
        state.SetIterationTime(s);
        frame.Restore();
        KV_BenchKeep(pixman, PixmanSeconds(c, frame));
    }
    KV_SetScalarConversion(false);
    state.SetLabel(c.name);
    state.counters["Mpix_per_s"] = kPixels / ours / 1e6;
    state.counters["x_pixman_c"] = pixman / ours;
    if (const double simd = SimdRatio(index, scalar); simd > 0) {
        state.counters["x_pixman_simd"] = simd;
    }
}

// BlendMask and BlendBitmap over the whole frame against the bare rows they run.
void BM_WholeFrame(benchmark::State& state) {
    const bool bitmap = state.range(0) != 0;
    Frame frame(kCases[3]);
    CKV_DIBitmap source;
    source.Create(kWidth, kHeight, 0x220);
    const std::vector<uint8_t> pixels = CoverageBytes(size_t(source.GetPitch()) * kHeight, 3);
    std::memcpy(source.m_pBuffer, pixels.data(), pixels.size());
    const uint32_t color = kColor | 0x80000000u;
    CKV_ScanlineCompositor compositor;
    compositor.Setup(0x220, bitmap ? 0x220 : 0x108, nullptr, color, 0, 0, 0, 0, nullptr);
    double whole = 0, rows = 0;
    for (auto _ : state) {
        frame.Restore();
        const double s = KV_BenchSeconds([&] {
            if (bitmap) {
                frame.dest.BlendBitmap(0, 0, kWidth, kHeight, &source, 0, 0, 0, nullptr, 0, nullptr);
            } else {
                frame.dest.BlendMask(0, 0, kWidth, kHeight, &frame.mask, color, 0, 0, 0, nullptr, 0, 0, nullptr);
            }
        });
        KV_BenchKeep(whole, s);
        state.SetIterationTime(s);
        frame.Restore();
        KV_BenchKeep(rows, KV_BenchSeconds([&] {
                 for (int y = 0; y < kHeight; ++y) {
                     uint8_t* dest = frame.dest.m_pBuffer + size_t(y) * frame.dest.GetPitch();
                     if (bitmap) {
                         compositor.CompositeRgbScanline(dest, source.ScanlineAt(y), kWidth, nullptr, nullptr, nullptr);
                     } else {
                         compositor.CompositeByteMaskScanline(dest, frame.mask.ScanlineAt(y), kWidth, nullptr, nullptr);
                     }
                 }
             }));
    }
    state.SetLabel(bitmap ? "BlendBitmap_0x220" : "BlendMask_0x220_a128");
    state.counters["Mpix_per_s"] = kPixels / whole / 1e6;
    state.counters["x_rows"] = rows / whole;
}

// An 8-bit palette frame onto 0x020, and 0x220 rows through the composer, horizontal and turned.
void BM_PaletteAndComposer(benchmark::State& state) {
    const int what = static_cast<int>(state.range(0));
    Frame frame(kCases[what == 0 ? 0 : 2]);
    CKV_DIBitmap source;
    source.Create(what == 2 ? kHeight : kWidth, what == 2 ? kWidth : kHeight, what == 0 ? 0x008 : 0x220);
    const std::vector<uint8_t> pixels = CoverageBytes(size_t(source.GetPitch()) * source.GetHeight(), 4);
    std::memcpy(source.m_pBuffer, pixels.data(), pixels.size());
    double best = 0;
    for (auto _ : state) {
        frame.Restore();
        const double s = KV_BenchSeconds([&] {
            if (what == 0) {
                frame.dest.BlendBitmap(0, 0, kWidth, kHeight, &source, 0, 0, 0, nullptr, 0, nullptr);
                return;
            }
            CKV_BitmapComposer composer;
            composer.Setup(&frame.dest, nullptr, 255, 0, CKV_IntRect(0, 0, kWidth, kHeight), what == 2, false, false,
                           0, 0, nullptr);
            composer.SetInfo(source.GetWidth(), source.GetHeight(), 0x220, nullptr);
            for (int row = 0; row < source.GetHeight(); ++row) {
                composer.ComposeScanline(row, source.ScanlineAt(row), nullptr);
            }
        });
        KV_BenchKeep(best, s);
        state.SetIterationTime(s);
    }
    const char* labels[] = {"palette_0x008_onto_0x020", "composer_horizontal_0x220", "composer_vertical_0x220"};
    state.SetLabel(labels[what]);
    state.counters["Mpix_per_s"] = kPixels / best / 1e6;
}

BENCHMARK(BM_Mask)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);
BENCHMARK(BM_WholeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_PaletteAndComposer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("PIXMAN_DISABLE")) {
        std::string simd;
        for (int i = 0; i < 2 * kCaseCount; ++i) {
            const MaskCase& c = kCases[i / 2];
            Frame frame(c);
            KV_SetScalarConversion(i % 2 != 0);
            const double ratio = Ratio(
                [&] {
                    frame.Restore();
                    return OursSeconds(c, frame);
                },
                [&] {
                    frame.Restore();
                    return PixmanSeconds(c, frame);
                },
                8);
            char text[32];
            std::snprintf(text, sizeof text, "%s%.6g", i ? "," : "", ratio);
            simd += text;
        }
        KV_SetScalarConversion(false);
        setenv(kSimdVariable, simd.c_str(), 1);
        return KV_BenchRerunWith(argv, "PIXMAN_DISABLE", kPixmanCOnly);
    }
    return KV_BenchRunAll(argc, argv);
}
