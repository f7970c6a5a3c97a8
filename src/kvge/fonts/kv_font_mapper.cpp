/*
 * Finds a face for a requested font name: a built-in one, or one from the system through
 * m_pFontInfo. FindSubstitute reduces the name to a family and style, looks for an installed face,
 * asks the system to map it, and falls back to the built-in sans or serif. The bytes of a system
 * font go through the font manager's cache, and what the face cannot supply itself, such as weight
 * or slant, is noted in the CKV_FontSubstitute. The list of installed faces is filled once, on
 * first need.
 */
#include "kvge/kv_builtin_fonts.h"
#include "kvge/kv_font_manager.h"
#include "kvge/kv_standard_fonts.h"

#include "kv_engine_lock.h"

#include FT_FREETYPE_H

#include <cstdlib>
#include <utility>

namespace {

// Passed to GetFontData to select what is read: the whole collection or the name table. A tag of 0
// asks for the font itself.
constexpr uint32_t kTagTtcf = 0x74746366;
constexpr uint32_t kTagName = 0x6E616D65;

// Bits of a PDF font descriptor's Flags value.
constexpr uint32_t kFlagFixedPitch = 0x1;
constexpr uint32_t kFlagSerif = 0x2;
constexpr uint32_t kFlagSymbolic = 0x4;
constexpr uint32_t kFlagScript = 0x8;
constexpr uint32_t kFlagItalic = 0x40;
constexpr uint32_t kFlagForceBold = 0x40000;

uint16_t ReadBE16(const uint8_t* data, uint32_t size, uint32_t offset) {
    if (offset > size || size - offset < 2) {
        return 0;
    }
    return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]);
}

// Two results steer FindSubstitute later: 2 allows a second try as a non-symbolic font, and 1,
// given for unlisted code pages, is replaced by the charset the found font reports.
int CharsetOfCodePage(int codePage, bool symbolic) {
    switch (codePage) {
        case 0: return symbolic ? 2 : 0;
        case 932: return 128;
        case 936: return 134;
        case 949: return 129;
        case 950: return 136;
        default: return 1;
    }
}

}  // namespace

// Returns the raw bytes of the first record with platform 1, encoding 0 and the wanted id. Records
// are 12 bytes each from offset 6. With storage at 18, a record giving offset 4 and length 5
// yields bytes 22 to 26.
CKV_BString KV_GetNameTableEntry(const uint8_t* table, uint32_t size, int nameId) {
    if (!table || size < 6) {
        return CKV_BString();
    }
    uint32_t count = ReadBE16(table, size, 2);
    uint32_t storage = ReadBE16(table, size, 4);
    for (uint32_t r = 0; r < count; ++r) {
        uint32_t record = 6 + 12 * r;
        // Later records lie further on, so the first that does not fit ends the search.
        if (record + 12 > size) {
            break;
        }
        if (ReadBE16(table, size, record) != 1 || ReadBE16(table, size, record + 2) != 0 ||
            ReadBE16(table, size, record + 6) != nameId) {
            continue;
        }
        uint32_t length = ReadBE16(table, size, record + 8);
        uint32_t start = storage + ReadBE16(table, size, record + 10);
        // The start is checked first, so that size - start cannot wrap.
        if (start > size || length > size - start) {
            continue;  // a string beyond the table is absent
        }
        return CKV_BString(table + start, static_cast<int>(length));
    }
    return CKV_BString();
}

// Makes spellings comparable: "Times New Roman,Bold" and "TimesNewRoman-Bold" both become
// "timesnewromanbold".
CKV_BString KV_NormalizeFaceName(const CKV_BString& name) {
    CKV_BString result;
    for (int i = 0; i < name.GetLength(); ++i) {
        char c = name.CStr()[i];
        if (c != ' ' && c != '-' && c != ',') {
            result += c;
        }
    }
    int plus = result.FindChar('+');
    if (plus > 0) {
        result = result.Head(plus);
    }
    result.LowerCase();
    return result;
}

CKV_FontMapper::~CKV_FontMapper() {
    {
        CKV_EngineLockScope engine;
        for (FT_Face face : {m_SansFace, m_SerifFace, m_SymbolFace, m_DingbatsFace}) {
            if (face) {
                FT_Done_Face(face);
            }
        }
    }
    if (m_pFontInfo) {
        m_pFontInfo->Release();
    }
}

// Takes ownership of info and releases the one held before.
void CKV_FontMapper::SetSystemFontInfo(IKV_SystemFontInfo* info) {
    if (m_pFontInfo) {
        m_pFontInfo->Release();
    }
    m_pFontInfo = info;
}

