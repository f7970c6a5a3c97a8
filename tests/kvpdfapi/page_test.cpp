// Pages over the page and render modules: boxes, rotation and inheritance against pdfinfo,
// the display matrix against pdftoppm, the preview's built-in page, and the modules' caches.
#include "kvcodec/codec_registry.h"
#include "kvge/kv_font_manager.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_objects.h"
#include "kvpdfapi/pdf_page.h"
#include "kvpdfapi/pdf_page_module.h"
#include "kvpdfapi/pdf_parser.h"
#include "kvpdfapi/pdf_render_module.h"
#include "support/kv_failing_allocator.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using kvtest::PdfBuilder;

namespace {

// A path that cannot be opened yields an empty string rather than an error, because the iterator
// over a failed stream is at its end at once. ReadPgm relies on this: empty bytes fail its header
// check.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file of the test's own in the temporary folder.
std::string WriteTemp(const std::string& name, const std::string& bytes) {
    // The process id keeps two test processes that run at the same time from overwriting each
    // other's files. Within one process the name alone must differ.
    std::string path = (std::filesystem::temp_directory_path() / ("kvpage_" + std::to_string(::getpid()) + "_" + name)).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so an external tool started after the return sees the whole of it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The registries as the application sets them up: codecs, then the page and render modules.
class PdfPages : public ::testing::Test {
protected:
    // The module registry is global and reached through Get(), so it is built anew for each test
    // of this fixture and must be gone again afterwards: a later test asserts that Get() is null.
    void SetUp() override {
        m_codecs = CCodec_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(m_codecs);
        CPDF_ModuleRegistry::Get()->InitPageModule();
        CPDF_ModuleRegistry::Get()->InitRenderModule();
    }
    void TearDown() override {
        // The document belongs to the parser and carries page and render data supplied by the
        // modules. It therefore has to go while the registry still stands; the codecs, which the
        // registry was given, go last.
        m_parser.reset();
        CPDF_ModuleRegistry::Destroy();
        CCodec_ModuleRegistry::Destroy(m_codecs);
    }
    // Returns null when parsing fails, which the corpus test uses to skip a file. The parser owns
    // the document, so the pointer is good until the next Open or the end of the test, whichever
    // comes first.
    CPDF_Document* Open(const std::string& bytes) {
        m_bytes = bytes;
        m_parser = std::make_unique<CPDF_Parser>();
        int error = m_parser->OpenFromBuffer(reinterpret_cast<const uint8_t*>(m_bytes.data()),
                                             static_cast<uint32_t>(m_bytes.size()), 0);
        return error == PDFPARSE_ERROR_SUCCESS ? m_parser->GetDocument() : nullptr;
    }

    CCodec_ModuleRegistry* m_codecs = nullptr;
    // The parser is handed a pointer into this string, so the bytes are kept in the fixture rather
    // than in a local of Open.
    std::string m_bytes;
    std::unique_ptr<CPDF_Parser> m_parser;
};

// ---- Boxes, rotation and inheritance against pdfinfo ----

struct PdfinfoPage {
    // Set when a size line was read. An entry of the map may exist without it, since a rot or box
    // line alone also creates one.
    bool sized = false;
    float width = 0, height = 0;
    int rot = 0;
    CKV_RealRect media, crop;
};

// Pages 1..last as pdfinfo -box reports them; empty when pdfinfo is not there or refuses.
std::map<int, PdfinfoPage> Pdfinfo(const std::string& path, int last) {
    // Keyed by page number counted from 1. An entry appears with the first line that matches for
    // its page, so the map's size tells how many pages pdfinfo reported on.
    std::map<int, PdfinfoPage> pages;
    std::string out;
    // The timeout bounds a pdfinfo that hangs on a damaged file; a failed command ends as an empty
    // map, which callers take as no answer to compare with.
    if (!KV_TestRunCommand("timeout 5 pdfinfo -box -f 1 -l " + std::to_string(last) + " '" + path + "' 2>/dev/null", out)) {
        return pages;
    }
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int n = 0;
        char what[16] = {};
        float a = 0, b = 0, c = 0, d = 0;
        int rot = 0;
        // The formats are told apart by how many values sscanf converts. A rot line tried here
        // stops after the page number and returns 1, not 3, so the next format gets its turn. A
        // blank in a format matches a run of blanks, so padded columns do no harm.
        if (std::sscanf(line.c_str(), "Page %d size: %f x %f", &n, &a, &b) == 3) {
            pages[n].sized = true, pages[n].width = a, pages[n].height = b;
        } else if (std::sscanf(line.c_str(), "Page %d rot: %d", &n, &rot) == 2) {
            pages[n].rot = rot;
        } else if (std::sscanf(line.c_str(), "Page %d %15[A-Za-z]: %f %f %f %f", &n, what, &a, &b, &c, &d) == 6) {
            if (std::string(what) == "MediaBox") {
                // pdfinfo prints left, bottom, right, top, while the rectangle takes left, right,
                // bottom, top, hence a, c, b, d. A line ending in 0 0 300 200 becomes (0, 300, 0,
                // 200).
                pages[n].media = CKV_RealRect(a, c, b, d);
            } else if (std::string(what) == "CropBox") {
                pages[n].crop = CKV_RealRect(a, c, b, d);
            }
        }
    }
    return pages;
}

// Checks one loaded page against pdfinfo's view of it: our box is the crop box clipped to the
// media box (all 0 when they do not overlap), unrotated; the rotation in quarter turns.
void ExpectAgreesWithPdfinfo(const CPDF_Page& page, const PdfinfoPage& info, const std::string& what) {
    CKV_RealRect clipped = info.crop;
    clipped.Intersect(info.media);
    // Whatever Intersect leaves for two boxes that do not overlap is brought to the one form
    // expected of the page, four zeros. A CropBox of 400 to 500 against a MediaBox of 0 to 300
    // ends here.
    if (clipped.right <= clipped.left || clipped.top <= clipped.bottom) {
        clipped = CKV_RealRect();
    }
    const CKV_RealRect& box = page.GetPageBBox();
    EXPECT_NEAR(box.left, clipped.left, 0.01) << what;
    EXPECT_NEAR(box.right, clipped.right, 0.01) << what;
    EXPECT_NEAR(box.bottom, clipped.bottom, 0.01) << what;
    EXPECT_NEAR(box.top, clipped.top, 0.01) << what;
    // The size is compared before rotation: a 300 by 200 page with Rotate 90 still has to match a
    // width of 300 here. The swap of the sides is checked further down.
    EXPECT_NEAR(box.right - box.left, info.width, 0.01) << what;
    EXPECT_NEAR(box.top - box.bottom, info.height, 0.01) << what;
    // An odd number of quarter turns swaps the sides: 270 / 90 is 3 and 3 % 2 is 1, while 180
    // gives 2 and then 0.
    const bool quarter = info.rot / 90 % 2 == 1;
    EXPECT_EQ(page.GetPageWidth(), quarter ? box.top - box.bottom : box.right - box.left) << what;
    // With an odd number of turns page x feeds device y alone, so the matrix has 0 in a; with an
    // even number a is not 0.
    EXPECT_EQ(page.GetPageMatrix().a == 0, quarter) << what;
}

// The page's quarter turns, read back from its page matrix.
int TurnsOf(const CPDF_Page& page) {
    const CKV_AffineMatrix& m = page.GetPageMatrix();
    // The tests run in this order because a is 0 for one and three turns, and the sign of b then
    // decides. The matrix (0, 1, -1, 0, 792, 0) of a Rotate 270 page fails the first three and
    // gives 3.
    return m.a > 0 ? 0 : m.b < 0 ? 1 : m.a < 0 ? 2 : 3;
}

TEST_F(PdfPages, BoxesRotationAndInheritanceAgreeWithPdfinfo) {
    struct Row {
        const char* name;
        const char* page;     // entries of the page dictionary besides Type and Parent
        uint32_t flags;       // transparency flags
        bool oracle;          // false: a row where this system keeps its own reading
        CKV_RealRect box;     // expected box of a row without oracle
    } rows[] = {
        {"MediaBox three levels up", "", 0x200, true, {}},
        {"Parent pointing at itself", "/Parent 7 0 R", 0x200, true, {}},
        {"a loop of 1000 parents", "/Parent 100 0 R", 0x200, true, {}},
        {"CropBox larger than the MediaBox", "/MediaBox [0 0 300 200] /CropBox [-10 -20 500 400]", 0x200, true, {}},
        {"CropBox inside the MediaBox", "/MediaBox [0 0 300 200] /CropBox [10 20 110 220]", 0x200, true, {}},
        {"CropBox disjoint from the MediaBox", "/MediaBox [0 0 300 200] /CropBox [400 400 500 500]", 0x200, true, {}},
        {"MediaBox written upside down", "/MediaBox [300 200 0 0]", 0x200, true, {}},
        {"Rotate 45", "/MediaBox [0 0 300 200] /Rotate 45", 0x200, true, {}},
        {"Rotate -90", "/MediaBox [0 0 300 200] /Rotate -90", 0x200, true, {}},
        {"Rotate 270", "/MediaBox [0 0 612 792] /Rotate 270", 0x200, true, {}},
        {"Rotate 450", "/MediaBox [0 0 300 200] /Rotate 450", 0x200, true, {}},
        {"no boxes at all", "", 0x200, true, {}},
        {"CropBox without any MediaBox", "/CropBox [0 0 100 100]", 0x200, false, {}},
        {"Group S/I/K", "/Group << /S /Transparency /I true /K false >>", 0x300, true, {}},
        {"Group knockout", "/Group << /S /Transparency /K 1 >>", 0x700, true, {}},
        {"Group not isolated", "/Group << /S /Transparency /I false >>", 0x300, true, {}},
        {"Group of another kind", "/Group << /S /Other /I true /K true >>", 0x200, true, {}},
    };
    // The count also fixes the object numbers 6 to 6 + count - 1, which must stay below 100, where
    // the loop of parents begins.
    const int count = static_cast<int>(std::size(rows));
    // Catalog 1, root node 2 (no boxes), nodes 3-5 under it with the MediaBox on 3; the first
    // page sits below node 5, the others directly below the root. Page i is object 6 + i.
    PdfBuilder pdf;
    std::string kids;
    // Starts at 1 because page 0 is reached through nodes 3, 4 and 5, which the root lists first;
    // page order therefore equals row order.
    for (int i = 1; i < count; ++i) {
        kids += std::to_string(6 + i) + " 0 R ";
    }
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R " + kids + "] /Count " + std::to_string(count) + " >>")
        .Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /MediaBox [0 0 400 500] >>")
        .Object(4, "<< /Type /Pages /Parent 3 0 R /Kids [5 0 R] /Count 1 >>")
        .Object(5, "<< /Type /Pages /Parent 4 0 R /Kids [6 0 R] /Count 1 >>");
    for (int i = 0; i < count; ++i) {
        std::string entries = rows[i].page;
        // A row that names its own Parent keeps it, though the root still lists the page in Kids.
        // The row with /Parent 7 0 R must stay at index 1, since object 6 + 1 is then the page
        // itself.
        if (entries.find("/Parent") == std::string::npos) {
            entries += i == 0 ? " /Parent 5 0 R" : " /Parent 2 0 R";
        }
        pdf.Object(6 + i, "<< /Type /Page " + entries + " >>");
    }
    // The loop: 100 -> 101 -> ... -> 1099 -> 100, none of them with a box.
    for (int n = 100; n < 1100; ++n) {
        pdf.Object(n, "<< /Type /Pages /Parent " + std::to_string(n == 1099 ? 100 : n + 1) + " 0 R >>");
    }
    std::string bytes = pdf.Trailer("/Root 1 0 R").EndSection().Bytes();
    // pdfinfo reads the bytes from a file while the parser gets the same bytes from memory, so
    // both judge one identical document.
    std::map<int, PdfinfoPage> info = Pdfinfo(WriteTemp("table.pdf", bytes), count);
    if (info.empty()) {
        GTEST_SKIP() << "pdfinfo not available";
    }
    CPDF_Document* doc = Open(bytes);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->GetPageCount(), count);
    for (int i = 0; i < count; ++i) {
        CPDF_Page page;
        page.Load(doc, doc->GetPage(i));
        // The rows expect 0x200 as a base, 0x100 more for a group of kind Transparency and 0x400
        // more when K is set: 0x200 + 0x100 + 0x400 = 0x700. Both /I true and /I false give 0x300,
        // and a group of another kind adds nothing.
        EXPECT_EQ(page.m_Transparency, rows[i].flags) << rows[i].name;
        if (!rows[i].oracle) {
            // The row without oracle leaves its box at four zeros: a CropBox of 100 by 100 with no
            // MediaBox anywhere is expected to give an empty page box.
            EXPECT_EQ(page.GetPageBBox(), rows[i].box) << rows[i].name;
            EXPECT_EQ(page.GetPageWidth(), 0) << rows[i].name;
            continue;
        }
        // GetPage counts from 0 and pdfinfo from 1.
        ExpectAgreesWithPdfinfo(page, info[i + 1], rows[i].name);
        // Whole division, so an angle below 90 counts as no turn, which is what the Rotate 45 row
        // expects of the page.
        EXPECT_EQ(TurnsOf(page), info[i + 1].rot / 90) << rows[i].name;
    }
}

