// The dialog templates of the configuration tool.
#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"

namespace {

using C = KV_ControlClass;
// Base style that four of the five entries in kDialogs use, the main dialog adding WS_MINIMIZEBOX
// and DS_CENTER to it. kExport's entry spells out its own style because it leaves out WS_SYSMENU,
// so a bit added here does not reach that dialog. WS_SYSMENU needs WS_CAPTION beside it to take
// effect.
constexpr uint32_t DIALOG_STYLE = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// About box.
constexpr KV_ControlTemplate kAbout[] = {
    {IDC_STATIC, C::Static, SS_ICON, u"128", 11, 17, 20, 20},
    {IDC_STATIC, C::Static, SS_LEFT, u"ZPConfigTool Version 1.0", 45, 19, 220, 8},
    {IDC_STATIC, C::Static, SS_LEFT, u"Dynamic watermarks for protected PDF documents", 45, 34, 220, 8},
    {IDOK, C::Button, BS_DEFPUSHBUTTON | WS_GROUP, u"OK", 276, 7, 50, 14},
};

// Watermark editor.
constexpr uint32_t SPIN = UDS_ARROWKEYS;
// UDS_AUTOBUDDY pairs an up-down control with the control just before it in z-order, which follows
// row order. Each AUTO_SPIN row in kEditor must therefore stay directly below its edit field: 1021
// below 1019, 1022 below 1020, 1056 below 1055 and 1059 below 1058. A row put between them would
// become the buddy instead. Rows with plain SPIN do not ask for this pairing.
constexpr uint32_t AUTO_SPIN = UDS_ARROWKEYS | UDS_AUTOBUDDY;
// Six items in one literal, each closed by its own zero. The literal's implicit terminator adds a
// second zero after "Points", and that empty item marks the end, since a bare pointer carries no
// length. An empty item in the middle would cut the list short there. Combo boxes 1017 and 1018
// share it without CBS_SORT, so the order here is the order shown: Inches is index 0 and Points is
// index 5.
constexpr const char16_t* UNITS = u"Inches\0Percent\0Centimeters\0Millimeters\0Picas\0Points\0";
// Row order matters here: the mnemonic in a static label such as "Fo&nt:" moves the focus to the
// control that follows it, so a label stays directly above its field. The sizes in combo box 1049
// are separate literals on purpose: joined, the zero after "9" and the digits of "10" would read
// as the octal escape \010, a single character, and both items would be lost. Ids need to be
// unique only within one dialog: 1076 and 1077 are a group box and a static here, but radio
// buttons in kExport.
constexpr KV_ControlTemplate kEditor[] = {
    {IDC_STATIC, C::Static, SS_LEFT, u"Name:", 9, 13, 21, 8},
    {1073, C::Edit, ES_AUTOHSCROLL, u"", 40, 12, 120, 12},
    {IDC_STATIC, C::Button, BS_GROUPBOX, u"Source:", 7, 27, 289, 71},
    {1035, C::Button, BS_AUTORADIOBUTTON, u"Te&xt:", 10, 52, 30, 10},
    {1037, C::Edit, ES_MULTILINE | ES_WANTRETURN | ES_AUTOHSCROLL, u"", 41, 39, 120, 33},
    {IDC_STATIC, C::Static, SS_LEFT, u"Dynamic text:", 14, 82, 44, 8},
    {1069, C::ComboBox, CBS_DROPDOWNLIST,
     u"Document title\0Author\0Current User\0Date\0Day\0Month\0Year\0Time\0Hour\0Minute\0Second\0"
     u"---Select dynamic variable---\0",
     64, 80, 98, 88},
    {IDC_STATIC, C::Static, SS_LEFT, u"Fo&nt:", 170, 39, 18, 8},
    {1048, C::ComboBox, CBS_DROPDOWNLIST | CBS_SORT, nullptr, 189, 38, 46, 178},
    {IDC_STATIC, C::Static, SS_LEFT, u"S&ize:", 243, 40, 15, 8},
    {1049, C::ComboBox, CBS_DROPDOWN, u"8\0" u"9\0" u"10\0" u"11\0" u"12\0" u"14\0" u"16\0" u"18\0"
     u"20\0" u"22\0" u"24\0" u"26\0" u"28\0" u"36\0" u"48\0" u"72\0", 259, 38, 31, 158},
    {1042, C::Button, BS_OWNERDRAW | BS_FLAT, u"UNDERLINE", 171, 57, 14, 14},
    {1043, C::Button, BS_PUSHBUTTON | BS_FLAT, u"", 195, 57, 14, 14},
    {1044, C::Button, BS_OWNERDRAW | BS_FLAT, u"LEFTALIGN", 219, 57, 14, 14},
    {1045, C::Button, BS_OWNERDRAW | BS_FLAT, u"CENTERALIGN", 243, 57, 14, 14},
    {1046, C::Button, BS_OWNERDRAW | BS_FLAT, u"RIGHTALIGN", 267, 57, 14, 14},
    {IDC_STATIC, C::Button, BS_GROUPBOX, u"Appearance", 7, 99, 289, 70},
    {IDC_STATIC, C::Static, SS_LEFT, u"Rotation:", 15, 113, 30, 8},
    {1023, C::Button, BS_AUTORADIOBUTTON, u"&-45\u00B0", 49, 113, 30, 10},
    {1024, C::Button, BS_AUTORADIOBUTTON, u"Non&e", 82, 113, 33, 10},
    {1025, C::Button, BS_AUTORADIOBUTTON, u"&45\u00B0", 121, 113, 27, 10},
    {1026, C::Button, BS_AUTORADIOBUTTON, u"&Custom", 155, 113, 39, 10},
    {1027, C::Edit, ES_AUTOHSCROLL, u"", 195, 112, 40, 12},
    {1028, C::UpDown, SPIN, nullptr, 235, 110, 10, 14},
    {IDC_STATIC, C::Static, SS_LEFT, u"Opacit&y:", 15, 132, 27, 8},
    {1029, C::Trackbar, TBS_NOTICKS, nullptr, 48, 132, 100, 11},
    {1030, C::Edit, ES_NUMBER | ES_AUTOHSCROLL, u"", 157, 130, 40, 12},
    {1031, C::UpDown, SPIN, nullptr, 196, 129, 10, 14},
    {1032, C::Button, BS_AUTOCHECKBOX, u"Scale re&lative to target page", 14, 150, 105, 10},
    {1033, C::Edit, ES_NUMBER | ES_AUTOHSCROLL, u"", 157, 150, 40, 12},
    {1034, C::UpDown, SPIN, nullptr, 196, 149, 10, 14},
    {IDC_STATIC, C::Button, BS_GROUPBOX, u"Position", 7, 171, 289, 54},
    {IDC_STATIC, C::Static, SS_LEFT, u"&Vertical Distance:", 22, 185, 58, 8},
    {1019, C::Edit, ES_AUTOHSCROLL, u"", 82, 183, 34, 12},
    {1021, C::UpDown, AUTO_SPIN, nullptr, 116, 181, 10, 14},
    {1017, C::ComboBox, CBS_DROPDOWNLIST, UNITS, 144, 183, 44, 88},
    {IDC_STATIC, C::Static, SS_LEFT, u"f&rom", 204, 186, 17, 8},
    {1015, C::ComboBox, CBS_DROPDOWNLIST, u"Top\0Center\0Bottom\0", 225, 183, 44, 51},
    {IDC_STATIC, C::Static, SS_LEFT, u"Hori&zontal Distance:", 15, 205, 65, 8},
    {1020, C::Edit, ES_AUTOHSCROLL, u"", 82, 204, 34, 12},
    {1022, C::UpDown, AUTO_SPIN, nullptr, 116, 202, 10, 14},
    {1018, C::ComboBox, CBS_DROPDOWNLIST, UNITS, 144, 204, 44, 65},
    {IDC_STATIC, C::Static, SS_LEFT, u"fro&m", 204, 205, 17, 8},
    {1016, C::ComboBox, CBS_DROPDOWNLIST, u"Left\0Center\0Right\0", 225, 204, 44, 46},
    {IDC_STATIC, C::Button, BS_GROUPBOX, u"Page Range Options", 7, 227, 289, 80},
    {1053, C::Button, BS_AUTORADIOBUTTON, u"&All Pages", 34, 241, 43, 10},
    {1074, C::Button, BS_AUTORADIOBUTTON, u"Pages: ", 34, 255, 39, 10},
    {1054, C::Button, BS_AUTORADIOBUTTON, u"&Pages from:", 34, 270, 53, 10},
    {1075, C::Edit, ES_AUTOHSCROLL, u"", 90, 252, 102, 12},
    {1055, C::Edit, ES_NUMBER | ES_AUTOHSCROLL, u"", 90, 269, 36, 12},
    {1056, C::UpDown, AUTO_SPIN, nullptr, 125, 268, 10, 14},
    {IDC_STATIC, C::Static, SS_LEFT, u"&to:", 146, 270, 10, 8},
    {1058, C::Edit, ES_NUMBER | ES_AUTOHSCROLL, u"", 158, 269, 36, 12},
    {1059, C::UpDown, AUTO_SPIN, nullptr, 193, 268, 10, 14},
    {IDC_STATIC, C::Static, SS_LEFT, u"&Subset:", 58, 289, 25, 8},
    {1060, C::ComboBox, CBS_DROPDOWNLIST | CBS_SORT,
     u"All pages in range\0Even pages only\0Odd pages only\0", 90, 287, 102, 39},
    {1076, C::Button, BS_GROUPBOX, u"Preview", 308, 27, 220, 280},
    {1077, C::Static, SS_LEFT, u"", 320, 45, 195, 252},
    {IDOK, C::Button, BS_DEFPUSHBUTTON, u"OK", 421, 316, 50, 14},
    {IDCANCEL, C::Button, BS_PUSHBUTTON, u"Cancel", 478, 316, 50, 14},
};

// Main configuration dialog.
constexpr KV_ControlTemplate kConfig[] = {
    {IDC_STATIC, C::Static, SS_LEFT, u"Vedezazad Type:", 21, 15, 51, 8, false},
    {1061, C::Button, BS_AUTORADIOBUTTON, u"&Integrated", 87, 15, 50, 10, false},
    {1062, C::Button, BS_AUTORADIOBUTTON, u"&Autonomous", 146, 15, 56, 10, false},
    {IDC_STATIC, C::Button, BS_GROUPBOX, u"Extended Setting", 16, 30, 318, 102},
    {IDC_STATIC, C::Static, SS_LEFT, u"Dynamic Watermark", 22, 43, 63, 8},
    {1063, C::ListView, LVS_REPORT | LVS_SINGLESEL | LVS_SORTASCENDING, nullptr, 23, 55, 251, 69},
    {1067, C::Button, BS_PUSHBUTTON, u"&Select", 281, 55, 44, 14},
    {1068, C::Button, BS_PUSHBUTTON, u"&Remove", 281, 76, 44, 14},
    {IDOK, C::Button, BS_PUSHBUTTON, u"OK", 227, 140, 50, 14},
    {IDCANCEL, C::Button, BS_PUSHBUTTON, u"Cancel", 284, 140, 50, 14},
    {1089, C::Button, BS_AUTOCHECKBOX, u"&Show the dynamic watermark in protected PDF document.", 18, 13, 314, 10},
};

// Management dialog.
constexpr KV_ControlTemplate kManage[] = {
    {1086, C::Button, BS_GROUPBOX, u"Select profile", 7, 7, 231, 225},
    {1084, C::TreeView, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS, nullptr,
     17, 17, 159, 205},
    {1079, C::Button, BS_PUSHBUTTON, u"&New Profile", 181, 39, 50, 14},
    {1080, C::Button, BS_PUSHBUTTON, u"A&dd", 181, 57, 50, 14},
    {1011, C::Button, BS_PUSHBUTTON, u"&Edit", 181, 75, 50, 14},
    {1081, C::Button, BS_PUSHBUTTON, u"&Delete", 181, 93, 50, 14},
    {1082, C::Button, BS_PUSHBUTTON, u"&Import...", 181, 138, 50, 14},
    {1083, C::Button, BS_PUSHBUTTON, u"&Export...", 181, 155, 50, 14},
    {1085, C::Button, BS_GROUPBOX, u"Preview", 246, 7, 179, 225},
    {IDOK, C::Button, BS_DEFPUSHBUTTON, u"OK", 318, 240, 50, 14},
    {IDCANCEL, C::Button, BS_PUSHBUTTON, u"Cancel", 375, 240, 50, 14},
    {1087, C::Static, SS_LEFT, u"Static", 256, 17, 159, 205},
};

// Export dialog.
constexpr KV_ControlTemplate kExport[] = {
    {1076, C::Button, BS_AUTORADIOBUTTON | WS_GROUP, u"Export to XML format", 25, 17, 92, 10},
    {1077, C::Button, BS_AUTORADIOBUTTON, u"Export to encoded format", 25, 32, 98, 10},
    {IDOK, C::Button, BS_DEFPUSHBUTTON, u"OK", 75, 54, 50, 14},
    {IDCANCEL, C::Button, BS_PUSHBUTTON, u"Cancel", 130, 54, 50, 14},
};

// One entry per dialog, tying an id to its caption, font, style, size and rows. Ids must differ,
// because the lookup stops at the first match. The size has to enclose the rows, both in the same
// units: the editor's Cancel button ends at 478 + 50 = 528 across and 316 + 14 = 330 down, inside
// 535 by 337. Moving or adding a row near the edge means checking these numbers too. Only the main
// dialog names a window class; the others pass nullptr.
constexpr KV_DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, u"About ZPConfigTool", u"\u5B8B\u4F53", 9, DIALOG_STYLE, 333, 77, nullptr, kAbout},
    {IDD_WATERMARK_EDITOR, u"Create Dynamic Watermark", u"Tahoma", 9, DIALOG_STYLE, 535, 337, nullptr,
     kEditor},
    {IDD_WATERMARK_CONFIG, u"ZPConfigTool", u"Tahoma", 9, DIALOG_STYLE | WS_MINIMIZEBOX | DS_CENTER, 349,
     161, u"classZPConfigTool", kConfig},
    {IDD_WATERMARK_MANAGE, u"Dynamic Watermark Management", u"Tahoma", 9, DIALOG_STYLE, 441, 261, nullptr,
     kManage},
    {IDD_EXPORT_WATERMARK, u"Export the watermark", u"Tahoma", 9, DS_MODALFRAME | WS_POPUP | WS_CAPTION, 187,
     75, nullptr, kExport},
};

}  // namespace

// Hands out a pointer into the constant table, so the caller neither owns nor frees it, and it
// stays valid for the whole run of the program.
const KV_DialogTemplate* KV_FindDialogTemplate(int id)
{
    // The loop variable has to be a reference. With a copy, the address returned below would
    // belong to a local that is gone once the function returns.
    for (const KV_DialogTemplate& dialog : kDialogs) {
        if (dialog.id == id) {
            return &dialog;
        }
    }
    // An id without an entry gives null, so a caller has to test the result before using it.
    return nullptr;
}
