/*
 * A growable byte buffer, text builders on top of it, and a reader that takes bit fields from
 * bytes it does not copy. m_DataSize counts the bytes in use and m_AllocSize the capacity;
 * additions pass through ExpandBuffer, which rounds the capacity up so that not each one
 * reallocates. The builders note a failure in m_bFailed and carry on, so calls can be chained and
 * the flag tested at the end.
 */
#include "kvcrt/kv_basic_buffer.h"

#include <climits>
#include <cstring>

// ---- data buffer

CKV_DataBuf::~CKV_DataBuf() {
    Mem_Free(m_pBuffer, 0);
}

namespace {

// Moves the buffer to a block of `capacity` bytes; false (nothing changed) when that fails.
bool ResizeBlock(CKV_DataBuf& buffer, int capacity) {
    void* block = buffer.m_pBuffer ? Mem_ReallocateArray(buffer.m_pBuffer, capacity, 1, 0)
                                   : Mem_AllocateArray(capacity, 1, 0);
    if (!block) {
        return false;
    }
    buffer.m_pBuffer = static_cast<uint8_t*>(block);
    buffer.m_AllocSize = capacity;
    return true;
}

// Bytes to add that lie in the buffer itself move when it grows: such bytes are copied first.
class SourceBytes {
public:
    SourceBytes(const CKV_DataBuf& buffer, const void* data, int size)
        : m_data(data), m_copy(nullptr), m_failed(false) {
        auto* bytes = static_cast<const uint8_t*>(data);
        if (bytes && size > 0 && buffer.m_pBuffer && bytes >= buffer.m_pBuffer &&
            bytes < buffer.m_pBuffer + buffer.m_AllocSize) {
            m_copy = Mem_AllocateArray(size, 1, 0);
            if (m_copy) {
                std::memcpy(m_copy, data, size);
            }
            m_data = m_copy;
            // A null source with this flag set differs from a caller passing null data, which is
            // allowed.
            m_failed = !m_copy;
        }
    }
    ~SourceBytes() { Mem_Free(m_copy, 0); }
    SourceBytes(const SourceBytes&) = delete;
    SourceBytes& operator=(const SourceBytes&) = delete;

    // The bytes had to be copied and could not be.
    bool Failed() const { return m_failed; }
    const void* Get() const { return m_data; }

private:
    const void* m_data;
    void* m_copy;
    bool m_failed;
};

}  // namespace

bool CKV_DataBuf::ExpandBuffer(int extra) {
    int64_t needed = static_cast<int64_t>(m_DataSize) + extra;
    if (extra < 0 || needed > INT_MAX) {
        return false;
    }
    if (m_AllocSize >= needed) {
        return true;
    }
    // Without a set step, grow by a quarter of the capacity, but at least 128. A full buffer of
    // 1000 bytes that needs 10 more rounds 1010 up to a multiple of 250, so 1250.
    int64_t step = m_AllocStep > 0 ? m_AllocStep : m_AllocSize / 4 < 128 ? 128 : m_AllocSize / 4;
    int64_t capacity = (needed + step - 1) / step * step;
    return ResizeBlock(*this, static_cast<int>(capacity > INT_MAX ? needed : capacity));
}

// Sets the growth step even when the buffer is already large enough; it does not shrink the
// buffer.
bool CKV_DataBuf::EstimateSize(int size, int step) {
    m_AllocStep = step;
    return m_AllocSize >= size || ResizeBlock(*this, size);
}

// Null data with a positive size lengthens the buffer and leaves the new bytes unset.
bool CKV_DataBuf::AppendBlock(const void* data, int size) {
    SourceBytes source(*this, data, size);
    if (source.Failed() || !ExpandBuffer(size)) {
        return false;
    }
    if (data && size > 0) {
        std::memcpy(m_pBuffer + m_DataSize, source.Get(), size);
    }
    m_DataSize += size;
    return true;
}

bool CKV_DataBuf::InsertBlock(int position, const void* data, int size) {
    if (position < 0 || position > m_DataSize) {
        return false;
    }
    // Needed even when there is room, because the shift below would move source bytes lying in the
    // buffer.
    SourceBytes source(*this, data, size);
    if (source.Failed() || !ExpandBuffer(size)) {
        return false;
    }
    // Zero bytes inserted into an unallocated buffer: there is nothing to shift.
    if (!m_pBuffer) {
        return true;
    }
    std::memmove(m_pBuffer + position + size, m_pBuffer + position, m_DataSize - position);
    if (data) {
        std::memcpy(m_pBuffer + position, source.Get(), size);
    }
    m_DataSize += size;
    return true;
}

