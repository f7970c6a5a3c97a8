// The store as the README recommends it for a group of administrators (root's, group 65534,
// mode 2775), with uid 65534 as a member of that group who tries to turn root's writes
// against files outside the store or to hold them up.
#include "kvplatform/kv_registry.h"

#include "platform_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <ostream>
#include <cstring>
#include <tuple>

namespace {

constexpr gid_t kGroup = 65534;

// What a file looks like to its users: its kind, mode, owner and bytes.
struct FileState {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out) {
    *out << std::oct << state.mode << std::dec << " " << state.owner << ":" << state.group << " "
         << state.bytes.size() << " bytes";
}

FileState StateOf(const std::string& path) {
    FileState state;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        std::tie(state.mode, state.owner, state.group) = std::tuple(st.st_mode, st.st_uid, st.st_gid);
        if (S_ISREG(st.st_mode)) {
            state.bytes = FileBytes(path);
        }
    }
    return state;
}

// The states of a folder and of everything in it, by path.
std::vector<std::pair<std::string, FileState>> TreeState(const std::string& folder) {
    std::vector<std::pair<std::string, FileState>> states = {{folder, StateOf(folder)}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        states.emplace_back(entry.path().string(), StateOf(entry.path().string()));
    }
    std::sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return states;
}

// Creates the key and sets a value in it: the first failure's code, else 0.
KV_LONG Deploy(const std::u16string& keyPath, const char16_t* name = u"Default") {
    KV_HKEY key = nullptr;
    KV_LONG code = KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KV_KEY_ALL_ACCESS, &key, nullptr);
    if (code == 0) {
        code = SetText(key, name, u"eJwDAAAAAAE=");
        KV_RegCloseKey(key);
    }
    return code;
}

// Opens the key for reading and takes a value's size: the first failure's code, else 0.
KV_LONG Read(const std::u16string& keyPath) {
    KV_HKEY key = nullptr;
    KV_LONG code = KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KV_KEY_READ, &key);
    if (code == 0) {
        KV_DWORD size = 0;
        code = KV_RegQueryValueEx(key, u"Default", nullptr, nullptr, &size);
        KV_RegCloseKey(key);
    }
    return code;
}

class GroupStore : public ::testing::Test {
protected:
    TempFolder dir;
    std::string root = dir / "HKLM";
    ScopedEnv env{"KV_REGISTRY_ROOT", root.c_str()};
    std::string secret = dir / "secret";    // root's private file outside the store
    std::string outside = dir / "outside";  // root's private folder outside the store

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to drop to another user";
        }
        chmod(dir.path().c_str(), 0755);
        ASSERT_EQ(mkdir(root.c_str(), 0), 0);
        ASSERT_EQ(chown(root.c_str(), 0, kGroup), 0);
        ASSERT_EQ(chmod(root.c_str(), 02775), 0);
        PutFile(secret, "root's own");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
        PutFile(outside + "/values.reg", "root's own values");
        ASSERT_EQ(chmod((outside + "/values.reg").c_str(), 0600), 0);
    }

    std::vector<std::pair<std::string, FileState>> Outside() const {
        std::vector<std::pair<std::string, FileState>> states = TreeState(outside);
        states.emplace_back(secret, StateOf(secret));
        return states;
    }
};

}  // namespace

// A member replaces a file or folder of a key by a link; root's next write refuses it and
// changes neither the link's target nor anything else outside the store.
TEST_F(GroupStore, PlantedLinksAreRefusedAndTheirTargetsKept) {
    struct Case {
        const char* what;
        std::string planted;  // below the key's folder; empty: the key's folder itself
        std::string target;
        KV_LONG writeCode;
        KV_LONG readCode;
    } cases[] = {
        {"lock file to a private file", ".values.reg.lock", secret, 1009, 0},
        {"lock file to nowhere", ".values.reg.lock", dir / "made by root", 1009, 0},
        {"values.reg to a private file", "values.reg", secret, 1009, 1009},
        {"values.reg to nowhere", "values.reg", dir / "made by root", 1009, 1009},
        {"key folder to a private folder", "", outside, 1015, 2},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::u16string key = U16("Software\\Case " + std::to_string(index++));
        ASSERT_EQ(Deploy(key), 0) << c.what;
        std::string folder = root + "/Software/Case " + std::to_string(index - 1);
        std::string planted = c.planted.empty() ? folder : folder + "/" + c.planted;
        auto before = Outside();

        int failed = AsNobody([&] {
            return rename(planted.c_str(), (planted + ".moved").c_str()) == 0 &&
                           symlink(c.target.c_str(), planted.c_str()) == 0
                       ? 0
                       : 1;
        });
        ASSERT_EQ(failed, 0) << c.what << ": a member of the group may rename and link";

        EXPECT_EQ(Deploy(key, u"Other"), c.writeCode) << c.what;
        EXPECT_EQ(Read(key), c.readCode) << c.what;
        EXPECT_EQ(Outside(), before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "made by root")) << c.what;
        EXPECT_TRUE(std::filesystem::is_symlink(planted)) << c.what;
    }
}

