/*
 * Byte strings that share reference-counted blocks, the views that look at bytes without owning
 * them, and the search and number-to-text helpers they use. A string is one pointer to a block,
 * null when empty, and copying a string shares the block. Methods that edit in place therefore
 * first make sure the block is theirs alone, while others build a new block and swap it in at the
 * end. Block handling itself is left to KV_SharedText.
 */
#include "kvcrt/kv_basic_bstring.h"

#include "kvcrt/kv_basic_buffer.h"
#include "kvcrt/kv_basic_format.h"
#include "kvcrt/kv_basic_math.h"
#include "kv_shared_text.h"

#include <cstring>
#include <string_view>

namespace {

using Text = KV_SharedText<CKV_BStringData>;
// TextLength clamps to the string's limit while the block code checks its own; the build stops if
// the two differ.
static_assert(Text::kMaxLength == CKV_BString::kMaxLength);

bool FitsLength(int64_t length) {
    return Text::Fits(length);
}

// Folds only A to Z, whatever the locale; other bytes, including those above 0x7F, pass unchanged.
char FoldAscii(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
}

// Null counts as empty. Longer text is cut to kMaxLength, which also keeps the conversion to int
// in range.
int TextLength(const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    return length > static_cast<size_t>(CKV_BString::kMaxLength) ? CKV_BString::kMaxLength
                                                                  : static_cast<int>(length);
}

}  // namespace

// ---- view

CKV_BStringView::CKV_BStringView(const char* text)
    : m_Ptr(reinterpret_cast<const uint8_t*>(text)), m_Length(TextLength(text)) {}

// Packs four bytes with the first one highest and fills bytes past the end with zero: "AB" at
// offset 0 gives 0x41420000. An offset outside the view gives 0.
uint32_t CKV_BStringView::ReadTag(int offset) const {
    if (offset < 0 || offset >= m_Length) {
        return 0;
    }
    uint32_t tag = 0;
    for (int i = 0; i < 4; i++) {
        tag <<= 8;
        if (offset + i < m_Length) {
            tag |= m_Ptr[offset + i];
        }
    }
    return tag;
}

// Compares by length and bytes, so zero bytes count as data. The length test keeps memcmp away
// from the null pointers an empty view may hold.
bool CKV_BStringView::operator==(const CKV_BStringView& other) const {
    return m_Length == other.m_Length && (m_Length == 0 || std::memcmp(m_Ptr, other.m_Ptr, m_Length) == 0);
}

// ---- construction and assignment

CKV_BString::CKV_BString(const char* text, int length) : m_pData(nullptr) {
    // A negative length means the text is zero-terminated and has to be measured.
    if (length < 0) {
        length = TextLength(text);
    }
    if (text && length > 0) {
        Text::AssignCopy(m_pData, text, length);
    }
}

CKV_BString::CKV_BString(const uint8_t* bytes, int length) : m_pData(nullptr) {
    if (bytes && length > 0) {
        Text::AssignCopy(m_pData, reinterpret_cast<const char*>(bytes), length);
    }
}

CKV_BString::CKV_BString(const CKV_BStringView& first, const CKV_BStringView& second) : m_pData(nullptr) {
    Text::Concat(m_pData, first.GetCStr(), first.GetLength(), second.GetCStr(), second.GetLength());
}

CKV_BString::CKV_BString(const CKV_BStringView& view) : m_pData(nullptr) {
    if (!view.IsEmpty()) {
        Text::AssignCopy(m_pData, view.GetCStr(), view.GetLength());
    }
}

CKV_BString::CKV_BString(const CKV_BString& other) : m_pData(Text::Share(other.m_pData)) {}

CKV_BString::~CKV_BString() {
    Text::Release(m_pData);
}

CKV_BString& CKV_BString::operator=(const CKV_BString& other) {
    Text::Assign(m_pData, other.m_pData);
    return *this;
}

CKV_BString& CKV_BString::operator=(CKV_BString&& other) noexcept {
    Text::Move(m_pData, other.m_pData);
    return *this;
}

CKV_BString& CKV_BString::operator=(const char* text) {
    // Goes through a view, so null text empties the string and the length limit applies.
    return *this = CKV_BStringView(text);
}

CKV_BString& CKV_BString::operator=(const CKV_BStringView& view) {
    if (view.IsEmpty()) {
        Empty();
    } else {
        Text::AssignCopy(m_pData, view.GetCStr(), view.GetLength());
    }
    return *this;
}

