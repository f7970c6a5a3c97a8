/*
 * Converts between the bytes of a little-endian UTF-16 registry text and a KV_RegKeyFile, which
 * holds one key path and its values. Parsing decodes the bytes into a string, checks the header
 * line and hands one shared LineReader down to the value parsers, so that a byte list can take
 * further lines from it before the main loop goes on. Formatting collects the text in a TextWriter
 * and gives each value the first form that keeps its type and data: quoted, dword or hex. What the
 * writer puts out must stay within the strict syntax of the parser.
 */
#include "kvplatform/kv_reg_file.h"

#include "kvplatform/kv_nocase.h"
#include "kvplatform/kv_registry.h"

#include <string_view>

namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
// Counted in UTF-16 units after the escapes are removed, so a name can take more room than this on
// its line.
constexpr size_t kMaxValueName = 16383;

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Reads the lines of a registry text one at a time.
class LineReader {
public:
    explicit LineReader(std::u16string_view text) : m_text(text) {}

    // The next line without its end; false at the end of the text or at a CR that does not end
    // a line (`m_bad`).
    bool Next(std::u16string_view& line) {
        if (m_pos >= m_text.size()) {
            return false;
        }
        size_t end = m_text.find(u'\n', m_pos);
        size_t stop = end == std::u16string_view::npos ? m_text.size() : end;
        line = m_text.substr(m_pos, stop - m_pos);
        // Takes off one CR only: "a\r\r\n" still holds a CR afterwards and is refused below.
        if (!line.empty() && line.back() == u'\r') {
            line.remove_suffix(1);
        }
        // A text that ends in a line feed gives no extra empty line, because the position is then
        // already at the end.
        m_pos = end == std::u16string_view::npos ? m_text.size() : end + 1;
        if (line.find(u'\r') != std::u16string_view::npos) {
            m_bad = true;
            return false;
        }
        return true;
    }

    // Next returns false for two reasons; this tells a stray CR from the normal end, so ask it
    // once the loop is over.
    bool bad() const { return m_bad; }

private:
    // Only a view: the string behind it must outlive the reader and the lines it hands out.
    std::u16string_view m_text;
    size_t m_pos = 0;
    bool m_bad = false;
};

// Parses a quoted text at line[pos] ('"' included) with the escapes \\ and \".
bool ParseQuoted(std::u16string_view line, size_t& pos, std::u16string& out) {
    out.clear();
    if (pos >= line.size() || line[pos] != u'"') {
        return false;
    }
    for (++pos; pos < line.size(); ++pos) {
        char16_t c = line[pos];
        if (c == u'"') {
            // Leaves the position just past the closing quote, where the callers go on to check
            // for '=' or for trailing blanks.
            ++pos;
            return true;
        }
        if (c == u'\\') {
            if (++pos == line.size() || (line[pos] != u'\\' && line[pos] != u'"')) {
                return false;
            }
            c = line[pos];
        }
        out += c;
    }
    return false;
}

// Needs pos <= line.size(), since substr throws beyond that; at the very end it compares an empty
// text and returns false for the prefixes used here. Case matters.
bool StartsWith(std::u16string_view line, size_t pos, std::u16string_view prefix) {
    return line.substr(pos, prefix.size()) == prefix;
}

bool OnlyBlanksFrom(std::u16string_view line, size_t pos) {
    for (; pos < line.size(); ++pos) {
        if (!IsBlank(line[pos])) {
            return false;
        }
    }
    return true;
}

// Parses up to eight hex digits at line[pos].
bool ParseHexNumber(std::u16string_view line, size_t& pos, KV_DWORD& value) {
    size_t start = pos;
    value = 0;
    while (pos < line.size() && HexDigit(line[pos]) >= 0) {
        // A ninth digit is refused before the shift, so the value can't overflow; leading zeros
        // count as digits too.
        if (pos - start == 8) {
            return false;
        }
        value = (value << 4) | static_cast<KV_DWORD>(HexDigit(line[pos++]));
    }
    return pos > start;
}

size_t SkipBlanks(std::u16string_view line, size_t pos) {
    while (pos < line.size() && IsBlank(line[pos])) {
        ++pos;
    }
    return pos;
}

