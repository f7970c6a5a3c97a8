// The text painter over a recording driver: the text flags of the options, the route the
// stroke word chooses, Type 3 fonts, the origin, empty and one-character strings, codes
// without a glyph, the glyph records of CID fonts, and the preview's call on a bitmap device.
#include "kvge/kv_dib.h"
#include "kvge/kv_glyph_cache.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvcodec/codec_png.h"
#include "kvpdfapi/pdf_cid_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page.h"
#include "kvpdfapi/pdf_text_painter.h"
#include "font_test_fixture.h"
#include "support/kv_recording_driver.h"
#include "support/kv_test_fonts.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using kvtest::PdfBuilder;

namespace {

const bool kPinnedFonts = KV_TestUsePinnedFonts();

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A recording driver of a display or a printer that records the runs offered as device text.
class TextDriver : public CKV_RecordingDriver {
public:
    TextDriver(int deviceClass, int width, int height) {
        m_Caps = {{KV_CAPS_PIXEL_WIDTH, width}, {KV_CAPS_PIXEL_HEIGHT, height}, {KV_CAPS_BITS_PIXEL, 24},
                  {KV_CAPS_RENDER_CAPS, KV_RENDER_GET_BITS}, {KV_CAPS_DEVICE_CLASS, deviceClass}};
        m_ClipBox = CKV_IntRect(0, 0, width, height);
    }
    int RenderDeviceText(int count, const KV_TextGlyphPos*, CKV_Typeface*, CKV_GlyphCacheTable*,
                         const CKV_AffineMatrix*, float, uint32_t color, int, void*) override {
        Call call("RenderDeviceText");
        call.left = count;
        call.color = color;
        m_Calls.push_back(call);
        return 1;
    }
};

// A device over a text driver with a white 24-bit backing bitmap.
struct RecordingDevice {
    explicit RecordingDevice(int deviceClass = KV_DEVICE_DISPLAY, int width = 300, int height = 100) {
        backing.Create(width, height, KV_DIB_Rgb);
        backing.FillColor(0xFFFFFFFF);
        driver = new TextDriver(deviceClass, width, height);
        driver->m_pBacking = &backing;
        device.AttachDriver(driver);
        driver->Clear();
    }
    // The fill calls (RenderPath with a fill rule).
    std::vector<const CKV_RecordingDriver::Call*> Fills() const {
        std::vector<const CKV_RecordingDriver::Call*> fills;
        for (const auto& call : driver->m_Calls) {
            if (call.op == "RenderPath" && (call.fillMode & KV_FILL_RULE_MASK) != 0) {
                fills.push_back(&call);
            }
        }
        return fills;
    }
    CKV_DIBitmap backing;
    CKV_DrawingDevice device;
    TextDriver* driver;  // owned by the device
};

struct Box {
    float left = std::numeric_limits<float>::max(), top = left, right = -left, bottom = -left;
};

Box BoundsOf(const std::vector<KV_PathPoint>& points) {
    Box box;
    for (const KV_PathPoint& p : points) {
        box.left = std::min(box.left, p.m_PointX);
        box.right = std::max(box.right, p.m_PointX);
        box.top = std::min(box.top, p.m_PointY);
        box.bottom = std::max(box.bottom, p.m_PointY);
    }
    return box;
}

class TextPainter : public PdfFontTest {
protected:
    void SetUp() override {
        PdfFontTest::SetUp();
        CPDF_ModuleRegistry::Get()->InitRenderModule();
    }
    // The font object 10 of a one-page file, with object 11 (when given) and streams from 12 on.
    CPDF_Font* LoadFont(const std::string& dict, const std::string& object11 = "",
                        const std::vector<std::pair<int, std::string>>& streams = {}) {
        PdfBuilder pdf;
        pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F1 10 0 R >> >> >>")
            .Object(10, dict);
        if (!object11.empty()) {
            pdf.Object(11, object11);
        }
        for (const auto& [num, data] : streams) {
            pdf.Stream(num, "", data);
        }
        CPDF_Document* doc = Open(pdf.Trailer("/Root 1 0 R").EndSection().Bytes());
        return doc ? doc->LoadFont(CPDF_Object::DictOf(doc->GetIndirectObjects().GetIndirectObject(10))) : nullptr;
    }
    CPDF_Font* Type3Font() {
        return LoadFont("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                        "/CharProcs << /a 12 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                        "/Widths [1000] >>",
                        "", {{12, "1000 0 d0 0 0 1000 1000 re f"}});
    }
    // A CID font over the descendant's extra entries.
    CPDF_Font* CIDFont(const std::string& cmap, const std::string& ordering, const std::string& descendant,
                       const std::vector<std::pair<int, std::string>>& streams = {}) {
        return LoadFont("<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " + cmap +
                            " /DescendantFonts [11 0 R] >>",
                        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) "
                        "/Ordering (" + ordering + ") /Supplement 6 >> " + descendant + " >>",
                        streams);
    }
    // DejaVu Sans as an Identity CID font whose CIDs 0-3 are .notdef, A, B and C and whose other
    // CIDs have no glyph; W gives CID 9 a width of 400.
    CPDF_Font* MappedCIDFont(const std::string& cmap = "/Identity-H") {
        const std::string program = ReadFile(kDejaVu);
        if (program.empty()) {
            return nullptr;
        }
        return CIDFont(cmap, "Identity",
                       "/FontDescriptor << /Type /FontDescriptor /FontName /Test /Flags 4 /FontFile2 12 0 R >> "
                       "/CIDToGIDMap 13 0 R /DW 700 /W [9 [400]]",
                       {{12, program}, {13, std::string("\x00\x00\x00\x24\x00\x25\x00\x26", 8)}});
    }
    CPDF_Font* Times() { return CPDF_Font::GetStockFont("Times-Roman"); }
};

