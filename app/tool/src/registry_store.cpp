/*
 * Keeps the deployed watermark settings in the local-machine registry. Each function opens its own
 * key, does one job and lets OpenKey close the handle on whichever path it returns, so no state
 * lives between calls. Both writers go through SetValue, which creates a missing key, while
 * reading, listing and deleting only open an existing one and return the error if that fails.
 */
#include "kvtool/registry_store.h"

namespace {

// An open key, closed when it goes out of scope.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey()
    {
        // A handle that was never set stays null and must not be closed.
        if (m_key) {
            KV_RegCloseKey(m_key);
        }
    }
    // A copy would hold the same handle and close it a second time.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    // Use an object for one Open or Create only: a second call would overwrite m_key and the first
    // handle would never be closed.
    KV_LONG Open(const char16_t* path, KV_REGSAM access)
    {
        return KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, path, 0, access, &m_key);
    }
    KV_LONG Create(const char16_t* path)
    {
        return KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, path, KV_REG_OPTION_NON_VOLATILE, KV_KEY_ALL_ACCESS,
                                 &m_key, nullptr);
    }
    KV_HKEY get() const { return m_key; }

private:
    KV_HKEY m_key = nullptr;
};

// Creates or opens the key and sets one value in it. A key that cannot be created or opened
// gives its error and nothing is set.
KV_LONG SetValue(const char16_t* keyPath, std::u16string_view name, KV_DWORD type, const uint8_t* data,
                 KV_DWORD size)
{
    OpenKey key;
    if (const KV_LONG result = key.Create(keyPath); result != KV_ERROR_SUCCESS) {
        return result;
    }
    // The registry call needs a zero-terminated name, which a view does not promise.
    const std::u16string valueName(name);
    return KV_RegSetValueEx(key.get(), valueName.c_str(), type, data, size);
}

}  // namespace

KV_LONG ReadShowWatermark(int32_t& showWatermark)
{
    showWatermark = 0;
    OpenKey key;
    if (const KV_LONG result = key.Open(KV_PRODUCT_KEY, KV_KEY_READ); result != KV_ERROR_SUCCESS) {
        return result;
    }
    uint8_t data[4] = {};
    KV_DWORD size = sizeof data;
    // The result is not checked: a missing value leaves the zeros set above, which read as
    // switched off.
    KV_RegQueryValueEx(key.get(), KV_SWITCH_VALUE, nullptr, data, &size);
    // Bytes 01 00 00 00 give 1. The casts to unsigned come before the shifts so that a high bit in
    // data[3] is not shifted into the sign of an int.
    showWatermark = static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                         static_cast<uint32_t>(data[2]) << 16 |
                                         static_cast<uint32_t>(data[3]) << 24);
    return KV_ERROR_SUCCESS;
}

KV_LONG WriteShowWatermark(int32_t showWatermark)
{
    const auto value = static_cast<uint32_t>(showWatermark);
    const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetValue(KV_PRODUCT_KEY, KV_SWITCH_VALUE, KV_REG_DWORD, data, sizeof data);
}

KV_LONG ListDeployedProfiles(std::vector<std::u16string>& names)
{
    names.clear();
    OpenKey key;
    if (const KV_LONG result = key.Open(KV_DEPLOYMENT_KEY, KV_KEY_READ); result != KV_ERROR_SUCCESS) {
        return result;
    }
    KV_DWORD count = 0;
    KV_DWORD longestName = 0;
    if (const KV_LONG result = KV_RegQueryInfoKey(key.get(), nullptr, nullptr, &count, &longestName, nullptr);
        result != KV_ERROR_SUCCESS) {
        return result;
    }
    // The reported longest length leaves out the terminating zero, so a longest name of 5
    // characters needs a buffer of 6.
    std::u16string buffer(longestName + 1, u'\0');
    for (KV_DWORD index = 0; index < count; ++index) {
        // The call takes the buffer size in this variable and returns the name's length in it, so
        // it must be reset on every turn.
        KV_DWORD length = longestName + 1;
        const KV_LONG result =
            KV_RegEnumValue(key.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr);
        if (result != KV_ERROR_SUCCESS) {
            // Callers get the complete list or none of it.
            names.clear();
            return result;
        }
        names.emplace_back(buffer.data(), length);
    }
    return KV_ERROR_SUCCESS;
}

KV_LONG WriteDeployedProfile(std::u16string_view profileName, std::u16string_view deployedText)
{
    const std::u16string text(deployedText);  // the data includes the terminating zero
    // The size is in bytes, not characters: "AB" gives (2 + 1) * 2 = 6.
    const auto size = static_cast<KV_DWORD>((text.size() + 1) * sizeof(char16_t));
    return SetValue(KV_DEPLOYMENT_KEY, profileName, KV_REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                    size);
}

KV_LONG DeleteDeployedProfile(std::u16string_view profileName)
{
    OpenKey key;
    if (const KV_LONG result = key.Open(KV_DEPLOYMENT_KEY, KV_KEY_WRITE); result != KV_ERROR_SUCCESS) {
        return result;
    }
    const std::u16string name(profileName);
    return KV_RegDeleteValue(key.get(), name.c_str());
}
