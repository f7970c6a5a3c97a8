// Bitmaps, DIB sections and the blits between bitmaps, contexts and DIBs.
#include "kv_gdi_paint.h"
#include "kv_gdi_table.h"

#include "kvwin/kv_wingdi.h"

#include <climits>
#include <cmath>
#include <cstring>

using namespace kvwin;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The raster operation on RGB values; false for one this layer does not draw.
bool KnownRop(DWORD rop) {
    // BitBlt and StretchDIBits refuse a code that is missing here before they draw. A new
    // operation needs a case here and in ApplyRop, and an exception in NeedsSource if it ignores
    // the source.
    switch (rop) {
        case SRCCOPY:
        case SRCAND:
        case SRCPAINT:
        case SRCINVERT:
        case NOTSRCCOPY:
        case BLACKNESS:
        case WHITENESS: return true;
        default: return false;
    }
}

int ClampInt(int64_t v) {
    // Saturates instead of wrapping: INT32_MAX plus a width of 10 gives INT32_MAX, so a far edge
    // stays on its side of the clip box.
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

bool NeedsSource(DWORD rop) {
    return rop != BLACKNESS && rop != WHITENESS;
}

COLORREF ApplyRop(DWORD rop, COLORREF s, COLORREF d) {
    // Inverting would also set the byte above the 24 colour bits, so the mask keeps a plain RGB
    // value: 0x0000FF under NOTSRCCOPY gives 0xFFFF00. The default branch returns the source,
    // which is what SRCCOPY means.
    switch (rop) {
        case SRCAND: return s & d;
        case SRCPAINT: return s | d;
        case SRCINVERT: return (s ^ d) & 0xFFFFFF;
        case NOTSRCCOPY: return ~s & 0xFFFFFF;
        case BLACKNESS: return 0;
        case WHITENESS: return 0xFFFFFF;
        default: return s;
    }
}

HBITMAP AddBitmap(CKV_GdiTable& table, KV_PixelsRef pixels) {
    // The slot takes over the pixels. A caller that still needs something from them, such as the
    // bits pointer, must read it before this call.
    uintptr_t handle = table.Add(CKV_GdiKind::kBitmap);
    table.Find(handle, CKV_GdiKind::kBitmap)->bitmap = std::move(pixels);
    return reinterpret_cast<HBITMAP>(handle);
}

// Writes one pixel of a blit: the operation with what is there, the monochrome rule of the
// destination (colours equal to the background colour become white, others black).
void PutPixel(CKV_GdiDC& dc, int x, int y, COLORREF source, DWORD rop) {
    KV_Pixels* target = dc.Target();
    // The existing pixel is read for operations other than SRCCOPY, since AND, OR and XOR combine
    // with it. The callers get x and y from ForEachDestPixel, already clipped.
    COLORREF value = rop == SRCCOPY ? source : ApplyRop(rop, source, target->Get(x, y));
    target->Set(x, y, value);
}

// The palette of a DIB header for a bitmap made from it.
std::vector<RGBQUAD> InfoPalette(const BITMAPINFO* info) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    std::vector<RGBQUAD> palette;
    // Deeper formats get an empty palette. Otherwise the table is brought to its full length so
    // that any pixel value can index it: 16 colours in an 8-bit header are followed by 240 black
    // entries.
    if (h.biBitCount <= 8) {
        int count = KV_InfoColorCount(h);
        const RGBQUAD* colors = KV_InfoColors(info);
        palette.assign(colors, colors + count);
        palette.resize(static_cast<size_t>(1) << h.biBitCount, RGBQUAD{0, 0, 0, 0});
    }
    return palette;
}

