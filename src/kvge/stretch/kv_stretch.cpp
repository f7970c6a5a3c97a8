#include "kvge/kv_stretch.h"

#include "kvcrt/kv_memory.h"
#include "kvge/kv_ge_module.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Sources of more pixels than this are never stretched inside Start.
constexpr int64_t kStartInPlacePixels = 999999;
// The largest intermediate the engine allocates.
constexpr int64_t kMaxIntermediateBytes = 0x20000000;

// Rows of at least this size are allocated quietly: the caller copes with a null result.
constexpr int64_t kQuietAllocationBytes = 12000000;

uint8_t* AllocateCleared(int64_t bytes, bool quiet) {
    if (bytes <= 0 || bytes > INT_MAX - 4) {
        return nullptr;
    }
    const unsigned flags = quiet || bytes >= kQuietAllocationBytes ? KV_ALLOC_MAY_FAIL : 0;
    auto* buffer = static_cast<uint8_t*>(Mem_Allocate(static_cast<int>(bytes), flags));
    if (buffer) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
    }
    return buffer;
}

int64_t Pitch32(int64_t width, int bpp) {
    return (width * bpp + 31) / 32 * 4;
}

// A 16.16 colour sum as a byte; the sums of bicubic weights may leave 0 to 255.
uint8_t ColorByte(int sum) {
    return static_cast<uint8_t>(std::clamp(sum, 0, 0xFF0000) >> 16);
}

// A 16.16 alpha sum as a byte.
uint8_t AlphaByte(int sum) {
    return static_cast<uint8_t>(std::clamp(sum, 0, 0x10000) * 255 >> 16);
}

// The four bytes of a palette word in pixel order: B, G, R for RGB, C, M, Y, K for CMYK.
void PaletteBytes(uint32_t word, bool cmyk, int out[4]) {
    if (cmyk) {
        out[0] = static_cast<int>(word >> 24);
        out[1] = static_cast<int>((word >> 16) & 0xFF);
        out[2] = static_cast<int>((word >> 8) & 0xFF);
        out[3] = static_cast<int>(word & 0xFF);
    } else {
        out[0] = static_cast<int>(word & 0xFF);
        out[1] = static_cast<int>((word >> 8) & 0xFF);
        out[2] = static_cast<int>((word >> 16) & 0xFF);
        out[3] = 0;
    }
}

}  // namespace

int CKV_DIBSource::StretchOutputFormat() const {
    const int format = GetFormat();
    const bool palette = m_pPalette != nullptr;
    switch (format) {
        case KV_DIB_1bppRgb:
            return KV_DIB_8bppRgb;
        case KV_DIB_1bppMask:
            return KV_DIB_8bppMask;
        case KV_DIB_1bppCmyk:
            return KV_DIB_8bppCmyk;
        case KV_DIB_8bppRgb:
            return palette ? KV_DIB_Rgb : KV_DIB_8bppRgb;
        case KV_DIB_8bppRgba:
            return palette ? KV_DIB_Rgba : KV_DIB_8bppRgba;
        case KV_DIB_8bppCmyk:
            return palette ? KV_DIB_Cmyk : KV_DIB_8bppCmyk;
        case KV_DIB_8bppCmyka:
            return palette ? KV_DIB_Cmyka : KV_DIB_8bppCmyka;
        default:
            return format;
    }
}

// ---- CKV_StretchEngine ---------------------------------------------------------------------

