/*
 * Builds a table of the installed fonts from fontconfig and FreeType, and answers Windows-style
 * questions from it: which families exist and which face a LOGFONTA gets. The constructor lists
 * the fonts, hands each pattern to AddFace and then sorts the face ids within the families. Those
 * ids are positions in m_Faces, so that vector must not be reordered. AddFace also records a
 * file-and-index key, which Match uses to get from a pattern ranked by fontconfig back to a stored
 * face. Aliases are never stored; Families and Match apply them while answering.
 */
#include "kv_font_catalog.h"

#include "kvplatform/kv_codepage.h"

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// The Windows faces the installed families stand in for.
struct CKV_FontAlias {
    // Match compares a requested name with windowsFace ignoring case, while target must equal an
    // installed family name byte for byte, because FindFamily does an exact map lookup.
    const char* windowsFace;
    const char* target;
};
constexpr CKV_FontAlias kFontAliases[] = {
    {"Arial", "Liberation Sans"},       {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"}, {"MS Mincho", "IPAMincho"},
    {"MS PMincho", "IPAPMincho"},       {"MS Gothic", "IPAGothic"},
    {"MS PGothic", "IPAPGothic"},       {"MS UI Gothic", "IPAPGothic"},
    {"SimSun", "AR PL UMing CN"},       {"MingLiU", "AR PL UMing TW"},
    {"PMingLiU", "AR PL UMing TW"},     {"KaiTi", "AR PL UKai CN"},
    {"SimHei", "WenQuanYi Zen Hei"},    {"Gulim", "UnDotum"},
};

// OS/2 code page bits and the character sets they stand for.
struct CKV_CodePageBit {
    // Position within the 32-bit ulCodePageRange1, so it must stay in 0 to 31 for the shift in
    // AddFace: bit 17 tests the mask 0x20000. Row order decides the order of a face's charsets.
    int bit;
    BYTE charset;
};
constexpr CKV_CodePageBit kCodePageBits[] = {
    {0, ANSI_CHARSET},        {1, EASTEUROPE_CHARSET}, {2, RUSSIAN_CHARSET},   {3, GREEK_CHARSET},
    {4, TURKISH_CHARSET},     {5, HEBREW_CHARSET},     {6, ARABIC_CHARSET},    {7, BALTIC_CHARSET},
    {8, VIETNAMESE_CHARSET},  {16, THAI_CHARSET},      {17, SHIFTJIS_CHARSET}, {18, GB2312_CHARSET},
    {19, HANGUL_CHARSET},     {20, CHINESEBIG5_CHARSET}, {31, SYMBOL_CHARSET},
};

// Languages that stand for a character set when a face has no code page bits.
struct CKV_LangCharset {
    const char* lang;
    BYTE charset;
};
constexpr CKV_LangCharset kLangCharsets[] = {
    {"en", ANSI_CHARSET},      {"pl", EASTEUROPE_CHARSET}, {"ru", RUSSIAN_CHARSET},
    {"el", GREEK_CHARSET},     {"tr", TURKISH_CHARSET},    {"he", HEBREW_CHARSET},
    {"ar", ARABIC_CHARSET},    {"lt", BALTIC_CHARSET},     {"vi", VIETNAMESE_CHARSET},
    {"th", THAI_CHARSET},      {"ja", SHIFTJIS_CHARSET},   {"zh-cn", GB2312_CHARSET},
    {"ko", HANGUL_CHARSET},    {"zh-tw", CHINESEBIG5_CHARSET},
};

// The language Match asks fontconfig for. ANSI_CHARSET gives null although it has a row, so a
// Western request adds no language to the pattern. A charset without a row, such as
// SYMBOL_CHARSET, gives null too.
const char* CharsetLanguage(BYTE charset) {
    for (const CKV_LangCharset& row : kLangCharsets) {
        if (row.charset == charset && charset != ANSI_CHARSET) {
            return row.lang;
        }
    }
    return nullptr;
}

// Code 1252 bytes of a UTF-16 text; false when a unit has none.
bool ToAnsi(const std::u16string& units, std::string& bytes) {
    bytes.clear();
    if (units.empty()) {
        return false;
    }
    int size = KV_WideCharToMultiByte(1252, units.data(), static_cast<int>(units.size()), nullptr, 0);
    if (size <= 0) {
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    KV_WideCharToMultiByte(1252, units.data(), static_cast<int>(units.size()), bytes.data(), size);
    // Converting back exposes substitutions: a character missing from 1252 returns as a different
    // unit and the comparison fails. The code page has one byte per character, so bytes.size()
    // units are enough. A zero byte is refused because it would end the name early as a C string.
    std::u16string back(bytes.size(), u'\0');
    KV_MultiByteToWideChar(1252, bytes.data(), size, back.data(), size);
    return back == units && bytes.find('\0') == std::string::npos;
}

std::u16string FromUtf8(const char* text) {
    std::u16string units;
    const auto* p = reinterpret_cast<const FcChar8*>(text);
    int left = static_cast<int>(std::strlen(text));
    while (left > 0) {
        FcChar32 c = 0;
        int used = FcUtf8ToUcs4(p, &c, left);
        // Malformed input gives an empty result instead of a partial name; ToAnsi then refuses it.
        if (used <= 0) {
            return {};
        }
        // Characters beyond 0xFFFF need a surrogate pair: U+1F600 becomes 0xD83D 0xDE00.
        if (c > 0xFFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
        p += used;
        left -= used;
    }
    return units;
}

// The face's Windows English family name (name 1), in code page 1252.
bool WindowsFamilyName(FT_Face face, std::string& family) {
    FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    // The first record that passes the filter settles the result. If its text does not fit code
    // page 1252, later records are not tried and AddFace falls back to fontconfig's names.
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.platform_id != TT_PLATFORM_MICROSOFT ||
            name.name_id != TT_NAME_ID_FONT_FAMILY || name.language_id != TT_MS_LANGID_ENGLISH_UNITED_STATES ||
            (name.encoding_id != TT_MS_ID_UNICODE_CS && name.encoding_id != TT_MS_ID_SYMBOL_CS)) {
            continue;
        }
        std::u16string units;
        // The units are big-endian, so the bytes 0x00 0x41 become u'A'. The j + 1 bound leaves out
        // an odd last byte.
        for (FT_UInt j = 0; j + 1 < name.string_len; j += 2) {
            units.push_back(static_cast<char16_t>(name.string[j] << 8 | name.string[j + 1]));
        }
        return ToAnsi(units, family);
    }
    return false;
}

bool IsSfntSignature(uint32_t signature) {
    // OTTO marks a font with CFF outlines, so those files are reported as TRUETYPE_FONTTYPE as
    // well.
    return signature == 0x00010000 || signature == 0x00020000 || signature == 0x4F54544F /* OTTO */ ||
           signature == 0x74727565 /* true */;
}

int WeightDistance(const KV_CatalogFace& face) {
    // Regular scores 0, italic 1, weight 700 scores 600 and its italic 601. Weights stay within 1
    // to 1000, so their part is at most 1200 and the 10000 puts other font types behind the
    // TrueType ones.
    return std::abs(face.weight - 400) * 2 + (face.italic ? 1 : 0) + (face.fontType == TRUETYPE_FONTTYPE ? 0 : 10000);
}

}  // namespace

