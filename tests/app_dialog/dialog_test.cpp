// A dialog run modally and driven through its widgets: commands, Enter and Esc, key
// pre-translation, nested modal message boxes and the system menu.
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include "kv_about_dlg.h"
#include "kvdialog/kv_common_dialogs.h"
#include "test_dialog.h"

namespace {

// Runs the dialog modally while the script drives it; the script must end the dialog.
int RunModal(TestDialog& dialog, std::function<void(TestDialog&)> script)
{
    // The script is set up before DoModal, which blocks until the dialog ends. The dialog is
    // captured by reference, which holds because the caller keeps it alive over the whole call.
    AnswerNextModal([&dialog, script](QWidget* modal) {
        EXPECT_EQ(modal, &dialog);
        script(dialog);
    });
    return dialog.DoModal();
}

}  // namespace

// The result code alone could come from a direct EndDialog, so the counters are checked as well:
// exactly one handler must have run, and only once.
TEST(Dialog, ButtonsEndTheDialogThroughOnOkAndOnCancel)
{
    struct Case {
        int button;
        int result;
    };
    for (const Case& c : {Case{IDOK, IDOK}, Case{IDCANCEL, IDCANCEL}}) {
        // Each case gets a new dialog, so that the counters start afresh.
        TestDialog dialog;
        const int result = RunModal(dialog, [&c](TestDialog& d) {
            QTest::mouseClick(d.GetDlgItem(c.button), Qt::LeftButton);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(dialog.okCount, c.button == IDOK ? 1 : 0);
        EXPECT_EQ(dialog.cancelCount, c.button == IDCANCEL ? 1 : 0);
    }
}

// Enter must give IDOK from an edit or a list, but a focused push button takes the key for itself.
// Esc cancels wherever the focus is.
TEST(Dialog, EnterSendsTheDefaultCommandAndEscCancels)
{
    struct Case {
        Qt::Key key;
        int focus;  // control with the focus
        int result;
        int pushClicks;
    };
    const Case cases[] = {
        {Qt::Key_Return, ID_EDIT, IDOK, 0},
        {Qt::Key_Enter, ID_LIST, IDOK, 0},
        {Qt::Key_Escape, ID_EDIT, IDCANCEL, 0},
        {Qt::Key_Return, ID_BUTTON, IDCANCEL, 1},  // a focused push button is pressed instead
    };
    for (const Case& c : cases) {
        TestDialog dialog;
        int pushClicks = 0;
        dialog.OnNotify(ID_BUTTON, BN_CLICKED, [&](KV_NotifyArgs&) {
            ++pushClicks;
            // The button ends the dialog with IDCANCEL so that its click cannot be taken for the
            // default command, which gives IDOK. The click count in turn tells it from Esc, which
            // also gives IDCANCEL.
            dialog.EndDialog(IDCANCEL);
        });
        const int result = RunModal(dialog, [&c](TestDialog& d) {
            d.GotoDlgCtrl(c.focus);
            // The key goes to the widget that has the focus after GotoDlgCtrl, as a typed key
            // would.
            QTest::keyClick(d.focusWidget(), c.key);
        });
        EXPECT_EQ(result, c.result) << c.key << " in " << c.focus;
        EXPECT_EQ(pushClicks, c.pushClicks);
    }
}

// Enter belongs to a multi-line edit, so the default command must not run. The text reads back
// with a Windows line end: one key press adds two characters.
TEST(Dialog, EnterInAMultiLineEditMakesANewLine)
{
    TestDialog dialog;
    std::u16string text;
    const int result = RunModal(dialog, [&text](TestDialog& d) {
        d.GotoDlgCtrl(ID_TEXT);
        QTest::keyClicks(d.focusWidget(), QStringLiteral("a"));
        QTest::keyClick(d.focusWidget(), Qt::Key_Return);
        // The text is read while the dialog is still open. EndDialog is then called directly,
        // which bypasses OnOK and keeps okCount at 0 unless Enter reached it.
        text = d.GetDlgItemText(ID_TEXT);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(text, u"a\r\n");
    EXPECT_EQ(dialog.okCount, 0);
}

// Sends Enter and Esc to a multi-line edit while the dialog filters keys. Neither may end the
// dialog or reach its OK and Cancel handlers, so the script has to end it.
TEST(Dialog, PreTranslateKeySeesKeysBeforeTheControls)
{
    TestDialog dialog;
    dialog.swallowEnter = true;
    const int result = RunModal(dialog, [](TestDialog& d) {
        d.GotoDlgCtrl(ID_TEXT);
        QTest::keyClick(d.focusWidget(), Qt::Key_Return);
        QTest::keyClick(d.focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(d.GetDlgItemText(ID_TEXT), u"");  // the multi-line edit never saw Enter
        EXPECT_TRUE(d.isVisible());
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.okCount + dialog.cancelCount, 0);
}

// A click in the outer dialog opens a message box from within the notification handler, so two
// modal loops are nested. The box must return the Windows code for the button pressed, and then
// the outer dialog must still end normally.
TEST(Dialog, NestedMessageBoxesAnswerWithWindowsCodes)
{
    KV_SetAppTitle(u"Test title");
    struct Case {
        unsigned type;
        QMessageBox::StandardButton press;
        int result;
    };
    const Case cases[] = {
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
        {MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
    };
    for (const Case& c : cases) {
        TestDialog dialog;
        int answer = 0;
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        dialog.OnNotify(ID_BUTTON, BN_CLICKED, [&](KV_NotifyArgs&) {
            // This answer is set up inside the handler, when the outer dialog is already running
            // and has had its own answer. It must come before the call below, which blocks until
            // the box closes.
            AnswerNextModal([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                caption = box->windowTitle();
                text = box->text();
                icon = box->icon();
                QTest::mouseClick(box->button(c.press), Qt::LeftButton);
            });
            // The text contains a format sign on purpose: it must not be treated as a format
            // string.
            answer = KV_AfxMessageBox(u"'%s' will be removed", c.type);
            dialog.EndDialog(IDOK);
        });
        RunModal(dialog, [](TestDialog& d) { QTest::mouseClick(d.GetDlgItem(ID_BUTTON), Qt::LeftButton); });
        EXPECT_EQ(answer, c.result);
        EXPECT_EQ(caption, QStringLiteral("Test title"));
        EXPECT_EQ(text, QStringLiteral("'%s' will be removed"));  // shown as it stands
        // The mask keeps the icon bits and drops the button bits. MB_YESNO | MB_ICONQUESTION is
        // 0x24, which leaves 0x20, the question icon; MB_OKCANCEL leaves 0, so no icon is
        // expected.
        EXPECT_EQ(icon, (c.type & 0xF0) == MB_ICONQUESTION ? QMessageBox::Question
                        : (c.type & 0xF0) == MB_ICONERROR  ? QMessageBox::Critical
                                                           : QMessageBox::NoIcon);
    }
}

// The menu is used without running the dialog modally: Create is enough for it to exist.
// Triggering the action must pass the id given to AppendSystemMenuItem on to OnSysCommand.
TEST(Dialog, SystemMenuItemsReachOnSysCommand)
{
    class MenuDialog : public TestDialog {
    public:
        int command = 0;
        void OnSysCommand(int id) override { command = id; }
    } dialog;
    dialog.Create();
    ASSERT_TRUE(dialog.HasSystemMenu());
    dialog.AppendSystemMenuSeparator();
    dialog.AppendSystemMenuItem(16, u"&About...");
    const QList<QAction*> actions = dialog.SystemMenu()->actions();
    // The size is asserted before the entries are indexed. It also shows that the menu held
    // nothing before the two additions.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[1]->text(), QStringLiteral("&About..."));
    actions[1]->trigger();
    EXPECT_EQ(dialog.command, 16);
}

// Checks the created window against its template without running it. Expected sizes go through
// MapDialogRect, the same conversion from dialog units, so that they do not depend on the font in
// use.
TEST(Dialog, ControlsFollowTheTemplate)
{
    TestDialog dialog;
    dialog.Create();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Test dialog"));
    EXPECT_EQ(dialog.size(), dialog.MapDialogRect(0, 0, 310, 155).size());
    EXPECT_EQ(dialog.GetDlgItem(ID_BUTTON)->geometry(), dialog.MapDialogRect(215, 110, 40, 14));
    // Labels share the id IDC_STATIC, so it names no single control and the lookup gives null,
    // just as for an unknown id.
    EXPECT_EQ(dialog.GetDlgItem(IDC_STATIC), nullptr);
    EXPECT_EQ(dialog.GetDlgItem(12345), nullptr);
    EXPECT_NE(dialog.Edit(ID_TEXT), nullptr);
    EXPECT_EQ(dialog.Edit(ID_LIST), nullptr);  // not an edit
    // This combo box is of the kind that only offers a list, so it has no edit part.
    EXPECT_EQ(dialog.ComboBox(ID_LIST_COMBO)->EditPart(), nullptr);
    EXPECT_TRUE(dialog.PushButton(IDOK)->isDefault());
    // The label's mnemonic leads to the next control; the first tab stop has the focus.
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.first()->buddy(), dialog.GetDlgItem(ID_EDIT));
    EXPECT_EQ(dialog.focusWidget(), dialog.GetDlgItem(ID_EDIT));
    dialog.EnableDlgItem(ID_EDIT, false);
    EXPECT_FALSE(dialog.IsDlgItemEnabled(ID_EDIT));
}

// Programs may store an edit's value when it loses the focus, and OK must then see the stored
// value. The shared event list records the order as well as the fact that each event came once.
TEST(Dialog, LeavingAnEditForAButtonSendsKillFocusBeforeTheClick)
{
    class OrderDialog : public TestDialog {
    public:
        std::vector<std::string> events;
        void OnOK() override
        {
            // The event is noted before the base class handler runs, as that handler ends the
            // dialog.
            events.push_back("OK");
            TestDialog::OnOK();
        }
    } dialog;
    dialog.OnNotify(ID_EDIT, EN_KILLFOCUS, [&dialog](KV_NotifyArgs&) { dialog.events.push_back("killfocus"); });
    const int result = RunModal(dialog, [](TestDialog& d) {
        d.GotoDlgCtrl(ID_EDIT);
        QTest::keyClicks(d.focusWidget(), QStringLiteral("name"));
        QTest::mouseClick(d.GetDlgItem(IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.events, (std::vector<std::string>{"killfocus", "OK"}));
}

TEST(Dialog, PreTranslateKeyCanEndALabelEditKeepingTheText)
{
    // As a dialog does whose Enter and Esc must never close it.
    class TreeDialog : public TestDialog {
    public:
        bool PreTranslateKey(QKeyEvent& event) override
        {
            // Other keys must pass through, otherwise the new label could not be typed.
            if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Escape) {
                return false;
            }
            // The argument says whether to cancel the edit; false keeps the typed text even when
            // the key was Esc. Returning true then stops the key, so it cannot close the dialog.
            TreeCtrl(ID_TREE)->EndEditLabelNow(false);
            return true;
        }
    } dialog;
    // A non-zero result accepts the new label. An edit that was cancelled brings no text and so
    // gives 0.
    dialog.OnNotify(ID_TREE, TVN_ENDLABELEDIT, [](KV_NotifyArgs& args) { args.result = args.text.has_value(); });
    std::u16string label;
    bool stayedOpen = false;
    const int result = RunModal(dialog, [&](TestDialog& d) {
        CKV_TreeCtrl* tree = d.TreeCtrl(ID_TREE);
        KV_HTREEITEM node = tree->InsertItem(u"Profile", 0, 0);
        ASSERT_NE(tree->EditLabel(node), nullptr);
        QTest::keyClicks(d.focusWidget(), QStringLiteral("Renamed"));
        // Esc ends the label edit, and the text is read right after it to show that the typed name
        // was kept. The Enter that follows arrives with no edit open and must be swallowed all the
        // same.
        QTest::keyClick(d.focusWidget(), Qt::Key_Escape);
        label = tree->GetItemText(node);
        QTest::keyClick(d.focusWidget(), Qt::Key_Return);
        stayedOpen = d.isVisible();
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(label, u"Renamed");
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(dialog.okCount + dialog.cancelCount, 0);
}

// The about box is not a TestDialog, so the test sets up its answer directly. It must show at
// least one label with a picture, and Enter must press its default button.
TEST(Dialog, AboutBoxShowsTheIconAndClosesWithEnter)
{
    CAboutDlg about;
    bool hasIcon = false;
    QString firstLine;
    AnswerNextModal([&](QWidget* modal) {
        auto& box = static_cast<CAboutDlg&>(*modal);
        for (QLabel* label : box.findChildren<QLabel*>()) {
            hasIcon = hasIcon || !label->pixmap().isNull();
            // Labels without text, such as one that holds only the icon, are passed over, so this
            // finds the first label with words in it.
            if (firstLine.isEmpty() && !label->text().isEmpty()) {
                firstLine = label->text();
            }
        }
        // If no control has the focus, the key goes to the dialog itself.
        QTest::keyClick(box.focusWidget() ? box.focusWidget() : modal, Qt::Key_Return);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(firstLine.startsWith(QStringLiteral("ZPConfigTool")));
    EXPECT_TRUE(about.PushButton(IDOK)->isDefault());
}