// Every page of the public corpus of small files, where pdfinfo and we read the same pages.
TEST_F(PdfPages, CorpusPagesAgreeWithPdfinfo) {
    std::string dir = KV_TestCorpusPath("pdf/qpdf/qtest");
    KV_REQUIRE_CORPUS(dir);
    // Counts files, not pages.
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".pdf") {
            continue;
        }
        CPDF_Document* doc = Open(ReadFile(entry.path().string()));
        if (!doc || doc->GetPageCount() == 0) {
            continue;
        }
        // Caps the work on long files; the same limit goes to pdfinfo so that both sides cover the
        // same pages.
        const int last = std::min(doc->GetPageCount(), 20);
        std::map<int, PdfinfoPage> info = Pdfinfo(entry.path().string(), last);
        // A different number of pages means that pdfinfo did not report on the page list we read,
        // so page by page comparison would pair the wrong pages.
        if (static_cast<int>(info.size()) != last) {
            continue;
        }
        for (int i = 0; i < last; ++i) {
            // pdfinfo gives no boxes for pages it refuses (those written in place, say).
            if (!info[i + 1].sized || info[i + 1].media == CKV_RealRect() || !doc->GetPage(i)) {
                continue;
            }
            // Lives for one round of the loop, so the page is gone before the next Open destroys
            // the document it was loaded from.
            CPDF_Page page;
            page.Load(doc, doc->GetPage(i));
            ExpectAgreesWithPdfinfo(page, info[i + 1], entry.path().filename().string() + " page " + std::to_string(i + 1));
        }
        ++compared;
    }
    // Without this bound the test would pass even if every file had been skipped, for example
    // because pdfinfo is not installed.
    EXPECT_GT(compared, 100);
}


