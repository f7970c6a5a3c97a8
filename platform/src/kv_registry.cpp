#include "kvplatform/kv_registry.h"

#include "kv_native_file.h"
#include "kvplatform/kv_nocase.h"
#include "kvplatform/kv_reg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

using namespace kvnative;

struct KV_RegKey {
    std::vector<std::string> folders;  // the key's folder names below the store's root, as stored
    std::u16string path;               // below HKEY_LOCAL_MACHINE, with the names as stored
    KV_REGSAM access = 0;
};

namespace {

constexpr char kDefaultRoot[] = "/var/lib/kvregistry/HKLM";
constexpr char kValuesFile[] = "values.reg";
constexpr char kLockFile[] = ".values.reg.lock";
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

constexpr KV_REGSAM kReadRights = KV_KEY_QUERY_VALUE | KV_KEY_ENUMERATE_SUB_KEYS | KV_KEY_NOTIFY;
constexpr KV_REGSAM kWriteRights = KV_KEY_SET_VALUE | KV_KEY_CREATE_SUB_KEY | KV_KEY_CREATE_LINK |
                                   0x10000 /* DELETE */ | 0x40000 /* WRITE_DAC */ | 0x80000 /* WRITE_OWNER */;

std::mutex g_handlesLock;
std::unordered_set<KV_RegKey*> g_handles;
std::atomic<KV_DWORD> g_lockWait{5000};

KV_DWORD Win32(int error) {
    return error == EFBIG ? KV_ERROR_BADDB : KV_Win32ErrorFromErrno(error);
}

// The store's root folder: $KV_REGISTRY_ROOT (absolute) or the machine-wide default.
KV_DWORD StoreRoot(std::string& root) {
    const char* setting = std::getenv("KV_REGISTRY_ROOT");
    root = setting && setting[0] ? setting : kDefaultRoot;
    if (root[0] != '/') {
        return KV_ERROR_PATH_NOT_FOUND;  // a relative root would depend on the current folder
    }
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return KV_ERROR_SUCCESS;
}

// A copy of the key a handle stands for.
KV_DWORD KeyOf(KV_HKEY handle, KV_RegKey& key) {
    if (handle == KV_HKEY_LOCAL_MACHINE) {
        key = KV_RegKey();
        key.access = kReadRights | kWriteRights;
        return KV_ERROR_SUCCESS;
    }
    std::lock_guard<std::mutex> hold(g_handlesLock);
    if (!handle || !g_handles.count(handle)) {
        return KV_ERROR_INVALID_HANDLE;
    }
    key = *handle;
    return KV_ERROR_SUCCESS;
}

bool StartsWithNoCase(std::u16string_view name, std::u16string_view prefix) {
    return name.size() >= prefix.size() && KV_EqualNoCase(name.substr(0, prefix.size()), prefix);
}

bool ValidKeyName(std::u16string_view name) {
    std::string native;
    return ToNative(name, native) && !name.empty() && name.size() <= kMaxKeyName && name != u"." && name != u".." &&
           name.find_first_of(u"/\r\n") == std::u16string_view::npos && !StartsWithNoCase(name, u"values.reg") &&
           !StartsWithNoCase(name, u".values.reg");
}

// Splits a sub-key path into checked names.
KV_DWORD SplitSubKey(const char16_t* subKey, std::vector<std::u16string>& names) {
    names.clear();
    std::u16string_view rest = subKey ? std::u16string_view(subKey) : std::u16string_view();
    if (!rest.empty() && rest.back() == u'\\') {
        rest.remove_suffix(1);
    }
    while (!rest.empty()) {
        size_t cut = rest.find(u'\\');
        std::u16string_view name = rest.substr(0, cut);
        if (!ValidKeyName(name)) {
            return KV_ERROR_INVALID_PARAMETER;
        }
        names.emplace_back(name);
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
        if (cut != std::u16string_view::npos && rest.empty()) {
            return KV_ERROR_INVALID_PARAMETER;
        }
    }
    return KV_ERROR_SUCCESS;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether an entry is a folder (a link to one is not).
bool IsFolderAt(int folder, const std::string& name) {
    struct stat st;
    return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether an open call failed on a link or a file where a folder or a file of the store belongs.
bool NotOurs(int error) {
    return error == ELOOP || error == ENOTDIR;
}

// Makes the key folder `name` in `parent` with the permissions and group of `parent` and opens
// it. The permissions are set on the opened folder, never through a name that may by then
// stand for a link, and only when it is still the caller's own.
int MakeKeyFolder(int parent, const std::string& name, Fd& out) {
    struct stat st;
    if (fstat(parent, &st) != 0) {
        return errno;
    }
    mode_t mode = st.st_mode & 07777;
    if (mkdirat(parent, name.c_str(), mode) != 0) {
        return errno;
    }
    out.Reset(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.valid()) {
        return errno;
    }
    struct stat made;
    if (fstat(out.get(), &made) == 0 && made.st_uid == geteuid()) {
        (void)!fchown(out.get(), static_cast<uid_t>(-1), st.st_gid);
        fchmod(out.get(), mode);  // past the umask, and after the group (which may clear set-group-ID)
    }
    return 0;
}

// Makes the store's root folder and the folders above it that are missing (mode 0755).
int MakeRoot(const std::string& root) {
    if (IsFolder(root)) {
        return 0;
    }
    for (size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
        std::string prefix = root.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) == 0) {
            chmod(prefix.c_str(), 0755);
        } else if (errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            return IsFolder(root) ? 0 : ENOTDIR;
        }
    }
}

// Opens the store's root folder, making it first when `create` is set.
KV_DWORD OpenRoot(bool create, Fd& folder) {
    std::string root;
    if (KV_DWORD code = StoreRoot(root)) {
        return code;
    }
    auto openRoot = [&] {
        folder.Reset(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return folder.valid() ? 0 : errno;
    };
    int error = openRoot();
    if (error == ENOENT && create) {
        error = MakeRoot(root);
        if (error == 0) {
            error = openRoot();
        }
    }
    return error == ENOTDIR ? KV_ERROR_FILE_NOT_FOUND : Win32(error);
}

// Opens the folder of a key, folder by folder from the store's root, following no link
// planted in the store.
KV_DWORD OpenKeyFolder(const KV_RegKey& key, Fd& folder, bool create = false) {
    if (KV_DWORD code = OpenRoot(create && key.folders.empty(), folder)) {
        return code;
    }
    for (const std::string& name : key.folders) {
        Fd next;
        if (int error = OpenSubFolder(folder.get(), name, next)) {
            return NotOurs(error) ? KV_ERROR_REGISTRY_CORRUPT : Win32(error);
        }
        folder.Reset(next.Release());
    }
    return KV_ERROR_SUCCESS;
}

// Goes down from `key` through `names`, finding each without regard to case and, when
// `create` is set, making those that are missing; `folder` gets the last one.
KV_DWORD Walk(KV_RegKey& key, const std::vector<std::u16string>& names, bool create, bool* created, Fd& folder) {
    if (KV_DWORD code = OpenKeyFolder(key, folder, create)) {
        return code;
    }
    for (const std::u16string& name : names) {
        std::string actual;
        Fd next;
        int error = FindNameNoCase(folder.get(), name, &actual);
        if (error == 0) {
            error = OpenSubFolder(folder.get(), actual, next);
            if (NotOurs(error)) {
                return create ? KV_ERROR_REGISTRY_CORRUPT : KV_ERROR_FILE_NOT_FOUND;
            }
        } else if (error == ENOENT && create) {
            ToNative(name, actual);
            error = MakeKeyFolder(folder.get(), actual, next);
            if (error == 0) {
                *created = true;
            } else if (error == EEXIST) {
                error = OpenSubFolder(folder.get(), actual, next);  // made by someone else meanwhile
            }
            if (NotOurs(error)) {
                return KV_ERROR_REGISTRY_CORRUPT;
            }
        }
        if (error != 0) {
            return Win32(error);
        }
        std::u16string stored;
        FromNative(actual, stored);
        key.path += key.path.empty() ? stored : u"\\" + stored;
        key.folders.push_back(actual);
        folder.Reset(next.Release());
    }
    return KV_ERROR_SUCCESS;
}

int CheckRights(int folder, const char* name, int mode) {
    return faccessat(folder, name, mode, AT_EACCESS) == 0 ? 0 : errno;
}

// Whether the caller's rights on the key's folder and values allow `access`.
KV_DWORD CheckAccess(int folder, KV_REGSAM access) {
    int error = 0;
    if (access & kReadRights) {
        error = CheckRights(folder, ".", R_OK | X_OK);
        if (error == 0 && CheckRights(folder, kValuesFile, F_OK) == 0) {
            error = CheckRights(folder, kValuesFile, R_OK);
        }
    }
    if (error == 0 && (access & kWriteRights)) {
        error = CheckRights(folder, ".", W_OK | X_OK);
    }
    return Win32(error);
}

KV_DWORD OpenHandle(const KV_RegKey& key, KV_HKEY* result) {
    KV_RegKey* handle = new (std::nothrow) KV_RegKey(key);
    if (!handle) {
        return KV_ERROR_NOT_ENOUGH_MEMORY;
    }
    std::lock_guard<std::mutex> hold(g_handlesLock);
    g_handles.insert(handle);
    *result = handle;
    return KV_ERROR_SUCCESS;
}

KV_DWORD OpenOrCreate(KV_HKEY parent, const char16_t* subKey, KV_DWORD options, KV_REGSAM access,
                      KV_HKEY* result, bool create, KV_DWORD* disposition) {
    if (!result) {
        return KV_ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    KV_RegKey key;
    std::vector<std::u16string> names;
    if (KV_DWORD code = KeyOf(parent, key)) {
        return code;
    }
    if (options != 0) {
        return KV_ERROR_INVALID_PARAMETER;
    }
    if (KV_DWORD code = SplitSubKey(subKey, names)) {
        return code;
    }
    bool created = false;
    Fd folder;
    if (KV_DWORD code = Walk(key, names, create, &created, folder)) {
        return code;
    }
    if (KV_DWORD code = CheckAccess(folder.get(), access)) {
        return code;
    }
    key.access = access;
    if (disposition) {
        *disposition = created ? KV_REG_CREATED_NEW_KEY : KV_REG_OPENED_EXISTING_KEY;
    }
    return OpenHandle(key, result);
}

std::u16string SectionPath(const KV_RegKey& key) {
    return key.path.empty() ? u"HKEY_LOCAL_MACHINE" : u"HKEY_LOCAL_MACHINE\\" + key.path;
}

// The values in a key's folder (none when it has no values file). Anything but a regular
// file in place of values.reg is not a registry file; it is not followed or waited on.
KV_DWORD LoadValues(const KV_RegKey& key, int folder, KV_RegKeyFile& file) {
    file = KV_RegKeyFile();
    file.keyPath = SectionPath(key);
    Fd fd(openat(folder, kValuesFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid()) {
        int error = errno;
        return error == ENOENT ? KV_ERROR_SUCCESS : error == ELOOP ? KV_ERROR_BADDB : Win32(error);
    }
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return KV_ERROR_BADDB;
    }
    std::vector<uint8_t> bytes;
    if (int error = ReadAll(fd.get(), bytes, KV_REG_FILE_MAX_SIZE)) {
        return Win32(error);
    }
    KV_DWORD code = KV_ParseRegFile(bytes.data(), bytes.size(), file);
    file.keyPath = SectionPath(key);
    return code;
}

// The values of an open key.
KV_DWORD LoadValues(const KV_RegKey& key, KV_RegKeyFile& file) {
    Fd folder;
    if (KV_DWORD code = OpenKeyFolder(key, folder)) {
        return code;
    }
    return LoadValues(key, folder.get(), file);
}

// Permissions of the key's files: its folder's, without execute bits, and its group.
FileMode FilesMode(int folder) {
    FileMode mode;
    struct stat st;
    if (fstat(folder, &st) == 0) {
        mode.mode = st.st_mode & 0666;
        mode.group = st.st_gid;
    }
    return mode;
}

// Opens the key's lock file, making it when it is missing. Only writers lock, so it is open
// to the folder's owner and group alone; its mode and group are set only when this call
// made it, and anything but a regular file in its place is refused.
KV_DWORD OpenLockFile(int folder, const FileMode& mode, Fd& lock) {
    mode_t lockMode = mode.mode ? mode.mode & 0660 : 0600;
    for (int attempt = 0;; ++attempt) {
        lock.Reset(openat(folder, kLockFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, lockMode));
        if (lock.valid()) {
            (void)!fchown(lock.get(), static_cast<uid_t>(-1), mode.group);
            fchmod(lock.get(), lockMode);  // past the umask
            return KV_ERROR_SUCCESS;
        }
        if (errno != EEXIST) {
            return Win32(errno);
        }
        lock.Reset(openat(folder, kLockFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (lock.valid()) {
            return fstat(lock.get(), &st) == 0 && S_ISREG(st.st_mode) ? KV_ERROR_SUCCESS : KV_ERROR_BADDB;
        }
        if (errno == ELOOP) {
            return KV_ERROR_BADDB;
        }
        if (errno != ENOENT || attempt == 100) {  // ENOENT: removed meanwhile, make it again
            return Win32(errno);
        }
    }
}

// Holds the key's write lock (an open-file-description lock on its lock file), waiting for
// another writer at most the lock wait.
KV_DWORD LockKey(int folder, const FileMode& mode, Fd& lock) {
    if (KV_DWORD code = OpenLockFile(folder, mode, lock)) {
        return code;
    }
    struct flock range;
    std::memset(&range, 0, sizeof range);
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockWait.load());
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(10))) {
        if (fcntl(lock.get(), F_OFD_SETLK, &range) == 0) {
            return KV_ERROR_SUCCESS;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            return Win32(errno);
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return KV_ERROR_BUSY;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    }
}

// Applies `change` to the key's values under its lock and writes them back.
template <typename Change>
KV_DWORD ChangeValues(const KV_RegKey& key, Change change) {
    Fd folder;
    if (KV_DWORD code = OpenKeyFolder(key, folder)) {
        return code;
    }
    FileMode mode = FilesMode(folder.get());
    Fd lock;
    if (KV_DWORD code = LockKey(folder.get(), mode, lock)) {
        return code;
    }
    RemoveStaleTemps(folder.get(), kValuesFile, 0);  // under the lock every one is a killed writer's
    KV_RegKeyFile file;
    if (KV_DWORD code = LoadValues(key, folder.get(), file)) {
        return code;
    }
    if (KV_DWORD code = change(file.values)) {
        return code;
    }
    std::vector<uint8_t> bytes = KV_FormatRegFile(file);
    if (bytes.size() > KV_REG_FILE_MAX_SIZE) {
        return KV_ERROR_NOT_ENOUGH_MEMORY;
    }
    int error = WriteThroughTemp(
        folder.get(), kValuesFile, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); },
        Commit::Replace, mode);
    return Win32(error);
}

// The checked value name of a call (null: the default value).
KV_DWORD ValueName(const char16_t* name, std::u16string_view& out) {
    out = name ? std::u16string_view(name) : std::u16string_view();
    return out.size() > kMaxValueName ? KV_ERROR_INVALID_PARAMETER : KV_ERROR_SUCCESS;
}

std::vector<KV_RegValue>::iterator FindValue(std::vector<KV_RegValue>& values, std::u16string_view name) {
    return std::find_if(values.begin(), values.end(),
                        [&](const KV_RegValue& v) { return KV_EqualNoCase(v.name, name); });
}

// The key of a handle opened with `rights`.
KV_DWORD KeyWithRights(KV_HKEY handle, KV_REGSAM rights, KV_RegKey& key) {
    if (KV_DWORD code = KeyOf(handle, key)) {
        return code;
    }
    return (key.access & rights) == rights ? KV_ERROR_SUCCESS : KV_ERROR_ACCESS_DENIED;
}

// Hands out a value's type and data the way RegQueryValueExW does.
KV_DWORD GiveData(const KV_RegValue& value, KV_DWORD* type, uint8_t* data, KV_DWORD* dataSize) {
    if (data && !dataSize) {
        return KV_ERROR_INVALID_PARAMETER;
    }
    if (type) {
        *type = value.type;
    }
    if (!dataSize) {
        return KV_ERROR_SUCCESS;
    }
    KV_DWORD size = static_cast<KV_DWORD>(value.data.size());
    KV_DWORD room = *dataSize;
    *dataSize = size;
    if (!data) {
        return KV_ERROR_SUCCESS;
    }
    if (room < size) {
        // The buffer's contents are undefined on Windows, which leaves the data's first bytes
        // there; a reader of a four-byte switch relies on that for longer values.
        std::copy(value.data.begin(), value.data.begin() + room, data);
        return KV_ERROR_MORE_DATA;
    }
    std::copy(value.data.begin(), value.data.end(), data);
    return KV_ERROR_SUCCESS;
}

}  // namespace

