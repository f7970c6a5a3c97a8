// Dialog units and the dialog font: a dialog unit is a quarter of the font's average character
// width horizontally and an eighth of its height vertically, computed the way Windows does.
#ifndef KVDIALOG_KV_DIALOG_UNITS_H
#define KVDIALOG_KV_DIALOG_UNITS_H

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

// a × b / c rounded to the nearest integer, halves away from zero, without intermediate
// overflow; -1 when c is 0.
int KV_MulDiv(int a, int b, int c);

struct KV_BaseUnits {
    int cx;  // average character width: (width of "A".."Z" "a".."z" / 26 + 1) / 2
    int cy;  // character height: the font's Windows ascent + descent, each rounded
};

// The base units of a font, from its metrics.
KV_BaseUnits KV_FontBaseUnits(const QFont& font);

// A rectangle in dialog units as pixels.
QRect KV_MapDialogRect(const KV_BaseUnits& units, int x, int y, int cx, int cy);

// The installed family that fontconfig chooses for a face name (the face itself when installed).
QString KV_MatchFontFamily(const QString& face);

// The installed font families, one name each, in fontconfig's order.
QStringList KV_EnumFontFamilies();

// Loads, once, the faces the templates name that fontconfig would match to a face of other
// metrics, where a copy with the right metrics is installed: Tahoma from Debian's fonts-wine,
// which keeps it in a folder of its own, outside fontconfig's.
void KV_LoadDialogFonts();

// The dialog font at the point size on a 96 dots-per-inch screen: a loaded face of that name,
// else the family fontconfig matches.
QFont KV_DialogFont(const QString& face, int pointSize);

#endif
