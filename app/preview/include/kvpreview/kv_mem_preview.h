// The preview of watermarks on the built-in blank letter page. CMemPreview owns an off-screen
// bitmap the size of a dialog's preview control and the parsed built-in page; each Paint draws
// one watermark or all of a markup onto the bitmap and hands it to the control's surface, which
// shows it when the control paints. CWatermarkDraw is one drawing.
#ifndef KVPREVIEW_KV_MEM_PREVIEW_H
#define KVPREVIEW_KV_MEM_PREVIEW_H

#include <cstdint>
#include <memory>

#include <QImage>
#include <QPointer>

#include "kvcrt/kv_basic_coords.h"

class CKVWatermarkMarkupParse;
class CKV_DIBitmap;
class CKV_DrawingDevice;
class CKV_StrokeStyle;
class CPDF_Document;
class CPDF_Parser;
class CKV_PreviewSurface;
class QWidget;
struct WatermarkTextLayout;

class CMemPreview {
public:
    // A bitmap of the control's size, white, and the built-in page opened.
    explicit CMemPreview(QWidget* control);
    virtual ~CMemPreview();
    CMemPreview(const CMemPreview&) = delete;
    CMemPreview& operator=(const CMemPreview&) = delete;

    // Draws the markup's current watermark (all 0) or all of its watermarks; a null markup
    // leaves the page white. The control's surface then shows the new picture.
    void Paint(QWidget* control, CKVWatermarkMarkupParse* markup, int all);

    // The memory bitmap as an image over its pixels (null when the control has no area).
    QImage Picture() const;
    int Width() const { return m_Rect.right - m_Rect.left; }
    int Height() const { return m_Rect.bottom - m_Rect.top; }
    // How many paints drew watermarks.
    int DrawCount() const { return m_nDrawCount; }

private:
    void FillWhite();

    std::unique_ptr<CPDF_Parser> m_pParser;
    std::unique_ptr<CKV_DIBitmap> m_pBitmap;
    CKV_IntRect m_Rect;
    // The surface last shown on, which holds the bitmap's pixels until the preview goes.
    QPointer<CKV_PreviewSurface> m_pSurface;
    int m_nDrawCount = 0;
};

class CWatermarkDraw {
public:
    // Lays the markup out on page 0 of the document and draws it onto the bitmap, whose whole
    // area the page fills.
    CWatermarkDraw(CPDF_Document* document, const CKV_IntRect& rect, CKV_DIBitmap* bitmap,
                   CKVWatermarkMarkupParse& markup, int all);
    virtual ~CWatermarkDraw() = default;

    // Draws one layout's runs as PDF text and its underlines as filled bars.
    static void DrawWatermark(CKV_DrawingDevice& device, const CKV_AffineMatrix& pageToDevice,
                              const CKV_StrokeStyle& stroke, const WatermarkTextLayout& layout);
};

#endif
