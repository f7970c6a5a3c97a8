// Bitmaps of the GDI drivers: read-back, unscaled and stretched puts, compositing through
// read-back where GDI cannot blend, and the blits the printer driver shares.
#include "kvcodec/codec_registry.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_dib_convert.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_win_device.h"
#include "kvge/kv_win_support.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNormalBlend = 0;
// Larger destinations are stretched through a scaled copy.
constexpr int kStretchLimit = 10000;

// Stores the value low byte first at any address, so header fields can be written into a plain
// byte buffer whatever its alignment. 0x00FF8000 becomes the bytes 00 80 FF 00.
void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The bytes GDI steps from one row to the next.
uint32_t DibRowSize(int width, int bpp) {
    // Rounds the row up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // is 4 units, so 16 bytes. The product is taken in 64 bits because width times depth can pass
    // the range of int.
    return static_cast<uint32_t>((static_cast<int64_t>(width) * bpp + 31) / 32 * 4);
}

// The bitmap, or a copy of it whose rows are at the pitch GDI walks them at.
const CKV_DIBitmap* WithDibPitch(const CKV_DIBitmap* bitmap, CKV_DIBitmap** owned) {
    *owned = nullptr;
    // A bitmap whose pitch already fits is returned as it is and *owned stays null. Callers
    // therefore delete *owned, not the returned pointer.
    if (bitmap->GetPitch() == DibRowSize(bitmap->GetWidth(), bitmap->GetBPP())) {
        return bitmap;
    }
    auto* copy = new CKV_DIBitmap;
    if (!copy || !copy->CopyFromSource(bitmap)) {
        delete copy;
        return nullptr;
    }
    *owned = copy;
    return copy;
}

// The alpha comes from alphaFlag when that carries a colour type, otherwise from the top byte of
// the colour. Only a value of exactly 255 counts as opaque.
bool IsOpaqueColor(uint32_t color, int alphaFlag) {
    int alpha = KV_AlphaFlagColorType(alphaFlag) ? KV_AlphaFlagFillAlpha(alphaFlag) : static_cast<int>(color >> 24);
    return alpha == 255;
}

// The ICC transform, or null when the codec registry has no ICC module to run it.
void* UsableTransform(void* iccTransform) {
    // Both the module and its registry may be null, so each step is checked. Dropping the
    // transform here lets ReadPixels read straight into the target instead of converting from a
    // 24-bit copy.
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    CCodec_ModuleRegistry* registry = module ? module->GetCodecRegistry() : nullptr;
    return registry && registry->GetIccModule() ? iccTransform : nullptr;
}

// The bitmap as GDI can take it: a 24-bit copy of a CMYK bitmap or one with a transform,
// then rows at the DIB pitch. Null when a copy cannot be made.
const CKV_DIBitmap* GdiReadyBitmap(const CKV_DIBitmap* bitmap, void* iccTransform, CKV_DIBitmap** converted,
                                   CKV_DIBitmap** repitched) {
    *converted = nullptr;
    *repitched = nullptr;
    // The conversion has to come first: it replaces the pixels, and the pitch that matters to GDI
    // is that of the bitmap finally handed over.
    if (bitmap->IsCmykImage() || iccTransform) {
        *converted =
            bitmap->CopyAsFormat(KV_DIB_Rgb, nullptr, static_cast<CCodec_IccTransform*>(iccTransform));
        if (!*converted) {
            return nullptr;
        }
        bitmap = *converted;
    }
    // If this step fails, *converted may still hold a bitmap. Both out parameters belong to the
    // caller on success and on failure alike.
    return WithDibPitch(bitmap, repitched);
}

