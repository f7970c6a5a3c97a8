// The watermark editor driven through its real widgets on the offscreen platform.
#include <cstring>
#include <limits>

#include <QAbstractItemView>
#include <QColorDialog>
#include <QDir>
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "kvcontrols/kv_number_text.h"
#include "kvdialog/kv_dialog_units.h"
#include "kveditor/kv_watermark_editor_dlg.h"
#include "kvmodel/kv_watermark_markup.h"
#include "test_dialog.h"

namespace {

// Builds the string from pointer and length into storage of its own, so a result kept as a
// snapshot does not change when the document is edited later.
std::u16string Wide(const CKV_WString& text)
{
    return std::u16string(text.CStr(), static_cast<size_t>(text.GetLength()));
}

// Documents are compared as UTF-8 so that a failed expectation prints readable text instead of a
// list of UTF-16 code units.
std::string Narrow(const std::u16string& text)
{
    return QString::fromStdU16String(text).toStdString();
}

// The first and last columns the current text of a drop-down list inks, left of its arrow.
std::pair<int, int> TextInk(QComboBox& combo)
{
    // The style works out the arrow's place from the option's rectangle and state, so the option
    // has to be filled from the box first.
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    const QRect arrow = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &combo);
    const QImage image = combo.grab().toImage();
    int first = -1;
    int last = -1;
    // Three pixels at the left, top and bottom and two before the arrow are skipped, so that the
    // frame is not counted as text.
    for (int x = 3; x < arrow.left() - 2; ++x) {
        for (int y = 3; y < image.height() - 3; ++y) {
            // A pixel counts as ink when its grey value is below 128, which presumes dark text on
            // a light ground. One such pixel settles the column, so the scan moves on to the next.
            if (qGray(image.pixel(x, y)) < 128) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    // Both values are -1 when no column has ink; a caller has to check the first before it trusts
    // the difference.
    return {first, last};
}

// The editor with its preview drawings counted.
class Editor : public CZPConfToolDlg {
public:
    int paints = 0;

protected:
    // The base drawing is not called. A test therefore learns that a redraw was asked for, and how
    // often, but not what it would show.
    void PaintPreview() override { ++paints; }
};

// Each test gets a fresh profile and editor. Inside the tests a control is addressed by its
// numeric dialog id.
class EditorTest : public testing::Test {
protected:
    // An edit of 0 starts a new watermark and 1 loads the profile's current one. The markup is set
    // before Create, because the controls already show its values once the dialog is created. A
    // failed ASSERT here leaves only this helper, and the test itself carries on.
    void Open(CKVWatermarkMarkupParse* target, int edit)
    {
        editor.SetMarkup(target, edit);
        editor.Create();
        editor.show();
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    }
    QWidget* Item(int id) { return editor.GetDlgItem(id); }
    // After a modal box the editor becomes active again; focus changes count only then.
    void WaitActive()
    {
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    }
    std::u16string Text(int id) { return editor.GetDlgItemText(id); }
    // Types into a box as the user does, replacing its text, and optionally leaves it.
    void Type(int id, const QString& text, bool leave = true)
    {
        WaitActive();
        editor.GotoDlgCtrl(id);
        QWidget* target = Item(id);
        if (CKV_EditCtrl* edit = editor.Edit(id)) {
            edit->SetWindowText(u"");
        } else if (CKV_ComboBox* combo = editor.ComboBox(id)) {
            // The keys have to go to the line edit inside the combo box, since that is the widget
            // holding the editable text.
            target = combo->lineEdit();
            combo->lineEdit()->clear();
        }
        QTest::keyClicks(target, text);
        if (leave) {
            // Leaving needs another control to take the focus: the name box 1073, or the content
            // box 1037 when 1073 is the one being typed into.
            editor.GotoDlgCtrl(id == 1073 ? 1037 : 1073);
        }
    }
    // The click lands four pixels from the left edge at half height, which meets the indicator of
    // a radio button or check box even where the widget is much wider than its label.
    void Click(int id) { QTest::mouseClick(Item(id), Qt::LeftButton, {}, QPoint(4, Item(id)->height() / 2)); }
    // Chooses an item of a combo box from its dropped list.
    void Choose(int id, int index)
    {
        CKV_ComboBox* combo = editor.ComboBox(id);
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        // A row outside the visible part of the list has a rectangle outside the viewport, and a
        // click there would miss it; scrolling first makes the rectangle usable.
        view->scrollTo(view->model()->index(index, 0));
        const QRect rect = view->visualRect(view->model()->index(index, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        ASSERT_EQ(combo->GetCurSel(), index) << id;
    }
    // Presses OK and reads and closes the message box it shows.
    QString PressOkReadingMessage()
    {
        QString message;
        // The answer has to be arranged before OK is clicked, because the click does not return
        // until the modal box is closed. For the same reason the lambda may fill the local message
        // by reference.
        AnswerNextModal([&message](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            message = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        QTest::mouseClick(Item(IDOK), Qt::LeftButton);
        WaitActive();
        return message;
    }
    // Presses OK where no message may come: the dialog ends with IDOK.
    void PressOk()
    {
        QTest::mouseClick(Item(IDOK), Qt::LeftButton);
        EXPECT_FALSE(editor.isVisible());
        EXPECT_EQ(editor.result(), IDOK);
    }

    // Declared before the editor and therefore destroyed after it, so the document outlives the
    // dialog working on it.
    CKVWatermarkMarkupParse profile{CKVWatermarkMarkupParse::NewProfileDocument()};
    Editor editor;
};

const char16_t kDeclaration[] = u"<?xml version=\"1.0\"?>";

// The expected documents are compared character for character: nothing stands between the
// declaration and the root element, and a line end follows the closing tag.
std::u16string ProfileWith(std::u16string_view markup)
{
    return std::u16string(kDeclaration) + u"<WatermarkSettings version=\"1\">" + std::u16string(markup) +
           u"</WatermarkSettings>\r\n";
}

}  // namespace

TEST_F(EditorTest, CreatesAWatermarkWithEveryAttribute)
{
    Open(&profile, 0);
    CKV_ComboBox* fonts = editor.ComboBox(1048);
    ASSERT_GT(fonts->GetCount(), 1);
    // Picks an entry other than the selected one, so that the font written at the end can only
    // come from the choice made here. This is why at least two fonts are required above.
    const int fontIndex = fonts->GetCurSel() == 0 ? 1 : 0;
    const std::u16string font = fonts->GetLBText(fontIndex);

    Type(1073, QStringLiteral("Logo"));
    // The content is typed by hand instead of through Type, because Return has to fall in the
    // middle and the caret must stay behind "By " for the variable to be inserted there.
    editor.GotoDlgCtrl(1037);
    QTest::keyClicks(Item(1037), QStringLiteral("Line1"));
    QTest::keyClick(Item(1037), Qt::Key_Return);
    QTest::keyClicks(Item(1037), QStringLiteral("By "));
    Choose(1069, 1);  // "Author"
    Choose(1048, fontIndex);
    Choose(1049, 13);  // "36"
    Click(1042);
    AnswerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Hexadecimal 12, 34 and 56 are 18, 52 and 86, the r, g and b expected in the document.
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        static_cast<QDialog*>(dialog)->accept();
    });
    Click(1043);
    Click(1046);
    Click(1023);
    Type(1030, QStringLiteral("70"));
    // The scale box 1033 is disabled until this is checked, so the click has to come before the
    // typing. It also clears the size box, yet the size 36 chosen earlier is still written.
    Click(1032);
    Type(1033, QStringLiteral("30"));
    Click(1054);
    // Pressing with -1 is the up arrow. One press takes the first page from 1 to 2, and the three
    // on 1059 take the last page from 1 to 4.
    editor.UpDown(1056)->Press(-1);
    editor.UpDown(1059)->Press(-1);
    editor.UpDown(1059)->Press(-1);
    editor.UpDown(1059)->Press(-1);
    // Switching to the page list does not discard the from-to values: the document carries pages
    // "1-3,5" together with from 2 and to 4.
    Click(1074);
    Type(1075, QStringLiteral("1-3,5"));
    Choose(1060, 2);  // "Odd pages only"
    Type(1019, QStringLiteral("1.5"));
    // Each press adds 0.1 to a distance of 0.00, giving the horizontal value 0.3.
    for (int i = 0; i < 3; ++i) {
        editor.UpDown(1022)->Press(-1);
    }
    Choose(1018, 2);  // Centimeters
    EXPECT_EQ(editor.ComboBox(1017)->GetCurSel(), 2);
    // The location number is three times the horizontal index plus the vertical one. Bottom is 2
    // and Left is 0, so 0 * 3 + 2 gives type 2.
    Choose(1015, 2);  // Bottom
    Choose(1016, 0);  // Left

    PressOk();
    // Rotation is written as an unsigned 32-bit number: -45 becomes 4294967296 - 45 = 4294967251.
    // The line break in the content is stored as character references whose ampersands are escaped
    // once more.
    const std::u16string expected = ProfileWith(
        u"<TextMarkup name=\"Logo\">Line1&amp;#x0D;&amp;#x0A;By $AUTHOR$"
        u"<Font underline=\"1\" size=\"36\" name=\"" + font + u"\"/>\r\n"
        u"<Color r=\"18\" g=\"52\" b=\"86\"/>\r\n"
        u"<TextAlign value=\"2\"/>\r\n"
        u"<Rotation value=\"4294967251\"/>\r\n"
        u"<Opacity value=\"70\"/>\r\n"
        u"<Scale value=\"30\"/>\r\n"
        u"<PageRange type=\"2\" pages=\"1-3,5\" subtype=\"2\" from=\"2\" to=\"4\"/>\r\n"
        u"<Location type=\"2\" unit=\"2\" horizvalue=\"0.3\" vertvalue=\"1.5\"/>\r\n"
        u"</TextMarkup>\r\n");
    EXPECT_EQ(Narrow(Wide(profile.GetDocumentText())), Narrow(expected));
    EXPECT_EQ(profile.GetCount(), 1);
}

TEST_F(EditorTest, ANewWatermarkShowsAndWritesTheDefaults)
{
    Open(&profile, 0);
    EXPECT_EQ(Text(1049), u"24");
    EXPECT_EQ(Text(1030), u"100%");
    EXPECT_EQ(editor.Trackbar(1029)->GetPos(), 100);
    EXPECT_EQ(Text(1027), u"0º");
    EXPECT_TRUE(editor.IsDlgButtonChecked(1024));
    // The box shows 50% while relative scaling is off, but the value written below is 0: the box
    // counts only when 1032 is checked.
    EXPECT_EQ(Text(1033), u"50%");
    EXPECT_FALSE(editor.IsDlgItemEnabled(1033));
    EXPECT_FALSE(editor.IsDlgItemEnabled(1034));
    EXPECT_EQ(Text(1019), u"0.00");
    EXPECT_EQ(Text(1020), u"0.00");
    EXPECT_EQ(Text(1017), u"Inches");
    EXPECT_EQ(Text(1015), u"Center");
    EXPECT_EQ(Text(1016), u"Center");
    EXPECT_TRUE(editor.IsDlgButtonChecked(1053));
    EXPECT_FALSE(editor.IsDlgItemEnabled(1075));
    EXPECT_FALSE(editor.IsDlgItemEnabled(1055));
    EXPECT_EQ(Text(1055), u"1");
    EXPECT_EQ(Text(1058), u"1");
    EXPECT_EQ(Text(1060), u"All pages in range");
    EXPECT_EQ(Text(1069), u"---Select dynamic variable---");
    // The font: the face fontconfig gives for sans-serif.
    const std::u16string face = KV_FromQString(KV_MatchFontFamily(QStringLiteral("sans-serif")));
    EXPECT_EQ(Text(1048), face);

    Type(1073, QStringLiteral("W"));
    Type(1037, QStringLiteral("Hi"));
    PressOk();
    // With all pages chosen, no pages attribute is written at all. Location type 4 is Center and
    // Center, 1 * 3 + 1.
    EXPECT_EQ(Narrow(Wide(profile.GetDocumentText())),
              Narrow(ProfileWith(u"<TextMarkup name=\"W\">Hi<Font underline=\"0\" size=\"24\" name=\"" + face +
                                 u"\"/>\r\n<Color r=\"0\" g=\"0\" b=\"0\"/>\r\n<TextAlign value=\"0\"/>\r\n"
                                 u"<Rotation value=\"0\"/>\r\n<Opacity value=\"100\"/>\r\n<Scale value=\"0\"/>\r\n"
                                 u"<PageRange type=\"0\" subtype=\"0\" from=\"1\" to=\"1\"/>\r\n"
                                 u"<Location type=\"4\" unit=\"0\" horizvalue=\"0\" vertvalue=\"0\"/>\r\n"
                                 u"</TextMarkup>\r\n")));
}

TEST_F(EditorTest, OkRefusesWithEachMessageAndKeepsTheDialogOpen)
{
    // The owner's tree: profile P with watermark "Logo", the watermark selected.
    TestDialog owner;
    owner.Create();
    CKV_TreeCtrl* tree = owner.TreeCtrl(ID_TREE);
    KV_HTREEITEM p = tree->InsertItem(u"P", 0, 0);
    tree->SelectItem(tree->InsertItem(u"Logo", 0, 0, p));
    // The name check compares against the watermarks in this tree, not against the profile
    // document, which is still empty here.
    editor.SetOwnerTree(tree);
    Open(&profile, 0);
    const std::u16string before = Wide(profile.GetDocumentText());

    struct Step {
        const char* name;
        const char* text;
        int pageRadio;
        const char* pages;
        const char16_t* message;
        int focus;  // 0: unchanged
    };
    // "logo" against the tree's "Logo" shows that the comparison ignores case. Each later row
    // makes the earlier fields valid, so that its own field is the one refused. A page list fails
    // both when it is incomplete and when it is empty.
    const Step steps[] = {
        {"logo", "x", 1053, "", u"The watermark name is already existing. ", 0},
        {"", "x", 1053, "", u"Watermark name cannot be empty.", 1073},
        {"W", "", 1053, "", u"Watermark content cannot be empty.", 1037},
        {"W", "x", 1074, "1-", u"The page range is invalid.", 1075},
        {"W", "x", 1074, "", u"The page range is invalid.", 1075},
    };
    // All rows run in one dialog, so each also shows that the refusal before it left the dialog
    // usable.
    for (const Step& s : steps) {
        Type(1073, QString::fromUtf8(s.name));
        Type(1037, QString::fromUtf8(s.text));
        Click(s.pageRadio);
        // The list box accepts typing only while its radio button is chosen.
        if (s.pageRadio == 1074) {
            Type(1075, QString::fromUtf8(s.pages));
        }
        EXPECT_EQ(PressOkReadingMessage().toStdU16String(), s.message) << s.name << "/" << s.text;
        EXPECT_TRUE(editor.isVisible());
        if (s.focus != 0) {
            EXPECT_EQ(QApplication::focusWidget(), Item(s.focus)) << s.name << "/" << s.text;
        }
        // An empty list has nothing to select, so the selection is checked for "1-" alone, where
        // it runs from 0 to 2.
        if (s.focus == 1075 && *s.pages) {
            int start = 0, end = 0;
            editor.Edit(1075)->GetSel(start, end);
            EXPECT_EQ(start, 0);
            EXPECT_EQ(end, static_cast<int>(std::strlen(s.pages)));  // all of the list selected
        }
        EXPECT_EQ(Wide(profile.GetDocumentText()), before);
    }
    // With the from-to radio the incomplete list is not looked at.
    Type(1075, QStringLiteral("1-"));
    // The last step left the list radio chosen, which is what let the box take "1-" just above.
    // The text stays there while the choice moves away from it.
    Click(1054);
    // Enter in the name box takes the name as leaving the box would.
    Type(1073, QStringLiteral("Second"), false);
    QTest::keyClick(Item(1073), Qt::Key_Return);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(editor.result(), IDOK);
    EXPECT_EQ(profile.GetCount(), 1);
    EXPECT_EQ(Wide(profile.GetName()), u"Second");
}

TEST_F(EditorTest, EditsTheCurrentWatermarkInPlaceAndCancelChangesNothing)
{
    profile.SetName(u"Old");
    profile.SetText(u"A\r\nB");
    profile.SetFontName(u"NoSuchFace");
    // The half point is there to be lost: the box shows whole sizes, so 10.5 appears as 10 and OK
    // then writes 10.
    profile.SetFontSize(10.5f);
    profile.SetRotation(33);
    profile.SetScale(0);
    profile.SetLocationType(7);
    profile.SetUnit(KV_UNIT_POINTS);
    // The horizontal distance comes first. It appears in box 1020, and the vertical one in 1019.
    profile.SetDistances(12.5f, -3.25f);
    profile.SetPageRangeType(1);
    profile.SetPageFromTo(3, 9);
    ASSERT_TRUE(profile.AppendCurrent());
    // Taken after the append, so it is the stored state that a cancelled edit has to leave
    // untouched.
    const std::u16string stored = Wide(profile.GetDocumentText());

    {
        // A separate dialog in its own scope, gone before the fixture's editor opens the same
        // profile. It is never shown, so OnCancel is called directly.
        Editor cancelled;
        cancelled.SetMarkup(&profile, 1);
        cancelled.Create();
        cancelled.SetDlgItemText(1037, u"changed");
        cancelled.OnCancel();
        EXPECT_EQ(cancelled.result(), IDCANCEL);
        EXPECT_EQ(Wide(profile.GetDocumentText()), stored);
    }

    Open(&profile, 1);
    EXPECT_EQ(Text(1073), u"Old");
    EXPECT_EQ(Text(1037), u"A\r\nB");
    EXPECT_EQ(Text(1049), u"10");
    EXPECT_EQ(Text(1027), u"33º");
    // 33 matches none of the fixed angles -45, 0 and 45, so the Custom radio is the one checked.
    EXPECT_TRUE(editor.IsDlgButtonChecked(1026));
    EXPECT_EQ(Text(1033), u"50%");
    EXPECT_FALSE(editor.IsDlgItemEnabled(1033));
    EXPECT_EQ(Text(1017), u"Points");
    EXPECT_EQ(Text(1018), u"Points");
    EXPECT_EQ(Text(1020), u"12.50");
    EXPECT_EQ(Text(1019), u"-3.25");
    EXPECT_EQ(Text(1015), u"Center");  // 7 % 3
    EXPECT_EQ(Text(1016), u"Right");   // 7 / 3
    EXPECT_TRUE(editor.IsDlgButtonChecked(1054));
    EXPECT_TRUE(editor.IsDlgItemEnabled(1055));
    EXPECT_EQ(Text(1055), u"3");
    EXPECT_EQ(Text(1058), u"9");

    Type(1037, QStringLiteral("C"));
    PressOk();
    EXPECT_EQ(profile.GetCount(), 1);
    // Makes the stored watermark current again, so that the getters below report what was written.
    profile.SetCurrent(0);
    EXPECT_EQ(Wide(profile.GetText()), u"C");
    EXPECT_EQ(profile.GetFontSize(), 10.0f);  // the size box showed 10
    EXPECT_EQ(profile.GetScale(), 0);
    EXPECT_EQ(profile.GetRotation(), 33);
    // A face that is not installed survives the edit as long as the user does not choose another.
    EXPECT_EQ(Wide(profile.GetFontName()), u"NoSuchFace");
}

TEST_F(EditorTest, SpinsTrackbarAndRadiosFeedEachOther)
{
    Open(&profile, 0);
    // Rotation: the spin's up arrow at 45 gives 46 and the Custom radio.
    Click(1025);
    EXPECT_EQ(Text(1027), u"45º");
    EXPECT_TRUE(editor.IsDlgButtonChecked(1025));
    editor.UpDown(1028)->Press(-1);
    EXPECT_EQ(Text(1027), u"46º");
    EXPECT_TRUE(editor.IsDlgButtonChecked(1026));
    EXPECT_FALSE(editor.IsDlgButtonChecked(1025));
    Click(1023);
    EXPECT_EQ(Text(1027), u"-45º");
    EXPECT_TRUE(editor.IsDlgButtonChecked(1023));
    EXPECT_FALSE(editor.IsDlgButtonChecked(1026));
    // The focus stays in the box, so the change to Custom is shown to follow the typing itself;
    // the degree sign comes only when the box is left.
    Type(1027, QStringLiteral("-7"), false);
    EXPECT_TRUE(editor.IsDlgButtonChecked(1026));
    editor.GotoDlgCtrl(1073);
    EXPECT_EQ(Text(1027), u"-7º");  // rewritten with the degree sign on leaving

    // Opacity: typing 150 gives 100 and the trackbar's end at once; leaving rewrites it.
    Type(1030, QStringLiteral("150"), false);
    EXPECT_EQ(editor.Trackbar(1029)->GetPos(), 100);
    editor.GotoDlgCtrl(1073);
    EXPECT_EQ(Text(1030), u"100%");
    struct Scroll {
        Qt::Key key;
        const char16_t* text;
    };
    // The rows build on each other, starting at 100: a page step takes 20, an arrow key 1. Left at
    // 0 and PageDown at 100 show that both ends hold.
    const Scroll scrolls[] = {
        {Qt::Key_PageUp, u"80%"}, {Qt::Key_Left, u"79%"}, {Qt::Key_Home, u"0%"},
        {Qt::Key_Left, u"0%"},    {Qt::Key_End, u"100%"}, {Qt::Key_PageDown, u"100%"},
    };
    for (const Scroll& s : scrolls) {
        QTest::keyClick(Item(1029), s.key);
        EXPECT_EQ(Text(1030), s.text) << s.key;
        EXPECT_EQ(editor.Trackbar(1029)->GetPos(), KV_ReadInteger(s.text).value());
    }
    editor.UpDown(1031)->Press(-1);
    EXPECT_EQ(Text(1030), u"100%");
    editor.UpDown(1031)->Press(+1);
    EXPECT_EQ(Text(1030), u"99%");
    EXPECT_EQ(editor.Trackbar(1029)->GetPos(), 99);

    // Scale: 0 becomes 1, rewritten on leaving; the spin stops at 1 and 100.
    Click(1032);
    EXPECT_TRUE(editor.IsDlgItemEnabled(1033));
    // Relative scaling replaces a fixed size, so no size stays selected.
    EXPECT_EQ(editor.ComboBox(1049)->GetCurSel(), -1);
    Type(1033, QStringLiteral("0"));
    EXPECT_EQ(Text(1033), u"1%");
    editor.UpDown(1034)->Press(+1);
    EXPECT_EQ(Text(1033), u"1%");
    editor.UpDown(1034)->Press(-1);
    EXPECT_EQ(Text(1033), u"2%");
    // Entering the size box ends scaling relative to the page and shows the last size.
    editor.GotoDlgCtrl(1049);
    EXPECT_FALSE(editor.IsDlgButtonChecked(1032));
    EXPECT_FALSE(editor.IsDlgItemEnabled(1033));
    EXPECT_EQ(Text(1049), u"24");

    // Pages: up at 1 gives 2, down at 1 keeps 1.
    Click(1054);
    editor.UpDown(1056)->Press(-1);
    EXPECT_EQ(Text(1055), u"2");
    editor.UpDown(1059)->Press(+1);
    EXPECT_EQ(Text(1058), u"1");

    // Distances: 1.5 typed, the up arrow makes 1.60.
    Type(1020, QStringLiteral("1.5"));
    editor.UpDown(1022)->Press(-1);
    EXPECT_EQ(Text(1020), u"1.60");
    // From 0.00 the down arrow gives -0.10: unlike pages and scale, a distance may go below zero.
    editor.UpDown(1021)->Press(+1);
    EXPECT_EQ(Text(1019), u"-0.10");
    // A lone minus sign is not a number, so the last valid distance comes back.
    Type(1019, QStringLiteral("-"));
    EXPECT_EQ(Text(1019), u"-0.10");  // an unfinished text is rewritten on leaving
    // The two unit boxes share one unit, so choosing in either moves the other.
    Choose(1017, 5);
    EXPECT_EQ(editor.ComboBox(1018)->GetCurSel(), 5);

    // Alignment: the active button again changes nothing and draws nothing.
    Type(1037, QStringLiteral("x"));
    // The first click makes this button the active one before the count is taken; only the second
    // is a repeat. The text typed above is needed because an empty watermark draws nothing.
    Click(1045);
    const int paints = editor.paints;
    Click(1045);
    EXPECT_EQ(editor.paints, paints);
    Click(1044);
    EXPECT_EQ(editor.paints, paints + 1);
}

TEST_F(EditorTest, VariablesInsertAtTheCaretAndTheTextDrivesThePreview)
{
    Open(&profile, 0);
    EXPECT_EQ(editor.paints, 0);  // nothing to draw without text
    Type(1037, QStringLiteral("ab"), false);
    const int typed = editor.paints;
    // One drawing for each typed character. Clearing the box, which was already empty, added none.
    EXPECT_EQ(typed, 2);
    // Selects the "b", so the variable takes its place instead of being inserted beside it. The
    // caret then stands behind the variable, where the next one goes.
    editor.Edit(1037)->SetSel(1, 2);
    Choose(1069, 2);  // "Current User"
    EXPECT_EQ(Text(1037), u"a$CURRENTUSER$");
    Choose(1069, 2);  // the same item again inserts again
    EXPECT_EQ(Text(1037), u"a$CURRENTUSER$$CURRENTUSER$");
    Choose(1069, 11);  // "---Select dynamic variable---" inserts nothing
    EXPECT_EQ(Text(1037), u"a$CURRENTUSER$$CURRENTUSER$");
    EXPECT_EQ(QApplication::focusWidget(), Item(1037));
    // Emptying the text draws the blank page once; the empty text then draws nothing.
    const int before = editor.paints;
    editor.SetDlgItemText(1037, u"");
    EXPECT_EQ(editor.paints, before + 1);
    // Changes the underline, which would redraw the preview if there were any text.
    Click(1042);
    EXPECT_EQ(editor.paints, before + 1);
}

TEST_F(EditorTest, TypedSizesAndDistancesStayWithinWhatLayoutCanDraw)
{
    Open(&profile, 0);
    Type(1073, QStringLiteral("W"));
    Type(1037, QStringLiteral("x"));
    Type(1049, QStringLiteral("99999"), false);  // the box takes four characters
    EXPECT_EQ(Text(1049), u"9999");
    Type(1019, QStringLiteral("999999999"));
    Type(1020, QStringLiteral("-999999999"));
    editor.GotoDlgCtrl(1027);
    // The text is set directly to the largest signed 32-bit value, 2147483647. One more would
    // overflow, so the up arrow has to leave it alone.
    editor.Edit(1027)->SetWindowText(u"2147483647º");
    editor.UpDown(1028)->Press(-1);  // no wrap-around past the largest rotation
    EXPECT_EQ(Text(1027), u"2147483647º");
    PressOk();
    profile.SetCurrent(0);
    // The box accepts 9999, and the limit of 1638 is applied to the value that is written.
    EXPECT_EQ(profile.GetFontSize(), 1638.0f);
    float horizontal = 0, vertical = 0;
    profile.GetDistances(horizontal, vertical);
    EXPECT_EQ(vertical, 200.0f);  // 14400 points in inches
    // The limit holds in both directions and keeps the sign.
    EXPECT_EQ(horizontal, -200.0f);
    EXPECT_EQ(profile.GetRotation(), 2147483647);
}

TEST_F(EditorTest, StoredValuesBeyondWhatCanBeShownAreBroughtIntoRange)
{
    struct Case {
        float size;
        float distance;
        const char16_t* sizeText;
        float written;
    };
    // Infinite and huge values go to the nearest limit, while NaN, which has no nearest limit,
    // becomes size 1 and distance 0. The last row is in range: its distance passes unchanged and
    // its size only loses the fraction. The unit is points, so the limit appears as 14400 itself.
    const Case cases[] = {
        {1e30f, 1e30f, u"1638", 14400.0f},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), u"1", 0.0f},
        {-5.0f, -std::numeric_limits<float>::infinity(), u"1", -14400.0f},
        {72.9f, 12.25f, u"72", 12.25f},
    };
    for (const Case& c : cases) {
        // Each case has its own document, so a value corrected in one cannot reach the next.
        CKVWatermarkMarkupParse stored(CKVWatermarkMarkupParse::NewProfileDocument());
        stored.SetName(u"W");
        stored.SetText(u"x");
        stored.SetFontName(u"Sans");
        stored.SetFontSize(c.size);
        stored.SetScale(0);  // relative scaling would clear the size box
        stored.SetUnit(KV_UNIT_POINTS);
        stored.SetDistances(c.distance, 0);
        ASSERT_TRUE(stored.AppendCurrent());
        Editor dialog;
        dialog.SetMarkup(&stored, 1);
        dialog.Create();
        EXPECT_EQ(dialog.GetDlgItemText(1049), c.sizeText) << c.size;
        // The dialog is not shown, so OK is called directly. Nothing was typed, which means the
        // correction comes from loading and writing alone.
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), IDOK);
        stored.SetCurrent(0);
        float horizontal = 0, vertical = 0;
        stored.GetDistances(horizontal, vertical);
        EXPECT_EQ(horizontal, c.written) << c.distance;
    }
}

