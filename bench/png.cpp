// PNG decoding of a 4000 x 3000 RGB file written by Pillow, through ReadImage and through a
// ReadScanline loop. The peer, timed in the same run, is plain libpng (png_read_image) over the
// same bytes; x_libpng = its time / ours. Target: x_libpng >= 1 / 1.10.
#include "codec/png_module.h"

#include "kv_bench_peer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<KV_BYTE>;
using Clock = std::chrono::steady_clock;

// The file is made on the first call and kept for the rest of the run, so both decoding modes and
// the libpng peer read the same bytes. An empty result means that it could not be made, which
// BM_PngDecode checks before it times anything.
const Bytes& Picture() {
    static const Bytes file = KV_BenchPhotoFile(
        "/tmp/kv_bench_png.png", "from PIL import Image\nImage.fromarray(img, 'RGB').save('/tmp/kv_bench_png.png')");
    return file;
}

// A read cursor over the file for libpng's callback. It borrows the bytes, which must outlive the
// decode.
struct Reader {
    const Bytes* bytes;
    size_t position;
};

void ReadFromMemory(png_structp png, png_bytep data, png_size_t size) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    std::memcpy(data, reader->bytes->data() + reader->position, size);
    // libpng asks for the file piece by piece, so the position has to carry over to the next call.
    reader->position += size;
}

// Times the whole life of a decode, from creating the read structures to destroying them,
// including the allocation of the picture, to match what Ours times.
double PlainLibpng(const Bytes& file) {
    const auto start = Clock::now();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file, 0};
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    // Valid only after png_read_info. No transformations are set, so a row of 4000 RGB pixels
    // takes 12,000 bytes and the picture 36,000,000.
    const size_t pitch = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::vector<KV_BYTE> image(pitch * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        // The row pointers lead into one block, which must not be resized before png_read_image
        // has filled it.
        rows[y] = image.data() + y * pitch;
    }
    png_read_image(png, rows.data());
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Ours(const Bytes& file, bool whole) {
    const auto start = Clock::now();
    CCodec_PngModule module;
    ICodec_PngDecoder* decoder = module.CreateDecoder(file.data(), static_cast<KV_DWORD>(file.size()), nullptr);
    if (whole) {
        benchmark::DoNotOptimize(decoder->ReadImage());
    } else {
        // One row buffer serves the whole loop and is overwritten by each row, so this mode never
        // holds the full picture itself.
        std::vector<KV_BYTE> row(static_cast<size_t>(decoder->GetPitch()));
        for (int y = 0; y < decoder->GetHeight(); ++y) {
            decoder->ReadScanline(0, y, row.data());
        }
    }
    // Deleted before the clock is read, so that teardown counts here as it does for libpng.
    delete decoder;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PngDecode(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    const Bytes& file = Picture();
    if (file.empty()) {
        state.SkipWithError("Pillow is not installed");
        return;
    }
    KV_BenchAgainstPeer(state, "libpng", [&] { return Ours(file, whole); }, [&] { return PlainLibpng(file); });
    state.SetLabel(whole ? "ReadImage" : "ReadScanline");
}
// Arg(1) decodes with ReadImage and Arg(0) row by row. Manual time is used because both sides
// return seconds from their own clocks.
BENCHMARK(BM_PngDecode)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
