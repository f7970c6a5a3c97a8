// previewdump PROFILE.xml OUT.png [all|INDEX] [WIDTHxHEIGHT]: draws a profile file through the
// preview as the management pane does (all watermarks, or the one at INDEX as the editor does)
// at the management pane's pixel size unless a size is given, and writes the picture as PNG.
// Runs offscreen; exits 1 with a message on stderr when the profile cannot be read.
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kvdialog/kv_dialog.h"
#include "kvmodel/kv_profile_files.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpreview/kv_mem_preview.h"
#include "kvpreview/kv_text_layout.h"
#include "kvresources/kv_resource_ids.h"
#include "preview_core.h"

namespace {

constexpr int kManagePane = 1087;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "previewdump: %s\n", message.c_str());
    return 1;
}

// The management pane's size in pixels, from the dialog's template.
QSize ManagePaneSize()
{
    CKV_Dialog dialog(IDD_WATERMARK_MANAGE);
    dialog.Create();
    const QWidget* pane = dialog.GetDlgItem(kManagePane);
    return pane ? pane->size() : QSize();
}

// The profile as the management dialog reads it; null when it is none.
std::unique_ptr<CKVWatermarkMarkupParse> ReadProfile(const char* path)
{
    std::vector<uint8_t> data;
    if (ReadWholeFile(QString::fromLocal8Bit(path).toStdU16String(), data) != KV_S_OK) {
        return nullptr;
    }
    const CKV_WString text = ProfileTextFromFile(data);
    if (text.IsEmpty()) {
        return nullptr;
    }
    auto markup = std::make_unique<CKVWatermarkMarkupParse>(text);
    return markup->IsValid() ? std::move(markup) : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: previewdump PROFILE.xml OUT.png [all|INDEX] [WIDTHxHEIGHT]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    KV_InitDialogLayer();
    const std::string which = argc > 3 ? argv[3] : "all";
    int index = -1;
    if (which != "all") {
        char* end = nullptr;
        const long value = std::strtol(which.c_str(), &end, 10);
        if (which.empty() || *end || value < 0 || value > 0x7FFFFFFF) {
            return Fail("the watermark must be 'all' or an index: " + which);
        }
        index = static_cast<int>(value);
    }
    QSize size = ManagePaneSize();
    if (argc > 4) {
        int width = 0;
        int height = 0;
        char rest = 0;
        if (std::sscanf(argv[4], "%dx%d%c", &width, &height, &rest) != 2 || width <= 0 || height <= 0 ||
            width > 16384 || height > 16384) {
            return Fail(std::string("the size must be WIDTHxHEIGHT: ") + argv[4]);
        }
        size = QSize(width, height);
    }

    KV_PreviewCore core;
    std::unique_ptr<CKVWatermarkMarkupParse> markup = ReadProfile(argv[1]);
    if (!markup) {
        return Fail(std::string("cannot read the profile ") + argv[1]);
    }
    if (index >= markup->GetCount()) {
        return Fail("the profile has no watermark " + which);
    }
    if (index >= 0) {
        markup->SetCurrent(index);
    }
    QWidget pane;
    pane.resize(size);
    auto preview = std::make_unique<CMemPreview>(&pane);
    preview->Paint(&pane, markup.get(), index < 0 ? 1 : 0);
    const QImage picture = preview->Picture().copy();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        return Fail(std::string("cannot write ") + argv[2]);
    }
    return 0;
}
