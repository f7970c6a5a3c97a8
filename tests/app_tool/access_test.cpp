// A user without write access to the store: the tool reads it, and every write shows the
// administrator message. The AsNobody tests run in a child of this program that has dropped to
// uid 65534; the parent prepares the store and checks that it stayed as it was.
#include <unistd.h>

#include <QFile>
#include <QProcess>

#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"
#include "tool_dialogs.h"
#include "tool_test_support.h"

namespace {

// The parent test puts this variable into the child's environment, and the tests of both groups
// branch on it.
bool InNobodyChild()
{
    return qEnvironmentVariable("KV_TEST_AS_NOBODY") == QStringLiteral("1");
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and the test would go on.
#define REQUIRE_NOBODY_CHILD()                                            \
    do {                                                                  \
        if (!InNobodyChild()) {                                           \
            GTEST_SKIP() << "runs in the child of AccessDenied only";     \
        }                                                                 \
    } while (0)

const QString kAdministratorMessage = KV_ToQString(KV_LoadString(IDS_RUN_AS_ADMINISTRATOR));

}  // namespace

TEST(AsNobody, ReadsWorkAndWritesAreDenied)
{
    REQUIRE_NOBODY_CHILD();
    // Root passes file permission checks, so the denials below mean something only under this uid.
    ASSERT_EQ(geteuid(), 65534u);
    // 9 is not a value the parent stores, so the 0 found afterwards has to come from the read.
    int32_t show = 9;
    EXPECT_EQ(ReadShowWatermark(show), 0);
    EXPECT_EQ(show, 0);
    std::vector<std::u16string> names;
    EXPECT_EQ(ListDeployedProfiles(names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha"}));
    const KV_LONG denied = KV_ERROR_ACCESS_DENIED;
    EXPECT_EQ(WriteShowWatermark(1), denied);
    EXPECT_EQ(WriteDeployedProfile(u"Alpha", u"x"), denied);
    EXPECT_EQ(WriteDeployedProfile(u"New", u"x"), denied);
    EXPECT_EQ(DeleteDeployedProfile(u"Alpha"), denied);
}

TEST(AsNobody, EveryWriteOfTheDialogShowsTheAdministratorMessage)
{
    REQUIRE_NOBODY_CHILD();
    ModalAnswerer answers;
    ScriptedConfig dialog;
    dialog.Open();
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Alpha"}));
    dialog.Click(IDC_SHOW_WATERMARK);
    const QString removeQuestion = QStringLiteral("'Alpha' will be removed, are you sure ?");
    // The removal accounts for two entries: the question, then the refusal once it is answered.
    EXPECT_EQ(TryEveryWrite(dialog, answers), (std::vector<QString>{kAdministratorMessage, removeQuestion,
                                                                    kAdministratorMessage, kAdministratorMessage}));
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Alpha"}));
    EXPECT_EQ(dialog.result(), IDOK) << "OK still closes the dialog";
    EXPECT_EQ(answers.Unexpected(), 0);
}

TEST(AccessDenied, WithoutWriteAccessTheToolShowsTheAdministratorMessage)
{
    if (InNobodyChild()) {
        GTEST_SKIP();
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a child as uid 65534";
    }
    TempStore store;
    // Readable by all, writable by root, as the machine-wide store.
    QFile::setPermissions(store.Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                              QFile::ExeOther);
    Deploy(u"Alpha");
    // Alpha and the setting 0 are what the child expects to read. Both are written before the
    // snapshot, so the comparison at the end covers just the child's run.
    ASSERT_EQ(WriteShowWatermark(0), 0);
    const auto before = Snapshot(store.Root());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KV_TEST_AS_NOBODY"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The child gets a home it may read in place of the one inherited from root.
    env.insert(QStringLiteral("HOME"), store.Folder());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child is this same executable; the filter keeps it from running the parent test again.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=AsNobody.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Skipped tests also leave exit code 0, so the count is what proves that both tests ran. It
    // has to change when a test joins or leaves AsNobody.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << output.toStdString();
    EXPECT_EQ(Snapshot(store.Root()), before);
}
