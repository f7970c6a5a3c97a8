// Formats fuzzed format texts, narrow and wide, with arguments that every conversion can take:
// each argument is a pointer to a zero-filled, aligned scratch block ("%s" reads a short text
// there, "%n" stores into it, numbers read the pointer's bits).
#include "kvcrt/kv_basic_bstring.h"
#include "kvcrt/kv_basic_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

alignas(16) char g_scratch[64];

KV_WChar* ReserveWide(void* context, int length) {
    auto* text = static_cast<std::u16string*>(context);
    text->assign(static_cast<size_t>(length) + 1, u'\0');
    return text->data();
}

KV_FormatStatus FormatWide(const KV_WChar* format, ...) {
    std::u16string out;
    int length = 0;
    va_list args;
    va_start(args, format);
    KV_FormatStatus status = KV_FormatV<KV_WChar>(format, args, ReserveWide, &out, &length);
    va_end(args);
    if (status == KV_FORMAT_OK && length > 0 && out[length] != 0) {
        __builtin_trap();
    }
    return status;
}

}  // namespace

#define KV_ARGS8(p) p, p, p, p, p, p, p, p
#define KV_ARGS64(p) KV_ARGS8(p), KV_ARGS8(p), KV_ARGS8(p), KV_ARGS8(p), KV_ARGS8(p), KV_ARGS8(p), \
                     KV_ARGS8(p), KV_ARGS8(p)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    std::string format(reinterpret_cast<const char*>(data), size);
    format.erase(std::find(format.begin(), format.end(), '\0'), format.end());
    // Each conversion takes at most three arguments (width, precision, value).
    size_t conversions = std::count(format.begin(), format.end(), '%') + std::count(format.begin(), format.end(), '*');
    if (conversions > 20) {
        return 0;
    }
    std::memset(g_scratch, 0, sizeof g_scratch);
    std::memcpy(g_scratch, "abc", 3);
    void* p = g_scratch;

    CKV_BString narrow;
    narrow.Format(format.c_str(), KV_ARGS64(p));
    if (narrow.GetLength() > 0 && narrow.CStr()[narrow.GetLength()] != 0) {
        __builtin_trap();
    }

    std::memset(g_scratch, 0, sizeof g_scratch);
    std::memcpy(g_scratch, "a\0b\0c\0", 6);
    std::u16string wide(format.begin(), format.end());
    FormatWide(wide.c_str(), KV_ARGS64(p));
    return 0;
}
