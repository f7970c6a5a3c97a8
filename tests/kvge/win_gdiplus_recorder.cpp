#include "win_gdiplus_recorder.h"

#include "kvge/kv_ge_module.h"
#include "kvge/kv_win_support.h"
#include "kvwin/kv_winbase.h"

#include <cstdint>
#include <cstdio>

namespace {

// The route's constructor empties it, its destructor does not, so the lines stay readable until
// the next route or an explicit clear.
std::vector<std::string> g_log;
bool g_failPaths = false;
// Never reset, so handles differ across routes too. It is advanced before use: the first handle is
// 0x1010, the next 0x1020.
uintptr_t g_nextObject = 0x1000;

template <typename T>
T* NewObject() {
    return reinterpret_cast<T*>(g_nextObject += 0x10);
}

// Whole numbers in full, others to six digits.
std::string Num(double value) {
    // Colours need the whole-number form: 0xFF0000FF prints as 4278190335, where %g would give
    // 4.27819e+09. The cast needs a value within the range of int64_t.
    char text[32];
    std::snprintf(text, sizeof(text), value == static_cast<double>(static_cast<int64_t>(value)) ? "%.0f" : "%g", value);
    return text;
}

// The comma fold runs left to right, so arguments are logged in order, and a double holds 32-bit
// integers exactly. Without values the fold is empty and the line is just "Name()".
template <typename... Values>
void Log(const char* name, Values... values) {
    std::string line = std::string(name) + "(";
    bool first = true;
    ((line += (first ? "" : ","), line += Num(static_cast<double>(values)), first = false), ...);
    g_log.push_back(line + ")");
}

// The entries the drivers call.
GpStatus Startup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    // Reads the input record, which must not be null; of the output only its presence is logged,
    // as 1 or 0, and it is left unfilled.
    Log("GdiplusStartup", input->GdiplusVersion, input->SuppressBackgroundThread, input->SuppressExternalCodecs,
        output != nullptr);
    *token = 1;
    return Ok;
}
GpStatus CreateFromHDC(HDC, GpGraphics** graphics) {
    Log("GdipCreateFromHDC");
    *graphics = NewObject<GpGraphics>();
    return Ok;
}
GpStatus DeleteGraphics(GpGraphics*) {
    Log("GdipDeleteGraphics");
    return Ok;
}
GpStatus SetPageUnit(GpGraphics*, GpUnit unit) {
    Log("GdipSetPageUnit", unit);
    return Ok;
}
GpStatus SetPixelOffsetMode(GpGraphics*, PixelOffsetMode mode) {
    Log("GdipSetPixelOffsetMode", mode);
    return Ok;
}
GpStatus SetSmoothingMode(GpGraphics*, SmoothingMode mode) {
    Log("GdipSetSmoothingMode", mode);
    return Ok;
}
GpStatus SetInterpolationMode(GpGraphics*, InterpolationMode mode) {
    Log("GdipSetInterpolationMode", mode);
    return Ok;
}
GpStatus CreateMatrix2(REAL a, REAL b, REAL c, REAL d, REAL e, REAL f, GpMatrix** matrix) {
    Log("GdipCreateMatrix2", a, b, c, d, e, f);
    *matrix = NewObject<GpMatrix>();
    return Ok;
}
GpStatus SetWorldTransform(GpGraphics*, GpMatrix*) {
    Log("GdipSetWorldTransform");
    return Ok;
}
GpStatus DeleteMatrix(GpMatrix*) {
    Log("GdipDeleteMatrix");
    return Ok;
}
GpStatus CreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
    Log("GdipCreatePen1", color, width, unit);
    *pen = NewObject<GpPen>();
    return Ok;
}
GpStatus DeletePen(GpPen*) {
    Log("GdipDeletePen");
    return Ok;
}
GpStatus SetPenLineCap(GpPen*, GpLineCap start, GpLineCap end, GpDashCap dash) {
    Log("GdipSetPenLineCap197819", start, end, dash);
    return Ok;
}
GpStatus SetPenLineJoin(GpPen*, GpLineJoin join) {
    Log("GdipSetPenLineJoin", join);
    return Ok;
}
GpStatus SetPenDashArray(GpPen*, const REAL* dashes, INT count) {
    std::string line = "GdipSetPenDashArray(";
    for (int i = 0; i < count; i++) {
        line += (i ? "," : "") + Num(dashes[i]);
    }
    g_log.push_back(line + ")");
    return Ok;
}
GpStatus SetPenDashOffset(GpPen*, REAL offset) {
    Log("GdipSetPenDashOffset", offset);
    return Ok;
}
GpStatus SetPenMiterLimit(GpPen*, REAL limit) {
    Log("GdipSetPenMiterLimit", limit);
    return Ok;
}
GpStatus DrawLineI(GpGraphics*, GpPen*, INT x1, INT y1, INT x2, INT y2) {
    Log("GdipDrawLineI", x1, y1, x2, y2);
    return Ok;
}
// "GdipCreatePath2(fill mode;x,y:type ...)"
GpStatus CreatePath2(const GpPointF* points, const BYTE* types, INT count, GpFillMode mode, GpPath** path) {
    std::string line = "GdipCreatePath2(" + Num(mode) + ";";
    for (int i = 0; i < count; i++) {
        line += (i ? " " : "") + Num(points[i].X) + "," + Num(points[i].Y) + ":" + Num(types[i]);
    }
    // Logged before the failure is decided, so a refused path still shows up in the log.
    g_log.push_back(line + ")");
    *path = g_failPaths ? nullptr : NewObject<GpPath>();
    return g_failPaths ? OutOfMemory : Ok;
}
GpStatus DeletePath(GpPath*) {
    Log("GdipDeletePath");
    return Ok;
}
GpStatus SetPathFillMode(GpPath*, GpFillMode mode) {
    Log("GdipSetPathFillMode", mode);
    return Ok;
}
GpStatus CreateSolidFill(ARGB color, GpSolidFill** brush) {
    Log("GdipCreateSolidFill", color);
    *brush = NewObject<GpSolidFill>();
    return Ok;
}
GpStatus FillPath(GpGraphics*, GpBrush*, GpPath*) {
    Log("GdipFillPath");
    return Ok;
}
GpStatus DeleteBrush(GpBrush*) {
    Log("GdipDeleteBrush");
    return Ok;
}
GpStatus DrawPath(GpGraphics*, GpPen*, GpPath*) {
    Log("GdipDrawPath");
    return Ok;
}
GpStatus CreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE*, GpBitmap** bitmap) {
    Log("GdipCreateBitmapFromScan0", width, height, stride, format);
    *bitmap = NewObject<GpBitmap>();
    return Ok;
}
GpStatus SetImagePalette(GpImage*, const ColorPalette* palette) {
    // Reads entry 255, so the palette must hold 256 entries whatever its Count says.
    Log("GdipSetImagePalette", palette->Count, palette->Entries[0], palette->Entries[255]);
    return Ok;
}
GpStatus DrawImagePointsI(GpGraphics*, GpImage*, const GpPoint* points, INT count) {
    std::string line = "GdipDrawImagePointsI(";
    for (int i = 0; i < count; i++) {
        line += (i ? " " : "") + Num(points[i].X) + "," + Num(points[i].Y);
    }
    g_log.push_back(line + ")");
    return Ok;
}
GpStatus DisposeImage(GpImage*) {
    Log("GdipDisposeImage");
    return Ok;
}

