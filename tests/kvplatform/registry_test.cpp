/*
 * Exercises the registry calls against a store kept as a folder tree, checking return codes, file
 * contents and permissions. The fixture points KV_REGISTRY_ROOT at a path inside a temporary
 * folder, so the tests work on a store of their own. A key becomes a folder below HKLM and its
 * values go into a values.reg file there, which lets a test check a call through the handle and
 * again on disk. Later tests fork children that write through a handle opened by the parent, or
 * run as another user, and then inspect the store from the parent.
 */
#include "kvplatform/kv_reg_file.h"
#include "kvplatform/kv_registry.h"

#include "platform_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace {

constexpr char16_t kProductKey[] = u"Software\\Kelvore Software\\ZEVAV\\VADUDororivir";
constexpr char16_t kDeploymentKey[] = u"Software\\Kelvore Software\\ZEVAV\\VADUDororivir\\Watermarkmarkups";

// The members depend on their order: root is built from dir, and env from root. The HKLM folder
// itself is not made here, so a test starts without a store.
class Registry : public ::testing::Test {
protected:
    TempFolder dir;
    std::string root = dir / "HKLM";
    ScopedEnv env{"KV_REGISTRY_ROOT", root.c_str()};

    std::string KeyFolder(const std::string& path) const { return root + "/" + path; }

    // A failed create is recorded but does not stop the test, because the ASSERT macros cannot be
    // used in a function that returns a value.
    KV_HKEY Create(const char16_t* path, KV_REGSAM access = KV_KEY_ALL_ACCESS) {
        KV_HKEY key = nullptr;
        EXPECT_EQ(KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, path, 0, access, &key, nullptr), 0);
        return key;
    }
};

KV_LONG SetDword(KV_HKEY key, const char16_t* name, KV_DWORD value) {
    return KV_RegSetValueEx(key, name, KV_REG_DWORD, reinterpret_cast<const uint8_t*>(&value), 4);
}

// Walks the indexes from 0 until the call returns a nonzero code. Any code but
// KV_ERROR_NO_MORE_ITEMS is recorded as a failure, yet still ends the loop.
std::vector<std::u16string> ValueNames(KV_HKEY key) {
    std::vector<std::u16string> names;
    char16_t name[256];
    for (KV_DWORD i = 0;; ++i) {
        // The length goes in as the buffer's capacity and comes out as the name's length, so it
        // must be set again for each value.
        KV_DWORD length = 256;
        KV_LONG code = KV_RegEnumValue(key, i, name, &length, nullptr, nullptr, nullptr);
        if (code != 0) {
            EXPECT_EQ(code, static_cast<KV_LONG>(KV_ERROR_NO_MORE_ITEMS));
            return names;
        }
        names.emplace_back(name, length);
    }
}

}  // namespace

