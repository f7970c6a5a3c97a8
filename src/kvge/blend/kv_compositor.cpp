/*
 * Prepares a compositor for one pair of formats, then lays rows of RGB or CMYK pixels onto a
 * destination row. Setup must come first and return 1: it stores the formats, blend type and
 * transform, and converts a mask colour or palette once, so that the mask and palette rows need no
 * colour conversion per pixel. CompositeColorScanline sends coverage and gray destinations to rows
 * of their own; for the rest it converts the source into a scratch row if need be, then runs a row
 * from KV_GetColorRow. The palette cache and the scratch row belong to the object and last between
 * calls.
 */
#include "kvge/kv_compositor.h"

#include "kv_format_bits.h"
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvcrt/kv_memory.h"
#include "kvge/kv_blend.h"
#include "kvge/kv_ge_module.h"

#include <algorithm>
#include <cstring>

using namespace kv_format_bits;

namespace {

bool IsKnownFormat(int format) {
    switch (format) {
    case 0x001: case 0x008: case 0x018: case 0x020: case 0x101: case 0x108: case 0x208:
    case 0x218: case 0x220: case 0x401: case 0x408: case 0x420: case 0x608: case 0x620:
        return true;
    default:
        return false;
    }
}

ICodec_IccModule* IccModule() {
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    CCodec_ModuleRegistry* registry = module ? module->GetCodecRegistry() : nullptr;
    return registry ? registry->GetIccModule() : nullptr;
}

// Leaves dest untouched when there is no ICC module, so GrayRow and PrepareMaskColor start their
// gray byte at 0. Mask colours and palette entries may be translated in place, with dest and src
// the same four bytes.
void Translate(CCodec_IccTransform* transform, uint8_t* dest, const uint8_t* src, int pixels) {
    if (ICodec_IccModule* icc = IccModule()) {
        icc->TranslateScanline(transform, dest, src, pixels);
    }
}

int GrayOfRgb(const uint8_t* bgr) {
    return KV_Luminosity(bgr[2], bgr[1], bgr[0]);
}

int GrayOfCmyk(const uint8_t* cmyk) {
    uint8_t r, g, b;
    Codec_CmykToRgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3], r, g, b);
    return KV_Luminosity(r, g, b);
}

// Colour source onto an 8-bit gray destination, without the backdrop weighting of the colour
// rows. The destination byte is the gray level also for CMYK-flag destinations.
void GrayRow(uint8_t* dest, const uint8_t* src, int width, int srcFormat, int type, const uint8_t* clip,
             const uint8_t* srcAlpha, uint8_t* destAlpha, CCodec_IccTransform* transform) {
    const bool cmyk = IsCmyk(srcFormat);
    const int step = cmyk ? 4 : Bpp(srcFormat) / 8;
    const bool srcHasAlpha = HasAlpha(srcFormat);
    const bool alphaInPixel = srcFormat == 0x220;
    // Alpha in a separate row cannot be applied without that row, so the destination stays as it
    // is. For 0x220 the alpha is byte 3 of the pixel and srcAlpha is not read.
    if (srcHasAlpha && !alphaInPixel && !srcAlpha) {
        return;
    }
    for (int i = 0; i < width; ++i, src += step) {
        // s is the effective coverage: the clip, the source alpha, or their product scaled back to
        // 0..255. Alpha 128 under clip 128 gives 128 * 128 / 255 = 64.
        int s = clip ? clip[i] : 255;
        if (srcHasAlpha) {
            const int a = alphaInPixel ? src[3] : srcAlpha[i];
            s = clip ? a * clip[i] / 255 : a;
        }
        int g;
        if (transform) {
            uint8_t gray = 0;
            Translate(transform, &gray, src, 1);
            g = gray;
        } else {
            g = cmyk ? GrayOfCmyk(src) : GrayOfRgb(src);
        }
        const int p = dest[i];
        int blended = g;
        // Types above 20 are the non-separable modes. On gray, Luminosity takes the source level
        // and the others keep the backdrop.
        if (type > 20) {
            blended = type == KV_BLEND_LUMINOSITY ? g : p;
        } else if (type != 0) {
            blended = KV_BlendChannel(type, p, g);
        }
        // Without destination alpha the backdrop counts as opaque and s alone is the mixing ratio.
        // With p 100, blended 200 and s 128 the result is (127 * 100 + 128 * 200) / 255 = 150.
        if (!destAlpha) {
            if (s == 0) {
                continue;
            }
            dest[i] = static_cast<uint8_t>(s == 255 ? blended : ((255 - s) * p + s * blended) / 255);
            continue;
        }
        const int b = destAlpha[i];
        if (srcHasAlpha || type != 0) {
            // An empty backdrop has no colour to blend with, so the unblended gray is stored and s
            // becomes the alpha. At s == 0 a source with alpha leaves the pixel alone, while one
            // without alpha still stores its gray, with alpha 0.
            if (b == 0 && (s > 0 || !srcHasAlpha)) {
                dest[i] = static_cast<uint8_t>(g);
                destAlpha[i] = static_cast<uint8_t>(s);
                continue;
            }
        } else if (s == 255) {
            dest[i] = static_cast<uint8_t>(g);
            destAlpha[i] = 255;
            continue;
        }
        // This also keeps a zero union out of the division below when both alphas are 0.
        if (s == 0) {
            continue;
        }
        const int united = Union(s, b);
        // r is the source's share of the united alpha. With s 128 and a union of 192 it is 128 *
        // 255 / 192 = 170, so the source supplies two thirds of the result.
        const int r = s * 255 / united;
        destAlpha[i] = static_cast<uint8_t>(united);
        dest[i] = static_cast<uint8_t>(((255 - r) * p + r * blended) / 255);
    }
}

