// Device contexts: their kinds, selections, saved states, capabilities and escapes, and the
// objects' own calls (GetObjectA, GetObjectType, DeleteObject).
#include "kv_gdi_table.h"

#include "kvwin/kv_wingdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace kvwin;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A 1920 by 1080 screen at 96 dots an inch. GetDeviceCaps works the millimetre sizes out from
// these values, so they have to be changed together with whatever relies on its answers.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kScreenDpi = 96;

// The one screen bitmap, built on the first call and kept for the life of the process. Every
// screen context draws into these same pixels, so what one context paints another can read back.
// Memory contexts use it too, as the device GetDeviceCaps describes.
KV_PixelsRef ScreenPixels() {
    static KV_PixelsRef screen = [] {
        KV_PixelsRef pixels = KV_Pixels::Make(kScreenWidth, kScreenHeight, 32, true);
        pixels->filler = 255;
        return pixels;
    }();
    return screen;
}

HDC AsDC(uintptr_t handle) {
    return reinterpret_cast<HDC>(handle);
}

// Tells whether a bitmap is in use by its reference count: the table's slot holds one reference,
// and each selection holds another. States pushed by SaveDC copy the selection, so a bitmap
// selected only in a saved state counts as in use as well.
bool Selected(CKV_GdiTable& table, uintptr_t handle) {
    CKV_GdiSlot* slot = table.Find(handle, CKV_GdiKind::kBitmap);
    return slot && slot->bitmap.use_count() > 1;
}

}  // namespace

// The argument is ignored because there is one screen to be compatible with. The context starts
// without a surface of its own and is the only kind that SelectObject gives a bitmap to.
HDC CreateCompatibleDC(HDC) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    return AsDC(table.AddDC(CKV_DCType::kMemory, nullptr));
}

// Only the whole screen can be asked for, so a real window handle gives null. Each call adds a new
// context to the table, which stays there until ReleaseDC or DeleteDC frees it.
HDC GetDC(HWND window) {
    if (window) {
        return nullptr;
    }
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    KV_PixelsRef screen = ScreenPixels();
    return screen ? AsDC(table.AddDC(CKV_DCType::kScreen, screen)) : nullptr;
}

// Wraps pixels that belong to the caller: only the pointer is stored, nothing is copied, so the
// memory has to outlive the context and the drawing done through it.
HDC KV_CreateSurfaceDC(int width, int height, int pitch, void* pixels) {
    // The surface is always 32 bits a pixel, so a row needs four bytes for each one: width 100
    // needs a pitch of at least 400. The product is taken in 64 bits because a large width would
    // overflow an int and let a short pitch through.
    if (width <= 0 || height <= 0 || !pixels || pitch < 0 || static_cast<int64_t>(pitch) < int64_t{4} * width) {
        return nullptr;
    }
    auto surface = std::make_shared<KV_Pixels>();
    surface->width = width;
    surface->height = height;
    surface->bpp = 32;
    surface->pitch = pitch;
    surface->bits = static_cast<uint8_t*>(pixels);
    surface->filler = 255;
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    return AsDC(table.AddDC(CKV_DCType::kSurface, std::move(surface)));
}

// The page is an ordinary bitmap at the configured size. Any depth other than 32 becomes 24, so a
// config asking for 8 bits gets 24. Only a context made here answers the printer escapes in
// ExtEscape.
HDC KV_CreatePrinterDC(const KV_PrinterConfig& config) {
    KV_PixelsRef pixels = KV_Pixels::Make(config.width, config.height, config.bitsPerPixel == 32 ? 32 : 24, true);
    if (!pixels) {
        return nullptr;
    }
    for (int y = 0; y < pixels->height; ++y) {
        pixels->FillSpan(y, 0, pixels->width, 0xFFFFFF);  // paper
    }
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    HDC dc = AsDC(table.AddDC(CKV_DCType::kPrinter, std::move(pixels)));
    // The config is copied into the context after it is in the table; the lock is still held, so
    // no other holder of the lock sees a printer context with default settings.
    table.DC(dc)->printer = config;
    return dc;
}

// The bytes gathered by ExtEscape from PASSTHROUGH and POSTSCRIPT_DATA, joined in call order
// without their length prefixes. They are not cleared by reading, and a bad handle gives an empty
// string.
std::string KV_PrinterOutput(HDC handle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    return dc ? dc->printerOutput : std::string();
}

