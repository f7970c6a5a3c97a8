/*
 * Implements block streams over files and memory. Reads name an offset and either deliver the
 * whole block or fail; writes carry no offset and go on at the end. File sizes and memory sizes
 * are held within INT_MAX. Release deletes the object, so these streams must be created with new
 * and not be used afterwards.
 */
#include "kvcodec/codec_streams.h"

#include "kvcrt/kv_basic_bstring.h"
#include "kvplatform/kv_stdio.h"

#include <climits>
#include <cstring>

namespace {

// A block lies wholly inside `available` bytes.
bool IsWholeBlock(uint32_t offset, uint32_t size, uint64_t available) {
    // The sum is 64-bit: offset 4294967290 plus size 10 would wrap to 4 in 32 bits and pass. An
    // empty block at the very end is refused, since offset must be below available.
    return offset < available && uint64_t{offset} + size <= available;
}

// The wide open first; when it fails, the path through the default code page as bytes.
FILE* OpenByWidePath(const KV_WChar* path, const char* mode) {
    if (!path) {
        return nullptr;
    }
    if (FILE* file = KV_OpenStdioFile(path, mode)) {
        return file;
    }
    CKV_BString bytes = CKV_BString::FromWideText(path);
    return bytes.IsEmpty() ? nullptr : std::fopen(bytes.CStr(), mode);
}

}  // namespace

// ---- CCodec_FileRead ----------------------------------------------------------------------

CCodec_FileRead::~CCodec_FileRead() {
    if (m_pFile) {
        std::fclose(m_pFile);
    }
}

// Takes ownership of the file, which is closed here if it is refused. The file held before is
// closed only once the new one has passed, so a failed Open leaves the reader as it was.
bool CCodec_FileRead::Adopt(FILE* file) {
    if (!file) {
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    // The limit lets the size fit int32_t and keeps each accepted offset within long, even where
    // long has 32 bits.
    if (size < 0 || size > INT_MAX) {
        std::fclose(file);
        return false;
    }
    if (m_pFile) {
        std::fclose(m_pFile);
    }
    m_pFile = file;
    m_FileSize = static_cast<int32_t>(size);
    return true;
}

bool CCodec_FileRead::Open(const char* path) {
    return path && Adopt(std::fopen(path, "rb"));
}

bool CCodec_FileRead::Open(const KV_WChar* path) {
    return Adopt(OpenByWidePath(path, "rb"));
}

void CCodec_FileRead::Release() {
    delete this;
}

bool CCodec_FileRead::ReadBlock(void* buffer, uint32_t offset, uint32_t size) {
    // A block cut at the end of the file would leave stale bytes in the caller's buffer.
    if (!m_pFile || !IsWholeBlock(offset, size, static_cast<uint64_t>(m_FileSize))) {
        return false;
    }
    // Each read seeks for itself, so blocks can be read in any order.
    return std::fseek(m_pFile, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(buffer, 1, size, m_pFile) == size;
}

// ---- CCodec_FileWrite ---------------------------------------------------------------------

CCodec_FileWrite::~CCodec_FileWrite() {
    if (m_pFile) {
        std::fclose(m_pFile);
    }
}

bool CCodec_FileWrite::Open(const char* path) {
    // A writer opens one file in its life. The check comes before fopen because mode "wb" would
    // already have emptied the target.
    if (m_pFile || !path) {
        return false;
    }
    m_pFile = std::fopen(path, "wb");
    return m_pFile != nullptr;
}

bool CCodec_FileWrite::Open(const KV_WChar* path) {
    if (m_pFile) {
        return false;
    }
    m_pFile = OpenByWidePath(path, "wb");
    return m_pFile != nullptr;
}

void CCodec_FileWrite::Release() {
    delete this;
}

bool CCodec_FileWrite::WriteBlock(const void* data, uint32_t size) {
    return m_pFile && std::fwrite(data, 1, size, m_pFile) == size;
}

// Leaves the position at the end of the file, where the next WriteBlock goes on. Failure gives 0,
// and larger sizes are reported as INT_MAX.
int32_t CCodec_FileWrite::GetSize() {
    if (!m_pFile || std::fseek(m_pFile, 0, SEEK_END) != 0) {
        return 0;
    }
    long size = std::ftell(m_pFile);
    return size < 0 ? 0 : static_cast<int32_t>(size > INT_MAX ? INT_MAX : size);
}

bool CCodec_FileWrite::Flush() {
    return m_pFile && std::fflush(m_pFile) == 0;
}

// ---- CCodec_MemAccess ---------------------------------------------------------------------

CCodec_MemAccess::CCodec_MemAccess(const KV_BYTE* data, uint32_t size) : m_bCallerMemory(1) {
    if (data && size <= INT_MAX) {
        // Never written through: writes to caller memory are refused.
        m_Data.AttachBuffer(const_cast<KV_BYTE*>(data), static_cast<int>(size));
    }
}

CCodec_MemAccess::CCodec_MemAccess(int initial_size, int step) : m_bCallerMemory(0) {
    m_Data.EstimateSize(initial_size, step);
}

CCodec_MemAccess::~CCodec_MemAccess() {
    // Detaching keeps the buffer's destructor from freeing memory that belongs to the caller.
    if (m_bCallerMemory) {
        m_Data.DetachBuffer();
    }
}

void CCodec_MemAccess::Release() {
    delete this;
}

bool CCodec_MemAccess::ReadBlock(void* buffer, uint32_t offset, uint32_t size) {
    if (!IsWholeBlock(offset, size, static_cast<uint64_t>(m_Data.GetSize()))) {
        return false;
    }
    std::memcpy(buffer, m_Data.GetBuffer() + offset, size);
    return true;
}

bool CCodec_MemAccess::WriteBlock(const void* data, uint32_t size) {
    // The size check protects the cast to int in the append.
    if (m_bCallerMemory || size > INT_MAX) {
        return false;
    }
    return m_Data.AppendBlock(data, static_cast<int>(size));
}