// Holds the temporary copies a blit needs and deletes them on every return path. Unused slots stay
// null, which delete accepts. It must be passed by reference: a copied struct would delete the
// same bitmaps twice. A pointer returned by GdiReadyBitmap may refer to one of these slots, so the
// struct has to outlive the GDI call.
struct KV_OwnedBitmaps {
    CKV_DIBitmap* first = nullptr;
    CKV_DIBitmap* second = nullptr;
    CKV_DIBitmap* third = nullptr;
    ~KV_OwnedBitmaps() {
        delete first;
        delete second;
        delete third;
    }
};

// The result points into the string's own buffer, so the string must stay alive and unchanged
// until the GDI call has returned.
const BITMAPINFO* InfoOf(const CKV_BString& info) {
    return reinterpret_cast<const BITMAPINFO*>(info.GetPtr());
}

// Flips the sign of biHeight in a BITMAPINFO string: top-down becomes bottom-up.
void MakeBottomUp(CKV_BString& info) {
    uint8_t* p = reinterpret_cast<uint8_t*>(info.WritableBuffer(info.GetLength()));
    if (!p) {
        return;
    }
    int32_t height;
    // biHeight lies at offset 8 of the header. It is copied out and back with memcpy because the
    // byte buffer is not an int32_t object.
    std::memcpy(&height, p + 8, 4);
    height = -height;
    std::memcpy(p + 8, &height, 4);
    info.CommitBuffer(info.GetLength());
}

// A vertically mirrored copy of the bitmap as GDI takes it, with its bottom-up BITMAPINFO:
// the rows come out upright. Null when a copy cannot be made.
const CKV_DIBitmap* BottomUpForGdi(const CKV_DIBitmap* bitmap, void* iccTransform, KV_OwnedBitmaps& owned,
                                   CKV_BString& info) {
    // Two reversals cancel out: the rows are mirrored here, and the positive height set below
    // tells GDI that the first row in memory is the lowest. The mirroring is done before any
    // conversion so that the later copies inherit the reversed row order.
    owned.first = bitmap->MirrorCopy(false, true);
    if (!owned.first) {
        return nullptr;
    }
    const CKV_DIBitmap* ready = GdiReadyBitmap(owned.first, iccTransform, &owned.second, &owned.third);
    if (!ready) {
        return nullptr;
    }
    info = KV_BitmapInfoFromDIB(ready);
    // KV_BitmapInfoFromDIB writes the height as negative, so flipping its sign gives the positive,
    // bottom-up form. For 100 rows, -100 becomes 100.
    MakeBottomUp(info);
    return info.IsEmpty() ? nullptr : ready;
}

// The destination (normalised for negative sizes) cut by the clip, in device pixels and
// relative to the destination's top-left corner; false when nothing of it is left.
bool VisibleDestination(int left, int top, int width, int height, const CKV_IntRect* clip, CKV_IntRect& area,
                        CKV_IntRect& relative) {
    // A negative width or height puts the far edge before the near one. Left 100 with width -50
    // gives the edges 100 and 50, which become 50 to 100.
    CKV_IntRect dest(left, top, left + width, top + height);
    dest.Normalize();
    area = dest;
    if (clip) {
        area.Intersect(*clip);
    }
    // The same area counted from the destination's corner, as ScaledCopy takes it. With a
    // destination from 50 to 100 and a clip from 60 to 80, area runs from 60 to 80 and relative
    // from 10 to 30.
    relative = CKV_IntRect(area.left - dest.left, area.top - dest.top, area.right - dest.left, area.bottom - dest.top);
    return area.right > area.left && area.bottom > area.top;
}

}  // namespace

