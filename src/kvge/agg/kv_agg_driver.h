// The rasterizing device driver: paths reduced to anti-aliased coverage by the AGG rasterizer and
// composited into an in-memory bitmap span by span.
#ifndef KVGE_AGG_KV_AGG_DRIVER_H
#define KVGE_AGG_KV_AGG_DRIVER_H

#include "kvge/kv_clip_region.h"
#include "kvge/kv_render_device.h"

#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>

// Clipping in doubles: the integer clipper overflows its fixed point far from the bitmap.
using KV_AggRasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

// The rasterizer's cell block limit for a bitmap of the size: room for far more cells than a
// path on it needs.
unsigned KV_RasterizerCellBlockLimit(int width, int height);

// A rasterizer for a bitmap of the size: clipped to (0, 0, width, height), with its cell block
// limit.
class KV_BitmapRasterizer : public KV_AggRasterizer {
public:
    KV_BitmapRasterizer(int width, int height) : KV_AggRasterizer(KV_RasterizerCellBlockLimit(width, height)) {
        clip_box(0, 0, width, height);
    }
};

// Box outside which geometry cannot show: curves wholly outside it are replaced by their chords
// and dashing skips what lies outside.
struct KV_CullBox {
    double left, top, right, bottom;
};

// Adds the path, mapped through the matrix when given; false (nothing usable) when a mapped
// coordinate is not finite.
bool KV_BuildAggPath(agg::path_storage& storage, const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                     const KV_CullBox& cull);

// The box of path space (the stroke's scaled space) whose geometry can reach the device box;
// false when the matrix maps everything onto a line.
bool KV_StrokeCullBox(const CKV_AffineMatrix& matrix, const CKV_StrokeStyle* style, float scale,
                      const KV_CullBox& device, KV_CullBox& box);

// Widens the path (in path space, scaled by scale) and adds the outline mapped through the
// matrix to the rasterizer; false when nothing is to be drawn. cull is the device box.
bool KV_RasterizeStroke(KV_AggRasterizer& rasterizer, const agg::path_storage& storage,
                        const CKV_AffineMatrix& matrix, const CKV_StrokeStyle* style, float scale,
                        const KV_CullBox& cull);

class CKV_AggDeviceDriver : public IKV_RenderDeviceDriver {
public:
    CKV_AggDeviceDriver(CKV_DIBitmap* bitmap, int rasterValue, int rgbByteOrder, CKV_DIBitmap* backdrop,
                        int groupKnockout);
    ~CKV_AggDeviceDriver() override;

    int QueryCaps(int capsId) const override;
    void PushState() override;
    int PopState(int keepSaved) override;
    int ClipToFilledPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, int fillMode) override;
    int ClipToStrokedPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                          const CKV_StrokeStyle* stroke) override;
    int RenderPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, const CKV_StrokeStyle* stroke,
                   uint32_t fillColor, uint32_t strokeColor, int fillMode, int alphaFlag,
                   void* iccTransform) override;
    int PutPixel(int x, int y, uint32_t color, int alphaFlag, void* iccTransform) override;
    int FillRectangle(const CKV_IntRect* rect, uint32_t color, int alphaFlag, void* iccTransform) override;
    int DrawHairline(float, float, float, float, uint32_t, int, void*) override { return 0; }
    int QueryClipBox(CKV_IntRect* rect) override;
    int ReadPixels(CKV_DIBitmap* bitmap, int left, int top, void* iccTransform) override;
    CKV_DIBitmap* BackdropBitmap() override { return m_pBackdropBitmap; }
    int PutBitmap(const CKV_DIBSource* bitmap, uint32_t color, const CKV_IntRect* srcRect, int left, int top,
                  int blendType, int alphaFlag, void* iccTransform) override;
    int StretchBitmap(const CKV_DIBSource* bitmap, uint32_t color, int destLeft, int destTop, int destWidth,
                      int destHeight, const CKV_IntRect* clipRect, uint32_t flags, int alphaFlag,
                      void* iccTransform) override;
    int BeginTransformedBitmap(const CKV_DIBSource* bitmap, int bitmapAlpha, uint32_t color,
                               const CKV_AffineMatrix* matrix, uint32_t flags, void*& handle, int alphaFlag,
                               void* iccTransform) override;
    int ResumeTransformedBitmap(void* handle, IKV_PauseCheck* pause) override;
    void AbortTransformedBitmap(void* handle) override;

    // Composites the rasterizer's coverage in one colour; 0 when the renderer refuses the colour.
    int RenderCoverage(KV_AggRasterizer& rasterizer, uint32_t color, int fullCover, int knockout, int alphaFlag,
                       void* iccTransform);
    uint8_t* DeviceBuffer() const;

private:
    // Intersects the clip with the rasterizer's coverage.
    void SetClipMask(KV_AggRasterizer& rasterizer);
    // Makes the whole-bitmap clip when there is none; false when it cannot be had.
    bool EnsureClip();
    KV_CullBox DeviceCullBox() const;

    CKV_DIBitmap* m_pBitmap;
    CKV_ClipRegion* m_pClipRgn = nullptr;
    CKV_PtrArray m_StateStack;
    int m_RasterValue;
    int m_bRgbByteOrder;
    CKV_DIBitmap* m_pBackdropBitmap;
    int m_bGroupKnockout;
};

#endif
