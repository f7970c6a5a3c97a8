// Drawing a 2000 x 1500 0x220 image onto a 0x020 device: turned by 30 degrees with bilinear
// sampling, axis-aligned at its own size and turned a quarter, against pixman's affine OVER of
// the same image on its SIMD path and, in a child process with its SIMD disabled, its C path.
// Also the transposition of the image against Pillow's transpose.
#include "kv_bench_peer.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_image_transform.h"

#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 2000;
constexpr int kHeight = 1500;
// Set in the child process that times pixman's C path.
constexpr const char* kChildVariable = "KV_BENCH_PIXMAN_CHILD";

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A picture with shading and edges, opaque but for a translucent band.
std::unique_ptr<CKV_DIBitmap> Image() {
    auto bitmap = std::make_unique<CKV_DIBitmap>();
    bitmap->Create(kWidth, kHeight, KV_DIB_Argb);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmap->m_pBuffer + static_cast<size_t>(y) * bitmap->GetPitch();
        for (int x = 0; x < kWidth; ++x) {
            row[x * 4] = static_cast<uint8_t>((x / 7 + y / 5) % 256);
            row[x * 4 + 1] = static_cast<uint8_t>(std::sin(x / 300.0) * 120 + 128);
            row[x * 4 + 2] = static_cast<uint8_t>(y * 255 / kHeight);
            row[x * 4 + 3] = y / 100 == 7 ? 128 : 255;
        }
    }
    return bitmap;
}

struct Route {
    const char* name;
    CKV_AffineMatrix matrix;  // image matrix
    int deviceWidth;
    int deviceHeight;
};

Route Turned() {
    const double r = 30 * 3.14159265358979 / 180;
    const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
    // Corners: (0, 0) at (kHeight sin, 0) after the turn; the device holds the whole image.
    const float e = kHeight * s;
    return {"turned", CKV_AffineMatrix(kWidth * c, kWidth * s, -kHeight * s, kHeight * c, e, 0),
            static_cast<int>(std::ceil(kWidth * c + kHeight * s)),
            static_cast<int>(std::ceil(kWidth * s + kHeight * c))};
}

Route ByName(const std::string& name) {
    if (name == "axis") {
        return {"axis", CKV_AffineMatrix(kWidth, 0, 0, -kHeight, 0, kHeight), kWidth, kHeight};
    }
    if (name == "quarter") {
        return {"quarter", CKV_AffineMatrix(0, kWidth, kHeight, 0, 0, 0), kHeight, kWidth};
    }
    return Turned();
}

std::unique_ptr<CKV_DIBitmap> Device(const Route& route) {
    auto device = std::make_unique<CKV_DIBitmap>();
    device->Create(route.deviceWidth, route.deviceHeight, KV_DIB_Rgb32);
    std::memset(device->m_pBuffer, 0x40, static_cast<size_t>(device->GetPitch()) * route.deviceHeight);
    return device;
}

double Ours(const CKV_DIBitmap& image, const Route& route) {
    auto device = Device(route);
    const auto start = std::chrono::steady_clock::now();
    CKV_ImageDrawJob job;
    if (job.Start(device.get(), nullptr, &image, 255, 0, route.matrix, 0, 0, 0, nullptr)) {
        while (job.Continue(nullptr)) {
        }
    }
    benchmark::DoNotOptimize(device->m_pBuffer);
    return Seconds(start);
}