// The 8-bit palette GetDIBits writes for a bitmap of another format: 3-3-2 levels.
std::vector<RGBQUAD> DefaultPalette(int bpp) {
    if (bpp == 1) {
        return {{0, 0, 0, 0}, {255, 255, 255, 0}};
    }
    std::vector<RGBQUAD> palette(256);
    for (int i = 0; i < 256; ++i) {
        // RGBQUAD starts with blue, which gets the low two bits; green and red get three each.
        // Index 0xE3 splits into red 7, green 0, blue 3 and becomes the colour (255, 0, 255).
        palette[static_cast<size_t>(i)] = {static_cast<BYTE>((i & 3) * 255 / 3),
                                           static_cast<BYTE>(((i >> 2) & 7) * 255 / 7),
                                           static_cast<BYTE>(((i >> 5) & 7) * 255 / 7), 0};
    }
    return palette;
}

// The destination rectangle of a blit clipped to what the context can paint: calls
// out(x, y) for each pixel, rows top to bottom.
template <typename Out>
void ForEachDestPixel(CKV_GdiDC& dc, int left, int top, int right, int bottom, Out&& out) {
    // right and bottom are exclusive. The paint box limits the rows, and KV_ClipSpan then hands
    // over the parts of a row as half-open spans from a to b.
    RECT box = KV_PaintBox(dc);
    for (int y = std::max(top, box.top); y < std::min(bottom, box.bottom); ++y) {
        KV_ClipSpan(dc, y, left, right, [&](int a, int b) {
            for (int x = a; x < b; ++x) {
                out(x, y);
            }
        });
    }
}

// Weights of the source pixels a destination pixel averages: the source interval the pixel
// covers (at least one source pixel wide), each source pixel by its overlap.
struct KV_BoxTap {
    // Source position of weights[0]; weights[i] belongs to first + i.
    int first;
    std::vector<double> weights;
};

