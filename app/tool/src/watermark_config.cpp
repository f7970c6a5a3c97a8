/*
 * Runs the main window, which shows the deployed profiles and changes the registry through the
 * functions of registry_store. OnInitDialog fills the list and the switch from the store; OnSelect
 * takes a profile from the management dialog, encodes it and writes it, and OnRemove deletes one.
 * Both touch the store first and the list only after that succeeded, so the rows do not run ahead
 * of the registry. The switch itself is written only in OnOK, while clicking it just enables or
 * disables the controls.
 */
#include "kvtool/watermark_config.h"

#include <algorithm>
#include <vector>

#include "kv_about_dlg.h"
#include "kvdialog/kv_common_dialogs.h"
#include "kvdialog/kv_resources.h"
#include "kvdialog/kv_text_format.h"
#include "kvmanage/kv_manage_dlg.h"
#include "kvmodel/kv_profile_files.h"
#include "kvplatform/kv_nocase.h"
#include "kvresources/kv_resource_ids.h"
#include "kvtool/registry_store.h"

namespace {

constexpr int kNameColumnWidth = 400;
constexpr size_t kMaxNameLength = 255;  // a file name part as the path splitter keeps it

}  // namespace

// The folder goes first, so that a dot in a folder name is not taken for the extension.
// "C:\a.b\Draft.v2.xml" becomes "\a.b\Draft.v2.xml", then "Draft.v2.xml", then "Draft.v2". A file
// called ".xml" gives an empty name.
std::u16string KV_ProfileNameFromPath(std::u16string_view path)
{
    // Needed for a path such as "C:Draft.xml", where no slash follows the drive and the next step
    // would leave "C:" in the name.
    if (path.size() >= 2 && path[1] == u':') {
        path.remove_prefix(2);  // drive
    }
    if (const size_t slash = path.find_last_of(u"\\/"); slash != std::u16string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    if (const size_t dot = path.rfind(u'.'); dot != std::u16string_view::npos) {
        path = path.substr(0, dot);
    }
    return std::u16string(path.substr(0, kMaxNameLength));
}

void KV_ShowRegistryFailure(KV_LONG code, int actionStringId)
{
    if (code == static_cast<KV_LONG>(KV_ERROR_ACCESS_DENIED)) {
        KV_AfxMessageBox(KV_LoadString(IDS_RUN_AS_ADMINISTRATOR), MB_OK);
        return;
    }
    // The text needs exactly one %x; the code is passed as unsigned to match it.
    KV_AfxMessageBox(KV_FormatText(KV_LoadString(actionStringId), {static_cast<uint32_t>(code)}), MB_OK);
}

CWatermarkConfig::CWatermarkConfig(QWidget* parent) : CKV_Dialog(IDD_WATERMARK_CONFIG, parent)
{
    setWindowIcon(KV_LoadIcon(IDR_MAINFRAME));
    OnNotify(IDC_SELECT, BN_CLICKED, &CWatermarkConfig::OnSelect);
    OnNotify(IDC_REMOVE, BN_CLICKED, &CWatermarkConfig::OnRemove);
    OnNotify(IDC_SHOW_WATERMARK, BN_CLICKED, &CWatermarkConfig::OnSwitchChanged);
    OnNotify(IDC_DEPLOYED_LIST, LVN_ITEMCHANGED, &CWatermarkConfig::OnListItemChanged);
}

bool CWatermarkConfig::OnInitDialog()
{
    CKV_Dialog::OnInitDialog();
    if (HasSystemMenu()) {
        if (const std::u16string_view about = KV_LoadString(IDS_ABOUTBOX); !about.empty()) {
            AppendSystemMenuSeparator();
            AppendSystemMenuItem(IDM_ABOUTBOX, about);
        }
    }

    CKV_ListCtrl& list = List();
    list.InsertColumn(0, KV_LoadString(IDS_NAME_COLUMN), kNameColumnWidth);
    std::vector<std::u16string> names;
    // A failed listing shows no message and leaves the list empty, as on a machine where nothing
    // has been deployed yet.
    if (ListDeployedProfiles(names) == KV_ERROR_SUCCESS) {
        for (const std::u16string& name : names) {
            list.InsertItem(list.GetItemCount(), name);
        }
    }

    int32_t showWatermark = 0;
    // The result can be ignored because the function sets 0 when the key cannot be opened, which
    // leaves the box unchecked.
    ReadShowWatermark(showWatermark);
    if (showWatermark != 0) {
        CheckDlgButton(IDC_SHOW_WATERMARK, true);
    }
    EnableDeployControls(IsDlgButtonChecked(IDC_SHOW_WATERMARK));
    return true;
}

void CWatermarkConfig::EnableDeployControls(bool enable)
{
    EnableDlgItem(IDC_DEPLOYED_LIST, enable);
    EnableDlgItem(IDC_SELECT, enable);
    // Has to come last, because it reads whether the list is enabled.
    UpdateRemoveButton();
}

// Remove acts on the selected row, so it is enabled exactly while the enabled list has one.
void CWatermarkConfig::UpdateRemoveButton()
{
    const CKV_ListCtrl& list = List();
    EnableDlgItem(IDC_REMOVE, list.isEnabled() && list.GetItemCount() > 0 && list.GetSelectedCount() > 0);
}

void CWatermarkConfig::OnSwitchChanged()
{
    EnableDeployControls(IsDlgButtonChecked(IDC_SHOW_WATERMARK));
}

void CWatermarkConfig::OnListItemChanged(KV_NotifyArgs& args)
{
    UpdateRemoveButton();
    args.result = 0;
}

void CWatermarkConfig::OnSysCommand(int commandId)
{
    // Windows keeps the low four bits of a system command for its own use, so they are masked off:
    // 0x0013 still matches 0x0010. The id of an own command must therefore be a multiple of 16.
    if ((commandId & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
        return;
    }
    CKV_Dialog::OnSysCommand(commandId);
}

// Rows are compared as the store compares value names, so one row stands for one value.
int CWatermarkConfig::FindProfileRow(std::u16string_view name) const
{
    const CKV_ListCtrl& list = List();
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (KV_EqualNoCase(list.GetItemText(row, 0), name)) {
            return row;
        }
    }
    return -1;
}

bool CWatermarkConfig::RunManageDialog(std::u16string& profilePath, std::u16string& profileXml)
{
    CWatermarkManageDlg manage(this);
    if (manage.DoModal() != IDOK) {
        return false;
    }
    manage.GetResult(profilePath, profileXml);
    return true;
}

KV_DWORD CWatermarkConfig::EncodeProfile(std::u16string_view profileXml, std::u16string& deployedText)
{
    // The UTF-16LE text without its terminating zero, compressed and in Base64.
    CKV_WString encoded;
    // The length is passed in bytes, so 100 characters of XML count as 200.
    if (!EncodeForDeployment(reinterpret_cast<const uint8_t*>(profileXml.data()),
                             static_cast<uint32_t>(profileXml.size() * sizeof(char16_t)), encoded)) {
        return KV_ERROR_GEN_FAILURE;
    }
    deployedText.assign(encoded.CStr(), static_cast<size_t>(encoded.GetLength()));
    return KV_ERROR_SUCCESS;
}

void CWatermarkConfig::OnSelect()
{
    // The loop repeats only when the user declines to replace a deployed profile. Cancelling the
    // management dialog, a failure and a successful deployment all return.
    for (;;) {
        std::u16string path;
        std::u16string xml;
        if (!RunManageDialog(path, xml)) {
            return;
        }
        const std::u16string name = KV_ProfileNameFromPath(path);
        // Tested before the write, because it decides both whether to ask and whether a row has to
        // be added afterwards.
        const bool replacing = FindProfileRow(name) >= 0;
        if (replacing &&
            KV_AfxMessageBox(KV_FormatText(KV_LoadString(IDS_REPLACE_DEPLOYED), {std::u16string_view(name)}),
                             MB_YESNO) != IDYES) {
            continue;  // choose again
        }

        // A profile that cannot be encoded is not deployed: an empty value would read as a
        // profile without watermarks on the server.
        std::u16string deployed;
        KV_LONG result = static_cast<KV_LONG>(EncodeProfile(xml, deployed));
        if (result == KV_ERROR_SUCCESS && deployed.empty()) {
            result = static_cast<KV_LONG>(KV_ERROR_GEN_FAILURE);
        }
        if (result == KV_ERROR_SUCCESS) {
            result = WriteDeployedProfile(name, deployed);
        }
        if (result != KV_ERROR_SUCCESS) {
            KV_ShowRegistryFailure(result, IDS_DEPLOY_FAILED);
            return;
        }

        CKV_ListCtrl& list = List();
        int row = 0;
        if (replacing) {
            // An existing row is reused, since the store overwrote the value instead of adding
            // one. The lower bound of 0 keeps a result of -1 from being used as a row.
            row = std::max(FindProfileRow(name), 0);
        } else {
            // The template gives this list LVS_SORTASCENDING, so the new row may not land at the
            // end. The returned index, not the requested one, is what gets selected.
            row = list.InsertItem(list.GetItemCount(), name);
        }
        GotoDlgCtrl(IDC_DEPLOYED_LIST);
        list.SelectItem(row);
        UpdateRemoveButton();
        return;
    }
}

void CWatermarkConfig::OnRemove()
{
    CKV_ListCtrl& list = List();
    const int row = list.GetNextSelectedItem(-1);
    if (row < 0) {
        return;  // never the key's unnamed value
    }
    const std::u16string name = list.GetItemText(row, 0);
    if (KV_AfxMessageBox(KV_FormatText(KV_LoadString(IDS_REMOVE_DEPLOYED), {std::u16string_view(name)}),
                         MB_YESNO | MB_ICONQUESTION) != IDYES) {
        GotoDlgCtrl(IDC_DEPLOYED_LIST);
        return;
    }
    // The name was copied from the row before the question, and the row goes only once the value
    // is deleted, so a failure leaves the profile visible.
    if (const KV_LONG result = DeleteDeployedProfile(name); result != KV_ERROR_SUCCESS) {
        KV_ShowRegistryFailure(result, IDS_REMOVE_FAILED);
        return;
    }
    list.DeleteItem(row);
    GotoDlgCtrl(IDC_DEPLOYED_LIST);
    list.SelectItem(0);
    // After the last row is removed the list is empty, and this call disables Remove.
    UpdateRemoveButton();
}

void CWatermarkConfig::OnOK()
{
    const KV_LONG result = WriteShowWatermark(IsDlgButtonChecked(IDC_SHOW_WATERMARK) ? 1 : 0);
    if (result != KV_ERROR_SUCCESS) {
        KV_ShowRegistryFailure(result, IDS_CONFIGURE_FAILED);
    }
    // The dialog closes with IDOK even after a failed write; the message above is then the only
    // sign of it.
    EndDialog(IDOK);
}
