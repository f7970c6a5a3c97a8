// A file replaced through a temporary file is never more open while it is written than the
// file it becomes. Every write() of this program goes through the probe below, which notes
// the mode and group of the temporary file each write lands in.
#include "kvplatform/kv_files.h"
#include "kvplatform/kv_registry.h"

#include "platform_test_util.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

struct Seen {
    mode_t mode;
    gid_t group;
};

// Off except while Probed runs its callback, so that other output of the program is not recorded.
std::atomic<bool> g_probing{false};
// A fixed array keeps the probe from allocating memory inside write(). Entries past the 64th are
// counted but not stored.
std::array<Seen, 64> g_seen;
std::atomic<size_t> g_seenCount{0};

// Finds the file's path through its descriptor link in /proc. readlink adds no terminating zero,
// so the ending is compared by length, and a failed call with length -1 is skipped.
void Probe(int fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    struct stat st;
    if (length > 4 && std::memcmp(target + length - 4, ".tmp", 4) == 0 && fstat(fd, &st) == 0) {
        size_t at = g_seenCount++;
        if (at < g_seen.size()) {
            // The mask drops the file type and keeps the permission and special bits.
            g_seen[at] = Seen{st.st_mode & 07777, st.st_gid};
        }
    }
}

// The modes and groups of the temporary files `write` wrote to.
template <typename Write>
std::vector<Seen> Probed(Write write) {
    g_seenCount = 0;
    g_probing = true;
    write();
    g_probing = false;
    return std::vector<Seen>(g_seen.begin(), g_seen.begin() + std::min(g_seenCount.load(), g_seen.size()));
}

// Sets the process-wide umask for one scope and puts the old one back at its end, so expected
// modes do not depend on the caller's environment.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(umask(mask)) {}
    ~Umask() { umask(m_old); }

private:
    mode_t m_old;
};

}  // namespace

// Takes the place of the C library's function. It must use the system call directly, as calling
// write() here would recurse. Probing first records the mode in force before the data lands.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (g_probing) {
        Probe(fd);
    }
    return syscall(SYS_write, fd, data, size);
}

TEST(TemporaryFiles, AreNeverMoreOpenThanTheFileTheyBecome) {
    TempFolder dir;
    Umask mask(022);
    std::string content(100000, 'n');
    struct Case {
        const char* what;
        const char* name;
        mode_t existing;  // 0: no file yet
        KV_CreationMode creation;
        // For a new file this is 0666 cut by the umask 022, which gives 0644.
        mode_t expected;
    } cases[] = {
        {"private file replaced", "private.xml", 0600, KV_CREATE_ALWAYS, 0600},
        {"owner-only read", "read-only.xml", 0400, KV_CREATE_ALWAYS, 0400},
        {"new file", "new.xml", 0, KV_CREATE_NEW, 0644},
    };
    for (const Case& c : cases) {
        std::string path = dir / c.name;
        if (c.existing) {
            PutFile(path, "old");
            ASSERT_EQ(chmod(path.c_str(), c.existing), 0);
        }
        std::vector<Seen> seen = Probed([&] {
            EXPECT_EQ(KV_WriteWholeFile(U16(path), c.creation, content.data(), content.size()), 0u) << c.what;
        });
        // Without this check an empty list would pass the loop below.
        ASSERT_FALSE(seen.empty()) << c.what << ": the probe saw no write";
        for (const Seen& s : seen) {
            // Only extra bits fail: 0600 is fine for a file that becomes 0644, but 0644 for a
            // private file leaves 044. The 0400 case even rules out owner write during writing.
            EXPECT_EQ(s.mode & ~c.expected, 0u) << c.what << std::oct << ": written while " << s.mode;
        }
        EXPECT_EQ(ModeOf(path), c.expected) << c.what;
    }
}

TEST(TemporaryFiles, StoreValuesAreWrittenWithTheirModeAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the store another group";
    }
    TempFolder dir;
    Umask mask(022);
    std::string root = dir / "HKLM";
    ScopedEnv env("KV_REGISTRY_ROOT", root.c_str());
    ASSERT_EQ(mkdir(root.c_str(), 0750), 0);
    // The folder has no set-group-ID bit, so new files would get the writer's group by default.
    // The store has to assign 65534 before the first write.
    ASSERT_EQ(chown(root.c_str(), 0, 65534), 0);
    std::u16string text(5000, u'x');
    std::vector<Seen> seen = Probed([&] { EXPECT_EQ(SetText(KV_HKEY_LOCAL_MACHINE, u"big", text), 0); });
    ASSERT_FALSE(seen.empty());
    for (const Seen& s : seen) {
        EXPECT_EQ(s.mode, 0640u);
        EXPECT_EQ(s.group, 65534u);
    }
    EXPECT_EQ(ModeOf(root + "/values.reg"), 0640u);
}
