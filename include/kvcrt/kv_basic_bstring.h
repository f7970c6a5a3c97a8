// The core's byte string: a reference-counted, copy-on-write string of 8-bit units
// (ASCII, UTF-8, code-page text or arbitrary bytes, zero bytes included), and its
// non-owning view.
#ifndef KVCRT_KV_BASIC_BSTRING_H
#define KVCRT_KV_BASIC_BSTRING_H

#include "kv_memory.h"

#include <cstdarg>
#include <cstdint>

class CKV_BString;
class CKV_DataBuf;
class CKV_WString;

// Read-only bytes passed by pointer and length; no terminator required.
class CKV_BStringView {
public:
    constexpr CKV_BStringView() : m_Ptr(nullptr), m_Length(0) {}
    constexpr CKV_BStringView(const uint8_t* bytes, int length) : m_Ptr(bytes), m_Length(length) {}
    CKV_BStringView(const char* text, int length)
        : m_Ptr(reinterpret_cast<const uint8_t*>(text)), m_Length(length) {}
    // A zero-terminated text (null is the empty view).
    CKV_BStringView(const char* text);
    CKV_BStringView(const CKV_BString& string);

    const uint8_t* GetPtr() const { return m_Ptr; }
    const char* GetCStr() const { return reinterpret_cast<const char*>(m_Ptr); }
    int GetLength() const { return m_Length; }
    bool IsEmpty() const { return m_Length == 0; }

    // Up to four bytes from offset as a big-endian number, left-aligned; 0 at or past the end.
    uint32_t ReadTag(int offset) const;

    bool operator==(const CKV_BStringView& other) const;

private:
    const uint8_t* m_Ptr;
    int m_Length;
};

// The shared block behind a string: exactly capacity + 13 bytes.
struct CKV_BStringData {
    int32_t m_nRefs;         // owners; a negative count marks a block that is copied, never shared
    int32_t m_nDataLength;   // bytes of text without the terminator
    int32_t m_nAllocLength;  // bytes the block holds without the terminator
    char m_String[1];        // m_nAllocLength + 1 bytes; m_String[m_nDataLength] == 0
};

// Bit flags of CKV_BString::FromInt and Str_IntToText.
constexpr uint32_t KV_INT_SIGNED = 1;
constexpr uint32_t KV_INT_HEX = 2;
constexpr uint32_t KV_INT_UPPERCASE = 4;

// One pointer to a shared block; null is the empty string, so a zero-filled object is a
// valid empty string. Every modification first makes the block private.
// Operations that must allocate leave the string as it was when the allocation fails
// (a string being built stays empty).
class CKV_BString {
public:
    // The longest text a block can hold.
    static constexpr int kMaxLength = INT32_MAX - 13;

    CKV_BString() : m_pData(nullptr) {}
    // length < 0: up to the terminating zero; 0 or a null text gives empty.
    CKV_BString(const char* text, int length = -1);
    // Exactly length bytes, zero bytes kept; length < 1 gives empty.
    CKV_BString(const uint8_t* bytes, int length);
    CKV_BString(const CKV_BStringView& first, const CKV_BStringView& second);
    CKV_BString(const CKV_BStringView& view);
    CKV_BString(const CKV_BString& other);
    CKV_BString(CKV_BString&& other) noexcept : m_pData(other.m_pData) { other.m_pData = nullptr; }
    ~CKV_BString();

    CKV_BString& operator=(const CKV_BString& other);
    CKV_BString& operator=(CKV_BString&& other) noexcept;
    CKV_BString& operator=(const char* text);
    CKV_BString& operator=(const CKV_BStringView& view);
    void SetBytes(const uint8_t* bytes, int length);
    void AssignFromBuffer(const CKV_DataBuf& buffer);

    CKV_BString& operator+=(const CKV_BString& other);
    CKV_BString& operator+=(const char* text);
    CKV_BString& operator+=(char ch);

    bool operator==(const CKV_BStringView& view) const;
    bool operator==(const CKV_BString& other) const;
    bool operator==(const char* text) const { return *this == CKV_BStringView(text); }
    // Equal after folding 'A'..'Z' only.
    bool EqualNoCase(const CKV_BStringView& view) const;
    // -1, 0 or 1 by unsigned bytes, the shorter first when one is a prefix of the other.
    int Compare(const CKV_BStringView& view) const;

    int GetLength() const { return m_pData ? m_pData->m_nDataLength : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    // The zero-terminated text; a static empty text when empty, never null.
    const char* CStr() const { return m_pData ? m_pData->m_String : ""; }
    const uint8_t* GetPtr() const { return reinterpret_cast<const uint8_t*>(CStr()); }
    CKV_BStringView AsView() const { return CKV_BStringView(GetPtr(), GetLength()); }
    uint32_t ReadTag(int offset) const { return AsView().ReadTag(offset); }

    void Empty();
    // Inserts ch at index (clamped to 0..length); returns the new length.
    int InsertChar(int index, char ch);
    // Removes every ch; returns how many.
    int RemoveChar(char ch);
    // Replaces every non-overlapping occurrence, left to right; returns how many.
    int ReplaceAll(const CKV_BStringView& old, const CKV_BStringView& replacement);
    // Folds 'A'..'Z' up to the first zero byte.
    void LowerCase();

    // First ch at or after start as in a zero-terminated text, or -1.
    int FindChar(char ch, int start = 0) const;
    // First occurrence of needle at or after start, or -1.
    int FindSubstring(const CKV_BStringView& needle, int start = 0) const;

    CKV_BString Substring(int first, int count) const;
    CKV_BString SubstringFrom(int first) const;
    CKV_BString Head(int count) const;
    CKV_BString Tail(int count) const;

    // A private text of capacity >= minLength (and the current text), a zero stored after
    // the capacity; null for an empty string asked for 0 bytes or when allocation fails.
    char* WritableBuffer(int minLength);
    // Ends direct writing: newLength < 0 takes the length up to the first zero byte
    // within the capacity; 0 makes the string empty.
    void CommitBuffer(int newLength = -1);

    // printf-style formatting in the core's dialect (kv_basic_format.h).
    void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);

    static CKV_BString FromInt(int value, uint32_t flags);
    // The system's float text: no exponent, at most six decimals, no trailing zeros.
    static CKV_BString FromFloat(float value);
    // Through the default code page map; defined beside it, with the wide string.
    static CKV_BString FromWideText(const KV_WChar* text, int length = -1);
    static CKV_BString FromWString(const CKV_WString& text);

private:
    CKV_BString MakeSubstring(int first, int count) const;

    CKV_BStringData* m_pData;
};

static_assert(sizeof(CKV_BString) == sizeof(void*), "a string is one pointer");
static_assert(sizeof(CKV_BStringData) == 16, "a block is 12 bytes of counts and the text");

inline CKV_BStringView::CKV_BStringView(const CKV_BString& string)
    : m_Ptr(string.IsEmpty() ? nullptr : string.GetPtr()), m_Length(string.GetLength()) {}

CKV_BString operator+(const CKV_BStringView& view, const char* text);

// First match of needle in data, or null; an empty needle or one longer than data gives null.
const uint8_t* Str_FindBytes(const uint8_t* data, int length, const uint8_t* needle, int needleLength);

// Writes value as text (no terminator, at most 31 characters) with the KV_INT_* flags;
// without KV_INT_SIGNED the value is taken as unsigned 32 bits. Returns the count.
int Str_IntToText(char* out, int value, uint32_t flags);

// Writes the float text of CKV_BString::FromFloat (no terminator, at most 15 characters).
int Str_FloatToText(char* out, float value);

#endif
