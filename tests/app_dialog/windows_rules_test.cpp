// The Windows control rules that dialog handlers rely on, driven through the real widgets.
#include <QClipboard>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "test_dialog.h"

namespace {

// Googletest builds a new fixture for each test, so contents, handlers and recorded notifications
// do not carry over from one test to the next.
class WindowsRules : public testing::Test {
protected:
    void SetUp() override
    {
        // Create() comes first because the controls exist only after it. The wait lets the window
        // reach the screen before mouse and focus events are sent; if it fails, the fatal
        // assertion in SetUp keeps the test body from running.
        dialog.Create();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    TestDialog dialog;
    NotifyLog log;
};

// Gives a point for clicking an item, in viewport coordinates. Only the height is central: x is 12
// pixels from the item's left edge, because a row can be wider than its control. In the list's
// 400-pixel column the true middle, at 200, could lie outside the viewport.
QPoint CentreOf(QTreeWidget& view, QTreeWidgetItem* item)
{
    const QRect rect = view.visualItemRect(item);
    return QPoint(rect.left() + 12, rect.center().y());
}

}  // namespace

TEST_F(WindowsRules, SettingAnEditsTextSendsChangeLikeTyping)
{
    log.Listen(dialog, ID_EDIT, {EN_CHANGE});
    log.Listen(dialog, ID_TEXT, {EN_CHANGE});
    dialog.SetDlgItemText(ID_EDIT, u"abc");
    EXPECT_EQ(log.Count(ID_EDIT, EN_CHANGE), 1);
    dialog.SetDlgItemText(ID_EDIT, u"abc");  // the same text again still notifies
    EXPECT_EQ(log.Count(ID_EDIT, EN_CHANGE), 2);
    QTest::keyClicks(dialog.GetDlgItem(ID_EDIT), QStringLiteral("xy"));
    // Each typed character sends its own change, so two more make 2 + 2 = 4.
    EXPECT_EQ(log.Count(ID_EDIT, EN_CHANGE), 4);
    // Nothing is selected and the caret stands after the typed "xy", so ReplaceSel inserts at the
    // end and counts as one change.
    dialog.Edit(ID_EDIT)->ReplaceSel(u"!");
    EXPECT_EQ(log.Count(ID_EDIT, EN_CHANGE), 5);
    EXPECT_EQ(dialog.GetDlgItemText(ID_EDIT), u"abcxy!");

    dialog.SetDlgItemText(ID_TEXT, u"one\r\ntwo");
    // Setting two lines at once is one change, not one for each line.
    EXPECT_EQ(log.Count(ID_TEXT, EN_CHANGE), 1);
}

TEST_F(WindowsRules, MultiLineEditHandsOutCrLf)
{
    QWidget* text = dialog.GetDlgItem(ID_TEXT);
    QTest::keyClicks(text, QStringLiteral("ab"));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("c"));
    // The Return key stored a single line break in the widget; reading the text turns it into CR
    // LF.
    EXPECT_EQ(dialog.GetDlgItemText(ID_TEXT), u"ab\r\nc");

    dialog.SetDlgItemText(ID_TEXT, u"line 1\r\nline 2\r\n");
    // The final line break opens a third, empty block, and reading back must not lose it.
    EXPECT_EQ(static_cast<QPlainTextEdit*>(text)->blockCount(), 3);
    EXPECT_EQ(dialog.GetDlgItemText(ID_TEXT), u"line 1\r\nline 2\r\n");

    // Positions count CR LF as two characters: select "line 2" and replace it.
    CKV_EditCtrl* edit = dialog.Edit(ID_TEXT);
    edit->SetSel(8, 14);
    int start = 0, end = 0;
    edit->GetSel(start, end);
    EXPECT_EQ(start, 8);
    EXPECT_EQ(end, 14);
    edit->ReplaceSel(u"$DATE$");
    EXPECT_EQ(dialog.GetDlgItemText(ID_TEXT), u"line 1\r\n$DATE$\r\n");
}

