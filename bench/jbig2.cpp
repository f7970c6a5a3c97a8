// Generic region decoding of a 2500 x 3300 text page rendered by ghostscript at 300 dpi, coded
// by the test encoder as one region: template 0 with the nominal adaptive pixels, with typical
// prediction and without, and MMR.
// Ours: the arithmetic reader and contexts, then DecodeArith (or DecodeMMR), as a segment
// handler calls them; and the module's DecodeStream on the embedded stream, page copy-out and
// inversion into rows of a PDF pitch included. Peer, in the same run: libjbig2dec on the
// embedded stream (page information, the region, end of page) that holds the same coded bytes;
// counter x_libjbig2dec = the peer's time / ours. Target: above 1 for the arithmetic cases.
#include "codec/jbig2/jbig2_generic.h"
#include "codec/jbig2_module.h"
#include "jbig2_test_regions.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// After the standard headers, whose names its own may shadow.
#include <jbig2.h>

namespace {

constexpr int kWidth = 2500;
constexpr int kHeight = 3300;
// A PDF row pitch: the bytes of a row, not rounded to words.
constexpr unsigned kPitch = (kWidth + 7) / 8;

// The page, 1 black; empty without gs.
const JBig2TestImage& Page() {
    static const JBig2TestImage page = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "kv-bench-jbig2-XXXXXX").string();
        if (!mkdtemp(dir.data())) {
            return JBig2TestImage();
        }
        std::ofstream(dir + "/page.ps") << "/Times-Roman findfont 10 scalefont setfont\n"
                                           "0 1 60 { 12 mul 770 exch sub 40 exch moveto\n"
                                           "(The quick brown fox jumps over the lazy dog. 0123456789 "
                                           "Pack my box with five dozen liquor jugs!) show } for\n"
                                           "showpage\n";
        const std::string gs = "cd '" + dir + "' && gs -q -dBATCH -dNOPAUSE -dSAFER ";
        if (std::system((gs + "-sDEVICE=pbmraw -r300 -g2500x3300 -sOutputFile=page.pbm page.ps").c_str()) != 0) {
            return JBig2TestImage();
        }
        std::ifstream in(dir + "/page.pbm", std::ios::binary);
        const JBig2Bytes pbm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove_all(dir);
        return JBig2TestReadPbm(pbm);
    }();
    return page;
}

struct Coding {
    bool mmr;
    bool tpgdon;
    JBig2Bytes data;    // the region's coded data
    JBig2Bytes stream;  // the embedded stream holding it
};

Coding Code(bool mmr, bool tpgdon) {
    Coding c{mmr, tpgdon, {}, {}};
    JBig2TestGeneric params;
    params.tpgdon = tpgdon;
    c.data = mmr ? JBig2TestMmrData(Page()) : JBig2TestGenericData(Page(), params);
    const JBig2Bytes file = JBig2TestPageFile(
        kWidth, kHeight, {JBig2TestSegmentOf(38, JBig2TestGenericSegment(Page(), params, mmr, c.data))});
    c.stream.assign(file.begin() + 13, file.end());  // without the file header
    return c;
}

double OursSeconds(const Coding& c, CPDF_Jbig2Interface& module) {
    const auto start = std::chrono::steady_clock::now();
    CJBig2_BitReader reader(&module, c.data.data(), static_cast<uint32_t>(c.data.size()));
    CJBig2_GenericRegionDecoder decoder;
    decoder.module = &module;
    decoder.MMR = c.mmr;
    decoder.GBW = kWidth;
    decoder.GBH = kHeight;
    decoder.TPGDON = c.tpgdon;
    const int at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    std::copy(at, at + 8, decoder.GBAT);
    CJBig2_Bitmap* bitmap;
    if (c.mmr) {
        bitmap = decoder.DecodeMMR(&reader);
    } else {
        CJBig2_ArithReader arith(&module, &reader);
        std::vector<CJBig2_ArithContext> contexts(65536, CJBig2_ArithContext{0, 0});
        bitmap = decoder.DecodeArith(&arith, contexts.data());
    }
    benchmark::DoNotOptimize(bitmap->m_pData);
    JBig2_Delete(bitmap);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PeerSeconds(const Coding& c) {
    const auto start = std::chrono::steady_clock::now();
    Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, nullptr, nullptr);
    jbig2_data_in(ctx, c.stream.data(), c.stream.size());
    jbig2_complete_page(ctx);
    Jbig2Image* image = jbig2_page_out(ctx);
    benchmark::DoNotOptimize(image);
    if (image) {
        jbig2_release_page(ctx, image);
    }
    jbig2_ctx_free(ctx);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double StreamSeconds(const Coding& c, CCodec_Jbig2Module& module, std::vector<KV_BYTE>& rows) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = module.DecodeStream(kWidth, kHeight, c.stream.data(), static_cast<int>(c.stream.size()), nullptr,
                                        0, rows.data(), kPitch);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(rows.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Run(benchmark::State& state, bool mmr, bool tpgdon, bool stream) {
    if (Page().width != kWidth) {
        state.SkipWithError("ghostscript could not render the page");
        return;
    }
    const Coding c = Code(mmr, tpgdon);
    CPDF_Jbig2Interface module;
    CCodec_Jbig2Module codec;
    std::vector<KV_BYTE> rows(size_t{kHeight} * kPitch);
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        const double t = stream ? StreamSeconds(c, codec, rows) : OursSeconds(c, module);
        state.SetIterationTime(t);
        ours += t;
        peer += PeerSeconds(c);
    }
    state.counters["x_libjbig2dec"] = ours > 0 ? peer / ours : 0;
    state.counters["coded_bytes"] = static_cast<double>(c.data.size());
}

}  // namespace

BENCHMARK_CAPTURE(Run, Template0, false, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, Template0Tpgdon, false, true, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, Mmr, true, false, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, StreamTemplate0, false, false, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, StreamMmr, true, false, true)->UseManualTime()->Unit(benchmark::kMillisecond);
