// Compositing 1920x1080 rows of 0x220 pixels onto 0x020 and 0x220 destinations, Normal and the
// separable modes, without and with clip rows, against pixman OVER and PIXMAN_OP_MULTIPLY ...
// EXCLUSION of a8r8g8b8 onto x8r8g8b8 / a8r8g8b8 without and with an a8 mask. pixman is timed in
// the same run twice: in this process on its SIMD paths (counter x_pixman_simd) and in a child
// run of this program with PIXMAN_DISABLE naming its SIMD implementations, on its C paths
// (x_pixman_c). Reported beside them: the copy rows against SRC, the non-separable modes against
// the HSL operators, and BlendRect against pixman_image_fill_rectangles.
//
// The Rows cases are to stay within 1.5 times pixman's SIMD time (x_pixman_simd >= 0.67) and
// at or below its C time (x_pixman_c >= 1). Two alpha mixes, of source alpha, destination alpha
// and clip alike: 0 uniform random; 1 90% opaque, 5% clear and 5% partial. The program has its
// own main, which also serves the child run.
#include "kvge/kv_blend.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// What the child run of the C paths is given: pixman's SIMD implementations on x86 and ARM.
constexpr const char* kPixmanSimd = "mmx sse2 ssse3 avx2 arm-simd arm-neon arm-iwmmxt vmx mips-dspr2 loongson-mmi";

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint8_t MixedByte(std::mt19937& rng, int mix) {
    if (mix == 0) {
        return static_cast<uint8_t>(rng());
    }
    const unsigned pick = rng() % 20;
    return pick < 18 ? 255 : pick == 18 ? 0 : static_cast<uint8_t>(1 + rng() % 254);
}

// One case's pictures, the same in the parent and the child: straight 32-bit source and
// destination for our rows, their premultiplied forms for pixman, and the clip row.
struct Pictures {
    std::vector<uint8_t> src, dest, clip, pmSrc, pmDest;
};

void Premultiply(std::vector<uint8_t>& pixels, bool hasAlpha) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const int a = hasAlpha ? pixels[i + 3] : 255;
        for (int c = 0; c < 3; ++c) {
            pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * a + 127) / 255);
        }
        pixels[i + 3] = static_cast<uint8_t>(a);
    }
}

Pictures MakePictures(int srcFormat, int destFormat, int mix) {
    std::mt19937 rng(17);
    Pictures p{
        std::vector<uint8_t>(kPixels * 4), std::vector<uint8_t>(kPixels * 4), std::vector<uint8_t>(kPixels), {}, {}};
    for (int64_t i = 0; i < kPixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            p.src[4 * i + c] = static_cast<uint8_t>(rng());
            p.dest[4 * i + c] = static_cast<uint8_t>(rng());
        }
        p.src[4 * i + 3] = MixedByte(rng, mix);
        p.dest[4 * i + 3] = MixedByte(rng, mix);
        p.clip[i] = MixedByte(rng, mix);
    }
    p.pmSrc = p.src;
    p.pmDest = p.dest;
    Premultiply(p.pmSrc, srcFormat == 0x220);
    Premultiply(p.pmDest, destFormat == 0x220);
    return p;
}

pixman_format_code_t PixmanFormat(int format) {
    return format == 0x220 ? PIXMAN_a8r8g8b8 : format == 0x020 ? PIXMAN_x8r8g8b8 : PIXMAN_r8g8b8;
}

