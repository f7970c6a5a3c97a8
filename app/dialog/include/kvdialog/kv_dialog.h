// Modal dialogs built from templates, in the manner of the Windows dialog manager: controls are
// created from the template and reached by id, notifications go to handlers registered per
// control and event, Enter sends the default command and Esc or the close box IDCANCEL.
//
// A dialog class names its template, registers its handlers in its constructor (the controls
// exist from OnInitDialog on) and overrides OnOK and OnCancel, which buttons 1 and 2 reach:
//
//   class CExampleDlg : public CKV_Dialog {
//   public:
//       explicit CExampleDlg(QWidget* parent) : CKV_Dialog(IDD_EXPORT_WATERMARK, parent)
//       {
//           OnNotify(1076, BN_CLICKED, &CExampleDlg::OnXmlChosen);
//       }
//       bool OnInitDialog() override
//       {
//           CheckDlgButton(1076, true);
//           return true;
//       }
//       void OnXmlChosen();
//   };
#ifndef KVDIALOG_KV_DIALOG_H
#define KVDIALOG_KV_DIALOG_H

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDialog>
#include <QMenu>

#include "kvdialog/kv_controls.h"
#include "kvdialog/kv_dialog_template.h"
#include "kvdialog/kv_dialog_units.h"

// Prepares the running QApplication for the dialogs: the Fusion style with its own palette, so
// that controls look and measure the same everywhere, the program's title as the caption of its
// message boxes, and the dialog fonts (KV_LoadDialogFonts).
void KV_InitDialogLayer();

class CKV_Dialog : public QDialog, public IKV_NotifySink {
public:
    explicit CKV_Dialog(const KV_DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    // The template of that id from the program's resources.
    explicit CKV_Dialog(int templateId, QWidget* parent = nullptr);
    ~CKV_Dialog() override;

    // Creates the controls (once) and runs OnInitDialog; DoModal does this first.
    void Create();
    // Runs the dialog modally; returns the code given to EndDialog.
    int DoModal();
    void EndDialog(int result);

    // Handlers.
    virtual bool OnInitDialog();  // true: the first tab-stop control gets the focus
    virtual void OnOK();          // IDOK: button 1 or Enter
    virtual void OnCancel();      // IDCANCEL: button 2, Esc or the close box
    virtual void OnSysCommand(int commandId);  // an item of the system menu was chosen
    // Sees every key press meant for this dialog or one of its controls before they do;
    // true swallows it.
    virtual bool PreTranslateKey(QKeyEvent& event);

    // Registers the handler of one event of one control (the message map).
    void OnNotify(int id, KV_NotifyCode code, KV_NotifyHandler handler);
    template <class D>
    void OnNotify(int id, KV_NotifyCode code, void (D::*handler)())
    {
        D* self = static_cast<D*>(this);
        OnNotify(id, code, [self, handler](KV_NotifyArgs&) { (self->*handler)(); });
    }
    template <class D>
    void OnNotify(int id, KV_NotifyCode code, void (D::*handler)(KV_NotifyArgs&))
    {
        D* self = static_cast<D*>(this);
        OnNotify(id, code, [self, handler](KV_NotifyArgs& args) { (self->*handler)(args); });
    }

    // Controls by id (null when there is none of that kind).
    QWidget* GetDlgItem(int id) const;
    CKV_EditCtrl* Edit(int id) const;
    CKV_ComboBox* ComboBox(int id) const;
    CKV_ListCtrl* ListCtrl(int id) const;
    CKV_TreeCtrl* TreeCtrl(int id) const;
    CKV_Trackbar* Trackbar(int id) const;
    CKV_UpDown* UpDown(int id) const;
    CKV_PushButton* PushButton(int id) const;

    // The text of an edit, combo box, button or static; setting it follows each control's rule.
    std::u16string GetDlgItemText(int id) const;
    void SetDlgItemText(int id, std::u16string_view text);
    // Check boxes and radio buttons; setting the state sends no notification.
    void CheckDlgButton(int id, bool checked);
    bool IsDlgButtonChecked(int id) const;
    void EnableDlgItem(int id, bool enable);
    bool IsDlgItemEnabled(int id) const;
    void GotoDlgCtrl(int id);  // gives the control the focus
    void SetWindowText(std::u16string_view caption) { setWindowTitle(KV_ToQString(caption)); }

    // The system menu, offered as the dialog's context menu.
    void AppendSystemMenuSeparator();
    void AppendSystemMenuItem(int commandId, std::u16string_view text);
    bool HasSystemMenu() const;
    QMenu* SystemMenu() { return &m_systemMenu; }

    const KV_DialogTemplate& Template() const { return m_template; }
    const KV_BaseUnits& BaseUnits() const { return m_units; }
    QRect MapDialogRect(int x, int y, int cx, int cy) const
    {
        return KV_MapDialogRect(m_units, x, y, cx, cy);
    }

    // IKV_NotifySink
    long SendNotify(KV_NotifyArgs& args) override;
    bool HasHandler(int id, KV_NotifyCode code) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    QWidget* CreateControl(const KV_ControlTemplate& control);
    void GroupRadioButtons();
    // A one-line text (label, check box, radio button, drop-down list) that the dialog font
    // makes wider than the template allowed for is widened to fit, but never under the next
    // control to its right nor over its group box's frame: there it is clipped.
    void FitSingleLines();
    void OnButtonClicked(int id);
    void OnEnter();

    const KV_DialogTemplate& m_template;
    QFont m_font;
    KV_BaseUnits m_units;
    bool m_created = false;
    std::vector<std::pair<int, QWidget*>> m_controls;  // template order
    std::map<std::pair<int, int>, KV_NotifyHandler> m_handlers;
    QMenu m_systemMenu;
};

#endif
