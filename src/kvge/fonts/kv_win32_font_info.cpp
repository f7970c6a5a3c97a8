/*
 * Finds installed Windows fonts through GDI, for a font mapper that asks by name, weight and
 * character set. EnumFonts reports the installed families to the mapper and remembers it, and the
 * Chinese substitution later searches the mapper's list of faces. MapFont asks GDI for a face,
 * checks which one it really got, and falls back to a substitute chosen by character set. The
 * queries share one memory device context, into which a font is selected only for the length of
 * the call.
 */
#include "kvge/kv_win32_font_info.h"

#include <strings.h>

#include <cstring>

namespace {

// Maps a standard PDF font name to a Windows family plus style flags, since the family name alone
// does not carry bold or italic.
struct CKV_WindowsFace {
    const char* standard;
    const char* windowsFace;
    int bold;
    int italic;
};
constexpr CKV_WindowsFace kWindowsFaces[] = {
    {"Courier", "Courier New", 0, 0},          {"Courier-Bold", "Courier New", 1, 0},
    {"Courier-BoldOblique", "Courier New", 1, 1}, {"Courier-Oblique", "Courier New", 0, 1},
    {"Helvetica", "Arial", 0, 0},              {"Helvetica-Bold", "Arial", 1, 0},
    {"Helvetica-BoldOblique", "Arial", 1, 1},  {"Helvetica-Oblique", "Arial", 0, 1},
    {"Times-Roman", "Times New Roman", 0, 0},  {"Times-Bold", "Times New Roman", 1, 0},
    {"Times-BoldItalic", "Times New Roman", 1, 1}, {"Times-Italic", "Times New Roman", 0, 1},
};

// (Windows face, PDF name), sorted by the PDF name without regard to case.
struct CKV_JapanesePair {
    const char* windowsFace;
    const char* pdfName;
};
constexpr CKV_JapanesePair kJapanesePairs[] = {{"MS Mincho", "Heiseimin-W3"}, {"MS Gothic", "Jun101-Light"}};

// Shift-JIS (932) and GBK (936) bytes of the CJK name fragments.
const char kGothicJ[] = "\x83\x53\x83\x56\x83\x62\x83\x4E";       // ゴシック
const char kPGothicJ[] = "\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";  // Ｐゴシック
const char kMinchoJ[] = "\x96\xBE\x92\xA9";                       // 明朝
const char kPMinchoJ[] = "\x82\x6F\x96\xBE\x92\xA9";               // Ｐ明朝
const char kKaiC[] = "\xBF\xAC";                                  // 楷
const char kFangSongC[] = "\xB7\xC2\xCB\xCE";                     // 仿宋
const char kSongC[] = "\xCB\xCE";                                 // 宋
const char kHeiC[] = "\xBA\xDA";                                  // 黑

bool Contains(const CKV_BString& name, const char* fragment) {
    return name.FindSubstring(CKV_BStringView(fragment)) >= 0;
}

// GDI wants the first character of a table tag in the lowest byte, so 0x68656164 ('head') becomes
// 0x64616568. Zero stays zero, which asks GDI for the font data from its start instead of one
// table.
uint32_t ReverseBytes(uint32_t tag) {
    return (tag & 0xFF) << 24 | (tag & 0xFF00) << 8 | (tag >> 8 & 0xFF00) | tag >> 24;
}

int EnumProc(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD fontType, LPARAM data) {
    // The LPARAM carries the object that EnumFonts passed in; returning 1 keeps the enumeration
    // going.
    reinterpret_cast<CWin32FontInfo*>(data)->AddFont(logFont, fontType);
    return 1;
}

// Selects a font into the context for a scope.
class CKV_SelectScope {
public:
    CKV_SelectScope(HDC dc, void* font) : m_hDC(dc), m_Previous(SelectObject(dc, font)) {}
    ~CKV_SelectScope() { SelectObject(m_hDC, m_Previous); }
    CKV_SelectScope(const CKV_SelectScope&) = delete;
    CKV_SelectScope& operator=(const CKV_SelectScope&) = delete;

private:
    HDC m_hDC;
    HGDIOBJ m_Previous;
};

}  // namespace

CWin32FontInfo::CWin32FontInfo() : m_hDC(CreateCompatibleDC(nullptr)) {}

CWin32FontInfo::~CWin32FontInfo() = default;

// Ends the object's life, so it must have been created with new and must not be used afterwards.
// The destructor does not delete the context; only this path does.
void CWin32FontInfo::Release() {
    DeleteDC(m_hDC);
    delete this;
}

int CWin32FontInfo::EnumFonts(CKV_FontMapper* mapper) {
    // Stored before enumerating because AddFont uses it during the callbacks.
    m_pMapper = mapper;
    LOGFONTA lf{};
    // With an empty face name, this character set makes GDI list every family in each character
    // set it supports, so one family can arrive several times.
    lf.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExA(m_hDC, &lf, EnumProc, reinterpret_cast<LPARAM>(this), 0);
    return 1;
}

