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

// 1 in builds under AddressSanitizer, where memory the core hands out itself is shown to the
// sanitizer block by block.
#if defined(__SANITIZE_ADDRESS__)
#define KV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KV_ADDRESS_SANITIZER
#define KV_ADDRESS_SANITIZER 0
#endif

#endif
