// What "GDIPLUS.DLL" adds to libgdiplus. libgdiplus cannot draw on this layer's device
// contexts, so a graphics object for a context is one over the context's pixels: a 32bppRGB
// bitmap on the pixels themselves when they are 32-bit top-down, else on a 32-bit copy that is
// written back when the graphics object is deleted; the context's clip becomes the graphics
// clip. GdipCreateBitmapFromGdiDib, which libgdiplus lacks, is a stub. GdiplusStartup runs
// with the leak checker of sanitizer builds looking away: GDI+ is started once and never shut
// down, so what its start-up allocates (fontconfig's configuration among it) is the process's.
#include "kv_gdi_table.h"
#include "kv_gdiplus_library.h"

#include "kvwin/kv_gdiplus_flat.h"

#include <cstring>
#include <map>
#include <vector>

using namespace kvwin;

// The leak checker's switches, present in sanitizer builds only.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

using KV_GdipSetClipRectIFn = GpStatus (*)(GpGraphics*, INT, INT, INT, INT, CombineMode);

template <typename Fn>
Fn Library(const char* name) {
    return reinterpret_cast<Fn>(KV_GdiplusLibraryEntry(name));
}

struct CKV_DCGraphics {
    GpBitmap* bitmap = nullptr;
    KV_PixelsRef pixels;        // kept alive while GDI+ draws on it
    std::vector<uint8_t> copy;  // 32-bit copy of pixels of another format
};

std::mutex& BindingLock() {
    static std::mutex lock;
    return lock;
}

std::map<GpGraphics*, CKV_DCGraphics>& Bindings() {
    static auto* bindings = new std::map<GpGraphics*, CKV_DCGraphics>();  // lives as long as the process
    return *bindings;
}

GpStatus ApplyClip(GpGraphics* graphics, const CKV_GdiDC& dc) {
    if (!dc.state.clip) {
        return Ok;
    }
    auto setClip = Library<KV_GdipSetClipRectIFn>("GdipSetClipRectI");
    if (!setClip) {
        return NotImplemented;
    }
    std::vector<RECT> rects = dc.state.clip->Rects();
    if (rects.empty()) {
        return setClip(graphics, 0, 0, 0, 0, CombineModeReplace);
    }
    CombineMode mode = CombineModeReplace;
    for (const RECT& r : rects) {
        GpStatus status = setClip(graphics, r.left, r.top, r.right - r.left, r.bottom - r.top, mode);
        if (status != Ok) {
            return status;
        }
        mode = CombineModeUnion;
    }
    return Ok;
}

GpStatus CreateFromHDC(HDC handle, GpGraphics** graphics) {
    if (!graphics) {
        return InvalidParameter;
    }
    *graphics = nullptr;
    auto fromScan0 = Library<KV_GdipCreateBitmapFromScan0Fn>("GdipCreateBitmapFromScan0");
    auto context = Library<KV_GdipGetImageGraphicsContextFn>("GdipGetImageGraphicsContext");
    auto dispose = Library<KV_GdipDisposeImageFn>("GdipDisposeImage");
    auto deleteGraphics = Library<KV_GdipDeleteGraphicsFn>("GdipDeleteGraphics");
    if (!fromScan0 || !context || !dispose || !deleteGraphics) {
        return GenericError;
    }
    CKV_GdiTable& table = KV_GdiTable();
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    CKV_GdiDC* dc = table.DC(handle);
    if (!dc || !dc->Target()) {
        return InvalidParameter;
    }
    KV_LogCall(dc, "GdipCreateFromHDC");
    CKV_DCGraphics binding;
    binding.pixels = dc->TargetRef();
    KV_Pixels& pixels = *binding.pixels;
    BYTE* scan0 = pixels.bits;
    INT stride = pixels.pitch;
    if (pixels.bpp != 32 || !pixels.topDown) {
        stride = pixels.width * 4;
        binding.copy.resize(static_cast<size_t>(stride) * static_cast<size_t>(pixels.height));
        for (int y = 0; y < pixels.height; ++y) {
            uint8_t* row = binding.copy.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
            for (int x = 0; x < pixels.width; ++x) {
                COLORREF c = pixels.Get(x, y);
                row[4 * x] = GetBValue(c);
                row[4 * x + 1] = GetGValue(c);
                row[4 * x + 2] = GetRValue(c);
                row[4 * x + 3] = 255;
            }
        }
        scan0 = binding.copy.data();
    }
    GpStatus status = fromScan0(pixels.width, pixels.height, stride, PixelFormat32bppRGB, scan0, &binding.bitmap);
    if (status != Ok) {
        return status;
    }
    status = context(reinterpret_cast<GpImage*>(binding.bitmap), graphics);
    if (status == Ok) {
        status = ApplyClip(*graphics, *dc);
    }
    if (status != Ok) {
        if (*graphics) {
            deleteGraphics(*graphics);
            *graphics = nullptr;
        }
        dispose(reinterpret_cast<GpImage*>(binding.bitmap));
        return status;
    }
    std::lock_guard<std::mutex> bindingGuard(BindingLock());
    Bindings()[*graphics] = std::move(binding);
    return Ok;
}

