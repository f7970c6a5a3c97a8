/*
 * Runs the dialog that shows the profile files of a folder as a tree, with the watermarks of each
 * profile below it. Every finished node has a record in m_records; a profile's record holds the
 * path and the markup, while a watermark's record holds neither, so work on a watermark goes
 * through its parent. The markup has one current watermark, which a selection change sets by name
 * and which preview, editing and removal then use. Watermark changes go into the markup first and
 * then to the file, and the tree follows only when the save succeeded. OK hands back the selected
 * profile's path and document text.
 */
#include "kvmanage/kv_manage_dlg.h"

#include <QKeyEvent>

#include "kv_manage_text.h"
#include "kvdialog/kv_common_dialogs.h"
#include "kvdialog/kv_resources.h"
#include "kvdialog/kv_text_format.h"
#include "kvmanage/kv_tree_images.h"
#include "kvmodel/kv_profile_files.h"
#include "kvplatform/kv_files.h"
#include "kvresources/kv_resource_ids.h"
#include "kveditor/kv_watermark_editor_dlg.h"
#include "kvpreview/kv_mem_preview.h"

namespace {

enum : int {
    kOk = 1,
    kEdit = 1011,
    kNewProfile = 1079,
    kAdd = 1080,
    kDelete = 1081,
    kImport = 1082,
    kExport = 1083,
    kPreviewPane = 1087,
};

// Shows a string-table message; the arguments fill its format and are never read as one.
int ShowMessage(int stringId, unsigned type, std::initializer_list<KV_FormatArg> args = {})
{
    return KV_AfxMessageBox(KV_FormatText(KV_LoadString(stringId), args), type);
}

void ShowError(int stringId, KV_HRESULT code)
{
    ShowMessage(stringId, MB_OK, {static_cast<uint32_t>(code)});
}

}  // namespace

// Returns null both for empty text and for a document that IsValid() refuses, so callers have a
// single test for "no profile".
std::unique_ptr<CKVWatermarkMarkupParse> KV_ParseProfile(const std::vector<uint8_t>& data)
{
    // An empty text (a file of less than one character) is no profile either.
    const CKV_WString text = ProfileTextFromFile(data);
    if (text.IsEmpty()) {
        return nullptr;
    }
    auto markup = std::make_unique<CKVWatermarkMarkupParse>(text);
    if (!markup->IsValid()) {
        return nullptr;
    }
    return markup;
}

CWatermarkManageDlg::CWatermarkManageDlg(QWidget* parent) : CKV_Dialog(IDD_WATERMARK_MANAGE, parent)
{
    OnNotify(kNewProfile, BN_CLICKED, &CWatermarkManageDlg::OnNewProfile);
    OnNotify(kAdd, BN_CLICKED, &CWatermarkManageDlg::OnAdd);
    OnNotify(kEdit, BN_CLICKED, &CWatermarkManageDlg::OnEdit);
    OnNotify(kDelete, BN_CLICKED, &CWatermarkManageDlg::OnDelete);
    OnNotify(kImport, BN_CLICKED, &CWatermarkManageDlg::OnImport);
    OnNotify(kExport, BN_CLICKED, &CWatermarkManageDlg::OnExport);
    OnNotify(kTreeId, TVN_SELCHANGED, &CWatermarkManageDlg::OnSelChanged);
    OnNotify(kTreeId, TVN_BEGINLABELEDIT, [this](KV_NotifyArgs& args) {
        // PreTranslateKey reads this flag to know whether Enter or Escape has a label edit to end.
        // OnEndLabelEdit clears it.
        m_labelEditing = true;
        // As in Win32 tree controls, 0 lets the edit begin.
        args.result = 0;
    });
    OnNotify(kTreeId, TVN_ENDLABELEDIT, &CWatermarkManageDlg::OnEndLabelEdit);
    OnNotify(kTreeId, NM_DBLCLK, &CWatermarkManageDlg::OnDblClk);
}

// Defined here because CMemPreview is a complete type in this place, which deleting it through
// m_pPreview requires.
CWatermarkManageDlg::~CWatermarkManageDlg() = default;

// Pass 0 in all for a single watermark and 1 for a whole profile. Nothing happens before
// OnInitDialog has made the preview or after OnOK or OnCancel has released it, so a selection
// change at those times paints nothing.
void CWatermarkManageDlg::PaintPreview(CKVWatermarkMarkupParse* markup, int all)
{
    if (m_pPreview) {
        m_pPreview->Paint(GetDlgItem(kPreviewPane), markup, all);
    }
}


