// The preview panes of the editor (control 1077) and of the management dialog (control 1087),
// driven through the real widgets offscreen over the whole core: the editor's pane follows its
// edits, the management pane shows a profile, one watermark or the blank page, a repaint
// shows the kept picture without drawing anew, and the editor opened over the management
// dialog leaves its pane drawable (the fallback fonts). Screenshots of both panes are kept.
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "dialog_test_support.h"
#include "kvdialog/kv_preview_surface.h"
#include "kveditor/kv_watermark_editor_dlg.h"
#include "kvmanage/kv_manage_dlg.h"
#include "kvpreview/kv_mem_preview.h"
#include "preview_test_fixture.h"
#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"

namespace {

const bool kPinnedFonts = KV_TestUsePinnedFonts();

// These ids pick the pane out of each dialog through GetDlgItem, so they have to match the
// controls the dialogs create.
constexpr int kEditorPane = 1077;
constexpr int kManagePane = 1087;

// With no ink the box stays the null QRect, whose top is 0 and bottom -1, so blankness is judged
// by count.
struct Ink {
    QRect box;
    long count = 0;
};

// The ink of a pane as it paints itself on the screen.
Ink PaneInk(CKV_Dialog& dialog, int id, const char* screenshot = nullptr)
{
    // grab() makes the widget paint itself into a pixmap, so each call here is also one more paint
    // of the pane, which the repaint check below counts on.
    const QImage image = dialog.GetDlgItem(id)->grab().toImage();
    if (screenshot) {
        QDir().mkpath(QStringLiteral(KV_TEST_OUTPUT_DIR));
        image.save(QStringLiteral(KV_TEST_OUTPUT_DIR "/") + QLatin1String(screenshot));
    }
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // qGray weighs red, green and blue 11:16:5 over 32. Pure red gives 87 and is ink; red
            // at a quarter coverage on white gives about 213 and is not, so faint anti-aliased
            // edges stay out of the box.
            if (qGray(image.pixel(x, y)) < 192) {
                ink.box |= QRect(x, y, 1, 1);
                ++ink.count;
            }
        }
    }
    return ink;
}

// The text goes out as its 16-bit units in memory order behind a little-endian byte order mark, so
// the mark fits a little-endian host. The length counts units, hence the doubling for bytes.
void WriteProfile(const QString& path, const CKV_WString& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.CStr()), text.GetLength() * 2);
    file.write(bytes);
}

class PreviewPanes : public PreviewCoreTest {
protected:
    void SetUp() override
    {
        PreviewCoreTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        // The data home is redirected before a test creates a dialog, so the tool works on the
        // profiles of the temporary folder, not on the user's own.
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        m_profiles = m_home.filePath(QStringLiteral("Kelvore Software/DUZ/Watermark"));
        ASSERT_TRUE(QDir().mkpath(m_profiles));
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", m_oldDataHome);
        PreviewCoreTest::TearDown();
    }
    // A profile of watermarks named after their texts, the first at the top of the page, the
    // second at the bottom.
    void WriteTwoWatermarks(const QString& name)
    {
        CKVWatermarkMarkupParse markup(CKVWatermarkMarkupParse::NewProfileDocument());
        for (auto [text, location] : {std::pair{u"Alpha", 3}, {u"Beta", 5}}) {
            KV_TestWatermark w;
            w.text = text;
            w.location = location;
            w.size = 48;
            w.Into(markup);
            // Into sets no name, so it is given here, before the watermark is appended; the tests
            // later find the tree item by it.
            markup.SetName(text);
            ASSERT_TRUE(markup.AppendCurrent());
        }
        WriteProfile(m_profiles + QLatin1Char('/') + name, markup.GetDocumentText());
    }
    static void Show(CKV_Dialog& dialog)
    {
        dialog.Create();
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    // Searches one level: the children of parent, or the top-level items when parent is null. The
    // first exact label wins, and no match gives null.
    static KV_HTREEITEM Node(CKV_TreeCtrl& tree, const QString& label, KV_HTREEITEM parent = nullptr)
    {
        for (KV_HTREEITEM n = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); n; n = tree.GetNextSiblingItem(n)) {
            if (QString::fromStdU16String(tree.GetItemText(n)) == label) {
                return n;
            }
        }
        return nullptr;
    }

    QTemporaryDir m_home;
    QString m_profiles;
    QByteArray m_oldDataHome;
};

}  // namespace