BOOL DeleteDC(HDC handle) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    CKV_GdiSlot* slot = table.Find(KV_HandleValue(handle), CKV_GdiKind::kDC);
    if (!slot) {
        return 0;
    }
    table.Free(slot);
    return 1;
}

// There are no shared window contexts to hand back, so releasing is deleting. The handle is dead
// afterwards, and a second release returns 0.
int ReleaseDC(HWND, HDC dc) {
    return DeleteDC(dc);
}

BOOL KV_SetDCCallLog(HDC handle, BOOL on) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return 0;
    }
    dc->logging = on != 0;
    return 1;
}

std::vector<std::string> KV_DCCallLog(HDC handle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    return dc ? dc->log : std::vector<std::string>();
}

void KV_ClearDCCallLog(HDC handle) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    if (CKV_GdiDC* dc = table.DC(handle)) {
        dc->log.clear();
    }
}

// Gives direct access to the pixels the context draws on. The pointer is to the live bitmap, not a
// copy, so it is good only as long as that bitmap exists.
BOOL KV_GetDCPixels(HDC handle, KV_DCPixels* out) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    KV_Pixels* pixels = dc ? dc->Target() : nullptr;
    if (!pixels || !out) {
        return 0;
    }
    out->bits = pixels->Row(0);
    out->width = pixels->width;
    out->height = pixels->height;
    out->bitsPerPixel = pixels->bpp;
    // The address starts at row 0 and the pitch carries the direction: row y lies at bits + y *
    // pitch in both layouts. A bottom-up bitmap with 400-byte rows reports -400, because its next
    // row down lies earlier in memory.
    out->pitch = pixels->topDown ? pixels->pitch : -static_cast<ptrdiff_t>(pixels->pitch);
    return 1;
}

// Returns 0 both for a bad handle and for a context without a clip, leaving the vector as it was.
// An empty clip is different: it returns 1 with the rectangles that region holds.
BOOL KV_GetDCClipRects(HDC handle, std::vector<RECT>* rects) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc || !dc->state.clip || !rects) {
        return 0;
    }
    *rects = dc->state.clip->Rects();
    return 1;
}

// Finds the kind of object from its table slot, puts it into the matching field of the state and
// returns the handle that was there, so that the caller can select it back later.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return nullptr;
    }
    uintptr_t value = KV_HandleValue(object);
    // The stock font is handle 0 inside a context; selecting it back restores it.
    CKV_GdiSlot* slot = value ? call.table.Find(value) : nullptr;
    if (!value || (slot && slot->kind == CKV_GdiKind::kFont)) {
        if (value && !slot) {
            return nullptr;
        }
        KV_LogCall(dc, "SelectObject", "font");
        // Fonts are kept as a bare handle, unlike pens, brushes and bitmaps, whose objects are
        // held by the state. The previous value may be 0, the stock font, and passing that back
        // takes this same branch.
        uintptr_t previous = dc->state.font;
        dc->state.font = value;
        return reinterpret_cast<HGDIOBJ>(previous);
    }
    if (!slot) {
        return nullptr;
    }
    // Takes the object by value, so the state owns a reference of its own. That is what keeps a
    // pen or brush usable after DeleteObject has freed its slot, and what raises the count by
    // which bitmaps are found to be in use.
    auto swap = [](auto& selected, uintptr_t handle, auto object) {
        uintptr_t previous = selected.handle;
        selected = {handle, std::move(object)};
        return reinterpret_cast<HGDIOBJ>(previous);
    };
    switch (slot->kind) {
        case CKV_GdiKind::kPen: KV_LogCall(dc, "SelectObject", "pen"); return swap(dc->state.pen, value, slot->pen);
        case CKV_GdiKind::kBrush:
            KV_LogCall(dc, "SelectObject", "brush");
            return swap(dc->state.brush, value, slot->brush);
        case CKV_GdiKind::kBitmap:
            // Only memory contexts take bitmaps, and a bitmap goes into one context at a time.
            if (dc->type != CKV_DCType::kMemory ||
                (value != dc->state.bitmap.handle && !slot->stock && Selected(call.table, value))) {
                return nullptr;
            }
            KV_LogCall(dc, "SelectObject", "bitmap");
            return swap(dc->state.bitmap, value, slot->bitmap);
        case CKV_GdiKind::kRegion:  // as SelectClipRgn
            // A region is copied into the clip instead of being held, so the result is not a
            // previous object but the region type, cast to a handle. RGN_ERROR is 0 and so reads
            // as null.
            return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(SelectClipRgn(handle, static_cast<HRGN>(object))));
        default: return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return nullptr;
    }
    switch (type) {
        case OBJ_PEN: return reinterpret_cast<HGDIOBJ>(dc->state.pen.handle);
        case OBJ_BRUSH: return reinterpret_cast<HGDIOBJ>(dc->state.brush.handle);
        case OBJ_FONT: return reinterpret_cast<HGDIOBJ>(dc->state.font);
        case OBJ_BITMAP: return reinterpret_cast<HGDIOBJ>(dc->state.bitmap.handle);
        default: return nullptr;
    }
}

