// Number text as PDF files write it: both readers must accept any bytes.
#include "kvcrt/kv_basic_number.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Reads the same text, cut to 4096 bytes, with both number readers and aborts unless they agree:
// text counts as an integer exactly when it has no '.', and otherwise both must give the same
// float.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int length = static_cast<int>(size > 4096 ? 4096 : size);
    const CKV_BStringView text(reinterpret_cast<const char*>(data), length);
    bool isInteger = false;
    unsigned char number[4];
    KV_StringToNumber(text, isInteger, number);
    // The length test keeps memchr away from empty input, whose pointer may be null.
    const bool hasPoint = length > 0 && std::memchr(data, '.', static_cast<size_t>(length));
    if (isInteger == hasPoint) {
        std::abort();
    }
    const float real = KV_StringToFloat(text);
    if (!isInteger) {
        float read;
        std::memcpy(&read, number, sizeof(read));
        // Comparing bytes also tells 0.0 from -0.0; two NaNs pass whatever their bits.
        if (std::memcmp(&read, &real, sizeof(real)) != 0 && !(std::isnan(read) && std::isnan(real))) {
            std::abort();
        }
    }
    return 0;
}
