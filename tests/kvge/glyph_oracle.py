#!/usr/bin/python3
"""Independent answers for the typeface and glyph tests, read with fontTools.

  hmtx FONT            GID ADVANCE per glyph, after a line "upem UNITS"
  outline FONT GID     the glyph's unhinted outline in font units: one line per segment,
                       "M x y", "L x y", "Q cx cy x y", "C c1x c1y c2x c2y x y", "Z"
  degenerate OUT       writes a TrueType font whose glyph 1 is a square with a one-point contour
                       and glyph 2 the square with a contour of an on-curve and an off-curve
                       point at one place (both at 300, 300); glyph 3 is empty
Fonts with an fvar table are read at their default instance."""
import sys

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont


class SegmentPen(BasePen):
    def __init__(self, glyph_set):
        super().__init__(glyph_set)
        self.lines = []

    def _moveTo(self, p):
        self.lines.append("M %g %g" % p)

    def _lineTo(self, p):
        self.lines.append("L %g %g" % p)

    def _qCurveToOne(self, p1, p2):
        self.lines.append("Q %g %g %g %g" % (p1 + p2))

    def _curveToOne(self, p1, p2, p3):
        self.lines.append("C %g %g %g %g %g %g" % (p1 + p2 + p3))

    def _closePath(self):
        self.lines.append("Z")

    def _endPath(self):
        self.lines.append("Z")


def degenerate_font(path):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphCoordinates
    from fontTools.ttLib.tables.ttProgram import Program

    def glyph(extra, flags):
        g = Glyph()
        g.coordinates = GlyphCoordinates([(100, 0), (100, 700), (600, 700), (600, 0)] + extra)
        g.endPtsOfContours = [3, 3 + len(extra)]
        g.flags = bytearray([1, 1, 1, 1] + flags)
        g.numberOfContours = 2
        g.program = Program()
        g.program.fromBytecode(b"")
        return g

    empty = Glyph()
    names = [".notdef", "onepoint", "onecurve", "empty"]
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({0x41: "onepoint", 0x42: "onecurve", 0x20: "empty"})
    builder.setupGlyf({".notdef": empty, "onepoint": glyph([(300, 300)], [1]),
                       "onecurve": glyph([(300, 300), (300, 300)], [1, 0]), "empty": empty})
    builder.setupHorizontalMetrics({name: (700, 100) for name in names})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "KvTestDegenerate", "styleName": "Regular"})
    builder.setupOS2()
    builder.setupPost()
    builder.save(path)


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "degenerate":
        degenerate_font(path)
        print(path)
        return
    font = TTFont(path)
    if command == "hmtx":
        print("upem", font["head"].unitsPerEm)
        order = font.getGlyphOrder()
        for gid, name in enumerate(order):
            print(gid, font["hmtx"][name][0])
    elif command == "outline":
        name = font.getGlyphOrder()[int(sys.argv[3])]
        glyph_set = font.getGlyphSet()
        pen = SegmentPen(glyph_set)
        glyph_set[name].draw(pen)
        print("\n".join(pen.lines))


main()