// Only OnOK fills these values, so read them after the dialog has ended with IDOK.
void CWatermarkManageDlg::GetResult(std::u16string& path, std::u16string& text) const
{
    path = m_resultPath;
    text = m_resultText;
}

// Returns null for an unknown node. The record stays owned by m_records and is gone after
// RemoveTreeItem. Records are held by pointer, so one that was found earlier stays valid while
// others are added, which OnAdd relies on.
CTreeItem* CWatermarkManageDlg::FindTreeItem(KV_HTREEITEM node) const
{
    for (const auto& record : m_records) {
        if (record->Node() == node) {
            return record.get();
        }
    }
    return nullptr;
}

// Drops the record only; the caller deletes the tree node. The loop must stop after the erase,
// since the iterator is no longer valid.
void CWatermarkManageDlg::RemoveTreeItem(KV_HTREEITEM node)
{
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if ((*it)->Node() == node) {
            m_records.erase(it);
            return;
        }
    }
}

// Gives the node's own record if it is a profile, otherwise the record of its parent if that is
// one. Commands can therefore treat a selected profile and a selected watermark alike.
CTreeItem* CWatermarkManageDlg::ProfileItemOf(KV_HTREEITEM node) const
{
    CTreeItem* record = FindTreeItem(node);
    if (record && record->Type() == KV_TREE_PROFILE) {
        return record;
    }
    CTreeItem* parent = FindTreeItem(Tree()->GetParentItem(node));
    return parent && parent->Type() == KV_TREE_PROFILE ? parent : nullptr;
}

// Mode 0 is used to add a watermark and mode 1 to edit the current one. The editor gets the
// profile's own markup, not a copy, so callers take a snapshot beforehand. Saving is left to them
// as well.
bool CWatermarkManageDlg::RunEditor(CTreeItem& profile, int mode)
{
    CZPConfToolDlg editor(this);
    editor.SetOwnerTree(Tree());
    editor.SetMarkup(profile.Markup(), mode);
    if (mode == 1) {
        editor.SetTitle(std::u16string(KV_LoadString(IDS_EDIT_WATERMARK_TITLE)));
    }
    return editor.DoModal() == IDOK;
}

bool CWatermarkManageDlg::OnInitDialog()
{
    CKV_Dialog::OnInitDialog();
    // The order of adding fixes the index of each image, and the kImage constants given to
    // InsertItem must match it. It is not the numeric order of the ids: they come as 161, 162,
    // 164, 163.
    for (int id : {IDB_PROFILE_SELECTED, IDB_WATERMARK_SELECTED, IDB_PROFILE, IDB_WATERMARK}) {
        m_images.Add(KV_TreeBitmapImage(id), qRgb(0, 0, 0));
    }
    Tree()->SetImageList(&m_images);
    // The pane shows the preview only: its template text is never shown.
    SetDlgItemText(kPreviewPane, u"");
    // The preview must exist before LoadProfiles, because the selections made there paint through
    // it.
    if (!m_pPreview) {
        m_pPreview = std::make_unique<CMemPreview>(GetDlgItem(kPreviewPane));
    }
    LoadProfiles();
    // With no node there is no selection change to set the buttons, so they are turned off here.
    if (Tree()->GetCount() == 0) {
        EnableCommands(false, false, false, false, false);
    }
    return true;
}

// New profile and import are not among these commands: they need no selection and remain the way
// to fill an empty tree.
void CWatermarkManageDlg::EnableCommands(bool add, bool edit, bool remove, bool exportProfile, bool ok)
{
    EnableDlgItem(kAdd, add);
    EnableDlgItem(kEdit, edit);
    EnableDlgItem(kDelete, remove);
    EnableDlgItem(kExport, exportProfile);
    EnableDlgItem(kOk, ok);
}

// A change can also fail before anything is written, for instance when ReplaceCurrent refuses it.
// The save error is then KV_S_OK and no message appears.
void CWatermarkManageDlg::ReportSaveFailure(const CTreeItem& profile)
{
    if (profile.SaveError() != KV_S_OK) {
        ShowError(IDS_SAVE_FAILED, profile.SaveError());
    }
}

void CWatermarkManageDlg::FocusTree()
{
    GotoDlgCtrl(kTreeId);
}

