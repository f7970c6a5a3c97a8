/*
 * Builds a Qt dialog from a Win32-style template and runs it by Win32 dialog rules. The
 * constructor settles font, base units, window flags and size; Create then makes the controls,
 * links them and calls OnInitDialog, and DoModal runs the result. Controls report through
 * SendNotify, which answers OK and Cancel itself and looks other events up in m_handlers by id and
 * code. m_controls holds the widgets in template order, and several steps rely on its indices
 * matching those of the template's controls.
 */
#include "kvdialog/kv_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleFactory>

#include "kvcrt/kv_system.h"
#include "kvdialog/kv_common_dialogs.h"
#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"

// Needs an existing QApplication, since registering fonts does. Call it before a dialog is
// constructed: the constructor picks its font and measures its base units at once, so fonts loaded
// later would not change that dialog's size.
void KV_InitDialogLayer()
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        // The application takes ownership of the style, so the pointer stays valid for the palette
        // taken from it next.
        QApplication::setStyle(fusion);
        QApplication::setPalette(fusion->standardPalette());
    }
    KV_SetAppTitle(KV_LoadString(IDS_APP_TITLE));
    KV_LoadDialogFonts();
}

namespace {

const KV_DialogTemplate& TemplateById(int id)
{
    const KV_DialogTemplate* found = KV_FindDialogTemplate(id);
    // The id must name a known template, because the pointer is dereferenced right after this.
    KV_ASSERT(found != nullptr);
    return *found;
}

uint32_t ButtonType(const KV_ControlTemplate& control)
{
    // Button kinds are numbers within these bits, not separate flags, so they are compared after
    // masking. A test of single bits would take a group box (7) for an auto check box (3).
    return control.style & BS_TYPEMASK;
}

bool IsRadio(const KV_ControlTemplate& control)
{
    // The class is tested first because the same style bits mean other things for other control
    // classes.
    return control.controlClass == KV_ControlClass::Button && ButtonType(control) == BS_AUTORADIOBUTTON;
}

// Sets the height of a combo box to its edit part and the dropped list to the rest of the
// template's height.
void FitComboBox(CKV_ComboBox& combo, const QRect& templateRect)
{
    const int height = combo.sizeHint().height();
    combo.setGeometry(templateRect.x(), templateRect.y(), templateRect.width(), height);
    // Two pixels are added per row. With a template height of 100, an edit part of 24 and a font
    // height of 14, the list gets (100 - 24) / 16 = 4 rows. Both lower bounds of 1 keep the
    // division valid and at least one row visible.
    const int rowHeight = std::max(1, combo.fontMetrics().height() + 2);
    combo.setMaxVisibleItems(std::max(1, (templateRect.height() - height) / rowHeight));
}

// A label, check box or radio button that shows its text on one line, or a drop-down list,
// which shows one of its items.
bool IsSingleLineText(const QWidget& widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        // An icon label has a pixmap and no text, so it fails here and keeps its 32 by 32 size.
        return !label->wordWrap() && !label->text().isEmpty();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        return !combo->isEditable();
    }
    return qobject_cast<const QCheckBox*>(&widget) || qobject_cast<const QRadioButton*>(&widget);
}

// The width a one-line text needs; for a drop-down list, the width its widest item needs.
int NeededWidth(QWidget& widget)
{
    auto* combo = qobject_cast<QComboBox*>(&widget);
    if (!combo) {
        return widget.sizeHint().width();
    }
    // Measured over the items it holds now, its policy then put back.
    const QComboBox::SizeAdjustPolicy policy = combo->sizeAdjustPolicy();
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const int width = combo->sizeHint().width();
    combo->setSizeAdjustPolicy(policy);
    return width;
}

}  // namespace