TEST_F(PreviewPanes, TheEditorPaneFollowsEveryEdit)
{
    CZPConfToolDlg editor;
    Show(editor);
    ASSERT_NE(editor.Preview(), nullptr);
    EXPECT_EQ(PaneInk(editor, kEditorPane).count, 0);  // no text: the blank page

    editor.GotoDlgCtrl(1037);
    QTest::keyClicks(editor.GetDlgItem(1037), QStringLiteral("Draft"));
    const Ink flat = PaneInk(editor, kEditorPane, "editor_pane_text.png");
    EXPECT_GT(flat.count, 100);
    EXPECT_GT(flat.box.width(), 2 * flat.box.height());

    QTest::mouseClick(editor.GetDlgItem(1025), Qt::LeftButton);  // 45 degrees
    const Ink turned = PaneInk(editor, kEditorPane, "editor_pane_rotated.png");
    // A flat box of 100 by 20 turned by 45 degrees measures about (100 + 20) / 1.414 = 85 both
    // ways: narrower than 100, yet higher than twice 20. The two checks together tell a turn from
    // a mere change of size.
    EXPECT_LT(turned.box.width(), flat.box.width());
    EXPECT_GT(turned.box.height(), 2 * flat.box.height());

    QTest::mouseClick(editor.GetDlgItem(1042), Qt::LeftButton);  // underline
    EXPECT_GT(PaneInk(editor, kEditorPane, "editor_pane_underlined.png").count, turned.count);

    editor.Edit(1030)->SetWindowText(u"0");  // opacity 0: nothing shows
    EXPECT_EQ(PaneInk(editor, kEditorPane).count, 0);
    editor.Edit(1030)->SetWindowText(u"100");
    EXPECT_GT(PaneInk(editor, kEditorPane).count, 0);

    editor.Edit(1037)->SetWindowText(u"");  // emptied: the blank page once more
    EXPECT_EQ(PaneInk(editor, kEditorPane).count, 0);
    editor.OnCancel();
    EXPECT_EQ(editor.Preview(), nullptr);
    // The fallback fonts are static state of the font manager, not members of the dialog, so
    // closing the editor has to clear them.
    EXPECT_EQ(CWatermarkFontManager::InterfaceFallback(), nullptr);
}

TEST_F(PreviewPanes, TheManagementPaneShowsTheSelection)
{
    WriteTwoWatermarks(QStringLiteral("P.xml"));
    CKVWatermarkMarkupParse empty(CKVWatermarkMarkupParse::NewProfileDocument());
    WriteProfile(m_profiles + QStringLiteral("/Q.xml"), empty.GetDocumentText());
    CWatermarkManageDlg dialog;
    Show(dialog);
    CKV_TreeCtrl& tree = *dialog.Tree();
    // Rows of the grabbed picture are compared with this widget height, so the checks assume a
    // device pixel ratio of 1.
    const int middle = dialog.GetDlgItem(kManagePane)->height() / 2;
    KV_HTREEITEM profile = Node(tree, QStringLiteral("P"));
    ASSERT_NE(profile, nullptr);

    // The order of selections makes a stale picture fail: Beta's would leave nothing above the
    // middle for the profile, and the profile's would reach below the middle when Alpha is
    // selected.
    tree.SelectItem(Node(tree, QStringLiteral("Beta"), profile));
    const Ink beta = PaneInk(dialog, kManagePane, "manage_pane_watermark.png");
    EXPECT_GT(beta.count, 0);
    EXPECT_GT(beta.box.top(), middle);

    tree.SelectItem(profile);
    const Ink both = PaneInk(dialog, kManagePane, "manage_pane_profile.png");
    EXPECT_LT(both.box.top(), middle);
    EXPECT_GT(both.box.bottom(), middle);

    tree.SelectItem(Node(tree, QStringLiteral("Alpha"), profile));
    const Ink alpha = PaneInk(dialog, kManagePane);
    EXPECT_LT(alpha.box.bottom(), middle);

    // A repaint shows the kept picture; nothing is drawn anew.
    const CKV_PreviewSurface* surface = CKV_PreviewSurface::Of(dialog.GetDlgItem(kManagePane));
    // Both counters are read after Alpha's grab, so that paint is already in them. The repaint and
    // the next grab must raise the shown count and leave the draw count alone.
    const int draws = dialog.Preview()->DrawCount();
    const int shown = surface->ShownCount();
    dialog.repaint();
    EXPECT_EQ(PaneInk(dialog, kManagePane).box, alpha.box);
    EXPECT_EQ(dialog.Preview()->DrawCount(), draws);
    EXPECT_GT(surface->ShownCount(), shown);

    tree.SelectItem(Node(tree, QStringLiteral("Q")));  // a profile without watermarks
    EXPECT_EQ(PaneInk(dialog, kManagePane).count, 0);
    dialog.OnCancel();
    EXPECT_EQ(dialog.Preview(), nullptr);
}

