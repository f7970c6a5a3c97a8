// File names to and from the file system's form: any bytes as UTF-8 names and as UTF-16LE
// names. What converts must convert back to exactly itself, and UTF-8 is accepted exactly
// when it is well-formed by the byte table of the Unicode standard (Table 3-7).
#include "kv_native_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Well-formed UTF-8 by the ranges of each byte of a sequence.
bool WellFormedUtf8(const std::string& text) {
    struct Row {
        uint8_t lo[4], hi[4];
        int length;
    };
    static const Row kRows[] = {
        {{0x00}, {0x7F}, 1},
        {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
        {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
        {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
        {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
        {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
        {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
        {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
        {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
    };
    for (size_t i = 0; i < text.size();) {
        const Row* match = nullptr;
        for (const Row& row : kRows) {
            if (text.size() - i < static_cast<size_t>(row.length)) {
                continue;
            }
            bool inside = true;
            for (int k = 0; k < row.length && inside; ++k) {
                const auto byte = static_cast<uint8_t>(text[i + k]);
                inside = byte >= row.lo[k] && byte <= row.hi[k];
            }
            if (inside) {
                match = &row;
                break;
            }
        }
        if (!match) {
            return false;
        }
        i += match->length;
    }
    return true;
}

// No zero unit, and every surrogate in a high-low pair.
bool ConvertibleUtf16(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u == 0 || (u >= 0xDC00 && u <= 0xDFFF)) {
            return false;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::u16string units;
    const bool decoded = kvnative::FromNative(bytes, units);
    Check(decoded == WellFormedUtf8(bytes));
    if (decoded && bytes.find('\0') == std::string::npos) {
        std::string back;
        Check(kvnative::ToNative(units, back) && back == bytes);
    }

    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) {
        wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    }
    std::string native;
    const bool encoded = kvnative::ToNative(wide, native);
    Check(encoded == ConvertibleUtf16(wide));
    if (encoded) {
        std::u16string back;
        Check(kvnative::FromNative(native, back) && back == wide);
    }
    return 0;
}
