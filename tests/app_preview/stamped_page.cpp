/*
 * Turns laid-out watermarks into the bytes of a one-page PDF in two passes. The first walks
 * layouts, lines and runs, writes the drawing operators and collects the fonts, glyph widths and
 * alpha values they use. The second writes font objects and page resources from those collections,
 * so it can start only when the content is complete. The names /F and /A plus a number tie the
 * operators to the resources. Objects 1 to 4 are the fixed page structure, and fonts are numbered
 * from 10 upwards.
 */
#include "stamped_page.h"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "kvpdfapi/pdf_font.h"
#include "kvpreview/kv_text_layout.h"
#include "support/pdf_builder.h"

namespace {

std::string Num(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", value);
    return text;
}

std::string Matrix(const CKV_AffineMatrix& m)
{
    return Num(m.a) + ' ' + Num(m.b) + ' ' + Num(m.c) + ' ' + Num(m.d) + ' ' + Num(m.e) + ' ' + Num(m.f);
}

// A number of 0 marks an entry the map has just created. Once set, it is the first of four
// consecutive object numbers, so the first font takes 10 to 13 and the next starts at 14.
struct FontObject {
    int number = 0;
    std::string name;
    std::map<int, int> widths;  // glyph -> width
};

}  // namespace

std::string KV_StampedPage(const CWatermarkTextAttri& layouts, int index, bool opaque)
{
    std::map<CPDF_Font*, FontObject> fonts;
    std::ostringstream content;
    std::set<int> alphas;
    int next = 10;
    for (int i = 0; i < layouts.GetCount(); ++i) {
        if (index >= 0 && i != index) {
            continue;
        }
        const WatermarkTextLayout& layout = *layouts.GetLayout(i);
        // The top byte of the colour is alpha. With opaque set, 128 becomes 255, but 0 stays 0, so
        // an invisible watermark stays invisible.
        const int alpha = opaque && (layout.color >> 24) ? 255 : static_cast<int>(layout.color >> 24);
        alphas.insert(alpha);
        const std::string rgb = Num(((layout.color >> 16) & 0xFF) / 255.0) + ' ' +
                                Num(((layout.color >> 8) & 0xFF) / 255.0) + ' ' + Num((layout.color & 0xFF) / 255.0);
        const CKV_AffineMatrix rotation = CWatermarkTextAttri::RotationMatrix(layout.rotation);
        // Text mode 2 fills and strokes; the stroke alpha of 0 in the graphics state leaves just
        // the fill visible.
        content << "q /A" << alpha << " gs " << rgb << " rg 2 Tr 0 w\n";
        for (const WatermarkTextLine& line : layout.lines) {
            for (const WatermarkTextRun& run : line.runs) {
                FontObject& font = fonts[run.font];
                if (!font.number) {
                    font.number = next;
                    font.name = "F" + std::to_string(next);
                    next += 4;
                }
                std::string glyphs;
                const CKV_BString codes = run.font->EncodeString(CKV_WString(run.text.data(), static_cast<int>(run.text.size())));
                const CKV_BStringView bytes(codes.CStr(), codes.GetLength());
                for (int offset = 0; offset < bytes.GetLength();) {
                    const uint32_t code = run.font->GetNextChar(bytes, offset);
                    const int glyph = run.font->GlyphFromCharCode(code);
                    const int width = run.font->GetCharWidthF(code, 0);
                    if (glyph < 0 || glyph > 0xFFFF) {
                        // TJ subtracts its numbers in thousandths of the font size, so a negative
                        // one moves right: a width of 600 at size 24 advances 14.4. The hex string
                        // is closed before the number and reopened after it.
                        glyphs += "> " + std::to_string(-width) + " <";  // no glyph: only its advance
                        continue;
                    }
                    font.widths[glyph] = width;
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "%04X", glyph);
                    glyphs += hex;
                }
                CKV_AffineMatrix tm = rotation;
                // The run's x and y are already its final origin, so they replace the translation
                // and are not rotated again.
                tm.e = run.x;
                tm.f = run.y;
                content << "BT /" << font.name << ' ' << Num(layout.fontSize) << " Tf " << Matrix(tm) << " Tm [<"
                        << glyphs << ">] TJ ET\n";
            }
            if (layout.underline == 1 && !line.empty) {
                float tx = line.underlineX;
                float ty = line.underlineY;
                rotation.TransformPoint(tx, ty);
                CKV_AffineMatrix about = rotation;
                // Keeps the corner in place under the turn. If a quarter turn takes corner (100,
                // 200) to (-200, 100), e is 300 and f is 100, which bring it back to (100, 200).
                about.e = line.underlineX - tx;
                about.f = line.underlineY - ty;
                // A negative descent gives a positive height: -8 makes a bar 2 high.
                content << "q " << Matrix(about) << " cm " << Num(line.underlineX) << ' ' << Num(line.underlineY) << ' '
                        << Num(line.width) << ' ' << Num(-0.25 * layout.lowestDescent) << " re f Q\n";
            }
        }
        content << "Q\n";
    }

    kvtest::PdfBuilder pdf;
    std::string fontEntries;
    for (auto& [pdfFont, font] : fonts) {
        CKV_Typeface& face = pdfFont->GetTypeface();
        const std::string data(reinterpret_cast<const char*>(face.GetFontData()), face.GetFontDataSize());
        std::string widths = "[";
        for (auto [glyph, width] : font.widths) {
            // An entry such as 36 [684] sets the width of one glyph. CIDs equal glyph indices
            // here, so the glyph number is the right key.
            widths += std::to_string(glyph) + " [" + std::to_string(width) + "] ";
        }
        widths += "]";
        const int n = font.number;
        pdf.Object(n, "<< /Type /Font /Subtype /Type0 /BaseFont /Stamp" + std::to_string(n) +
                          " /Encoding /Identity-H /DescendantFonts [" + std::to_string(n + 1) + " 0 R] >>")
            .Object(n + 1, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Stamp" + std::to_string(n) +
                               " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                               " /FontDescriptor " + std::to_string(n + 2) + " 0 R /DW 0 /W " + widths +
                               " /CIDToGIDMap /Identity >>")
            .Object(n + 2, "<< /Type /FontDescriptor /FontName /Stamp" + std::to_string(n) +
                               " /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 1000 /Descent 0"
                               " /CapHeight 1000 /StemV 80 /FontFile2 " + std::to_string(n + 3) + " 0 R >>")
            .Stream(n + 3, "/Length1 " + std::to_string(data.size()), data);
        fontEntries += "/" + font.name + ' ' + std::to_string(n) + " 0 R ";
    }
    std::string states;
    for (int alpha : alphas) {
        states += "/A" + std::to_string(alpha) + " << /Type /ExtGState /ca " + Num(alpha / 255.0) + " /CA 0 >> ";
    }
    // Layout coordinates enter the content unchanged, so this media box must be the page size the
    // layouts were made for.
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << " +
                       fontEntries + ">> /ExtGState << " + states + ">> >> >>")
        .Stream(4, "", content.str())
        .Trailer("/Root 1 0 R")
        .EndSection();
    return pdf.Bytes();
}
