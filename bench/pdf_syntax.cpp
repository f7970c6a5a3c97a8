// Throughput of the syntax parser on typical object text: page dictionaries with arrays,
// names, numbers, strings and references, read through the 512-byte window.
#include "pdf_dump.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Both benchmarks read 1000 of these dictionaries, one per line. The index varies the references
// and the title: i = 0 gives 10 0 R for the font, 11 0 R for the contents and (Page \(0\)) for the
// title, whose parentheses are escaped so that the string also holds backslashes.
std::string PageObjects(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 0 /Resources << /Font << /F1 " +
                std::to_string(i + 10) + " 0 R >> /ProcSet [/PDF /Text] >> /Contents " + std::to_string(i + 11) +
                " 0 R /Annots [] /Title (Page \\(" + std::to_string(i) + "\\)) /ID <0123456789ABCDEF> /Scale 0.75 >>\n";
    }
    return text;
}

void BM_ParsePageDictionaries(benchmark::State& state) {
    const std::string text = PageObjects(1000);
    kvtest::MemoryFileRead file(text);
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 0);
    for (auto _ : state) {
        // A pass leaves the parser at the end of the text; without the rewind, later passes would
        // find nothing to parse.
        parser.SetPos(0);
        while (CPDF_Object* obj = parser.GetObject(nullptr, 0, 0, 0, nullptr)) {
            // The loop owns what GetObject returns, so freeing the objects is part of the measured
            // time.
            obj->Release();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParsePageDictionaries);

void BM_WordParser(benchmark::State& state) {
    const std::string text = PageObjects(1000);
    for (auto _ : state) {
        // A new parser starts each pass at the first byte, and an empty word ends it.
        CPDF_WordParser words(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
        while (words.GetWord().GetLength() > 0) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WordParser);

}  // namespace
