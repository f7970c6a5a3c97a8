// The file parser on generated files of shapes that cost readers the most: 50,000 pages with a
// classic table, the same without cross-reference data (opened through the rebuild), 50,000
// pages in object streams of 2,000 objects, 500,000 objects, and one object stream of 65,542
// objects. Each run opens the file and walks every page and every object. In the same run
// every peer reads the same file: `qpdf --check`, `qpdf --show-npages`, `mutool info` and
// `pdfinfo`; the counter x_<peer> is the peer's time / ours (above 1: we are faster). The
// floor is reading the bytes once (a copy into memory whose pages were touched before) and
// cutting them into words with the word parser alone: x_tokenise is its time / walk_ms, the
// best time of opening and walking every page and object. The timed walks follow one untimed
// walk, so that they too meet memory touched before, and seven floors are timed in turn with
// seven more walks, the best of each counting. Files are written once into the build tree and
// reused. The 50,000-page file is also encrypted by qpdf (AESV2 and R6,
// empty user password): there the timed walk also decrypts and decodes every stream, as `qpdf
// --check` does, and the x_<peer> counters compare with it (streams_ms); walk_ms and
// x_tokenise stay the open and walk of every page and object (strings decrypted, streams not
// read), which is what the floor does.
#include "kvcodec/codec_registry.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_parser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Writes objects, object streams (uncompressed) and the cross-reference data of one file.
class Writer {
public:
    Writer() { m_bytes = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"; }

    void Object(int num, const std::string& body) {
        Entry& e = Slot(num);
        e = {1, m_bytes.size(), 0};
        m_bytes += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    void Stream(int num, const std::string& data) {
        Object(num, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    }
    // Objects given to Compressed go into object stream `container` when Flush is called.
    void Compressed(int container, int num, const std::string& body) { m_pending[container].push_back({num, body}); }
    void Flush() {
        for (auto& [container, objects] : m_pending) {
            std::string offsets;
            std::string bodies;
            for (size_t i = 0; i < objects.size(); ++i) {
                offsets += std::to_string(objects[i].first) + " " + std::to_string(bodies.size()) + " ";
                bodies += objects[i].second + "\n";
                Slot(objects[i].first) = {2, static_cast<size_t>(container), static_cast<int>(i)};
            }
            offsets += "\n";
            Object(container, "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
                                  std::to_string(offsets.size()) + " /Length " +
                                  std::to_string(offsets.size() + bodies.size()) + " >>\nstream\n" + offsets +
                                  bodies + "\nendstream");
        }
        m_pending.clear();
    }

    // Without cross-reference data: only a trailer.
    std::string WithoutXref(const std::string& trailer) const {
        return m_bytes + "trailer\n<< /Size " + std::to_string(m_entries.size()) + " " + trailer + " >>\n";
    }
    std::string WithTable(const std::string& trailer) const {
        std::string b = m_bytes;
        const size_t xref = b.size();
        b += "xref\n0 " + std::to_string(m_entries.size()) + "\n0000000000 65535 f\r\n";
        char record[32];
        for (size_t n = 1; n < m_entries.size(); ++n) {
            std::snprintf(record, sizeof(record), "%010zu 00000 %c\r\n", m_entries[n].field2,
                          m_entries[n].type ? 'n' : 'f');
            b += record;
        }
        return b + "trailer\n<< /Size " + std::to_string(m_entries.size()) + " " + trailer + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
    }
    std::string WithXrefStream(const std::string& trailer) const {
        std::string b = m_bytes;
        const size_t xref = b.size();
        const size_t size = m_entries.size() + 1;
        std::string rows;
        auto row = [&rows](int type, size_t field2, int field3) {
            rows += static_cast<char>(type);
            for (int shift = 24; shift >= 0; shift -= 8) {
                rows += static_cast<char>((field2 >> shift) & 0xFF);
            }
            rows += static_cast<char>((field3 >> 8) & 0xFF);
            rows += static_cast<char>(field3 & 0xFF);
        };
        row(0, 0, 65535);
        for (size_t n = 1; n < m_entries.size(); ++n) {
            row(m_entries[n].type, m_entries[n].field2, m_entries[n].field3);
        }
        row(1, xref, 0);
        b += std::to_string(size - 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] " +
             trailer + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
             "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return b;
    }

private:
    struct Entry {
        int type;
        size_t field2;
        int field3;
    };
    Entry& Slot(int num) {
        if (m_entries.size() <= static_cast<size_t>(num)) {
            m_entries.resize(num + 1, Entry{0, 0, 0});
        }
        return m_entries[num];
    }

    std::string m_bytes;
    std::vector<Entry> m_entries;
    std::map<int, std::vector<std::pair<int, std::string>>> m_pending;
};

// A two-level page tree: 1 catalog, 2 root node, 3.. intermediate nodes of 100 pages, then the
// pages from firstPage on, `stride` numbers apart. put(num, body) writes each object.
template <typename Put>
int PageTree(int pages, int stride, Put put) {
    constexpr int kFanOut = 100;
    const int nodes = (pages + kFanOut - 1) / kFanOut;
    const int firstNode = 3;
    const int firstPage = firstNode + nodes;
    put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int n = 0; n < nodes; ++n) {
        kids += std::to_string(firstNode + n) + " 0 R ";
    }
    put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int n = 0; n < nodes; ++n) {
        std::string leafs;
        int count = 0;
        for (int p = n * kFanOut; p < pages && p < (n + 1) * kFanOut; ++p, ++count) {
            leafs += std::to_string(firstPage + stride * p) + " 0 R ";
        }
        put(firstNode + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + leafs + "] /Count " + std::to_string(count) +
                               " >>");
    }
    return firstPage;
}

std::string PageBody(int parent, const std::string& more) {
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 612 792] /Resources << >>" +
           more + " >>";
}