std::string Codes16(std::initializer_list<int> cids) {
    std::string bytes;
    for (int cid : cids) {
        bytes += static_cast<char>(cid >> 8);
        bytes += static_cast<char>(cid & 0xFF);
    }
    return bytes;
}

// Leaves the bitmap as NAME.png among the test artefacts.
void SaveArtefact(CCodec_ModuleRegistry* codecs, const CKV_DIBitmap& bitmap, const std::string& name) {
    std::filesystem::create_directories(KV_TEST_OUTPUT_DIR);
    codecs->GetPngModule()->Encode(&bitmap, (std::string(KV_TEST_OUTPUT_DIR) + "/" + name + ".png").c_str(), false,
                                   nullptr);
}

CKV_BString Bytes(const std::string& text) {
    return CKV_BString(text.data(), static_cast<int>(text.size()));
}

}  // namespace

TEST_F(TextPainter, OptionFlagsGiveTheTextFlags) {
    CPDF_Font* times = Times();
    CPDF_Font* cid = MappedCIDFont();
    ASSERT_NE(times, nullptr);
    ASSERT_NE(cid, nullptr);
    CPDF_RenderOptions defaults;
    EXPECT_EQ(defaults.m_Flags, 1u);
    EXPECT_EQ(defaults.m_ColorMode, 0u);
    EXPECT_EQ(defaults.m_OptionWord, 0u);
    EXPECT_EQ(defaults.m_pAddedData, nullptr);
    const struct {
        bool options;
        uint32_t flags;
        int textFlags;
    } rows[] = {{true, 0x11, 3}, {true, 0x13, 7}, {true, 0x22, 12}, {true, 0, 0}, {false, 0, 1},
                {true, 0x1, 1},  {true, 0x10, 0}, {true, 0x33, 15}};
    for (const auto& row : rows) {
        CPDF_RenderOptions options;
        options.m_Flags = row.flags;
        const CPDF_RenderOptions* given = row.options ? &options : nullptr;
        EXPECT_EQ(CPDF_TextPainter::TextFlags(given, times), row.textFlags) << std::hex << row.flags;
        EXPECT_EQ(CPDF_TextPainter::TextFlags(given, cid), row.textFlags | 0x100000) << std::hex << row.flags;
    }
    // The flags reach the device: 0x2 keeps the run from the printer driver's own text.
    for (const uint32_t flags : {0x0u, 0x2u}) {
        RecordingDevice d(KV_DEVICE_PRINTER);
        CPDF_RenderOptions options;
        options.m_Flags = flags;
        CPDF_TextPainter::DrawTextString(&d.device, 20, 50, times, 20, nullptr, Bytes("Hi"), 0xFF000000, 0, nullptr,
                                         &options);
        const auto* text = d.driver->Find("RenderDeviceText");
        if (flags == 0) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->left, 2);
        } else {
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(d.Fills().size(), 2u);  // outlines instead, on a printer without PostScript
        }
    }
}

