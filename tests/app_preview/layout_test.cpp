// The watermark text layout: a table of watermarks recomputed in single precision from the face
// files' metrics (layout_oracle.py with fontTools), the placing rules on the letter page, the
// fonts a run gets, runs and blocks without fonts, and hostile values that must stay finite.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QWidget>

#include "kvpdfapi/pdf_font.h"
#include "kvpreview/kv_mem_preview.h"
#include "kvwin/kv_wingdi.h"
#include "preview_test_fixture.h"
#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"

namespace {

// Evaluated during static initialisation, so the call is made before the tests start.
const bool kPinnedFonts = KV_TestUsePinnedFonts();

// Handed to layout_oracle.py as its second argument, after the case file.
constexpr char kTimesMetrics[] = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.afm";

// Writes each unit as four digits, low byte first: U+4E2D becomes 2d4e. Blanks and characters
// beyond ASCII thus stay within one field of the case file.
std::string Hex(const std::u16string& text)
{
    std::string out;
    char byte[3];
    for (char16_t unit : text) {
        std::snprintf(byte, sizeof byte, "%02x", unit & 0xFF);
        out += byte;
        std::snprintf(byte, sizeof byte, "%02x", unit >> 8);
        out += byte;
    }
    return out;
}

// Breaks only at a CR directly followed by LF; a lone CR or LF stays in its line. Since the result
// starts with one line, empty text gives one empty line, and "Top", two breaks and "Bottom line"
// give three lines with the middle one empty.
std::vector<std::u16string> SplitLines(const std::u16string& text)
{
    std::vector<std::u16string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            lines.emplace_back();
            ++i;
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

// The family the GDI layer reports for the stock GUI font.
std::string GuiFamily()
{
    LOGFONTW wide;
    CWatermarkFontManager::GetDefaultGuiFont(wide);
    LOGFONTA narrow{};
    // Both structures agree in every field before the face name, so those are copied as one block.
    // The name differs in character width and is narrowed unit by unit; the zeroed target supplies
    // the terminator.
    std::memcpy(&narrow, &wide, offsetof(LOGFONTA, lfFaceName));
    for (int i = 0; i < LF_FACESIZE && wide.lfFaceName[i]; ++i) {
        narrow.lfFaceName[i] = static_cast<char>(wide.lfFaceName[i]);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontIndirectA(&narrow);
    HGDIOBJ old = SelectObject(dc, font);
    char name[LF_FACESIZE] = {};
    // Returns the face that was really selected, which may differ from the name asked for.
    GetTextFaceA(dc, LF_FACESIZE, name);
    // A font must not be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return name;
}

// Nine significant digits are enough to restore any float exactly. The stream's default of six
// would turn 1234.5678 into 1234.57 and blur the comparison.
std::string Num(float value)
{
    std::ostringstream out;
    out.precision(9);
    out << value;
    return out.str();
}

class TextLayout : public PreviewCoreTest {
protected:
    // Each call replaces m_markup. Code that reads m_markup afterwards, such as the distances in
    // the table test or the painting of hostile values, therefore sees the watermark laid out
    // last.
    std::unique_ptr<CWatermarkTextAttri> Lay(const KV_TestWatermark& watermark)
    {
        m_markup = std::make_unique<CKVWatermarkMarkupParse>();
        watermark.Into(*m_markup);
        return std::make_unique<CWatermarkTextAttri>(m_doc, kLetterPage, *m_markup, nullptr, nullptr, nullptr);
    }
    std::unique_ptr<CKVWatermarkMarkupParse> m_markup;
};

// The placed block's lower-left corner, from the first line's origin (no rotation, left aligned).
std::pair<float, float> BlockCorner(const WatermarkTextLayout& layout)
{
    const WatermarkTextLine& first = layout.lines.front();
    // Undoes the placing of the first baseline. In a block 60 high whose first line is 30 high
    // with a descent of -6, the baseline lies 60 + 6 - 30 = 36 above the corner.
    return {first.x, first.y - (layout.blockHeight - first.descent - first.height)};
}

}  // namespace

// Lays out each case and writes its inputs, the font metrics and the resulting numbers to a text
// file. The oracle script then recomputes the layout from that file, and its exit status decides
// the test. The record words and the order of fields are an agreement with the script, so a change
// here needs the same change there.
TEST_F(TextLayout, TableAgreesWithFontToolsRecomputation)
{
    struct Case {
        const char* name;
        KV_TestWatermark watermark;
    };
    auto make = [](std::u16string text, std::u16string font, int location, int unit, int rotation, int scale,
                   int align = 0, float h = 0, float v = 0) {
        KV_TestWatermark w;
        w.text = std::move(text);
        w.font = std::move(font);
        w.location = location;
        w.unit = unit;
        w.rotation = rotation;
        w.scale = scale;
        w.align = align;
        w.horizontal = h;
        w.vertical = v;
        return w;
    };
    std::vector<Case> cases;
    // Every anchor, each with another unit and distance.
    const int units[] = {KV_UNIT_INCHES, KV_UNIT_PERCENT, KV_UNIT_CENTIMETERS, KV_UNIT_MILLIMETERS, KV_UNIT_PICAS,
                         KV_UNIT_POINTS};
    // Nine anchors share six units, so anchors 6 to 8 take the first three units again while the
    // alignment runs through 0, 1, 2. Anchor 7, for example, gets percent and alignment 1.
    for (int location = 0; location < 9; ++location) {
        cases.push_back({"anchor", make(u"Anchor Wg", u"DejaVu Sans", location, units[location % 6], 0, 0,
                                        location % 3, 1.25f, 0.5f)});
    }
    // Twelve cases, each rotation with each scale, on two lines of unequal length so that centring
    // matters too.
    for (int rotation : {0, 45, 90, -30}) {
        for (int scale : {0, 50, 100}) {
            cases.push_back({"rotated", make(u"Rotated\r\nsecond line", u"Liberation Serif", 4, KV_UNIT_POINTS,
                                             rotation, scale, 1, 10, -20)});
        }
    }
    // The empty middle line has no characters of its own to measure, yet it must still take up
    // height.
    cases.push_back({"emptyline", make(u"Top\r\n\r\nBottom line", u"DejaVu Sans", 0, KV_UNIT_INCHES, 45, 0, 2, 1, 1)});
    cases.push_back({"mixedcjk", make(u"Draft \u4E2D\u6587 copy \u00E9\u00E8", u"DejaVu Sans", 4,
                                      KV_UNIT_POINTS, 0, 50)});
    cases.push_back({"timesfallback", make(u"No Such Face \u00C6\u00DF\u20AC", u"No Such Face", 8,
                                           KV_UNIT_MILLIMETERS, -30, 0, 1, 12, 8)});
    // The requested name differs from the installed one in case only, so the lookup has to ignore
    // case.
    cases.push_back({"casefolded", make(u"lower case name", u"dejavu SANS", 2, KV_UNIT_PICAS, 90, 100)});

    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kv_layout_cases_" + std::to_string(::getpid()) + ".txt")).string();
    std::ofstream out(path);
    const std::string gui = GuiFamily();
    for (const Case& c : cases) {
        auto layouts = Lay(c.watermark);
        ASSERT_EQ(layouts->GetCount(), 1);
        const WatermarkTextLayout& layout = *layouts->GetLayout(0);
        // A second manager for the same family shows whether the face was found; without it the
        // script gets "-" and not a name.
        CWatermarkFontManager fonts(m_doc, c.watermark.font);
        out << "case " << c.name << "\n";
        out << "face " << (fonts.GetFont() ? std::string(c.watermark.font.begin(), c.watermark.font.end()) : "-")
            << "\ngui " << gui << "\n";
        out << "params " << c.watermark.size << ' ' << c.watermark.scale << ' ' << c.watermark.rotation << ' '
            << c.watermark.align << ' ' << c.watermark.location << ' ' << c.watermark.unit << ' ';
        float hv = 0;
        float vv = 0;
        // Reads the markup that Lay stored for this case, so it has to follow that call.
        m_markup->GetDistancesInPoints(hv, vv);
        out << Num(hv) << ' ' << Num(vv) << "\n";
        for (const std::u16string& line : SplitLines(c.watermark.text)) {
            // An empty line would give no hex digits and leave the record without its field, so a
            // word stands in for it.
            out << "line " << (line.empty() ? "EMPTY" : Hex(line)) << "\n";
        }
        // A font that could not be made has no metrics; its record is left out, so the script must
        // cope with its absence.
        auto metrics = [&](const char* kind, CPDF_Font* font) {
            if (font) {
                out << "fontmetrics " << kind << ' ' << font->m_Ascent << ' ' << font->m_Descent << "\n";
            }
        };
        metrics("face", fonts.GetFont());
        metrics("gui", CWatermarkFontManager::InterfaceFallback());
        metrics("times", CWatermarkFontManager::LatinFallback());
        out << "layout " << Num(layout.fontSize) << ' ' << Num(layout.blockWidth) << ' ' << Num(layout.blockHeight)
            << ' ' << Num(layout.lowestDescent) << ' ' << Num(layout.bounds.right) << ' ' << Num(layout.bounds.top)
            << "\n";
        // Every line record is followed by the records of its own runs, so their order alone tells
        // which line a run belongs to.
        for (const WatermarkTextLine& line : layout.lines) {
            out << "oline " << Num(line.x) << ' ' << Num(line.y) << ' ' << Num(line.underlineX) << ' '
                << Num(line.underlineY) << ' ' << Num(line.width) << ' ' << Num(line.height) << ' '
                << Num(line.ascent) << ' ' << Num(line.descent) << "\n";
            for (const WatermarkTextRun& run : line.runs) {
                out << "orun " << Num(run.x) << ' ' << Num(run.y) << ' ' << Num(run.width) << ' ' << Num(run.height)
                    << ' ' << run.wide << "\n";
            }
        }
    }
    // Closing flushes the last records before the script opens the file.
    out.close();
    std::string report;
    const int status = KV_TestRunCommandStatus(
        "/usr/bin/python3 " KV_SOURCE_DIR "/tests/app_preview/layout_oracle.py " + path + " " + kTimesMetrics, report);
    // Setting KV_KEEP_LAYOUT_CASES to any value keeps the case file for study. Removal stands
    // before the skip below, which would otherwise leave the file behind.
    if (!std::getenv("KV_KEEP_LAYOUT_CASES")) {
        std::filesystem::remove(path);
    }
    // Status 77 means that fontTools is not available. It is tested ahead of the expectation,
    // which would count it as a failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no fontTools";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
}

// The letter page is 612 by 792 points. Anchor 4 puts the block's middle at 306, 396; anchor 0
// measures from the top left, so one inch gives x 72 and a top edge at 792 - 72 = 720.
TEST_F(TextLayout, PlacesTheBlockOnTheLetterPage)
{
    KV_TestWatermark centred;
    centred.location = 4;
    auto layouts = Lay(centred);
    // The reference points into layouts, and the next assignment to layouts destroys what it
    // refers to. The checks on it must come before that.
    const WatermarkTextLayout& a = *layouts->GetLayout(0);
    auto [x, y] = BlockCorner(a);
    EXPECT_NEAR(x + a.bounds.right / 2, 306.0f, 1e-3);
    EXPECT_NEAR(y + a.bounds.top / 2, 396.0f, 1e-3);
    EXPECT_EQ(a.fontSize, 24.0f);

    KV_TestWatermark inches;
    inches.location = 0;
    inches.unit = KV_UNIT_INCHES;
    inches.horizontal = inches.vertical = 1;
    layouts = Lay(inches);
    const WatermarkTextLayout& b = *layouts->GetLayout(0);
    std::tie(x, y) = BlockCorner(b);
    EXPECT_NEAR(x, 72.0f, 1e-3);
    EXPECT_NEAR(y + b.bounds.top, 720.0f, 1e-3);

    KV_TestWatermark percent;
    percent.location = 0;
    percent.unit = KV_UNIT_PERCENT;
    percent.horizontal = 10;
    layouts = Lay(percent);
    // Ten percent of the page width: 612 * 0.1 = 61.2.
    EXPECT_NEAR(BlockCorner(*layouts->GetLayout(0)).first, 61.2f, 1e-3);
}

TEST_F(TextLayout, SizeRotationOpacityAndAlignment)
{
    KV_TestWatermark w;
    w.opacity = 50;
    w.color = 0x00336699;  // COLORREF: red 0x99, green 0x66, blue 0x33
    auto layouts = Lay(w);
    // Half opacity gives 127.5, cut to 0x7F. The colour bytes change places from COLORREF to ARGB
    // order, which puts red 0x99 next to the alpha.
    EXPECT_EQ(layouts->GetLayout(0)->color, 0x7F996633u);
    // Opacity is held to the range 0 to 100: 250 counts as fully opaque and -5 as invisible.
    for (auto [opacity, alpha] : {std::pair{100, 0xFFu}, {0, 0u}, {250, 0xFFu}, {-5, 0u}}) {
        w.opacity = opacity;
        EXPECT_EQ(Lay(w)->GetLayout(0)->color >> 24, alpha) << opacity;
    }

    KV_TestWatermark flat;
    const float width = Lay(flat)->GetLayout(0)->bounds.right;
    const float height = Lay(flat)->GetLayout(0)->bounds.top;
    flat.rotation = 90;
    layouts = Lay(flat);
    // A quarter turn swaps the bounds, so the unturned width and height taken above serve as the
    // expected values.
    EXPECT_NEAR(layouts->GetLayout(0)->bounds.right, height, 1e-3);
    EXPECT_NEAR(layouts->GetLayout(0)->bounds.top, width, 1e-3);
    const WatermarkTextRun& run = layouts->GetLayout(0)->lines[0].runs[0];
    EXPECT_GT(run.x, 0.0f);  // the baseline runs upwards from the block's right side

    KV_TestWatermark wide;
    wide.text = u"A wide line of watermark text";
    wide.scale = 50;
    // Scale 50 fits the block into half the page. The long line reaches its limit in width, 612 /
    // 2 = 306; the four short lines below reach theirs in height, 792 / 2 = 396.
    EXPECT_NEAR(Lay(wide)->GetLayout(0)->bounds.right, 306.0f, 1e-2);
    KV_TestWatermark tall;
    tall.text = u"a\r\nb\r\nc\r\nd";
    tall.scale = 50;
    EXPECT_NEAR(Lay(tall)->GetLayout(0)->bounds.top, 396.0f, 1e-2);

    KV_TestWatermark two;
    two.text = u"short\r\na much longer line";
    for (int align : {1, 2}) {
        two.align = align;
        layouts = Lay(two);
        const auto& lines = layouts->GetLayout(0)->lines;
        if (align == 2) {
            // Alignment 2 lets the right edges meet and alignment 1 the middles; the unequal lines
            // make either visible.
            EXPECT_NEAR(lines[0].x + lines[0].width, lines[1].x + lines[1].width, 1e-3);
        } else {
            EXPECT_NEAR(lines[0].x + lines[0].width / 2, lines[1].x + lines[1].width / 2, 1e-3);
        }
    }
}

TEST_F(TextLayout, RunsTakeTheFaceOrTheFallbacks)
{
    KV_TestWatermark w;
    w.text = u"ab\u4E2D\u6587cd";
    auto layouts = Lay(w);
    const auto& runs = layouts->GetLayout(0)->lines[0].runs;
    // The text changes between Latin and Chinese twice, so one line is split into three runs:
    // "ab", the two ideographs and "cd".
    ASSERT_EQ(runs.size(), 3u);
    CWatermarkFontManager dejavu(m_doc, u"DEJAVU sans");
    ASSERT_NE(dejavu.GetFont(), nullptr);
    EXPECT_EQ(dejavu.IsNonAnsi(), 0);
    // Pointers are compared, not names: a second manager for the same document and face must get
    // the same font object as the layout did.
    EXPECT_EQ(runs[0].font, dejavu.GetFont());
    ASSERT_NE(runs[1].font, nullptr);  // made in the document, not left out
    EXPECT_EQ(runs[1].font, CWatermarkFontManager::InterfaceFallback());
    EXPECT_EQ(runs[1].wide, 1);
    EXPECT_EQ(runs[2].font, dejavu.GetFont());

    // A CJK face is reported in its own character set and shows both kinds of runs.
    CWatermarkFontManager cjk(m_doc, u"WenQuanYi Zen Hei");
    ASSERT_NE(cjk.GetFont(), nullptr);
    EXPECT_EQ(cjk.IsNonAnsi(), 1);
    w.font = u"WenQuanYi Zen Hei";
    layouts = Lay(w);
    for (const WatermarkTextRun& run : layouts->GetLayout(0)->lines[0].runs) {
        EXPECT_EQ(run.font, cjk.GetFont());
        EXPECT_GT(run.width, 0.0f);
    }

    // An unknown face: Latin characters in Times-Roman.
    CWatermarkFontManager unknown(m_doc, u"No Such Face");
    EXPECT_EQ(unknown.GetFont(), nullptr);
    w.font = u"No Such Face";
    layouts = Lay(w);
    // The first run is the Latin "ab", the part for which the Times fallback applies.
    EXPECT_EQ(layouts->GetLayout(0)->lines[0].runs[0].font, CWatermarkFontManager::LatinFallback());
    EXPECT_EQ(CWatermarkFontManager::LatinFallback(), CPDF_Font::GetStockFont("Times-Roman"));

    // An empty line is a blank with the face's height; clearing the fallbacks makes them anew.
    w.text = u"x\r\n\r\ny";
    w.font = u"DejaVu Sans";
    layouts = Lay(w);
    const WatermarkTextLine& blank = layouts->GetLayout(0)->lines[1];
    EXPECT_EQ(blank.empty, 1);
    ASSERT_EQ(blank.runs.size(), 1u);
    // The empty line carries a single blank, so it has a run from which a height can be measured.
    EXPECT_EQ(blank.runs[0].text, u" ");
    EXPECT_FLOAT_EQ(blank.height, layouts->GetLayout(0)->lines[0].height);
    // Asking for the fallback does not create it: it stays null after clearing until another
    // manager is constructed, which is all that the object named again is there for.
    CWatermarkFontManager::ClearFallbackFonts();
    EXPECT_EQ(CWatermarkFontManager::InterfaceFallback(), nullptr);
    CWatermarkFontManager again(m_doc, u"DejaVu Sans");
    EXPECT_NE(CWatermarkFontManager::InterfaceFallback(), nullptr);
}

TEST_F(TextLayout, LaysOutEveryWatermarkAndKeepsTheCurrentOne)
{
    CKVWatermarkMarkupParse scratch;
    KV_TestWatermark w;
    CKVWatermarkMarkupParse profile(CKVWatermarkMarkupParse::NewProfileDocument());
    for (const char16_t* name : {u"one", u"two", u"three"}) {
        w.text = name;
        w.Into(profile);
        profile.SetName(name);
        ASSERT_TRUE(profile.AppendCurrent());
    }
    // A current index other than the first or last shows that laying out all three watermarks puts
    // the selection back where it was.
    profile.SetCurrent(1);
    CWatermarkTextAttri layouts(m_doc, kLetterPage, profile, nullptr, nullptr, nullptr);
    ASSERT_EQ(layouts.GetCount(), 3);
    EXPECT_EQ(profile.GetCurrent(), 1);
    EXPECT_EQ(layouts.GetLayout(2)->lines[0].runs[0].text, u"three");
    // An index just past the end and a negative one both give null, so a caller has to test the
    // pointer.
    EXPECT_EQ(layouts.GetLayout(3), nullptr);
    EXPECT_EQ(layouts.GetLayout(-1), nullptr);
}

class TextLayoutWithoutFonts : public TextLayout {
protected:
    // Set in the constructor because the test framework calls SetUp only afterwards, so the flag
    // already holds when the fixture is prepared.
    TextLayoutWithoutFonts() { m_pageModule = false; }
};

TEST_F(TextLayoutWithoutFonts, RunsWithoutAFontAreLeftOutAndTheStoredSizeKept)
{
    KV_TestWatermark w;
    w.scale = 50;
    w.size = 30;
    m_doc = nullptr;  // no document: no face and no interface fallback; no page module: no stock font
    // Scale 50 asks for a fit to half the page, but without a font the text has no width to scale
    // by. The stored size of 30 therefore stays, and the bounds have no width.
    auto layouts = Lay(w);
    const WatermarkTextLayout& layout = *layouts->GetLayout(0);
    EXPECT_TRUE(layout.lines[0].runs.empty());
    EXPECT_EQ(layout.fontSize, 30.0f);
    EXPECT_EQ(layout.bounds.right, 0.0f);
}

// Each row combines extreme, infinite or NaN numbers with units and anchors inside and outside the
// known range, and with empty or very long text. Whatever goes in, the layout must give a usable
// font size and finite coordinates.
TEST_F(TextLayout, HostileValuesStayFiniteAndPaint)
{
    QWidget pane;
    pane.resize(120, 155);
    CMemPreview preview(&pane);
    struct Row {
        float size;
        int scale;
        int rotation;
        float distance;
        int unit;
        int location;
        int textLength;
    };
    const Row rows[] = {
        {1e30f, 0, 0, 1e30f, KV_UNIT_POINTS, 8, 5},
        {-1e30f, 0, 2147483647, -1e30f, KV_UNIT_INCHES, 0, 5},
        {NAN, 2147483647, -2147483647 - 1, NAN, KV_UNIT_PERCENT, 4, 5},
        {INFINITY, -2147483647, 45, INFINITY, 99, -7, 0},
        {24, 100, 90, 3e38f, KV_UNIT_MILLIMETERS, 2147483647, 10000},
        {1638, 0, -2147483647, -3e38f, -1, 5, 10000},
    };
    for (const Row& row : rows) {
        KV_TestWatermark w;
        w.size = row.size;
        w.scale = row.scale;
        w.rotation = row.rotation;
        w.horizontal = w.vertical = row.distance;
        w.unit = row.unit;
        w.location = row.location;
        w.text.assign(static_cast<size_t>(row.textLength), u'W');
        auto layouts = Lay(w);
        const WatermarkTextLayout& layout = *layouts->GetLayout(0);
        // No two rows share a rotation, so this value names the failing row.
        SCOPED_TRACE(row.rotation);
        // Paints from the markup that Lay has just stored, so it must follow the layout of the
        // same row.
        preview.Paint(&pane, m_markup.get(), 0);  // paints, or paints nothing, without a fault
        // A font size must be positive and at most 1638, the size the last row asks for, even when
        // the input is negative, infinite or NaN.
        EXPECT_TRUE(std::isfinite(layout.fontSize) && layout.fontSize > 0 && layout.fontSize <= 1638);
        for (const WatermarkTextLine& line : layout.lines) {
            for (float v : {line.x, line.y, line.underlineX, line.underlineY, line.width}) {
                // Being finite is not enough: the limit of 1e8 also catches values such as 1e30
                // that merely passed through.
                EXPECT_TRUE(std::isfinite(v) && std::fabs(v) < 1e8f) << v;
            }
            for (const WatermarkTextRun& run : line.runs) {
                EXPECT_TRUE(std::isfinite(run.x) && std::isfinite(run.y) && std::fabs(run.x) < 1e8f);
            }
        }
    }
}
