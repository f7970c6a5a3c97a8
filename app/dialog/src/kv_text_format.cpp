/*
 * Expands a printf-like format in one pass over its characters. Plain characters are copied, and
 * each %s, %d or %x takes the next argument, with numbers going through AppendNumber. An argument
 * of a type the directive can't show is used up without output.
 */
#include "kvdialog/kv_text_format.h"

#include <charconv>

namespace {

void AppendNumber(std::u16string& out, uint64_t magnitude, bool negative, int base)
{
    // The longest magnitude, 18446744073709551615, has 20 digits, so 24 places suffice for bases
    // 10 and 16.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
    if (negative) {
        out += u'-';
    }
    for (const char* p = digits; p != end; ++p) {
        out += static_cast<char16_t>(*p);
    }
}

}  // namespace

std::u16string KV_FormatText(std::u16string_view format, std::initializer_list<KV_FormatArg> args)
{
    std::u16string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c != u'%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char16_t directive = format[++i];
        if (directive == u'%') {
            out += u'%';
            continue;
        }
        if (directive != u's' && directive != u'd' && directive != u'x') {
            out += u'%';
            out += directive;
            continue;
        }
        // A directive with no argument left vanishes from the output.
        if (next == args.end()) {
            continue;
        }
        const KV_FormatArg& arg = *next++;
        if (directive == u's') {
            if (const auto* text = std::get_if<std::u16string_view>(&arg)) {
                out += *text;
            }
        } else if (const auto* value = std::get_if<int64_t>(&arg)) {
            if (directive == u'd') {
                const bool negative = *value < 0;
                // Subtracting from 0 in unsigned arithmetic also gives the magnitude of the lowest
                // int64_t, which has no positive counterpart.
                AppendNumber(out, negative ? 0 - static_cast<uint64_t>(*value) : *value, negative, 10);
            } else {
                // Only the low 32 bits are shown, so -1 gives ffffffff.
                AppendNumber(out, static_cast<uint32_t>(*value), false, 16);
            }
        } else if (const auto* code = std::get_if<uint32_t>(&arg)) {
            AppendNumber(out, *code, false, directive == u'x' ? 16 : 10);
        }
    }
    return out;
}
