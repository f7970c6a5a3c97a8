// Opening the management dialog on a profile folder that holds one large profile: the time to
// read the profile and fill the tree with one node per watermark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "kvdialog/kv_dialog.h"
#include "kvmanage/kv_manage_dlg.h"

namespace {

// A profile document of count watermarks, each with a two-line text of some length, as the
// tool writes them.
std::u16string ProfileOf(int count)
{
    CKVWatermarkMarkupParse watermark;
    watermark.SetFontName(u"Tahoma");
    watermark.SetText(u"Confidential: for internal use only. Printed by &[User] on &[Date] at &[Time].\r\n"
                      u"Do not copy, forward or distribute this document outside the company.");
    const CKV_WString empty = CKVWatermarkMarkupParse::NewProfileDocument();
    // The empty root "<WatermarkSettings version="1"/>" CR LF opened up around the watermarks.
    std::u16string document(empty.CStr(), empty.GetLength() - 4);
    document += u">";
    for (int i = 0; i < count; ++i) {
        const std::u16string name = u"Watermark " + QString::number(i).toStdU16String();
        watermark.SetName(CKV_WStringView(name.data(), static_cast<int>(name.size())));
        const CKV_WString markup = watermark.GetCurrentMarkupText();
        document.append(markup.CStr(), markup.GetLength());
    }
    document += u"</WatermarkSettings>\r\n";
    return document;
}

void WriteProfile(const QString& path, const std::u16string& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    file.write("\xFF\xFE", 2);
    file.write(reinterpret_cast<const char*>(text.data()), static_cast<qint64>(text.size() * 2));
}

void BM_LoadProfileIntoTree(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir home;
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QString folder = home.filePath(QStringLiteral("Kelvore Software/DUZ/Watermark"));
    QDir().mkpath(folder);
    const std::u16string profile = ProfileOf(count);
    WriteProfile(folder + QStringLiteral("/Large.xml"), profile);

    int loaded = 0;
    for (auto _ : state) {
        auto dialog = std::make_unique<CWatermarkManageDlg>();
        dialog->Create();
        state.PauseTiming();
        loaded = dialog->Tree()->GetCount();
        dialog.reset();
        state.ResumeTiming();
    }
    if (loaded != count + 1) {
        state.SkipWithError("the tree does not hold every watermark");
    }
    state.counters["bytes"] = static_cast<double>(profile.size()) * 2 + 2;
    qputenv("XDG_DATA_HOME", oldDataHome);
}
BENCHMARK(BM_LoadProfileIntoTree)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    KV_InitDialogLayer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