CKV_StretchEngine::CKV_StretchEngine(IKV_ScanlineComposer* composer, int destFormat, int destWidth, int destHeight,
                                     const CKV_IntRect& clip, const CKV_DIBSource* source, int flags)
    : m_DestFormat(destFormat),
      m_DestBpp(destFormat & 0xFF),
      m_SrcBpp(source->GetBPP()),
      m_bHasAlpha(source->HasAlpha() ? 1 : 0),
      m_pComposer(composer),
      m_DestWidth(destWidth),
      m_DestHeight(destHeight),
      m_DestClip(clip),
      m_pSource(source),
      m_pSrcPalette(source->GetPalette()),
      m_SrcWidth(source->GetWidth()),
      m_SrcHeight(source->GetHeight()),
      m_SrcPitch(static_cast<int>(source->GetPitch())),
      m_InterPitch(0),
      m_ExtraMaskPitch(0),
      m_Flags(flags) {
    const int64_t clipWidth = static_cast<int64_t>(clip.right) - clip.left;
    m_pDestScanline = AllocateCleared(Pitch32(clipWidth, m_DestBpp), false);
    if (!m_pDestScanline) {
        return;
    }
    if (destFormat == KV_DIB_Rgb32) {
        std::memset(m_pDestScanline, 0xFF, static_cast<size_t>(Pitch32(clipWidth, m_DestBpp)));
    }
    m_InterPitch = static_cast<int>(Pitch32(clipWidth, m_DestBpp));
    m_ExtraMaskPitch = static_cast<int>(Pitch32(clipWidth, 8));

    if (!(flags & (KV_STRETCH_BILINEAR | KV_STRETCH_BICUBIC)) && destWidth != 0 &&
        std::abs(static_cast<int64_t>(destHeight)) <
            static_cast<int64_t>(m_SrcWidth) * m_SrcHeight * 8 / std::abs(static_cast<int64_t>(destWidth))) {
        m_Flags = KV_STRETCH_BILINEAR;
    }

    // The source pixels the clip needs, with two more on each side for the interpolation taps,
    // so that a clipped stretch shows the same pixels as the unclipped one.
    auto range = [](int srcLength, int destLength, int clipMin, int clipMax, int& lo, int& hi) {
        if (destLength == 0) {
            lo = hi = 0;
            return;
        }
        const double s = static_cast<double>(srcLength) / destLength;
        const double o = destLength <= 0 ? destLength : 0;
        const double a = s * (clipMin + o);
        const double b = s * (clipMax + o);
        lo = static_cast<int>(std::clamp(std::floor(std::min(a, b)) - 2, -1.0, srcLength + 1.0));
        hi = static_cast<int>(std::clamp(std::ceil(std::max(a, b)) + 2, -1.0, srcLength + 1.0));
    };
    range(m_SrcWidth, destWidth, clip.left, clip.right, m_SrcClip.left, m_SrcClip.right);
    range(m_SrcHeight, destHeight, clip.top, clip.bottom, m_SrcClip.top, m_SrcClip.bottom);
    m_SrcClip.Intersect(CKV_IntRect(0, 0, m_SrcWidth, m_SrcHeight));

    if (m_SrcBpp == 1) {
        m_TransMethod = 1;
    } else if (m_SrcBpp == 8) {
        m_TransMethod = m_DestBpp == 8 ? (m_bHasAlpha ? 4 : 3) : (m_bHasAlpha ? 6 : 5);
    } else {
        m_TransMethod = m_bHasAlpha ? 8 : 7;
    }
}

CKV_StretchEngine::~CKV_StretchEngine() {
    Mem_Free(m_pDestScanline, 0);
    Mem_Free(m_pDestMaskScanline, 0);
    Mem_Free(m_pInterBuf, 0);
    Mem_Free(m_pExtraAlphaBuf, 0);
}

int CKV_StretchEngine::Start() {
    if (m_DestWidth == 0 || m_DestHeight == 0 || !m_pDestScanline) {
        return 0;
    }
    const int64_t rows = static_cast<int64_t>(m_SrcClip.bottom) - m_SrcClip.top;
    if (rows <= 0 || m_SrcClip.right <= m_SrcClip.left || rows > kMaxIntermediateBytes / m_InterPitch) {
        return 0;
    }
    m_pInterBuf = AllocateCleared(rows * m_InterPitch, true);
    if (!m_pInterBuf) {
        return 0;
    }
    if (m_bHasAlpha && m_pSource->GetAlphaMask()) {
        m_pExtraAlphaBuf = AllocateCleared(rows * m_ExtraMaskPitch, true);
        m_pDestMaskScanline = AllocateCleared(m_ExtraMaskPitch, false);
        if (!m_pExtraAlphaBuf || !m_pDestMaskScanline) {
            return 0;
        }
    }
    if (!m_WeightTable.Calculate(m_DestWidth, m_DestClip.left, m_DestClip.right, m_SrcWidth, m_SrcClip.left,
                                 m_SrcClip.right, m_Flags)) {
        return 0;
    }
    m_CurRow = m_SrcClip.top;
    m_State = 1;
    return 1;
}

int CKV_StretchEngine::Continue(IKV_PauseCheck* pause) {
    while (m_State == 1) {
        if (ContinueStretchHorz(pause)) {
            return 1;
        }
        m_State = 2;
        StretchVert();
    }
    return 0;
}

bool CKV_StretchEngine::ContinueStretchHorz(IKV_PauseCheck* pause) {
    if (m_DestWidth == 0) {
        return false;
    }
    if (m_pSource->SkipToScanline(m_CurRow, pause)) {
        return true;
    }
    int untilCheck = 10;
    for (; m_CurRow < m_SrcClip.bottom; ++m_CurRow) {
        if (untilCheck == 0) {
            untilCheck = 10;
            if (pause && pause->ShouldPause()) {
                return true;
            }
        }
        --untilCheck;
        StretchHorzRow(m_CurRow);
    }
    return false;
}

