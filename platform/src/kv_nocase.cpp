/*
 * Compares UTF-16 text without regard to case by upper-casing one code unit at a time, ASCII by
 * arithmetic and the rest through a table.
 */
#include "kvplatform/kv_nocase.h"

#include <algorithm>
#include <iterator>

namespace {

struct UpperPair {
    char16_t lower;
    char16_t upper;
};

constexpr UpperPair kUpperTable[] = {
#include "kv_upper_table.inc"
};

}  // namespace

char16_t KV_UpperChar(char16_t c) {
    if (c < 0x80) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    }
    const UpperPair* end = std::end(kUpperTable);
    // The binary search needs kUpperTable sorted by rising `lower`, without which letters would be
    // missed.
    const UpperPair* it = std::lower_bound(std::begin(kUpperTable), end, c,
                                           [](const UpperPair& p, char16_t v) { return p.lower < v; });
    return it != end && it->lower == c ? it->upper : c;
}

namespace {

// Compares the upper-cased code units only.
int CompareUpper(std::u16string_view a, std::u16string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t ua = KV_UpperChar(a[i]);
        char16_t ub = KV_UpperChar(b[i]);
        if (ua != ub) {
            return ua < ub ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

bool KV_EqualNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareUpper(a, b) == 0;
}

int KV_CompareNoCase(std::u16string_view a, std::u16string_view b) {
    if (int order = CompareUpper(a, b)) {
        return order;
    }
    // Texts equal but for case are ordered by their code units: "a" (0x61) comes after "A" (0x41),
    // so 0 means identical text.
    return a == b ? 0 : (a < b ? -1 : 1);
}