TEST_F(WindowsRules, ComboBoxesNotifyOnlyForTheUsersChoices)
{
    for (int id : {ID_LIST_COMBO, ID_EDIT_COMBO}) {
        log.Listen(dialog, id, {CBN_SELCHANGE, CBN_SELENDOK, CBN_EDITCHANGE});
    }
    CKV_ComboBox* list = dialog.ComboBox(ID_LIST_COMBO);
    CKV_ComboBox* sizes = dialog.ComboBox(ID_EDIT_COMBO);
    // All three calls come from the program, so the log must stay empty although selection and
    // text change. "11" is not among the items 8, 10 and 12 and is still kept as text.
    list->SetCurSel(2);
    sizes->SetCurSel(1);
    sizes->SetWindowText(u"11");
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(sizes->GetWindowText(), u"11");
    EXPECT_EQ(list->GetWindowText(), u"Bottom");

    // Picking an item in the dropped list, even the one already selected, confirms it.
    for (int pick : {0, 0}) {
        // The first pass moves the selection from 2 to 0, the second picks 0 again. Clearing here
        // makes each pass prove its own two notifications.
        log.Clear();
        list->showPopup();
        QAbstractItemView* view = list->view();
        // The dropped list is a window of its own and must be on screen before it can be clicked.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        const QRect rect = view->visualRect(view->model()->index(pick, 0));
        // An item view receives its mouse events through the viewport, and visualRect is in the
        // viewport's coordinates.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        EXPECT_EQ(list->GetCurSel(), pick);
        // Exactly two entries in a fixed order: the changed selection first, then its
        // confirmation.
        ASSERT_EQ(log.entries.size(), 2u);
        EXPECT_EQ(log.entries[0].code, CBN_SELCHANGE);
        EXPECT_EQ(log.entries[1].code, CBN_SELENDOK);
    }
    log.Clear();
    QTest::keyClick(list, Qt::Key_Down);  // the keyboard on a closed list chooses too
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_EQ(log.Count(ID_LIST_COMBO, CBN_SELENDOK), 1);

    // The combo box reports the focus of its edit part as its own.
    log.Listen(dialog, ID_EDIT_COMBO, {CBN_SETFOCUS, CBN_KILLFOCUS});
    // ID_EDIT is watched as well, to show that the click takes the focus from one control and
    // gives it to the other.
    log.Listen(dialog, ID_EDIT, {EN_SETFOCUS, EN_KILLFOCUS});
    dialog.activateWindow();
    // Focus events reach a control only while its window is active, so without this wait the
    // counts below could stay at 0.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.GotoDlgCtrl(ID_EDIT);
    // Moving the focus to ID_EDIT may itself have been recorded; clearing afterwards leaves only
    // what the click causes.
    log.Clear();
    QTest::mouseClick(sizes->lineEdit(), Qt::LeftButton);
    EXPECT_EQ(log.Count(ID_EDIT, EN_KILLFOCUS), 1);
    EXPECT_EQ(log.Count(ID_EDIT_COMBO, CBN_SETFOCUS), 1);
    dialog.GotoDlgCtrl(ID_EDIT);
    EXPECT_EQ(log.Count(ID_EDIT_COMBO, CBN_KILLFOCUS), 1);

    log.Clear();
    sizes->SetWindowText(u"");
    QTest::keyClicks(sizes->lineEdit(), QStringLiteral("14"));
    // Emptying the text by program is silent, so the 2 stands for the keystrokes "1" and "4".
    EXPECT_EQ(log.Count(ID_EDIT_COMBO, CBN_EDITCHANGE), 2);
    EXPECT_EQ(sizes->GetWindowText(), u"14");
    // Typing an item's text and leaving, or pressing Enter, chooses nothing.
    sizes->SetWindowText(u"");
    dialog.GotoDlgCtrl(ID_EDIT_COMBO);
    QTest::keyClicks(sizes->lineEdit(), QStringLiteral("12"));
    QTest::keyClick(sizes->lineEdit(), Qt::Key_Return);
    dialog.GotoDlgCtrl(ID_EDIT);
    // The log was last cleared before "14" was typed, so this zero covers both typed texts, the
    // Enter key and the loss of focus. "12" equals an item's text and still selects nothing.
    EXPECT_EQ(log.Count(ID_EDIT_COMBO, CBN_SELCHANGE), 0);
    EXPECT_EQ(log.Count(ID_EDIT_COMBO, CBN_SELENDOK), 0);
    EXPECT_EQ(sizes->GetWindowText(), u"12");
}

