// The registry store's five operations against a temporary store.
#include <QFile>

#include "tool_test_support.h"

namespace {

std::vector<uint8_t> Dword(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

}  // namespace

TEST(RegistryStore, NoStoreReadsAsOffAndEmptyAndTheFirstWriteCreatesTheKey)
{
    TempStore store;
    int32_t show = 7;
    EXPECT_EQ(ReadShowWatermark(show), static_cast<KV_LONG>(KV_ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(show, 0);
    std::vector<std::u16string> names{u"left over"};
    EXPECT_EQ(ListDeployedProfiles(names), static_cast<KV_LONG>(KV_ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(DeleteDeployedProfile(u"Alpha"), static_cast<KV_LONG>(KV_ERROR_FILE_NOT_FOUND));

    ASSERT_EQ(WriteShowWatermark(1), 0);
    const auto value = GetRawValue(KV_PRODUCT_KEY, KV_SWITCH_VALUE);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, KV_REG_DWORD);
    EXPECT_EQ(value->data, Dword(1));
    EXPECT_EQ(ReadShowWatermark(show), 0);
    EXPECT_EQ(show, 1);
    // The deployment key still does not exist.
    EXPECT_EQ(ListDeployedProfiles(names), static_cast<KV_LONG>(KV_ERROR_FILE_NOT_FOUND));
}

// The switch is the value's first four bytes whatever its type, padded with zeros.
TEST(RegistryStore, SwitchIsTheFirstFourBytesOfAnyValue)
{
    struct Case {
        const char* what;
        KV_DWORD type;
        std::vector<uint8_t> data;
        int32_t expected;
    };
    const Case cases[] = {
        {"dword 2", KV_REG_DWORD, Dword(2), 2},
        {"dword 0", KV_REG_DWORD, Dword(0), 0},
        {"string \"1\"", KV_REG_SZ, Utf16Data(u"1"), 0x31},
        {"empty binary", KV_REG_BINARY, {}, 0},
        {"one byte", KV_REG_BINARY, {5}, 5},
        {"three bytes", KV_REG_BINARY, {1, 2, 3}, 0x030201},
        {"eight bytes", KV_REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}, 0},
        {"longer string", KV_REG_SZ, Utf16Data(u"10"), 0x00300031},
        {"all ones", KV_REG_DWORD, Dword(0xFFFFFFFFu), -1},
    };
    for (const Case& c : cases) {
        TempStore store;
        ASSERT_EQ(SetRawValue(KV_PRODUCT_KEY, KV_SWITCH_VALUE, c.type, c.data), 0) << c.what;
        int32_t show = 99;
        EXPECT_EQ(ReadShowWatermark(show), 0) << c.what;
        EXPECT_EQ(show, c.expected) << c.what;
    }
    TempStore store;
    ASSERT_EQ(SetRawValue(KV_PRODUCT_KEY, u"other", KV_REG_DWORD, Dword(1)), 0);
    int32_t show = 99;
    EXPECT_EQ(ReadShowWatermark(show), 0) << "a missing value is no failure";
    EXPECT_EQ(show, 0);
}

TEST(RegistryStore, DeployedProfilesAreStringsThatOverwriteAndDeleteWithoutCase)
{
    TempStore store;
    Deploy(u"Alpha", u"AAAA");
    Deploy(u"beta", u"BB");
    const auto alpha = GetRawValue(KV_DEPLOYMENT_KEY, u"Alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->type, KV_REG_SZ);
    EXPECT_EQ(alpha->data, Utf16Data(u"AAAA"));  // (characters + 1) * 2 bytes

    Deploy(u"ALPHA", u"C");  // the same value, in place, under its first name
    std::vector<std::u16string> names;
    ASSERT_EQ(ListDeployedProfiles(names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta"}));
    EXPECT_EQ(GetRawValue(KV_DEPLOYMENT_KEY, u"alpha")->data, Utf16Data(u"C"));

    EXPECT_EQ(DeleteDeployedProfile(u"BETA"), 0);
    EXPECT_EQ(DeleteDeployedProfile(u"beta"), static_cast<KV_LONG>(KV_ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(ListDeployedProfiles(names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha"}));

    // Long names and names beyond ASCII come back as written.
    const std::u16string longName(255, u'n');
    Deploy(longName);
    Deploy(u"\u00C4rger \u6C34\u5370");
    ASSERT_EQ(ListDeployedProfiles(names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", longName, u"\u00C4rger \u6C34\u5370"}));
}

// A key that cannot be created gives its own error, and no value is set through a key that
// was never opened.
TEST(RegistryStore, WritesReportTheErrorOfCreatingTheKey)
{
    TempStore store;
    QFile blocker(store.Root());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // the root is a file, not a folder
    blocker.close();
    KV_HKEY key = nullptr;
    const KV_LONG createError =
        KV_RegCreateKeyEx(KV_HKEY_LOCAL_MACHINE, KV_DEPLOYMENT_KEY, 0, KV_KEY_ALL_ACCESS, &key, nullptr);
    ASSERT_NE(createError, 0);
    EXPECT_EQ(WriteDeployedProfile(u"Alpha", u"AA"), createError);
    EXPECT_EQ(WriteShowWatermark(1), createError);
    EXPECT_NE(createError, static_cast<KV_LONG>(KV_ERROR_INVALID_HANDLE));
}
