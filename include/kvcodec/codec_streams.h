// The core's stream interfaces over standard I/O files and over memory. Each stream is
// created with new and destroyed through its Release operation.
#ifndef KVCODEC_CODEC_STREAMS_H
#define KVCODEC_CODEC_STREAMS_H

#include "kvcrt/kv_basic_buffer.h"
#include "kvcrt/kv_stream.h"

#include <cstdio>

// Reads a file at random offsets. Files of 2 GiB and more are not opened.
class CCodec_FileRead final : public IKV_FileRead {
public:
    using IKV_FileRead::ReadBlock;

    bool Open(const char* path);
    bool Open(const KV_WChar* path);

    void Release() override;
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_FileSize); }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override;

private:
    ~CCodec_FileRead();
    bool Adopt(FILE* file);

    FILE* m_pFile = nullptr;
    int32_t m_FileSize = 0;
};

// Writes a new file from the start.
class CCodec_FileWrite final : public IKV_FileWrite {
public:
    using IKV_FileWrite::WriteBlock;

    bool Open(const char* path);
    bool Open(const KV_WChar* path);

    void Release() override;
    bool WriteBlock(const void* data, uint32_t size) override;
    int32_t GetSize() override;
    bool Flush() override;
    bool WriteBlock(const void*, uint32_t, uint32_t) override { return false; }

private:
    ~CCodec_FileWrite();

    FILE* m_pFile = nullptr;
};

// The two sides of CCodec_MemAccess, each answering its GetSize through a name of its own:
// the two interfaces declare it with different result types.
class CCodec_MemReadSide : public IKV_FileRead {
public:
    uint32_t GetSize() final { return static_cast<uint32_t>(GetDataSize()); }

protected:
    ~CCodec_MemReadSide() = default;
    virtual int GetDataSize() = 0;
};

class CCodec_MemWriteSide : public IKV_FileWrite {
public:
    int32_t GetSize() final { return GetDataSize(); }

protected:
    ~CCodec_MemWriteSide() = default;
    virtual int GetDataSize() = 0;
};

// Bytes in memory read at random offsets and written by appending. Over the caller's memory
// the bytes stay the caller's and are never written or freed; a growable buffer is freed with
// the stream.
class CCodec_MemAccess final : public CCodec_MemReadSide, public CCodec_MemWriteSide {
public:
    using CCodec_MemReadSide::operator new;
    using CCodec_MemReadSide::operator delete;
    using CCodec_MemReadSide::ReadBlock;
    using CCodec_MemWriteSide::WriteBlock;

    CCodec_MemAccess(const KV_BYTE* data, uint32_t size);
    CCodec_MemAccess(int initial_size, int step);

    const CKV_DataBuf& GetData() const { return m_Data; }
    // Hands the written bytes over (core allocator); the stream is empty afterwards.
    KV_BYTE* DetachData() { return m_Data.DetachBuffer(); }

    void Release() override;
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override;

    bool WriteBlock(const void* data, uint32_t size) override;
    bool Flush() override { return true; }
    bool WriteBlock(const void*, uint32_t, uint32_t) override { return false; }

private:
    ~CCodec_MemAccess();
    int GetDataSize() override { return m_Data.GetSize(); }

    CKV_DataBuf m_Data;
    int m_bCallerMemory;
};

#endif