// ---- Display matrix against pdftoppm ----

struct Gray {
    // A width of 0 stands for an image that could not be read. The pixels are one byte each, row
    // by row from the top.
    int width = 0, height = 0;
    std::string pixels;
};

// A binary PGM as pdftoppm -gray writes it; empty when it cannot be read.
Gray ReadPgm(const std::string& path) {
    Gray image;
    std::string bytes = ReadFile(path);
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> image.width >> image.height >> maxval) || magic != "P5" || maxval != 255) {
        return Gray();
    }
    // The reads above stop right behind the maximum value. Exactly one whitespace byte separates
    // it from the pixels; skipping more would swallow pixels whose value happens to be that of a
    // blank or a line break.
    in.get();
    image.pixels = bytes.substr(static_cast<size_t>(in.tellg()));
    // A truncated file is refused here, so callers may index the pixels by y * width + x without a
    // further check.
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
        return Gray();
    }
    return image;
}

TEST_F(PdfPages, DisplayMatrixPutsTheMarkerWherePdftoppmDrawsIt) {
    // A crop box inside a larger media box, and a black marker at known page coordinates.
    const float marker[4] = {50, 60, 90, 80};  // left, bottom, right, top
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 300 200] "
                   "/CropBox [10 20 210 170] >>")
        .Stream(7, "", "0 g 50 60 40 20 re f\n");
    // Objects 3 to 6 share one content stream and inherit both boxes from node 2, so the pages
    // differ in Rotate alone: 0, 90, 180 and 270.
    for (int r = 0; r < 4; ++r) {
        pdf.Object(3 + r, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Rotate " + std::to_string(90 * r) + " >>");
    }
    std::string bytes = pdf.Trailer("/Root 1 0 R").EndSection().Bytes();
    std::string path = WriteTemp("marker.pdf", bytes);
    CPDF_Document* doc = Open(bytes);
    ASSERT_NE(doc, nullptr);
    for (int r = 0; r < 4; ++r) {
        std::string prefix = path + "_" + std::to_string(r);
        std::string out;
        // At 72 dots per inch one pixel is one page unit, so ink and page coordinates compare
        // without a scale. With -singlefile the output name carries no page number. The command's
        // result is not looked at; a missing output file shows as a width of 0.
        KV_TestRunCommandStatus("pdftoppm -r 72 -cropbox -gray -singlefile -f " + std::to_string(r + 1) + " -l " +
                                    std::to_string(r + 1) + " '" + path + "' '" + prefix + "' 2>/dev/null",
                                out);
        Gray image = ReadPgm(prefix + ".pgm");
        if (image.width == 0) {
            GTEST_SKIP() << "pdftoppm not available";
        }
        // The bounds start inside out, so the first dark pixel sets all four. Right and bottom lie
        // one past the last dark pixel, which makes them edges comparable with the transformed
        // rectangle.
        int inkLeft = image.width, inkRight = -1, inkTop = image.height, inkBottom = -1;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                // Without the cast a white pixel of 255 would be -1 where char is signed, and
                // would count as ink.
                if (static_cast<unsigned char>(image.pixels[static_cast<size_t>(y) * image.width + x]) < 128) {
                    inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x + 1);
                    inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y + 1);
                }
            }
        }
        // No dark pixel leaves -1 here, and the comparisons below would then measure nothing.
        ASSERT_GE(inkRight, 0) << "rotation " << r;
        CPDF_Page page;
        page.Load(doc, doc->GetPage(r));
        EXPECT_NEAR(page.GetPageWidth(), image.width, 1) << "rotation " << r;
        EXPECT_NEAR(page.GetPageHeight(), image.height, 1) << "rotation " << r;
        CKV_AffineMatrix matrix;
        // The last argument is a turn on top of the page's own Rotate, so 0 is passed for each of
        // the four pages.
        page.GetDisplayMatrix(matrix, 0, 0, image.width, image.height, 0);
        // Unrotated, the crop box 10 20 210 170 gives a 200 by 150 image. The marker spans 50 - 10
        // = 40 to 90 - 10 = 80 across, and 170 - 80 = 90 to 170 - 60 = 110 down.
        float left = marker[0], right = marker[2], top = marker[3], bottom = marker[1];
        // Overwrites the four values in place with the bounds of the transformed rectangle, so
        // marker keeps the page coordinates.
        matrix.TransformRectBounds(left, right, top, bottom);
        // Device y grows downwards: the bounds' smallest y is the ink's top.
        EXPECT_NEAR(left, inkLeft, 1) << "rotation " << r;
        EXPECT_NEAR(right, inkRight, 1) << "rotation " << r;
        EXPECT_NEAR(bottom, inkTop, 1) << "rotation " << r;
        EXPECT_NEAR(top, inkBottom, 1) << "rotation " << r;
        // Rotations outside 0..3 are taken modulo 4.
        for (int turns : {r + 4, r - 4, r - 8}) {
            CKV_AffineMatrix base, other;
            // For r = 1 the other turns are 5, -3 and -7, which must all act as 1. Negative values
            // need care because -3 % 4 is -3 in C++.
            page.GetDisplayMatrix(base, 3, 5, 70, 90, r);
            page.GetDisplayMatrix(other, 3, 5, 70, 90, turns);
            EXPECT_EQ(other, base) << r << " as " << turns;
        }
    }
}

