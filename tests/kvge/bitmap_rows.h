// Bitmap contents for comparing bitmaps in tests, and a pause check for resumable bitmap jobs.
#ifndef TESTS_KVGE_BITMAP_ROWS_H
#define TESTS_KVGE_BITMAP_ROWS_H

#include "kvcrt/kv_pause.h"
#include "kvge/kv_dib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using BitmapPtr = std::unique_ptr<CKV_DIBitmap>;

// A format code as the tests print it ("0x220").
inline std::string Hex(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%03x", v);
    return text;
}

// A new bitmap; the test fails when it cannot be made.
inline BitmapPtr Make(int width, int height, int format) {
    BitmapPtr bitmap(new CKV_DIBitmap);
    EXPECT_EQ(bitmap->Create(width, height, format), 1) << Hex(format);
    return bitmap;
}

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

// Rows and alpha mask together.
inline std::vector<uint8_t> RowsAndMask(const CKV_DIBSource& bitmap) {
    std::vector<uint8_t> out = Rows(bitmap);
    if (bitmap.GetAlphaMask()) {
        std::vector<uint8_t> mask = Rows(*bitmap.GetAlphaMask());
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}

// Answers yes on every Nth question.
class EveryNth : public IKV_PauseCheck {
public:
    explicit EveryNth(int n) : m_N(n) {}
    bool ShouldPause() override { return ++m_Calls % m_N == 0; }
    int m_N;
    int m_Calls = 0;
};

#endif
