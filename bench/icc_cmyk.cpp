// CMYK to RGB over a 1920 x 1080 frame, random and photo-like.
// - Codec_CmykToRgb against Little CMS's transform of the same rows (ghostscript's
//   default_cmyk.icc to sRGB, TYPE_CMYK_8 to TYPE_BGR_8): counter x_lcms2, target 2 or more.
// - TranslateScanline against a bare cmsDoTransform of the same transform, row by row: counter
//   x_cmsDoTransform, target 0.95 or more.
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kv_bench_peer.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

// Builds two repeatable CMYK frames and times two conversions of them to packed BGR, each beside a
// Little CMS run over the same pixels. Every iteration measures both sides, and only our side runs
// on the benchmark's own clock, the peer being timed while that clock is paused. The kept times
// become a speed ratio in the counters, where above 1 means ours is faster. The frames are built
// once and shared, while profiles, transforms and output buffers belong to each benchmark run.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

using Bytes = std::vector<uint8_t>;

Bytes RandomFrame() {
    // The fixed seed gives the same frame in every run, so results can be compared.
    std::mt19937 random(1);
    Bytes frame(static_cast<size_t>(kWidth) * kHeight * 4);
    for (auto& b : frame) {
        b = static_cast<uint8_t>(random());
    }
    return frame;
}

// Smooth gradients with a little grain, as a scanned picture has.
Bytes PhotoFrame() {
    std::mt19937 random(2);
    Bytes frame(static_cast<size_t>(kWidth) * kHeight * 4);
    uint8_t* p = frame.data();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / double(kWidth), v = y / double(kHeight);
            const double inks[4] = {0.5 + 0.5 * std::sin(6 * u + 2 * v), 0.5 + 0.5 * std::cos(4 * v - 3 * u),
                                    0.5 + 0.4 * std::sin(9 * u * v), 0.3 * (1 + std::sin(5 * v + u))};
            for (double ink : inks) {
                // Grain adds 0 to 20, so full ink gives at most 235 + 20 = 255 and still fits a
                // byte; an ink of 0.5 gives 117 to 137.
                const int value = static_cast<int>(ink * 235) + static_cast<int>(random() % 21);
                *p++ = static_cast<uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return frame;
}

const Bytes& Frame(int kind) {
    // Both frames, 8,294,400 bytes each, are built on the first call whichever kind is asked for,
    // outside the timed loops.
    static const Bytes random = RandomFrame();
    static const Bytes photo = PhotoFrame();
    return kind == 0 ? random : photo;
}

// A file that cannot be opened yields an empty vector, not an error.
Bytes ReadProfile() {
    std::ifstream in(kProfile, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void TableFrame(const Bytes& cmyk, Bytes& bgr) {
    const uint8_t* in = cmyk.data();
    uint8_t* out = bgr.data();
    for (size_t n = 0; n < static_cast<size_t>(kWidth) * kHeight; ++n, in += 4, out += 3) {
        // Red goes to out[2] and blue to out[0], so the bytes lie in the same order as TYPE_BGR_8.
        Codec_CmykToRgb(in[0], in[1], in[2], in[3], out[2], out[1], out[0]);
    }
}

void BM_CmykToRgb(benchmark::State& state) {
    const Bytes& cmyk = Frame(static_cast<int>(state.range(0)));
    const Bytes profile = ReadProfile();
    if (profile.empty()) {
        state.SkipWithError("default_cmyk.icc is not installed");
        return;
    }
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_CMYK_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    Bytes bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    // Each iteration times ours, then the peer; the best of each counts.
    double ours = 0, lcms = 0;
    for (auto _ : state) {
        KV_BenchKeep(ours, KV_BenchSeconds([&] { TableFrame(cmyk, bgr); }));
        benchmark::DoNotOptimize(bgr.data());
        // Keeps the peer's pass out of the time the library reports for this benchmark.
        state.PauseTiming();
        KV_BenchKeep(lcms,
                     KV_BenchSeconds([&] { cmsDoTransform(transform, cmyk.data(), bgr.data(), kWidth * kHeight); }));
        state.ResumeTiming();
    }
    // Peer time over ours: 30 ms against 10 ms gives 3. At 10 ms a frame the next counter reads
    // 2,073,600 / 0.01 / 1e6 = 207.36.
    state.counters["x_lcms2"] = lcms / ours;
    state.counters["Mpix_per_s"] = kWidth * kHeight / ours / 1e6;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
}

void BM_TranslateScanline(benchmark::State& state) {
    const Bytes& cmyk = Frame(static_cast<int>(state.range(0)));
    const Bytes profile = ReadProfile();
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ICodec_IccModule* module = registry->GetIccModule();
    CCodec_IccTransform* transform =
        module->CreateTransform_sRGB(profile.data(), static_cast<unsigned>(profile.size()), 4, 0, 0);
    // Without a transform only the registry is left to give back.
    if (!transform) {
        state.SkipWithError("default_cmyk.icc is not installed");
        CCodec_ModuleRegistry::Destroy(registry);
        return;
    }
    Bytes bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    // Calls translate once per row, with rows 5,760 bytes apart in the output and 7,680 in the
    // input. Both sides share this loop, so its cost weighs on them equally.
    auto rows = [&](auto translate) {
        for (int y = 0; y < kHeight; ++y) {
            translate(bgr.data() + static_cast<size_t>(y) * kWidth * 3, cmyk.data() + static_cast<size_t>(y) * kWidth * 4);
        }
    };
    double ours = 0, bare = 0;
    for (auto _ : state) {
        state.PauseTiming();
        KV_BenchKeep(bare, KV_BenchSeconds([&] {
            // Uses the handle inside our own transform, so the ratio shows just what
            // TranslateScanline adds around the library call.
            rows([&](uint8_t* out, const uint8_t* in) { cmsDoTransform(transform->m_hTransform, in, out, kWidth); });
        }));
        state.ResumeTiming();
        KV_BenchKeep(ours, KV_BenchSeconds([&] {
            rows([&](uint8_t* out, const uint8_t* in) { module->TranslateScanline(transform, out, in, kWidth); });
        }));
        benchmark::DoNotOptimize(bgr.data());
    }
    // Bare time over ours: 19 ms against 20 ms gives 0.95.
    state.counters["x_cmsDoTransform"] = bare / ours;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
    // The transform goes back through the module, so this must come before the registry that
    // supplied the module is destroyed.
    module->DestroyTransform(transform);
    CCodec_ModuleRegistry::Destroy(registry);
}

}  // namespace

// Argument 0: random inks; 1: photo-like.
BENCHMARK(BM_CmykToRgb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(7);
// The count is fixed, so each frame kind gets seven timings per side.
BENCHMARK(BM_TranslateScanline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(7);