// Opens the face on first use and keeps it in the slot. The mapper owns it and no reference is
// counted. If loading fails the slot stays null and the next call tries again.
FT_Face CKV_FontMapper::BuiltinFace(FT_Face& slot, int id) {
    if (!slot) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (KV_GetBuiltinFont(id, data, size)) {
            slot = m_pFontMgr->OpenFace(data, size, 0);
        }
    }
    return slot;
}

bool CKV_FontMapper::GetBuiltinFaceData(FT_Face face, const uint8_t*& data, uint32_t& size) const {
    const std::pair<FT_Face, int> builtins[] = {{m_SymbolFace, KV_BUILTIN_SYMBOL},
                                                {m_DingbatsFace, KV_BUILTIN_DINGBATS},
                                                {m_SansFace, KV_BUILTIN_SANS},
                                                {m_SerifFace, KV_BUILTIN_SERIF}};
    for (const auto& [slot, id] : builtins) {
        // Without the test for null, a null face would match a slot that was never opened.
        if (face && slot == face) {
            return KV_GetBuiltinFont(id, data, size);
        }
    }
    return false;
}

// Last resort when the system offers nothing. A weight of 0 keeps the one already in subst. The
// serif face gets four fifths of the weight, so 700 becomes 560 and 400 becomes 320.
FT_Face CKV_FontMapper::GetBuiltinSubstitute(CKV_FontSubstitute* subst, int, int italicAngle, int weight,
                                             int pitchFamily) {
    subst->m_SubstFlags |= KV_SUBST_MULTIPLEMASTER;
    subst->m_ItalicAngle = italicAngle;
    if (weight) {
        subst->m_Weight = weight;
    }
    if (pitchFamily & 0x10) {
        subst->m_Weight = subst->m_Weight * 4 / 5;
        subst->m_Family = "Kelvore Serif";
        return BuiltinFace(m_SerifFace, KV_BUILTIN_SERIF);
    }
    subst->m_Family = "Kelvore Sans";
    return BuiltinFace(m_SansFace, KV_BUILTIN_SANS);
}

void CKV_FontMapper::EnsureFontsEnumerated() {
    if (!m_pFontInfo || m_bListLoaded) {
        return;
    }
    m_Lock.Enter();
    CKV_LockHolder holder(&m_Lock);
    // Tested again under the lock: a thread that waited here would otherwise enumerate a second
    // time and list the faces twice.
    if (!m_bListLoaded) {
        m_pFontInfo->EnumFonts(this);
        m_bListLoaded = 1;
    }
}

// The key must already be normalised. Searching from the end lets the latest of several equal
// names win.
CKV_BString CKV_FontMapper::MatchInstalledFace(const CKV_BString& key) {
    EnsureFontsEnumerated();
    for (int i = m_InstalledFaces.GetSize() - 1; i >= 0; --i) {
        const CKV_BString& entry = m_InstalledFaces[i];
        if (KV_NormalizeFaceName(entry) != key) {
            continue;
        }
        // A leading space marks a PostScript name that AddInstalledFont placed just before the
        // localised name it belongs to. The system knows the font by the latter, so that one is
        // returned.
        if (entry.GetLength() > 0 && entry.CStr()[0] == ' ' && i + 1 < m_InstalledFaces.GetSize()) {
            return m_InstalledFaces[i + 1];
        }
        return entry;
    }
    return CKV_BString();
}

// Records the first face seen for each charset in two parallel arrays, which FindSubstitute uses
// as a fallback, and then adds the name to the installed faces.
void CKV_FontMapper::AddInstalledFont(const CKV_BString& name, int charset) {
    if (!m_pFontInfo) {
        return;
    }
    bool seen = false;
    for (int i = 0; i < m_CharsetArray.GetSize(); ++i) {
        seen = seen || m_CharsetArray[i] == charset;
    }
    if (!seen) {
        m_CharsetArray.Add(charset);
        m_FaceArray.Add(name);
    }
    // A face reported several times in a row is listed once. The charset was noted above, so a
    // repeat under a new charset still counts.
    if (name == m_LastFace) {
        return;
    }
    bool localised = false;
    for (int i = 0; i < name.GetLength(); ++i) {
        localised = localised || name.GetPtr()[i] > 0x80;
    }
    // A name with bytes above 0x80 may not match the ASCII name a document uses, so its PostScript
    // name is listed too.
    if (localised) {
        void* font = m_pFontInfo->GetFont(name.CStr());
        if (!font) {
            int exact = 0;
            font = m_pFontInfo->MapFont(0, 0, 1, 0, name.CStr(), exact);
        }
        if (!font) {
            return;
        }
        CKV_BString postScript = GetPostScriptName(font);
        if (!postScript.IsEmpty()) {
            // Must directly precede the name itself, as MatchInstalledFace looks one entry ahead.
            m_InstalledFaces.Add(CKV_BString(" ") + postScript.CStr());
        }
        m_pFontInfo->DeleteFont(font);
    }
    m_InstalledFaces.Add(name);
    m_LastFace = name;
}