void CKV_StretchEngine::StretchHorzRow(int row) {
    const uint8_t* src = m_pSource->ScanlineAt(row);
    if (!src) {
        return;
    }
    const CKV_DIBitmap* maskBitmap = m_pSource->GetAlphaMask();
    const uint8_t* mask = maskBitmap ? maskBitmap->ScanlineAt(row) : nullptr;
    const size_t interRow = static_cast<size_t>(row - m_SrcClip.top);
    uint8_t* dest = m_pInterBuf + interRow * static_cast<size_t>(m_InterPitch);
    uint8_t* destAlpha = m_pExtraAlphaBuf ? m_pExtraAlphaBuf + interRow * static_cast<size_t>(m_ExtraMaskPitch)
                                          : nullptr;
    const int destBytes = m_DestBpp / 8;
    const int srcBytes = m_SrcBpp / 8;
    const bool cmykOut = (m_DestFormat & 0x400) != 0;
    const int colorChannels = m_DestBpp == 8 ? 1 : (cmykOut ? 4 : 3);
    const bool alphaInPixel = m_DestFormat == KV_DIB_Argb;
    auto alphaAt = [&](int i) { return alphaInPixel ? src[i * 4 + 3] : (mask ? mask[i] : 255); };

    for (int x = m_DestClip.left; x < m_DestClip.right; ++x) {
        const int* entry = m_WeightTable.Entry(x);
        const int first = entry[0];
        const int last = entry[1];
        const int* w = entry + 2;
        const int col = x - m_DestClip.left;
        uint8_t* out = dest + static_cast<size_t>(col) * static_cast<size_t>(destBytes);
        int sums[4] = {0, 0, 0, 0};
        int alpha = 0;
        switch (m_TransMethod) {
            case 1:
                for (int i = first; i <= last; ++i) {
                    if (src[i / 8] & (0x80 >> (i % 8))) {
                        sums[0] += 255 * w[i - first];
                    }
                }
                break;
            case 3:
                for (int i = first; i <= last; ++i) {
                    sums[0] += w[i - first] * src[i];
                }
                break;
            case 4:
                for (int i = first; i <= last; ++i) {
                    const int m = alphaAt(i) * w[i - first] / 255;
                    sums[0] += m * src[i];
                    alpha += m;
                }
                break;
            case 5:
            case 6:
                for (int i = first; i <= last; ++i) {
                    int bytes[4];
                    PaletteBytes(m_pSrcPalette[src[i]], cmykOut, bytes);
                    const int m = m_TransMethod == 6 ? alphaAt(i) * w[i - first] / 255 : w[i - first];
                    for (int c = 0; c < colorChannels; ++c) {
                        sums[c] += m * bytes[c];
                    }
                    alpha += m;
                }
                break;
            case 7:
                for (int i = first; i <= last; ++i) {
                    const uint8_t* p = src + static_cast<size_t>(i) * srcBytes;
                    for (int c = 0; c < colorChannels; ++c) {
                        sums[c] += w[i - first] * p[c];
                    }
                }
                break;
            default:  // 8
                for (int i = first; i <= last; ++i) {
                    const uint8_t* p = src + static_cast<size_t>(i) * srcBytes;
                    const int m = alphaAt(i) * w[i - first] / 255;
                    for (int c = 0; c < colorChannels; ++c) {
                        sums[c] += m * p[c];
                    }
                    alpha += m;
                }
                break;
        }
        for (int c = 0; c < colorChannels; ++c) {
            out[c] = ColorByte(sums[c]);
        }
        if (alphaInPixel) {
            out[3] = AlphaByte(alpha);
        }
        if (destAlpha) {
            destAlpha[col] = AlphaByte(alpha);
        }
    }
}

