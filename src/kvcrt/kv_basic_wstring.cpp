#include "kvcrt/kv_basic_wstring.h"

#include "kvcrt/kv_basic_utf.h"
#include "kvplatform/kv_codepage.h"

#include "kvcrt/kv_basic_buffer.h"
#include "kvcrt/kv_basic_format.h"

#include <cstring>

namespace {

constexpr KV_WChar kEmptyText[1] = {0};

int TextLength(const KV_WChar* text) {
    int length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

void CopyUnits(KV_WChar* to, const KV_WChar* from, int count) {
    std::memmove(to, from, static_cast<size_t>(count) * sizeof(KV_WChar));
}

// A block of the given capacity with owner count 1 and the given length (terminated); null
// when the capacity is out of range or memory runs out.
CKV_WStringData* NewBlock(int capacity, int length) {
    if (capacity < 1 || capacity > CKV_WString::kMaxLength) {
        return nullptr;
    }
    auto* block = static_cast<CKV_WStringData*>(Mem_AllocateArray(2 * capacity + 14, 1, 0));
    if (!block) {
        return nullptr;
    }
    block->m_nRefs = 1;
    block->m_nDataLength = length;
    block->m_nAllocLength = capacity;
    block->m_String[length] = 0;
    block->m_String[capacity] = 0;
    return block;
}

// A block holding exactly a copy of the text, or null.
CKV_WStringData* NewCopy(const KV_WChar* text, int length) {
    CKV_WStringData* block = NewBlock(length, length);
    if (block) {
        CopyUnits(block->m_String, text, length);
    }
    return block;
}

void ReleaseBlock(CKV_WStringData* block) {
    if (block && --block->m_nRefs <= 0) {
        Mem_Free(block, 0);
    }
}

}  // namespace

CKV_WStringView::CKV_WStringView(const KV_WChar* text) : m_pText(text), m_nLength(text ? TextLength(text) : 0) {}

CKV_WStringView::CKV_WStringView(const CKV_WString& string)
    : m_pText(string.IsEmpty() ? nullptr : string.CStr()), m_nLength(string.GetLength()) {}

CKV_WString::CKV_WString(const KV_WChar* text, int length) {
    if (!text) {
        return;
    }
    if (length < 0) {
        length = TextLength(text);
    }
    if (length > 0) {
        m_pData = NewCopy(text, length);
    }
}

CKV_WString::CKV_WString(KV_WChar unit) : m_pData(NewCopy(&unit, 1)) {}

CKV_WString::CKV_WString(const CKV_WString& other) {
    if (!other.m_pData) {
        return;
    }
    if (other.m_pData->m_nRefs < 0) {
        m_pData = NewCopy(other.m_pData->m_String, other.m_pData->m_nDataLength);
    } else {
        m_pData = other.m_pData;
        ++m_pData->m_nRefs;
    }
}

CKV_WString::CKV_WString(const CKV_WStringView& view) {
    if (!view.IsEmpty()) {
        m_pData = NewCopy(view.GetPtr(), view.GetLength());
    }
}

CKV_WString::~CKV_WString() {
    Release();
}

void CKV_WString::Release() {
    ReleaseBlock(m_pData);
    m_pData = nullptr;
}

void CKV_WString::Empty() {
    Release();
}

const KV_WChar* CKV_WString::CStr() const {
    return m_pData ? m_pData->m_String : kEmptyText;
}

CKV_WString& CKV_WString::operator=(const CKV_WString& other) {
    if (m_pData == other.m_pData) {
        return *this;
    }
    if ((m_pData && m_pData->m_nRefs < 0) || (other.m_pData && other.m_pData->m_nRefs < 0)) {
        AssignCopy(other.GetLength(), other.CStr());
        return *this;
    }
    Release();
    m_pData = other.m_pData;
    if (m_pData) {
        ++m_pData->m_nRefs;
    }
    return *this;
}

CKV_WString& CKV_WString::operator=(CKV_WString&& other) noexcept {
    if (this != &other) {
        if ((m_pData && m_pData->m_nRefs < 0) || (other.m_pData && other.m_pData->m_nRefs < 0)) {
            return *this = static_cast<const CKV_WString&>(other);
        }
        Release();
        m_pData = other.m_pData;
        other.m_pData = nullptr;
    }
    return *this;
}

CKV_WString& CKV_WString::operator=(const KV_WChar* text) {
    return *this = CKV_WStringView(text);
}

CKV_WString& CKV_WString::operator=(const CKV_WStringView& view) {
    if (view.IsEmpty()) {
        Empty();
    } else {
        AssignCopy(view.GetLength(), view.GetPtr());
    }
    return *this;
}

CKV_WString& CKV_WString::operator+=(const CKV_WString& other) {
    AppendCopy(other.GetLength(), other.CStr());
    return *this;
}

CKV_WString& CKV_WString::operator+=(const KV_WChar* text) {
    if (text) {
        AppendCopy(TextLength(text), text);
    }
    return *this;
}

CKV_WString& CKV_WString::operator+=(KV_WChar unit) {
    AppendCopy(1, &unit);
    return *this;
}

bool CKV_WString::AllocBuffer(int capacity) {
    CKV_WStringData* block = NewBlock(capacity, 0);
    if (!block) {
        return false;
    }
    Release();
    m_pData = block;
    return true;
}

bool CKV_WString::UnshareData() {
    if (!m_pData || m_pData->m_nRefs <= 1) {
        return true;
    }
    CKV_WStringData* copy = NewCopy(m_pData->m_String, m_pData->m_nDataLength);
    if (!copy) {
        return false;
    }
    --m_pData->m_nRefs;
    m_pData = copy;
    return true;
}

bool CKV_WString::PrepareData(int length) {
    if (m_pData && m_pData->m_nRefs <= 1 && m_pData->m_nAllocLength >= length) {
        return true;
    }
    if (length == 0) {
        Release();
        return true;
    }
    return AllocBuffer(length);
}

void CKV_WString::AssignCopy(int length, const KV_WChar* text) {
    if (!PrepareData(length) || !m_pData) {
        return;
    }
    CopyUnits(m_pData->m_String, text, length);
    m_pData->m_nDataLength = length;
    m_pData->m_String[length] = 0;
}

void CKV_WString::AppendCopy(int length, const KV_WChar* text) {
    if (length <= 0 || !text) {
        return;
    }
    int oldLength = GetLength();
    if (static_cast<int64_t>(oldLength) + length > CKV_WString::kMaxLength) {
        return;
    }
    int newLength = oldLength + length;
    if (m_pData && m_pData->m_nRefs <= 1 && m_pData->m_nAllocLength >= newLength) {
        CopyUnits(m_pData->m_String + oldLength, text, length);
        m_pData->m_nDataLength = newLength;
        m_pData->m_String[newLength] = 0;
        return;
    }
    CKV_WStringData* block = NewBlock(newLength, newLength);
    if (!block) {
        return;
    }
    CopyUnits(block->m_String, CStr(), oldLength);
    CopyUnits(block->m_String + oldLength, text, length);
    Release();
    m_pData = block;
}

KV_WChar* CKV_WString::WritableBuffer(int minLength) {
    if (minLength < 0) {
        minLength = 0;
    }
    if (!m_pData) {
        if (minLength == 0 || !AllocBuffer(minLength)) {
            return nullptr;
        }
        return m_pData->m_String;
    }
    if (m_pData->m_nRefs > 1 || m_pData->m_nAllocLength < minLength) {
        int length = m_pData->m_nDataLength;
        CKV_WStringData* block = NewBlock(length > minLength ? length : minLength, length);
        if (!block) {
            return nullptr;
        }
        CopyUnits(block->m_String, m_pData->m_String, length);
        Release();
        m_pData = block;
    }
    m_pData->m_String[m_pData->m_nAllocLength] = 0;
    return m_pData->m_String;
}

void CKV_WString::CommitBuffer(int nNewLength) {
    if (!m_pData || !UnshareData()) {
        return;
    }
    if (nNewLength < 0) {
        nNewLength = 0;
        while (nNewLength < m_pData->m_nAllocLength && m_pData->m_String[nNewLength] != 0) {
            ++nNewLength;
        }
    }
    if (nNewLength == 0) {
        Release();
        return;
    }
    KV_ASSERT(nNewLength <= m_pData->m_nAllocLength);
    m_pData->m_nDataLength = nNewLength;
    m_pData->m_String[nNewLength] = 0;
}

void CKV_WString::Reserve(int capacity) {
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
    if (start >= length) {
        return -1;
    }
    // Searched as a zero-terminated text: an embedded zero ends the search.
    for (const KV_WChar* text = m_pData->m_String + start;; ++text) {
        if (*text == unit) {
            return static_cast<int>(text - m_pData->m_String);
        }
        if (*text == 0) {
            return -1;
        }
    }
}

int CKV_WString::RemoveRange(int index, int count) {
    int length = GetLength();
    if (length == 0) {
        return 0;
    }
    if (count <= 0 || index >= length) {
        return length;
    }
    if (index < 0) {
        index = 0;
    }
    if (count > length - index) {
        count = length - index;
    }
    if (!UnshareData()) {
        return length;
    }
    int newLength = length - count;
    if (newLength == 0) {
        Release();
        return 0;
    }
    CopyUnits(m_pData->m_String + index, m_pData->m_String + index + count, length - index - count + 1);
    m_pData->m_nDataLength = newLength;
    return newLength;
}

void CKV_WString::TrimRight(const KV_WChar* lpszTargetList) {
    KV_ASSERT(lpszTargetList != NULL);
    if (!m_pData || lpszTargetList[0] == 0 || !UnshareData()) {
        return;
    }
    auto inSet = [lpszTargetList](KV_WChar unit) {
        for (const KV_WChar* target = lpszTargetList; *target; ++target) {
            if (*target == unit) {
                return true;
            }
        }
        return unit == 0;
    };
    int length = m_pData->m_nDataLength;
    while (length > 0 && inSet(m_pData->m_String[length - 1])) {
        --length;
    }
    if (length == 0) {
        Release();
        return;
    }
    m_pData->m_nDataLength = length;
    m_pData->m_String[length] = 0;
}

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
        integer = integer * 10 + static_cast<uint32_t>(*text - 48);
    }
    float fraction = 0;
    if (text < end) {
        float weight = 0.1f;
        for (++text; text < end; ++text) {
            fraction += static_cast<float>(*text - 48) * weight;
            weight *= 0.1f;
        }
    }
    float value = static_cast<float>(static_cast<int>(integer)) + fraction;
    return negative ? -value : value;
}