// A file that cannot be read still gets a node, so that the user can delete or rename it. A file
// that is read but holds no profile is left out. If the folder cannot be found or listed, the tree
// stays empty.
void CWatermarkManageDlg::LoadProfiles()
{
    std::u16string folder;
    if (GetProfileFolder(folder) != KV_S_OK) {
        return;
    }
    std::vector<KV_FolderEntry> entries;
    if (KV_ListFolder(folder, entries) != KV_ERROR_SUCCESS) {
        return;
    }
    for (const KV_FolderEntry& entry : entries) {
        if (entry.isFolder || KV_IsTemporaryFileName(entry.name)) {
            continue;  // a save in progress, or one that was killed midway
        }
        // The name is appended as it is, so this counts on GetProfileFolder ending the folder with
        // a separator.
        const std::u16string path = folder + entry.name;
        std::vector<uint8_t> data;
        // A file larger than a profile may be is not read: it shows as one that cannot be read.
        if (KV_FileSizeOf(path) > kMaxImportSize || ReadWholeFile(path, data) != KV_S_OK ||
            static_cast<int64_t>(data.size()) > kMaxImportSize) {
            AddProfileNode(path, nullptr, false);
            continue;
        }
        if (auto markup = KV_ParseProfile(data)) {
            // Each profile is selected as it is added, so the last one loaded ends up as the
            // selection.
            AddProfileNode(path, std::move(markup), true);
        }
    }
}

// Takes over the markup and adds the profile's node, its record and its watermark nodes.
// selectProfile decides the final selection only for a profile without watermarks; otherwise the
// last watermark is selected in either case.
KV_HTREEITEM CWatermarkManageDlg::AddProfileNode(const std::u16string& path,
                                                 std::unique_ptr<CKVWatermarkMarkupParse> markup,
                                                 bool selectProfile)
{
    CKV_TreeCtrl* tree = Tree();
    KV_HTREEITEM node = tree->InsertItem(ProfileLabel(KV_FileNameOf(path)), kImageProfile, kImageSelectedProfile);
    // The raw pointer is taken before the move empties markup. It stays valid because the new
    // record owns the document.
    CKVWatermarkMarkupParse* document = markup.get();
    AddTreeItem(std::make_unique<CTreeItem>(node, KV_TREE_PROFILE, path, std::move(markup)));
    if (!document) {
        return node;
    }
    if (selectProfile) {
        tree->SelectItem(node);
    }
    // One node per watermark, all read at once; making the last one current and selecting only
    // its node leaves the tree, the preview and the markup as selecting each in turn would.
    KV_HTREEITEM last = nullptr;
    for (const CKV_WString& name : document->GetNames()) {
        last = InsertWatermarkNode(node, KV_ToU16(name));
    }
    if (last) {
        // The index counts from zero, so three watermarks make 2 the current one.
        document->SetCurrent(document->GetCount() - 1);
        tree->Expand(node);
        tree->SelectItem(last);
    }
    return node;
}

// Node and record are made together. The record gets no path or markup, since both belong to the
// profile above it.
KV_HTREEITEM CWatermarkManageDlg::InsertWatermarkNode(KV_HTREEITEM profileNode, std::u16string_view name)
{
    KV_HTREEITEM child = Tree()->InsertItem(name, kImageWatermark, kImageSelectedWatermark, profileNode);
    AddTreeItem(std::make_unique<CTreeItem>(child, KV_TREE_WATERMARK));
    return child;
}

// Sets the buttons and the preview from the selection. A watermark can be edited but not exported,
// and a profile can be exported but not edited; adding and OK need a markup in both cases.
void CWatermarkManageDlg::OnSelChanged()
{
    CKV_TreeCtrl* tree = Tree();
    KV_HTREEITEM node = tree->GetSelectedItem();
    if (!node) {
        EnableDlgItem(kAdd, false);
        EnableDlgItem(kDelete, false);
        EnableDlgItem(kExport, false);
        EnableDlgItem(kOk, false);
        return;
    }
    CTreeItem* record = FindTreeItem(node);
    CTreeItem* profile = ProfileItemOf(node);
    // A profile whose file could not be read has no markup: it can only be deleted or renamed.
    const bool hasMarkup = profile && profile->Markup();
    // A node has no record between InsertItem and AddTreeItem. It takes this branch too, and a
    // top-level one then finds no profile and counts as having no markup.
    if (!record || record->Type() == KV_TREE_WATERMARK) {
        if (hasMarkup) {
            // Makes the selected watermark the current one. The preview below, the editor and
            // RemoveWatermark all work on the current one.
            profile->Markup()->SelectByName(KV_ToView(tree->GetItemText(node)));
        }
        EnableDlgItem(kEdit, hasMarkup);
        EnableDlgItem(kExport, false);
        PaintPreview(hasMarkup ? profile->Markup() : nullptr, 0);
    } else {
        EnableDlgItem(kEdit, false);
        EnableDlgItem(kExport, hasMarkup);
        PaintPreview(hasMarkup ? profile->Markup() : nullptr, 1);
    }
    EnableDlgItem(kAdd, hasMarkup);
    EnableDlgItem(kDelete, true);
    EnableDlgItem(kOk, hasMarkup);
}

