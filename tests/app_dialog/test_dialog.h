// A dialog with one control of each kind, for driving the layer's controls.
#ifndef TESTS_APP_DIALOG_TEST_DIALOG_H
#define TESTS_APP_DIALOG_TEST_DIALOG_H

#include "dialog_test_support.h"

// The values run on from 200 to 217. Tests use the names only, so inserting an id may renumber the
// later ones, but they must stay clear of IDOK and IDCANCEL, which the same dialog uses.
enum TestControl {
    ID_EDIT = 200,
    ID_DIGITS,
    ID_TEXT,
    ID_LIST_COMBO,
    ID_EDIT_COMBO,
    ID_SORTED_COMBO,
    ID_CHECK,
    ID_RADIO_A,
    ID_RADIO_B,
    ID_RADIO_C,
    ID_RADIO_D,
    ID_LIST,
    ID_TREE,
    ID_TRACKBAR,
    ID_SPIN_EDIT,
    ID_SPIN,
    ID_OWNERDRAW,
    ID_BUTTON,
};

// The order matters. ID_SPIN has UDS_AUTOBUDDY and takes the control before it, so it must
// directly follow ID_SPIN_EDIT. WS_GROUP on ID_RADIO_C starts a second group, which leaves A with
// B and C with D. A NUL ends each combo item; the sizes are separate literals because "\010" in
// one piece would be read as a single octal escape.
inline constexpr KV_ControlTemplate kTestControls[] = {
    {IDC_STATIC, KV_ControlClass::Static, SS_LEFT, u"&Name:", 5, 5, 30, 8},
    {ID_EDIT, KV_ControlClass::Edit, ES_AUTOHSCROLL, u"", 40, 4, 80, 12},
    {ID_DIGITS, KV_ControlClass::Edit, ES_NUMBER | ES_AUTOHSCROLL, u"", 125, 4, 40, 12},
    {ID_TEXT, KV_ControlClass::Edit, ES_MULTILINE | ES_WANTRETURN | ES_AUTOHSCROLL, u"", 5, 20, 120, 30},
    {ID_LIST_COMBO, KV_ControlClass::ComboBox, CBS_DROPDOWNLIST, u"Top\0Center\0Bottom\0", 130, 20, 60, 50},
    {ID_EDIT_COMBO, KV_ControlClass::ComboBox, CBS_DROPDOWN, u"8\0" u"10\0" u"12\0", 195, 20, 40, 50},
    {ID_SORTED_COMBO, KV_ControlClass::ComboBox, CBS_DROPDOWNLIST | CBS_SORT, u"pear\0Apple\0banana\0", 240, 20, 60, 50},
    {ID_CHECK, KV_ControlClass::Button, BS_AUTOCHECKBOX, u"&Check", 5, 55, 50, 10},
    {ID_RADIO_A, KV_ControlClass::Button, BS_AUTORADIOBUTTON, u"A", 60, 55, 20, 10},
    {ID_RADIO_B, KV_ControlClass::Button, BS_AUTORADIOBUTTON, u"B", 85, 55, 20, 10},
    {ID_RADIO_C, KV_ControlClass::Button, BS_AUTORADIOBUTTON | WS_GROUP, u"C", 110, 55, 20, 10},
    {ID_RADIO_D, KV_ControlClass::Button, BS_AUTORADIOBUTTON, u"D", 135, 55, 20, 10},
    {ID_LIST, KV_ControlClass::ListView, LVS_REPORT | LVS_SINGLESEL | LVS_SORTASCENDING, nullptr, 5, 70, 100, 60},
    {ID_TREE, KV_ControlClass::TreeView, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS, nullptr,
     110, 70, 100, 60},
    {ID_TRACKBAR, KV_ControlClass::Trackbar, TBS_NOTICKS, nullptr, 215, 70, 80, 11},
    {ID_SPIN_EDIT, KV_ControlClass::Edit, ES_AUTOHSCROLL, u"0", 215, 90, 30, 12},
    {ID_SPIN, KV_ControlClass::UpDown, UDS_ARROWKEYS | UDS_AUTOBUDDY, nullptr, 245, 89, 10, 14},
    {ID_OWNERDRAW, KV_ControlClass::Button, BS_OWNERDRAW | BS_FLAT, u"DRAW", 265, 90, 14, 14},
    {ID_BUTTON, KV_ControlClass::Button, BS_PUSHBUTTON, u"&Push", 215, 110, 40, 14},
    {IDOK, KV_ControlClass::Button, BS_DEFPUSHBUTTON, u"OK", 200, 135, 50, 14},
    {IDCANCEL, KV_ControlClass::Button, BS_PUSHBUTTON, u"Cancel", 255, 135, 50, 14},
};

// Positions and sizes are in dialog units. Cancel, the control farthest right and lowest, ends at
// 255 + 50 = 305 of 310 and at 135 + 14 = 149 of 155.
inline constexpr KV_DialogTemplate kTestDialog = {
    900, u"Test dialog", u"Tahoma", 9, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 310, 155,
    nullptr, kTestControls,
};

// The test dialog, created (controls exist, OnInitDialog ran) and shown without a modal loop.
class TestDialog : public CKV_Dialog {
public:
    // This only hands over the template. A test must call Create() before it looks up a control.
    TestDialog() : CKV_Dialog(kTestDialog) {}
    int okCount = 0;
    int cancelCount = 0;
    bool swallowEnter = false;

    // Both overrides count first and then call the base class, so the default handling still takes
    // place.
    void OnOK() override
    {
        ++okCount;
        CKV_Dialog::OnOK();
    }
    void OnCancel() override
    {
        ++cancelCount;
        CKV_Dialog::OnCancel();
    }
    bool PreTranslateKey(QKeyEvent& event) override
    {
        // Despite the flag's name Escape is claimed as well as Return. The keypad's Key_Enter is a
        // different key and is not. With the flag off, as at the start, no key is claimed.
        return swallowEnter && (event.key() == Qt::Key_Return || event.key() == Qt::Key_Escape);
    }
};

#endif