pixman_op_t PixmanOp(int blendType) {
    static const pixman_op_t ops[] = {
        PIXMAN_OP_OVER,       PIXMAN_OP_MULTIPLY,   PIXMAN_OP_SCREEN,      PIXMAN_OP_OVERLAY,
        PIXMAN_OP_DARKEN,     PIXMAN_OP_LIGHTEN,    PIXMAN_OP_COLOR_DODGE, PIXMAN_OP_COLOR_BURN,
        PIXMAN_OP_HARD_LIGHT, PIXMAN_OP_SOFT_LIGHT, PIXMAN_OP_DIFFERENCE,  PIXMAN_OP_EXCLUSION,
    };
    static const pixman_op_t hsl[] = {PIXMAN_OP_HSL_HUE, PIXMAN_OP_HSL_SATURATION, PIXMAN_OP_HSL_COLOR,
                                      PIXMAN_OP_HSL_LUMINOSITY};
    return blendType >= KV_BLEND_HUE ? hsl[blendType - KV_BLEND_HUE] : ops[blendType];
}

// One case: formats, blend type, clip rows or not, alpha mix; the copy cases time SRC.
struct Case {
    int srcFormat, destFormat, blendType, clip, mix;
    bool copy() const { return srcFormat != 0x220; }
};

// Fresh destination bytes go in untimed; the seconds of the composite come out.
double Ours(const Case& k, const Pictures& p, std::vector<uint8_t>& dest) {
    std::memcpy(dest.data(), p.dest.data(), dest.size());
    const int srcBytes = (k.srcFormat & 0xFF) / 8, destBytes = (k.destFormat & 0xFF) / 8;
    const auto start = std::chrono::steady_clock::now();
    CKV_ScanlineCompositor compositor;
    if (compositor.Setup(k.destFormat, k.srcFormat, nullptr, 0, k.blendType, k.clip, 0, 0, nullptr)) {
        for (int y = 0; y < kHeight; ++y) {
            compositor.CompositeRgbScanline(dest.data() + int64_t{y} * kWidth * destBytes,
                                            p.src.data() + int64_t{y} * kWidth * srcBytes, kWidth,
                                            k.clip ? p.clip.data() + int64_t{y} * kWidth : nullptr, nullptr, nullptr);
        }
    }
    benchmark::DoNotOptimize(dest.data());
    return Seconds(start);
}

double Pixman(const Case& k, const Pictures& p, std::vector<uint8_t>& dest) {
    std::memcpy(dest.data(), p.pmDest.data(), dest.size());
    const int srcBytes = (k.srcFormat & 0xFF) / 8, destBytes = (k.destFormat & 0xFF) / 8;
    const auto start = std::chrono::steady_clock::now();
    pixman_image_t* src =
        pixman_image_create_bits(PixmanFormat(k.srcFormat), kWidth, kHeight,
                                 reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p.pmSrc.data())), kWidth * srcBytes);
    pixman_image_t* dst = pixman_image_create_bits(PixmanFormat(k.destFormat), kWidth, kHeight,
                                                   reinterpret_cast<uint32_t*>(dest.data()), kWidth * destBytes);
    pixman_image_t* mask =
        k.clip ? pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight,
                                          reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p.clip.data())), kWidth)
               : nullptr;
    pixman_image_composite32(k.copy() ? PIXMAN_OP_SRC : PixmanOp(k.blendType), src, mask, dst, 0, 0, 0, 0, 0, 0, kWidth,
                             kHeight);
    benchmark::DoNotOptimize(dest.data());
    if (mask) {
        pixman_image_unref(mask);
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return Seconds(start);
}

// pixman's mean seconds for the case on its C paths, from a child run of this program; 0 when
// the child's pixman reports no SIMD implementation disabled (its timing would not be of C).
double PixmanC(const Case& k, int runs) {
    char command[256];
    std::snprintf(command, sizeof command, "PIXMAN_DISABLE='%s' /proc/%d/exe --pixman-child %d %d %d %d %d %d",
                  kPixmanSimd, static_cast<int>(getpid()), k.srcFormat, k.destFormat, k.blendType, k.clip, k.mix, runs);
    double seconds = 0;
    int disabled = 0;
    if (FILE* pipe = popen(command, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            disabled += std::strncmp(line, "pixman: Disabled ", 17) == 0;
            std::sscanf(line, "seconds %lf", &seconds);
        }
        pclose(pipe);
    }
    return disabled > 0 ? seconds : 0;
}