TEST_F(PdfPages, ZeroBoxLeavesTheDisplayMatrixUntouched) {
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /CropBox [400 400 500 500] >>");
    CPDF_Document* doc = Open(pdf.Trailer("/Root 1 0 R").EndSection().Bytes());
    ASSERT_NE(doc, nullptr);
    CPDF_Page page;
    page.Load(doc, doc->GetPage(0));
    // Six distinct values, none of them a default, so a write to any entry would show. With a page
    // width of 0 there is no finite scale to a 100 pixel target.
    CKV_AffineMatrix matrix(2, 3, 4, 5, 6, 7);
    page.GetDisplayMatrix(matrix, 0, 0, 100, 100, 0);
    EXPECT_EQ(matrix, CKV_AffineMatrix(2, 3, 4, 5, 6, 7));
}

// ---- The preview's built-in page ----

TEST_F(PdfPages, BuiltInPageGivesThePreviewItsMatrix) {
    CPDF_Document* doc = Open(ReadFile(KV_TestSourceDir() + "/app/resources/binary/preview_page.pdf"));
    ASSERT_NE(doc, nullptr);
    CPDF_Page page;
    // The third argument 1 asks for a render cache; loading with 0 leaves GetRenderCache null, as
    // the next test shows.
    page.Load(doc, doc->GetPage(0), 1);
    EXPECT_EQ(page.GetPageBBox(), CKV_RealRect(0, 612, 0, 792));
    EXPECT_EQ(page.GetPageWidth(), 612);
    EXPECT_EQ(page.GetPageHeight(), 792);
    EXPECT_EQ(page.m_Transparency, 0x200u);
    ASSERT_NE(page.GetRenderCache(), nullptr);
    EXPECT_EQ(page.GetRenderCache()->GetPage(), &page);
    CKV_AffineMatrix matrix;
    page.GetDisplayMatrix(matrix, 0, 0, 306, 396, 0);
    // The scale is 306 / 612 = 0.5 and 396 / 792 = 0.5, with y negated because device y grows
    // downwards. Page y 792 lands at -396 + 396 = 0 and page y 0 at 396.
    EXPECT_EQ(matrix, CKV_AffineMatrix(0.5f, 0, 0, -0.5f, 0, 396));
}