TEST_F(WindowsRules, ComboBoxSortingAndExactSearchIgnoreCase)
{
    CKV_ComboBox* sorted = dialog.ComboBox(ID_SORTED_COMBO);
    ASSERT_EQ(sorted->GetCount(), 3);
    // Adding items selects nothing and leaves an edit part's text alone.
    EXPECT_EQ(sorted->GetCurSel(), -1);
    // Neither box has a selection after its template items were added, whether it sorts or not.
    EXPECT_EQ(dialog.ComboBox(ID_EDIT_COMBO)->GetCurSel(), -1);
    dialog.ComboBox(ID_EDIT_COMBO)->SetWindowText(u"7");
    // "9" goes into the list while the edit part keeps "7", which matches no item.
    dialog.ComboBox(ID_EDIT_COMBO)->AddString(u"9");
    EXPECT_EQ(dialog.GetDlgItemText(ID_EDIT_COMBO), u"7");
    EXPECT_EQ(sorted->GetLBText(0), u"Apple");
    EXPECT_EQ(sorted->GetLBText(1), u"banana");
    EXPECT_EQ(sorted->GetLBText(2), u"pear");
    // A sorted box returns the place where the item landed: after Apple and banana, before pear,
    // so 2.
    EXPECT_EQ(sorted->AddString(u"Cherry"), 2);
    // A start of -1 searches from the first item. Case is ignored but the whole text must match,
    // so the beginning "cherr" below finds nothing.
    EXPECT_EQ(sorted->FindStringExact(-1, u"CHERRY"), 2);
    EXPECT_EQ(sorted->FindStringExact(-1, u"cherr"), -1);
    EXPECT_EQ(dialog.ComboBox(ID_LIST_COMBO)->GetLBText(0), u"Top");  // unsorted keeps order
}

TEST_F(WindowsRules, SettingCheckAndRadioStatesSendsNothing)
{
    for (int id : {ID_CHECK, ID_RADIO_A, ID_RADIO_B, ID_RADIO_C, ID_RADIO_D}) {
        log.Listen(dialog, id, {BN_CLICKED});
    }
    dialog.CheckDlgButton(ID_CHECK, true);
    dialog.CheckDlgButton(ID_RADIO_A, true);
    dialog.CheckDlgButton(ID_RADIO_B, true);  // setting leaves the group alone
    // A and B are now checked together, which clicking cannot bring about within one group. Code
    // that sets radio buttons must clear the others itself.
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(dialog.IsDlgButtonChecked(ID_RADIO_A));
    dialog.CheckDlgButton(ID_RADIO_A, false);
    dialog.CheckDlgButton(ID_RADIO_B, false);
    EXPECT_FALSE(dialog.IsDlgButtonChecked(ID_RADIO_A));

    // Clicks notify; a radio click clears the rest of its group only.
    QTest::mouseClick(dialog.GetDlgItem(ID_CHECK), Qt::LeftButton);
    // The box was checked by program above, so the click clears it.
    EXPECT_FALSE(dialog.IsDlgButtonChecked(ID_CHECK));
    // C is checked in the other group beforehand, so that the clicks on A and B can show that they
    // do not reach across the WS_GROUP border.
    dialog.CheckDlgButton(ID_RADIO_C, true);
    QTest::mouseClick(dialog.GetDlgItem(ID_RADIO_A), Qt::LeftButton);
    QTest::mouseClick(dialog.GetDlgItem(ID_RADIO_B), Qt::LeftButton);
    QTest::mouseClick(dialog.GetDlgItem(ID_RADIO_B), Qt::LeftButton);  // stays checked
    EXPECT_FALSE(dialog.IsDlgButtonChecked(ID_RADIO_A));
    EXPECT_TRUE(dialog.IsDlgButtonChecked(ID_RADIO_B));
    EXPECT_TRUE(dialog.IsDlgButtonChecked(ID_RADIO_C));
    EXPECT_EQ(log.Count(ID_CHECK, BN_CLICKED), 1);
    EXPECT_EQ(log.Count(ID_RADIO_A, BN_CLICKED), 1);
    // The second click on B changed no state but still sent BN_CLICKED, so a handler must not take
    // a click as proof of a change.
    EXPECT_EQ(log.Count(ID_RADIO_B, BN_CLICKED), 2);
}

TEST_F(WindowsRules, SortedListInsertsCaseInsensitivelyAndReportsTheIndex)
{
    CKV_ListCtrl* list = dialog.ListCtrl(ID_LIST);
    list->InsertColumn(0, u"Name", 400);
    struct Insert {
        const char16_t* text;
        int index;
    };
    // Each call asks for index 0, but the sort order decides. "Charlie" goes after alpha and
    // Bravo, so 2; "ECHO" goes after four items, so 4; "bravo" equals "Bravo" without case and is
    // placed behind it, also at 2.
    const Insert inserts[] = {{u"delta", 0}, {u"Bravo", 0}, {u"alpha", 0}, {u"Charlie", 2}, {u"ECHO", 4}, {u"bravo", 2}};
    for (const Insert& insert : inserts) {
        // Five characters can be read from each text: the shortest, "ECHO", has four and its
        // terminating NUL.
        EXPECT_EQ(list->InsertItem(0, insert.text), insert.index) << std::string(insert.text, insert.text + 5);
    }
    const std::u16string expected[] = {u"alpha", u"Bravo", u"bravo", u"Charlie", u"delta", u"ECHO"};
    ASSERT_EQ(list->GetItemCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list->GetItemText(i, 0), expected[i]);
    }
}