// 50,000 pages, each with a content stream.
Writer PagesWithContents() {
    Writer w;
    const int pages = 50000;
    const int firstPage = PageTree(pages, 2, [&](int num, const std::string& body) { w.Object(num, body); });
    for (int p = 0; p < pages; ++p) {
        const int num = firstPage + 2 * p;
        w.Object(num, PageBody(3 + p / 100, " /Contents " + std::to_string(num + 1) + " 0 R"));
        w.Stream(num + 1, "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(p + 1) + ") Tj ET");
    }
    return w;
}

// 50,000 pages and their tree in object streams of 2,000 objects.
std::string PagesInObjectStreams() {
    Writer w;
    const int pages = 50000;
    const int perStream = 2000;
    // After the catalog, the root, 500 nodes and the pages.
    const int firstStream = 3 + pages / 100 + pages;
    int placed = 0;
    auto put = [&](int num, const std::string& body) {
        w.Compressed(firstStream + placed++ / perStream, num, body);
    };
    const int firstPage = PageTree(pages, 1, put);
    for (int p = 0; p < pages; ++p) {
        put(firstPage + p, PageBody(3 + p / 100, ""));
    }
    w.Flush();
    return w.WithXrefStream("/Root 1 0 R");
}

// 500,000 objects: 10,000 pages, each naming 49 small objects of its own.
std::string HalfAMillionObjects() {
    Writer w;
    const int pages = 10000;
    const int perPage = 50;
    const int firstPage = PageTree(pages, perPage, [&](int num, const std::string& body) { w.Object(num, body); });
    for (int p = 0; p < pages; ++p) {
        const int num = firstPage + perPage * p;
        std::string refs;
        for (int k = 1; k < perPage; ++k) {
            refs += std::to_string(num + k) + " 0 R ";
        }
        w.Object(num, PageBody(3 + p / 100, " /X [" + refs + "]"));
        for (int k = 1; k < perPage; ++k) {
            w.Object(num + k, "<< /V " + std::to_string(k) + " /S (x) >>");
        }
    }
    return w.WithTable("/Root 1 0 R");
}

