"""Small fonts for the PDF font tests, and the glyph each code should get, worked out here from
the glyph-map rules over fontTools' view of each font (cmap subtables, post names, CFF charset).

font_fixtures.py OUTDIR

Writes OUTDIR/NAME.ttf (or .cff) for each font and prints one line per case:
    CASE FONT FLAGS ENCODING g0 g1 ... g255
where ENCODING is the Encoding entry ("-" for none, "WinAnsiEncoding", or "D" for the
Differences of DIFFERENCES below) and gN the expected glyph of code N (-1 for none).
"""
import os
import sys

from fontTools.agl import toUnicode
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

GLYPHS = [".notdef", "space", "A", "B", "C", "a", "b", "g", "Euro", "quotedblleft", "odieresis"]
ADVANCE = {name: 300 + 50 * i for i, name in enumerate(GLYPHS)}
UNICODE = {"space": 0x20, "A": 0x41, "B": 0x42, "C": 0x43, "a": 0x61, "b": 0x62, "g": 0x67,
           "Euro": 0x20AC, "quotedblleft": 0x201C, "odieresis": 0xF6}
MAC_ROMAN = {"space": 0x20, "A": 0x41, "B": 0x42, "C": 0x43, "a": 0x61, "b": 0x62, "g": 0x67,
             "Euro": 0xDB, "quotedblleft": 0xD2, "odieresis": 0x9A}
# Differences: codes 0x41.. renamed, a name the font lacks, and .notdef.
DIFFERENCES = {0x41: "B", 0x42: "A", 0x43: "Euro", 0x44: "zcaron", 0x45: ".notdef", 0x46: "uni0067"}


def tt_glyph(width, height):
    pen = TTGlyphPen(None)
    pen.moveTo((50, -100 if height < 0 else 0))
    pen.lineTo((50, abs(height)))
    pen.lineTo((width - 50, abs(height)))
    pen.lineTo((width - 50, 0))
    pen.closePath()
    return pen.glyph()


def make_truetype(path, cmaps):
    """cmaps: list of (platform, encoding, {code: glyph name})."""
    builder = FontBuilder(2048, isTTF=True)
    builder.setupGlyphOrder(GLYPHS)
    builder.setupCharacterMap({})
    builder.setupGlyf({name: tt_glyph(ADVANCE[name] * 2, -300 if name == "g" else 1400) for name in GLYPHS})
    builder.setupHorizontalMetrics({name: (ADVANCE[name] * 2, 100) for name in GLYPHS})
    builder.setupHorizontalHeader(ascent=1800, descent=-450)
    builder.setupNameTable({"familyName": os.path.basename(path), "styleName": "Regular"})
    builder.setupOS2(usWinAscent=1800, usWinDescent=450, sTypoAscender=1800, sTypoDescender=-450)
    builder.setupPost()  # format 2: the glyph names
    from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
    tables = []
    for platform, encoding, mapping in cmaps:
        table = CmapSubtable.newSubtable(0 if platform == 1 else 4)
        table.platformID, table.platEncID, table.language = platform, encoding, 0
        table.cmap = dict(mapping)
        tables.append(table)
    builder.font["cmap"].tables = tables
    builder.save(path)


def make_cff(path):
    builder = FontBuilder(1000, isTTF=False)
    builder.setupGlyphOrder(GLYPHS)
    builder.setupCharacterMap({UNICODE[n]: n for n in GLYPHS if n in UNICODE})
    charstrings = {}
    for name in GLYPHS:
        pen = T2CharStringPen(ADVANCE[name], None)
        pen.moveTo((50, 0))
        pen.lineTo((50, 700))
        pen.lineTo((ADVANCE[name] - 50, 700))
        pen.closePath()
        charstrings[name] = pen.getCharString()
    builder.setupCFF("KvTestCFF", {"FullName": "KvTestCFF"}, charstrings, {})
    builder.setupHorizontalMetrics({name: (ADVANCE[name], 50) for name in GLYPHS})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "KvTestCFF", "styleName": "Regular"})
    builder.setupOS2()
    builder.setupPost()
    otf = path + ".otf"
    builder.save(otf)
    with open(path, "wb") as out:
        out.write(TTFont(otf).reader["CFF "])
    os.remove(otf)


