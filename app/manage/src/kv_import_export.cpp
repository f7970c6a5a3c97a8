// Import and export of profiles.
#include "kv_manage_text.h"
#include "kvdialog/kv_common_dialogs.h"
#include "kvdialog/kv_resources.h"
#include "kvdialog/kv_text_format.h"
#include "kvmanage/kv_manage_dlg.h"
#include "kvmodel/kv_profile_files.h"
#include "kvplatform/kv_files.h"
#include "kvresources/kv_resource_ids.h"

namespace {

// Control ids in the export form. kXmlForm stands for format 0 and kEncodedForm for format 1.
constexpr int kXmlForm = 1076;
constexpr int kEncodedForm = 1077;

int ShowText(int stringId, unsigned type, KV_FormatArg arg)
{
    return KV_AfxMessageBox(KV_FormatText(KV_LoadString(stringId), {arg}), type);
}

// Returns the text after the last dot, without the dot: "a.b.xml" gives "xml", and a name with no
// dot gives an empty view. Pass a bare file name, since a dot in a folder name would count too.
// The result points into path and must not outlive it.
std::u16string_view ExtensionOf(std::u16string_view path)
{
    const size_t dot = path.find_last_of(u'.');
    return dot == std::u16string_view::npos ? std::u16string_view() : path.substr(dot + 1);
}

// Adds a separator only where one is missing, so a chosen root folder that already ends in one
// does not get a second.
std::u16string InFolder(std::u16string folder, std::u16string_view name)
{
    if (folder.empty() || folder.back() != KV_PATH_SEPARATOR) {
        folder += KV_PATH_SEPARATOR;
    }
    return folder.append(name);
}

}  // namespace

CExportWatermarkDlg::CExportWatermarkDlg(QWidget* parent) : CKV_Dialog(IDD_EXPORT_WATERMARK, parent) {}

bool CExportWatermarkDlg::OnInitDialog()
{
    CheckDlgButton(m_format == 0 ? kXmlForm : kEncodedForm, true);
    return CKV_Dialog::OnInitDialog();
}

void CExportWatermarkDlg::OnOK()
{
    // The choice is stored before the base handler runs, because OnExport reads Format() after
    // DoModal has returned.
    m_format = IsDlgButtonChecked(kEncodedForm) ? 1 : 0;
    CKV_Dialog::OnOK();
}

// Copies the chosen file into the profile folder first and then reads and parses that copy, so the
// bytes that are checked are the bytes that stay. A copy that turns out too large or holds no
// profile is deleted again.
void CWatermarkManageDlg::OnImport()
{
    const std::u16string filter = KV_FormatText(u"XML %s (*.xml)|*.XML|", {KV_LoadString(IDS_FILES)});
    std::u16string chosen;
    if (KV_GetOpenFileName(this, filter, chosen) != IDOK || chosen.empty()) {
        FocusTree();
        return;
    }
    // The case is ignored, so "Report.XML" passes. Any other extension ends the import without a
    // message.
    if (!KV_EqualsIgnoringAsciiCase(ExtensionOf(KV_FileNameOf(chosen)), u"xml")) {
        FocusTree();
        return;
    }
    std::u16string target;
    KV_HRESULT result = GetProfileFolder(target);
    if (result != KV_S_OK) {
        ShowText(IDS_IMPORT_FAILED, MB_OK, static_cast<uint32_t>(result));
        FocusTree();
        return;
    }
    // A file larger than any profile may be is refused before it is copied or read.
    if (KV_FileSizeOf(chosen) > kMaxImportSize) {
        KV_AfxMessageBox(KV_LoadString(IDS_IMPORT_TOO_LARGE), MB_ICONERROR);
        FocusTree();
        return;
    }
    // target holds the folder up to here and the full path of the new profile afterwards.
    MakeFreeProfilePath(ProfileLabel(KV_FileNameOf(chosen)), target);
    const KV_DWORD copyError = KV_CopyFile(chosen, target, true);
    std::vector<uint8_t> data;
    // A copy error is turned into an HRESULT, so a failed copy and a failed read share the one
    // message below.
    result = copyError == KV_ERROR_SUCCESS ? ReadWholeFile(target, data) : KV_HResultOfFailure(copyError);
    if (result != KV_S_OK) {
        ShowText(IDS_IMPORT_FAILED, MB_OK, static_cast<uint32_t>(result));
        FocusTree();
        return;
    }
    // The file may have grown since it was looked at.
    const bool tooLarge = static_cast<int64_t>(data.size()) > kMaxImportSize;
    // Oversized data is not parsed. A null markup then covers both refusals, and tooLarge picks
    // the message.
    std::unique_ptr<CKVWatermarkMarkupParse> markup = tooLarge ? nullptr : KV_ParseProfile(data);
    if (!markup) {
        KV_DeleteFile(target);
        KV_AfxMessageBox(KV_LoadString(tooLarge ? IDS_IMPORT_TOO_LARGE : IDS_IMPORT_INVALID), MB_ICONERROR);
        FocusTree();
        return;
    }
    AddProfileNode(target, std::move(markup), false);
    FocusTree();
}