// One page and one object stream of 65,542 objects, all named from the page.
std::string OneLargeObjectStream() {
    Writer w;
    const int objects = 65542;
    const int container = 4;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string refs;
    for (int n = 0; n < objects; ++n) {
        refs += std::to_string(5 + n) + " 0 R ";
        w.Compressed(container, 5 + n, "<< /I " + std::to_string(n) + " >>");
    }
    w.Object(3, PageBody(2, " /X [" + refs + "]"));
    w.Flush();
    return w.WithXrefStream("/Root 1 0 R");
}

struct Shape {
    std::string bytes;
    std::string path;
};

// The bytes of a shape, read from the build tree when written there before.
const Shape& Load(const char* name, std::string (*make)()) {
    static std::map<std::string, Shape> shapes;
    auto it = shapes.find(name);
    if (it != shapes.end()) {
        return it->second;
    }
    Shape shape;
    shape.path = std::string(KV_BENCH_DATA_DIR) + "/kv_bench_" + name + ".pdf";
    std::ifstream in(shape.path, std::ios::binary);
    if (in) {
        shape.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (shape.bytes.empty()) {
        shape.bytes = make();
        std::filesystem::create_directories(KV_BENCH_DATA_DIR);
        std::ofstream(shape.path, std::ios::binary) << shape.bytes;
    }
    return shapes.emplace(name, std::move(shape)).first->second;
}

struct Modules {
    Modules() : codecs(CCodec_ModuleRegistry::Create()) {
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(codecs);
    }
    CCodec_ModuleRegistry* codecs;
};

double SecondsOf(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of one run of a shell command (the best of up to three; slow tools run once), or 0
// when it cannot run.
double ToolSeconds(const std::string& command) {
    double best = 0;
    for (int i = 0; i < 3 && (i == 0 || best < 2.0); ++i) {
        auto start = std::chrono::steady_clock::now();
        if (std::system((command + " >/dev/null 2>&1").c_str()) == -1) {
            return 0;
        }
        double seconds = SecondsOf(start);
        best = i == 0 || seconds < best ? seconds : best;
    }
    return best;
}

// Opens the bytes and touches every page and every object in use, with read_streams also the
// decoded data of every stream.
void OpenAndWalk(const std::string& bytes, bool read_streams) {
    CPDF_Parser parser;
    int result = parser.OpenFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<uint32_t>(bytes.size()), 0);
    if (result != PDFPARSE_ERROR_SUCCESS) {
        std::abort();
    }
    CPDF_Document* doc = parser.GetDocument();
    for (int i = 0; i < doc->GetPageCount(); ++i) {
        if (!doc->GetPage(i)) {
            std::abort();
        }
    }
    for (uint32_t n = 1; n < parser.GetXRefSize(); ++n) {
        if (parser.GetObjectType(n) == PDF_XREF_FREE) {
            continue;
        }
        CPDF_Object* obj = doc->GetIndirectObjects().GetIndirectObject(n);
        if (!obj) {
            std::abort();
        }
        if (read_streams && obj->GetType() == PDFOBJ_STREAM) {
            CPDF_StreamAccess data;
            data.LoadAllData(static_cast<CPDF_Stream*>(obj));
            benchmark::DoNotOptimize(data.GetData());
        }
    }
}

// The floor: the file's bytes copied into `copy` (of the same size, its pages already touched)
// and cut into words.
void ReadAndTokenise(const std::string& bytes, std::string& copy) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    CPDF_WordParser words(reinterpret_cast<const uint8_t*>(copy.data()), static_cast<uint32_t>(copy.size()));
    while (words.GetWord().GetLength() > 0) {
    }
    benchmark::DoNotOptimize(copy.data());
}