void CWatermarkManageDlg::OnNewProfile()
{
    std::u16string folder;
    std::u16string path;
    KV_HRESULT result = GetProfileFolder(folder);
    // Each step runs only if the one before it succeeded, so result keeps the first failure for
    // the message.
    if (result == KV_S_OK) {
        result = CreateProfileFile(folder, KV_LoadString(IDS_NEW_PROFILE), path);
    }
    std::vector<uint8_t> data;
    if (result == KV_S_OK) {
        result = ReadWholeFile(path, data);
    }
    if (result != KV_S_OK) {
        ShowError(IDS_NEW_PROFILE_FAILED, result);
        return;
    }
    // Built without KV_ParseProfile, so the new file gets its node even if IsValid() would refuse
    // the document.
    auto markup = std::make_unique<CKVWatermarkMarkupParse>(ProfileTextFromFile(data));
    KV_HTREEITEM node = AddProfileNode(path, std::move(markup), false);
    CKV_TreeCtrl* tree = Tree();
    tree->SelectItem(node);
    // The name typed here arrives in OnEndLabelEdit, which renames the file that was just created.
    tree->EditLabel(node);
}

void CWatermarkManageDlg::OnAdd()
{
    CKV_TreeCtrl* tree = Tree();
    KV_HTREEITEM node = tree->GetSelectedItem();
    CTreeItem* profile = node ? ProfileItemOf(node) : nullptr;
    if (profile && profile->Markup()) {
        // Taken before the editor can change the markup. If the save fails, SaveOrRestore puts
        // this state back and no node is added.
        const CTreeItem::Snapshot before = profile->TakeSnapshot();
        if (RunEditor(*profile, 0)) {
            if (profile->SaveOrRestore(before)) {
                // After the editor's OK the added watermark is expected to be the current one, so
                // GetName() supplies the label.
                KV_HTREEITEM child = InsertWatermarkNode(profile->Node(), KV_ToU16(profile->Markup()->GetName()));
                tree->Expand(profile->Node());
                tree->SelectItem(child);
            } else {
                ReportSaveFailure(*profile);
            }
        }
    }
    FocusTree();
}

void CWatermarkManageDlg::OnEdit()
{
    CKV_TreeCtrl* tree = Tree();
    KV_HTREEITEM node = tree->GetSelectedItem();
    CTreeItem* profile = node ? ProfileItemOf(node) : nullptr;
    if (profile && profile->Markup()) {
        const CTreeItem::Snapshot before = profile->TakeSnapshot();
        if (RunEditor(*profile, 1)) {
            if (!profile->SaveOrRestore(before)) {
                ReportSaveFailure(*profile);
            } else {
                // Only a watermark's label comes from the markup. A profile's label comes from its
                // file name and must not be overwritten.
                if (profile->Node() != node) {
                    tree->SetItemText(node, KV_ToU16(profile->Markup()->GetName()));
                }
                // The selection has not moved, so OnSelChanged does not run and the preview must
                // be painted here.
                PaintPreview(profile->Markup(), 0);
            }
        }
    }
    FocusTree();
}

