// Releasing the values a pointer map holds, for the page layer's caches.
#ifndef KVPDFAPI_KVPDF_PAGE_PDF_MAP_RELEASE_H
#define KVPDFAPI_KVPDF_PAGE_PDF_MAP_RELEASE_H

#include "kvcrt/kv_basic.h"

// Hands every non-null value of the map, as a T, to release; the map itself is left as it is.
template <typename T, typename Release>
void PDF_ReleaseMapValues(const CKV_PtrMap& map, Release release) {
    KV_POSITION pos = KV_MAP_START;
    while (pos) {
        void* key = nullptr;
        void* value = nullptr;
        map.GetNextAssoc(pos, key, value);
        if (value) {
            release(static_cast<T*>(value));
        }
    }
}

#endif