// Unites a coverage destination with the source coverage.
void CoverageRow(uint8_t* dest, const uint8_t* src, int width, int srcFormat, const uint8_t* clip,
                 const uint8_t* srcAlpha) {
    const bool alphaInPixel = srcFormat == 0x220;
    const bool maskRow = HasAlphaMaskRow(srcFormat);
    if (maskRow && !srcAlpha) {
        return;
    }
    // With neither clip nor alpha the source covers each pixel fully, so the old coverage need not
    // be read.
    if (!clip && !alphaInPixel && !maskRow) {
        std::memset(dest, 255, static_cast<size_t>(width));
        return;
    }
    for (int i = 0; i < width; ++i) {
        int s = clip ? clip[i] : 255;
        if (alphaInPixel || maskRow) {
            const int a = alphaInPixel ? src[4 * i + 3] : srcAlpha[i];
            s = clip ? a * clip[i] / 255 : a;
        }
        const int d = dest[i];
        if (d == 0) {
            dest[i] = static_cast<uint8_t>(s);
        } else if (s != 0) {
            dest[i] = static_cast<uint8_t>(Union(s, d));
        }
    }
}

}  // namespace

// Takes the bytes from the low end for RGB and from the high end for CMYK: 0x11223344 becomes 44
// 33 22 11 as B, G, R, A, or 11 22 33 44 as C, M, Y, K.
void KV_ColorToPixel(uint32_t color, bool cmyk, uint8_t* pixel) {
    const int shifts[2][4] = {{0, 8, 16, 24}, {24, 16, 8, 0}};
    for (int i = 0; i < 4; ++i) {
        pixel[i] = static_cast<uint8_t>(color >> shifts[cmyk][i]);
    }
}

// The transform is not released here, and rows go on using the stored pointer, so it has to
// outlive them.
CKV_ScanlineCompositor::~CKV_ScanlineCompositor() {
    Mem_Free(m_pSrcPalette, 0);
    Mem_Free(m_pCacheScanline, 0);
}

// The block only grows. Pointer and size change together after a successful reallocation, so they
// still match after a failure, on which the caller skips the row.
bool CKV_ScanlineCompositor::GrowScratch(int64_t bytes) {
    if (bytes <= m_CacheSize) {
        return true;
    }
    if (bytes > 0x7FFFFFFF) {
        return false;
    }
    void* grown = Mem_Reallocate(m_pCacheScanline, static_cast<int>(bytes), KV_ALLOC_MAY_FAIL);
    if (!grown) {
        return false;
    }
    m_pCacheScanline = static_cast<uint8_t*>(grown);
    m_CacheSize = bytes;
    return true;
}

