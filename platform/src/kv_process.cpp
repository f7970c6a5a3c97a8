/*
 * Finds the running program's path through /proc/self/exe, and its folder with the closing slash;
 * both are empty on failure.
 */
#include "kvplatform/kv_process.h"

#include <unistd.h>

#include <vector>

std::string KV_GetProgramPath() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        // readlink cuts silently, so a completely filled buffer may hold a cut path and is
        // doubled.
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string KV_GetProgramFolder() {
    std::string path = KV_GetProgramPath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
