"""Writes a small symbol font: a (3, 0) cmap at 0xF000 + code and the symbol code page bit.

make_symbol_font.py OUTPUT.ttf

Glyphs and advances (units per em 2048): .notdef 1000, space 1229 at 0x20, alpha 1843 at 0x41,
beta 1024 at 0x61.
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def box(width):
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 700))
    pen.lineTo((width - 100, 700))
    pen.lineTo((width - 100, 0))
    pen.closePath()
    return pen.glyph()


names = [".notdef", "space", "alpha", "beta"]
advances = {".notdef": 1000, "space": 1229, "alpha": 1843, "beta": 1024}
builder = FontBuilder(2048, isTTF=True)
builder.setupGlyphOrder(names)
builder.setupCharacterMap({0xF020: "space", 0xF041: "alpha", 0xF061: "beta"})
builder.setupGlyf({name: box(advances[name]) for name in names})
builder.setupHorizontalMetrics({name: (advances[name], 100) for name in names})
builder.setupHorizontalHeader(ascent=1800, descent=-400)
builder.setupNameTable({"familyName": "KvTestSymbol", "styleName": "Regular"})
builder.setupOS2(ulCodePageRange1=1 << 31, usWinAscent=1800, usWinDescent=400, sTypoAscender=1800,
                 sTypoDescender=-400)
builder.setupPost()
cmap = builder.font["cmap"]
for table in cmap.tables:
    if table.platformID == 3:
        table.platEncID = 0
cmap.tables = [t for t in cmap.tables if t.platformID == 3]
builder.save(sys.argv[1])