KV_LONG KV_RegOpenKeyEx(KV_HKEY key, const char16_t* subKey, KV_DWORD options, KV_REGSAM access,
                        KV_HKEY* result) {
    return static_cast<KV_LONG>(OpenOrCreate(key, subKey, options, access, result, false, nullptr));
}

KV_LONG KV_RegCreateKeyEx(KV_HKEY key, const char16_t* subKey, KV_DWORD options, KV_REGSAM access,
                          KV_HKEY* result, KV_DWORD* disposition) {
    return static_cast<KV_LONG>(OpenOrCreate(key, subKey, options, access, result, true, disposition));
}

KV_LONG KV_RegQueryValueEx(KV_HKEY handle, const char16_t* valueName, KV_DWORD* type, uint8_t* data,
                           KV_DWORD* dataSize) {
    KV_RegKey key;
    std::u16string_view name;
    KV_RegKeyFile file;
    KV_DWORD code = KeyWithRights(handle, KV_KEY_QUERY_VALUE, key);
    if (code == 0) {
        code = ValueName(valueName, name);
    }
    if (code == 0) {
        code = LoadValues(key, file);
    }
    if (code != 0) {
        return static_cast<KV_LONG>(code);
    }
    auto it = FindValue(file.values, name);
    if (it == file.values.end()) {
        return KV_ERROR_FILE_NOT_FOUND;
    }
    return static_cast<KV_LONG>(GiveData(*it, type, data, dataSize));
}