CKV_BString CKV_FontMapper::GetPostScriptName(void* font) {
    if (!m_pFontInfo) {
        return CKV_BString();
    }
    // The first call, without a buffer, asks for the size; the second reads the table.
    uint32_t size = m_pFontInfo->GetFontData(font, kTagName, nullptr, 0);
    if (size == 0) {
        return CKV_BString();
    }
    std::vector<uint8_t> table(size);
    uint32_t read = m_pFontInfo->GetFontData(font, kTagName, table.data(), size);
    return KV_GetNameTableEntry(table.data(), read < size ? read : size, 6);
}

// Needs m_pFontInfo to be set. Returns a face with one reference for the caller, from the cache if
// possible. The font handle stays with the caller.
FT_Face CKV_FontMapper::FaceFromFont(void* font, const CKV_BString& actualName, int keyWeight, int italic) {
    uint32_t collectionSize = m_pFontInfo->GetFontData(font, kTagTtcf, nullptr, 0);
    uint32_t fontSize = m_pFontInfo->GetFontData(font, 0, nullptr, 0);
    if (collectionSize == 0 && fontSize == 0) {
        return nullptr;
    }
    uint8_t* data = nullptr;
    if (collectionSize) {
        // The start of the collection is enough to form its key, so a cached one is found without
        // reading it in full.
        uint8_t head[1024] = {};
        uint32_t got = m_pFontInfo->GetFontData(font, kTagTtcf, head, sizeof head);
        uint32_t checksum = KV_CollectionChecksum(head, got);
        // The font's data is taken to run from its own start to the end of the collection, so the
        // difference is its offset: sizes of 1000 and 900 give 100. The manager looks for that
        // value among the header's offsets.
        uint32_t fontOffset = collectionSize - fontSize;
        FT_Face face = m_pFontMgr->FindCachedCollectionFace(collectionSize, checksum, fontOffset, data);
        if (face) {
            return face;
        }
        data = new uint8_t[collectionSize];
        if (m_pFontInfo->GetFontData(font, kTagTtcf, data, collectionSize) != collectionSize) {
            delete[] data;
            return nullptr;
        }
        // From here the manager owns the buffer, even if it returns null.
        return m_pFontMgr->AddCachedCollection(collectionSize, checksum, data, fontOffset);
    }
    FT_Face face = m_pFontMgr->FindCachedFace(actualName, keyWeight, italic, data);
    if (face) {
        return face;
    }
    data = new uint8_t[fontSize];
    if (m_pFontInfo->GetFontData(font, 0, data, fontSize) != fontSize) {
        delete[] data;
        return nullptr;
    }
    return m_pFontMgr->AddCachedFace(actualName, keyWeight, italic, data, fontSize, 0);
}