int CKV_ScanlineCompositor::Setup(int destFormat, int srcFormat, const uint32_t* srcPalette, uint32_t maskColor,
                                  int blendType, int hasClip, int rgbByteOrder, int alphaFlag,
                                  CCodec_IccTransform* transform) {
    // Set before the checks because PrepareMaskColor and PreparePaletteCache read these fields.
    // After a return of 0 they describe the refused pair, so no row may run until a later Setup
    // succeeds.
    m_BlendType = blendType;
    m_bRgbByteOrder = rgbByteOrder;
    m_SrcFormat = srcFormat;
    m_DestFormat = destFormat;
    // A transform without an ICC module counts as none: colours then convert by the plain
    // formulas, and RGB onto CMYK is refused.
    m_pIccTransform = transform && IccModule() ? transform : nullptr;
    if (!IsKnownFormat(destFormat) || !IsKnownFormat(srcFormat) || Bpp(destFormat) == 1) {
        return 0;
    }
    // Byte-order rows exist only for 24- and 32-bit RGB destinations with the alpha, if any,
    // inside the pixel, and for untransformed RGB sources without a separate alpha mask.
    if (rgbByteOrder && (Bpp(destFormat) < 24 || IsCmyk(destFormat) || HasAlphaMaskRow(destFormat) ||
                         m_pIccTransform || IsCmyk(srcFormat) || HasAlphaMaskRow(srcFormat))) {
        return 0;
    }
    // Masks leave before the CMYK test below because their colour, not their format, decides
    // whether a conversion exists.
    if (IsMask(srcFormat)) {
        return PrepareMaskColor(maskColor, alphaFlag);
    }
    if (!m_pIccTransform && !IsCmyk(srcFormat) && IsCmyk(destFormat)) {
        return 0;
    }
    if (Bpp(srcFormat) > 8) {
        // The low four bits hold opacity, blending and clip. The colour flags above them add up to
        // the conversion group that CompositeColorScanline extracts with kind & ~15: CMYK onto RGB
        // is 16, and through a transform 16 + 64 = 80.
        m_iTransparency = (HasAlpha(srcFormat) ? 0 : KV_ROW_SRC_OPAQUE) +
                          (HasAlpha(destFormat) ? 0 : KV_ROW_DEST_OPAQUE) + (blendType == 0 ? KV_ROW_NO_BLEND : 0) +
                          (hasClip ? KV_ROW_CLIP : 0) + (IsCmyk(srcFormat) ? KV_ROW_SRC_CMYK : 0) +
                          (IsCmyk(destFormat) ? KV_ROW_DEST_CMYK : 0) + (m_pIccTransform ? KV_ROW_TRANSFORM : 0);
        return 1;
    }
    // Coverage rows use alpha and clip but no colours, so no palette cache is built.
    if (destFormat == 0x108) {
        return 1;
    }
    PreparePaletteCache(srcPalette);
    m_iTransparency = (Bpp(srcFormat) == 1 ? 8 : 0) + (IsCmyk(destFormat) ? 4 : 0) +
                      (HasAlpha(destFormat) ? 2 : 0) + (destFormat == 0x220 ? 1 : 0);
    return 1;
}