KV_BoxTap BoxTap(double start, double scale, int limit) {
    // A start of 2.5 with scale 2.5 covers 2.5 to 5, so pixels 2, 3 and 4 overlap by 0.5, 1 and 1
    // and get the weights 0.2, 0.4 and 0.4.
    double a = start;
    double b = start + scale;
    // When enlarging, the interval is widened to one pixel around its centre, which blends
    // neighbours: 1.0 to 1.5 becomes 0.75 to 1.75, giving pixel 0 a quarter and pixel 1 three
    // quarters.
    if (b - a < 1.0) {
        double centre = (a + b) / 2;
        a = centre - 0.5;
        b = centre + 0.5;
    }
    // Cutting to the image keeps each tap a valid source position. An interval wholly outside
    // leaves no weights, which StretchDIBits takes as nothing to paint.
    a = std::max(a, 0.0);
    b = std::min(b, static_cast<double>(limit));
    KV_BoxTap tap{static_cast<int>(std::floor(a)), {}};
    double total = 0;
    for (int i = tap.first; i < b; ++i) {
        double w = std::min(b, i + 1.0) - std::max(a, static_cast<double>(i));
        tap.weights.push_back(std::max(w, 0.0));
        total += std::max(w, 0.0);
    }
    // Dividing by the total makes the weights add up to 1, so an interval cut at the image edge
    // does not darken the result.
    for (double& w : tap.weights) {
        w = total > 0 ? w / total : 0;
    }
    return tap;
}

}  // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    if (width == 0 || height == 0) {
        // An empty size gives the table's default bitmap and creates no new one.
        return reinterpret_cast<HBITMAP>(table.DefaultBitmap());
    }
    if (planes != 1 || width < 0 || height < 0) {
        return nullptr;
    }
    KV_PixelsRef pixels = KV_Pixels::Make(width, height, static_cast<int>(bitsPerPixel), true);
    if (!pixels) {
        return nullptr;
    }
    pixels->monochrome = bitsPerPixel == 1;
    if (bits) {
        // Bits of a device bitmap come in rows padded to 16 bits.
        size_t rowBytes = (static_cast<size_t>(width) * bitsPerPixel + 15) / 16 * 2;
        // Three 24-bit pixels take 10 bytes per row here, while a DIB row would take 12. The two
        // strides can differ, so rows are copied singly, with the smaller size as the limit.
        for (int y = 0; y < height; ++y) {
            std::memcpy(pixels->Row(y), static_cast<const uint8_t*>(bits) + rowBytes * static_cast<size_t>(y),
                        std::min(rowBytes, static_cast<size_t>(pixels->pitch)));
        }
    }
    return AddBitmap(table, std::move(pixels));
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    if (!dc || width < 0 || height < 0) {
        return nullptr;
    }
    KV_LogCall(dc, "CreateCompatibleBitmap", width, height);
    if (width == 0 || height == 0) {
        return reinterpret_cast<HBITMAP>(call.table.DefaultBitmap());
    }
    // A memory context makes bitmaps of the format of the bitmap selected into it.
    const KV_Pixels* model = dc->Target();
    // Without a target there is no format to follow, and 32 bits are used.
    KV_PixelsRef pixels = KV_Pixels::Make(width, height, model ? model->bpp : 32, true);
    if (!pixels) {
        return nullptr;
    }
    // The palette is copied so that equal pixel values mean equal colours in both bitmaps, and the
    // monochrome flag so that BitBlt treats the new one by the same colour rules.
    if (model) {
        pixels->palette = model->palette;
        pixels->monochrome = model->monochrome;
    }
    return AddBitmap(call.table, std::move(pixels));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD) {
    // Cleared before the checks, so a failed call leaves null and not an old pointer.
    if (bits) {
        *bits = nullptr;
    }
    // INT32_MIN is refused because its negation, needed below for a top-down height, does not fit
    // an int.
    if (!info || usage != DIB_RGB_COLORS || section || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
        info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biPlanes != 1 ||
        info->bmiHeader.biHeight == INT32_MIN) {
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    KV_PixelsRef pixels =
        KV_Pixels::Make(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, h.biBitCount, h.biHeight < 0);
    if (!pixels) {
        return nullptr;
    }
    pixels->dibSection = true;
    if (h.biBitCount <= 8) {
        pixels->palette = InfoPalette(info);
    }
    // The caller gets direct access to the bitmap's own memory. The pointer must be taken before
    // AddBitmap moves pixels away.
    if (bits) {
        *bits = pixels->bits;
    }
    CKV_GdiTable& table = KV_GdiTable();
    Guard guard(table.lock);
    return AddBitmap(table, std::move(pixels));
}

BOOL BitBlt(HDC destHandle, int x, int y, int width, int height, HDC sourceHandle, int xSource, int ySource,
            DWORD rop) {
    CKV_DCCall call(destHandle);
    CKV_GdiDC* dest = call.dc;
    // The source context is looked up only for operations that use it, so BLACKNESS and WHITENESS
    // work with a null source handle.
    CKV_GdiDC* source = NeedsSource(rop) ? call.table.DC(sourceHandle) : nullptr;
    if (!dest || !dest->Target() || !KnownRop(rop) || (NeedsSource(rop) && (!source || !source->Target()))) {
        return 0;
    }
    KV_LogCall(dest, "BitBlt", x, y, width, height, xSource, ySource, rop);
    if (width <= 0 || height <= 0) {
        return 1;
    }
    if (!source) {
        ForEachDestPixel(*dest, x, y, ClampInt(int64_t{x} + width), ClampInt(int64_t{y} + height),
                         [&](int px, int py) { PutPixel(*dest, px, py, 0, rop); });
        return 1;
    }
    // The source part, read first so that a blit within one bitmap sees the pixels before it.
    const KV_Pixels& from = *source->Target();
    // x - xSource is where source column 0 lands. With x 10, xSource -3, width 20 and a source 8
    // wide, left is 13 and right is 21. Destination pixels without a source pixel stay untouched.
    // The sums are 64-bit so that extreme coordinates do not overflow.
    int left = ClampInt(std::max<int64_t>({x, int64_t{x} - xSource, 0}));
    int top = ClampInt(std::max<int64_t>({y, int64_t{y} - ySource, 0}));
    int right =
        ClampInt(std::min<int64_t>({int64_t{x} + width, int64_t{x} - xSource + from.width, dest->Target()->width}));
    int bottom =
        ClampInt(std::min<int64_t>({int64_t{y} + height, int64_t{y} - ySource + from.height, dest->Target()->height}));
    if (left >= right || top >= bottom) {
        return 1;
    }
    // Colours are translated only when exactly one side is monochrome; between two monochrome
    // bitmaps they pass unchanged.
    bool fromMono = from.monochrome && !dest->Target()->monochrome;
    bool toMono = dest->Target()->monochrome && !from.monochrome;
    KV_Pixels& to = *dest->Target();
    // A blit within one bitmap is kept off this path because its rows may overlap, which memcpy
    // does not allow and which could overwrite source rows not yet read.
    if (rop == SRCCOPY && &from != &to && from.bpp == to.bpp && from.bpp >= 24) {
        // A copy between two bitmaps of one whole-byte format maps no colour: row by row,
        // with the fourth byte of 32-bit pixels what drawing writes there.
        RECT box = KV_PaintBox(*dest);
        size_t bytes = static_cast<size_t>(from.bpp / 8);
        for (int py = std::max(top, box.top); py < std::min(bottom, box.bottom); ++py) {
            const uint8_t* sourceRow = from.Row(static_cast<int>(int64_t{py} - y + ySource));
            uint8_t* destRow = to.Row(py);
            KV_ClipSpan(*dest, py, left, right, [&](int a, int b) {
                const uint8_t* s = sourceRow + static_cast<size_t>(int64_t{a} - x + xSource) * bytes;
                uint8_t* d = destRow + static_cast<size_t>(a) * bytes;
                std::memcpy(d, s, static_cast<size_t>(b - a) * bytes);
                // The copied fourth byte is replaced by the destination's filler; 24-bit pixels
                // have none, so the loop does not run for them.
                for (int i = 0; bytes == 4 && i < b - a; ++i) {
                    d[4 * i + 3] = to.filler;
                }
            });
        }
        return 1;
    }
    // Holds the clipped rectangle row by row, indexed by (py - top) * (right - left) + (px -
    // left). Filling it completely before the first write is what makes scrolling within one
    // bitmap work.
    std::vector<COLORREF> copy(static_cast<size_t>(right - left) * static_cast<size_t>(bottom - top));
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
            COLORREF c =
                from.Get(static_cast<int>(int64_t{px} - x + xSource), static_cast<int>(int64_t{py} - y + ySource));
            if (fromMono) {
                c = c ? dest->state.bkColor : dest->state.textColor;  // 0 bits take the text colour
            } else if (toMono) {
                // Source pixels in the source context's background colour turn white and the rest
                // black.
                c = c == source->state.bkColor ? 0xFFFFFF : 0;
            }
            copy[static_cast<size_t>(py - top) * static_cast<size_t>(right - left) + static_cast<size_t>(px - left)] =
                c;
        }
    }
    ForEachDestPixel(*dest, left, top, right, bottom, [&](int px, int py) {
        PutPixel(
            *dest, px, py,
            copy[static_cast<size_t>(py - top) * static_cast<size_t>(right - left) + static_cast<size_t>(px - left)],
            rop);
    });
    return 1;
}

