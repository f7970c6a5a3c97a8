/*
 * Gives Qt widgets the behaviour and notifications of Windows controls. Signals, focus changes and
 * paint events become KV_NotifyArgs, which CKV_Control::Notify stamps with the control's id and
 * hands to the sink; without a sink nothing is reported. Both edit classes pass key presses
 * through the shared FilterKeyPress before Qt's editor acts on them. Setting an edit's text
 * through SetWindowText notifies, while changing a combo box from code stays silent. The
 * multi-line edit keeps LF inside Qt but exposes text and positions as CR LF.
 */
#include "kvdialog/kv_controls.h"

#include "kv_sorted_insert.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

QString KV_ToQString(std::u16string_view text)
{
    // The characters are copied by explicit length, so the view needs no terminating zero and may
    // end before its buffer does.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string KV_FromQString(const QString& text)
{
    return text.toStdU16String();
}

char16_t KV_TypedChar(const QKeyEvent& event)
{
    // These keys are recognised by key code before the modifiers are looked at, so they give the
    // same character with Ctrl held.
    switch (event.key()) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    default: break;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Ctrl with a letter gives the control codes 1 to 26, so Ctrl+V is 22 (0x16), which
    // FilterKeyPress tests for. Ctrl together with Alt is left out because AltGr can arrive that
    // way and types ordinary characters.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)) {
        if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) {
            return static_cast<char16_t>(event.key() - Qt::Key_A + 1);
        }
        return 0;
    }
    const QString text = event.text();
    // Zero means that the key types no character; FilterKeyPress then leaves it to Qt. Delete
    // falls here too, as its text may be 0x7F.
    if (text.isEmpty() || text[0].unicode() < 0x20 || text[0].unicode() == 0x7F) {
        return 0;
    }
    return text[0].unicode();
}

namespace {
int g_beeps = 0;
}

void KV_MessageBeep()
{
    ++g_beeps;
    QApplication::beep();
}

int KV_MessageBeepCount()
{
    return g_beeps;
}

long CKV_Control::Notify(KV_NotifyArgs& args)
{
    // A zero result is also what a handler that leaves args.result alone would mean, so an
    // unattached control follows the default behaviour.
    if (!m_sink) {
        return 0;
    }
    args.id = m_id;
    return m_sink->SendNotify(args);
}

long CKV_Control::Notify(KV_NotifyCode code)
{
    KV_NotifyArgs args;
    args.code = code;
    return Notify(args);
}

// ---- edits

bool CKV_EditCtrl::AcceptsTypedChar(char16_t ch)
{
    // The filter runs first and also sees Backspace and the Ctrl+letter codes; a refusal by it
    // makes no sound here.
    if (m_filter && !m_filter(*this, ch)) {
        return false;
    }
    // Codes below 0x20 are let through, otherwise Backspace and Ctrl+C would stop working in a
    // digits-only edit.
    if ((m_style & ES_NUMBER) && ch >= 0x20 && (ch < u'0' || ch > u'9')) {
        KV_MessageBeep();
        return false;
    }
    if (m_limit > 0 && ch >= 0x20) {
        int start = 0, end = 0;
        GetSel(start, end);
        const int length = static_cast<int>(GetWindowText().size());
        // The typed character replaces the selection, so selected text does not count. With a
        // limit of 5 and 5 characters present, 2 selected give 5 - 2 + 1 = 4 and pass; with none
        // selected the sum is 6 and the key is refused.
        if (length - (end - start) + 1 > m_limit) {
            return false;
        }
    }
    return true;
}

int CKV_EditCtrl::PasteRoom() const
{
    if (m_limit <= 0) {
        return INT32_MAX;
    }
    int start = 0, end = 0;
    GetSel(start, end);
    const int kept = static_cast<int>(GetWindowText().size()) - (end - start);
    // With a limit of 10, 8 characters and 3 of them selected, 5 are kept and 5 more fit. The
    // lower bound of 0 covers text already longer than the limit.
    return std::max(0, m_limit - kept);
}

