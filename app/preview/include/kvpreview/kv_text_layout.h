// The layout of watermark texts on a PDF page: every watermark of a markup is expanded, split
// into runs that one PDF font can show, measured, sized (the stored size or one fitted to a
// percentage of the page), stacked, aligned, rotated and moved to its place. Nothing here
// draws; the preview turns the layouts into text and path drawing.
#ifndef KVPREVIEW_KV_TEXT_LAYOUT_H
#define KVPREVIEW_KV_TEXT_LAYOUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvcrt/kv_basic_coords.h"

class CKVWatermarkMarkupParse;
class CTextContentParse;
class CPDF_Document;
class CPDF_Font;
struct LOGFONTW;

struct WatermarkTextRun {
    float x = 0;
    float y = 0;
    CPDF_Font* font = nullptr;  // not owned
    int32_t wide = 0;           // 1 when the characters are at or above 256
    float width = 0;
    float height = 0;
    std::u16string text;
};

struct WatermarkTextLine {
    float x = 0;
    float y = 0;
    int32_t empty = 0;  // 1 when the line's text was empty (laid out as a blank)
    std::vector<WatermarkTextRun> runs;
    float underlineX = 0;  // lower-left corner of the underline bar
    float underlineY = 0;
    float ascent = 0;
    float descent = 0;  // negative or 0
    float width = 0;
    float height = 0;
};

struct WatermarkTextLayout {
    float fontSize = 0;
    uint32_t color = 0;  // ARGB
    std::vector<WatermarkTextLine> lines;
    float lowestDescent = 0;
    float blockWidth = 0;
    float blockHeight = 0;
    CKV_RealRect blockBox;
    int32_t rotation = 0;
    CKV_RealRect bounds;  // always 0, width, 0, height before placing
    int32_t underline = 0;
};

// The PDF font of a face name among the installed fonts, and the two process-wide fallbacks.
class CWatermarkFontManager {
public:
    // Makes sure both fallback fonts exist, then looks the face up.
    CWatermarkFontManager(CPDF_Document* document, const std::u16string& faceName);
    virtual ~CWatermarkFontManager() = default;

    CPDF_Font* GetFont() const { return m_pFont; }
    int32_t IsNonAnsi() const { return m_nNonAnsi; }

    // The Latin fallback ("Times-Roman") and the interface fallback (the stock GUI font made
    // in the document of the first manager that needed it); null until made.
    static CPDF_Font* LatinFallback();
    static CPDF_Font* InterfaceFallback();
    // Forgets both; a preview calls it when it is deleted, with the document it made them in.
    static void ClearFallbackFonts();

    // The installed family of that name (ignoring case) as the enumeration reports it; false
    // when none has it.
    static bool FindFamily(const std::u16string& faceName, LOGFONTW& found);
    // The names of the installed families, each once, in the enumeration's order.
    static std::vector<std::u16string> EnumFamilyNames();
    // The stock GUI font's description.
    static void GetDefaultGuiFont(LOGFONTW& logFont);

private:
    void FindFont(const std::u16string& faceName);

    CPDF_Document* m_pDocument;
    CPDF_Font* m_pFont = nullptr;
    int32_t m_nNonAnsi = 0;
};

class CWatermarkTextAttri {
public:
    // Lays out every watermark of the markup on the page box; null author, user or title show
    // their placeholders. The markup's current index is left as it was.
    CWatermarkTextAttri(CPDF_Document* document, const CKV_RealRect& pageBox, CKVWatermarkMarkupParse& markup,
                        const char16_t* author, const char16_t* currentUser, const char16_t* documentTitle);
    virtual ~CWatermarkTextAttri();

    int GetCount() const { return static_cast<int>(m_Layouts.size()); }
    // The layout at index, null outside 0..count-1.
    const WatermarkTextLayout* GetLayout(int index) const;

    // Degrees turned counter-clockwise (y upwards), then scaled when scale is not 1.
    static CKV_AffineMatrix RotationMatrix(int degrees, float scale = 1);
    struct Bounds {
        float dx, dy, w, h;
    };
    static Bounds RotatedBounds(const CKV_RealRect& rect, int degrees);

private:
    void MeasureLines(WatermarkTextLayout& layout, const CTextContentParse& text,
                      const CWatermarkFontManager& fonts, const CKVWatermarkMarkupParse& markup,
                      const CKV_RealRect& pageBox);
    static void FitAndAlign(WatermarkTextLayout& layout, const CKVWatermarkMarkupParse& markup,
                            const CKV_RealRect& pageBox);
    static void PlaceOnPage(WatermarkTextLayout& layout, const CKVWatermarkMarkupParse& markup,
                            const CKV_RealRect& pageBox);

    CPDF_Document* m_pDocument;
    std::vector<std::unique_ptr<WatermarkTextLayout>> m_Layouts;
    std::vector<std::unique_ptr<CWatermarkFontManager>> m_FontManagers;
};

// Cuts a line into maximal runs of characters all below 256 or all at or above 256; an empty
// line is a single blank.
std::vector<WatermarkTextRun> KV_SplitRuns(const std::u16string& line);

#endif
