// Stretching 4000x3000 to 1000x750 with box weights and 1000x750 to 4000x3000 bilinear, against
// pixman's bilinear scale of the same 32-bit image.
#include "kv_bench_peer.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_stretch.h"

#include <pixman.h>

#include <chrono>
#include <memory>
#include <random>

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<CKV_DIBitmap> Source(int width, int height, int format) {
    auto bitmap = std::make_unique<CKV_DIBitmap>();
    bitmap->Create(width, height, format);
    std::mt19937 rng(7);
    for (size_t i = 0; i < static_cast<size_t>(bitmap->GetPitch()) * height; ++i) {
        bitmap->m_pBuffer[i] = static_cast<uint8_t>(rng());
    }
    if (CKV_DIBitmap* mask = bitmap->m_pAlphaMask) {
        for (size_t i = 0; i < static_cast<size_t>(mask->GetPitch()) * height; ++i) {
            mask->m_pBuffer[i] = static_cast<uint8_t>(rng());
        }
    }
    return bitmap;
}

double Ours(const CKV_DIBitmap& source, int width, int height, int flags) {
    const auto start = std::chrono::steady_clock::now();
    CKV_BitmapStorer storer;
    CKV_BitmapStretchJob job;
    if (job.Start(&storer, &source, width, height, CKV_IntRect(0, 0, width, height), flags)) {
        while (job.Continue(nullptr)) {
        }
    }
    benchmark::DoNotOptimize(storer.GetBitmap());
    return Seconds(start);
}

double Pixman(const CKV_DIBitmap& source, int width, int height) {
    const auto start = std::chrono::steady_clock::now();
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, source.GetWidth(), source.GetHeight(),
                                                   reinterpret_cast<uint32_t*>(source.m_pBuffer),
                                                   static_cast<int>(source.GetPitch()));
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, nullptr, width * 4);
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(static_cast<double>(source.GetWidth()) / width),
                                pixman_double_to_fixed(static_cast<double>(source.GetHeight()) / height));
    pixman_image_set_transform(src, &transform);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, width, height);
    benchmark::DoNotOptimize(pixman_image_get_data(dst));
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return Seconds(start);
}

void Shrink(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    auto source = Source(4000, 3000, format);
    auto argb = Source(4000, 3000, KV_DIB_Argb);
    KV_BenchAgainstPeer(state, "pixman", [&] { return Ours(*source, 1000, 750, 0); },
                        [&] { return Pixman(*argb, 1000, 750); });
}

void Enlarge(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    auto source = Source(1000, 750, format);
    auto argb = Source(1000, 750, KV_DIB_Argb);
    KV_BenchAgainstPeer(state, "pixman", [&] { return Ours(*source, 4000, 3000, KV_STRETCH_BILINEAR); },
                        [&] { return Pixman(*argb, 4000, 3000); });
}

}  // namespace

BENCHMARK(Shrink)->Arg(0x020)->Arg(0x220)->Arg(0x018)->Arg(0x108)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Enlarge)->Arg(0x020)->Arg(0x220)->Arg(0x018)->Arg(0x108)->UseManualTime()->Unit(benchmark::kMillisecond);