TEST_F(WindowsRules, ListSelectionChangesNotifyButInsertAndDeleteDoNot)
{
    CKV_ListCtrl* list = dialog.ListCtrl(ID_LIST);
    list->InsertColumn(0, u"Name", 400);
    log.Listen(dialog, ID_LIST, {LVN_ITEMCHANGED});
    list->InsertItem(0, u"one");
    list->InsertItem(0, u"two");
    EXPECT_TRUE(log.entries.empty());
    // Row 1 is "two", since "one" sorts before it. Selecting by program notifies here, unlike in
    // the combo boxes.
    list->SelectItem(1);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].args.index, 1);
    EXPECT_TRUE(log.entries[0].args.selected);
    // A start of -1 searches from the first row.
    EXPECT_EQ(list->GetNextSelectedItem(-1), 1);

    log.Clear();
    // The list is a QTreeWidget underneath, so its rows are top-level items and CentreOf serves it
    // as well as the tree.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CentreOf(*list, list->topLevelItem(0)));
    EXPECT_EQ(list->GetNextSelectedItem(-1), 0);
    EXPECT_EQ(log.Count(ID_LIST, LVN_ITEMCHANGED), 2);  // row 1 lost the selection, row 0 got it

    log.Clear();
    // This is the selected row, yet nothing is sent and the remaining row does not inherit the
    // selection. A handler that shows details for the selection must be refreshed by whoever
    // deletes the row.
    list->DeleteItem(0);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(list->GetSelectedCount(), 0);
}

TEST_F(WindowsRules, EditLengthLimitAppliesToTypingOnly)
{
    CKV_EditCtrl* edit = dialog.Edit(ID_EDIT);
    edit->SetLimitText(4);
    // The fifth and sixth characters are dropped at the limit of 4.
    QTest::keyClicks(edit->Widget(), QStringLiteral("123456"));
    EXPECT_EQ(edit->GetWindowText(), u"1234");
    // Text set by program may exceed the limit, here with 16 characters, and is not cut. Backspace
    // must still work on it although the result stays too long.
    edit->SetWindowText(u"longer than four");
    EXPECT_EQ(edit->GetWindowText(), u"longer than four");
    QTest::keyClick(edit->Widget(), Qt::Key_Backspace);  // shortening is always possible
    EXPECT_EQ(edit->GetWindowText(), u"longer than fou");

    // A selection counts as replaced; a paste inserts what fits.
    edit->SetWindowText(u"ab");
    // Selecting "a" frees one place: 2 - 1 + 3 = 4, so all of "xyz" fits in front of "b".
    edit->SetSel(0, 1);
    QTest::keyClicks(edit->Widget(), QStringLiteral("xyz"));
    EXPECT_EQ(edit->GetWindowText(), u"xyzb");
    QApplication::clipboard()->setText(QStringLiteral("PASTE"));
    edit->SetWindowText(u"12");
    edit->SetSel(2, 2);
    QTest::keyClick(edit->Widget(), Qt::Key_V, Qt::ControlModifier);
    // Two of the four places are taken, so only the first two characters of "PASTE" go in.
    EXPECT_EQ(edit->GetWindowText(), u"12PA");
}

