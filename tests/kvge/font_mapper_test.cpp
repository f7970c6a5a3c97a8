// The font mapper's decisions over the pinned installed fonts, through the system font info.
#include "kvge/kv_font_manager.h"
#include "kvge/kv_standard_fonts.h"
#include "kvge/kv_win32_font_info.h"

#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const bool kPinnedFonts = KV_TestUsePinnedFonts();

// What one set-up gives: the record and the face's PostScript name (the built-in symbol and
// dingbat faces keep the names of the fonts they are made from). A family starting with
// "fc:" is fc-match's first family for the pattern after it (the face fontconfig picks when
// the layer has no face of the name).
struct Outcome {
    const char* family;
    int charset;
    int flags;
    int weight;
    int angle;
    const char* face;  // PostScript name; null for no face
};

struct Request {
    const char* name;
    int trueType;
    uint32_t flags;
    int weight;
    int angle;
    int codePage;
    Outcome aliases;
    Outcome plain;
    Outcome noInfo;
};

constexpr Outcome kSans400 = {"Kelvore Sans", 0, 0x01, 400, 0, "KelvoreSans-Regular"};
constexpr Outcome kSans700 = {"Kelvore Sans", 0, 0x01, 700, 0, "KelvoreSans-Regular"};
constexpr Outcome kSerif320 = {"Kelvore Serif", 0, 0x01, 320, 0, "KelvoreSerif-Regular"};
constexpr Outcome kSerif560 = {"Kelvore Serif", 0, 0x01, 560, 0, "KelvoreSerif-Regular"};
constexpr Outcome kSymbol = {"Kelvore Symbol", 2, 0, 0, 0, "StandardSymbolsPS"};
constexpr Outcome kDingbats = {"Kelvore Dingbats", 2, 0, 0, 0, "D050000L"};

const char kFangSongGbk[] = "\xB7\xC2\xCB\xCE";  // 仿宋

// clang-format off
const Request kRequests[] = {
    // An alias of a standard font: Helvetica-Bold, then Arial at 700; a bold face: no emboldening.
    {"Arial,Bold", 1, 0, 0, 0, 0,
     {"Arial", 0, 0x40, 0, 0, "LiberationSans-Bold"}, {"Kelvore Sans", 0, 0x41, 700, 0, "KelvoreSans-Regular"},
     kSans700},
    // The preview's stock font.
    {"Times-Roman", 0, 0, 0, 0, 0,
     {"Times New Roman", 0, 0x40, 0, 0, "LiberationSerif"}, {"Kelvore Serif", 0, 0x41, 320, 0, "KelvoreSerif-Regular"},
     kSerif320},
    {"Helvetica-BoldOblique", 0, 0, 0, 0, 0,
     {"Arial", 0, 0x40, 0, 0, "LiberationSans-BoldItalic"}, {"Kelvore Sans", 0, 0x41, 700, 0, "KelvoreSans-Regular"},
     kSans700},
    {"Courier-Oblique", 0, 0, 0, -11, 0,
     {"Courier New", 0, 0x40, 0, 0, "LiberationMono-Italic"}, {"Kelvore Sans", 0, 0x41, 400, 0, "KelvoreSans-Regular"},
     {"Kelvore Sans", 0, 0x01, 400, -11, "KelvoreSans-Regular"}},
    // A non-standard name with a style suffix, and one whose suffix is no style.
    {"MyFont-BoldItalic", 0, 0, 0, 0, 0, kSans700, kSans700, kSans700},
    {"MyFont-Light", 0, 0x2, 0, 0, 0, kSerif320, kSerif320, kSerif320},
    {"MyFont", 0, 0x2, 700, 0, 0, kSerif560, kSerif560, kSerif560},
    // Symbol: built in without the TrueType flag, searched with it (and retried as non-symbolic).
    {"Symbol", 0, 0x4, 0, 0, 0, kSymbol, kSymbol, kSymbol},
    {"Symbol", 1, 0x4, 0, 0, 0,
     {"Kelvore Sans", 0, 0x21, 400, 0, "KelvoreSans-Regular"}, {"Kelvore Sans", 0, 0x21, 400, 0, "KelvoreSans-Regular"},
     kSans400},
    {"ZapfDingbats", 1, 0x4, 0, 0, 0, kDingbats, kDingbats, kDingbats},
    // Installed faces by name: bold face, and an italic request on an upright face.
    {"DejaVuSans,Bold", 1, 0, 0, 0, 0,
     {"DejaVu Sans", 0, 0x40, 0, 0, "DejaVuSans-Bold"}, {"DejaVu Sans", 0, 0x40, 0, 0, "DejaVuSans-Bold"}, kSans700},
    {"IPAGothic,Italic", 1, 0, 0, 0, 0,
     {"IPAGothic", 0, 0x40, 0, -12, "IPAGothic"}, {"IPAGothic", 0, 0x40, 0, -12, "IPAGothic"}, kSans400},
    {"UnBatang", 0, 0x40000, 0, 0, 0,
     {"UnBatang", 0, 0x40, 0, 0, "UnBatang-Bold"}, {"UnBatang", 0, 0x40, 0, 0, "UnBatang-Bold"}, kSans700},
    // A PDF italic flag on a face that is not installed: the built-in face keeps the angle.
    {"NoSuchFace", 0, 0x40, 0, -20, 0,
     {"Kelvore Sans", 0, 0x01, 400, -20, "KelvoreSans-Regular"}, {"Kelvore Sans", 0, 0x01, 400, -20, "KelvoreSans-Regular"},
     {"Kelvore Sans", 0, 0x01, 400, -20, "KelvoreSans-Regular"}},
    // CJK code pages: the system's substitutions, then whatever face fontconfig gives.
    {"MS-Mincho", 1, 0, 0, 0, 932,
     {"MS Mincho", 128, 0x40, 0, 0, "IPAMincho"},
     {"fc:MS Mincho:lang=ja:weight=regular:slant=roman:width=100", 128, 0, 0, 0, "*"}, kSans400},
    {"Ryumin-Light", 0, 0x2, 0, 0, 932,
     {"MS PMincho", 128, 0, 0, 0, "IPAPMincho"},
     {"fc:MS PMincho:lang=ja:weight=regular:slant=roman:width=100", 128, 0, 0, 0, "*"}, kSerif320},
    {"GothicBBB-Medium", 0, 0, 700, 0, 932,
     {"MS Gothic", 128, 0, 0, 0, "IPAGothic"},
     {"fc:MS Gothic:lang=ja:weight=bold:slant=roman:width=100", 128, 0, 0, 0, "*"}, kSans700},
    {"Batang", 0, 0, 0, 0, 949,
     {"Gulim", 129, 0, 0, 0, "UnDotum"}, {"fc:Gulim:lang=ko:weight=regular:slant=roman:width=100", 129, 0, 0, 0, "*"},
     kSans400},
    {"SimSun", 1, 0, 0, 0, 936,
     {"SimSun", 134, 0x40, 0, 0, "UMingCN"}, {"fc:SimSun:lang=zh-cn:weight=regular:slant=roman:width=100", 134, 0, 0, 0, "*"},
     kSans400},
    {"KaiTi_GB2312", 0, 0, 0, 0, 936,
     {"KaiTi", 134, 0, 0, 0, "UKaiCN"}, {"fc:SimSun:lang=zh-cn:weight=regular:slant=roman:width=100", 134, 0, 0, 0, "*"},
     kSans400},
    {kFangSongGbk, 0, 0, 0, 0, 936,
     {"SimSun", 134, 0, 0, 0, "UMingCN"}, {"fc:SimSun:lang=zh-cn:weight=regular:slant=roman:width=100", 134, 0, 0, 0, "*"},
     kSans400},
    {"MSung-Light", 0, 0, 0, 0, 950,
     {"MingLiU", 136, 0, 0, 0, "UMingTW"}, {"fc:MingLiU:lang=zh-tw:weight=regular:slant=roman:width=100", 136, 0, 0, 0, "*"},
     kSans400},
    // Another code page without an installed face of the name: no face at all.
    {"MyFont", 0, 0, 0, 0, 1252, {"", 0, 0, 0, 0, nullptr}, {"", 0, 0, 0, 0, nullptr}, kSans400},
};
// clang-format on

