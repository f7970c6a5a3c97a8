// Re-entrant lock standing in for the core's critical sections.
#ifndef KVPLATFORM_KV_LOCK_H
#define KVPLATFORM_KV_LOCK_H

#include <mutex>

class CKV_Lock {
public:
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a lock its owner has already entered and leaves it at scope exit,
// so that an early return leaves the lock too.
class CKV_LockHolder {
public:
    explicit CKV_LockHolder(CKV_Lock* lock) : m_lock(lock) {}
    ~CKV_LockHolder() {
        if (m_lock) {
            m_lock->Leave();
        }
    }
    CKV_LockHolder(const CKV_LockHolder&) = delete;
    CKV_LockHolder& operator=(const CKV_LockHolder&) = delete;

private:
    CKV_Lock* m_lock;
};

#endif