// Builds a 40-byte BITMAPINFOHEADER followed by its colour table in a byte string. The height is
// written as negative, which GDI reads as rows stored from the top down. An empty string means
// that the buffer could not be had, and callers test for it.
CKV_BString KV_BitmapInfoFromDIB(const CKV_DIBSource* bitmap) {
    int bpp = bitmap->GetBPP();
    // Only the 1-bit and 8-bit depths carry a table, so the string is 48 or 1064 bytes long for
    // them and 40 bytes otherwise.
    int entries = bpp == 1 ? 2 : (bpp == 8 ? 256 : 0);
    int length = 40 + 4 * entries;
    CKV_BString info;
    uint8_t* p = reinterpret_cast<uint8_t*>(info.WritableBuffer(length));
    if (!p) {
        return info;
    }
    // Clearing everything also sets the compression field to BI_RGB and leaves the image size at
    // 0, which GDI accepts for uncompressed pixels.
    std::memset(p, 0, static_cast<size_t>(length));
    PutLE32(p, 40);
    PutLE32(p + 4, static_cast<uint32_t>(bitmap->GetWidth()));
    PutLE32(p + 8, static_cast<uint32_t>(-bitmap->GetHeight()));
    p[12] = 1;  // planes
    p[14] = static_cast<uint8_t>(bpp);
    const uint32_t* palette = bitmap->GetPalette();
    for (int i = 0; i < entries; i++) {
        // Without a palette, a 1-bit image gets black and white and an 8-bit image a grey ramp:
        // index 128 gives 0x808080.
        uint32_t entry = palette ? palette[i] : (bpp == 1 ? (i ? 0xFFFFFFu : 0u) : static_cast<uint32_t>(i) * 0x010101u);
        PutLE32(p + 40 + 4 * i, entry);
    }
    info.CommitBuffer(length);
    return info;
}

