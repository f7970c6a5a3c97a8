// 64 MiB through our MD5, SHA-256, SHA-512, AES-128-CBC and AES-256-CBC decryption, each timed
// beside OpenSSL's EVP on the same buffer in the same run. Target: at most twice OpenSSL's time
// (the counter x_openssl at 0.5 or above) for MD5, SHA-256 and both decryptions.
//
// The target compares software with software: the program re-executes itself with
// OPENSSL_ia32cap masking AES-NI and SHA-NI (libcrypto reads it when it loads, before main; its
// SIMD paths remain), and our cipher and SHA-256 run their portable code. Before that, the
// unmasked peer is timed and handed on: x_openssl_unmasked gives it against our digests and our
// cipher on the processor's AES and SHA instructions, the paths they take where they exist.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "kv_bench_peer.h"
#include "kvdrm/kv_crypt.h"

namespace {

constexpr size_t kSize = 64u << 20;
constexpr const char* kMask = "~0x200000200000000:~0x20000000";
constexpr const char* kUnmaskedVariable = "KV_BENCH_CRYPTO_UNMASKED";

enum Work { kMd5, kSha256, kSha512, kAes128Decrypt, kAes256Decrypt, kWorkCount };

struct Buffers {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    uint8_t key[32];
    uint8_t iv[16];
};

const Buffers& Data() {
    static Buffers b = [] {
        Buffers d;
        std::mt19937_64 rng(64);
        d.in.resize(kSize);
        for (size_t i = 0; i < kSize; i += 8) {
            const uint64_t v = rng();
            std::memcpy(d.in.data() + i, &v, 8);
        }
        d.out.resize(kSize);
        for (auto& k : d.key) {
            k = static_cast<uint8_t>(rng());
        }
        for (auto& v : d.iv) {
            v = static_cast<uint8_t>(rng());
        }
        return d;
    }();
    return b;
}

bool IsCipher(Work work) {
    return work == kAes128Decrypt || work == kAes256Decrypt;
}

// Work that runs on the processor's own instructions where it has them.
bool HasProcessorPath(Work work) {
    return IsCipher(work) || work == kSha256;
}

// One pass of our code; the result (a digest, or the last decrypted block) goes to `result`.
// The cipher and SHA-256 run on the processor's instructions with `hardware` where it has them.
void Ours(Work work, std::vector<uint8_t>& result, bool hardware) {
    const Buffers& d = Data();
    CRYPT_UseProcessorDigests(hardware);
    auto* out = const_cast<uint8_t*>(d.out.data());
    switch (work) {
        case kMd5:
            result.resize(16);
            CRYPT_MD5Generate(d.in.data(), static_cast<int32_t>(kSize), result.data());
            break;
        case kSha256:
            result.resize(32);
            CRYPT_SHA256Generate(d.in.data(), static_cast<int32_t>(kSize), result.data());
            break;
        case kSha512:
            result.resize(64);
            CRYPT_SHA512Generate(d.in.data(), static_cast<int32_t>(kSize), result.data());
            break;
        case kAes128Decrypt:
        case kAes256Decrypt: {
            CRYPT_AESContext context;
            CRYPT_AESSetKey(&context, 16, d.key, work == kAes128Decrypt ? 16 : 32, hardware);
            CRYPT_AESSetIV(&context, d.iv);
            CRYPT_AESDecrypt(&context, out, d.in.data(), static_cast<uint32_t>(kSize));
            result.assign(out + kSize - 16, out + kSize);
            break;
        }
        case kWorkCount:
            break;
    }
}

// The same pass through OpenSSL's EVP.
void Peer(Work work, std::vector<uint8_t>& result) {
    const Buffers& d = Data();
    auto* out = const_cast<uint8_t*>(d.out.data());
    if (work == kMd5 || work == kSha256 || work == kSha512) {
        const EVP_MD* md = work == kMd5 ? EVP_md5() : work == kSha256 ? EVP_sha256() : EVP_sha512();
        result.resize(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        EVP_Digest(d.in.data(), kSize, result.data(), &size, md, nullptr);
        result.resize(size);
        return;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, work == kAes128Decrypt ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr, d.key, d.iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_DecryptUpdate(ctx, out, &n, d.in.data(), static_cast<int>(kSize));
    EVP_CIPHER_CTX_free(ctx);
    result.assign(out + kSize - 16, out + kSize);
}

// Processor seconds of this thread, so that time lost to other work on a shared machine
// counts for neither side.
template <class F>
double Seconds(F&& f) {
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    f();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

// The best of three passes.
double PeerSeconds(Work work) {
    std::vector<uint8_t> result;
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const double s = Seconds([&] { Peer(work, result); });
        best = i == 0 || s < best ? s : best;
    }
    return best;
}

// The unmasked peer's seconds, handed over by the first execution (0 when unknown).
double UnmaskedSeconds(Work work) {
    const char* text = std::getenv(kUnmaskedVariable);
    double values[kWorkCount] = {};
    if (text) {
        std::sscanf(text, "%lf,%lf,%lf,%lf,%lf", &values[0], &values[1], &values[2], &values[3], &values[4]);
    }
    return values[work];
}

// Each iteration times one pass of ours and one of the peer, so that both meet the same load
// on a shared machine (and for the cipher one pass on the AES instructions); the best of each
// counts.
void Run(benchmark::State& state, Work work) {
    std::vector<uint8_t> ours;
    std::vector<uint8_t> oursHardware;
    std::vector<uint8_t> peer;
    double best = 0;
    double hardwareBest = 0;
    double peerBest = 0;
    for (auto _ : state) {
        const double s = Seconds([&] { Ours(work, ours, false); });
        const double p = Seconds([&] { Peer(work, peer); });
        best = best == 0 || s < best ? s : best;
        peerBest = peerBest == 0 || p < peerBest ? p : peerBest;
        state.SetIterationTime(s);
        if (HasProcessorPath(work)) {
            KV_BenchKeep(hardwareBest, Seconds([&] { Ours(work, oursHardware, true); }));
        }
    }
    if (ours != peer || (HasProcessorPath(work) && oursHardware != peer)) {
        state.SkipWithError("our result differs from OpenSSL's");
        return;
    }
    const double megabytes = static_cast<double>(kSize) / 1e6;
    state.counters["MBps"] = megabytes / best;
    state.counters["openssl_MBps"] = megabytes / peerBest;
    state.counters["x_openssl"] = peerBest / best;
    if (HasProcessorPath(work)) {
        state.counters["hardware_MBps"] = megabytes / hardwareBest;
    }
    if (const double unmasked = UnmaskedSeconds(work); unmasked > 0) {
        state.counters["openssl_unmasked_MBps"] = megabytes / unmasked;
        state.counters["x_openssl_unmasked"] = unmasked / (HasProcessorPath(work) ? hardwareBest : best);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_Md5(benchmark::State& state) { Run(state, kMd5); }
void BM_Sha256(benchmark::State& state) { Run(state, kSha256); }
void BM_Sha512(benchmark::State& state) { Run(state, kSha512); }
void BM_Aes128CbcDecrypt(benchmark::State& state) { Run(state, kAes128Decrypt); }
void BM_Aes256CbcDecrypt(benchmark::State& state) { Run(state, kAes256Decrypt); }

BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Sha512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Aes128CbcDecrypt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Aes256CbcDecrypt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("OPENSSL_ia32cap")) {
        std::string unmasked;
        for (int w = 0; w < kWorkCount; ++w) {
            unmasked += (w ? "," : "") + std::to_string(PeerSeconds(static_cast<Work>(w)));
        }
        setenv(kUnmaskedVariable, unmasked.c_str(), 1);
        return KV_BenchRerunWith(argv, "OPENSSL_ia32cap", kMask);
    }
    return KV_BenchRunAll(argc, argv);
}
