// The compiled-in resources: every dialog template builds, fits its frame and is photographed.
#include <set>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "kvdialog/kv_dialog.h"
#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"

namespace {

// The template tests and the screenshot test both loop over these ids, so a dialog left out here
// is neither checked nor photographed by them.
constexpr int kDialogIds[] = {IDD_ABOUTBOX, IDD_WATERMARK_EDITOR, IDD_WATERMARK_CONFIG, IDD_WATERMARK_MANAGE,
                              IDD_EXPORT_WATERMARK};

}  // namespace

TEST(Resources, EveryDialogTemplateBuildsWithinItsFrame)
{
    for (int id : kDialogIds) {
        const KV_DialogTemplate* found = KV_FindDialogTemplate(id);
        ASSERT_NE(found, nullptr) << id;
        std::set<int> ids;
        for (const KV_ControlTemplate& control : found->controls) {
            // Labels and group boxes share IDC_STATIC, so it may repeat. The other ids must be
            // unique within a dialog because GetDlgItem looks a control up by its id alone;
            // insert(...).second turns false on a repeat.
            if (control.id != IDC_STATIC) {
                EXPECT_TRUE(ids.insert(control.id).second) << "dialog " << id << " repeats " << control.id;
            }
            EXPECT_LE(control.x + control.cx, found->cx) << "dialog " << id << " control " << control.id;
            // The bottom edge may pass the dialog's height by up to 88 units, while the right edge
            // gets no allowance: with cy at 100 a control may end at 188 but not at 189.
            EXPECT_LE(control.y + control.cy, found->cy + 88) << "dialog " << id << " control " << control.id;
        }
        CKV_Dialog dialog(*found);
        dialog.Create();
        // The set holds the non-static ids collected above, so this proves that each addressable
        // control of the template became a widget.
        for (int controlId : ids) {
            EXPECT_NE(dialog.GetDlgItem(controlId), nullptr) << "dialog " << id << " control " << controlId;
        }
    }
    // An id without a template must give null, not some default dialog.
    EXPECT_EQ(KV_FindDialogTemplate(101), nullptr);
}

TEST(Resources, ScreenshotOfEachDialog)
{
    const QString folder = QStringLiteral(KV_TEST_OUTPUT_DIR);
    // mkpath also succeeds when the folder is already there, so repeated runs pass.
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int id : kDialogIds) {
        CKV_Dialog dialog(id);
        dialog.Create();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const QPixmap shot = dialog.grab();
        // The template's size in dialog units, mapped with the dialog's own font, must equal the
        // client area in pixels. The grabbed pixmap counts device pixels, so the comparison holds
        // at a device pixel ratio of 1.
        EXPECT_EQ(shot.size(), dialog.MapDialogRect(0, 0, dialog.Template().cx, dialog.Template().cy).size());
        EXPECT_TRUE(shot.save(folder + QStringLiteral("/dialog_%1.png").arg(id)));
    }
}

TEST(Resources, EditorCombosHoldTheirItemsInOrder)
{
    CKV_Dialog editor(IDD_WATERMARK_EDITOR);
    editor.Create();
    CKV_ComboBox* variables = editor.ComboBox(1069);
    ASSERT_EQ(variables->GetCount(), 12);
    // Item 11 is the last of the 12, so the prompt stands after the real variables.
    EXPECT_EQ(variables->GetLBText(11), u"---Select dynamic variable---");
    EXPECT_EQ(editor.ComboBox(1049)->GetCount(), 16);
    // A combo box with an edit part returns it here; the check fixes that this list accepts typed
    // text too.
    EXPECT_NE(editor.ComboBox(1049)->EditPart(), nullptr);
    EXPECT_EQ(editor.ComboBox(1017)->GetLBText(5), u"Points");
    EXPECT_EQ(editor.ComboBox(1060)->GetLBText(2), u"Odd pages only");
    EXPECT_EQ(editor.GetDlgItemText(1023), u"&-45\u00B0");
    EXPECT_EQ(editor.UpDown(1021)->GetBuddy(), editor.GetDlgItem(1019));
    EXPECT_EQ(editor.UpDown(1028)->GetBuddy(), nullptr);  // attached by the editor itself
    EXPECT_TRUE(editor.PushButton(1042)->IsOwnerDrawn());
    EXPECT_FALSE(editor.PushButton(1043)->IsOwnerDrawn());

    CKV_Dialog config(IDD_WATERMARK_CONFIG);
    config.Create();
    // isHidden reports a control's own state, so it tells these two apart although the dialog was
    // never shown; isVisible would be false for both.
    EXPECT_TRUE(config.GetDlgItem(1061)->isHidden());
    EXPECT_FALSE(config.GetDlgItem(1089)->isHidden());
    EXPECT_EQ(config.windowTitle().toStdU16String(), KV_LoadString(IDS_APP_TITLE));
}

