/*
 * Carries out file and folder operations on UTF-16 paths with POSIX calls and answers Win32 codes.
 * A path argument is first turned into UTF-8 by Native; the errno of a failed call is then mapped
 * by PathError or KV_Win32ErrorFromErrno. Whole files are written to a temporary file and renamed
 * into place. Where a target must not exist, a scan without regard to case comes first and a
 * rename that refuses to replace comes last.
 */
#include "kvplatform/kv_files.h"

#include "kv_native_file.h"
#include "kvplatform/kv_nocase.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

using namespace kvnative;

namespace {

constexpr size_t kMaxFileSize = 0x7FFFFFFF;
constexpr long kStaleTempAge = 60;  // seconds: no write of a whole file takes that long

// The Win32 code of a failed call on `path`: a missing entry is a missing folder when the
// folder on the way is missing too.
KV_DWORD PathError(int error, const std::string& path) {
    struct stat st;
    // For "/a/b/c.txt", ENOENT becomes KV_ERROR_PATH_NOT_FOUND when "/a/b" cannot be found, and
    // takes the ordinary mapping when only "c.txt" is missing.
    if ((error == ENOENT) && (stat(FolderOf(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        return KV_ERROR_PATH_NOT_FOUND;
    }
    return KV_Win32ErrorFromErrno(error);
}

// The native form of a path argument, or the code to answer.
KV_DWORD Native(std::u16string_view path, std::string& out) {
    if (path.empty()) {
        return KV_ERROR_PATH_NOT_FOUND;
    }
    return ToNative(path, out) ? KV_ERROR_SUCCESS : KV_ERROR_INVALID_NAME;
}

// False also stands for a folder that cannot be opened or a name that cannot be converted; in the
// writing callers, the call that follows then reports the error.
bool ExistsNoCase(const std::string& path, const std::string& except = std::string()) {
    std::u16string name;
    Fd folder;
    return FromNative(NameOf(path), name) && OpenFolder(FolderOf(path), folder) == 0 &&
           FindNameNoCase(folder.get(), name, nullptr, except) == 0;
}

// Creates every missing folder of an absolute path with mode 0700.
int CreateFolders(const std::string& path) {
    // For "/a/b" the prefixes are "/a" and "/a/b". The loop has to leave at npos before its
    // increment, because npos + 1 wraps to 0 and the search would start again.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && prefix.back() != '/' && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat st;
    // EEXIST was accepted above for a file as well as a folder, so the end result is checked here.
    if (stat(path.c_str(), &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry;
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null `found` when the user has no entry. pw_dir points into
    // `buffer`, so it is returned as a copy.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// Copies the rest of `from` to `to`.
int CopyContent(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        if (int error = WriteAll(to, buffer, static_cast<size_t>(got))) {
            return error;
        }
    }
}

// Opens an existing regular file for reading. Folders, pipes and devices are refused as
// Windows refuses to open a folder as a file (opening does not wait on a pipe).
KV_DWORD OpenForReading(const std::string& path, Fd& fd) {
    fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // Callers pass an empty Fd, so Reset closes nothing and errno is still the one open() set.
    if (!fd.valid()) {
        return PathError(errno, path);
    }
    struct stat st;
    // O_NONBLOCK was needed only for opening; the flags are cleared so that later reads behave
    // normally.
    if (fstat(fd.get(), &st) != 0 || fcntl(fd.get(), F_SETFL, 0) != 0) {
        return KV_Win32ErrorFromErrno(errno);
    }
    return S_ISREG(st.st_mode) ? KV_ERROR_SUCCESS : KV_ERROR_ACCESS_DENIED;
}

}  // namespace

KV_DWORD KV_GetAppDataFolder(std::u16string& path) {
    path.clear();
    std::string folder;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        folder = data;
    } else {
        folder = HomeFolder();
        if (folder.empty()) {
            return KV_ERROR_PATH_NOT_FOUND;
        }
        folder += "/.local/share";
    }
    // Lets a caller append "/name" without doubling the slash: "/home/u/" becomes "/home/u". A
    // lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (int error = CreateFolders(folder)) {
        return PathError(error, folder);
    }
    return FromNative(folder, path) ? KV_ERROR_SUCCESS : KV_ERROR_INVALID_NAME;
}

bool KV_PathExists(std::u16string_view path) {
    std::string native;
    struct stat st;
    // stat follows links, so a link whose target is gone counts as missing here.
    return Native(path, native) == KV_ERROR_SUCCESS && stat(native.c_str(), &st) == 0;
}

// Only the last component is compared without regard to case; the folders before it must match as
// written. A link whose target is gone still counts.
bool KV_FileExistsNoCase(std::u16string_view path) {
    std::string native;
    return Native(path, native) == KV_ERROR_SUCCESS && ExistsNoCase(native);
}

KV_DWORD KV_CreateDirectory(std::u16string_view path) {
    std::string native;
    if (KV_DWORD code = Native(path, native)) {
        return code;
    }
    return mkdir(native.c_str(), 0777) == 0 ? KV_ERROR_SUCCESS : PathError(errno, native);
}

KV_DWORD KV_CreateFolderIfMissing(std::u16string_view path) {
    if (KV_PathExists(path)) {
        return KV_ERROR_SUCCESS;
    }
    KV_DWORD code = KV_CreateDirectory(path);
    return code == KV_ERROR_ALREADY_EXISTS ? KV_ERROR_SUCCESS : code;  // made meanwhile
}

KV_DWORD KV_ListFolder(std::u16string_view folder, std::vector<KV_FolderEntry>& entries) {
    entries.clear();
    std::string native;
    if (KV_DWORD code = Native(folder, native)) {
        return code;
    }
    Fd dir;
    if (int error = OpenFolder(native, dir)) {
        return error == ENOENT ? KV_ERROR_PATH_NOT_FOUND : KV_Win32ErrorFromErrno(error);
    }
    KV_FolderEntry entry;
    int error = ForEachName(dir.get(), [&](const std::string& name) {
        struct stat st;
        // Names that are not valid UTF-8 and links without a target are left out. A link to a
        // folder is listed as a folder, since the call follows links.
        if (FromNative(name, entry.name) && fstatat(dir.get(), name.c_str(), &st, 0) == 0) {
            entry.isFolder = S_ISDIR(st.st_mode);
            entries.push_back(entry);
        }
        return true;
    });
    // KV_CompareNoCase breaks ties by the exact code units, so "A" and "a" come in a fixed order
    // whatever order the file system gives.
    std::sort(entries.begin(), entries.end(), [](const KV_FolderEntry& a, const KV_FolderEntry& b) {
        return KV_CompareNoCase(a.name, b.name) < 0;
    });
    // When the scan fails midway, the entries read so far are returned with the code.
    return KV_Win32ErrorFromErrno(error);
}

bool KV_IsTemporaryFileName(std::u16string_view name) {
    std::string native;
    return ToNative(name, native) && IsTempName(native);
}

KV_DWORD KV_RemoveStaleTemporaryFiles(std::u16string_view folder) {
    std::string native;
    if (KV_DWORD code = Native(folder, native)) {
        return code;
    }
    Fd dir;
    if (int error = OpenFolder(native, dir)) {
        // The added slash makes PathError look at the folder itself: for "/a/b" it tests "/a/b",
        // not "/a", so a missing folder gives KV_ERROR_PATH_NOT_FOUND.
        return PathError(error, native + "/");
    }
    RemoveStaleTemps(dir.get(), {}, kStaleTempAge);
    return KV_ERROR_SUCCESS;
}

KV_DWORD KV_WriteWholeFile(std::u16string_view path, KV_CreationMode mode, const void* data, size_t size) {
    std::string native;
    if (KV_DWORD code = Native(path, native)) {
        return code;
    }
    if (mode != KV_CREATE_NEW && mode != KV_CREATE_ALWAYS) {
        return KV_ERROR_INVALID_PARAMETER;
    }
    // The scan catches names that differ only in case; an exact name that appears after it is
    // caught by Commit::NoReplace.
    if (mode == KV_CREATE_NEW && ExistsNoCase(native)) {
        return KV_ERROR_FILE_EXISTS;
    }
    int error = WriteThroughTemp(
        native, [&](int fd) { return WriteAll(fd, data, size); },
        mode == KV_CREATE_NEW ? Commit::NoReplace : Commit::Replace);
    return error == EEXIST ? KV_ERROR_FILE_EXISTS : PathError(error, native);
}

KV_DWORD KV_ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& data) {
    data.clear();
    std::string native;
    if (KV_DWORD code = Native(path, native)) {
        return code;
    }
    Fd fd;
    if (KV_DWORD code = OpenForReading(native, fd)) {
        return code;
    }
    int error = ReadAll(fd.get(), data, kMaxFileSize);
    return KV_Win32ErrorFromErrno(error);  // EFBIG: KV_ERROR_FILE_TOO_LARGE
}

KV_DWORD KV_CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) {
    std::string source;
    std::string target;
    if (KV_DWORD code = Native(from, source)) {
        return code;
    }
    if (KV_DWORD code = Native(to, target)) {
        return code;
    }
    Fd in;
    if (KV_DWORD code = OpenForReading(source, in)) {
        return code;
    }
    if (failIfExists && ExistsNoCase(target)) {
        return KV_ERROR_FILE_EXISTS;
    }
    // Copying a file onto itself works, because `in` keeps the old file open while the rename puts
    // the new one in place. The source's permissions are not copied.
    int error = WriteThroughTemp(
        target, [&](int fd) { return CopyContent(in.get(), fd); },
        failIfExists ? Commit::NoReplace : Commit::Replace);
    return error == EEXIST ? KV_ERROR_FILE_EXISTS : PathError(error, target);
}

KV_DWORD KV_MoveFile(std::u16string_view from, std::u16string_view to) {
    std::string source;
    std::string target;
    if (KV_DWORD code = Native(from, source)) {
        return code;
    }
    if (KV_DWORD code = Native(to, target)) {
        return code;
    }
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
        return PathError(errno, source);
    }
    // Within one folder the source itself does not count, so a change of case is allowed.
    std::string except = FolderOf(source) == FolderOf(target) ? NameOf(source) : std::string();
    // A move from "a.txt" to "A.txt" in one folder skips the entry "a.txt" and passes; between
    // folders there is no exception.
    if (ExistsNoCase(target, except)) {
        return KV_ERROR_ALREADY_EXISTS;
    }
    // A target on another file system fails with EXDEV; the file is not copied instead.
    int error = RenameNoReplace(AT_FDCWD, source, AT_FDCWD, target);
    return PathError(error, target);
}

KV_DWORD KV_DeleteFile(std::u16string_view path) {
    std::string native;
    if (KV_DWORD code = Native(path, native)) {
        return code;
    }
    return unlink(native.c_str()) == 0 ? KV_ERROR_SUCCESS : PathError(errno, native);
}
