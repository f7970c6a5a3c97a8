// The rasterizing device driver: paths reduced to anti-aliased coverage by the AGG rasterizer and
// composited into an in-memory bitmap span by span.
#ifndef KVGE_AGG_KV_AGG_DRIVER_H
#define KVGE_AGG_KV_AGG_DRIVER_H

#include "kvge/kv_clip_region.h"
#include "kvge/kv_render_device.h"

#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>

#include <memory>
#include <optional>

// Clipping in doubles: the integer clipper overflows its fixed point far from the bitmap.
using KV_AggRasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

// The rasterizer's cell block limit for a bitmap of the size: room for far more cells than a
// path on it needs.
unsigned KV_RasterizerCellBlockLimit(int width, int height);

// A rasterizer for a bitmap of the size: clipped to (0, 0, width, height), with its cell block
// limit.
class KV_BitmapRasterizer : public KV_AggRasterizer {
public:
    KV_BitmapRasterizer(int width, int height)
        : KV_AggRasterizer(KV_RasterizerCellBlockLimit(width, height)), m_Width(width), m_Height(height) {
        clip_box(0, 0, width, height);
    }
    bool IsFor(int width, int height) const { return width == m_Width && height == m_Height; }

private:
    int m_Width, m_Height;
};

// What a fill of lines makes in the rasterizer: at most `bound` cells, in the rows from `top`
// over `rows`, from edges forming `chains` runs up or down; `ordered` when they are best added
// in an order of their own.
struct KV_FillCells {
    double bound = 0;
    double top = 0;
    double rows = 1;
    double chains = 0;
    bool ordered = false;
};
// Counts the cells the figures of the storage (lines only) can make in (0, 0, width, height).
KV_FillCells KV_CountFillCells(const agg::path_storage& storage, int width, int height);
// Whether a rasterizer kept between calls may take the fill.
bool KV_FitsKeptRasterizer(const KV_FillCells& cells);
// Adds the figures of the storage (lines only) to the rasterizer, each closed, as add_path does:
// the same cells, made in an order cheaper to sort when the rows are long.
void KV_AddFill(KV_AggRasterizer& rasterizer, agg::path_storage& storage, const KV_FillCells& cells);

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
    // A rasterizer holding the fill of the storage (lines only) in the rule: the driver's own,
    // kept between calls so that its cell store is allocated once, or for a fill that may need
    // more cells than that one keeps, `spare`.
    KV_AggRasterizer& RasterizeFill(agg::path_storage& storage, int fillRule,
                                    std::optional<KV_BitmapRasterizer>& spare);
    // Intersects the clip with the rasterizer's coverage.
    void SetClipMask(KV_AggRasterizer& rasterizer);
    // Makes the whole-bitmap clip when there is none; false when it cannot be had.
    bool EnsureClip();
    KV_CullBox DeviceCullBox() const;

    CKV_DIBitmap* m_pBitmap;
    std::unique_ptr<KV_BitmapRasterizer> m_pRasterizer;
    CKV_ClipRegion* m_pClipRgn = nullptr;
    CKV_PtrArray m_StateStack;
    int m_RasterValue;
    int m_bRgbByteOrder;
    CKV_DIBitmap* m_pBackdropBitmap;
    int m_bGroupKnockout;
};

#endif
