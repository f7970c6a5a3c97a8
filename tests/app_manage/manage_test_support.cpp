/*
 * Gives the management dialog tests a private profile folder, builders and readers for profile
 * files, and helpers that drive modal windows. SetUp points XDG_DATA_HOME at a temporary folder
 * and TearDown puts the old value back, so a dialog has to be created between the two. Files are
 * written and read as raw bytes, so tests can compare what is on disk with what the tree shows.
 * Answers to modal windows are set up before the click that opens them, because the click blocks
 * until the window closes. The tree helpers name nodes by label paths such as "P/One".
 */
#include "manage_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRadioButton>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "kvcodec/codec_registry.h"
#include "kvmodel/kv_profile_files.h"
#include "kvpdfapi/pdf_module.h"
#include "support/kv_test_paths.h"

void ManageTest::SetUp()
{
    ASSERT_TRUE(m_home.isValid());
    m_oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    // The folder must be the one the dialog derives from XDG_DATA_HOME, or the files written by
    // the tests would not be listed.
    m_profiles = m_home.filePath(QStringLiteral("Kelvore Software/DUZ/Watermark"));
    ASSERT_TRUE(QDir().mkpath(m_profiles));
    m_codecs = CCodec_ModuleRegistry::Create();
    ASSERT_NE(m_codecs, nullptr);
    CPDF_ModuleRegistry::Create();
    // The PDF registry has to exist before it can be given the codecs, and m_codecs is kept so
    // that TearDown can destroy them.
    CPDF_ModuleRegistry::Get()->SetCodecModule(m_codecs);
}

void ManageTest::TearDown()
{
    // The PDF registry was handed the codecs, so it goes first and does not outlive what it points
    // to.
    CPDF_ModuleRegistry::Destroy();
    CCodec_ModuleRegistry::Destroy(m_codecs);
    qputenv("XDG_DATA_HOME", m_oldDataHome);
}

// Starts from an empty profile document and appends one watermark per name, all with the text
// "Hi". An empty list gives a profile without watermarks.
QString ManageTest::ProfileText(const QStringList& watermarks)
{
    CKVWatermarkMarkupParse markup(CKVWatermarkMarkupParse::NewProfileDocument());
    for (const QString& name : watermarks) {
        // The view passed to SetName points into this string, so it has to be a named variable
        // that lives through the call.
        const std::u16string wide = name.toStdU16String();
        markup.SetName(CKV_WStringView(wide.data(), static_cast<int>(wide.size())));
        markup.SetText(u"Hi");
        markup.AppendCurrent();
    }
    const CKV_WString text = markup.GetDocumentText();
    return QString::fromUtf16(text.CStr(), text.GetLength());
}

QByteArray ManageTest::ProfileBytes(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    // Goes by UTF-16 units, low byte first: U+00E9 becomes E9 00. A character outside the basic
    // plane gives two units, four bytes.
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

void ManageTest::WriteProfileFile(const QString& path, const QString& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ProfileBytes(text));
}

