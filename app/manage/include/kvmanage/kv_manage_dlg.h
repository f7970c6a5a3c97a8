// The management dialog: every profile file of the profile folder as a node of a tree with one
// child per watermark. Profiles are created, renamed in place, deleted, imported and exported;
// watermarks are added, edited, renamed and deleted. Every change is written to the profile's
// file at once. OK hands back the selected profile's path and document text.
#ifndef KVMANAGE_KV_MANAGE_DLG_H
#define KVMANAGE_KV_MANAGE_DLG_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvdialog/kv_dialog.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvplatform/kv_win32_error.h"

class CMemPreview;

enum KV_TreeItemType : int32_t {
    KV_TREE_PROFILE = 0,
    KV_TREE_WATERMARK = 1,
};

// The record of one tree node. A profile record owns the profile's markup (null when its file
// could not be read) and knows its file; a watermark record holds only its node.
class CTreeItem {
public:
    CTreeItem(KV_HTREEITEM node, KV_TreeItemType type, std::u16string path = {},
              std::unique_ptr<CKVWatermarkMarkupParse> markup = nullptr)
        : m_node(node), m_type(type), m_markup(std::move(markup)), m_path(std::move(path))
    {
    }

    KV_HTREEITEM Node() const { return m_node; }
    KV_TreeItemType Type() const { return m_type; }
    CKVWatermarkMarkupParse* Markup() const { return m_markup.get(); }
    std::u16string GetPath() const { return m_path; }

    // The markup's document and current watermark, taken before an edit.
    struct Snapshot {
        CKV_WString text;
        int current = 0;
    };
    Snapshot TakeSnapshot() const;

    // Writes the markup's document to the file; false for a watermark or when it cannot be
    // written (SaveError tells why).
    bool Save();
    // Saves an edit made since the snapshot. When the file cannot be written the markup gets
    // back the snapshot's document, which the file still holds, so that the markup never holds
    // what the file does not.
    bool SaveOrRestore(const Snapshot& before);
    // Why the last save failed; S_OK when it succeeded or when the last change tried none.
    KV_HRESULT SaveError() const { return m_saveError; }
    // Moves the file to the same folder under the new name with the old extension. A name that
    // is not a plain file name, or that another file of the folder has, is refused.
    bool RenameFile(std::u16string_view newName);
    // Deletes the profile's file.
    bool DeleteFile() const;
    // Removes the current watermark when it has this name (ignoring ASCII case) and saves.
    bool RemoveWatermark(std::u16string_view name);
    // Renames the current watermark and saves; the same name (ignoring ASCII case) is no change.
    bool RenameWatermark(std::u16string_view newName);

private:
    KV_HTREEITEM m_node;
    KV_TreeItemType m_type;
    std::unique_ptr<CKVWatermarkMarkupParse> m_markup;
    std::u16string m_path;
    KV_HRESULT m_saveError = KV_S_OK;
};

class CWatermarkManageDlg : public CKV_Dialog {
public:
    explicit CWatermarkManageDlg(QWidget* parent = nullptr);
    ~CWatermarkManageDlg() override;

    // The selected profile's path and document text after OK.
    void GetResult(std::u16string& path, std::u16string& text) const;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool PreTranslateKey(QKeyEvent& event) override;

    CKV_TreeCtrl* Tree() const { return TreeCtrl(kTreeId); }
    CTreeItem* FindTreeItem(KV_HTREEITEM node) const;

    static constexpr int kTreeId = 1084;
    const CMemPreview* Preview() const { return m_pPreview.get(); }

protected:
    // Runs the watermark editor on the profile's markup (mode 0 add, 1 edit); true when it
    // ended with OK, having appended or replaced the current watermark.
    virtual bool RunEditor(CTreeItem& profile, int mode);

private:
    enum : int { kImageSelectedProfile, kImageSelectedWatermark, kImageProfile, kImageWatermark };

    void LoadProfiles();
    // Adds a profile's node and record, and with a markup the nodes of its watermarks, each
    // selected in turn (the profile node first when selectProfile is set).
    KV_HTREEITEM AddProfileNode(const std::u16string& path, std::unique_ptr<CKVWatermarkMarkupParse> markup,
                                bool selectProfile);
    KV_HTREEITEM InsertWatermarkNode(KV_HTREEITEM profileNode, std::u16string_view name);
    void AddTreeItem(std::unique_ptr<CTreeItem> record) { m_records.push_back(std::move(record)); }
    void RemoveTreeItem(KV_HTREEITEM node);
    // The profile record of a node: its own for a profile, its parent's otherwise.
    CTreeItem* ProfileItemOf(KV_HTREEITEM node) const;
    void EnableCommands(bool add, bool edit, bool remove, bool exportProfile, bool ok);
    // Shows why the profile's last change could not be saved, when it could not.
    void ReportSaveFailure(const CTreeItem& profile);
    void FocusTree();
    // Draws the markup's current watermark (all 0) or all of them; null shows the blank page.
    void PaintPreview(CKVWatermarkMarkupParse* markup, int all);

    void OnNewProfile();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnImport();
    void OnExport();
    void OnSelChanged();
    void OnEndLabelEdit(KV_NotifyArgs& args);
    void OnDblClk(KV_NotifyArgs& args);
    // Writes one export file, asking before replacing an existing one; shows the outcome.
    void ExportTo(const std::u16string& target, std::u16string_view label, const std::u16string& source,
                  const std::u16string* encodedText);

    CKV_ImageList m_images{16, 16};
    std::vector<std::unique_ptr<CTreeItem>> m_records;
    bool m_labelEditing = false;
    std::u16string m_resultPath;
    std::u16string m_resultText;
    std::unique_ptr<CMemPreview> m_pPreview;
};

// The small dialog that chooses the form of an export: 0 a copy of the XML file, 1 the encoded
// text file.
class CExportWatermarkDlg : public CKV_Dialog {
public:
    explicit CExportWatermarkDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
    int Format() const { return m_format; }

private:
    int m_format = 0;
};

// The largest profile file that is imported.
inline constexpr int64_t kMaxImportSize = 16 * 1024 * 1024;

#endif
