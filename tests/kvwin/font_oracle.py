"""Oracle values of the pinned fonts, read with fontTools (and fc-match for the choice).

font_oracle.py charsets FILE INDEX   the character sets of the OS/2 code page bits
font_oracle.py widths FILE INDEX CP  round(advance * 1000 / unitsPerEm) of codes 32..255
font_oracle.py outline FILE INDEX    head box, italic angle in tenths, cap height (OS/2, else the top of
                                     'H'), Windows ascent and
                                     descent, average width (at an em of 1000), weight class
font_oracle.py table FILE INDEX TAG  the table's bytes in hex
font_oracle.py match PATTERN         fc-match's file and face index, and the face's data size
"""
import subprocess
import sys

from fontTools.ttLib import TTFont

BITS = [(0, 0), (1, 238), (2, 204), (3, 161), (4, 162), (5, 177), (6, 178), (7, 186), (8, 163),
        (16, 222), (17, 128), (18, 134), (19, 129), (20, 136), (31, 2)]


def rounded(value, upem):
    # half away from zero
    q = abs(value) * 1000 * 2 + upem
    r = q // (2 * upem)
    return r if value >= 0 else -r


def main():
    command = sys.argv[1]
    if command == "match":
        out = subprocess.run(["fc-match", "-f", "%{file}\n%{index}", sys.argv[2]], capture_output=True,
                             text=True, check=True).stdout.split("\n")
        path, index = out[0], int(out[1])
        data = open(path, "rb").read()
        start = 0
        if data[:4] == b"ttcf":
            start = int.from_bytes(data[12 + 4 * index:16 + 4 * index], "big")
        print(path, index, len(data) - start)
        return
    path, index = sys.argv[2], int(sys.argv[3])
    font = TTFont(path, fontNumber=index, lazy=True)
    if command == "charsets":
        os2 = font["OS/2"]
        bits = os2.ulCodePageRange1 if os2.version >= 1 else 0
        sets = [cs for bit, cs in BITS if bits & (1 << bit)]
        if any(t.platformID == 3 and t.platEncID == 0 for t in font["cmap"].tables) and 2 not in sets:
            sets.append(2)
        print(" ".join(str(s) for s in sets))
    elif command == "widths":
        codepage = sys.argv[4]
        cmap = font.getBestCmap()
        hmtx = font["hmtx"]
        upem = font["head"].unitsPerEm
        order = font.getGlyphOrder()
        widths = []
        for code in range(32, 256):
            try:
                ch = bytes([code]).decode("cp" + codepage)
            except UnicodeDecodeError:
                ch = None
            glyph = cmap.get(ord(ch)) if ch and len(ch) == 1 else None
            if glyph is None:
                glyph = order[0]
            widths.append(rounded(hmtx[glyph][0], upem))
        print(" ".join(str(w) for w in widths))
    elif command == "outline":
        head, post, os2 = font["head"], font["post"], font["OS/2"]
        upem = head.unitsPerEm
        if os2.version >= 2:
            cap = rounded(os2.sCapHeight, upem)
        else:  # the top of 'H'
            from fontTools.pens.boundsPen import BoundsPen
            glyphs = font.getGlyphSet()
            pen = BoundsPen(glyphs)
            glyphs[font.getBestCmap()[ord("H")]].draw(pen)
            cap = rounded(pen.bounds[3], upem)
        print(rounded(head.xMin, upem), rounded(head.yMax, upem), rounded(head.xMax, upem),
              rounded(head.yMin, upem), round(post.italicAngle * 10), cap,
              rounded(os2.usWinAscent, upem), rounded(os2.usWinDescent, upem),
              rounded(os2.xAvgCharWidth, upem), os2.usWeightClass)
    elif command == "table":
        print(font.reader[sys.argv[4]].hex())


main()
