/*
 * Filters typed characters by building the text a keystroke would give and running the class's
 * validator on it. CValidatingEdit installs FilterChar on the bound edit; derived classes supply
 * the character set and a small state machine as validator, which IsValid also applies to the
 * current text. The getters read the number only after consulting that validator.
 * CFontSizeComboBox reuses the filter for its edit part, while CColorButton paints through the
 * dialog's WM_DRAWITEM notification.
 */
#include "kvcontrols/kv_validating_edits.h"

#include <cmath>

#include <QPainter>

#include "kvcontrols/kv_number_text.h"

namespace {

constexpr char16_t BACKSPACE = 8;

bool IsDigit(char16_t ch)
{
    return ch >= u'0' && ch <= u'9';
}

// The shared shape of the integer validators: a first character, digits, then one suffix.
int ValidateSuffixedNumber(std::u16string_view text, bool allowMinus, char16_t suffix)
{
    // The result follows the last character: "-" and "12" give 0, "12%" gives 1 when '%' is the
    // suffix, and "12%3" gives -1 because nothing may follow the suffix. The minus leads to
    // NUMBER, so a second one is refused.
    enum { START, NUMBER, SUFFIX } state = START;
    int result = -1;
    for (char16_t ch : text) {
        if (state == START && (IsDigit(ch) || (allowMinus && ch == u'-'))) {
            state = NUMBER;
            result = 0;
        } else if (state == NUMBER && IsDigit(ch)) {
            result = 0;
        } else if (state == NUMBER && ch == suffix) {
            state = SUFFIX;
            result = 1;
        } else {
            return -1;
        }
    }
    return result;
}

}  // namespace

void SimulateTypedText(const CKV_EditCtrl& edit, char16_t ch, std::u16string& text)
{
    int start = 0, end = 0;
    edit.GetSel(start, end);
    text = edit.GetWindowText();
    const int length = static_cast<int>(text.size());
    start = std::clamp(start, 0, length);
    // A negative end stands for the end of the text. The lower bound start keeps the erased length
    // from going negative.
    end = std::clamp(end < 0 ? length : end, start, length);
    text.erase(start, end - start);
    if (ch != BACKSPACE) {
        text.insert(text.begin() + start, ch);
    }
}

void SetNumberText(CKV_EditCtrl& edit, int32_t value, char16_t suffix)
{
    // This does not pass the keystroke filter, so it can write a suffix that the user cannot type.
    edit.SetWindowText(KV_IntegerText(value, suffix));
}

// ---- the family's binding and filter

void CValidatingEdit::SubclassDlgItem(int id, CKV_Dialog& dialog)
{
    Attach(dialog.Edit(id));
}

void CValidatingEdit::Attach(CKV_EditCtrl* edit)
{
    // Releases the previous edit first, so that it does not keep a filter calling this object. A
    // null edit therefore just unbinds.
    Detach();
    m_pEdit = edit;
    if (m_pEdit) {
        // The filter holds this object's address: the object must stay in place while bound, and
        // be detached before it goes if the edit lives on. Detach itself uses the edit, which must
        // then still exist.
        m_pEdit->SetCharFilter([this](CKV_EditCtrl& target, char16_t ch) { return FilterChar(target, ch); });
    }
}

void CValidatingEdit::Detach()
{
    if (m_pEdit) {
        m_pEdit->SetCharFilter(nullptr);
        m_pEdit = nullptr;
    }
}

int CValidatingEdit::IsValid() const
{
    return m_pEdit ? Validate(m_pEdit->GetWindowText()) : -1;
}

bool CValidatingEdit::FilterChar(CKV_EditCtrl& edit, char16_t ch) const
{
    // Unchecked backspaces can leave ill-formed text: removing the 1 from "1,2" leaves ",2" in a
    // page list. IsValid then reports -1 until the text is mended.
    if (ch == BACKSPACE && !ValidatesBackspace()) {
        return true;
    }
    if (ch != BACKSPACE && !IsValidatedChar(ch)) {
        KV_MessageBeep();
        return false;
    }
    std::u16string after;
    SimulateTypedText(edit, ch, after);
    // An unfinished text (0) must pass too, or "-5" could never be typed starting with its minus.
    return Validate(after) >= 0;
}

// ---- CFloatEdit

int CFloatEdit::ValidateText(std::u16string_view text)
{
    // "-" and "1." give 0, "-1" and "1.5" give 1. FRACTION is never left, which is how a second
    // point is refused; a minus is taken only in START.
    enum { START, INTEGER, FRACTION } state = START;
    int result = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (state == START && ch == u'-') {
            state = INTEGER;
            result = 0;
        } else if (state != FRACTION && ch == u'.') {
            state = FRACTION;
            result = 0;
        } else if (IsDigit(ch)) {
            state = state == START ? INTEGER : state;
            result = 1;
        } else {
            return -1;
        }
    }
    return result;
}

bool CFloatEdit::IsValidatedChar(char16_t ch) const
{
    return ch == u'-' || ch == u'.' || IsDigit(ch);
}

float CFloatEdit::RoundValue(float value)
{
    // fmod keeps the sign of the value, so a negative remainder always takes the first branch.
    // 1.237 leaves about 0.007 and becomes 1.24; -1.237 leaves about -0.007 and becomes -1.23.
    const float remainder = std::fmod(value, 0.01f);
    return remainder < 0.005f ? value - remainder : value - remainder + 0.01f;
}

