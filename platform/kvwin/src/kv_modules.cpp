// The module registry behind LoadLibraryA and GetProcAddress, and the version record.
#include "kvwin/kv_gdiplus_flat.h"
#include "kvwin/kv_winbase.h"
#include "kvwin/kv_wingdi.h"

#include "kv_gdiplus_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The installed libgdiplus, always by this path: a bare name would be searched for along the
// library path.
constexpr const char* kGdiplusPath = "/usr/lib/libgdiplus.so.0";
constexpr const char* kGdiplusName = "GDIPLUS.DLL";
constexpr const char* kGdi32Name = "GDI32.DLL";

enum class CKV_ModuleKind { kRegistered, kGdiplus, kGdi32 };

// One loaded module, reached by its handle. A registered module holds its own copy of the entries,
// so a handle keeps answering the set it was loaded with even after the name is registered again
// or unregistered.
struct CKV_Module {
    std::string name;
    CKV_ModuleKind kind = CKV_ModuleKind::kRegistered;
    std::map<std::string, FARPROC> entries;  // registered modules
    int references = 0;
};

// The lock guards the maps and the handle counter. It is not recursive, so nothing called while it
// is held may take it again. The absent flag is atomic because it is read and set without the
// lock.
class CKV_ModuleRegistry {
public:
    std::mutex lock;
    std::map<std::string, std::map<std::string, FARPROC>> registered;
    std::map<uintptr_t, std::unique_ptr<CKV_Module>> loaded;  // by handle
    std::map<std::string, uintptr_t> loadedByName;
    // Handles are plain counter values, not addresses. They are not reused after FreeLibrary, so a
    // stale handle finds nothing instead of a later module.
    uintptr_t next = 0x10000;
    std::atomic<bool> gdiplusAbsent{false};

    CKV_ModuleRegistry() {
        const char* value = std::getenv("KV_GDIPLUS");
        // Only the exact value "0" switches GDI+ off; an unset variable or any other text leaves
        // it on.
        gdiplusAbsent = value && std::strcmp(value, "0") == 0;
    }
};

CKV_ModuleRegistry& Registry() {
    static CKV_ModuleRegistry* registry = new CKV_ModuleRegistry();  // lives as long as the process
    return *registry;
}

// Names compare without case; a name without an extension gets ".DLL", as on Windows.
std::string ModuleKey(const char* name) {
    // "gdiplus" becomes "GDIPLUS.DLL", while "my.drv" has a dot already and becomes "MY.DRV". Only
    // ASCII letters change, so the result does not depend on the locale.
    std::string key(name);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (key.find('.') == std::string::npos) {
        key += ".DLL";
    }
    return key;
}

// libgdiplus, opened once and kept for the process (GDI+ is never unloaded).
void* GdiplusLibrary() {
    // The static is set once, so a failed open is remembered as null and not tried again.
    static void* library = dlopen(kGdiplusPath, RTLD_NOW | RTLD_LOCAL);
    return library;
}

FARPROC Gdi32Entry(const char* name) {
    if (std::strcmp(name, "AddFontMemResourceEx") == 0) {
        return reinterpret_cast<FARPROC>(&AddFontMemResourceEx);
    }
    if (std::strcmp(name, "RemoveFontMemResourceEx") == 0) {
        return reinterpret_cast<FARPROC>(&RemoveFontMemResourceEx);
    }
    return nullptr;
}

}  // namespace

void* KV_GdiplusLibraryEntry(const char* name) {
    void* library = GdiplusLibrary();
    // Only the flat API's own names: a lookup through the library handle also reaches every
    // library it depends on.
    if (!library || !name ||
        (std::strncmp(name, "Gdip", 4) != 0 && std::strcmp(name, "GdiplusStartup") != 0 &&
         std::strcmp(name, "GdiplusShutdown") != 0)) {
        return nullptr;
    }
    return dlsym(library, name);
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    // The extended record (156 bytes) starts with the same fields.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && info->dwOSVersionInfoSize != 156)) {
        return 0;
    }
    DWORD size = info->dwOSVersionInfoSize;
    // Clears just the part both record sizes share; what follows it in the longer record stays as
    // the caller left it.
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(OSVERSIONINFOA) - sizeof(DWORD));
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->dwOSVersionInfoSize = size;
    return 1;
}

