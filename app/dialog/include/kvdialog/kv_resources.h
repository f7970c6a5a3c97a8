// The program's compiled-in resources, by id: dialog templates, the string table and icons.
#ifndef KVDIALOG_KV_RESOURCES_H
#define KVDIALOG_KV_RESOURCES_H

#include <cstdint>
#include <span>
#include <string_view>

#include <QIcon>

#include "kvdialog/kv_dialog_template.h"

const KV_DialogTemplate* KV_FindDialogTemplate(int id);  // null when absent
std::u16string_view KV_LoadString(int id);               // empty when absent
QIcon KV_LoadIcon(int id);                               // null icon when absent
// The bytes of a resource of a custom type, in place in the program (empty when absent).
std::span<const uint8_t> KV_LoadBinaryResource(std::u16string_view type, int id);

#endif
