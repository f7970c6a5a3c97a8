// The profile tree: loading, the commands each selection allows, new profiles, adding, editing,
// deleting and renaming in place, and what OK hands back.
#include <QDir>
#include <QFile>
#include <QTest>

#include "kvdialog/kv_controls.h"
#include "manage_test_support.h"
#include "support/kv_test_file_age.h"

namespace {

using ManageTree = ManageTest;

// Sets a scripted editor that names the watermark and appends (add) or replaces (edit) it.
void EditorNames(ScriptedManageDlg& dialog, const std::u16string& name)
{
    // The name is captured by value, so the script outlives the caller's argument. Mode 0 appends
    // and other modes replace; the result of that call stands for the editor's OK.
    dialog.editor = [name](CKVWatermarkMarkupParse& markup, int mode) {
        markup.SetName(CKV_WStringView(name.data(), static_cast<int>(name.size())));
        return mode == 0 ? markup.AppendCurrent() : markup.ReplaceCurrent();
    };
}

}  // namespace

TEST_F(ManageTree, LoadsProfilesInNameOrderAndLeavesOtherFilesOnDisk)
{
    WriteProfileFile(ProfilePath(QStringLiteral("b.xml")), ProfileText({QStringLiteral("W1"), QStringLiteral("W2")}));
    // The label loses just the last extension, so A.b.xml shows as "A.b". A profile without
    // watermarks is still listed, as a root without children.
    WriteProfileFile(ProfilePath(QStringLiteral("A.b.xml")), ProfileText({}));
    // Three entries that must not be listed: well-formed XML with another root element, a file
    // without the extension, and below them a folder whose name ends in .xml.
    WriteProfileFile(ProfilePath(QStringLiteral("wrong.xml")), QStringLiteral("<?xml version=\"1.0\"?><Other/>"));
    WriteProfileFile(ProfilePath(QStringLiteral("notes")), QStringLiteral("plain text"));
    ASSERT_TRUE(QDir(ProfileFolder()).mkdir(QStringLiteral("sub.xml")));

    ScriptedManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    EXPECT_EQ(TreeLabels(tree), (QStringList{QStringLiteral("A.b"), QStringLiteral("b"), QStringLiteral("b/W1"),
                                             QStringLiteral("b/W2")}));
    // The last watermark of the last profile ends selected.
    EXPECT_EQ(tree.GetSelectedItem(), FindNode(tree, QStringLiteral("b/W2")));
    // With a watermark selected, all commands but Export are enabled.
    EXPECT_EQ(Commands(dialog), QStringLiteral("AED-O"));
    // The four files are the two profiles, wrong.xml and notes: skipping a file must not remove
    // it. The folder is not counted by FolderNames.
    EXPECT_EQ(FolderNames().size(), 4);

    tree.SelectItem(FindNode(tree, QStringLiteral("A.b")));
    // With a profile selected, Export replaces Edit as the enabled command.
    EXPECT_EQ(Commands(dialog), QStringLiteral("A-DXO"));
    tree.SelectItem(nullptr);
    EXPECT_EQ(Commands(dialog), QStringLiteral("-----"));
}

