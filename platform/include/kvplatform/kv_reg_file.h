// The text form of one key's values (values.reg): the Windows Registry Editor 5.00 format in
// UTF-16LE with a byte-order mark, CR LF line ends, one section for the key:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\Example]
//   @="default value"
//   "text"="a \"quoted\" \\ backslash"
//   "switch"=dword:00000001
//   "bytes"=hex:01,02,ff
//   "other"=hex(7):61,00,00,00,00,00
//
// Strings are written in quotes when their data is one zero-terminated text without CR or
// LF, DWORDs as dword: when they are four bytes; everything else as hex bytes, so every
// value reads back exactly as it was set. Long hex lists continue on the next line after ','
// and '\'. Comment lines (';') and blank lines are read and not kept.
#ifndef KVPLATFORM_KV_REG_FILE_H
#define KVPLATFORM_KV_REG_FILE_H

#include "kvplatform/kv_win32_error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KV_RegValue {
    std::u16string name;  // empty: the default value (written as @)
    KV_DWORD type = 0;
    std::vector<uint8_t> data;

    bool operator==(const KV_RegValue&) const = default;
};

struct KV_RegKeyFile {
    std::u16string keyPath;  // as in the section line, e.g. HKEY_LOCAL_MACHINE\Software; empty: no section
    std::vector<KV_RegValue> values;

    bool operator==(const KV_RegKeyFile&) const = default;
};

// The largest values.reg read or written.
inline constexpr size_t KV_REG_FILE_MAX_SIZE = 64u << 20;

// Reads a values.reg: 0; KV_ERROR_BADDB when the bytes are not a registry text (no BOM, odd
// length, wrong first line, too large); KV_ERROR_REGISTRY_CORRUPT when a line is malformed,
// a value comes before the section, there is a second section or a value name repeats
// (in any case).
KV_DWORD KV_ParseRegFile(const uint8_t* bytes, size_t size, KV_RegKeyFile& file);

// Writes the text form of `file`.
std::vector<uint8_t> KV_FormatRegFile(const KV_RegKeyFile& file);

#endif