// Parses the byte list after "hex:" or "hex(n):": two-digit bytes separated by ','; after a
// ',' a '\' at the end of the line continues the list on the next line.
bool ParseHexBytes(LineReader& lines, std::u16string_view line, size_t pos, std::vector<uint8_t>& out) {
    pos = SkipBlanks(line, pos);
    // An empty list is valid: "hex:" stands for a value with no data.
    if (pos == line.size()) {
        return true;
    }
    for (;;) {
        // The end of the line counts as a missing digit, so "01," with nothing after the comma
        // fails here on the next round.
        int high = pos < line.size() ? HexDigit(line[pos]) : -1;
        int low = pos + 1 < line.size() ? HexDigit(line[pos + 1]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(high * 16 + low));
        pos = SkipBlanks(line, pos + 2);
        if (pos == line.size()) {
            return true;
        }
        if (line[pos] != u',') {
            return false;
        }
        pos = SkipBlanks(line, pos + 1);
        // `line` is this function's own copy, so moving it to the next line leaves the caller's
        // unchanged. The reader itself has advanced, and ParseLines therefore resumes after the
        // last continued line.
        if (pos < line.size() && line[pos] == u'\\' && OnlyBlanksFrom(line, pos + 1)) {
            if (!lines.Next(line)) {
                return false;
            }
            pos = SkipBlanks(line, 0);
        }
    }
}

// Writes the low byte first whatever the byte order of the machine; u'A' (0x0041) becomes 41 00.
void AppendUtf16(std::vector<uint8_t>& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
}

// Parses the data part of a value line (after '=').
bool ParseData(LineReader& lines, std::u16string_view line, size_t pos, KV_RegValue& value) {
    if (pos < line.size() && line[pos] == u'"') {
        std::u16string text;
        if (!ParseQuoted(line, pos, text) || !OnlyBlanksFrom(line, pos)) {
            return false;
        }
        value.type = KV_REG_SZ;
        AppendUtf16(value.data, text);
        // The quoted form leaves out the terminator, which belongs to the stored data. The length
        // is explicit because a view built from the literal alone would stop at the zero and be
        // empty.
        AppendUtf16(value.data, std::u16string_view(u"\0", 1));
        return true;
    }
    if (StartsWith(line, pos, u"dword:")) {
        pos += 6;
        KV_DWORD number;
        if (!ParseHexNumber(line, pos, number) || !OnlyBlanksFrom(line, pos)) {
            return false;
        }
        value.type = KV_REG_DWORD;
        // Stored low byte first: dword:00000102 gives 02 01 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            value.data.push_back(static_cast<uint8_t>(number >> shift));
        }
        return true;
    }
    if (StartsWith(line, pos, u"hex:")) {
        value.type = KV_REG_BINARY;
        return ParseHexBytes(lines, line, pos + 4, value.data);
    }
    if (StartsWith(line, pos, u"hex(")) {
        pos += 4;
        // The type is read as hex, so "hex(10):" means type 16.
        if (!ParseHexNumber(line, pos, value.type) || !StartsWith(line, pos, u"):")) {
            return false;
        }
        return ParseHexBytes(lines, line, pos + 2, value.data);
    }
    return false;
}

KV_DWORD ParseLines(LineReader& lines, KV_RegKeyFile& file) {
    bool haveSection = false;
    std::u16string_view line;
    while (lines.Next(line)) {
        // The blank test comes first because it is true for an empty line, which has no line[0] to
        // look at.
        if (OnlyBlanksFrom(line, 0) || line[0] == u';') {
            continue;
        }
        if (line[0] == u'[') {
            // Exactly one section is accepted. The size test refuses "[]", and "[-" is the form
            // that deletes a key in such files.
            if (haveSection || line.back() != u']' || line.size() < 3 || line[1] == u'-') {
                return KV_ERROR_REGISTRY_CORRUPT;
            }
            file.keyPath = line.substr(1, line.size() - 2);
            haveSection = true;
            continue;
        }
        if (!haveSection) {
            return KV_ERROR_REGISTRY_CORRUPT;
        }
        KV_RegValue value;
        size_t pos = 0;
        // '@' leaves the name empty, which stands for the default value.
        if (line[0] == u'@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, value.name) || value.name.size() > kMaxValueName) {
            return KV_ERROR_REGISTRY_CORRUPT;
        }
        if (pos >= line.size() || line[pos] != u'=' || !ParseData(lines, line, pos + 1, value)) {
            return KV_ERROR_REGISTRY_CORRUPT;
        }
        // Names are unique without regard to case; lookups in the registry code take the first
        // match, so a second one could not be reached.
        for (const KV_RegValue& other : file.values) {
            if (KV_EqualNoCase(other.name, value.name)) {
                return KV_ERROR_REGISTRY_CORRUPT;
            }
        }
        file.values.push_back(std::move(value));
    }
    return lines.bad() ? KV_ERROR_REGISTRY_CORRUPT : KV_ERROR_SUCCESS;
}

