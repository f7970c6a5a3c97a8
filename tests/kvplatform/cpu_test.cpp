/*
 * Compares the processor features the platform layer reports with the flags Linux lists, and
 * expects 0 on processors other than x86-64.
 */
#include "kvplatform/kv_cpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

// The features found agree with the flags the kernel lists for the processor.
TEST(CpuFeatures, AgreeWithProcCpuinfo) {
#if defined(__x86_64__)
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(in, line)) {
        // One processor's list is enough, so the scan stops at the first line that starts with
        // "flags".
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            for (std::string word; words >> word;) {
                flags.insert(word);
            }
            break;
        }
    }
    if (flags.empty()) {
        GTEST_SKIP() << "/proc/cpuinfo lists no flags";
    }
    EXPECT_EQ(KV_CpuHas(KV_CPU_SSSE3), flags.count("ssse3") == 1);
    EXPECT_EQ(KV_CpuHas(KV_CPU_SSE41), flags.count("sse4_1") == 1);
    EXPECT_EQ(KV_CpuHas(KV_CPU_AVX2), flags.count("avx2") == 1);
    // The SHA feature is expected only together with SSE4.1 and SSSE3, so sha_ni alone must answer
    // false.
    EXPECT_EQ(KV_CpuHas(KV_CPU_SHA), flags.count("sha_ni") == 1 && flags.count("sse4_1") == 1 && flags.count("ssse3") == 1);
#else
    EXPECT_EQ(KV_CpuFeatures(), 0);
#endif
}
