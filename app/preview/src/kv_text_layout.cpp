/*
 * Computes where each run of watermark text and each underline goes on the page. Text is first
 * measured as if the font size were 1, so that a fitted size can be found by division and then
 * multiplied into every measure. Lines are next stacked and aligned in an unrotated block, turned
 * about the origin, shifted so that the turned block starts at zero, and finally moved to the
 * chosen place. The steps depend on that order, since each reads what the one before left in the
 * layout.
 */
#include "kvpreview/kv_text_layout.h"

#include <algorithm>
#include <cmath>

#include "kveditor/kv_markup_clamps.h"
#include "kveditor/kv_text_content.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpdfapi/pdf_font.h"

namespace {

std::u16string ToU16(const CKV_WString& text)
{
    return std::u16string(text.CStr(), static_cast<size_t>(text.GetLength()));
}

// Also rejects NaN and infinity, so it guards both the divisors of the size fit and its result.
bool IsUsable(float value)
{
    return std::isfinite(value) && value > 0;
}

// Every point of the layout that moves with the block: line origins, underline corners and run
// origins.
template <typename Move>
void MovePoints(WatermarkTextLayout& layout, Move move)
{
    // Run origins are absolute, not relative to their line, so lines, underlines and runs must all
    // get the same move or they drift apart.
    for (WatermarkTextLine& line : layout.lines) {
        move(line.x, line.y);
        move(line.underlineX, line.underlineY);
        for (WatermarkTextRun& run : line.runs) {
            move(run.x, run.y);
        }
    }
}

}  // namespace

// Both halves of a surrogate pair lie above 256, so a pair is never cut in two. For example
// "Aé中文b" gives the runs "Aé", "中文" and "b", since é is 233.
std::vector<WatermarkTextRun> KV_SplitRuns(const std::u16string& line)
{
    // The blank gives an empty line the height of its font, so it keeps its room in the stack.
    const std::u16string text = line.empty() ? std::u16string(u" ") : line;
    std::vector<WatermarkTextRun> runs;
    for (char16_t ch : text) {
        const int32_t wide = ch >= 256 ? 1 : 0;
        if (runs.empty() || runs.back().wide != wide) {
            runs.emplace_back();
            runs.back().wide = wide;
        }
        runs.back().text.push_back(ch);
    }
    return runs;
}

CKV_AffineMatrix CWatermarkTextAttri::RotationMatrix(int degrees, float scale)
{
    const float t = static_cast<float>(degrees) * 3.1415927f / 180.0f;
    const float cosine = std::cos(t);
    const float sine = std::sin(t);
    CKV_AffineMatrix matrix(cosine, sine, -sine, cosine, 0, 0);
    if (scale != 1.0f) {
        matrix.Concat(CKV_AffineMatrix(scale, 0, 0, scale, 0, 0));
    }
    return matrix;
}

// Turns the four corners about the origin and takes their extremes; dx and dy are the shift that
// brings the turned box back to 0, 0. A box from 0, 0 to 4, 2 turned by 90 degrees spans x from -2
// to 0 and y from 0 to 4, giving dx 2, dy 0, w 2 and h 4.
CWatermarkTextAttri::Bounds CWatermarkTextAttri::RotatedBounds(const CKV_RealRect& rect, int degrees)
{
    const CKV_AffineMatrix matrix = RotationMatrix(degrees);
    float xs[4] = {rect.left, rect.right, rect.right, rect.left};
    float ys[4] = {rect.bottom, rect.bottom, rect.top, rect.top};
    for (int i = 0; i < 4; ++i) {
        matrix.TransformPoint(xs[i], ys[i]);
    }
    const auto [minX, maxX] = std::minmax_element(xs, xs + 4);
    const auto [minY, maxY] = std::minmax_element(ys, ys + 4);
    return {-*minX, -*minY, *maxX - *minX, *maxY - *minY};
}

