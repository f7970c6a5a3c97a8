// Costs of the byte string and the text builders: sharing copies, building text, formatting.
#include "kvcrt/kv_basic_array.h"
#include "kvcrt/kv_basic_bstring.h"
#include "kvcrt/kv_basic_buffer.h"

#include <benchmark/benchmark.h>

#include <string>

// The copy is made and destroyed in each pass, so releasing it is timed too. If copies share their
// text, lengths 16 and 4096 cost about the same.
static void BM_StringCopyShares(benchmark::State& state) {
    CKV_BString text(std::string(static_cast<size_t>(state.range(0)), 'x').c_str());
    for (auto _ : state) {
        CKV_BString copy(text);
        benchmark::DoNotOptimize(copy.CStr());
    }
}
BENCHMARK(BM_StringCopyShares)->Arg(16)->Arg(4096);

static void BM_TextBuilderNumbers(benchmark::State& state) {
    for (auto _ : state) {
        // A new builder for each pass puts its buffer growth in the time. One item is four
        // appends: two numbers and two spaces.
        CKV_ByteTextBuilder builder;
        for (int i = 0; i < 1000; i++) {
            builder.AppendInteger(i * 37).AppendText(" ").AppendFloat(i * 0.125).AppendText(" ");
        }
        benchmark::DoNotOptimize(builder.m_pBuffer);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TextBuilderNumbers);

static void BM_Format(benchmark::State& state) {
    // Lives outside the loop, so later passes format over existing text.
    CKV_BString s;
    for (auto _ : state) {
        s.Format("%d 0 obj <</Length %d /Name %s>> %.3f", 12, 3456, "Helvetica", 1.25);
        benchmark::DoNotOptimize(s.CStr());
    }
}
BENCHMARK(BM_Format);

static void BM_PtrArrayAdd(benchmark::State& state) {
    for (auto _ : state) {
        CKV_PtrArray array;
        for (int i = 0; i < 10000; i++) {
            // The array's own address is just a handy pointer value to store.
            array.Add(&array);
        }
        benchmark::DoNotOptimize(array.m_pData);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PtrArrayAdd);
