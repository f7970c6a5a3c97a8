/*
 * Creates bitmaps, reads and writes their pixels, and decodes DIB bits handed in by a caller.
 * KV_Pixels finds every row through Row, so the drawing code is the same for top-down and
 * bottom-up memory, and 1- and 8-bit writes pass through Nearest to become palette indexes.
 * KV_DibView copies the colour table but keeps only a pointer to the bits, which must outlive the
 * view. The pixel accessors check no bounds, so coordinates must already lie inside the bitmap.
 */
#include "kv_gdi_pixels.h"

#include <climits>
#include <cstring>
#include <new>

namespace kvwin {

std::shared_ptr<KV_Pixels> KV_Pixels::Make(int width, int height, int bpp, bool topDown) {
    if (width <= 0 || height <= 0 || (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32)) {
        return nullptr;
    }
    int64_t pitch = KV_DibRowBytes(width, bpp);
    // The product is formed in 64 bits, so the size test sees the true total and not a wrapped
    // one. A 33-pixel row at 1 bit has a pitch of 8 bytes.
    if (pitch <= 0 || pitch > INT_MAX / 2 || static_cast<int64_t>(height) * pitch > (int64_t{1} << 31)) {
        return nullptr;
    }
    auto pixels = std::make_shared<KV_Pixels>();
    pixels->width = width;
    pixels->height = height;
    pixels->bpp = bpp;
    pixels->pitch = static_cast<int>(pitch);
    pixels->topDown = topDown;
    try {
        pixels->storage.assign(static_cast<size_t>(pitch * height), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // bits points into storage, so resizing storage later, or copying the struct, would leave bits
    // pointing at the wrong memory.
    pixels->bits = pixels->storage.data();
    if (bpp == 1) {
        pixels->palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    } else if (bpp == 8) {
        pixels->palette.resize(256);
        // Each index is its own grey level until the palette is replaced, so a grey colour maps to
        // itself exactly.
        for (int i = 0; i < 256; ++i) {
            BYTE v = static_cast<BYTE>(i);
            pixels->palette[static_cast<size_t>(i)] = {v, v, v, 0};
        }
    }
    return pixels;
}

COLORREF KV_Pixels::PaletteColor(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= palette.size()) {
        return 0;
    }
    const RGBQUAD& q = palette[static_cast<size_t>(index)];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// Compares squared RGB distances; a tie keeps the lower index and an empty palette gives 0. In the
// black and white palette, RGB(200, 200, 200) is 120000 from black and 9075 from white, so it
// becomes index 1.
int KV_Pixels::Nearest(COLORREF color) const {
    int best = 0;
    long bestDistance = LONG_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        long dr = static_cast<long>(palette[i].rgbRed) - GetRValue(color);
        long dg = static_cast<long>(palette[i].rgbGreen) - GetGValue(color);
        long db = static_cast<long>(palette[i].rgbBlue) - GetBValue(color);
        long distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

COLORREF KV_Pixels::Get(int x, int y) const {
    const uint8_t* row = Row(y);
    switch (bpp) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        case 1: return PaletteColor((row[x >> 3] >> (7 - (x & 7))) & 1);
        case 8: return PaletteColor(row[x]);
        case 24: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        default: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

void KV_Pixels::Set(int x, int y, COLORREF color) {
    FillSpan(y, x, x + 1, color);
}

// The 8-bit case turns x1 - x0 into an unsigned size, so x1 must not be below x0.
void KV_Pixels::FillSpan(int y, int x0, int x1, COLORREF color) {
    uint8_t* row = Row(y);
    switch (bpp) {
        case 1: {
            int bit = Nearest(color);
            for (int x = x0; x < x1; ++x) {
                uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
                // Only the masked bit changes, because the byte also holds up to seven
                // neighbouring pixels.
                row[x >> 3] = static_cast<uint8_t>(bit ? row[x >> 3] | mask : row[x >> 3] & ~mask);
            }
            break;
        }
        case 8: std::memset(row + x0, Nearest(color), static_cast<size_t>(x1 - x0)); break;
        case 24:
            for (int x = x0; x < x1; ++x) {
                row[3 * x] = GetBValue(color);
                row[3 * x + 1] = GetGValue(color);
                row[3 * x + 2] = GetRValue(color);
            }
            break;
        default:
            for (int x = x0; x < x1; ++x) {
                row[4 * x] = GetBValue(color);
                row[4 * x + 1] = GetGValue(color);
                row[4 * x + 2] = GetRValue(color);
                row[4 * x + 3] = filler;
            }
            break;
    }
}

KV_DibView::KV_DibView(const BITMAPINFO* info, const void* bits) {
    if (!info || !bits) {
        return;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // INT32_MIN is refused because its negation below would overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN) {
        return;
    }
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return;
    }
    m_Width = h.biWidth;
    m_Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    m_TopDown = h.biHeight < 0;
    m_Bpp = bpp;
    m_Pitch = KV_DibRowBytes(m_Width, bpp);
    if (m_Pitch <= 0) {
        return;
    }
    m_Bits = static_cast<const uint8_t*>(bits);
    int count = KV_InfoColorCount(h);
    const RGBQUAD* colors = KV_InfoColors(info);
    // All 256 entries exist whatever the header's colour count, so no index read from a pixel can
    // leave the table; entries the header does not supply are black.
    m_Colors.assign(256, 0);
    for (int i = 0; i < count; ++i) {
        m_Colors[static_cast<size_t>(i)] = RGB(colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue);
    }
    m_Valid = true;
}

// m counts rows in memory, so in a bottom-up DIB the top row of the picture is Height() - 1.
COLORREF KV_DibView::Get(int x, int m) const {
    const uint8_t* row = m_Bits + static_cast<ptrdiff_t>(m) * m_Pitch;
    switch (m_Bpp) {
        case 1: return m_Colors[(row[x >> 3] >> (7 - (x & 7))) & 1];
        case 4: return m_Colors[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        case 8: return m_Colors[row[x]];
        case 16: {
            unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            // Repeats the top bits in the low ones so the full range is reached: 31 becomes 248 |
            // 7 = 255, and 16 becomes 128 | 4 = 132.
            auto five = [](unsigned c) { return static_cast<BYTE>((c << 3) | (c >> 2)); };
            return RGB(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31));
        }
        case 24: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        default: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

}  // namespace kvwin
