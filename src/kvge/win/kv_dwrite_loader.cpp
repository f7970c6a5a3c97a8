/*
 * Serves font data from memory to DirectWrite through reference-counted COM objects, and tears
 * that support down. A factory hands a key to the shared loader, which wraps it in a stream;
 * DirectWrite then reads fragments from the stream. The loader lives in one process-wide atomic
 * slot that GetShared fills on demand and the last Release empties. Shutdown unregisters the
 * loader before it lets go of the factory.
 */
#include "kvge/kv_win_support.h"

namespace {

// The process's one loader; cleared when its last reference goes.
std::atomic<CDwFontFileLoader*> g_sharedLoader{nullptr};

// Answers the object itself for IUnknown and its own interface.
HRESULT AnswerInterface(IUnknown* self, REFIID iid, REFIID own, void** object) {
    if (!object) {
        return E_NOINTERFACE;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, own)) {
        // A successful answer carries a new reference, which the caller must release.
        self->AddRef();
        *object = self;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

}  // namespace

CDwFontFileLoader* CDwFontFileLoader::GetShared() {
    CDwFontFileLoader* loader = g_sharedLoader.load();
    if (!loader) {
        loader = new CDwFontFileLoader;
        if (!loader) {
            return nullptr;
        }
        g_sharedLoader.store(loader);
    }
    loader->AddRef();
    return loader;
}

// Adds no reference, unlike GetShared, so the pointer is good only while someone else holds one;
// null means no loader exists.
CDwFontFileLoader* CDwFontFileLoader::PeekShared() {
    return g_sharedLoader.load();
}

HRESULT CDwFontFileLoader::QueryInterface(REFIID iid, void** object) {
    return AnswerInterface(this, iid, IID_IDWriteFontFileLoader, object);
}

ULONG CDwFontFileLoader::AddRef() {
    return ++m_RefCount;
}

ULONG CDwFontFileLoader::Release() {
    ULONG count = --m_RefCount;
    if (count == 0) {
        CDwFontFileLoader* self = this;
        // The slot is emptied before the delete, and only if it still holds this object. The
        // exchange overwrites its expected value on failure, hence the local copy of `this`.
        g_sharedLoader.compare_exchange_strong(self, nullptr);
        delete this;
    }
    return count;
}

HRESULT CDwFontFileLoader::CreateStreamFromKey(const void* key, UINT32 keySize, IDWriteFontFileStream** stream) {
    if (!stream) {
        return E_FAIL;
    }
    *stream = nullptr;
    // The output is already null here, so a missing key leaves no stale pointer behind.
    if (!key) {
        return E_FAIL;
    }
    auto* created = new CDwFontFileStream(key, keySize);
    if (!created) {
        return E_OUTOFMEMORY;
    }
    *stream = created;
    return S_OK;
}

HRESULT CDwFontFileStream::QueryInterface(REFIID iid, void** object) {
    return AnswerInterface(this, iid, IID_IDWriteFontFileStream, object);
}

ULONG CDwFontFileStream::AddRef() {
    return ++m_RefCount;
}

ULONG CDwFontFileStream::Release() {
    ULONG count = --m_RefCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

// Hands out a pointer straight into m_pData, with no copy and a null context. With 100 bytes of
// data, offset 90 accepts a size of 10 but not 20, and offset 100 accepts only size 0.
HRESULT CDwFontFileStream::ReadFileFragment(const void** fragmentStart, UINT64 offset, UINT64 size,
                                            void** context) {
    // The fragment must lie wholly inside the data; the test is written so it cannot wrap.
    bool inside = offset <= m_Size && size <= m_Size - offset;
    if (fragmentStart) {
        *fragmentStart = inside ? m_pData + offset : nullptr;
    }
    if (context) {
        *context = nullptr;
    }
    return inside && fragmentStart ? S_OK : E_FAIL;
}

HRESULT CDwFontFileStream::GetFileSize(UINT64* fileSize) {
    if (fileSize) {
        *fileSize = m_Size;
    }
    return S_OK;
}

HRESULT CDwFontFileStream::GetLastWriteTime(UINT64* lastWriteTime) {
    if (lastWriteTime) {
        *lastWriteTime = 0;
    }
    return E_NOTIMPL;
}

void CKV_DWriteSupport::Shutdown() {
    if (m_pContext) {
        IDWriteFactory* factory = m_pContext->m_pFactory;
        if (factory) {
            if (!m_pContext->m_bKeepLoader) {
                CDwFontFileLoader* loader = CDwFontFileLoader::GetShared();
                // The reference taken by GetShared keeps the loader alive through the unregister
                // call and is given back right after.
                if (loader) {
                    factory->UnregisterFontFileLoader(loader);
                    loader->Release();
                }
            }
            factory->Release();
        }
        delete m_pContext;
        // Clearing the pointers makes a second Shutdown do nothing.
        m_pContext = nullptr;
    }
    if (m_pComObject) {
        m_pComObject->Release();
        m_pComObject = nullptr;
    }
}