KV_LONG KV_RegSetValueEx(KV_HKEY handle, const char16_t* valueName, KV_DWORD type, const uint8_t* data,
                         KV_DWORD dataSize) {
    KV_RegKey key;
    std::u16string_view name;
    if (KV_DWORD code = KeyWithRights(handle, KV_KEY_SET_VALUE, key)) {
        return static_cast<KV_LONG>(code);
    }
    if (ValueName(valueName, name) != 0 || name.find_first_of(u"\r\n") != std::u16string_view::npos ||
        (!data && dataSize != 0)) {
        return KV_ERROR_INVALID_PARAMETER;
    }
    if (dataSize > KV_REG_FILE_MAX_SIZE) {
        return KV_ERROR_NOT_ENOUGH_MEMORY;  // could never be stored
    }
    return static_cast<KV_LONG>(ChangeValues(key, [&](std::vector<KV_RegValue>& values) {
        auto it = FindValue(values, name);
        if (it == values.end()) {
            values.push_back(KV_RegValue{std::u16string(name), type, {}});
            it = values.end() - 1;
        }
        it->type = type;
        it->data.assign(data, data + dataSize);
        return KV_ERROR_SUCCESS;
    }));
}

KV_LONG KV_RegDeleteValue(KV_HKEY handle, const char16_t* valueName) {
    KV_RegKey key;
    std::u16string_view name;
    if (KV_DWORD code = KeyWithRights(handle, KV_KEY_SET_VALUE, key)) {
        return static_cast<KV_LONG>(code);
    }
    if (ValueName(valueName, name) != 0) {
        return KV_ERROR_INVALID_PARAMETER;
    }
    return static_cast<KV_LONG>(ChangeValues(key, [&](std::vector<KV_RegValue>& values) {
        auto it = FindValue(values, name);
        if (it == values.end()) {
            return KV_ERROR_FILE_NOT_FOUND;
        }
        values.erase(it);
        return KV_ERROR_SUCCESS;
    }));
}

