/*
 * Composes incoming bitmap rows into a rectangle of a destination bitmap, cut to the clip and
 * scaled by an overall alpha. Setup stores the target and works out the visible area, SetInfo
 * prepares the pixel compositor and the work buffers for the source format, and ComposeScanline
 * then takes the rows; SetInfo must have returned 1 before that. In vertical mode an incoming row
 * becomes a destination column, which is gathered into a buffer, composed as a row and written
 * back. Both directions end in ComposeRow.
 */
#include "kvge/kv_bitmap_composer.h"

#include "kv_clip_mask.h"
#include "kvcrt/kv_memory.h"

#include <cstring>

namespace {

uint8_t* NewBuffer(int64_t bytes) {
    // The allocator takes an int, so larger requests yield null, which SetInfo reports as failure.
    return bytes > 0x7FFFFFFF ? nullptr : static_cast<uint8_t*>(Mem_Allocate(static_cast<int>(bytes), 0));
}

void FreeBuffer(uint8_t*& buffer) {
    Mem_Free(buffer, 0);
    // Nulling the pointer keeps a later SetInfo or the destructor from freeing the same block
    // twice.
    buffer = nullptr;
}

}  // namespace

CKV_BitmapComposer::~CKV_BitmapComposer() {
    FreeBuffer(m_pScanlineV);
    FreeBuffer(m_pClipScanV);
    FreeBuffer(m_pAddClipScan);
    FreeBuffer(m_pScanlineAlphaV);
}

void CKV_BitmapComposer::Setup(CKV_DIBitmap* dest, const CKV_ClipRegion* clip, int bitmapAlpha, uint32_t maskColor,
                               const CKV_IntRect& destRect, bool vertical, bool flipX, bool flipY, int rgbByteOrder,
                               int alphaFlag, CCodec_IccTransform* transform) {
    m_pBitmap = dest;
    m_pClipRgn = clip;
    m_BitmapAlpha = bitmapAlpha;
    m_MaskColor = maskColor;
    m_bVertical = vertical;
    m_bFlipX = flipX;
    m_bFlipY = flipY;
    m_bRgbByteOrder = rgbByteOrder;
    m_AlphaFlag = alphaFlag;
    m_pIccTransform = transform;
    m_DestLeft = destRect.left;
    m_DestTop = destRect.top;
    const KV_Span rect{destRect.left, destRect.top, destRect.right, destRect.bottom};
    // An inverted rectangle counts as width 0 rather than negative; the height follows the same
    // rule.
    m_DestWidth = static_cast<int>(std::clamp<int64_t>(rect.right - rect.left, 0, INT32_MAX));
    m_DestHeight = static_cast<int>(std::clamp<int64_t>(rect.bottom - rect.top, 0, INT32_MAX));
    const KV_ClipMaskView view(clip);
    m_pClipMask = view.Mask();
    KV_Span visible = rect.Cut(view.Area());
    // A null destination is accepted here and makes SetInfo return 0.
    if (dest) {
        visible = visible.Cut({0, 0, dest->GetWidth(), dest->GetHeight()});
    }
    m_Visible = CKV_IntRect(static_cast<int>(visible.left), static_cast<int>(visible.top),
                            static_cast<int>(visible.right), static_cast<int>(visible.bottom));
}

