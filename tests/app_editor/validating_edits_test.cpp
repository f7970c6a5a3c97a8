// The validating edits through their real widgets: validator tables, the keystrokes each edit
// takes or refuses, the value getters and the colour button's painting.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "kvcontrols/kv_number_text.h"
#include "support/kv_test_locale.h"
#include "kvcontrols/kv_validating_edits.h"

namespace {

// This is the same character as the º in the expected texts. It is not U+00B0, which the integer
// validator refuses.
constexpr char16_t DEG = KV_DEGREE_SIGN;

enum { ID_FLOAT = 300, ID_INTEGER, ID_UINTEGER, ID_PAGES, ID_SIZE, ID_COLOR };

// The ES_NUMBER style on the unsigned box matters to the keystroke test, since it adds a second,
// digits-only check behind the edit's own filter. The combo box items are two adjacent literals
// because "8\024" in one piece would be read as an octal escape instead of a zero followed by 24.
constexpr KV_ControlTemplate kControls[] = {
    {ID_FLOAT, KV_ControlClass::Edit, ES_AUTOHSCROLL, u"", 5, 5, 60, 12},
    {ID_INTEGER, KV_ControlClass::Edit, ES_AUTOHSCROLL, u"", 5, 20, 60, 12},
    {ID_UINTEGER, KV_ControlClass::Edit, ES_NUMBER | ES_AUTOHSCROLL, u"", 5, 35, 60, 12},
    {ID_PAGES, KV_ControlClass::Edit, ES_AUTOHSCROLL, u"", 5, 50, 60, 12},
    {ID_SIZE, KV_ControlClass::ComboBox, CBS_DROPDOWN, u"8\0" u"24\0", 70, 5, 30, 60},
    {ID_COLOR, KV_ControlClass::Button, BS_PUSHBUTTON | BS_FLAT, u"", 70, 30, 14, 14},
    {IDOK, KV_ControlClass::Button, BS_DEFPUSHBUTTON, u"OK", 110, 70, 50, 14},
};

constexpr KV_DialogTemplate kDialog = {
    901, u"Validating edits", u"Tahoma", 9, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 170, 90,
    nullptr, kControls,
};

// Hosts one of each validating control, so that the tests go through real widgets: the edit
// objects supply filter and getters, while the texts are set and read through the dialog's
// controls.
class EditsDialog : public CKV_Dialog {
public:
    EditsDialog() : CKV_Dialog(kDialog) {}
    // Binds each member to the control made from the template. Every id has to name an entry of
    // kControls with the matching class: ID_SIZE a combo box, ID_COLOR a button, the others plain
    // edits.
    bool OnInitDialog() override
    {
        floatEdit.SubclassDlgItem(ID_FLOAT, *this);
        integerEdit.SubclassDlgItem(ID_INTEGER, *this);
        uintegerEdit.SubclassDlgItem(ID_UINTEGER, *this);
        pagesEdit.SubclassDlgItem(ID_PAGES, *this);
        sizeBox.SubclassDlgItem(ID_SIZE, *this);
        colorButton.SubclassDlgItem(ID_COLOR, *this);
        return true;
    }
    CFloatEdit floatEdit;
    CIntegerEdit integerEdit;
    CUIntegerEdit uintegerEdit;
    CPageNoInputEdit pagesEdit;
    CFontSizeComboBox sizeBox;
    CColorButton colorButton;
};

// Sends the key press straight to the widget, without regard to focus or keyboard layout, so
// characters such as the degree sign can be tried too. It is handled before the call returns. Code
// 8 is sent as the backspace key; every other character has an unknown key code and is
// recognisable by its text alone.
void TypeChar(QWidget* widget, char16_t ch)
{
    QKeyEvent press(QEvent::KeyPress, ch == 8 ? Qt::Key_Backspace : Qt::Key_unknown, Qt::NoModifier,
                    QString(QChar(ch)));
    QApplication::sendEvent(widget, &press);
}

// GoogleTest builds a new fixture for each test, so no text, selection or colour carries over from
// one test to the next.
class ValidatingEdits : public testing::Test {
protected:
    void SetUp() override
    {
        dialog.Create();
        dialog.show();
        // Showing a window is asynchronous, so the keystrokes and painting wait until it is really
        // on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    EditsDialog dialog;
};

}  // namespace

TEST(Validators, ClassifyTexts)
{
    // The validators answer in three steps: -1 for a text that breaks the pattern, 0 for one that
    // is still unfinished, 1 for a finished one. Unfinished depends on the edit: 12 is complete as
    // a float, while -45 and 100 stay at 0 until their degree or percent sign follows. The empty
    // text gives -1 in all four.
    struct Case {
        int (*validate)(std::u16string_view);
        std::u16string text;
        int expected;
    };
    // In page lists a star is accepted only as the end of a range, as in 2-*, and only a comma may
    // follow it. A trailing comma counts as finished, a trailing minus does not, and spaces are
    // refused. Numbers have no length limit here, as the twelve-digit row shows.
    const Case cases[] = {
        // Float: a lone minus or a trailing point is unfinished; digits last finish the text.
        {CFloatEdit::ValidateText, u"", -1},      {CFloatEdit::ValidateText, u"-", 0},
        {CFloatEdit::ValidateText, u"1.", 0},     {CFloatEdit::ValidateText, u".", 0},
        {CFloatEdit::ValidateText, u"-.", 0},     {CFloatEdit::ValidateText, u".5", 1},
        {CFloatEdit::ValidateText, u"-0.25", 1},  {CFloatEdit::ValidateText, u"12", 1},
        {CFloatEdit::ValidateText, u"1.2.3", -1}, {CFloatEdit::ValidateText, u"--1", -1},
        {CFloatEdit::ValidateText, u"1-", -1},    {CFloatEdit::ValidateText, u"1 ", -1},
        {CFloatEdit::ValidateText, u"1e5", -1},   {CFloatEdit::ValidateText, u"1,5", -1},
        // Integer: the degree sign only last, after a minus or a digit.
        {CIntegerEdit::ValidateText, u"", -1},         {CIntegerEdit::ValidateText, u"-45", 0},
        {CIntegerEdit::ValidateText, u"-", 0},         {CIntegerEdit::ValidateText, u"-45º", 1},
        {CIntegerEdit::ValidateText, u"-º", 1},        {CIntegerEdit::ValidateText, u"º", -1},
        {CIntegerEdit::ValidateText, u"45º5", -1},     {CIntegerEdit::ValidateText, u"4-5", -1},
        {CIntegerEdit::ValidateText, u"45\u00B0", -1}, {CIntegerEdit::ValidateText, u"45%", -1},
        // Unsigned: the percent sign only last, after a digit.
        {CUIntegerEdit::ValidateText, u"100", 0},  {CUIntegerEdit::ValidateText, u"100%", 1},
        {CUIntegerEdit::ValidateText, u"%", -1},   {CUIntegerEdit::ValidateText, u"1%0", -1},
        {CUIntegerEdit::ValidateText, u"-1", -1},  {CUIntegerEdit::ValidateText, u"", -1},
        {CUIntegerEdit::ValidateText, u"5%%", -1}, {CUIntegerEdit::ValidateText, u"5º", -1},
        // Page lists.
        {CPageNoInputEdit::ValidateText, u"1,3-5,7-*", 1}, {CPageNoInputEdit::ValidateText, u"1,", 1},
        {CPageNoInputEdit::ValidateText, u"1-", 0},        {CPageNoInputEdit::ValidateText, u"2-*", 1},
        {CPageNoInputEdit::ValidateText, u"2-*,", 1},      {CPageNoInputEdit::ValidateText, u"123456789012", 1},
        {CPageNoInputEdit::ValidateText, u",1", -1},       {CPageNoInputEdit::ValidateText, u"1,,2", -1},
        {CPageNoInputEdit::ValidateText, u"1-2-3", -1},    {CPageNoInputEdit::ValidateText, u"1-*5", -1},
        {CPageNoInputEdit::ValidateText, u"*", -1},        {CPageNoInputEdit::ValidateText, u"1, 2", -1},
        {CPageNoInputEdit::ValidateText, u"", -1},         {CPageNoInputEdit::ValidateText, u"1*", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.validate(c.text), c.expected) << QString::fromStdU16String(c.text).toStdString();
    }
}

TEST_F(ValidatingEdits, KeystrokesArePassedSwallowedOrBeeped)
{
    // SWALLOWED and BEEPED both leave the text as it was. A swallowed key is a permitted character
    // that would make the text invalid at that place, and it must stay silent; a beeped key is one
    // that the box does not accept at all.
    enum Outcome { TAKEN, SWALLOWED, BEEPED };
    // Equal selStart and selEnd place the caret; different ones select a range that the key
    // replaces or deletes.
    struct Case {
        int id;
        std::u16string before;
        int selStart, selEnd;
        char16_t ch;
        Outcome outcome;
        std::u16string after;
    };
    // The position decides, not just the character. In 45º a 5 typed at position 2 gives 455º,
    // which is valid, but at position 3 it would give 45º5, which the validator rates -1. Likewise
    // a percent sign before 10 is swallowed by the validator, whereas after 10 it is valid and
    // gets as far as the digits-only rule. Backspace is validated in the float box, so the last
    // character cannot go, but not in the integer box.
    const Case cases[] = {
        {ID_FLOAT, u"1", 1, 1, u'.', TAKEN, u"1."},
        {ID_FLOAT, u"1.5", 3, 3, u'.', SWALLOWED, u"1.5"},  // a second point
        {ID_FLOAT, u"12", 0, 0, u'-', TAKEN, u"-12"},
        {ID_FLOAT, u"12", 1, 1, u'-', SWALLOWED, u"12"},
        {ID_FLOAT, u"12", 0, 2, 8, SWALLOWED, u"12"},       // backspace to the empty text
        {ID_FLOAT, u"12", 2, 2, 8, TAKEN, u"1"},
        {ID_FLOAT, u"12", 0, 2, u'7', TAKEN, u"7"},         // replaces the selection
        {ID_FLOAT, u"12", 2, 2, u'a', BEEPED, u"12"},
        {ID_FLOAT, u"12", 2, 2, DEG, BEEPED, u"12"},
        {ID_INTEGER, u"45", 2, 2, u'-', SWALLOWED, u"45"},
        {ID_INTEGER, u"", 0, 0, u'-', TAKEN, u"-"},
        {ID_INTEGER, u"45º", 2, 2, u'5', TAKEN, u"455º"},
        {ID_INTEGER, u"45º", 3, 3, u'5', SWALLOWED, u"45º"},
        {ID_INTEGER, u"45º", 3, 3, DEG, BEEPED, u"45º"},      // the degree sign cannot be typed
        {ID_INTEGER, u"5", 0, 1, 8, TAKEN, u""},               // backspace unchecked
        {ID_INTEGER, u"5", 1, 1, u'.', BEEPED, u"5"},
        // The opacity and scale boxes are digits-only as well: '%' passes the filter and is
        // then refused by that rule, with its beep.
        {ID_UINTEGER, u"10", 2, 2, u'%', BEEPED, u"10"},
        {ID_UINTEGER, u"10%", 3, 3, u'0', SWALLOWED, u"10%"},
        {ID_UINTEGER, u"10", 0, 0, u'%', SWALLOWED, u"10"},
        {ID_UINTEGER, u"10", 2, 2, u'-', BEEPED, u"10"},
        {ID_PAGES, u"1", 1, 1, u'-', TAKEN, u"1-"},
        {ID_PAGES, u"1-", 2, 2, u'*', TAKEN, u"1-*"},
        {ID_PAGES, u"1-*", 3, 3, u'5', SWALLOWED, u"1-*"},
        {ID_PAGES, u"1,", 2, 2, u',', SWALLOWED, u"1,"},
        {ID_PAGES, u"1", 1, 1, u' ', BEEPED, u"1"},
        {ID_PAGES, u"1,2", 2, 3, 8, TAKEN, u"1,"},
    };
    for (const Case& c : cases) {
        CKV_EditCtrl* edit = dialog.Edit(c.id);
        // Setting the text directly avoids the keystroke filter, which is how 45º and 10% get into
        // boxes where those signs cannot be typed.
        edit->SetWindowText(c.before);
        edit->SetSel(c.selStart, c.selEnd);
        // The beep counter keeps running across cases, so only the difference counts.
        const int beeps = KV_MessageBeepCount();
        TypeChar(edit->Widget(), c.ch);
        const std::string label = QString::fromStdU16String(c.before + u" + " + c.ch).toStdString();
        EXPECT_EQ(edit->GetWindowText(), c.after) << c.id << " " << label;
        EXPECT_EQ(KV_MessageBeepCount() - beeps, c.outcome == BEEPED ? 1 : 0) << c.id << " " << label;
    }
}

TEST_F(ValidatingEdits, CopyAndPasteShortcutsBeepAndChangeNothing)
{
    // The text 12 consists of digits that all four boxes accept, so a refusal must come from the
    // shortcut and not from the pasted content.
    QApplication::clipboard()->setText(QStringLiteral("12"));
    for (int id : {ID_FLOAT, ID_INTEGER, ID_UINTEGER, ID_PAGES}) {
        CKV_EditCtrl* edit = dialog.Edit(id);
        edit->SetWindowText(u"3");
        // With everything selected, a paste that got through would replace the 3 and show up in
        // the text.
        edit->SetSel(0, -1);
        const int beeps = KV_MessageBeepCount();
        QTest::keyClick(edit->Widget(), Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(edit->Widget(), Qt::Key_C, Qt::ControlModifier);
        QTest::keyClicks(edit->Widget(), QStringLiteral("x"));
        EXPECT_EQ(edit->GetWindowText(), u"3") << id;
        // One beep each for paste, copy and the letter x.
        EXPECT_EQ(KV_MessageBeepCount() - beeps, 3) << id;
    }
}

TEST_F(ValidatingEdits, FontSizeBoxTakesDigitsAndPercentOnly)
{
    // The combo box filters keys in its inner edit, so the typing has to go there and not to the
    // box itself.
    CKV_EditCtrl* part = dialog.sizeBox.GetComboBox()->EditPart();
    ASSERT_NE(part, nullptr);
    part->SetWindowText(u"");
    const int beeps = KV_MessageBeepCount();
    QTest::keyClicks(part->Widget(), QStringLiteral("1a2.%"));
    EXPECT_EQ(part->GetWindowText(), u"12%");
    // The letter a and the point are refused with a beep each; 1, 2 and the percent sign pass
    // without one.
    EXPECT_EQ(KV_MessageBeepCount() - beeps, 2);
    // The percent sign finishes the text, as in the unsigned edit, and is left out of the value.
    EXPECT_EQ(dialog.sizeBox.GetEditPart().IsValid(), 1);
    EXPECT_EQ(dialog.sizeBox.GetEditPart().GetValue(), 12);
}

TEST_F(ValidatingEdits, GettersReadTheTexts)
{
    // An unfinished or empty text reads as zero: 1. gives 0 and not 1, although a number could be
    // read from its start.
    struct FloatCase {
        std::u16string text;
        float expected;
    };
    // Positive values to the nearest hundredth (halves up), negative ones cut toward zero.
    const FloatCase floats[] = {
        {u"1.236", 1.24f}, {u"1.234", 1.23f},  {u"-1.236", -1.23f}, {u"-1.234", -1.23f},
        {u"1.5", 1.5f},    {u".5", 0.5f},      {u"0.125", 0.13f},   {u"7", 7.0f},
        {u"1.", 0.0f},     {u"-", 0.0f},       {u"", 0.0f},         {u"-0.005", 0.0f},
    };
    for (const FloatCase& c : floats) {
        dialog.Edit(ID_FLOAT)->SetWindowText(c.text);
        // The tolerance absorbs binary rounding but is far below a hundredth, so a value rounded
        // the wrong way still fails.
        EXPECT_NEAR(dialog.floatEdit.GetValue(), c.expected, 1e-5f)
            << QString::fromStdU16String(c.text).toStdString();
    }
    struct IntCase {
        CValidatingEdit* edit;
        int id;
        std::u16string text;
        int32_t expected;
    };
    // Unlike the float getter, these read a number whose closing sign is missing: -45 and 100
    // count in full. Values beyond 32 bits stop at INT32_MAX or INT32_MIN instead of wrapping, and
    // the misplaced sign in 1%0 makes the whole text zero, not 1.
    const IntCase ints[] = {
        {&dialog.integerEdit, ID_INTEGER, u"-45º", -45},  {&dialog.integerEdit, ID_INTEGER, u"-45", -45},
        {&dialog.integerEdit, ID_INTEGER, u"-", 0},       {&dialog.integerEdit, ID_INTEGER, u"º", 0},
        {&dialog.integerEdit, ID_INTEGER, u"99999999999", INT32_MAX},
        {&dialog.integerEdit, ID_INTEGER, u"-99999999999º", INT32_MIN},
        {&dialog.uintegerEdit, ID_UINTEGER, u"100%", 100}, {&dialog.uintegerEdit, ID_UINTEGER, u"100", 100},
        {&dialog.uintegerEdit, ID_UINTEGER, u"%", 0},      {&dialog.uintegerEdit, ID_UINTEGER, u"1%0", 0},
    };
    for (const IntCase& c : ints) {
        dialog.Edit(c.id)->SetWindowText(c.text);
        const int32_t value = c.id == ID_INTEGER ? dialog.integerEdit.GetValue() : dialog.uintegerEdit.GetValue();
        EXPECT_EQ(value, c.expected) << QString::fromStdU16String(c.text).toStdString();
    }

    dialog.floatEdit.SetValue(1.6f);
    EXPECT_EQ(dialog.Edit(ID_FLOAT)->GetWindowText(), u"1.60");
    // The third argument is put behind the number, so the degree and percent signs appear here
    // although typing them is refused.
    SetNumberText(*dialog.Edit(ID_INTEGER), -45, DEG);
    EXPECT_EQ(dialog.Edit(ID_INTEGER)->GetWindowText(), u"-45º");
    SetNumberText(*dialog.Edit(ID_UINTEGER), 100, u'%');
    EXPECT_EQ(dialog.Edit(ID_UINTEGER)->GetWindowText(), u"100%");
}

TEST(NumberText, MatchesTheCLibraryInTheCLocaleWhateverTheLocale)
{
    // Several values lie near a rounding border. As floats, -1.005f and 2.675f are slightly nearer
    // zero than written, so they print as -1.00 and 2.67; 0.125f is an exact tie, and -0.004f
    // rounds to zero but keeps its minus sign.
    const float values[] = {0.0f, 1.6f, -1.005f, 2.675f, 1e7f, 123.455f, -0.004f, 0.125f, 3.999f};
    // The C library's "%.2f" in the C locale is the oracle; the texts must not change when the
    // program runs under a locale with a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    // Both references must be filled before the comma locale starts, because snprintf and strtof
    // follow the current locale too.
    std::string expected[std::size(values)];
    float parsed[std::size(values)];
    for (size_t i = 0; i < std::size(values); ++i) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(values[i]));
        expected[i] = buffer;
        parsed[i] = std::strtof(buffer, nullptr);
    }
    {
        // The object lives for this block only, so just the conversions under test run with the
        // decimal comma.
        CKV_TestCommaLocale comma;
        for (size_t i = 0; i < std::size(values); ++i) {
            EXPECT_EQ(QString::fromStdU16String(KV_Fixed2Text(values[i])).toStdString(), expected[i]);
            const std::optional<float> read = KV_ReadFloat(QString::fromStdString(expected[i]).toStdU16String());
            ASSERT_TRUE(read.has_value());
            // This comparison allows four units in the last place, so the reader need not round
            // exactly as strtof does.
            EXPECT_FLOAT_EQ(*read, parsed[i]) << comma.Active();
        }
    }
    // The smallest int is written as a subtraction because 2147483648 does not fit an int. It has
    // no positive counterpart in that type, which makes it the hard case for conversion to text.
    EXPECT_EQ(KV_IntegerText(-2147483647 - 1), u"-2147483648");
    EXPECT_FALSE(KV_ReadFloat(u"-.").has_value());
    // A one with sixty zeros is past the largest float, about 3.4e38; it reads as infinity, not as
    // a missing value.
    EXPECT_TRUE(std::isinf(*KV_ReadFloat(u"1" + std::u16string(60, u'0'))));
    // Reading skips leading blanks and stops at the first character that is no digit; without a
    // number at the start there is no value.
    EXPECT_EQ(KV_ReadInteger(u" -12x"), -12);
    EXPECT_FALSE(KV_ReadInteger(u"x12").has_value());
}

