// The registry store over a hostile folder tree, through its public calls only. The input lays
// out folders and files below a store root of its own, then opens, reads, writes and deletes
// keys and values in it. Nothing may crash, and the calls must agree with each other: a value
// written reads back as written, a value enumerated can be queried by its name, and a deleted
// value is gone.
//
// Input: records of an operation byte, a 2-byte little-endian length and that many bytes.
//   'd' PATH               a folder ('/' separates names; empty, "." and ".." names are dropped)
//   'f' PATH 0 BYTES        a file of these bytes
//   'g' FOLDER 0 TEXT       FOLDER/values.reg: a byte-order mark and TEXT, each byte one unit
//   'o' KEY                 open for reading, query the counts, enumerate and query every value
//   's' KEY 0 NAME 0 DATA   create, write DATA as the value NAME (type: the first byte of DATA)
//   'x' KEY 0 NAME          open for writing and delete the value NAME
// KEY and NAME are turned into UTF-16 one byte per unit, so '\' separates key names.
#include "kvplatform/kv_nocase.h"
#include "kvplatform/kv_registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A store root of this process's own below the temporary folder, removed at exit.
class StoreRoot {
public:
    StoreRoot() {
        std::string pattern = (fs::temp_directory_path() / "kvfuzz-registry-XXXXXX").string();
        Check(mkdtemp(pattern.data()) != nullptr);
        m_top = pattern;
        m_root = m_top / "HKLM";
        setenv("KV_REGISTRY_ROOT", m_root.c_str(), 1);
    }
    ~StoreRoot() {
        std::error_code ignored;
        fs::remove_all(m_top, ignored);
    }
    // An empty root for the next input.
    const fs::path& Fresh() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        fs::create_directories(m_root, ignored);
        return m_root;
    }

private:
    fs::path m_top;
    fs::path m_root;
};

std::u16string Units(std::string_view bytes) {
    return std::u16string(bytes.begin(), bytes.end());  // each byte one unit
}

// The folder path below the root; at most 12 names, each cut to 255 bytes.
fs::path SafePath(const fs::path& root, std::string_view path) {
    fs::path out = root;
    int depth = 0;
    size_t start = 0;
    while (start <= path.size() && depth < 12) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string name(path.substr(start, end - start).substr(0, 255));
        if (!name.empty() && name != "." && name != "..") {
            out /= name;
            ++depth;
        }
        start = end + 1;
    }
    return out;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Splits "a\0b\0c" into up to `count` parts; the last takes the rest.
std::vector<std::string_view> Split(std::string_view bytes, size_t count) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        size_t zero = bytes.find('\0');
        if (zero == std::string_view::npos) {
            break;
        }
        parts.push_back(bytes.substr(0, zero));
        bytes.remove_prefix(zero + 1);
    }
    parts.push_back(bytes);
    parts.resize(count);
    return parts;
}

void ReadEverything(const std::u16string& key) {
    KV_HKEY handle = nullptr;
    if (KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, key.c_str(), 0, KV_KEY_READ, &handle) != KV_ERROR_SUCCESS) {
        return;
    }
    KV_DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
    if (KV_RegQueryInfoKey(handle, &subKeys, &maxSubKey, &values, &maxName, &maxData) == KV_ERROR_SUCCESS) {
        std::vector<std::u16string> seen;
        for (KV_DWORD i = 0; i < values; ++i) {
            std::vector<char16_t> name(maxName + 1);
            std::vector<uint8_t> data(maxData + 1);
            KV_DWORD nameLength = maxName + 1;
            KV_DWORD type = 0;
            KV_DWORD dataSize = maxData;
            Check(KV_RegEnumValue(handle, i, name.data(), &nameLength, &type, data.data(), &dataSize) ==
                  KV_ERROR_SUCCESS);
            Check(nameLength <= maxName && dataSize <= maxData);
            const std::u16string valueName(name.data(), nameLength);
            // Queried by its name, the first value of that name in any case answers.
            bool first = true;
            for (const std::u16string& earlier : seen) {
                first = first && !KV_EqualNoCase(earlier, valueName);
            }
            seen.push_back(valueName);
            if (valueName.find(u'\0') != std::u16string::npos) {
                continue;  // read from a damaged file; no call can name it
            }
            KV_DWORD queriedType = 0;
            KV_DWORD queriedSize = 0;
            Check(KV_RegQueryValueEx(handle, valueName.c_str(), &queriedType, nullptr, &queriedSize) ==
                  KV_ERROR_SUCCESS);
            if (first) {
                std::vector<uint8_t> queried(queriedSize + 1);
                Check(KV_RegQueryValueEx(handle, valueName.c_str(), &queriedType, queried.data(), &queriedSize) ==
                      KV_ERROR_SUCCESS);
                Check(queriedType == type && queriedSize == dataSize &&
                      std::memcmp(queried.data(), data.data(), dataSize) == 0);
            }
        }
        KV_DWORD name = 4;
        char16_t small[4];
        KV_RegEnumValue(handle, values, small, &name, nullptr, nullptr, nullptr);
    }
    KV_RegCloseKey(handle);
}

