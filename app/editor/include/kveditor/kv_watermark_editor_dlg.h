// The watermark editor: the modal dialog in which one watermark of a profile is created or
// edited. Every value lives in a member of the dialog; a working markup mirrors them for the
// preview, and only OK writes them into the profile's markup.
#ifndef KVEDITOR_KV_WATERMARK_EDITOR_DLG_H
#define KVEDITOR_KV_WATERMARK_EDITOR_DLG_H

#include <cstdint>
#include <memory>
#include <string>

#include <QImage>

#include "kvcontrols/kv_validating_edits.h"
#include "kvdialog/kv_dialog.h"

class CKVWatermarkMarkupParse;
class CMemPreview;

// The pictures of the style buttons, by resource id: 165 to 172.
QImage KV_CreateStyleBitmap(int id);

class CZPConfToolDlg : public CKV_Dialog {
public:
    explicit CZPConfToolDlg(QWidget* parent = nullptr);
    ~CZPConfToolDlg() override;

    // The profile's markup that OK writes into; edit non-zero edits its current watermark,
    // zero appends a new one.
    void SetMarkup(CKVWatermarkMarkupParse* markup, int edit);
    // The caption in place of the template's; empty keeps it.
    void SetTitle(std::u16string title) { m_Title = std::move(title); }
    // The management dialog's profile tree, whose sibling names OK checks in add mode.
    void SetOwnerTree(CKV_TreeCtrl* tree) { m_pOwnerTree = tree; }

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // The preview over control 1077, from the initialisation to OK or Cancel.
    const CMemPreview* Preview() const { return m_pPreview.get(); }

protected:
    // Draws the working markup's watermark on the preview pane (control 1077).
    virtual void PaintPreview();
    const CKVWatermarkMarkupParse* WorkingMarkup() const { return m_pWorkingMarkup.get(); }

private:
    void DoDataExchange();
    void FillFontBox();
    void MembersFromMarkup();
    void ControlsFromMembers();
    void MembersIntoMarkup(CKVWatermarkMarkupParse& markup) const;
    void SetFontSizeInto(CKVWatermarkMarkupParse& markup, float size) const;
    void SetPositionInto(CKVWatermarkMarkupParse& markup) const;
    bool NameExistsInProfile() const;
    void RefreshPreview();
    CKVWatermarkMarkupParse* Working() { return m_pWorkingMarkup.get(); }

    void EnableScaleBox(bool enable);
    void EndScaleRelative();
    void ShowSizeText();
    void CheckRotationRadio();
    void EnablePageRange(int type);
    void SetRotation(int degrees);

    // Handlers.
    void OnNameKillFocus();
    void OnTextRadio();
    void OnTextChange();
    void OnVariable();
    void OnFont();
    void OnSizeSelected();
    void OnSizeSetFocus();
    void OnSizeEditChange();
    void OnSizeKillFocus();
    void OnUnderline();
    void OnColor();
    void OnAlign(int align);
    void OnDrawStyleButton(KV_NotifyArgs& args);
    void OnRotationChange();
    void OnRotationKillFocus();
    void OnRotationSpin(KV_NotifyArgs& args);
    void OnOpacityScroll(KV_NotifyArgs& args);
    void OnOpacityChange();
    void OnOpacityKillFocus();
    void OnScaleCheck();
    void OnScaleChange();
    void OnScaleKillFocus();
    void OnPercentSpin(int id, int32_t& value, int32_t minimum, KV_NotifyArgs& args);
    void OnDistanceChange(bool vertical);
    void OnDistanceKillFocus(bool vertical);
    void OnDistanceSpin(bool vertical, KV_NotifyArgs& args);
    void OnUnit(int id);
    void OnAnchor(int id);
    void OnPageRangeRadio(int type);
    void OnPageListKillFocus();
    void OnPageKillFocus(int id, int32_t& page);
    void OnPageSpin(int id, int32_t& page, KV_NotifyArgs& args);
    void OnSubset();

    CKVWatermarkMarkupParse* m_pMarkup = nullptr;
    int32_t m_nEditMode = 0;
    std::u16string m_Title;
    std::u16string m_Name;
    std::u16string m_Text;
    std::u16string m_FontName;
    std::u16string m_SizeText = u"24";
    int32_t m_nUnderline = 0;
    uint32_t m_crColor = 0;
    int32_t m_nAlign = 0;
    int32_t m_nRotation = 0;
    int32_t m_nOpacity = 100;
    int32_t m_nScaleRelative = 0;
    int32_t m_nScale = 50;
    int32_t m_nPageRangeType = 0;
    int32_t m_nFrom = 1;
    int32_t m_nTo = 1;
    int32_t m_nPageSubset = 0;
    std::u16string m_PageList;
    float m_fVertical = 0;
    float m_fHorizontal = 0;
    int32_t m_nUnit = 0;
    int32_t m_nVerticalAnchor = 1;
    int32_t m_nHorizontalAnchor = 1;
    CFontSizeComboBox m_SizeBox;
    CPageNoInputEdit m_PageListBox;
    CUIntegerEdit m_ScaleBox;
    CIntegerEdit m_RotationBox;
    CUIntegerEdit m_OpacityBox;
    CFloatEdit m_HorizontalBox;
    CFloatEdit m_VerticalBox;
    CColorButton m_ColorButton;
    QImage m_StyleBitmaps[8];  // ids 165 to 172
    CKV_TreeCtrl* m_pOwnerTree = nullptr;
    std::unique_ptr<CMemPreview> m_pPreview;
    std::unique_ptr<CKVWatermarkMarkupParse> m_pWorkingMarkup;
};

#endif
