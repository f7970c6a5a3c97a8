// The dialog controls over Qt widgets. Each keeps the behaviour of its Windows counterpart that
// dialog code relies on; those rules are stated where they are kept.
#ifndef KVDIALOG_KV_CONTROLS_H
#define KVDIALOG_KV_CONTROLS_H

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include "kvdialog/kv_dialog_template.h"
#include "kvdialog/kv_notify.h"

QString KV_ToQString(std::u16string_view text);
std::u16string KV_FromQString(const QString& text);

// The character a keystroke types, as a Windows character message would carry it: Ctrl+A to
// Ctrl+Z give 1 to 26, Backspace 8, Tab 9, Enter 13, Esc 27; 0 for keys that type nothing
// (arrows, Delete, function keys and shortcuts such as Shift+Insert).
char16_t KV_TypedChar(const QKeyEvent& event);

// Sounds the warning beep. The count lets tests see refused keystrokes.
void KV_MessageBeep();
int KV_MessageBeepCount();

// What every control shares: its id and the dialog it notifies.
class CKV_Control {
public:
    virtual ~CKV_Control() = default;
    int GetDlgCtrlID() const { return m_id; }
    virtual void Attach(int id, IKV_NotifySink* sink)
    {
        m_id = id;
        m_sink = sink;
    }

protected:
    long Notify(KV_NotifyArgs& args);
    long Notify(KV_NotifyCode code);
    bool HasHandler(KV_NotifyCode code) const { return m_sink && m_sink->HasHandler(m_id, code); }

private:
    int m_id = 0;
    IKV_NotifySink* m_sink = nullptr;
};

class CKV_EditCtrl;

// A keystroke filter sees each character typed into an edit before the edit does and answers
// whether the edit receives it. Non-character keys (arrows, Delete) never reach it.
using KV_CharFilter = std::function<bool(CKV_EditCtrl& edit, char16_t ch)>;

// Edit control, single- or multi-line.
// - Setting the text sends EN_CHANGE, like typing does.
// - The length limit applies to typing and pasting only; setting the text may exceed it.
// - ES_NUMBER refuses typed characters other than digits (after the keystroke filter), with a beep.
// - A multi-line edit hands out and takes line breaks as CR LF.
class CKV_EditCtrl : public CKV_Control {
public:
    virtual ~CKV_EditCtrl() = default;
    virtual QWidget* Widget() = 0;
    virtual std::u16string GetWindowText() const = 0;
    virtual void SetWindowText(std::u16string_view text) = 0;
    // Selection as character positions; end -1 means the end of the text, start -1 removes the
    // selection.
    virtual void GetSel(int& start, int& end) const = 0;
    virtual void SetSel(int start, int end) = 0;
    // Replaces the selection (or inserts at the caret); sends EN_CHANGE.
    virtual void ReplaceSel(std::u16string_view text) = 0;
    void SetLimitText(int limit) { m_limit = limit; }
    int GetLimitText() const { return m_limit; }
    void SetCharFilter(KV_CharFilter filter) { m_filter = std::move(filter); }
    uint32_t Style() const { return m_style; }

protected:
    explicit CKV_EditCtrl(uint32_t style) : m_style(style) {}
    // Runs a key press through the filter, the digits-only rule and the length limit; true when
    // it was dealt with here (refused, or pasted under the limit) and the edit must not see it.
    bool FilterKeyPress(QKeyEvent& event);
    // Sends a focus change on, unless the edit is part of a combo box or a popup took the focus.
    void NotifyFocus(const QFocusEvent& event, KV_NotifyCode code);

    // Where the edit's own events go: EN_* for a dialog's edit, CBN_* for a combo box's edit part.
    KV_NotifyCode m_changeCode = EN_CHANGE;
    KV_NotifyCode m_setFocusCode = EN_SETFOCUS;
    KV_NotifyCode m_killFocusCode = EN_KILLFOCUS;
    bool m_notifyFocus = true;
    friend class CKV_ComboBox;

private:
    bool AcceptsTypedChar(char16_t ch);
    int PasteRoom() const;  // characters of a paste that fit under the limit

    uint32_t m_style;
    int m_limit = 0;  // 0: no limit
    KV_CharFilter m_filter;
};