// The calls the tool makes, in the order it makes them, with the codes it relies on.
TEST_F(Registry, OperationsAndTheirCodes) {
    KV_HKEY key = nullptr;
    KV_DWORD disposition = 0;
    KV_DWORD type = 0;
    KV_DWORD size = 0;
    uint8_t data[16];

    // No store yet: reading finds nothing, the first write creates the keys.
    EXPECT_EQ(KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, kProductKey, 0, KV_KEY_READ, &key), 2);
    // A failed open must leave the handle null.
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, kProductKey, 0, KV_KEY_ALL_ACCESS, &key, &disposition), 0);
    EXPECT_EQ(disposition, KV_REG_CREATED_NEW_KEY);
    EXPECT_EQ(KV_RegQueryValueEx(key, u"watermark", &type, data, &size), 2);
    EXPECT_EQ(SetDword(key, u"watermark", 2), 0);
    EXPECT_EQ(KV_RegCloseKey(key), 0);
    // The caller's variable still holds the old handle after closing. Both a second close and a
    // write through it must be recognised as invalid and give 6.
    EXPECT_EQ(KV_RegCloseKey(key), 6);
    EXPECT_EQ(SetDword(key, u"watermark", 1), 6);
    EXPECT_TRUE(std::filesystem::is_directory(KeyFolder("Software/Kelvore Software/ZEVAV/VADUDororivir")));

    // Keys are found without regard to case.
    ASSERT_EQ(KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, u"SOFTWARE\\kelvore software\\zevav\\VADUDORORIVIR\\", 0,
                                KV_KEY_ALL_ACCESS, &key, &disposition), 0);
    // A different case and a trailing backslash must still lead to the existing folder, not create
    // a second one beside it.
    EXPECT_EQ(disposition, KV_REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(KV_RegCloseKey(key), 0);
    ASSERT_EQ(KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, u"software\\KELVORE SOFTWARE\\Zevav\\vadudororivir", 0,
                              KV_KEY_READ, &key), 0);

    // Query: size only, buffer too small, whole data.
    size = 0;
    // With a null data pointer the call succeeds even though size is 0 on entry, and reports the
    // type and the four bytes needed.
    EXPECT_EQ(KV_RegQueryValueEx(key, u"WaterMark", &type, nullptr, &size), 0);
    EXPECT_EQ(type, KV_REG_DWORD);
    EXPECT_EQ(size, 4u);
    // Three bytes cannot hold the four-byte value, so the call gives 234 and raises size to what
    // is needed.
    size = 3;
    EXPECT_EQ(KV_RegQueryValueEx(key, u"watermark", &type, data, &size), 234);
    EXPECT_EQ(size, 4u);
    size = sizeof data;
    EXPECT_EQ(KV_RegQueryValueEx(key, u"watermark", nullptr, data, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(data, "\x02\0\0\0", 4), 0);
    // A data buffer without a size is refused, since its capacity would be unknown.
    EXPECT_EQ(KV_RegQueryValueEx(key, u"watermark", nullptr, data, nullptr), 87);
    EXPECT_EQ(KV_RegCloseKey(key), 0);

    // A longer value read into a four-byte switch: 234, with its first four bytes.
    key = Create(u"Software\\Other");
    EXPECT_EQ(SetText(key, u"watermark", u"on"), 0);
    KV_DWORD onOff = 0;
    size = 4;
    EXPECT_EQ(KV_RegQueryValueEx(key, u"watermark", &type, reinterpret_cast<uint8_t*>(&onOff), &size), 234);
    // The text is two characters and a terminating zero, 3 * 2 = 6 bytes. The first four are 6F 00
    // 6E 00, which read as a little-endian number give 0x006E006F.
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(onOff, 0x006E006Fu);
    EXPECT_EQ(KV_RegCloseKey(key), 0);
    ASSERT_EQ(KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, kProductKey, 0, KV_KEY_READ, &key), 0);

    // A handle opened for reading cannot write.
    EXPECT_EQ(SetDword(key, u"watermark", 0), 5);
    EXPECT_EQ(KV_RegDeleteValue(key, u"watermark"), 5);
    EXPECT_EQ(KV_RegCloseKey(key), 0);

    // The deployment key: values listed in the order first written, overwritten in place.
    KV_HKEY deploy = Create(kDeploymentKey);
    // Starting at 99 shows that the zeros below were written by the call and not left over.
    KV_DWORD count = 99;
    KV_DWORD longest = 99;
    EXPECT_EQ(KV_RegQueryInfoKey(deploy, nullptr, nullptr, &count, &longest, nullptr), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(longest, 0u);
    char16_t name[8];
    KV_DWORD length = 8;
    EXPECT_EQ(KV_RegEnumValue(deploy, 0, name, &length, nullptr, nullptr, nullptr), 259);
    EXPECT_EQ(SetText(deploy, u"Default", u"eJwDAAAAAAE="), 0);
    EXPECT_EQ(SetText(deploy, u"beta", u"b"), 0);
    EXPECT_EQ(SetText(deploy, u"Gamma Profile", u"c"), 0);
    // This replaces the data of the first value. The name keeps its first spelling and its place
    // at the head of the list.
    EXPECT_EQ(SetText(deploy, u"DEFAULT", u"replaced"), 0);
    EXPECT_EQ(ValueNames(deploy), (std::vector<std::u16string>{u"Default", u"beta", u"Gamma Profile"}));
    KV_DWORD subKeys = 99;
    KV_DWORD maxData = 0;
    EXPECT_EQ(KV_RegQueryInfoKey(deploy, &subKeys, nullptr, &count, &longest, &maxData), 0);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(count, 3u);
    // Gamma Profile has 13 characters, counted without a terminating zero. The data maximum does
    // count it: the eight characters of replaced plus the zero make 9 * 2 = 18 bytes.
    EXPECT_EQ(longest, 13u);
    EXPECT_EQ(maxData, 18u);
    length = 13;  // no room for the terminating zero
    EXPECT_EQ(KV_RegEnumValue(deploy, 2, name, &length, nullptr, nullptr, nullptr), 234);
    char16_t text[16];
    // Eight is just enough for the seven characters of Default and the zero. On return the length
    // is 7, without the zero.
    length = 8;
    size = sizeof text;
    ASSERT_EQ(KV_RegEnumValue(deploy, 0, name, &length, &type, reinterpret_cast<uint8_t*>(text), &size), 0);
    EXPECT_EQ(std::u16string(name, length), u"Default");
    EXPECT_EQ(type, KV_REG_SZ);
    // Size is in bytes, so it is halved. The 9 takes in the literal's terminating zero, which is
    // stored as part of the data.
    EXPECT_EQ(std::u16string(text, size / 2), std::u16string(u"replaced", 9));

    EXPECT_EQ(KV_RegDeleteValue(deploy, u"BETA"), 0);
    // The name was already removed under another spelling, so a second delete finds nothing.
    EXPECT_EQ(KV_RegDeleteValue(deploy, u"beta"), 2);
    EXPECT_EQ(ValueNames(deploy), (std::vector<std::u16string>{u"Default", u"Gamma Profile"}));
    EXPECT_EQ(KV_RegCloseKey(deploy), 0);

    KV_HKEY product = Create(kProductKey);
    EXPECT_EQ(KV_RegQueryInfoKey(product, &subKeys, &longest, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(subKeys, 1u);
    // The one subkey is Watermarkmarkups, 16 characters long.
    EXPECT_EQ(longest, 16u);
    EXPECT_EQ(KV_RegCloseKey(product), 0);
    // Closing the predefined root succeeds although no call opened it, while a null handle is
    // invalid.
    EXPECT_EQ(KV_RegCloseKey(KV_HKEY_LOCAL_MACHINE), 0);
    EXPECT_EQ(KV_RegCloseKey(nullptr), 6);
}

// Key names become folder names, so this table covers names that would leave the key's folder,
// split into other paths, or clash with the store's own files. The limit is checked on both sides:
// 255 characters pass and 256 do not. One trailing backslash is accepted, but a leading or doubled
// one is not, and neither is half a surrogate pair.
TEST_F(Registry, RefusedArguments) {
    KV_HKEY key = Create(u"Software");
    KV_HKEY out = nullptr;
    struct Case {
        std::u16string subKey;
        KV_LONG code;
    } cases[] = {
        {u"\\Software", 87}, {u"Software\\\\x", 87}, {u"..", 87}, {u"a/b", 87},
        {u"values.reg", 87}, {u"Values.REG.x", 87}, {u".values.reg.lock", 87}, {u"a\nb", 87},
        {std::u16string(256, u'k'), 87}, {std::u16string(1, u'\xD800'), 87},
        {std::u16string(255, u'k'), 0}, {u"x\\y\\", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KV_RegCreateKeyEx(key, c.subKey.c_str(), 0, KV_KEY_ALL_ACCESS, &out, nullptr), c.code)
            << std::string(c.subKey.begin(), c.subKey.end());
        if (out) {
            KV_RegCloseKey(out);
            // Cleared so that a later refused case cannot close this handle a second time.
            out = nullptr;
        }
    }
    EXPECT_EQ(KV_RegOpenKeyEx(key, u"x", 1, KV_KEY_READ, &out), 87);
    EXPECT_EQ(KV_RegCreateKeyEx(key, u"x", 1 /* volatile */, KV_KEY_READ, &out, nullptr), 87);
    EXPECT_EQ(KV_RegOpenKeyEx(key, u"x", 0, KV_KEY_READ, nullptr), 87);
    // The store is line-based text, so a line break inside a value name is refused.
    EXPECT_EQ(KV_RegSetValueEx(key, u"a\r\nb", KV_REG_SZ, reinterpret_cast<const uint8_t*>(u""), 2), 87);
    // Null data with a nonzero size is refused, as there is nothing to copy the two bytes from.
    EXPECT_EQ(KV_RegSetValueEx(key, u"a", KV_REG_SZ, nullptr, 2), 87);
    EXPECT_EQ(KV_RegEnumValue(key, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 87);
    int local = 0;
    // An address that no open or create call handed out must be rejected with 6.
    KV_HKEY bogus = reinterpret_cast<KV_HKEY>(&local);
    EXPECT_EQ(KV_RegOpenKeyEx(bogus, u"x", 0, KV_KEY_READ, &out), 6);
    EXPECT_EQ(KV_RegQueryValueEx(bogus, u"x", nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(KV_RegCloseKey(bogus), 6);
    EXPECT_EQ(KV_RegCloseKey(key), 0);
    {
        // The variable changes after keys were already created in this process. The refusal below
        // therefore needs the root to be looked up again, not remembered from an earlier call.
        ScopedEnv relative("KV_REGISTRY_ROOT", "relative/root");
        EXPECT_NE(KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, u"Software", 0, KV_KEY_ALL_ACCESS, &out, nullptr), 0);
        EXPECT_FALSE(std::filesystem::exists("relative"));
    }
}

// What an administrator finds in the store, and what a registry editor would import.
TEST_F(Registry, StoreFilesAreRegistryEditorText) {
    KV_HKEY key = Create(kProductKey);
    EXPECT_EQ(SetDword(key, u"watermark", 1), 0);
    EXPECT_EQ(SetText(key, nullptr, u"C:\\x"), 0);
    // Another case still means the same value, so the file has one watermark line, in first place
    // and holding 0.
    EXPECT_EQ(SetDword(key, u"WATERMARK", 0), 0);
    EXPECT_EQ(KV_RegCloseKey(key), 0);
    // A null name is written as @, a number as eight hex digits, and each backslash inside a text
    // is doubled.
    std::u16string expected =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Kelvore Software\\ZEVAV\\VADUDororivir]\r\n"
        u"\"watermark\"=dword:00000000\r\n"
        u"@=\"C:\\\\x\"\r\n"
        u"\r\n";
    std::string file = KeyFolder("Software/Kelvore Software/ZEVAV/VADUDororivir/values.reg");
    EXPECT_EQ(FileBytes(file), Utf16LeWithBom(expected));

    // Opened under another case, the section keeps the names as stored.
    ASSERT_EQ(KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, u"software\\kelvore software\\zevav\\vadudororivir", 0,
                              KV_KEY_WRITE, &key), 0);
    // A null name deletes the unnamed value, which leaves only watermark.
    EXPECT_EQ(KV_RegDeleteValue(key, nullptr), 0);
    EXPECT_EQ(KV_RegCloseKey(key), 0);
    KV_RegKeyFile parsed;
    std::vector<uint8_t> bytes = FileBytes(file);
    ASSERT_EQ(KV_ParseRegFile(bytes.data(), bytes.size(), parsed), 0u);
    EXPECT_EQ(parsed.keyPath, u"HKEY_LOCAL_MACHINE\\Software\\Kelvore Software\\ZEVAV\\VADUDororivir");
    EXPECT_EQ(parsed.values.size(), 1u);

    // New folders and files take the permissions of the folder they are made in.
    chmod(KeyFolder("Software/Kelvore Software").c_str(), 0750);
    key = Create(u"Software\\Kelvore Software\\Other");
    EXPECT_EQ(SetDword(key, u"x", 1), 0);
    EXPECT_EQ(KV_RegCloseKey(key), 0);
    EXPECT_EQ(ModeOf(KeyFolder("Software/Kelvore Software/Other")), 0750u);
    // The file gets the folder's 0750 without the execute bits, which is 0640.
    EXPECT_EQ(ModeOf(KeyFolder("Software/Kelvore Software/Other/values.reg")), 0640u);
}

TEST_F(Registry, DamagedStoreIsReportedAndKept) {
    // The handle is opened before the file is damaged, so the codes below show that each call
    // looks at the file again.
    KV_HKEY key = Create(kDeploymentKey);
    std::string file = KeyFolder("Software/Kelvore Software/ZEVAV/VADUDororivir/Watermarkmarkups/values.reg");
    // Bytes without the expected header, including an empty file, give 1009. A proper header
    // followed by a value line with nothing after the equals sign gives 1015.
    struct Case {
        std::vector<uint8_t> bytes;
        KV_LONG code;
    } cases[] = {
        {{'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'}, 1009},
        {{}, 1009},
        {Utf16LeWithBom(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\S]\r\n\"a\"=\r\n"), 1015},
    };
    for (const Case& c : cases) {
        PutFile(file, std::string(c.bytes.begin(), c.bytes.end()));
        KV_DWORD size = 0;
        EXPECT_EQ(KV_RegQueryValueEx(key, u"a", nullptr, nullptr, &size), c.code);
        EXPECT_EQ(KV_RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr), c.code);
        // A change would lose what the damaged file holds: it is refused and the file kept.
        EXPECT_EQ(SetText(key, u"b", u"x"), c.code);
        EXPECT_EQ(KV_RegDeleteValue(key, u"a"), c.code);
        EXPECT_EQ(FileBytes(file), c.bytes);
    }
    EXPECT_EQ(KV_RegCloseKey(key), 0);
}

