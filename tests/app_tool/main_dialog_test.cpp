// The main dialog driven through its widgets against a temporary store.
#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QFile>
#include <QHeaderView>

#include "kv_about_dlg.h"
#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"
#include "tool_dialogs.h"
#include "tool_test_support.h"

namespace {

QString Q(std::u16string_view text)
{
    return KV_ToQString(text);
}

// A missing value and a value without data both give an empty vector. The tests can still read
// empty as "not deployed", because a deployed string holds at least its two-byte terminator.
std::vector<uint8_t> DeployedData(std::u16string_view name)
{
    const auto value = GetRawValue(KV_DEPLOYMENT_KEY, std::u16string(name).c_str());
    return value ? value->data : std::vector<uint8_t>{};
}

// Members are built in this order and destroyed in reverse, so the store is in place before the
// dialog exists and outlives it.
class MainDialog : public ::testing::Test {
protected:
    TempStore store;
    ModalAnswerer answers;
    ScriptedConfig dialog;

    // Runs after each test body and settles the planned answers both ways: a box nobody planned
    // and a plan nobody used are both failures. Tests therefore need no check of their own that a
    // click stayed silent.
    void TearDown() override
    {
        EXPECT_EQ(answers.Unexpected(), 0) << "a window opened that the test did not expect";
        EXPECT_EQ(answers.Pending(), 0) << "a window the test expected did not open";
    }
    // Holds every message since the test began, not just the latest, so a test after one answer
    // takes back().
    std::vector<QString> Texts() const { return MessageTexts(answers); }
};

}  // namespace

TEST_F(MainDialog, ListsTheDeployedProfilesSortedAndReadsTheSwitch)
{
    // Deployed out of order, so rows shown in the order of writing would fail the comparison
    // below.
    Deploy(u"gamma");
    Deploy(u"Alpha");
    Deploy(u"beta");
    ASSERT_EQ(WriteShowWatermark(1), 0);
    dialog.Open();
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    EXPECT_EQ(dialog.Rows().headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(dialog.Rows().header()->sectionSize(0), 400);
    EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_SHOW_WATERMARK));
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_DEPLOYED_LIST));
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_SELECT));
    EXPECT_FALSE(dialog.IsDlgItemEnabled(IDC_REMOVE)) << "no row is selected";
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZPConfigTool"));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    // Both controls must exist, since the pointer is used at once; they are only kept out of
    // sight.
    for (int hidden : {1061, 1062}) {
        EXPECT_FALSE(dialog.GetDlgItem(hidden)->isVisible());
    }
    dialog.ClickRow(1);
    SaveScreenshot(dialog, QStringLiteral("main_dialog"));
}

TEST_F(MainDialog, SwitchStateAtStart)
{
    struct Case {
        const char* what;
        std::function<void()> setUp;
        bool checked;
    };
    // The switch is on when the first four bytes of the value are not zero, whatever its type. The
    // string "0" is stored as 30 00 00 00, which reads as 0x30 and so counts as on, while an empty
    // value is padded to zero and counts as off.
    const Case cases[] = {
        {"no store", [] {}, false},
        {"dword 0", [] { ASSERT_EQ(WriteShowWatermark(0), 0); }, false},
        {"dword 2", [] { ASSERT_EQ(WriteShowWatermark(2), 0); }, true},
        {"string", [] { SetRawValue(KV_PRODUCT_KEY, KV_SWITCH_VALUE, KV_REG_SZ, Utf16Data(u"0")); }, true},
        {"empty", [] { SetRawValue(KV_PRODUCT_KEY, KV_SWITCH_VALUE, KV_REG_BINARY, {}); }, false},
    };
    for (const Case& c : cases) {
        // A store of its own for each case, so no value carries over. It has to be filled before
        // Open, because the dialog takes the switch from the store when it is created.
        TempStore caseStore;
        c.setUp();
        ScriptedConfig caseDialog;
        caseDialog.Open();
        EXPECT_EQ(caseDialog.IsDlgButtonChecked(IDC_SHOW_WATERMARK), c.checked) << c.what;
        EXPECT_EQ(caseDialog.IsDlgItemEnabled(IDC_DEPLOYED_LIST), c.checked) << c.what;
        EXPECT_EQ(caseDialog.IsDlgItemEnabled(IDC_SELECT), c.checked) << c.what;
        EXPECT_FALSE(caseDialog.IsDlgItemEnabled(IDC_REMOVE)) << c.what;
    }
}

