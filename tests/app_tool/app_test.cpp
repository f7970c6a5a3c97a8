// Start-up: the profile name of a path, one instance per user, the core's lifetime.
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include "support/kv_failing_allocator.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_ge_module.h"
#include "kvpdfapi/pdf_module.h"
#include "kvtool/single_instance.h"
#include "kvtool/zpconfigtool_app.h"
#include "tool_dialogs.h"
#include "tool_test_support.h"

namespace {

// A private runtime folder for the life of the object, where the instance socket lives.
class TempRuntime {
public:
    // Narrows the folder to its owner before pointing XDG_RUNTIME_DIR at it. The former value has
    // to be read before it is overwritten, or the destructor would have nothing to put back. A
    // QProcess given systemEnvironment() while this object lives takes over the new value, so the
    // program and the test look for the socket in the same folder.
    TempRuntime()
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_old = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }
    // The body runs before m_dir is destroyed, so the variable no longer names the folder when it
    // is deleted.
    ~TempRuntime() { qputenv("XDG_RUNTIME_DIR", m_old); }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// Also the name of the socket file in the runtime folder. The tests that start the real program
// rely on it using this same name.
const QString kWindowClass = QStringLiteral("classZPConfigTool");

}  // namespace

TEST(ProfileName, IsTheFileNameWithoutFolderAndExtension)
{
    // Slashes of both kinds and a drive's colon end the folder part, and only the last extension
    // goes: "Draft copy.v2.xml" gives "Draft copy.v2". A dot in a folder name, as in
    // "dir.d/noext", cuts nothing. ".xml" and a path ending in a slash give an empty name, and 300
    // characters are cut to 255.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"/home/admin/profiles/Confidential.xml", u"Confidential"},
        {u"C:\\Users\\admin\\Draft copy.v2.xml", u"Draft copy.v2"},
        {u"relative/dir.d/noext", u"noext"},
        {u"mixed\\and/slashes\\Name.XML", u"Name"},
        {u"D:Name.xml", u"Name"},
        {u"/dir/.xml", u""},
        {u"Plain", u"Plain"},
        {u"/dir/trailing/", u""},
        {u"/p/\u6C34\u5370.xml", u"\u6C34\u5370"},
        {u"/p/" + std::u16string(300, u'n') + u".xml", std::u16string(255, u'n')},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(KV_ProfileNameFromPath(path), name) << KV_ToQString(path).toStdString();
    }
}

TEST(SingleInstance, ASecondStartRaisesTheFirstAndExitsWritingNothing)
{
    TempRuntime runtime;
    TempStore store;
    CKV_SingleInstance first(kWindowClass);
    ASSERT_EQ(first.SocketPath(), runtime.Path() + QLatin1Char('/') + kWindowClass);
    // Asking comes before Listen, as in a real start; a true answer would mean that another
    // instance already holds the socket.
    ASSERT_FALSE(first.AskRunningInstanceToShow()) << "nobody runs yet";
    ASSERT_TRUE(first.Listen());
    // The mask keeps only the group and other bits, so a single one of them left set fails the
    // comparison.
    EXPECT_EQ(QFile::permissions(first.SocketPath()) &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions()) << "reachable by its user only";
    ScriptedConfig window;
    window.Create();
    // Minimized and then hidden, so that the show request has two states to undo; visibility alone
    // would not reveal a window that came back minimized.
    window.showMinimized();
    window.hide();
    first.SetWindow(&window);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(KV_TOOL_EXECUTABLE), {});
    // This wait runs no event loop in the test's thread, so the second process has to end without
    // seeing the window raised. The raising itself happens in the qWaitFor below, which handles
    // events while it polls.
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second start must end by itself";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window.isVisible(); }, 10000));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(QFile::exists(store.Root())) << "the second start wrote nothing";
}

// Two starts of the program itself: the second ends at once while the first keeps running.
TEST(SingleInstance, TheProgramRunsOncePerUser)
{
    TempRuntime runtime;
    TempStore store;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(KV_TOOL_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const QString socket = runtime.Path() + QLatin1Char('/') + kWindowClass;
    // The socket file is the sign that the first start has claimed its place. A second start
    // launched before that could find nobody to ask and stay open as well.
    ASSERT_TRUE(QTest::qWaitFor([&socket] { return QFile::exists(socket); }, 30000));
    QTest::qWait(200);  // the first start has its window by now

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(KV_TOOL_EXECUTABLE), {});
    EXPECT_TRUE(second.waitForFinished(30000));
    // The exit code shows that the second start ended normally, and the Running state that it did
    // not take the first one down with it.
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first program would run on by itself, so it is killed; waiting for its end makes the
    // store check below look at a final state.
    first.kill();
    first.waitForFinished(10000);
    EXPECT_FALSE(QFile::exists(store.Root())) << "neither start wrote anything";
}

TEST(SingleInstance, AcceptsNothingButTheShowRequest)
{
    TempRuntime runtime;
    CKV_SingleInstance first(kWindowClass);
    ASSERT_TRUE(first.Listen());
    QWidget window;
    first.SetWindow(&window);
    // Four near misses: another word, the request twice in one write, capitals, and the word
    // without its line end. The window was never shown, so a single accepted request would leave
    // it visible for the check.
    for (const QByteArray& request : {QByteArray("hello"), QByteArray("show\nshow\n"), QByteArray("SHOW\n"),
                                      QByteArray("show")}) {
        QLocalSocket socket;
        socket.connectToServer(first.SocketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(request);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        // The first pause lets the listener read the bytes while the connection is open, the
        // second lets it notice the disconnect. An unfinished "show" must not count at either
        // moment.
        QTest::qWait(50);
        socket.disconnectFromServer();
        QTest::qWait(20);
        EXPECT_FALSE(window.isVisible()) << request.toStdString();
    }
    // The counterpart to the refusals: a proper request reaches the same listener and shows the
    // same window, so the silence above was not that of a dead socket. The call can return before
    // the window is up, hence the wait.
    CKV_SingleInstance second(kWindowClass);
    EXPECT_TRUE(second.AskRunningInstanceToShow());
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window.isVisible(); }, 5000));
}

