// The installed fonts through the Windows font calls over a memory device context.
#ifndef KVGE_KV_WIN32_FONT_INFO_H
#define KVGE_KV_WIN32_FONT_INFO_H

#include "kvge/kv_font_manager.h"

#include "kvwin/kv_wingdi.h"

class CWin32FontInfo : public IKV_SystemFontInfo {
public:
    CWin32FontInfo();
    CWin32FontInfo(const CWin32FontInfo&) = delete;
    CWin32FontInfo& operator=(const CWin32FontInfo&) = delete;

    void Release() override;
    int EnumFonts(CKV_FontMapper* mapper) override;
    void* MapFont(int weight, int italic, int charset, int pitchFamily, const char* face, int& exact) override;
    // Null: no font is looked up by name here.
    void* GetFont(const char* face) override;
    uint32_t GetFontData(void* font, uint32_t table, uint8_t* buffer, uint32_t size) override;
    int GetFaceName(void* font, CKV_BString& name) override;
    int GetFontCharset(void* font, int& charset) override;
    void DeleteFont(void* font) override;

    // One enumerated font: vertical faces skipped, a face seen before added in another
    // character set, SFNT faces added.
    void AddFont(const LOGFONTA* logFont, DWORD fontType);
    // 1 when the font's data begins as an SFNT font or collection does.
    int IsSfntFont(const LOGFONTA* logFont);
    void SubstituteJapanese(CKV_BString& name, int weight, int pitchFamily);
    void SubstituteChinese(CKV_BString& name, int weight, int pitchFamily);
    // The first installed face beginning with prefix; the prefix itself without a mapper.
    CKV_BString FindInstalledPrefix(const char* prefix);

    HDC m_hDC;
    CKV_FontMapper* m_pMapper = nullptr;
    CKV_BString m_LastFamily;
    CKV_BString m_KaiTiName;
    CKV_BString m_FangSongName;

protected:
    virtual ~CWin32FontInfo();
};

#endif