WINANSI_NAMES = None


def winansi_names():
    """Glyph names of WinAnsiEncoding, codes 32..255, as the encoding tables give them."""
    names = {}
    for code in range(32, 256):
        try:
            char = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            names[code] = "bullet"
            continue
        from fontTools.agl import UV2AGL
        names[code] = UV2AGL.get(ord(char))
    # The encoding table's names that the list for new fonts lacks.
    names.update({0xB2: "twosuperior", 0xB3: "threesuperior", 0xB9: "onesuperior"})
    names[0x7F] = "bullet"
    names[0xA0] = "space"
    names[0xAD] = "hyphen"
    return names


def code_names(encoding, base):
    """Names per code: Differences over the base encoding's names."""
    names = {}
    if base == "WinAnsiEncoding":
        names.update(winansi_names())
    elif base == "StandardEncoding":
        names.update({c: n for c, n in enumerate(StandardEncoding) if n != ".notdef" and c >= 32})
    if encoding == "D":
        names.update(DIFFERENCES)
    return names


def mac_roman_code(unicode):
    """The first Mac Roman code of a value, as the Mac Roman table has it (0 when none)."""
    skip = {0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC5, 0xC6, 0xD7, 0xF0}
    for code in range(256):
        if code < 32 or code in skip:
            continue
        if ord(bytes([code]).decode("mac_roman")) == unicode:
            return code
    return 0


class Face:
    """FreeType's answers over a fontTools font: cmap lookups in the current subtable, names."""

    def __init__(self, path):
        self.font = TTFont(path)
        self.order = self.font.getGlyphOrder()
        self.cmaps = {(t.platformID, t.platEncID): t.cmap for t in self.font["cmap"].tables}
        # The font engine makes up a Unicode cmap (3, 1) from the glyph names when the font has
        # neither a Unicode nor a symbol cmap.
        if not any(platform == 0 or (platform, encoding) in ((3, 0), (3, 1), (3, 10))
                   for platform, encoding in self.cmaps):
            self.cmaps[(3, 1)] = {ord(toUnicode(name)): name for name in self.order
                                  if len(toUnicode(name)) == 1}
        self.current = None

    def select(self, platform, encoding):
        if (platform, encoding) in self.cmaps:
            self.current = (platform, encoding)
            return True
        return False

    def char_index(self, code):
        name = self.cmaps.get(self.current, {}).get(code)
        return self.order.index(name) if name else 0

    def name_index(self, name):
        return self.order.index(name) if name in self.order else 0

    def probe(self, code):
        for base in (0, 0xF000, 0xF100, 0xF200):
            glyph = self.char_index(base + code)
            if glyph:
                return glyph
        return 0


