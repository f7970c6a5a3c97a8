// The registry calls of the tool over HKEY_LOCAL_MACHINE, kept in a machine-wide store of
// folders and text files:
//
//   <root>/                     $KV_REGISTRY_ROOT, else /var/lib/kvregistry/HKLM
//   <root>/Software/.../<key>/  one folder per key, named as created, found in any case
//   <key>/values.reg            the key's values in the Windows Registry Editor 5.00 text
//                               form (UTF-16LE with BOM; kv_reg_file.h), importable with
//                               `reg import`
//
// A change of a key's values takes the key's lock, writes a temporary file, flushes it to disk
// and renames it onto values.reg, so a crash never leaves a half-written key. Access rights
// are the file system's: opening a key for reading needs read access to its folder, for
// writing write access (else KV_ERROR_ACCESS_DENIED). New folders and files take the
// permissions and the group of the folder they are made in (files without execute bits), so
// a store made group-writable for an administrators' group stays so.
//
// Whoever may write in the store cannot turn a writer against other files: every folder and
// file of the store is opened folder by folder from the root and never through a symbolic
// link (a link or anything but a regular file in place of values.reg or the lock file is a
// damaged store), and permissions are only ever set on what the call itself has just made.
// The lock file (.values.reg.lock) is open to the folder's owner and group alone, as only
// writers lock; a writer waits for another at most the lock wait and then gives up with 170.
//
// Every call returns a Win32 code: 0, 2 (no such key or value), 5 (access denied), 6 (not an
// open key), 87 (bad argument or name), 170 (the key is busy: another writer holds it),
// 234 (buffer too small), 259 (no more values), and for a damaged store 1009 (values.reg or
// the lock file is not a registry file) or 1015 (a malformed line, or a file or link where a
// key's folder belongs).
#ifndef KVPLATFORM_KV_REGISTRY_H
#define KVPLATFORM_KV_REGISTRY_H

#include "kvplatform/kv_win32_error.h"

#include <cstdint>

struct KV_RegKey;
using KV_HKEY = KV_RegKey*;
using KV_REGSAM = KV_DWORD;

// The predefined root key; it needs no opening and closing it does nothing.
inline KV_HKEY const KV_HKEY_LOCAL_MACHINE = reinterpret_cast<KV_HKEY>(static_cast<uintptr_t>(0x80000002u));

enum : KV_REGSAM {
    KV_KEY_QUERY_VALUE = 0x0001,
    KV_KEY_SET_VALUE = 0x0002,
    KV_KEY_CREATE_SUB_KEY = 0x0004,
    KV_KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KV_KEY_NOTIFY = 0x0010,
    KV_KEY_CREATE_LINK = 0x0020,
    KV_KEY_WOW64_64KEY = 0x0100,  // accepted and ignored: there is one view
    KV_KEY_WOW64_32KEY = 0x0200,
    KV_KEY_READ = 0x20019,
    KV_KEY_WRITE = 0x20006,
    KV_KEY_ALL_ACCESS = 0xF003F,
};

// Value types.
enum : KV_DWORD {
    KV_REG_NONE = 0,
    KV_REG_SZ = 1,
    KV_REG_EXPAND_SZ = 2,
    KV_REG_BINARY = 3,
    KV_REG_DWORD = 4,
    KV_REG_MULTI_SZ = 7,
    KV_REG_QWORD = 11,
};

enum : KV_DWORD {
    KV_REG_OPTION_NON_VOLATILE = 0,  // the only option supported
    KV_REG_CREATED_NEW_KEY = 1,
    KV_REG_OPENED_EXISTING_KEY = 2,
};

// Sub-key paths are names joined by '\' relative to `key` (null or empty: the key itself);
// a leading '\' or an empty name inside the path gives 87, a trailing '\' is allowed. Names
// are at most 255 units and cannot be "." or "..", contain '/', CR or LF, or begin with
// "values.reg" or ".values.reg" (the store's own files).

// RegOpenKeyExW: opens an existing key with the given rights.
KV_LONG KV_RegOpenKeyEx(KV_HKEY key, const char16_t* subKey, KV_DWORD options, KV_REGSAM access,
                        KV_HKEY* result);

// RegCreateKeyExW without class and security arguments: opens the key, creating every missing
// key on the way; `disposition` (may be null) tells which happened.
KV_LONG KV_RegCreateKeyEx(KV_HKEY key, const char16_t* subKey, KV_DWORD options, KV_REGSAM access,
                          KV_HKEY* result, KV_DWORD* disposition);

// RegQueryValueExW (null or empty name: the default value). With null data only the size
// is told; a buffer too small gives 234 with the size needed, holding the data's first
// bytes as Windows leaves them. Type and size may be null.
KV_LONG KV_RegQueryValueEx(KV_HKEY key, const char16_t* valueName, KV_DWORD* type, uint8_t* data,
                           KV_DWORD* dataSize);

// RegSetValueExW: stores the bytes as given. An existing value of that name in any case is
// overwritten in its place and keeps its name as first written. Names containing CR or LF
// cannot be written to the text form and give 87.
KV_LONG KV_RegSetValueEx(KV_HKEY key, const char16_t* valueName, KV_DWORD type, const uint8_t* data,
                         KV_DWORD dataSize);

// RegDeleteValueW.
KV_LONG KV_RegDeleteValue(KV_HKEY key, const char16_t* valueName);

// RegQueryInfoKeyW for the counts and lengths (names in units without the terminating zero,
// data in bytes); any pointer may be null.
KV_LONG KV_RegQueryInfoKey(KV_HKEY key, KV_DWORD* subKeys, KV_DWORD* maxSubKeyLength, KV_DWORD* values,
                           KV_DWORD* maxValueNameLength, KV_DWORD* maxValueLength);

// RegEnumValueW: the index-th value in the order the values were first written. nameLength
// is the buffer's size in units (terminating zero included) and receives the name's length
// without it; type, data and dataSize behave as in KV_RegQueryValueEx.
KV_LONG KV_RegEnumValue(KV_HKEY key, KV_DWORD index, char16_t* name, KV_DWORD* nameLength, KV_DWORD* type,
                        uint8_t* data, KV_DWORD* dataSize);

// How long a change waits for a key that another writer holds before it gives up with
// KV_ERROR_BUSY: 5000 ms unless set. Answers the wait it replaces.
KV_DWORD KV_RegSetLockWait(KV_DWORD milliseconds);

// RegCloseKey.
KV_LONG KV_RegCloseKey(KV_HKEY key);

#endif
