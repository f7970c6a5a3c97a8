// Text on a drawing device: glyph outlines through the path drawing, and runs of glyph
// bitmaps composited on one bitmap.
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_compositor.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvge/kv_typeface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Above this many pixels per em (|a| + |b| of the glyph matrix) glyphs are drawn as outlines.
constexpr float kMaxBitmapGlyphSize = 50;

int Saturated(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

CKV_GlyphCacheTable* TableOrModules(CKV_GlyphCacheTable* table) {
    if (table) {
        return table;
    }
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    return module ? module->GlyphCaches() : nullptr;
}

// The render mode of a run on the device.
int RunRenderMode(const CKV_DrawingDevice& device, const CKV_Typeface* typeface, int textFlags) {
    if (device.GetDeviceClass() != KV_DEVICE_DISPLAY || device.GetBPP() <= 1) {
        return KV_GLYPH_MONO;
    }
    // A device whose pixels are a mask has no subpixels either.
    const bool lcd =
        typeface->GetFace() && (textFlags & KV_TEXT_LCD) && device.GetBPP() >= 16 &&
        !(device.GetRenderCaps() & (KV_RENDER_ALPHA_OUTPUT | KV_RENDER_CMYK_OUTPUT | KV_RENDER_BYTEMASK_OUTPUT));
    return lcd ? KV_GLYPH_LCD : KV_GLYPH_GRAY;
}

// The LCD coverage of one glyph blended into the 24- or 32-bit BGR run bitmap at (left, top).
struct LcdBlend {
    int alpha;
    int red, green, blue;
    bool bgrPanel;

    void operator()(CKV_DIBitmap& dest, const KV_GlyphPlacement& glyph, int left, int top) const {
        const CKV_DIBitmap& coverage = glyph.m_pGlyph->m_Bitmap;
        const int bytes = dest.GetBPP() / 8;
        const int width = coverage.GetWidth() / 3;
        // The subpixel phase of the origin: how many subpixels the glyph lies to the right.
        int phase = KV_SaturateToInt(glyph.m_OriginX * 3.0f) % 3;
        if (phase != 0 && phase != 1) {
            phase = 2;
        }
        const int start = std::max(left, 0);
        const int end = Saturated(std::min<int64_t>(int64_t{left} + width, dest.GetWidth()));
        const bool cutLeft = start != left;
        const uint8_t* gamma = KV_LcdGammaTable();
        // Channel order in the bitmap: blue, green, red; the panel's leftmost subpixel first.
        const int colors[3] = {bgrPanel ? blue : red, green, bgrPanel ? red : blue};
        const int channels[3] = {bgrPanel ? 0 : 2, 1, bgrPanel ? 2 : 0};
        for (int row = 0; row < coverage.GetHeight(); ++row) {
            const int64_t y = int64_t{top} + row;
            if (y < 0 || y >= dest.GetHeight()) {
                continue;
            }
            const uint8_t* src = coverage.ScanlineAt(row);
            uint8_t* pixels = dest.GetBuffer() + y * dest.GetPitch();
            for (int x = start; x < end; ++x) {
                const int k = x - left;
                uint8_t* pixel = pixels + static_cast<int64_t>(x) * bytes;
                for (int i = 0; i < 3; ++i) {
                    const int sub = 3 * k - phase + i;
                    if (sub < 0) {
                        if (!cutLeft) {
                            continue;  // the glyph's first pixel keeps the channels before its ink
                        }
                    }
                    const int value = sub >= 0 && sub < coverage.GetWidth() ? src[sub] : 0;
                    const int weight = gamma[value] * alpha / 255;
                    uint8_t& d = pixel[channels[i]];
                    d = static_cast<uint8_t>(((255 - weight) * d + weight * colors[i]) / 255);
                }
            }
        }
    }
};

}  // namespace

