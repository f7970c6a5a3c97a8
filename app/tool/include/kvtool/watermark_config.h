// The main window: the deployed profiles, Select and Remove, which change the store at once,
// and the on/off switch of dynamic watermarks, written when the dialog ends with OK.
#ifndef KVTOOL_WATERMARK_CONFIG_H
#define KVTOOL_WATERMARK_CONFIG_H

#include <string>
#include <string_view>

#include "kvdialog/kv_dialog.h"
#include "kvplatform/kv_win32_error.h"

enum : int {
    IDC_SHOW_WATERMARK = 1089,
    IDC_DEPLOYED_LIST = 1063,
    IDC_SELECT = 1067,
    IDC_REMOVE = 1068,
    IDM_ABOUTBOX = 16,  // system command of the about box
};

class CWatermarkConfig : public CKV_Dialog {
public:
    explicit CWatermarkConfig(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnSysCommand(int commandId) override;

    // Enables the list, Select and Remove together; Remove only while a row is selected.
    void EnableDeployControls(bool enable);

protected:
    // Runs the profile management dialog; true with the chosen profile's file path and whole
    // XML text when it ended with OK.
    virtual bool RunManageDialog(std::u16string& profilePath, std::u16string& profileXml);
    // The deployed form of a profile's XML text, or a Win32 code.
    virtual KV_DWORD EncodeProfile(std::u16string_view profileXml, std::u16string& deployedText);

private:
    void OnSelect();
    void OnRemove();
    void OnSwitchChanged();
    void OnListItemChanged(KV_NotifyArgs& args);
    void UpdateRemoveButton();
    int FindProfileRow(std::u16string_view name) const;  // -1 when no row has that name
    CKV_ListCtrl& List() const { return *ListCtrl(IDC_DEPLOYED_LIST); }
};

// The profile name of a profile file: its file name without folder and extension, split as
// the run-time library's path splitter does (either slash ends the folder, the extension
// begins at the last '.', at most 255 characters kept).
std::u16string KV_ProfileNameFromPath(std::u16string_view path);

// Shows the message of a failed registry write: the administrator message for access denied,
// else the failed action's text (a string with one %x) with the code.
void KV_ShowRegistryFailure(KV_LONG code, int actionStringId);

#endif
