/*
 * Turns character codes into glyph records and hands them to a drawing device. DrawTextString
 * splits a string into codes, measures where each one starts, and passes them to DrawTextPath when
 * there is a stroke colour or to DrawNormalText otherwise. Both of these can also be called with
 * codes and positions made elsewhere, and both get their records from BuildGlyphPositions. A
 * position array is one shorter than its codes, because the first glyph sits at offset 0.
 */
#include "kvpdfapi/pdf_text_painter.h"

#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_render_device.h"
#include "kvpdfapi/pdf_cid_font.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_render_module.h"

#include <new>
#include <vector>

namespace {

// A code with this value yields no glyph record, yet it still uses up its place in the position
// array.
constexpr uint32_t kSeparatorCode = 0xFFFFFFFF;
// Same value as the separator but a different meaning: it is a glyph index, stored when the font
// has no glyph for a code.
constexpr uint32_t kNoGlyph = 0xFFFFFFFF;

// Text flags beyond those of the drawing device.
constexpr int kTextFlagNoSmoothing = 0x8;
constexpr int kTextFlagCIDFont = 0x100000;

// The font type is checked before the cast, so a non-null result is a CID font that writes
// vertically.
CPDF_CIDFont* VerticalCIDFont(CPDF_Font* font) {
    return font->GetFontType() == PDFFONT_CIDFONT && font->IsVertWriting() ? static_cast<CPDF_CIDFont*>(font)
                                                                           : nullptr;
}

// The glyph cache table of the font's document; null (the graphics module's) without one.
CKV_GlyphCacheTable* GlyphCachesOf(const CPDF_Font* font) {
    const CPDF_Document* doc = font->GetDocument();
    const CPDF_DocRenderData* data = doc ? doc->GetRenderData() : nullptr;
    return data ? data->GetGlyphCacheTable() : nullptr;
}

// Room for n records; empty when n is not positive or the memory cannot be had.
template <typename T>
std::vector<T> Records(int n) {
    std::vector<T> records;
    if (n > 0) {
        try {
            records.resize(static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            records.clear();
        }
    }
    return records;
}

// The glyph records of a run, or empty when none could be made.
std::vector<KV_TextGlyphPos> GlyphRun(int count, const uint32_t* codes, const float* positions, CPDF_Font* font,
                                      float fontSize) {
    std::vector<KV_TextGlyphPos> run = Records<KV_TextGlyphPos>(count);
    if (!run.empty()) {
        // Separators yield no record, so the run may end up shorter than count and is cut to the
        // number really filled.
        run.resize(static_cast<size_t>(
            CPDF_TextPainter::BuildGlyphPositions(run.data(), count, codes, positions, font, fontSize)));
    }
    return run;
}

}  // namespace

void CPDF_TextPainter::DrawTextString(CKV_DrawingDevice* device, float originX, float originY, CPDF_Font* font,
                                      float fontSize, const CKV_AffineMatrix* textMatrix, const CKV_BString& codes,
                                      uint32_t fillArgb, uint32_t strokeArgb, const CKV_StrokeStyle* stroke,
                                      const CPDF_RenderOptions* options) {
    if (!device || !font) {
        return;
    }
    const CKV_BStringView bytes(codes);
    const int total = font->CountChar(bytes);
    std::vector<uint32_t> charCodes = Records<uint32_t>(total);
    std::vector<float> positions = Records<float>(total - 1);
    // An empty vector means either nothing to draw or no memory. With a single code the positions
    // are empty by right, hence the test on total.
    if (charCodes.empty() || (total > 1 && positions.empty())) {
        return;
    }
    // A vertical font's line runs down by the vertical advances.
    const CPDF_CIDFont* vertical = VerticalCIDFont(font);
    // The count bounds the fill, and so does the end of the bytes: a CMap may count otherwise
    // than it splits.
    int count = 0;
    float pen = 0;
    for (int offset = 0; count < total && offset < bytes.GetLength();) {
        const int before = offset;
        const uint32_t code = font->GetNextChar(bytes, offset);
        // A call that does not move the offset forward ends the loop, as the same bytes would be
        // read again.
        if (offset <= before) {
            break;
        }
        // The pen is stored before this code's own advance is added, so entry count - 1 is where
        // this character starts.
        if (count > 0) {
            positions[static_cast<size_t>(count - 1)] = pen;
        }
        charCodes[static_cast<size_t>(count++)] = code;
        const int advance = vertical ? vertical->GetVertWidth(vertical->CIDFromCharCode(code))
                                     : font->GetCharWidthF(code, 0);
        // Advances are in thousandths of the font size: 500 at size 12 moves the pen by 6.
        pen += static_cast<float>(advance) * fontSize / 1000;
    }
    // Type 3 fonts draw nothing here. The count is tested again because the loop may stop before
    // it stores a code.
    if (count == 0 || font->GetFontType() == PDFFONT_TYPE3) {
        return;
    }
    CKV_AffineMatrix matrix = textMatrix ? *textMatrix : CKV_AffineMatrix();
    // The origin replaces any translation in textMatrix, so only its other four values have an
    // effect.
    matrix.e = originX;
    matrix.f = originY;
    const float* offsets = count > 1 ? positions.data() : nullptr;
    // Any non-zero stroke colour selects outlines, which are filled and stroked in one call. The
    // render options are not used on that path.
    if (strokeArgb != 0) {
        DrawTextPath(device, count, charCodes.data(), offsets, font, fontSize, &matrix, nullptr, stroke, fillArgb,
                     strokeArgb, nullptr, 0);
    } else {
        DrawNormalText(device, count, charCodes.data(), offsets, font, fontSize, &matrix, fillArgb, options);
    }
}

int CPDF_TextPainter::DrawTextPath(CKV_DrawingDevice* device, int count, const uint32_t* codes,
                                   const float* positions, CPDF_Font* font, float fontSize,
                                   const CKV_AffineMatrix* textMatrix, const CKV_AffineMatrix* objectToDevice,
                                   const CKV_StrokeStyle* stroke, uint32_t fillArgb, uint32_t strokeArgb,
                                   CKV_PathPoints* clipPath, int fillMode) {
    if (!device || !font) {
        return 0;
    }
    // The run holds its records only until this method returns, which covers the device call. An
    // empty run is still passed on, with a count of 0.
    const std::vector<KV_TextGlyphPos> run = GlyphRun(count, codes, positions, font, fontSize);
    return device->DrawGlyphOutlines(static_cast<int>(run.size()), run.data(), &font->GetTypeface(),
                                     GlyphCachesOf(font), fontSize, textMatrix, objectToDevice, stroke, fillArgb,
                                     strokeArgb, clipPath, fillMode, 0, nullptr);
}

int CPDF_TextPainter::DrawNormalText(CKV_DrawingDevice* device, int count, const uint32_t* codes,
                                     const float* positions, CPDF_Font* font, float fontSize,
                                     const CKV_AffineMatrix* textToDevice, uint32_t fillArgb,
                                     const CPDF_RenderOptions* options) {
    if (!device || !font) {
        return 0;
    }
    const std::vector<KV_TextGlyphPos> run = GlyphRun(count, codes, positions, font, fontSize);
    return device->DrawGlyphRun(static_cast<int>(run.size()), run.data(), &font->GetTypeface(), GlyphCachesOf(font),
                                fontSize, textToDevice, fillArgb, TextFlags(options, font), 0, nullptr);
}

// Without options the text is drawn with KV_TEXT_LCD. With them, bit 0x1 decides that, and 0x10
// counts only beside it: 0x11 gives both LCD flags, while 0x10 alone gives neither. The remaining
// bits add to the result independently.
int CPDF_TextPainter::TextFlags(const CPDF_RenderOptions* options, const CPDF_Font* font) {
    int flags = KV_TEXT_LCD;
    if (options) {
        const uint32_t f = options->m_Flags;
        flags = (f & 0x1) ? ((f & 0x10) ? KV_TEXT_LCD | KV_TEXT_BGR_PANEL : KV_TEXT_LCD) : 0;
        if (f & 0x2) {
            flags |= KV_TEXT_NO_DEVICE_TEXT;
        }
        if (f & 0x20) {
            flags |= kTextFlagNoSmoothing;
        }
    }
    if (font->GetFontType() == PDFFONT_CIDFONT) {
        flags |= kTextFlagCIDFont;
    }
    return flags;
}

// Fills out with one record per code that is not a separator and returns how many were written.
// The caller must provide room for count records. Offsets run along the line and are in the same
// units as fontSize.
int CPDF_TextPainter::BuildGlyphPositions(KV_TextGlyphPos* out, int count, const uint32_t* codes,
                                          const float* positions, CPDF_Font* font, float fontSize) {
    if (!out || !codes || !font || count <= 0) {
        return 0;
    }
    const bool cidFont = font->GetFontType() == PDFFONT_CIDFONT;
    auto* cid = cidFont ? static_cast<CPDF_CIDFont*>(font) : nullptr;
    const bool vertical = cid && cid->IsVertWriting();
    // A font that is neither embedded nor a CID font is drawn with some other typeface, so its
    // records carry the width the PDF font gives. Other records carry 0.
    const bool substitute = !font->IsEmbedded() && !cidFont;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t code = codes[i];
        // n and i part company here. For codes A, separator, B with positions 5 and 9, two records
        // are written and B takes positions[1], which is 9.
        if (code == kSeparatorCode) {
            continue;
        }
        KV_TextGlyphPos& record = out[n++];
        record = KV_TextGlyphPos();
        const int glyph = font->GlyphFromCharCode(code);
        record.m_GlyphIndex = glyph < 0 ? kNoGlyph : static_cast<uint32_t>(glyph);
        record.m_GlyphWidth = substitute ? static_cast<uint32_t>(font->GetCharWidthF(code, 0)) : 0;
        record.m_OriginX = i > 0 && positions ? positions[i - 1] : 0;
        if (!cid) {
            continue;
        }
        const uint16_t cidValue = cid->CIDFromCharCode(code);
        if (vertical) {
            int16_t vx = 0;
            int16_t vy = 0;
            cid->GetVertOrigin(cidValue, vx, vy);
            // The offset along the line becomes the vertical one, so it must be read from
            // m_OriginX before the next line overwrites that. At size 10 with offset -10, vx 500
            // and vy 880, y is -10 - 8.8 = -18.8 and x is -5.
            record.m_OriginY = record.m_OriginX - fontSize * vy / 1000;
            record.m_OriginX = -fontSize * vx / 1000;
        }
        // Some characters have a transform of six bytes: four for the matrix and two for a shift
        // in units of the font size. The shift is added, so that it keeps the origin worked out
        // above.
        if (const uint8_t* form = cid->GetJapan1VertTransform(cidValue)) {
            record.m_bHasAdjust = 1;
            record.m_AdjustA = PDF_VertTransformValue(form[0]);
            record.m_AdjustB = PDF_VertTransformValue(form[1]);
            record.m_AdjustC = PDF_VertTransformValue(form[2]);
            record.m_AdjustD = PDF_VertTransformValue(form[3]);
            record.m_OriginX += PDF_VertTransformValue(form[4]) * fontSize;
            record.m_OriginY += PDF_VertTransformValue(form[5]) * fontSize;
        }
    }
    return n;
}