// Saves killed before their rename leave temporary files beside the profile, complete ones
// too: they are never listed, and the next save clears those a minute old.
TEST_F(ManageTree, TemporaryFilesOfKilledSavesAreNoProfiles)
{
    // The stale file is a complete profile with two watermarks, so its content would pass as one.
    // It has to be left out because of its name.
    const QString stale = QStringLiteral(".b.xml.11908.0.13b8c84c.tmp");
    const QString fresh = QStringLiteral(".New Profile.xml.11909.0.2f.tmp");
    WriteProfileFile(ProfilePath(QStringLiteral("b.xml")), ProfileText({QStringLiteral("W1")}));
    WriteProfileFile(ProfilePath(stale), ProfileText({QStringLiteral("W1"), QStringLiteral("W2")}));
    WriteProfileFile(ProfilePath(fresh), ProfileText({}));
    // Only this file is made older; the other one keeps the time at which it was just written and
    // so counts as a save that may still be running.
    ASSERT_TRUE(KV_TestBackdateFile(ProfilePath(stale).toLocal8Bit().constData(), 120));

    ScriptedManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    EXPECT_EQ(TreeLabels(tree), (QStringList{QStringLiteral("b"), QStringLiteral("b/W1")}));

    EditorNames(dialog, u"W2");
    // Adding a watermark saves b.xml, and that save is what clears the stale file.
    Click(dialog, 1080);
    EXPECT_EQ(WatermarksOf(ProfilePath(QStringLiteral("b.xml"))), (QStringList{QStringLiteral("W1"), QStringLiteral("W2")}));
    // The temporary names start with a dot, so QDir::Hidden is needed here; FolderNames would
    // leave them out and the check would prove nothing.
    const QStringList left = QDir(ProfileFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(left, (QStringList{fresh, QStringLiteral("b.xml")}));
}

TEST_F(ManageTree, AnUnreadableProfileCanOnlyBeDeletedOrRenamed)
{
    WriteProfileFile(ProfilePath(QStringLiteral("Good.xml")), ProfileText({QStringLiteral("W")}));
    // A (sparse) file of 2 GiB is more than a profile file can be read as.
    QFile huge(ProfilePath(QStringLiteral("Gone.xml")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // 2^31 is 2147483648, one more than a signed 32-bit size can hold. The shift is done on qint64
    // because it would overflow an int.
    ASSERT_TRUE(huge.resize(qint64(1) << 31));
    huge.close();
    ScriptedManageDlg dialog;
    // The script would succeed if it ran, so a count of zero below shows that it was not called.
    EditorNames(dialog, u"X");
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    // A file that cannot be read keeps its place in the tree without children, unlike wrong.xml in
    // the loading test, which is readable but no profile and is left out.
    ASSERT_EQ(TreeLabels(tree), (QStringList{QStringLiteral("Gone"), QStringLiteral("Good"), QStringLiteral("Good/W")}));
    tree.SelectItem(FindNode(tree, QStringLiteral("Gone")));
    EXPECT_EQ(Commands(dialog), QStringLiteral("--D--"));
    // Even when called, nothing runs on the missing markup and nothing is handed back.
    Click(dialog, 1080);
    // OnOK is called directly because the disabled OK button would swallow a click; the dialog
    // itself has to refuse.
    dialog.OnOK();
    EXPECT_EQ(dialog.editorRuns, 0);
    EXPECT_FALSE(dialog.isHidden() && dialog.result() == IDOK);
    std::u16string path, text;
    dialog.GetResult(path, text);
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(text.empty());
}

TEST_F(ManageTree, EmptyFolderThenNewProfilesTakeFreeNamesAndOpenTheirLabel)
{
    ScriptedManageDlg dialog;
    // Run modally because the test is also about Enter and Esc, which would normally close a
    // dialog.
    const int result = RunModal(dialog, [&] {
        CKV_TreeCtrl& tree = *dialog.Tree();
        EXPECT_EQ(tree.GetCount(), 0);
        EXPECT_EQ(Commands(dialog), QStringLiteral("-----"));

        Click(dialog, 1079);
        const QString created = ProfilePath(QStringLiteral("New Profile.xml"));
        // The file exists as soon as the command has run, before the label edit ends. It holds an
        // empty document, complete with mark and line end.
        EXPECT_EQ(ReadBytes(created),
                  ProfileBytes(QStringLiteral("<?xml version=\"1.0\"?><WatermarkSettings version=\"1\"/>\r\n")));
        ASSERT_NE(tree.GetEditControl(), nullptr);
        EXPECT_EQ(LabelEdit(tree)->text(), QStringLiteral("New Profile"));
        // The whole label is selected, so the first key typed replaces the suggested name.
        EXPECT_EQ(LabelEdit(tree)->selectedText(), QStringLiteral("New Profile"));
        EXPECT_EQ(Commands(dialog), QStringLiteral("A-DXO"));

        // Enter ends the edit with the typed name and does not close the dialog.
        LabelEdit(tree)->setText(QStringLiteral("Mine"));
        QTest::keyClick(LabelEdit(tree), Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(tree.GetEditControl(), nullptr);
        EXPECT_EQ(TreeLabels(tree), QStringList{QStringLiteral("Mine")});
        // Renaming the node moves the file, and no New Profile.xml stays behind.
        EXPECT_EQ(FolderNames(), QStringList{QStringLiteral("Mine.xml")});

        // With New Profile.xml and New Profile(1).xml taken, the next one is New Profile(2).xml.
        WriteProfileFile(ProfilePath(QStringLiteral("New Profile.xml")), ProfileText({}));
        // Written in another case on purpose: the search for a free name has to treat it as New
        // Profile(1).xml, or the next profile would get the number 1.
        WriteProfileFile(ProfilePath(QStringLiteral("new profile(1).XML")), ProfileText({}));
        Click(dialog, 1079);
        EXPECT_TRUE(QFile::exists(ProfilePath(QStringLiteral("New Profile(2).xml"))));
        // Esc ends the edit keeping the typed text, and does not close the dialog either.
        ASSERT_NE(tree.GetEditControl(), nullptr);
        LabelEdit(tree)->setText(QStringLiteral("Kept"));
        QTest::keyClick(LabelEdit(tree), Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(QFile::exists(ProfilePath(QStringLiteral("Kept.xml"))));
        // No label edit is open any more, so these keys go to the tree itself; they must not end
        // the dialog either.
        QTest::keyClick(&tree, Qt::Key_Escape);
        QTest::keyClick(&tree, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
    });
    // The script left the dialog open, so this value comes from RunModal, which cancels it
    // afterwards.
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(ManageTree, ProfileRenamesStayInTheFolderAndNeverReplace)
{
    WriteProfileFile(ProfilePath(QStringLiteral("P.xml")), ProfileText({QStringLiteral("W")}));
    WriteProfileFile(ProfilePath(QStringLiteral("Other.xml")), ProfileText({}));
    ScriptedManageDlg dialog;
    ShowActive(dialog);
    CKV_TreeCtrl& tree = *dialog.Tree();
    const QByteArray original = ReadBytes(ProfilePath(QStringLiteral("P.xml")));
    struct Case {
        const char16_t* typed;
        const char* label;  // after the edit
        const char* file;   // the profile's file afterwards
    };
    // The rows run in order on one node. A refused name leaves label and file as they were, and an
    // accepted one is where the next row starts: Renamed.v2 is typed over %s%x, not over P.
    const Case cases[] = {
        {u"other", "P", "P.xml"},         // another file's name in other case
        {u"../Escaped", "P", "P.xml"},    // out of the folder
        {u"a/b", "P", "P.xml"},
        {u"a\\b", "P", "P.xml"},
        {u".", "P", "P.xml"},
        {u"..", "P", "P.xml"},
        {u"", "P", "P.xml"},
        {u"%s%x", "%s%x", "%s%x.xml"},    // formats are plain names
        {u"Renamed.v2", "Renamed.v2", "Renamed.v2.xml"},
    };
    QString current = QStringLiteral("P");
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.typed).toStdString());
        KV_HTREEITEM node = FindNode(tree, current);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(tree.EditLabel(node), nullptr);
        LabelEdit(tree)->setText(QString::fromStdU16String(c.typed));
        // Ends the edit with the typed text taken, as the accepted rows show; a refused name is
        // then put back by the dialog, not by a cancelled edit.
        tree.EndEditLabelNow(false);
        current = QString::fromLatin1(c.label);
        EXPECT_EQ(Label(tree, node), current);
        // Reading the expected file shows two things at once: it exists under that name, and the
        // rename did not change its content.
        EXPECT_EQ(ReadBytes(ProfilePath(QString::fromLatin1(c.file))), original);
        // Two files mean that no rename left a copy behind or replaced Other.xml.
        EXPECT_EQ(FolderNames().size(), 2);
    }
    // The profile folder is DUZ/Watermark, so "../Escaped" would have created Escaped.xml one
    // level up, in DUZ.
    EXPECT_FALSE(QFile::exists(OutsidePath(QStringLiteral("Kelvore Software/DUZ/Escaped.xml"))));
    // OK hands back the renamed file and its text.
    tree.SelectItem(FindNode(tree, current + QStringLiteral("/W")));
    dialog.OnOK();
    std::u16string path, text;
    dialog.GetResult(path, text);
    EXPECT_EQ(QString::fromStdU16String(path), ProfilePath(QStringLiteral("Renamed.v2.xml")));
    // The text handed back has no byte-order mark; ProfileBytes adds it again, so the result can
    // be compared with the file as first written.
    EXPECT_EQ(ProfileBytes(QString::fromStdU16String(text)), original);
}

TEST_F(ManageTree, WatermarkRenamesRefuseSiblingNames)
{
    WriteProfileFile(ProfilePath(QStringLiteral("P.xml")),
                     ProfileText({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
    ScriptedManageDlg dialog;
    ShowActive(dialog);
    CKV_TreeCtrl& tree = *dialog.Tree();
    // Another watermark is selected first, so the double-click below lands on a node that is not
    // the current one.
    tree.SelectItem(FindNode(tree, QStringLiteral("P/Three")));
    struct Case {
        const char16_t* typed;
        const char* expected;  // the watermarks of the file afterwards
    };
    // The first three names are refused and leave the file alone, so the rows can follow each
    // other on the same node. Even a change of case in the node's own name is refused.
    const Case cases[] = {
        {u"one", "One,Two,Three"},   // a sibling in other case
        {u"TWO", "One,Two,Three"},   // its own name in other case
        {u"", "One,Two,Three"},
        {u"Deux", "One,Deux,Three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.typed).toStdString());
        // Double-clicking the node (not the selected one) opens its label.
        KV_HTREEITEM node = FindNode(tree, QStringLiteral("P/Two"));
        if (!node) {
            node = FindNode(tree, QStringLiteral("P/Deux"));
        }
        // The rectangle is in viewport coordinates, which is why the click goes to the viewport
        // and not to the tree widget.
        const QRect rect = tree.visualItemRect(node);
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, rect.center());
        ASSERT_NE(tree.GetEditControl(), nullptr);
        LabelEdit(tree)->setText(QString::fromStdU16String(c.typed));
        QTest::keyClick(LabelEdit(tree), Qt::Key_Return);
        // Checked in the file and not in the tree: a rename has to be saved at once, and the order
        // of the watermarks must stay.
        EXPECT_EQ(WatermarksOf(ProfilePath(QStringLiteral("P.xml"))).join(QLatin1Char(',')),
                  QString::fromLatin1(c.expected));
    }
    EXPECT_EQ(TreeLabels(tree), (QStringList{QStringLiteral("P"), QStringLiteral("P/One"), QStringLiteral("P/Deux"),
                                             QStringLiteral("P/Three")}));
}

TEST_F(ManageTree, AddAndEditGoThroughTheEditorAndTheFile)
{
    WriteProfileFile(ProfilePath(QStringLiteral("P.xml")),
                     ProfileText({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
    ScriptedManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    const QString file = ProfilePath(QStringLiteral("P.xml"));

    // A cancelled editor changes nothing.
    tree.SelectItem(FindNode(tree, QStringLiteral("P/Two")));
    const QByteArray before = ReadBytes(file);
    // No script is set yet, so RunEditor counts the call and returns false, which stands for
    // Cancel.
    Click(dialog, 1080);
    Click(dialog, 1011);
    EXPECT_EQ(dialog.editorRuns, 2);
    // The bytes are compared, so even rewriting the same watermarks in another form would fail.
    EXPECT_EQ(ReadBytes(file), before);

    // Adding with a middle watermark selected appends at the end of its profile.
    EditorNames(dialog, u"Four");
    Click(dialog, 1080);
    // The new node becomes the selection, although Two was selected when the command ran.
    EXPECT_EQ(tree.GetSelectedItem(), FindNode(tree, QStringLiteral("P/Four")));
    EXPECT_EQ(WatermarksOf(file), (QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"),
                                               QStringLiteral("Four")}));

    // Editing replaces the selected watermark (here the first) and relabels its node.
    tree.SelectItem(FindNode(tree, QStringLiteral("P/One")));
    EditorNames(dialog, u"First");
    Click(dialog, 1011);
    EXPECT_EQ(WatermarksOf(file), (QStringList{QStringLiteral("First"), QStringLiteral("Two"), QStringLiteral("Three"),
                                               QStringLiteral("Four")}));
    // mid(1, 2) skips the profile's own label and takes its first two watermarks.
    EXPECT_EQ(TreeLabels(tree).mid(1, 2), (QStringList{QStringLiteral("P/First"), QStringLiteral("P/Two")}));

    // Adding with the profile selected appends under it.
    tree.SelectItem(FindNode(tree, QStringLiteral("P")));
    EditorNames(dialog, u"Five");
    Click(dialog, 1080);
    EXPECT_EQ(TreeLabels(tree).last(), QStringLiteral("P/Five"));
    // The five are First, Two, Three, Four and Five, so adding from the profile node appended and
    // replaced nothing.
    EXPECT_EQ(WatermarksOf(file).size(), 5);
}

TEST_F(ManageTree, DeletesAskFirstAndUpdateTheFolder)
{
    // The percent signs would be altered or read as arguments if a name were used as a format
    // string, so the messages below have to show them unchanged.
    WriteProfileFile(ProfilePath(QStringLiteral("%s%x.xml")), ProfileText({QStringLiteral("W%d")}));
    ScriptedManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    const QString file = ProfilePath(QStringLiteral("%s%x.xml"));
    const QByteArray before = ReadBytes(file);

    MessageSeen seen;
    AnswerMessage(seen, QMessageBox::No);
    // Loading leaves the last watermark selected, so the first Delete asks about W%d and not about
    // its profile.
    Click(dialog, 1081);
    EXPECT_EQ(seen.text, QStringLiteral("The watermark node 'W%d' will be deleted, are you sure ?"));
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(ReadBytes(file), before);
    // The profile and its watermark are both still there after No.
    EXPECT_EQ(tree.GetCount(), 2);

    // Deleting the last watermark keeps the profile with an empty root.
    AnswerMessage(seen, QMessageBox::Yes);
    Click(dialog, 1081);
    EXPECT_EQ(TreeLabels(tree), QStringList{QStringLiteral("%s%x")});
    // The file is rewritten as the same empty document that a new profile gets; it is not removed
    // with its last watermark.
    EXPECT_EQ(ReadBytes(file),
              ProfileBytes(QStringLiteral("<?xml version=\"1.0\"?><WatermarkSettings version=\"1\"/>\r\n")));
    // The selection moves up to the profile, so the next Delete is aimed at the whole file and
    // asks with the other wording.
    EXPECT_EQ(tree.GetSelectedItem(), FindNode(tree, QStringLiteral("%s%x")));

    AnswerMessage(seen, QMessageBox::Yes);
    Click(dialog, 1081);
    EXPECT_EQ(seen.text, QStringLiteral("The watermark '%s%x' will be deleted, are you sure ?"));
    // All three questions were recorded in the same object: No, Yes and Yes.
    EXPECT_EQ(seen.count, 3);
    EXPECT_TRUE(FolderNames().isEmpty());
    EXPECT_EQ(tree.GetCount(), 0);
    EXPECT_EQ(Commands(dialog), QStringLiteral("-----"));
    // OK with nothing selected does nothing.
    dialog.OnOK();
    std::u16string path, text;
    dialog.GetResult(path, text);
    EXPECT_TRUE(path.empty());
}

TEST_F(ManageTree, TheRealEditorAddsAndEditsWatermarks)
{
    WriteProfileFile(ProfilePath(QStringLiteral("P.xml")), ProfileText({QStringLiteral("One")}));
    CWatermarkManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    QString editTitle;
    // Shared by both rounds, so one check at the end covers a refusal in either of them.
    MessageSeen refused;
    QPointer<QTimer> refusal;
    // Types name and text into the next editor as the user does and presses its OK; a refusal
    // (a message) cancels the editor.
    auto answerEditor = [&](const QString& name) {
        // The name is captured by value because the handler runs after this lambda has returned.
        // The other captures are locals of the test and outlive both editors.
        AnswerNextModal([&editTitle, &refused, &refusal, name](QWidget* modal) {
            auto* editor = dynamic_cast<CKV_Dialog*>(modal);
            ASSERT_NE(editor, nullptr);
            editTitle = editor->windowTitle();
            for (auto [id, text] : {std::pair{1073, name}, std::pair{1037, QStringLiteral("Text")}}) {
                editor->GotoDlgCtrl(id);
                // The field is emptied first, since an editor opened for editing starts with the
                // old values and the typed keys would be added to them.
                editor->Edit(id)->SetWindowText(u"");
                QTest::keyClicks(editor->GetDlgItem(id), text);
            }
            editor->GotoDlgCtrl(1073);
            // Watching starts before OK is pressed. If the editor refuses the input, the callback
            // cancels it, so the test fails on the count instead of hanging in the modal loop.
            refusal = AnswerMessage(refused, QMessageBox::Ok, [editor] { editor->EndDialog(IDCANCEL); });
            QTest::mouseClick(editor->GetDlgItem(IDOK), Qt::LeftButton);
        });
    };
    answerEditor(QStringLiteral("Two"));
    Click(dialog, 1080);
    // Without a refusal the watcher is still polling and could take a later message box. If it has
    // fired and been deleted, the pointer is null and the delete does nothing.
    delete refusal.data();
    EXPECT_EQ(TreeLabels(tree).last(), QStringLiteral("P/Two"));
    EXPECT_EQ(WatermarksOf(ProfilePath(QStringLiteral("P.xml"))), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));

    tree.SelectItem(FindNode(tree, QStringLiteral("P/One")));
    answerEditor(QStringLiteral("First"));
    Click(dialog, 1011);
    delete refusal.data();
    // The title comes from the second round, as each editor overwrites it.
    EXPECT_EQ(editTitle, QStringLiteral("Edit Dynamic Watermark"));
    EXPECT_EQ(WatermarksOf(ProfilePath(QStringLiteral("P.xml"))), (QStringList{QStringLiteral("First"), QStringLiteral("Two")}));
    EXPECT_EQ(Label(tree, tree.GetSelectedItem()), QStringLiteral("First"));
    EXPECT_EQ(refused.count, 0) << refused.text.toStdString();
}

TEST_F(ManageTree, AFileOverTheProfileSizeCapShowsAsUnreadable)
{
    // A profile followed by zeros up to one byte over the cap: read whole, it would parse.
    const QString path = ProfilePath(QStringLiteral("Big.xml"));
    WriteProfileFile(path, ProfileText({QStringLiteral("W")}));
    QFile big(path);
    // The cap is the largest size still accepted: one byte more makes Big unreadable, while Small,
    // grown to exactly the cap, loads with its watermark. The zeros after the document do not keep
    // it from parsing.
    ASSERT_TRUE(big.resize(kMaxImportSize + 1));
    WriteProfileFile(ProfilePath(QStringLiteral("Small.xml")), ProfileText({QStringLiteral("W")}));
    ASSERT_TRUE(QFile(ProfilePath(QStringLiteral("Small.xml"))).resize(kMaxImportSize));
    ScriptedManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    EXPECT_EQ(TreeLabels(tree), (QStringList{QStringLiteral("Big"), QStringLiteral("Small"), QStringLiteral("Small/W")}));
    tree.SelectItem(FindNode(tree, QStringLiteral("Big")));
    // The same state as for a file too big to be read at all: it can be deleted, but not edited,
    // exported or handed back by OK.
    EXPECT_EQ(Commands(dialog), QStringLiteral("--D--"));
}

TEST_F(ManageTree, ThePreviewPaneNeverShowsItsTemplateText)
{
    WriteProfileFile(ProfilePath(QStringLiteral("Confidential.xml")),
                     ProfileText({QStringLiteral("Header"), QStringLiteral("Diagonal")}));
    WriteProfileFile(ProfilePath(QStringLiteral("P.xml")), ProfileText({QStringLiteral("W")}));
    ScriptedManageDlg dialog;
    ShowActive(dialog);
    // The control's text is checked here and its drawn picture below, since text painted by the
    // control itself would not show up in the first check.
    EXPECT_EQ(dialog.GetDlgItemText(1087), u"");
    const QImage pane = dialog.GetDlgItem(1087)->grab().toImage();
    for (int y = 0; y < pane.height(); ++y) {
        for (int x = 0; x < pane.width(); ++x) {
            // All pixels are compared with the top left one, so the pane has to be a single
            // colour. ASSERT stops at the first difference instead of reporting thousands of them.
            ASSERT_EQ(pane.pixel(x, y), pane.pixel(0, 0)) << x << "," << y;
        }
    }
    // Saving a picture does not create folders, so the output folder has to exist first.
    QDir().mkpath(QStringLiteral(KV_TEST_OUTPUT_DIR));
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(KV_TEST_OUTPUT_DIR "/manage.png")));
}