GpStatus DeleteGraphics(GpGraphics* graphics) {
    auto deleteGraphics = Library<KV_GdipDeleteGraphicsFn>("GdipDeleteGraphics");
    auto dispose = Library<KV_GdipDisposeImageFn>("GdipDisposeImage");
    if (!deleteGraphics || !dispose) {
        return GenericError;
    }
    CKV_DCGraphics binding;
    {
        std::lock_guard<std::mutex> bindingGuard(BindingLock());
        auto it = Bindings().find(graphics);
        if (it == Bindings().end()) {
            return deleteGraphics(graphics);  // not one of a context
        }
        binding = std::move(it->second);
        Bindings().erase(it);
    }
    GpStatus status = deleteGraphics(graphics);
    dispose(reinterpret_cast<GpImage*>(binding.bitmap));
    if (!binding.copy.empty()) {
        CKV_GdiTable& table = KV_GdiTable();
        std::lock_guard<std::recursive_mutex> guard(table.lock);
        KV_Pixels& pixels = *binding.pixels;
        size_t stride = static_cast<size_t>(pixels.width) * 4;
        for (int y = 0; y < pixels.height; ++y) {
            const uint8_t* row = binding.copy.data() + static_cast<size_t>(y) * stride;
            for (int x = 0; x < pixels.width; ++x) {
                COLORREF c = RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
                if (c != pixels.Get(x, y)) {
                    pixels.Set(x, y, c);
                }
            }
        }
    }
    return status;
}

GpStatus Startup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    auto startup = Library<KV_GdiplusStartupFn>("GdiplusStartup");
    if (!startup) {
        return GenericError;
    }
    if (__lsan_disable) {
        __lsan_disable();
    }
    GpStatus status = startup(token, input, output);
    if (__lsan_enable) {
        __lsan_enable();
    }
    return status;
}

GpStatus CreateBitmapFromGdiDib(const BITMAPINFO*, void*, GpBitmap** bitmap) {
    if (bitmap) {
        *bitmap = nullptr;
    }
    return NotImplemented;
}

}  // namespace

FARPROC KV_GdiplusAdaptorEntry(const char* name) {
    if (!name) {
        return nullptr;
    }
    if (std::strcmp(name, "GdipCreateFromHDC") == 0) {
        return reinterpret_cast<FARPROC>(static_cast<KV_GdipCreateFromHDCFn>(&CreateFromHDC));
    }
    if (std::strcmp(name, "GdipDeleteGraphics") == 0) {
        return reinterpret_cast<FARPROC>(static_cast<KV_GdipDeleteGraphicsFn>(&DeleteGraphics));
    }
    if (std::strcmp(name, "GdiplusStartup") == 0) {
        return reinterpret_cast<FARPROC>(static_cast<KV_GdiplusStartupFn>(&Startup));
    }
    if (std::strcmp(name, "GdipCreateBitmapFromGdiDib") == 0) {
        return reinterpret_cast<FARPROC>(static_cast<KV_GdipCreateBitmapFromGdiDibFn>(&CreateBitmapFromGdiDib));
    }
    return nullptr;
}
