/*
 * Runs message boxes and the colour, file and folder choosers as blocking calls over Qt dialogs
 * built on the stack. Each call turns the way its dialog ended into IDOK, IDCANCEL, IDYES or IDNO.
 * The choosers write to their output argument only on acceptance, so after IDCANCEL the caller's
 * value is unchanged. KV_AfxMessageBox is KV_MessageBox with the title kept by KV_SetAppTitle and
 * the currently active window as owner.
 */
#include "kvdialog/kv_common_dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>

#include "kvdialog/kv_controls.h"
#include "kvdialog/kv_dialog_template.h"

namespace {

std::u16string g_appTitle;

QMessageBox::Icon IconOf(unsigned type)
{
    // The icon sits in bits 4 to 7 and the button set in bits 0 to 3, so each is masked out and
    // read independently of the other.
    switch (type & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QWidget* ActiveWindow()
{
    // A running modal dialog wins over the active window. With neither, the result is null and the
    // box has no owner.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return QApplication::activeWindow();
}

// A pattern that matches its letters in either case, for file dialogs that compare exactly.
QString CaseFreePattern(const QString& pattern)
{
    QString out;
    for (const QChar c : pattern) {
        // Digits, wildcards and letters without a case pair pass unchanged: "*.xml" becomes
        // "*.[xX][mM][lL]".
        if (c.isLetter() && c.toLower() != c.toUpper()) {
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void KV_SetAppTitle(std::u16string_view title)
{
    g_appTitle = title;
}

std::u16string KV_AppTitle()
{
    return g_appTitle;
}

int KV_MessageBox(QWidget* owner, std::u16string_view text, std::u16string_view caption, unsigned type)
{
    QMessageBox box(IconOf(type), KV_ToQString(caption), KV_ToQString(text), QMessageBox::NoButton, owner);
    // Without this Qt guesses the format, and a text that holds tags could be rendered as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    switch (type & 0xF) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    // Reached for Ok and for a box that ended without a clicked button; the latter counts as a
    // cancel only where Cancel was on offer.
    default: return (type & 0xF) == MB_OKCANCEL && box.clickedButton() == nullptr ? IDCANCEL : IDOK;
    }
}

int KV_AfxMessageBox(std::u16string_view text, unsigned type)
{
    return KV_MessageBox(ActiveWindow(), text, g_appTitle, type);
}

int KV_ChooseColor(QWidget* owner, uint32_t& colour)
{
    // Red is the lowest byte: 0xFF8000 means red 0, green 128, blue 255. The top byte is ignored
    // here and comes back as zero.
    QColorDialog dialog(QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF), owner);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) {
        return IDCANCEL;
    }
    const QColor chosen = dialog.selectedColor();
    colour = static_cast<uint32_t>(chosen.red()) | static_cast<uint32_t>(chosen.green()) << 8 |
             static_cast<uint32_t>(chosen.blue()) << 16;
    return IDOK;
}

int KV_GetOpenFileName(QWidget* owner, std::u16string_view filter, std::u16string& path)
{
    // "name|patterns|" pairs become Qt's "name (patterns)", the patterns hidden from view.
    const QStringList parts = KV_ToQString(filter).split(QLatin1Char('|'));
    QStringList nameFilters;
    // A name without a pattern part is ignored, and an empty name ends the list.
    // "XML|*.xml;*.txt||" splits into four parts: the first two give one filter, and the empty
    // third stops the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) {
            break;
        }
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            patterns << CaseFreePattern(pattern.trimmed());
        }
        nameFilters << parts[i] + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return IDCANCEL;
    }
    path = KV_FromQString(dialog.selectedFiles().first());
    return IDOK;
}

int KV_BrowseForFolder(QWidget* owner, std::u16string_view title, std::u16string& path)
{
    QFileDialog dialog(owner, KV_ToQString(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    // An accepted dialog can still yield no usable folder, so an empty list or an empty first
    // entry also counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty() ||
        dialog.selectedFiles().first().isEmpty()) {
        return IDCANCEL;
    }
    path = KV_FromQString(dialog.selectedFiles().first());
    return IDOK;
}