TEST_F(WindowsRules, KeystrokeFilterSeesTypedCharactersBeforeTheDigitsOnlyRule)
{
    CKV_EditCtrl* digits = dialog.Edit(ID_DIGITS);
    std::u16string seen;
    // The filter returns true to let a character through and false to drop it. It records what it
    // was shown, which proves below that it runs ahead of the digits-only rule.
    digits->SetCharFilter([&seen](CKV_EditCtrl&, char16_t ch) {
        seen += ch;
        // 8 is the backspace character; a filter that refused it would make erasing impossible.
        if ((ch >= u'0' && ch <= u'9') || ch == u'%' || ch == 8) {
            return true;
        }
        KV_MessageBeep();
        return false;
    });
    // The counter runs on across calls, so only the difference belongs to this test.
    const int beeps = KV_MessageBeepCount();
    QTest::keyClicks(digits->Widget(), QStringLiteral("1a%2"));
    QTest::keyClick(digits->Widget(), Qt::Key_Left);  // no character: not filtered
    QTest::keyClick(digits->Widget(), Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C arrives as character 3, while the Left key sends no character and so never reaches
    // the filter.
    EXPECT_EQ(seen, std::u16string(u"1a%2") + u'\x03');
    // 'a' and Ctrl+C refused by the filter, '%' by the digits-only rule: one beep each.
    EXPECT_EQ(KV_MessageBeepCount() - beeps, 3);
    // The filter let '%' pass, and ES_NUMBER then refused it, so both rules must agree before a
    // character goes in.
    EXPECT_EQ(digits->GetWindowText(), u"12");

    // A refused Ctrl+V pastes nothing.
    QApplication::clipboard()->setText(QStringLiteral("99"));
    // Ctrl+V arrives as character 0x16, which the filter refuses. "99" would have passed the
    // digits-only rule, so it is the filter that stops the paste.
    QTest::keyClick(digits->Widget(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(digits->GetWindowText(), u"12");

    // The edit part of a combo box takes a filter too.
    CKV_EditCtrl* part = dialog.ComboBox(ID_EDIT_COMBO)->EditPart();
    ASSERT_NE(part, nullptr);
    part->SetCharFilter([](CKV_EditCtrl&, char16_t ch) { return ch >= u'0' && ch <= u'9'; });
    dialog.ComboBox(ID_EDIT_COMBO)->SetWindowText(u"");
    // Only "x" is dropped; the digits on either side of it go in normally.
    QTest::keyClicks(dialog.ComboBox(ID_EDIT_COMBO)->lineEdit(), QStringLiteral("1x6"));
    EXPECT_EQ(dialog.GetDlgItemText(ID_EDIT_COMBO), u"16");
}

TEST_F(WindowsRules, TrackbarPagesByTwentyAndReportsScrollCodes)
{
    CKV_Trackbar* trackbar = dialog.Trackbar(ID_TRACKBAR);
    std::vector<std::pair<int, int>> scrolls;
    dialog.OnNotify(ID_TRACKBAR, WM_HSCROLL, [&scrolls](KV_NotifyArgs& args) {
        scrolls.emplace_back(args.scrollCode, args.position);
    });
    // 20 is the page size before the test sets anything, and the page keys below move by it.
    EXPECT_EQ(trackbar->GetPageSize(), 20);
    trackbar->SetRange(0, 100);
    trackbar->SetPos(50);
    // Setting range and position by program is silent; the handler was already attached.
    EXPECT_TRUE(scrolls.empty());

    struct Key {
        Qt::Key key;
        int code;
        int position;
    };
    // Each key starts where the one before left off: from 50 Page Down gives 70, Page Up 50, Right
    // 51 and Up 50, then End and Home go to the ends of the range. "Down" codes raise the position
    // and "up" codes lower it.
    const Key keys[] = {
        {Qt::Key_PageDown, TB_PAGEDOWN, 70}, {Qt::Key_PageUp, TB_PAGEUP, 50}, {Qt::Key_Right, TB_LINEDOWN, 51},
        {Qt::Key_Up, TB_LINEUP, 50},         {Qt::Key_End, TB_BOTTOM, 100},   {Qt::Key_Home, TB_TOP, 0},
    };
    for (const Key& key : keys) {
        scrolls.clear();
        QTest::keyClick(trackbar, key.key);
        // Each key sends two notifications: its own code with the position already updated, then
        // TB_ENDTRACK.
        ASSERT_EQ(scrolls.size(), 2u) << key.key;
        EXPECT_EQ(scrolls[0], std::make_pair(key.code, key.position));
        EXPECT_EQ(scrolls[1].first, TB_ENDTRACK);
        EXPECT_EQ(trackbar->GetPos(), key.position);
    }

    // A handler that sets another position wins over the key's.
    dialog.OnNotify(ID_TRACKBAR, WM_HSCROLL, [trackbar](KV_NotifyArgs&) { trackbar->SetPos(33); });
    // Home left the position at 0, so the key alone would give 20. The handler's 33 must survive
    // TB_ENDTRACK as well.
    QTest::keyClick(trackbar, Qt::Key_PageDown);
    EXPECT_EQ(trackbar->GetPos(), 33);
}

TEST_F(WindowsRules, UpDownSendsMinusOneUpAndPlusOneDown)
{
    CKV_UpDown* spin = dialog.UpDown(ID_SPIN);
    ASSERT_EQ(spin->GetBuddy(), dialog.GetDlgItem(ID_SPIN_EDIT));  // auto buddy: the control before
    std::vector<int> deltas;
    dialog.OnNotify(ID_SPIN, UDN_DELTAPOS, [&deltas](KV_NotifyArgs& args) { deltas.push_back(args.delta); });
    // 2 pixels from the top hits the up arrow, 2 from the bottom the down arrow.
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, 2));
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, spin->height() - 2));
    // UDS_ARROWKEYS makes the arrow keys step the control while they are typed into its buddy.
    // They give the same signs as the mouse: -1 for up and 1 for down.
    QTest::keyClick(spin->GetBuddy(), Qt::Key_Up);
    QTest::keyClick(spin->GetBuddy(), Qt::Key_Down);
    EXPECT_EQ(deltas, (std::vector<int>{-1, 1, -1, 1}));
}