TEST_F(TextPainter, TheStrokeWordChoosesTheRoute) {
    CPDF_Font* times = Times();
    ASSERT_NE(times, nullptr);
    CKV_StrokeStyle style;
    const struct {
        uint32_t stroke;
        bool outlines;
    } rows[] = {{0, false}, {0x00FFFFFF, true}, {0x01000000, true}, {0x00000001, true}, {0xFF0000FF, true}};
    for (const auto& row : rows) {
        RecordingDevice d;
        CPDF_TextPainter::DrawTextString(&d.device, 20, 50, times, 20, nullptr, Bytes("ox"), 0xFF102030, row.stroke,
                                         &style, nullptr);
        const auto fills = d.Fills();
        if (row.outlines) {
            ASSERT_EQ(fills.size(), 2u) << std::hex << row.stroke;
            EXPECT_EQ(fills[0]->fillColor, 0xFF102030u);
            EXPECT_EQ(fills[0]->strokeColor, row.stroke);
            EXPECT_TRUE(fills[0]->hasStroke);
            EXPECT_EQ(fills[0]->fillMode & KV_FILL_RULE_MASK, KV_FILL_WINDING);
        } else {
            EXPECT_TRUE(fills.empty());
            EXPECT_NE(d.driver->Find("PutBitmap"), nullptr);
        }
    }
}

TEST_F(TextPainter, NothingIsDrawnForType3FontsAndEmptyStrings) {
    CPDF_Font* type3 = Type3Font();
    CPDF_Font* times = Times();
    ASSERT_NE(type3, nullptr);
    ASSERT_EQ(type3->GetFontType(), PDFFONT_TYPE3);
    ASSERT_NE(times, nullptr);
    for (const uint32_t stroke : {0u, 0x00FFFFFFu}) {
        for (CPDF_Font* font : {type3, times}) {
            RecordingDevice d;
            const CKV_BString text = Bytes(font == type3 ? "aaa" : "");
            CPDF_TextPainter::DrawTextString(&d.device, 20, 50, font, 20, nullptr, text, 0xFF000000, stroke, nullptr,
                                             nullptr);
            EXPECT_TRUE(d.driver->Ops().empty()) << (font == type3 ? "Type 3, stroke " : "empty, stroke ") << stroke;
        }
    }
    // No font and no device are refused.
    RecordingDevice d;
    CPDF_TextPainter::DrawTextString(&d.device, 0, 0, nullptr, 20, nullptr, Bytes("a"), 0xFF000000, 0, nullptr, nullptr);
    CPDF_TextPainter::DrawTextString(nullptr, 0, 0, times, 20, nullptr, Bytes("a"), 0xFF000000, 0, nullptr, nullptr);
    EXPECT_TRUE(d.driver->Ops().empty());
}

// One character is one glyph at the origin; the origin replaces the matrix's translation.
TEST_F(TextPainter, OneGlyphAtTheOriginWhateverTheMatrixTranslation) {
    CPDF_Font* times = Times();
    ASSERT_NE(times, nullptr);
    CKV_IntRect glyphBox;
    times->GetCharBBox('o', glyphBox);
    ASSERT_LT(glyphBox.left, glyphBox.right);
    const float size = 40;
    const CKV_AffineMatrix flip(1, 0, 0, -1, 0, 0);
    const CKV_AffineMatrix moved(1, 0, 0, -1, 500, -700);
    for (const CKV_AffineMatrix* matrix : {&flip, &moved}) {
        RecordingDevice d;
        CPDF_TextPainter::DrawTextString(&d.device, 30, 60, times, size, matrix, Bytes("o"), 0xFF000000, 0x00FFFFFF,
                                         nullptr, nullptr);
        const auto fills = d.Fills();
        ASSERT_EQ(fills.size(), 1u);
        const Box box = BoundsOf(fills[0]->path);
        // Text space is y up; the device y down.
        EXPECT_NEAR(box.left, 30 + glyphBox.left * size / 1000, 0.5);
        EXPECT_NEAR(box.right, 30 + glyphBox.right * size / 1000, 0.5);
        EXPECT_NEAR(box.top, 60 - glyphBox.top * size / 1000, 0.5);
        EXPECT_NEAR(box.bottom, 60 - glyphBox.bottom * size / 1000, 0.5);
    }
}