void CWin32FontInfo::AddFont(const LOGFONTA* logFont, DWORD fontType) {
    CKV_BString name(logFont->lfFaceName, static_cast<int>(strnlen(logFont->lfFaceName, LF_FACESIZE)));
    // GDI marks the vertical-writing variant of a font with a leading '@'; these are not reported.
    if (name.GetLength() > 0 && name.CStr()[0] == '@') {
        return;
    }
    // A family just accepted is recorded again for its further character sets without repeating
    // the font type test. A rejected family is not remembered, so it is tested each time.
    if (name == m_LastFamily) {
        m_pMapper->AddInstalledFont(name, logFont->lfCharSet);
        return;
    }
    if (fontType == TRUETYPE_FONTTYPE || (fontType == DEVICE_FONTTYPE && IsSfntFont(logFont))) {
        m_pMapper->AddInstalledFont(name, logFont->lfCharSet);
        m_LastFamily = name;
    }
}

// Accepts a device font only if its data begins with one of the sfnt signatures. The font is
// created just for this test and deleted before returning.
int CWin32FontInfo::IsSfntFont(const LOGFONTA* logFont) {
    HFONT font = CreateFontIndirectA(logFont);
    int result = 0;
    uint32_t size = GetFontData(font, 0, nullptr, 0);
    uint8_t head[4];
    if (size >= 4 && GetFontData(font, 0, head, sizeof head) == sizeof head) {
        static const uint8_t kSignatures[][4] = {
            {0, 1, 0, 0}, {0, 2, 0, 0}, {'O', 'T', 'T', 'O'}, {'t', 'r', 'u', 'e'}, {'t', 't', 'c', 'f'}};
        for (const auto& signature : kSignatures) {
            result = result || std::memcmp(head, signature, 4) == 0;
        }
    }
    DeleteFont(font);
    return result;
}

// Returns a font the caller must pass to DeleteFont, or null when the default character set has no
// face of that name. exact is only ever set to 1, on a standard-name match, so the caller must
// initialize it.
void* CWin32FontInfo::MapFont(int weight, int italic, int charset, int pitchFamily, const char* face, int& exact) {
    CKV_BString name(face);
    for (const CKV_WindowsFace& row : kWindowsFaces) {
        if (name == row.standard) {
            name = row.windowsFace;
            // The row overrides the caller's style: "Helvetica-Bold" becomes "Arial" at weight
            // 700, not italic. The create lambda captures by reference and so uses these values.
            weight = row.bold ? 700 : 400;
            italic = row.italic;
            exact = 1;
            break;
        }
    }
    if (charset == ANSI_CHARSET || charset == SYMBOL_CHARSET) {
        charset = DEFAULT_CHARSET;
    }
    int used = charset == SHIFTJIS_CHARSET ? FF_ROMAN
               : charset == HANGUL_CHARSET || charset == GB2312_CHARSET || charset == CHINESEBIG5_CHARSET ? 0
                                                                                                      : pitchFamily;
    auto create = [&](const CKV_BString& faceName) {
        return CreateFontA(-10, 0, 0, 0, weight, static_cast<DWORD>(italic), 0, 0, static_cast<DWORD>(charset),
                           OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, static_cast<DWORD>(used),
                           faceName.CStr());
    };
    HFONT font = create(name);
    char resolved[100] = {};
    {
        CKV_SelectScope select(m_hDC, font);
        // GDI hands back some font even when the requested face is missing, so the name of the
        // selected face is what shows whether the request was met.
        GetTextFaceA(m_hDC, sizeof resolved, resolved);
    }
    if (name.EqualNoCase(CKV_BStringView(resolved))) {
        return font;
    }
    DeleteObject(font);
    // The substitutions get the caller's pitchFamily, not the value adjusted for CreateFontA.
    // Other character sets keep the name and take whatever GDI matches, as the second result is
    // not checked.
    switch (charset) {
        case DEFAULT_CHARSET: return nullptr;
        case SHIFTJIS_CHARSET: SubstituteJapanese(name, weight, pitchFamily); break;
        case HANGUL_CHARSET: name = "Gulim"; break;
        case GB2312_CHARSET: SubstituteChinese(name, weight, pitchFamily); break;
        case CHINESEBIG5_CHARSET: name = Contains(name, "MSung") ? "MingLiU" : "PMingLiU"; break;
        default: break;
    }
    return create(name);
}

// Lookup by name alone finds nothing here; MapFont does the matching.
void* CWin32FontInfo::GetFont(const char*) {
    return nullptr;
}

uint32_t CWin32FontInfo::GetFontData(void* font, uint32_t table, uint8_t* buffer, uint32_t size) {
    DWORD count;
    {
        CKV_SelectScope select(m_hDC, font);
        // A null buffer forces the size to 0, which makes GDI return the length needed. Failure is
        // turned into 0 below, so callers see it as an empty table.
        count = ::GetFontData(m_hDC, ReverseBytes(table), 0, buffer, buffer ? size : 0);
    }
    return count == GDI_ERROR ? 0 : count;
}

