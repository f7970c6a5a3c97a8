// Compositing a rectangle of a bitmap, or of a mask painted in one colour, onto a bitmap.
#include "kv_clip_mask.h"
#include "kv_format_bits.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"

using kv_format_bits::HasAlphaMaskRow;

uint8_t* KV_AlphaRowAt(const CKV_DIBSource& bitmap, int64_t x, int64_t y) {
    const CKV_DIBitmap* mask = HasAlphaMaskRow(bitmap.GetFormat()) ? bitmap.GetAlphaMask() : nullptr;
    // The mask is indexed with the bitmap's own coordinates, so one smaller than the bitmap could
    // be read past its end and is ignored. A larger one is accepted. x and y are not checked here.
    const bool covers = mask && mask->GetBuffer() && mask->GetBPP() == 8 && mask->GetWidth() >= bitmap.GetWidth() &&
                        mask->GetHeight() >= bitmap.GetHeight();
    return covers ? mask->GetBuffer() + y * mask->GetPitch() + x : nullptr;
}

namespace {

// A rectangle of a source onto a bitmap, cut to both, to the clip box and to its mask.
struct SourceRect {
    // left and top are destination coordinates, srcLeft and srcTop the source pixel that lands
    // there. Cut moves both pairs together, so the pairing holds afterwards.
    int left, top, width, height, srcLeft, srcTop;

    // False when nothing is left.
    bool Cut(const CKV_DIBitmap& dest, const CKV_DIBSource& source, const CKV_ClipRegion* clip,
             const KV_ClipMaskView& view) {
        dest.ClipCopyRects(left, top, width, height, source.GetWidth(), source.GetHeight(), srcLeft, srcTop, clip);
        if (width <= 0 || height <= 0) {
            return false;
        }
        // The area can be smaller than the clip box when the mask does not fill it, and each point
        // left must have a coverage byte for At. The 64-bit sums keep left + width from
        // overflowing.
        const KV_Span cut = KV_Span{left, top, int64_t(left) + width, int64_t(top) + height}.Cut(view.Area());
        if (cut.IsEmpty()) {
            return false;
        }
        // The source origin moves by as much as the destination edge, so this must come before
        // left and top are overwritten. If left goes from 10 to 14, a srcLeft of 3 becomes 7.
        srcLeft += static_cast<int>(cut.left - left);
        srcTop += static_cast<int>(cut.top - top);
        left = static_cast<int>(cut.left);
        top = static_cast<int>(cut.top);
        width = static_cast<int>(cut.right - cut.left);
        height = static_cast<int>(cut.bottom - cut.top);
        return true;
    }

    // row(destination row at left, source row, clip row, source alpha row at srcLeft, destination
    // alpha row at left) for each row of the rectangle.
    template <class Row>
    void EachRow(CKV_DIBitmap& dest, const CKV_DIBSource& source, const KV_ClipMaskView& view, Row row) const {
        // Whole bytes only: a depth below 8 would give 0, which is why both callers refuse such
        // destinations first.
        const int64_t destBytes = dest.GetBPP() / 8;
        for (int64_t i = 0; i < height; ++i) {
            const int64_t y = top + i, sy = srcTop + i;
            uint8_t* destRow = dest.GetBuffer() + y * dest.GetPitch() + left * destBytes;
            // Left at the start of the row, unlike destRow, because a source pixel below 8 bits
            // may begin inside a byte. The callback applies srcLeft in the way its depth needs.
            const uint8_t* srcRow = source.GetBuffer() + sy * source.GetPitch();
            row(destRow, srcRow, view.At(left, y), KV_AlphaRowAt(source, srcLeft, sy), KV_AlphaRowAt(dest, left, y));
        }
    }
};

}  // namespace