int GetDIBits(HDC handle, HBITMAP bitmapHandle, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    CKV_GdiSlot* slot = call.table.Find(KV_HandleValue(bitmapHandle), CKV_GdiKind::kBitmap);
    if (!dc || !slot || !info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        return 0;
    }
    KV_LogCall(dc, "GetDIBits", start, lines, info->bmiHeader.biWidth, info->bmiHeader.biHeight,
               info->bmiHeader.biBitCount);
    const KV_Pixels& from = *slot->bitmap;
    BITMAPINFOHEADER& h = info->bmiHeader;
    // A null buffer with a bit count of 0 is a query: the header is filled with the bitmap's own
    // format, and no palette is written.
    if (!bits && h.biBitCount == 0) {
        h = {sizeof(BITMAPINFOHEADER),
             from.width,
             from.height,
             1,
             static_cast<WORD>(from.bpp),
             BI_RGB,
             static_cast<DWORD>(from.pitch * from.height),
             0,
             0,
             0,
             0};
        return from.height;
    }
    int bpp = h.biBitCount;
    if ((bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) || h.biCompression != BI_RGB || h.biWidth <= 0 ||
        h.biHeight == 0 || h.biHeight == INT32_MIN) {
        return 0;
    }
    std::vector<RGBQUAD> palette;
    if (bpp <= 8) {
        // With equal depth the pixel values are copied unchanged below, so they need the bitmap's
        // own palette; otherwise the default one is used. The caller's info must have room for 2
        // entries at 1 bit or 256 at 8 bits.
        palette = from.bpp == bpp ? from.palette : DefaultPalette(bpp);
        palette.resize(static_cast<size_t>(1) << bpp, RGBQUAD{0, 0, 0, 0});
        std::memcpy(info->bmiColors, palette.data(), palette.size() * sizeof(RGBQUAD));
    }
    h.biSizeImage = static_cast<DWORD>(KV_DibRowBytes(h.biWidth, bpp)) * static_cast<DWORD>(std::abs(h.biHeight));
    // Without a buffer the call ends here, after the palette and biSizeImage have been set.
    if (!bits) {
        return from.height;
    }
    // The caller's bits as a bitmap: the rows start..start+lines-1, counted from the bottom of
    // the bitmap for a bottom-up DIB and from its top for a top-down one.
    bool topDown = h.biHeight < 0;
    int height = std::abs(h.biHeight);
    // Limits the request to rows that exist: with 100 rows in both, start 90 and 20 lines, 10 are
    // available and count is 10. A bottom-up request then reads rows 9 down to 0. A start past the
    // end gives 0.
    int available = std::max(0, std::min(from.height, height) - static_cast<int>(std::min<UINT>(start, INT32_MAX)));
    int count = std::min(static_cast<int>(std::min<UINT>(lines, INT32_MAX)), available);
    if (count <= 0) {
        return 0;
    }
    // Describes the caller's buffer as pixels, so that Row and Set write straight into it. Its
    // rows are plain memory order because the loop below already picks the source row for either
    // direction.
    KV_Pixels out;
    out.width = h.biWidth;
    out.height = count;
    out.bpp = bpp;
    out.pitch = KV_DibRowBytes(h.biWidth, bpp);
    out.topDown = true;  // rows in memory order
    out.bits = static_cast<uint8_t*>(bits);
    out.palette = palette;
    int columns = std::min(from.width, h.biWidth);
    for (int m = 0; m < count; ++m) {
        int row = topDown ? static_cast<int>(start) + m : from.height - 1 - (static_cast<int>(start) + m);
        if (row < 0 || row >= from.height) {
            continue;
        }
        if (from.bpp == bpp) {
            std::memcpy(out.Row(m), from.Row(row), static_cast<size_t>(KV_DibRowBytes(columns, bpp)));
            continue;
        }
        // Conversion between depths goes through colours, pixel by pixel. If the requested width
        // exceeds the bitmap's, the pixels to the right keep what the buffer held.
        for (int x = 0; x < columns; ++x) {
            out.Set(x, m, from.Get(x, row));
        }
    }
    return count;
}