// Formats the writer's pieces into UTF-16 text.
class TextWriter {
public:
    void Put(std::u16string_view text) {
        m_text += text;
        // The column counts only what follows the last line feed, since one call may contain a
        // line break.
        size_t lineEnd = m_text.rfind(u'\n');
        m_column = lineEnd == std::u16string::npos ? m_text.size() : m_text.size() - lineEnd - 1;
    }
    // There is no escape for CR or LF, so the text must hold neither: KV_RegSetValueEx refuses
    // such names, and QuotableText sends such data to the hex form.
    void PutQuoted(std::u16string_view text) {
        std::u16string quoted = u"\"";
        for (char16_t c : text) {
            if (c == u'\\' || c == u'"') {
                quoted += u'\\';
            }
            quoted += c;
        }
        quoted += u'"';
        Put(quoted);
    }
    void PutHex(KV_DWORD number, int minDigits) {
        char16_t digits[8];
        int n = 0;
        // Collects digits from the lowest up and then reverses them: 10 gives "a" with minDigits 1
        // and "0a" with 2. minDigits must not exceed 8, the size of the buffer.
        do {
            digits[n++] = u"0123456789abcdef"[number & 0xF];
            number >>= 4;
        } while (number != 0 || n < minDigits);
        std::u16string text;
        while (n > 0) {
            text += digits[--n];
        }
        Put(text);
    }
    void PutBytes(const std::vector<uint8_t>& data) {
        for (size_t i = 0; i < data.size(); ++i) {
            PutHex(data[i], 2);
            if (i + 1 < data.size()) {
                Put(u",");
                // The four columns are the next byte's two digits, its comma and a '\'. At column
                // 76 they just fit; at 77 the line is broken here, after a comma, the only place
                // where ParseHexBytes accepts it.
                if (m_column + 4 > 80) {  // lines of at most 80 columns, the '\' included
                    Put(u"\\\r\n  ");
                }
            }
        }
    }
    const std::u16string& text() const { return m_text; }

private:
    std::u16string m_text;
    size_t m_column = 0;
};

// The text of REG_SZ data that can be written in quotes: zero-terminated, no other zero,
// no CR or LF.
bool QuotableText(const KV_RegValue& value, std::u16string& text) {
    const std::vector<uint8_t>& d = value.data;
    // Empty data fails too and is written as hex(1), which keeps it apart from "", whose data is
    // two zero bytes.
    if (value.type != KV_REG_SZ || d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 2] != 0 || d.back() != 0) {
        return false;
    }
    text.clear();
    // Stops before the terminator, so 41 00 00 00 yields "A".
    for (size_t i = 0; i + 2 < d.size(); i += 2) {
        char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
        if (c == 0 || c == u'\r' || c == u'\n') {
            return false;
        }
        text += c;
    }
    return true;
}

}  // namespace

KV_DWORD KV_ParseRegFile(const uint8_t* bytes, size_t size, KV_RegKeyFile& file) {
    file = KV_RegKeyFile();
    // The size must be even and include the FF FE mark; this also keeps bytes[i + 1] below in
    // range.
    if (size < 2 || size % 2 != 0 || size > KV_REG_FILE_MAX_SIZE || bytes[0] != 0xFF || bytes[1] != 0xFE) {
        return KV_ERROR_BADDB;
    }
    std::u16string text;
    text.reserve(size / 2 - 1);
    for (size_t i = 2; i < size; i += 2) {
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    LineReader lines(text);
    std::u16string_view first;
    if (!lines.Next(first) || first != kHeader) {
        return KV_ERROR_BADDB;
    }
    KV_DWORD result = ParseLines(lines, file);
    // Drops the values read before the error, so a caller never gets half a key.
    if (result != KV_ERROR_SUCCESS) {
        file = KV_RegKeyFile();
    }
    return result;
}

std::vector<uint8_t> KV_FormatRegFile(const KV_RegKeyFile& file) {
    TextWriter w;
    w.Put(kHeader);
    w.Put(u"\r\n\r\n");
    // ParseLines takes value lines only below a section, so a file with values needs a path to be
    // readable again.
    if (!file.keyPath.empty()) {
        w.Put(u"[");
        w.Put(file.keyPath);
        w.Put(u"]\r\n");
    }
    std::u16string text;
    for (const KV_RegValue& value : file.values) {
        if (value.name.empty()) {
            w.Put(u"@");
        } else {
            w.PutQuoted(value.name);
        }
        w.Put(u"=");
        if (QuotableText(value, text)) {
            // A dword of any size but four bytes falls through to hex(4), which keeps its data as
            // it is.
            w.PutQuoted(text);
        } else if (value.type == KV_REG_DWORD && value.data.size() == 4) {
            w.Put(u"dword:");
            // The top byte is cast before the shift, because as a plain int it could run into the
            // sign bit.
            w.PutHex(static_cast<KV_DWORD>(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16)) |
                         (static_cast<KV_DWORD>(value.data[3]) << 24),
                     8);
        } else {
            if (value.type == KV_REG_BINARY) {
                w.Put(u"hex:");
            } else {
                w.Put(u"hex(");
                w.PutHex(value.type, 1);
                w.Put(u"):");
            }
            w.PutBytes(value.data);
        }
        w.Put(u"\r\n");
    }
    w.Put(u"\r\n");
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    AppendUtf16(bytes, w.text());
    return bytes;
}
