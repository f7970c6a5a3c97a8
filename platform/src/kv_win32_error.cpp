/*
 * Translates errno values into Win32-style error codes through one stateless switch, taking the
 * value as an argument so that later calls cannot change it.
 */
#include "kvplatform/kv_win32_error.h"

#include <cerrno>

KV_DWORD KV_Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0: return KV_ERROR_SUCCESS;
    case ENOENT: return KV_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return KV_ERROR_PATH_NOT_FOUND;
    // Several errno values share a result here and below, so the mapping cannot be reversed.
    case EACCES:
    case EPERM:
    case EISDIR: return KV_ERROR_ACCESS_DENIED;
    case EBADF: return KV_ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return KV_ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return KV_ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return KV_ERROR_NOT_SAME_DEVICE;
    case EROFS: return KV_ERROR_WRITE_PROTECT;
    case ETXTBSY: return KV_ERROR_SHARING_VIOLATION;
    case ENOSYS:
    case EOPNOTSUPP: return KV_ERROR_NOT_SUPPORTED;
    case EEXIST: return KV_ERROR_ALREADY_EXISTS;
    case EINVAL: return KV_ERROR_INVALID_PARAMETER;
    case ENOSPC: return KV_ERROR_DISK_FULL;
    case EILSEQ: return KV_ERROR_INVALID_NAME;
    case ENOTEMPTY: return KV_ERROR_DIR_NOT_EMPTY;
    case EBUSY: return KV_ERROR_BUSY;
    case ENAMETOOLONG: return KV_ERROR_FILENAME_EXCED_RANGE;
    case EFBIG: return KV_ERROR_FILE_TOO_LARGE;
    case EIO: return KV_ERROR_IO_DEVICE;
    case EDQUOT: return KV_ERROR_DISK_QUOTA_EXCEEDED;
    case ELOOP: return KV_ERROR_CANT_RESOLVE_FILENAME;
    // Unlisted values, negative ones included, become the general failure code, so an unknown
    // error is never reported as success.
    default: return KV_ERROR_GEN_FAILURE;
    }
}
