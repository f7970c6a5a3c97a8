#include "kvge/kv_glyph_names.h"

#include <cstddef>
#include <cstring>

#include "kv_font_tables.inc"

namespace {

constexpr int kTrieSize = static_cast<int>(sizeof(kGlyphNameTrie));

// The trie byte at pos, 0 outside the table.
int TrieByte(int pos) {
    return pos >= 0 && pos < kTrieSize ? kGlyphNameTrie[pos] : 0;
}

int TrieWord(int pos) {
    return TrieByte(pos) << 8 | TrieByte(pos + 1);
}

// A node's parts: where its letters end (the count byte), its children and its value.
struct TrieNode {
    int countPos;
    int children;
    bool hasValue;
    int value;
    int ChildOffset(int index) const { return TrieWord(countPos + (hasValue ? 3 : 1) + 2 * index); }
};

TrieNode ReadNode(int offset) {
    int pos = offset;
    while (pos < kTrieSize && (TrieByte(pos) & 0x80)) {
        ++pos;
    }
    ++pos;
    int count = TrieByte(pos);
    bool hasValue = (count & 0x80) != 0;
    return {pos, count & 0x7F, hasValue, hasValue ? TrieWord(pos + 1) : 0};
}

// The value of name[0, length) in the glyph list, or 0.
uint32_t GlyphListValue(const char* name, size_t length) {
    TrieNode node = ReadNode(0);
    size_t matched = 0;
    for (;;) {
        if (matched == length) {
            return node.hasValue ? static_cast<uint32_t>(node.value) : 0;
        }
        int next = -1;
        for (int i = 0; i < node.children && next < 0; ++i) {
            int child = node.ChildOffset(i);
            if ((TrieByte(child) & 0x7F) == static_cast<unsigned char>(name[matched])) {
                next = child;
            }
        }
        if (next < 0) {
            return 0;
        }
        // Every letter of the child's chain must follow in the name.
        for (int pos = next;; ++pos) {
            if (matched == length || (TrieByte(pos) & 0x7F) != static_cast<unsigned char>(name[matched])) {
                return 0;
            }
            ++matched;
            if (!(TrieByte(pos) & 0x80)) {
                break;
            }
        }
        node = ReadNode(next);
    }
}

// An upper-case hexadecimal digit's value, or -1.
int UpperHexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value of a hard-coded name: the prefix, then minDigits to maxDigits upper-case hex
// digits and the end or a '.'. Sets value and answers true when the name has that form.
bool HexCodeName(const char* name, const char* prefix, int minDigits, int maxDigits, uint32_t& value) {
    size_t prefixLength = strlen(prefix);
    if (strncmp(name, prefix, prefixLength) != 0) {
        return false;
    }
    const char* p = name + prefixLength;
    uint32_t code = 0;
    int digits = 0;
    for (int d; digits < maxDigits && (d = UpperHexDigit(*p)) >= 0; ++digits, ++p) {
        code = code << 4 | static_cast<uint32_t>(d);
    }
    if (digits < minDigits || (*p != '\0' && *p != '.')) {
        return false;
    }
    value = *p == '.' ? code | KV_GLYPH_VARIANT_BIT : code;
    return true;
}

}  // namespace

const char* KV_EncodingGlyphName(int encoding, int code) {
    if (encoding < KV_ENCODING_WINANSI || encoding > KV_ENCODING_PDFDOC || code < 0 || code > 255) {
        return nullptr;
    }
    return kEncodingGlyphNames[encoding - 1][code];
}

const uint16_t* KV_EncodingUnicodes(int encoding) {
    if (encoding < KV_ENCODING_WINANSI || encoding > KV_ENCODING_MSSYMBOL) {
        return nullptr;
    }
    return kEncodingUnicodes[encoding - 1];
}

uint32_t ps_unicode_value(const char* name) {
    if (!name) {
        return 0;
    }
    uint32_t value = 0;
    if (HexCodeName(name, "uni", 4, 4, value) || HexCodeName(name, "u", 4, 6, value)) {
        return value;
    }
    const char* dot = name[0] ? strchr(name + 1, '.') : nullptr;
    if (!dot) {
        return GlyphListValue(name, strlen(name));
    }
    return GlyphListValue(name, static_cast<size_t>(dot - name)) | KV_GLYPH_VARIANT_BIT;
}

int AdobeGlyphNameFromUnicode(char* buffer, int size, uint32_t value) {
    if (!buffer || size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    TrieNode root = ReadNode(0);
    for (int i = 0; i < root.children; ++i) {
        if (SearchGlyphNameNode(buffer, size, 0, root.ChildOffset(i), value)) {
            return 1;
        }
    }
    buffer[0] = '\0';
    return 0;
}

int SearchGlyphNameNode(char* buffer, int size, int depth, int offset, uint32_t value) {
    if (!buffer || offset <= 0 || offset >= kTrieSize || depth < 0) {
        return 0;
    }
    TrieNode node = ReadNode(offset);
    int letters = node.countPos - offset;
    // The name so far, its letters and the terminating zero must fit.
    if (depth + letters >= size) {
        return 0;
    }
    for (int i = 0; i < letters; ++i) {
        buffer[depth + i] = static_cast<char>(TrieByte(offset + i) & 0x7F);
    }
    depth += letters;
    buffer[depth] = '\0';
    if (node.hasValue && static_cast<uint32_t>(node.value) == value) {
        return 1;
    }
    for (int i = 0; i < node.children; ++i) {
        if (SearchGlyphNameNode(buffer, size, depth, node.ChildOffset(i), value)) {
            return 1;
        }
    }
    return 0;
}
