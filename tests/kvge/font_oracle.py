#!/usr/bin/python3
"""Independent answers for the font table tests, one record per line.

  unicode              SOURCE CODE VALUE: the Unicode value of each code that Python's codecs,
                       pikepdf's PDFDocEncoding codec and perl's Encode define
  names                SOURCE CODE NAME: fontTools.encodings.StandardEncoding
  glyphlist            NAME VALUE: fontTools.agl, one-code entries and the ZapfDingbats names
  advances FONT        NAME ADVANCE: the font's hmtx
  inkwidth FONT GLYPH  the width of the glyph's bounding box in font units
  namefonts DIR        writes bare CFF fonts whose glyphs carry glyph names, no two glyphs of a
                       font with the same value, and prints their paths"""
import os
import subprocess
import sys

# perl's "symbol" is left out: it differs from the Adobe Symbol mapping at 0x27, 0x6D and 0xE0.
PERL_ENCODINGS = ("AdobeStandardEncoding", "AdobeSymbol", "AdobeZdingbat", "MacRoman", "cp1252")

# Names whose values the font engine works out itself; each goes into a font of its own.
SPECIAL_NAMES = ("uni0041", "uni20AC.alt", "uni00e9", "uni004", "uni00410042", "uni0041x",
                 "u1F600", "u0042", "u10FFFF", "u00043.sc", "u1234567", "u004g", "B.swash",
                 "a12.alt", "f_i", "Aacute_B", ".notdefx", "foo.bar", "uniD800", "zzz")


def glyph_list():
    """The glyph list's entries as the table generator selects them from fontTools.agl."""
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
    from gen_font_tables import glyph_list as selected
    return selected()


def unicode_sources():
    import pikepdf  # noqa: F401  (registers the pdfdoc codec)
    for source, codec in (("py_cp1252", "cp1252"), ("py_mac_roman", "mac_roman"),
                          ("pikepdf_pdfdoc", "pdfdoc")):
        for code in range(256):
            try:
                print(source, code, ord(bytes([code]).decode(codec)))
            except UnicodeDecodeError:
                pass
    script = ('use Encode; for $c (0..255) { $s = decode($ARGV[0], chr($c));'
              ' print "perl_$ARGV[0] $c ", ord($s), "\\n" if ord($s) != 0xFFFD; }')
    sys.stdout.flush()
    for encoding in PERL_ENCODINGS:
        subprocess.run(["perl", "-e", script, encoding], check=True)


def cff_font(path, names):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.t2CharStringPen import T2CharStringPen

    order = [".notdef"] + list(names)
    builder = FontBuilder(1000, isTTF=False)
    builder.setupGlyphOrder(order)
    strings = {}
    for name in order:
        pen = T2CharStringPen(500, None)
        pen.moveTo((0, 0))
        pen.lineTo((100, 0))
        pen.lineTo((100, 100))
        pen.closePath()
        strings[name] = pen.getCharString()
    builder.setupCFF("NameTest", {"FullName": "NameTest"}, strings, {})
    with open(path, "wb") as f:
        f.write(builder.font["CFF "].compile(builder.font))


def name_fonts(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    groups = []
    for name, value in sorted(glyph_list().items()):
        for group in groups:
            if value not in group:
                group[value] = name
                break
        else:
            groups.append({value: name})
    fonts = [list(g.values()) for g in groups] + [[n] for n in SPECIAL_NAMES]
    for index, names in enumerate(fonts):
        path = os.path.join(out_dir, "names%d.cff" % index)
        cff_font(path, names)
        print(path)


def main():
    mode = sys.argv[1]
    if mode == "unicode":
        unicode_sources()
    elif mode == "names":
        from fontTools.encodings.StandardEncoding import StandardEncoding
        for code, name in enumerate(StandardEncoding):
            print("fonttools_standard", code, name)
    elif mode == "glyphlist":
        for name, value in sorted(glyph_list().items()):
            print(name, value)
    elif mode == "advances":
        from fontTools.ttLib import TTFont
        for name, (advance, _) in TTFont(sys.argv[2])["hmtx"].metrics.items():
            print(name, advance)
    elif mode == "inkwidth":
        from fontTools.pens.boundsPen import BoundsPen
        from fontTools.ttLib import TTFont
        glyphs = TTFont(sys.argv[2]).getGlyphSet()
        pen = BoundsPen(glyphs)
        glyphs[sys.argv[3]].draw(pen)
        print(pen.bounds[2] - pen.bounds[0])
    elif mode == "namefonts":
        name_fonts(sys.argv[2])


if __name__ == "__main__":
    main()
