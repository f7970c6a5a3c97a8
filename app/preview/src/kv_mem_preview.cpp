/*
 * Draws the watermark preview off screen and copies the finished picture to a control. The
 * constructor makes a memory bitmap of the control's size at that moment and opens a built-in
 * one-page source whose document every later paint lays its texts on. A paint whitens the bitmap
 * and the control's canvas, has the watermarks drawn into the bitmap, and blits the result across.
 * The bitmap keeps the last painted state, so it can also be read back as an image without the
 * control.
 */
#include "kvpreview/kv_mem_preview.h"

#include <QWidget>

#include "kvdialog/kv_preview_surface.h"
#include "kvdialog/kv_resources.h"
#include "kvpdfapi/pdf_parser.h"
#include "kvpreview/kv_text_layout.h"
#include "kvresources/kv_resource_ids.h"

namespace {

// The header of a 32-bit top-down DIB of that size.
BITMAPINFO TopDownInfo32(int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes row 0 the top one, the order in which QImage stores its rows, so
    // GetDIBits can write straight into the picture's bits.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The control's device context: a context over its surface's canvas; null without an area.
HDC GetControlDC(QWidget* control)
{
    CKV_PreviewSurface* surface = CKV_PreviewSurface::Of(control);
    QImage* canvas = surface ? &surface->Canvas() : nullptr;
    if (!canvas || canvas->isNull()) {
        return nullptr;
    }
    return KV_CreateSurfaceDC(canvas->width(), canvas->height(), static_cast<int>(canvas->bytesPerLine()),
                              canvas->bits());
}

// Pairs with GetControlDC and accepts its null. The surface is shown only after the context is
// released, when the drawing on its canvas is finished.
void ReleaseControlDC(QWidget* control, HDC dc)
{
    if (dc) {
        ReleaseDC(nullptr, dc);
        CKV_PreviewSurface::Of(control)->Show();
    }
}

void FillWhite(HDC dc, const RECT& rect)
{
    if (dc) {
        const RECT area{0, 0, rect.right - rect.left, rect.bottom - rect.top};
        FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
}

}  // namespace

CMemPreview::CMemPreview(QWidget* control)
{
    if (control) {
        m_Rect = RECT{0, 0, control->width(), control->height()};
    }
    HDC controlDC = GetControlDC(control);
    if (controlDC) {
        // The bitmap is made from the control's context, not from the new memory context: a fresh
        // memory context holds a 1 by 1 monochrome bitmap, and one compatible with it would be
        // monochrome too.
        m_hBitmap = CreateCompatibleBitmap(controlDC, Width(), Height());
        m_hMemDC = CreateCompatibleDC(controlDC);
        if (m_hMemDC && m_hBitmap) {
            m_hPreviousBitmap = SelectObject(m_hMemDC, m_hBitmap);
        }
        FillWhite(m_hMemDC, m_Rect);
    }
    ReleaseControlDC(control, controlDC);
    // The page's bytes are read in place from the program; a page that does not open leaves the
    // parser without a document, and every paint white.
    const auto page = KV_LoadBinaryResource(u"BinaryPDF", IDR_PREVIEW_PAGE);
    m_pParser = std::make_unique<CPDF_Parser>();
    m_pParser->OpenFromBuffer(page.data(), static_cast<uint32_t>(page.size()), 0);
}

CMemPreview::~CMemPreview()
{
    if (m_hMemDC) {
        if (m_hPreviousBitmap) {
            // A bitmap cannot be deleted while it is selected into a context, so the first one
            // goes back before both are destroyed.
            SelectObject(m_hMemDC, m_hPreviousBitmap);
        }
        DeleteDC(m_hMemDC);
    }
    if (m_hBitmap) {
        DeleteObject(m_hBitmap);
    }
    // The interface fallback may be a font of this preview's document, which goes with it.
    CWatermarkFontManager::ClearFallbackFonts();
}

QImage CMemPreview::Picture() const
{
    if (!m_hMemDC || !m_hBitmap) {
        return QImage();
    }
    QImage picture(Width(), Height(), QImage::Format_RGB32);
    BITMAPINFO info = TopDownInfo32(Width(), Height());
    // GetDIBits returns the number of rows copied; anything but the full height gives a null image
    // instead of a partly filled one.
    if (GetDIBits(m_hMemDC, m_hBitmap, 0, static_cast<UINT>(Height()), picture.bits(), &info, DIB_RGB_COLORS) !=
        Height()) {
        return QImage();
    }
    for (int row = 0; row < Height(); ++row) {
        auto* pixels = reinterpret_cast<QRgb*>(picture.scanLine(row));
        for (int x = 0; x < Width(); ++x) {
            pixels[x] |= 0xFF000000u;  // GDI leaves the fourth byte 0
        }
    }
    return picture;
}

void CMemPreview::Paint(QWidget* control, CKVWatermarkMarkupParse* markup, int all)
{
    FillWhite(m_hMemDC, m_Rect);
    HDC controlDC = GetControlDC(control);
    FillWhite(controlDC, m_Rect);
    CPDF_Document* document = m_pParser ? m_pParser->GetDocument() : nullptr;
    if (markup && controlDC) {
        if (document && m_hMemDC) {
            CWatermarkDraw(document, m_Rect, m_hMemDC, *markup, all);
            ++m_nDrawCount;
        }
        // Runs even when no document opened; the bitmap is then still white from the fill above.
        BitBlt(controlDC, m_Rect.left, m_Rect.top, Width(), Height(), m_hMemDC, 0, 0, SRCCOPY);
    }
    ReleaseControlDC(control, controlDC);
}
