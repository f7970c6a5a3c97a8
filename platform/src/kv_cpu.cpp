/*
 * Tests the processor's instruction sets once and answers later calls from the stored mask, which
 * is 0 on processors other than x86.
 */
#include "kvplatform/kv_cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

int Detect() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    int features = 0;
    if (__builtin_cpu_supports("ssse3")) {
        features |= KV_CPU_SSSE3;
    }
    if (__builtin_cpu_supports("sse4.1")) {
        features |= KV_CPU_SSE41;
    }
    if (__builtin_cpu_supports("avx2")) {
        features |= KV_CPU_AVX2;
    }
    if (__builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3")) {
        features |= KV_CPU_AESNI;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count returns 0 when leaf 7 is not there, so b is tested only after it was
    // filled.
    if (__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") && __get_cpuid_count(7, 0, &a, &b, &c, &d) &&
        (b & bit_SHA) != 0) {
        features |= KV_CPU_SHA;
    }
    return features;
#else
    return 0;
#endif
}

}  // namespace

int KV_CpuFeatures() {
    static const int features = Detect();
    return features;
}
