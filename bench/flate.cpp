// Flate encoding (the deployment of a profile) and the one-shot decoders.
// Targets: encoding a 1 MB profile text well under 50 ms; inflating at 300 MB/s of output or
// more; LZW at 20 MB/s or more in its worst case (one byte per code, both passes).
#include "codec/flate_module.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// UTF-16LE markup of the kind a profile holds.
std::vector<KV_BYTE> ProfileText(size_t bytes) {
    std::vector<KV_BYTE> text;
    for (int i = 0; text.size() < bytes; ++i) {
        std::string line = "<Watermark Name=\"mark " + std::to_string(i) + "\" FontSize=\"" +
                           std::to_string(8 + i % 64) + "\" Rotation=\"" + std::to_string(i % 360) +
                           "\"><Text>Confidential: $CURRENTUSER$ $DATE$ $TIME$</Text></Watermark>\r\n";
        for (char c : line) {
            text.push_back(static_cast<KV_BYTE>(c));
            text.push_back(0);
        }
    }
    text.resize(bytes);
    return text;
}

void BM_FlateEncode(benchmark::State& state) {
    CCodec_FlateModule module;
    const std::vector<KV_BYTE> text = ProfileText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        module.Encode(text.data(), static_cast<KV_DWORD>(text.size()), out, size);
        benchmark::DoNotOptimize(out);
        Mem_Free(out, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FlateEncode)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_FlateDecode(benchmark::State& state) {
    CCodec_FlateModule module;
    const std::vector<KV_BYTE> text = ProfileText(8 << 20);
    KV_BYTE* stream = nullptr;
    KV_DWORD streamSize = 0;
    module.Encode(text.data(), static_cast<KV_DWORD>(text.size()), stream, streamSize);
    for (auto _ : state) {
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        module.FlateOrLZWDecode(false, stream, streamSize, true, 0, 1, 8, 1, 0, out, size);
        benchmark::DoNotOptimize(out);
        Mem_Free(out, 0);
    }
    Mem_Free(stream, 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FlateDecode)->Unit(benchmark::kMillisecond);

// A stream of literal codes with a clear code before the table fills: the decoder's worst
// case per output byte.
void BM_LzwDecode(benchmark::State& state) {
    std::vector<KV_BYTE> codes;
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](int code, int width) {
        bits = (bits << width) | static_cast<uint64_t>(code);
        count += width;
        while (count >= 8) {
            codes.push_back(static_cast<KV_BYTE>(bits >> (count - 8)));
            count -= 8;
        }
    };
    for (int block = 0; block < 2000; ++block) {
        put(256, 9);
        for (int i = 0; i < 250; ++i) {
            put((i * 7 + block) & 0xFF, 9);
        }
    }
    put(257, 9);
    put(0, 8);
    CCodec_FlateModule module;
    for (auto _ : state) {
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        module.FlateOrLZWDecode(true, codes.data(), static_cast<KV_DWORD>(codes.size()), true, 0, 1, 8, 1, 0, out,
                                size);
        benchmark::DoNotOptimize(out);
        state.SetBytesProcessed(state.bytes_processed() + size);
        Mem_Free(out, 0);
    }
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

}  // namespace
