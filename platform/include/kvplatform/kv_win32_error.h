// Win32 result codes and their HRESULT form, as the tool reports them, and the mapping of
// Linux errno values onto them.
#ifndef KVPLATFORM_KV_WIN32_ERROR_H
#define KVPLATFORM_KV_WIN32_ERROR_H

#include <cstdint>

using KV_DWORD = uint32_t;
using KV_LONG = int32_t;     // result of the registry calls (a Win32 code)
using KV_HRESULT = int32_t;  // bit 31 set for failures

enum : KV_DWORD {
    KV_ERROR_SUCCESS = 0,
    KV_ERROR_FILE_NOT_FOUND = 2,
    KV_ERROR_PATH_NOT_FOUND = 3,
    KV_ERROR_TOO_MANY_OPEN_FILES = 4,
    KV_ERROR_ACCESS_DENIED = 5,
    KV_ERROR_INVALID_HANDLE = 6,
    KV_ERROR_NOT_ENOUGH_MEMORY = 8,
    KV_ERROR_NOT_SAME_DEVICE = 17,
    KV_ERROR_WRITE_PROTECT = 19,
    KV_ERROR_GEN_FAILURE = 31,
    KV_ERROR_SHARING_VIOLATION = 32,
    KV_ERROR_NOT_SUPPORTED = 50,
    KV_ERROR_FILE_EXISTS = 80,
    KV_ERROR_INVALID_PARAMETER = 87,
    KV_ERROR_DISK_FULL = 112,
    KV_ERROR_INVALID_NAME = 123,
    KV_ERROR_DIR_NOT_EMPTY = 145,
    KV_ERROR_BUSY = 170,
    KV_ERROR_ALREADY_EXISTS = 183,
    KV_ERROR_FILENAME_EXCED_RANGE = 206,
    KV_ERROR_FILE_TOO_LARGE = 223,
    KV_ERROR_MORE_DATA = 234,
    KV_ERROR_NO_MORE_ITEMS = 259,
    KV_ERROR_BADDB = 1009,
    KV_ERROR_REGISTRY_CORRUPT = 1015,
    KV_ERROR_IO_DEVICE = 1117,
    KV_ERROR_DISK_QUOTA_EXCEEDED = 1295,
    KV_ERROR_CANT_RESOLVE_FILENAME = 1921,
};

inline constexpr KV_HRESULT KV_S_OK = 0;
inline constexpr KV_HRESULT KV_E_FAIL = static_cast<KV_HRESULT>(0x80004005u);

// The Win32 code of an errno value. ENOENT gives KV_ERROR_FILE_NOT_FOUND and EEXIST
// KV_ERROR_ALREADY_EXISTS; the file calls refine both where Windows answers otherwise
// (a missing folder on the way, an existing target of a file creation). Values without a
// counterpart give KV_ERROR_GEN_FAILURE; 0 gives 0.
KV_DWORD KV_Win32ErrorFromErrno(int error);

// HRESULT_FROM_WIN32: a positive code c becomes 0x80070000 | (c & 0xFFFF); zero and
// negative values are returned as they are.
constexpr KV_HRESULT KV_HResultFromWin32(KV_LONG code) {
    return code <= 0 ? code : static_cast<KV_HRESULT>(0x80070000u | (static_cast<uint32_t>(code) & 0xFFFFu));
}

// The HRESULT to report for a failed step: the HRESULT form of its code, or E_FAIL when
// the step recorded no code (a failure must never read as success).
constexpr KV_HRESULT KV_HResultOfFailure(KV_DWORD code) {
    return code == KV_ERROR_SUCCESS ? KV_E_FAIL : KV_HResultFromWin32(static_cast<KV_LONG>(code));
}

#endif