bool KV_FontAliasesOn() {
    // Read at each call, so a change of the variable affects later calls even though the catalogue
    // is already built.
    const char* value = std::getenv("KV_FONT_ALIASES");
    return !value || std::strcmp(value, "0") != 0;
}

bool KV_ReadFileBytes(const std::string& file, uint64_t offset, void* buffer, uint64_t length) {
    std::ifstream in(file, std::ios::binary);
    if (!in || length > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
    // A read that stops early sets the stream's failure state and a smaller gcount, so it gives
    // false; the buffer may then hold the part that was read.
    return in.good() || static_cast<uint64_t>(in.gcount()) == length;
}

uint32_t KV_ReadBE32(const uint8_t* data, size_t size, size_t offset) {
    // Subtracting after the first test avoids the wraparound that offset + 4 could have. With size
    // 16, offset 12 is the last that works. A result of 0 can also be real data.
    if (offset > size || size - offset < 4) {
        return 0;
    }
    const uint8_t* p = data + offset;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t KV_ReadBE16(const uint8_t* data, size_t size, size_t offset) {
    if (offset > size || size - offset < 2) {
        return 0;
    }
    return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]);
}

CKV_FontCatalog& CKV_FontCatalog::Get() {
    static CKV_FontCatalog catalog;
    return catalog;
}

