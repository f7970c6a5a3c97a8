// The configuration tool's entry point.
#include <cstdio>

#include <QApplication>

#include "kvdialog/kv_dialog.h"
#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"
#include "kvtool/zpconfigtool_app.h"

// The one application object: built before main runs, destroyed at exit, which tears the core down.
static CZPConfToolApp theApp;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    KV_InitDialogLayer();
    QApplication::setWindowIcon(KV_LoadIcon(IDR_MAINFRAME));
    theApp.InitInstance();
    if (theApp.CoreFailed()) {
        std::fputs("zpconfigtool: not enough memory to start\n", stderr);
        return 1;
    }
    return 0;
}