def truetype_glyphs(face, flags, encoding):
    """The TrueType glyph map of an embedded font."""
    # Non-symbolic fonts start from StandardEncoding; a TrueType Differences dictionary gives
    # a symbolic one StandardEncoding too.
    base = 4 if not flags & 4 or encoding == "D" else 0
    if encoding == "WinAnsiEncoding":
        base = 1
    names = code_names(encoding, {0: None, 1: "WinAnsiEncoding", 4: "StandardEncoding"}[base])
    glyphs = [-1] * 256
    if (base in (1, 2) and encoding != "D") or flags & 0x20:
        ms_unicode = face.select(3, 1)
        mac = symbol = False
        if not ms_unicode:
            if flags & 0x20:
                mac = face.select(1, 0)
                symbol = not mac and face.select(3, 0)
            else:
                symbol = face.select(3, 0)
                mac = not symbol and face.select(1, 0)
        for code in range(256):
            name = names.get(code)
            if not name:
                glyphs[code] = 0
                continue
            unicode = ord(toUnicode(name)[0]) if toUnicode(name) else 0
            glyph = -1
            if symbol:
                glyph = face.probe(code)
            elif unicode:
                if ms_unicode:
                    glyph = face.char_index(unicode)
                elif mac:
                    mac_code = mac_roman_code(unicode)
                    glyph = face.char_index(mac_code) if mac_code else face.name_index(name)
            if glyph in (0, -1):
                if name == ".notdef":
                    glyph = face.char_index(32)
                else:
                    glyph = face.name_index(name) or face.char_index(code)
            glyphs[code] = glyph
        return glyphs
    if face.select(3, 0):
        glyphs = [face.probe(code) for code in range(256)]
        if any(glyphs):
            return glyphs
    if face.select(1, 0):
        # With a font file the Mac Roman glyphs stand, found or not.
        return [face.char_index(code) for code in range(256)]
    if face.select(3, 1):
        glyphs = [face.char_index(code) for code in range(256)]
        if any(glyphs):
            return glyphs
    return list(range(256))


def cff_glyphs(path, flags, encoding):
    """The Type 1 glyph map of an embedded bare CFF font: by name, else by the encoding's code."""
    import io
    from fontTools.cffLib import CFFFontSet
    cff = CFFFontSet()
    with open(path, "rb") as data:
        cff.decompile(io.BytesIO(data.read()), TTFont())
    charset = cff[cff.fontNames[0]].charset
    index = {name: i for i, name in enumerate(charset)}
    base = 0 if flags & 4 else 4
    if encoding == "WinAnsiEncoding":
        base = 1
    names = code_names(encoding, {0: None, 1: "WinAnsiEncoding", 4: "StandardEncoding"}[base])
    glyphs = [-1] * 256
    for code in range(256):
        name = names.get(code)
        if flags & 4:
            # Without a name, the code through the font's own (standard) encoding.
            glyphs[code] = index.get(name, 0) if name else index.get(StandardEncoding[code], 0)
            continue
        if not name:
            continue
        glyph = index.get(name, 0)
        if glyph == 0:
            glyph = -1 if name in (".notdef", "space") else index.get(StandardEncoding[code], 0)
        glyphs[code] = glyph
    return glyphs


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    uni = {UNICODE[n]: n for n in GLYPHS if n in UNICODE}
    fonts = {
        "t31": [(3, 1, uni)],
        "t30": [(3, 0, {0xF000 + MAC_ROMAN[n]: n for n in GLYPHS if n in MAC_ROMAN})],
        "t10": [(1, 0, {MAC_ROMAN[n]: n for n in GLYPHS if n in MAC_ROMAN})],
        "t10_30": [(1, 0, {MAC_ROMAN[n]: n for n in GLYPHS if n in MAC_ROMAN}),
                   (3, 0, {0xF000 + code: n for n, code in (("A", 0x61), ("B", 0x62))})],
    }
    for name, cmaps in fonts.items():
        make_truetype(os.path.join(outdir, name + ".ttf"), cmaps)
    make_cff(os.path.join(outdir, "cff.cff"))
    for name in fonts:
        path = os.path.join(outdir, name + ".ttf")
        for flags, encoding in ((32, "WinAnsiEncoding"), (32, "-"), (32, "D"), (4, "-"), (4, "D")):
            glyphs = truetype_glyphs(Face(path), flags, encoding)
            print("TrueType", name + ".ttf", flags, encoding, *glyphs)
    for flags, encoding in ((32, "-"), (32, "WinAnsiEncoding"), (32, "D"), (4, "-"), (4, "D")):
        glyphs = cff_glyphs(os.path.join(outdir, "cff.cff"), flags, encoding)
        print("Type1", "cff.cff", flags, encoding, *glyphs)


if __name__ == "__main__":
    main()