TEST_F(PdfPages, PageWithoutDictionaryOrEntries) {
    CPDF_Page empty;
    // No dictionary at all is a different case from an empty one: the size becomes 100 by 100
    // while the box stays zero and no flag is set. The empty dictionary below gets the 612 by 792
    // default box and 0x200.
    empty.Load(nullptr, nullptr, 0);
    EXPECT_EQ(empty.GetPageWidth(), 100);
    EXPECT_EQ(empty.GetPageHeight(), 100);
    EXPECT_EQ(empty.m_pResources, nullptr);
    EXPECT_EQ(empty.GetPageBBox(), CKV_RealRect());
    EXPECT_EQ(empty.m_Transparency, 0u);

    // Created outside any document, so the test itself has to release it at the end.
    CPDF_Dictionary* dict = CPDF_Dictionary::Create();
    CPDF_Page bare;
    bare.Load(nullptr, dict, 0);
    EXPECT_EQ(bare.GetPageBBox(), CKV_RealRect(0, 612, 0, 792));
    EXPECT_EQ(bare.GetPageMatrix(), CKV_AffineMatrix());
    EXPECT_EQ(bare.m_Transparency, 0x200u);
    EXPECT_EQ(bare.GetRenderCache(), nullptr);

    // Rotate 270 on [0 0 612 792]: the page matrix of a three-quarter turn.
    dict->SetAtInteger("Rotate", 270);
    // Loads the same object a second time, so size and matrix of the first load must be replaced,
    // not combined.
    bare.Load(nullptr, dict, 0);
    EXPECT_EQ(bare.GetPageWidth(), 792);
    EXPECT_EQ(bare.GetPageHeight(), 612);
    // The matrix maps x, y to 792 - y, x. The corner 0, 0 goes to 792, 0 and the corner 612, 792
    // to 0, 612, so the turned page fills 792 by 612 from the origin.
    EXPECT_EQ(bare.GetPageMatrix(), CKV_AffineMatrix(0, 1, -1, 0, 792, 0));
    dict->Release();
}