// Returns 1 when the rectangle was drawn or nothing of it was left to draw, and 0 when the formats
// or buffers cannot be handled. Alpha masks are refused as sources because they carry no colour;
// BlendMask takes them.
int CKV_DIBitmap::BlendBitmap(int left, int top, int width, int height, const CKV_DIBSource* source, int srcLeft,
                              int srcTop, int blendType, const CKV_ClipRegion* clip, int rgbByteOrder,
                              CCodec_IccTransform* transform) {
    if (!m_pBuffer || !source || !source->GetBuffer() || source->IsAlphaMask() || m_bpp < 8) {
        return 0;
    }
    // The view borrows the region's mask, so the region must stay alive and unchanged until the
    // last row is done.
    const KV_ClipMaskView view(clip);
    SourceRect rect{left, top, width, height, srcLeft, srcTop};
    if (!rect.Cut(*this, *source, clip, view)) {
        return 1;
    }
    CKV_ScanlineCompositor compositor;
    // One setup serves all rows. The clip flag is set only for a usable mask; a rectangle region
    // has already had its full effect in Cut.
    if (!compositor.Setup(GetFormat(), source->GetFormat(), source->GetPalette(), 0, blendType,
                          view.Mask() != nullptr, rgbByteOrder, 0, transform)) {
        return 0;
    }
    const int srcBpp = source->GetBPP();
    const bool cmyk = source->IsCmykImage();
    rect.EachRow(*this, *source, view,
                 [&](uint8_t* dest, const uint8_t* src, const uint8_t* clipRow, const uint8_t* srcAlpha,
                     uint8_t* destAlpha) {
                     if (srcBpp >= 16) {
                         // Pixels of whole bytes: the pointer itself is moved to the first source
                         // pixel.
                         src += static_cast<int64_t>(rect.srcLeft) * (srcBpp / 8);
                         (compositor.*(cmyk ? &CKV_ScanlineCompositor::CompositeCmykScanline
                                            : &CKV_ScanlineCompositor::CompositeRgbScanline))(
                             dest, src, rect.width, clipRow, srcAlpha, destAlpha);
                     } else if (srcBpp == 8) {
                         // One index per byte, so the pointer moves and the pixel offset passed is
                         // 0.
                         compositor.CompositePaletteScanline(dest, src + rect.srcLeft, 0, rect.width, clipRow,
                                                             srcAlpha, destAlpha);
                     } else {
                         // Several pixels share a byte, so the offset is passed in pixels. At 1
                         // bit, pixel 10 sits inside byte 1, where no byte pointer can point.
                         compositor.CompositePaletteScanline(dest, src, rect.srcLeft, rect.width, clipRow, srcAlpha,
                                                             destAlpha);
                     }
                 });
    return 1;
}

// The mask supplies coverage and color the paint, so there is no palette to hand over and the
// source alpha row is ignored. Return values follow BlendBitmap.
int CKV_DIBitmap::BlendMask(int left, int top, int width, int height, const CKV_DIBSource* mask, uint32_t color,
                            int srcLeft, int srcTop, int blendType, const CKV_ClipRegion* clip, int rgbByteOrder,
                            int alphaFlag, CCodec_IccTransform* transform) {
    if (!m_pBuffer || !mask || !mask->GetBuffer() || !mask->IsAlphaMask() || m_bpp < 8 ||
        (mask->GetBPP() != 1 && mask->GetBPP() != 8)) {
        return 0;
    }
    const KV_ClipMaskView view(clip);
    SourceRect rect{left, top, width, height, srcLeft, srcTop};
    // A fully transparent colour changes nothing, which counts as success.
    if (!rect.Cut(*this, *mask, clip, view) || KV_ColorAlpha(color, alphaFlag) == 0) {
        return 1;
    }
    CKV_ScanlineCompositor compositor;
    if (!compositor.Setup(GetFormat(), mask->GetFormat(), nullptr, color, blendType, view.Mask() != nullptr,
                          rgbByteOrder, alphaFlag, transform)) {
        return 0;
    }
    const bool bits = mask->GetBPP() == 1;
    rect.EachRow(*this, *mask, view,
                 [&](uint8_t* dest, const uint8_t* src, const uint8_t* clipRow, const uint8_t*, uint8_t* destAlpha) {
                     if (bits) {
                         // Bit masks take srcLeft as a pixel offset, byte masks as a pointer
                         // offset, for the same reason as in BlendBitmap.
                         compositor.CompositeBitMaskScanline(dest, src, rect.srcLeft, rect.width, clipRow, destAlpha);
                     } else {
                         compositor.CompositeByteMaskScanline(dest, src + rect.srcLeft, rect.width, clipRow,
                                                              destAlpha);
                     }
                 });
    return 1;
}