const uint8_t* KV_LcdGammaTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> values{};
        for (int i = 0; i < 256; ++i) {
            values[i] = static_cast<uint8_t>(std::floor(255.0 * std::pow(i / 255.0, 1 / 1.1) + 0.5));
        }
        return values;
    }();
    return table.data();
}

void KV_ColorToArgb(uint32_t& argb, uint32_t color, int alphaFlag, void* iccTransform) {
    const bool colorType = KV_AlphaFlagColorType(alphaFlag) != 0;
    if (!iccTransform && !colorType) {
        argb = color;
        return;
    }
    int alpha;
    if (colorType) {
        alpha = (alphaFlag >> 24) ? KV_AlphaFlagFillAlpha(alphaFlag) : KV_AlphaFlagStrokeAlpha(alphaFlag);
    } else {
        alpha = static_cast<int>(color >> 24);
    }
    uint8_t pixel[4];
    KV_ColorToPixel(color, colorType, pixel);
    uint8_t red, green, blue;
    CKV_GraphicsModule* module = CKV_GraphicsModule::Get();
    CCodec_ModuleRegistry* registry = module ? module->GetCodecRegistry() : nullptr;
    ICodec_IccModule* icc = iccTransform && registry ? registry->GetIccModule() : nullptr;
    if (icc) {
        uint8_t bgr[3];
        icc->TranslateScanline(static_cast<CCodec_IccTransform*>(iccTransform), bgr, pixel, 1);
        blue = bgr[0], green = bgr[1], red = bgr[2];
    } else if (colorType) {
        Codec_CmykToRgb(pixel[0], pixel[1], pixel[2], pixel[3], red, green, blue);
    } else {
        blue = pixel[0], green = pixel[1], red = pixel[2];
    }
    argb = static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
           blue;
}

CKV_IntRect KV_GlyphRunBox(const KV_GlyphPlacement* placements, int count, int renderMode) {
    CKV_IntRect box;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const KV_GlyphBitmap* glyph = placements[i].m_pGlyph;
        if (!glyph) {
            continue;
        }
        const int width = glyph->m_Bitmap.GetWidth() / (renderMode == KV_GLYPH_LCD ? 3 : 1);
        const int left = Saturated(int64_t{placements[i].m_DeviceX} + glyph->m_Left);
        const int top = Saturated(int64_t{placements[i].m_DeviceY} - glyph->m_Top);
        const CKV_IntRect rect(left, top, Saturated(int64_t{left} + width),
                               Saturated(int64_t{top} + glyph->m_Bitmap.GetHeight()));
        if (first) {
            box = rect;
            first = false;
        } else {
            box.left = std::min(box.left, rect.left);
            box.top = std::min(box.top, rect.top);
            box.right = std::max(box.right, rect.right);
            box.bottom = std::max(box.bottom, rect.bottom);
        }
    }
    return box;
}

