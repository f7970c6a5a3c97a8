#include "kvcrt/kv_basic_number.h"

#include <cstring>

namespace {

constexpr float kFractionWeights[11] = {0.1f,     0.01f,     0.001f,     0.0001f,     0.00001f,     0.000001f,
                                        0.0000001f, 0.00000001f, 0.000000001f, 0.0000000001f, 0.00000000001f};

// The byte's value as a digit; bytes above 127 count as their signed value.
float DigitValue(char byte) {
    return static_cast<float>(static_cast<signed char>(byte) - '0');
}

// Skips a leading '+' or '-'; true for '-'.
bool ReadSign(const char* text, int length, int& index) {
    if (length > 0 && (text[0] == '+' || text[0] == '-')) {
        index = 1;
        return text[0] == '-';
    }
    index = 0;
    return false;
}

float ReadFloat(const char* text, int length) {
    int i = 0;
    const bool negative = ReadSign(text, length, i);
    float value = 0;
    for (; i < length && text[i] != '.'; ++i) {
        value = value * 10 + DigitValue(text[i]);
    }
    if (i < length) {
        ++i;
        for (int k = 0; k < 11 && i < length; ++k, ++i) {
            value += DigitValue(text[i]) * kFractionWeights[k];
        }
    }
    return negative ? -value : value;
}

// The magnitude is gathered unsigned up to 2147483647, or 2147483648 after '-', so that the
// most negative value still reads.
int32_t ReadInteger(const char* text, int length) {
    int i = 0;
    const bool negative = ReadSign(text, length, i);
    const uint32_t limit = negative ? 2147483648u : 2147483647u;
    uint32_t magnitude = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint32_t digit = static_cast<uint32_t>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) {
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

}  // namespace

void KV_StringToNumber(CKV_BStringView text, bool& isInteger, void* number) {
    const char* bytes = text.GetCStr();
    const int length = text.GetLength();
    // Up to nine plain digits, the common case, cannot overflow: read them in one pass.
    if (length > 0 && length <= 9) {
        int32_t value = 0;
        int i = 0;
        for (; i < length && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
            value = value * 10 + (bytes[i] - '0');
        }
        if (i == length) {
            isInteger = true;
            std::memcpy(number, &value, sizeof(value));
            return;
        }
    }
    isInteger = length == 0 || !std::memchr(bytes, '.', static_cast<size_t>(length));
    if (isInteger) {
        const int32_t value = ReadInteger(bytes, length);
        std::memcpy(number, &value, sizeof(value));
    } else {
        const float value = ReadFloat(bytes, length);
        std::memcpy(number, &value, sizeof(value));
    }
}

float KV_StringToFloat(CKV_BStringView text) {
    return ReadFloat(text.GetCStr(), text.GetLength());
}
