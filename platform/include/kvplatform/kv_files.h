// The file calls of the tool, standing in for the Windows shell and file API. Paths are
// UTF-16 with '/' between components (KV_PATH_SEPARATOR); a name that cannot be a Linux
// file name (an embedded zero, an unpaired surrogate) fails with KV_ERROR_INVALID_NAME.
// Every call returns 0 or a Win32 code (kv_win32_error.h): a missing file is
// KV_ERROR_FILE_NOT_FOUND, a missing folder on the way KV_ERROR_PATH_NOT_FOUND.
#ifndef KVPLATFORM_KV_FILES_H
#define KVPLATFORM_KV_FILES_H

#include "kvplatform/kv_win32_error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char16_t KV_PATH_SEPARATOR = u'/';

// SHGetSpecialFolderPathW(CSIDL_APPDATA, create): $XDG_DATA_HOME when it is set and
// absolute, else $HOME/.local/share (the home folder of the user database when HOME is
// unset or relative). Missing levels are created with mode 0700. The path has no trailing
// separator; when no folder can be found the result is an error, never an empty path.
KV_DWORD KV_GetAppDataFolder(std::u16string& path);

// Whether a file or folder of exactly this path exists (GetFileAttributesW).
bool KV_PathExists(std::u16string_view path);

// Whether the path's folder holds a file or folder whose name equals the path's last
// component without regard to case, as a Windows file search for that name finds it.
bool KV_FileExistsNoCase(std::u16string_view path);

// CreateDirectoryW: KV_ERROR_ALREADY_EXISTS when the name is taken.
KV_DWORD KV_CreateDirectory(std::u16string_view path);

// One level of a folder path: creates the folder unless a file or folder of exactly that
// name exists (then 0 as well; a file in the way makes later calls fail).
KV_DWORD KV_CreateFolderIfMissing(std::u16string_view path);

struct KV_FolderEntry {
    std::u16string name;
    bool isFolder = false;
};

// The entries of a folder (a file search for "*" without "." and ".."), sorted by name
// without regard to case so that every listing comes in the same order. Names that are not
// well-formed UTF-8 cannot be given to the other calls and are left out.
KV_DWORD KV_ListFolder(std::u16string_view folder, std::vector<KV_FolderEntry>& entries);

// Creation modes of KV_WriteWholeFile, numbered as CreateFileW's.
enum KV_CreationMode : KV_DWORD {
    KV_CREATE_NEW = 1,     // fails with KV_ERROR_FILE_EXISTS when a file of that name (in any case) exists
    KV_CREATE_ALWAYS = 2,  // replaces an existing file, keeping its permissions
};

// Writes a whole file. The bytes go to a temporary file in the same folder that is flushed
// to disk and then renamed into place, so the file is either complete or untouched (a full
// disk never truncates an existing file) and a created-new file never replaces one. The
// temporary file is as private as the file it becomes from its first byte on; it is named
// "." + the file's name + ".PID.N.HEX.tmp" and stays behind only when the writer is killed.
KV_DWORD KV_WriteWholeFile(std::u16string_view path, KV_CreationMode mode, const void* data, size_t size);

// Whether a name is one of the temporary files above; a listing of documents leaves them out.
bool KV_IsTemporaryFileName(std::u16string_view name);

// Removes from a folder the temporary files above that are a minute old or older: those of
// killed writers, never one that is being written.
KV_DWORD KV_RemoveStaleTemporaryFiles(std::u16string_view folder);

// Reads a whole file (every read checked) into `data`. Files of 2 GiB and more give
// KV_ERROR_FILE_TOO_LARGE, a folder KV_ERROR_ACCESS_DENIED.
KV_DWORD KV_ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& data);

// CopyFileW: copies through a temporary file as KV_WriteWholeFile writes. With
// failIfExists an existing target (in any case) gives KV_ERROR_FILE_EXISTS.
KV_DWORD KV_CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists);

// Renames a file or folder and never replaces: a target whose name exists in any case
// gives KV_ERROR_ALREADY_EXISTS (a change of case of the same name is allowed).
KV_DWORD KV_MoveFile(std::u16string_view from, std::u16string_view to);

// DeleteFileW: a folder gives KV_ERROR_ACCESS_DENIED.
KV_DWORD KV_DeleteFile(std::u16string_view path);

#endif
