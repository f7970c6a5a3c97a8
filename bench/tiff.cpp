// TIFF decoding of a 4000 x 3000 RGB file made with tiffcp -c lzw:2, through Decode. The peer,
// timed in the same run, is TIFFReadRGBAImageOriented over the same bytes in memory;
// x_libtiff = its time / ours. Target: x_libtiff >= 1 / 1.10.
#include "codec/tiff_module.h"
#include "kvcodec/codec_streams.h"
#include "kvge/kv_dib.h"

#include "kv_bench_peer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<KV_BYTE>;
using Clock = std::chrono::steady_clock;

// The static local runs the preparation on the first call alone; later calls return a reference to
// the same bytes, so none of that work falls inside a timed run. An empty result means the file
// could not be made, and BM_TiffDecode tests for it.
const Bytes& Picture() {
    static const Bytes file = KV_BenchPhotoFile(
        "/tmp/kv_bench_tiff.tif",
        "import tifffile\ntifffile.imwrite('/tmp/kv_bench_tiff_raw.tif', img, photometric='rgb')",
        "tiffcp -c lzw:2 /tmp/kv_bench_tiff_raw.tif /tmp/kv_bench_tiff.tif");
    return file;
}

// The peer reads the same bytes in memory through client procedures.
struct Memory {
    const Bytes* bytes;
    toff_t position;
};
tmsize_t PeerRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    const toff_t left = m->position < m->bytes->size() ? m->bytes->size() - m->position : 0;
    // A read near the end is cut short: at position 990 of 1000, a request for 64 bytes copies and
    // returns 10. At or past the end it returns 0.
    const tmsize_t n = static_cast<tmsize_t>(std::min<toff_t>(left, static_cast<toff_t>(size)));
    std::memcpy(buffer, m->bytes->data() + m->position, static_cast<size_t>(n));
    m->position += static_cast<toff_t>(n);
    return n;
}
tmsize_t PeerWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t PeerSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    // toff_t is unsigned, so a backward offset arrives wrapped and the sum wraps back: SEEK_END
    // with -8 on 1000 bytes gives 992.
    m->position = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? m->position + offset : m->bytes->size() + offset);
    return m->position;
}
int PeerClose(thandle_t) { return 0; }
toff_t PeerSize(thandle_t h) { return static_cast<Memory*>(h)->bytes->size(); }
// Returning 0 tells libtiff that the file cannot be mapped, so it goes through PeerRead and
// PeerSeek instead.
int PeerMap(thandle_t, void**, toff_t*) { return 0; }
void PeerUnmap(thandle_t, void*, toff_t) {}

// Times opening, the size tags, decoding and closing together, to match the span that Ours
// measures. The raster belongs to the caller, so after the first run the resize finds its storage
// already large enough.
double Peer(const Bytes& file, std::vector<uint32_t>& raster) {
    const auto start = Clock::now();
    Memory memory{&file, 0};
    TIFF* tif = TIFFClientOpen("peer", "r", &memory, PeerRead, PeerWrite, PeerSeek, PeerClose, PeerSize, PeerMap,
                               PeerUnmap);
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    raster.resize(static_cast<size_t>(width) * height);
    TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Ours(const Bytes& file, CKV_DIBitmap& bitmap) {
    const auto start = Clock::now();
    CCodec_TiffModule module;
    // The stream outlives the decoder context created on it: the context is destroyed first, and
    // only then is the stream released.
    auto* stream = new CCodec_MemAccess(file.data(), static_cast<uint32_t>(file.size()));
    void* context = module.CreateDecoder(stream);
    KV_DWORD width = 0, height = 0, comps = 0, bpc = 0;
    module.LoadFrameInfo(context, 0, width, height, comps, bpc, nullptr);
    module.Decode(context, &bitmap);
    module.DestroyDecoder(context);
    stream->Release();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_TiffDecode(benchmark::State& state) {
    const Bytes& file = Picture();
    if (file.empty()) {
        state.SkipWithError("Python's tifffile or tiffcp is not installed");
        return;
    }
    CKV_DIBitmap bitmap;
    // Created once, outside both timed functions. The size is fixed here and not taken from
    // LoadFrameInfo, so it must stay equal to that of the prepared picture.
    bitmap.Create(4000, 3000, KV_DIB_Argb);
    std::vector<uint32_t> raster;
    KV_BenchAgainstPeer(state, "libtiff", [&] { return Ours(file, bitmap); }, [&] { return Peer(file, raster); });
}
// Manual time makes the reported figure come from seconds measured by the code, as the loop also
// runs the peer.
BENCHMARK(BM_TiffDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
