// The COM-style interfaces of the in-memory font loader: IUnknown and the font-file loader and
// stream a DirectWrite factory reads fonts through, with the result codes they answer. Slots in
// the platform's order; no factory is ever created here, only its loader registration is named.
#ifndef KVWIN_KV_DWRITE_H
#define KVWIN_KV_DWRITE_H

#include <cstdint>
#include <cstring>

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

inline bool IsEqualIID(REFIID a, REFIID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDWriteFontFileLoader = {
    0x727cad4e, 0xd6af, 0x4c9e, {0x8a, 0x08, 0xd6, 0x95, 0xb1, 0x1c, 0xaa, 0x49}};
inline constexpr IID IID_IDWriteFontFileStream = {
    0x6d4865fe, 0x0ab8, 0x4d91, {0x8f, 0x62, 0x5d, 0xd6, 0xbe, 0x34, 0xa3, 0xe0}};

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IDWriteFontFileStream : IUnknown {
    // The size bytes at offset, in place: start points into the data and context is null.
    virtual HRESULT ReadFileFragment(const void** fragmentStart, UINT64 fileOffset, UINT64 fragmentSize,
                                     void** fragmentContext) = 0;
    virtual void ReleaseFileFragment(void* fragmentContext) = 0;
    virtual HRESULT GetFileSize(UINT64* fileSize) = 0;
    virtual HRESULT GetLastWriteTime(UINT64* lastWriteTime) = 0;

protected:
    ~IDWriteFontFileStream() = default;
};

struct IDWriteFontFileLoader : IUnknown {
    virtual HRESULT CreateStreamFromKey(const void* fontFileReferenceKey, UINT32 fontFileReferenceKeySize,
                                        IDWriteFontFileStream** fontFileStream) = 0;

protected:
    ~IDWriteFontFileLoader() = default;
};

// The part of a DirectWrite factory the engine talks to: loader registration.
struct IDWriteFactory : IUnknown {
    virtual HRESULT RegisterFontFileLoader(IDWriteFontFileLoader* loader) = 0;
    virtual HRESULT UnregisterFontFileLoader(IDWriteFontFileLoader* loader) = 0;

protected:
    ~IDWriteFactory() = default;
};

#endif