void CKV_EditCtrl::NotifyFocus(const QFocusEvent& event, KV_NotifyCode code)
{
    // A popup such as a context menu borrows the focus only for a while, so neither its opening
    // nor its closing is reported.
    if (m_notifyFocus && event.reason() != Qt::PopupFocusReason) {
        Notify(code);
    }
}

// True means that the key has been dealt with and the caller must not pass it to Qt. Tab, Enter,
// Esc and keys without a character return false without asking the filter.
bool CKV_EditCtrl::FilterKeyPress(QKeyEvent& event)
{
    const char16_t ch = KV_TypedChar(event);
    if (ch == 0 || ch == 9 || ch == 13 || ch == 27) {
        return false;
    }
    if (!AcceptsTypedChar(ch)) {
        // An ignored key event would travel on to the parent widget, so a refused key is marked as
        // accepted.
        event.accept();
        return true;
    }
    if (ch == 0x16 && m_limit > 0) {  // Ctrl+V pastes what fits under the limit
        // The clipboard text is cut to the room left after the selection is replaced. Without a
        // limit this branch is skipped and Qt's own paste runs.
        ReplaceSel(KV_FromQString(QApplication::clipboard()->text().left(PasteRoom())));
        event.accept();
        return true;
    }
    return false;
}

CKV_LineEdit::CKV_LineEdit(uint32_t style, QWidget* parent) : QLineEdit(parent), CKV_EditCtrl(style)
{
    // textEdited is not emitted by setText. SetWindowText therefore notifies by itself, and the
    // combo box can call setText on its edit part without a notification.
    connect(this, &QLineEdit::textEdited, this, [this] { Notify(m_changeCode); });
}

std::u16string CKV_LineEdit::GetWindowText() const
{
    return KV_FromQString(text());
}

void CKV_LineEdit::SetWindowText(std::u16string_view value)
{
    setText(KV_ToQString(value));
    Notify(m_changeCode);
}

void CKV_LineEdit::GetSel(int& start, int& end) const
{
    if (hasSelectedText()) {
        start = selectionStart();
        end = selectionEnd();
    } else {
        start = end = cursorPosition();
    }
}

void CKV_LineEdit::SetSel(int start, int end)
{
    // A negative start only removes the selection, and a negative or too large end means the end
    // of the text. In a text of 5, (0, -1) selects everything and (2, 100) selects 2 to 5.
    if (start < 0) {
        deselect();
        return;
    }
    const int length = static_cast<int>(text().size());
    if (end < 0 || end > length) {
        end = length;
    }
    start = std::min(start, length);
    setSelection(start, end - start);
}

void CKV_LineEdit::ReplaceSel(std::u16string_view value)
{
    insert(KV_ToQString(value));  // sends EN_CHANGE through textEdited
}

void CKV_LineEdit::keyPressEvent(QKeyEvent* event)
{
    if (!FilterKeyPress(*event)) {
        QLineEdit::keyPressEvent(event);
    }
}

void CKV_LineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Qt's handling comes first, so the handler runs with the edit's focus state already updated.
    NotifyFocus(*event, m_setFocusCode);
}

void CKV_LineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    NotifyFocus(*event, m_killFocusCode);
}

CKV_TextEdit::CKV_TextEdit(uint32_t style, QWidget* parent) : QPlainTextEdit(parent), CKV_EditCtrl(style)
{
    setTabChangesFocus(true);
    setLineWrapMode((style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // setPlainText also emits textChanged; the flag mutes that, leaving SetWindowText to send
        // its one notification.
        if (!m_settingText) {
            Notify(m_changeCode);
        }
    });
}

std::u16string CKV_TextEdit::GetWindowText() const
{
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return KV_FromQString(text);
}

void CKV_TextEdit::SetWindowText(std::u16string_view value)
{
    QString text = KV_ToQString(value);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_settingText = true;
    setPlainText(text);
    // Cleared before notifying, so that changes a handler makes to the text are reported in their
    // turn.
    m_settingText = false;
    Notify(m_changeCode);
}