// Returns 0 if there is no destination buffer, the format pair is refused or an allocation fails.
// It narrows m_Visible and never widens it, so a source with longer rows needs a new Setup first.
int CKV_BitmapComposer::SetInfo(int width, int /*height*/, int format, const uint32_t* palette) {
    m_SrcFormat = format;
    if (!m_pBitmap || !m_pBitmap->GetBuffer() ||
        !m_Compositor.Setup(m_pBitmap->GetFormat(), format, palette, m_MaskColor, 0,
                            m_pClipMask != nullptr || m_BitmapAlpha < 255, m_bRgbByteOrder, m_AlphaFlag,
                            m_pIccTransform)) {
        return 0;
    }
    // Incoming rows shorter than the rectangle draw only as far as they reach.
    KV_Span visible{m_Visible.left, m_Visible.top, m_Visible.right, m_Visible.bottom};
    const int64_t reach = std::max(width, 0);
    if (!m_bVertical) {
        visible = visible.Cut({m_DestLeft, m_DestTop, m_DestLeft + reach, m_DestTop + int64_t(m_DestHeight)});
    } else if (!m_bFlipY) {
        // In vertical mode a row runs down the rectangle, so the source width limits the height
        // that can be drawn.
        visible = visible.Cut({m_DestLeft, m_DestTop, m_DestLeft + int64_t(m_DestWidth), m_DestTop + reach});
    } else {
        const int64_t bottom = int64_t(m_DestTop) + m_DestHeight;
        // Flipped columns start at the bottom, so a short row fills the lower part: height 100
        // from top 0 with width 60 leaves rows 40 to 99.
        visible = visible.Cut({m_DestLeft, bottom - reach, m_DestLeft + int64_t(m_DestWidth), bottom});
    }
    m_Visible = CKV_IntRect(static_cast<int>(visible.left), static_cast<int>(visible.top),
                            static_cast<int>(visible.right), static_cast<int>(visible.bottom));
    const int64_t columnLength = visible.bottom - visible.top;
    FreeBuffer(m_pScanlineV);
    FreeBuffer(m_pClipScanV);
    FreeBuffer(m_pAddClipScan);
    FreeBuffer(m_pScanlineAlphaV);
    if (m_bVertical) {
        // Packed formats give 0 bytes per pixel, so at least 1 is used for sizing.
        const int64_t bytes = std::max(m_pBitmap->GetBPP() / 8, 1);
        m_pScanlineV = NewBuffer(bytes * columnLength + 4);
        m_pClipScanV = NewBuffer(columnLength + 4);
        m_pScanlineAlphaV = NewBuffer(columnLength + 4);
        if (!m_pScanlineV || !m_pClipScanV || !m_pScanlineAlphaV) {
            return 0;
        }
    }
    if (m_BitmapAlpha < 255) {
        // Holds one byte for each composed pixel, so its length follows the column in vertical
        // mode and the visible width otherwise.
        m_pAddClipScan = NewBuffer((m_bVertical ? columnLength : visible.right - visible.left) + 4);
        if (!m_pAddClipScan) {
            return 0;
        }
    }
    return 1;
}

void CKV_BitmapComposer::ComposeScanline(int row, const uint8_t* scanline, const uint8_t* extraAlpha) {
    if (!scanline || !m_pBitmap || m_Visible.right <= m_Visible.left || m_Visible.bottom <= m_Visible.top) {
        return;
    }
    if (m_bVertical) {
        ComposeVertical(row, scanline, extraAlpha);
    } else {
        ComposeHorizontal(row, scanline, extraAlpha);
    }
}

void CKV_BitmapComposer::ComposeHorizontal(int row, const uint8_t* scanline, const uint8_t* extraAlpha) {
    // Added in 64 bits so that a large top plus row cannot overflow before the range test.
    const int64_t y = int64_t(m_DestTop) + row;
    if (row < 0 || y < m_Visible.top || y >= m_Visible.bottom) {
        return;
    }
    const int64_t x = m_Visible.left;
    // Source pixels left of the visible area: a rectangle starting at -5 with the visible area
    // starting at 0 skips 5.
    const int skip = static_cast<int>(x - m_DestLeft);
    const KV_ClipMaskView view(m_pClipRgn);
    uint8_t* dest = m_pBitmap->GetBuffer() + y * m_pBitmap->GetPitch() + x * (m_pBitmap->GetBPP() / 8);
    ComposeRow(dest, scanline, skip, m_Visible.right - m_Visible.left, m_pClipMask ? view.At(x, y) : nullptr,
               extraAlpha, KV_AlphaRowAt(*m_pBitmap, x, y));
}