// pixman's OVER of the image through the same matrix, bilinear.
double Pixman(const CKV_DIBitmap& image, const Route& route) {
    auto device = Device(route);
    const auto start = std::chrono::steady_clock::now();
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, reinterpret_cast<uint32_t*>(image.m_pBuffer),
                                 static_cast<int>(image.GetPitch()));
    pixman_image_t* dst =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, route.deviceWidth, route.deviceHeight,
                                 reinterpret_cast<uint32_t*>(device->m_pBuffer), static_cast<int>(device->GetPitch()));
    // Device pixels to image pixels: the inverse of the image matrix after the flip of image
    // rows (image space has y upwards).
    const CKV_AffineMatrix& m = route.matrix;
    CKV_AffineMatrix toDevice(1.0f / kWidth, 0, 0, -1.0f / kHeight, 0, 1);
    toDevice.Concat(m);
    CKV_AffineMatrix toImage;
    toImage.SetReverse(toDevice);
    pixman_transform_t transform = {{
        {pixman_double_to_fixed(toImage.a), pixman_double_to_fixed(toImage.c), pixman_double_to_fixed(toImage.e)},
        {pixman_double_to_fixed(toImage.b), pixman_double_to_fixed(toImage.d), pixman_double_to_fixed(toImage.f)},
        {0, 0, pixman_fixed_1},
    }};
    pixman_image_set_transform(src, &transform);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, route.deviceWidth,
                             route.deviceHeight);
    benchmark::DoNotOptimize(device->m_pBuffer);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return Seconds(start);
}

// The seconds a command prints, or 0 when it prints none.
double SecondsPrintedBy(const std::string& command) {
    FILE* child = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (!child || std::fscanf(child, "%lf", &seconds) != 1) {
        seconds = 0;
    }
    if (child) {
        ::pclose(child);
    }
    return seconds;
}

// pixman's C path, timed by this program run again with pixman's SIMD implementations off.
double PixmanCPath(const Route& route) {
    const std::string command = std::string("PIXMAN_DISABLE='mmx sse2 ssse3 avx2' ") + kChildVariable + "=" +
                                route.name + " /proc/" + std::to_string(::getpid()) + "/exe";
    return SecondsPrintedBy(command);
}

void Draw(benchmark::State& state, const std::string& name, bool cPath) {
    const auto image = Image();
    const Route route = ByName(name);
    // The child process is started once: its best time stands for every iteration.
    const double cSeconds = cPath ? PixmanCPath(route) : 0;
    KV_BenchAgainstPeer(
        state, cPath ? "pixman_c" : "pixman", [&] { return Ours(*image, route); },
        [&] { return cPath ? cSeconds : Pixman(*image, route); });
}

void Turned30(benchmark::State& state) {
    Draw(state, "turned", state.range(0) != 0);
}
void AxisAligned(benchmark::State& state) {
    Draw(state, "axis", state.range(0) != 0);
}
void QuarterTurn(benchmark::State& state) {
    Draw(state, "quarter", state.range(0) != 0);
}

// Pillow's transpose of the same 2000 x 1500 RGBA image, timed in Python over ten runs.
double PillowTranspose() {
    const std::string script = "/tmp/kv_bench_transpose.py";
    std::ofstream(script) << "import time\nfrom PIL import Image\n"
                             "img = Image.new('RGBA', (2000, 1500), (10, 20, 30, 255))\n"
                             "img.transpose(Image.Transpose.TRANSPOSE)\n"
                             "t = time.perf_counter()\n"
                             "for _ in range(10): img.transpose(Image.Transpose.TRANSPOSE)\n"
                             "print((time.perf_counter() - t) / 10)\n";
    return SecondsPrintedBy("/usr/bin/python3 " + script);
}

void Transpose(benchmark::State& state) {
    const auto image = Image();
    const double pillow = PillowTranspose();
    KV_BenchAgainstPeer(
        state, "pillow",
        [&] {
            const auto start = std::chrono::steady_clock::now();
            std::unique_ptr<CKV_DIBitmap> turned(image->TransposeCopy(false, false, nullptr));
            benchmark::DoNotOptimize(turned.get());
            return Seconds(start);
        },
        [&] { return pillow; });
}

}  // namespace

BENCHMARK(Turned30)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AxisAligned)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QuarterTurn)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Transpose)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (const char* child = std::getenv(kChildVariable)) {
        const auto image = Image();
        const Route route = ByName(child);
        Pixman(*image, route);  // warm-up
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            best = std::min(best, Pixman(*image, route));
        }
        std::printf("%.9f\n", best);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
