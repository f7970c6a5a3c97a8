// Dialog templates kept as data: the dialog's caption, font and size in dialog units, and each
// control's id, class, styles, text and rectangle. Style bits and result codes keep their Windows
// values so that templates read as they were designed.
#ifndef KVDIALOG_KV_DIALOG_TEMPLATE_H
#define KVDIALOG_KV_DIALOG_TEMPLATE_H

#include <cstdint>
#include <span>

// Dialog results and the command ids of the standard buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDC_STATIC = -1;  // controls without an id of their own

// Window styles.
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;  // same bit as WS_GROUP, on dialogs only
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t DS_MODALFRAME = 0x80;
constexpr uint32_t DS_CENTER = 0x800;

// Button styles (the low four bits are the button's type).
constexpr uint32_t BS_PUSHBUTTON = 0x0;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
constexpr uint32_t BS_GROUPBOX = 0x7;
constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
constexpr uint32_t BS_OWNERDRAW = 0xB;
constexpr uint32_t BS_TYPEMASK = 0xF;
constexpr uint32_t BS_FLAT = 0x8000;

// Static styles.
constexpr uint32_t SS_LEFT = 0x0;
constexpr uint32_t SS_ICON = 0x3;
constexpr uint32_t SS_TYPEMASK = 0x1F;

// Edit styles.
constexpr uint32_t ES_MULTILINE = 0x4;
constexpr uint32_t ES_AUTOHSCROLL = 0x80;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t ES_NUMBER = 0x2000;

// Combo box styles.
constexpr uint32_t CBS_DROPDOWN = 0x2;
constexpr uint32_t CBS_DROPDOWNLIST = 0x3;
constexpr uint32_t CBS_TYPEMASK = 0x3;
constexpr uint32_t CBS_SORT = 0x100;

// List view styles.
constexpr uint32_t LVS_REPORT = 0x1;
constexpr uint32_t LVS_SINGLESEL = 0x4;
constexpr uint32_t LVS_SORTASCENDING = 0x10;

// Tree view styles.
constexpr uint32_t TVS_HASBUTTONS = 0x1;
constexpr uint32_t TVS_HASLINES = 0x2;
constexpr uint32_t TVS_LINESATROOT = 0x4;
constexpr uint32_t TVS_EDITLABELS = 0x8;

// Trackbar styles.
constexpr uint32_t TBS_NOTICKS = 0x10;

// Up-down styles.
constexpr uint32_t UDS_AUTOBUDDY = 0x10;
constexpr uint32_t UDS_ARROWKEYS = 0x20;

// The window class of a control, which with its styles decides what the control is.
enum class KV_ControlClass : uint8_t {
    Static,    // SS_LEFT text, SS_ICON icon
    Button,    // push, default push, check box, radio button, group box, owner-drawn (BS_ type)
    Edit,
    ComboBox,
    ListView,
    TreeView,
    Trackbar,
    UpDown,
};

struct KV_ControlTemplate {
    int id;
    KV_ControlClass controlClass;
    uint32_t style;
    // Window text. For combo boxes the initial items instead, each ended by a zero
    // ("Top\0Center\0Bottom\0"); for icons the icon's resource id in decimal.
    const char16_t* text;
    int x, y, cx, cy;  // dialog units
    bool visible = true;
};

struct KV_DialogTemplate {
    int id;
    const char16_t* caption;
    const char16_t* fontFace;
    int pointSize;
    uint32_t style;
    int cx, cy;  // dialog units
    const char16_t* windowClass;  // null for the default dialog class
    std::span<const KV_ControlTemplate> controls;
};

#endif