// Returns 0 only for an RGB colour onto a CMYK destination without a transform. The fields change
// meaning with the destination: m_MaskRed holds R, C or, for 8-bit gray, the gray level, and
// m_MaskBlue holds B or Y. MaskPainter reads them by the same rule.
int CKV_ScanlineCompositor::PrepareMaskColor(uint32_t color, int alphaFlag) {
    const bool cmyk = KV_IsCmykColor(alphaFlag);
    m_MaskAlpha = KV_ColorAlpha(color, alphaFlag);
    // The colour as one source pixel: B, G, R, A of an ARGB word, C, M, Y, K of a CMYK word.
    uint8_t pixel[4];
    KV_ColorToPixel(color, cmyk, pixel);
    m_MaskRed = cmyk ? pixel[0] : pixel[2];
    m_MaskGreen = pixel[1];
    m_MaskBlue = cmyk ? pixel[2] : pixel[0];
    m_MaskBlack = cmyk ? pixel[3] : 0;
    if (m_DestFormat == 0x108) {
        return 1;
    }
    if (Bpp(m_DestFormat) == 8) {
        if (m_pIccTransform) {
            uint8_t gray = 0;
            Translate(m_pIccTransform, &gray, pixel, 1);
            m_MaskRed = gray;
        } else {
            m_MaskRed = cmyk ? GrayOfCmyk(pixel) : GrayOfRgb(pixel);
        }
        return 1;
    }
    if (IsCmyk(m_DestFormat)) {
        if (m_pIccTransform) {
            Translate(m_pIccTransform, pixel, pixel, 1);
            m_MaskRed = pixel[0], m_MaskGreen = pixel[1], m_MaskBlue = pixel[2], m_MaskBlack = pixel[3];
            return 1;
        }
        return cmyk ? 1 : 0;
    }
    if (m_pIccTransform) {
        Translate(m_pIccTransform, pixel, pixel, 1);
        m_MaskRed = pixel[2], m_MaskGreen = pixel[1], m_MaskBlue = pixel[0];
    } else if (cmyk) {
        uint8_t r, g, b;
        Codec_CmykToRgb(pixel[0], pixel[1], pixel[2], pixel[3], r, g, b);
        m_MaskRed = r, m_MaskGreen = g, m_MaskBlue = b;
    }
    return 1;
}

// Stores one entry per index, already in destination colours. A given palette must hold 2 entries
// for a 1-bit source and 256 for an 8-bit one, since that many are read.
void CKV_ScanlineCompositor::PreparePaletteCache(const uint32_t* palette) {
    const bool srcCmyk = IsCmyk(m_SrcFormat);
    const bool destCmyk = IsCmyk(m_DestFormat);
    const bool gray = Bpp(m_DestFormat) == 8;
    const int count = Bpp(m_SrcFormat) == 1 ? 2 : 256;
    // The source entries, the default palette when none is given.
    uint32_t entries[256];
    for (int i = 0; i < count; ++i) {
        if (palette) {
            entries[i] = palette[i];
        } else if (count == 2) {
            // The defaults run from black to white in both colour spaces. In CMYK only K varies,
            // from 255 down to 0; in RGB, index 128 of an 8-bit source becomes 0xFF808080.
            entries[i] = srcCmyk ? (i ? 0u : 0x000000FFu) : (i ? 0xFFFFFFFFu : 0xFF000000u);
        } else {
            entries[i] = srcCmyk ? 255u - i : 0xFF000000u | static_cast<uint32_t>(i) * 0x010101u;
        }
    }
    Mem_Free(m_pSrcPalette, 0);
    m_pSrcPalette = static_cast<uint32_t*>(Mem_AllocateArray(count, 4, 0));
    // For 8-bit destinations the block is read as bytes, one gray per index; otherwise it holds
    // one 32-bit word per index. The palette rows choose the same view by destination depth.
    uint8_t* grayCache = reinterpret_cast<uint8_t*>(m_pSrcPalette);
    for (int i = 0; i < count; ++i) {
        const uint32_t e = entries[i];
        uint8_t pixel[4];
        KV_ColorToPixel(e, srcCmyk, pixel);
        if (!palette && m_pIccTransform) {
            // The gray ramp itself goes through the transform.
            const uint8_t ramp = count == 2 ? uint8_t(i ? 255 : 0) : uint8_t(i);
            // The transform's input is the single ramp byte. Clearing the pixel makes bytes it
            // does not write come out as 0 instead of as remains of the default entry.
            pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
            if (gray) {
                Translate(m_pIccTransform, &grayCache[i], &ramp, 1);
                continue;
            }
            Translate(m_pIccTransform, pixel, &ramp, 1);
        } else if (m_pIccTransform) {
            if (gray) {
                Translate(m_pIccTransform, &grayCache[i], pixel, 1);
                continue;
            }
            Translate(m_pIccTransform, pixel, pixel, 1);
        } else if (gray) {
            grayCache[i] = static_cast<uint8_t>(srcCmyk ? GrayOfCmyk(pixel) : GrayOfRgb(pixel));
            continue;
        } else if (srcCmyk != destCmyk) {
            // Only CMYK palettes onto RGB reach here: RGB onto CMYK without transform is refused.
            uint8_t r, g, b;
            Codec_CmykToRgb(pixel[0], pixel[1], pixel[2], pixel[3], r, g, b);
            m_pSrcPalette[i] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            continue;
        } else {
            m_pSrcPalette[i] = e;
            continue;
        }
        // A translated pixel: B, G, R, A of an RGB word, or C, M, Y, K read as 0xCCMMYYKK.
        const uint32_t word = uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16 |
                              uint32_t(pixel[3]) << 24;
        // The bytes 11 22 33 44 as C, M, Y, K give the word 0x44332211, and the swap makes it
        // 0x11223344, the layout of untransformed CMYK entries. PaletteColorRow swaps it back
        // before copying the bytes out.
        m_pSrcPalette[i] = destCmyk ? __builtin_bswap32(word) : word;
    }
}

