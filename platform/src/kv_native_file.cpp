/*
 * Gives the layer its errno-based file primitives: strict conversion of names between UTF-16 and
 * UTF-8, read and write loops, folder scans, and replacing a file by renaming a finished temporary
 * one. WriteThroughTemp joins several of them: it takes a name from TempName, lets the caller fill
 * the file, then renames it into place. IsTempName, and through it RemoveStaleTemps, recognises
 * leftovers by their name, so the form TempName makes and the one IsTempName parses must change
 * together. A counter in TempName is the only state shared between calls.
 */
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
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98
            // 80; ++i consumes the second half.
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
        // `least` is the smallest value that needs this length. E0 80 AF decodes to 0x2F, below
        // 0x800, so this overlong form is refused.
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
        // The lead byte and its `extra` followers must fit, so that the loop below does not read
        // past the end.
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
    // Cleared even when close() failed, so the destructor cannot close a number that may already
    // belong to another file.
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
        // write() may take less than asked: of 10 bytes it may take 4, and the next turn sends the
        // other 6.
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
    // One spare byte lets an unchanged file end without growing the buffer: 100 bytes go into 101,
    // and the next read returns 0.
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

int OpenSubFolder(int parent, const std::string& name, Fd& out) {
    int fd = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    out.Reset(fd);
    return 0;
}

int ForEachName(int folder, const std::function<bool(const std::string&)>& visit) {
    // A description of its own, so the scan starts at the beginning whatever `folder` is.
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    DIR* dir = fdopendir(fd);
    // fdopendir takes over the descriptor only on success; after a failure it is closed here, with
    // errno saved before close() can change it.
    if (!dir) {
        int error = errno;
        close(fd);
        return error;
    }
    int result = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // visit may have changed errno, so it is cleared on every turn.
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
    // A stop asked for by visit also returns 0, so a caller that searches has to record its own
    // match.
    return result;
}

int FindNameNoCase(int folder, std::u16string_view name, std::string* actual, const std::string& except) {
    std::string exact;
    if (!ToNative(name, exact)) {
        return EILSEQ;
    }
    struct stat st;
    // A direct lookup comes first: it finds an exact match without a scan and lets it win over an
    // entry that differs in case. AT_SYMLINK_NOFOLLOW makes a link count even when its target is
    // gone.
    if (exact != except && fstatat(folder, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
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
    // A scan that broke off proves nothing about the name, so its error goes before ENOENT.
    return result != 0 ? result : ENOENT;
}

namespace {

constexpr char kTempEnd[] = ".tmp";

// A name for a temporary file beside the target `name` that no one else picks.
std::string TempName(const std::string& name, unsigned attempt) {
    // The counter tells apart names made by several threads of one process, the PID those of
    // different processes. Target "data" gives for instance ".data.1234.0.3b9ac9.tmp".
    static std::atomic<unsigned> counter{0};
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%lx%s", static_cast<int>(getpid()), attempt + counter++,
                  static_cast<unsigned long>(now.tv_nsec), kTempEnd);
    return "." + name + suffix;
}

// Removes from the end of `text` a '.' and the run of characters before it that `accept`
// takes (at least one); false when there is none.
template <typename Accept>
bool DropField(std::string_view& text, Accept accept) {
    size_t used = 0;
    while (used < text.size() && accept(text[text.size() - 1 - used])) {
        ++used;
    }
    // Without the test against text.size(), the index would wrap below zero when the whole text
    // was accepted.
    if (used == 0 || used == text.size() || text[text.size() - 1 - used] != '.') {
        return false;
    }
    text.remove_suffix(used + 1);
    return true;
}

}  // namespace

bool IsTempName(std::string_view name, std::string_view target) {
    constexpr std::string_view end(kTempEnd);
    if (name.size() <= end.size() || name.substr(name.size() - end.size()) != end) {
        return false;
    }
    // ".data.1234.0.3b9ac9" loses ".3b9ac9", then ".0", then ".1234", and leaves ".data", whose
    // part after the dot is compared with `target`.
    name.remove_suffix(end.size());
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
    // What is left is "." and the target's name.
    return DropField(name, hex) && DropField(name, digit) && DropField(name, digit) && name.size() >= 2 &&
           name[0] == '.' && (target.empty() || name.substr(1) == target);
}

void RemoveStaleTemps(int folder, std::string_view target, long maxAge) {
    timespec now;
    // File times are wall-clock times, so the age needs CLOCK_REALTIME and not the monotonic
    // clock.
    clock_gettime(CLOCK_REALTIME, &now);
    ForEachName(folder, [&](const std::string& name) {
        struct stat st;
        if (IsTempName(name, target) && fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.tv_sec - st.st_mtim.tv_sec >= maxAge) {
            unlinkat(folder, name.c_str(), 0);
        }
        return true;
    });
}

int RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        return error;
    }
    // The file system cannot rename without replacing: a hard link fails on an existing target.
    if (linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) {
        // EPERM says that hard links are not possible here, so the first error, from renameat2, is
        // returned.
        return errno == EPERM ? error : errno;
    }
    unlinkat(fromFolder, from.c_str(), 0);
    return 0;
}

