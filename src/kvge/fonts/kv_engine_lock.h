// The graphics module's engine lock, held for a scope; nothing when there is no module.
#ifndef KVGE_FONTS_KV_ENGINE_LOCK_H
#define KVGE_FONTS_KV_ENGINE_LOCK_H

#include "kvge/kv_ge_module.h"

class CKV_EngineLockScope {
public:
    CKV_EngineLockScope() {
        CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
        m_pLock = module ? module->GetEngineLock() : nullptr;
        if (m_pLock) {
            m_pLock->Enter();
        }
    }
    ~CKV_EngineLockScope() {
        if (m_pLock) {
            m_pLock->Leave();
        }
    }
    CKV_EngineLockScope(const CKV_EngineLockScope&) = delete;
    CKV_EngineLockScope& operator=(const CKV_EngineLockScope&) = delete;

private:
    CKV_Lock* m_pLock;
};

#endif
