#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_page.h"
#include "kvpdfapi/pdf_text_painter.h"
#include "kvpreview/kv_mem_preview.h"
#include "kvpreview/kv_text_layout.h"

namespace {

constexpr uint32_t kInvisibleStroke = 0x00FFFFFF;

CKV_WString Wide(const std::u16string& text)
{
    return CKV_WString(text.data(), static_cast<int>(text.size()));
}

}  // namespace

BITMAPINFO KV_TopDownInfo32(int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

namespace {

// A drawing device over the memory context's bitmap: its pixels are read into a bitmap of the
// engine, drawn there and put back when the device goes.
class CMemoryDCDevice {
public:
    CMemoryDCDevice(HDC dc, int width, int height) : m_hDC(dc), m_Info(KV_TopDownInfo32(width, height))
    {
        HBITMAP bitmap = static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP));
        m_bReady = bitmap && m_Bitmap.Create(width, height, KV_DIB_Rgb32) &&
                   GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), m_Bitmap.GetBuffer(), &m_Info,
                             DIB_RGB_COLORS) == height &&
                   m_Device.Attach(&m_Bitmap, 0, 0, nullptr, 0);
    }
    ~CMemoryDCDevice()
    {
        if (m_bReady) {
            SetDIBitsToDevice(m_hDC, 0, 0, static_cast<DWORD>(m_Bitmap.GetWidth()), static_cast<DWORD>(m_Bitmap.GetHeight()),
                              0, 0, 0, static_cast<UINT>(m_Bitmap.GetHeight()), m_Bitmap.GetBuffer(), &m_Info,
                              DIB_RGB_COLORS);
        }
    }
    CKV_DrawingDevice* Device() { return m_bReady ? &m_Device : nullptr; }

private:
    HDC m_hDC;
    BITMAPINFO m_Info;
    CKV_DIBitmap m_Bitmap;
    CKV_BitmapDevice m_Device;
    bool m_bReady = false;
};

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
    CMemoryDCDevice memory(memoryDC, rect.right - rect.left, rect.bottom - rect.top);
    CKV_DrawingDevice* device = memory.Device();
    if (!device) {
        return;
    }
    const CKV_StrokeStyle stroke;
    const CPDF_RenderOptions options;
    CWatermarkTextAttri layouts(document, page.GetPageBBox(), markup, nullptr, nullptr, nullptr);
    if (all != 0) {
        for (int i = 0; i < layouts.GetCount(); ++i) {
            DrawWatermark(*device, pageToDevice, stroke, options, *layouts.GetLayout(i));
        }
    } else if (const WatermarkTextLayout* layout = layouts.GetLayout(markup.GetCurrent())) {
        DrawWatermark(*device, pageToDevice, stroke, options, *layout);
    }
}

void CWatermarkDraw::DrawWatermark(CKV_DrawingDevice& device, const CKV_AffineMatrix& pageToDevice,
                                   const CKV_StrokeStyle& stroke, const CPDF_RenderOptions& options,
                                   const WatermarkTextLayout& layout)
{
    const CKV_AffineMatrix rotation = CWatermarkTextAttri::RotationMatrix(layout.rotation);
    CKV_AffineMatrix textMatrix = rotation;
    textMatrix.Concat(pageToDevice);
    for (const WatermarkTextLine& line : layout.lines) {
        for (const WatermarkTextRun& run : line.runs) {
            float x = run.x;
            float y = run.y;
            pageToDevice.TransformPoint(x, y);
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
        bar.AddRectangle(ux, uy, ux + line.width, uy - 0.25f * layout.lowestDescent);
        // The bar turns about its corner with the text, then goes to the device.
        float turnedX = ux;
        float turnedY = uy;
        rotation.TransformPoint(turnedX, turnedY);
        CKV_AffineMatrix barMatrix = rotation;
        barMatrix.Concat(CKV_AffineMatrix(1, 0, 0, 1, ux - turnedX, uy - turnedY));
        barMatrix.Concat(pageToDevice);
        device.DrawPath(&bar, &barMatrix, &stroke, layout.color, kInvisibleStroke, KV_FILL_ALTERNATE, 0, nullptr);
    }
}