void CKV_StretchEngine::StretchVert() {
    CKV_StretchWeights weights;
    if (!weights.Calculate(m_DestHeight, m_DestClip.top, m_DestClip.bottom, m_SrcHeight, m_SrcClip.top,
                           m_SrcClip.bottom, m_Flags)) {
        return;
    }
    const int clipWidth = m_DestClip.right - m_DestClip.left;
    const int destBytes = m_DestBpp / 8;
    const bool cmykOut = (m_DestFormat & 0x400) != 0;
    const int colorChannels = m_DestBpp == 8 ? 1 : (cmykOut ? 4 : 3);
    const bool alphaInPixel = m_DestFormat == KV_DIB_Argb;
    const bool unweight = m_TransMethod == 4 || m_TransMethod == 6 || m_TransMethod == 8;
    const size_t rowBytes = static_cast<size_t>(clipWidth) * static_cast<size_t>(destBytes);
    std::vector<int> sums(rowBytes);
    std::vector<int> alphaSums(m_pExtraAlphaBuf ? static_cast<size_t>(clipWidth) : 0);

    for (int y = m_DestClip.top; y < m_DestClip.bottom; ++y) {
        const int* entry = weights.Entry(y);
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(alphaSums.begin(), alphaSums.end(), 0);
        int weightSum = 0;
        for (int r = entry[0]; r <= entry[1]; ++r) {
            const int w = entry[2 + r - entry[0]];
            const size_t interRow = static_cast<size_t>(r - m_SrcClip.top);
            const uint8_t* inter = m_pInterBuf + interRow * static_cast<size_t>(m_InterPitch);
            for (size_t i = 0; i < rowBytes; ++i) {
                sums[i] += w * inter[i];
            }
            if (m_pExtraAlphaBuf) {
                const uint8_t* alpha = m_pExtraAlphaBuf + interRow * static_cast<size_t>(m_ExtraMaskPitch);
                for (size_t i = 0; i < alphaSums.size(); ++i) {
                    alphaSums[i] += w * alpha[i];
                }
            }
            weightSum += w;
        }
        for (int col = 0; col < clipWidth; ++col) {
            const int* sum = sums.data() + static_cast<size_t>(col) * static_cast<size_t>(destBytes);
            uint8_t* out = m_pDestScanline + static_cast<size_t>(col) * static_cast<size_t>(destBytes);
            if (!unweight) {
                for (int c = 0; c < colorChannels; ++c) {
                    out[c] = ColorByte(sum[c]);
                }
                continue;
            }
            // The horizontal pass left the colour weighted by the alpha; divide it out again.
            const int a = std::clamp(alphaInPixel ? sum[3] : (m_pExtraAlphaBuf ? alphaSums[static_cast<size_t>(col)]
                                                                                : weightSum * 255),
                                     0, 0xFF0000);
            for (int c = 0; c < colorChannels; ++c) {
                const int64_t value = std::clamp(sum[c], 0, 0xFF0000);
                out[c] = a ? static_cast<uint8_t>(std::min<int64_t>(255, value * 255 / a)) : 0;
            }
            if (alphaInPixel) {
                out[3] = static_cast<uint8_t>(a >> 16);
            } else if (m_pDestMaskScanline) {
                m_pDestMaskScanline[col] = static_cast<uint8_t>(a >> 16);
            }
        }
        m_pComposer->ComposeScanline(y - m_DestClip.top, m_pDestScanline, m_pDestMaskScanline);
    }
}

// ---- CKV_BitmapStretchJob ------------------------------------------------------------------

CKV_BitmapStretchJob::~CKV_BitmapStretchJob() {
    Mem_Free(m_pScanline, 0);
    Mem_Free(m_pMaskScanline, 0);
    delete m_pStretchEngine;
}

int CKV_BitmapStretchJob::Start(IKV_ScanlineComposer* composer, const CKV_DIBSource* source, int destWidth,
                                int destHeight, const CKV_IntRect& clip, int flags) {
    if (!composer || !source || source->GetWidth() <= 0 || source->GetHeight() <= 0) {
        return 0;
    }
    // A zero or unrepresentable size makes the scale infinite or the mirror overflow.
    if (destWidth == 0 || destHeight == 0 || destWidth == INT_MIN || destHeight == INT_MIN) {
        return 0;
    }
    m_DestFormat = source->StretchOutputFormat();
    m_DestBPP = m_DestFormat & 0xFF;
    const int64_t clipWidth = static_cast<int64_t>(clip.right) - clip.left;
    const int64_t clipHeight = static_cast<int64_t>(clip.bottom) - clip.top;
    // The delivered rows must fit a bitmap.
    if (clipWidth <= 0 || clipHeight <= 0 || clipWidth > 0x7FFFFFE0 / 32 ||
        clipHeight > 0x40000000 / Pitch32(clipWidth, m_DestBPP)) {
        return 0;
    }
    m_pComposer = composer;
    m_pSource = source;
    m_DestWidth = destWidth;
    m_DestHeight = destHeight;
    m_ClipRect = clip;
    m_Flags = flags;

    uint32_t ramp[256];
    const uint32_t* palette = nullptr;
    const uint32_t* srcPalette = source->GetPalette();
    if (source->GetBPP() == 1 && srcPalette && !source->IsAlphaMask()) {
        int from[4];
        int to[4];
        KV_SplitArgb(srcPalette[0], from[0], from[1], from[2], from[3]);
        KV_SplitArgb(srcPalette[1], to[0], to[1], to[2], to[3]);
        for (int i = 0; i < 256; ++i) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                word = word << 8 | static_cast<uint32_t>(from[b] + i * (to[b] - from[b]) / 255);
            }
            ramp[i] = word;
        }
        palette = ramp;
    }
    if (!composer->SetInfo(static_cast<int>(clipWidth), static_cast<int>(clipHeight), m_DestFormat, palette)) {
        return 0;
    }
    return (flags & KV_STRETCH_QUICK) ? StartQuick() : StartWeighted();
}