// A chain of exactly 999 parents is searched to its top; one parent more is not.
TEST_F(PdfPages, InheritanceStopsAfter999Parents) {
    for (int parents : {999, 1000}) {
        PdfBuilder pdf;
        pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .Object(3, "<< /Type /Page /Parent 100 0 R >>");
        // The chain starts at object 100, so 999 parents end at object 1098 and 1000 at object
        // 1099. The last one alone carries a MediaBox and has no Parent.
        for (int n = 100; n < 100 + parents; ++n) {
            bool top = n == 100 + parents - 1;
            pdf.Object(n, top ? std::string("<< /MediaBox [0 0 50 60] >>")
                              : "<< /Parent " + std::to_string(n + 1) + " 0 R >>");
        }
        CPDF_Document* doc = Open(pdf.Trailer("/Root 1 0 R").EndSection().Bytes());
        ASSERT_NE(doc, nullptr);
        CPDF_Page page;
        page.Load(doc, doc->GetPage(0), 0);
        // A width of 50 means the top of the chain was reached; 612 is the default box, used when
        // the search gave up before it.
        EXPECT_EQ(page.GetPageWidth(), parents == 999 ? 50 : 612) << parents;
    }
}

// ---- Modules and caches ----

TEST_F(PdfPages, SecondLoadHandsBackItsPageCache) {
    CPDF_Page page;
    page.Load(nullptr, nullptr, 1);
    CPDF_PageRenderCache* first = page.GetRenderCache();
    ASSERT_NE(first, nullptr);
    page.Load(nullptr, nullptr, 1);
    // The new pointer is not compared with the first one, as an allocator may hand out the same
    // address again after the first cache is freed.
    ASSERT_NE(page.GetRenderCache(), nullptr);
    EXPECT_EQ(page.GetRenderCache()->GetPage(), &page);
    // Under the leak checker a cache that is not handed back shows at exit.
}

TEST_F(PdfPages, EveryDocumentGetsPageAndRenderData) {
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>").Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    CPDF_Document* doc = Open(pdf.Trailer("/Root 1 0 R").EndSection().Bytes());
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->GetPageData(), nullptr);
    ASSERT_NE(doc->GetRenderData(), nullptr);
    EXPECT_NE(doc->GetRenderData()->GetGlyphCacheTable(), nullptr);
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    // The render module keeps render data of its own, and a document must not be given that shared
    // object.
    EXPECT_NE(doc->GetRenderData(), registry->GetRenderModule()->GetRenderData());
    EXPECT_NE(registry->GetRenderModule()->GetRenderData(), nullptr);
    ASSERT_NE(registry->GetRenderModule()->GetConfig(), nullptr);
    EXPECT_EQ(*registry->GetRenderModule()->GetConfig(), 0u);
    CPDF_FontGlobals* globals = registry->GetPageModule()->GetFontGlobals();
    ASSERT_NE(globals, nullptr);
    // In a fresh registry the stock fonts and, further down, the stock colour spaces asked for are
    // still empty.
    for (const auto& slot : globals->m_StockFonts) {
        EXPECT_EQ(slot.font, nullptr);
    }
    for (int family : {0, 1, 2, 3, 11, 12}) {
        EXPECT_EQ(registry->GetPageModule()->GetStockCS(family), nullptr) << family;
    }
}

// Test doubles that log their release.
std::string g_released;
struct LoggedFont : CPDF_Type1Font {
    ~LoggedFont() override { g_released += "font "; }
};
struct LoggedPattern : CPDF_Pattern {
    ~LoggedPattern() override { g_released += "pattern "; }
};
struct LoggedImage : CPDF_Image {
    ~LoggedImage() override { g_released += "image "; }
};
struct LoggedColorSpace : CPDF_ColorSpace {
    // A colour space is let go through Release, so the logging sits there instead of in a
    // destructor. The base version still has to run to complete the release.
    void Release() override {
        g_released += "colorspace ";
        CPDF_ColorSpace::Release();
    }
};
struct LoggedIcc : CPDF_IccProfile {
    ~LoggedIcc() override { g_released += "icc "; }
};