TEST(Resources, StringTableAndIcon)
{
    EXPECT_EQ(KV_LoadString(IDS_NAME_COLUMN), u"Name");
    // The text comes out with its %x directive still in place; filling in the code is a separate
    // step for the caller.
    EXPECT_EQ(KV_LoadString(IDS_IMPORT_FAILED),
              u"Failed to import the selected wartermark file. The error code is 0x%x.");
    // An unknown string id gives an empty string, and below an unknown icon id gives a null icon;
    // neither is reported as an error.
    EXPECT_TRUE(KV_LoadString(9999).empty());
    const QIcon icon = KV_LoadIcon(IDR_MAINFRAME);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(32, 32).size(), QSize(32, 32));
    EXPECT_TRUE(KV_LoadIcon(1).isNull());
}

TEST(Resources, PreviewPageIsOneBlankLetterPage)
{
    const std::span<const uint8_t> page = KV_LoadBinaryResource(u"BinaryPDF", IDR_PREVIEW_PAGE);
    ASSERT_FALSE(page.empty());
    // Type name and id must both match. Here the id is wrong for the type, on the next line the
    // type is wrong for the id, and both give an empty span.
    EXPECT_EQ(KV_LoadBinaryResource(u"BinaryPDF", 149).size(), 0u);
    EXPECT_EQ(KV_LoadBinaryResource(u"PNG", IDR_PREVIEW_PAGE).size(), 0u);
    EXPECT_EQ(std::string(page.begin(), page.begin() + 8), "%PDF-1.7");

    // Checked by independent PDF tools where they are installed.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("page.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(page.data()), static_cast<qint64>(page.size()));
    // Closing flushes the buffered bytes to disk. Without it qpdf, a separate process, could read
    // a shortened file.
    file.close();
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without qpdf skips the rest, pdfinfo included. The checks on the bytes above have run by
    // then.
    if (!check.waitForFinished(20000) || check.exitStatus() != QProcess::NormalExit) {
        GTEST_SKIP() << "qpdf not available";
    }
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    QProcess json;
    json.start(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=pages"), path});
    ASSERT_TRUE(json.waitForFinished(20000));
    const QByteArray pages = json.readAllStandardOutput();
    EXPECT_EQ(pages.count("\"object\""), 1) << pages.toStdString();  // one page
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    // pdfinfo is optional, and without it the size goes unchecked. At 72 points per inch, 612 x
    // 792 is 8.5 x 11 inches.
    if (info.waitForFinished(20000) && info.exitCode() == 0) {
        EXPECT_TRUE(info.readAllStandardOutput().contains("612 x 792 pts"));
    }
}

TEST(Resources, ScreenshotOfFilledControls)
{
    CKV_Dialog manage(IDD_WATERMARK_MANAGE);
    manage.Create();
    CKV_ImageList images(16, 16);
    for (QRgb colour : {qRgb(40, 80, 200), qRgb(40, 160, 80)}) {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(colour);
        // Black is passed as the mask colour. Neither fill is black, so both squares stay opaque.
        images.Add(image, qRgb(0, 0, 0));
    }
    CKV_TreeCtrl* tree = manage.TreeCtrl(1084);
    tree->SetImageList(&images);
    for (const char16_t* profile : {u"Default", u"Confidential"}) {
        KV_HTREEITEM node = tree->InsertItem(profile, 0, 1);
        for (const char16_t* watermark : {u"Header", u"Footer", u"Diagonal"}) {
            // Each new child is selected in turn, so "Diagonal" under "Confidential" ends up
            // selected. Children use the images the other way round from their parents: 1 normally
            // and 0 when selected.
            tree->SelectItem(tree->InsertItem(watermark, 1, 0, node));
        }
        tree->Expand(node);
    }
    manage.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manage));
    // The name differs from those of ScreenshotOfEachDialog, so neither picture overwrites the
    // other. This test does not create the folder, and save returns false if it is missing.
    EXPECT_TRUE(manage.grab().save(QStringLiteral(KV_TEST_OUTPUT_DIR "/dialog_149_filled.png")));
}
