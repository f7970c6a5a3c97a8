// The handle table of the GDI calls and the objects behind the handles.
#ifndef KVWIN_KV_GDI_TABLE_H
#define KVWIN_KV_GDI_TABLE_H

#include "kv_gdi_pixels.h"
#include "kv_gdi_region.h"

#include "kvwin/kv_wingdi.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kvwin {

enum class CKV_GdiKind { kFree, kDC, kFont, kBitmap, kPen, kBrush, kRegion };

struct CKV_GdiFont {
    LOGFONTA logFont{};
    int face = -1;          // catalogue face, -1 when nothing matched
    std::string faceName;   // the family GetTextFaceA answers
    BYTE charset = ANSI_CHARSET;
};

struct CKV_GdiPen {
    DWORD style = PS_SOLID;  // the full style word (ExtCreatePen) or a plain style (CreatePen)
    int width = 1;
    COLORREF color = 0;
    bool extended = false;   // made by ExtCreatePen
    std::vector<DWORD> dashes;

    DWORD Kind() const { return style & PS_STYLE_MASK; }
    bool Geometric() const { return extended ? (style & PS_TYPE_MASK) == PS_GEOMETRIC : width > 1; }
};

struct CKV_GdiBrush {
    UINT style = BS_SOLID;
    COLORREF color = 0;
};

// A selected object: its handle and what it points to (kept alive while selected).
template <typename T>
struct CKV_Selected {
    uintptr_t handle = 0;
    std::shared_ptr<T> object;
};

// Windows' point types of a path.
constexpr BYTE KV_PT_CLOSEFIGURE = 0x01;
constexpr BYTE KV_PT_LINETO = 0x02;
constexpr BYTE KV_PT_BEZIERTO = 0x04;
constexpr BYTE KV_PT_MOVETO = 0x06;

struct KV_PathPoint {
    double x;
    double y;
    BYTE type;
};

struct CKV_DCState {
    uintptr_t font = 0;  // 0 for the stock font
    CKV_Selected<KV_Pixels> bitmap;  // memory contexts
    CKV_Selected<CKV_GdiPen> pen;
    CKV_Selected<CKV_GdiBrush> brush;
    std::optional<KV_Region> clip;
    int polyFillMode = ALTERNATE;
    int stretchMode = BLACKONWHITE;
    float miterLimit = 10.0f;
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    POINT position{0, 0};
};

enum class CKV_DCType { kMemory, kScreen, kSurface, kPrinter };

struct CKV_GdiDC {
    CKV_DCType type = CKV_DCType::kMemory;
    CKV_DCState state;
    std::vector<CKV_DCState> saved;
    KV_PixelsRef surface;  // the pixels of a context other than a memory context
    // The path: open between BeginPath and EndPath, then closed until used.
    enum class PathState { kNone, kOpen, kClosed } pathState = PathState::kNone;
    std::vector<KV_PathPoint> path;
    bool logging = false;
    std::vector<std::string> log;
    KV_PrinterConfig printer;
    std::string printerOutput;
    bool identified = false;  // POSTSCRIPT_IDENTIFY succeeded

    const KV_PixelsRef& TargetRef() const { return type == CKV_DCType::kMemory ? state.bitmap.object : surface; }
    KV_Pixels* Target() const { return TargetRef().get(); }
    // The clip box of the pixels: the clip within the bitmap.
    RECT Bounds() const {
        KV_Pixels* p = Target();
        return p ? RECT{0, 0, p->width, p->height} : RECT{0, 0, 0, 0};
    }
};

struct CKV_GdiSlot {
    CKV_GdiKind kind = CKV_GdiKind::kFree;
    uint32_t generation = 0;
    bool stock = false;
    std::unique_ptr<CKV_GdiDC> dc;
    CKV_GdiFont font;
    KV_PixelsRef bitmap;
    std::shared_ptr<CKV_GdiPen> pen;
    std::shared_ptr<CKV_GdiBrush> brush;
    std::shared_ptr<KV_Region> region;
};

// Every handle: slot index + 1 in the low 32 bits, the slot's generation above, so that a
// handle of a freed slot never finds the slot's next object.
class CKV_GdiTable {
public:
    std::recursive_mutex lock;

    CKV_GdiTable();
    uintptr_t Add(CKV_GdiKind kind);
    CKV_GdiSlot* Find(uintptr_t handle, CKV_GdiKind kind);
    CKV_GdiSlot* Find(uintptr_t handle);  // any kind
    void Free(CKV_GdiSlot* slot);
    CKV_GdiDC* DC(HDC dc);
    // The stock font a new context starts with.
    const CKV_GdiFont& StockFont();
    // The font engine of the calls that read glyphs, made on first use; null when it cannot be.
    FT_Library FreeType();
    // Stock objects by GetStockObject index; 0 for an index without one.
    uintptr_t Stock(int index) const;
    uintptr_t DefaultBitmap() const { return m_DefaultBitmap; }
    // A new context of the type with the default selections.
    uintptr_t AddDC(CKV_DCType type, KV_PixelsRef surface);

private:
    std::vector<CKV_GdiSlot> m_Slots;
    CKV_GdiFont m_Stock;
    FT_Library m_FreeType = nullptr;
    uintptr_t m_StockObjects[20] = {};
    uintptr_t m_DefaultBitmap = 0;
};

CKV_GdiTable& KV_GdiTable();

inline uintptr_t KV_HandleValue(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// One call on a context: the table locked for the call and the context, null for a bad handle.
struct CKV_DCCall {
    explicit CKV_DCCall(HDC handle) : table(KV_GdiTable()), guard(table.lock), dc(table.DC(handle)) {}
    CKV_GdiTable& table;
    std::lock_guard<std::recursive_mutex> guard;
    CKV_GdiDC* dc;
};

// Appends "Name(a,b,...)" to the context's log when it logs.
template <typename... Args>
void KV_LogCall(CKV_GdiDC* dc, const char* name, const Args&... args) {
    if (!dc || !dc->logging) {
        return;
    }
    std::ostringstream line;
    line << name << '(';
    [[maybe_unused]] const char* separator = "";
    ((line << separator << args, separator = ","), ...);
    line << ')';
    dc->log.push_back(line.str());
}

}  // namespace kvwin

#endif