TEST_F(WindowsRules, TreeSelectionNotifiesForProgramAndDeletion)
{
    CKV_TreeCtrl* tree = dialog.TreeCtrl(ID_TREE);
    std::vector<KV_HTREEITEM> selections;
    dialog.OnNotify(ID_TREE, TVN_SELCHANGED, [&selections](KV_NotifyArgs& args) { selections.push_back(args.item); });
    KV_HTREEITEM p1 = tree->InsertItem(u"P1", 0, 0);
    KV_HTREEITEM w1 = tree->InsertItem(u"W1", 0, 0, p1);
    KV_HTREEITEM w2 = tree->InsertItem(u"W2", 0, 0, p1);
    KV_HTREEITEM w3 = tree->InsertItem(u"W3", 0, 0, p1);
    KV_HTREEITEM p2 = tree->InsertItem(u"P2", 0, 0);
    // Inserting selects nothing, not even the first node of an empty tree.
    EXPECT_TRUE(selections.empty());
    EXPECT_EQ(tree->GetCount(), 5);

    tree->SelectItem(w2);
    tree->SelectItem(w2);  // already selected: nothing
    EXPECT_EQ(selections, std::vector<KV_HTREEITEM>{w2});

    // Deleting the selected node moves the selection to the next sibling, else the previous one,
    // else the parent; deleting another node sends nothing.
    selections.clear();
    // w2 is selected and w3 is its next sibling, so w3 is chosen. Deleting w1 is silent. Then w3
    // has no siblings left, so its parent p1 follows. The test never selects a node itself in
    // between.
    tree->DeleteItem(w2);
    tree->DeleteItem(w1);
    tree->DeleteItem(w3);
    EXPECT_EQ(selections, (std::vector<KV_HTREEITEM>{w3, p1}));
    EXPECT_EQ(tree->GetSelectedItem(), p1);

    selections.clear();
    KV_HTREEITEM w4 = tree->InsertItem(u"W4", 0, 0, p2);
    tree->SelectItem(w4);
    tree->DeleteItem(p2);  // an ancestor of the selection
    // w4 comes from SelectItem. Deleting p2 removes w4 with it, and the selection moves once, to
    // p2's previous sibling p1, without stopping at p2.
    EXPECT_EQ(selections, (std::vector<KV_HTREEITEM>{w4, p1}));

    selections.clear();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(*tree, p1));
    EXPECT_TRUE(selections.empty());  // clicking the selected node
    tree->DeleteItem(p1);
    // With no node left the notification carries a null item, so a handler must check args.item
    // before using it.
    EXPECT_EQ(selections, std::vector<KV_HTREEITEM>{nullptr});
    EXPECT_EQ(tree->GetSelectedItem(), nullptr);
}

