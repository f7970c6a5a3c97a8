// Shared plumbing of the file and registry stand-ins: UTF-16 names to and from the file
// system's UTF-8, descriptors, whole writes, and replacing a file through a temporary one.
// Every int result is 0 or an errno value.
#ifndef KVPLATFORM_KV_NATIVE_FILE_H
#define KVPLATFORM_KV_NATIVE_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvnative {

// UTF-16 to UTF-8; false for an unpaired surrogate or an embedded zero.
bool ToNative(std::u16string_view text, std::string& out);

// Strict UTF-8 to UTF-16; false for anything that is not well-formed UTF-8.
bool FromNative(std::string_view text, std::u16string& out);

// Owns a file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int Close();  // 0 or errno of close()
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// The folder part of a path ("." for a bare name) and the last component.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

int WriteAll(int fd, const void* data, size_t size);

// Reads from fd to its end into `data` (every read checked); EFBIG when there is more than
// `limit` bytes, ENOMEM when the buffer cannot grow.
int ReadAll(int fd, std::vector<uint8_t>& data, size_t limit);

// Opens a folder for fsync and directory scans.
int OpenFolder(const std::string& path, Fd& out);

// Opens the folder `name` inside the folder `parent` without following a symbolic link in its
// place (ELOOP or ENOTDIR for a link or a file). The descriptor serves only as a starting
// point of other calls (O_PATH); it needs search access to `parent` alone.
int OpenSubFolder(int parent, const std::string& name, Fd& out);

// Calls visit(name) for every entry of the folder except "." and ".."; stops early when
// visit returns false.
int ForEachName(int folder, const std::function<bool(const std::string&)>& visit);

// The entry of `folder` whose UTF-16 name equals `name` without regard to case (an exact
// match first); ENOENT when there is none. `except` (a native name) is never reported.
int FindNameNoCase(int folder, std::u16string_view name, std::string* actual,
                   const std::string& except = std::string());

// How the finished temporary file takes the target's place.
enum class Commit { Replace, NoReplace };

// Permissions of a file written through a temporary file.
struct FileMode {
    mode_t mode = 0;     // 0: the existing target's mode, or the process default for a new one
    gid_t group = static_cast<gid_t>(-1);  // a group to give the file, best effort
};

// Writes a temporary file beside the target `name` in `folder` with fill(fd), flushes it to
// disk and renames it onto the target (NoReplace: fails with EEXIST when the target exists),
// then flushes the folder. The temporary file is made without following links, private
// (0600) and given the file's group and mode before a byte is written, so its content is
// never more open than the file it becomes. It is removed on every failure.
int WriteThroughTemp(int folder, const std::string& name, const std::function<int(int fd)>& fill, Commit commit,
                     FileMode mode = FileMode());
int WriteThroughTemp(const std::string& target, const std::function<int(int fd)>& fill, Commit commit,
                     FileMode mode = FileMode());

// Whether `name` is the name of a temporary file WriteThroughTemp makes:
// "." + the target's name + ".PID.N.HEX.tmp"; with a `target`, one for that target.
bool IsTempName(std::string_view name, std::string_view target = {});

// Removes the temporary files of `folder` (IsTempName, for `target` when it is not empty)
// last changed at least maxAge seconds ago: those of writers that were killed midway.
void RemoveStaleTemps(int folder, std::string_view target, long maxAge);

// renameat2 with RENAME_NOREPLACE, with link and unlink where the file system lacks it.
int RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to);

}  // namespace kvnative

#endif
