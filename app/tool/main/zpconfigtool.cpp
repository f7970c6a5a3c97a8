// The configuration tool's entry point.
#include <cstdio>

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "kvdialog/kv_common_dialogs.h"
#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"
#include "kvtool/zpconfigtool_app.h"

// The one application object: built before main runs, destroyed at exit, which tears the core down.
static CZPConfToolApp theApp;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);  // controls look and measure the same everywhere
        QApplication::setPalette(fusion->standardPalette());
    }
    QApplication::setWindowIcon(KV_LoadIcon(IDR_MAINFRAME));
    KV_SetAppTitle(KV_LoadString(IDS_APP_TITLE));
    theApp.InitInstance();
    if (theApp.CoreFailed()) {
        std::fputs("zpconfigtool: not enough memory to start\n", stderr);
        return 1;
    }
    return 0;
}
