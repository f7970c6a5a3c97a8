// A font face: a font program opened from memory, or a substitute face the font manager picks
// for a font name and style, with its glyph advances and its glyph outlines.
#ifndef KVGE_KV_TYPEFACE_H
#define KVGE_KV_TYPEFACE_H

#include "kvcrt/kv_basic.h"
#include "kvge/kv_font_manager.h"

#include <ft2build.h>
#include FT_FREETYPE_H

class CKV_PathPoints;
struct KV_GlyphBitmap;

// A face over data (which must outlive it) at a pixel size of 64 by 64, opened with the font
// manager's library under the engine lock; null when there is no graphics module or the data
// is no font.
FT_Face KV_OpenMemoryFace(const uint8_t* data, uint32_t size);

// Every call into the font engine is made under the graphics module's engine lock; callers
// that work on the face themselves take that lock too (CKV_GraphicsModule::GetEngineLock).
class CKV_Typeface : public CKV_Object {
public:
    CKV_Typeface() = default;
    ~CKV_Typeface();
    CKV_Typeface(const CKV_Typeface&) = delete;
    CKV_Typeface& operator=(const CKV_Typeface&) = delete;

    // Asks the font manager for a substitute face; the record it fills stays with the
    // typeface. 1 always: a typeface for which no face was found has none.
    int PickSubstitute(const CKV_BString& faceName, int trueType, int pdfFlags, int weight, int italicAngle,
                       int codePage, int vertical);
    // Opens the font program, which must outlive the typeface; 1 when a face was opened. The
    // typeface counts as embedded either way.
    int OpenFromMemory(const uint8_t* data, uint32_t size);

    // The advance in thousandths of an em (the raw advance when the face has no units per
    // em); 0 without a face or when the glyph cannot be loaded. A variable substitute is
    // measured at its default design.
    int GlyphAdvance(uint32_t glyph);
    // Sets the design of a variable face: the weight axis to weight (0 its default) and the
    // width axis so that the glyph's advance comes to width thousandths (0 its default).
    void AdjustMultipleMaster(uint32_t glyph, int width, int weight);

    // A new outline of the glyph in em units (y up, origin at 0, 0), with the substitute's
    // shear, emboldening and design applied; null without a face, for a glyph that cannot be
    // loaded or one without an outline.
    CKV_PathPoints* LoadGlyphPath(uint32_t glyph, int width);
    // A face-less typeface's bitmap: a small gray square for glyphs up to 2 pixels, else null.
    KV_GlyphBitmap* RenderGlyphWithoutFace(uint32_t glyph, int width, const CKV_AffineMatrix& matrix);

    FT_Face GetFace() const { return m_Face; }
    // The substitution record; null for an embedded font.
    CKV_FontSubstitute* GetSubstitute() const { return m_pSubstitute; }
    bool IsEmbedded() const { return m_bEmbedded != 0; }
    bool IsVertical() const { return m_bVertical != 0; }
    // The bytes the face reads (the caller's program, or the substitute's font file).
    const uint8_t* GetFontData() const { return m_pFontData; }
    uint32_t GetFontDataSize() const { return m_FontDataSize; }
    // A buffer the owner may fill with the font program; freed with the typeface.
    CKV_DataBuf& GetDataBuffer() { return m_DataBuffer; }

    FT_Face m_Face = nullptr;
    CKV_FontSubstitute* m_pSubstitute = nullptr;
    const uint8_t* m_pFontData = nullptr;
    uint32_t m_FontDataSize = 0;
    CKV_DataBuf m_DataBuffer;
    int m_bEmbedded = 0;
    int m_bVertical = 0;

private:
    // Gives back the face and the substitution record.
    void Release();
};

#endif