TEST_F(ValidatingEdits, ColourButtonPaintsItsColourInsideAFrame)
{
    CKV_PushButton* button = dialog.colorButton.GetButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->IsOwnerDrawn());
    // Grabbing renders the button afresh each time, so the second image shows the new colour
    // without waiting for a paint event.
    auto grab = [button] { return button->grab().toImage(); };
    // Taken before a colour is set, this shows that the button starts out black.
    const QImage black = grab();
    const QPoint centre(button->width() / 2, button->height() / 2);
    EXPECT_EQ(black.pixelColor(centre), QColor(0, 0, 0));
    EXPECT_EQ(black.pixelColor(0, 0), QColor(0, 0, 0));  // the frame

    // The colour holds blue in the high byte and red in the low one: 0xF08020 is red 0x20, green
    // 0x80, blue 0xF0.
    dialog.colorButton.SetColor(0xF08020);  // drawn at the next painting
    const QImage blue = grab();
    EXPECT_EQ(blue.pixelColor(centre), QColor(0x20, 0x80, 0xF0));
    EXPECT_NE(blue.pixelColor(2, 2), QColor(0x20, 0x80, 0xF0)) << "the gap inside the frame";

    int clicks = 0;
    // Owner drawing must not cost the button its click, which still has to reach the dialog as
    // BN_CLICKED under its id.
    dialog.OnNotify(ID_COLOR, BN_CLICKED, [&clicks](KV_NotifyArgs&) { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}
