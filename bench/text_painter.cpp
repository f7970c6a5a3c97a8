// A 60-character line of an embedded TrueType font at 24 pixels drawn by DrawTextString as
// filled glyph outlines (the preview's stroke word 0x00FFFFFF), anti-aliased, into an ARGB
// bitmap through the rasterizing driver; against cairo filling the same glyph outlines
// (cairo_glyph_path + cairo_fill) of a cairo-ft font of the same file and size at the same
// positions on an ARGB32 image surface of the same size.
#include "kv_bench_peer.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_ge_module.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_parser.h"
#include "kvpdfapi/pdf_text_painter.h"

#include <cairo-ft.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// These bytes feed both sides: FontFile embeds them in the PDF that our font is loaded from, and
// the FreeType face made from them supplies the widths, the glyph indices and cairo's font.
const char kFontFile[] = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
// Plain ASCII keeps every code within 32 to 126, the range for which FontFile writes widths.
const char kLine[] = "Confidential: prepared for the reader named on every page 24";
constexpr float kFontSize = 24;
constexpr int kWidth = 760, kHeight = 40;
// The baseline lies 30 rows below the top. At size 24 the ascent of 891 thousandths needs about 21
// rows above it and the descent of 216 about 5 below, so the line fits the 40 rows.
constexpr float kOriginX = 4, kOriginY = 30;

// A one-page file whose font object 4 embeds the program as a WinAnsi TrueType font, with the
// widths FreeType gives its glyphs.
std::string FontFile(const std::string& program, FT_Face face) {
    std::string widths;
    for (int code = 32; code < 127; ++code) {
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
        // Unscaled loading gives metrics in font units, so the face needs no size set beforehand.
        FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE);
        // PDF widths are thousandths of the em: in a font of 2048 units per em, an advance of 1024
        // becomes 500. The division drops any fraction. The loop writes 95 widths, matching
        // /FirstChar 32 and /LastChar 126.
        widths += std::to_string(face->glyph->metrics.horiAdvance * 1000 / face->units_per_EM) + " ";
    }
    // A body's object number is its index plus one, and the references between bodies are written
    // out by hand, so inserting or reordering entries means renumbering them. /Length counts the
    // font program alone, without the line break before endstream.
    const std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 760 40] /Resources << /Font << /F1 4 0 R >> >> >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSerif /Encoding /WinAnsiEncoding /FirstChar 32 "
        "/LastChar 126 /Widths [" + widths + "] /FontDescriptor << /Type /FontDescriptor /FontName /LiberationSerif "
        "/Flags 34 /FontBBox [-558 -216 2000 891] /ItalicAngle 0 /Ascent 891 /Descent -216 /CapHeight 662 /StemV 80 "
        "/FontFile2 5 0 R >> >>",
        "<< /Length " + std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream",
    };
    std::string file = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        // Taken before the object's header is written, because the cross-reference table must
        // point at the object number. The %PDF line takes 9 bytes, so object 1 is at offset 9.
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = file.size();
    // Entry 0, the head of the free list, is counted as well, so five bodies give a table of six
    // entries, and /Size below is also 6.
    file += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[24];
        // Each entry must be exactly 20 bytes, hence the padded offset and the space before the
        // line break: offset 9 becomes 0000000009 00000 n. With the terminating zero it needs 21
        // of the 24 bytes.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        file += entry;
    }
    file += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return file;
}

