// Re-entrant lock standing in for the core's critical sections.
#ifndef KVPLATFORM_KV_LOCK_H
#define KVPLATFORM_KV_LOCK_H

#include <atomic>
#include <cstdint>

// Entering a free lock is one compare-exchange and leaving it one exchange; entering a lock the
// thread already holds counts a level. A thread finding the lock held by another sleeps until
// the holder leaves. Only the thread that entered the lock leaves it.
class CKV_Lock {
public:
    void Enter() {
        const uintptr_t self = ThreadTag();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        uint32_t expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed)) [[unlikely]] {
            Wait();
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    void Leave() {
        if (--m_depth != 0) {
            return;
        }
        m_owner.store(0, std::memory_order_relaxed);
        if (m_state.exchange(kFree, std::memory_order_release) == kWaited) [[unlikely]] {
            m_state.notify_one();
        }
    }

private:
    enum : uint32_t { kFree, kHeld, kWaited };  // kWaited: held, and a thread may be asleep on it

    // Nonzero and distinct for each live thread.
    static uintptr_t ThreadTag() {
        static thread_local const char tag = 0;
        return reinterpret_cast<uintptr_t>(&tag);
    }

    // Marks the lock waited for and sleeps until it is free, then takes it as waited for:
    // another thread may still be asleep, so the leave that follows wakes one.
    void Wait() {
        while (m_state.exchange(kWaited, std::memory_order_acquire) != kFree) {
            m_state.wait(kWaited, std::memory_order_relaxed);
        }
    }

    std::atomic<uint32_t> m_state{kFree};
    // The thread holding the lock, or 0. Only the holder writes its own tag here, so a thread
    // reading its own tag knows it holds the lock; any other value means it does not.
    std::atomic<uintptr_t> m_owner{0};
    unsigned m_depth = 0;  // levels entered by the holder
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
