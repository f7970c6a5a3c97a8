// Basic types and the core's invariant checks.
#ifndef KVCRT_KV_SYSTEM_H
#define KVCRT_KV_SYSTEM_H

#include <cstddef>
#include <cstdint>

// Wide text is UTF-16 throughout the system.
using KV_WChar = char16_t;
using KV_BYTE = uint8_t;
using KV_DWORD = uint32_t;
using KV_BOOL = int;
using KV_POSITION = void*;

// Reports the failed expression with its source position on stderr and stops the program.
[[noreturn]] void KV_AssertFailed(const char* expression, const char* file, int line);

// Invariant checks guard bounds, so they stay on in every build type.
#define KV_ASSERT(expr) ((expr) ? static_cast<void>(0) : KV_AssertFailed(#expr, __FILE__, __LINE__))

#endif