HGDIOBJ GetStockObject(int index) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    return reinterpret_cast<HGDIOBJ>(table.Stock(index));
}

// Contexts are refused here and have to go through DeleteDC. Stock objects report success without
// being touched, so code that deletes everything it selected keeps working.
BOOL DeleteObject(HGDIOBJ object) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    CKV_GdiSlot* slot = table.Find(KV_HandleValue(object));
    if (!slot || slot->kind == CKV_GdiKind::kDC) {
        return 0;
    }
    if (slot->stock) {
        return 1;  // stock objects stay
    }
    // A selected bitmap cannot be deleted; selected pens and brushes live on until deselected.
    if (slot->kind == CKV_GdiKind::kBitmap && slot->bitmap.use_count() > 1) {
        return 0;
    }
    table.Free(slot);
    return 1;
}

DWORD GetObjectType(HGDIOBJ object) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    CKV_GdiSlot* slot = table.Find(KV_HandleValue(object));
    if (!slot) {
        return 0;
    }
    switch (slot->kind) {
        case CKV_GdiKind::kDC:
            // Memory contexts have a type of their own; screen and surface contexts both answer
            // OBJ_DC. A printer answers with the type set in its config, so a caller can be shown
            // whichever kind the setup calls for.
            if (slot->dc->type == CKV_DCType::kMemory) {
                return OBJ_MEMDC;
            }
            return slot->dc->type == CKV_DCType::kPrinter ? slot->dc->printer.objectType : OBJ_DC;
        case CKV_GdiKind::kFont: return OBJ_FONT;
        case CKV_GdiKind::kBitmap: return OBJ_BITMAP;
        case CKV_GdiKind::kPen: return slot->pen->extended ? OBJ_EXTPEN : OBJ_PEN;
        case CKV_GdiKind::kBrush: return OBJ_BRUSH;
        case CKV_GdiKind::kRegion: return OBJ_REGION;
        default: return 0;
    }
}

// Builds the matching Windows record on the stack and copies out as much as fits. Regions and
// contexts have no such record and give 0.
int GetObjectA(HGDIOBJ object, int size, void* buffer) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    CKV_GdiSlot* slot = table.Find(KV_HandleValue(object));
    if (!slot || size < 0) {
        return 0;
    }
    // A null buffer asks for the size of the record and copies nothing. Otherwise the smaller of
    // the two sizes is copied and returned: a 10-byte buffer gets the first 10 bytes of the record
    // and the answer 10.
    auto answer = [&](const void* record, int recordSize) {
        if (!buffer) {
            return recordSize;
        }
        int copied = std::min(size, recordSize);
        std::memcpy(buffer, record, static_cast<size_t>(copied));
        return copied;
    };
    switch (slot->kind) {
        case CKV_GdiKind::kBitmap: {
            const KV_Pixels& p = *slot->bitmap;
            DIBSECTION ds{};
            // The pixel address is given out only for DIB sections; other bitmaps report null,
            // which is how a caller tells that it has to read the bits some other way.
            ds.dsBm = {0, p.width, p.height, p.pitch, 1, static_cast<WORD>(p.bpp), p.dibSection ? p.bits : nullptr};
            // A DIB section answers with the long record only when the buffer can take all of it
            // or the size is being asked for. A caller passing just a BITMAP gets the short one,
            // which is also the first member of the long one.
            if (p.dibSection && (size >= static_cast<int>(sizeof(DIBSECTION)) || !buffer)) {
                ds.dsBmih = {sizeof(BITMAPINFOHEADER),
                             p.width,
                             p.topDown ? -p.height : p.height,
                             1,
                             static_cast<WORD>(p.bpp),
                             BI_RGB,
                             static_cast<DWORD>(p.pitch * p.height),
                             0,
                             0,
                             static_cast<DWORD>(p.palette.size()),
                             0};
                return answer(&ds, sizeof ds);
            }
            return answer(&ds.dsBm, sizeof(BITMAP));
        }
        case CKV_GdiKind::kPen: {
            const CKV_GdiPen& pen = *slot->pen;
            LOGPEN lp{pen.Kind(), {pen.width, 0}, pen.color};
            return answer(&lp, sizeof lp);
        }
        case CKV_GdiKind::kBrush: {
            LOGBRUSH lb{slot->brush->style, slot->brush->color, 0};
            return answer(&lb, sizeof lb);
        }
        case CKV_GdiKind::kFont: return answer(&slot->font.logFont, sizeof(LOGFONTA));
        default: return 0;
    }
}

