/*
 * Chooses dialog fonts and turns dialog units into pixels by the Windows rules. KV_LoadDialogFonts
 * fills g_dialogFonts, which KV_DialogFont searches before it asks fontconfig, so loading has to
 * come first. KV_FontBaseUnits measures the chosen font, and KV_MapDialogRect scales template
 * coordinates by that measure.
 */
#include "kvdialog/kv_dialog_units.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRawFont>
#include <cstdint>
#include <cstdlib>
#include <fontconfig/fontconfig.h>

// Computes a * b / c, rounding halves away from zero: 7 * 3 / 2 gives 11 and -7 * 3 / 2 gives -11.
// A zero divisor or a result outside 32 bits gives -1, which can also be a genuine result.
int KV_MulDiv(int a, int b, int c)
{
    if (c == 0) {
        return -1;
    }
    // The product of two 32-bit values fits in 64 bits, so just the final result needs a range
    // check.
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t magnitude = (std::llabs(product) + std::llabs(static_cast<int64_t>(c)) / 2) /
                              std::llabs(static_cast<int64_t>(c));
    const bool negative = (product < 0) != (c < 0);
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) {
        return -1;
    }
    return static_cast<int>(result);
}

namespace {

// The loaded dialog fonts: file and family.
struct DialogFontFile {
    const char* path;
    QString family;  // empty until loaded
};
DialogFontFile g_dialogFonts[] = {
    {"/usr/share/wine/fonts/tahoma.ttf", {}},
    {"/usr/share/wine/fonts/tahomabd.ttf", {}},
};

uint16_t BigEndian16(const QByteArray& table, int offset)
{
    // The bytes are made unsigned first, since a negative char would spread its sign bits over the
    // result. The caller checks that offset + 1 lies inside the table.
    return static_cast<uint16_t>((static_cast<uint8_t>(table[offset]) << 8) | static_cast<uint8_t>(table[offset + 1]));
}

// Windows takes a character's height as the font's Windows ascent plus its Windows descent
// (from its OS/2 table), each rounded at the pixel size; Qt may take the typographic ones.
int CharacterHeight(const QFont& font, const QFontMetrics& metrics)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.fontTable("OS/2");
    const QByteArray head = raw.fontTable("head");
    constexpr int kWinDescentEnd = 78;
    constexpr int kUnitsPerEmEnd = 20;
    // Falls back to Qt's metrics when a table is too short for the fields read below, or when the
    // units per em are zero and would be divided by.
    if (os2.size() < kWinDescentEnd || head.size() < kUnitsPerEmEnd || BigEndian16(head, 18) == 0) {
        return metrics.ascent() + metrics.descent();
    }
    const double scale = raw.pixelSize() / BigEndian16(head, 18);
    // At 11 pixels and 2048 units per em, an ascent of 2000 gives 10.74, so 11, and a descent of
    // 450 gives 2.42, so 2: the height is 13.
    return qRound(BigEndian16(os2, 74) * scale) + qRound(BigEndian16(os2, 76) * scale);
}

}  // namespace

// Can be called again: loaded entries are skipped. A missing or unreadable file leaves its family
// empty, and KV_DialogFont then falls back to a system font.
void KV_LoadDialogFonts()
{
    for (DialogFontFile& file : g_dialogFonts) {
        if (!file.family.isEmpty() || !QFile::exists(QString::fromLatin1(file.path))) {
            continue;
        }
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file.path));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) {
            file.family = families.first();
        }
    }
}

KV_BaseUnits KV_FontBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The string has 52 letters, so width / 26 is twice the average width, and adding 1 before
    // halving rounds it. A width of 290 gives 11, then 12 / 2 = 6.
    return {(width / 26 + 1) / 2, CharacterHeight(font, metrics)};
}

// Scales the edges, not the size, so controls that touch in the template also touch in pixels.
// With a horizontal unit of 6, a width of 1 at x 0 becomes 2 pixels, but at x 1 it runs from 2 to
// 3 and becomes 1.
QRect KV_MapDialogRect(const KV_BaseUnits& units, int x, int y, int cx, int cy)
{
    const int left = KV_MulDiv(x, units.cx, 4);
    const int top = KV_MulDiv(y, units.cy, 8);
    const int right = KV_MulDiv(x + cx, units.cx, 4);
    const int bottom = KV_MulDiv(y + cy, units.cy, 8);
    return QRect(left, top, right - left, bottom - top);
}

QString KV_MatchFontFamily(const QString& face)
{
    QString family = face;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face.toUtf8().constData()));
    if (!pattern) {
        return family;
    }
    // FcFontMatch expects both substitutions to have been applied to the pattern. If no match is
    // found, the face is returned as given.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name) {
            // The name belongs to the match, so it is copied before the match is destroyed.
            family = QString::fromUtf8(reinterpret_cast<const char*>(name));
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return family;
}

// The names come in fontconfig's order, unsorted. If a fontconfig object cannot be made the list
// is empty, and whatever was made is still released.
QStringList KV_EnumFontFamilies()
{
    QStringList families;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch && name) {
            families.append(QString::fromUtf8(reinterpret_cast<const char*>(name)));
        }
    }
    if (fonts) {
        FcFontSetDestroy(fonts);
    }
    if (objects) {
        FcObjectSetDestroy(objects);
    }
    if (pattern) {
        FcPatternDestroy(pattern);
    }
    return families;
}

QFont KV_DialogFont(const QString& face, int pointSize)
{
    QString family;
    for (const DialogFontFile& file : g_dialogFonts) {
        if (file.family.compare(face, Qt::CaseInsensitive) == 0) {
            family = file.family;
        }
    }
    QFont font(family.isEmpty() ? KV_MatchFontFamily(face) : family);
    // The size is fixed at 96 dots per inch, whatever the screen reports: 8 points give 10.67, so
    // 11 pixels.
    font.setPixelSize(KV_MulDiv(pointSize, 96, 72));
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}
