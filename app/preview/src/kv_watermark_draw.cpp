/*
 * Paints laid-out watermarks into a memory context through the PDF rendering classes. The
 * constructor does the whole job: it loads the document's first page, takes the matrix from page
 * to pixels, lays out the markup and draws either all watermarks or the current one. The layout
 * has already turned and placed every origin, so drawing only has to turn the glyphs and the
 * underline bars themselves.
 */
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvge/kv_win_device.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_page.h"
#include "kvpdfapi/pdf_text_painter.h"
#include "kvpreview/kv_mem_preview.h"
#include "kvpreview/kv_text_layout.h"

namespace {

// The top byte is the alpha, and it is 0, so text and bars are filled without an outline.
constexpr uint32_t kInvisibleStroke = 0x00FFFFFF;

CKV_WString Wide(const std::u16string& text)
{
    return CKV_WString(text.data(), static_cast<int>(text.size()));
}

}  // namespace

CWatermarkDraw::CWatermarkDraw(CPDF_Document* document, const RECT& rect, HDC memoryDC,
                               CKVWatermarkMarkupParse& markup, int all)
{
    CPDF_Dictionary* pageDict = document ? document->GetPage(0) : nullptr;
    if (!pageDict || !memoryDC) {
        return;
    }
    CPDF_Page page;
    page.Load(document, pageDict, 1);
    CKV_AffineMatrix pageToDevice;
    page.GetDisplayMatrix(pageToDevice, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0);
    CKV_WinDCDevice device(memoryDC, 0);
    if (!device.GetDeviceDriver()) {
        return;
    }
    const CKV_StrokeStyle stroke;
    const CPDF_RenderOptions options;
    CWatermarkTextAttri layouts(document, page.GetPageBBox(), markup, nullptr, nullptr, nullptr);
    if (all != 0) {
        for (int i = 0; i < layouts.GetCount(); ++i) {
            DrawWatermark(device, pageToDevice, stroke, options, *layouts.GetLayout(i));
        }
    } else if (const WatermarkTextLayout* layout = layouts.GetLayout(markup.GetCurrent())) {
        // GetLayout gives null for a current index outside the list, and then nothing is drawn.
        DrawWatermark(device, pageToDevice, stroke, options, *layout);
    }
}

void CWatermarkDraw::DrawWatermark(CKV_DrawingDevice& device, const CKV_AffineMatrix& pageToDevice,
                                   const CKV_StrokeStyle& stroke, const CPDF_RenderOptions& options,
                                   const WatermarkTextLayout& layout)
{
    const CKV_AffineMatrix rotation = CWatermarkTextAttri::RotationMatrix(layout.rotation);
    CKV_AffineMatrix textMatrix = rotation;
    // The turn comes first and the page mapping second. The run's origin below goes through the
    // page mapping alone, since turning it again would move it away.
    textMatrix.Concat(pageToDevice);
    for (const WatermarkTextLine& line : layout.lines) {
        for (const WatermarkTextRun& run : line.runs) {
            float x = run.x;
            float y = run.y;
            pageToDevice.TransformPoint(x, y);
            // The font is never null here, because measuring drops the runs it found no font for.
            CPDF_TextPainter::DrawTextString(&device, x, y, run.font, layout.fontSize, &textMatrix,
                                             run.font->EncodeString(Wide(run.text)), layout.color, kInvisibleStroke,
                                             &stroke, &options);
        }
        if (layout.underline != 1 || line.empty) {
            continue;
        }
        const float ux = line.underlineX;
        const float uy = line.underlineY;
        CKV_PathPoints bar;
        // The lowest descent is 0 or negative, so the bar reaches upwards from its corner. It is
        // the whole block's value, which gives every line the same thickness: a descent of -4
        // makes a bar 1 high.
        bar.AddRectangle(ux, uy, ux + line.width, uy - 0.25f * layout.lowestDescent);
        // The bar turns about its corner with the text, then goes to the device.
        float turnedX = ux;
        float turnedY = uy;
        rotation.TransformPoint(turnedX, turnedY);
        CKV_AffineMatrix barMatrix = rotation;
        // Turning about the origin also carries the corner away, and this shift brings it back. At
        // 90 degrees the corner 10, 5 lands on -5, 10, and the shift of 15, -5 returns it to 10,
        // 5.
        barMatrix.Concat(CKV_AffineMatrix(1, 0, 0, 1, ux - turnedX, uy - turnedY));
        barMatrix.Concat(pageToDevice);
        device.DrawPath(&bar, &barMatrix, &stroke, layout.color, kInvisibleStroke, KV_FILL_ALTERNATE, 0, nullptr);
    }
}