void Counters(benchmark::State& state, double ours, double simd, double c) {
    const double n = static_cast<double>(state.iterations());
    state.counters["x_pixman_simd"] = simd / ours;
    state.counters["Mpix_s"] = kPixels * n / ours / 1e6;
    state.counters["pixman_simd_Mpix_s"] = kPixels * n / simd / 1e6;
    if (c > 0) {
        state.counters["x_pixman_c"] = c * n / ours;
        state.counters["pixman_c_Mpix_s"] = kPixels / c / 1e6;
    }
}

// Args: destination format, blend type, clip, mix (and source format for the copy rows).
void Rows(benchmark::State& state) {
    const Case k{state.range(4) ? static_cast<int>(state.range(4)) : 0x220, static_cast<int>(state.range(0)),
                 static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), static_cast<int>(state.range(3))};
    const Pictures p = MakePictures(k.srcFormat, k.destFormat, k.mix);
    std::vector<uint8_t> dest(p.dest.size());
    double ours = 0, simd = 0;
    for (auto _ : state) {
        const double seconds = Ours(k, p, dest);
        state.SetIterationTime(seconds);
        ours += seconds;
        simd += Pixman(k, p, dest);
    }
    Counters(state, ours, simd, PixmanC(k, 3));
}

void BlendRect(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    CKV_DIBitmap bitmap;
    bitmap.Create(kWidth, kHeight, format);
    const uint32_t color = 0x80336699;
    double ours = 0, simd = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bitmap.BlendRect(0, 0, kWidth, kHeight, color, 0, nullptr);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        pixman_image_t* dst = pixman_image_create_bits(PixmanFormat(format), kWidth, kHeight,
                                                       reinterpret_cast<uint32_t*>(bitmap.m_pBuffer),
                                                       static_cast<int>(bitmap.GetPitch()));
        const pixman_color_t fill{0x1A1A, 0x3333, 0x4D4D, 0x8080};  // the colour premultiplied
        const pixman_rectangle16_t rect{0, 0, kWidth, kHeight};
        start = std::chrono::steady_clock::now();
        pixman_image_fill_rectangles(PIXMAN_OP_OVER, dst, &fill, 1, &rect);
        simd += Seconds(start);
        pixman_image_unref(dst);
    }
    Counters(state, ours, simd, 0);
}

void TargetRows(benchmark::internal::Benchmark* b) {
    for (int type = 0; type <= KV_BLEND_EXCLUSION; ++type) {
        for (int dest : {0x020, 0x220}) {
            for (int clip : {0, 1}) {
                for (int mix : {0, 1}) {
                    b->Args({dest, type, clip, mix, 0});
                }
            }
        }
    }
}

void ReportedRows(benchmark::internal::Benchmark* b) {
    b->Args({0x020, 0, 0, 0, 0x020})->Args({0x018, 0, 0, 0, 0x018});
    for (int type = KV_BLEND_HUE; type <= KV_BLEND_LUMINOSITY; ++type) {
        b->Args({0x220, type, 0, 0, 0});
    }
}

// The child run: pixman's mean seconds over some runs of one case.
int PixmanChild(char** argv) {
    const Case k{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
    const int runs = std::max(1, std::atoi(argv[7]));
    const Pictures p = MakePictures(k.srcFormat, k.destFormat, k.mix);
    std::vector<uint8_t> dest(p.dest.size());
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        total += Pixman(k, p, dest);
    }
    std::printf("seconds %.9f\n", total / runs);
    return 0;
}

}  // namespace

BENCHMARK(Rows)->Apply(TargetRows)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.05);
BENCHMARK(Rows)
    ->Name("CopyAndNonSeparableRows")
    ->Apply(ReportedRows)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.05);
BENCHMARK(BlendRect)->Arg(0x020)->Arg(0x220)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "--pixman-child") == 0) {
        return PixmanChild(argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