HMODULE LoadLibraryA(const char* name) {
    // Only bare names are looked up, so a name with a path or a drive is refused.
    if (!name || !*name || std::strpbrk(name, "/\\:")) {
        return nullptr;
    }
    std::string key = ModuleKey(name);
    CKV_ModuleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Tested before the loaded names, so while the flag is set even a GDI+ module that is already
    // loaded or registered gets no further handle. Handles given out earlier keep working.
    if (key == kGdiplusName && registry.gdiplusAbsent) {
        return nullptr;
    }
    auto known = registry.loadedByName.find(key);
    if (known != registry.loadedByName.end()) {
        ++registry.loaded[known->second]->references;
        return reinterpret_cast<HMODULE>(known->second);
    }
    auto module = std::make_unique<CKV_Module>();
    module->name = key;
    // Registered modules come first, so registering "gdi32" takes the place of the built-in one
    // until it is unregistered.
    auto own = registry.registered.find(key);
    if (own != registry.registered.end()) {
        module->entries = own->second;
    } else if (key == kGdiplusName && GdiplusLibrary()) {
        module->kind = CKV_ModuleKind::kGdiplus;
    } else if (key == kGdi32Name) {
        module->kind = CKV_ModuleKind::kGdi32;
    } else {
        return nullptr;
    }
    module->references = 1;
    uintptr_t handle = registry.next++;
    registry.loaded[handle] = std::move(module);
    registry.loadedByName[key] = handle;
    return reinterpret_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE handle, const char* name) {
    if (!name) {
        return nullptr;
    }
    CKV_ModuleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.loaded.find(reinterpret_cast<uintptr_t>(handle));
    if (it == registry.loaded.end()) {
        return nullptr;
    }
    const CKV_Module& module = *it->second;
    switch (module.kind) {
        case CKV_ModuleKind::kRegistered: {
            auto entry = module.entries.find(name);
            return entry == module.entries.end() ? nullptr : entry->second;
        }
        case CKV_ModuleKind::kGdi32: return Gdi32Entry(name);
        case CKV_ModuleKind::kGdiplus: {
            // The adaptor's entries win over libgdiplus's own of the same name, which is how
            // GdipCreateFromHDC comes to work on this layer's contexts.
            if (FARPROC own = KV_GdiplusAdaptorEntry(name)) {
                return own;
            }
            return reinterpret_cast<FARPROC>(KV_GdiplusLibraryEntry(name));
        }
    }
    return nullptr;
}

BOOL FreeLibrary(HMODULE handle) {
    CKV_ModuleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.loaded.find(reinterpret_cast<uintptr_t>(handle));
    if (it == registry.loaded.end()) {
        return 0;
    }
    if (--it->second->references == 0) {
        auto named = registry.loadedByName.find(it->second->name);
        // The name may lead to a newer module by now. If 0x10000 was loaded, its name registered
        // again and loaded as 0x10001, freeing 0x10000 must leave the name with 0x10001.
        if (named != registry.loadedByName.end() && named->second == it->first) {
            registry.loadedByName.erase(named);
        }
        registry.loaded.erase(it);
    }
    return 1;
}

void KV_RegisterModule(const char* name, const KV_ModuleExport* entries, size_t count) {
    if (!name) {
        return;
    }
    std::string key = ModuleKey(name);
    std::map<std::string, FARPROC> table;
    // Entries without a name are skipped, and of two with the same name the later one stays.
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].name) {
            table[entries[i].name] = entries[i].entry;
        }
    }
    CKV_ModuleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Replaces the earlier set as a whole; entries missing from the new table are not carried
    // over.
    registry.registered[key] = std::move(table);
    registry.loadedByName.erase(key);  // the next LoadLibraryA gets the new entries
}

void KV_UnregisterModule(const char* name) {
    if (!name) {
        return;
    }
    std::string key = ModuleKey(name);
    CKV_ModuleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.registered.erase(key);
    // Drops only the name. Handles already given out stay valid until their last FreeLibrary.
    registry.loadedByName.erase(key);
}

void KV_SetGdiplusAbsent(bool absent) {
    Registry().gdiplusAbsent = absent;
}

bool KV_GdiplusAbsent() {
    return Registry().gdiplusAbsent;
}
