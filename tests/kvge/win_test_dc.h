// A memory device context over a DIB section for the tests of the GDI drivers, white at start.
#ifndef TESTS_KVGE_WIN_TEST_DC_H
#define TESTS_KVGE_WIN_TEST_DC_H

#include "kvwin/kv_wingdi_draw.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Owns both the device context and the bitmap selected into it, which is why copying is deleted:
// two copies would release the same handles twice.
class KV_TestMemoryDC {
public:
    KV_TestMemoryDC(int width, int height, int bpp = 32) : m_Width(width), m_Height(height), m_Bpp(bpp) {
        m_hDC = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        // The negative height puts row 0 at the top, so Row() can count down from the start of the
        // bits.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
        m_hBitmap = CreateDIBSection(m_hDC, &info, DIB_RGB_COLORS, &m_pBits, nullptr, 0);
        // The bitmap selected before is kept so that the destructor can put it back.
        m_hPrevious = SelectObject(m_hDC, m_hBitmap);
        if (m_pBits) {
            std::memset(m_pBits, 0xFF, static_cast<size_t>(Pitch()) * height);
        }
    }
    ~KV_TestMemoryDC() {
        // GDI does not delete a bitmap that is still selected into a device context, so the old
        // one goes back in first.
        SelectObject(m_hDC, m_hPrevious);
        DeleteObject(m_hBitmap);
        DeleteDC(m_hDC);
    }
    KV_TestMemoryDC(const KV_TestMemoryDC&) = delete;
    KV_TestMemoryDC& operator=(const KV_TestMemoryDC&) = delete;

    HDC dc() const { return m_hDC; }
    // Rows are padded to 4 bytes. A width of 7 at 24 bits is 168 bits, and (168 + 31) / 32 * 4
    // gives 24 bytes.
    int Pitch() const { return (m_Width * m_Bpp + 31) / 32 * 4; }
    const uint8_t* Row(int y) const { return static_cast<const uint8_t*>(m_pBits) + static_cast<size_t>(y) * Pitch(); }
    // The pixel as 0xRRGGBB.
    uint32_t Pixel(int x, int y) const {
        // The bytes lie in the order blue, green, red, so the depth has to be 24 or 32 bits.
        const uint8_t* p = Row(y) + x * (m_Bpp / 8);
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    // Pixels that are not white.
    int Inked() const {
        int count = 0;
        for (int y = 0; y < m_Height; y++) {
            for (int x = 0; x < m_Width; x++) {
                count += Pixel(x, y) != 0xFFFFFF;
            }
        }
        return count;
    }
    void StartLog() {
        KV_SetDCCallLog(m_hDC, 1);
        // Clearing here leaves the log with the calls made after StartLog().
        KV_ClearDCCallLog(m_hDC);
    }
    std::vector<std::string> Log() const { return KV_DCCallLog(m_hDC); }
    // Whether a logged call starts with the text.
    bool Logged(const std::string& prefix) const {
        for (const std::string& line : Log()) {
            // A line shorter than the prefix compares as different, so it needs no length check.
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }

    int m_Width, m_Height, m_Bpp;
    HDC m_hDC;
    HBITMAP m_hBitmap;
    HGDIOBJ m_hPrevious;
    // Points into the memory of the DIB section and goes away with m_hBitmap, so it is not freed
    // by itself.
    void* m_pBits = nullptr;
};

#endif
