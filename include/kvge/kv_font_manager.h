// The process-wide owner of the font engine and of shared faces, with its font mapper. The
// graphics module creates and destroys them (and the glyph cache table, kv_glyph_cache.h).
#ifndef KVGE_KV_FONT_MANAGER_H
#define KVGE_KV_FONT_MANAGER_H

#include "kvcrt/kv_basic.h"
#include "kvge/kv_glyph_cache.h"

#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

class CKV_FontManager;
class CKV_FontMapper;

// What the font mapper chose for a substitute typeface; the glyph code applies its weight,
// italic angle and variable-font flag.
struct CKV_FontSubstitute {
    // Identifies a face-less font to the glyph cache table; nothing sets it.
    void* m_pFaceHandle = nullptr;
    // The face name used: a built-in face's name or the installed face's.
    CKV_BString m_Family;
    // The character set of the chosen face.
    int m_Charset = 0;
    // KV_SUBST_* bits.
    int m_SubstFlags = 0;
    // 100-900; 0 when not set. The design weight of a variable substitute, otherwise a value
    // above 400 emboldens.
    int m_Weight = 0;
    // Degrees, negative for a slant to the right; applied as a shear.
    int m_ItalicAngle = 0;
};

constexpr int KV_SUBST_MULTIPLEMASTER = 0x01;  // weight and width go to the face's design axes
constexpr int KV_SUBST_NONSYMBOL = 0x20;       // a symbolic request retried as non-symbolic
constexpr int KV_SUBST_EXACT = 0x40;           // an installed face by name, or a standard font

// The installed fonts of the platform: enumeration, mapping a request to a platform font and
// that font's name, character set and bytes. Released through its own operation.
class IKV_SystemFontInfo {
public:
    virtual void Release() = 0;
    // Reports every installed font to CKV_FontMapper::AddInstalledFont; 1.
    virtual int EnumFonts(CKV_FontMapper* mapper) = 0;
    // A platform font for the request, or null; exact may be set to 1.
    virtual void* MapFont(int weight, int italic, int charset, int pitchFamily, const char* face, int& exact) = 0;
    virtual void* GetFont(const char* face) = 0;
    // Bytes of a table (tag first letter in the high byte; 0 the whole font): the size alone
    // when buffer is null; 0 on error.
    virtual uint32_t GetFontData(void* font, uint32_t table, uint8_t* buffer, uint32_t size) = 0;
    virtual int GetFaceName(void* font, CKV_BString& name) = 0;
    virtual int GetFontCharset(void* font, int& charset) = 0;
    virtual void DeleteFont(void* font) = 0;

protected:
    ~IKV_SystemFontInfo() = default;
};

// Base class holding a lock.
class CKV_LockObject : public CKV_Object {
protected:
    CKV_Lock m_Lock;
};

class IKV_FontMapper : public CKV_LockObject {
public:
    virtual ~IKV_FontMapper() = default;
    virtual FT_Face FindSubstitute(const CKV_BString& name, int trueType, uint32_t flags, int weight,
                                   int italicAngle, int codePage, CKV_FontSubstitute* subst) = 0;
};

// Chooses the face that stands in for a font without a program of its own: a built-in face,
// an installed face by name, or the built-in sans or serif face.
class CKV_FontMapper : public IKV_FontMapper {
public:
    explicit CKV_FontMapper(CKV_FontManager* manager) : m_pFontMgr(manager) {}
    ~CKV_FontMapper() override;
    CKV_FontMapper(const CKV_FontMapper&) = delete;
    CKV_FontMapper& operator=(const CKV_FontMapper&) = delete;

    // Replaces the system font information, releasing the previous one.
    void SetSystemFontInfo(IKV_SystemFontInfo* info);
    IKV_SystemFontInfo* GetSystemFontInfo() const { return m_pFontInfo; }

    FT_Face FindSubstitute(const CKV_BString& name, int trueType, uint32_t flags, int weight, int italicAngle,
                           int codePage, CKV_FontSubstitute* subst) override;
    FT_Face GetBuiltinSubstitute(CKV_FontSubstitute* subst, int standardIndex, int italicAngle, int weight,
                                 int pitchFamily);
    // The font program of a built-in face the mapper opened; false for any other face.
    bool GetBuiltinFaceData(FT_Face face, const uint8_t*& data, uint32_t& size) const;
    void EnsureFontsEnumerated();
    // The installed face whose normalized name is key, or empty.
    CKV_BString MatchInstalledFace(const CKV_BString& key);
    // Called by the system font information for every enumerated font.
    void AddInstalledFont(const CKV_BString& name, int charset);
    // The PostScript name from the font's 'name' table, or empty.
    CKV_BString GetPostScriptName(void* font);
    const CKV_BStringArray& InstalledFaces() const { return m_InstalledFaces; }