// Every other entry only logs that it was called.
template <int Index, typename... Args>
GpStatus Uncalled(Args...) {
    // The index is a template argument because a plain function pointer carries no data: each
    // entry gets its own instance, which finds its name through it.
    g_log.push_back(std::string(g_GdiplusEntryNames[Index]) + "()");
    return NotImplemented;
}
template <int Index, typename... Args>
FARPROC UncalledEntry(GpStatus (*)(Args...)) {
    return reinterpret_cast<FARPROC>(&Uncalled<Index, Args...>);
}

template <typename Fn>
FARPROC Entry(Fn fn) {
    return reinterpret_cast<FARPROC>(fn);
}

std::vector<KV_ModuleExport> Exports() {
    std::vector<KV_ModuleExport> exports;
#define KV_RECORDER_UNCALLED(name, params) \
    exports.push_back({#name, UncalledEntry<KV_GDIP_INDEX_##name>(static_cast<KV_##name##Fn>(nullptr))});
    KV_GDIPLUS_ENTRIES(KV_RECORDER_UNCALLED)
#undef KV_RECORDER_UNCALLED
    const KV_ModuleExport called[] = {
        {"GdiplusStartup", Entry(&Startup)},
        {"GdipCreateFromHDC", Entry(&CreateFromHDC)},
        {"GdipDeleteGraphics", Entry(&DeleteGraphics)},
        {"GdipSetPageUnit", Entry(&SetPageUnit)},
        {"GdipSetPixelOffsetMode", Entry(&SetPixelOffsetMode)},
        {"GdipSetSmoothingMode", Entry(&SetSmoothingMode)},
        {"GdipSetInterpolationMode", Entry(&SetInterpolationMode)},
        {"GdipCreateMatrix2", Entry(&CreateMatrix2)},
        {"GdipSetWorldTransform", Entry(&SetWorldTransform)},
        {"GdipDeleteMatrix", Entry(&DeleteMatrix)},
        {"GdipCreatePen1", Entry(&CreatePen1)},
        {"GdipDeletePen", Entry(&DeletePen)},
        {"GdipSetPenLineCap197819", Entry(&SetPenLineCap)},
        {"GdipSetPenLineJoin", Entry(&SetPenLineJoin)},
        {"GdipSetPenDashArray", Entry(&SetPenDashArray)},
        {"GdipSetPenDashOffset", Entry(&SetPenDashOffset)},
        {"GdipSetPenMiterLimit", Entry(&SetPenMiterLimit)},
        {"GdipDrawLineI", Entry(&DrawLineI)},
        {"GdipCreatePath2", Entry(&CreatePath2)},
        {"GdipDeletePath", Entry(&DeletePath)},
        {"GdipSetPathFillMode", Entry(&SetPathFillMode)},
        {"GdipCreateSolidFill", Entry(&CreateSolidFill)},
        {"GdipFillPath", Entry(&FillPath)},
        {"GdipDeleteBrush", Entry(&DeleteBrush)},
        {"GdipDrawPath", Entry(&DrawPath)},
        {"GdipCreateBitmapFromScan0", Entry(&CreateBitmapFromScan0)},
        {"GdipSetImagePalette", Entry(&SetImagePalette)},
        {"GdipDrawImagePointsI", Entry(&DrawImagePointsI)},
        {"GdipDisposeImage", Entry(&DisposeImage)},
    };
    for (const KV_ModuleExport& entry : called) {
        for (KV_ModuleExport& slot : exports) {
            if (std::string(slot.name) == entry.name) {
                slot.entry = entry.entry;
            }
        }
    }
    return exports;
}

}  // namespace

// The old absent flag is saved before it is changed, for the destructor. The graphics module is
// destroyed first and made last, so that its loading sees the new flag and registration.
KV_GdiplusRoute::KV_GdiplusRoute(Kind kind, const char* missingEntry) : m_Kind(kind), m_bWasAbsent(KV_GdiplusAbsent()) {
    CKV_GraphicsModule::Destroy();
    KV_SetGdiplusAbsent(kind == None);
    if (kind == Recorder) {
        std::vector<KV_ModuleExport> exports = Exports();
        std::erase_if(exports, [&](const KV_ModuleExport& e) { return missingEntry && std::string(e.name) == missingEntry; });
        KV_RegisterModule("GDIPLUS.DLL", exports.data(), exports.size());
    }
    CKV_GraphicsModule::Create();
    // Drops what creation logged, such as GdiplusStartup, so a test's log starts with its own
    // calls.
    g_log.clear();
}

KV_GdiplusRoute::~KV_GdiplusRoute() {
    // The graphics module goes while the recorder is still registered; it is not made again
    // afterwards.
    CKV_GraphicsModule::Destroy();
    if (m_Kind == Recorder) {
        KV_UnregisterModule("GDIPLUS.DLL");
    }
    KV_SetGdiplusAbsent(m_bWasAbsent);
    g_failPaths = false;
}

const std::vector<std::string>& KV_GdiplusLog() {
    return g_log;
}

void KV_ClearGdiplusLog() {
    g_log.clear();
}

// Matches text, not names: "GdipDrawLine" would also find GdipDrawLineI, and an empty prefix
// returns the whole log.
std::vector<std::string> KV_GdiplusCalls(const std::string& prefix) {
    std::vector<std::string> calls;
    for (const std::string& line : g_log) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

void KV_GdiplusFailPaths(bool fail) {
    g_failPaths = fail;
}
