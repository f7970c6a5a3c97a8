// Bitmap format conversion over a 1920 x 1080 frame, with the peers timed in the same run:
// - KV_ConvertRows between 24- and 32-bit formats against pixman's SRC composite between the
//   matching formats (r8g8b8, x8r8g8b8, a8r8g8b8): counter x_pixman; against Pillow's convert:
//   counter x_pillow. Argument 1 forces the scalar kernels. Target above 1 Gpix/s.
// - ChangeFormat 0x020 to 0x220 (alpha filled in place), well above that.
// - RGB to gray, palette to RGB, CMYK to RGB: rates, with Pillow's convert beside them.
// - A photo-like frame to 0x008 through the palette optimiser: at most 50 ms.
// Every counter x_<peer> is the peer's time / ours (above 1: we are faster); Gpix_per_s is ours.
#include "kv_bench_peer.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_dib_convert.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = double(kWidth) * kHeight;

// Smooth gradients with grain; the palette formats get a random palette.
std::unique_ptr<CKV_DIBitmap> Frame(int format) {
    std::unique_ptr<CKV_DIBitmap> bitmap(new CKV_DIBitmap);
    bitmap->Create(kWidth, kHeight, format);
    std::mt19937 random(static_cast<unsigned>(format));
    const int bytes = bitmap->GetBPP() / 8;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmap->m_pBuffer + static_cast<size_t>(y) * bitmap->GetPitch();
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / double(kWidth), v = y / double(kHeight);
            const double channels[4] = {0.5 + 0.5 * std::sin(6 * u + 2 * v), 0.5 + 0.5 * std::cos(4 * v - 3 * u),
                                        0.5 + 0.4 * std::sin(9 * u * v), 0.5 + 0.5 * std::sin(5 * v + u)};
            for (int c = 0; c < bytes; ++c) {
                const int value = static_cast<int>(channels[c] * 235) + static_cast<int>(random() % 21);
                row[x * bytes + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    if (bitmap->GetPaletteSize()) {
        uint32_t palette[256];
        for (uint32_t& entry : palette) {
            entry = 0xFF000000u | (random() & 0xFFFFFF);
        }
        bitmap->SetPalette(palette, 256);
    }
    return bitmap;
}

// Pillow's convert of a frame of the same size, best of five, timed in its own process now.
double PillowSeconds(const std::string& fromMode, const std::string& toMode) {
    static std::map<std::string, double> cache;
    const std::string key = fromMode + ">" + toMode;
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    const double seconds = KV_BenchPythonBest("from PIL import Image\nim = Image.effect_noise((" + std::to_string(kWidth) +
                                                  ", " + std::to_string(kHeight) + "), 64).convert('" + fromMode + "')",
                                              "im.convert('" + toMode + "'" +
                                                  (toMode == "P" ? ", palette=Image.ADAPTIVE" : "") + ")");
    cache[key] = seconds;
    return seconds;
}

void Report(benchmark::State& state, double ours, double pixman, double pillow) {
    state.counters["Gpix_per_s"] = kPixels / ours / 1e9;
    if (pixman > 0) {
        state.counters["x_pixman"] = pixman / ours;
    }
    if (pillow > 0) {
        state.counters["x_pillow"] = pillow / ours;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

pixman_format_code_t PixmanFormat(int format) {
    switch (format) {
        case KV_DIB_Rgb:
            return PIXMAN_r8g8b8;
        case KV_DIB_Rgb32:
            return PIXMAN_x8r8g8b8;
        default:
            return PIXMAN_a8r8g8b8;
    }
}

const char* PillowMode(int format) {
    switch (format) {
        case KV_DIB_Rgb:
            return "RGB";
        case KV_DIB_Rgb32:
            return "RGBX";
        case KV_DIB_Argb:
            return "RGBA";
        case KV_DIB_8bppMask:
            return "L";
        case KV_DIB_8bppRgb:
            return "P";
        default:
            return "CMYK";
    }
}

// KV_ConvertRows of a whole frame; args: source format, destination format, scalar kernels.
void BM_ConvertRows(benchmark::State& state) {
    const int srcFormat = static_cast<int>(state.range(0)), destFormat = static_cast<int>(state.range(1));
    KV_SetScalarConversion(state.range(2) != 0);
    const auto src = Frame(srcFormat);
    std::unique_ptr<CKV_DIBitmap> dest(new CKV_DIBitmap);
    dest->Create(kWidth, kHeight, destFormat);
    const bool truecolour = srcFormat != KV_DIB_8bppRgb && srcFormat != KV_DIB_Cmyk && destFormat != KV_DIB_8bppMask;
    pixman_image_t* pixmanSrc = nullptr;
    pixman_image_t* pixmanDest = nullptr;
    if (truecolour) {
        pixmanSrc = pixman_image_create_bits(PixmanFormat(srcFormat), kWidth, kHeight,
                                             reinterpret_cast<uint32_t*>(src->m_pBuffer), static_cast<int>(src->GetPitch()));
        pixmanDest = pixman_image_create_bits(PixmanFormat(destFormat), kWidth, kHeight,
                                              reinterpret_cast<uint32_t*>(dest->m_pBuffer),
                                              static_cast<int>(dest->GetPitch()));
    }
    double ours = 0, pixman = 0;
    for (auto _ : state) {
        uint32_t* palette = nullptr;
        KV_BenchKeep(ours, KV_BenchSeconds([&] {
            KV_ConvertRows(destFormat, dest->m_pBuffer, static_cast<int>(dest->GetPitch()), kWidth, kHeight, src.get(), 0,
                           0, &palette, nullptr);
        }));
        Mem_Free(palette, 0);
        benchmark::DoNotOptimize(dest->m_pBuffer);
        if (truecolour) {
            state.PauseTiming();
            KV_BenchKeep(pixman, KV_BenchSeconds([&] {
                pixman_image_composite32(PIXMAN_OP_SRC, pixmanSrc, nullptr, pixmanDest, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
            }));
            state.ResumeTiming();
        }
    }
    Report(state, ours, pixman, state.range(2) ? 0 : PillowSeconds(PillowMode(srcFormat), PillowMode(destFormat)));
    if (truecolour) {
        pixman_image_unref(pixmanSrc);
        pixman_image_unref(pixmanDest);
    }
    KV_SetScalarConversion(false);
}

// ChangeFormat from 0x020 to 0x220: the alpha bytes filled in place.
void BM_ChangeFormatAlphaFill(benchmark::State& state) {
    auto bitmap = Frame(KV_DIB_Rgb32);
    double ours = 0;
    for (auto _ : state) {
        bitmap->m_AlphaFlag = 0;  // back to 0x020
        KV_BenchKeep(ours, KV_BenchSeconds([&] { bitmap->ChangeFormat(KV_DIB_Argb, nullptr); }));
        benchmark::DoNotOptimize(bitmap->m_pBuffer);
    }
    Report(state, ours, 0, PillowSeconds("RGBX", "RGBA"));
}

// A photo-like frame to 0x008 through the palette optimiser, in milliseconds.
void BM_OptimisedPalette(benchmark::State& state) {
    const auto src = Frame(KV_DIB_Rgb);
    double ours = 0;
    for (auto _ : state) {
        KV_BenchKeep(ours, KV_BenchSeconds([&] { delete src->CopyAsFormat(KV_DIB_8bppRgb, nullptr, nullptr); }));
    }
    state.counters["ms"] = ours * 1e3;
    Report(state, ours, 0, PillowSeconds("RGB", "P"));
}

}  // namespace

// Arguments: source format, destination format, 1 to force the scalar kernels.
BENCHMARK(BM_ConvertRows)
    ->Args({0x018, 0x020, 0})
    ->Args({0x018, 0x020, 1})
    ->Args({0x020, 0x018, 0})
    ->Args({0x020, 0x018, 1})
    ->Args({0x018, 0x220, 0})
    ->Args({0x018, 0x220, 1})
    ->Args({0x220, 0x018, 0})
    ->Args({0x220, 0x018, 1})
    ->Args({0x220, 0x020, 0})
    ->Args({0x220, 0x020, 1})
    ->Args({0x018, 0x108, 0})
    ->Args({0x008, 0x018, 0})
    ->Args({0x420, 0x018, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_ChangeFormatAlphaFill)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_OptimisedPalette)->Unit(benchmark::kMillisecond)->Iterations(7);