TEST_F(MainDialog, TheSwitchEnablesTheListAndSelectAndRemoveFollowsTheSelection)
{
    // Only a profile is deployed and no switch value is written, so the dialog starts with the
    // switch off.
    Deploy(u"Alpha");
    dialog.Open();
    ASSERT_FALSE(dialog.IsDlgButtonChecked(IDC_SHOW_WATERMARK));
    for (int id : {IDC_DEPLOYED_LIST, IDC_SELECT, IDC_REMOVE}) {
        EXPECT_FALSE(dialog.IsDlgItemEnabled(id)) << id;
    }
    // Turning the switch on frees the list and Select, but Remove also needs a selected row, which
    // comes with the click on row 0 below.
    dialog.Click(IDC_SHOW_WATERMARK);
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_DEPLOYED_LIST));
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_SELECT));
    EXPECT_FALSE(dialog.IsDlgItemEnabled(IDC_REMOVE));
    dialog.ClickRow(0);
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_REMOVE));
    dialog.Click(IDC_SHOW_WATERMARK);
    for (int id : {IDC_DEPLOYED_LIST, IDC_SELECT, IDC_REMOVE}) {
        EXPECT_FALSE(dialog.IsDlgItemEnabled(id)) << id;
    }
    dialog.Click(IDC_SHOW_WATERMARK);
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_REMOVE)) << "the row is still selected";
    EXPECT_EQ(GetRawValue(KV_PRODUCT_KEY, KV_SWITCH_VALUE), std::nullopt) << "only OK writes the switch";
}