float CFloatEdit::GetValue() const
{
    // An unfinished "12." also yields 0 here. An unbound object answers -1, so GetEdit() is not
    // null below.
    if (IsValid() != 1) {
        return 0;
    }
    return RoundValue(KV_ReadFloat(GetEdit()->GetWindowText()).value_or(0.0f));
}

void CFloatEdit::SetValue(float value)
{
    if (GetEdit()) {
        GetEdit()->SetWindowText(KV_Fixed2Text(value));
    }
}

// ---- CIntegerEdit, CUIntegerEdit

int32_t KV_ReadSuffixedInteger(std::u16string_view text, int validity)
{
    // Only -1 is turned away: "12" without its suffix (0) still reads as 12. A lone "-" passes as
    // well, but has no digit and ends as 0.
    if (validity < 0) {
        return 0;
    }
    // "%d" stops at the suffix by itself; a suffix that is not there fails the whole read.
    return KV_ReadInteger(text).value_or(0);
}

int CIntegerEdit::ValidateText(std::u16string_view text)
{
    return ValidateSuffixedNumber(text, true, KV_DEGREE_SIGN);
}

bool CIntegerEdit::IsValidatedChar(char16_t ch) const
{
    // The degree sign is not in the set, so typing it beeps, although ValidateText accepts one
    // already in the text, as SetNumberText may put there.
    return ch == u'-' || IsDigit(ch);
}

int32_t CIntegerEdit::GetValue() const
{
    return GetEdit() ? KV_ReadSuffixedInteger(GetEdit()->GetWindowText(), IsValid()) : 0;
}

int CUIntegerEdit::ValidateText(std::u16string_view text)
{
    return ValidateSuffixedNumber(text, false, u'%');
}

bool CUIntegerEdit::IsValidatedChar(char16_t ch) const
{
    return ch == u'%' || IsDigit(ch);
}

int32_t CUIntegerEdit::GetValue() const
{
    return GetEdit() ? KV_ReadSuffixedInteger(GetEdit()->GetWindowText(), IsValid()) : 0;
}

// ---- CPageNoInputEdit

int CPageNoInputEdit::ValidateText(std::u16string_view text)
{
    // "1-3,5-*" passes through every state and gives 1, dropping to 0 after each minus. "1-2-3"
    // fails because a minus may follow only an item's first number, and "1,,2" because an item
    // must start with a digit. Only the form is checked: "5-2" gives 1.
    enum { ITEM_START, FIRST_NUMBER, AFTER_MINUS, SECOND_NUMBER, AFTER_STAR } state = ITEM_START;
    int result = -1;
    for (char16_t ch : text) {
        const bool digit = IsDigit(ch);
        if (digit && (state == ITEM_START || state == FIRST_NUMBER)) {
            state = FIRST_NUMBER;
            result = 1;
        } else if (digit && (state == AFTER_MINUS || state == SECOND_NUMBER)) {
            state = SECOND_NUMBER;
            result = 1;
        } else if (ch == u',' && (state == FIRST_NUMBER || state == SECOND_NUMBER || state == AFTER_STAR)) {
            state = ITEM_START;
            result = 1;
        } else if (ch == u'-' && state == FIRST_NUMBER) {
            state = AFTER_MINUS;
            result = 0;
        } else if (ch == u'*' && state == AFTER_MINUS) {
            state = AFTER_STAR;
            result = 1;
        } else {
            return -1;
        }
    }
    return result;
}

bool CPageNoInputEdit::IsValidatedChar(char16_t ch) const
{
    return ch == u'*' || ch == u',' || ch == u'-' || IsDigit(ch);
}

// ---- CFontSizeComboBox

void CFontSizeComboBox::SubclassDlgItem(int id, CKV_Dialog& dialog)
{
    m_pCombo = dialog.ComboBox(id);
    // A drop-down list has no edit part; m_edit is then unbound and its GetValue returns 0.
    m_edit.Attach(m_pCombo ? m_pCombo->EditPart() : nullptr);
}

// ---- CColorButton

void CColorButton::SubclassDlgItem(int id, CKV_Dialog& dialog)
{
    m_pButton = dialog.PushButton(id);
    if (!m_pButton) {
        return;
    }
    m_pButton->SetOwnerDrawn(true);
    // The handler captures this object, which must outlive the dialog's use of it.
    dialog.OnNotify(id, WM_DRAWITEM, [this](KV_NotifyArgs& args) { DrawItem(args); });
}

void CColorButton::RedrawWindow()
{
    if (m_pButton) {
        // repaint() draws at once, where update() would wait for the event loop.
        m_pButton->repaint();
    }
}

void CColorButton::DrawItem(KV_NotifyArgs& args)
{
    QPainter& painter = *args.painter;
    const QRect& item = args.rect;  // right() and bottom() are the last pixels inside
    // The first corner is repeated to close the frame.
    const QPoint corners[] = {item.topLeft(), item.topRight(), item.bottomRight(), item.bottomLeft(),
                              item.topLeft()};
    painter.drawPolyline(corners, 5);
    // The brush is rebuilt only when the colour has changed. Both colours start at 0 and the brush
    // starts black, so they agree before the first drawing.
    if (m_brushColor != m_crColor) {
        // Red is the lowest byte: 0x0000FF gives pure red.
        m_brush = QBrush(QColor(m_crColor & 0xFF, (m_crColor >> 8) & 0xFF, (m_crColor >> 16) & 0xFF));
        m_brushColor = m_crColor;
    }
    // The inset of 4 leaves a gap of three pixels inside the one-pixel frame.
    painter.fillRect(item.adjusted(4, 4, -4, -4), m_brush);
}