CKV_FontCatalog::CKV_FontCatalog() {
    m_Config = FcInitLoadConfigAndFonts();
    // Without a configuration the catalogue stays empty: Families gives an empty list and Match
    // gives -1.
    if (!m_Config) {
        return;
    }
    // An empty pattern matches every font. The object set names the properties AddFace reads, so a
    // property newly used there has to be added here.
    FcPattern* all = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FILE, FC_INDEX, FC_SCALABLE, FC_LANG,
                                            nullptr);
    FcFontSet* set = FcFontList(m_Config, all, objects);
    FT_Library library = nullptr;
    if (set && FT_Init_FreeType(&library) == 0) {
        for (int i = 0; i < set->nfont; ++i) {
            AddFace(set->fonts[i], library);
        }
        FT_Done_FreeType(library);
    }
    if (set) {
        // This frees the patterns with their strings, which is why AddFace copies the file name
        // and family it keeps.
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
    for (auto& [name, family] : m_Families) {
        // Sorting waits until loading is done because the ids refer to finished entries of
        // m_Faces. Equal scores keep the order in which fontconfig listed the faces.
        std::stable_sort(family.faces.begin(), family.faces.end(), [this](int a, int b) {
            return WeightDistance(m_Faces[static_cast<size_t>(a)]) < WeightDistance(m_Faces[static_cast<size_t>(b)]);
        });
    }
}