KV_LONG KV_RegQueryInfoKey(KV_HKEY handle, KV_DWORD* subKeys, KV_DWORD* maxSubKeyLength, KV_DWORD* values,
                           KV_DWORD* maxValueNameLength, KV_DWORD* maxValueLength) {
    KV_RegKey key;
    KV_RegKeyFile file;
    KV_DWORD code = KeyWithRights(handle, KV_KEY_QUERY_VALUE, key);
    KV_DWORD keyCount = 0;
    KV_DWORD keyLength = 0;
    Fd folder;
    if (code == 0) {
        code = OpenKeyFolder(key, folder);
    }
    if (code == 0) {
        code = LoadValues(key, folder.get(), file);
    }
    if (code == 0) {
        std::u16string name;
        code = Win32(ForEachName(folder.get(), [&](const std::string& entry) {
            if (FromNative(entry, name) && ValidKeyName(name) && IsFolderAt(folder.get(), entry)) {
                ++keyCount;
                keyLength = std::max(keyLength, static_cast<KV_DWORD>(name.size()));
            }
            return true;
        }));
    }
    if (code != 0) {
        return static_cast<KV_LONG>(code);
    }
    KV_DWORD nameLength = 0;
    KV_DWORD dataLength = 0;
    for (const KV_RegValue& value : file.values) {
        nameLength = std::max(nameLength, static_cast<KV_DWORD>(value.name.size()));
        dataLength = std::max(dataLength, static_cast<KV_DWORD>(value.data.size()));
    }
    for (auto [out, number] : {std::pair{subKeys, keyCount}, std::pair{maxSubKeyLength, keyLength},
                               std::pair{values, static_cast<KV_DWORD>(file.values.size())},
                               std::pair{maxValueNameLength, nameLength}, std::pair{maxValueLength, dataLength}}) {
        if (out) {
            *out = number;
        }
    }
    return KV_ERROR_SUCCESS;
}

