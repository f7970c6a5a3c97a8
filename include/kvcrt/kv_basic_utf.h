// UTF-8 to and from UTF-16. The reader is tolerant: overlong forms, encoded surrogates and the
// old five- and six-byte forms are decoded as they stand, so that texts stored by earlier
// writers read back unchanged.
#ifndef KVCRT_KV_BASIC_UTF_H
#define KVCRT_KV_BASIC_UTF_H

#include "kv_basic_buffer.h"
#include "kv_basic_bstring.h"
#include "kv_basic_wstring.h"

#include <cstdint>

// Decodes UTF-8 fed one byte at a time into UTF-16 units.
class CKV_UTF8Reader {
public:
    // A lead byte drops any unfinished sequence; a stray continuation byte is ignored, and so
    // are the bytes 0xFE and 0xFF.
    void InputByte(uint8_t byte);
    // Code points from 0x10000 become a surrogate pair; above 0x10FFFF nothing is appended.
    void AppendCodePoint(uint32_t codePoint);
    // The text; empty when memory ran out.
    CKV_WString GetResult() const;
    // No pending bytes and no text.
    void Clear();

private:
    int m_nPending = 0;  // continuation bytes still expected
    uint32_t m_nCodePoint = 0;
    CKV_WideTextBuilder m_Buffer;
};

// Encodes UTF-16 units fed one at a time as UTF-8. A high surrogate waits for its low one; an
// unpaired high surrogate is dropped together with the unit after it, and a lone low
// surrogate is written in the three-byte form.
class CKV_UTF8Writer {
public:
    void InputUnit(KV_WChar unit);
    // The same for count units in one pass.
    void InputUnits(const KV_WChar* units, int count);
    const CKV_DataBuf& GetBuffer() const { return m_Buffer; }
    // True once the buffer could not grow: the bytes so far are incomplete.
    bool HasFailed() const { return m_bFailed; }
    // The bytes; empty when the buffer could not grow.
    CKV_BString GetResult() const { return m_bFailed ? CKV_BString() : m_Buffer.ToByteString(); }

private:
    CKV_DataBuf m_Buffer;
    uint32_t m_nPendingHigh = 0;
    bool m_bFailed = false;
};

// The UTF-8 form of wide text, empty when memory runs out; length < 0 takes it up to its
// terminator.
CKV_BString UTF8_EncodeWide(const KV_WChar* pwsStr, int length);
CKV_BString UTF8_EncodeWString(const CKV_WString& string);

#endif
