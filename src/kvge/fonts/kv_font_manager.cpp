#include "kvge/kv_font_manager.h"

CKV_FontMapper::~CKV_FontMapper() {
    if (m_pFontInfo) {
        m_pFontInfo->Release();
    }
}

void CKV_FontMapper::SetSystemFontInfo(IKV_SystemFontInfo* info) {
    if (m_pFontInfo) {
        m_pFontInfo->Release();
    }
    m_pFontInfo = info;
}

CKV_FontManager::CKV_FontManager() {
    m_pMapper = new CKV_FontMapper(this);
}

CKV_FontManager::~CKV_FontManager() {
    delete m_pMapper;
    m_FaceMap.RemoveAll();
    if (m_FTLibrary) {
        FT_Done_FreeType(m_FTLibrary);
    }
}

void CKV_FontManager::SetSystemFontInfo(IKV_SystemFontInfo* info) {
    if (info && m_pMapper) {
        m_pMapper->SetSystemFontInfo(info);
    }
}

CKV_GlyphCacheTable::~CKV_GlyphCacheTable() {
    for (CKV_PtrMap* map : {&m_FaceMap, &m_FacelessMap}) {
        KV_POSITION pos = KV_MAP_START;
        while (pos && map->GetCount() > 0) {
            void* key;
            void* value;
            map->GetNextAssoc(pos, key, value);
            delete static_cast<CKV_FaceGlyphCache*>(value);
        }
        map->RemoveAll();
    }
}
