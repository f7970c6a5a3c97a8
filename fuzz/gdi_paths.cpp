// Paths, matrices and stroke styles from the input drawn through the device over a memory
// context with a DIB section, once with GDI alone and once with GDI+ where it is installed:
// clips, fills, strokes and dashes, rectangles, hairlines and the state stack.
#include "kvge/kv_ge_module.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvge/kv_win_device.h"
#include "kvge/kv_win_support.h"
#include "kvwin/kv_wingdi_draw.h"

#include "fuzz_reader.h"

#include <cstring>

namespace {

// Mostly modest numbers, now and then an extreme or one that is not finite.
float Number(KV_FuzzReader& in) {
    uint32_t kind = in.Next(1);
    // Eight of the 256 kinds take four bytes as the bits of a float, which is how infinities, NaN
    // and huge values get in.
    if (kind >= 0xF8) {
        uint32_t bits = in.Next(4);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    auto value = static_cast<int16_t>(in.Next(2));
    // The divisor is a power of two from 1 to 512, so kind 3 with a value of 100 gives 100 / 8 =
    // 12.5.
    return value / static_cast<float>(1 << (kind % 10));
}

// The reader comes in by value, so a second call with the same reader draws the same operations
// from the same bytes.
void Draw(KV_FuzzReader in, int bpp) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info = {};
    int width = 1 + static_cast<int>(in.Next(1) % 64);
    int height = 1 + static_cast<int>(in.Next(1) % 64);
    // The negative height makes the section top-down, with its first row at the top.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    {
        // The inner scope ends the device's life before the context it draws on is taken apart
        // below.
        CKV_WinDCDevice device(dc, 0);
        IKV_RenderDeviceDriver* driver = device.GetDeviceDriver();
        // At most six operations run. The loop ends sooner once the input is used up, and does not
        // start without a driver.
        for (int op = 0; driver && op < 6 && in.size > 0; op++) {
            CKV_AffineMatrix matrix(Number(in), Number(in), Number(in), Number(in), Number(in), Number(in));
            CKV_StrokeStyle stroke;
            stroke.m_LineWidth = Number(in);
            stroke.m_LineCap = static_cast<int>(in.Next(1) % 3);
            stroke.m_LineJoin = static_cast<int>(in.Next(1) % 3);
            stroke.m_MiterLimit = Number(in);
            int dashes = static_cast<int>(in.Next(1) % 12);
            // Dash values and the phase are read only if the array could be allocated. A count of
            // 0 leaves the line solid.
            if (dashes > 0 && stroke.AllocDashes(dashes)) {
                for (int i = 0; i < dashes; i++) {
                    stroke.m_DashArray[i] = Number(in);
                }
                stroke.m_DashPhase = Number(in);
            }
            int fillMode = static_cast<int>(in.Next(1) & 0x1F);
            uint32_t fillColor = in.Next(4);
            uint32_t strokeColor = in.Next(4);
            int count = static_cast<int>(in.Next(1) % 40);
            CKV_PathPoints path;
            // If the points cannot be allocated the remaining operations are skipped, but the
            // clean-up after the loop still runs.
            if (!path.ResetToCount(count)) {
                break;
            }
            for (int i = 0; i < count; i++) {
                float x = Number(in);
                float y = Number(in);
                // The three low bits give any mix of point flags, including orders no well-formed
                // path would have.
                path.PutPoint(i, x, y, static_cast<int>(in.Next(1) & 7));
            }
            const CKV_AffineMatrix* m = (in.Next(1) & 1) ? &matrix : nullptr;
            switch (in.Next(1) % 6) {
                // Saving the state before each clip gives a later restore something to return to,
                // so clips can pile up and be undone.
                case 0:
                    driver->PushState();
                    driver->ClipToFilledPath(&path, m, fillMode);
                    break;
                case 1:
                    driver->PushState();
                    driver->ClipToStrokedPath(&path, m, &stroke);
                    break;
                case 2:
                    // Nothing counts the saves, so a restore can arrive with none outstanding, and
                    // the driver has to cope with that.
                    driver->PopState(static_cast<int>(in.Next(1) & 1));
                    break;
                case 3: {
                    // Left and top run from -8 to 247 and right and bottom from 0 to 255, so the
                    // rectangle may be empty or inverted.
                    CKV_IntRect rect(static_cast<int>(in.Next(1)) - 8, static_cast<int>(in.Next(1)) - 8,
                                     static_cast<int>(in.Next(1)), static_cast<int>(in.Next(1)));
                    device.FillIntRect(&rect, fillColor, 0, nullptr);
                    device.DrawHairlineSegment(Number(in), Number(in), Number(in), Number(in), strokeColor, 0,
                                               nullptr);
                    break;
                }
                // Kinds 4 and 5 both land here, which makes plain path drawing twice as likely as
                // any other operation. Bit 3 of the fill mode also decides whether a stroke style
                // is passed.
                default:
                    device.DrawPath(&path, m, (fillMode & 8) ? nullptr : &stroke, fillColor, strokeColor, fillMode,
                                    0, nullptr);
                    break;
            }
        }
    }
    // GDI does not delete a bitmap that is still selected into a context, so the old one goes back
    // first. Without this step each input would leak a bitmap.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One graphics module for the run, with GDI+ loaded where it is installed; the GDI route
    // hides the table for a while.
    static bool made = (CKV_GraphicsModule::Create(), true);
    (void)made;
    CKV_GdiplusTable& table = CKV_GraphicsModule::Get()->m_pWindowsSupport->m_Gdiplus;
    KV_FuzzReader in{data, size};
    int bpp = (in.Next(1) & 1) ? 24 : 32;
    // The handle is kept aside because the table is shared by every run. It must be restored
    // before the second drawing, and for the next input.
    HMODULE gdiplus = table.m_hModule;
    table.m_hModule = nullptr;
    Draw(in, bpp);
    table.m_hModule = gdiplus;
    // Without GDI+ a second drawing would only repeat the first. With it, the same bytes go
    // through the other route.
    if (gdiplus) {
        Draw(in, bpp);
    }
    return 0;
}