TEST(SingleInstance, ASocketFileNobodyAnswersOnIsReplaced)
{
    TempRuntime runtime;
    // An ordinary empty file stands in for the socket left by a process that died. Connecting to
    // it fails, and binding a socket to an existing path fails too, so Listen has to clear it away
    // first.
    QFile leftOver(runtime.Path() + QLatin1Char('/') + kWindowClass);
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();
    CKV_SingleInstance instance(kWindowClass);
    EXPECT_FALSE(instance.AskRunningInstanceToShow());
    EXPECT_TRUE(instance.Listen());
    // A third object asks through the path to prove that a live socket now stands where the file
    // was.
    CKV_SingleInstance later(kWindowClass);
    EXPECT_TRUE(later.AskRunningInstanceToShow());
}

// The core exists while the main dialog runs, shares one codec registry, and is gone after the
// application object.
TEST(Application, BringsTheCoreUpAroundTheMainDialogAndTearsItDown)
{
    TempRuntime runtime;
    TempStore store;
    ModalAnswerer answers;
    bool checked = false;
    // Runs while the dialog is open inside InitInstance. A failed ASSERT leaves only this lambda,
    // so checked stays false and the test notices it afterwards.
    answers.Plan([&checked](QWidget* window) {
        auto* main = dynamic_cast<CWatermarkConfig*>(window);
        ASSERT_NE(main, nullptr);
        CKV_GraphicsModule* graphics = CKV_GraphicsModule::Get();
        CPDF_ModuleRegistry* pdf = CPDF_ModuleRegistry::Get();
        ASSERT_NE(graphics, nullptr);
        ASSERT_NE(pdf, nullptr);
        ASSERT_NE(graphics->GetCodecRegistry(), nullptr);
        EXPECT_EQ(pdf->GetCodecModule(), graphics->GetCodecRegistry());
        ASSERT_NE(pdf->GetPageModule(), nullptr);
        ASSERT_NE(pdf->GetRenderModule(), nullptr);
        // The real modules, not the do-nothing defaults.
        EXPECT_NE(pdf->GetPageModule()->GetFontGlobals(), nullptr);
        EXPECT_NE(pdf->GetRenderModule()->GetRenderData(), nullptr);
        EXPECT_NE(pdf->GetRenderModule()->GetConfig(), nullptr);
        EXPECT_EQ(pdf->m_FileBufSize, 512);
        EXPECT_TRUE(QFile::exists(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(kWindowClass)));
        checked = true;
        // Comes last because Cancel ends the dialog and lets InitInstance return.
        QTest::mouseClick(main->GetDlgItem(IDCANCEL), Qt::LeftButton);
    });
    {
        ASSERT_EQ(CPDF_ModuleRegistry::Get(), nullptr);
        CZPConfToolApp app;
        // False is the result of a good run as well, so a failed start is told apart by
        // CoreFailed().
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(checked);
        EXPECT_FALSE(app.CoreFailed());
        EXPECT_NE(CPDF_ModuleRegistry::Get(), nullptr) << "the core lives until the application object goes";
    }
    EXPECT_EQ(CPDF_ModuleRegistry::Get(), nullptr);
    EXPECT_EQ(CKV_GraphicsModule::Get(), nullptr);
    CPDF_ModuleRegistry::Destroy();  // a second destroy does nothing
    EXPECT_FALSE(QFile::exists(store.Root())) << "Cancel wrote nothing";
}

// Whichever allocation of the start-up fails, the program neither crashes nor leaks: without
// a registry it ends without its dialog; a missing module leaves the rest working.
TEST(Application, EveryFailedAllocationOfTheStartUpEndsCleanly)
{
    TempRuntime runtime;
    TempStore store;
    long requests = 0;
    {
        // This first pass fails nothing and only counts. The number is read before app is
        // destroyed, so it covers the start-up and not the teardown.
        CKV_FailingAllocatorScope counting;
        ModalAnswerer answers;
        answers.Plan([](QWidget* window) { static_cast<QDialog*>(window)->reject(); });
        CZPConfToolApp app;
        app.InitInstance();
        requests = counting.Requests();
    }
    ASSERT_GT(requests, 0);
    int withoutDialog = 0;
    // Each round fails one request, counted from 1: with a count of 5, five starts run, failing
    // the first to the fifth in turn.
    for (long n = 1; n <= requests; ++n) {
        ModalAnswerer answers;
        answers.Plan([](QWidget* window) { static_cast<QDialog*>(window)->reject(); });
        {
            // Declared before app and so destroyed after it, which keeps the teardown of a
            // half-built core inside the scope too.
            CKV_FailingAllocatorScope failing(n);
            CZPConfToolApp app;
            EXPECT_FALSE(app.InitInstance());
            if (app.CoreFailed()) {
                ++withoutDialog;
                EXPECT_TRUE(answers.SeenWindows().empty()) << n;
            }
        }
        // Both must be gone after each round, or the next start would begin with a core left over
        // from this one.
        EXPECT_EQ(CPDF_ModuleRegistry::Get(), nullptr) << n;
        EXPECT_EQ(CKV_GraphicsModule::Get(), nullptr) << n;
    }
    EXPECT_GE(withoutDialog, 1) << "the codec registry's own allocation";
}
