// Times our code and a peer's on the same work in turn, every iteration of one benchmark.
#ifndef BENCH_KV_BENCH_PEER_H
#define BENCH_KV_BENCH_PEER_H

#include <benchmark/benchmark.h>

#include <string>

// `ours` and `theirs` each run the work once and answer its seconds. Our time is the
// iteration's (the benchmark uses manual time); the counter x_<peer> is the peer's total time
// over ours: above 1, we are faster.
template <typename Ours, typename Theirs>
void KV_BenchAgainstPeer(benchmark::State& state, const std::string& peer, Ours ours, Theirs theirs) {
    double our_total = 0;
    double peer_total = 0;
    for (auto _ : state) {
        const double seconds = ours();
        state.SetIterationTime(seconds);
        our_total += seconds;
        peer_total += theirs();
    }
    state.counters["x_" + peer] = peer_total / our_total;
}

#endif
