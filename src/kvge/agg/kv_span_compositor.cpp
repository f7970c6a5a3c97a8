/*
 * Paints one solid colour through coverage bytes into bitmaps of several pixel formats, and also
 * sets, fills and copies pixels in R, G, B byte order. Init converts the colour to the device's
 * layout, stores the clip box and picks a span routine; BeginRow points the renderer at one row;
 * RenderSpan blends a run of coverage into it. They must be called in that order, because
 * RenderSpan depends on the fields the other two leave in the object. With a backdrop set, spans
 * take a separate path that blends the colour with the backdrop's pixels first.
 */
#include "kvge/kv_span_compositor.h"

#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_icc.h"
#include "kvge/kv_clip_region.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_dib_convert.h"
#include "kvge/kv_ge_module.h"

#include <algorithm>
#include <cstring>

namespace {

// The colour word's bytes C, M, Y, K in memory order.
uint32_t SwapBytes(uint32_t word) {
    return __builtin_bswap32(word);
}

// Red and blue of a colour word exchanged.
uint32_t SwapRedBlue(uint32_t word) {
    // Alpha and green stay in place: 0xFF112233 becomes 0xFF332211. A second call restores the
    // word.
    return (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
}

// One pixel through the transform: four bytes in, four bytes out (as many as it writes).
uint32_t TranslatePixel(ICodec_IccModule* icc, CCodec_IccTransform* transform, uint32_t word) {
    uint8_t in[4];
    // Zeroed because a transform with fewer than four output channels leaves the remaining bytes
    // unwritten, and all four are copied into the result.
    uint8_t out[4] = {0, 0, 0, 0};
    std::memcpy(in, &word, 4);
    icc->TranslateScanline(transform, out, in, 1);
    uint32_t result;
    std::memcpy(&result, out, 4);
    return result;
}

// The weights add up to 100, so white stays 255 and black stays 0; pure red gives 255 * 30 / 100 =
// 76.
int Gray(int r, int g, int b) {
    return (r * 30 + g * 59 + b * 11) / 100;
}

// Cyan is taken from the top byte and black from the lowest. The codec writes bytes, so locals
// receive them before they widen to the int references.
void CmykWordToRgb(uint32_t cmyk, int& r, int& g, int& b) {
    uint8_t rr, gg, bb;
    Codec_CmykToRgb(static_cast<uint8_t>(cmyk >> 24), static_cast<uint8_t>(cmyk >> 16), static_cast<uint8_t>(cmyk >> 8),
                    static_cast<uint8_t>(cmyk), rr, gg, bb);
    r = rr;
    g = gg;
    b = bb;
}

// Source over destination without destination alpha.
inline uint8_t Plain(int d, int component, int channel) {
    return static_cast<uint8_t>((d * component + channel * (255 - d)) / 255);
}

// Source over a destination with alpha e: the new alpha, and the weight r of the source.
inline int MergeAlpha(int e, int d, int& r) {
    int merged = e + d - d * e / 255;
    r = merged ? d * 255 / merged : 0;
    return merged;
}

}  // namespace

// Returns 0 in one case: a CMYK device given a colour that is not CMYK, with no transform to
// convert it. The bitmaps and the clip are kept as plain pointers, so they must outlive the
// rendering.
int CKV_ScanlineRenderer::Init(CKV_DIBitmap* device, CKV_DIBitmap* backdrop, const CKV_ClipRegion* clip,
                               uint32_t color, int fullCover, int rgbByteOrder, int alphaFlag, void* iccTransform) {
    m_pDevice = device;
    m_pClipRgn = clip;
    m_bFullCover = fullCover;
    m_bRgbByteOrder = rgbByteOrder;
    m_pBackdrop = backdrop;
    // Cleared first so that a renderer set up again with a rectangular clip does not keep the mask
    // of the previous one.
    m_pClipMask = nullptr;
    if (clip) {
        const CKV_IntRect& box = clip->GetBox();
        m_ClipLeft = box.left;
        m_ClipTop = box.top;
        m_ClipRight = box.right;
        m_ClipBottom = box.bottom;
        if (clip->GetType() == CKV_ClipRegion::MaskF) {
            m_pClipMask = clip->GetMask().GetObject();
        }
    } else {
        m_ClipLeft = 0;
        m_ClipTop = 0;
        m_ClipRight = device->GetWidth();
        m_ClipBottom = device->GetHeight();
    }
    const bool colorType = KV_IsCmykColor(alphaFlag);
    m_Alpha = KV_ColorAlpha(color, alphaFlag);
    auto* transform = static_cast<CCodec_IccTransform*>(iccTransform);
    ICodec_IccModule* icc = KV_IccModuleFor(&transform);
    // The colour as the transform reads it: C, M, Y, K bytes for a CMYK word.
    uint32_t source = colorType ? SwapBytes(color) : color;

    // The 8-bit case is settled before the CMYK and RGB cases and needs one level, kept in
    // m_Color4.
    if (device->GetBPP() == 8) {
        m_Compositor = &CKV_ScanlineRenderer::CompositeSpanGray;
        if (device->IsAlphaMask()) {
            // A mask stores coverage rather than colour, so full strength is blended in: a source
            // alpha of 128 over 0 leaves 128.
            m_Color4 = 255;
        } else if (icc) {
            m_Color4 = static_cast<int>(TranslatePixel(icc, transform, source) & 0xFF);
        } else {
            int r, g, b;
            if (colorType) {
                CmykWordToRgb(color, r, g, b);
            } else {
                r = (color >> 16) & 0xFF;
                g = (color >> 8) & 0xFF;
                b = color & 0xFF;
            }
            m_Color4 = Gray(r, g, b);
        }
        m_ColorWord = static_cast<uint32_t>(m_Color4);
        return 1;
    }
    if (device->IsCmykImage()) {
        m_Compositor = &CKV_ScanlineRenderer::CompositeSpanCmyk;
        if (!colorType && !icc) {
            return 0;
        }
        // Both branches yield the four ink bytes in the order they lie in a pixel, so the span
        // routine can copy the whole word.
        m_ColorWord = icc ? TranslatePixel(icc, transform, source) : source;
        m_Color1 = ColorByte(0);
        m_Color2 = ColorByte(1);
        m_Color3 = ColorByte(2);
        m_Color4 = ColorByte(3);
        return 1;
    }
    m_Compositor = device->GetFormat() == KV_DIB_Argb ? &CKV_ScanlineRenderer::CompositeSpanArgb
                                                      : &CKV_ScanlineRenderer::CompositeSpanRgb;
    if (icc) {
        uint32_t bgr = TranslatePixel(icc, transform, source);
        m_Color1 = (bgr >> 16) & 0xFF;
        m_Color2 = (bgr >> 8) & 0xFF;
        m_Color3 = bgr & 0xFF;
        // The alpha byte of the transform's output is replaced by the colour's own alpha, since
        // this word is copied whole into 4-byte pixels.
        m_ColorWord = (bgr & 0x00FFFFFFu) | (static_cast<uint32_t>(m_Alpha) << 24);
    } else if (colorType) {
        CmykWordToRgb(color, m_Color1, m_Color2, m_Color3);
        m_ColorWord = static_cast<uint32_t>(m_Alpha) << 24 | static_cast<uint32_t>(m_Color1) << 16 |
                      static_cast<uint32_t>(m_Color2) << 8 | static_cast<uint32_t>(m_Color3);
    } else {
        int alpha;
        KV_SplitArgb(color, alpha, m_Color1, m_Color2, m_Color3);
        m_ColorWord = color;
    }
    if (rgbByteOrder) {
        // Only the word is swapped; m_Color1 to m_Color3 keep their order. The span routines for
        // RGB pixels write from the word, which is what puts red first in memory.
        m_ColorWord = SwapRedBlue(m_ColorWord);
    }
    // Overrides the routine chosen above. It comes last because the 1-bit routine compares the
    // finished colour word with the palette.
    if (device->GetBPP() == 1) {
        m_Compositor = &CKV_ScanlineRenderer::CompositeSpan1bpp;
    }
    return 1;
}

// On false the row pointers still belong to the earlier row, so the caller must skip RenderSpan.
// The test uses the clip box alone, so the box has to lie within the bitmap's rows.
bool CKV_ScanlineRenderer::BeginRow(int y) {
    if (y < m_ClipTop || y >= m_ClipBottom) {
        return false;
    }
    m_RowY = y;
    m_pRow = m_pDevice->GetBuffer() + static_cast<size_t>(y) * m_pDevice->GetPitch();
    CKV_DIBitmap* alphaMask = m_pDevice->GetAlphaMask();
    m_pAlphaRow = alphaMask && alphaMask->GetBuffer()
                      ? alphaMask->GetBuffer() + static_cast<size_t>(y) * alphaMask->GetPitch()
                      : nullptr;
    m_pBackdropRow = m_pBackdrop ? m_pBackdrop->GetBuffer() + static_cast<size_t>(y) * m_pBackdrop->GetPitch()
                                 : nullptr;
    // Mask rows count from the top of the clip box: with m_ClipTop = 10, row 12 uses mask row 2.
    m_pMaskRow = m_pClipMask ? m_pClipMask->GetBuffer() + static_cast<size_t>(y - m_ClipTop) * m_pClipMask->GetPitch()
                             : nullptr;
    // Becomes 0 for 1-bit bitmaps, which RenderSpan and the backdrop routine use as the sign of
    // packed pixels.
    m_BytesPerPixel = m_pDevice->GetBPP() / 8;
    m_bDestHasAlpha = m_pDevice->HasAlpha() || m_pDevice->IsAlphaMask();
    return true;
}

// covers[0] belongs to column x, and length counts the entries. The span may stick out of the clip
// box on either side, as the routines trim it themselves.
void CKV_ScanlineRenderer::RenderSpan(int x, int length, const uint8_t* covers) {
    size_t offset = m_BytesPerPixel ? static_cast<size_t>(x) * m_BytesPerPixel : static_cast<size_t>(x / 8);
    uint8_t* dest = m_pRow + offset;
    // The mask row starts at the clip box's left edge; columns left of it are never read.
    const uint8_t* mask = m_pMaskRow ? m_pMaskRow + (x - m_ClipLeft) : nullptr;
    // The backdrop must share the device's pixel format and column origin, because the same byte
    // offset is applied to both rows. The separate alpha row is not passed on this path.
    if (m_pBackdropRow) {
        CompositeSpanBackdrop(dest, m_pBackdropRow + offset, m_BytesPerPixel, m_bDestHasAlpha, x, length, covers,
                              m_ClipLeft, m_ClipRight, mask);
        return;
    }
    uint8_t* extraAlpha = m_pAlphaRow && m_BytesPerPixel ? m_pAlphaRow + x : nullptr;
    (this->*m_Compositor)(dest, m_BytesPerPixel, x, length, covers, m_ClipLeft, m_ClipRight, mask, extraAlpha);
}

// Product of coverage, mask value and colour alpha, scaled back to 0 to 255. With cover = 128,
// mask = 255 and m_Alpha = 128 the result is 64. It reaches 255 only when every factor used is
// 255, and the largest product, 255 * 255 * 255, fits an int. fullCover leaves the coverage out.
inline int CKV_ScanlineRenderer::SourceAlpha(int cover, const uint8_t* clipMask, int col, bool fullCover) const {
    if (fullCover) {
        return clipMask ? clipMask[col] * m_Alpha / 255 : m_Alpha;
    }
    return clipMask ? clipMask[col] * cover * m_Alpha / 255 / 255 : cover * m_Alpha / 255;
}

namespace {

// The columns of a span inside [clipLeft, clipRight).
inline void SpanColumns(int x, int length, int clipLeft, int clipRight, int& first, int& end) {
    first = x < clipLeft ? clipLeft - x : 0;
    end = x + length >= clipRight ? clipRight - x : length;
}

}  // namespace

// One bit cannot hold a mixture, so any source alpha above 0 writes the pixel in full and 0 leaves
// it alone.
void CKV_ScanlineRenderer::CompositeSpan1bpp(uint8_t* dest, int, int x, int length, const uint8_t* covers,
                                             int clipLeft, int clipRight, const uint8_t* clipMask, uint8_t*) {
    int target;
    const uint32_t* palette = m_pDevice->GetPalette();
    if (palette) {
        // The whole word has to equal palette entry 1, alpha byte included; any other colour
        // clears bits.
        target = palette[1] == m_ColorWord ? 1 : 0;
    } else {
        target = (m_ColorWord & 0xFF) == 0xFF ? 1 : 0;
    }
    int first, end;
    SpanColumns(x, length, clipLeft, clipRight, first, end);
    int base = x / 8;
    for (int col = first; col < end; col++) {
        if (SourceAlpha(covers[col], clipMask, col, false) == 0) {
            continue;
        }
        int pixel = x + col;
        // The leftmost pixel of a byte is its highest bit: pixel 10 has remainder 2, so the bit is
        // 1 << 5.
        uint8_t bit = static_cast<uint8_t>(1 << (7 - pixel % 8));
        // dest already points at the byte holding x, so its index is subtracted. With x = 10 and
        // col = 7, pixel 17 lies in byte 2 of the row, which is dest[1].
        uint8_t& byte = dest[pixel / 8 - base];
        byte = target ? (byte | bit) : (byte & ~bit);
    }
}

void CKV_ScanlineRenderer::CompositeSpanGray(uint8_t* dest, int, int x, int length, const uint8_t* covers,
                                             int clipLeft, int clipRight, const uint8_t* clipMask,
                                             uint8_t* extraAlpha) {
    int first, end;
    SpanColumns(x, length, clipLeft, clipRight, first, end);
    // The full-cover flag counts only when there is a separate alpha row; otherwise coverage still
    // scales the source.
    bool full = extraAlpha && m_bFullCover;
    uint8_t gray = static_cast<uint8_t>(m_Color4);
    for (int col = first; col < end; col++) {
        int d = SourceAlpha(covers[col], clipMask, col, full);
        if (d == 0) {
            continue;
        }
        if (d == 255) {
            dest[col] = gray;
            if (extraAlpha) {
                // A source alpha of 255 implies m_Alpha is 255, so this marks the pixel opaque.
                extraAlpha[col] = static_cast<uint8_t>(m_Alpha);
            }
        } else if (extraAlpha) {
            int r;
            extraAlpha[col] = static_cast<uint8_t>(MergeAlpha(extraAlpha[col], d, r));
            // Weighted by r, not d, because the stored gray counts only as far as its own alpha:
            // over alpha 0 the new gray is taken entirely.
            dest[col] = Plain(r, gray, dest[col]);
        } else {
            dest[col] = Plain(d, gray, dest[col]);
        }
    }
}

void CKV_ScanlineRenderer::CompositeSpanRgb(uint8_t* dest, int bytesPerPixel, int x, int length,
                                            const uint8_t* covers, int clipLeft, int clipRight,
                                            const uint8_t* clipMask, uint8_t* extraAlpha) {
    int first, end;
    SpanColumns(x, length, clipLeft, clipRight, first, end);
    // Only 3-byte pixels in B, G, R order use the extra alpha row.
    bool withAlpha = !m_bRgbByteOrder && bytesPerPixel == 3 && extraAlpha;
    // In R, G, B order the full-cover flag is ignored, so coverage is always applied here.
    bool full = !m_bRgbByteOrder && m_bFullCover;
    uint8_t c0 = ColorByte(0), c1 = ColorByte(1), c2 = ColorByte(2);
    for (int col = first; col < end; col++) {
        int d = SourceAlpha(covers[col], clipMask, col, full);
        if (d == 0) {
            continue;
        }
        uint8_t* p = dest + col * bytesPerPixel;
        if (d == 255) {
            // A 4-byte pixel takes the whole word, fourth byte included, whereas partial blending
            // further down changes three bytes and leaves the fourth.
            if (bytesPerPixel == 4) {
                std::memcpy(p, &m_ColorWord, 4);
            } else {
                p[0] = c0;
                p[1] = c1;
                p[2] = c2;
            }
            if (withAlpha) {
                extraAlpha[col] = static_cast<uint8_t>(m_Alpha);
            }
            continue;
        }
        if (withAlpha) {
            int r;
            extraAlpha[col] = static_cast<uint8_t>(MergeAlpha(extraAlpha[col], d, r));
            // From here d is the colour weight. The merge must run first, while the old alpha is
            // still in the row.
            d = r;
        }
        p[0] = Plain(d, c0, p[0]);
        p[1] = Plain(d, c1, p[1]);
        p[2] = Plain(d, c2, p[2]);
    }
}

// Alpha lives in the fourth byte of the pixel, so the unnamed last parameter, the separate alpha
// row, is not used.
void CKV_ScanlineRenderer::CompositeSpanArgb(uint8_t* dest, int, int x, int length, const uint8_t* covers,
                                             int clipLeft, int clipRight, const uint8_t* clipMask, uint8_t*) {
    int first, end;
    SpanColumns(x, length, clipLeft, clipRight, first, end);
    uint8_t c0 = ColorByte(0), c1 = ColorByte(1), c2 = ColorByte(2);
    for (int col = first; col < end; col++) {
        int d = SourceAlpha(covers[col], clipMask, col, m_bFullCover != 0);
        if (d == 0) {
            continue;
        }
        uint8_t* p = dest + col * 4;
        if (d == 255) {
            std::memcpy(p, &m_ColorWord, 4);
            continue;
        }
        int r;
        // This line also sets r, so it has to come before the three colour bytes. Over alpha 128 a
        // source alpha of 128 stores 192 and weights the colour by 170.
        p[3] = static_cast<uint8_t>(MergeAlpha(p[3], d, r));
        p[0] = Plain(r, c0, p[0]);
        p[1] = Plain(r, c1, p[1]);
        p[2] = Plain(r, c2, p[2]);
    }
}

void CKV_ScanlineRenderer::CompositeSpanCmyk(uint8_t* dest, int, int x, int length, const uint8_t* covers,
                                             int clipLeft, int clipRight, const uint8_t* clipMask,
                                             uint8_t* extraAlpha) {
    int first, end;
    SpanColumns(x, length, clipLeft, clipRight, first, end);
    bool full = extraAlpha && m_bFullCover;
    for (int col = first; col < end; col++) {
        int d = SourceAlpha(covers[col], clipMask, col, full);
        if (d == 0) {
            continue;
        }
        uint8_t* p = dest + col * 4;
        if (d == 255) {
            std::memcpy(p, &m_ColorWord, 4);
            if (extraAlpha) {
                extraAlpha[col] = static_cast<uint8_t>(m_Alpha);
            }
            continue;
        }
        if (extraAlpha) {
            int r;
            extraAlpha[col] = static_cast<uint8_t>(MergeAlpha(extraAlpha[col], d, r));
            d = r;
        }
        // All four bytes are inks here, so the fourth is blended like the rest; transparency is
        // kept in the separate row if there is one.
        for (int k = 0; k < 4; k++) {
            p[k] = Plain(d, ColorByte(k), p[k]);
        }
    }
}

// Works in two steps: the colour goes over the backdrop with alpha g, then that result is mixed
// into the destination by coverage. With g = 128, colour 200 and backdrop 100 the first step gives
// 150; coverage 64 over a destination of 50 then gives (9600 + 9550) / 255 = 75.
void CKV_ScanlineRenderer::CompositeSpanBackdrop(uint8_t* dest, const uint8_t* backdrop, int bytesPerPixel,
                                                 int destHasAlpha, int x, int length, const uint8_t* covers,
                                                 int clipLeft, int clipRight, const uint8_t* clipMask) {
    // Packed pixels are drawn straight onto the destination without the backdrop, and in R, G, B
    // order nothing is drawn.
    if (bytesPerPixel == 0) {
        if (!m_bRgbByteOrder) {
            CompositeSpan1bpp(dest, 0, x, length, covers, clipLeft, clipRight, clipMask, nullptr);
        }
        return;
    }
    if (bytesPerPixel == 1 && m_bRgbByteOrder) {
        return;
    }
    int first, end;
    SpanColumns(x, length, clipLeft, clipRight, first, end);
    bool full = m_bFullCover != 0;
    for (int col = first; col < end; col++) {
        // Coverage is left out of g on purpose of the second step, which applies it as c;
        // including it here would count it twice.
        int g = clipMask ? clipMask[col] * m_Alpha / 255 : m_Alpha;
        int c = covers[col];
        uint8_t* p = dest + col * bytesPerPixel;
        const uint8_t* b = backdrop + col * bytesPerPixel;
        if (bytesPerPixel == 1) {
            int over = (g * m_Color4 + (255 - g) * b[0]) / 255;
            p[0] = static_cast<uint8_t>(full ? over : (c * over + (255 - c) * p[0]) / 255);
            continue;
        }
        if (bytesPerPixel == 4 && destHasAlpha) {
            int r;
            int merged = (!m_bRgbByteOrder && g == 0) ? 0 : MergeAlpha(b[3], g, r);
            // Nothing visible results from the merge, or the source is fully transparent, so the
            // backdrop pixel is copied as it is. Leaving here also means r is not read in the case
            // where MergeAlpha was skipped.
            if (merged == 0) {
                std::memcpy(p, b, 4);
                continue;
            }
            p[3] = static_cast<uint8_t>(merged);
            for (int k = 0; k < 3; k++) {
                int over = (r * ColorByte(k) + b[k] * (255 - r)) / 255;
                p[k] = static_cast<uint8_t>(full ? over : (over * c + p[k] * (255 - c)) / 255);
            }
            continue;
        }
        // Unlike the branch with alpha, R, G, B order still mixes by coverage here even when full
        // cover is set.
        bool plainFull = full && !m_bRgbByteOrder;
        for (int k = 0; k < 3; k++) {
            int over = (g * ColorByte(k) + b[k] * (255 - g)) / 255;
            p[k] = static_cast<uint8_t>(plainFull ? over : (over * c + p[k] * (255 - c)) / 255);
        }
    }
}

// A pixel with an alpha channel is overwritten, alpha included; other formats of three or four
// bytes are blended by a. Positions outside the bitmap and formats under three bytes are ignored.
void KV_RgbOrderSetPixel(CKV_DIBitmap* bitmap, int x, int y, uint32_t argb) {
    if (!bitmap->GetBuffer() || x < 0 || y < 0 || x >= bitmap->GetWidth() || y >= bitmap->GetHeight()) {
        return;
    }
    int a, r, g, b;
    KV_SplitArgb(argb, a, r, g, b);
    int bytes = bitmap->GetBPP() / 8;
    if (bytes < 3) {
        return;
    }
    uint8_t* p = bitmap->GetBuffer() + static_cast<size_t>(y) * bitmap->GetPitch() + static_cast<size_t>(x) * bytes;
    if (bitmap->GetFormat() == KV_DIB_Argb) {
        p[0] = static_cast<uint8_t>(r);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(b);
        p[3] = static_cast<uint8_t>(a);
        return;
    }
    p[0] = Plain(a, r, p[0]);
    p[1] = Plain(a, g, p[1]);
    p[2] = Plain(a, b, p[2]);
}

void KV_RgbOrderFillRect(CKV_DIBitmap* bitmap, int left, int top, int width, int height, uint32_t argb) {
    int a, r, g, b;
    KV_SplitArgb(argb, a, r, g, b);
    int bytes = bitmap->GetBPP() / 8;
    if (a == 0 || !bitmap->GetBuffer() || bytes < 3) {
        return;
    }
    // The sums are made in 64 bits and capped, so a left edge of 10 with a width of INT_MAX ends
    // at INT_MAX instead of overflowing.
    CKV_IntRect rect(left, top, static_cast<int>(std::min<int64_t>(int64_t{left} + width, INT_MAX)),
                     static_cast<int>(std::min<int64_t>(int64_t{top} + height, INT_MAX)));
    rect.Intersect(CKV_IntRect(0, 0, bitmap->GetWidth(), bitmap->GetHeight()));
    if (rect.right <= rect.left || rect.bottom <= rect.top) {
        return;
    }
    bool alphaFormat = bitmap->HasAlpha();
    for (int y = rect.top; y < rect.bottom; y++) {
        uint8_t* p = bitmap->GetBuffer() + static_cast<size_t>(y) * bitmap->GetPitch() +
                     static_cast<size_t>(rect.left) * bytes;
        for (int x = rect.left; x < rect.right; x++, p += bytes) {
            if (a == 255) {
                p[0] = static_cast<uint8_t>(r);
                p[1] = static_cast<uint8_t>(g);
                p[2] = static_cast<uint8_t>(b);
                if (bytes == 4) {
                    // Set in every 4-byte format, whether or not the bitmap has alpha.
                    p[3] = 255;
                }
            } else if (alphaFormat && bytes == 4) {
                // An empty pixel takes the colour directly. Merging would give the same, alpha a
                // and weight 255, as a is not 0 here.
                if (p[3] == 0) {
                    p[0] = static_cast<uint8_t>(r);
                    p[1] = static_cast<uint8_t>(g);
                    p[2] = static_cast<uint8_t>(b);
                    p[3] = static_cast<uint8_t>(a);
                    continue;
                }
                int weight;
                p[3] = static_cast<uint8_t>(MergeAlpha(p[3], a, weight));
                p[0] = Plain(weight, r, p[0]);
                p[1] = Plain(weight, g, p[1]);
                p[2] = Plain(weight, b, p[2]);
            } else {
                p[0] = Plain(a, r, p[0]);
                p[1] = Plain(a, g, p[1]);
                p[2] = Plain(a, b, p[2]);
            }
        }
    }
}

// Copies pixels while exchanging the first and third bytes, so 11 22 33 is stored as 33 22 11.
// Unsupported format pairs leave the destination untouched.
void KV_RgbOrderCopyRect(CKV_DIBitmap* dest, int left, int top, int width, int height, const CKV_DIBitmap* source,
                         int srcLeft, int srcTop) {
    if (!dest->GetBuffer() || !source->GetBuffer()) {
        return;
    }
    // Clipping comes before the size test and the row offsets, which rely on the trimmed
    // rectangle.
    dest->ClipCopyRects(left, top, width, height, source->GetWidth(), source->GetHeight(), srcLeft, srcTop, nullptr);
    if (width <= 0 || height <= 0) {
        return;
    }
    int destFormat = dest->GetFormat();
    int srcFormat = source->GetFormat();
    int destBytes = dest->GetBPP() / 8;
    int srcBytes = source->GetBPP() / 8;
    // Three cases are handled: equal formats of at least three bytes, 4 bytes down to 3, and 3 or
    // 4 bytes up to a different 4-byte format.
    bool sameFormat = destFormat == srcFormat && destBytes >= 3;
    bool to24 = destBytes == 3 && srcBytes == 4;
    bool to32 = destBytes == 4 && srcBytes >= 3 && !sameFormat;
    if (!sameFormat && !to24 && !to32) {
        return;
    }
    for (int row = 0; row < height; row++) {
        uint8_t* d = dest->GetBuffer() + static_cast<size_t>(top + row) * dest->GetPitch() +
                     static_cast<size_t>(left) * destBytes;
        const uint8_t* s = source->GetBuffer() + static_cast<size_t>(srcTop + row) * source->GetPitch() +
                           static_cast<size_t>(srcLeft) * srcBytes;
        for (int col = 0; col < width; col++, d += destBytes, s += srcBytes) {
            // All three bytes are read before any is written, so a pixel copied onto itself is
            // still swapped correctly.
            uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
            d[0] = b2;
            d[1] = b1;
            d[2] = b0;
            if (destBytes == 4) {
                // Between equal formats the fourth byte is carried over; otherwise the pixel
                // becomes opaque.
                d[3] = sameFormat ? s[3] : 255;
            }
        }
    }
}

// alpha must be within 0 to 255, since it is shifted into the top byte without masking.
uint32_t KV_CmykToArgb(uint32_t cmyk, int alpha) {
    int r, g, b;
    CmykWordToRgb(cmyk, r, g, b);
    return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

// Returns 0 without drawing when a CMYK bitmap gets a colour that is not CMYK and there is no
// transform; otherwise returns 1.
int CKV_DIBitmap::SetPixelWithAlphaFlag(int x, int y, uint32_t color, int alphaFlag, void* iccTransform) {
    const bool colorType = KV_IsCmykColor(alphaFlag);
    // Read before the colour is converted, because the conversions below replace the word.
    const int alpha = KV_ColorAlpha(color, alphaFlag);
    auto* transform = static_cast<CCodec_IccTransform*>(iccTransform);
    ICodec_IccModule* icc = KV_IccModuleFor(&transform);
    if (icc) {
        uint32_t translated = TranslatePixel(icc, transform, colorType ? SwapBytes(color) : color);
        // The transform leaves C, M, Y, K in memory order, so the word is swapped back to the form
        // with cyan in the top byte.
        color = IsCmykImage() ? SwapBytes(translated) : translated;
        if (!IsCmykImage()) {
            color = (color & 0x00FFFFFFu) | (static_cast<uint32_t>(alpha) << 24);
        }
    } else if (IsCmykImage() && !colorType) {
        return 0;
    } else if (!IsCmykImage() && colorType) {
        color = KV_CmykToArgb(color, alpha);
    }
    SetPixel(x, y, color);
    if (m_pAlphaMask) {
        // The alpha travels in the top byte of the word, and the mask pixel is set in addition to
        // the colour pixel.
        m_pAlphaMask->SetPixel(x, y, static_cast<uint32_t>(alpha) << 24);
    }
    return 1;
}
