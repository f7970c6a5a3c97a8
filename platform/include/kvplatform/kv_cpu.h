// What the processor offers beyond the x86-64 baseline the build targets, for code that picks
// wider kernels at run time.
#ifndef KVPLATFORM_KV_CPU_H
#define KVPLATFORM_KV_CPU_H

enum KV_CpuFeature : int {
    KV_CPU_SSSE3 = 1,
    KV_CPU_SSE41 = 2,
    KV_CPU_AVX2 = 4,
    KV_CPU_AESNI = 8,
    // The SHA instructions, with the SSE4.1 and SSSE3 ones their kernels take along.
    KV_CPU_SHA = 16,
};

// The KV_CpuFeature bits of this processor (0 on other architectures); read once.
int KV_CpuFeatures();

inline bool KV_CpuHas(KV_CpuFeature feature) {
    return (KV_CpuFeatures() & feature) != 0;
}

#endif
