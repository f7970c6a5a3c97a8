// Message boxes and the system's common dialogs, answering with the Windows result codes.
#ifndef KVDIALOG_KV_COMMON_DIALOGS_H
#define KVDIALOG_KV_COMMON_DIALOGS_H

#include <cstdint>
#include <string>
#include <string_view>

class QWidget;

// Message box types: buttons, then icon.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// The caption of the application's message boxes.
void KV_SetAppTitle(std::u16string_view title);
std::u16string KV_AppTitle();

// A modal message box over the owner; returns IDOK, IDCANCEL, IDYES or IDNO.
int KV_MessageBox(QWidget* owner, std::u16string_view text, std::u16string_view caption, unsigned type);
// The same with the application's title as caption, over the active window.
int KV_AfxMessageBox(std::u16string_view text, unsigned type = MB_OK);

// Colour dialog starting at a COLORREF (red in bits 0-7, green 8-15, blue 16-23); on IDOK the
// colour holds the choice, on IDCANCEL it is unchanged.
int KV_ChooseColor(QWidget* owner, uint32_t& colour);

// File-open dialog for one existing file. The filter is "name|patterns|name|patterns|..." with
// patterns separated by ';'; patterns match names without regard to case. IDOK with the path,
// or IDCANCEL.
int KV_GetOpenFileName(QWidget* owner, std::u16string_view filter, std::u16string& path);

// Folder browser with an edit box for the path. IDOK with a folder path, or IDCANCEL (also when
// no folder was chosen).
int KV_BrowseForFolder(QWidget* owner, std::u16string_view title, std::u16string& path);

#endif