CWatermarkTextAttri::CWatermarkTextAttri(CPDF_Document* document, const CKV_RealRect& pageBox,
                                         CKVWatermarkMarkupParse& markup, const char16_t* author,
                                         const char16_t* currentUser, const char16_t* documentTitle)
    : m_pDocument(document)
{
    const int count = markup.GetCount();
    const int current = markup.GetCurrent();
    // A markup without a document (the editor's working copy) holds one watermark in its fields.
    const bool hasDocument = !markup.GetDocumentText().IsEmpty();
    // Read once before the loop, so all watermarks are expanded with the same moment.
    const KV_SystemTime time = KV_GetSystemTime();
    for (int i = 0; i < count; ++i) {
        if (hasDocument) {
            markup.SetCurrent(i);
        }
        CTextContentParse text(ToU16(markup.GetText()), time, author, currentUser, documentTitle);
        auto fonts = std::make_unique<CWatermarkFontManager>(m_pDocument, ToU16(markup.GetFontName()));
        auto layout = std::make_unique<WatermarkTextLayout>();
        const int32_t opacity = KV_ClampPercent(markup.GetOpacity(), 0);
        // The fraction is cut off: an opacity of 50 gives 127.5 and so an alpha of 127.
        const uint32_t alpha = static_cast<uint32_t>(static_cast<float>(opacity) * 255.0f / 100.0f);
        const KV_COLORREF rgb = markup.GetColor();
        // A COLORREF keeps red in its low byte and ARGB keeps it in the third, so red and blue
        // change places while green stays. Red 0x0000FF with alpha 127 becomes 0x7FFF0000.
        layout->color = (alpha << 24) | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
        layout->underline = markup.GetUnderline() != 0 ? 1 : 0;
        layout->rotation = markup.GetRotation();
        MeasureLines(*layout, text, *fonts, markup, pageBox);
        PlaceOnPage(*layout, markup, pageBox);
        m_Layouts.push_back(std::move(layout));
        m_FontManagers.push_back(std::move(fonts));
    }
    if (hasDocument && current >= 0) {
        markup.SetCurrent(current);
    }
}

CWatermarkTextAttri::~CWatermarkTextAttri() = default;

const WatermarkTextLayout* CWatermarkTextAttri::GetLayout(int index) const
{
    return index >= 0 && index < GetCount() ? m_Layouts[static_cast<size_t>(index)].get() : nullptr;
}

// Font metrics come in thousandths of the font size, so dividing by 1000 gives measures for size
// 1. FitAndAlign, called at the end, relies on that and must run exactly once per layout, because
// it multiplies them in place.
void CWatermarkTextAttri::MeasureLines(WatermarkTextLayout& layout, const CTextContentParse& text,
                                       const CWatermarkFontManager& fonts, const CKVWatermarkMarkupParse& markup,
                                       const CKV_RealRect& pageBox)
{
    const int lineCount = std::max(text.GetLineCount(), 0);
    layout.lines.resize(static_cast<size_t>(lineCount));
    for (int i = 0; i < lineCount; ++i) {
        WatermarkTextLine& line = layout.lines[static_cast<size_t>(i)];
        const std::optional<std::u16string> content = text.GetLine(i);
        line.empty = content ? 0 : 1;
        for (WatermarkTextRun& run : KV_SplitRuns(content.value_or(std::u16string()))) {
            CPDF_Font* own = fonts.GetFont();
            // A wide run uses the watermark's own font only when that font was found with a
            // character set other than ANSI; otherwise it takes the interface fallback. A narrow
            // run takes any own font before the Latin fallback.
            if (run.wide) {
                run.font = own && fonts.IsNonAnsi() == 1 ? own : CWatermarkFontManager::InterfaceFallback();
            } else {
                run.font = own ? own : CWatermarkFontManager::LatinFallback();
            }
            if (!run.font) {
                continue;  // no font could be made for it: neither measured nor drawn
            }
            const float ascent = static_cast<float>(run.font->m_Ascent) / 1000.0f;
            const float descent = static_cast<float>(run.font->m_Descent) / 1000.0f;
            run.height = ascent - descent;
            line.ascent = std::max(line.ascent, ascent);
            line.descent = std::min(line.descent, descent);
            for (char16_t ch : run.text) {
                const int code = run.font->CharCodeFromUnicode(ch);
                // A character the font has no code for adds no width, but it stays in the run's
                // text.
                if (code != -1) {
                    run.width += static_cast<float>(run.font->GetCharWidthF(static_cast<uint32_t>(code), 0)) / 1000.0f;
                }
            }
            line.width += run.width;
            line.height = std::max(line.height, run.height);
            line.runs.push_back(std::move(run));
        }
        layout.blockWidth = std::max(layout.blockWidth, line.width);
        layout.lowestDescent = std::min(layout.lowestDescent, line.descent);
        layout.blockHeight += line.height;
    }
    FitAndAlign(layout, markup, pageBox);
}

