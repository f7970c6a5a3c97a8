// The document's resource caches, kept in its page data under the indirect-object lock.
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page_module.h"

#include <algorithm>
#include <cstdint>

namespace {

// The value cached under key, or the one make() gives, cached when non-null; all under the
// lock of the document's indirect objects, which loads of further objects take again.
template <typename T, typename Make>
T* CachedLoad(CKV_Lock* lock, CKV_PtrMap& map, void* key, Make make) {
    lock->Enter();
    CKV_LockHolder holder(lock);
    void* cached = nullptr;
    if (map.Lookup(key, cached)) {
        return static_cast<T*>(cached);
    }
    T* value = make();
    if (!value) {
        return nullptr;
    }
    void** slot = map.GetValueSlot(key);
    if (!slot) {
        delete value;
        return nullptr;
    }
    *slot = value;
    return value;
}

}  // namespace

CPDF_StreamAccess* CPDF_Document::LoadFontFile(CPDF_Stream* stream) {
    if (!stream || !m_pDocPage) {
        return nullptr;
    }
    // A load that gives no data is cached too.
    return CachedLoad<CPDF_StreamAccess>(m_IndirectObjects.GetLock(), m_pDocPage->m_FontFileMap, stream, [&] {
        auto* access = new CPDF_StreamAccess;
        if (!access) {
            return access;
        }
        // The program's lengths as the font file states them: a size hint only, summed
        // without overflow and kept within 0..4 GiB.
        const CPDF_Dictionary* dict = stream->GetDict();
        int64_t estimate = 0;
        if (dict) {
            estimate = int64_t{dict->GetInteger("Length1")} + dict->GetInteger("Length2") + dict->GetInteger("Length3");
        }
        estimate = std::clamp<int64_t>(estimate, 0, UINT32_MAX);
        access->LoadAllData(stream, false, static_cast<uint32_t>(estimate), false);
        return access;
    });
}

CPDF_Font* CPDF_Document::LoadFont(CPDF_Dictionary* fontDict) {
    if (!fontDict || !m_pDocPage) {
        return nullptr;
    }
    return CachedLoad<CPDF_Font>(m_IndirectObjects.GetLock(), m_pDocPage->m_FontMap, fontDict,
                                 [&] { return CPDF_Font::Create(this, fontDict); });
}
