/*
 * Converts a char16_t path to its native form for fopen; null or unconvertible paths give EINVAL.
 */
#include "kvplatform/kv_stdio.h"

#include "kv_native_file.h"

#include <cerrno>
#include <string>

FILE* KV_OpenStdioFile(const char16_t* path, const char* mode) {
    std::string native;
    if (!path || !kvnative::ToNative(path, native)) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(native.c_str(), mode);
}
