// The core's stream interfaces, and the buffered reader over one block of memory.
//
// A stream is destroyed only through its Release operation, never by the holder's delete.
// Classes that implement one of the two-overload interfaces (IKV_FileRead, IKV_FileWrite)
// and override only one ReadBlock or WriteBlock bring the other into scope with a using
// declaration, so that neither overload hides the other.
#ifndef KVCRT_KV_STREAM_H
#define KVCRT_KV_STREAM_H

#include "kv_memory.h"

// Sequential read stream.
class IKV_StreamRead : public CKV_Object {
public:
    virtual void Release() = 0;
    // True when nothing is left to read.
    virtual bool IsEOF() = 0;
    virtual uint32_t GetPosition() = 0;
    // Sequential read: bytes read; streams that do not read sequentially answer 0.
    virtual uint32_t ReadBlock(void* buffer, uint32_t size) = 0;

protected:
    ~IKV_StreamRead() = default;
};

// Random-access read stream.
class IKV_FileRead : public IKV_StreamRead {
public:
    using IKV_StreamRead::ReadBlock;
    virtual uint32_t GetSize() = 0;
    // True only when the whole block [offset, offset + size) was delivered into buffer: an
    // offset at or beyond the size, and a block that runs past the end, give false.
    virtual bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) = 0;

protected:
    ~IKV_FileRead() = default;
};

// Stream read block by block, each block in memory the stream owns.
class IKV_BufferRead : public IKV_StreamRead {
public:
    // Moves to the first block (restart) or to the next one; false when there is none.
    // After a true answer the three getters below describe that block.
    virtual bool ReadNextBlock(bool restart) = 0;
    virtual const uint8_t* GetBlockBuffer() = 0;
    virtual uint32_t GetBlockSize() = 0;
    // Offset of the current block in the whole stream.
    virtual uint32_t GetBlockOffset() = 0;

protected:
    ~IKV_BufferRead() = default;
};

// Sequential write stream.
class IKV_StreamWrite : public CKV_Object {
public:
    virtual void Release() = 0;
    // Appends; true when all bytes were taken.
    virtual bool WriteBlock(const void* data, uint32_t size) = 0;

protected:
    ~IKV_StreamWrite() = default;
};

// Write stream that knows its size and buffers its output.
class IKV_FileWrite : public IKV_StreamWrite {
public:
    using IKV_StreamWrite::WriteBlock;
    // Bytes written so far.
    virtual int32_t GetSize() = 0;
    // Pushes buffered data out; true on success.
    virtual bool Flush() = 0;
    // Write at a given offset; the streams of this system do not support it and answer false.
    virtual bool WriteBlock(const void* data, uint32_t offset, uint32_t size) = 0;

protected:
    ~IKV_FileWrite() = default;
};

// Presents one caller-owned block of memory as a buffered stream of a single block.
class CXML_DataBufAcc final : public IKV_BufferRead {
public:
    CXML_DataBufAcc(const uint8_t* buffer, uint32_t size) : m_pBuffer(buffer), m_dwSize(size) {}

    void Release() override;
    bool IsEOF() override;
    uint32_t GetPosition() override;
    uint32_t ReadBlock(void* buffer, uint32_t size) override;
    bool ReadNextBlock(bool restart) override;
    const uint8_t* GetBlockBuffer() override;
    uint32_t GetBlockSize() override;
    uint32_t GetBlockOffset() override;
    virtual ~CXML_DataBufAcc() = default;

private:
    const uint8_t* m_pBuffer;
    uint32_t m_dwSize;
    uint32_t m_dwCurPos = 0;
};

#endif