TEST_F(MainDialog, RemoveAsksAndRemovesAtOnce)
{
    Deploy(u"Alpha");
    Deploy(u"beta");
    Deploy(u"gamma");
    ASSERT_EQ(WriteShowWatermark(1), 0);
    dialog.Open();
    // Rows count from 0 in sorted order, so row 1 is beta.
    dialog.ClickRow(1);

    // The answer is planned before the click, because the click does not return until the message
    // box is closed.
    answers.PlanButton(QMessageBox::No);
    dialog.Click(IDC_REMOVE);
    EXPECT_EQ(Texts().back(), QStringLiteral("'beta' will be removed, are you sure ?"));
    EXPECT_EQ(answers.SeenWindows().back().title, QStringLiteral("ZPConfigTool"));
    EXPECT_FALSE(DeployedData(u"beta").empty());
    EXPECT_EQ(dialog.RowTexts().size(), 3u);

    answers.PlanButton(QMessageBox::Yes);
    dialog.Click(IDC_REMOVE);
    EXPECT_TRUE(DeployedData(u"beta").empty());
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Alpha", u"gamma"}));
    // The selection goes back to the top instead of to gamma, which moved up into the freed place
    // at row 1.
    EXPECT_EQ(dialog.SelectedRow(), u"Alpha") << "the first row is selected";
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_REMOVE));

    // No row is clicked between the two removals: each one selects the first remaining row, so
    // Alpha goes first and then gamma.
    for (int i = 0; i < 2; ++i) {
        answers.PlanButton(QMessageBox::Yes);
        dialog.Click(IDC_REMOVE);
    }
    EXPECT_TRUE(dialog.RowTexts().empty());
    EXPECT_FALSE(dialog.IsDlgItemEnabled(IDC_REMOVE)) << "nothing left to remove";
    // Starts with an entry so that an empty result proves the call cleared the list. The return of
    // 0 shows that the key itself outlives its last value; a missing key would give a
    // file-not-found code.
    std::vector<std::u16string> names{u"x"};
    EXPECT_EQ(ListDeployedProfiles(names), 0);
    EXPECT_TRUE(names.empty());

    // A withdrawal stands when the dialog is then cancelled.
    dialog.Click(IDCANCEL);
    EXPECT_EQ(dialog.result(), IDCANCEL);
    EXPECT_EQ(ListDeployedProfiles(names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(MainDialog, RemoveWithoutASelectedRowDoesNothing)
{
    Deploy(u"Alpha");
    ASSERT_EQ(SetRawValue(KV_DEPLOYMENT_KEY, u"", KV_REG_SZ, Utf16Data(u"default")), 0);
    ASSERT_EQ(WriteShowWatermark(1), 0);
    dialog.Open();
    ASSERT_EQ(dialog.Rows().GetSelectedCount(), 0);
    const auto before = Snapshot(store.Root());
    // Remove is disabled without a selection and a mouse click would not reach it, so the
    // notification is sent to the dialog directly to test the handler's own check.
    KV_NotifyArgs click;
    click.id = IDC_REMOVE;
    click.code = BN_CLICKED;
    dialog.SendNotify(click);
    // Not even the question may appear, since there is no name to put in it.
    EXPECT_TRUE(answers.SeenWindows().empty());
    EXPECT_EQ(Snapshot(store.Root()), before);
}

TEST_F(MainDialog, OkWritesTheSwitch)
{
    // Covers both directions. Without a stored value the click turns the switch on and OK has to
    // create the value; with a stored 1 the click turns it off and OK has to write 0 instead of
    // deleting the value.
    for (const bool startOn : {false, true}) {
        TempStore caseStore;
        if (startOn) {
            ASSERT_EQ(WriteShowWatermark(1), 0);
        }
        ScriptedConfig caseDialog;
        caseDialog.Open();
        caseDialog.Click(IDC_SHOW_WATERMARK);
        caseDialog.Click(IDOK);
        EXPECT_EQ(caseDialog.result(), IDOK);
        EXPECT_FALSE(caseDialog.isVisible());
        const auto value = GetRawValue(KV_PRODUCT_KEY, KV_SWITCH_VALUE);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, KV_REG_DWORD);
        // A dword is stored lowest byte first, so on is 01 00 00 00 and off is four zero bytes.
        EXPECT_EQ(value->data, (std::vector<uint8_t>{startOn ? uint8_t(0) : uint8_t(1), 0, 0, 0}));
        // As an administrator reads it, or imports it on a server.
        QFile file(caseStore.Root() + QStringLiteral("/Software/Kelvore Software/ZEVAV/VADUDororivir/values.reg"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file is UTF-16 with a two-byte order mark in front, which is stepped over. The
        // length is then counted in 16-bit units: 102 bytes give (102 - 2) / 2 = 50.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        EXPECT_TRUE(text.contains(startOn ? QStringLiteral("\"watermark\"=dword:00000000")
                                          : QStringLiteral("\"watermark\"=dword:00000001")))
            << text.toStdString();
    }
}

TEST_F(MainDialog, CancelEscapeAndTheCloseBoxWriteNothing)
{
    Deploy(u"Alpha");
    // Taken after the deployment, so the comparison covers real content and would show a changed
    // file as well as a new one.
    const auto before = Snapshot(store.Root());
    for (int way = 0; way < 3; ++way) {
        ScriptedConfig caseDialog;
        caseDialog.Open();
        // Turning the switch gives each way of leaving an unsaved change to drop.
        caseDialog.Click(IDC_SHOW_WATERMARK);
        switch (way) {
        case 0: caseDialog.Click(IDCANCEL); break;
        case 1: QTest::keyClick(&caseDialog, Qt::Key_Escape); break;
        case 2: caseDialog.close(); break;
        }
        // All three ways end with the same result code, so a caller cannot tell them apart.
        EXPECT_EQ(caseDialog.result(), IDCANCEL) << way;
        EXPECT_EQ(Snapshot(store.Root()), before) << way;
    }
}

TEST_F(MainDialog, SelectDeploysANewProfileAndSelectsItsRow)
{
    Deploy(u"Alpha");
    Deploy(u"gamma");
    ASSERT_EQ(WriteShowWatermark(1), 0);
    dialog.Open();
    // The deployed name comes from the file name with only its last extension removed, so
    // beta.v2.xml becomes beta.v2.
    dialog.choices.push_back({u"/home/admin/.local/share/profiles/beta.v2.xml", u"<Markup/>"});
    dialog.Click(IDC_SELECT);
    EXPECT_EQ(dialog.manageRuns, 1);
    // The "enc:" prefix is added by the scripted encoder, so it proves that the encoded text was
    // stored and not the XML as chosen.
    EXPECT_EQ(DeployedData(u"beta.v2"), Utf16Data(u"enc:<Markup/>"));
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Alpha", u"beta.v2", u"gamma"}));
    EXPECT_EQ(dialog.SelectedRow(), u"beta.v2");
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_REMOVE));
    EXPECT_EQ(dialog.focusWidget(), dialog.GetDlgItem(IDC_DEPLOYED_LIST));

    // Cancelling the management dialog changes nothing.
    const auto before = Snapshot(store.Root());
    // The one choice was used up above, so the scripted management dialog now returns false, just
    // as Cancel would.
    dialog.Click(IDC_SELECT);
    EXPECT_EQ(dialog.manageRuns, 2);
    EXPECT_EQ(Snapshot(store.Root()), before);
    EXPECT_EQ(dialog.RowTexts().size(), 3u);
}