void CKV_BString::SetBytes(const uint8_t* bytes, int length) {
    if (!bytes || length <= 0) {
        Empty();
        return;
    }
    // The copy is made before the old block is given up, so the bytes may come from this very
    // string. If the copy cannot be made, the old text stays.
    if (CKV_BStringData* data = Text::NewCopy(reinterpret_cast<const char*>(bytes), length)) {
        Text::Adopt(m_pData, data);
    }
}

void CKV_BString::AssignFromBuffer(const CKV_DataBuf& buffer) {
    SetBytes(buffer.m_pBuffer, buffer.m_DataSize);
}

CKV_BString& CKV_BString::operator+=(const CKV_BString& other) {
    Text::Append(m_pData, other.CStr(), other.GetLength());
    return *this;
}

CKV_BString& CKV_BString::operator+=(const char* text) {
    Text::Append(m_pData, text, TextLength(text));
    return *this;
}

CKV_BString& CKV_BString::operator+=(char ch) {
    Text::Append(m_pData, &ch, 1);
    return *this;
}

CKV_BString operator+(const CKV_BStringView& view, const char* text) {
    return CKV_BString(view, CKV_BStringView(text));
}

// ---- comparison

bool CKV_BString::operator==(const CKV_BStringView& view) const {
    return AsView() == view;
}

bool CKV_BString::operator==(const CKV_BString& other) const {
    // Strings that share a block are equal without looking at the bytes.
    return m_pData == other.m_pData || AsView() == other.AsView();
}

bool CKV_BString::EqualNoCase(const CKV_BStringView& view) const {
    int length = GetLength();
    if (length != view.GetLength()) {
        return false;
    }
    const char* a = CStr();
    const char* b = view.GetCStr();
    for (int i = 0; i < length; i++) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Orders by unsigned byte value, and a prefix sorts first: "ab" comes before "abc". memcmp may
// return any magnitude, so the result is reduced to -1, 0 or 1.
int CKV_BString::Compare(const CKV_BStringView& view) const {
    int length = GetLength();
    int common = length < view.GetLength() ? length : view.GetLength();
    int order = common > 0 ? std::memcmp(GetPtr(), view.GetPtr(), common) : 0;
    if (order != 0) {
        return order < 0 ? -1 : 1;
    }
    return length < view.GetLength() ? -1 : length > view.GetLength() ? 1 : 0;
}

// ---- modification

void CKV_BString::Empty() {
    Text::Adopt(m_pData, nullptr);
}

// Returns the resulting length; getting the old length back means nothing was inserted. An index
// below 0 inserts at the front, one past the end appends.
int CKV_BString::InsertChar(int index, char ch) {
    int length = GetLength();
    if (!FitsLength(static_cast<int64_t>(length) + 1)) {
        return length;
    }
    index = index < 0 ? 0 : index > length ? length : index;
    // Writing in place needs a block that no other string uses and that has room for one more
    // byte.
    if (!m_pData || m_pData->m_nRefs > 1 || m_pData->m_nAllocLength < length + 1) {
        CKV_BStringData* data = Text::New(length + 1, length);
        if (!data) {
            return length;
        }
        std::memcpy(data->m_String, CStr(), length);
        Text::Adopt(m_pData, data);
    }
    char* text = m_pData->m_String;
    // The extra byte is the terminating zero. Inserting at 1 in "abc" moves three bytes, "bc" and
    // the terminator, up by one.
    std::memmove(text + index + 1, text + index, length - index + 1);
    text[index] = ch;
    m_pData->m_nDataLength = length + 1;
    return length + 1;
}

// Returns how many characters were removed: taking 'a' from "banana" leaves "bnn" and returns 3.
// It also returns 0 when a shared block could not be copied.
int CKV_BString::RemoveChar(char ch) {
    if (!m_pData || !Text::Unshare(m_pData)) {
        return 0;
    }
    char* text = m_pData->m_String;
    int length = m_pData->m_nDataLength;
    int kept = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] != ch) {
            // kept never runs ahead of i, so compacting within the same block overwrites no
            // character still to be read.
            text[kept++] = text[i];
        }
    }
    text[kept] = 0;
    m_pData->m_nDataLength = kept;
    // Drop the block, so that an empty result is a null pointer again.
    if (kept == 0) {
        Empty();
    }
    return length - kept;
}

