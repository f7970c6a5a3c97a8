#include "kv_native_file.h"

#include "kvplatform/kv_nocase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

namespace kvnative {

bool ToNative(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == 0) {
            return false;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

bool FromNative(std::string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t extra;
        char32_t c;
        char32_t least;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, c = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, c = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, c = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return true;
}

Fd::~Fd() {
    Close();
}

int Fd::Close() {
    if (m_fd < 0) {
        return 0;
    }
    int result = close(m_fd) == 0 ? 0 : errno;
    m_fd = -1;
    return result == EINTR ? 0 : result;  // the descriptor is gone either way on Linux
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, p, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int ReadAll(int fd, std::vector<uint8_t>& data, size_t limit) {
    data.clear();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return errno;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        return EFBIG;
    }
    // Read to the end, whatever the size said: a file that changes meanwhile is read as it is.
    size_t used = 0;
    size_t next = static_cast<size_t>(st.st_size) + 1;
    for (;;) {
        if (used == data.size()) {
            if (used > limit) {
                data.clear();
                return EFBIG;
            }
            try {
                data.resize(std::min(next, limit + 1));
            } catch (const std::bad_alloc&) {
                data.clear();
                return ENOMEM;
            }
            next = used + 65536;
        }
        ssize_t got = read(fd, data.data() + used, data.size() - used);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            data.clear();
            return error;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    if (used > limit) {
        data.clear();
        return EFBIG;
    }
    data.resize(used);
    return 0;
}

int OpenFolder(const std::string& path, Fd& out) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    out.Reset(fd);
    return 0;
}

int ForEachName(const std::string& folder, const std::function<bool(const std::string&)>& visit) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return errno;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            result = errno;
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (!visit(name)) {
            break;
        }
    }
    closedir(dir);
    return result;
}

int FindNameNoCase(const std::string& folder, std::u16string_view name, std::string* actual,
                   const std::string& except) {
    std::string exact;
    if (!ToNative(name, exact)) {
        return EILSEQ;
    }
    struct stat st;
    std::string path = folder + "/" + exact;
    if (exact != except && lstat(path.c_str(), &st) == 0) {
        if (actual) {
            *actual = exact;
        }
        return 0;
    }
    bool found = false;
    std::u16string wide;
    int result = ForEachName(folder, [&](const std::string& entry) {
        if (entry != except && FromNative(entry, wide) && KV_EqualNoCase(wide, name)) {
            found = true;
            if (actual) {
                *actual = entry;
            }
            return false;
        }
        return true;
    });
    if (found) {
        return 0;
    }
    return result != 0 ? result : ENOENT;
}

namespace {

// A name for a temporary file beside `target` that no one else picks.
std::string TempName(const std::string& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%lx.tmp", static_cast<int>(getpid()), attempt + counter++,
                  static_cast<unsigned long>(now.tv_nsec));
    return FolderOf(target) + "/." + NameOf(target) + suffix;
}

}  // namespace

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        return error;
    }
    // The file system cannot rename without replacing: a hard link fails on an existing target.
    if (link(from.c_str(), to.c_str()) != 0) {
        return errno == EPERM ? error : errno;
    }
    unlink(from.c_str());
    return 0;
}

int WriteThroughTemp(const std::string& target, const std::function<int(int fd)>& fill, Commit commit,
                     FileMode mode) {
    std::string temp;
    Fd fd;
    for (unsigned attempt = 0; !fd.valid(); ++attempt) {
        temp = TempName(target, attempt);
        int raw = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw >= 0) {
            fd.Reset(raw);
        } else if (errno != EEXIST || attempt > 100) {
            return errno;
        }
    }
    int result = fill(fd.get());
    if (result == 0) {
        struct stat st;
        if (mode.mode != 0) {
            result = fchmod(fd.get(), mode.mode) == 0 ? 0 : errno;
        } else if (commit == Commit::Replace && stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            result = fchmod(fd.get(), st.st_mode & 07777) == 0 ? 0 : errno;
        }
    }
    if (result == 0 && mode.group != static_cast<gid_t>(-1)) {
        (void)!fchown(fd.get(), static_cast<uid_t>(-1), mode.group);
    }
    if (result == 0) {
        result = fsync(fd.get()) == 0 ? 0 : errno;
    }
    if (result == 0) {
        result = fd.Close();
    }
    if (result == 0) {
        if (commit == Commit::Replace) {
            result = rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
        } else {
            result = RenameNoReplace(temp, target);
        }
    }
    if (result != 0) {
        unlink(temp.c_str());
        return result;
    }
    Fd folder;
    if (OpenFolder(FolderOf(target), folder) == 0) {
        fsync(folder.get());  // the rename is durable once the folder is on disk
    }
    return 0;
}

}  // namespace kvnative