TEST_F(MainDialog, SelectingADeployedNameInOtherCaseAsksToReplaceIt)
{
    Deploy(u"Profile", u"old");
    Deploy(u"zeta");
    ASSERT_EQ(WriteShowWatermark(1), 0);
    dialog.Open();
    // Selects zeta, so that finding Profile selected at the end can only come from the
    // replacement.
    dialog.ClickRow(1);

    // No: the management dialog opens again; cancelling it leaves the old value.
    dialog.choices.push_back({u"/p/PROFILE.xml", u"<new/>"});
    // One click runs the management dialog twice: the first run takes the choice, No sends the
    // user back, and the second run finds no choice left and cancels.
    answers.PlanButton(QMessageBox::No);
    dialog.Click(IDC_SELECT);
    EXPECT_EQ(dialog.manageRuns, 2);
    // The question names the profile as the newly chosen file spells it, not as the store does.
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral(
                           "Watermark with name of 'PROFILE' already exists, do you want to replace it with newly "
                           "selected ?")}));
    EXPECT_EQ(DeployedData(u"Profile"), Utf16Data(u"old"));

    // Yes: the value is overwritten and the existing row selected.
    dialog.choices.push_back({u"/p/PROFILE.xml", u"<new/>"});
    answers.PlanButton(QMessageBox::Yes);
    dialog.Click(IDC_SELECT);
    // The stored name keeps its first spelling while the data changes, so looking up Profile finds
    // the new text.
    EXPECT_EQ(DeployedData(u"Profile"), Utf16Data(u"enc:<new/>"));
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Profile", u"zeta"}));
    EXPECT_EQ(dialog.SelectedRow(), u"Profile");
    std::vector<std::u16string> names;
    ASSERT_EQ(ListDeployedProfiles(names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Profile", u"zeta"})) << "one value, under its first name";

    // Letters beyond ASCII match as the store matches them: still one row per value.
    dialog.choices.push_back({u"/p/\u00C4rger.xml", u"<a/>"});
    // The first of the two spellings is new to the store and raises no question; the second
    // differs only in case and does, which is why only that one has a planned answer.
    dialog.Click(IDC_SELECT);
    dialog.choices.push_back({u"/p/\u00E4RGER.xml", u"<b/>"});
    answers.PlanButton(QMessageBox::Yes);
    dialog.Click(IDC_SELECT);
    // The capital A with diaeresis, U+00C4, comes after z, U+007A, so this row stands last.
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Profile", u"zeta", u"\u00C4rger"}));
    EXPECT_EQ(DeployedData(u"\u00C4rger"), Utf16Data(u"enc:<b/>"));
}

TEST_F(MainDialog, AProfileThatCannotBeEncodedIsNotDeployed)
{
    ASSERT_EQ(WriteShowWatermark(1), 0);
    dialog.Open();
    const auto before = Snapshot(store.Root());

    dialog.choices.push_back({u"/p/empty.xml", u""});  // the encoding comes out empty
    answers.PlanButton(QMessageBox::Ok);
    dialog.Click(IDC_SELECT);
    // Stays set for the rest of the test and makes the encoder return before it looks at the text,
    // so the valid XML below fails all the same.
    dialog.encodeFailure = KV_ERROR_NOT_ENOUGH_MEMORY;
    dialog.choices.push_back({u"/p/big.xml", u"<a/>"});
    answers.PlanButton(QMessageBox::Ok);
    dialog.Click(IDC_SELECT);

    // An empty encoding is a failure even though the encoder returned 0, and the dialog reports it
    // as 31, shown as 0x1f. A code from the encoder itself, here 8, is passed on unchanged.
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("Failed to add the watermark. The error code is 0x1f."),
                                             QStringLiteral("Failed to add the watermark. The error code is 0x8.")}));
    EXPECT_EQ(Snapshot(store.Root()), before);
    EXPECT_TRUE(dialog.RowTexts().empty());
}