int SetDIBitsToDevice(HDC handle, int x, int y, DWORD width, DWORD height, int xSource, int ySource, UINT start,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    KV_DibView view(info, bits);
    if (!dc || !dc->Target() || !view.Valid() || usage != DIB_RGB_COLORS || width > INT32_MAX || height > INT32_MAX ||
        start > INT32_MAX || lines > INT32_MAX) {
        return 0;
    }
    KV_LogCall(dc, "SetDIBitsToDevice", x, y, width, height, xSource, ySource, start, lines, info->bmiHeader.biWidth,
               info->bmiHeader.biHeight, info->bmiHeader.biBitCount);
    int64_t H = view.Height();
    int64_t first = start;
    // bits holds only the scans from start on, cut to the DIB's height. A start at or above that
    // height leaves nothing to draw and returns 0.
    int64_t count = std::min<int64_t>(lines, H - first);
    if (count <= 0) {
        return 0;
    }
    int64_t w = width;
    int64_t h = height;
    ForEachDestPixel(*dc, x, y, static_cast<int>(std::min<int64_t>(x + w, INT32_MAX)),
                     static_cast<int>(std::min<int64_t>(y + h, INT32_MAX)), [&](int px, int py) {
                         // The scan shown, counted from the bottom of the DIB whichever its row order.
                         int64_t scan = static_cast<int64_t>(ySource) + h - 1 - (py - y);
                         int64_t column = static_cast<int64_t>(xSource) + (px - x);
                         if (scan < first || scan >= first + count || column < 0 || column >= view.Width()) {
                             return;
                         }
                         // Memory row within the supplied band. With H 10, first 4 and count 3,
                         // scan 6 is row 0 of a top-down band and scan 4 is row 2; in a bottom-up
                         // band scan 4 is row 0.
                         int64_t m = view.TopDown() ? (H - 1 - scan) - (H - first - count) : scan - first;
                         dc->Target()->Set(px, py, view.Get(static_cast<int>(column), static_cast<int>(m)));
                     });
    // Counts the scans supplied, not the pixels painted, so clipping does not change it.
    return static_cast<int>(count);
}

