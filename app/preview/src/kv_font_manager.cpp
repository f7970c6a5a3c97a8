#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "kvplatform/kv_codepage.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpreview/kv_text_layout.h"
#include "kvwin/kv_wingdi.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The installed fonts are read once for the process, on the first font call. Fontconfig's
// parse of the system's configuration keeps a few hundred bytes it never frees; they are
// fontconfig's, so the leak checker of sanitizer builds is not shown them.
void ReadInstalledFontsOnce()
{
    static const bool read = [] {
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler fontconfigOwnAllocations;
#endif
        HDC dc = CreateCompatibleDC(nullptr);
        LOGFONTA none{};
        none.lfCharSet = DEFAULT_CHARSET;
        std::memcpy(none.lfFaceName, "-", 2);  // a name no family has: nothing is reported
        EnumFontFamiliesExA(dc, &none, [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM) { return 1; }, 0, 0);
        DeleteDC(dc);
        return true;
    }();
    (void)read;
}

CPDF_Font* g_pLatinFallback = nullptr;
CPDF_Font* g_pInterfaceFallback = nullptr;

// Case folding of the letters a face name in the ANSI code page can hold (ASCII and Latin-1).
char16_t FoldCase(char16_t ch)
{
    if ((ch >= u'A' && ch <= u'Z') || (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7)) {
        return static_cast<char16_t>(ch + 32);
    }
    return ch;
}

bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

std::u16string FromAnsi(const char* name)
{
    const int length = static_cast<int>(strnlen(name, LF_FACESIZE));
    std::u16string units(static_cast<size_t>(length), u'\0');
    const int made = length ? KV_MultiByteToWideChar(1252, name, length, units.data(), length) : 0;
    units.resize(static_cast<size_t>(std::max(made, 0)));
    return units;
}

bool IsCjkCharset(BYTE charset)
{
    return charset == SHIFTJIS_CHARSET || charset == HANGUL_CHARSET || charset == GB2312_CHARSET ||
           charset == CHINESEBIG5_CHARSET;
}

// The enumeration reports a family once per character set, in a row. The family is reported
// in its own script's character set when it has a CJK one, as Windows lists CJK faces.
struct FamilySearch {
    std::u16string wanted;
    bool found = false;
    LOGFONTA logFont{};
};

int CollectFamily(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD, LPARAM data)
{
    auto& search = *reinterpret_cast<FamilySearch*>(data);
    const bool same = EqualsIgnoringCase(FromAnsi(logFont->lfFaceName), search.wanted);
    if (!same) {
        return search.found ? 0 : 1;  // past the family's rows: done
    }
    if (!search.found) {
        search.logFont = *logFont;
        search.found = true;
    } else if (!IsCjkCharset(search.logFont.lfCharSet) && IsCjkCharset(logFont->lfCharSet)) {
        search.logFont.lfCharSet = logFont->lfCharSet;
    }
    return 1;
}

void WidenLogFont(const LOGFONTA& narrow, LOGFONTW& wide)
{
    static_assert(offsetof(LOGFONTA, lfFaceName) == offsetof(LOGFONTW, lfFaceName), "same numeric fields");
    std::memset(&wide, 0, sizeof wide);
    std::memcpy(&wide, &narrow, offsetof(LOGFONTA, lfFaceName));
    const std::u16string name = FromAnsi(narrow.lfFaceName);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), LF_FACESIZE - 1), wide.lfFaceName);
}

}  // namespace

CPDF_Font* CWatermarkFontManager::LatinFallback()
{
    return g_pLatinFallback;
}

CPDF_Font* CWatermarkFontManager::InterfaceFallback()
{
    return g_pInterfaceFallback;
}

void CWatermarkFontManager::ClearFallbackFonts()
{
    g_pLatinFallback = nullptr;
    g_pInterfaceFallback = nullptr;
}

void CWatermarkFontManager::GetDefaultGuiFont(LOGFONTW& logFont)
{
    // The stock GUI font: 8 points at 96 dpi in the dialog shell face, any character set.
    std::memset(&logFont, 0, sizeof logFont);
    logFont.lfHeight = -11;
    logFont.lfWeight = FW_NORMAL;
    logFont.lfCharSet = DEFAULT_CHARSET;
    logFont.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    const std::u16string face = u"MS Shell Dlg";
    std::copy(face.begin(), face.end(), logFont.lfFaceName);
}

std::vector<std::u16string> CWatermarkFontManager::EnumFamilyNames()
{
    ReadInstalledFontsOnce();
    std::vector<std::u16string> names;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        return names;
    }
    LOGFONTA all{};
    all.lfCharSet = DEFAULT_CHARSET;
    auto collect = [](const LOGFONTA* logFont, const TEXTMETRICA*, DWORD, LPARAM data) {
        auto& list = *reinterpret_cast<std::vector<std::u16string>*>(data);
        std::u16string name = FromAnsi(logFont->lfFaceName);
        if (list.empty() || list.back() != name) {  // a family's character sets come in a row
            list.push_back(std::move(name));
        }
        return 1;
    };
    EnumFontFamiliesExA(dc, &all, collect, reinterpret_cast<LPARAM>(&names), 0);
    DeleteDC(dc);
    return names;
}

bool CWatermarkFontManager::FindFamily(const std::u16string& faceName, LOGFONTW& found)
{
    if (faceName.empty()) {
        return false;
    }
    // The installed fonts are read once for the process, so each name's answer is kept: every
    // paint looks its faces up again.
    static std::mutex lock;
    static std::map<std::u16string, std::optional<LOGFONTW>> answers;
    std::lock_guard<std::mutex> hold(lock);
    auto known = answers.find(faceName);
    if (known != answers.end()) {
        if (known->second) {
            found = *known->second;
        }
        return known->second.has_value();
    }
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        return false;
    }
    FamilySearch search;
    search.wanted = faceName;
    LOGFONTA all{};
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExA(dc, &all, &CollectFamily, reinterpret_cast<LPARAM>(&search), 0);
    DeleteDC(dc);
    std::optional<LOGFONTW>& answer = answers[faceName];
    if (search.found) {
        WidenLogFont(search.logFont, found);
        answer = found;
    }
    return search.found;
}

CWatermarkFontManager::CWatermarkFontManager(CPDF_Document* document, const std::u16string& faceName)
    : m_pDocument(document)
{
    ReadInstalledFontsOnce();
    if (!g_pLatinFallback) {
        g_pLatinFallback = CPDF_Font::GetStockFont("Times-Roman");
    }
    if (!g_pInterfaceFallback && m_pDocument) {
        LOGFONTW gui;
        GetDefaultGuiFont(gui);
        g_pInterfaceFallback = m_pDocument->AddWindowsFont(&gui, 0, 0);
    }
    FindFont(faceName);
}

void CWatermarkFontManager::FindFont(const std::u16string& faceName)
{
    LOGFONTW logFont;
    if (!m_pDocument || !FindFamily(faceName, logFont)) {
        return;
    }
    m_nNonAnsi = logFont.lfCharSet != ANSI_CHARSET ? 1 : 0;
    m_pFont = m_pDocument->AddWindowsFont(&logFont, 0, 0);
}