TEST_F(PdfPages, PageDataReleasesEachCacheOnceInOrder) {
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>").Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    CPDF_Document* doc = Open(pdf.Trailer("/Root 1 0 R").EndSection().Bytes());
    ASSERT_NE(doc, nullptr);
    CPDF_DocPageData* data = doc->GetPageData();
    ASSERT_NE(data, nullptr);
    // Filled against the release order, two of each.
    static int keys[2];
    // The addresses of the two ints serve merely as distinct keys. Each new object stored in a
    // slot belongs to the page data from then on, so the test deletes none of them.
    for (int* key : {&keys[0], &keys[1]}) {
        *data->m_IccProfileMap.GetValueSlot(key) = new LoggedIcc;
        *data->m_ColorSpaceMap.GetValueSlot(key) = new LoggedColorSpace;
        *data->m_ImageMap.GetValueSlot(key) = new LoggedImage;
        *data->m_PatternMap.GetValueSlot(key) = new LoggedPattern;
        *data->m_FontMap.GetValueSlot(key) = new LoggedFont;
        *data->m_FontFileMap.GetValueSlot(key) = new CPDF_StreamAccess;
    }
    g_released.clear();
    // Destroys the document and with it the page data, so doc and data must not be used from here
    // on. The reset in TearDown then finds nothing left to do.
    m_parser.reset();
    // Equal words stand in pairs, which shows that one cache is emptied completely before the next
    // and that no object is released twice. The font file entries are plain objects and leave no
    // trace in the log.
    EXPECT_EQ(g_released, "font font pattern pattern image image colorspace colorspace icc icc ");
}

TEST_F(PdfPages, FontFilesLoadOnceAndFailedLoadsStay) {
    // Flate data of "font program" with the lengths summing past 32 bits, and a stream whose
    // filter fails.
    std::string deflated;
    // The compressed bytes travel as hex because the helper collects text output; KV_TestFromHex
    // turns them back into binary.
    ASSERT_TRUE(KV_TestRunCommand(KV_TestPython() + " -c \"import sys,zlib; sys.stdout.write(zlib.compress(b'font program').hex())\"", deflated));
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .Stream(3, "/Filter /FlateDecode /Length1 2147483647 /Length2 2147483647 /Length3 5", KV_TestFromHex(deflated))
        .Stream(4, "/Filter /FlateDecode /Length1 -40", "not flate data")
        .Stream(5, "/Length1 12", "font program");
    CPDF_Document* doc = Open(pdf.Trailer("/Root 1 0 R").EndSection().Bytes());
    ASSERT_NE(doc, nullptr);
    // A null stream is answered with null, unlike a stream that fails to decode, which still
    // yields an object.
    EXPECT_EQ(doc->LoadFontFile(nullptr), nullptr);
    for (uint32_t objnum : {3u, 4u, 5u}) {
        auto* stream = static_cast<CPDF_Stream*>(doc->GetIndirectObjects().GetIndirectObject(objnum));
        ASSERT_NE(stream, nullptr);
        CPDF_StreamAccess* access = doc->LoadFontFile(stream);
        ASSERT_NE(access, nullptr) << objnum;
        // The same pointer must come back on the second call, for the stream with the broken
        // filter too, so a failure is remembered and not tried again.
        EXPECT_EQ(doc->LoadFontFile(stream), access) << objnum;
        std::string data(reinterpret_cast<const char*>(access->GetData()), access->GetSize());
        // The lengths of object 3 add up to 4294967299, which wraps to 3 in 32 bits, yet all 12
        // bytes of the program must arrive. Object 4 ends up empty in spite of its negative
        // length.
        EXPECT_EQ(data, objnum == 4 ? "" : "font program") << objnum;
    }
}