int StretchDIBits(HDC handle, int x, int y, int width, int height, int xSource, int ySource, int sourceWidth,
                  int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    CKV_DCCall call(handle);
    CKV_GdiDC* dc = call.dc;
    KV_DibView view(info, bits);
    if (!dc || !dc->Target() || !view.Valid() || usage != DIB_RGB_COLORS || !KnownRop(rop)) {
        return 0;
    }
    KV_LogCall(dc, "StretchDIBits", x, y, width, height, xSource, ySource, sourceWidth, sourceHeight,
               info->bmiHeader.biWidth, info->bmiHeader.biHeight, info->bmiHeader.biBitCount, rop);
    // Must come before the scales are computed, which divide by the destination size.
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) {
        return 0;
    }
    // Source rectangle in rows from the top: a bottom-up DIB counts ySource from its bottom.
    int64_t H = view.Height();
    double sx0 = xSource;
    double sw = sourceWidth;
    // With H 100, ySource 10 and sourceHeight 20, a bottom-up DIB starts at image row 70 and ends
    // before row 90.
    double sy0 = view.TopDown() ? ySource : static_cast<double>(H) - ySource - sourceHeight;
    double sh = sourceHeight;
    // Negative signs on both sides cancel out, so the image is mirrored only when they differ.
    bool flipX = (width < 0) != (sourceWidth < 0);
    bool flipY = (height < 0) != (sourceHeight < 0);
    // Moves the start to the other edge and makes the extent positive, so the sampling below sees
    // an ordinary rectangle; the mirroring is kept in flipX and flipY.
    if (sw < 0) {
        sx0 += sw;
        sw = -sw;
    }
    if (sh < 0) {
        sy0 += sh;
        sh = -sh;
    }
    // A negative width runs leftwards from x inclusive: x 100 with width -10 covers 91 to 100.
    int64_t left = width < 0 ? static_cast<int64_t>(x) + width + 1 : x;
    int64_t top = height < 0 ? static_cast<int64_t>(y) + height + 1 : y;
    int64_t dw = std::llabs(width);
    int64_t dh = std::llabs(height);
    double scaleX = sw / static_cast<double>(dw);
    double scaleY = sh / static_cast<double>(dh);
    bool halftone = dc->state.stretchMode == HALFTONE;
    std::vector<KV_BoxTap> columnTaps;
    std::vector<KV_BoxTap> rowTaps;
    RECT box = KV_PaintBox(*dc);
    int x0 = static_cast<int>(std::max<int64_t>(left, box.left));
    int x1 = static_cast<int>(std::min<int64_t>(left + dw, box.right));
    int y0 = static_cast<int>(std::max<int64_t>(top, box.top));
    int y1 = static_cast<int>(std::min<int64_t>(top + dh, box.bottom));
    // A fully clipped call still succeeds and reports the DIB's height.
    if (x0 >= x1 || y0 >= y1) {
        return static_cast<int>(H);
    }
    auto flipped = [](int64_t i, int64_t n, bool flip) { return flip ? n - 1 - i : i; };
    // The weights depend on the column or the row alone, so they are worked out once for each and
    // combined per pixel. The entries are indexed from x0 and y0, the same bounds the painting
    // loop gets.
    if (halftone) {
        for (int px = x0; px < x1; ++px) {
            int64_t i = flipped(px - left, dw, flipX);
            columnTaps.push_back(BoxTap(sx0 + static_cast<double>(i) * scaleX, scaleX, view.Width()));
        }
        for (int py = y0; py < y1; ++py) {
            int64_t j = flipped(py - top, dh, flipY);
            rowTaps.push_back(BoxTap(sy0 + static_cast<double>(j) * scaleY, scaleY, static_cast<int>(H)));
        }
    }
    // Image row r of the DIB is memory row r top-down, H - 1 - r bottom-up.
    auto memoryRow = [&](int64_t r) { return static_cast<int>(view.TopDown() ? r : H - 1 - r); };
    ForEachDestPixel(*dc, x0, y0, x1, y1, [&](int px, int py) {
        COLORREF color;
        if (halftone) {
            const KV_BoxTap& ct = columnTaps[static_cast<size_t>(px - x0)];
            const KV_BoxTap& rt = rowTaps[static_cast<size_t>(py - y0)];
            double r = 0, g = 0, b = 0;
            for (size_t j = 0; j < rt.weights.size(); ++j) {
                for (size_t i = 0; i < ct.weights.size(); ++i) {
                    // The product of both weights is the share of one source pixel. Both lists add
                    // up to 1, so the sums stay in the colour range apart from rounding.
                    double w = rt.weights[j] * ct.weights[i];
                    COLORREF c =
                        view.Get(ct.first + static_cast<int>(i), memoryRow(rt.first + static_cast<int64_t>(j)));
                    r += w * GetRValue(c);
                    g += w * GetGValue(c);
                    b += w * GetBValue(c);
                }
            }
            if (rt.weights.empty() || ct.weights.empty()) {
                return;
            }
            // Adding 0.5 rounds to the nearest level, and the cap keeps the sum from passing 255
            // before the cast.
            color = RGB(static_cast<BYTE>(std::min(255.0, r + 0.5)), static_cast<BYTE>(std::min(255.0, g + 0.5)),
                        static_cast<BYTE>(std::min(255.0, b + 0.5)));
        } else {
            int64_t i = flipped(px - left, dw, flipX);
            int64_t j = flipped(py - top, dh, flipY);
            // Samples at the centre of the destination pixel. Shrinking 4 columns to 2 takes
            // columns 1 and 3; enlarging 2 to 4 takes 0, 0, 1 and 1.
            int64_t sx = static_cast<int64_t>(std::floor(sx0 + (static_cast<double>(i) + 0.5) * scaleX));
            int64_t sy = static_cast<int64_t>(std::floor(sy0 + (static_cast<double>(j) + 0.5) * scaleY));
            // Where the source rectangle reaches beyond the DIB, the destination keeps its pixels.
            if (sx < 0 || sx >= view.Width() || sy < 0 || sy >= H) {
                return;
            }
            color = view.Get(static_cast<int>(sx), memoryRow(sy));
        }
        PutPixel(*dc, px, py, color, rop);
    });
    return static_cast<int>(H);
}