// The best of `runs` runs of work, in seconds.
template <typename Work>
double BestSeconds(int runs, Work work) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        double seconds = SecondsOf(start);
        best = i == 0 || seconds < best ? seconds : best;
    }
    return best;
}

void Run(benchmark::State& state, const Shape& shape, bool read_streams = false) {
    static Modules modules;
    OpenAndWalk(shape.bytes, read_streams);
    double ours = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        OpenAndWalk(shape.bytes, read_streams);
        double seconds = SecondsOf(start);
        ours = ours == 0 || seconds < ours ? seconds : ours;
    }
    // Seven more walks and seven floors take turns, so that both meet the machine in the same
    // state; each counts its best time.
    std::string copy(shape.bytes.size(), '\0');
    double walk = read_streams ? 0 : ours;
    double floor = 0;
    for (int i = 0; i < 7; ++i) {
        const double walked = BestSeconds(1, [&] { OpenAndWalk(shape.bytes, false); });
        const double tokenised = BestSeconds(1, [&] { ReadAndTokenise(shape.bytes, copy); });
        walk = walk == 0 ? walked : std::min(walk, walked);
        floor = i == 0 ? tokenised : std::min(floor, tokenised);
    }
    const std::string file = " '" + shape.path + "'";
    state.counters["x_qpdf_check"] = ToolSeconds("qpdf --check" + file) / ours;
    state.counters["x_qpdf_npages"] = ToolSeconds("qpdf --show-npages" + file) / ours;
    state.counters["x_mutool_info"] = ToolSeconds("mutool info" + file) / ours;
    state.counters["x_pdfinfo"] = ToolSeconds("pdfinfo" + file) / ours;
    state.counters["x_tokenise"] = floor / walk;
    state.counters["walk_ms"] = walk * 1000;
    state.counters["floor_ms"] = floor * 1000;
    if (read_streams) {
        state.counters["streams_ms"] = ours * 1000;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(shape.bytes.size()));
}

void BM_Pages(benchmark::State& state) {
    Run(state, Load("pages", [] { return PagesWithContents().WithTable("/Root 1 0 R"); }));
}
void BM_PagesRebuilt(benchmark::State& state) {
    Run(state, Load("pages_noxref", [] { return PagesWithContents().WithoutXref("/Root 1 0 R"); }));
}
// The 50,000-page file encrypted by qpdf with these options.
const Shape& Encrypted(const char* name, const std::string& options) {
    static std::map<std::string, Shape> shapes;
    auto it = shapes.find(name);
    if (it != shapes.end()) {
        return it->second;
    }
    const Shape& plain = Load("pages", [] { return PagesWithContents().WithTable("/Root 1 0 R"); });
    Shape shape;
    shape.path = std::string(KV_BENCH_DATA_DIR) + "/kv_bench_" + name + ".pdf";
    const std::string command =
        "qpdf '" + plain.path + "' '" + shape.path + "' --encrypt '' owner " + options + " -- 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::abort();
    }
    std::ifstream in(shape.path, std::ios::binary);
    shape.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return shapes.emplace(name, std::move(shape)).first->second;
}

void BM_PagesAesV2(benchmark::State& state) { Run(state, Encrypted("pages_aesv2", "128 --use-aes=y"), true); }
void BM_PagesR6(benchmark::State& state) { Run(state, Encrypted("pages_r6", "256"), true); }
void BM_PagesInObjectStreams(benchmark::State& state) { Run(state, Load("objstm_pages", PagesInObjectStreams)); }
void BM_HalfAMillionObjects(benchmark::State& state) { Run(state, Load("objects_500k", HalfAMillionObjects)); }
void BM_OneLargeObjectStream(benchmark::State& state) { Run(state, Load("objstm_65542", OneLargeObjectStream)); }

BENCHMARK(BM_Pages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PagesRebuilt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PagesAesV2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PagesR6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PagesInObjectStreams)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HalfAMillionObjects)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLargeObjectStream)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