KV_LONG KV_RegEnumValue(KV_HKEY handle, KV_DWORD index, char16_t* name, KV_DWORD* nameLength, KV_DWORD* type,
                        uint8_t* data, KV_DWORD* dataSize) {
    KV_RegKey key;
    KV_RegKeyFile file;
    KV_DWORD code = KeyWithRights(handle, KV_KEY_QUERY_VALUE, key);
    if (code == 0 && (!name || !nameLength)) {
        code = KV_ERROR_INVALID_PARAMETER;
    }
    if (code == 0) {
        code = LoadValues(key, file);
    }
    if (code != 0) {
        return static_cast<KV_LONG>(code);
    }
    if (index >= file.values.size()) {
        return KV_ERROR_NO_MORE_ITEMS;
    }
    const KV_RegValue& value = file.values[index];
    if (*nameLength <= value.name.size()) {
        return KV_ERROR_MORE_DATA;
    }
    std::copy(value.name.begin(), value.name.end(), name);
    name[value.name.size()] = 0;
    *nameLength = static_cast<KV_DWORD>(value.name.size());
    return static_cast<KV_LONG>(GiveData(value, type, data, dataSize));
}

KV_DWORD KV_RegSetLockWait(KV_DWORD milliseconds) {
    return g_lockWait.exchange(milliseconds);
}

KV_LONG KV_RegCloseKey(KV_HKEY handle) {
    if (handle == KV_HKEY_LOCAL_MACHINE) {
        return KV_ERROR_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> hold(g_handlesLock);
        if (!handle || g_handles.erase(handle) == 0) {
            return KV_ERROR_INVALID_HANDLE;
        }
    }
    delete handle;
    return KV_ERROR_SUCCESS;
}