// Copies the device area at (left, top), as large as the bitmap, into the bitmap. The pixels pass
// through a compatible GDI bitmap, from which GetDIBits delivers them in the requested layout.
// Returns 0 for a bitmap without a buffer or with an empty size. PutBitmap and StretchBitmap use
// this to fetch the backdrop they blend on.
int CGdiDisplayDriver::ReadPixels(CKV_DIBitmap* bitmap, int left, int top, void* iccTransform) {
    int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    if (!bitmap->GetBuffer() || w <= 0 || h <= 0) {
        return 0;
    }
    HBITMAP compatible = CreateCompatibleBitmap(m_hDC, w, h);
    HDC memory = CreateCompatibleDC(m_hDC);
    HGDIOBJ previous = SelectObject(memory, compatible);
    BitBlt(memory, 0, 0, w, h, m_hDC, left, top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // before the reads below.
    SelectObject(memory, previous);

    iccTransform = UsableTransform(iccTransform);
    int result = 0;
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = w;
    // A negative height asks for rows from the top down, the order in which the bitmap's rows are
    // addressed here.
    header.biHeight = -h;
    header.biPlanes = 1;
    // At 8 bits or fewer GetDIBits would also write a colour table, for which the bare header has
    // no room. CMYK targets and colour transforms need a conversion in any case. All of these are
    // read as 24-bit RGB, and CopyRectFrom converts them.
    if (bitmap->GetBPP() < 9 || bitmap->IsCmykImage() || iccTransform) {
        CKV_DIBitmap rgb;
        if (rgb.Create(w, h, KV_DIB_Rgb)) {
            header.biBitCount = 24;
            GetDIBits(m_hDC, compatible, 0, static_cast<UINT>(h), rgb.GetBuffer(),
                      reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
            result = bitmap->CopyRectFrom(0, 0, w, h, &rgb, 0, 0, static_cast<CCodec_IccTransform*>(iccTransform));
        }
    } else {
        header.biBitCount = static_cast<WORD>(bitmap->GetBPP());
        if (bitmap->GetPitch() == DibRowSize(w, bitmap->GetBPP())) {
            // GetDIBits returns the number of rows it copied, so anything short of h counts as
            // failure.
            result = GetDIBits(m_hDC, compatible, 0, static_cast<UINT>(h), bitmap->GetBuffer(),
                               reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS) == h;
        } else {
            // GDI writes rows at the DIB pitch: read into such rows, then copy them over.
            CKV_DIBitmap rows;
            if (rows.Create(w, h, bitmap->GetFormat() & 0xFF)) {
                result = GetDIBits(m_hDC, compatible, 0, static_cast<UINT>(h), rows.GetBuffer(),
                                   reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS) == h;
                // Only the pixel bytes of a row are copied, not the padding, since the two pitches
                // differ.
                size_t rowBytes = static_cast<size_t>(w) * bitmap->GetBPP() / 8;
                for (int y = 0; result && y < h; y++) {
                    std::memcpy(bitmap->GetBuffer() + static_cast<size_t>(y) * bitmap->GetPitch(),
                                rows.GetBuffer() + static_cast<size_t>(y) * rows.GetPitch(), rowBytes);
                }
            }
        }
    }
    DeleteObject(compatible);
    DeleteDC(memory);
    // A screen read gives no meaningful alpha, so the channel is set to opaque. Otherwise a later
    // blend could treat the pixels as transparent.
    if (result && bitmap->HasAlpha()) {
        bitmap->SetChannelValue(KV_DIB_CHANNEL_ALPHA, 255);
    }
    return result;
}

// Draws srcRect of the bitmap unscaled at (left, top). A mask is painted in the given colour, an
// image with alpha is blended over pixels read back from the device, and an opaque image goes
// straight to BlitBitmap. Both blending paths end in a second call with an opaque backdrop, which
// takes the direct route, so the recursion stops there.
int CGdiDisplayDriver::PutBitmap(const CKV_DIBSource* bitmap, uint32_t color, const CKV_IntRect* srcRect, int left,
                                 int top, int blendType, int alphaFlag, void* iccTransform) {
    (void)blendType;  // only the normal blend reaches a driver without blend modes
    int srcWidth = srcRect->right - srcRect->left;
    int srcHeight = srcRect->bottom - srcRect->top;
    if (bitmap->IsAlphaMask()) {
        if (bitmap->GetBPP() == 1 && IsOpaqueColor(color, alphaFlag)) {
            // The whole mask is placed so that srcRect lands on the target, and the clip cuts away
            // the rest. With srcRect starting at column 8 and left at 100, the mask starts at 92
            // and its column 8 falls on 100.
            CKV_IntRect clip(left, top, left + srcWidth, top + srcHeight);
            return StretchBitmap(bitmap, color, left - srcRect->left, top - srcRect->top, bitmap->GetWidth(),
                                 bitmap->GetHeight(), &clip, 0, alphaFlag, iccTransform);
        }
        CKV_DIBitmap backdrop;
        // The order matters: the backdrop must hold the device's pixels before the mask is blended
        // in, because the put below replaces the whole rectangle.
        if (!backdrop.Create(srcWidth, srcHeight, KV_DIB_Rgb32) || !ReadPixels(&backdrop, left, top, nullptr) ||
            !backdrop.BlendMask(0, 0, srcWidth, srcHeight, bitmap, color, srcRect->left, srcRect->top, kNormalBlend,
                                nullptr, 0, alphaFlag, static_cast<CCodec_IccTransform*>(iccTransform))) {
            return 0;
        }
        CKV_IntRect whole(0, 0, srcWidth, srcHeight);
        // No transform is passed on, as BlendMask has already applied it to the colour.
        return PutBitmap(&backdrop, 0, &whole, left, top, kNormalBlend, 0, nullptr);
    }
    CKV_DIBitmap* owned = nullptr;
    const CKV_DIBitmap* source = KV_BitmapFromSource(bitmap, &owned);
    if (!source) {
        return 0;
    }
    int result = 0;
    if (!source->HasAlpha()) {
        result = BlitBitmap(source, srcRect, left, top, iccTransform);
    } else {
        CKV_DIBitmap backdrop;
        if (backdrop.Create(srcWidth, srcHeight, KV_DIB_Rgb) && ReadPixels(&backdrop, left, top, nullptr) &&
            backdrop.BlendBitmap(0, 0, srcWidth, srcHeight, source, srcRect->left, srcRect->top, kNormalBlend,
                                 nullptr, 0, static_cast<CCodec_IccTransform*>(iccTransform))) {
            CKV_IntRect whole(0, 0, srcWidth, srcHeight);
            result = PutBitmap(&backdrop, 0, &whole, left, top, kNormalBlend, 0, nullptr);
        }
    }
    // Reached on success and on failure of the drawing, so a bitmap made by KV_BitmapFromSource is
    // released either way.
    KV_DeleteOwnedBitmap(&owned);
    return result;
}

int CGdiDeviceDriver::BlitBitmap(const CKV_DIBitmap* bitmap, const CKV_IntRect* srcRect, int left, int top,
                                 void* iccTransform) {
    KV_OwnedBitmaps owned;
    if (m_DeviceClass == KV_DEVICE_PRINTER) {
        CKV_BString info;
        const CKV_DIBitmap* ready = BottomUpForGdi(bitmap, iccTransform, owned, info);
        if (!ready) {
            return 0;
        }
        int w = std::min(srcRect->right - srcRect->left, ready->GetWidth());
        int h = std::min(srcRect->bottom - srcRect->top, ready->GetHeight());
        StretchDIBits(m_hDC, left, top, w, h, 0, 0, w, h, ready->GetBuffer(), InfoOf(info), DIB_RGB_COLORS,
                      SRCCOPY);
        return 1;
    }
    // Unlike the printer branch, this one keeps the rows from the top down and needs no mirrored
    // copy.
    const CKV_DIBitmap* ready = GdiReadyBitmap(bitmap, iccTransform, &owned.first, &owned.second);
    if (!ready) {
        return 0;
    }
    CKV_BString info = KV_BitmapInfoFromDIB(ready);
    if (info.IsEmpty()) {
        return 0;
    }
    // The source row is passed as counted from the bottom edge: with 100 rows and srcRect from 10
    // to 30, it is 100 - 30 = 70. The full row count is given because the buffer holds the whole
    // image.
    SetDIBitsToDevice(m_hDC, left, top, static_cast<DWORD>(srcRect->right - srcRect->left),
                      static_cast<DWORD>(srcRect->bottom - srcRect->top), srcRect->left,
                      ready->GetHeight() - srcRect->bottom, 0, static_cast<UINT>(ready->GetHeight()),
                      ready->GetBuffer(), InfoOf(info), DIB_RGB_COLORS);
    return 1;
}

// Chooses among three routes: scaling in memory and then PutBitmap, GDI+ for images with alpha,
// and a GDI stretch for opaque images. Masks are scaled in memory and blended over a backdrop read
// from the device. A destination that the clip leaves empty on the in-memory routes is reported as
// done, with 1.
int CGdiDisplayDriver::StretchBitmap(const CKV_DIBSource* bitmap, uint32_t color, int destLeft, int destTop,
                                     int destWidth, int destHeight, const CKV_IntRect* clipRect, uint32_t flags,
                                     int alphaFlag, void* iccTransform) {
    // With a limit of 10000, a width of 10001 or -10001 takes the scaled copy, which is cut to the
    // visible part instead of being stretched as a whole.
    if (flags || std::abs(destWidth) > kStretchLimit || std::abs(destHeight) > kStretchLimit) {
        return StretchThroughScaledCopy(bitmap, color, destLeft, destTop, destWidth, destHeight, clipRect, flags,
                                        alphaFlag, iccTransform);
    }
    if (bitmap->IsAlphaMask()) {
        CKV_IntRect area, relative;
        if (!VisibleDestination(destLeft, destTop, destWidth, destHeight, clipRect, area, relative)) {
            return 1;
        }
        CKV_DIBitmap* owned = nullptr;
        const CKV_DIBitmap* mask = KV_BitmapFromSource(bitmap, &owned);
        if (!mask) {
            return 0;
        }
        // Only the visible part is produced, so the size of the result, not destWidth and
        // destHeight, sets the size of the backdrop below.
        CKV_DIBitmap* scaled = mask->ScaledCopy(destWidth, destHeight, 0, &relative);
        KV_DeleteOwnedBitmap(&owned);
        if (!scaled) {
            return 1;
        }
        int w = scaled->GetWidth(), h = scaled->GetHeight();
        CKV_DIBitmap backdrop;
        int result = 0;
        if (backdrop.Create(w, h, KV_DIB_Rgb32) && ReadPixels(&backdrop, area.left, area.top, nullptr) &&
            backdrop.BlendMask(0, 0, w, h, scaled, color, 0, 0, kNormalBlend, nullptr, 0, alphaFlag,
                               static_cast<CCodec_IccTransform*>(iccTransform))) {
            CKV_IntRect whole(0, 0, w, h);
            // The blended backdrop is opaque and already has the visible size, so it goes to the
            // area's corner without scaling or clipping.
            result = PutBitmap(&backdrop, 0, &whole, area.left, area.top, kNormalBlend, 0, nullptr);
        }
        delete scaled;
        return result;
    }
    // KV_GdiplusStretchBitmap takes no transform, so an image with alpha that needs one, or is
    // CMYK, is blended in memory. The same happens when GDI+ is not loaded.
    if (bitmap->HasAlpha() && (!KV_IsGdiplusLoaded() || iccTransform || bitmap->IsCmykImage())) {
        return StretchThroughScaledCopy(bitmap, color, destLeft, destTop, destWidth, destHeight, clipRect, 0,
                                        alphaFlag, iccTransform);
    }
    CKV_DIBitmap* owned = nullptr;
    const CKV_DIBitmap* source = KV_BitmapFromSource(bitmap, &owned);
    if (!source) {
        return 0;
    }
    int result = source->HasAlpha()
                     ? KV_GdiplusStretchBitmap(m_hDC, source, destLeft, destTop, destWidth, destHeight)
                     : StretchBlitBitmap(source, destLeft, destTop, destWidth, destHeight, 0, iccTransform);
    KV_DeleteOwnedBitmap(&owned);
    return result;
}

// Scales just the visible part of the bitmap in memory and hands it to PutBitmap, which picks the
// mask, alpha or opaque route. That lets huge destinations and flagged requests share the unscaled
// drawing code.
int CGdiDisplayDriver::StretchThroughScaledCopy(const CKV_DIBSource* bitmap, uint32_t color, int destLeft,
                                                int destTop, int destWidth, int destHeight,
                                                const CKV_IntRect* clipRect, uint32_t flags, int alphaFlag,
                                                void* iccTransform) {
    CKV_IntRect area, relative;
    if (!VisibleDestination(destLeft, destTop, destWidth, destHeight, clipRect, area, relative)) {
        return 1;
    }
    CKV_DIBitmap* owned = nullptr;
    const CKV_DIBitmap* source = KV_BitmapFromSource(bitmap, &owned);
    if (!source) {
        return 0;
    }
    // The destination keeps its sign here, while relative is measured from the normalised corner.
    // The copy therefore belongs at area's top-left corner, not at destLeft and destTop.
    CKV_DIBitmap* scaled = source->ScaledCopy(destWidth, destHeight, static_cast<int>(flags), &relative);
    KV_DeleteOwnedBitmap(&owned);
    if (!scaled) {
        return 1;
    }
    CKV_IntRect whole(0, 0, scaled->GetWidth(), scaled->GetHeight());
    // The colour, alphaFlag and transform are passed on untouched, because nothing has been
    // applied to the scaled pixels yet.
    int result = PutBitmap(scaled, color, &whole, area.left, area.top, kNormalBlend, alphaFlag, iccTransform);
    delete scaled;
    return result;
}

int CGdiDeviceDriver::StretchBlitBitmap(const CKV_DIBitmap* bitmap, int left, int top, int width, int height,
                                        uint32_t flags, void* iccTransform) {
    KV_OwnedBitmaps owned;
    CKV_BString info;
    const CKV_DIBitmap* ready = BottomUpForGdi(bitmap, iccTransform, owned, info);
    if (!ready) {
        return 0;
    }
    // Computed in 64 bits: 50000 by 50000 is 2.5 billion, more than an int holds. The absolute
    // values keep mirrored destinations from giving a negative area.
    int64_t area = static_cast<int64_t>(std::abs(width)) * std::abs(height);
    // Averaging is used while the destination has less than four times the source's pixels. A 100
    // by 100 source drawn at 199 by 200 gives 39800, below 40000, and is smoothed; at 200 by 200
    // it is not, unless one of the two flags asks for it.
    bool smooth = area < 4 * static_cast<int64_t>(bitmap->GetWidth()) * bitmap->GetHeight() || (flags & 0x20) ||
                  (flags & 0x80);
    SetStretchBltMode(m_hDC, smooth ? HALFTONE : COLORONCOLOR);
    StretchDIBits(m_hDC, left, top, width, height, 0, 0, ready->GetWidth(), ready->GetHeight(), ready->GetBuffer(),
                  InfoOf(info), DIB_RGB_COLORS, SRCCOPY);
    return 1;
}

// Paints the set bits of a 1-bit mask in one colour without reading the device back. A first pass
// blackens those pixels and a second one ORs the colour into them. The header below declares 1 bit
// per pixel, so the mask must have that depth. The colour's alpha takes no part.
int CGdiDeviceDriver::StretchBlitMask(const CKV_DIBitmap* mask, int left, int top, int width, int height,
                                      uint32_t color, int alphaFlag, void* iccTransform) {
    KV_OwnedBitmaps owned;
    // The rows are mirrored because the header gives a positive height, which means bottom-up
    // rows.
    owned.first = mask->MirrorCopy(false, true);
    if (!owned.first) {
        return 0;
    }
    const CKV_DIBitmap* ready = WithDibPitch(owned.first, &owned.second);
    if (!ready) {
        return 0;
    }
    uint32_t argb;
    KV_ColorToArgb(argb, color, alphaFlag | (1 << 24), iccTransform);
    // A bottom-up 1-bit header with its two palette entries.
    uint8_t info[40 + 8] = {};
    PutLE32(info, 40);
    PutLE32(info + 4, static_cast<uint32_t>(ready->GetWidth()));
    PutLE32(info + 8, static_cast<uint32_t>(ready->GetHeight()));
    info[12] = 1;
    info[14] = 1;
    // Index 0 is white and index 1 black. ANDing with white keeps the destination and ANDing with
    // black clears it, so only pixels under set bits change.
    PutLE32(info + 40, 0xFFFFFF);
    PutLE32(info + 44, 0);
    if (m_nBitsPerPixel != 1) {
        SetStretchBltMode(m_hDC, HALFTONE);
    }
    const auto* header = reinterpret_cast<const BITMAPINFO*>(info);
    StretchDIBits(m_hDC, left, top, width, height, 0, 0, ready->GetWidth(), ready->GetHeight(), ready->GetBuffer(),
                  header, DIB_RGB_COLORS, SRCAND);
    uint32_t rgb = argb & 0xFFFFFF;
    // Black needs no second pass, since the AND has already produced it.
    if (rgb) {
        // The table is now reversed in role: index 0 is black, which OR leaves without effect, and
        // index 1 is the colour. The low byte of rgb is blue, matching the byte order of an
        // RGBQUAD.
        PutLE32(info + 40, 0);
        PutLE32(info + 44, rgb);
        StretchDIBits(m_hDC, left, top, width, height, 0, 0, ready->GetWidth(), ready->GetHeight(),
                      ready->GetBuffer(), header, DIB_RGB_COLORS, SRCPAINT);
    }
    return 1;
}
