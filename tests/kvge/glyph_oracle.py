#!/usr/bin/python3
"""Independent answers for the typeface and glyph tests, read with fontTools.

  hmtx FONT            GID ADVANCE per glyph, after a line "upem UNITS"
  outline FONT GID     the glyph's unhinted outline in font units: one line per segment,
                       "M x y", "L x y", "Q cx cy x y", "C c1x c1y c2x c2y x y", "Z"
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


def main():
    command, path = sys.argv[1], sys.argv[2]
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
