// The graphics module's engine lock around the font code's own font engine calls.
#ifndef KVPDFAPI_KVPDF_PAGE_PDF_FONT_LOCK_H
#define KVPDFAPI_KVPDF_PAGE_PDF_FONT_LOCK_H

#include "kvge/kv_ge_module.h"

// Enters the engine lock and hands it over for a CKV_LockHolder; null without a graphics module.
inline CKV_Lock* PDF_EnterEngineLock() {
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    CKV_Lock* lock = module ? module->GetEngineLock() : nullptr;
    if (lock) {
        lock->Enter();
    }
    return lock;
}

#endif
