// Helpers of the platform tests: a temporary folder, environment overrides, byte files, text values.
#ifndef TESTS_KVPLATFORM_PLATFORM_TEST_UTIL_H
#define TESTS_KVPLATFORM_PLATFORM_TEST_UTIL_H

#include "kvplatform/kv_registry.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvplatform.XXXXXX").string();
        m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets an environment variable (or unsets it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_old ? setenv(m_name.c_str(), m_old->c_str(), 1) : unsetenv(m_name.c_str()); }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

inline std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void PutFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string FileText(const std::string& path) {
    std::vector<uint8_t> bytes = FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// UTF-16LE bytes with a byte-order mark of an ASCII or UTF-16 text.
inline std::vector<uint8_t> Utf16LeWithBom(std::u16string_view text) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

// Starts `body` in a child process that has dropped to uid and gid 65534 (a member of group
// 65534 alone); the child's exit code is body's result.
inline pid_t StartAsNobody(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        gid_t none[1] = {65534};
        if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(100);
        }
        _exit(body());
    }
    return child;
}

// Runs `body` as StartAsNobody does and answers its result (0 when every expectation held).
inline int AsNobody(const std::function<int()>& body) {
    pid_t child = StartAsNobody(body);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Sets a REG_SZ value: the text and its terminator.
inline KV_LONG SetText(KV_HKEY key, const char16_t* name, std::u16string_view text) {
    return KV_RegSetValueEx(key, name, KV_REG_SZ, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<KV_DWORD>((text.size() + 1) * 2));
}

#endif
