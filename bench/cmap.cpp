// Predefined CMaps from the CJK data package: loading the four CMaps the preview uses into a
// fresh manager, and reading codes and CIDs from 1 MiB of GBK and of Shift-JIS text. The peer
// is glibc's iconv converting the same bytes to UTF-16 in the same run; x_iconv is its time /
// ours (above 1: we are faster).
#include "kvcodec/codec_registry.h"
#include "kvpdfapi/pdf_cmap.h"
#include "kvpdfapi/pdf_module.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Modules {
    Modules() : codecs(CCodec_ModuleRegistry::Create()) {
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(codecs);
    }
    CCodec_ModuleRegistry* codecs;
};

// 1 MiB of text: one character in five ASCII, the rest double-byte characters from a range
// every decoder knows (GB 2312 hanzi; JIS level-1 kanji).
std::string Text(bool shiftJis) {
    std::mt19937 random(11);
    std::string text;
    while (text.size() < (1u << 20)) {
        if (random() % 5 == 0) {
            text += static_cast<char>(0x20 + random() % 0x5F);
        } else if (shiftJis) {
            text += static_cast<char>(0x89 + random() % 15);
            const int trail = random() % 188;
            text += static_cast<char>(trail < 63 ? 0x40 + trail : 0x80 + trail - 63);
        } else {
            text += static_cast<char>(0xB0 + random() % 0x27);
            text += static_cast<char>(0xA1 + random() % 0x5E);
        }
    }
    return text;
}

double IconvSeconds(const char* encoding, const std::string& text) {
    iconv_t cd = iconv_open("UTF-16LE", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return 0;
    }
    std::vector<char> out(text.size() * 2 + 16);
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* to = out.data();
        size_t outLeft = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) {
            std::abort();  // the text is valid in every one of its encodings
        }
        benchmark::DoNotOptimize(out.data());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = run == 0 || seconds < best ? seconds : best;
    }
    iconv_close(cd);
    return best;
}

void ReadCodes(benchmark::State& state, const char* cmapName, const char* encoding, bool shiftJis) {
    static Modules modules;
    static const std::string gbk = Text(false);
    static const std::string sjis = Text(true);
    const std::string& text = shiftJis ? sjis : gbk;
    CPDF_CMapManager manager;
    const CPDF_CMap* cmap = manager.GetPredefinedCMap(cmapName, false);
    if (!cmap->IsLoaded()) {
        state.SkipWithError("the CJK data package is missing");
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto size = static_cast<uint32_t>(text.size());
    double ours = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        uint32_t sum = 0;
        for (uint32_t offset = 0; offset < size;) {
            sum += cmap->CIDFromCharCode(cmap->GetNextChar(bytes, size, offset));
        }
        benchmark::DoNotOptimize(sum);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = ours == 0 || seconds < ours ? seconds : ours;
    }
    state.counters["x_iconv"] = IconvSeconds(encoding, text) / ours;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_ReadGBK(benchmark::State& state) { ReadCodes(state, "GBK-EUC-H", "CP936", false); }
void BM_ReadShiftJIS(benchmark::State& state) { ReadCodes(state, "90ms-RKSJ-H", "CP932", true); }

// A fresh manager opens the package and loads the CMaps of the preview's four collections.
void BM_LoadPreviewCMaps(benchmark::State& state) {
    static Modules modules;
    const char* names[] = {"90ms-RKSJ-H", "KSCms-UHC-H", "GBK-EUC-H", "ETenms-B5-H"};
    for (auto _ : state) {
        CPDF_CMapManager manager;
        for (const char* name : names) {
            if (!manager.GetPredefinedCMap(name, false)->IsLoaded()) {
                state.SkipWithError("the CJK data package is missing");
                return;
            }
        }
    }
    state.counters["s_per_cmap"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
}

BENCHMARK(BM_ReadGBK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadShiftJIS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPreviewCMaps)->Unit(benchmark::kMillisecond);

}  // namespace