// m_units is measured from m_font, so the font has to be initialised first. No controls exist
// after construction; Create makes them.
CKV_Dialog::CKV_Dialog(const KV_DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent),
      m_template(dialogTemplate),
      m_font(KV_DialogFont(KV_ToQString(dialogTemplate.fontFace), dialogTemplate.pointSize)),
      m_units(KV_FontBaseUnits(m_font))
{
    // CustomizeWindowHint switches off Qt's default title bar parts, so the window gets just those
    // the template's style adds below.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (m_template.style & WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
    }
    // The minimise button depends on the system menu: WS_MINIMIZEBOX without WS_SYSMENU adds
    // nothing.
    if (m_template.style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (m_template.style & WS_MINIMIZEBOX) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
    }
    setWindowFlags(flags);
    setFont(m_font);
    setWindowTitle(KV_ToQString(m_template.caption ? m_template.caption : u""));
    setFixedSize(MapDialogRect(0, 0, m_template.cx, m_template.cy).size());
}

CKV_Dialog::CKV_Dialog(int templateId, QWidget* parent) : CKV_Dialog(TemplateById(templateId), parent) {}

// Clears the dialog pointer in the controls. QWidget's destructor deletes the child widgets later,
// when m_controls and m_handlers are already gone, so a notification sent then would reach a
// partly destroyed dialog.
CKV_Dialog::~CKV_Dialog()
{
    // The controls outlive this part of the dialog: they must not notify it any more.
    for (const auto& [id, widget] : m_controls) {
        if (auto* control = dynamic_cast<CKV_Control*>(widget)) {
            control->Attach(id, nullptr);
        }
    }
}

// Makes the widget for one template entry, scaled from dialog units to pixels. The widget is a
// child of the dialog, which therefore owns it.
QWidget* CKV_Dialog::CreateControl(const KV_ControlTemplate& control)
{
    const QRect rect = MapDialogRect(control.x, control.y, control.cx, control.cy);
    const QString text = KV_ToQString(control.text ? control.text : u"");
    QWidget* widget = nullptr;
    CKV_Control* notifier = nullptr;
    // Keeps the new object under both of its types, as a widget and as a notifier. The group box
    // is made without this helper, so its notifier stays null and it is not attached.
    auto make = [&](auto* created) {
        widget = created;
        notifier = created;
        return created;
    };
    switch (control.controlClass) {
    case KV_ControlClass::Static: {
        auto* label = make(new CKV_Static(this));
        if ((control.style & SS_TYPEMASK) == SS_ICON) {
            // For an icon the text holds the resource id in decimal, and the template's width and
            // height are ignored.
            label->setPixmap(KV_LoadIcon(text.toInt()).pixmap(32, 32));
            label->setGeometry(rect.x(), rect.y(), 32, 32);
        } else {
            label->setText(text);
            // Wraps just when the template leaves room for two lines: with a font height of 13, a
            // label 26 pixels high wraps and one of 25 does not. FitSingleLines later skips
            // wrapped labels.
            label->setWordWrap(rect.height() >= 2 * fontMetrics().height());
            label->setGeometry(rect);
        }
        break;
    }
    case KV_ControlClass::Button:
        switch (ButtonType(control)) {
        case BS_GROUPBOX: widget = new CKV_GroupBox(text, this); break;
        case BS_AUTOCHECKBOX: make(new CKV_CheckBox(text, this)); break;
        case BS_AUTORADIOBUTTON: make(new CKV_RadioButton(text, this)); break;
        // Other button types, the default push button among them, become push buttons; the style
        // passed on tells them apart.
        default: make(new CKV_PushButton(control.style, text, this)); break;
        }
        widget->setGeometry(rect);
        break;
    case KV_ControlClass::Edit:
        if (control.style & ES_MULTILINE) {
            make(new CKV_TextEdit(control.style, this))->setPlainText(text);
        } else {
            make(new CKV_LineEdit(control.style, this))->setText(text);
        }
        widget->setGeometry(rect);
        break;
    case KV_ControlClass::ComboBox: {
        auto* combo = make(new CKV_ComboBox(control.style, this));
        // The text is a run of null-terminated strings closed by an empty one: "A\0B\0\0" adds A
        // and B. The step of size() + 1 skips the terminator. Without the closing empty string the
        // loop would read past the end.
        for (const char16_t* item = control.text; item && *item;) {
            const std::u16string_view itemText(item);
            combo->AddString(itemText);
            item += itemText.size() + 1;
        }
        FitComboBox(*combo, rect);
        break;
    }
    case KV_ControlClass::ListView: make(new CKV_ListCtrl(control.style, this))->setGeometry(rect); break;
    case KV_ControlClass::TreeView: make(new CKV_TreeCtrl(control.style, this))->setGeometry(rect); break;
    case KV_ControlClass::Trackbar: make(new CKV_Trackbar(control.style, this))->setGeometry(rect); break;
    case KV_ControlClass::UpDown: make(new CKV_UpDown(control.style, this))->setGeometry(rect); break;
    }
    // Comes after the initial text and items, so these are filled in before the control is given
    // its id and dialog.
    if (notifier) {
        notifier->Attach(control.id, this);
    }
    // An explicit hide keeps the widget hidden when the dialog is shown, and makes isVisibleTo
    // false for the layout and focus steps in Create.
    if (!control.visible) {
        widget->hide();
    }
    return widget;
}

