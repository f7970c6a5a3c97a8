// The preview of watermarks on the built-in blank letter page. CMemPreview owns a memory device
// context with a bitmap the size of a dialog's preview control, and the parsed built-in page;
// each Paint draws one watermark or all of a markup onto the bitmap and copies it onto the
// control's surface, which shows it when the control paints. CWatermarkDraw is one drawing.
#ifndef KVPREVIEW_KV_MEM_PREVIEW_H
#define KVPREVIEW_KV_MEM_PREVIEW_H

#include <memory>

#include <QImage>

#include "kvcrt/kv_basic_coords.h"
#include "kvwin/kv_wingdi_draw.h"

class CKVWatermarkMarkupParse;
class CKV_DrawingDevice;
class CKV_StrokeStyle;
class CPDF_Document;
class CPDF_Parser;
class CPDF_RenderOptions;
class QWidget;
struct WatermarkTextLayout;

class CMemPreview {
public:
    // A white bitmap of the control's size in a memory context, and the built-in page opened.
    explicit CMemPreview(QWidget* control);
    // Forgets the fallback fonts too: the interface fallback may be in this preview's document.
    virtual ~CMemPreview();
    CMemPreview(const CMemPreview&) = delete;
    CMemPreview& operator=(const CMemPreview&) = delete;

    // Draws the markup's current watermark (all 0) or all of its watermarks onto the bitmap and
    // copies it onto the control; a null markup leaves both white.
    void Paint(QWidget* control, CKVWatermarkMarkupParse* markup, int all);

    HDC GetMemoryDC() const { return m_hMemDC; }
    // A copy of the memory bitmap (null when the control has no area).
    QImage Picture() const;
    int Width() const { return m_Rect.right - m_Rect.left; }
    int Height() const { return m_Rect.bottom - m_Rect.top; }
    // How many paints drew watermarks.
    int DrawCount() const { return m_nDrawCount; }

private:
    std::unique_ptr<CPDF_Parser> m_pParser;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hPreviousBitmap = nullptr;
    HDC m_hMemDC = nullptr;
    RECT m_Rect{0, 0, 0, 0};
    int m_nDrawCount = 0;
};

class CWatermarkDraw {
public:
    // Lays the markup out on page 0 of the document and draws it into the memory context, whose
    // rectangle the page fills.
    CWatermarkDraw(CPDF_Document* document, const RECT& rect, HDC memoryDC, CKVWatermarkMarkupParse& markup, int all);
    virtual ~CWatermarkDraw() = default;

    // Draws one layout's runs as PDF text and its underlines as filled bars.
    static void DrawWatermark(CKV_DrawingDevice& device, const CKV_AffineMatrix& pageToDevice,
                              const CKV_StrokeStyle& stroke, const CPDF_RenderOptions& options,
                              const WatermarkTextLayout& layout);
};

#endif
