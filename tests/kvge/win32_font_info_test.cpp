// The system font info over the Windows font calls: mapping, the CJK substitutions and the
// enumeration it feeds the mapper.
#include "kvge/kv_font_manager.h"
#include "kvge/kv_win32_font_info.h"

#include "support/kv_test_fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks how CWin32FontInfo turns font requests into Windows faces and how it fills the lists of
// the mapper. InfoFixture ties the two together: the manager takes the info, and the info gets the
// mapper whose installed faces it searches and extends. Some tests ask for fonts by name, others
// call the substitution methods directly, and the enumeration is run both with handmade records
// through AddFont and for real. The constant is there for the call in its initializer, which runs
// before the tests.
const bool kPinnedFonts = KV_TestUsePinnedFonts();

// A font info and the mapper it reports to, released with the manager.
struct InfoFixture {
    // Takes over the info it is given, so a test that passes its own must not release it. Without
    // the mapper pointer the info would have no installed faces to search or add to.
    explicit InfoFixture(CWin32FontInfo* fontInfo = new CWin32FontInfo) : info(fontInfo) {
        manager.SetSystemFontInfo(info);
        info->m_pMapper = manager.GetMapper();
    }
    std::string FaceOf(void* font) {
        // A missing name becomes a text no face has, so a comparison fails with a readable
        // message.
        CKV_BString name;
        return info->GetFaceName(font, name) ? name.CStr() : "(none)";
    }

    CKV_FontManager manager;
    CWin32FontInfo* info;
};

// Joins the faces in the order they were added, so a single comparison covers content, order and
// duplicates.
std::string Installed(const CKV_FontMapper& mapper) {
    std::string list;
    for (int i = 0; i < mapper.m_InstalledFaces.GetSize(); ++i) {
        list += std::string(list.empty() ? "" : "|") + mapper.m_InstalledFaces[i].CStr();
    }
    return list;
}

// Spelled as bytes of the Windows code page, because the names are compared in that form whatever
// the encoding of the source.
const char kPGothicSjis[] = "\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";  // Ｐゴシック
const char kFangSongGbk[] = "\xB7\xC2\xCB\xCE";                        // 仿宋

}  // namespace

TEST(Win32FontInfo, MapFontUsesTheWindowsFacesOfTheStandardFonts) {
    unsetenv("KV_FONT_ALIASES");
    InfoFixture fixture;
    int exact = 0;
    // The request says weight 400 and not italic, yet the bold italic face comes back: the style
    // in the name decides.
    void* font = fixture.info->MapFont(400, 0, 0, 0, "Helvetica-BoldOblique", exact);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(exact, 1);
    EXPECT_EQ(fixture.FaceOf(font), "Arial");
    // GetFaceName gives the Windows name, while the PostScript name shows which font really stands
    // behind it.
    EXPECT_STREQ(fixture.manager.GetMapper()->GetPostScriptName(font).CStr(), "LiberationSans-BoldItalic");
    // Starts at a value that is no charset, so that the 0 below must have been written by the
    // call.
    int charset = -1;
    EXPECT_EQ(fixture.info->GetFontCharset(font, charset), 1);
    EXPECT_EQ(charset, 0);
    fixture.info->DeleteFont(font);

    // Without the alias table the machine lacks Arial: a default-charset request fails.
    setenv("KV_FONT_ALIASES", "0", 1);
    exact = 0;
    EXPECT_EQ(fixture.info->MapFont(400, 0, 0, 0, "Helvetica-BoldOblique", exact), nullptr);
    // The flag is set even though no font came back. It speaks of the name, so callers have to
    // test the pointer.
    EXPECT_EQ(exact, 1);
    // A CJK request always gets a font.
    font = fixture.info->MapFont(400, 0, 128, 0, kPGothicSjis, exact);
    EXPECT_NE(font, nullptr);
    fixture.info->DeleteFont(font);
    unsetenv("KV_FONT_ALIASES");

    // The same info now finds the aliased face, so a change of the variable takes effect without a
    // new fixture.
    font = fixture.info->MapFont(400, 0, 128, 0, kPGothicSjis, exact);
    EXPECT_EQ(fixture.FaceOf(font), "MS PGothic");
    fixture.info->DeleteFont(font);
    EXPECT_EQ(fixture.info->GetFont("Arial"), nullptr);  // no lookup by name here
}

TEST(Win32FontInfo, FangSongFallsBackToSimSunOnce) {
    InfoFixture fixture;
    int exact = 0;
    void* font = fixture.info->MapFont(400, 0, 134, 0, kFangSongGbk, exact);
    EXPECT_EQ(fixture.FaceOf(font), "SimSun");
    // The outcome of the first search is kept here, and later requests are answered from it.
    EXPECT_STREQ(fixture.info->m_FangSongName.CStr(), "SimSun");
    fixture.info->DeleteFont(font);
    // A FangSong face installed later is not searched for again.
    fixture.manager.GetMapper()->m_InstalledFaces.Add(CKV_BString("FangSong_GB2312"));
    CKV_BString name(kFangSongGbk);
    // Rewrites the name in place.
    fixture.info->SubstituteChinese(name, 400, 0);
    EXPECT_STREQ(name.CStr(), "SimSun");
}