TEST_F(EditorTest, ColourDialogCancelChangesNothing)
{
    Open(&profile, 0);
    const QImage before = Item(1043)->grab().toImage();
    AnswerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // A colour is really picked before the dialog is rejected; without that, the test would
        // pass even if a rejected choice were taken over.
        dialog->setCurrentColor(Qt::red);
        static_cast<QDialog*>(dialog)->reject();
    });
    Click(1043);
    // The picture is compared only once the editor is active again, because widgets can look
    // different in an inactive window.
    WaitActive();
    EXPECT_EQ(Item(1043)->grab().toImage(), before);
    Type(1073, QStringLiteral("W"));
    Type(1037, QStringLiteral("x"));
    PressOk();
    profile.SetCurrent(0);
    EXPECT_EQ(profile.GetColor(), 0u);
}

TEST(StyleBitmaps, HaveTheirSizesAndGrounds)
{
    for (int id = 165; id <= 172; ++id) {
        // The bitmaps come in pairs: the even id is the active look, larger and on a blue ground,
        // the odd one the normal look on white.
        const QImage image = KV_CreateStyleBitmap(id);
        const bool active = id == 166 || id == 168 || id == 170 || id == 172;
        EXPECT_EQ(image.size(), active ? QSize(28, 27) : QSize(24, 24)) << id;
        EXPECT_EQ(image.depth(), 24) << id;
        // Two pixels in from the corner lies the ground; the corner pixel itself is checked
        // separately below, where an active bitmap must differ from its ground.
        const QColor ground = image.pixelColor(2, 2);
        EXPECT_EQ(ground, active ? QColor(0xC1, 0xD2, 0xEE) : QColor(Qt::white)) << id;
        EXPECT_NE(image.pixelColor(0, 0), active ? ground : QColor(Qt::black)) << id;
    }
    // The id just before the first bitmap gives a null image.
    EXPECT_TRUE(KV_CreateStyleBitmap(164).isNull());
}

