/*
 * Provides the dialog's text and path helpers and the record methods that keep a profile's file
 * and its markup in step. Watermark changes alter the markup, then save, and go back to a snapshot
 * if the write fails.
 */
#include <QFileInfo>

#include "kvdialog/kv_controls.h"
#include "kv_manage_text.h"
#include "kvmanage/kv_manage_dlg.h"
#include "kvmodel/kv_profile_files.h"
#include "kvplatform/kv_files.h"

// Folds only A to Z, so "Ä" and "ä" count as different.
bool KV_EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::u16string KV_ToU16(const CKV_WString& text)
{
    return std::u16string(text.CStr(), static_cast<size_t>(text.GetLength()));
}

CKV_WStringView KV_ToView(std::u16string_view text)
{
    return CKV_WStringView(text.data(), static_cast<int>(text.size()));
}

std::u16string_view KV_FileNameOf(std::u16string_view path)
{
    const size_t slash = path.find_last_of(KV_PATH_SEPARATOR);
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// The -1 for a missing file is below every size limit, so callers' size tests let it through and
// the copy or read that follows reports the error.
int64_t KV_FileSizeOf(std::u16string_view path)
{
    const QFileInfo info(KV_ToQString(path));
    return info.exists() ? info.size() : -1;
}

bool KV_IsPlainFileName(std::u16string_view name)
{
    // The length 3 is given because the NUL in the literal would otherwise end the set after two
    // characters.
    return !name.empty() && name != u"." && name != u".." && name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

CTreeItem::Snapshot CTreeItem::TakeSnapshot() const
{
    return m_markup ? Snapshot{m_markup->GetDocumentText(), m_markup->GetCurrent()} : Snapshot{};
}

bool CTreeItem::Save()
{
    if (m_type != KV_TREE_PROFILE || !m_markup) {
        return false;
    }
    const CKV_WString text = m_markup->GetDocumentText();
    // The length is in bytes and leaves out the terminating zero, unlike the encoded export.
    m_saveError = WriteUnicodeFile(m_path, KV_CREATE_ALWAYS, text.CStr(), text.GetLength() * 2);
    return m_saveError == KV_S_OK;
}

bool CTreeItem::SaveOrRestore(const Snapshot& before)
{
    if (Save()) {
        return true;
    }
    if (m_markup) {
        m_markup->RestoreDocument(before.text, before.current);
    }
    return false;
}

bool CTreeItem::RenameFile(std::u16string_view newName)
{
    if (m_type != KV_TREE_PROFILE) {
        // A watermark has no file, so there is nothing that could fail.
        return true;
    }
    if (!KV_IsPlainFileName(newName)) {
        return false;
    }
    const std::u16string_view fileName = KV_FileNameOf(m_path);
    // The folder keeps its separator and the extension its dot: renaming "/p/Old.xml" to "New"
    // joins "/p/", "New" and ".xml".
    const std::u16string_view folder = std::u16string_view(m_path).substr(0, m_path.size() - fileName.size());
    const size_t dot = fileName.find_last_of(u'.');
    const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : fileName.substr(dot);
    std::u16string newPath(folder);
    newPath.append(newName).append(extension);
    if (KV_MoveFile(m_path, newPath) != KV_ERROR_SUCCESS) {
        return false;
    }
    // The path changes only after the move succeeded. fileName, folder and extension point into
    // the old m_path and must not be used after this.
    m_path = std::move(newPath);
    return true;
}

bool CTreeItem::DeleteFile() const
{
    return m_type == KV_TREE_PROFILE && KV_DeleteFile(m_path) == KV_ERROR_SUCCESS;
}

bool CTreeItem::RemoveWatermark(std::u16string_view name)
{
    // Cleared first, so that ReportSaveFailure does not show an error from an earlier save.
    m_saveError = KV_S_OK;
    if (m_type != KV_TREE_PROFILE || !m_markup) {
        return false;
    }
    // Only the current watermark can be removed, so a name that does not match it is refused.
    if (!KV_EqualsIgnoringAsciiCase(KV_ToU16(m_markup->GetName()), name)) {
        return false;
    }
    const Snapshot before = TakeSnapshot();
    return m_markup->RemoveCurrent() && SaveOrRestore(before);
}

bool CTreeItem::RenameWatermark(std::u16string_view newName)
{
    m_saveError = KV_S_OK;
    if (m_type != KV_TREE_PROFILE || !m_markup) {
        return false;
    }
    // An equal name, ignoring case, succeeds without a write.
    if (KV_EqualsIgnoringAsciiCase(KV_ToU16(m_markup->GetName()), newName)) {
        return true;
    }
    const Snapshot before = TakeSnapshot();
    m_markup->SetName(KV_ToView(newName));
    if (!m_markup->ReplaceCurrent()) {
        m_markup->RestoreDocument(before.text, before.current);  // the fields get their name back
        return false;
    }
    return SaveOrRestore(before);
}