TEST(Win32FontInfo, CjkSubstitutions) {
    struct Row {
        int chinese;
        const char* name;
        int weight;
        int pitchFamily;
        const char* expected;
    };
    // Weight and pitch family matter when the name decides nothing. "Ryumin" turns from Mincho to
    // Gothic between 400 and 401, and "Other" from SimSun to SimHei between 550 and 551. The roman
    // bit 0x10 keeps the serif face even at 700.
    const Row rows[] = {
        {0, "Gothic-Medium", 400, 0, "MS Gothic"},
        {0, "MS-PGothic", 400, 0, "MS PGothic"},
        {0, kPGothicSjis, 400, 0, "MS PGothic"},
        {0, "\x83\x53\x83\x56\x83\x62\x83\x4E", 400, 0, "MS Gothic"},
        {0, "MS UI Gothic", 400, 0, "MS UI Gothic"},
        {0, "HGSGothicM", 400, 0, "MS PGothic"},
        {0, "HGMaruGothicMPRO", 400, 0, "MS PGothic"},
        {0, "Mincho", 700, 0, "MS Mincho"},
        {0, "PMincho", 700, 0, "MS PMincho"},
        {0, "\x82\x6F\x96\xBE\x92\xA9", 400, 0, "MS PMincho"},
        {0, "heiseimin-w3", 700, 0, "MS Mincho"},
        {0, "JUN101-LIGHT", 400, 0, "MS Gothic"},
        {0, "Ryumin", 400, 0, "MS PMincho"},
        {0, "Ryumin", 401, 0, "MS PGothic"},
        {0, "Ryumin", 700, 0x10, "MS PMincho"},
        {0, "gothic", 400, 0, "MS PMincho"},  // fragments are case-sensitive
        {1, "STSong-Light", 400, 0, "SimSun"},
        {1, "\xCB\xCE\xCC\xE5", 700, 0, "SimSun"},  // 宋体
        {1, "\xBA\xDA\xCC\xE5", 400, 0, "SimHei"},  // 黑体
        {1, "SimHei", 400, 0, "SimHei"},
        {1, "Other", 550, 0, "SimSun"},
        {1, "Other", 551, 0, "SimHei"},
        {1, "Other", 700, 0x10, "SimSun"},
        {1, "KaiTi_GB2312", 400, 0, "KaiTi"},  // no mapper: the prefix itself
        {1, "\xBF\xAC\xCC\xE5", 400, 0, "KaiTi"},
    };
    for (const Row& row : rows) {
        // A new info for each row, so that no face name remembered from one row answers the next.
        // It has no mapper, which the KaiTi rows rely on.
        CWin32FontInfo* info = new CWin32FontInfo;
        CKV_BString name(row.name);
        if (row.chinese) {
            info->SubstituteChinese(name, row.weight, row.pitchFamily);
        } else {
            info->SubstituteJapanese(name, row.weight, row.pitchFamily);
        }
        EXPECT_STREQ(name.CStr(), row.expected) << row.name << " " << row.weight;
        // No manager owns this info, so the test releases it itself.
        info->Release();
    }
}

TEST(Win32FontInfo, InstalledPrefixReadsPostScriptEntries) {
    InfoFixture fixture;
    CKV_FontMapper* mapper = fixture.manager.GetMapper();
    // An entry that begins with a space is a PostScript name, and the entry after it is the face
    // it belongs to. The order of this list therefore matters.
    for (const char* entry : {"Arial", " KaiTiPS", "\xBF\xAC\xCC\xE5", "KaiTi2", "FangSongX"}) {
        mapper->m_InstalledFaces.Add(CKV_BString(entry));
    }
    // " KaiTiPS" matches first, so the answer is the entry after it and not the later "KaiTi2".
    // "FangSongX" has no space and is its own answer.
    EXPECT_STREQ(fixture.info->FindInstalledPrefix("KaiTi").CStr(), "\xBF\xAC\xCC\xE5");
    EXPECT_STREQ(fixture.info->FindInstalledPrefix("FangSong").CStr(), "FangSongX");
    // The search is case-sensitive and gives an empty string when nothing matches.
    EXPECT_STREQ(fixture.info->FindInstalledPrefix("kaiti").CStr(), "");
}