// A member who swaps each new key folder for a link as soon as it appears, racing root's
// deploys, never gets a file or folder outside the store changed.
TEST_F(GroupStore, RacingMemberCannotRedirectNewKeyFolders) {
    constexpr int kDeploys = 500;
    ASSERT_EQ(Deploy(u"Software\\Race"), 0);
    ASSERT_EQ(Deploy(u"Software\\Moved"), 0);
    std::string race = root + "/Software/Race";
    std::string moved = root + "/Software/Moved";
    auto before = Outside();

    pid_t racer = StartAsNobody([&] {
        for (unsigned n = 0;; ++n) {
            DIR* folder = opendir(race.c_str());
            if (!folder) {
                return 1;
            }
            while (dirent* entry = readdir(folder)) {
                std::string path = race + "/" + entry->d_name;
                struct stat st;
                if (entry->d_name[0] == 'K' && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    rename(path.c_str(), (moved + "/" + entry->d_name).c_str()) == 0) {
                    (void)!symlink((n % 2 ? secret : outside).c_str(), path.c_str());
                }
            }
            closedir(folder);
        }
    });
    ASSERT_GT(racer, 0);
    int refused = 0;
    int otherwise = 0;  // failures other than a missing key or a link where a key belongs
    for (int i = 0; i < kDeploys; ++i) {
        KV_LONG code = Deploy(U16("Software\\Race\\K" + std::to_string(i)));
        refused += code != 0;
        otherwise += code != 0 && code != 2 && code != 1015;
    }
    EXPECT_EQ(otherwise, 0);
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);
    EXPECT_EQ(Outside(), before) << refused << " of " << kDeploys << " deploys refused";
    EXPECT_FALSE(std::filesystem::exists(outside + "/.values.reg.lock"));
}

// Only writers lock, and a writer that cannot get the lock gives up with the busy code after
// the lock wait instead of hanging.
TEST_F(GroupStore, ReadersCannotHoldWritersUp) {
    ASSERT_EQ(Deploy(u"Software\\Key"), 0);
    std::string lock = root + "/Software/Key/.values.reg.lock";
    FileState state = StateOf(lock);
    EXPECT_EQ(state.mode & 07777, 0660u) << "the folder's owner and group alone";
    EXPECT_EQ(state.group, kGroup);

    // A lock file readable by all, as older stores have it, held by a reader.
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t reader = StartAsNobody([&] {
        close(release[1]);
        int fd = open(lock.c_str(), O_RDONLY);
        struct flock range;
        std::memset(&range, 0, sizeof range);
        range.l_type = F_RDLCK;
        if (fd < 0 || fcntl(fd, F_OFD_SETLK, &range) != 0 || write(held[1], "x", 1) != 1) {
            return 1;
        }
        char byte;
        return read(release[0], &byte, 1) == 0 ? 0 : 2;  // until the writer's end closes
    });
    close(held[1]);
    close(release[0]);
    char byte;
    ASSERT_EQ(read(held[0], &byte, 1), 1) << "the reader holds the lock";

    KV_DWORD wait = KV_RegSetLockWait(300);
    EXPECT_EQ(wait, 5000u) << "the wait unless set";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Deploy(u"Software\\Key", u"Other"), static_cast<KV_LONG>(KV_ERROR_BUSY));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));

    close(release[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Deploy(u"Software\\Key", u"Other"), 0) << "free again";
    KV_RegSetLockWait(wait);
    close(held[0]);
}