class CKV_LineEdit : public QLineEdit, public CKV_EditCtrl {
public:
    CKV_LineEdit(uint32_t style, QWidget* parent);
    QWidget* Widget() override { return this; }
    std::u16string GetWindowText() const override;
    void SetWindowText(std::u16string_view text) override;
    void GetSel(int& start, int& end) const override;
    void SetSel(int start, int end) override;
    void ReplaceSel(std::u16string_view text) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class CKV_TextEdit : public QPlainTextEdit, public CKV_EditCtrl {
public:
    CKV_TextEdit(uint32_t style, QWidget* parent);
    QWidget* Widget() override { return this; }
    std::u16string GetWindowText() const override;
    void SetWindowText(std::u16string_view text) override;
    void GetSel(int& start, int& end) const override;
    void SetSel(int start, int end) override;
    void ReplaceSel(std::u16string_view text) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int ToQtPosition(int position) const;
    int FromQtPosition(int position) const;
    bool m_settingText = false;
};

// Push button, owner-drawn button (BS_OWNERDRAW: WM_DRAWITEM paints it) and group box share
// Qt's button classes; clicks by the user send BN_CLICKED.
class CKV_PushButton : public QPushButton, public CKV_Control {
public:
    CKV_PushButton(uint32_t style, const QString& text, QWidget* parent);
    bool IsOwnerDrawn() const { return m_ownerDrawn; }
    void SetOwnerDrawn(bool ownerDrawn)  // as adding BS_OWNERDRAW to the button's style
    {
        m_ownerDrawn = ownerDrawn;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_ownerDrawn;
};

// Check box: setting the state sends nothing; a click toggles it and sends BN_CLICKED.
class CKV_CheckBox : public QCheckBox, public CKV_Control {
public:
    CKV_CheckBox(const QString& text, QWidget* parent);
};

// Auto radio button: a click checks it, clears the others of its group and sends BN_CLICKED;
// setting the state sends nothing and leaves the group alone.
class CKV_RadioButton : public QRadioButton, public CKV_Control {
public:
    CKV_RadioButton(const QString& text, QWidget* parent);
    void SetGroup(std::vector<CKV_RadioButton*> group) { m_group = std::move(group); }

protected:
    void nextCheckState() override;

private:
    std::vector<CKV_RadioButton*> m_group;  // including this one
};

// Group box drawn as Windows draws it: the frame begins at the middle of the title line and the
// title interrupts it, so that controls placed just below the title clear the frame.
class CKV_GroupBox : public QGroupBox {
public:
    CKV_GroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Static text (SS_LEFT) or icon (SS_ICON). With a WM_DRAWITEM handler the handler paints it.
class CKV_Static : public QLabel, public CKV_Control {
public:
    explicit CKV_Static(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Combo box: drop-down list or drop-down with an edit part.
// - Setting the selection or the edit text sends nothing.
// - A selection made by the user sends CBN_SELCHANGE and then CBN_SELENDOK, also when the user
//   picks the item already selected; typing into the edit part sends CBN_EDITCHANGE.
// - A sorted box (CBS_SORT) places added strings in case-insensitive order.
class CKV_ComboBox : public QComboBox, public CKV_Control {
public:
    CKV_ComboBox(uint32_t style, QWidget* parent);
    int AddString(std::u16string_view text);  // index of the new item
    int InsertString(int index, std::u16string_view text);
    int DeleteString(int index);  // items left, or -1
    void ResetContent();
    int GetCount() const { return count(); }
    int GetCurSel() const { return currentIndex(); }
    int SetCurSel(int index);  // -1 clears the selection (and the edit part); returns index or -1
    std::u16string GetLBText(int index) const;
    // First item after 'after' (wrapping around; -1 searches from the start) whose whole text
    // equals the text ignoring case; -1 when there is none.
    int FindStringExact(int after, std::u16string_view text) const;
    std::u16string GetWindowText() const;
    void SetWindowText(std::u16string_view text);
    void SetEditSel(int start, int end);  // start -1 removes the edit part's selection
    void LimitText(int limit);
    CKV_EditCtrl* EditPart();  // null for a drop-down list
    void Attach(int id, IKV_NotifySink* sink) override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_sorted;
    CKV_LineEdit* m_edit = nullptr;
};

// Report-view list control.
// - A sorted list (LVS_SORTASCENDING) inserts each row at its case-insensitive sorted place and
//   reports that index.
// - Every change of a row's selection, by the user or by the program, sends LVN_ITEMCHANGED;
//   inserting and deleting rows send nothing.
class CKV_ListCtrl : public QTreeWidget, public CKV_Control {
public:
    CKV_ListCtrl(uint32_t style, QWidget* parent);
    int InsertColumn(int column, std::u16string_view heading, int width);
    void SetColumnWidth(int column, int width);
    int InsertItem(int index, std::u16string_view text);  // index of the new row, or -1
    bool DeleteItem(int index);
    void DeleteAllItems();
    int GetItemCount() const { return topLevelItemCount(); }
    std::u16string GetItemText(int index, int column) const;
    int GetSelectedCount() const;
    int GetNextSelectedItem(int after) const;  // first selected row after 'after', or -1
    void SelectItem(int index);                // the only selected row, focused and visible

private:
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    bool m_sorted;
    bool m_muted = false;
};

// Image list: equal-sized images, each with the pixels of its mask colour transparent.
class CKV_ImageList {
public:
    CKV_ImageList(int cx, int cy) : m_cx(cx), m_cy(cy) {}
    int Add(const QImage& bitmap, QRgb maskColour);  // index, or -1 when the size is wrong
    QPixmap Get(int index) const;
    int GetImageCount() const { return static_cast<int>(m_images.size()); }

private:
    int m_cx, m_cy;
    std::vector<QPixmap> m_images;
};

// Tree control.
// - Selecting a node, by the user or by the program, sends TVN_SELCHANGED, and so does deleting
//   the selected node (or one of its ancestors): the selection moves to the deleted node's next
//   sibling, else its previous sibling, else its parent.
// - Each node has an image and a selected image from the tree's image list.
// - Labels are edited in place (TVS_EDITLABELS): Enter or leaving the edit keeps the text, Esc
//   cancels.
class CKV_TreeCtrl : public QTreeWidget, public CKV_Control {
public:
    CKV_TreeCtrl(uint32_t style, QWidget* parent);
    ~CKV_TreeCtrl() override;
    void SetImageList(const CKV_ImageList* images)
    {
        m_images = images;
        m_icons.clear();
    }
    // Appends a node under the parent (null: a root node).
    KV_HTREEITEM InsertItem(std::u16string_view text, int image, int selectedImage,
                            KV_HTREEITEM parent = nullptr);
    void DeleteItem(KV_HTREEITEM item);
    void DeleteAllItems();
    KV_HTREEITEM GetSelectedItem() const { return currentItem(); }
    void SelectItem(KV_HTREEITEM item);  // null clears the selection
    KV_HTREEITEM GetParentItem(KV_HTREEITEM item) const;
    KV_HTREEITEM GetChildItem(KV_HTREEITEM item) const;  // first child
    KV_HTREEITEM GetNextSiblingItem(KV_HTREEITEM item) const;
    KV_HTREEITEM GetRootItem() const;
    std::u16string GetItemText(KV_HTREEITEM item) const;
    void SetItemText(KV_HTREEITEM item, std::u16string_view text);
    void Expand(KV_HTREEITEM item) { item->setExpanded(true); }
    int GetCount() const;
    KV_HTREEITEM HitTest(const QPoint& viewportPoint) const { return itemAt(viewportPoint); }
    // Starts editing a label: sends TVN_BEGINLABELEDIT and returns the edit, or null when refused.
    CKV_EditCtrl* EditLabel(KV_HTREEITEM item);
    CKV_EditCtrl* GetEditControl() const { return m_labelEdit; }
    // Ends a running label edit, keeping the typed text or cancelling; sends TVN_ENDLABELEDIT.
    void EndEditLabelNow(bool cancel);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    class LabelEdit;
    QIcon NodeIcon(int image, int selectedImage) const;
    void OnCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    const CKV_ImageList* m_images = nullptr;
    // The icon of each pair of images, made once for all the nodes that show it, while the
    // list holds as many images as when it was made.
    mutable std::map<std::pair<int, int>, QIcon> m_icons;
    mutable int m_iconsImageCount = 0;
    CKV_LineEdit* m_labelEdit = nullptr;
    KV_HTREEITEM m_labelItem = nullptr;
    bool m_muted = false;
    bool m_lines;
};

// Trackbar. Its page size is 20; setting the position sends nothing. Keys and the mouse send
// WM_HSCROLL with the Windows scroll codes: Left/Up line up, Right/Down line down, Page Up and
// Page Down, Home top, End bottom, a click beside the thumb a page, dragging thumb track and
// thumb position; each action ends with TB_ENDTRACK.
class CKV_Trackbar : public QSlider, public CKV_Control {
public:
    CKV_Trackbar(uint32_t style, QWidget* parent);
    void SetRange(int min, int max) { setRange(min, max); }
    int GetRangeMin() const { return minimum(); }
    int GetRangeMax() const { return maximum(); }
    void SetPos(int position);
    int GetPos() const { return sliderPosition(); }
    int GetPageSize() const { return pageStep(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SendScroll(int code);
    bool m_dragging = false;
};

// Up-down control: two arrows that send UDN_DELTAPOS with a delta of -1 for the upper arrow and
// +1 for the lower one, with no range of their own, repeating while an arrow is held down. With
// UDS_ARROWKEYS the Up and Down keys in the buddy do the same.
class CKV_UpDown : public QWidget, public CKV_Control {
public:
    CKV_UpDown(uint32_t style, QWidget* parent);
    void SetBuddy(QWidget* buddy);
    QWidget* GetBuddy() const { return m_buddy; }
    void Press(int delta);  // as a click on the arrow of that delta

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Release();

    uint32_t m_style;
    QWidget* m_buddy = nullptr;
    int m_pressed = 0;  // delta of the arrow held down
    QTimer* m_repeat;
};

#endif