// A writer killed at any moment leaves every value it finished and a readable store.
TEST_F(Registry, KilledWriterLosesNothing) {
    KV_HKEY key = Create(kDeploymentKey);
    // The fixed seed repeats the same delays in each run, though the moment the kill lands still
    // depends on scheduling.
    std::mt19937 random(12345);
    // The number of values known to be stored, and also the index at which the next child starts.
    KV_DWORD next = 0;
    for (int round = 0; round < 12; ++round) {
        // The child sends an index through this pipe only after its write has returned, so each
        // index read here stands for a finished value.
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(done[0]);
            for (KV_DWORD i = next;; ++i) {
                std::u16string name = u"profile " + U16(std::to_string(i));
                // The text grows with the index, so the stored size later shows whether a value is
                // whole and belongs to its name.
                if (SetText(key, name.c_str(), std::u16string(1000 + i, u'A')) != 0 ||
                    write(done[1], &i, sizeof i) != sizeof i) {
                    _exit(1);
                }
            }
        }
        // The parent must give up its own write end. Otherwise the read loop below would never see
        // the end of the pipe and would block after the child is dead.
        close(done[1]);
        // Kill at a random moment after the child's first finished write.
        KV_DWORD finished;
        ASSERT_EQ(read(done[0], &finished, sizeof finished), static_cast<ssize_t>(sizeof finished));
        next = finished + 1;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        // Indexes sent before the kill stay in the pipe, so they are drained to find the last one
        // reported.
        while (read(done[0], &finished, sizeof finished) == sizeof finished) {
            next = finished + 1;
        }
        close(done[0]);

        KV_DWORD count = 0;
        ASSERT_EQ(KV_RegQueryInfoKey(key, nullptr, nullptr, &count, nullptr, nullptr), 0) << "round " << round;
        // The count may be higher than next, because the child can be killed between storing a
        // value and reporting it.
        ASSERT_GE(count, next);
        for (KV_DWORD i = 0; i < next; ++i) {
            std::u16string name = u"profile " + U16(std::to_string(i));
            KV_DWORD size = 0;
            ASSERT_EQ(KV_RegQueryValueEx(key, name.c_str(), nullptr, nullptr, &size), 0) << "value " << i;
            // One more character for the terminating zero, two bytes each: value 0 takes 1001 * 2
            // = 2002 bytes.
            EXPECT_EQ(size, (1000 + i + 1) * 2);
        }
        // If 6 was the last index reported but value 7 was stored too, next is 7 and count is 8,
        // so the following child starts at 8.
        next = count;  // a value written but not yet reported is kept too
    }

    // Each of the 12 rounds waits for at least one finished write.
    EXPECT_GE(next, 12u);
    // The next write clears what the killed writers left behind.
    EXPECT_EQ(SetText(key, u"last", u"x"), 0);
    for (const auto& e : std::filesystem::directory_iterator(
             KeyFolder("Software/Kelvore Software/ZEVAV/VADUDororivir/Watermarkmarkups"))) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    EXPECT_EQ(KV_RegCloseKey(key), 0);
}

