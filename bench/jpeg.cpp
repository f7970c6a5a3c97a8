// JPEG line decoding of a 4000 x 3000 photograph-like picture (cjpeg, quality 85, baseline and
// progressive), at full size and at 1/8. The peer, timed in the same run, is a plain libjpeg
// loop over the same bytes; x_libjpeg = its time / ours. Target: x_libjpeg >= 1 / 1.10.
#include "codec/jpeg_module.h"

#include "kv_bench_peer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<KV_BYTE>;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty vector, which Picture and its caller treat as
// failure.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Smooth shading, edges and grain, so the entropy coder has photograph-like work.
const Bytes& Picture(bool progressive) {
    static Bytes files[2];
    // Slot 0 holds the baseline file, slot 1 the progressive one. An empty slot means not made
    // yet, so after a failed cjpeg the next call tries again.
    Bytes& file = files[progressive];
    if (!file.empty()) {
        return file;
    }
    const int width = 4000, height = 3000;
    const std::string dir = "/tmp/kv_bench_jpeg";
    std::system(("mkdir -p " + dir).c_str());
    {
        // The inner scope closes the stream, so the whole picture is flushed to disk before cjpeg
        // reads it.
        std::ofstream ppm(dir + "/in.ppm", std::ios::binary);
        ppm << "P6\n" << width << " " << height << "\n255\n";
        std::vector<char> row(width * 3);
        // The fixed seed and unsigned wraparound give the same grain in every run.
        uint32_t state = 1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                // The top four bits, 0 to 15, become grain of -8 to 7.
                const int grain = static_cast<int>(state >> 28) - 8;
                const double shade = 0.5 + 0.5 * std::sin(x / 310.0) * std::cos(y / 190.0);
                // A checkerboard of 400 x 300 tiles: x=400, y=0 adds 40, while x=400, y=300 sums
                // to 2 and adds 0.
                const int edge = ((x / 400 + y / 300) & 1) * 40;
                for (int c = 0; c < 3; ++c) {
                    int v = static_cast<int>(shade * (170 + 30 * c)) + edge + grain;
                    // The clamp is needed at both ends: the third channel can reach 230 + 40 + 7 =
                    // 277, and dark tiles can fall to -8.
                    row[x * 3 + c] = static_cast<char>(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
            }
            ppm.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    const std::string out = dir + (progressive ? "/p.jpg" : "/b.jpg");
    const std::string command = std::string("cjpeg -quality 85") + (progressive ? " -progressive" : "") +
                                " -outfile " + out + " " + dir + "/in.ppm";
    if (std::system(command.c_str()) == 0) {
        file = ReadFile(out);
    }
    return file;
}

// The time covers creating and deleting the decoder as well as the lines, matching the setup and
// teardown timed in PlainLibjpeg.
double OurDecode(const Bytes& jpeg, int scale) {
    const auto start = Clock::now();
    CCodec_JpegModule module;
    ICodec_ScanlineDecoder* decoder =
        module.CreateDecoder(jpeg.data(), static_cast<KV_DWORD>(jpeg.size()), 1, 1, 3, true);
    if (!decoder) {
        return 0;
    }
    if (scale > 1) {
        decoder->DownScale(decoder->GetWidth() / scale, decoder->GetHeight() / scale);
    }
    // The height is asked for after DownScale, so the loop follows the size the decoder then
    // reports.
    for (int line = 0; line < decoder->GetHeight(); ++line) {
        benchmark::DoNotOptimize(decoder->GetScanline(line));
    }
    delete decoder;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double PlainLibjpeg(const Bytes& jpeg, int scale) {
    const auto start = Clock::now();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler exits the process on a fatal error, so the calls below have no error
    // path.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The scale must be set after the header is read, which resets it, and before decompression
    // starts, which fixes the output size: 1/8 gives 500 x 375 and a row of 1500 bytes.
    cinfo.scale_num = 1;
    cinfo.scale_denom = scale;
    jpeg_start_decompress(&cinfo);
    Bytes row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_JpegLineDecoder(benchmark::State& state) {
    const bool progressive = state.range(0) != 0;
    const int scale = static_cast<int>(state.range(1));
    // Made before the timed loop, so drawing and encoding stay out of both times.
    const Bytes& jpeg = Picture(progressive);
    if (jpeg.empty()) {
        state.SkipWithError("cjpeg is not installed");
        return;
    }
    KV_BenchAgainstPeer(
        state, "libjpeg", [&] { return OurDecode(jpeg, scale); }, [&] { return PlainLibjpeg(jpeg, scale); });
    state.SetLabel(std::string(progressive ? "progressive" : "baseline") + " 1/" + std::to_string(scale));
}
// Manual time is needed because each iteration also runs the peer, which wall time would count as
// ours.
BENCHMARK(BM_JpegLineDecoder)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