CKV_BString CKV_DataBuf::ToByteString() const {
    return CKV_BString(m_pBuffer, m_DataSize);
}

// Takes ownership and frees the old block. The new one is later released with Mem_Free, so it must
// come from the matching allocator.
void CKV_DataBuf::AttachBuffer(uint8_t* buffer, int size) {
    Mem_Free(m_pBuffer, 0);
    m_pBuffer = buffer;
    m_DataSize = m_AllocSize = size;
}

// The caller now owns the block; the buffer is empty and can be used again.
uint8_t* CKV_DataBuf::DetachBuffer() {
    uint8_t* buffer = m_pBuffer;
    m_pBuffer = nullptr;
    m_DataSize = m_AllocSize = 0;
    return buffer;
}

// ---- text builders

CKV_ByteTextBuilder& CKV_ByteTextBuilder::AppendText(const CKV_BStringView& text) {
    if (!AppendBlock(text.GetPtr(), text.GetLength())) {
        m_bFailed = true;
    }
    return *this;
}

CKV_ByteTextBuilder& CKV_ByteTextBuilder::AppendInteger(int value) {
    char text[32];
    return AppendText(CKV_BStringView(text, Str_IntToText(text, value, KV_INT_SIGNED)));
}

CKV_ByteTextBuilder& CKV_ByteTextBuilder::AppendFloat(double value) {
    char text[16];
    // The value is narrowed to float first, so digits beyond that precision are lost.
    return AppendText(CKV_BStringView(text, Str_FloatToText(text, static_cast<float>(value))));
}

CKV_WideTextBuilder& CKV_WideTextBuilder::AppendChar(KV_WChar unit) {
    if (m_AllocSize - m_DataSize < 2 && !ExpandBuffer(2)) {
        m_bFailed = true;
        return *this;
    }
    // Sizes here are in bytes, two per unit; memcpy needs no alignment at the write position.
    std::memcpy(m_pBuffer + m_DataSize, &unit, 2);
    m_DataSize += 2;
    return *this;
}

CKV_WideTextBuilder& CKV_WideTextBuilder::AppendUnits(const KV_WChar* units, int count) {
    // The first test keeps count * 2 within an int.
    if (count > INT_MAX / 2 || (count > 0 && !AppendBlock(units, count * 2))) {
        m_bFailed = true;
    }
    return *this;
}

// ---- bit reader

void CKV_BitReader::Init(const uint8_t* data, uint32_t size) {
    m_pData = data;
    m_BitPos = 0;
    // Beyond 512 MiB the bit count would wrap: read no further than it can count.
    m_TotalBits = size > (UINT32_MAX >> 3) ? (UINT32_MAX & ~7u) : size * 8;
}

void CKV_BitReader::ByteAlign() {
    // Bit 13 moves to 16, while 16 stays.
    uint64_t aligned = (static_cast<uint64_t>(m_BitPos) + 7) & ~uint64_t(7);
    m_BitPos = aligned > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(aligned);
}

uint32_t CKV_BitReader::GetBits(uint32_t n) {
    // Too few bits left gives 0 without advancing, just like a field whose value is 0. Testing n
    // against the total first keeps the subtraction from wrapping.
    if (n == 0 || n > 32 || n > m_TotalBits || m_BitPos > m_TotalBits - n) {
        return 0;
    }
    uint32_t first = m_BitPos >> 3;
    uint32_t skip = m_BitPos & 7;
    uint32_t bytes = (skip + n + 7) >> 3;  // at most 5
    uint64_t window = 0;
    for (uint32_t i = 0; i < bytes; i++) {
        window = window << 8 | m_pData[first + i];
    }
    // Fields are read highest bit first. At bit 6 with n = 5, two bytes are loaded and shifted
    // right by 16 - 6 - 5 = 5; the mask then drops the 6 bits before the field.
    window >>= bytes * 8 - skip - n;
    m_BitPos += n;
    return static_cast<uint32_t>(window & ((uint64_t(1) << n) - 1));
}