FT_Face CKV_FontMapper::FindSubstitute(const CKV_BString& name, int trueType, uint32_t flags, int weight,
                                       int italicAngle, int codePage, CKV_FontSubstitute* subst) {
    CKV_BString working = name;
    if (trueType) {
        if (working.GetLength() > 0 && working.CStr()[0] == '@') {
            // The '@' is dropped so that the lookups below see the plain name.
            working = working.SubstringFrom(1);
        }
        // Rewrites a known alias, so "ArialMT,Bold" goes on as "Helvetica-Bold"; other names pass
        // unchanged.
        KV_LookupStandardFont(working);
    }
    // A TrueType request for Symbol goes on to the system fonts instead.
    if (working == "Symbol" && !trueType) {
        subst->m_Family = "Kelvore Symbol";
        subst->m_Charset = 2;
        return BuiltinFace(m_SymbolFace, KV_BUILTIN_SYMBOL);
    }
    if (working == "ZapfDingbats") {
        subst->m_Family = "Kelvore Dingbats";
        subst->m_Charset = 2;
        return BuiltinFace(m_DingbatsFace, KV_BUILTIN_DINGBATS);
    }
    // 12 stands for a name that is not one of the twelve text fonts.
    int standard = 12;
    for (int i = 0; i < 12; ++i) {
        if (working == KV_StandardFontName(i)) {
            standard = i;
            break;
        }
    }
    CKV_BString family;
    bool bold = false;
    bool italic = false;
    int pitchFamily = 0;
    if (standard < 12) {
        family = working;
        // Relies on the order of the standard names: Times-BoldItalic is 10, so its style is 2,
        // which is both bold and italic, and its range gives the serif bit.
        int style = standard % 4;
        bold = style == 1 || style == 2;
        italic = style / 2 != 0;
        pitchFamily = standard < 4 ? 0x01 : standard >= 8 ? 0x10 : 0;
    } else {
        int split = working.FindChar(',');
        if (split < 0) {
            split = working.FindChar('-');
        }
        family = working;
        if (split >= 0) {
            CKV_BString suffix = working.SubstringFrom(split + 1);
            bool known = true;
            if (suffix == "Bold") {
                bold = true;
            } else if (suffix == "BoldItalic") {
                bold = italic = true;
            } else if (suffix == "Italic") {
                italic = true;
            } else if (!(suffix == "Regular") && !(suffix == "Reg")) {
                known = false;
            }
            // The suffix is cut off when it names a known style: "Foo-Bold" becomes bold "Foo",
            // while "Foo-Light" stays whole as the family.
            if (known) {
                family = working.Head(split);
            }
        }
        pitchFamily = (flags & kFlagFixedPitch ? 0x01 : 0) | (flags & kFlagSerif ? 0x10 : 0) |
                      (flags & kFlagScript ? 0x40 : 0);
        if (flags & kFlagForceBold) {
            bold = true;
        }
    }
    if (weight == 0) {
        weight = bold ? 700 : 400;
    }
    if (!m_pFontInfo) {
        return GetBuiltinSubstitute(subst, standard, italicAngle, weight, pitchFamily);
    }
    int charset = CharsetOfCodePage(codePage, standard == 12 && (flags & kFlagSymbolic));
    CKV_BString match = MatchInstalledFace(KV_NormalizeFaceName(family));
    if (!match.IsEmpty() || standard < 12) {
        subst->m_SubstFlags |= KV_SUBST_EXACT;
        if (!match.IsEmpty()) {
            family = match;
        }
        // For an installed match or a standard font the name decides the style, and the caller's
        // weight and angle are dropped.
        weight = bold ? 700 : 400;
        italicAngle = 0;
    } else if (flags & kFlagItalic) {
        italic = true;
    }
    int exact = match.IsEmpty() ? 0 : 1;
    void* font = m_pFontInfo->MapFont(weight, italic, charset, pitchFamily, family.CStr(), exact);
    if (exact) {
        subst->m_SubstFlags |= KV_SUBST_EXACT;
    }
    if (!font) {
        if (!match.IsEmpty()) {
            font = m_pFontInfo->GetFont(match.CStr());
            if (!font) {
                return GetBuiltinSubstitute(subst, standard, italicAngle, weight, pitchFamily);
            }
        } else if (charset == 2) {
            subst->m_SubstFlags |= KV_SUBST_NONSYMBOL;
            // Runs at most once: without the symbolic flag and with code page 0 the charset
            // becomes 0, which cannot lead back to this branch. The weight is already resolved and
            // is passed on.
            return FindSubstitute(family, trueType, flags & ~kFlagSymbolic, weight, italicAngle, 0, subst);
        } else if (charset == 0) {
            return GetBuiltinSubstitute(subst, standard, italicAngle, weight, pitchFamily);
        } else {
            // For other charsets a face known to cover the charset is preferred to a built-in one;
            // if there is none, the caller gets null.
            for (int i = 0; i < m_CharsetArray.GetSize() && !font; ++i) {
                if (m_CharsetArray[i] == charset) {
                    font = m_pFontInfo->GetFont(m_FaceArray[i].CStr());
                }
            }
            if (!font) {
                return nullptr;
            }
        }
    }
    CKV_BString actualName;
    if (!m_pFontInfo->GetFaceName(font, actualName)) {
        actualName = working;
    }
    if (charset == 1) {
        m_pFontInfo->GetFontCharset(font, charset);
    }
    // The cache key has just two weights, so requests for 500 and 600 of the same font share one
    // face.
    int keyWeight = bold ? 700 : 400;
    FT_Face face = FaceFromFont(font, actualName, keyWeight, italic ? 1 : 0);
    if (!face) {
        m_pFontInfo->DeleteFont(font);
        return nullptr;
    }
    subst->m_Family = actualName;
    subst->m_Charset = charset;
    // Weight and slant are set just where the face lacks the style itself, so that a face that is
    // already bold is not emboldened again.
    if (bold && !(face->style_flags & FT_STYLE_FLAG_BOLD)) {
        subst->m_Weight = keyWeight;
    }
    if (italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC)) {
        // An angle of 0 means none was given and becomes -12, one under 5 degrees either way
        // counts as upright, and others are kept: -3 gives 0 and -15 stays.
        subst->m_ItalicAngle = italicAngle == 0 ? -12 : std::abs(italicAngle) < 5 ? 0 : italicAngle;
    }
    // The face reads from its own copy of the bytes, so the system's handle can go.
    m_pFontInfo->DeleteFont(font);
    return face;
}