int CKV_DrawingDevice::DrawGlyphOutlines(int count, const KV_TextGlyphPos* positions, CKV_Typeface* typeface,
                                         CKV_GlyphCacheTable* table, float fontSize,
                                         const CKV_AffineMatrix* textMatrix, const CKV_AffineMatrix* objectToDevice,
                                         const CKV_StrokeStyle* stroke, uint32_t fillColor, uint32_t strokeColor,
                                         CKV_PathPoints* clipPath, int fillMode, int alphaFlag, void* iccTransform) {
    table = TableOrModules(table);
    CKV_FaceGlyphCache* cache = table ? table->GetFaceCache(typeface) : nullptr;
    if (!cache) {
        return 0;
    }
    const bool colorType = KV_AlphaFlagColorType(alphaFlag) != 0;
    const bool filling = colorType ? KV_AlphaFlagFillAlpha(alphaFlag) != 0 : fillColor != 0;
    const bool drawing = colorType ? filling || KV_AlphaFlagStrokeAlpha(alphaFlag) != 0
                                   : fillColor != 0 || strokeColor != 0;
    const int mode = filling ? fillMode | KV_FILL_WINDING : fillMode;
    for (int i = 0; i < count; ++i) {
        const KV_TextGlyphPos& position = positions[i];
        CKV_AffineMatrix glyphMatrix;
        if (position.m_bHasAdjust) {
            glyphMatrix.Set(position.m_AdjustA, position.m_AdjustB, position.m_AdjustC, position.m_AdjustD, 0, 0);
        }
        glyphMatrix.ConcatValues(fontSize, 0, 0, fontSize, position.m_OriginX, position.m_OriginY);
        const CKV_PathPoints* path =
            cache->GetGlyphPath(typeface, position.m_GlyphIndex, static_cast<int>(position.m_GlyphWidth));
        if (!path) {
            continue;
        }
        if (textMatrix) {
            glyphMatrix.Concat(*textMatrix);
        }
        CKV_PathPoints placed(*path);
        if (placed.GetPointCount() != path->GetPointCount()) {
            return 0;
        }
        placed.ApplyMatrix(&glyphMatrix);
        if (drawing &&
            !DrawPath(&placed, objectToDevice, stroke, fillColor, strokeColor, mode, alphaFlag, iccTransform)) {
            return 0;
        }
        if (clipPath) {
            clipPath->AppendPath(placed, objectToDevice);
        }
    }
    return 1;
}

