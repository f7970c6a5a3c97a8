"""Embedded fonts of the text painter's end-to-end table, cut from the Debian font packages.

text_painter_fonts.py OUTDIR

For each font it writes the program (and a CIDToGIDMap when there is one) to OUTDIR and prints
a block the test turns into a PDF font:
    font NAME
    program FILE STREAM-ENTRIES
    map FILE                        (CID fonts with a CIDToGIDMap)
    dict FONT-DICTIONARY            (12 0 R is the program, 11 0 R the descendant, 13 0 R the map)
    descendant DESCENDANT-DICTIONARY
    codes HEX                       (the sample line: glyphs with two spaces between them)
    end
Widths come from the programs' own metrics, read by fontTools (or the AFM of the Type 1 font).
Exits with 77 when a font package is missing.
"""
import os
import sys

from fontTools import subset
from fontTools.agl import UV2AGL
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
NIMBUS_T1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"
NIMBUS_AFM = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"
NIMBUS_ROMAN_OTF = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf"
NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"

SAMPLE = "HoWag"  # Latin sample; two spaces between the glyphs
CJK_SAMPLE = "\u65e5\u672c\u8a9eA\u6c34"


def spaced(items, space):
    out = []
    for i, item in enumerate(items):
        if i:
            out += [space, space]
        out.append(item)
    return out


def thousandths(value, upem):
    return (value * 1000 + upem // 2) // upem


def emit(name, program, entries, dictionary, codes, descendant=None, cid_map=None):
    print("font", name)
    print("program", program, entries)
    if cid_map:
        print("map", cid_map)
    print("dict", dictionary)
    if descendant:
        print("descendant", descendant)
    print("codes", codes.hex())
    print("end")


def widths_array(first, last, width_of):
    return "[" + " ".join(str(width_of(c)) for c in range(first, last + 1)) + "]"


def winansi_widths(font):
    """The Widths of codes 32..126 by the WinAnsi character's glyph in the font's Unicode cmap."""
    cmap, upem, hmtx = font.getBestCmap(), font["head"].unitsPerEm, font["hmtx"]

    def width(code):
        name = cmap.get(ord(bytes([code]).decode("cp1252", "replace")))
        return thousandths(hmtx[name][0], upem) if name else 0

    return "/FirstChar 32 /LastChar 126 /Widths " + widths_array(32, 126, width)


LATIN_CODES = "  ".join(SAMPLE).encode("latin-1")


def truetype_winansi(out):
    emit("truetype_winansi", LIBERATION, "",
         "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding " +
         winansi_widths(TTFont(LIBERATION)) +
         " /FontDescriptor << /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [-544 -303 1302 980] "
         "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 729 /StemV 80 /FontFile2 12 0 R >> >>",
         LATIN_CODES)


def dejavu_sample(retain_gids):
    """DejaVu Sans cut to the Latin sample and the space."""
    font = TTFont(DEJAVU)
    options = subset.Options()
    options.notdef_outline = True
    options.retain_gids = retain_gids
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in SAMPLE + " "])
    subsetter.subset(font)
    return font


def truetype_symbolic(out):
    """DejaVu Sans cut to the sample, with only a (3, 0) cmap at 0xF000 + code."""
    font = dejavu_sample(False)
    best = font.getBestCmap()
    table = CmapSubtable.newSubtable(4)
    table.platformID, table.platEncID, table.language = 3, 0, 0
    table.cmap = {0xF000 + ord(c): best[ord(c)] for c in SAMPLE + " "}
    font["cmap"].tables = [table]
    path = os.path.join(out, "symbolic.ttf")
    font.save(path)
    upem, hmtx = font["head"].unitsPerEm, font["hmtx"]

    def width(code):
        name = table.cmap.get(0xF000 + code)
        return thousandths(hmtx[name][0], upem) if name else 0

    emit("truetype_symbolic", path, "",
         "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSymbolic /FirstChar 32 /LastChar 126 /Widths " +
         widths_array(32, 126, width) +
         " /FontDescriptor << /Type /FontDescriptor /FontName /DejaVuSymbolic /Flags 4 /FontBBox [-1021 -463 1793 1232] "
         "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 12 0 R >> >>",
         LATIN_CODES)


def type1_differences(out):
    """Nimbus Sans as a Type 1 program; Differences put the sample's glyphs on codes 1, 2, ..."""
    data = open(NIMBUS_T1, "rb").read()
    start = data.index(b"eexec") + len(b"eexec")
    while data[start:start + 1] in (b"\r", b"\n"):
        start += 1
    zeros = data.rindex(b"cleartomark")
    end = zeros
    while data[end - 1:end] in (b"0", b"\r", b"\n"):
        end -= 1
    widths = {}
    for line in open(NIMBUS_AFM, encoding="latin-1"):
        if line.startswith("C "):
            fields = dict(f.strip().split(" ", 1) for f in line.split(";") if f.strip())
            widths[fields["N"]] = int(fields["WX"])
    names = [UV2AGL[ord(c)] for c in SAMPLE]
    codes = list(range(1, len(names) + 1))
    code_names = dict(zip(codes, names))
    code_names[32] = "space"
    emit("type1_differences", NIMBUS_T1, "/Length1 %d /Length2 %d /Length3 %d" % (start, end - start, len(data) - end),
         "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /Encoding << /Type /Encoding "
         "/BaseEncoding /StandardEncoding /Differences [1 " + " ".join("/" + n for n in names) + "] >> "
         "/FirstChar 1 /LastChar 32 /Widths " + widths_array(1, 32, lambda c: widths.get(code_names.get(c), 0)) +
         " /FontDescriptor << /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 "
         "/FontBBox [-210 -299 1032 1075] /ItalicAngle 0 /Ascent 729 /Descent -218 /CapHeight 729 /StemV 85 "
         "/FontFile 12 0 R >> >>",
         bytes(spaced(codes, 32)))


