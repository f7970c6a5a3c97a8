// Locale-free number reading over any bytes: the end stays within the text, and a plain
// decimal number (at most 18 fraction digits, within the normal double range) reads as the C
// library reads it, to the same end.
#include "kvcodec/codec_text.h"

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of a number of the plain form [ \t]*[+-]?(d+(.d*)?|.d+)([eE][+-]?d+)? at the
// start of text, or 0; fractionDigits gets its digits after the point.
size_t PlainNumber(const std::string& text, int& fractionDigits) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) {
        return 0;
    }
    if (text[i] == '+' || text[i] == '-') {
        ++i;
    }
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        ++digits;
    }
    fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            ++fractionDigits;
        }
    }
    if (digits + fractionDigits == 0) {
        return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < text.size() && IsDigit(text[j])) {
            for (; j < text.size() && IsDigit(text[j]); ++j) {
            }
            i = j;
        }
    }
    return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated by c_str
    const char* begin = text.c_str();
    const char* end = nullptr;
    const double value = Codec_StrToDouble(begin, &end);
    Check(end >= begin && end <= begin + std::strlen(begin));
    Check(Codec_StrToDouble(begin, nullptr) == value || std::isnan(value));
    if (end == begin) {
        Check(value == 0.0);
    }

    int fractionDigits = 0;
    const size_t length = PlainNumber(text, fractionDigits);
    if (length == 0 || fractionDigits > 18) {
        return 0;
    }
    // The library reads only the number itself: past it, it would take "0x" for hexadecimal.
    std::setlocale(LC_NUMERIC, "C");
    const std::string number = text.substr(0, length);
    char* libraryEnd = nullptr;
    const double expected = std::strtod(number.c_str(), &libraryEnd);
    Check(libraryEnd == number.c_str() + length && end == begin + length);
    const double magnitude = std::fabs(expected);
    if (magnitude == 0.0) {
        Check(value == 0.0);
    } else if (magnitude >= 1e-300 && magnitude <= 1e300) {
        Check(std::fabs(value - expected) <= 1e-9 * magnitude);
    }
    return 0;
}