TEST_F(WindowsRules, TreeNodesShowTheirImageOrTheirSelectedImage)
{
    CKV_ImageList images(16, 16);
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.setPixel(0, 0, qRgb(0, 0, 0));  // the mask colour
    QImage blue(16, 16, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    // Add returns the index that the tree nodes use later; 0 and 1 follow the order of adding.
    EXPECT_EQ(images.Add(red, qRgb(0, 0, 0)), 0);
    EXPECT_EQ(images.Add(blue, qRgb(0, 0, 0)), 1);
    // An 8 x 8 picture does not fit the list's 16 x 16 size and is refused with -1.
    EXPECT_EQ(images.Add(QImage(8, 8, QImage::Format_RGB32), 0), -1);
    // The top 8 bits of the pixel are its alpha. The mask colour has become transparent, while the
    // red pixel next checked is fully opaque.
    EXPECT_EQ(images.Get(0).toImage().pixel(0, 0) >> 24, 0u);
    EXPECT_EQ(images.Get(0).toImage().pixel(5, 5), qRgb(255, 0, 0));

    CKV_TreeCtrl* tree = dialog.TreeCtrl(ID_TREE);
    tree->SetImageList(&images);
    // The first number is the image in the normal state, the second the one while selected. Both
    // end up in one QIcon as its Normal and Selected modes, so painting needs no notification.
    KV_HTREEITEM node = tree->InsertItem(u"node", 0, 1);
    const QIcon icon = node->icon(0);
    EXPECT_EQ(icon.pixmap(16, 16, QIcon::Normal).toImage().pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(icon.pixmap(16, 16, QIcon::Selected).toImage().pixel(5, 5), qRgb(0, 0, 255));
}

TEST_F(WindowsRules, TreeLabelEditKeepsOrCancelsTheTypedText)
{
    CKV_TreeCtrl* tree = dialog.TreeCtrl(ID_TREE);
    KV_HTREEITEM node = tree->InsertItem(u"Old", 0, 0);
    std::vector<std::optional<std::u16string>> ends;
    // The handler captures this by reference and answers with its current value, so changing it
    // later changes the answer. A non-zero answer keeps the text, 0 refuses it.
    long accept = 1;
    dialog.OnNotify(ID_TREE, TVN_ENDLABELEDIT, [&](KV_NotifyArgs& args) {
        ends.push_back(args.text);
        args.result = accept;
    });
    // A double click starts the edit from the handler, which stops the default expanding.
    dialog.OnNotify(ID_TREE, NM_DBLCLK, [tree](KV_NotifyArgs& args) {
        // The item is tested first, so a double click that hits none starts no edit.
        if (args.item) {
            tree->EditLabel(args.item);
        }
        args.result = 1;
    });
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(*tree, node));
    CKV_EditCtrl* edit = tree->GetEditControl();
    // The edit control exists only while a label is being edited, so it is fetched again for each
    // edit and never kept.
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetWindowText(), u"Old");
    QTest::keyClicks(edit->Widget(), QStringLiteral("New"));  // replaces the selected label
    QTest::keyClick(edit->Widget(), Qt::Key_Return);
    EXPECT_EQ(tree->GetItemText(node), u"New");

    tree->EditLabel(node);
    QTest::keyClicks(tree->GetEditControl()->Widget(), QStringLiteral("Gone"));
    QTest::keyClick(tree->GetEditControl()->Widget(), Qt::Key_Escape);
    // Escape wins over the handler's answer, which is still 1 here: the typed text is dropped.
    EXPECT_EQ(tree->GetItemText(node), u"New");

    accept = 0;  // the handler refuses
    tree->EditLabel(node);
    QTest::keyClicks(tree->GetEditControl()->Widget(), QStringLiteral("Refused"));
    // With false the edit ends as if confirmed: the handler receives "Refused" and its 0 turns the
    // text down. With Escape it received no text at all.
    tree->EndEditLabelNow(false);
    EXPECT_EQ(tree->GetItemText(node), u"New");
    EXPECT_EQ(tree->GetEditControl(), nullptr);

    // Each of the three edits ended exactly once. The missing value in the middle is how a handler
    // recognises a cancelled edit.
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0], std::u16string(u"New"));
    EXPECT_EQ(ends[1], std::nullopt);
    EXPECT_EQ(ends[2], std::u16string(u"Refused"));

    // A non-zero answer to the start refuses the edit.
    dialog.OnNotify(ID_TREE, TVN_BEGINLABELEDIT, [](KV_NotifyArgs& args) { args.result = 1; });
    // A refused edit creates no control, so callers must test the returned pointer.
    EXPECT_EQ(tree->EditLabel(node), nullptr);
}

TEST_F(WindowsRules, OwnerDrawnButtonIsPaintedByTheDrawHandler)
{
    int draws = 0;
    QRect drawn;
    dialog.OnNotify(ID_OWNERDRAW, WM_DRAWITEM, [&](KV_NotifyArgs& args) {
        ++draws;
        drawn = args.rect;
        // Leaves a border of 4 pixels unpainted, while the middle pixel sampled below lies inside
        // the green.
        args.painter->fillRect(args.rect.adjusted(4, 4, -4, -4), QColor(0, 128, 0));
    });
    log.Listen(dialog, ID_OWNERDRAW, {BN_CLICKED});
    QWidget* button = dialog.GetDlgItem(ID_OWNERDRAW);
    // grab paints the widget before it returns, so the handler has run by the next line. Other
    // repaints may add calls, hence "at least one".
    const QImage image = button->grab().toImage();
    EXPECT_GE(draws, 1);
    // The handler gets the whole button in the button's own coordinates.
    EXPECT_EQ(drawn, button->rect());
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(0, 128, 0));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(log.Count(ID_OWNERDRAW, BN_CLICKED), 1);
}

