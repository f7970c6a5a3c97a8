// Loading ToUnicode CMaps of 65,536 single entries, with codes in ascending order (the usual
// case) and descending, and of ranges; the load should grow linearly with the entries.
#include "kvpdfapi/pdf_font_encoding.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Both orders hold the same 65,536 entries, so the two runs differ in order alone. Each code maps
// to itself with every other bit flipped: ascending text starts with <0000> <5555>, descending
// text with <FFFF> <AAAA>.
std::string SingleEntries(bool ascending) {
    std::string text = "beginbfchar\n";
    char line[32];
    for (int i = 0; i < 0x10000; ++i) {
        const int code = ascending ? i : 0xFFFF - i;
        std::snprintf(line, sizeof(line), "<%04X> <%04X>\n", code, code ^ 0x5555);
        text += line;
    }
    return text + "endbfchar\n";
}

// 256 ranges of 256 codes cover the same 65,536 codes, here mapped to themselves: high = 0x12
// gives <1200> <12FF> <1200>.
std::string Ranges() {
    std::string text = "beginbfrange\n";
    char line[48];
    for (int high = 0; high < 0x100; ++high) {
        std::snprintf(line, sizeof(line), "<%02X00> <%02XFF> <%04X>\n", high, high, high * 0x100);
        text += line;
    }
    return text + "endbfrange\n";
}

void Load(benchmark::State& state, const std::string& cmap) {
    for (auto _ : state) {
        // A fresh map per pass keeps earlier entries out of the load; making and destroying it is
        // timed too.
        CPDF_ToUnicodeMap map;
        map.Parse(reinterpret_cast<const uint8_t*>(cmap.data()), static_cast<uint32_t>(cmap.size()));
        benchmark::DoNotOptimize(map.Lookup(0x1234));
    }
    // Counts codes rather than lines, so the 256 range lines also rate as 65,536 items and compare
    // directly with single entries.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 0x10000);
}

void BM_ToUnicodeAscending(benchmark::State& state) { Load(state, SingleEntries(true)); }
void BM_ToUnicodeDescending(benchmark::State& state) { Load(state, SingleEntries(false)); }
void BM_ToUnicodeRanges(benchmark::State& state) { Load(state, Ranges()); }
BENCHMARK(BM_ToUnicodeAscending);
BENCHMARK(BM_ToUnicodeDescending);
BENCHMARK(BM_ToUnicodeRanges);

}  // namespace