// Writers in several processes take turns: no value one of them set is lost.
TEST_F(Registry, ConcurrentWritersLoseNoValue) {
    KV_HKEY key = Create(kDeploymentKey);
    constexpr int kWriters = 3;
    constexpr int kValues = 15;
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            for (int i = 0; i < kValues; ++i) {
                // Names such as w0.3 differ between writers, so no write replaces another. All
                // values share one file, and a writer that worked from an old copy would drop
                // values set by the others.
                std::u16string name = U16("w" + std::to_string(w) + "." + std::to_string(i));
                if (SetDword(key, name.c_str(), static_cast<KV_DWORD>(i)) != 0) {
                    _exit(1);
                }
            }
            // The child has to end here. Leaving the block would let it go on with the fork loop
            // and the parent's checks.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    KV_DWORD count = 0;
    EXPECT_EQ(KV_RegQueryInfoKey(key, nullptr, nullptr, &count, nullptr, nullptr), 0);
    // 3 writers with 15 values each give 45.
    EXPECT_EQ(count, static_cast<KV_DWORD>(kWriters * kValues));
    EXPECT_EQ(KV_RegCloseKey(key), 0);
}

TEST_F(Registry, WithoutWriteRightsAccessIsDenied) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    // Lets the other user reach the store inside the temporary folder, so that refusals come from
    // the store's own permissions.
    chmod(dir.path().c_str(), 0755);
    KV_HKEY key = Create(kDeploymentKey);
    ASSERT_EQ(SetText(key, u"Default", u"x"), 0);
    ASSERT_EQ(KV_RegCloseKey(key), 0);
    std::vector<uint8_t> before = FileBytes(KeyFolder("Software/Kelvore Software/ZEVAV/VADUDororivir/Watermarkmarkups/values.reg"));

    int failed = AsNobody([] {
        int line = 0;
        // Keeps the first failure only. A failure recorded by the test macros in the child would
        // not reach the parent, so the result travels back as a number.
        auto expect = [&line](bool ok, int at) {
            if (!ok && line == 0) {
                line = at;
            }
        };
        KV_HKEY key = nullptr;
        // Reading still works.
        expect(KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, kDeploymentKey, 0, KV_KEY_READ, &key) == 0, __LINE__);
        KV_DWORD size = 0;
        // The text x and its terminating zero take four bytes.
        expect(KV_RegQueryValueEx(key, u"default", nullptr, nullptr, &size) == 0 && size == 4, __LINE__);
        expect(KV_RegCloseKey(key) == 0, __LINE__);
        // Every way to write is refused with 5.
        expect(KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, kDeploymentKey, 0, KV_KEY_WRITE, &key) == 5, __LINE__);
        expect(KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, kProductKey, 0, KV_KEY_ALL_ACCESS, &key, nullptr) == 5,
               __LINE__);
        // Read access does not help here, because the key does not exist and creating it needs a
        // new folder.
        expect(KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, u"Software\\New", 0, KV_KEY_READ, &key, nullptr) == 5,
               __LINE__);
        expect(SetDword(KV_HKEY_LOCAL_MACHINE, u"watermark", 1) == 5, __LINE__);
        // The result lies between 1 and 100 for a failure, so it can never be mistaken for the 0
        // of success.
        return line == 0 ? 0 : line % 100 + 1;
    });
    EXPECT_EQ(failed, 0) << "expectation failed in the child (line number modulo 100, plus 1)";
    // Refused calls must not leave a folder or file behind.
    EXPECT_FALSE(std::filesystem::exists(KeyFolder("Software/New")));
    EXPECT_FALSE(std::filesystem::exists(KeyFolder("values.reg")));
    EXPECT_EQ(FileBytes(KeyFolder("Software/Kelvore Software/ZEVAV/VADUDororivir/Watermarkmarkups/values.reg")), before);
}

