// A memory context over a DIB section for the GDI tests, and picture files for a look.
#ifndef TESTS_KVWIN_GDI_TEST_SUPPORT_H
#define TESTS_KVWIN_GDI_TEST_SUPPORT_H

#include "kvwin/kv_wingdi.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A BITMAPINFO with room for a 256-entry colour table.
struct KV_TestInfo {
    // The colour table must directly follow the header, in this order, because Info() presents the
    // whole object as a BITMAPINFO and KV_WriteBmp copies the two as one block.
    BITMAPINFOHEADER header{};
    RGBQUAD colors[256]{};

    KV_TestInfo(int width, int height, int bpp) {
        // A negative height is passed on unchanged and means top-down rows. The image size may
        // stay 0 for BI_RGB.
        header = {sizeof(BITMAPINFOHEADER), width, height, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
        if (bpp == 1) {
            colors[1] = {255, 255, 255, 0};
        }
        // The depth is part of the loop condition, so the grey ramp is written for 8 bits and
        // skipped for other depths.
        for (int i = 0; bpp == 8 && i < 256; ++i) {
            colors[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        }
    }
    // The pointer is into this object and is valid as long as the object lives.
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
};

// A memory context with a DIB section selected, white at the start.
class KV_TestDC {
public:
    KV_TestDC(int width, int height, int bpp = 32, bool topDown = true) : m_Width(width), m_Height(height), m_Bpp(bpp) {
        KV_TestInfo info(width, topDown ? -height : height, bpp);
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
        // The replaced bitmap is kept because the destructor has to select it again.
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        HBRUSH white = CreateSolidBrush(0xFFFFFF);
        FillRect(dc, &all, white);
        // FillRect takes the brush as an argument and doesn't select it, so it can be deleted
        // right away.
        DeleteObject(white);
    }
    ~KV_TestDC() {
        // The order matters: a bitmap still selected into a context can't be deleted, so the old
        // one goes back first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // A copy would hold the same handles and delete them a second time.
    KV_TestDC(const KV_TestDC&) = delete;
    KV_TestDC& operator=(const KV_TestDC&) = delete;

    // The pixel whatever the clip (GetPixel answers CLR_INVALID outside it).
    COLORREF At(int x, int y) const {
        KV_DCPixels p;
        // Below 24 bits, or when the context gives no direct pixels, the colour comes from
        // GetPixel and the clip applies again.
        if (m_Bpp < 24 || !KV_GetDCPixels(dc, &p)) {
            return GetPixel(dc, x, y);
        }
        // There is no range check, so x and y must lie within the bitmap.
        const uint8_t* px = p.bits + p.pitch * y + x * (m_Bpp / 8);
        // DIB pixels are stored blue, green, red.
        return RGB(px[2], px[1], px[0]);
    }
    // The pixels as RGB bytes, rows top down.
    std::string Rgb() const {
        std::string out;
        for (int y = 0; y < m_Height; ++y) {
            for (int x = 0; x < m_Width; ++x) {
                // Going through At means an active clip doesn't hide pixels of 24 and 32-bit
                // contexts.
                COLORREF c = At(x, y);
                out += static_cast<char>(GetRValue(c));
                out += static_cast<char>(GetGValue(c));
                out += static_cast<char>(GetBValue(c));
            }
        }
        return out;
    }
    // Draws through the context, so unlike At it is limited by the current clip. The path clip
    // comparison with GDI+ depends on that.
    void Fill(const RECT& r, COLORREF color) {
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }

    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    void* bits = nullptr;

private:
    int m_Width;
    int m_Height;
    int m_Bpp;
};

// A BMP file of a BITMAPINFO (header and colour table) and its bits.
inline void KV_WriteBmp(const std::filesystem::path& path, const BITMAPINFO* info, const void* bits) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // A 1-bit picture has 2 table entries and an 8-bit one 256; deeper ones have none.
    uint32_t colors = h.biBitCount <= 8 ? (1u << h.biBitCount) : 0;
    uint32_t rows = static_cast<uint32_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    // Rows are rounded up to 4 bytes, so 9 pixels at 1 bit take 4. The caller's bits must hold
    // this many bytes.
    uint32_t size = ((static_cast<uint32_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4) * rows;
    // File header, info header and colour table come before the pixels: at 1 bit that is 14 + 40 +
    // 8 = 62.
    uint32_t offset = 14 + 40 + colors * 4;
    std::string file = "BM";
    // Writes the low byte first, as BMP requires, whatever the byte order of the machine.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    put32(offset + size);
    put32(0);
    put32(offset);
    // Rows are written in the order given; the sign of the height in the copied header tells a
    // reader which way up they are.
    file.append(reinterpret_cast<const char*>(info), 40 + colors * 4);
    file.append(static_cast<const char*>(bits), size);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << file;
}

// The context's pixels saved as a 24-bit BMP under the test artefacts.
inline std::filesystem::path KV_SaveArtefact(const KV_TestDC& dc, const std::string& name) {
    // The height is negative because Rgb delivers the top row first.
    KV_TestInfo info(dc.Width(), -dc.Height(), 24);
    int pitch = (dc.Width() * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bits(static_cast<size_t>(pitch) * static_cast<size_t>(dc.Height()));
    std::string rgb = dc.Rgb();
    for (int y = 0; y < dc.Height(); ++y) {
        for (int x = 0; x < dc.Width(); ++x) {
            size_t from = (static_cast<size_t>(y) * static_cast<size_t>(dc.Width()) + static_cast<size_t>(x)) * 3;
            uint8_t* to =
                bits.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x) * 3;
            // Swaps red and blue, since Rgb gives red first and a BMP stores blue first. The
            // padding at the end of a row keeps its initial 0.
            to[0] = static_cast<uint8_t>(rgb[from + 2]);
            to[1] = static_cast<uint8_t>(rgb[from + 1]);
            to[2] = static_cast<uint8_t>(rgb[from]);
        }
    }
    std::filesystem::path path = std::filesystem::path(KV_TEST_OUTPUT_DIR) / (name + ".bmp");
    KV_WriteBmp(path, info.Info(), bits.data());
    return path;
}

#endif
