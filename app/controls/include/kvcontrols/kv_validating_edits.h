// Edits that refuse keystrokes which would make their text ill-formed, the font size box whose
// edit part is one of them, and the owner-drawn colour button.
//
// Each edit class binds to an edit of a dialog (SubclassDlgItem) and filters the characters
// typed into it: a character of its own set passes when the text it would give is acceptable
// and is swallowed silently otherwise; every other character, the control characters of the
// copy and paste shortcuts included, is swallowed with a beep.
//
// Validators answer -1 (not acceptable), 0 (acceptable but unfinished or without suffix) or
// 1 (finished or with suffix); the empty text is -1.
#ifndef KVCONTROLS_KV_VALIDATING_EDITS_H
#define KVCONTROLS_KV_VALIDATING_EDITS_H

#include <cstdint>
#include <string>
#include <string_view>

#include <QBrush>

#include "kvdialog/kv_dialog.h"

// The edit's text as it will be after the keystroke: the selection replaced by the character,
// or removed by a backspace (8); a backspace without a selection changes nothing.
void SimulateTypedText(const CKV_EditCtrl& edit, char16_t ch, std::u16string& text);

// Sets the edit's text to "%d" of the value followed by the suffix (0: none, '%' or the
// degree sign).
void SetNumberText(CKV_EditCtrl& edit, int32_t value, char16_t suffix);

class CValidatingEdit {
public:
    virtual ~CValidatingEdit() = default;
    // Binds to the dialog's edit of that id and filters its keystrokes from then on.
    void SubclassDlgItem(int id, CKV_Dialog& dialog);
    // Binds to an edit directly (a combo box's edit part).
    void Attach(CKV_EditCtrl* edit);
    void Detach();
    CKV_EditCtrl* GetEdit() const { return m_pEdit; }
    // The validator on the current text (-1 when not bound).
    int IsValid() const;

protected:
    virtual int Validate(std::u16string_view text) const = 0;
    // Characters whose resulting text is validated; all others beep.
    virtual bool IsValidatedChar(char16_t ch) const = 0;
    // Whether backspace is validated like the others or passed on unchecked.
    virtual bool ValidatesBackspace() const { return false; }

private:
    bool FilterChar(CKV_EditCtrl& edit, char16_t ch) const;
    CKV_EditCtrl* m_pEdit = nullptr;
};

// Optional minus, digits, at most one point, digits; 1 when the text ends with a digit.
class CFloatEdit : public CValidatingEdit {
public:
    static int ValidateText(std::u16string_view text);
    // 0 unless the text is finished; otherwise its value rounded to hundredths (halves up for
    // positive values, cut toward zero for negative ones).
    float GetValue() const;
    static float RoundValue(float value);
    void SetValue(float value);

protected:
    int Validate(std::u16string_view text) const override { return ValidateText(text); }
    bool IsValidatedChar(char16_t ch) const override;
    bool ValidatesBackspace() const override { return true; }
};

// Reads "%d" with an optional trailing '%' or degree sign; 0 for a text that is not acceptable.
int32_t KV_ReadSuffixedInteger(std::u16string_view text, int validity);

// Optional minus, digits, optionally the degree sign last; 1 when it ends with the degree sign.
class CIntegerEdit : public CValidatingEdit {
public:
    static int ValidateText(std::u16string_view text);
    int32_t GetValue() const;

protected:
    int Validate(std::u16string_view text) const override { return ValidateText(text); }
    bool IsValidatedChar(char16_t ch) const override;
};

// Digits, optionally '%' last; 1 when it ends with '%'.
class CUIntegerEdit : public CValidatingEdit {
public:
    static int ValidateText(std::u16string_view text);
    int32_t GetValue() const;

protected:
    int Validate(std::u16string_view text) const override { return ValidateText(text); }
    bool IsValidatedChar(char16_t ch) const override;
};

// A comma-separated page list of n, n-m and n-* items, no blanks; a trailing comma is
// accepted, a trailing minus gives 0.
class CPageNoInputEdit : public CValidatingEdit {
public:
    static int ValidateText(std::u16string_view text);

protected:
    int Validate(std::u16string_view text) const override { return ValidateText(text); }
    bool IsValidatedChar(char16_t ch) const override;
};

// A drop-down combo box whose edit part takes digits and the percent sign only.
class CFontSizeComboBox {
public:
    ~CFontSizeComboBox() { m_edit.Detach(); }
    void SubclassDlgItem(int id, CKV_Dialog& dialog);
    CKV_ComboBox* GetComboBox() const { return m_pCombo; }
    CUIntegerEdit& GetEditPart() { return m_edit; }

private:
    CKV_ComboBox* m_pCombo = nullptr;
    CUIntegerEdit m_edit;
};

// An owner-drawn button showing its colour inside a one-pixel frame.
class CColorButton {
public:
    // Makes the dialog's button of that id owner-drawn and paints it from then on.
    void SubclassDlgItem(int id, CKV_Dialog& dialog);
    // The colour, a COLORREF; a new colour shows at the next drawing.
    void SetColor(uint32_t colour) { m_crColor = colour; }
    uint32_t GetColor() const { return m_crColor; }
    void RedrawWindow();
    CKV_PushButton* GetButton() const { return m_pButton; }

private:
    void DrawItem(KV_NotifyArgs& args);
    CKV_PushButton* m_pButton = nullptr;
    uint32_t m_crColor = 0;
    QBrush m_brush{QColor(0, 0, 0)};
    uint32_t m_brushColor = 0;
};

#endif