int CKV_DrawingDevice::DrawGlyphRun(int count, const KV_TextGlyphPos* positions, CKV_Typeface* typeface,
                                    CKV_GlyphCacheTable* table, float fontSize, const CKV_AffineMatrix* textMatrix,
                                    uint32_t fillColor, int textFlags, int alphaFlag, void* iccTransform) {
    if (m_DeviceClass != KV_DEVICE_DISPLAY) {
        if (!(textFlags & KV_TEXT_NO_DEVICE_TEXT) &&
            m_pDeviceDriver->RenderDeviceText(count, positions, typeface, table, textMatrix, fontSize, fillColor,
                                              alphaFlag, iccTransform)) {
            return 1;
        }
        const int alpha = KV_AlphaFlagColorType(alphaFlag) ? KV_AlphaFlagFillAlpha(alphaFlag)
                                                           : static_cast<int>(fillColor >> 24);
        if (alpha != 255) {
            return 0;
        }
    }
    const CKV_AffineMatrix identity;
    const CKV_AffineMatrix& text = textMatrix ? *textMatrix : identity;
    CKV_AffineMatrix glyphMatrix = text;
    glyphMatrix.Scale(fontSize, -fontSize);
    if (typeface->GetFace() &&
        (std::fabs(glyphMatrix.a) + std::fabs(glyphMatrix.b) > kMaxBitmapGlyphSize ||
         (m_DeviceClass == KV_DEVICE_PRINTER && !m_pDeviceDriver->IsPostScript()))) {
        return DrawGlyphOutlines(count, positions, typeface, table, fontSize, &text, nullptr, nullptr, fillColor, 0,
                                 nullptr, KV_FILL_NONE, alphaFlag, iccTransform);
    }
    const int renderMode = RunRenderMode(*this, typeface, textFlags);
    table = TableOrModules(table);
    CKV_FaceGlyphCache* cache = table ? table->GetFaceCache(typeface) : nullptr;
    if (!cache || count < 0) {
        return 0;
    }
    std::vector<KV_GlyphPlacement> placements;
    try {
        placements.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const KV_TextGlyphPos& position = positions[i];
        KV_GlyphPlacement& placement = placements[static_cast<size_t>(i)];
        float x = position.m_OriginX, y = position.m_OriginY;
        text.TransformPoint(x, y);
        placement.m_OriginX = x;
        placement.m_OriginY = y;
        placement.m_DeviceX = KV_SaturateToInt(std::floor(static_cast<double>(x)));
        placement.m_DeviceY = KV_RoundToInt(y);
        CKV_AffineMatrix matrix = glyphMatrix;
        if (position.m_bHasAdjust) {
            matrix = CKV_AffineMatrix(position.m_AdjustA, position.m_AdjustB, position.m_AdjustC, position.m_AdjustD, 0,
                                      0);
            matrix.Concat(glyphMatrix);
        }
        placement.m_pGlyph = cache->GetGlyphBitmap(typeface, position.m_GlyphIndex, matrix,
                                                   static_cast<int>(position.m_GlyphWidth), renderMode);
    }
    CKV_IntRect box = KV_GlyphRunBox(placements.data(), count, renderMode);
    box.Intersect(m_ClipBox);
    if (box.left >= box.right || box.top >= box.bottom) {
        return 1;
    }
    const int width = Saturated(int64_t{box.right} - box.left);
    const int height = Saturated(int64_t{box.bottom} - box.top);
    auto destLeft = [&](const KV_GlyphPlacement& p) {
        return Saturated(int64_t{p.m_DeviceX} + p.m_pGlyph->m_Left - box.left);
    };
    auto destTop = [&](const KV_GlyphPlacement& p) {
        return Saturated(int64_t{p.m_DeviceY} - p.m_pGlyph->m_Top - box.top);
    };
    if (renderMode == KV_GLYPH_MONO) {
        CKV_DIBitmap mask;
        if (!mask.Create(width, height, KV_DIB_1bppMask)) {
            return 0;
        }
        mask.FillColor(0);
        for (const KV_GlyphPlacement& p : placements) {
            if (p.m_pGlyph) {
                const CKV_DIBitmap& glyph = p.m_pGlyph->m_Bitmap;
                mask.CopyRectFrom(destLeft(p), destTop(p), glyph.GetWidth(), glyph.GetHeight(), &glyph, 0, 0, nullptr);
            }
        }
        return PutMask(&mask, box.left, box.top, fillColor, 0, nullptr);
    }
    CKV_DIBitmap run;
    if (!(m_bpp == 8 ? run.Create(width, height, KV_DIB_8bppMask) : MakeDeviceBitmap(&run, width, height))) {
        return 0;
    }
    if (run.HasAlpha() || run.IsAlphaMask()) {
        run.FillColor(0);
        if (run.GetAlphaMask()) {
            run.GetAlphaMask()->FillColor(0);
        }
    } else if (!CopyOutPixels(&run, box.left, box.top, nullptr)) {
        return 0;  // the pixels under the text cannot be had
    }
    LcdBlend lcd{};
    if (renderMode == KV_GLYPH_LCD) {
        uint32_t argb = 0;
        KV_ColorToArgb(argb, fillColor, alphaFlag | (1 << 24), iccTransform);
        KV_SplitArgb(argb, lcd.alpha, lcd.red, lcd.green, lcd.blue);
        lcd.bgrPanel = (textFlags & KV_TEXT_BGR_PANEL) != 0;
    }
    for (const KV_GlyphPlacement& p : placements) {
        if (!p.m_pGlyph) {
            continue;
        }
        if (renderMode == KV_GLYPH_LCD) {
            lcd(run, p, destLeft(p), destTop(p));
            continue;
        }
        const CKV_DIBitmap& glyph = p.m_pGlyph->m_Bitmap;
        if (!run.BlendMask(destLeft(p), destTop(p), glyph.GetWidth(), glyph.GetHeight(), &glyph, fillColor, 0, 0, 0,
                           nullptr, 0, alphaFlag, static_cast<CCodec_IccTransform*>(iccTransform))) {
            return 0;
        }
    }
    if (run.IsAlphaMask()) {
        PutMask(&run, box.left, box.top, fillColor, alphaFlag, iccTransform);
    } else {
        PutBitmapBlended(&run, box.left, box.top, 0, nullptr);
    }
    return 1;
}
