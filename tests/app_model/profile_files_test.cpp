/*
 * Checks where profile files are placed, how free names are chosen, and how UTF-16 text behind a
 * byte-order mark is written and read back. Tests that touch the disk work in a ScopedTempDir of
 * their own, prepare it with Touch or AppDataFolder, and call the model. They then look at the
 * outcome with std::filesystem or ReadBytes, so a fault shared by the model's reader and writer
 * would still show. Error results are compared as HRESULT values built from Win32 codes.
 */
#include "kvmodel/kv_profile_files.h"
#include "kvmodel/kv_watermark_markup.h"
#include "model_test_support.h"
#include "support/kv_test_file_age.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so callers notice it through the size or the
// contents.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Points the application-data folder at a folder of the test's own.
class AppDataFolder {
public:
    // The old value is copied before setenv, because the pointer from getenv may no longer be
    // valid afterwards.
    explicit AppDataFolder(const fs::path& path) {
        const char* old = getenv("XDG_DATA_HOME");
        m_HadOld = old != nullptr;
        if (old) m_Old = old;
        setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~AppDataFolder() {
        if (m_HadOld) setenv("XDG_DATA_HOME", m_Old.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }

private:
    // Tells a variable that was unset from one set to an empty string, so the destructor can
    // restore either state.
    bool m_HadOld = false;
    std::string m_Old;
};

TEST(ProfileFolder, CreatesEachLevelAndEndsWithASeparator) {
    ScopedTempDir dir;
    // Nothing named "data" exists yet, so the call has to create that level too. Being declared
    // after dir, appData restores the environment before the folder is removed.
    AppDataFolder appData(dir.Path() / "data");
    std::u16string path;
    ASSERT_EQ(GetProfileFolder(path), KV_S_OK);
    const fs::path expected = dir.Path() / "data" / "Kelvore Software" / "DUZ" / "Watermark";
    EXPECT_EQ(path, U16(expected.string()) + u"/");
    EXPECT_TRUE(fs::is_directory(expected));
    // A second call finds the folders in place.
    std::u16string again;
    ASSERT_EQ(GetProfileFolder(again), KV_S_OK);
    EXPECT_EQ(again, path);
}

// A plain file named DUZ stands where a folder is needed. The call must fail and also clear the
// path, so the "stale" text passed in cannot be taken for a result.
TEST(ProfileFolder, AFileInTheWayIsAnErrorNeverAnEmptyFolder) {
    ScopedTempDir dir;
    AppDataFolder appData(dir.Path());
    fs::create_directories(dir.Path() / "Kelvore Software");
    Touch(dir.Path() / "Kelvore Software" / "DUZ");
    std::u16string path = u"stale";
    const KV_HRESULT result = GetProfileFolder(path);
    EXPECT_LT(result, 0);
    // The upper half 0x8007 marks an HRESULT made from a Win32 error; the code in the lower half
    // is left open.
    EXPECT_EQ(static_cast<uint32_t>(result) & 0xFFFF0000u, 0x80070000u);
    EXPECT_TRUE(path.empty());
}

// In the fourth case the upper-case and lower-case files occupy the plain name and number 1, while
// number 3 does not matter, so the first gap, 2, is taken.
TEST(ProfileFiles, FreeNamesCountUpAndIgnoreCase) {
    struct Case {
        std::vector<std::string> existing;
        std::string expected;
    } cases[] = {
        {{}, "New Profile.xml"},
        {{"New Profile.xml"}, "New Profile(1).xml"},
        {{"New Profile.xml", "New Profile(1).xml"}, "New Profile(2).xml"},
        {{"NEW PROFILE.XML", "new profile(1).xml", "New Profile(3).xml"}, "New Profile(2).xml"},
        {{"New Profile(1).xml"}, "New Profile.xml"},
    };
    for (const auto& c : cases) {
        ScopedTempDir dir;
        for (const auto& name : c.existing) {
            Touch(dir.Path() / name);
        }
        std::u16string path = U16(dir.Path().string()) + u"/";
        // The path goes in as a folder with its separator and comes out as the full file path.
        MakeFreeProfilePath(u"New Profile", path);
        EXPECT_EQ(path, U16((dir.Path() / c.expected).string()));
    }
}

TEST(ProfileFiles, LabelIsTheNameUpToItsLastDot) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"Default.xml", u"Default"}, {u"a.b.xml", u"a.b"}, {u"NoDot", u"NoDot"}, {u".xml", u""}, {u"x.", u"x"},
    };
    for (const auto& [name, label] : cases) {
        EXPECT_EQ(ProfileLabel(name), label) << Narrow(name);
    }
}