int CKV_BitmapStretchJob::StartQuick() {
    if (m_DestWidth < 0) {
        m_bFlipX = true;
        m_DestWidth = -m_DestWidth;
    }
    if (m_DestHeight < 0) {
        m_bFlipY = true;
        m_DestHeight = -m_DestHeight;
    }
    m_LineIndex = 0;
    const int64_t clipWidth = static_cast<int64_t>(m_ClipRect.right) - m_ClipRect.left;
    // Room for four bytes a pixel: a source writes its pixels by its own palette, which a mask
    // with a stray palette gives as colour.
    m_pScanline = AllocateCleared(std::max<int64_t>((m_DestBPP * clipWidth / 8 + 3) / 4 * 4, 4 * clipWidth), false);
    if (!m_pScanline) {
        return 0;
    }
    if (m_pSource->GetAlphaMask()) {
        m_pMaskScanline = AllocateCleared((clipWidth + 3) / 4 * 4, false);
        if (!m_pMaskScanline) {
            return 0;
        }
    }
    if (static_cast<int64_t>(m_pSource->GetWidth()) * m_pSource->GetHeight() > kStartInPlacePixels) {
        return 1;
    }
    ContinueQuick(nullptr);
    return 0;
}

int CKV_BitmapStretchJob::ContinueQuick(IKV_PauseCheck* pause) {
    if (!m_pScanline) {
        return 0;
    }
    const int clipHeight = m_ClipRect.bottom - m_ClipRect.top;
    const int clipWidth = m_ClipRect.right - m_ClipRect.left;
    const int64_t srcHeight = m_pSource->GetHeight();
    for (; m_LineIndex < clipHeight; ++m_LineIndex) {
        const int n = m_LineIndex;
        const int row = m_bFlipY ? clipHeight - 1 - n : n;
        const int64_t destRow = m_bFlipY ? static_cast<int64_t>(m_DestHeight) - m_ClipRect.top - row - 1
                                         : static_cast<int64_t>(m_ClipRect.top) + n;
        // A clip reaching past the destination still reads inside the source.
        const int srcRow = static_cast<int>(std::clamp<int64_t>(destRow * srcHeight / m_DestHeight, 0, srcHeight - 1));
        if (m_pSource->SkipToScanline(srcRow, pause)) {
            return 1;
        }
        m_pSource->DownSampleScanline(srcRow, m_pScanline, m_DestBPP, m_DestWidth, m_bFlipX, m_ClipRect.left,
                                      clipWidth);
        if (m_pMaskScanline) {
            m_pSource->GetAlphaMask()->DownSampleScanline(srcRow, m_pMaskScanline, 1, m_DestWidth, m_bFlipX,
                                                          m_ClipRect.left, clipWidth);
        }
        m_pComposer->ComposeScanline(row, m_pScanline, m_pMaskScanline);
    }
    return 0;
}

int CKV_BitmapStretchJob::StartWeighted() {
    m_pStretchEngine = new CKV_StretchEngine(m_pComposer, m_DestFormat, m_DestWidth, m_DestHeight, m_ClipRect,
                                             m_pSource, m_Flags);
    if (!m_pStretchEngine->Start()) {
        delete m_pStretchEngine;
        m_pStretchEngine = nullptr;
        return 0;
    }
    if (static_cast<int64_t>(m_pSource->GetWidth()) * m_pSource->GetHeight() > kStartInPlacePixels) {
        return 1;
    }
    m_pStretchEngine->Continue(nullptr);
    return 0;
}

int CKV_BitmapStretchJob::Continue(IKV_PauseCheck* pause) {
    if (m_Flags & KV_STRETCH_QUICK) {
        return ContinueQuick(pause);
    }
    return m_pStretchEngine ? m_pStretchEngine->Continue(pause) : 0;
}