int CWin32FontInfo::GetFaceName(void* font, CKV_BString& name) {
    char face[100] = {};
    int length;
    {
        CKV_SelectScope select(m_hDC, font);
        length = GetTextFaceA(m_hDC, sizeof face, face);
    }
    if (length <= 0) {
        return 0;
    }
    name = CKV_BString(face, length);
    return 1;
}

int CWin32FontInfo::GetFontCharset(void* font, int& charset) {
    // Zeroed so that a failed query yields charset 0, ANSI_CHARSET, since the method reports
    // success regardless.
    TEXTMETRICA tm{};
    {
        CKV_SelectScope select(m_hDC, font);
        GetTextMetricsA(m_hDC, &tm);
    }
    charset = tm.tmCharSet;
    return 1;
}

void CWin32FontInfo::DeleteFont(void* font) {
    DeleteObject(font);
}

void CWin32FontInfo::SubstituteJapanese(CKV_BString& name, int weight, int pitchFamily) {
    if (Contains(name, "Gothic") || Contains(name, kGothicJ)) {
        // The proportional names contain the plain ones, so they are tested first; otherwise "MS
        // PGothic" would end up as "MS Gothic".
        if (Contains(name, "PGothic") || Contains(name, kPGothicJ)) {
            name = "MS PGothic";
        } else if (Contains(name, "UI Gothic")) {
            name = "MS UI Gothic";
        } else if (Contains(name, "HGSGothicM") || Contains(name, "HGMaruGothicMPRO")) {
            name = "MS PGothic";
        } else {
            name = "MS Gothic";
        }
        return;
    }
    if (Contains(name, "Mincho") || Contains(name, kMinchoJ)) {
        name = Contains(name, "PMincho") || Contains(name, kPMinchoJ) ? "MS PMincho" : "MS Mincho";
        return;
    }
    // Binary search ignoring case, so new rows in kJapanesePairs must keep its order or they can
    // be missed.
    int lo = 0;
    int hi = static_cast<int>(sizeof kJapanesePairs / sizeof kJapanesePairs[0]) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int order = strcasecmp(name.CStr(), kJapanesePairs[mid].pdfName);
        if (order == 0) {
            name = kJapanesePairs[mid].windowsFace;
            return;
        }
        if (order < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // An unknown name becomes a Mincho unless it is both heavier than 400 and without the roman
    // family bit.
    name = (pitchFamily & FF_ROMAN) || weight <= 400 ? "MS PMincho" : "MS PGothic";
}

void CWin32FontInfo::SubstituteChinese(CKV_BString& name, int weight, int pitchFamily) {
    // Looks up the installed face once and keeps the answer in the member, including the SimSun
    // fallback, so later calls skip the search.
    auto found = [this](CKV_BString& slot, const char* prefix) {
        if (slot.IsEmpty()) {
            slot = FindInstalledPrefix(prefix);
            if (slot.IsEmpty()) {
                slot = "SimSun";
            }
        }
        return slot;
    };
    if (Contains(name, "KaiTi") || Contains(name, kKaiC)) {
        name = found(m_KaiTiName, "KaiTi");
    } else if (Contains(name, "FangSong") || Contains(name, kFangSongC)) {
        name = found(m_FangSongName, "FangSong");
    } else if (Contains(name, "SimSun") || Contains(name, kSongC)) {
        name = "SimSun";
    } else if (Contains(name, "SimHei") || Contains(name, kHeiC)) {
        name = "SimHei";
    } else {
        name = (pitchFamily & FF_ROMAN) || weight <= 550 ? "SimSun" : "SimHei";
    }
}

// Returns the first installed face that starts with the prefix, compared with regard to case, or
// an empty string when there is none. Without a mapper the prefix itself is returned.
CKV_BString CWin32FontInfo::FindInstalledPrefix(const char* prefix) {
    if (!m_pMapper) {
        return CKV_BString(prefix);
    }
    const CKV_BStringArray& faces = m_pMapper->InstalledFaces();
    size_t length = std::strlen(prefix);
    for (int i = 0; i < faces.GetSize(); ++i) {
        const CKV_BString& entry = faces[i];
        bool postScript = entry.GetLength() > 0 && entry.CStr()[0] == ' ';
        const char* text = entry.CStr() + (postScript ? 1 : 0);
        if (std::strncmp(text, prefix, length) == 0) {
            // An entry with a leading space stands for the one after it: for " KaiTi-X" followed
            // by "Y", the result is "Y". If it is the last entry, its own text without the space
            // is used.
            return postScript && i + 1 < faces.GetSize() ? faces[i + 1] : CKV_BString(text);
        }
    }
    return CKV_BString();
}
