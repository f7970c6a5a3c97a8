// The main dialog with a scripted management dialog and encoder in place of the real ones.
#ifndef TESTS_APP_TOOL_TOOL_DIALOGS_H
#define TESTS_APP_TOOL_TOOL_DIALOGS_H

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include <QHeaderView>
#include <QTest>

#include "kvtool/watermark_config.h"
#include "tool_test_support.h"

class ScriptedConfig : public CWatermarkConfig {
public:
    // Each pass of Select takes the next choice; none left ends the management dialog with Cancel.
    std::deque<std::pair<std::u16string, std::u16string>> choices;  // profile path, XML text
    int manageRuns = 0;
    std::optional<KV_DWORD> encodeFailure;

    void Open()
    {
        Create();
        show();
    }
    CKV_ListCtrl& Rows() const { return *ListCtrl(IDC_DEPLOYED_LIST); }
    std::vector<std::u16string> RowTexts() const
    {
        std::vector<std::u16string> rows;
        for (int i = 0; i < Rows().GetItemCount(); ++i) {
            rows.push_back(Rows().GetItemText(i, 0));
        }
        return rows;
    }
    std::u16string SelectedRow() const
    {
        const int row = Rows().GetNextSelectedItem(-1);
        return row < 0 ? u"<none>" : Rows().GetItemText(row, 0);
    }
    void Click(int id) { QTest::mouseClick(GetDlgItem(id), Qt::LeftButton); }
    void ClickRow(int row)
    {
        CKV_ListCtrl& list = Rows();
        const QRect rect = list.visualItemRect(list.topLevelItem(row));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    }

protected:
    bool RunManageDialog(std::u16string& path, std::u16string& xml) override
    {
        ++manageRuns;
        if (choices.empty()) {
            return false;
        }
        std::tie(path, xml) = choices.front();
        choices.pop_front();
        return true;
    }
    // A stand-in encoding that shows which text was deployed.
    KV_DWORD EncodeProfile(std::u16string_view xml, std::u16string& deployed) override
    {
        if (encodeFailure) {
            return *encodeFailure;
        }
        deployed = xml.empty() ? std::u16string() : u"enc:" + std::u16string(xml);
        return 0;
    }
};

// Tries each write of the dialog once, answering its questions: Select of a new profile,
// Remove of the first row (Yes) and OK, each expected to fail with a message. Gives the texts
// of every message box seen.
inline std::vector<QString> TryEveryWrite(ScriptedConfig& dialog, ModalAnswerer& answers)
{
    dialog.choices.push_back({u"/p/new.xml", u"<a/>"});
    answers.PlanButton(QMessageBox::Ok);
    dialog.Click(IDC_SELECT);
    dialog.ClickRow(0);
    answers.PlanButton(QMessageBox::Yes);
    answers.PlanButton(QMessageBox::Ok);
    dialog.Click(IDC_REMOVE);
    answers.PlanButton(QMessageBox::Ok);
    dialog.Click(IDOK);
    return MessageTexts(answers);
}

#endif