void CKV_FontCatalog::AddFace(FcPattern* pattern, FT_Library library) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) {
        return;
    }
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    // fontconfig keeps the instance number above the low 16 bits, so 0x10000 is instance 1 of face
    // 0.
    if (index < 0 || index > 0xFFFF) {
        return;  // a named instance of a variable font: not a face of its own here
    }
    KV_CatalogFace face;
    face.file = reinterpret_cast<const char*>(file);
    face.index = index;
    std::ifstream in(face.file, std::ios::binary | std::ios::ate);
    if (!in) {
        return;
    }
    face.fileSize = static_cast<uint64_t>(in.tellg());
    // Zero-filled so that a file shorter than 16 bytes reads as having no known signature.
    uint8_t header[16] = {};
    KV_ReadFileBytes(face.file, 0, header, std::min<uint64_t>(sizeof header, face.fileSize));
    uint32_t signature = KV_ReadBE32(header, sizeof header, 0);
    bool sfnt = IsSfntSignature(signature);
    if (signature == 0x74746366 /* ttcf */) {
        uint32_t count = KV_ReadBE32(header, sizeof header, 8);
        uint8_t entry[4];
        // The offset table starts at byte 12 with four bytes per member, so index 2 is read from
        // bytes 20 to 23. The member counts as SFNT only if its own directory also starts with a
        // known signature.
        if (static_cast<uint32_t>(index) < count && KV_ReadFileBytes(face.file, 12 + 4ull * index, entry, 4)) {
            face.collection = true;
            face.directoryOffset = KV_ReadBE32(entry, 4, 0);
            uint8_t member[4];
            sfnt = face.directoryOffset < face.fileSize &&
                   KV_ReadFileBytes(face.file, face.directoryOffset, member, 4) && IsSfntSignature(KV_ReadBE32(member, 4, 0));
        }
    }
    FcBool scalable = FcFalse;
    FcPatternGetBool(pattern, FC_SCALABLE, 0, &scalable);
    face.fontType = sfnt ? TRUETYPE_FONTTYPE : scalable ? DEVICE_FONTTYPE : RASTER_FONTTYPE;

    FT_Face ftFace = nullptr;
    bool named = false;
    uint32_t codePages = 0;
    bool haveCodePages = false;
    // When FreeType cannot open the face, the defaults of weight 400 and upright remain, and the
    // name comes from fontconfig.
    if (FT_New_Face(library, face.file.c_str(), index, &ftFace) == 0) {
        face.italic = (ftFace->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        face.weight = (ftFace->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
        face.fixedPitch = FT_IS_FIXED_WIDTH(ftFace);
        if (sfnt) {
            named = WindowsFamilyName(ftFace, face.family);
            if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2))) {
                if (os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) {
                    face.weight = os2->usWeightClass;
                }
                // Version 0 has no code page fields and 0xFFFF is FreeType's mark for an absent
                // table. Bits that are all zero say nothing, so the languages are used instead.
                if (os2->version >= 1 && os2->version != 0xFFFF) {
                    codePages = static_cast<uint32_t>(os2->ulCodePageRange1);
                    haveCodePages = codePages != 0;
                }
            }
            for (int i = 0; i < ftFace->num_charmaps; ++i) {
                if (ftFace->charmaps[i]->platform_id == 3 && ftFace->charmaps[i]->encoding_id == 0) {
                    face.symbolCmap = true;
                }
            }
        }
    }
    if (ftFace) {
        FT_Done_Face(ftFace);
    }
    if (!named) {
        // fontconfig's English family, else its first.
        FcChar8* family = nullptr;
        FcChar8* lang = nullptr;
        const char* chosen = nullptr;
        for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
            if (!chosen) {
                chosen = reinterpret_cast<const char*>(family);
            }
            // Entry n of FC_FAMILYLANG describes entry n of FC_FAMILY.
            if (FcPatternGetString(pattern, FC_FAMILYLANG, n, &lang) == FcResultMatch &&
                std::strcmp(reinterpret_cast<const char*>(lang), "en") == 0) {
                chosen = reinterpret_cast<const char*>(family);
                break;
            }
        }
        if (!chosen || !ToAnsi(FromUtf8(chosen), face.family)) {
            return;  // no name in the ANSI code page: not a face of this system
        }
    }
    // LF_FACESIZE counts the terminator, so a name that fills the array would not fit a LOGFONTA.
    if (face.family.size() >= LF_FACESIZE) {
        return;
    }
    if (haveCodePages) {
        for (const CKV_CodePageBit& row : kCodePageBits) {
            if (codePages & (1u << row.bit)) {
                face.charsets.push_back(row.charset);
            }
        }
    } else {
        FcLangSet* langs = nullptr;
        if (FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) == FcResultMatch) {
            for (const CKV_LangCharset& row : kLangCharsets) {
                // Only an exact match counts; a weaker one would let a zh-tw font claim
                // GB2312_CHARSET through zh-cn.
                if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(row.lang)) == FcLangEqual) {
                    face.charsets.push_back(row.charset);
                }
            }
        }
    }
    // Code page bit 31 may have added the symbol charset already, so it is checked first to avoid
    // a duplicate.
    if (face.symbolCmap && std::find(face.charsets.begin(), face.charsets.end(), SYMBOL_CHARSET) == face.charsets.end()) {
        face.charsets.push_back(SYMBOL_CHARSET);
    }
    if (face.charsets.empty()) {
        face.charsets.push_back(ANSI_CHARSET);
    }
    // The id is the position the face takes in m_Faces below. No return follows, so the three
    // stores stay in step and a stored family has at least one face. The move comes last because
    // face.family is still needed.
    int id = static_cast<int>(m_Faces.size());
    m_FaceByFile[face.file + ":" + std::to_string(index)] = id;
    KV_CatalogFamily& family = m_Families[face.family];
    family.name = face.family;
    family.faces.push_back(id);
    m_Faces.push_back(std::move(face));
}

const KV_CatalogFamily* CKV_FontCatalog::FindFamily(const std::string& name) const {
    auto it = m_Families.find(name);
    return it == m_Families.end() ? nullptr : &it->second;
}

