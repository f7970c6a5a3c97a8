// Fills a string-table format with arguments. Only %s (text), %d (signed), %x (unsigned,
// lower-case hexadecimal) and %% are understood, each %s/%d/%x taking the next argument;
// argument texts are inserted as they stand and never read as formats.
#ifndef KVDIALOG_KV_TEXT_FORMAT_H
#define KVDIALOG_KV_TEXT_FORMAT_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

using KV_FormatArg = std::variant<std::u16string_view, int64_t, uint32_t>;

// A directive without a matching argument (or of another type than its argument) is dropped.
std::u16string KV_FormatText(std::u16string_view format, std::initializer_list<KV_FormatArg> args);

#endif
