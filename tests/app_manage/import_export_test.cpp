// Import into the profile folder and export in both forms, driven through the file dialog, the
// folder browser, the form dialog and the message boxes.
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "manage_test_support.h"

namespace {

using ManageImportExport = ManageTest;

}  // namespace

// The folder already holds Default.xml, and the imported file is called Default.XML. The names
// differ just in the case of the extension, yet the import has to count the name as taken, give
// the copy the number (1) and write the extension in lower case.
TEST_F(ManageImportExport, ImportTakesAFreeNameAndRefusesWhatIsNoProfile)
{
    WriteProfileFile(ProfilePath(QStringLiteral("Default.xml")), ProfileText({QStringLiteral("Old")}));
    ScriptedManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();

    const QString valid = OutsidePath(QStringLiteral("Default.XML"));
    WriteProfileFile(valid, ProfileText({QStringLiteral("A"), QStringLiteral("B")}));
    // The answer is set up before the click, because the click opens a modal file dialog and does
    // not come back until that dialog is closed.
    ChooseInFileDialog(valid);
    Click(dialog, 1082);
    EXPECT_EQ(TreeLabels(tree), (QStringList{QStringLiteral("Default"), QStringLiteral("Default/Old"),
                                             QStringLiteral("Default(1)"), QStringLiteral("Default(1)/A"),
                                             QStringLiteral("Default(1)/B")}));
    // After an import the last watermark of the new profile is selected, the same as after
    // loading.
    EXPECT_EQ(tree.GetSelectedItem(), FindNode(tree, QStringLiteral("Default(1)/B")));
    // The import is a plain copy: byte-order mark, text and line ends arrive unchanged under the
    // new name.
    EXPECT_EQ(ReadBytes(ProfilePath(QStringLiteral("Default(1).xml"))), ReadBytes(valid));

    const QString invalidText = QStringLiteral("The imported watermark file is invalid.");
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 paddedTo = 0;  // zeros after the bytes up to this size
        QString message;
    };
    // The first two are readable text that is not a profile document: one has another root
    // element, the other has no markup. The third is a single byte, half of the FF FE mark that
    // ProfileBytes writes. The last is cut off by size alone and has its own message.
    const Case invalid[] = {
        {"root.xml", ProfileBytes(QStringLiteral("<?xml version=\"1.0\"?><Settings/>")), 0, invalidText},
        {"text.xml", ProfileBytes(QStringLiteral("no markup at all")), 0, invalidText},
        {"short.xml", QByteArray("\xFF", 1), 0, invalidText},
        // A profile that would parse when read whole, but larger than a profile may be.
        {"big.xml", ProfileBytes(ProfileText({QStringLiteral("W")})), kMaxImportSize + 1,
         QStringLiteral("The imported watermark file is too large. A profile file can hold at most 16 MB.")},
    };
    // Taken after the good import, so it holds Default.xml and Default(1).xml. Each refused file
    // must leave exactly these two names behind.
    const QStringList folderBefore = FolderNames();
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.name);
        const QString path = OutsidePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        if (c.paddedTo > 0) {
            // Growing the file keeps the bytes already written and fills the rest with zeros, so
            // the size limit can be passed without building 16 MB in memory.
            ASSERT_TRUE(file.resize(c.paddedTo));
        }
        // Closing flushes the buffered bytes, so the import reads the complete file.
        file.close();
        MessageSeen seen;
        ChooseInFileDialog(path);
        // Both answers can be pending at once: AnswerMessage passes over modal windows that are
        // not message boxes, so the file dialog does not use it up.
        AnswerMessage(seen, QMessageBox::Ok);
        Click(dialog, 1082);
        EXPECT_EQ(seen.text, c.message);
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(FolderNames(), folderBefore);
        // Five nodes are the two profiles with their three watermarks: Default, Old, Default(1), A
        // and B.
        EXPECT_EQ(tree.GetCount(), 5);
    }
}