// Runs without the fixture, so it creates and destroys the registry itself and must not return
// with one still in place.
TEST(PdfModules, InstallReplacesAndFailedInstallsLeaveNone) {
    CPDF_ModuleRegistry::Create();
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    ASSERT_NE(registry, nullptr);
    // Before installing: the do-nothing defaults.
    EXPECT_EQ(registry->GetPageModule()->GetFontGlobals(), nullptr);
    EXPECT_EQ(registry->GetRenderModule()->GetRenderData(), nullptr);
    registry->InitPageModule();
    registry->InitRenderModule();
    CPDF_FontGlobals* globals = registry->GetPageModule()->GetFontGlobals();
    CPDF_DocRenderData* own = registry->GetRenderModule()->GetRenderData();
    EXPECT_NE(globals, nullptr);
    EXPECT_NE(own, nullptr);
    // Installing again replaces the modules, so globals and own may point to freed objects from
    // here on; the checks fetch fresh pointers.
    registry->InitPageModule();
    registry->InitRenderModule();
    EXPECT_NE(registry->GetPageModule()->GetFontGlobals(), nullptr);
    EXPECT_NE(registry->GetRenderModule()->GetRenderData(), nullptr);
    for (long failAt = 1; failAt <= 3; ++failAt) {
        {
            // The scope makes one chosen allocation fail. It closes before the check, so the test
            // framework can allocate normally again when it reports.
            CKV_FailingAllocatorScope failing(failAt);
            registry->InitRenderModule();
        }
        // A failed install leaves null, neither the former module nor a half-built one, so code
        // that fetches a module has to be ready for null.
        EXPECT_EQ(registry->GetRenderModule(), nullptr) << failAt;
    }
    {
        CKV_FailingAllocatorScope failing(1);
        registry->InitPageModule();
    }
    EXPECT_EQ(registry->GetPageModule(), nullptr);
    // A document and a page without modules: no data, no cache, no crash.
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Object(3, "<< /Type /Page /Parent 2 0 R >>")
        .Stream(4, "/Length1 3", "abc");
    std::string bytes = pdf.Trailer("/Root 1 0 R").EndSection().Bytes();
    {
        // The block ends the page and then the parser with its document before the registry is
        // destroyed.
        CPDF_Parser parser;
        ASSERT_EQ(parser.OpenFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), 0),
                  PDFPARSE_ERROR_SUCCESS);
        CPDF_Document* doc = parser.GetDocument();
        EXPECT_EQ(doc->GetPageData(), nullptr);
        EXPECT_EQ(doc->GetRenderData(), nullptr);
        auto* stream = static_cast<CPDF_Stream*>(doc->GetIndirectObjects().GetIndirectObject(4));
        // The cache of font files is part of the page data, so without the page module there is
        // nowhere to keep the result and null comes back.
        EXPECT_EQ(doc->LoadFontFile(stream), nullptr);
        CPDF_Page page;
        page.Load(doc, doc->GetPage(0), 1);
        EXPECT_EQ(page.GetRenderCache(), nullptr);
        // Reading the boxes needs no module: the page falls back to the default width even though
        // its request for a cache went unanswered.
        EXPECT_EQ(page.GetPageWidth(), 612);
    }
    CPDF_ModuleRegistry::Destroy();
}

TEST(PdfModules, DocumentWithoutRegistryHasNoModuleData) {
    // Holds as long as every test that ran earlier in this process has destroyed its registry.
    ASSERT_EQ(CPDF_ModuleRegistry::Get(), nullptr);
    PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>").Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    std::string bytes = pdf.Trailer("/Root 1 0 R").EndSection().Bytes();
    CPDF_Parser parser;
    ASSERT_EQ(parser.OpenFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), 0),
              PDFPARSE_ERROR_SUCCESS);
    EXPECT_EQ(parser.GetDocument()->GetPageData(), nullptr);
    EXPECT_EQ(parser.GetDocument()->GetRenderData(), nullptr);
}

TEST(PdfModules, RenderModuleAcceptsNullAndAllocationFailures) {
    CPDF_ModuleRegistry::Create();
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    registry->InitRenderModule();
    CPDF_RenderModuleDef* render = registry->GetRenderModule();
    ASSERT_NE(render, nullptr);
    render->DestroyDocData(nullptr);
    render->DestroyPageCache(nullptr);
    // Either of the first two allocations may fail, and each time the caller must get null instead
    // of partly built data.
    for (long failAt = 1; failAt <= 2; ++failAt) {
        CKV_FailingAllocatorScope failing(failAt);
        EXPECT_EQ(render->CreateDocData(nullptr), nullptr) << failAt;
    }
    {
        CKV_FailingAllocatorScope failing(1);
        EXPECT_EQ(render->CreatePageCache(nullptr), nullptr);
    }
    // A page cache releases the two objects of each entry.
    struct Counted : CPDF_RenderCacheObject {
        // The counter belongs to the caller and must outlive the object, since the destructor
        // writes to it.
        explicit Counted(int* n) : m_n(n) {}
        ~Counted() override { ++*m_n; }
        int* m_n;
    };
    int deleted = 0;
    CPDF_PageRenderCache* cache = render->CreatePageCache(nullptr);
    ASSERT_NE(cache, nullptr);
    static int keys[3];
    for (int* key : {&keys[0], &keys[1], &keys[2]}) {
        // The entry and its two objects come from plain new and pass to the cache; the test keeps
        // no pointer to free.
        auto* entry = new CPDF_PageCacheEntry;
        entry->m_pFirst = new Counted(&deleted);
        entry->m_pSecond = new Counted(&deleted);
        *cache->m_EntryMap.GetValueSlot(key) = entry;
    }
    render->DestroyPageCache(cache);
    // Three entries with two objects each make 6. A smaller number would mean an object was left
    // behind.
    EXPECT_EQ(deleted, 6);
    CPDF_ModuleRegistry::Destroy();
}

}  // namespace
