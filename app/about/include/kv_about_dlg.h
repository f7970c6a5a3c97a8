// The about box: the program's icon, name and version.
#ifndef APP_ABOUT_KV_ABOUT_DLG_H
#define APP_ABOUT_KV_ABOUT_DLG_H

#include "kvdialog/kv_dialog.h"

class CAboutDlg : public CKV_Dialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

#endif