// A store made writable for an administrators' group stays writable for that group.
TEST_F(Registry, GroupWritableStoreStaysSo) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(mkdir(root.c_str(), 0), 0);
    ASSERT_EQ(chown(root.c_str(), 0, 65534), 0);
    // The mode is set by chmod because mkdir's mode is cut by the umask. The leading 2 is the
    // set-group-ID bit, which makes new entries take the folder's group.
    ASSERT_EQ(chmod(root.c_str(), 02775), 0);
    KV_HKEY key = Create(kProductKey);  // made by root
    ASSERT_EQ(SetDword(key, u"watermark", 0), 0);
    ASSERT_EQ(KV_RegCloseKey(key), 0);

    // The other user must both add a key below a folder made by root and replace a value in a file
    // made by root. The results 1 and 2 tell which of the two failed.
    int failed = AsNobody([] {
        KV_HKEY key = nullptr;
        if (KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, kDeploymentKey, 0, KV_KEY_ALL_ACCESS, &key, nullptr) != 0 ||
            SetText(key, u"Default", u"x") != 0 || KV_RegCloseKey(key) != 0) {
            return 1;
        }
        if (KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, kProductKey, 0, KV_KEY_ALL_ACCESS, &key) != 0 ||
            SetDword(key, u"watermark", 1) != 0 || KV_RegCloseKey(key) != 0) {
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(failed, 0);
    struct stat st;
    std::string product = KeyFolder("Software/Kelvore Software/ZEVAV/VADUDororivir");
    // The folder comes from root and the deployment file from the other user, so both makers are
    // checked for group and group write permission.
    for (const std::string& path : {product, product + "/values.reg", product + "/Watermarkmarkups/values.reg"}) {
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_gid, 65534u) << path;
        EXPECT_NE(st.st_mode & S_IWGRP, 0u) << path;
    }
}
