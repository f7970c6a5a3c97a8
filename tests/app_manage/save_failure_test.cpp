// A profile folder that cannot be written: every change of a profile that cannot be saved is
// undone in its markup and shown, so that the tree, the file, what OK hands over for deployment
// and the encoded export keep agreeing.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include "manage_test_support.h"

namespace {

using ManageSaveFailure = ManageTest;

// While it lives, the profile folder and its files cannot be written: they are read-only and,
// for root (whom permissions do not stop), the effective user is nobody, who cannot even reach
// the folder.
class Unwritable {
public:
    explicit Unwritable(const QString& folder) : m_folder(folder)
    {
        SetModes(0555, 0444);
        if (geteuid() == 0) {
            m_dropped = setegid(65534) == 0 && seteuid(65534) == 0;
        }
    }
    ~Unwritable()
    {
        if (m_dropped) {
            EXPECT_EQ(seteuid(0), 0);
            EXPECT_EQ(setegid(0), 0);
        }
        SetModes(0755, 0644);
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

private:
    void SetModes(mode_t folderMode, mode_t fileMode)
    {
        for (const QString& name : QDir(m_folder).entryList(QDir::Files)) {
            chmod(QDir(m_folder).filePath(name).toLocal8Bit().constData(), fileMode);
        }
        chmod(m_folder.toLocal8Bit().constData(), folderMode);
    }

    QString m_folder;
    bool m_dropped = false;
};

}  // namespace

TEST_F(ManageSaveFailure, AChangeThatCannotBeSavedIsUndoneAndShown)
{
    const QString file = ProfilePath(QStringLiteral("P.xml"));
    const QStringList original{QStringLiteral("P"), QStringLiteral("P/One"), QStringLiteral("P/Two"),
                               QStringLiteral("P/Three")};
    // Selects the node and runs Add (1080) or Edit (1011) with an editor that names the watermark.
    const auto runEditorOn = [](ScriptedManageDlg& dialog, CKV_TreeCtrl& tree, const char16_t* node, int command,
                                std::u16string name) {
        tree.SelectItem(FindNode(tree, QString::fromStdU16String(node)));
        dialog.editor = [name](CKVWatermarkMarkupParse& markup, int mode) {
            markup.SetName(CKV_WStringView(name.data(), static_cast<int>(name.size())));
            return mode == 0 ? markup.AppendCurrent() : markup.ReplaceCurrent();
        };
        Click(dialog, command);
    };
    struct Case {
        const char* name;
        bool asks;  // the change asks Yes or No first
        std::function<void(ScriptedManageDlg&, CKV_TreeCtrl&)> change;
        QStringList savedAfterwards;  // the file's watermarks once the same change can be saved
    };
    const Case cases[] = {
        {"add", false,
         [&](ScriptedManageDlg& dialog, CKV_TreeCtrl& tree) { runEditorOn(dialog, tree, u"P/Two", 1080, u"Four"); },
         {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")}},
        {"edit", false,
         [&](ScriptedManageDlg& dialog, CKV_TreeCtrl& tree) { runEditorOn(dialog, tree, u"P/One", 1011, u"First"); },
         {QStringLiteral("First"), QStringLiteral("Two"), QStringLiteral("Three")}},
        {"delete", true,
         [](ScriptedManageDlg& dialog, CKV_TreeCtrl& tree) {
             tree.SelectItem(FindNode(tree, QStringLiteral("P/Two")));
             Click(dialog, 1081);
         },
         {QStringLiteral("One"), QStringLiteral("Three")}},
        {"rename", false,
         [](ScriptedManageDlg&, CKV_TreeCtrl& tree) {
             tree.SelectItem(FindNode(tree, QStringLiteral("P/Three")));
             ASSERT_NE(tree.EditLabel(FindNode(tree, QStringLiteral("P/Two"))), nullptr);
             LabelEdit(tree)->setText(QStringLiteral("Deux"));
             tree.EndEditLabelNow(false);
         },
         {QStringLiteral("One"), QStringLiteral("Deux"), QStringLiteral("Three")}},
    };
    // Runs the change, answering its question with Yes and a message after it with OK.
    const auto attempt = [](const Case& c, ScriptedManageDlg& dialog, MessageSeen& shown) {
        QPointer<QTimer> question;
        QPointer<QTimer> message;
        MessageSeen asked;
        if (c.asks) {
            question = AnswerMessage(asked, QMessageBox::Yes, [&] { message = AnswerMessage(shown, QMessageBox::Ok); });
        } else {
            message = AnswerMessage(shown, QMessageBox::Ok);
        }
        c.change(dialog, *dialog.Tree());
        delete question.data();
        delete message.data();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = OutsidePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(out));
        WriteProfileFile(file, ProfileText({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
        const QByteArray before = ReadBytes(file);
        ScriptedManageDlg dialog;
        ShowActive(dialog);
        CKV_TreeCtrl& tree = *dialog.Tree();
        MessageSeen failed;
        {
            Unwritable folder(ProfileFolder());
            attempt(c, dialog, failed);
        }
        EXPECT_EQ(failed.count, 1);
        EXPECT_EQ(failed.text, QStringLiteral("Failed to save the profile. The error code is 0x80070005."));
        EXPECT_EQ(TreeLabels(tree), original);
        EXPECT_EQ(ReadBytes(file), before);

        // The encoded export carries the file's text (and its terminator).
        tree.SelectItem(FindNode(tree, QStringLiteral("P")));
        MessageSeen exported;
        ChooseExport(1, out);
        AnswerMessage(exported, QMessageBox::Ok);
        Click(dialog, 1083);
        const char* script = R"PY(
import base64, sys, zlib
lines = open(sys.argv[1], "rb").read()[2:].decode("utf-16-le").split("\r\n")
expected = open(sys.argv[2], "rb").read()[2:] + b"\0\0"
print(zlib.decompress(base64.b64decode(lines[3], validate=True)) == expected)
)PY";
        EXPECT_EQ(RunPython(script, {out + QStringLiteral("/P.txt"), file}), QStringLiteral("True"));

        // Once the folder can be written again, the same change is saved once, on the markup as
        // it was before the failure.
        MessageSeen none;
        attempt(c, dialog, none);
        EXPECT_EQ(WatermarksOf(file), c.savedAfterwards);
        EXPECT_EQ(none.count, 0) << none.text.toStdString();

        // OK hands over, for deployment, the text the file holds.
        dialog.OnOK();
        std::u16string path, text;
        dialog.GetResult(path, text);
        EXPECT_EQ(ProfileBytes(QString::fromStdU16String(text)), ReadBytes(file));
    }
}