std::vector<KV_CatalogFamily> CKV_FontCatalog::Families() const {
    std::map<std::string, KV_CatalogFamily> families = m_Families;
    if (KV_FontAliasesOn()) {
        for (const CKV_FontAlias& alias : kFontAliases) {
            const KV_CatalogFamily* target = FindFamily(alias.target);
            // The first face is the best one after sorting, so this drops targets without any
            // TrueType face. An installed family keeps its own entry over an alias of the same
            // name.
            if (target && Face(target->faces.front()).fontType == TRUETYPE_FONTTYPE &&
                !families.count(alias.windowsFace)) {
                families[alias.windowsFace] = {alias.windowsFace, target->faces};
            }
        }
    }
    std::vector<KV_CatalogFamily> list;
    for (auto& [name, family] : families) {
        list.push_back(std::move(family));
    }
    return list;
}

int CKV_FontCatalog::Match(const LOGFONTA& request, std::string& faceName) const {
    if (!m_Config) {
        return -1;
    }
    // lfFaceName may fill its array without a terminator, hence the bounded length.
    std::string name(request.lfFaceName, strnlen(request.lfFaceName, LF_FACESIZE));
    std::string aliasTarget;
    if (KV_FontAliasesOn()) {
        for (const CKV_FontAlias& alias : kFontAliases) {
            const KV_CatalogFamily* target = nullptr;
            if (strcasecmp(alias.windowsFace, name.c_str()) == 0 &&
                (target = FindFamily(alias.target)) != nullptr) {
                aliasTarget = target->name;
                // Takes the table's spelling, so a request for "arial" is reported as "Arial". An
                // alias whose target is not installed leaves the request unchanged.
                name = alias.windowsFace;
                break;
            }
        }
    }
    FcPattern* pattern = FcPatternCreate();
    auto addString = [pattern](const char* object, const std::string& value) {
        std::u16string units(value.size(), u'\0');
        if (!value.empty()) {
            KV_MultiByteToWideChar(1252, value.data(), static_cast<int>(value.size()), units.data(),
                                   static_cast<int>(units.size()));
        }
        std::string utf8;
        // Code page 1252 maps to single UTF-16 units, so each unit is a whole character and needs
        // no surrogate handling.
        for (char16_t u : units) {
            FcChar8 bytes[8];
            int n = FcUcs4ToUtf8(u, bytes);
            utf8.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
        }
        FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(utf8.c_str()));
    };
    if (!aliasTarget.empty()) {
        addString(FC_FAMILY, aliasTarget);
    } else if (!name.empty()) {
        addString(FC_FAMILY, name);
    }
    static const char* const kGenericFamilies[] = {nullptr, "serif", "sans-serif", "monospace", "cursive", "fantasy"};
    // The family bits 1 to 5 index the table above; FF_SWISS, for instance, gives 2 and
    // "sans-serif". It is added after the name, so it ranks as the weaker wish.
    int familyBits = request.lfPitchAndFamily >> 4;
    if (familyBits >= 1 && familyBits <= 5) {
        addString(FC_FAMILY, kGenericFamilies[familyBits]);
    }
    int weight = request.lfWeight <= 0 ? 400 : std::min(request.lfWeight, 1000);
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, request.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    if (const char* lang = CharsetLanguage(request.lfCharSet)) {
        addString(FC_LANG, lang);
    }
    if ((request.lfPitchAndFamily & 0x03) == FIXED_PITCH) {
        FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    }
    // Both substitutions must run before FcFontSort, which expects a completed pattern.
    FcConfigSubstitute(m_Config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(m_Config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    int chosen = -1;
    for (int i = 0; sorted && i < sorted->nfont && chosen < 0; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) {
            continue;
        }
        FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
        auto it = m_FaceByFile.find(reinterpret_cast<const char*>(file) + (":" + std::to_string(index)));
        // Walks the ranking until it meets a catalogued TrueType face, so faces AddFace dropped
        // and bitmap fonts are passed over.
        if (it != m_FaceByFile.end() && Face(it->second).fontType == TRUETYPE_FONTTYPE) {
            chosen = it->second;
        }
    }
    if (sorted) {
        FcFontSetDestroy(sorted);
    }
    if (chosen >= 0) {
        // The Windows name is reported only if the alias target itself was chosen; for another
        // face its real family is given.
        faceName = !aliasTarget.empty() && Face(chosen).family == aliasTarget ? name : Face(chosen).family;
    }
    return chosen;
}
