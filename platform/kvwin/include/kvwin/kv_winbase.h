// The Windows kernel calls the graphics engine makes: the version record and modules loaded at
// run time, which here are a registry of named modules (names compared without case):
//   "GDIPLUS.DLL"  the installed libgdiplus, opened by its fixed path, with this layer's
//                  adaptor for the calls that take a device context (kv_gdiplus_flat.h);
//   "GDI32.DLL"    this layer's AddFontMemResourceEx and RemoveFontMemResourceEx;
// and any module a test registers under a name of its own choosing, which comes first.
#ifndef KVWIN_KV_WINBASE_H
#define KVWIN_KV_WINBASE_H

#include "kvwin/kv_wingdi.h"

#include <cstddef>

struct KV_HMODULE__;
using HMODULE = KV_HMODULE__*;
using FARPROC = void (*)();

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148, "Windows layout");
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Answers 10.0, build 19045, the NT platform; fails when the size field is not the record's.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// A module of the registry, null when there is none of that name (or GDI+ is switched off).
// Each successful call takes a reference that FreeLibrary gives back.
HMODULE LoadLibraryA(const char* name);
// An entry of a loaded module by its exact name, or null.
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

// This layer's own calls.

struct KV_ModuleExport {
    const char* name;
    FARPROC entry;
};
// Registers (or replaces) a module under a name; the entries are copied. It is found by
// LoadLibraryA before a built-in module of the same name. Handles already given out keep the
// entries they had.
void KV_RegisterModule(const char* name, const KV_ModuleExport* entries, size_t count);
void KV_UnregisterModule(const char* name);

// Makes "GDIPLUS.DLL" absent (whatever would provide it) or present again. Off at start unless
// KV_GDIPLUS=0 is in the environment.
void KV_SetGdiplusAbsent(bool absent);
bool KV_GdiplusAbsent();

#endif