// Works in a fixed order: ask, delete the file or remove the watermark from the markup, then drop
// the records, then the node. If the second step fails, tree and records stay as they were.
void CWatermarkManageDlg::OnDelete()
{
    CKV_TreeCtrl* tree = Tree();
    if (KV_HTREEITEM node = tree->GetSelectedItem()) {
        const std::u16string label = tree->GetItemText(node);
        CTreeItem* record = FindTreeItem(node);
        const bool isProfile = record && record->Type() == KV_TREE_PROFILE;
        if (ShowMessage(isProfile ? IDS_DELETE_PROFILE : IDS_DELETE_WATERMARK, MB_ICONQUESTION | MB_YESNO,
                        {std::u16string_view(label)}) != IDYES) {
            FocusTree();
            return;
        }
        CTreeItem* profile = ProfileItemOf(node);
        // isProfile implies a record, so the first call needs no null test. RemoveWatermark
        // compares the label with the current watermark's name before it removes anything.
        const bool removed = isProfile ? record->DeleteFile() : profile && profile->RemoveWatermark(label);
        if (!removed) {
            if (profile && !isProfile) {
                ReportSaveFailure(*profile);
            }
            FocusTree();
            return;
        }
        // The child records go first, while the child handles can still be walked; DeleteItem
        // takes those nodes away with their parent. One level is enough, as watermarks have no
        // children. From the next removal on, record must not be used.
        for (KV_HTREEITEM child = tree->GetChildItem(node); child; child = tree->GetNextSiblingItem(child)) {
            RemoveTreeItem(child);
        }
        RemoveTreeItem(node);
        tree->DeleteItem(node);
        if (KV_HTREEITEM selected = tree->GetSelectedItem()) {
            FocusTree();
            tree->SelectItem(selected);
        }
    }
    if (tree->GetCount() == 0) {
        EnableCommands(false, false, false, false, false);
        PaintPreview(nullptr, 0);
    }
    FocusTree();
}

void CWatermarkManageDlg::OnDblClk(KV_NotifyArgs& args)
{
    if (args.item) {
        Tree()->EditLabel(args.item);
    }
    // A nonzero result keeps the tree from also expanding or collapsing the node.
    args.result = 1;
}

// args.result decides about the label: 0 keeps the old text and nonzero accepts the new one. It
// starts at 0, so each early return leaves the label unchanged.
void CWatermarkManageDlg::OnEndLabelEdit(KV_NotifyArgs& args)
{
    m_labelEditing = false;
    args.result = 0;
    if (!args.text || args.text->empty() || !args.item) {
        return;
    }
    CKV_TreeCtrl* tree = Tree();
    const std::u16string& text = *args.text;
    CTreeItem* record = FindTreeItem(args.item);
    if (record && record->Type() == KV_TREE_PROFILE) {
        // The label changes only if the file could be renamed.
        args.result = record->RenameFile(text);
        return;
    }
    KV_HTREEITEM parent = tree->GetParentItem(args.item);
    CTreeItem* profile = ProfileItemOf(args.item);
    if (!profile || !profile->Markup()) {
        return;
    }
    // The edited node is among these siblings, so a change of case alone, such as "Draft" to
    // "DRAFT", matches itself and is refused.
    for (KV_HTREEITEM sibling = tree->GetChildItem(parent); sibling; sibling = tree->GetNextSiblingItem(sibling)) {
        if (KV_EqualsIgnoringAsciiCase(tree->GetItemText(sibling), text)) {
            return;
        }
    }
    // The edited node need not be the selected one: rename the watermark it shows.
    profile->Markup()->SelectByName(KV_ToView(tree->GetItemText(args.item)));
    args.result = profile->RenameWatermark(text);
    if (!args.result) {
        ReportSaveFailure(*profile);
    }
}

// Returning true consumes Enter and Escape, so neither reaches the dialog as OK or Cancel. During
// a label edit both keys end it in the same way.
bool CWatermarkManageDlg::PreTranslateKey(QKeyEvent& event)
{
    const int key = event.key();
    if (event.type() != QEvent::KeyPress || (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)) {
        return false;
    }
    if (m_labelEditing) {
        Tree()->EndEditLabelNow(false);
    }
    return true;
}

void CWatermarkManageDlg::OnOK()
{
    KV_HTREEITEM node = Tree()->GetSelectedItem();
    CTreeItem* profile = node ? ProfileItemOf(node) : nullptr;
    // Without a markup there is no text to hand back, and an empty profile is never deployed.
    if (!profile || !profile->Markup()) {
        return;
    }
    // The results are copies, so they remain readable after the dialog and its records have gone.
    m_resultPath = profile->GetPath();
    m_resultText = KV_ToU16(profile->Markup()->GetDocumentText());
    // The preview was built on the pane, so it is released before the dialog ends.
    m_pPreview.reset();
    EndDialog(IDOK);
}

void CWatermarkManageDlg::OnCancel()
{
    m_pPreview.reset();
    EndDialog(IDCANCEL);
}
