// Runs the tool tests inside a QApplication on the offscreen platform (no display needed). A run
// started with KV_TEST_AS_NOBODY=1 first drops to uid and gid 65534, for the tests of a user
// without write access to the store.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "kvdialog/kv_dialog.h"

int main(int argc, char** argv)
{
    if (const char* asNobody = std::getenv("KV_TEST_AS_NOBODY"); asNobody && asNobody[0] == '1') {
        const gid_t groups[1] = {65534};
        if (setgroups(1, groups) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            std::perror("dropping to uid 65534");
            return 3;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    KV_InitDialogLayer();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