// A code without a glyph keeps its advance and draws nothing; glyph 0xFFFFFFFF never reaches the face.
TEST_F(TextPainter, CodesWithoutAGlyphKeepTheirPlace) {
    CPDF_Font* font = MappedCIDFont();
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->GlyphFromCharCode(9), -1);
    const uint32_t codes[] = {1, 9, 2, 0xFFFFFFFF, 3};
    const float positions[] = {7, 11, 13, 17};
    KV_TextGlyphPos records[5];
    ASSERT_EQ(CPDF_TextPainter::BuildGlyphPositions(records, 5, codes, positions, font, 10), 4);
    EXPECT_EQ(records[0].m_GlyphIndex, 0x24u);
    EXPECT_EQ(records[0].m_OriginX, 0);
    EXPECT_EQ(records[1].m_GlyphIndex, 0xFFFFFFFFu);
    EXPECT_EQ(records[1].m_OriginX, 7);
    EXPECT_EQ(records[2].m_GlyphIndex, 0x25u);
    EXPECT_EQ(records[2].m_OriginX, 11);
    EXPECT_EQ(records[3].m_GlyphIndex, 0x26u);  // the separator is left out
    EXPECT_EQ(records[3].m_OriginX, 17);
    for (const KV_TextGlyphPos& record : records) {
        EXPECT_EQ(record.m_GlyphWidth, 0u);  // embedded
        EXPECT_EQ(record.m_OriginY, 0);
        EXPECT_FALSE(record.m_bHasAdjust);
    }

    // Drawn: A, nothing, then B after A's 700 and the missing code's 400.
    for (const uint32_t stroke : {0x00FFFFFFu, 0u}) {
        RecordingDevice d;
        CPDF_TextPainter::DrawTextString(&d.device, 10, 60, font, 20, nullptr, Bytes(Codes16({1, 9, 2})), 0xFF000000,
                                         stroke, nullptr, nullptr);
        if (stroke) {
            const auto fills = d.Fills();
            ASSERT_EQ(fills.size(), 2u);
            CKV_IntRect b;
            font->GetCharBBox(2, b);
            EXPECT_NEAR(BoundsOf(fills[1]->path).left, 10 + (700 + 400 + b.left) * 20 / 1000.0, 0.5);
        } else {
            EXPECT_NE(d.driver->Find("PutBitmap"), nullptr);
        }
    }
}

// Substitute widths of non-embedded simple fonts; vertical origins and the Japan1 vertical forms of CID fonts.
TEST_F(TextPainter, GlyphRecordsOfSubstitutesAndCIDFonts) {
    CPDF_Font* times = Times();
    ASSERT_NE(times, nullptr);
    const uint32_t latin[] = {'W', 'i'};
    const float advance[] = {25};
    KV_TextGlyphPos records[2];
    ASSERT_EQ(CPDF_TextPainter::BuildGlyphPositions(records, 2, latin, advance, times, 20), 2);
    EXPECT_EQ(records[0].m_GlyphWidth, 944u);  // Times-Roman's widths
    EXPECT_EQ(records[1].m_GlyphWidth, 278u);
    EXPECT_EQ(records[1].m_OriginX, 25);

    // Vertical: down the line by the vertical advances, each glyph moved by its position vector.
    CPDF_Font* vertical = MappedCIDFont("/Identity-V");
    ASSERT_NE(vertical, nullptr);
    ASSERT_TRUE(vertical->IsVertWriting());
    RecordingDevice d;
    CPDF_TextPainter::DrawTextString(&d.device, 100, 10, vertical, 20, nullptr, Bytes(Codes16({1, 2})), 0xFF000000,
                                     0x00FFFFFF, nullptr, nullptr);
    const auto fills = d.Fills();
    ASSERT_EQ(fills.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        CKV_IntRect b;
        vertical->GetCharBBox(static_cast<uint32_t>(i + 1), b);
        // Origin: (100 - vx, 10 + 1000 i - 880) in text units of 20/1000, y flipped by the identity matrix
        // (the device is y down, so the line runs up the bitmap here: the matrix is the caller's).
        const float x = 100 + (-350 + b.left) * 20 / 1000.0f;
        const float y = 10 + (-1000 * i - 880 + b.bottom) * 20 / 1000.0f;
        EXPECT_NEAR(BoundsOf(fills[static_cast<size_t>(i)]->path).left, x, 0.5) << i;
        EXPECT_NEAR(BoundsOf(fills[static_cast<size_t>(i)]->path).top, y, 0.5) << i;
    }

    // A Japan1 font without a program turns its vertical forms by the form's record.
    CPDF_Font* japan = CIDFont("/Identity-V", "Japan1", "");
    ASSERT_NE(japan, nullptr);
    auto* cid = static_cast<CPDF_CIDFont*>(japan);
    const uint8_t* form = cid->GetJapan1VertTransform(7920);
    ASSERT_NE(form, nullptr);
    const uint32_t codes[] = {7920, 98};
    const float offsets[] = {-20};
    ASSERT_EQ(CPDF_TextPainter::BuildGlyphPositions(records, 2, codes, offsets, japan, 20), 2);
    int16_t vx = 0;
    int16_t vy = 0;
    cid->GetVertOrigin(7920, vx, vy);
    EXPECT_TRUE(records[0].m_bHasAdjust);
    EXPECT_FLOAT_EQ(records[0].m_AdjustA, PDF_VertTransformValue(form[0]));
    EXPECT_FLOAT_EQ(records[0].m_AdjustB, PDF_VertTransformValue(form[1]));
    EXPECT_FLOAT_EQ(records[0].m_AdjustC, PDF_VertTransformValue(form[2]));
    EXPECT_FLOAT_EQ(records[0].m_AdjustD, PDF_VertTransformValue(form[3]));
    EXPECT_FLOAT_EQ(records[0].m_OriginX, -vx * 20 / 1000.0f + 18.0f / 127 * 20);
    EXPECT_FLOAT_EQ(records[0].m_OriginY, -vy * 20 / 1000.0f + 25.0f / 127 * 20);
    EXPECT_EQ(records[0].m_GlyphWidth, 0u);  // CID-keyed
    cid->GetVertOrigin(98, vx, vy);
    EXPECT_FALSE(records[1].m_bHasAdjust);
    EXPECT_FLOAT_EQ(records[1].m_OriginX, -vx * 20 / 1000.0f);
    EXPECT_FLOAT_EQ(records[1].m_OriginY, -20 - vy * 20 / 1000.0f);
}

