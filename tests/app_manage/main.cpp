// Runs the management dialog tests inside a QApplication on the offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include "kvdialog/kv_dialog.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    KV_InitDialogLayer();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
