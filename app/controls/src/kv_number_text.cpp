/*
 * Converts between numbers and UTF-16 text through std::to_chars and std::from_chars, which ignore
 * the locale. The writers format into a narrow stack buffer and widen the result. The readers skip
 * blanks, take an optional sign and digits, and ignore whatever follows; they return nullopt when
 * there is no digit.
 */
#include "kvcontrols/kv_number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

std::u16string Widen(const char* begin, const char* end)
{
    // Each char becomes one char16_t unchanged, which works because to_chars writes plain ASCII.
    return std::u16string(begin, end);
}

bool IsDigit(char16_t ch)
{
    return ch >= u'0' && ch <= u'9';
}

size_t SkipBlanks(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    return i;
}

}  // namespace

std::u16string KV_IntegerText(int32_t value, char16_t suffix)
{
    // The longest value, -2147483648, takes 11 places.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::u16string text = Widen(buffer, result.ptr);
    if (suffix != 0) {
        text += suffix;
    }
    return text;
}

std::u16string KV_Fixed2Text(float value)
{
    // The longest finite text, that of the lowest float, takes 43 places: sign, 39 digits, point
    // and two decimals.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::fixed, 2);
    if (result.ec != std::errc()) {
        return u"0.00";  // beyond any float: cannot happen with 64 places
    }
    return Widen(buffer, result.ptr);
}

std::optional<int32_t> KV_ReadInteger(std::u16string_view text)
{
    size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i >= text.size() || !IsDigit(text[i])) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        // The cap at 2^32 lies beyond both 32-bit limits yet leaves room for the next
        // multiplication by ten, so a digit string of any length cannot overflow. "99999999999"
        // stops at 2^32 and is clamped to 2147483647 below.
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), int64_t{1} << 32);
    }
    value = negative ? -value : value;
    value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(value);
}

std::optional<float> KV_ReadFloat(std::u16string_view text)
{
    size_t i = SkipBlanks(text);
    std::string narrow;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        if (text[i] == u'-') {
            narrow += '-';
        }
        // A plus is skipped without being copied, since std::from_chars accepts only a minus.
        ++i;
    }
    bool digits = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        narrow += static_cast<char>(text[i]);
        digits = true;
    }
    if (i < text.size() && text[i] == u'.') {
        narrow += '.';
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            narrow += static_cast<char>(text[i]);
            digits = true;
        }
    }
    // "5." and ".5" have a digit and pass; "." and "-" end here.
    if (!digits) {
        return std::nullopt;
    }
    float value = 0;
    const auto result = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value,
                                        std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range) {
        // Too small rounds to zero, too large to infinity.
        const bool large = narrow.find_first_of("123456789") < narrow.find('.');
        // from_chars leaves value unset when out of range, so the size is judged from the digits:
        // a nonzero digit before the point means too large. Without a point, find gives npos and
        // any nonzero digit counts.
        value = large ? std::numeric_limits<float>::infinity() : 0.0f;
        return narrow[0] == '-' ? -value : value;
    }
    return value;
}