void CKV_ScanlineCompositor::CompositeRgbScanline(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                                                  const uint8_t* srcAlpha, uint8_t* destAlpha) {
    CompositeColorScanline(dest, src, width, clip, srcAlpha, destAlpha, false);
}

void CKV_ScanlineCompositor::CompositeCmykScanline(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                                                   const uint8_t* srcAlpha, uint8_t* destAlpha) {
    CompositeColorScanline(dest, src, width, clip, srcAlpha, destAlpha, true);
}

void CKV_ScanlineCompositor::CompositeColorScanline(uint8_t* dest, const uint8_t* src, int width,
                                                    const uint8_t* clip, const uint8_t* srcAlpha,
                                                    uint8_t* destAlpha, bool cmykSource) {
    // A call for the wrong colour space, or with a palette or mask source, leaves dest untouched.
    if (width <= 0 || cmykSource != IsCmyk(m_SrcFormat) || Bpp(m_SrcFormat) < 24) {
        return;
    }
    const int kind = m_iTransparency;
    const bool blend = m_BlendType != 0;
    const bool hasClip = clip != nullptr;
    if (m_bRgbByteOrder) {
        if (kind <= 15 && !cmykSource) {
            KV_GetColorRow({FormOf(m_SrcFormat), FormOf(m_DestFormat), blend, hasClip, false, true})(
                dest, src, width, m_BlendType, clip, srcAlpha, destAlpha);
        }
        return;
    }
    if (m_DestFormat == 0x108) {
        CoverageRow(dest, src, width, m_SrcFormat, clip, srcAlpha);
        return;
    }
    // Tested after the coverage case, where dest itself is the coverage and no alpha row is
    // needed.
    if (HasAlphaMaskRow(m_DestFormat) && !destAlpha) {
        return;
    }
    if (Bpp(m_DestFormat) == 8) {
        GrayRow(dest, src, width, m_SrcFormat, m_BlendType, clip, srcAlpha, HasAlpha(m_DestFormat) ? destAlpha : nullptr,
                m_pIccTransform);
        return;
    }
    KV_AlphaForm srcForm = cmykSource ? (HasAlpha(m_SrcFormat) ? KV_AlphaForm::Mask : KV_AlphaForm::None4)
                                      : FormOf(m_SrcFormat);
    if (srcForm == KV_AlphaForm::Mask && !srcAlpha) {
        return;
    }
    const bool destCmyk = IsCmyk(m_DestFormat);
    const KV_AlphaForm destForm = destCmyk ? (HasAlpha(m_DestFormat) ? KV_AlphaForm::Mask : KV_AlphaForm::None4)
                                           : FormOf(m_DestFormat);
    const int group = kind & ~15;
    const int srcBytes = Bpp(m_SrcFormat) / 8;
    // Converting rows: the source goes into the scratch row first, with its alpha, when it has
    // one inside the pixel and the scratch pixel has no room for it, in a row after the pixels.
    if (group != 0 && group != 48) {
        // Room for the wider of the two pixels plus one alpha byte each. A 0x220 row of 100 pixels
        // onto 32-bit CMYK asks for 100 * 5 + 4 = 504 bytes: 400 for pixels, 100 for the alpha
        // behind them, 4 spare.
        const int64_t pixelBytes = std::max(srcBytes, Bpp(m_DestFormat) / 8) + 1;
        if (!GrowScratch(width * pixelBytes + 4)) {
            return;
        }
    }
    // Read only after GrowScratch, which may have moved the block.
    uint8_t* scratch = m_pCacheScanline;
    const int64_t w = width;
    // Groups are multiples of 16, so the added 1 keeps RGB sources apart from CMYK ones. RGB onto
    // CMYK without a transform would give 33 and fall to the default, which draws nothing.
    switch (cmykSource ? group : group + 1) {
    case 0 + 1:  // RGB onto RGB
    case 48:     // CMYK onto CMYK
        break;
    case 16:  // CMYK onto RGB
        // Pixels shrink from four bytes to three, stored B, G, R, so an opaque source must change
        // to None3 for the colour row to step correctly. A separate alpha row is indexed by pixel
        // and stays valid.
        for (int64_t i = 0; i < w; ++i) {
            const uint8_t* p = src + 4 * i;
            Codec_CmykToRgb(p[0], p[1], p[2], p[3], scratch[3 * i + 2], scratch[3 * i + 1], scratch[3 * i]);
        }
        src = scratch;
        srcForm = srcForm == KV_AlphaForm::Mask ? KV_AlphaForm::Mask : KV_AlphaForm::None3;
        break;
    case 80:   // CMYK onto RGB through the transform
    case 112:  // CMYK onto CMYK through the transform
        Translate(m_pIccTransform, scratch, src, width);
        src = scratch;
        if (group == 80) {
            srcForm = srcForm == KV_AlphaForm::Mask ? KV_AlphaForm::Mask : KV_AlphaForm::None3;
        }
        break;
    case 64 + 1:  // RGB onto RGB through the transform
    case 96 + 1: {  // RGB onto CMYK through the transform
        const int outBytes = group == 64 ? (m_SrcFormat == 0x220 ? 4 : 3) : 4;
        // Packed three-byte pixels go through in one call. Four-byte ones carry an extra byte, so
        // each is translated alone and placed at the output stride.
        if (srcBytes == 3) {
            Translate(m_pIccTransform, scratch, src, width);
        } else {
            for (int64_t i = 0; i < w; ++i) {
                Translate(m_pIccTransform, scratch + outBytes * i, src + 4 * i, 1);
            }
        }
        if (m_SrcFormat == 0x220) {
            if (group == 64) {
                // Copied after the translation, so that the source alpha replaces whatever the
                // fourth byte holds by then.
                for (int64_t i = 0; i < w; ++i) {
                    scratch[4 * i + 3] = src[4 * i + 3];
                }
            } else {
                // A CMYK pixel has no byte left for alpha, so it goes into a row behind the
                // pixels, and the source is passed on in the Mask form with srcAlpha pointing
                // there.
                uint8_t* alpha = scratch + 4 * w;
                for (int64_t i = 0; i < w; ++i) {
                    alpha[i] = src[4 * i + 3];
                }
                srcAlpha = alpha;
                srcForm = KV_AlphaForm::Mask;
            }
        } else if (srcForm != KV_AlphaForm::Mask) {
            srcForm = outBytes == 3 ? KV_AlphaForm::None3 : KV_AlphaForm::None4;
        }
        src = scratch;
        break;
    }
    default:
        return;
    }
    // src, srcForm and srcAlpha must agree by now, converted or not, because the chosen row takes
    // its layout from the shape. Whether to clip follows the pointer given to this call, not the
    // hasClip given to Setup.
    KV_GetColorRow({srcForm, destForm, blend, hasClip, destCmyk, false})(dest, src, width, m_BlendType, clip,
                                                                           srcAlpha, destAlpha);
}