// A file that cannot be opened reads as empty, the same as a file without content.
QByteArray ManageTest::ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList ManageTest::WatermarksOf(const QString& path)
{
    const QByteArray bytes = ReadBytes(path);
    CKVWatermarkMarkupParse markup(ProfileTextFromFile(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    if (!markup.IsValid()) {
        // The marker keeps a file that does not parse apart from a valid profile without
        // watermarks, which gives an empty list.
        return {QStringLiteral("<invalid>")};
    }
    QStringList names;
    for (int i = 0; i < markup.GetCount(); ++i) {
        markup.SetCurrent(i);
        const CKV_WString name = markup.GetName();
        names << QString::fromUtf16(name.CStr(), name.GetLength());
    }
    return names;
}

QStringList ManageTest::FolderNames() const
{
    // Folders and names starting with a dot are left out, so temporary files of saves do not show
    // here; a test that wants them must list with QDir::Hidden.
    return QDir(m_profiles).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString ManageTest::Label(CKV_TreeCtrl& tree, KV_HTREEITEM node)
{
    return QString::fromStdU16String(tree.GetItemText(node));
}

QStringList ManageTest::TreeLabels(CKV_TreeCtrl& tree)
{
    QStringList labels;
    for (KV_HTREEITEM root = tree.GetRootItem(); root; root = tree.GetNextSiblingItem(root)) {
        labels << Label(tree, root);
        for (KV_HTREEITEM child = tree.GetChildItem(root); child; child = tree.GetNextSiblingItem(child)) {
            labels << Label(tree, root) + QLatin1Char('/') + Label(tree, child);
        }
    }
    return labels;
}

// Takes "profile" or "profile/watermark" and compares labels with case. When a matching root lacks
// the child, the search goes on with the next root; null means no match. Parts after the second
// are ignored.
KV_HTREEITEM ManageTest::FindNode(CKV_TreeCtrl& tree, const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    for (KV_HTREEITEM root = tree.GetRootItem(); root; root = tree.GetNextSiblingItem(root)) {
        if (Label(tree, root) != parts[0]) {
            continue;
        }
        if (parts.size() == 1) {
            return root;
        }
        for (KV_HTREEITEM child = tree.GetChildItem(root); child; child = tree.GetNextSiblingItem(child)) {
            if (Label(tree, child) == parts[1]) {
                return child;
            }
        }
    }
    return nullptr;
}

QString ManageTest::Commands(CWatermarkManageDlg& dialog)
{
    QString state;
    const std::pair<int, char> commands[] = {{1080, 'A'}, {1011, 'E'}, {1081, 'D'}, {1083, 'X'}, {1, 'O'}};
    for (auto [id, letter] : commands) {
        // The position of a letter is fixed by the table, so a selected profile reads "A-DXO": all
        // commands but Edit.
        state += dialog.IsDlgItemEnabled(id) ? QLatin1Char(letter) : QLatin1Char('-');
    }
    return state;
}

void ManageTest::Click(CWatermarkManageDlg& dialog, int id)
{
    // A disabled button ignores click(), so a test can also use this to show that a command does
    // not run.
    dialog.PushButton(id)->click();
}

void ManageTest::ShowActive(CWatermarkManageDlg& dialog)
{
    dialog.Create();
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

void ManageTest::ChooseInFileDialog(const QString& path)
{
    AnswerNextModal([path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        const QFileInfo info(path);
        // The dialog is moved to the parent and just the last part is typed. This works for a file
        // and a folder alike: for /x/out the directory is /x and the name is out.
        dialog->setDirectory(info.absolutePath());
        // The edit is found by the object name it has in Qt's own file dialog; a native dialog
        // would have no such child.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(info.fileName());
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

void ManageTest::ChooseExport(int form, const QString& folder)
{
    AnswerNextModal([form, folder](QWidget* modal) {
        auto* dialog = dynamic_cast<CExportWatermarkDlg*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The XML form is preselected, so form 0 needs no click and this check guards that.
        EXPECT_TRUE(dialog->IsDlgButtonChecked(1076));
        if (form == 1) {
            qobject_cast<QRadioButton*>(dialog->GetDlgItem(1077))->click();
        }
        // Set up before OK is pressed, because the folder browser follows from that press.
        ChooseInFileDialog(folder);
        dialog->PushButton(1)->click();
    });
}

QString ManageTest::RunPython(const char* script, const QStringList& args)
{
    QProcess python;
    // With -c the arguments start at sys.argv[1]. The script is taken as Latin-1, so other
    // characters in it would be garbled.
    python.start(QString::fromStdString(KV_TestPython()), QStringList{QStringLiteral("-c"), QString::fromLatin1(script)} + args);
    // A Python that does not start or takes more than 30 seconds is reported like a failing
    // script.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        return QStringLiteral("exit %1: ").arg(python.exitCode()) + QString::fromUtf8(python.readAllStandardError());
    }
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

int ManageTest::RunModal(CWatermarkManageDlg& dialog, std::function<void()> script)
{
    // Queued before DoModal blocks, so it fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&dialog, script] {
        dialog.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        script();
        // A dialog still visible was not ended by the script. Without this, DoModal would not
        // return.
        if (dialog.isVisible()) {
            dialog.EndDialog(IDCANCEL);
        }
    });
    return dialog.DoModal();
}

QPointer<QTimer> ManageTest::AnswerMessage(MessageSeen& seen, QMessageBox::StandardButton button,
                                           std::function<void()> then)
{
    // Held as a guarded pointer: once the window below is closed and deleted, a new message box
    // may take its address and must not be taken for it.
    const QPointer<QWidget> below = QApplication::activeModalWidget();
    // The timer has no parent and deletes itself once it has answered. If no box comes, it keeps
    // polling until the caller deletes it through the returned pointer, and seen must live that
    // long.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, below, &seen, button, then] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Other modal windows are passed over, as is the box that was already open when the watch
        // began.
        if (!box || box == below || !box->isVisible()) {
            return;
        }
        // Stopped before anything else, since the callback or the click may run an event loop in
        // which the timer would fire again for the same box.
        timer->stop();
        timer->deleteLater();
        seen.text = box->text();
        seen.icon = box->icon();
        ++seen.count;
        // Runs while the box is still open, so a follow-up AnswerMessage started here treats this
        // box as the one below.
        if (then) {
            then();
        }
        box->button(button)->click();
    });
    timer->start();
    return timer;
}
