// Copy-on-write holder of an object that carries its reference count in a wrapper.
#ifndef KVCRT_KV_BASIC_COUNTREF_H
#define KVCRT_KV_BASIC_COUNTREF_H

#include "kv_memory.h"

#include <type_traits>

// Holders that copy one another share one object; GetWritable gives a private one.
// The held type needs a default and a copy constructor; it derives from CKV_Object, so
// allocation answers null instead of throwing.
template <typename T>
class CKV_CountRef {
public:
    // The held object followed by its reference count.
    class CountedObj : public T {
    public:
        CountedObj() : T(), m_RefCount(1) {}
        explicit CountedObj(const T& source) : T(source), m_RefCount(1) {}
        int m_RefCount;
    };

    CKV_CountRef() : m_pObject(nullptr) {}
    CKV_CountRef(const CKV_CountRef& other) : m_pObject(other.m_pObject) {
        if (m_pObject) {
            m_pObject->m_RefCount++;
        }
    }
    CKV_CountRef(CKV_CountRef&& other) noexcept : m_pObject(other.m_pObject) { other.m_pObject = nullptr; }
    ~CKV_CountRef() { Release(m_pObject); }

    // Takes the new object before releasing the old, so assigning a holder to itself is safe.
    CKV_CountRef& operator=(const CKV_CountRef& other) {
        CountedObj* previous = m_pObject;
        m_pObject = other.m_pObject;
        if (m_pObject) {
            m_pObject->m_RefCount++;
        }
        Release(previous);
        return *this;
    }
    CKV_CountRef& operator=(CKV_CountRef&& other) noexcept {
        if (this != &other) {
            Release(m_pObject);
            m_pObject = other.m_pObject;
            other.m_pObject = nullptr;
        }
        return *this;
    }

    // For reading; null when nothing is held.
    const T* GetObject() const { return m_pObject; }
    const T* operator->() const { return m_pObject; }
    bool IsNull() const { return m_pObject == nullptr; }
    bool operator==(const CKV_CountRef& other) const { return m_pObject == other.m_pObject; }

    // A private object: a new default one when none is held, a copy when the held one is
    // shared. Null when that allocation fails (the holder is then unchanged).
    T* GetWritable() {
        static_assert(std::is_base_of_v<CKV_Object, T>, "held objects are allocated through the memory manager");
        if (!m_pObject) {
            m_pObject = new CountedObj;
        } else if (m_pObject->m_RefCount >= 2) {
            // A type without a copy constructor (a bitmap) cannot be unshared.
            if constexpr (!std::is_copy_constructible_v<T>) {
                return nullptr;
            } else {
                CountedObj* copy = new CountedObj(static_cast<const T&>(*m_pObject));
                if (!copy) {
                    return nullptr;
                }
                m_pObject->m_RefCount--;
                m_pObject = copy;
            }
        }
        return m_pObject;
    }

    // Holds nothing any more.
    void SetNull() {
        Release(m_pObject);
        m_pObject = nullptr;
    }

private:
    static void Release(CountedObj* object) {
        if (object && --object->m_RefCount <= 0) {
            Destroy(object);
        }
    }
    // Kept out of line for GCC's -Wuse-after-free (on in -Wall): inlined, the delete is seen
    // on a path the counts rule out, and every later use of an object that another holder
    // still shares is reported as a use after free (GCC 12, -O2).
    [[gnu::noinline]] static void Destroy(CountedObj* object) { delete object; }

    CountedObj* m_pObject;
};

#endif
