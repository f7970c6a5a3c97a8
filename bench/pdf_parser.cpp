// The file parser on a generated file of 50,000 pages (about 100,000 objects): open, then
// walk every page and every object; the same file without its cross-reference table,
// opened through the rebuild by scanning; and the file encrypted by qpdf (AESV2 and R6 with
// an empty user password), opened and walked with every stream decrypted and decoded, as
// `qpdf --check` does. Each is timed beside `qpdf --check` and
// `mutool pages` on the same file in the same run; the counters x_qpdf and x_mutool give
// how many times longer the tool took than this parser.
#include "kvcodec/codec_registry.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_parser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 50000;
constexpr int kFanOut = 100;

struct Generated {
    std::string withXref;
    std::string withoutXref;
    std::string withXrefPath;
    std::string withoutXrefPath;
};

// 1 catalog, 2 root node, 3.. intermediate nodes, then per page its dictionary and content.
const Generated& File() {
    static Generated file = [] {
        Generated g;
        std::string& b = g.withXref;
        std::vector<size_t> offsets;
        auto object = [&](int num, const std::string& body) {
            if (offsets.size() <= static_cast<size_t>(num)) {
                offsets.resize(num + 1, 0);
            }
            offsets[num] = b.size();
            b += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        };
        b = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        const int nodes = (kPages + kFanOut - 1) / kFanOut;
        const int firstNode = 3;
        const int firstPage = firstNode + nodes;
        object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (int n = 0; n < nodes; ++n) {
            kids += std::to_string(firstNode + n) + " 0 R ";
        }
        object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
        for (int n = 0; n < nodes; ++n) {
            std::string leafs;
            int count = 0;
            for (int p = n * kFanOut; p < kPages && p < (n + 1) * kFanOut; ++p, ++count) {
                leafs += std::to_string(firstPage + 2 * p) + " 0 R ";
            }
            object(firstNode + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + leafs + "] /Count " +
                                      std::to_string(count) + " >>");
        }
        for (int p = 0; p < kPages; ++p) {
            int num = firstPage + 2 * p;
            object(num, "<< /Type /Page /Parent " + std::to_string(firstNode + p / kFanOut) +
                            " 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents " + std::to_string(num + 1) +
                            " 0 R >>");
            std::string content = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(p + 1) + ") Tj ET";
            object(num + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        }
        const size_t size = offsets.size();
        g.withoutXref = b + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\n";
        const size_t xref = b.size();
        b += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
        char record[32];
        for (size_t n = 1; n < size; ++n) {
            std::snprintf(record, sizeof(record), "%010zu 00000 n\r\n", offsets[n]);
            b += record;
        }
        b += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
             "\n%%EOF\n";
        auto dir = std::filesystem::temp_directory_path();
        g.withXrefPath = (dir / "kv_bench_pages.pdf").string();
        g.withoutXrefPath = (dir / "kv_bench_pages_noxref.pdf").string();
        std::ofstream(g.withXrefPath, std::ios::binary) << g.withXref;
        std::ofstream(g.withoutXrefPath, std::ios::binary) << g.withoutXref;
        return g;
    }();
    return file;
}

struct Encrypted {
    std::string bytes;
    std::string path;
};

// The generated file encrypted by qpdf with these options, made once.
Encrypted EncryptFile(const std::string& name, const std::string& options) {
    Encrypted e;
    e.path = (std::filesystem::temp_directory_path() / name).string();
    std::string command = "qpdf '" + File().withXrefPath + "' '" + e.path + "' --encrypt '' owner " + options + " --";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot run: %s\n", command.c_str());
        std::abort();
    }
    std::ifstream in(e.path, std::ios::binary);
    e.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return e;
}

struct Modules {
    Modules() : codecs(CCodec_ModuleRegistry::Create()) {
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(codecs);
    }
    CCodec_ModuleRegistry* codecs;
};

// Seconds of one run of a shell command (the best of three), or 0 when it cannot run.
double ToolSeconds(const std::string& command) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (std::system((command + " >/dev/null 2>&1").c_str()) == -1) {
            return 0;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = i == 0 || seconds < best ? seconds : best;
    }
    return best;
}

// Opens the bytes and touches every page and every object in use, with bReadStreams also the
// decoded data of every stream.
void OpenAndWalk(const std::string& bytes, bool bReadStreams) {
    CPDF_Parser parser;
    int result = parser.OpenFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<uint32_t>(bytes.size()), 0);
    if (result != PDFPARSE_ERROR_SUCCESS) {
        std::abort();
    }
    CPDF_Document* doc = parser.GetDocument();
    for (int i = 0; i < doc->GetPageCount(); ++i) {
        benchmark::DoNotOptimize(doc->GetPage(i));
    }
    for (uint32_t n = 1; n < parser.GetXRefSize(); ++n) {
        CPDF_Object* obj = doc->GetIndirectObjects().GetIndirectObject(n);
        benchmark::DoNotOptimize(obj);
        if (bReadStreams && obj && obj->GetType() == PDFOBJ_STREAM) {
            CPDF_StreamAccess data;
            data.LoadAllData(static_cast<CPDF_Stream*>(obj));
            benchmark::DoNotOptimize(data.GetData());
        }
    }
}

void Run(benchmark::State& state, const std::string& bytes, const std::string& path, bool bReadStreams = false) {
    static Modules modules;
    double ours = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        OpenAndWalk(bytes, bReadStreams);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = ours == 0 || seconds < ours ? seconds : ours;
    }
    state.counters["x_qpdf"] = ToolSeconds("qpdf --check '" + path + "'") / ours;
    state.counters["x_mutool"] = ToolSeconds("mutool pages '" + path + "'") / ours;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_OpenAndWalk(benchmark::State& state) { Run(state, File().withXref, File().withXrefPath); }
void BM_RebuildAndWalk(benchmark::State& state) { Run(state, File().withoutXref, File().withoutXrefPath); }

void BM_OpenAndWalkAesV2(benchmark::State& state) {
    static Encrypted file = EncryptFile("kv_bench_pages_aesv2.pdf", "128 --use-aes=y");
    Run(state, file.bytes, file.path, true);
}
void BM_OpenAndWalkR6(benchmark::State& state) {
    static Encrypted file = EncryptFile("kv_bench_pages_r6.pdf", "256");
    Run(state, file.bytes, file.path, true);
}

BENCHMARK(BM_OpenAndWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenAndWalkAesV2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenAndWalkR6)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RebuildAndWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