TEST_F(PreviewPanes, TheEditorOverTheManagementDialogLeavesItsPaneDrawable)
{
    WriteTwoWatermarks(QStringLiteral("P.xml"));
    CWatermarkManageDlg dialog;
    Show(dialog);
    CKV_TreeCtrl& tree = *dialog.Tree();
    KV_HTREEITEM profile = Node(tree, QStringLiteral("P"));
    // The editor is closed by Cancel in the first round and by OK in the second, and the pane must
    // recover after both.
    for (bool ok : {false, true}) {
        tree.SelectItem(Node(tree, QStringLiteral("Alpha"), profile));
        bool editorInked = false;
        // The answer is armed before the Edit click because that click returns only once the modal
        // editor has closed; this is also why the lambda may hold editorInked by reference.
        AnswerNextModal([&editorInked, ok](QWidget* modal) {
            auto* editor = dynamic_cast<CZPConfToolDlg*>(modal);
            ASSERT_NE(editor, nullptr);
            editor->GotoDlgCtrl(1037);
            QTest::keyClicks(editor->GetDlgItem(1037), QStringLiteral(" again"));
            editorInked = PaneInk(*editor, kEditorPane, "editor_over_manage.png").count > 0;
            if (ok) {
                QTest::mouseClick(editor->GetDlgItem(IDOK), Qt::LeftButton);
            } else {
                editor->OnCancel();
            }
        });
        QTest::mouseClick(dialog.GetDlgItem(1011), Qt::LeftButton);  // Edit
        EXPECT_TRUE(editorInked);
        // The editor cleared the fallbacks; the pane makes them anew in its own document.
        tree.SelectItem(profile);
        // Alpha was selected when the editor opened, so these moves between items really change
        // the selection and make the pane draw again.
        tree.SelectItem(Node(tree, QStringLiteral("Alpha"), profile));
        tree.SelectItem(profile);
        EXPECT_GT(PaneInk(dialog, kManagePane, "manage_after_editor.png").count, 0);
        EXPECT_NE(CWatermarkFontManager::InterfaceFallback(), nullptr);
    }
    dialog.OnCancel();
}

TEST_F(PreviewPanes, PreviewdumpDrawsWhatTheManagementPaneShows)
{
    WriteTwoWatermarks(QStringLiteral("P.xml"));
    CWatermarkManageDlg dialog;
    Show(dialog);
    CKV_TreeCtrl& tree = *dialog.Tree();
    KV_HTREEITEM profile = Node(tree, QStringLiteral("P"));
    const std::string file = (m_profiles + QStringLiteral("/P.xml")).toStdString();
    const std::string out = m_home.filePath(QStringLiteral("out.png")).toStdString();
    std::string output;
    // The command counts watermarks from 0: Alpha is 0 and Beta, appended second, is 1.
    for (auto [which, node] : {std::pair{"all", profile}, {"1", Node(tree, QStringLiteral("Beta"), profile)}}) {
        tree.SelectItem(node);
        const QImage pane = dialog.Preview()->Picture().copy();
        ASSERT_EQ(KV_TestRunCommandStatus(std::string(KV_PREVIEWDUMP " '") + file + "' '" + out + "' " + which, output), 0);
        const QImage dumped = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
        // QImage equality covers size as well as pixels, so without a size argument the command
        // has to match the pane's dimensions too. Both sides are RGB32 because a loaded PNG may
        // come in another format.
        EXPECT_EQ(dumped, pane.convertToFormat(QImage::Format_RGB32)) << which;
    }
    ASSERT_EQ(KV_TestRunCommandStatus(std::string(KV_PREVIEWDUMP " '") + file + "' '" + out + "' all 40x50", output), 0);
    EXPECT_EQ(QImage(QString::fromStdString(out)).size(), QSize(40, 50));
    // The result is a wait status, not an exit code: on Linux exit code 1 arrives as 256, hence
    // the macros below. 2>&1 brings the error text into output, where it is searched for.
    const int status = KV_TestRunCommandStatus(std::string(KV_PREVIEWDUMP " /nonexistent.xml '") + out + "' 2>&1", output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(output.find("cannot read the profile"), std::string::npos) << output;
    dialog.OnCancel();
}