// A damaged key file fails every write of that key; the message names the plain Win32 code.
TEST_F(MainDialog, OtherStoreFailuresShowTheActionAndTheCode)
{
    Deploy(u"Alpha");
    ASSERT_EQ(WriteShowWatermark(1), 0);
    dialog.Open();
    const QString keyFolder = store.Root() + QStringLiteral("/Software/Kelvore Software/ZEVAV/VADUDororivir");
    // The outer key holds the switch and the inner one the profiles, so both files are spoiled to
    // make Select, Remove and OK all fail. This happens after Open, when the rows and the switch
    // have already been read.
    for (const QString& folder : {keyFolder, keyFolder + QStringLiteral("/Watermarkmarkups")}) {
        QFile file(folder + QStringLiteral("/values.reg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a registry file");
    }
    // The code is 1009 in hexadecimal: 3 * 256 + 15 * 16 + 1. Select fails without a question,
    // Remove asks first and then fails, and OK fails last because it closes the dialog.
    EXPECT_EQ(TryEveryWrite(dialog, answers), (std::vector<QString>{
                           QStringLiteral("Failed to add the watermark. The error code is 0x3f1."),
                           QStringLiteral("'Alpha' will be removed, are you sure ?"),
                           QStringLiteral("Failed to remove the watermark. The error code is 0x3f1."),
                           QStringLiteral("Failed to complete the configure. The error code is 0x3f1."),
                       }));
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Alpha"})) << "the row stays";
    EXPECT_EQ(dialog.result(), IDOK) << "OK closes the dialog after its message";
}

// While another writer holds the keys, every write gives up after the lock wait and shows
// the busy code (170) as any other failure; the dialog goes on working.
TEST_F(MainDialog, KeysHeldByAnotherWriterShowTheBusyCode)
{
    Deploy(u"Alpha");
    ASSERT_EQ(WriteShowWatermark(1), 0);
    dialog.Open();
    const QString keyFolder = store.Root() + QStringLiteral("/Software/Kelvore Software/ZEVAV/VADUDororivir");
    std::vector<int> holders;
    for (const QString& folder : {keyFolder, keyFolder + QStringLiteral("/Watermarkmarkups")}) {
        // A write lock needs a descriptor open for writing. The file is not created here, so it
        // must already exist from the writes above.
        const int fd = open((folder + QStringLiteral("/.values.reg.lock")).toLocal8Bit().constData(), O_RDWR);
        ASSERT_GE(fd, 0);
        // All zeros means from the start of the file to its end, however long it grows, and leaves
        // l_pid at 0, which this kind of lock requires.
        struct flock range = {};
        range.l_type = F_WRLCK;
        // An F_OFD lock belongs to the open file description, so it shuts out the store code even
        // though that runs in this same process. A plain F_SETLK lock belongs to the process and
        // would not stop it.
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &range), 0);
        holders.push_back(fd);
    }
    // Shortens the wait so that the three blocked writes give up quickly. The call returns the
    // former setting, which is put back below because the tests after this one run in the same
    // process.
    const KV_DWORD wait = KV_RegSetLockWait(100);
    EXPECT_EQ(TryEveryWrite(dialog, answers), (std::vector<QString>{
                           QStringLiteral("Failed to add the watermark. The error code is 0xaa."),
                           QStringLiteral("'Alpha' will be removed, are you sure ?"),
                           QStringLiteral("Failed to remove the watermark. The error code is 0xaa."),
                           QStringLiteral("Failed to complete the configure. The error code is 0xaa."),
                       }));
    KV_RegSetLockWait(wait);
    for (int fd : holders) {
        // Closing the last descriptor of the open file also releases its lock.
        close(fd);
    }
    EXPECT_EQ(dialog.RowTexts(), (std::vector<std::u16string>{u"Alpha"})) << "the row stays";
    EXPECT_EQ(dialog.result(), IDOK) << "OK closes the dialog after its message";
}

TEST_F(MainDialog, TheAboutCommandEndsTheSystemMenuAndShowsTheAboutBox)
{
    dialog.Open();
    const QList<QAction*> actions = dialog.SystemMenu()->actions();
    // Stops the test here if the menu is too short, as the next line indexes the second entry from
    // the end.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back()->text(), Q(KV_LoadString(IDS_ABOUTBOX)));

    QString aboutText;
    // Runs while the box is open; its text has to be collected now, because the box is closed by
    // the click at the end.
    answers.Plan([&aboutText](QWidget* about) {
        auto* box = dynamic_cast<CAboutDlg*>(about);
        ASSERT_NE(box, nullptr);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            aboutText += label->text() + QLatin1Char('\n');
        }
        SaveScreenshot(*box, QStringLiteral("about_box"));
        QTest::mouseClick(box->GetDlgItem(IDOK), Qt::LeftButton);
    });
    actions.back()->trigger();
    EXPECT_TRUE(aboutText.contains(QStringLiteral("ZPConfigTool"))) << aboutText.toStdString();
    ASSERT_EQ(answers.SeenWindows().size(), 1u);
    EXPECT_EQ(answers.SeenWindows()[0].title, QStringLiteral("About ZPConfigTool"));

    // The command's low four bits are not part of it; other commands show nothing.
    answers.Plan([](QWidget* about) { static_cast<QDialog*>(about)->done(IDOK); });
    dialog.OnSysCommand(IDM_ABOUTBOX | 0x3);
    dialog.OnSysCommand(0x20);
    // Only the first of the two commands adds a window to the one opened from the menu; 0x20 adds
    // none.
    EXPECT_EQ(answers.SeenWindows().size(), 2u);
}
