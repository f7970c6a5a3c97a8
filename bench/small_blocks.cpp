// The small-block pool under a document's pattern: a million small blocks made and filled,
// read back, then freed in another order; the next round is made in the memory the last one
// left. The peer is the C library's malloc on the same pattern, timed in the same run
// (x_malloc = malloc's time / ours).
#include "kvcrt/kv_memory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kBlocks = 1000000;

struct Pattern {
    std::vector<int> sizes;         // of each block, as a document's objects, keys and strings
    std::vector<uint32_t> freeing;  // the order the blocks are freed in
};

const Pattern& DocumentPattern() {
    static const Pattern pattern = [] {
        static constexpr int kSizes[] = {24, 40, 16, 64, 24, 200, 32, 48, 24, 100, 16, 136};
        Pattern p;
        uint32_t seed = 2463534242u;
        for (size_t i = 0; i < kBlocks; ++i) {
            p.sizes.push_back(kSizes[i % std::size(kSizes)]);
            p.freeing.push_back(static_cast<uint32_t>(i));
        }
        for (size_t i = kBlocks; i > 1; --i) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            std::swap(p.freeing[i - 1], p.freeing[seed % i]);
        }
        return p;
    }();
    return pattern;
}

// One round: make and fill every block, read them all, free them in the pattern's order.
template <void* (*Allocate)(size_t), void (*Free)(void*)>
uint64_t Round(std::vector<unsigned char*>& blocks) {
    const Pattern& p = DocumentPattern();
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks[i] = static_cast<unsigned char*>(Allocate(static_cast<size_t>(p.sizes[i])));
        std::memset(blocks[i], static_cast<int>(i), static_cast<size_t>(p.sizes[i]));
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlocks; ++i) {
        sum += blocks[i][0] + blocks[i][p.sizes[i] - 1];
    }
    for (uint32_t i : p.freeing) {
        Free(blocks[i]);
    }
    return sum;
}

void* PoolAllocate(size_t size) { return Mem_Allocate(static_cast<int>(size), 0); }
void PoolFree(void* block) { Mem_Free(block, 0); }
void* MallocAllocate(size_t size) { return std::malloc(size); }
void MallocFree(void* block) { std::free(block); }

template <void* (*Allocate)(size_t), void (*Free)(void*)>
double BestSeconds(std::vector<unsigned char*>& blocks, int rounds) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Round<Allocate, Free>(blocks));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = r == 0 || seconds < best ? seconds : best;
    }
    return best;
}

void BM_DocumentRounds(benchmark::State& state) {
    std::vector<unsigned char*> blocks(kBlocks);
    // A first round leaves the pool's memory as a closed document does.
    Round<PoolAllocate, PoolFree>(blocks);
    double ours = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Round<PoolAllocate, PoolFree>(blocks));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = ours == 0 || seconds < ours ? seconds : ours;
    }
    Round<MallocAllocate, MallocFree>(blocks);
    state.counters["x_malloc"] = BestSeconds<MallocAllocate, MallocFree>(blocks, 3) / ours;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks));
}

}  // namespace

BENCHMARK(BM_DocumentRounds)->Unit(benchmark::kMillisecond)->Iterations(5);
