// From the main dialog: Select opens the management dialog, OK deploys the chosen profile into
// the store after asking to replace a deployed one of that name.
#include <QDir>
#include <QTemporaryDir>

#include "kvplatform/kv_registry.h"
#include "kvtool/registry_store.h"
#include "kvtool/watermark_config.h"
#include "manage_test_support.h"

namespace {

// Gives each test an empty store by pointing KV_REGISTRY_ROOT at a temporary directory, so
// deployed profiles stay out of the real one. TearDown puts the old setting back before the base
// class cleans up.
class SelectFromMainDialog : public ManageTest {
protected:
    void SetUp() override
    {
        ManageTest::SetUp();
        ASSERT_TRUE(m_store.isValid());
        m_oldRoot = qgetenv("KV_REGISTRY_ROOT");
        qputenv("KV_REGISTRY_ROOT", m_store.path().toUtf8());
    }
    void TearDown() override
    {
        qputenv("KV_REGISTRY_ROOT", m_oldRoot);
        ManageTest::TearDown();
    }
    // The deployed string value of a profile, without its terminating zero.
    static QString DeployedValue(const char16_t* name)
    {
        KV_HKEY key = nullptr;
        // A missing key and a missing value both come back as an empty string, which the test
        // rules out before decoding.
        if (KV_RegOpenKeyEx(KV_HKEY_LOCAL_MACHINE, KV_DEPLOYMENT_KEY, 0, KV_KEY_READ, &key) != 0) {
            return {};
        }
        KV_DWORD size = 0;
        std::vector<uint8_t> data;
        // The first query passes no buffer and only learns the size in bytes; the second fills the
        // buffer. Two bytes make one UTF-16 unit, hence the halving below.
        if (KV_RegQueryValueEx(key, name, nullptr, nullptr, &size) == 0) {
            data.resize(size);
            KV_RegQueryValueEx(key, name, nullptr, data.data(), &size);
        }
        KV_RegCloseKey(key);
        QString value = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
        while (value.endsWith(QChar(0))) {
            value.chop(1);
        }
        return value;
    }

private:
    QTemporaryDir m_store;
    QByteArray m_oldRoot;
};

}  // namespace

TEST_F(SelectFromMainDialog, OkDeploysTheProfileFileText)
{
    WriteProfileFile(ProfilePath(QStringLiteral("Alpha.xml")), ProfileText({QStringLiteral("W1"), QStringLiteral("W2")}));
    WriteProfileFile(ProfilePath(QStringLiteral("Beta.xml")), ProfileText({QStringLiteral("B")}));
    // The old value under the same name is what triggers the replace question.
    ASSERT_EQ(WriteDeployedProfile(u"Alpha", u"old"), 0);
    ASSERT_EQ(WriteShowWatermark(1), 0);  // Select is offered while watermarks are on

    CWatermarkConfig config;
    config.Create();
    MessageSeen replace;
    bool managed = false;
    // The handler has to be in place before Select is clicked, because that click returns only
    // after the modal dialog has closed.
    AnswerNextModal([&](QWidget* modal) {
        auto* manage = dynamic_cast<CWatermarkManageDlg*>(modal);
        ASSERT_NE(manage, nullptr);
        managed = true;
        // The selected node is a watermark inside the profile, yet the whole text of Alpha.xml is
        // deployed.
        manage->Tree()->SelectItem(FindNode(*manage->Tree(), QStringLiteral("Alpha/W1")));
        // This too is arranged first, since the question appears during the click on OK.
        AnswerMessage(replace, QMessageBox::Yes);
        manage->PushButton(1)->click();
    });
    config.PushButton(IDC_SELECT)->click();
    // Without this check, a dialog that never opened would leave the assertions in the handler
    // unrun.
    ASSERT_TRUE(managed);
    EXPECT_EQ(replace.text,
              QStringLiteral("Watermark with name of 'Alpha' already exists, do you want to replace it with newly selected ?"));

    const QString value = DeployedValue(u"Alpha");
    ASSERT_FALSE(value.isEmpty());
    // The stored value is base64 around zlib data. The script compares it with the file minus its
    // two-byte byte order mark, then prints 21 characters, exactly the length of the XML
    // declaration.
    const char* script = R"PY(
import base64, sys, zlib
expected = open(sys.argv[2], "rb").read()[2:]
assert zlib.decompress(base64.b64decode(sys.argv[1], validate=True)) == expected
print(expected.decode("utf-16-le")[:21])
)PY";
    EXPECT_EQ(RunPython(script, {value, ProfilePath(QStringLiteral("Alpha.xml"))}), QStringLiteral("<?xml version=\"1.0\"?>"));
}