// The preview's call: origin from the page's display matrix, a rotation then the page matrix,
// stroke 0x00FFFFFF with a wide stroke style, a stock font, on a bitmap device. The glyphs are
// filled in the fill colour at its opacity and the stroke shows nowhere.
TEST_F(TextPainter, PreviewCallDrawsFilledOutlinesInTheFillColour) {
    CPDF_Font* times = Times();
    ASSERT_NE(times, nullptr);
    CPDF_Page page;
    page.Load(nullptr, nullptr, 0);  // the 100 by 100 page
    CKV_AffineMatrix display;
    page.GetDisplayMatrix(display, 0, 0, 200, 200, 0);
    const float angle = 30 * 3.14159265f / 180;
    CKV_AffineMatrix text(std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0);
    text.Concat(display);
    float x = 10, y = 20;
    display.TransformPoint(x, y);
    auto draw = [&](float lineWidth, CKV_DIBitmap& bitmap) {
        ASSERT_TRUE(bitmap.Create(200, 200, KV_DIB_Rgb32));
        bitmap.FillColor(0xFFFFFFFF);
        CKV_BitmapDevice device;
        ASSERT_EQ(device.Attach(&bitmap, 0, 0, nullptr, 0), 1);
        CKV_StrokeStyle stroke;
        stroke.m_LineWidth = lineWidth;
        CPDF_RenderOptions options;
        CPDF_TextPainter::DrawTextString(&device, x, y, times, 24, &text, times->EncodeString(u"Have"), 0x80C00000,
                                         0x00FFFFFF, &stroke, &options);
    };
    CKV_DIBitmap thin;
    CKV_DIBitmap wide;
    draw(0.1f, thin);
    draw(6, wide);
    SaveArtefact(m_codecs, thin, "text_painter_preview");
    int inked = 0;
    int darkest = 255;
    float nearest = 1e9f;
    for (int row = 0; row < 200; ++row) {
        const uint8_t* t = thin.ScanlineAt(row);
        const uint8_t* w = wide.ScanlineAt(row);
        for (int col = 0; col < 200; ++col) {
            ASSERT_EQ(std::memcmp(t + 4 * col, w + 4 * col, 3), 0) << col << "," << row;  // no stroke
            const uint8_t* p = t + 4 * col;
            if (p[1] < 250) {
                ++inked;
                darkest = std::min<int>(darkest, p[1]);
                EXPECT_GE(p[2], p[1]);  // red over white
                EXPECT_EQ(p[0], p[1]);
                nearest = std::min(nearest, std::hypot(col + 0.5f - x, row + 0.5f - y));
            }
        }
    }
    EXPECT_GT(inked, 300);
    // Full coverage: 0xC00000 at 128/255 over white gives green and blue 127 and red 223.
    EXPECT_NEAR(darkest, 127, 2);
    // The H stands on the origin (20, 160).
    EXPECT_LT(nearest, 3);
}