// Exports only when the selected node is itself a profile with a markup; a selected watermark
// exports nothing.
void CWatermarkManageDlg::OnExport()
{
    CExportWatermarkDlg form(this);
    if (form.DoModal() != IDOK) {
        FocusTree();
        return;
    }
    std::u16string folder;
    if (KV_BrowseForFolder(this, KV_LoadString(IDS_EXPORT_FOLDER_TITLE), folder) != IDOK || folder.empty()) {
        FocusTree();
        return;
    }
    CKV_TreeCtrl* tree = Tree();
    KV_HTREEITEM node = tree->GetSelectedItem();
    CTreeItem* record = node ? FindTreeItem(node) : nullptr;
    if (!record || record->Type() != KV_TREE_PROFILE || !record->Markup()) {
        FocusTree();
        return;
    }
    const std::u16string label = tree->GetItemText(node);
    // Format 0 copies the profile's file from disk, while the other format encodes the document
    // held in memory.
    if (form.Format() == 0) {
        ExportTo(InFolder(folder, label + u".xml"), label, record->GetPath(), nullptr);
    } else {
        // The encoded value carries the text's terminating zero.
        const CKV_WString document = record->Markup()->GetDocumentText();
        CKV_WString value;
        const auto* bytes = reinterpret_cast<const uint8_t*>(document.CStr());
        // The length is in bytes: two for each UTF-16 unit plus two for the terminating zero, so
        // 10 characters give 22.
        if (!EncodeForDeployment(bytes, static_cast<uint32_t>(document.GetLength()) * 2 + 2, value)) {
            ShowText(IDS_EXPORT_FAILED, MB_OK, static_cast<uint32_t>(KV_E_FAIL));
            FocusTree();
            return;
        }
        const std::u16string text = u"Name:\r\nKVRMSDWM-" + label + u"\r\nValue:\r\n" + KV_ToU16(value);
        ExportTo(InFolder(folder, label + u".txt"), label, {}, &text);
    }
    FocusTree();
}

// A non-null encodedText is written to target and source is ignored; with null, the file at source
// is copied. Each outcome gets a message, except when the user declines to replace an existing
// file.
void CWatermarkManageDlg::ExportTo(const std::u16string& target, std::u16string_view label,
                                   const std::u16string& source, const std::u16string* encodedText)
{
    if (KV_FileExistsNoCase(target) &&
        ShowText(IDS_REPLACE_FILE, MB_ICONWARNING | MB_YESNO, std::u16string_view(target)) != IDYES) {
        return;
    }
    KV_HRESULT result;
    if (encodedText) {
        // The size is passed in bytes, so 100 characters are 200.
        result = WriteUnicodeFile(target, KV_CREATE_ALWAYS, encodedText->data(), static_cast<int>(encodedText->size() * 2));
    } else {
        const KV_DWORD error = KV_CopyFile(source, target, false);
        result = error == KV_ERROR_SUCCESS ? KV_S_OK : KV_HResultOfFailure(error);
    }
    if (result == KV_S_OK) {
        ShowText(IDS_EXPORTED, MB_ICONINFORMATION, label);
    } else {
        ShowText(IDS_EXPORT_FAILED, MB_OK, static_cast<uint32_t>(result));
    }
}
