// The profile folder, the profile files and the encoding of a profile for deployment.
//
// A profile file is the byte-order mark FF FE followed by the profile document as UTF-16LE,
// without a terminating zero. The deployed value is the Base64 text (standard alphabet, '='
// padding, no line breaks) of a zlib stream of the document's UTF-16LE bytes.
// The file calls answer 0 or the HRESULT form of the failure's Win32 code, and a failure
// that recorded no code is E_FAIL, never 0.
#ifndef KVMODEL_KV_PROFILE_FILES_H
#define KVMODEL_KV_PROFILE_FILES_H

#include "kvcrt/kv_basic_wstring.h"
#include "kvplatform/kv_files.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The profile folder below the application-data folder, each level created when missing;
// the path ends with a separator. On failure path is left empty.
KV_HRESULT GetProfileFolder(std::u16string& path);

// Given the folder path in path, replaces it by the first of folder + name + ".xml",
// folder + name + "(1).xml", folder + name + "(2).xml", ... that names no existing file
// (names compare without regard to case).
void MakeFreeProfilePath(std::u16string_view name, std::u16string& path);

// Reads a whole file, every byte of it or a failure.
KV_HRESULT ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& data);

// Writes FF FE and then byteCount bytes of text as UTF-16LE. The file is complete or
// untouched: a failed write never truncates an existing one. Stale temporary files of
// killed writes in the file's folder are removed first.
KV_HRESULT WriteUnicodeFile(std::u16string_view path, KV_CreationMode mode, const KV_WChar* text, int byteCount);

// The profile text of a file's bytes: the UTF-16LE units after the first two bytes (which
// are not compared with FF FE). A file shorter than that gives an empty text.
CKV_WString ProfileTextFromFile(const std::vector<uint8_t>& data);

// The label of a profile file: its name up to its last '.', or the whole name without one.
std::u16string ProfileLabel(std::u16string_view fileName);

// Creates a new, empty profile in folder under a free name for name; path gets its path.
KV_HRESULT CreateProfileFile(std::u16string_view folder, std::u16string_view name, std::u16string& path);

// Encodes size bytes of UTF-16LE profile text for deployment into out. False, with out
// untouched, when nothing could be compressed or encoded: an empty value is never deployed.
bool EncodeForDeployment(const uint8_t* bytes, uint32_t size, CKV_WString& out);

#endif
