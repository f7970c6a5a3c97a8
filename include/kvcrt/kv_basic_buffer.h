// The growable byte buffer, the text builders on top of it, and the bit reader over memory.
#ifndef KVCRT_KV_BASIC_BUFFER_H
#define KVCRT_KV_BASIC_BUFFER_H

#include "kv_basic_bstring.h"
#include "kv_memory.h"

#include <cstdint>

// A growable byte buffer; it grows by a quarter of its capacity, at least 128 bytes, unless
// the owner sets a step. The fields are read directly by owners.
class CKV_DataBuf : public CKV_Object {
public:
    CKV_DataBuf() : m_AllocStep(0), m_pBuffer(nullptr), m_DataSize(0), m_AllocSize(0) {}
    ~CKV_DataBuf();
    CKV_DataBuf(const CKV_DataBuf&) = delete;
    CKV_DataBuf& operator=(const CKV_DataBuf&) = delete;

    uint8_t* GetBuffer() const { return m_pBuffer; }
    int GetSize() const { return m_DataSize; }

    // Size 0; the buffer and its capacity stay.
    void Clear() { m_DataSize = 0; }
    // Makes room for extra more bytes; false (nothing changed) when that fails.
    bool ExpandBuffer(int extra);
    // Stores the step (0 = automatic) and makes the capacity at least size.
    bool EstimateSize(int size, int step = 0);
    // Appends size bytes (uninitialised when data is null); false when it cannot grow.
    bool AppendBlock(const void* data, int size);
    // Inserts size bytes at position 0..size; false for another position or when it cannot grow.
    bool InsertBlock(int position, const void* data, int size);
    CKV_BString ToByteString() const;

    // Frees the current bytes and takes the block (from the core allocator) as contents.
    void AttachBuffer(uint8_t* buffer, int size);
    // Hands the bytes to the caller, who frees them with Mem_Free; the buffer becomes empty.
    uint8_t* DetachBuffer();

    int m_AllocStep;
    uint8_t* m_pBuffer;
    int m_DataSize;
    int m_AllocSize;
};

static_assert(sizeof(CKV_DataBuf) == 24, "step, pointer, size, capacity");

// Byte text collected in a buffer; each append answers the builder, for chaining. An append
// that cannot grow the buffer leaves the text incomplete: the builder remembers it, and its
// result is then empty.
class CKV_ByteTextBuilder : public CKV_DataBuf {
public:
    CKV_ByteTextBuilder& AppendText(const CKV_BStringView& text);
    // Signed decimal.
    CKV_ByteTextBuilder& AppendInteger(int value);
    // The value as a float, in the text of CKV_BString::FromFloat.
    CKV_ByteTextBuilder& AppendFloat(double value);
    CKV_BStringView AsView() const { return CKV_BStringView(m_pBuffer, m_DataSize); }

    // True once an append failed, until Clear.
    bool HasFailed() const { return m_bFailed; }
    // Marks the text incomplete, for producers whose own step failed.
    void SetFailed() { m_bFailed = true; }
    void Clear() {
        CKV_DataBuf::Clear();
        m_bFailed = false;
    }
    // The text; empty when an append failed.
    CKV_BString GetResult() const { return m_bFailed ? CKV_BString() : ToByteString(); }

private:
    bool m_bFailed = false;
};

// 16-bit text units collected in a buffer (size in bytes = 2 x units). Failed appends are
// remembered as in the byte builder.
class CKV_WideTextBuilder : public CKV_DataBuf {
public:
    CKV_WideTextBuilder& AppendChar(KV_WChar unit);
    CKV_WideTextBuilder& AppendUnits(const KV_WChar* units, int count);
    int GetLength() const { return m_DataSize / 2; }
    const KV_WChar* GetUnits() const { return reinterpret_cast<const KV_WChar*>(m_pBuffer); }
    // Defined with the wide string.
    CKV_WideTextBuilder& AppendWideString(const CKV_WString& text);
    // The text; empty when an append failed.
    CKV_WString GetResult() const;

    bool HasFailed() const { return m_bFailed; }
    void Clear() {
        CKV_DataBuf::Clear();
        m_bFailed = false;
    }

private:
    bool m_bFailed = false;
};

// Reads bits, most significant first, from the caller's bytes. The position may be read and
// advanced directly; reads past the end are refused.
class CKV_BitReader {
public:
    CKV_BitReader() : m_BitPos(0), m_TotalBits(0), m_pData(nullptr) {}

    void Init(const uint8_t* data, uint32_t size);
    void ByteAlign();
    // The next n bits (1 to 32) as an unsigned value; 0 without moving when n is outside
    // 1..32 or fewer than n bits remain.
    uint32_t GetBits(uint32_t n);
    bool IsEOF() const { return m_BitPos >= m_TotalBits; }

    uint32_t m_BitPos;
    uint32_t m_TotalBits;
    const uint8_t* m_pData;
};

#endif
