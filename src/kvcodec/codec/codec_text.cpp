/*
 * Reads a decimal number from the start of a text and reports where it ended. The integer part,
 * the fraction digits and the power of ten are gathered separately and joined at the end. Scanning
 * stops at the first character that cannot continue the number, so a terminating zero ends it as
 * well.
 */
#include "kvcodec/codec_text.h"

#include <cmath>
#include <cstdint>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

double Codec_StrToDouble(const char* text, const char** end) {
    if (!text) {
        return 0.0;
    }
    // Digits past these add nothing a double can hold.
    constexpr int kMaxFractionDigits = 18;
    const char* p = text;
    bool negative = false;
    bool signSeen = false;
    bool digitSeen = false;
    bool pointSeen = false;
    double integer = 0.0;
    // Integer digits past the range a double can scale count as a power of ten instead.
    constexpr double kIntegerLimit = 1e300;
    int64_t integerShift = 0;
    uint64_t fraction = 0;
    int fractionDigits = 0;
    for (;; ++p) {
        char c = *p;
        if (IsDigit(c)) {
            digitSeen = true;
            if (!pointSeen && integer >= kIntegerLimit) {
                // The digit is dropped but its place is counted. The cap keeps the counter bounded
                // however long the text is.
                integerShift += integerShift < 100000;
            } else if (!pointSeen) {
                integer = integer * 10 + (c - '0');
            } else if (fractionDigits < kMaxFractionDigits) {
                // Eighteen digits stay below 10^18, which fits uint64_t. For "3.25" this gathers
                // 25 with two digits, and the result is 3 + 25 / 100.
                fraction = fraction * 10 + static_cast<uint64_t>(c - '0');
                ++fractionDigits;
            }
        } else if (c == '.' && !pointSeen) {
            pointSeen = true;
        } else if ((c == ' ' || c == '\t') && !digitSeen && !pointSeen) {
            continue;
        } else if ((c == '+' || c == '-') && !signSeen && !digitSeen && !pointSeen) {
            signSeen = true;
            negative = c == '-';
        } else {
            break;
        }
    }
    // A lone sign or point is no number: nothing is consumed, and end points back to the start.
    if (!digitSeen) {
        if (end) {
            *end = text;
        }
        return 0.0;
    }
    double value = integer + static_cast<double>(fraction) / std::pow(10.0, fractionDigits);
    int64_t exponent = integerShift;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (*q == '+' || *q == '-') {
            negativeExponent = *q == '-';
            ++q;
        }
        // An "e" without digits is not part of the number: "2em" gives 2 and leaves end at "em".
        if (IsDigit(*q)) {
            int64_t written = 0;
            for (; IsDigit(*q); ++q) {
                if (written < 100000) {
                    written = written * 10 + (*q - '0');
                }
            }
            // Adding to the shift lets dropped integer digits and a negative exponent cancel out
            // before any scaling.
            exponent += negativeExponent ? -written : written;
            p = q;
        }
    }
    // Once the value has run to zero or infinity, further steps change nothing.
    for (int64_t i = 0; i < (exponent < 0 ? -exponent : exponent) && value != 0.0 && !std::isinf(value); ++i) {
        // Divides by 10 for negative powers because 10 is exact in a double and 0.1 is not.
        value = exponent < 0 ? value / 10 : value * 10;
    }
    if (end) {
        *end = p;
    }
    return negative ? -value : value;
}
