// The string table.
#include <utility>

#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"

namespace {

// Placeholders are a contract with the code that fills them in: %x takes the numeric code and %s a
// name, as KV_ShowRegistryFailure and the question boxes of the main window pass them. Rewording a
// text must keep their number, kind and order. Ids must not repeat, since a second entry with the
// same id would never be reached.
constexpr std::pair<int, const char16_t*> kStrings[] = {
    {IDS_ABOUTBOX, u"&About ZPConfigTool..."},
    {IDS_NAME_COLUMN, u"Name"},
    {IDS_NEW_PROFILE, u"New Profile"},
    {IDS_NEW_PROFILE_FAILED, u"Can not new a profile. The error code is 0x%x."},
    {IDS_FILES, u"Files"},
    {IDS_EXPORT_FOLDER_TITLE, u"Please select a folder for watermark template export"},
    {IDS_WATERMARK_NAME_EXISTS, u"The watermark name is already existing. "},
    {IDS_IMPORT_FAILED, u"Failed to import the selected wartermark file. The error code is 0x%x."},
    {IDS_REPLACE_FILE, u"%s is already existing. Do you want to replace it?"},
    {IDS_EXPORT_FAILED, u"Failed to export the selected watermark. The error code is 0x%x."},
    {IDS_DEPLOY_FAILED, u"Failed to add the watermark. The error code is 0x%x."},
    {IDS_REMOVE_FAILED, u"Failed to remove the watermark. The error code is 0x%x."},
    {IDS_CONFIGURE_FAILED, u"Failed to complete the configure. The error code is 0x%x."},
    {IDS_PAGE_RANGE_INVALID, u"The page range is invalid."},
    {IDS_NAME_EMPTY, u"Watermark name cannot be empty."},
    {IDS_CONTENT_EMPTY, u"Watermark content cannot be empty."},
    {IDS_REPLACE_DEPLOYED,
     u"Watermark with name of '%s' already exists, do you want to replace it with newly selected ?"},
    {IDS_IMPORT_INVALID, u"The imported watermark file is invalid."},
    {IDS_DELETE_PROFILE, u"The watermark '%s' will be deleted, are you sure ?"},
    {IDS_DELETE_WATERMARK, u"The watermark node '%s' will be deleted, are you sure ?"},
    {IDS_EXPORTED, u"The watermark '%s' has been exported successfully."},
    {IDS_RUN_AS_ADMINISTRATOR, u"You must run this tool as administrator to make the configuration succeed."},
    {IDS_EDIT_WATERMARK_TITLE, u"Edit Dynamic Watermark"},
    {IDS_REMOVE_DEPLOYED, u"'%s' will be removed, are you sure ?"},
    {IDS_SAVE_FAILED, u"Failed to save the profile. The error code is 0x%x."},
    {IDS_IMPORT_TOO_LARGE, u"The imported watermark file is too large. A profile file can hold at most 16 MB."},
    {IDS_APP_TITLE, u"ZPConfigTool"},
};

}  // namespace

// The view points at a literal in the program's constant data, so it may be kept without copying.
// Its length is counted up to the first zero, so a list with embedded zeros, like those in the
// dialog templates, would lose all but its first item here.
std::u16string_view KV_LoadString(int id)
{
    for (const auto& [stringId, text] : kStrings) {
        if (stringId == id) {
            return text;
        }
    }
    // An unknown id gives an empty view, not an error. The main window uses this to leave out its
    // About menu item when there is no text for it.
    return {};
}
