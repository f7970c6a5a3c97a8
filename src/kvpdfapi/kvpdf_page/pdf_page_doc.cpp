// The document's resource caches, kept in its page data under the indirect-object lock.
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page_module.h"

#include <algorithm>
#include <cstdint>

CPDF_StreamAccess* CPDF_Document::LoadFontFile(CPDF_Stream* stream) {
    if (!stream || !m_pDocPage) {
        return nullptr;
    }
    CKV_Lock* lock = m_IndirectObjects.GetLock();
    lock->Enter();
    CKV_LockHolder holder(lock);
    void* cached = nullptr;
    if (m_pDocPage->m_FontFileMap.Lookup(stream, cached)) {
        return static_cast<CPDF_StreamAccess*>(cached);
    }
    auto* access = new CPDF_StreamAccess;
    if (!access) {
        return nullptr;
    }
    void** slot = m_pDocPage->m_FontFileMap.GetValueSlot(stream);
    if (!slot) {
        delete access;
        return nullptr;
    }
    // The program's lengths as the font file states them: a size hint only, summed without
    // overflow and kept within 0..4 GiB.
    const CPDF_Dictionary* dict = stream->GetDict();
    int64_t estimate = 0;
    if (dict) {
        estimate = int64_t{dict->GetInteger("Length1")} + dict->GetInteger("Length2") + dict->GetInteger("Length3");
    }
    estimate = std::clamp<int64_t>(estimate, 0, UINT32_MAX);
    access->LoadAllData(stream, false, static_cast<uint32_t>(estimate), false);
    *slot = access;
    return access;
}