// Fits one-line texts to the space up to the nearest obstacle on their right. Just widths change,
// while the tests use left edges, rows and the untouched group boxes, so the result does not
// depend on the order of the controls.
void CKV_Dialog::FitSingleLines()
{
    // Inside its group box a text stops short of the box's frame; a widened label keeps a gap
    // to its neighbour (a box has its frame).
    const int frameInset = MapDialogRect(0, 0, 2, 0).width();
    const int labelGap = MapDialogRect(0, 0, 1, 0).width();
    for (const auto& [id, widget] : m_controls) {
        // isVisibleTo asks whether the widget would show along with the dialog; isVisible would be
        // false here while the dialog itself is not yet shown.
        if (!widget->isVisibleTo(this) || !IsSingleLineText(*widget)) {
            continue;
        }
        const QRect rect = widget->geometry();
        int limit = width();
        for (const auto& [otherId, other] : m_controls) {
            const QRect area = other->geometry();
            if (other == widget || !other->isVisibleTo(this)) {
                continue;
            }
            // A box around the text's top left corner limits it by the box's right edge; with
            // nested boxes the smallest limit wins. A box that does not contain the text counts as
            // a neighbour below.
            if (qobject_cast<QGroupBox*>(other) && area.contains(rect.topLeft())) {
                // Left plus width is used because QRect::right() is one pixel less. The same holds
                // for bottom(): a text at y 10 with height 13 ends at 22, so a control at y 23 is
                // not in its row.
                limit = std::min(limit, area.x() + area.width() - frameInset);
            } else if (area.left() > rect.left() && area.top() <= rect.bottom() && area.bottom() >= rect.top()) {
                limit = std::min(limit, area.left());
            }
        }
        const int room = limit - rect.left();
        // A text that reaches into its neighbour is cut back here, even if it then shows less than
        // it needs.
        int fitted = std::min(rect.width(), room);
        if (const int needed = NeededWidth(*widget); needed > fitted) {
            const int gap = qobject_cast<QComboBox*>(widget) ? 0 : labelGap;
            // With room 110, width 80 and a gap of 2, a label needing 100 gets 100 and one needing
            // 130 gets 108. The outer max keeps the gap from narrowing a label that already fills
            // its room.
            fitted = std::max(fitted, std::min(needed, room - gap));
        }
        // The room is negative when the control starts beyond its limit, for example at x 210 in a
        // dialog 200 wide.
        widget->resize(std::max(0, fitted), rect.height());
    }
}