// A face enumerated in three character sets is one installed face; each set new to the
// mapper records it as its first face; vertical faces are skipped; device fonts count when
// their data begins as an SFNT font does.
TEST(Win32FontInfo, EnumeratedFontsReachTheMapper) {
    struct DeviceData : CWin32FontInfo {
        std::string bytes;
        uint32_t GetFontData(void* font, uint32_t table, uint8_t* buffer, uint32_t size) override {
            // Only a request for the whole font is answered from the prepared bytes; named tables
            // still come from the real font.
            if (table != 0 || bytes.empty()) {
                return CWin32FontInfo::GetFontData(font, table, buffer, size);
            }
            uint32_t n = static_cast<uint32_t>(bytes.size());
            // As with the Windows call, a null buffer asks for the size alone.
            if (!buffer) {
                return n;
            }
            n = n < size ? n : size;
            std::memcpy(buffer, bytes.data(), n);
            return n;
        }
    };
    auto* info = new DeviceData;
    InfoFixture fixture(info);
    CKV_FontMapper* mapper = fixture.manager.GetMapper();
    LOGFONTA lf{};
    auto add = [&](const char* face, int charset, DWORD type) {
        // Copies at most 31 characters, so the last byte stays zero. Shorter names are padded with
        // zeros, which leaves nothing of a longer one before them.
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        lf.lfCharSet = static_cast<BYTE>(charset);
        info->AddFont(&lf, type);
    };
    // The two arrays run in parallel, one face for each charset, so both are extended together.
    // Charset 0 is taken already and must keep "Earlier".
    mapper->m_CharsetArray.Add(0);
    mapper->m_FaceArray.Add(CKV_BString("Earlier"));
    add("Liberation Sans", 0, TRUETYPE_FONTTYPE);
    add("Liberation Sans", 204, TRUETYPE_FONTTYPE);
    add("Liberation Sans", 161, TRUETYPE_FONTTYPE);
    add("@IPAGothic", 128, TRUETYPE_FONTTYPE);
    add("Raster", 0, RASTER_FONTTYPE);
    struct Device {
        const char* face;
        std::string bytes;
        bool added;
    };
    // The lengths are given where the bytes contain zeros, since a plain literal would end at the
    // first one. "DevShort" has only three of the four signature bytes.
    const Device devices[] = {
        {"DevTrue", std::string("\x00\x01\x00\x00\x00", 5), true},
        {"DevOtto", "OTTO", true},
        {"DevTtcf", "ttcf", true},
        {"DevShort", std::string("\x00\x01\x00", 3), false},
        {"DevType1", "%!PS-AdobeFont", false},
    };
    for (const Device& device : devices) {
        // Set before the call, because AddFont reads the data to judge a device font.
        info->bytes = device.bytes;
        add(device.face, 0, DEVICE_FONTTYPE);
    }
    EXPECT_EQ(Installed(*mapper), "Liberation Sans|DevTrue|DevOtto|DevTtcf");
    // The earlier entry plus 204 and 161. The 128 of the vertical face is not recorded, so
    // skipping a face skips its charset too.
    ASSERT_EQ(mapper->m_CharsetArray.GetSize(), 3);
    EXPECT_EQ(mapper->m_CharsetArray[1], 204);
    EXPECT_EQ(mapper->m_CharsetArray[2], 161);
    EXPECT_STREQ(mapper->m_FaceArray[0].CStr(), "Earlier");
    EXPECT_STREQ(mapper->m_FaceArray[1].CStr(), "Liberation Sans");
    EXPECT_STREQ(mapper->m_FaceArray[2].CStr(), "Liberation Sans");
}

// The real enumeration: each family once, however many character sets it has.
TEST(Win32FontInfo, EnumerationAddsEachFamilyOnce) {
    unsetenv("KV_FONT_ALIASES");
    InfoFixture fixture;
    CKV_FontMapper* mapper = fixture.manager.GetMapper();
    mapper->EnsureFontsEnumerated();
    EXPECT_EQ(mapper->m_bListLoaded, 1);
    int dejaVu = 0;
    for (int i = 0; i < mapper->m_InstalledFaces.GetSize(); ++i) {
        dejaVu += mapper->m_InstalledFaces[i] == "DejaVu Sans" ? 1 : 0;
        // Compares neighbours; the count of "DejaVu Sans" looks through the whole list for that
        // one family.
        if (i > 0) {
            EXPECT_FALSE(mapper->m_InstalledFaces[i] == mapper->m_InstalledFaces[i - 1]);
        }
    }
    EXPECT_EQ(dejaVu, 1);
    EXPECT_GE(mapper->m_CharsetArray.GetSize(), 6);  // ANSI, Cyrillic, Greek, ... and the CJK sets
    // The lookup disregards case and spaces and returns the name as it is installed.
    EXPECT_STREQ(mapper->MatchInstalledFace(CKV_BString("timesnewroman")).CStr(), "Times New Roman");
}