// Describes the device, not the selected bitmap: a memory context holding a 24-bit bitmap still
// answers 32 for BITSPIXEL, from the screen.
int GetDeviceCaps(HDC handle, int index) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return 0;
    }
    KV_LogCall(dc, "GetDeviceCaps", index);
    bool printer = dc->type == CKV_DCType::kPrinter;
    // Memory contexts answer for the screen they are compatible with, as on Windows.
    const KV_Pixels* device = dc->type == CKV_DCType::kMemory ? ScreenPixels().get() : dc->surface.get();
    int width = device->width;
    int height = device->height;
    // Held to at least 1 because the millimetre sizes below divide by it, and a config may carry
    // 0.
    int dpi = printer ? std::max(1, dc->printer.dpi) : kScreenDpi;
    switch (index) {
        case TECHNOLOGY: return printer ? dc->printer.technology : DT_RASDISPLAY;
        case HORZRES: return width;
        case VERTRES: return height;
        case BITSPIXEL: return device->bpp;
        case PLANES: return 1;
        case NUMCOLORS: return -1;
        case LOGPIXELSX:
        case LOGPIXELSY: return dpi;
        // Pixels to millimetres, rounded to the nearest: 1920 * 25.4 / 96 gives 508 for the
        // screen's width, and 1080 * 25.4 / 96 = 285.75 gives 286 for its height.
        case HORZSIZE: return static_cast<int>(std::lround(width * 25.4 / dpi));
        case VERTSIZE: return static_cast<int>(std::lround(height * 25.4 / dpi));
        case PHYSICALWIDTH: return printer ? width : 0;
        case PHYSICALHEIGHT: return printer ? height : 0;
        case PHYSICALOFFSETX:
        case PHYSICALOFFSETY: return 0;
        case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
        case SHADEBLENDCAPS: return 0;
        default: return 0;
    }
}

// Pushes a copy of the whole state and returns its level, counted from 1, for RestoreDC. The
// recorded path and printer output lie outside the state, so they are neither saved nor rolled
// back.
int SaveDC(HDC handle) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return 0;
    }
    dc->saved.push_back(dc->state);
    KV_LogCall(dc, "SaveDC");
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int saved) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return 0;
    }
    KV_LogCall(dc, "RestoreDC", saved);
    int count = static_cast<int>(dc->saved.size());
    // Negative values count back from the newest state, positive ones name a level. With three
    // saved, -1 is level 3 and -3 is level 1, while -4 gives 0 and is refused below.
    int level = saved < 0 ? count + 1 + saved : saved;
    if (saved == 0 || level < 1 || level > count) {
        return 0;
    }
    // Restoring a level drops it and all saved after it: with three saved, restoring level 2 takes
    // index 1 and leaves one. The state must be moved out before the resize destroys its entry.
    dc->state = std::move(dc->saved[static_cast<size_t>(level - 1)]);
    dc->saved.resize(static_cast<size_t>(level - 1));
    return 1;
}

namespace {

// Runs a setter of one state field: the value before, or 0 for a bad context.
template <typename T, typename Field>
T SetField(HDC handle, const char* name, T value, Field field, bool (*valid)(T)) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc || !valid(value)) {
        return 0;
    }
    KV_LogCall(dc, name, value);
    T previous = dc->state.*field;
    dc->state.*field = value;
    return previous;
}

template <typename T, typename Field>
T GetField(HDC handle, Field field) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    return dc ? dc->state.*field : 0;
}

}  // namespace

int SetStretchBltMode(HDC dc, int mode) {
    // The valid modes run without gaps from BLACKONWHITE to HALFTONE and none of them is 0, so a 0
    // from the setter can stand for failure.
    return SetField<int>(dc, "SetStretchBltMode", mode, &CKV_DCState::stretchMode,
                         [](int m) { return m >= BLACKONWHITE && m <= HALFTONE; });
}

int GetStretchBltMode(HDC dc) {
    return GetField<int>(dc, &CKV_DCState::stretchMode);
}

