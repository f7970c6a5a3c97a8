#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "kvdialog/kv_dialog_units.h"
#include "support/kv_test_paths.h"

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero)
{
    struct Case {
        int a, b, c, expected;
    };
    const Case cases[] = {
        {50, 6, 4, 75},  {14, 13, 8, 23},  {1, 6, 4, 2},     {3, 1, 2, 2},         {-3, 1, 2, -2},
        {3, -1, 2, -2},  {-3, -1, 2, 2},   {5, 5, 0, -1},    {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
        {0x7FFFFFFF, 4, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KV_MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
    }
}

TEST(DialogUnits, MapsRectanglesLikeWindowsStandardDialogs)
{
    // With the base units 6 x 13 of the standard 8-point dialog font, the standard 50 x 14 button
    // is 75 x 23 pixels and a 7,7 margin is 11,11.
    const KV_BaseUnits units{6, 13};
    EXPECT_EQ(KV_MapDialogRect(units, 7, 7, 50, 14), QRect(11, 11, 75, 23));
    // Edges are mapped, so adjacent rectangles stay adjacent.
    const QRect left = KV_MapDialogRect(units, 3, 5, 7, 9);
    const QRect right = KV_MapDialogRect(units, 10, 5, 7, 9);
    EXPECT_EQ(left.right() + 1, right.left());
}

TEST(DialogUnits, DialogFontIsFontconfigsMatchAtNinetySixDpi)
{
    // Tahoma itself where a copy is installed (the dialog layer loads it); another face
    // (here the about box's) is fontconfig's match.
    const bool tahomaInstalled = QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    for (const QString& face : {QStringLiteral("Tahoma"), QStringLiteral("\u5B8B\u4F53")}) {
        QProcess fcMatch;
        fcMatch.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), face});
        if (!fcMatch.waitForFinished(10000) || fcMatch.exitCode() != 0) {
            GTEST_SKIP() << "fc-match not available";
        }
        const QString matched = QString::fromUtf8(fcMatch.readAllStandardOutput()).trimmed();
        const QFont font = KV_DialogFont(face, 9);
        EXPECT_EQ(font.family(), tahomaInstalled && face == QStringLiteral("Tahoma") ? face : matched);
        EXPECT_EQ(font.pixelSize(), 12);  // 9 points at 96 dots per inch

        const KV_BaseUnits units = KV_FontBaseUnits(font);
        EXPECT_GE(units.cx, 5);
        EXPECT_LE(units.cx, 9);
        EXPECT_GE(units.cy, 12);
        EXPECT_LE(units.cy, 18);
    }
}

TEST(DialogUnits, TahomaGetsTheBaseUnitsItsTablesGiveAtNinePoints)
{
    const QString path = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    if (!QFile::exists(path)) {
        GTEST_SKIP() << "no Tahoma installed";
    }
    // fontTools reads the font's tables: the letters' advances and the Windows ascent and
    // descent, at 12 pixels per em.
    const char* script = R"PY(
import string, sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
em = font["head"].unitsPerEm
cmap = font.getBestCmap()
width = sum(font["hmtx"][cmap[ord(c)]][0] for c in string.ascii_letters) * 12 / em
os2 = font["OS/2"]
print(int(width // 26 + 1) // 2, round(os2.usWinAscent * 12 / em) + round(os2.usWinDescent * 12 / em))
)PY";
    QProcess python;
    python.start(QString::fromStdString(KV_TestPython()), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const KV_BaseUnits units = KV_FontBaseUnits(KV_DialogFont(QStringLiteral("Tahoma"), 9));
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral("%1 %2").arg(units.cx).arg(units.cy));
}