TEST_F(WindowsRules, UpDownRepeatsWhileHeld)
{
    CKV_UpDown* spin = dialog.UpDown(ID_SPIN);
    int presses = 0;
    dialog.OnNotify(ID_SPIN, UDN_DELTAPOS, [&presses](KV_NotifyArgs& args) {
        EXPECT_EQ(args.delta, -1);
        ++presses;
    });
    QTest::mousePress(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, 2));
    // Waits for three steps, at most 500 x 10 ms = 5 seconds. qWait keeps the event loop running,
    // which the repeat timer needs; a plain sleep would block it.
    for (int wait = 0; wait < 500 && presses < 3; ++wait) {
        QTest::qWait(10);
    }
    QTest::mouseRelease(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, 2));
    // Taken after the release, so any later step shows up as a difference after the 250 ms wait.
    const int held = presses;
    EXPECT_GE(held, 3);
    QTest::qWait(250);
    EXPECT_EQ(presses, held);  // released: no more
}

TEST_F(WindowsRules, TrackbarMouseSendsPageAndThumbCodes)
{
    CKV_Trackbar* trackbar = dialog.Trackbar(ID_TRACKBAR);
    std::vector<int> codes;
    dialog.OnNotify(ID_TRACKBAR, WM_HSCROLL, [&codes](KV_NotifyArgs& args) { codes.push_back(args.scrollCode); });
    trackbar->SetPos(0);
    // The thumb stands at 0 on the left, so a click 3 pixels from the right end lands on the
    // channel beside it and moves one page, from 0 to 20, not to the clicked place.
    QTest::mouseClick(trackbar, Qt::LeftButton, {}, QPoint(trackbar->width() - 3, trackbar->height() / 2));
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), TB_PAGEDOWN);
    EXPECT_EQ(codes.back(), TB_ENDTRACK);
    EXPECT_EQ(trackbar->GetPos(), 20);
}

TEST(WindowsRulesLifetime, DialogClosesWhileALabelIsEdited)
{
    // Declared outside the inner block because the handler holds a reference to it and may still
    // run while the dialog is being destroyed.
    int ends = 0;
    {
        TestDialog dialog;
        dialog.Create();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.OnNotify(ID_TREE, TVN_ENDLABELEDIT, [&ends](KV_NotifyArgs&) { ++ends; });
        CKV_TreeCtrl* tree = dialog.TreeCtrl(ID_TREE);
        // Leaves the edit open with typed text when the block ends, so the dialog's destructor has
        // to deal with a live edit control.
        ASSERT_NE(tree->EditLabel(tree->InsertItem(u"node", 0, 0)), nullptr);
        QTest::keyClicks(tree->GetEditControl()->Widget(), QStringLiteral("typed"));
    }
    // Whether closing reports the end of the edit is left open; it must not report it twice.
    EXPECT_LE(ends, 1);
}

TEST(WindowsRulesKeys, KeystrokesTypeTheCharactersOfWindowsCharacterMessages)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        char16_t expected;
    };
    // With Ctrl a letter gives its place in the alphabet, whatever the event's text says: C is 3,
    // V is 22 (0x16), and X is 24 (0x18) even with Shift. An expected 0 means no character: Delete
    // and Ctrl+1 give none although their events carry text. An unknown key falls back on its
    // text.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), u'a'},
        {Qt::Key_5, Qt::ShiftModifier, QStringLiteral("%"), u'%'},
        {Qt::Key_C, Qt::ControlModifier, QString(), 0x03},
        {Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"), 0x16},
        {Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier, QString(), 0x18},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), 8},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), 13},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), 27},
        {Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"), 0},
        {Qt::Key_Left, Qt::NoModifier, QString(), 0},
        {Qt::Key_Insert, Qt::ShiftModifier, QString(), 0},
        {Qt::Key_1, Qt::ControlModifier, QStringLiteral("1"), 0},
        {Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x00BA)), 0x00BA},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(KV_TypedChar(event), c.expected) << c.key;
    }
}

TEST_F(WindowsRules, ButtonMadeOwnerDrawnPaintsThroughItsHandler)
{
    CKV_PushButton* button = dialog.PushButton(ID_BUTTON);
    dialog.OnNotify(ID_BUTTON, WM_DRAWITEM, [](KV_NotifyArgs& args) { args.painter->fillRect(args.rect, Qt::blue); });
    // The handler is already attached, so this shows that an ordinary button ignores it. The
    // sampled pixel is 2 below the top edge, clear of the label in the middle.
    EXPECT_NE(button->grab().toImage().pixelColor(button->width() / 2, 2), QColor(Qt::blue));
    // The switch takes effect at once on the existing widget, without creating the dialog again.
    button->SetOwnerDrawn(true);
    EXPECT_EQ(button->grab().toImage().pixelColor(button->width() / 2, 2), QColor(Qt::blue));
}
