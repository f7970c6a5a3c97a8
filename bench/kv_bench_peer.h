// Times our code and a peer's on the same work in turn, every iteration of one benchmark.
#ifndef BENCH_KV_BENCH_PEER_H
#define BENCH_KV_BENCH_PEER_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A 4000 x 3000 photograph-like RGB picture (shading, edges, grain), made by Debian's Python as
// `img` (numpy) and saved by the Python line `save`; then the shell command `then`, if any. The
// bytes of `file` afterwards, or none when a step fails.
inline std::vector<uint8_t> KV_BenchPhotoFile(const std::string& file, const std::string& save,
                                              const std::string& then = "") {
    const std::string script = file + ".py";
    std::ofstream(script) << "import numpy as np\n"
                             "y, x = np.mgrid[0:3000, 0:4000]\n"
                             "rng = np.random.default_rng(1)\n"
                             "img = np.stack([(x // 7 + y // 5) % 256, (np.sin(x / 300) * 120 + 128), "
                             "(y * 255 // 3000)], -1)\n"
                             "img = (img + rng.integers(0, 6, img.shape)).clip(0, 255).astype(np.uint8)\n"
                          << save << "\n";
    const std::string command = "/usr/bin/python3 " + script + (then.empty() ? "" : " && " + then);
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The best of five runs of the Python statement `work` after the lines `setup`, in seconds, timed
// by Debian's Python in its own process now; 0 when it fails.
inline double KV_BenchPythonBest(const std::string& setup, const std::string& work) {
    const std::string script = setup + "\nimport time\nbest = 1e9\nfor _ in range(5):\n    t = time.perf_counter()\n    " +
                               work + "\n    best = min(best, time.perf_counter() - t)\nprint(best)\n";
    const std::string file = std::filesystem::temp_directory_path() / "kv_bench_python_best.py";
    std::ofstream(file) << script;
    double seconds = 0;
    if (FILE* pipe = popen(("/usr/bin/python3 " + file + " 2>/dev/null").c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1) {
            seconds = 0;
        }
        pclose(pipe);
    }
    std::filesystem::remove(file);
    return seconds;
}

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

// The seconds the work takes once.
template <typename Work>
double KV_BenchSeconds(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the smaller of the best so far (0: none yet) and the new time.
inline void KV_BenchKeep(double& best, double seconds) {
    best = best == 0 || seconds < best ? seconds : best;
}

// Runs this program again with the environment variable set (a peer library reads it when it
// loads, before main); returns 1 only when that fails.
inline int KV_BenchRerunWith(char** argv, const char* variable, const char* value) {
    setenv(variable, value, 1);
    execv("/proc/self/exe", argv);
    std::perror((std::string("re-executing with ") + variable).c_str());
    return 1;
}

// Runs the benchmarks the command line names.
inline int KV_BenchRunAll(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#endif