std::string FcFamily(const std::string& pattern) {
    std::string output;
    if (!KV_TestRunCommand("fc-match -f '%{family[0]}' '" + pattern + "'", output)) {
        return "(fc-match failed)";
    }
    return output;
}

enum class SetUp { kAliases, kPlain, kNoInfo };

void RunRequests(SetUp setUp) {
    if (setUp == SetUp::kPlain) {
        setenv("KV_FONT_ALIASES", "0", 1);
    } else {
        unsetenv("KV_FONT_ALIASES");
    }
    CKV_FontManager manager;
    if (setUp != SetUp::kNoInfo) {
        manager.SetSystemFontInfo(new CWin32FontInfo);
    }
    for (const Request& request : kRequests) {
        const Outcome& want = setUp == SetUp::kAliases ? request.aliases
                              : setUp == SetUp::kPlain ? request.plain
                                                       : request.noInfo;
        CKV_FontSubstitute subst;
        FT_Face face = manager.GetSubstitute(CKV_BString(request.name), request.trueType, request.flags,
                                             request.weight, request.angle, request.codePage, &subst);
        std::string family = want.family;
        if (family.compare(0, 3, "fc:") == 0) {
            family = FcFamily(family.substr(3));
        }
        SCOPED_TRACE(std::string(request.name) + " cp " + std::to_string(request.codePage));
        EXPECT_EQ(subst.m_Family.CStr(), family);
        EXPECT_EQ(subst.m_Charset, want.charset);
        EXPECT_EQ(subst.m_SubstFlags, want.flags);
        EXPECT_EQ(subst.m_Weight, want.weight);
        EXPECT_EQ(subst.m_ItalicAngle, want.angle);
        if (!want.face) {
            EXPECT_EQ(face, nullptr);
        } else if (std::string(want.face) != "*") {
            ASSERT_NE(face, nullptr);
            const char* postScript = FT_Get_Postscript_Name(face);
            EXPECT_STREQ(postScript ? postScript : "", want.face);
        }
        if (face) {
            EXPECT_EQ(face->size->metrics.x_ppem, 64);
        }
        manager.ReleaseFace(face);
    }
    unsetenv("KV_FONT_ALIASES");
}

}  // namespace

TEST(FontMapper, RequestsWithTheAliasTable) {
    RunRequests(SetUp::kAliases);
}

TEST(FontMapper, RequestsWithoutTheAliasTable) {
    RunRequests(SetUp::kPlain);
}

TEST(FontMapper, RequestsWithoutSystemFontInfo) {
    RunRequests(SetUp::kNoInfo);
}
