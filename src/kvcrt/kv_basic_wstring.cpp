/*
 * Implements a wide string whose text sits in a block that several strings can share, along with
 * its searches, edits, number parsing and conversions to and from bytes. A string holds just
 * m_pData, where null stands for the empty text, and leaves block handling to the Text helpers.
 * Edits made in place first call Unshare, so other holders of the block keep their text. Code that
 * fills a string directly calls WritableBuffer, writes, then calls CommitBuffer with the final
 * length. Byte conversions go through the default code page map, while UTF-8 has its own reader
 * and encoder.
 */
#include "kvcrt/kv_basic_wstring.h"

#include "kvcrt/kv_basic_utf.h"
#include "kvplatform/kv_codepage.h"

#include "kvcrt/kv_basic_buffer.h"
#include "kvcrt/kv_basic_format.h"
#include "kv_shared_text.h"

#include <cstring>

namespace {

// Gives CStr() a terminated text to answer when there is no block, so its result is never null.
constexpr KV_WChar kEmptyText[1] = {0};

using Text = KV_SharedText<CKV_WStringData>;
static_assert(Text::kMaxLength == CKV_WString::kMaxLength);

int TextLength(const KV_WChar* text) {
    int length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

}  // namespace

CKV_WStringView::CKV_WStringView(const KV_WChar* text) : m_pText(text), m_nLength(text ? TextLength(text) : 0) {}

// The view borrows the string's units without holding the block, so it must not outlive them.
CKV_WStringView::CKV_WStringView(const CKV_WString& string)
    : m_pText(string.IsEmpty() ? nullptr : string.CStr()), m_nLength(string.GetLength()) {}

// A negative length means text is measured up to its zero. Any other length is taken on trust, so
// that many units must be readable.
CKV_WString::CKV_WString(const KV_WChar* text, int length) {
    if (!text) {
        return;
    }
    if (length < 0) {
        length = TextLength(text);
    }
    if (length > 0) {
        m_pData = Text::NewCopy(text, length);
    }
}

CKV_WString::CKV_WString(KV_WChar unit) : m_pData(Text::NewCopy(&unit, 1)) {}

CKV_WString::CKV_WString(const CKV_WString& other) : m_pData(Text::Share(other.m_pData)) {}

CKV_WString::CKV_WString(const CKV_WStringView& view) {
    if (!view.IsEmpty()) {
        m_pData = Text::NewCopy(view.GetPtr(), view.GetLength());
    }
}

CKV_WString::~CKV_WString() {
    Text::Release(m_pData);
}

void CKV_WString::Empty() {
    Text::Adopt(m_pData, nullptr);
}

const KV_WChar* CKV_WString::CStr() const {
    return m_pData ? m_pData->m_String : kEmptyText;
}

CKV_WString& CKV_WString::operator=(const CKV_WString& other) {
    Text::Assign(m_pData, other.m_pData);
    return *this;
}

CKV_WString& CKV_WString::operator=(CKV_WString&& other) noexcept {
    Text::Move(m_pData, other.m_pData);
    return *this;
}

// Null text becomes an empty view, which ends in Empty().
CKV_WString& CKV_WString::operator=(const KV_WChar* text) {
    return *this = CKV_WStringView(text);
}

CKV_WString& CKV_WString::operator=(const CKV_WStringView& view) {
    if (view.IsEmpty()) {
        Empty();
    } else {
        Text::AssignCopy(m_pData, view.GetPtr(), view.GetLength());
    }
    return *this;
}

CKV_WString& CKV_WString::operator+=(const CKV_WString& other) {
    Text::Append(m_pData, other.CStr(), other.GetLength());
    return *this;
}

CKV_WString& CKV_WString::operator+=(const KV_WChar* text) {
    if (text) {
        Text::Append(m_pData, text, TextLength(text));
    }
    return *this;
}

CKV_WString& CKV_WString::operator+=(KV_WChar unit) {
    Text::Append(m_pData, &unit, 1);
    return *this;
}

// The answer can be null, so callers test it and commit only when they got a buffer.
KV_WChar* CKV_WString::WritableBuffer(int minLength) {
    return Text::WritableBuffer(m_pData, minLength);
}

void CKV_WString::CommitBuffer(int nNewLength) {
    Text::CommitBuffer(m_pData, nNewLength);
}

void CKV_WString::Reserve(int capacity) {
    // Taken before the buffer is opened and committed again afterwards, so that reserving leaves
    // the length as it was.
    int length = GetLength();
    if (WritableBuffer(capacity)) {
        CommitBuffer(length);
    }
}

int CKV_WString::FindChar(KV_WChar unit, int start) const {
    int length = GetLength();
    if (start < 0) {
        start = 0;
    }
    // This also covers a null m_pData: its length is 0 and start is at least 0 by now, so the
    // block is not touched below.
    if (start >= length) {
        return -1;
    }
    // Searched as a zero-terminated text: an embedded zero ends the search.
    for (const KV_WChar* text = m_pData->m_String + start;; ++text) {
        // Compared before the zero test, so a search for unit 0 finds the first zero from start
        // on, which is the terminator when none is embedded.
        if (*text == unit) {
            return static_cast<int>(text - m_pData->m_String);
        }
        if (*text == 0) {
            return -1;
        }
    }
}

// Answers the length after the call, whether or not anything was removed. A count that runs past
// the end is cut: with 5 units, index 3 and count 10, two units go and 3 is returned.
int CKV_WString::RemoveRange(int index, int count) {
    int length = GetLength();
    if (length == 0) {
        return 0;
    }
    if (count <= 0 || index >= length) {
        return length;
    }
    // Count is not reduced along with the index: index -2 with count 3 removes the first three
    // units.
    if (index < 0) {
        index = 0;
    }
    if (count > length - index) {
        count = length - index;
    }
    if (!Text::Unshare(m_pData)) {
        return length;
    }
    int newLength = length - count;
    if (newLength == 0) {
        Empty();
        return 0;
    }
    // The extra unit is the terminator. For "abcdef" with index 1 and count 2, four units move
    // down to index 1: d, e, f and the zero.
    Text::CopyUnits(m_pData->m_String + index, m_pData->m_String + index + count, length - index - count + 1);
    m_pData->m_nDataLength = newLength;
    return newLength;
}

void CKV_WString::TrimRight(const KV_WChar* lpszTargetList) {
    KV_ASSERT(lpszTargetList != NULL);
    if (!m_pData || lpszTargetList[0] == 0 || !Text::Unshare(m_pData)) {
        return;
    }
    auto inSet = [lpszTargetList](KV_WChar unit) {
        for (const KV_WChar* target = lpszTargetList; *target; ++target) {
            if (*target == unit) {
                return true;
            }
        }
        // Zeros are trimmed whatever the list holds, so embedded zeros at the end go as well.
        return unit == 0;
    };
    int length = m_pData->m_nDataLength;
    while (length > 0 && inSet(m_pData->m_String[length - 1])) {
        --length;
    }
    // When nothing is left the block is dropped, which returns the string to its null form.
    if (length == 0) {
        Empty();
        return;
    }
    m_pData->m_nDataLength = length;
    m_pData->m_String[length] = 0;
}

// Reads an optional '-' and then digits up to the first other unit: "-12ab" gives -12, while "+5"
// gives 0 because '+' is not accepted.
int CKV_WString::GetInteger() const {
    const KV_WChar* text = CStr();
    const KV_WChar* end = text + GetLength();
    bool negative = text < end && *text == '-';
    if (negative) {
        ++text;
    }
    // Accumulated in unsigned arithmetic: overflow wraps in 32 bits.
    uint32_t value = 0;
    for (; text < end && *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint32_t>(*text - '0');
    }
    // Negated while unsigned, so "-2147483648" passes through 2147483648 without signed overflow.
    return static_cast<int>(negative ? 0u - value : value);
}

float CKV_WString::GetFloat() const {
    const KV_WChar* text = CStr();
    const KV_WChar* end = text + GetLength();
    if (text == end) {
        return 0;
    }
    bool negative = *text == '-';
    if (*text == '+' || *text == '-') {
        ++text;
    }
    // Every unit before the point counts as a digit, unchecked, wrapping in 32 bits.
    uint32_t integer = 0;
    for (; text < end && *text != '.'; ++text) {
        // Because nothing is checked, "a" (97) reads as 49.
        integer = integer * 10 + static_cast<uint32_t>(*text - 48);
    }
    float fraction = 0;
    if (text < end) {
        float weight = 0.1f;
        for (++text; text < end; ++text) {
            // Units after the point are unchecked too, so a second '.' (46) adds -2 times its
            // weight.
            fraction += static_cast<float>(*text - 48) * weight;
            weight *= 0.1f;
        }
    }
    // Through int, a large integer part turns negative: "3000000000" gives about -1294967296.
    float value = static_cast<float>(static_cast<int>(integer)) + fraction;
    return negative ? -value : value;
}

void CKV_WString::Format(const KV_WChar* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// The result is built in a separate block and adopted only on success, so arguments may point into
// this string's own text. On failure the string takes the status text if there is one, and
// otherwise keeps what it had.
void CKV_WString::FormatV(const KV_WChar* format, va_list args) {
    CKV_WStringData* block = nullptr;
    int length = 0;
    KV_FormatStatus status =
        KV_FormatV<KV_WChar>(format ? format : kEmptyText, args, Text::ReserveFormatted, &block, &length);
    if (status == KV_FORMAT_OK) {
        Text::AdoptFormatted(m_pData, block, length);
        return;
    }
    Text::Release(block);
    if (const char* text = KV_FormatStatusText(status)) {
        *this = FromByteText(text);
    }
}

CKV_WString CKV_WString::FromByteText(const char* text, int length) {
    CKV_WString result;
    if (text) {
        const CKV_CodePageMap* map = CKV_CodePageMap::GetDefault();
        map->ToWide(result, map, CKV_BStringView(text, length < 0 ? static_cast<int>(std::strlen(text)) : length));
    }
    return result;
}

// Bytes are fed one at a time and a character is added only with its last continuation byte, so a
// sequence cut off by the end adds nothing: E2 82 alone gives an empty string.
CKV_WString CKV_WString::FromUTF8(const char* bytes, int length) {
    CKV_UTF8Reader reader;
    if (bytes) {
        if (length < 0) {
            length = static_cast<int>(std::strlen(bytes));
        }
        for (int i = 0; i < length; ++i) {
            reader.InputByte(static_cast<uint8_t>(bytes[i]));
        }
    }
    return reader.GetResult();
}

CKV_BString CKV_WString::ToUTF8() const {
    return UTF8_EncodeWString(*this);
}

// The default map converts with the system ANSI code page.
namespace {

void AnsiToWide(CKV_WString& result, const CKV_CodePageMap*, const CKV_BStringView& source) {
    CKV_WString wide;
    const char* bytes = reinterpret_cast<const char*>(source.GetPtr());
    // The first call has no buffer and only measures; the second converts into a buffer of that
    // size.
    int size = source.IsEmpty() ? 0 : KV_MultiByteToWideChar(KV_CP_ACP, bytes, source.GetLength(), nullptr, 0);
    KV_WChar* buffer = size > 0 ? wide.WritableBuffer(size) : nullptr;
    if (buffer) {
        wide.CommitBuffer(KV_MultiByteToWideChar(KV_CP_ACP, bytes, source.GetLength(), buffer, size));
    }
    // Assigned on every path, so an empty source or a failed conversion clears result instead of
    // leaving old text.
    result = wide;
}

void WideToAnsi(CKV_BString& result, const CKV_CodePageMap*, const CKV_WStringView& source) {
    CKV_BString bytes;
    int size = source.IsEmpty() ? 0 : KV_WideCharToMultiByte(KV_CP_ACP, source.GetPtr(), source.GetLength(), nullptr, 0);
    char* buffer = size > 0 ? bytes.WritableBuffer(size) : nullptr;
    if (buffer) {
        bytes.CommitBuffer(KV_WideCharToMultiByte(KV_CP_ACP, source.GetPtr(), source.GetLength(), buffer, size));
    }
    result = bytes;
}

const CKV_CodePageMap g_defaultCodePageMap = {AnsiToWide, WideToAnsi};

}  // namespace

// The map has static storage, so callers must not free it.
const CKV_CodePageMap* CKV_CodePageMap::GetDefault() {
    return &g_defaultCodePageMap;
}

CKV_BString CKV_BString::FromWideText(const KV_WChar* text, int length) {
    CKV_BString result;
    if (text) {
        const CKV_CodePageMap* map = CKV_CodePageMap::GetDefault();
        map->ToBytes(result, map, length < 0 ? CKV_WStringView(text) : CKV_WStringView(text, length));
    }
    return result;
}

// Passes the length explicitly, so an embedded zero does not end the text early.
CKV_BString CKV_BString::FromWString(const CKV_WString& text) {
    return FromWideText(text.CStr(), text.GetLength());
}

CKV_WideTextBuilder& CKV_WideTextBuilder::AppendWideString(const CKV_WString& text) {
    return AppendUnits(text.CStr(), text.GetLength());
}

// After a failed append the answer is an empty string, not a shortened text.
CKV_WString CKV_WideTextBuilder::GetResult() const {
    return m_bFailed ? CKV_WString() : CKV_WString(GetUnits(), GetLength());
}
