// CMemPreview::Paint of a five-watermark profile at the editor pane's pixel size: page, layout,
// device and drawing (not the showing on the screen), after a first paint. Four faces, among them
// a CJK face and the Times-Roman fallback; one watermark turned 45 degrees, one underlined, one
// of three lines. pdftoppm drawing the equivalent stamped page at the same size is timed in the
// same run: x_pdftoppm is its time / ours.
#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kv_bench_peer.h"
#include "kvdialog/kv_dialog.h"
#include "kvdialog/kv_resources.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpdfapi/pdf_parser.h"
#include "kvpreview/kv_mem_preview.h"
#include "kvpreview/kv_text_layout.h"
#include "kvresources/kv_resource_ids.h"
#include "preview_core.h"
#include "stamped_page.h"
#include "support/kv_test_fonts.h"

namespace {

struct Watermark {
    const char16_t* text;
    const char16_t* font;
    int rotation;
    int underline;
    int location;
    int scale;
};

const Watermark kProfile[] = {
    {u"CONFIDENTIAL", u"DejaVu Sans", 45, 0, 4, 80},
    {u"Internal use only", u"Liberation Serif", 0, 1, 3, 0},
    {u"\u793E\u5916\u79D8 draft", u"IPAGothic", 0, 0, 1, 0},
    {u"Printed by $CURRENTUSER$\r\non $DATE$\r\nat $TIME$", u"No Such Face", 0, 0, 8, 0},
    {u"Copy", u"DejaVu Sans Mono", -30, 0, 0, 20},
};

CKVWatermarkMarkupParse* Profile()
{
    static CKVWatermarkMarkupParse* profile = [] {
        auto* markup = new CKVWatermarkMarkupParse(CKVWatermarkMarkupParse::NewProfileDocument());
        for (const Watermark& w : kProfile) {
            markup->SetName(w.text);
            markup->SetText(w.text);
            markup->SetFontName(w.font);
            markup->SetFontSize(36);
            markup->SetRotation(w.rotation);
            markup->SetUnderline(w.underline);
            markup->SetLocationType(w.location);
            markup->SetScale(w.scale);
            markup->SetOpacity(60);
            markup->SetColor(0x00204080);
            markup->AppendCurrent();
        }
        return markup;
    }();
    return profile;
}

QSize EditorPaneSize()
{
    CKV_Dialog dialog(IDD_WATERMARK_EDITOR);
    dialog.Create();
    return dialog.GetDlgItem(1077)->size();
}

void BM_PreviewPaint(benchmark::State& state)
{
    const QSize size = EditorPaneSize();
    QWidget pane;
    pane.resize(size);
    CMemPreview preview(&pane);
    preview.Paint(&pane, Profile(), 1);  // the first paint makes the fonts and caches

    // The equivalent stamped page, laid out in a document of its own.
    const auto page = KV_LoadBinaryResource(u"BinaryPDF", IDR_PREVIEW_PAGE);
    CPDF_Parser parser;
    parser.OpenFromBuffer(page.data(), static_cast<uint32_t>(page.size()), 0);
    CWatermarkTextAttri layouts(parser.GetDocument(), CKV_RealRect(0, 612, 0, 792), *Profile(), nullptr, nullptr,
                                nullptr);
    std::filesystem::create_directories(KV_BENCH_DATA_DIR);
    const std::string pdf = std::string(KV_BENCH_DATA_DIR) + "/stamped.pdf";
    std::ofstream(pdf, std::ios::binary) << KV_StampedPage(layouts);
    const std::string command = "pdftoppm -png -singlefile -scale-to-x " + std::to_string(size.width()) +
                                " -scale-to-y " + std::to_string(size.height()) + " '" + pdf + "' '" +
                                KV_BENCH_DATA_DIR + "/stamped' >/dev/null 2>&1";
    KV_BenchAgainstPeer(
        state, "pdftoppm", [&] { return KV_BenchSeconds([&] { preview.Paint(&pane, Profile(), 1); }); },
        [&] { return KV_BenchSeconds([&] { benchmark::DoNotOptimize(std::system(command.c_str())); }); });
    state.counters["width"] = size.width();
    state.counters["height"] = size.height();
}
BENCHMARK(BM_PreviewPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv)
{
    KV_TestUsePinnedFonts();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    KV_InitDialogLayer();
    KV_PreviewCore core;
    return KV_BenchRunAll(argc, argv);
}
