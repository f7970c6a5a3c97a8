// Drawing a bitmap through an affine matrix: the resampling transformer and the image draw job.
#ifndef KVGE_KV_IMAGE_TRANSFORM_H
#define KVGE_KV_IMAGE_TRANSFORM_H

#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_bitmap_composer.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_stretch.h"

#include <functional>

class CKV_ClipRegion;
struct CCodec_IccTransform;

// True for an image matrix whose entries are finite and small enough that every size and
// position derived from it fits the integer arithmetic of the drawing code.
bool KV_IsDrawableImageMatrix(const CKV_AffineMatrix& matrix);

// Resamples a source through an image matrix (the unit square of the image to device pixels):
// the source is first stretched to its natural size under the matrix, then sampled through the
// inverse matrix into a new bitmap of the device box it covers, in 24.8 fixed point.
class CKV_ImageTransformer {
public:
    CKV_ImageTransformer() = default;
    ~CKV_ImageTransformer() = default;
    CKV_ImageTransformer(const CKV_ImageTransformer&) = delete;
    CKV_ImageTransformer& operator=(const CKV_ImageTransformer&) = delete;

    // 1 when Continue must be called, 0 when nothing of the image lies in the clip box (or the
    // matrix is refused). The source and the matrix must outlive the transformer.
    int Start(const CKV_DIBSource* source, const CKV_AffineMatrix* matrix, int flags, const CKV_IntRect& clipBox);
    // 1 while work remains (the stretch paused); 0 when done: the storer then holds the result,
    // placed at (m_ResultLeft, m_ResultTop) on the device.
    int Continue(IKV_PauseCheck* pause);

    const CKV_AffineMatrix* m_pMatrix = nullptr;
    // The part of the stretched image the result needs.
    CKV_IntRect m_StretchClip;
    int m_ResultLeft = 0;
    int m_ResultTop = 0;
    int m_ResultWidth = 0;
    int m_ResultHeight = 0;
    // Device space to stretched-image space.
    CKV_AffineMatrix m_dest2stretch;
    CKV_BitmapStretchJob m_Stretcher;
    CKV_BitmapStorer m_Storer;
    int m_Flags = 0;
    int m_Status = 0;
    // The format of the result (that of the source's transformed copies).
    int m_ResultFormat = 0;
    // A source at its own size, sampled without a stretch; else null.
    const CKV_DIBSource* m_pUnstretched = nullptr;

    // Takes band(bitmap, first result row, rows) for each run of result rows as it is sampled.
    // The bitmap has the result's width and format; its first `rows` rows are the run.
    using BandSink = std::function<void(CKV_DIBitmap& band, int firstRow, int rows)>;
    // As Continue, but the result is handed to `sink` in runs of rows instead of being kept
    // (the storer then holds nothing), so that each run is used while it is in cache. Nothing
    // is handed over when the bitmap for the runs cannot be made.
    int ContinueInBands(IKV_PauseCheck* pause, const BandSink& sink);

private:
    // Samples the result once the stretch is done: kept whole in the storer, or run by run
    // through the sink.
    void Finish(const BandSink* sink);
};

// Draws a bitmap through an image matrix onto a device bitmap, by the cheapest route: a stretch
// composited row by row for axis-aligned matrices, the same with the composer turning rows into
// columns for quarter turns, or the transformer for any other matrix. Resumable.
class CKV_ImageDrawJob {
public:
    CKV_ImageDrawJob() = default;
    ~CKV_ImageDrawJob();
    CKV_ImageDrawJob(const CKV_ImageDrawJob&) = delete;
    CKV_ImageDrawJob& operator=(const CKV_ImageDrawJob&) = delete;

    // 1 when Continue must be called, 0 when done or nothing is visible (also for a matrix
    // KV_IsDrawableImageMatrix refuses). The destination, clip region and source must outlive
    // the job. Mask sources are painted with the colour (and its alpha flag); the bitmap alpha
    // scales every pixel.
    int Start(CKV_DIBitmap* dest, const CKV_ClipRegion* clip, const CKV_DIBSource* source, int bitmapAlpha,
              uint32_t color, const CKV_AffineMatrix& matrix, int flags, int rgbByteOrder, int alphaFlag,
              CCodec_IccTransform* iccTransform);
    // 1 while work remains (it stopped for the pause check), 0 when finished.
    int Continue(IKV_PauseCheck* pause);

    CKV_DIBitmap* m_pDevice = nullptr;
    const CKV_ClipRegion* m_pClip = nullptr;
    int m_BitmapAlpha = 255;
    uint32_t m_MaskColor = 0;
    CKV_AffineMatrix m_Matrix;
    CKV_ImageTransformer* m_pTransformer = nullptr;
    CKV_BitmapStretchJob m_Stretcher;
    CKV_BitmapComposer m_Composer;
    // 0 nothing to do, 1 stretching into the composer, 2 transforming.
    int m_Status = 0;
    CKV_IntRect m_ClipBox;
    int m_Flags = 0;
    int m_AlphaFlag = 0;
    CCodec_IccTransform* m_pIccTransform = nullptr;
    int m_RgbByteOrder = 0;
};

#endif