// Settles the font size, scales the measures by it, then sets positions. The block is as wide as
// its widest line and as high as all line heights together.
void CWatermarkTextAttri::FitAndAlign(WatermarkTextLayout& layout, const CKVWatermarkMarkupParse& markup,
                                      const CKV_RealRect& pageBox)
{
    const float pageWidth = pageBox.right - pageBox.left;
    const float pageHeight = pageBox.top - pageBox.bottom;
    const int32_t scale = KV_ClampPercent(markup.GetScale(), 0);
    float size = KV_ClampFontSize(markup.GetFontSize());
    // A scale of 0 means the stored font size is used as it is.
    if (scale != 0) {
        const CKV_RealRect block(pageBox.left, pageBox.left + layout.blockWidth, pageBox.bottom,
                                 pageBox.bottom + layout.blockHeight);
        const Bounds rotated = RotatedBounds(block, layout.rotation);
        // A block without extent (nothing measured, or a font whose ascent equals its descent)
        // keeps the stored size.
        if (IsUsable(rotated.w) && IsUsable(rotated.h)) {
            const float s = static_cast<float>(scale);
            // The side that would reach the page's edge first decides the size. On a 600 by 800
            // page, a turned block of 10 by 2 at scale 50 has the ratio 5 against 0.75, so the
            // width decides: 50 * 600 / (10 * 100) = 30, and the block becomes 300 wide, half the
            // page.
            const float fitted = rotated.w / rotated.h > pageWidth / pageHeight
                                     ? s * pageWidth / (rotated.w * 100.0f)
                                     : s * pageHeight / (rotated.h * 100.0f);
            if (IsUsable(fitted)) {
                size = std::min(fitted, KV_MAX_FONT_SIZE);
            }
        }
    }
    layout.fontSize = size;
    layout.blockWidth *= size;
    layout.lowestDescent *= size;
    layout.blockHeight *= size;
    for (WatermarkTextLine& line : layout.lines) {
        line.ascent *= size;
        line.descent *= size;
        line.height *= size;
        line.width *= size;
        for (WatermarkTextRun& run : line.runs) {
            run.width *= size;
            run.height *= size;
        }
    }
    layout.blockBox = CKV_RealRect(pageBox.left, pageBox.left + layout.blockWidth, pageBox.bottom,
                                   pageBox.bottom + layout.blockHeight);

    float stacked = 0;
    const int align = markup.GetTextAlign();
    for (WatermarkTextLine& line : layout.lines) {
        stacked += line.height;
        // This is the baseline, with y growing upwards from the block's bottom. With a block
        // height of 20 and two lines of height 10 and descent -2, the baselines are 12 and 2, and
        // the last line's descent ends at 0.
        line.y = layout.blockHeight - line.descent - stacked;
        line.underlineY = line.y + 0.5f * line.descent;
        const float room = layout.blockWidth - line.width;
        // The room left beside the line is split for 1 (centred), put wholly before it for 2
        // (right), and left behind it for any other value.
        line.x = align == 1 ? 0.5f * room : align == 2 ? room : 0.0f;
        line.underlineX = line.x;
        float x = line.x;
        for (WatermarkTextRun& run : line.runs) {
            run.y = line.y;
            run.x = x;
            x += run.width;
        }
    }

    const CKV_AffineMatrix rotation = RotationMatrix(layout.rotation);
    const Bounds rotated = RotatedBounds(layout.blockBox, layout.rotation);
    layout.bounds = CKV_RealRect(0, rotated.w, 0, rotated.h);
    MovePoints(layout, [&](float& x, float& y) {
        // The shift was measured on turned corners, so it must follow the turn.
        rotation.TransformPoint(x, y);
        x += rotated.dx;
        y += rotated.dy;
    });
}

void CWatermarkTextAttri::PlaceOnPage(WatermarkTextLayout& layout, const CKVWatermarkMarkupParse& markup,
                                      const CKV_RealRect& pageBox)
{
    const float pageWidth = pageBox.right - pageBox.left;
    const float pageHeight = pageBox.top - pageBox.bottom;
    const float w = layout.bounds.right - layout.bounds.left;
    const float h = layout.bounds.top - layout.bounds.bottom;
    float hv = 0;
    float vv = 0;
    markup.GetDistancesInPoints(hv, vv);
    const bool percent = markup.GetUnit() == KV_UNIT_PERCENT;
    const int unit = percent ? KV_UNIT_PERCENT : KV_UNIT_POINTS;
    // The limits depend on the unit, so clamping comes before percentages become points; 10
    // percent of a 600 point width is then 60.
    hv = KV_ClampDistance(hv, unit);
    vv = KV_ClampDistance(vv, unit);
    if (percent) {
        hv = hv * (pageWidth / 100.0f);
        vv = vv * (pageHeight / 100.0f);
    }
    const int location = markup.GetLocationType();
    float x = 0;
    // The location counts down the columns: the quotient is left, centre or right, the remainder
    // top, middle or bottom, so 5 is bottom centre. In the right column a positive distance moves
    // the text left, and in the top row down; elsewhere it moves right or up. With a page width of
    // 600, a block width of 200 and a distance of 10, x is 10, 210 or 390.
    switch (location / 3) {
    case 0: x = hv; break;
    case 1: x = pageWidth * 0.5f - w * 0.5f + hv; break;
    case 2: x = pageWidth - w - hv; break;
    default: break;
    }
    float y = 0;
    switch (location % 3) {
    case 0: y = pageHeight - h - vv; break;
    case 1: y = pageHeight * 0.5f - h * 0.5f + vv; break;
    case 2: y = vv; break;
    default: break;
    }
    // Only the points move; bounds and blockBox keep their values from before the placing.
    MovePoints(layout, [&](float& px, float& py) {
        px += x;
        py += y;
    });
}