TEST_F(ManageImportExport, XmlExportCopiesTheFileAndAsksBeforeReplacing)
{
    WriteProfileFile(ProfilePath(QStringLiteral("P.xml")), ProfileText({QStringLiteral("W")}));
    ScriptedManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    // The profile node is selected, not its watermark, because export is enabled for a profile
    // only.
    tree.SelectItem(FindNode(tree, QStringLiteral("P")));
    const QString out = OutsidePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString target = out + QStringLiteral("/P.xml");

    MessageSeen done;
    ChooseExport(0, out);
    AnswerMessage(done, QMessageBox::Ok);
    Click(dialog, 1083);
    EXPECT_EQ(done.text, QStringLiteral("The watermark 'P' has been exported successfully."));
    EXPECT_EQ(done.icon, QMessageBox::Information);
    EXPECT_EQ(ReadBytes(target), ReadBytes(ProfilePath(QStringLiteral("P.xml"))));

    // An existing target is replaced only on Yes.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        // The target is reset to "old" in both rounds, so its content afterwards shows which way
        // the answer went.
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("old");
        file.close();
        MessageSeen asked;
        ChooseExport(0, out);
        // The confirmation is watched for only once the question is up, so that it can never take
        // the question for itself.
        QTimer::singleShot(0, [&asked, answer, &done] {
            // The inner callback runs while the question is still open. The second AnswerMessage
            // therefore records the question as the window below and waits for a different box.
            AnswerMessage(asked, answer, [answer, &done] {
                // After No there is no confirmation, and a watcher started for it would go on
                // polling and take a later message box.
                if (answer == QMessageBox::Yes) {
                    AnswerMessage(done, QMessageBox::Ok);
                }
            });
        });
        Click(dialog, 1083);
        EXPECT_EQ(asked.text, target + QStringLiteral(" is already existing. Do you want to replace it?"));
        EXPECT_EQ(asked.icon, QMessageBox::Warning);
        // Both sides are true for No, where "old" is still there, and both are false for Yes,
        // where the profile has replaced it.
        EXPECT_EQ(ReadBytes(target) == "old", answer == QMessageBox::No);
    }
    // One confirmation came from the first export and one from the round answered Yes; the round
    // answered No adds none.
    EXPECT_EQ(done.count, 2);

    // Cancelling the form dialog writes nothing.
    QFile::remove(target);
    AnswerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    Click(dialog, 1083);
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ManageImportExport, EncodedExportDecodesToTheTextAndItsTerminator)
{
    // The accented name puts characters outside ASCII into the text, so an export that narrowed it
    // to single bytes on the way would not compare equal.
    const QString text = ProfileText({QStringLiteral("W"), QStringLiteral("\u00e9t\u00e9")});
    WriteProfileFile(ProfilePath(QStringLiteral("P q.xml")), text);
    ScriptedManageDlg dialog;
    dialog.Create();
    CKV_TreeCtrl& tree = *dialog.Tree();
    tree.SelectItem(FindNode(tree, QStringLiteral("P q")));
    const QString out = OutsidePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));

    MessageSeen done;
    ChooseExport(1, out);
    AnswerMessage(done, QMessageBox::Ok);
    Click(dialog, 1083);
    EXPECT_EQ(done.text, QStringLiteral("The watermark 'P q' has been exported successfully."));
    const QString exported = out + QStringLiteral("/P q.txt");
    ASSERT_TRUE(QFile::exists(exported));

    // Python reads the file: its lines, and the value through base64 and zlib.
    const char* script = R"PY(
import base64, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:2] == b"\xff\xfe", data[:2]
lines = data[2:].decode("utf-16-le").split("\r\n")
assert len(lines) == 4 and lines[0] == "Name:" and lines[2] == "Value:", lines[:3]
expected = open(sys.argv[2], "rb").read()[2:] + b"\0\0"
assert zlib.decompress(base64.b64decode(lines[3], validate=True)) == expected
print(lines[1])
)PY";
    // The second line of the export is the prefix KVRMSDWM- and the profile name. The script drops
    // the two-byte mark from the profile, adds a two-byte zero and expects that as the decoded
    // value. When an assertion fails, RunPython returns the exit code and the traceback, so the
    // mismatch shows the cause.
    EXPECT_EQ(RunPython(script, {exported, ProfilePath(QStringLiteral("P q.xml"))}), QStringLiteral("KVRMSDWM-P q"));
}

TEST_F(ManageImportExport, AFolderThatCannotBeMadeStopsListingAndImport)
{
    // The application-data folder is a file: the profile folder cannot be made below it.
    const QString blocked = OutsidePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The variable has to change before the dialog is created, since creating it lists the
    // profiles. OutsidePath is not affected: it builds on the temporary folder itself.
    qputenv("XDG_DATA_HOME", blocked.toUtf8());
    const QString valid = OutsidePath(QStringLiteral("Valid.xml"));
    WriteProfileFile(valid, ProfileText({QStringLiteral("W")}));

    ScriptedManageDlg dialog;
    dialog.Create();
    EXPECT_EQ(dialog.Tree()->GetCount(), 0);
    MessageSeen seen;
    ChooseInFileDialog(valid);
    AnswerMessage(seen, QMessageBox::Ok);
    Click(dialog, 1082);
    qputenv("XDG_DATA_HOME", dataHome);
    // The comparison stops after the first four digits of the code, so the test does not depend on
    // which system error the failed folder creation gives.
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("Failed to import the selected wartermark file. The error code is 0x8007")))
        << seen.text.toStdString();
    EXPECT_EQ(dialog.Tree()->GetCount(), 0);
    // Without a profile folder, a bare file name would resolve against the current directory, so
    // the copy must not turn up there.
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/Valid.xml")));
}