TEST_F(EditorTest, ScreenshotOfAWatermarkBeingEdited)
{
    profile.SetName(u"Confidential");
    profile.SetText(u"Confidential\r\nDo not copy");
    profile.SetFontName(u"DejaVu Sans");
    profile.SetFontSize(36);
    profile.SetUnderline(1);
    profile.SetRotation(-45);
    profile.SetScale(80);
    profile.SetOpacity(40);
    profile.SetLocationType(4);
    profile.SetUnit(KV_UNIT_CENTIMETERS);
    profile.SetDistances(2.5f, 1.25f);
    profile.SetPageRangeType(2);
    profile.SetPages(u"1-3,5");
    ASSERT_TRUE(profile.AppendCurrent());
    Open(&profile, 1);
    // The boxes show their whole text: the chosen face and the unit are not cut short. Their
    // text inks as many columns as in a box far wider than it.
    for (int id : {1048, 1017, 1018, 1060, 1069}) {
        CKV_ComboBox* combo = editor.ComboBox(id);
        QComboBox wide;
        // The same font, text and height make the two boxes comparable, so only the width can
        // change what is inked.
        wide.setFont(combo->font());
        wide.addItem(combo->currentText());
        wide.resize(400, combo->height());
        const auto [first, last] = TextInk(*combo);
        const auto [wideFirst, wideLast] = TextInk(wide);
        EXPECT_GE(first, 0) << id;
        // The widths of the ink are compared, not its positions, so a different left margin does
        // not matter. Text cut short would span fewer columns than in the wide box.
        EXPECT_EQ(last - first, wideLast - wideFirst) << id << " " << combo->currentText().toStdString();
    }
    // Saving an image does not create missing directories, so the output directory is made first.
    QDir().mkpath(QStringLiteral(KV_TEST_OUTPUT_DIR));
    EXPECT_TRUE(editor.grab().save(QStringLiteral(KV_TEST_OUTPUT_DIR "/editor.png")));
}
