// The graphics module's Windows data: the GDI+ flat-API table loaded at run time, the
// in-memory font loader and stream for DirectWrite, and the GDI+ drawing helpers.
#ifndef KVGE_KV_WIN_SUPPORT_H
#define KVGE_KV_WIN_SUPPORT_H

#include "kvcrt/kv_basic.h"
#include "kvge/kv_path.h"
#include "kvwin/kv_dwrite.h"
#include "kvwin/kv_gdiplus_flat.h"
#include "kvwin/kv_wingdi_draw.h"

#include <atomic>

class CKV_DIBSource;
class CKV_DIBitmap;

// Table index of each GDI+ entry: KV_GDIP_INDEX_GdipCreatePath2 and so on.
#define KV_GDIPLUS_INDEX(name, params) KV_GDIP_INDEX_##name,
enum KV_GdiplusIndex : int { KV_GDIPLUS_ENTRIES(KV_GDIPLUS_INDEX) };
#undef KV_GDIPLUS_INDEX
// The names GetProcAddress is asked for, in table order.
extern const char* const g_GdiplusEntryNames[KV_GDIPLUS_ENTRY_COUNT];

// The GDI+ flat API loaded at run time.
struct CKV_GdiplusTable {
    // Loads GDI+ and its entries; GDI+ counts as loaded only when all of them were found.
    void Load();
    bool IsLoaded() const { return m_hModule != nullptr; }

    FARPROC m_Functions[KV_GDIPLUS_ENTRY_COUNT] = {};
    HMODULE m_hModule = nullptr;
    FARPROC m_pAddFontMemResourceEx = nullptr;
    FARPROC m_pRemoveFontMemResourceEx = nullptr;
    HMODULE m_hGdi32Module = nullptr;
};
// The table's entry of that name, typed: KV_GDIP(table, GdipDeletePen)(pen).
#define KV_GDIP(table, name) (reinterpret_cast<KV_##name##Fn>((table).m_Functions[KV_GDIP_INDEX_##name]))

// The process's shared in-memory font-file loader: the key is the font data, the key size its
// length.
class CDwFontFileLoader final : public IDWriteFontFileLoader, public CKV_Object {
public:
    // The shared loader, created on first need (null when it cannot be made); the caller gets a
    // reference of its own.
    static CDwFontFileLoader* GetShared();
    // The shared loader if one exists, without a new reference.
    static CDwFontFileLoader* PeekShared();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateStreamFromKey(const void* key, UINT32 keySize, IDWriteFontFileStream** stream) override;

private:
    CDwFontFileLoader() = default;
    ~CDwFontFileLoader() = default;
    std::atomic<ULONG> m_RefCount{0};
};

// A stream over font data it does not own.
class CDwFontFileStream final : public IDWriteFontFileStream, public CKV_Object {
public:
    CDwFontFileStream(const void* data, UINT32 size) : m_pData(static_cast<const uint8_t*>(data)), m_Size(size) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT ReadFileFragment(const void** fragmentStart, UINT64 offset, UINT64 size, void** context) override;
    void ReleaseFileFragment(void*) override {}
    HRESULT GetFileSize(UINT64* fileSize) override;
    HRESULT GetLastWriteTime(UINT64* lastWriteTime) override;

private:
    ~CDwFontFileStream() = default;
    std::atomic<ULONG> m_RefCount{1};
    const uint8_t* m_pData;
    UINT32 m_Size;
};

// A DirectWrite factory and whether the shared loader is left registered with it.
struct CKV_DWriteContext : public CKV_Object {
    IDWriteFactory* m_pFactory = nullptr;
    int m_bKeepLoader = 0;
};

struct CKV_DWriteSupport {
    // Unregisters the shared loader from the context's factory and releases what is held.
    void Shutdown();

    IUnknown* m_pComObject = nullptr;
    CKV_DWriteContext* m_pContext = nullptr;
};

// The platform data the graphics module keeps, one per process.
struct CKV_WindowsSupport : public CKV_Object {
    int m_bIsNT = 0;
    CKV_GdiplusTable m_Gdiplus;
    CKV_DWriteSupport m_DWrite;
};

// The graphics module's GDI+ table, or null when there is no module or no Windows data.
const CKV_GdiplusTable* KV_GdiplusTable();
// The same table when GDI+ was loaded at set-up, else null.
const CKV_GdiplusTable* KV_LoadedGdiplusTable();
// Whether GDI+ was loaded at set-up, and whether the system is of the NT family.
bool KV_IsGdiplusLoaded();
bool KV_IsNTFamily();

// Draws the path through GDI+ on the device context: 1 when drawn (also for an empty path), 0
// when GDI+ cannot make the path.
int KV_GdiplusDrawPath(HDC dc, const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                       const CKV_StrokeStyle* stroke, uint32_t fillArgb, uint32_t strokeArgb, int fillMode);
// The whole bitmap stretched to the destination; 1.
int KV_GdiplusStretchBitmap(HDC dc, const CKV_DIBitmap* bitmap, int left, int top, int width, int height);
// The source part of the bitmap onto the destination parallelogram of the graphics.
void KV_GdiplusDrawBitmap(GpGraphics* graphics, const CKV_DIBitmap* bitmap, const CKV_IntRect* srcRect, int left, int top,
                          int width, int height);
// A GDI+ pen for the stroke style in the ARGB.
GpPen* KV_GdiplusPenFromStyle(const CKV_StrokeStyle* stroke, const CKV_AffineMatrix* matrix, uint32_t argb);

// The dash pattern of a GDI+ pen: pairs of on and off lengths in line widths, and the offset.
struct KV_GdiplusDashes {
    int m_Count = 0;  // entries in m_pPattern (twice the pairs)
    float* m_pPattern = nullptr;
    float m_Offset = 0;
    ~KV_GdiplusDashes();
};
// The pen width the style gets under the matrix, and its dash pattern (none without dashes).
float KV_GdiplusPenWidth(const CKV_StrokeStyle* stroke, const CKV_AffineMatrix* matrix);
bool KV_GdiplusDashPattern(const CKV_StrokeStyle* stroke, float width, KV_GdiplusDashes& dashes);

// 1 when two of the first three points lie within 1.5 device pixels of each other: first gets
// the point outside the pair, second the pair's first point.
int KV_IsThinTriangle(const KV_PathPoint* points, const CKV_AffineMatrix* matrix, int& first, int& second);

#endif
