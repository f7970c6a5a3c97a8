// Bitmap contents for comparing bitmaps in tests.
#ifndef TESTS_KVGE_BITMAP_ROWS_H
#define TESTS_KVGE_BITMAP_ROWS_H

#include "kvge/kv_dib.h"

#include <vector>

// The pixel bytes of each row (padding left out).
inline std::vector<uint8_t> Rows(const CKV_DIBSource& bitmap) {
    std::vector<uint8_t> out;
    const size_t rowBytes = (static_cast<size_t>(bitmap.GetWidth()) * bitmap.GetBPP() + 7) / 8;
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
        const uint8_t* row = bitmap.ScanlineAt(y);
        out.insert(out.end(), row, row + rowBytes);
        // Bits past the width of a 1-bpp row are not pixels.
        if (bitmap.GetBPP() == 1 && bitmap.GetWidth() % 8) {
            out.back() &= static_cast<uint8_t>(0xFF << (8 - bitmap.GetWidth() % 8));
        }
    }
    return out;
}

#endif