int SetPolyFillMode(HDC dc, int mode) {
    return SetField<int>(dc, "SetPolyFillMode", mode, &CKV_DCState::polyFillMode,
                         [](int m) { return m == ALTERNATE || m == WINDING; });
}

int GetPolyFillMode(HDC dc) {
    return GetField<int>(dc, &CKV_DCState::polyFillMode);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    // The context is looked up first because SetField reports failure as 0, which is also black.
    // CLR_INVALID keeps the two apart. The lock is recursive, so taking it here does not block the
    // nested call.
    return table.DC(dc)
               ? SetField<COLORREF>(dc, "SetTextColor", color, &CKV_DCState::textColor, [](COLORREF) { return true; })
               : CLR_INVALID;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    return table.DC(dc)
               ? SetField<COLORREF>(dc, "SetBkColor", color, &CKV_DCState::bkColor, [](COLORREF) { return true; })
               : CLR_INVALID;
}

BOOL SetMiterLimit(HDC handle, FLOAT limit, FLOAT* previous) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    // Written as a negated comparison so that NaN is refused along with limits below 1; the test
    // limit < 1 would let NaN pass.
    if (!dc || !(limit >= 1.0f)) {
        return 0;
    }
    KV_LogCall(dc, "SetMiterLimit", limit);
    if (previous) {
        *previous = dc->state.miterLimit;
    }
    dc->state.miterLimit = limit;
    return 1;
}

// Escapes a printer context understands are set by its config; the rest give -1, apart from
// QUERYESCSUPPORT, which answers 0 for "no". Results above 0 mean success, with PASSTHROUGH and
// POSTSCRIPT_DATA returning the number of bytes taken.
int ExtEscape(HDC handle, int escape, int inSize, const char* in, int outSize, char* out) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc) {
        return -1;
    }
    KV_LogCall(dc, "ExtEscape", escape, inSize);
    if (dc->type != CKV_DCType::kPrinter) {
        return escape == QUERYESCSUPPORT ? 0 : -1;
    }
    const KV_PrinterConfig& config = dc->printer;
    auto supported = [&](int code) {
        switch (code) {
            case QUERYESCSUPPORT: return true;
            case GET_PS_FEATURESETTING: return config.featureSetting;
            case POSTSCRIPT_IDENTIFY: return config.identify;
            case POSTSCRIPT_DATA: return config.postscriptData;
            case PASSTHROUGH: return config.passthrough;
            default: return false;
        }
    };
    DWORD value = 0;
    // Copied bytewise because the input is a char buffer that need not be aligned. With less than
    // four bytes the value stays 0, and the cases that need it check the size again.
    if (in && inSize >= 4) {
        std::memcpy(&value, in, 4);
    }
    if (!supported(escape)) {
        return escape == QUERYESCSUPPORT ? 0 : -1;
    }
    switch (escape) {
        case QUERYESCSUPPORT: return in && inSize >= 4 && supported(static_cast<int>(value)) ? 1 : 0;
        case GET_PS_FEATURESETTING: {
            if (!in || inSize < 4 || value != FEATURESETTING_PSLEVEL || !out || outSize < 4) {
                return -1;
            }
            // The answer depends on call order: once POSTSCRIPT_IDENTIFY has succeeded, the
            // context reports the level set for after it. A level of 0 or less means that the
            // printer does not tell.
            int reported = dc->identified ? config.levelAfterIdentify : config.level;
            if (reported <= 0) {
                return -1;
            }
            std::memcpy(out, &reported, 4);
            return 1;
        }
        case POSTSCRIPT_IDENTIFY:
            // Identification sticks: a positive answer marks the context for good, and no later
            // call takes the mark back.
            dc->identified = dc->identified || config.identifyAnswer > 0;
            return config.identifyAnswer;
        default: {  // PASSTHROUGH, POSTSCRIPT_DATA: a 16-bit length, then the bytes
            if (!in || inSize < 2) {
                return -1;
            }
            // The low byte comes first: bytes 5 and 1 make 5 + 256 = 261. The casts to unsigned
            // stop a byte of 128 or more from being sign-extended into a huge length.
            size_t length = static_cast<uint8_t>(in[0]) | static_cast<size_t>(static_cast<uint8_t>(in[1])) << 8;
            // The stated length is cut to what the buffer holds after the prefix. With inSize 6
            // and a stated length of 10, four bytes are appended and 4 is returned.
            length = std::min(length, static_cast<size_t>(inSize - 2));
            dc->printerOutput.append(in + 2, length);
            return static_cast<int>(length);
        }
    }
}