    CKV_FontManager* m_pFontMgr;
    // Installed face names in enumeration order; an entry starting with a blank is a
    // PostScript name standing for the face in the next entry.
    CKV_BStringArray m_InstalledFaces;
    int m_bListLoaded = 0;
    FT_Face m_SansFace = nullptr;
    FT_Face m_SerifFace = nullptr;
    CKV_BString m_LastFace;
    CKV_IntArray m_CharsetArray;
    CKV_BStringArray m_FaceArray;  // the first face seen with each character set
    IKV_SystemFontInfo* m_pFontInfo = nullptr;
    FT_Face m_SymbolFace = nullptr;
    FT_Face m_DingbatsFace = nullptr;

private:
    // A built-in face, opened on first use; null when it cannot be opened.
    FT_Face BuiltinFace(FT_Face& slot, int id);
    // The face of an installed font's data through the manager's table; null when none.
    FT_Face FaceFromFont(void* font, const CKV_BString& actualName, int keyWeight, int italic);
};

// A face the manager shares: a single font, or the fonts of one collection.
struct KV_CachedFace {
    int m_Kind = 1;  // 1 a single font, 2 a collection
    int m_Italic = 0;
    int m_Weight = 0;
    // One face for a single font; a slot per font of a collection, opened on demand.
    std::vector<FT_Face> m_Faces;
    uint8_t* m_pFontData = nullptr;
    uint32_t m_DataSize = 0;
    int m_RefCount = 0;
};

class CKV_FontManager : public CKV_Object {
public:
    CKV_FontManager();
    ~CKV_FontManager();
    CKV_FontManager(const CKV_FontManager&) = delete;
    CKV_FontManager& operator=(const CKV_FontManager&) = delete;

    // Null: nothing; else the mapper's system font information is replaced (without a mapper
    // the information is released).
    void SetSystemFontInfo(IKV_SystemFontInfo* info);
    CKV_FontMapper* GetMapper() const { return m_pMapper; }
    FT_Library GetLibrary() const { return m_FTLibrary; }

    // The face for a font without a program, chosen by the mapper, which fills subst.
    FT_Face GetSubstitute(const CKV_BString& name, int trueType, uint32_t flags, int weight, int italicAngle,
                          int codePage, CKV_FontSubstitute* subst);
    // A face over data (which must outlive it) at a pixel size of 64, or null.
    FT_Face OpenFace(const uint8_t* data, uint32_t size, int faceIndex);
    FT_Face FindCachedFace(const CKV_BString& name, int weight, int italic, uint8_t*& fontData);
    // Takes the data (allocated with new[]); null when no face opens (the data is freed).
    FT_Face AddCachedFace(const CKV_BString& name, int weight, int italic, uint8_t* fontData, uint32_t size,
                          int faceIndex);
    FT_Face FindCachedCollectionFace(uint32_t collectionSize, uint32_t checksum, uint32_t fontOffset,
                                     uint8_t*& fontData);
    FT_Face AddCachedCollection(uint32_t collectionSize, uint32_t checksum, uint8_t* fontData, uint32_t fontOffset);
    // Drops one reference of the entry holding the face; the last closes it.
    void ReleaseFace(FT_Face face);
    // The bytes a face of the manager or of the mapper's built-in faces reads: its entry's
    // data (a whole collection for a collection's face) or the built-in font program. False
    // (data null, size 0) for a face of neither.
    bool GetFaceData(FT_Face face, const uint8_t*& data, uint32_t& size);
    void ReleaseAllFaces();

    CKV_Lock m_Lock;
    CKV_FontMapper* m_pMapper = nullptr;
    CKV_StringMap m_FaceMap;
    FT_Library m_FTLibrary = nullptr;

private:
    // The library, made on first use (under the engine lock); null when it cannot be made.
    FT_Library Library();
    static void CloseEntry(KV_CachedFace* entry);
    // Calls visit(key, entry) for each entry until it answers true.
    template <typename Visit>
    void VisitEntries(Visit visit);
};

// The font of a collection whose table directory is at fontOffset; 0 when none is. Reads
// only the size bytes there are.
int KV_CollectionFaceIndex(const uint8_t* data, uint32_t size, uint32_t fontOffset);
// The font count of a collection header, bounded by what size bytes can hold.
uint32_t KV_CollectionFontCount(const uint8_t* data, uint32_t size);
// The 32-bit wrapping sum of a collection's first 256 words in native order, the bytes past
// size read as 0.
uint32_t KV_CollectionChecksum(const uint8_t* data, uint32_t size);
// The first Macintosh Roman record of a 'name' table with the id; empty when none or when
// the record or its string lies beyond size.
CKV_BString KV_GetNameTableEntry(const uint8_t* table, uint32_t size, int nameId);
// The name without blanks, '-' and ','; cut before a '+' that is not the first byte; A-Z folded.
CKV_BString KV_NormalizeFaceName(const CKV_BString& name);

#endif
