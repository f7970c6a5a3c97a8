/*
 * Loads a built-in font's bytes from the program folder on first request and keeps them under a
 * lock. A filled buffer is not changed again, so the pointers handed out stay valid while the
 * program runs.
 */
#include "kvge/kv_builtin_fonts.h"

#include "kvplatform/kv_process.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

const char* const kBuiltinFontFiles[KV_BUILTIN_FONT_COUNT] = {
    "KelvoreSymbol.cff", "KelvoreDingbats.cff", "KelvoreSans.ttf", "KelvoreSerif.ttf"};

std::mutex g_BuiltinFontLock;
std::vector<uint8_t> g_BuiltinFontData[KV_BUILTIN_FONT_COUNT];

}  // namespace

const char* KV_BuiltinFontFileName(int id) {
    return id >= 0 && id < KV_BUILTIN_FONT_COUNT ? kBuiltinFontFiles[id] : nullptr;
}

bool KV_GetBuiltinFont(int id, const uint8_t*& data, uint32_t& size) {
    data = nullptr;
    size = 0;
    if (id < 0 || id >= KV_BUILTIN_FONT_COUNT) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_BuiltinFontLock);
    std::vector<uint8_t>& bytes = g_BuiltinFontData[id];
    // An empty buffer means not loaded yet, so a failed read is tried again on the next call.
    if (bytes.empty()) {
        std::ifstream file(KV_GetProgramFolder() + kBuiltinFontFiles[id], std::ios::binary);
        if (file) {
            bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        // The size is reported in 32 bits, so a larger file is dropped.
        if (file.bad() || bytes.size() > UINT32_MAX) {
            bytes.clear();
        }
    }
    if (bytes.empty()) {
        return false;
    }
    data = bytes.data();
    size = static_cast<uint32_t>(bytes.size());
    return true;
}
