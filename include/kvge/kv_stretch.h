// Bitmap stretching: a source resampled to a new size and delivered row by row to a composer.
#ifndef KVGE_KV_STRETCH_H
#define KVGE_KV_STRETCH_H

#include "kvcrt/kv_basic.h"
#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_dib.h"

#include <array>
#include <memory>

// Stretch flags; other bits are ignored here.
constexpr int KV_STRETCH_QUICK = 0x04;
constexpr int KV_STRETCH_BILINEAR = 0x20;
constexpr int KV_STRETCH_BICUBIC = 0x80;

// Cubic convolution kernel (a = -1) sampled every 1/256 of a pixel over 0 to 2, scaled by 256.
extern const std::array<int, 513> KV_BicubicTable;

// For each destination pixel of a range, the run of source pixels that contribute and their
// weights in 16.16 fixed point.
class CKV_StretchWeights {
public:
    CKV_StretchWeights() = default;
    ~CKV_StretchWeights();
    CKV_StretchWeights(const CKV_StretchWeights&) = delete;
    CKV_StretchWeights& operator=(const CKV_StretchWeights&) = delete;

    // Rebuilds the table for destination pixels destMin to destMax - 1 of a destination
    // destLength long (negative mirrors), with taps limited to source pixels srcMin to
    // srcMax - 1. False, with the table null, when it cannot be built.
    bool Calculate(int destLength, int destMin, int destMax, int srcLength, int srcMin, int srcMax, int flags);

    // The entry of a destination pixel of the range: first source pixel, last source pixel,
    // then one weight per source pixel of the run.
    const int* Entry(int destPixel) const {
        return reinterpret_cast<const int*>(m_pWeightTables + static_cast<size_t>(destPixel - m_DestMin) * m_ItemSize);
    }

    int m_DestMin = 0;
    int m_ItemSize = 0;
    uint8_t* m_pWeightTables = nullptr;

private:
    void Free();
};

struct KV_StretchPlan;

// The two-pass weighted resampler: a horizontal pass into an intermediate of source rows and a
// vertical pass that delivers the destination rows. When the destination rows need source rows in
// order, the intermediate is a ring of the rows still needed and each destination row goes out
// as soon as its last source row is in; a mirrored height keeps every row and goes out at the end.
class CKV_StretchEngine {
public:
    CKV_StretchEngine(IKV_ScanlineComposer* composer, int destFormat, int destWidth, int destHeight,
                      const CKV_IntRect& clip, const CKV_DIBSource* source, int flags);
    ~CKV_StretchEngine();
    CKV_StretchEngine(const CKV_StretchEngine&) = delete;
    CKV_StretchEngine& operator=(const CKV_StretchEngine&) = delete;

    int Start();
    // 1 when it stopped for the pause check and must be called again, 0 when done.
    int Continue(IKV_PauseCheck* pause);

    int m_DestFormat;
    int m_DestBpp;
    int m_SrcBpp;
    int m_bHasAlpha;
    IKV_ScanlineComposer* m_pComposer;
    int m_DestWidth;
    int m_DestHeight;
    CKV_IntRect m_DestClip;
    uint8_t* m_pDestScanline = nullptr;
    uint8_t* m_pDestMaskScanline = nullptr;
    CKV_IntRect m_SrcClip;
    const CKV_DIBSource* m_pSource;
    const uint32_t* m_pSrcPalette;
    int m_SrcWidth;
    int m_SrcHeight;
    int m_SrcPitch;
    int m_InterPitch;
    int m_ExtraMaskPitch;
    uint8_t* m_pInterBuf = nullptr;
    uint8_t* m_pExtraAlphaBuf = nullptr;
    int m_Flags;
    CKV_StretchWeights m_WeightTable;
    int m_CurRow = 0;
    int m_State = 0;
    int m_TransMethod = 0;

private:
    bool ContinueStretchHorz(IKV_PauseCheck* pause);
    void StretchHorzRow(int row);
    void StretchVert();
    void StretchVertRow(int destRow);
    // The intermediate rows, and their alpha, of a source row.
    uint8_t* InterRow(int srcRow) const;
    uint8_t* InterAlphaRow(int srcRow) const;

    std::unique_ptr<KV_StretchPlan> m_pPlan;
};

// Client-facing, resumable stretch of a source into a composer.
class CKV_BitmapStretchJob {
public:
    CKV_BitmapStretchJob() = default;
    ~CKV_BitmapStretchJob();
    CKV_BitmapStretchJob(const CKV_BitmapStretchJob&) = delete;
    CKV_BitmapStretchJob& operator=(const CKV_BitmapStretchJob&) = delete;

    // 1 when work remains (call Continue), 0 when finished or refused.
    int Start(IKV_ScanlineComposer* composer, const CKV_DIBSource* source, int destWidth, int destHeight,
              const CKV_IntRect& clip, int flags);
    // 1 when it stopped for the pause check and must be called again, 0 when finished.
    int Continue(IKV_PauseCheck* pause);

    IKV_ScanlineComposer* m_pComposer = nullptr;
    const CKV_DIBSource* m_pSource = nullptr;
    CKV_StretchEngine* m_pStretchEngine = nullptr;
    int m_Flags = 0;
    bool m_bFlipX = false;
    bool m_bFlipY = false;
    int m_DestWidth = 0;
    int m_DestHeight = 0;
    CKV_IntRect m_ClipRect;
    int m_LineIndex = 0;
    int m_DestBPP = 0;
    uint8_t* m_pScanline = nullptr;
    uint8_t* m_pMaskScanline = nullptr;
    int m_DestFormat = 0;

private:
    int StartQuick();
    int ContinueQuick(IKV_PauseCheck* pause);
    int StartWeighted();
};

#endif
