// A temporary profile folder, profile files built for the tests, and the management dialog
// with a scripted editor.
#ifndef TESTS_APP_MANAGE_MANAGE_TEST_SUPPORT_H
#define TESTS_APP_MANAGE_MANAGE_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "kvmanage/kv_manage_dlg.h"

class CCodec_ModuleRegistry;

// The management dialog whose editor is a script: it gets the profile's markup and the mode
// and answers whether the editor ended with OK.
class ScriptedManageDlg : public CWatermarkManageDlg {
public:
    std::function<bool(CKVWatermarkMarkupParse&, int)> editor;
    int editorRuns = 0;

protected:
    bool RunEditor(CTreeItem& profile, int mode) override
    {
        ++editorRuns;
        return editor && editor(*profile.Markup(), mode);
    }
};

// $XDG_DATA_HOME on a fresh folder holding the (created) profile folder, and the codecs the
// encoded export needs.
class ManageTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString ProfileFolder() const { return m_profiles; }
    QString ProfilePath(const QString& name) const { return m_profiles + QLatin1Char('/') + name; }
    QString OutsidePath(const QString& name) const { return m_home.filePath(name); }

    // A profile document holding watermarks of these names.
    static QString ProfileText(const QStringList& watermarks);
    // Writes FF FE and the text as UTF-16LE.
    static void WriteProfileFile(const QString& path, const QString& text);
    static QByteArray ProfileBytes(const QString& text);
    static QByteArray ReadBytes(const QString& path);
    // The watermark names of a profile file, or {"<invalid>"}.
    static QStringList WatermarksOf(const QString& path);
    QStringList FolderNames() const;

    // Labels of the tree: "profile" for a root, "profile/watermark" for a child, in tree order.
    static QStringList TreeLabels(CKV_TreeCtrl& tree);
    static QString Label(CKV_TreeCtrl& tree, KV_HTREEITEM node);
    // The running label edit of the tree, or null.
    static QLineEdit* LabelEdit(CKV_TreeCtrl& tree)
    {
        CKV_EditCtrl* edit = tree.GetEditControl();
        return edit ? qobject_cast<QLineEdit*>(edit->Widget()) : nullptr;
    }
    static KV_HTREEITEM FindNode(CKV_TreeCtrl& tree, const QString& path);
    // Which of Add, Edit, Delete, Export and OK are enabled, as "AEDXO" with '-' for disabled.
    static QString Commands(CWatermarkManageDlg& dialog);
    static void Click(CWatermarkManageDlg& dialog, int id);
    // Shows the dialog as the active window, so that keys reach it as the user's would.
    static void ShowActive(CWatermarkManageDlg& dialog);
    // Runs the dialog modally, as the main dialog does, while the script drives it; the dialog is
    // cancelled after the script unless the script ended it.
    static int RunModal(CWatermarkManageDlg& dialog, std::function<void()> script);

    // Picks a path in the next file dialog (the import's file or the export's folder).
    static void ChooseInFileDialog(const QString& path);
    // Answers the export's form dialog with the form (0 XML, 1 encoded) and then the folder browser.
    static void ChooseExport(int form, const QString& folder);

    // Runs the Python script with the arguments; its trimmed output, or "exit N: errors" when it
    // fails.
    static QString RunPython(const char* script, const QStringList& args);

    // Answers the next message box that opens (other modal windows may open before it) with
    // the button and records its text and icon.
    struct MessageSeen {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int count = 0;
    };
    static QPointer<QTimer> AnswerMessage(MessageSeen& seen, QMessageBox::StandardButton button,
                                          std::function<void()> then = {});

private:
    QTemporaryDir m_home;
    QString m_profiles;
    QByteArray m_oldDataHome;
    CCodec_ModuleRegistry* m_codecs = nullptr;
};

#endif
