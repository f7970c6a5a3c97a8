// Small helpers shared by the codec tests.
#ifndef TESTS_KVCODEC_CODEC_TEST_UTIL_H
#define TESTS_KVCODEC_CODEC_TEST_UTIL_H

#include "codec_oracle.h"
#include "kvcrt/kv_memory.h"

#include <string>

// Takes over a buffer handed out by a codec and frees it.
inline Bytes KV_TakeBuffer(KV_BYTE* buffer, KV_DWORD size) {
    Bytes bytes = buffer ? Bytes(buffer, buffer + size) : Bytes();
    Mem_Free(buffer, 0);
    return bytes;
}

// Deterministic bytes that neither compress to nothing nor repeat.
Bytes KV_NoiseBytes(size_t count, uint32_t seed);

// Runs of varied lengths (1 to 300) of a few byte values, with literal stretches between.
Bytes KV_RunnyBytes(size_t count, uint32_t seed);

// A ghostscript command that copies in.bin to out.bin, reading through the filters of
// `decode` and writing through those of `encode` (PostScript filter chains, may be empty).
std::string KV_GhostscriptCopy(const std::string& decode, const std::string& encode = "");

#endif