void WriteValue(const std::u16string& key, const std::u16string& name, std::string_view data) {
    KV_HKEY handle = nullptr;
    if (KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, key.c_str(), 0, KV_KEY_ALL_ACCESS, &handle, nullptr) !=
        KV_ERROR_SUCCESS) {
        return;
    }
    const KV_DWORD types[] = {KV_REG_SZ, KV_REG_BINARY, KV_REG_DWORD, KV_REG_MULTI_SZ, KV_REG_QWORD, KV_REG_NONE};
    const KV_DWORD type = data.empty() ? KV_REG_SZ : types[static_cast<uint8_t>(data[0]) % 6];
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (KV_RegSetValueEx(handle, name.c_str(), type, bytes, static_cast<KV_DWORD>(data.size())) ==
        KV_ERROR_SUCCESS) {
        std::vector<uint8_t> back(data.size() + 1);
        KV_DWORD backType = 0;
        KV_DWORD backSize = static_cast<KV_DWORD>(back.size());
        Check(KV_RegQueryValueEx(handle, name.c_str(), &backType, back.data(), &backSize) == KV_ERROR_SUCCESS);
        Check(backType == type && backSize == data.size() &&
              (data.empty() || std::memcmp(back.data(), bytes, data.size()) == 0));
    }
    KV_RegCloseKey(handle);
}

void DeleteValue(const std::u16string& key, const std::u16string& name) {
    KV_HKEY handle = nullptr;
    if (KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, key.c_str(), 0, KV_KEY_READ | KV_KEY_WRITE, &handle) !=
        KV_ERROR_SUCCESS) {
        return;
    }
    KV_DWORD before = 0;
    const bool counted = KV_RegQueryInfoKey(handle, nullptr, nullptr, &before, nullptr, nullptr) == KV_ERROR_SUCCESS;
    if (KV_RegDeleteValue(handle, name.c_str()) == KV_ERROR_SUCCESS) {
        // One value fewer; another of the name in another case may remain.
        KV_DWORD after = 0;
        Check(counted && KV_RegQueryInfoKey(handle, nullptr, nullptr, &after, nullptr, nullptr) == KV_ERROR_SUCCESS);
        Check(after + 1 == before);
    }
    KV_RegCloseKey(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StoreRoot store;
    if (size > 1 << 16) {
        return 0;
    }
    const fs::path& root = store.Fresh();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int records = 0; input.size() >= 3 && records < 64; ++records) {
        const char op = input[0];
        const size_t length = std::min<size_t>(static_cast<uint8_t>(input[1]) | static_cast<uint8_t>(input[2]) << 8,
                                               input.size() - 3);
        const std::string_view body = input.substr(3, length);
        input.remove_prefix(3 + length);
        std::error_code ignored;
        switch (op) {
            case 'd':
                fs::create_directories(SafePath(root, body), ignored);
                break;
            case 'f': {
                auto parts = Split(body, 2);
                WriteFile(SafePath(root, parts[0]), parts[1]);
                break;
            }
            case 'g': {
                auto parts = Split(body, 2);
                std::string text("\xFF\xFE", 2);
                for (char c : parts[1]) {
                    text += c;
                    text += '\0';
                }
                WriteFile(SafePath(root, parts[0]) / "values.reg", text);
                break;
            }
            case 'o':
                ReadEverything(Units(body));
                break;
            case 's': {
                auto parts = Split(body, 3);
                WriteValue(Units(parts[0]), Units(parts[1]), parts[2]);
                break;
            }
            case 'x': {
                auto parts = Split(body, 2);
                DeleteValue(Units(parts[0]), Units(parts[1]));
                break;
            }
            default:
                break;
        }
    }
    return 0;
}