int WriteThroughTemp(int folder, const std::string& name, const std::function<int(int fd)>& fill, Commit commit,
                     FileMode mode) {
    // The file's mode, settled before its first byte: as given, else the target's.
    mode_t final = mode.mode;
    struct stat st;
    // A NoReplace target may not exist, so only Replace takes over a mode. The call follows links,
    // so the mode is that of the file behind a link, while the rename replaces the link.
    if (final == 0 && commit == Commit::Replace && fstatat(folder, name.c_str(), &st, 0) == 0 &&
        S_ISREG(st.st_mode)) {
        final = st.st_mode & 07777;
    }
    std::string temp;
    Fd fd;
    for (unsigned attempt = 0; !fd.valid(); ++attempt) {
        temp = TempName(name, attempt);
        // A new file without a mode of its own takes the process default, which it ends with.
        int raw = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         final != 0 ? 0600 : 0666);
        // Only a name already taken leads to another try, each with a new name; at attempt 101
        // that ends the loop as well.
        if (raw >= 0) {
            fd.Reset(raw);
        } else if (errno != EEXIST || attempt > 100) {
            return errno;
        }
    }
    // The group comes before the mode because changing a file's group can clear its set-ID bits.
    if (mode.group != static_cast<gid_t>(-1)) {
        (void)!fchown(fd.get(), static_cast<uid_t>(-1), mode.group);
    }
    // fchmod is not narrowed by the umask. A mode without write permission does not hinder fill,
    // as the descriptor is already open for writing.
    int result = final != 0 && fchmod(fd.get(), final) != 0 ? errno : 0;
    if (result == 0) {
        result = fill(fd.get());
    }
    // The content must be on disk before the rename, otherwise a crash could leave the target's
    // name on an incomplete file.
    if (result == 0) {
        result = fsync(fd.get()) == 0 ? 0 : errno;
    }
    // close() can still report a write error, so its result decides whether the target is touched.
    if (result == 0) {
        result = fd.Close();
    }
    if (result == 0) {
        if (commit == Commit::Replace) {
            result = renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
        } else {
            result = RenameNoReplace(folder, temp, folder, name);
        }
    }
    if (result != 0) {
        unlinkat(folder, temp.c_str(), 0);
        return result;
    }
    // The target is already in place, so a failure to open or flush the folder is not reported.
    Fd flush(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (flush.valid()) {
        fsync(flush.get());  // the rename is durable once the folder is on disk
    }
    return 0;
}

int WriteThroughTemp(const std::string& target, const std::function<int(int fd)>& fill, Commit commit,
                     FileMode mode) {
    Fd folder;
    if (int error = OpenFolder(FolderOf(target), folder)) {
        return error;
    }
    return WriteThroughTemp(folder.get(), NameOf(target), fill, commit, mode);
}

}  // namespace kvnative