// Counts the matches first, then builds the result in one block of exact size. Matches do not
// overlap ("aa" occurs once in "aaa"), and inserted text is not searched again. Returns the number
// replaced, or 0 with the string unchanged if nothing matched, the result would be too long or
// allocation failed.
int CKV_BString::ReplaceAll(const CKV_BStringView& old, const CKV_BStringView& replacement) {
    int length = GetLength();
    int oldLength = old.GetLength();
    if (length == 0 || oldLength == 0) {
        return 0;
    }
    const uint8_t* text = GetPtr();
    const uint8_t* end = text + length;
    int count = 0;
    for (const uint8_t* p = text; (p = Str_FindBytes(p, static_cast<int>(end - p), old.GetPtr(), oldLength));
         p += oldLength) {
        count++;
    }
    if (count == 0) {
        return 0;
    }
    // Replacing "-" by "--" in "a-b-c" gives 5 + 1 * 2 = 7. The product is taken in 64 bits
    // because many matches with a long replacement can exceed an int.
    int64_t newLength = length + static_cast<int64_t>(replacement.GetLength() - oldLength) * count;
    if (!FitsLength(newLength)) {
        return 0;
    }
    if (newLength == 0) {
        Empty();
        return count;
    }
    CKV_BStringData* data = Text::New(static_cast<int>(newLength), static_cast<int>(newLength));
    if (!data) {
        return 0;
    }
    char* out = data->m_String;
    const uint8_t* p = text;
    for (int i = 0; i < count; i++) {
        // Cannot be null here: the loop runs exactly count times over the same unchanged text the
        // first pass searched.
        const uint8_t* match = Str_FindBytes(p, static_cast<int>(end - p), old.GetPtr(), oldLength);
        std::memcpy(out, p, match - p);
        out += match - p;
        if (replacement.GetLength() > 0) {
            std::memcpy(out, replacement.GetPtr(), replacement.GetLength());
        }
        out += replacement.GetLength();
        p = match + oldLength;
    }
    std::memcpy(out, p, end - p);
    // Done last because text, and possibly both views, point into the old block.
    Text::Adopt(m_pData, data);
    return count;
}

void CKV_BString::LowerCase() {
    // Other strings sharing the block must keep their case. If no private copy can be made, the
    // text stays as it is.
    if (!m_pData || !Text::Unshare(m_pData)) {
        return;
    }
    for (char* p = m_pData->m_String; *p; p++) {
        *p = FoldAscii(*p);
    }
}

// ---- search

int CKV_BString::FindChar(char ch, int start) const {
    int length = GetLength();
    if (start < 0) {
        start = 0;
    }
    if (start >= length) {
        return -1;
    }
    // The result counts from the beginning of the string, not from start.
    const char* found = std::strchr(CStr() + start, ch);
    return found ? static_cast<int>(found - CStr()) : -1;
}

int CKV_BString::FindSubstring(const CKV_BStringView& needle, int start) const {
    int length = GetLength();
    if (start < 0) {
        start = 0;
    }
    if (length == 0 || start > length || needle.IsEmpty()) {
        return -1;
    }
    const uint8_t* found = Str_FindBytes(GetPtr() + start, length - start, needle.GetPtr(), needle.GetLength());
    return found ? static_cast<int>(found - GetPtr()) : -1;
}

// An empty needle matches nothing, although string_view would report it at 0. A needle longer than
// the remaining bytes also gives nullptr, which ends the counting loop in ReplaceAll.
const uint8_t* Str_FindBytes(const uint8_t* data, int length, const uint8_t* needle, int needleLength) {
    if (needleLength <= 0 || needleLength > length) {
        return nullptr;
    }
    std::string_view haystack(reinterpret_cast<const char*>(data), length);
    size_t at = haystack.find(std::string_view(reinterpret_cast<const char*>(needle), needleLength));
    return at == std::string_view::npos ? nullptr : data + at;
}

// ---- extraction

// [first, first + count) of this string, within bounds; the whole string is shared.
CKV_BString CKV_BString::MakeSubstring(int first, int count) const {
    if (first == 0 && count == GetLength()) {
        return *this;
    }
    // Head and Tail can pass a negative count, which yields an empty string.
    if (count <= 0) {
        return CKV_BString();
    }
    return CKV_BString(CStr() + first, count);
}

// A negative first is moved to 0 without shortening count: (-2, 3) on "abcdef" gives "abc".
CKV_BString CKV_BString::Substring(int first, int count) const {
    int length = GetLength();
    first = first < 0 ? 0 : first;
    count = count < 0 ? 0 : count;
    if (first > length) {
        return CKV_BString();
    }
    // Compared this way round because first + count could overflow for a very large count.
    if (count > length - first) {
        count = length - first;
    }
    return MakeSubstring(first, count);
}

