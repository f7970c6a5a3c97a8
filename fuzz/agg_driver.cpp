// The rasterizing driver on paths, matrices, stroke styles, fill modes and bitmap formats from
// the input, drawn into small bitmaps: clips, fills, strokes and dashes, and the state stack.
#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"

#include <cstdint>
#include <cstring>

namespace {

// Turns the input into one bitmap device and up to six drawing operations on its driver, then
// draws a fixed rectangle through the device itself. Reader supplies the parameters from a single
// position, so each value read shifts the meaning of the bytes after it. Every operation first
// decodes a matrix, stroke, colours and path, and then picks the call that uses them. Clips and
// pops change driver state that later operations inherit, so the order of operations matters.
const int kFormats[] = {KV_DIB_1bppRgb, KV_DIB_1bppMask, KV_DIB_8bppRgb, KV_DIB_8bppMask, KV_DIB_8bppRgba,
                        KV_DIB_Rgb,     KV_DIB_Rgba,     KV_DIB_Rgb32,   KV_DIB_Argb,     KV_DIB_Cmyk,
                        KV_DIB_Cmyka,   KV_DIB_8bppCmyk};

// Reads the input front to back; past its end every value is 0.
struct Reader {
    const uint8_t* data;
    size_t size;
    // Using up a byte lowers size, which is also what the operation loop tests to see whether
    // input is left.
    uint8_t Byte() {
        if (size == 0) {
            return 0;
        }
        size--;
        return *data++;
    }
    uint32_t Word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++) {
            // The first byte ends up highest: 12 34 56 78 in hex gives 0x12345678.
            value = value << 8 | Byte();
        }
        return value;
    }
    // Mostly modest numbers, now and then an extreme or one that is not finite.
    float Number() {
        uint8_t kind = Byte();
        if (kind >= 0xF8) {
            float f;
            uint32_t bits = Word();
            std::memcpy(&f, &bits, 4);
            return f;
        }
        int16_t value = static_cast<int16_t>(Byte() | Byte() << 8);
        // The divisor is a power of two from 1 to 2048. A kind of 13 gives 13 % 12 = 1, so a value
        // of 5 becomes 5 / 2 = 2.5.
        return value / static_cast<float>(1 << (kind % 12));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    int format = kFormats[in.Byte() % (sizeof(kFormats) / sizeof(kFormats[0]))];
    int width = 1 + in.Byte() % 48;
    int height = 1 + in.Byte() % 48;
    int rgbOrder = in.Byte() & 1;
    CKV_DIBitmap bitmap;
    CKV_DIBitmap backdrop;
    if (!bitmap.Create(width, height, format) || !backdrop.Create(width, height, format)) {
        return 0;
    }
    // Whole rows are filled, as pitch times height, so drawing starts from known pixels. The two
    // patterns differ, which keeps bitmap and backdrop distinguishable.
    std::memset(bitmap.GetBuffer(), 0x5A, static_cast<size_t>(bitmap.GetPitch()) * height);
    std::memset(backdrop.GetBuffer(), 0xA5, static_cast<size_t>(backdrop.GetPitch()) * height);
    int knockout = in.Byte() & 1;
    // Declared after both bitmaps and so destroyed before them, while the memory it was attached
    // to still exists.
    CKV_BitmapDevice device;
    if (!device.Attach(&bitmap, 0, rgbOrder, knockout ? &backdrop : nullptr, knockout)) {
        return 0;
    }
    IKV_RenderDeviceDriver* driver = device.GetDeviceDriver();

    for (int op = 0; op < 6 && in.size > 0; op++) {
        CKV_AffineMatrix matrix(in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number());
        CKV_StrokeStyle stroke;
        stroke.m_LineWidth = in.Number();
        stroke.m_LineCap = in.Byte() % 3;
        stroke.m_LineJoin = in.Byte() % 3;
        stroke.m_MiterLimit = in.Number();
        int dashes = in.Byte() % 48;
        // The phase is read only when dashes were allocated, so a solid line uses no input for it.
        if (dashes > 0 && stroke.AllocDashes(dashes)) {
            for (int i = 0; i < dashes; i++) {
                stroke.m_DashArray[i] = in.Number();
            }
            stroke.m_DashPhase = in.Number();
        }
        int fillMode = in.Byte() & 0x1F;
        // Either 0 or bit 8 set with two free bytes around it: a word of 0x12345678 keeps 0x340078
        // and becomes 0x340178.
        int alphaFlag = (in.Byte() & 1) ? static_cast<int>(0x100 | (in.Word() & 0xFF00FF)) : 0;
        uint32_t fillColor = in.Word();
        uint32_t strokeColor = in.Word();
        int count = in.Byte();
        CKV_PathPoints path;
        if (!path.ResetToCount(count)) {
            return 0;
        }
        for (int i = 0; i < count; i++) {
            float x = in.Number();
            float y = in.Number();
            path.PutPoint(i, x, y, in.Byte() & 7);
        }
        const CKV_AffineMatrix* m = (in.Byte() & 1) ? &matrix : nullptr;
        switch (in.Byte() % 6) {
            case 0:
                // The state is saved before clipping, so that a later pop can undo this clip.
                driver->PushState();
                driver->ClipToFilledPath(&path, m, fillMode);
                break;
            case 1:
                driver->PushState();
                driver->ClipToStrokedPath(&path, m, &stroke);
                break;
            case 2:
                // Pushes are not counted here, so a pop may come with no push before it.
                driver->PopState(in.Byte() & 1);
                break;
            case 3: {
                // The first two values run from -8 to 247 and the last two from 0 to 255,
                // independently, so rectangles may be reversed, empty or far outside a bitmap of
                // at most 48 x 48.
                CKV_IntRect rect(static_cast<int>(in.Byte()) - 8, static_cast<int>(in.Byte()) - 8, in.Byte(),
                                 in.Byte());
                driver->FillRectangle(&rect, fillColor, alphaFlag, nullptr);
                driver->PutPixel(in.Byte() % 64, in.Byte() % 64, strokeColor, alphaFlag, nullptr);
                break;
            }
            // Takes two of the six choices. Bit 3 of the fill mode doubles as the switch that
            // leaves the stroke style out.
            default:
                driver->RenderPath(&path, m, (fillMode & 8) ? nullptr : &stroke, fillColor, strokeColor, fillMode,
                                   alphaFlag, nullptr);
                break;
        }
    }
    // Through the drawing device too: the fill-and-stroke group and the zero-area shortcut.
    CKV_PathPoints rect;
    // Small bitmaps give degenerate shapes: a width of 2 puts both sides at x = 1, and a width of
    // 1 puts the right side at 0, left of the left one.
    if (rect.AddRectangle(1, 1, static_cast<float>(width) - 1, static_cast<float>(height) - 1)) {
        CKV_StrokeStyle pen;
        device.DrawPath(&rect, nullptr, &pen, 0xFF102030, 0x80405060, KV_FILL_WINDING | KV_FILL_STROKE_GROUP, 0,
                        nullptr);
    }
    return 0;
}