// The size of 112 is the two bytes of the mark plus 55 units of two bytes each, the closing CR LF
// included.
TEST(ProfileFiles, NewProfileFileIsTheFixtureByteForByte) {
    ScopedTempDir dir;
    std::u16string path;
    ASSERT_EQ(CreateProfileFile(U16(dir.Path().string()) + u"/", u"New Profile", path), KV_S_OK);
    const std::vector<uint8_t> bytes = ReadBytes(Narrow(path));
    const std::string ascii = "<?xml version=\"1.0\"?><WatermarkSettings version=\"1\"/>\r\n";
    std::vector<uint8_t> expected = {0xFF, 0xFE};
    for (char c : ascii) {
        expected.push_back(static_cast<uint8_t>(c));
        expected.push_back(0);
    }
    ASSERT_EQ(bytes.size(), 112u);
    EXPECT_EQ(bytes, expected);

    // The next new profile gets the next free name; create-new never replaces a file.
    std::u16string second;
    ASSERT_EQ(CreateProfileFile(U16(dir.Path().string()) + u"/", u"New Profile", second), KV_S_OK);
    EXPECT_EQ(second, U16((dir.Path() / "New Profile(1).xml").string()));
    EXPECT_EQ(WriteUnicodeFile(path, KV_CREATE_NEW, u"x", 2), KV_HResultFromWin32(KV_ERROR_FILE_EXISTS));
    EXPECT_EQ(ReadBytes(Narrow(path)), expected);
}

// The text holds a surrogate pair and ends in U+FFFE, the byte-swapped form of the mark, which has
// to survive as ordinary text.
TEST(ProfileFiles, WrittenTextReadsBackAsTheSameUnits) {
    ScopedTempDir dir;
    const std::u16string path = U16((dir.Path() / "p.xml").string());
    const std::u16string text = u"<?xml version=\"1.0\"?>\u00e9\u4e2d\U0001F600\uFFFE";
    ASSERT_EQ(WriteUnicodeFile(path, KV_CREATE_ALWAYS, text.c_str(), static_cast<int>(2 * text.size())), KV_S_OK);
    std::vector<uint8_t> data;
    ASSERT_EQ(ReadWholeFile(path, data), KV_S_OK);
    // ReadWholeFile returns the mark as well, hence the two extra bytes; ProfileTextFromFile takes
    // it off.
    EXPECT_EQ(data.size(), 2 * text.size() + 2);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xFE);
    EXPECT_EQ(data[4], 0x3F);  // little-endian '?'
    EXPECT_EQ(U16(ProfileTextFromFile(data)), text);
}

// In the last case the first two bytes are dropped though they are not a mark, 0x41 0x00 gives
// "A", and the lone 0x42 is left out.
TEST(ProfileFiles, ShortOrOddFilesGiveWholeUnitsOnly) {
    const struct {
        std::vector<uint8_t> bytes;
        std::u16string text;
    } cases[] = {
        {{}, u""}, {{0xFF}, u""}, {{0xFF, 0xFE}, u""}, {{0xFF, 0xFE, 0x41}, u""}, {{0, 0, 0x41, 0, 0x42}, u"A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U16(ProfileTextFromFile(c.bytes)), c.text);
    }
    CKVWatermarkMarkupParse markup(ProfileTextFromFile({0xFF}));
    EXPECT_FALSE(markup.IsValid());
}

// The low halves are the Win32 codes 2, file not found, and 3, path not found: a missing file and
// a missing folder are told apart.
TEST(ProfileFiles, FailuresAreReportedInHresultForm) {
    ScopedTempDir dir;
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadWholeFile(U16((dir.Path() / "missing.xml").string()), data),
              static_cast<KV_HRESULT>(0x80070002u));
    EXPECT_EQ(WriteUnicodeFile(U16((dir.Path() / "no" / "p.xml").string()), KV_CREATE_ALWAYS, u"", 0),
              static_cast<KV_HRESULT>(0x80070003u));
}

}  // namespace

// A save killed midway leaves its temporary file; the next save in the folder clears those
// that are a minute old and only those.
TEST(ProfileFiles, SavingClearsStaleTemporaryFilesOfKilledSaves) {
    ScopedTempDir dir;
    // Ages 70 and 50 seconds lie on either side of the one-minute limit. The second entry belongs
    // to another profile, so clearing is not confined to temporary files of the profile being
    // saved.
    const struct {
        const char* name;
        int age;
        bool kept;
    } files[] = {
        {".p.xml.11908.0.13b8c84c.tmp", 70, false},
        {".New Profile.xml.11908.1.2f.tmp", 3600, false},
        {".p.xml.11909.0.ff.tmp", 50, true},  // a save that may still be running
        {".p.xml.tmp", 3600, true},           // not a name of ours
        {"q.xml", 3600, true},
    };
    for (const auto& file : files) {
        Touch(dir.Path() / file.name);
        // Touch gives a file the current time, so its age can be set only after it has been
        // created.
        ASSERT_TRUE(KV_TestBackdateFile((dir.Path() / file.name).c_str(), file.age)) << file.name;
    }
    const std::u16string text = u"<?xml version=\"1.0\"?><WatermarkSettings version=\"1\"/>";
    ASSERT_EQ(WriteUnicodeFile(U16((dir.Path() / "p.xml").string()), KV_CREATE_ALWAYS, text.c_str(),
                               static_cast<int>(2 * text.size())),
              KV_S_OK);
    for (const auto& file : files) {
        EXPECT_EQ(fs::exists(dir.Path() / file.name), file.kept) << file.name;
    }
    EXPECT_TRUE(fs::exists(dir.Path() / "p.xml"));
}