void CKV_WString::Format(const KV_WChar* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CKV_WString::FormatV(const KV_WChar* format, va_list args) {
    // The text goes into a fresh block, so arguments may point into this string.
    CKV_WStringData* block = nullptr;
    auto reserve = [](void* context, int length) -> KV_WChar* {
        auto** result = static_cast<CKV_WStringData**>(context);
        *result = NewBlock(length, 0);
        return *result ? (*result)->m_String : nullptr;
    };
    int length = 0;
    KV_FormatStatus status = KV_FormatV<KV_WChar>(format ? format : kEmptyText, args, reserve, &block, &length);
    if (status == KV_FORMAT_OK) {
        Release();
        if (length == 0) {
            ReleaseBlock(block);
        } else {
            block->m_nDataLength = length;
            m_pData = block;
        }
        return;
    }
    ReleaseBlock(block);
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
    int size = source.IsEmpty() ? 0 : KV_MultiByteToWideChar(KV_CP_ACP, bytes, source.GetLength(), nullptr, 0);
    KV_WChar* buffer = size > 0 ? wide.WritableBuffer(size) : nullptr;
    if (buffer) {
        wide.CommitBuffer(KV_MultiByteToWideChar(KV_CP_ACP, bytes, source.GetLength(), buffer, size));
    }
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

CKV_BString CKV_BString::FromWString(const CKV_WString& text) {
    return FromWideText(text.CStr(), text.GetLength());
}

CKV_WideTextBuilder& CKV_WideTextBuilder::AppendWideString(const CKV_WString& text) {
    return AppendUnits(text.CStr(), text.GetLength());
}

CKV_WString CKV_WideTextBuilder::GetResult() const {
    return m_bFailed ? CKV_WString() : CKV_WString(GetUnits(), GetLength());
}
