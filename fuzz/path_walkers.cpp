// Paths as damaged content streams and glyph outlines leave them: any points with any flags,
// walked by the path queries and drawn through a device whose driver declines the shortcuts.
#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Declines what has a fallback, so that the fallbacks run; reads back any bitmap.
class DecliningDriver : public IKV_RenderDeviceDriver {
public:
    // Reports a surface of 64 by 64 pixels; capabilities other than the three named here read as
    // 0.
    int QueryCaps(int id) const override {
        return id == KV_CAPS_PIXEL_WIDTH || id == KV_CAPS_PIXEL_HEIGHT ? 64 : id == KV_CAPS_RENDER_CAPS ? 0x001 : 0;
    }
    void PushState() override {}
    int PopState(int) override { return 1; }
    int ClipToFilledPath(const CKV_PathPoints*, const CKV_AffineMatrix*, int) override { return 1; }
    int RenderPath(const CKV_PathPoints* path, const CKV_AffineMatrix*, const CKV_StrokeStyle*, uint32_t, uint32_t,
                   int, int, void*) override {
        // Only a path without points is declined; any other counts as drawn.
        return path->GetPointCount() > 0;
    }
    int QueryClipBox(CKV_IntRect*) override { return 0; }
    int ReadPixels(CKV_DIBitmap*, int, int, void*) override { return 1; }
    int PutBitmap(const CKV_DIBSource*, uint32_t, const CKV_IntRect*, int, int, int, int, void*) override { return 1; }
    int StretchBitmap(const CKV_DIBSource*, uint32_t, int, int, int, int, const CKV_IntRect*, uint32_t, int,
                      void*) override {
        return 1;
    }
    int BeginTransformedBitmap(const CKV_DIBSource*, int, uint32_t, const CKV_AffineMatrix*, uint32_t, void*&, int,
                               void*) override {
        // Declines and leaves the handle argument untouched.
        return 0;
    }
};

// Low byte first, and the cast restores the sign: 00 80 gives -32768, FF FF gives -1.
int16_t Read16(const uint8_t* data) {
    return static_cast<int16_t>(data[0] | (data[1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    // Header: width, matrix scale, fill mode, alpha flag selector; then five bytes a point.
    const float width = data[0] / 8.0f;
    // Ranges from -8 to 7.9375. Zero is possible and collapses the path to a single point.
    const float scale = (static_cast<int8_t>(data[1])) / 16.0f;
    const int fillMode = data[2] & 0x1F;
    // An odd byte sets 0x0100 and keeps its upper seven bits, so 0x81 gives 0x180; an even byte
    // gives 0.
    const int alphaFlag = (data[3] & 1) ? 0x0100 | (data[3] & 0xFE) : 0;
    data += 4;
    size -= 4;
    // At most 2000 points; a tail shorter than five bytes is ignored.
    const int count = static_cast<int>(size / 5 > 2000 ? 2000 : size / 5);

    CKV_PathPoints path;
    // Sets the number of points first, because the loop below stores them by index.
    if (!path.ResetToCount(count)) {
        return 0;
    }
    for (int i = 0; i < count; i++) {
        const uint8_t* p = data + 5 * i;
        // Quarter units give coordinates from -8192 to 8191.75. The flag is any value from 0 to 7,
        // so a path may start without a move or break off inside a curve.
        path.PutPoint(i, Read16(p) / 4.0f, Read16(p + 2) / 4.0f, p[4] & 7);
    }

    // The y axis is flipped against x, which is why the rectangle check below matters: the box
    // must come out ordered even when the matrix mirrors the path.
    const CKV_AffineMatrix matrix(scale, 0, 0, -scale, 10, 20);
    path.Bounds();
    path.StrokeBounds(width, 10);
    path.IsRectangle();
    CKV_RealRect box;
    // The box is examined only when the path was reported to be a rectangle; bottom must not
    // exceed top.
    if (path.GetRectangle(&matrix, &box) && (box.left > box.right || box.bottom > box.top)) {
        std::abort();
    }
    CKV_PathPoints parts;
    bool thin = false;
    if (path.FindZeroAreaParts(parts, &matrix, thin) != (parts.GetPointCount() > 0) ||
        parts.GetPointCount() % 2 != 0) {
        std::abort();
    }
    // The parts are separate two-point segments: a move at each even index, a line at each odd
    // one.
    for (int i = 0; i < parts.GetPointCount(); i++) {
        if (parts.Point(i).m_Flag != (i % 2 ? KV_PATH_LINETO : KV_PATH_MOVETO)) {
            std::abort();
        }
    }

    CKV_DrawingDevice device;
    device.AttachDriver(new DecliningDriver);
    CKV_StrokeStyle stroke;
    stroke.m_LineWidth = width;
    // Bit 0x10 of the fill mode also decides whether a stroke style is passed.
    device.DrawPath(&path, &matrix, (fillMode & 0x10) ? &stroke : nullptr, 0x80FF0000, 0x40000000, fillMode,
                    alphaFlag, nullptr);
    // The same path again without matrix or stroke and with a fixed fill mode, whatever the header
    // bytes chose.
    device.DrawPath(&path, nullptr, nullptr, 0xFF00FF00, 0, KV_FILL_WINDING, 0, nullptr);

    CKV_PathPoints doubled(path);
    // Appends to a copy, so the source is not the path that grows.
    doubled.AppendPath(path, &matrix);
    return 0;
}
