// The pixels of a GDI bitmap: 1, 8, 24 or 32 bits per pixel, rows padded to 4 bytes (or the
// pitch of a buffer the creator owns), top-down or bottom-up in memory.
#ifndef KVWIN_KV_GDI_PIXELS_H
#define KVWIN_KV_GDI_PIXELS_H

#include "kvwin/kv_wingdi.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kvwin {

// Bytes of one row of a DIB: the bits padded to 32.
inline int KV_DibRowBytes(int width, int bitsPerPixel) {
    return static_cast<int>(((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32) * 4);
}

struct KV_Pixels {
    int width = 0;
    int height = 0;
    int bpp = 1;
    int pitch = 4;        // bytes from one row in memory to the next
    bool topDown = true;  // the first row in memory is the top row
    uint8_t* bits = nullptr;
    std::vector<uint8_t> storage;  // empty for a buffer the creator owns
    std::vector<RGBQUAD> palette;  // 1 and 8 bits per pixel
    bool monochrome = false;       // a 1-bit device bitmap: blits map it to text/background colours
    bool dibSection = false;
    BYTE filler = 0;  // the fourth byte drawing writes into 32-bit pixels

    // A bitmap with its own zeroed storage; null for a bad format or size.
    static std::shared_ptr<KV_Pixels> Make(int width, int height, int bpp, bool topDown);

    uint8_t* Row(int y) { return bits + static_cast<ptrdiff_t>(topDown ? y : height - 1 - y) * pitch; }
    const uint8_t* Row(int y) const { return bits + static_cast<ptrdiff_t>(topDown ? y : height - 1 - y) * pitch; }
    COLORREF Get(int x, int y) const;
    void Set(int x, int y, COLORREF color);
    // Fills x0..x1-1 of row y.
    void FillSpan(int y, int x0, int x1, COLORREF color);
    // The palette index nearest the colour.
    int Nearest(COLORREF color) const;
    COLORREF PaletteColor(int index) const;
};
using KV_PixelsRef = std::shared_ptr<KV_Pixels>;

// The colour table of a BITMAPINFO for bpp (<= 8): its entries, or null.
inline const RGBQUAD* KV_InfoColors(const BITMAPINFO* info) {
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize);
}
inline int KV_InfoColorCount(const BITMAPINFOHEADER& header) {
    if (header.biBitCount > 8) {
        return 0;
    }
    int full = 1 << header.biBitCount;
    return header.biClrUsed > 0 && static_cast<int>(header.biClrUsed) < full ? static_cast<int>(header.biClrUsed)
                                                                             : full;
}

// A read-only view of DIB bits described by a BITMAPINFO (DIB_RGB_COLORS, BI_RGB, 1/4/8/16/24/32
// bits). Valid() is false for a header this layer does not take.
class KV_DibView {
public:
    KV_DibView(const BITMAPINFO* info, const void* bits);
    bool Valid() const { return m_Valid; }
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    bool TopDown() const { return m_TopDown; }
    // The colour of pixel x of the row at memory index m (0 = first row in memory).
    COLORREF Get(int x, int m) const;

private:
    bool m_Valid = false;
    int m_Width = 0;
    int m_Height = 0;
    int m_Bpp = 0;
    bool m_TopDown = false;
    int m_Pitch = 0;
    const uint8_t* m_Bits = nullptr;
    std::vector<COLORREF> m_Colors;
};

}  // namespace kvwin

#endif
