/*
 * Builds the about box from the dialog resource IDD_ABOUTBOX, leaving its behaviour to CKV_Dialog.
 */
#include "kv_about_dlg.h"

#include "kvresources/kv_resource_ids.h"

CAboutDlg::CAboutDlg(QWidget* parent) : CKV_Dialog(IDD_ABOUTBOX, parent) {}