// Gives the members of a radio group the list of the whole group, themselves included. Needs
// m_controls complete, as it is indexed by template position.
void CKV_Dialog::GroupRadioButtons()
{
    const auto controls = m_template.controls;
    for (size_t i = 0; i < controls.size();) {
        if (!IsRadio(controls[i])) {
            ++i;
            continue;
        }
        // A group is a run of radio buttons in template order; WS_GROUP starts a new one.
        size_t end = i + 1;
        // WS_GROUP is tested from the second button on, so the flag on the first does not end its
        // own run. Four radio buttons with the flag on the first and third make two groups of two;
        // another control in between also ends a run.
        while (end < controls.size() && IsRadio(controls[end]) && !(controls[end].style & WS_GROUP)) {
            ++end;
        }
        std::vector<CKV_RadioButton*> group;
        for (size_t k = i; k < end; ++k) {
            // The cast succeeds because CreateControl makes a CKV_RadioButton for just the style
            // that IsRadio tests.
            group.push_back(dynamic_cast<CKV_RadioButton*>(m_controls[k].second));
        }
        for (CKV_RadioButton* radio : group) {
            radio->SetGroup(group);
        }
        i = end;
    }
}

// Builds the controls once. It can be called before DoModal, which then finds the work done.
void CKV_Dialog::Create()
{
    if (m_created) {
        return;
    }
    // Set before anything is built, so a call to Create from within OnInitDialog returns at once
    // instead of adding the controls twice.
    m_created = true;
    for (const KV_ControlTemplate& control : m_template.controls) {
        m_controls.emplace_back(control.id, CreateControl(control));
    }
    GroupRadioButtons();
    QWidget* previousFocusable = nullptr;
    for (size_t i = 0; i < m_controls.size(); ++i) {
        QWidget* widget = m_controls[i].second;
        // A label's mnemonic moves the focus to the next control; an auto-buddy up-down control
        // takes the control before it.
        if (auto* label = dynamic_cast<CKV_Static*>(widget)) {
            // Searches past controls that take no Tab focus, so two labels in a row before an edit
            // field both lead to that field.
            for (size_t k = i + 1; k < m_controls.size(); ++k) {
                if (m_controls[k].second->focusPolicy() & Qt::TabFocus) {
                    label->setBuddy(m_controls[k].second);
                    break;
                }
            }
        }
        if (auto* upDown = dynamic_cast<CKV_UpDown*>(widget); upDown && i > 0 &&
                                                          (m_template.controls[i].style & UDS_AUTOBUDDY)) {
            upDown->SetBuddy(m_controls[i - 1].second);
        }
        if (widget->focusPolicy() & Qt::TabFocus) {
            // Chains neighbouring pairs, so Tab follows template order, leaving out widgets such
            // as labels that do not take it.
            if (previousFocusable) {
                setTabOrder(previousFocusable, widget);
            }
            previousFocusable = widget;
        }
    }
    // A false result means that the focus is left as OnInitDialog set it.
    const bool focusFirst = OnInitDialog();
    // After the initialisation, which fills the lists.
    FitSingleLines();
    if (focusFirst) {
        for (const auto& [id, widget] : m_controls) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(this)) {
                widget->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

// The application-wide filter lets this dialog see keys before the focus widget does. It is
// installed just for the modal loop, so PreTranslateKey is not called through it for a dialog
// shown otherwise.
int CKV_Dialog::DoModal()
{
    Create();
    qApp->installEventFilter(this);
    const int result = exec();
    qApp->removeEventFilter(this);
    return result;
}

void CKV_Dialog::EndDialog(int result)
{
    // The result passes through exec unchanged, so callers compare DoModal's result with IDOK and
    // IDCANCEL. IDCANCEL is 2, not QDialog::Rejected, which is 0.
    done(result);
}

bool CKV_Dialog::OnInitDialog()
{
    return true;
}

void CKV_Dialog::OnOK()
{
    EndDialog(IDOK);
}

void CKV_Dialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CKV_Dialog::OnSysCommand(int) {}

// Returning true consumes the key before the focus widget gets it; false lets it go on as usual.
bool CKV_Dialog::PreTranslateKey(QKeyEvent&)
{
    return false;
}

// There is one handler for an id and code, and a later one replaces it. A handler for BN_CLICKED
// on IDOK or IDCANCEL is stored but not called, as SendNotify handles those two clicks first.
void CKV_Dialog::OnNotify(int id, KV_NotifyCode code, KV_NotifyHandler handler)
{
    m_handlers[{id, code}] = std::move(handler);
}

bool CKV_Dialog::HasHandler(int id, KV_NotifyCode code) const
{
    return m_handlers.count({id, code}) != 0;
}

// Returns the result left in args after the handler has run, or 0 when no handler is registered.
long CKV_Dialog::SendNotify(KV_NotifyArgs& args)
{
    if (args.code == BN_CLICKED && (args.id == IDOK || args.id == IDCANCEL)) {
        args.id == IDOK ? OnOK() : OnCancel();
        return 0;
    }
    const auto found = m_handlers.find({args.id, args.code});
    if (found == m_handlers.end()) {
        return 0;
    }
    const KV_NotifyHandler handler = found->second;  // the handler may replace itself
    handler(args);
    return args.result;
}

// The first control with the id wins. IDC_STATIC is shared by labels that need no id, so it finds
// nothing. Before Create the list is empty and the result is null for any id.
QWidget* CKV_Dialog::GetDlgItem(int id) const
{
    for (const auto& [controlId, widget] : m_controls) {
        if (controlId == id && id != IDC_STATIC) {
            return widget;
        }
    }
    return nullptr;
}

// These typed lookups return null both for an unknown id and for a control of another type, so
// callers cannot tell the two apart.
CKV_EditCtrl* CKV_Dialog::Edit(int id) const { return dynamic_cast<CKV_EditCtrl*>(GetDlgItem(id)); }
CKV_ComboBox* CKV_Dialog::ComboBox(int id) const { return dynamic_cast<CKV_ComboBox*>(GetDlgItem(id)); }
CKV_ListCtrl* CKV_Dialog::ListCtrl(int id) const { return dynamic_cast<CKV_ListCtrl*>(GetDlgItem(id)); }
CKV_TreeCtrl* CKV_Dialog::TreeCtrl(int id) const { return dynamic_cast<CKV_TreeCtrl*>(GetDlgItem(id)); }
CKV_Trackbar* CKV_Dialog::Trackbar(int id) const { return dynamic_cast<CKV_Trackbar*>(GetDlgItem(id)); }
CKV_UpDown* CKV_Dialog::UpDown(int id) const { return dynamic_cast<CKV_UpDown*>(GetDlgItem(id)); }
CKV_PushButton* CKV_Dialog::PushButton(int id) const { return dynamic_cast<CKV_PushButton*>(GetDlgItem(id)); }

// An unknown id gives a null widget, on which each cast fails in turn, so the result is an empty
// string, as it is for a control without text.
std::u16string CKV_Dialog::GetDlgItemText(int id) const
{
    QWidget* widget = GetDlgItem(id);
    if (auto* edit = dynamic_cast<CKV_EditCtrl*>(widget)) {
        return edit->GetWindowText();
    }
    if (auto* combo = dynamic_cast<CKV_ComboBox*>(widget)) {
        return combo->GetWindowText();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return KV_FromQString(button->text());
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        return KV_FromQString(group->title());
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return KV_FromQString(label->text());
    }
    return {};
}

// Tries the types in the same order as GetDlgItemText; an unknown id or a control without text is
// ignored.
void CKV_Dialog::SetDlgItemText(int id, std::u16string_view text)
{
    QWidget* widget = GetDlgItem(id);
    if (auto* edit = dynamic_cast<CKV_EditCtrl*>(widget)) {
        edit->SetWindowText(text);
    } else if (auto* combo = dynamic_cast<CKV_ComboBox*>(widget)) {
        combo->SetWindowText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(KV_ToQString(text));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(KV_ToQString(text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(KV_ToQString(text));
    }
}

void CKV_Dialog::CheckDlgButton(int id, bool checked)
{
    // The cast to the common base covers check boxes, radio buttons and push buttons; setChecked
    // has no effect on a button that is not checkable.
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
        button->setChecked(checked);
    }
}

bool CKV_Dialog::IsDlgButtonChecked(int id) const
{
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    return button && button->isChecked();
}

void CKV_Dialog::EnableDlgItem(int id, bool enable)
{
    if (QWidget* widget = GetDlgItem(id)) {
        widget->setEnabled(enable);
    }
}

bool CKV_Dialog::IsDlgItemEnabled(int id) const
{
    QWidget* widget = GetDlgItem(id);
    return widget && widget->isEnabled();
}

void CKV_Dialog::GotoDlgCtrl(int id)
{
    if (QWidget* widget = GetDlgItem(id)) {
        widget->setFocus(Qt::TabFocusReason);
    }
}

void CKV_Dialog::AppendSystemMenuSeparator()
{
    m_systemMenu.addSeparator();
}

void CKV_Dialog::AppendSystemMenuItem(int commandId, std::u16string_view text)
{
    QAction* action = m_systemMenu.addAction(KV_ToQString(text));
    // The command id is captured by value, and naming the dialog as receiver ends the connection
    // when the dialog is destroyed.
    connect(action, &QAction::triggered, this, [this, commandId] { OnSysCommand(commandId); });
}

bool CKV_Dialog::HasSystemMenu() const
{
    return (m_template.style & WS_SYSMENU) != 0;
}

// Shows the appended commands as a context menu inside the dialog; they do not go into the window
// frame's own menu.
void CKV_Dialog::contextMenuEvent(QContextMenuEvent* event)
{
    if (HasSystemMenu() && !m_systemMenu.isEmpty()) {
        m_systemMenu.exec(event->globalPos());
    }
}

// Enter clicks a focused, enabled push button. Otherwise it acts for the first default button in
// the template, or for IDOK if there is none.
void CKV_Dialog::OnEnter()
{
    if (auto* button = dynamic_cast<CKV_PushButton*>(focusWidget()); button && button->isEnabled()) {
        button->click();
        return;
    }
    int defaultId = IDOK;
    for (const KV_ControlTemplate& control : m_template.controls) {
        if (control.controlClass == KV_ControlClass::Button && ButtonType(control) == BS_DEFPUSHBUTTON) {
            defaultId = control.id;
            break;
        }
    }
    // Just an existing, disabled button stops Enter. If no control has the id, the click is still
    // sent, so a dialog without an OK button ends through OnOK.
    if (QWidget* button = GetDlgItem(defaultId); button && !button->isEnabled()) {
        KV_MessageBeep();
        return;
    }
    KV_NotifyArgs args;
    args.id = defaultId;
    args.code = BN_CLICKED;
    SendNotify(args);
}

void CKV_Dialog::keyPressEvent(QKeyEvent* event)
{
    switch (KV_TypedChar(*event)) {
    // 13 and 27 are the characters of Enter and Escape. Handling them here keeps QDialog's own
    // default button and Escape rules from running as well.
    case 13: OnEnter(); break;
    case 27: OnCancel(); break;
    default: QDialog::keyPressEvent(event); return;
    }
    event->accept();
}

bool CKV_Dialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && isVisible()) {
        // The key's first delivery: to this window's focus widget, or to the window without one.
        QWidget* focus = focusWidget();
        // An ignored key is passed on to the parent widgets and the filter sees it again for each;
        // this comparison lets PreTranslateKey see it once. It also leaves out keys meant for
        // other windows.
        if (watched == (focus ? static_cast<QObject*>(focus) : this)) {
            if (PreTranslateKey(*static_cast<QKeyEvent*>(event))) {
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Qt calls this when the window is closed, so closing gives IDCANCEL like the Cancel button.
// EndDialog has to call done and not reject, or the two would call each other without end.
void CKV_Dialog::reject()
{
    OnCancel();
}
