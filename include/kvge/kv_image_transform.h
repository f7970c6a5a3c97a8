// Drawing a bitmap through an affine matrix: the resampling transformer and the image draw job.
#ifndef KVGE_KV_IMAGE_TRANSFORM_H
#define KVGE_KV_IMAGE_TRANSFORM_H

#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_stretch.h"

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

private:
    void Sample(const CKV_DIBitmap& stretched, CKV_DIBitmap& result) const;
};

#endif
