// The core's UTF-16 string: one pointer to a shared, reference-counted block, copied on
// write, with the same sharing rules as the byte string.
#ifndef KVCRT_KV_BASIC_WSTRING_H
#define KVCRT_KV_BASIC_WSTRING_H

#include "kv_basic_bstring.h"
#include "kv_memory.h"
#include "kv_system.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class CKV_WString;

// Non-owning wide text: pointer and length in units; no terminator required.
class CKV_WStringView {
public:
    constexpr CKV_WStringView() = default;
    constexpr CKV_WStringView(const KV_WChar* text, int length) : m_pText(text), m_nLength(length) {}
    // A zero-terminated text, up to its terminator; null is empty.
    CKV_WStringView(const KV_WChar* text);  // NOLINT: implicit, as for text arguments
    CKV_WStringView(const CKV_WString& string);  // NOLINT

    constexpr const KV_WChar* GetPtr() const { return m_pText; }
    constexpr int GetLength() const { return m_nLength; }
    constexpr bool IsEmpty() const { return m_nLength == 0; }

private:
    const KV_WChar* m_pText = nullptr;
    int m_nLength = 0;
};

// One allocation: owner count, length, capacity and the text of capacity + 1 units
// (2 × capacity + 14 bytes). A negative owner count marks a block that is copied, never shared.
struct CKV_WStringData {
    int m_nRefs;
    int m_nDataLength;
    int m_nAllocLength;
    KV_WChar m_String[1];
};

// One pointer to a shared block; null is the empty string. Every modification first makes
// the block private. Operations that must allocate leave the string as it was when the
// allocation fails (a string being built stays empty).
class CKV_WString {
public:
    // The longest text a block can hold: 2 × capacity + 14 bytes stay within 2147483647.
    static constexpr int kMaxLength = (INT32_MAX - 14) / 2;

    CKV_WString() = default;
    // length < 0 takes the text up to its terminator; a null text or length 0 gives empty.
    CKV_WString(const KV_WChar* text, int length = -1);  // NOLINT
    explicit CKV_WString(KV_WChar unit);
    CKV_WString(const CKV_WString& other);
    CKV_WString(CKV_WString&& other) noexcept : m_pData(other.m_pData) { other.m_pData = nullptr; }
    explicit CKV_WString(const CKV_WStringView& view);
    ~CKV_WString();

    CKV_WString& operator=(const CKV_WString& other);
    CKV_WString& operator=(CKV_WString&& other) noexcept;
    CKV_WString& operator=(const KV_WChar* text);
    CKV_WString& operator=(const CKV_WStringView& view);

    CKV_WString& operator+=(const CKV_WString& other);
    CKV_WString& operator+=(const KV_WChar* text);
    CKV_WString& operator+=(KV_WChar unit);

    int GetLength() const { return m_pData ? m_pData->m_nDataLength : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    // The zero-terminated text; a static empty text when the string is empty.
    const KV_WChar* CStr() const;

    // An unshared block of at least minLength units holding the current text; null for an empty
    // string asked for 0 units, or when memory runs out (the string is then unchanged).
    KV_WChar* WritableBuffer(int minLength);
    // Sets the length after writing through WritableBuffer; -1 takes the text up to its first
    // zero unit (within the capacity). 0 empties the string.
    void CommitBuffer(int newLength = -1);
    // A non-empty string ends with an unshared block of at least this capacity, text unchanged.
    void Reserve(int capacity);

    void Empty();
    int FindChar(KV_WChar unit, int start = 0) const;
    // Removes count units from index (clamped to the text); answers the new length.
    int RemoveRange(int index, int count = 1);
    // Cuts off the longest tail whose units all occur in the zero-terminated set.
    void TrimRight(const KV_WChar* targets);

    // Decimal integer with an optional '-', wrapping in 32 bits.
    int GetInteger() const;
    // Decimal number with an optional sign and fraction, no exponent.
    float GetFloat() const;

    // printf-style formatting into this string: 's' takes wide text, 'S' narrow text.
    void Format(const KV_WChar* format, ...);
    void FormatV(const KV_WChar* format, va_list args);

    // Byte text in the system code page, decoded; length -1 takes it up to its terminator.
    static CKV_WString FromByteText(const char* text, int length = -1);
    // UTF-8 bytes, decoded tolerantly; length -1 takes them up to the terminator.
    static CKV_WString FromUTF8(const char* bytes, int length = -1);
    CKV_BString ToUTF8() const;

private:
    CKV_WStringData* m_pData = nullptr;
};

static_assert(sizeof(CKV_WString) == sizeof(void*));
static_assert(offsetof(CKV_WStringData, m_String) == 12);

// Conversions between byte text of a code page and wide text, as a record of two functions
// that each receive the map itself. The default map converts with the system ANSI code page;
// a conversion the platform refuses gives an empty result.
struct CKV_CodePageMap {
    void (*ToWide)(CKV_WString& result, const CKV_CodePageMap* map, const CKV_BStringView& source);
    void (*ToBytes)(CKV_BString& result, const CKV_CodePageMap* map, const CKV_WStringView& source);

    static const CKV_CodePageMap* GetDefault();
};

#endif