void TextPainter(benchmark::State& state) {
    std::ifstream in(kFontFile, std::ios::binary);
    // FreeType reads a memory face straight from this string without copying it, so the string
    // must stay alive and unchanged until FT_Done_Face.
    const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face = nullptr;
    if (program.empty() || FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(program.data()),
                                              static_cast<FT_Long>(program.size()), 0, &face) != 0) {
        state.SkipWithError("no font");
        // No face or module exists yet at this point, so the library is all there is to release.
        FT_Done_FreeType(library);
        return;
    }
    // The codec registry comes first because the graphics and PDF modules are both given a pointer
    // to it. The teardown at the end runs in reverse and destroys it last.
    CCodec_ModuleRegistry* codecs = CCodec_ModuleRegistry::Create();
    CKV_GraphicsModule::Create();
    CKV_GraphicsModule::Get()->SetCodecRegistry(codecs);
    CPDF_ModuleRegistry::Create();
    CPDF_ModuleRegistry::Get()->SetCodecModule(codecs);
    CPDF_ModuleRegistry::Get()->InitPageModule();
    CPDF_ModuleRegistry::Get()->InitRenderModule();
    {
        // The inner block ends the lives of the parser, bitmap and device before the modules they
        // work with are destroyed.
        const std::string file = FontFile(program, face);
        CPDF_Parser parser;
        // Stays null when the file does not parse as well as when the font does not load, so one
        // check below covers both.
        CPDF_Font* font = nullptr;
        if (parser.OpenFromBuffer(reinterpret_cast<const uint8_t*>(file.data()), static_cast<uint32_t>(file.size()),
                                  0) == PDFPARSE_ERROR_SUCCESS) {
            CPDF_Document* doc = parser.GetDocument();
            font = doc->LoadFont(CPDF_Object::DictOf(doc->GetIndirectObjects().GetIndirectObject(4)));
        }
        if (!font) {
            state.SkipWithError("the font does not load");
        } else {
            CKV_DIBitmap bitmap;
            bitmap.Create(kWidth, kHeight, KV_DIB_Argb);
            CKV_BitmapDevice device;
            device.Attach(&bitmap, 0, 0, nullptr, 0);
            // Flips the y axis: glyph outlines count upwards from the baseline, bitmap rows
            // downwards.
            const CKV_AffineMatrix matrix(1, 0, 0, -1, 0, 0);
            const CKV_BString codes(kLine);
            CKV_StrokeStyle stroke;
            CPDF_RenderOptions options;
            auto ours = [&] {
                // Clearing to white happens outside the timed part. Without it, the anti-aliased
                // edges would darken from run to run.
                bitmap.FillColor(0xFFFFFFFF);
                return KV_BenchSeconds([&] {
                    CPDF_TextPainter::DrawTextString(&device, kOriginX, kOriginY, font, kFontSize, &matrix, codes,
                                                     0xFF000000, 0x00FFFFFF, &stroke, &options);
                });
            };
            ours();  // warms the glyph cache
            int inked = 0;
            for (int y = 0; y < kHeight; ++y) {
                const uint8_t* row = bitmap.ScanlineAt(y);
                for (int i = 0; i < 4 * kWidth; i += 4) {
                    // Black text on white makes the colour channels equal, so the first byte of
                    // each four-byte pixel is enough to tell ink from background.
                    inked += row[i] < 128;
                }
            }
            // Guards against timing a call that draws nothing: at least 1000 of the 30,400 pixels
            // must be dark.
            if (inked < 1000) {
                state.SkipWithError("the line was not drawn");
            }

            // Cairo borrows the FreeType face, so its objects are destroyed below before
            // FT_Done_Face.
            cairo_font_face_t* cairoFont = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_BITMAP);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
            cairo_t* cr = cairo_create(surface);
            cairo_set_font_face(cr, cairoFont);
            cairo_set_font_size(cr, kFontSize);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
            std::vector<cairo_glyph_t> glyphs;
            float x = kOriginX;
            for (const char* c = kLine; *c; ++c) {
                const unsigned long glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(*c));
                glyphs.push_back({glyph, x, kOriginY});
                // Advances come from the PDF font's widths rather than cairo's own metrics, so
                // that both sides place the glyphs alike: a width of 500 moves x by 500 * 24 /
                // 1000 = 12 pixels.
                x += static_cast<float>(font->GetCharWidthF(static_cast<unsigned char>(*c))) * kFontSize / 1000;
            }
            auto cairo = [&] {
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_paint(cr);
                return KV_BenchSeconds([&] {
                    cairo_set_source_rgb(cr, 0, 0, 0);
                    cairo_glyph_path(cr, glyphs.data(), static_cast<int>(glyphs.size()));
                    cairo_fill(cr);
                    // Flushing inside the timed part makes cairo finish any pending drawing before
                    // the clock stops.
                    cairo_surface_flush(surface);
                });
            };
            cairo();  // warms cairo's glyph cache
            KV_BenchAgainstPeer(state, "cairo", ours, cairo);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            cairo_font_face_destroy(cairoFont);
        }
    }
    CPDF_ModuleRegistry::Destroy();
    CKV_GraphicsModule::Destroy();
    CCodec_ModuleRegistry::Destroy(codecs);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

}  // namespace

// Manual time leaves the clearing of the two pictures out of the result, as only the drawing calls
// are clocked.
BENCHMARK(TextPainter)->UseManualTime()->Unit(benchmark::kMicrosecond);
