// Stretching 4000x3000 to 1000x750 with box weights and 1000x750 to 4000x3000 bilinear, against
// pixman's bilinear scale of the same picture as 32-bit pixels and Pillow's bilinear resize (timed
// in its own process). Box weights read every source pixel, so the shrink is also measured
// against one wide read of the source: the counter x_floor is that read's time over ours. Each
// timed run starts with the source out of the caches.
#include "kv_bench_peer.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_stretch.h"

#include <pixman.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Noise(uint8_t* bytes, size_t count) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<uint8_t>(state);
    }
}

std::unique_ptr<CKV_DIBitmap> Source(int width, int height, int format) {
    auto bitmap = std::make_unique<CKV_DIBitmap>();
    bitmap->Create(width, height, format);
    Noise(bitmap->m_pBuffer, static_cast<size_t>(bitmap->GetPitch()) * height);
    if (CKV_DIBitmap* mask = bitmap->m_pAlphaMask) {
        Noise(mask->m_pBuffer, static_cast<size_t>(mask->GetPitch()) * height);
    }
    return bitmap;
}

// Reads more than the caches hold, so that each timed run starts without the source in them.
void Evict() {
    static std::vector<uint8_t> other(std::size_t{48} << 20, 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < other.size(); i += 64) {
        sum += other[i];
    }
    benchmark::DoNotOptimize(sum);
}

double Ours(const CKV_DIBitmap& source, int width, int height, int flags) {
    Evict();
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
    Evict();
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

#if defined(__x86_64__)
// The least any box shrink of the source costs: every byte read once, as wide as the processor
// reads, and summed.
__attribute__((target("avx2"))) uint64_t WideSum(const uint8_t* bytes, size_t count) {
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 128 <= count; i += 128) {
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32 * k));
            sums[k] = _mm256_add_epi64(sums[k], _mm256_sad_epu8(v, zero));
        }
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                       _mm256_add_epi64(_mm256_add_epi64(sums[0], sums[1]), _mm256_add_epi64(sums[2], sums[3])));
    uint64_t total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < count; ++i) {
        total += bytes[i];
    }
    return total;
}
#endif

double Floor(const CKV_DIBitmap& source) {
    Evict();
    const auto start = std::chrono::steady_clock::now();
#if defined(__x86_64__)
    uint64_t total = WideSum(source.m_pBuffer, static_cast<size_t>(source.GetPitch()) * source.GetHeight());
    if (const CKV_DIBitmap* mask = source.GetAlphaMask()) {
        total += WideSum(mask->m_pBuffer, static_cast<size_t>(mask->GetPitch()) * mask->GetHeight());
    }
    benchmark::DoNotOptimize(total);
#endif
    return Seconds(start);
}

const char* PillowMode(int format) {
    switch (format) {
        case KV_DIB_Argb:
            return "RGBA";
        case KV_DIB_8bppMask:
            return "L";
        default:
            return "RGB";
    }
}

// Pillow's bilinear resize of a picture of the source's size, best of five, timed in its own
// process once a case; 0 when Pillow cannot run.
double PillowSeconds(int format, int fromWidth, int fromHeight, int toWidth, int toHeight) {
    static std::map<std::string, double> cache;
    const std::string size = "(" + std::to_string(fromWidth) + ", " + std::to_string(fromHeight) + ")";
    const std::string to = "(" + std::to_string(toWidth) + ", " + std::to_string(toHeight) + ")";
    const std::string key = std::string(PillowMode(format)) + size + to;
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    const double seconds = KV_BenchPythonBest("from PIL import Image\nim = Image.effect_noise(" + size + ", 64).convert('" +
                                                  PillowMode(format) + "')",
                                              "im.resize(" + to + ", Image.BILINEAR)");
    cache[key] = seconds;
    return seconds;
}

// Ours against pixman each iteration, then against Pillow's best run and, for shrinks, the floor.
void Run(benchmark::State& state, int fromWidth, int fromHeight, int toWidth, int toHeight, int flags) {
    const int format = static_cast<int>(state.range(0));
    auto source = Source(fromWidth, fromHeight, format);
    auto argb = Source(fromWidth, fromHeight, KV_DIB_Argb);
    double ours = 0;
    double floor = 0;
    int64_t runs = 0;
    KV_BenchAgainstPeer(state, "pixman",
                        [&] {
                            const double seconds = Ours(*source, toWidth, toHeight, flags);
                            ours += seconds;
                            ++runs;
                            if (toWidth < fromWidth) {
                                floor += Floor(*source);
                            }
                            return seconds;
                        },
                        [&] { return Pixman(*argb, toWidth, toHeight); });
    if (runs == 0) {
        return;
    }
    if (const double pillow = PillowSeconds(format, fromWidth, fromHeight, toWidth, toHeight); pillow > 0) {
        state.counters["x_pillow"] = pillow / (ours / static_cast<double>(runs));
    }
    if (floor > 0) {
        state.counters["x_floor"] = floor / ours;
    }
}

void Shrink(benchmark::State& state) {
    Run(state, 4000, 3000, 1000, 750, 0);
}

void Enlarge(benchmark::State& state) {
    Run(state, 1000, 750, 4000, 3000, KV_STRETCH_BILINEAR);
}

}  // namespace

BENCHMARK(Shrink)->Arg(0x020)->Arg(0x220)->Arg(0x018)->Arg(0x108)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Enlarge)->Arg(0x020)->Arg(0x220)->Arg(0x018)->Arg(0x108)->UseManualTime()->Unit(benchmark::kMillisecond);
