// Transposition, resized copies and the format of transformed copies.
#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_stretch.h"
#include "kvplatform/kv_wintypes.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Writes the transposed pixels of `rect` (result coordinates) of `from` into `to`.
void TransposePixels(const CKV_DIBitmap& from, CKV_DIBitmap& to, const CKV_IntRect& rect, bool flipX, bool flipY) {
    // Signed 64-bit arithmetic lets the pitch be negated and multiplied by a row number without a
    // 32-bit overflow.
    const int64_t pitch = from.m_Pitch;
    // Stepping along a result row walks down (or up) one source column.
    const int64_t rowStep = flipX ? -pitch : pitch;
    // With flipX, a height of 10 and rect.left of 2, reading starts at source row 7 and goes on to
    // 6, 5 and so on.
    const int firstRow = flipX ? from.m_Height - 1 - rect.left : rect.left;
    const int bytes = from.m_bpp / 8;
    const int width = rect.right - rect.left;
    for (int y = rect.top; y < rect.bottom; ++y) {
        // The column follows y in full result coordinates, while dest counts from rect.top because
        // `to` holds only the clipped part.
        const int column = flipY ? from.m_Width - 1 - y : y;
        uint8_t* dest = to.m_pBuffer + static_cast<int64_t>(y - rect.top) * to.m_Pitch;
        const uint8_t* src = from.m_pBuffer + firstRow * pitch;
        if (from.m_bpp == 1) {
            // All bits start at 1, padding included, so the loop only clears those whose source
            // bit is 0. Source column 10, for example, is read from byte 1 with mask 0x20.
            std::memset(dest, 0xFF, to.m_Pitch);
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (column % 8));
            src += column / 8;
            for (int x = 0; x < width; ++x, src += rowStep) {
                if (!(*src & bit)) {
                    dest[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
                }
            }
            continue;
        }
        src += static_cast<int64_t>(column) * bytes;
        switch (bytes) {
            case 1:
                for (int x = 0; x < width; ++x, src += rowStep) {
                    dest[x] = *src;
                }
                break;
            case 3:
                for (int x = 0; x < width; ++x, src += rowStep, dest += 3) {
                    dest[0] = src[0];
                    dest[1] = src[1];
                    dest[2] = src[2];
                }
                break;
            default:
                for (int x = 0; x < width; ++x, src += rowStep, dest += 4) {
                    std::memcpy(dest, src, 4);
                }
                break;
        }
    }
}

}  // namespace

// The clip is in result coordinates, where width and height have traded places. Returns null
// without a buffer, when clipping leaves nothing or when Create fails; otherwise the caller owns
// the bitmap.
CKV_DIBitmap* CKV_DIBitmap::TransposeCopy(bool flipX, bool flipY, const CKV_IntRect* clip) const {
    if (!m_pBuffer) {
        return nullptr;
    }
    CKV_IntRect rect(0, 0, m_Height, m_Width);
    if (clip) {
        rect.Intersect(*clip);
    }
    if (rect.right <= rect.left || rect.bottom <= rect.top) {
        return nullptr;
    }
    auto result = std::make_unique<CKV_DIBitmap>();
    if (!result->Create(rect.right - rect.left, rect.bottom - rect.top, GetFormat())) {
        return nullptr;
    }
    result->SetPalette(m_pPalette, GetPaletteSize());
    TransposePixels(*this, *result, rect, flipX, flipY);
    // The same rect and flips keep the mask aligned with the colour pixels.
    if (m_pAlphaMask && result->m_pAlphaMask) {
        TransposePixels(*m_pAlphaMask, *result->m_pAlphaMask, rect, flipX, flipY);
    }
    return result.release();
}

// Maps a rect in transposed coordinates back to the source, with the same flips as
// TransposePixels; width and height are those of the transposed space. With width 100 and flipX
// alone, left 10, top 20, right 30, bottom 50 gives 20, 90, 50, 70, so top and bottom still need
// swapping.
CKV_IntRect KV_RotateRect(const CKV_IntRect& rect, int width, int height, bool flipX, bool flipY) {
    CKV_IntRect rotated(flipY ? height - rect.top : rect.top, flipX ? width - rect.left : rect.left,
                        flipY ? height - rect.bottom : rect.bottom, flipX ? width - rect.right : rect.right);
    rotated.Normalize();
    return rotated;
}

CKV_DIBitmap* CKV_DIBitmap::ScaledCopy(int destWidth, int destHeight, int flags, const CKV_IntRect* clip) const {
    // INT_MIN has no positive counterpart in an int, so std::abs could not handle it.
    if (!m_pBuffer || destWidth == INT_MIN || destHeight == INT_MIN) {
        return nullptr;
    }
    KV_RECT box{0, 0, std::abs(destWidth), std::abs(destHeight)};
    if (clip && !KV_IntersectRect(&box, box, KV_RECT{clip->left, clip->top, clip->right, clip->bottom})) {
        return nullptr;
    }
    if (box.right <= box.left || box.bottom <= box.top) {
        return nullptr;
    }
    const CKV_IntRect region(box.left, box.top, box.right, box.bottom);
    // Signed sizes are compared, so -100 against a width of 100 still goes to the stretch job,
    // which gets the sign while box holds magnitudes.
    if (destWidth == m_Width && destHeight == m_Height) {
        return CopyRegion(&region);
    }
    CKV_BitmapStorer storer;
    CKV_BitmapStretchJob job;
    if (job.Start(&storer, this, destWidth, destHeight, region, flags)) {
        job.Continue(nullptr);
    }
    return storer.Detach();
}

// The mask and CMYK tests must come first, because the switch looks only at GetFormat and turns
// whatever it does not list into KV_DIB_Rgba.
int CKV_DIBSource::TransformOutputFormat() const {
    if (IsAlphaMask()) {
        return KV_DIB_8bppMask;
    }
    if (IsCmykImage()) {
        return KV_DIB_Cmyka;
    }
    switch (GetFormat()) {
        case KV_DIB_1bppRgb:
        case KV_DIB_8bppRgb:
        case KV_DIB_Rgb:
        case KV_DIB_Rgb32:
        case KV_DIB_Argb:
            return KV_DIB_Argb;
        default:
            return KV_DIB_Rgba;
    }
}
