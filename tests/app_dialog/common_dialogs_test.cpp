// The common dialogs answered through the active modal widget.
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "kvdialog/kv_common_dialogs.h"

namespace {

// Creates an empty file, or empties one that exists; the QFile destructor closes it.
void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// The names the file dialog lists in its current folder, once the folder has been read.
QStringList ListedNames(QFileDialog& dialog)
{
    // Both objects are looked up inside Qt's own widget dialog. If either is missing the list
    // comes back empty, and the caller's comparison fails.
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (!model || !view) {
        return names;
    }
    const QModelIndex root = view->rootIndex();
    // QFileSystemModel reads folders in the background, so the event loop has to run before rows
    // appear. The wait ends at the first row or after 200 rounds of 10 ms, about two seconds.
    for (int wait = 0; wait < 200 && model->rowCount(root) == 0; ++wait) {
        QTest::qWait(10);
    }
    // The first row does not mean that all rows are in; this gives the rest time to arrive and the
    // name filter time to apply.
    QTest::qWait(50);
    QAbstractItemModel* shown = view->model();
    for (int row = 0; row < shown->rowCount(view->rootIndex()); ++row) {
        names << shown->index(row, 0, view->rootIndex()).data().toString();
    }
    // The view's order need not be the one the test expects. This sort is by character code, so
    // B.XML comes before a.xml.
    names.sort();
    return names;
}

// Types a name into the dialog's file name box and presses Enter there.
void TypeFileName(QFileDialog& dialog, const QString& name)
{
    // The box is found by the object name Qt gives it in its widget dialog.
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

// The pattern is upper case in the filter string, and the files mix cases. Three should be listed;
// d.txt has another extension, and xml has no dot and so does not match.
TEST(CommonDialogs, FileOpenFiltersMatchWithoutRegardToCase)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"a.xml", "B.XML", "c.Xml", "d.txt", "xml"}) {
        Touch(folder.filePath(QString::fromLatin1(name)));
    }
    QStringList listed;
    QString filterShown;
    // The answer is set up first because the dialog call does not return until the dialog is
    // closed. What the lambda stores is checked after that.
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The folder must be set before the names are read and before a bare file name is typed,
        // since both depend on it.
        dialog->setDirectory(folder.path());
        listed = ListedNames(*dialog);
        filterShown = dialog->nameFilters().value(0);
        TypeFileName(*dialog, QStringLiteral("a.xml"));
    });
    std::u16string path;
    EXPECT_EQ(KV_GetOpenFileName(nullptr, u"XML Files (*.xml)|*.XML|", path), IDOK);
    EXPECT_EQ(listed, (QStringList{QStringLiteral("B.XML"), QStringLiteral("a.xml"), QStringLiteral("c.Xml")}));
    EXPECT_TRUE(filterShown.startsWith(QStringLiteral("XML Files (*.xml)")));
    EXPECT_EQ(QString::fromStdU16String(path), folder.filePath(QStringLiteral("a.xml")));

    AnswerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    // The first call left a path here; clearing it lets the last check show that a cancelled
    // dialog gives none.
    path.clear();
    EXPECT_EQ(KV_GetOpenFileName(nullptr, u"XML Files (*.xml)|*.XML|", path), IDCANCEL);
    EXPECT_TRUE(path.empty());
}

// A COLORREF keeps red in the lowest byte and blue in the third, the reverse of the usual RGB
// notation. The colour 0x12, 0x34, 0x56 therefore comes back as 0x00563412.
TEST(CommonDialogs, ColourDialogTakesAndGivesColorrefs)
{
    QColor initial;
    AnswerNextModal([&initial](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        initial = dialog->currentColor();
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        static_cast<QDialog*>(dialog)->accept();
    });
    uint32_t colour = 0x00FF0080;  // red 0x80, blue 0xFF
    EXPECT_EQ(KV_ChooseColor(nullptr, colour), IDOK);
    EXPECT_EQ(initial, QColor(0x80, 0x00, 0xFF));
    EXPECT_EQ(colour, 0x00563412u);

    AnswerNextModal([](QWidget* modal) {
        // White is chosen before the dialog is rejected, so an unchanged colour proves that
        // cancelling drops the choice.
        static_cast<QColorDialog*>(modal)->setCurrentColor(Qt::white);
        static_cast<QDialog*>(modal)->reject();
    });
    EXPECT_EQ(KV_ChooseColor(nullptr, colour), IDCANCEL);
    EXPECT_EQ(colour, 0x00563412u);
}

TEST(CommonDialogs, FolderBrowserGivesTheChosenFolder)
{
    // The subfolder is named by its bare name, which the dialog resolves against the directory set
    // in the lambda. The result must be the full path.
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("out")));
    QString title;
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(folder.path());
        TypeFileName(*dialog, QStringLiteral("out"));
    });
    std::u16string path;
    EXPECT_EQ(KV_BrowseForFolder(nullptr, u"Please select a folder", path), IDOK);
    EXPECT_EQ(title, QStringLiteral("Please select a folder"));
    EXPECT_EQ(QString::fromStdU16String(path), folder.filePath(QStringLiteral("out")));

    // Only the return code is checked for the cancelled call; path still holds the first answer
    // when it starts.
    AnswerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_EQ(KV_BrowseForFolder(nullptr, u"t", path), IDCANCEL);
}
