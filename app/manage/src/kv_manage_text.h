// Text helpers of the management dialog.
#ifndef KVMANAGE_KV_MANAGE_TEXT_H
#define KVMANAGE_KV_MANAGE_TEXT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvcrt/kv_basic_wstring.h"
#include "kvmodel/kv_watermark_markup.h"

bool KV_EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
std::u16string KV_ToU16(const CKV_WString& text);
CKV_WStringView KV_ToView(std::u16string_view text);
// The last component of a path.
std::u16string_view KV_FileNameOf(std::u16string_view path);
// A name that stays a single file name in its folder: not empty, not "." or "..", and without
// '/', '\' or NUL.
bool KV_IsPlainFileName(std::u16string_view name);
// The size of a file in bytes; -1 when it cannot be looked at.
int64_t KV_FileSizeOf(std::u16string_view path);
// The markup of a profile file's bytes, or null when they hold no profile.
std::unique_ptr<CKVWatermarkMarkupParse> KV_ParseProfile(const std::vector<uint8_t>& data);

#endif
