// Drawing a string of PDF text on a drawing device: as glyph outlines, filled and stroked, or
// as device text; and the options record of a drawing.
#ifndef KVPDFAPI_PDF_TEXT_PAINTER_H
#define KVPDFAPI_PDF_TEXT_PAINTER_H

#include "kvcrt/kv_basic.h"

class CKV_DrawingDevice;
class CKV_PathPoints;
class CKV_StrokeStyle;
class CPDF_Font;
struct KV_TextGlyphPos;

class CPDF_RenderOptions {
public:
    CPDF_RenderOptions() = default;

    uint32_t m_ColorMode = 0;  // 0 normal
    // Not read by this code.
    uint32_t m_BackColor = 0;
    uint32_t m_ForeColor = 0;
    // Device text: 0x1 LCD text, with 0x10 on a blue-green-red panel; 0x2 no driver text;
    // 0x20 gives text flag 8.
    uint32_t m_Flags = 1;
    uint32_t m_OptionWord = 0;
    void* m_pAddedData = nullptr;
};

// In every call codes holds count character codes and positions[i - 1] is the offset of
// character i along the line in text space (character 0 is at 0); with one character there
// are no positions (null).
class CPDF_TextPainter {
public:
    // Splits the codes by the font and draws them from the origin (device space): as outlines
    // when any bit of the stroke word is set, else as device text. The text matrix (identity when
    // null) maps text space to the device, its translation replaced by the origin. Type 3 fonts
    // draw nothing; the device's result is not reported.
    static void DrawTextString(CKV_DrawingDevice* device, float originX, float originY, CPDF_Font* font,
                               float fontSize, const CKV_AffineMatrix* textMatrix, const CKV_BString& codes,
                               uint32_t fillArgb, uint32_t strokeArgb, const CKV_StrokeStyle* stroke,
                               const CPDF_RenderOptions* options);

    // Glyph outlines filled and stroked; the device's result.
    static int DrawTextPath(CKV_DrawingDevice* device, int count, const uint32_t* codes, const float* positions,
                            CPDF_Font* font, float fontSize, const CKV_AffineMatrix* textMatrix,
                            const CKV_AffineMatrix* objectToDevice, const CKV_StrokeStyle* stroke, uint32_t fillArgb,
                            uint32_t strokeArgb, CKV_PathPoints* clipPath, int fillMode);

    // Glyphs as device text in the fill colour; the device's result.
    static int DrawNormalText(CKV_DrawingDevice* device, int count, const uint32_t* codes, const float* positions,
                              CPDF_Font* font, float fontSize, const CKV_AffineMatrix* textToDevice, uint32_t fillArgb,
                              const CPDF_RenderOptions* options);

    // One record per character into out (count records of room), separator codes 0xFFFFFFFF
    // left out; answers how many. A code without a glyph keeps its place with glyph 0xFFFFFFFF,
    // which draws nothing.
    static int BuildGlyphPositions(KV_TextGlyphPos* out, int count, const uint32_t* codes, const float* positions,
                                   CPDF_Font* font, float fontSize);

    // The DrawGlyphRun text flags of the options (or of none) for the font.
    static int TextFlags(const CPDF_RenderOptions* options, const CPDF_Font* font);
};

#endif
