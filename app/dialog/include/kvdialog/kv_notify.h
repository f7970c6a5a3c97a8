// Notifications that controls send to their dialog, with the Windows names of the events.
#ifndef KVDIALOG_KV_NOTIFY_H
#define KVDIALOG_KV_NOTIFY_H

#include <functional>
#include <optional>
#include <string>

#include <QRect>

class QPainter;
class QTreeWidgetItem;

using KV_HTREEITEM = QTreeWidgetItem*;

enum KV_NotifyCode {
    BN_CLICKED,       // button, check box, radio button clicked by the user
    EN_CHANGE,        // edit text changed, by the user or by setting the text
    EN_SETFOCUS,
    EN_KILLFOCUS,
    CBN_SELCHANGE,    // the user changed the selection
    CBN_SELENDOK,     // the user confirmed a selection (also of the item already selected)
    CBN_EDITCHANGE,   // the user changed the edit part's text
    CBN_SETFOCUS,
    CBN_KILLFOCUS,
    LVN_ITEMCHANGED,  // a row's selection changed (args.index, args.selected)
    TVN_SELCHANGED,   // the selected node changed (args.item, args.oldItem)
    TVN_BEGINLABELEDIT,  // a label edit starts (args.item); a non-zero result refuses it
    TVN_ENDLABELEDIT,    // a label edit ended (args.item, args.text: none when cancelled);
                         // a non-zero result takes the text as the new label
    NM_DBLCLK,        // double click on a tree (args.item: the node hit, or null);
                      // a non-zero result stops the default expanding and collapsing
    UDN_DELTAPOS,     // up-down arrow pressed (args.delta: -1 up, +1 down)
    WM_HSCROLL,       // trackbar moved (args.scrollCode TB_*, args.position)
    WM_DRAWITEM,      // owner-drawn button or static to paint (args.painter, args.rect,
                      // args.itemState ODS_*)
};

// Trackbar scroll codes.
enum KV_TrackbarCode {
    TB_LINEUP = 0,
    TB_LINEDOWN = 1,
    TB_PAGEUP = 2,
    TB_PAGEDOWN = 3,
    TB_THUMBPOSITION = 4,
    TB_THUMBTRACK = 5,
    TB_TOP = 6,
    TB_BOTTOM = 7,
    TB_ENDTRACK = 8,
};

// Owner-draw item states.
constexpr int ODS_SELECTED = 0x1;
constexpr int ODS_DISABLED = 0x4;
constexpr int ODS_FOCUS = 0x10;

struct KV_NotifyArgs {
    int id = 0;
    KV_NotifyCode code = BN_CLICKED;
    int index = -1;
    bool selected = false;
    KV_HTREEITEM item = nullptr;
    KV_HTREEITEM oldItem = nullptr;
    std::optional<std::u16string> text;
    int delta = 0;
    int scrollCode = 0;
    int position = 0;
    QPainter* painter = nullptr;
    QRect rect;
    int itemState = 0;
    long result = 0;  // the handler's answer, where the event has one
};

using KV_NotifyHandler = std::function<void(KV_NotifyArgs&)>;

// Where a control sends its notifications (its dialog).
class IKV_NotifySink {
public:
    virtual long SendNotify(KV_NotifyArgs& args) = 0;
    virtual bool HasHandler(int id, KV_NotifyCode code) const = 0;

protected:
    ~IKV_NotifySink() = default;
};

#endif