// Positions count a line break as the two characters CR LF, as the edit hands out its text.
int CKV_TextEdit::FromQtPosition(int position) const
{
    // Each break before the position adds one: in "ab", break, "cd", Qt position 3 (before c)
    // becomes 4.
    const QString text = toPlainText().left(position);
    return position + static_cast<int>(text.count(QLatin1Char('\n')));
}

int CKV_TextEdit::ToQtPosition(int position) const
{
    const QString text = toPlainText();
    int windows = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int step = text[i] == QLatin1Char('\n') ? 2 : 1;
        // The inverse of FromQtPosition: in "ab", break, "cd", position 4 gives 3. Position 3
        // falls between CR and LF and gives 2, in front of the break. Negative positions give 0,
        // and those past the end give the text's size.
        if (windows + step > position) {
            return i;
        }
        windows += step;
    }
    return static_cast<int>(text.size());
}

void CKV_TextEdit::GetSel(int& start, int& end) const
{
    const QTextCursor cursor = textCursor();
    start = FromQtPosition(cursor.selectionStart());
    end = FromQtPosition(cursor.selectionEnd());
}

void CKV_TextEdit::SetSel(int start, int end)
{
    QTextCursor cursor = textCursor();
    if (start < 0) {
        cursor.clearSelection();
    } else {
        const int length = static_cast<int>(toPlainText().size());
        // The first call places the anchor and the second moves only the cursor, so the range
        // between them becomes the selection.
        cursor.setPosition(ToQtPosition(start));
        cursor.setPosition(end < 0 ? length : ToQtPosition(end), QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

void CKV_TextEdit::ReplaceSel(std::u16string_view value)
{
    QString text = KV_ToQString(value);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QTextCursor cursor = textCursor();
    // The edit block makes removing the selection and inserting the text a single undo step.
    // m_settingText is not set here, so textChanged reports the change.
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void CKV_TextEdit::keyPressEvent(QKeyEvent* event)
{
    // Tested before FilterKeyPress, because an ignored event goes on to the parent. With
    // ES_WANTRETURN the key passes the filter and Qt inserts a line break.
    if (KV_TypedChar(*event) == 13 && !(Style() & ES_WANTRETURN)) {
        event->ignore();  // Enter belongs to the dialog
        return;
    }
    if (!FilterKeyPress(*event)) {
        QPlainTextEdit::keyPressEvent(event);
    }
}

void CKV_TextEdit::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    NotifyFocus(*event, m_setFocusCode);
}

void CKV_TextEdit::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    NotifyFocus(*event, m_killFocusCode);
}

// ---- buttons and statics

CKV_PushButton::CKV_PushButton(uint32_t style, const QString& text, QWidget* parent)
    : QPushButton(text, parent), m_ownerDrawn((style & BS_TYPEMASK) == BS_OWNERDRAW)
{
    // Push buttons in a QDialog are auto-default and would take over the default role when
    // focused; switched off, the role stays with the BS_DEFPUSHBUTTON one.
    setAutoDefault(false);
    setDefault((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    setFlat((style & BS_FLAT) != 0);
    connect(this, &QPushButton::clicked, this, [this] { Notify(BN_CLICKED); });
}

void CKV_PushButton::paintEvent(QPaintEvent* event)
{
    if (!m_ownerDrawn) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    KV_NotifyArgs args;
    args.code = WM_DRAWITEM;
    // The painter lives on this stack frame, so a handler may use the pointer only during the
    // call. Without a handler the button stays unpainted.
    args.painter = &painter;
    args.rect = rect();
    args.itemState = (isDown() ? ODS_SELECTED : 0) | (isEnabled() ? 0 : ODS_DISABLED) |
                     (hasFocus() ? ODS_FOCUS : 0);
    Notify(args);
}

CKV_CheckBox::CKV_CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    connect(this, &QCheckBox::clicked, this, [this] { Notify(BN_CLICKED); });
}

CKV_RadioButton::CKV_RadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent)
{
    // Qt's own exclusion would join all radio buttons of one parent; m_group decides here instead,
    // so several groups can share a dialog.
    setAutoExclusive(false);
    connect(this, &QRadioButton::clicked, this, [this] { Notify(BN_CLICKED); });
}

void CKV_RadioButton::nextCheckState()
{
    // Qt calls this on a click before it emits clicked, so a BN_CLICKED handler finds the whole
    // group settled. The inherited version would toggle, letting a second click uncheck the
    // button.
    for (CKV_RadioButton* other : m_group) {
        if (other != this) {
            other->setChecked(false);
        }
    }
    setChecked(true);
}

void CKV_GroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    // The top edge is lowered by half the text height so that the line runs through the middle of
    // the caption.
    const QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
    painter.setPen(palette().color(QPalette::Light));
    // The light frame, one pixel down and right, goes first and the darker one over it, which
    // gives an etched line.
    painter.drawRect(frame.translated(1, 1));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    if (!title().isEmpty()) {
        // The mnemonic marker takes no width, so it is removed for measuring only; drawItemText
        // still needs it in the title. Filling the text's rectangle first interrupts the frame
        // line behind the caption.
        const QString shown = QString(title()).remove(QLatin1Char('&'));
        const QRect text(metrics.averageCharWidth(), 0, metrics.horizontalAdvance(shown) + 4, metrics.height());
        painter.fillRect(text, palette().window());
        style()->drawItemText(&painter, text, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                              title(), QPalette::WindowText);
    }
}

CKV_Static::CKV_Static(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
}

void CKV_Static::paintEvent(QPaintEvent* event)
{
    // A registered handler, not a style bit, makes a static owner-drawn. It is looked up at each
    // paint, so it may be registered after the control was created.
    if (!HasHandler(WM_DRAWITEM)) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    KV_NotifyArgs args;
    args.code = WM_DRAWITEM;
    args.painter = &painter;
    args.rect = rect();
    args.itemState = isEnabled() ? 0 : ODS_DISABLED;
    Notify(args);
}

// ---- combo box

namespace {

int CompareNoCase(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

}  // namespace

CKV_ComboBox::CKV_ComboBox(uint32_t style, QWidget* parent)
    : QComboBox(parent), m_sorted((style & CBS_SORT) != 0)
{
    if ((style & CBS_TYPEMASK) == CBS_DROPDOWN) {
        m_edit = new CKV_LineEdit(0, this);
        // The edit part then reports typing as the combo box's own event.
        m_edit->m_changeCode = CBN_EDITCHANGE;
        m_edit->m_notifyFocus = false;  // the combo box reports its own focus
        setLineEdit(m_edit);
        setInsertPolicy(QComboBox::NoInsert);
        // Qt's default completer would complete what the user types from the item list.
        setCompleter(nullptr);
        // Leaving the edit part or pressing Enter there chooses no item.
        disconnect(m_edit, &QLineEdit::editingFinished, this, nullptr);
        disconnect(m_edit, &QLineEdit::returnPressed, this, nullptr);
    }
    // activated is emitted for choices by the user, also of the item already current, and not for
    // setCurrentIndex. Handlers of CBN_SELCHANGE run before those of CBN_SELENDOK.
    connect(this, &QComboBox::activated, this, [this] {
        Notify(CBN_SELCHANGE);
        Notify(CBN_SELENDOK);
    });
}

CKV_EditCtrl* CKV_ComboBox::EditPart()
{
    return m_edit;
}

void CKV_ComboBox::Attach(int id, IKV_NotifySink* sink)
{
    CKV_Control::Attach(id, sink);
    if (m_edit) {
        // Sharing the id makes notifications from the edit part arrive as the combo box's.
        m_edit->Attach(id, sink);
    }
}

int CKV_ComboBox::AddString(std::u16string_view value)
{
    const QString text = KV_ToQString(value);
    // Only this method looks for the sorted place; InsertString takes the index it is given even
    // in a sorted box.
    const int index = m_sorted ? KV_SortedInsertIndex(count(), text, [this](int i) { return itemText(i); })
                               : count();
    return InsertString(index, value) >= 0 ? index : -1;
}

int CKV_ComboBox::InsertString(int index, std::u16string_view value)
{
    // An index outside the list, -1 included, appends.
    if (index < 0 || index > count()) {
        index = count();
    }
    // Adding items changes neither the selection nor the edit part's text.
    const QSignalBlocker blocker(this);
    const int previous = currentIndex();
    // Saved because Qt rewrites the edit part when the current item changes. The blocker covers
    // the combo box alone, but restoring by setText causes no notification either.
    const QString editText = m_edit ? m_edit->text() : QString();
    insertItem(index, KV_ToQString(value));
    if (previous == -1) {
        // Qt makes the first item added to an empty box current; this puts back the state without
        // a selection.
        setCurrentIndex(-1);
    }
    if (m_edit) {
        m_edit->setText(editText);
    }
    return index;
}

int CKV_ComboBox::DeleteString(int index)
{
    if (index < 0 || index >= count()) {
        return -1;
    }
    const QSignalBlocker blocker(this);
    removeItem(index);
    // Success returns the number of items left, so 0 means that the last one was removed, while -1
    // means a bad index.
    return count();
}

void CKV_ComboBox::ResetContent()
{
    const QSignalBlocker blocker(this);
    clear();
}

int CKV_ComboBox::SetCurSel(int index)
{
    const QSignalBlocker blocker(this);
    // Passing -1 is the way to clear the selection; it returns -1 as a bad index does, and empties
    // the edit part as well.
    if (index < 0 || index >= count()) {
        setCurrentIndex(-1);
        if (m_edit) {
            m_edit->clear();
        }
        return -1;
    }
    setCurrentIndex(index);
    if (m_edit) {
        m_edit->setText(itemText(index));
        m_edit->selectAll();
    }
    return index;
}

std::u16string CKV_ComboBox::GetLBText(int index) const
{
    return index >= 0 && index < count() ? KV_FromQString(itemText(index)) : std::u16string();
}

int CKV_ComboBox::FindStringExact(int after, std::u16string_view value) const
{
    const QString text = KV_ToQString(value);
    const int n = count();
    for (int step = 1; step <= n; ++step) {
        // The search begins after the given item and wraps round, testing that item last: with 4
        // items and after = 2 the order is 3, 0, 1, 2. A negative start begins at 0. An empty list
        // never enters the loop, so there is no division by zero.
        const int index = ((after < 0 ? -1 : after) + step) % n;
        if (CompareNoCase(itemText(index), text) == 0) {
            return index;
        }
    }
    return -1;
}

std::u16string CKV_ComboBox::GetWindowText() const
{
    return KV_FromQString(m_edit ? m_edit->text() : currentText());
}

void CKV_ComboBox::SetWindowText(std::u16string_view value)
{
    if (m_edit) {
        m_edit->setText(KV_ToQString(value));  // no notification
    } else {
        const QSignalBlocker blocker(this);
        // A drop-down list can show only its items, so the text selects the first match in either
        // case, and a text without a match clears the selection.
        setCurrentIndex(FindStringExact(-1, value));
    }
}

void CKV_ComboBox::SetEditSel(int start, int end)
{
    if (m_edit) {
        m_edit->SetSel(start, end);
    }
}

void CKV_ComboBox::LimitText(int limit)
{
    if (m_edit) {
        m_edit->SetLimitText(limit);
    }
}

void CKV_ComboBox::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    // Opening the drop-down list moves the focus to a popup and back; that is not reported as
    // leaving and re-entering the control.
    if (event->reason() != Qt::PopupFocusReason) {
        Notify(CBN_SETFOCUS);
    }
}

void CKV_ComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason) {
        Notify(CBN_KILLFOCUS);
    }
}