CKV_BString CKV_BString::SubstringFrom(int first) const {
    return Substring(first, GetLength() - (first < 0 ? 0 : first));
}

CKV_BString CKV_BString::Head(int count) const {
    int length = GetLength();
    return MakeSubstring(0, count >= length ? length : count);
}

CKV_BString CKV_BString::Tail(int count) const {
    int length = GetLength();
    count = count >= length ? length : count;
    // Tail(2) of "abcde" starts at 3 and gives "de".
    return MakeSubstring(length - (count < 0 ? 0 : count), count);
}

// ---- direct buffer access

char* CKV_BString::WritableBuffer(int minLength) {
    return Text::WritableBuffer(m_pData, minLength);
}

void CKV_BString::CommitBuffer(int nNewLength) {
    Text::CommitBuffer(m_pData, nNewLength);
}

// ---- formatting and conversion

void CKV_BString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CKV_BString::FormatV(const char* format, va_list args) {
    CKV_BStringData* data = nullptr;
    int length = 0;
    // The result goes into a separate block, so arguments may point at this string's current text;
    // that text is replaced only once formatting has succeeded.
    KV_FormatStatus status = KV_FormatV<char>(format ? format : "", args, Text::ReserveFormatted, &data, &length);
    if (status == KV_FORMAT_OK) {
        Text::AdoptFormatted(m_pData, data, length);
        return;
    }
    Text::Release(data);
    // After a failure the string takes the status text if there is one, and otherwise keeps its
    // old value.
    if (const char* text = KV_FormatStatusText(status)) {
        *this = text;
    }
}

CKV_BString CKV_BString::FromInt(int value, uint32_t flags) {
    char text[32];
    return CKV_BString(text, Str_IntToText(text, value, flags));
}

CKV_BString CKV_BString::FromFloat(float value) {
    char text[16];
    return CKV_BString(text, Str_FloatToText(text, value));
}

// Writes no terminator and returns the length, at most 11 characters: a sign and ten digits.
// Without KV_INT_SIGNED a negative value is written as its unsigned pattern, so -1 gives
// 4294967295, or ffffffff in hex.
int Str_IntToText(char* out, int value, uint32_t flags) {
    const char* digits = (flags & KV_INT_UPPERCASE) ? "0123456789ABCDEF" : "0123456789abcdef";
    uint32_t base = (flags & KV_INT_HEX) ? 16 : 10;
    bool negative = (flags & KV_INT_SIGNED) && value < 0;
    // Negating as unsigned also works for INT_MIN, whose magnitude does not fit an int.
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char scratch[32];
    int count = 0;
    // Digits come out lowest first, 305 as 5, 0, 3, and are reversed below. The loop body runs
    // once even for 0.
    do {
        scratch[count++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    int written = 0;
    if (negative) {
        out[written++] = '-';
    }
    while (count > 0) {
        out[written++] = scratch[--count];
    }
    return written;
}

// Writes plain decimals without exponent or terminator and returns the length.
int Str_FloatToText(char* out, float value) {
    if (value == 0) {
        out[0] = '0';
        return 1;
    }
    float magnitude = value < 0 ? -value : value;
    int scale = 1;
    int scaled = KV_RoundToInt(magnitude);
    // Scale by tens until the rounded number has six digits or six decimals are used: 12.5 stops
    // at scale 10000 with 125000.
    while (scaled < 100000 && scale != 1000000) {
        scale *= 10;
        scaled = KV_RoundToInt(static_cast<float>(scale) * magnitude);
    }
    // Too small for six decimals; written as 0 without a sign.
    if (scaled == 0) {
        out[0] = '0';
        return 1;
    }
    int written = 0;
    if (value < 0) {
        out[written++] = '-';
    }
    written += Str_IntToText(out + written, scaled / scale, 0);
    int remainder = scaled % scale;
    if (remainder != 0) {
        out[written++] = '.';
        // Writes decimals until nothing remains, which keeps leading zeros and drops trailing
        // ones. For 12.5 the remainder 2500 gives 2, then 5; for 0.05 it gives 0, then 5.
        for (int divisor = scale / 10; remainder != 0; divisor /= 10) {
            out[written++] = static_cast<char>('0' + remainder / divisor);
            remainder %= divisor;
        }
    }
    return written;
}