void CKV_BitmapComposer::ComposeVertical(int row, const uint8_t* scanline, const uint8_t* extraAlpha) {
    if (row < 0 || row >= m_DestWidth) {
        return;
    }
    // Row 0 lands in the rightmost column when flipped: left 0 and width 10 give column 9.
    const int64_t x = m_bFlipX ? int64_t(m_DestLeft) + (m_DestWidth - 1 - row) : int64_t(m_DestLeft) + row;
    if (x < m_Visible.left || x >= m_Visible.right) {
        return;
    }
    // Entry k of the column is destination row y(k); the incoming row starts skip pixels before.
    const int length = m_Visible.bottom - m_Visible.top;
    const int64_t first = m_bFlipY ? m_Visible.bottom - 1 : m_Visible.top;
    const int64_t dir = m_bFlipY ? -1 : 1;
    // Counts the pixels hidden at the end where the row begins. Flipped, with top 0, height 100
    // and a visible bottom of 80, the first 20 are skipped.
    const int skip = static_cast<int>(m_bFlipY ? int64_t(m_DestTop) + m_DestHeight - m_Visible.bottom
                                               : m_Visible.top - int64_t(m_DestTop));
    const int bytes = m_pBitmap->GetBPP() / 8;
    const int64_t pitch = m_pBitmap->GetPitch();
    uint8_t* pixels = m_pBitmap->GetBuffer() + first * pitch + x * bytes;
    uint8_t* alpha = KV_AlphaRowAt(*m_pBitmap, x, first);
    const int64_t alphaPitch = alpha ? m_pBitmap->GetAlphaMask()->GetPitch() : 0;
    const KV_ClipMaskView view(m_pClipRgn);
    const uint8_t* clip = m_pClipMask ? view.At(x, first) : nullptr;
    const int64_t clipPitch = clip ? m_pClipMask->GetPitch() : 0;
    // The compositor works on adjacent pixels, while a column's pixels lie a pitch apart, so
    // colour, alpha and clip are first collected side by side.
    for (int64_t k = 0; k < length; ++k) {
        std::memcpy(m_pScanlineV + k * bytes, pixels + dir * k * pitch, static_cast<size_t>(bytes));
        if (alpha) {
            m_pScanlineAlphaV[k] = alpha[dir * k * alphaPitch];
        }
        if (clip) {
            m_pClipScanV[k] = clip[dir * k * clipPitch];
        }
    }
    ComposeRow(m_pScanlineV, scanline, skip, length, clip ? m_pClipScanV : nullptr, extraAlpha,
               alpha ? m_pScanlineAlphaV : nullptr);
    // Writes back with the same start and direction as the gathering loop; a mismatch would mirror
    // or shift the column. The clip is only read, so it is not returned.
    for (int64_t k = 0; k < length; ++k) {
        std::memcpy(pixels + dir * k * pitch, m_pScanlineV + k * bytes, static_cast<size_t>(bytes));
        if (alpha) {
            alpha[dir * k * alphaPitch] = m_pScanlineAlphaV[k];
        }
    }
}

// dest, clip and destAlpha already start at the first visible pixel, while src and srcAlpha start
// at the beginning of the incoming row and still need skip applied.
void CKV_BitmapComposer::ComposeRow(uint8_t* dest, const uint8_t* src, int skip, int length, const uint8_t* clip,
                                    const uint8_t* srcAlpha, uint8_t* destAlpha) {
    if (m_BitmapAlpha < 255) {
        for (int i = 0; i < length; ++i) {
            // Folds the overall alpha into the clip row: clip 128 with alpha 128 gives 64. Without
            // a clip the row is filled with the alpha itself.
            m_pAddClipScan[i] = static_cast<uint8_t>(clip ? clip[i] * m_BitmapAlpha / 255 : m_BitmapAlpha);
        }
        clip = m_pAddClipScan;
    }
    if (srcAlpha) {
        srcAlpha += skip;
    }
    const int bpp = m_SrcFormat & 0xFF;
    // Mask formats are matched by exact value before the tests on bit depth, so those tests deal
    // only with the other formats.
    if (m_SrcFormat == KV_DIB_8bppMask) {
        m_Compositor.CompositeByteMaskScanline(dest, src + skip, length, clip, destAlpha);
    } else if (m_SrcFormat == KV_DIB_1bppMask) {
        // Skip is passed on for 1-bit rows because it can fall inside a byte, which a moved
        // pointer cannot express.
        m_Compositor.CompositeBitMaskScanline(dest, src, skip, length, clip, destAlpha);
    } else if (bpp == 8) {
        m_Compositor.CompositePaletteScanline(dest, src + skip, 0, length, clip, srcAlpha, destAlpha);
    } else if (bpp == 1) {
        m_Compositor.CompositePaletteScanline(dest, src, skip, length, clip, srcAlpha, destAlpha);
    } else if (m_SrcFormat & KV_DIB_FLAG_CMYK << 8) {
        m_Compositor.CompositeCmykScanline(dest, src + int64_t(skip) * (bpp / 8), length, clip, srcAlpha, destAlpha);
    } else {
        m_Compositor.CompositeRgbScanline(dest, src + int64_t(skip) * (bpp / 8), length, clip, srcAlpha, destAlpha);
    }
}
