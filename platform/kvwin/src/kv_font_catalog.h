// The installed faces as the Windows font calls see them: read once from fontconfig, with the
// tables each call needs.
#ifndef KVWIN_KV_FONT_CATALOG_H
#define KVWIN_KV_FONT_CATALOG_H

#include "kvwin/kv_wingdi.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct KV_CatalogFace {
    std::string file;
    int index = 0;              // face index in the file
    std::string family;         // Windows code page 1252 bytes
    DWORD fontType = 0;         // TRUETYPE_FONTTYPE, DEVICE_FONTTYPE or RASTER_FONTTYPE
    bool collection = false;    // member of a 'ttcf' file
    uint32_t directoryOffset = 0;  // the member's table directory in the file
    uint64_t fileSize = 0;
    int weight = 400;
    bool italic = false;
    bool fixedPitch = false;
    bool symbolCmap = false;    // has a (3, 0) cmap
    std::vector<BYTE> charsets; // in enumeration order
};

// A family as the calls report it: its name and its faces, the most regular first.
struct KV_CatalogFamily {
    std::string name;
    std::vector<int> faces;
};

class CKV_FontCatalog {
public:
    // The catalogue of the process, read on first use.
    static CKV_FontCatalog& Get();

    const KV_CatalogFace& Face(int index) const { return m_Faces[static_cast<size_t>(index)]; }
    // The families in byte order, the alias faces among them when the aliases are on.
    std::vector<KV_CatalogFamily> Families() const;
    // The reported name and face of a request, or -1: fontconfig's choice among SFNT faces.
    int Match(const LOGFONTA& request, std::string& faceName) const;

private:
    CKV_FontCatalog();
    void AddFace(FcPattern* pattern, FT_Library library);
    // The family of the name, or null.
    const KV_CatalogFamily* FindFamily(const std::string& name) const;

    FcConfig* m_Config = nullptr;
    std::vector<KV_CatalogFace> m_Faces;
    std::map<std::string, KV_CatalogFamily> m_Families;
    std::map<std::string, int> m_FaceByFile;  // "file:index" -> face
};

// True unless KV_FONT_ALIASES is "0".
bool KV_FontAliasesOn();

// Reads length bytes at offset of a file; false when they are not all there.
bool KV_ReadFileBytes(const std::string& file, uint64_t offset, void* buffer, uint64_t length);

// Big-endian readers over a byte range; out-of-range reads give 0.
uint32_t KV_ReadBE32(const uint8_t* data, size_t size, size_t offset);
uint16_t KV_ReadBE16(const uint8_t* data, size_t size, size_t offset);

#endif
