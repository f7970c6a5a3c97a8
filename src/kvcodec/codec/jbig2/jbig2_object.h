// The allocation rule of the JBIG2 decoder: every object and array goes through the allocator
// interface the decoder is given, and every object keeps that interface as its first field.
#ifndef KVCODEC_JBIG2_OBJECT_H
#define KVCODEC_JBIG2_OBJECT_H

#include "kvcrt/kv_memory.h"

#include <climits>
#include <cstdint>
#include <new>
#include <utility>

// The allocator and message interface every object of the JBIG2 decoder is given.
class CJBig2_Module {
public:
    virtual void* Allocate(int size) = 0;
    virtual void* Reallocate(void* block, int size) = 0;
    virtual void Free(void* block) = 0;
    virtual void Reserved() = 0;
    virtual void ReportError(const char* format, ...) = 0;
    virtual void ReportWarning(const char* format, ...) = 0;
    virtual void ReportMessage(const char* format, ...) = 0;

protected:
    ~CJBig2_Module() = default;
};

struct CJBig2_Object {
    explicit CJBig2_Object(CJBig2_Module* module) : m_pModule(module) {}
    CJBig2_Module* m_pModule;
};

// An array of count units, the size computed in 64 bits; null when it leaves the interface's
// 32-bit size or cannot be allocated.
template <typename T>
T* JBig2_AllocateArray(CJBig2_Module* module, int64_t count) {
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    if (count <= 0 || bytes > INT_MAX) {
        return nullptr;
    }
    return static_cast<T*>(module->Allocate(static_cast<int>(bytes)));
}

// Constructs an object in memory from the interface; null when none is left.
template <typename T, typename... Args>
T* JBig2_New(CJBig2_Module* module, Args&&... args) {
    void* place = module->Allocate(static_cast<int>(sizeof(T)));
    return place ? new (place) T(module, std::forward<Args>(args)...) : nullptr;
}

template <typename T>
void JBig2_Delete(T* object) {
    if (object) {
        CJBig2_Module* module = object->m_pModule;
        object->~T();
        module->Free(object);
    }
}

#endif
