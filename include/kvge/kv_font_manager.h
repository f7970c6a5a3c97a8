// The process-wide owner of the font engine and of shared faces, with its font mapper,
// and the glyph cache table. The graphics module creates and destroys them.
#ifndef KVGE_KV_FONT_MANAGER_H
#define KVGE_KV_FONT_MANAGER_H

#include "kvcrt/kv_basic.h"

#include <ft2build.h>
#include FT_FREETYPE_H

class CKV_FontManager;

// Source of the installed fonts' names and data; released through its own operation.
class IKV_SystemFontInfo {
public:
    virtual void Release() = 0;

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
};

class CKV_FontMapper : public IKV_FontMapper {
public:
    explicit CKV_FontMapper(CKV_FontManager* manager) : m_pFontMgr(manager) {}
    ~CKV_FontMapper() override;

    // Replaces the system font information, releasing the previous one.
    void SetSystemFontInfo(IKV_SystemFontInfo* info);
    IKV_SystemFontInfo* GetSystemFontInfo() const { return m_pFontInfo; }

    CKV_FontManager* m_pFontMgr;
    IKV_SystemFontInfo* m_pFontInfo = nullptr;
};

class CKV_FontManager : public CKV_Object {
public:
    CKV_FontManager();
    ~CKV_FontManager();
    CKV_FontManager(const CKV_FontManager&) = delete;
    CKV_FontManager& operator=(const CKV_FontManager&) = delete;

    // Null: nothing; else the mapper's system font information is replaced.
    void SetSystemFontInfo(IKV_SystemFontInfo* info);
    CKV_FontMapper* GetMapper() const { return m_pMapper; }
    FT_Library GetLibrary() const { return m_FTLibrary; }

    CKV_Lock m_Lock;
    CKV_FontMapper* m_pMapper = nullptr;
    CKV_StringMap m_FaceMap;
    FT_Library m_FTLibrary = nullptr;
};

// The glyph outlines and glyph bitmaps of one face.
class CKV_FaceGlyphCache : public CKV_Object {
public:
    explicit CKV_FaceGlyphCache(FT_Face face) : m_Face(face) {}

    CKV_Lock m_Lock;
    FT_Face m_Face;
};

// Per-face caches of glyph outlines and glyph bitmaps.
class CKV_GlyphCacheTable : public CKV_Object {
public:
    CKV_GlyphCacheTable() : m_FaceMap(10), m_FacelessMap(10) {}
    ~CKV_GlyphCacheTable();
    CKV_GlyphCacheTable(const CKV_GlyphCacheTable&) = delete;
    CKV_GlyphCacheTable& operator=(const CKV_GlyphCacheTable&) = delete;

    CKV_Lock m_Lock;
    // Font engine face -> face glyph cache.
    CKV_PtrMap m_FaceMap;
    // Substitute face handle -> face glyph cache, for typefaces without a face.
    CKV_PtrMap m_FacelessMap;
};

#endif