def bare_cff(out):
    """The CFF table of Nimbus Roman's OpenType font as a Type1C program, WinAnsi codes."""
    font = TTFont(NIMBUS_ROMAN_OTF)
    path = os.path.join(out, "roman.cff")
    open(path, "wb").write(font.getTableData("CFF "))
    emit("bare_cff", path, "/Subtype /Type1C",
         "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /Encoding /WinAnsiEncoding " +
         winansi_widths(font) +
         " /FontDescriptor << /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 "
         "/FontBBox [-168 -281 1031 1098] /ItalicAngle 0 /Ascent 683 /Descent -217 /CapHeight 662 /StemV 85 "
         "/FontFile3 12 0 R >> >>",
         LATIN_CODES)


def cid_truetype(out):
    """DejaVu Sans cut to the sample with its glyph indices kept; CIDs 1, 2, ... map to them."""
    font = dejavu_sample(True)
    path = os.path.join(out, "cid.ttf")
    font.save(path)
    best, upem, hmtx = font.getBestCmap(), font["head"].unitsPerEm, font["hmtx"]
    chars = " " + SAMPLE  # CID 1 is the space
    gids = [0] + [font.getGlyphID(best[ord(c)]) for c in chars]
    map_path = os.path.join(out, "cid.map")
    open(map_path, "wb").write(b"".join(g.to_bytes(2, "big") for g in gids))
    widths = " ".join(str(thousandths(hmtx[best[ord(c)]][0], upem)) for c in chars)
    cids = spaced(list(range(2, len(chars) + 1)), 1)
    emit("cid_truetype", path, "", "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuCID /Encoding /Identity-H "
         "/DescendantFonts [11 0 R] >>",
         b"".join(c.to_bytes(2, "big") for c in cids),
         descendant="<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuCID /CIDSystemInfo << /Registry (Adobe) "
         "/Ordering (Identity) /Supplement 0 >> /DW 1000 /W [1 [" + widths + "]] /CIDToGIDMap 13 0 R "
         "/FontDescriptor << /Type /FontDescriptor /FontName /DejaVuCID /Flags 4 /FontBBox [-1021 -463 1793 1232] "
         "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 12 0 R >> >>",
         cid_map=map_path)


def cid_cff(out):
    """Noto Sans CJK cut to a CJK sample: a CID-keyed CFF program; horizontal and vertical fonts."""
    font = TTFont(NOTO_CJK, fontNumber=0)
    subsetter = subset.Subsetter(subset.Options())
    subsetter.populate(unicodes=[ord(c) for c in CJK_SAMPLE + " "])
    subsetter.subset(font)
    path = os.path.join(out, "cjk.cff")
    open(path, "wb").write(font.getTableData("CFF "))
    best, upem, hmtx = font.getBestCmap(), font["head"].unitsPerEm, font["hmtx"]

    def cid(c):
        return int(best[ord(c)][3:])

    w = " ".join("%d [%d]" % (cid(c), thousandths(hmtx[best[ord(c)]][0], upem)) for c in CJK_SAMPLE + " ")
    cids = spaced([cid(c) for c in CJK_SAMPLE], cid(" "))
    for cmap in ("H", "V"):
        emit("cid_cff_" + cmap, path, "/Subtype /CIDFontType0C",
             "<< /Type /Font /Subtype /Type0 /BaseFont /NotoCJK /Encoding /Identity-" + cmap +
             " /DescendantFonts [11 0 R] >>",
             b"".join(c.to_bytes(2, "big") for c in cids),
             descendant="<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NotoCJK /CIDSystemInfo << /Registry (Adobe) "
             "/Ordering (Identity) /Supplement 0 >> /DW 1000 /W [" + w + "] "
             "/FontDescriptor << /Type /FontDescriptor /FontName /NotoCJK /Flags 4 /FontBBox [-1002 -1048 2928 1808] "
             "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 733 /StemV 80 /FontFile3 12 0 R >> >>")


def main():
    out = sys.argv[1]
    for path in (LIBERATION, DEJAVU, NIMBUS_T1, NIMBUS_AFM, NIMBUS_ROMAN_OTF, NOTO_CJK):
        if not os.path.exists(path):
            print("missing", path, file=sys.stderr)
            sys.exit(77)
    os.makedirs(out, exist_ok=True)
    for make in (truetype_winansi, truetype_symbolic, type1_differences, bare_cff, cid_truetype, cid_cff):
        make(out)


if __name__ == "__main__":
    main()
