#!/usr/bin/python3
"""Writes src/kvge/fontdata/kv_font_tables.inc: the glyph names and Unicode values of the
predefined single-byte encodings, and the glyph list trie that maps Unicode values to names.

Sources, run on Debian with python3-fonttools, python3-pikepdf and perl's Encode:
- the glyph list: fontTools.agl (the legacy list and the ZapfDingbats names, one-code
  entries only);
- WinAnsiEncoding: Python's cp1252 codec, names from the list for new fonts;
- MacRomanEncoding: fontTools.encodings.MacRoman for the names, Python's mac_roman codec for
  the values;
- MacExpertEncoding: typed from the encoding table of ISO 32000-1 (Annex D), values from the
  glyph list;
- StandardEncoding: fontTools.encodings.StandardEncoding, values from perl's
  AdobeStandardEncoding;
- the Symbol font's encoding: perl's AdobeSymbol, names from the glyph list;
- the ZapfDingbats font's encoding: perl's AdobeZdingbat, names from the ZapfDingbats list;
- PDFDocEncoding: pikepdf's pdfdoc codec, names from the list for new fonts;
- Microsoft Symbol (cmap (3, 0) order): no table of it is published. It is assumed to be the
  Symbol encoding's values with the private-use values and 0xA0 cleared and five glyphs
  given their standard characters (ASSUMPTION: taken from the documented example rows only).
The rows the system defines on top of its sources are applied last (see OVERRIDES)."""
import subprocess
import sys

import pikepdf  # noqa: F401  (registers the pdfdoc codec)
from fontTools import agl
from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding

# Encoding ids, in table order (id 0, the font's own encoding, has no table).
WINANSI, MACROMAN, MACEXPERT, STANDARD, SYMBOL, DINGBATS, PDFDOC, MSSYMBOL = range(1, 9)

# MacExpertEncoding (ISO 32000-1, Annex D), code -> glyph name.
MAC_EXPERT = {
    0x20: "space", 0x21: "exclamsmall", 0x22: "Hungarumlautsmall", 0x23: "centoldstyle",
    0x24: "dollaroldstyle", 0x25: "dollarsuperior", 0x26: "ampersandsmall",
    0x27: "Acutesmall", 0x28: "parenleftsuperior", 0x29: "parenrightsuperior",
    0x2A: "twodotenleader", 0x2B: "onedotenleader", 0x2C: "comma", 0x2D: "hyphen",
    0x2E: "period", 0x2F: "fraction", 0x30: "zerooldstyle", 0x31: "oneoldstyle",
    0x32: "twooldstyle", 0x33: "threeoldstyle", 0x34: "fouroldstyle", 0x35: "fiveoldstyle",
    0x36: "sixoldstyle", 0x37: "sevenoldstyle", 0x38: "eightoldstyle", 0x39: "nineoldstyle",
    0x3A: "colon", 0x3B: "semicolon", 0x3D: "threequartersemdash", 0x3F: "questionsmall",
    0x44: "Ethsmall", 0x47: "onequarter", 0x48: "onehalf", 0x49: "threequarters",
    0x4A: "oneeighth", 0x4B: "threeeighths", 0x4C: "fiveeighths", 0x4D: "seveneighths",
    0x4E: "onethird", 0x4F: "twothirds", 0x56: "ff", 0x57: "fi", 0x58: "fl", 0x59: "ffi",
    0x5A: "ffl", 0x5B: "parenleftinferior", 0x5D: "parenrightinferior",
    0x5E: "Circumflexsmall", 0x5F: "hypheninferior", 0x60: "Gravesmall",
    **{0x61 + i: chr(ord("A") + i) + "small" for i in range(26)},
    0x7B: "colonmonetary", 0x7C: "onefitted", 0x7D: "rupiah", 0x7E: "Tildesmall",
    0x81: "asuperior", 0x82: "centsuperior", 0x87: "Aacutesmall", 0x88: "Agravesmall",
    0x89: "Acircumflexsmall", 0x8A: "Adieresissmall", 0x8B: "Atildesmall",
    0x8C: "Aringsmall", 0x8D: "Ccedillasmall", 0x8E: "Eacutesmall", 0x8F: "Egravesmall",
    0x90: "Ecircumflexsmall", 0x91: "Edieresissmall", 0x92: "Iacutesmall",
    0x93: "Igravesmall", 0x94: "Icircumflexsmall", 0x95: "Idieresissmall",
    0x96: "Ntildesmall", 0x97: "Oacutesmall", 0x98: "Ogravesmall", 0x99: "Ocircumflexsmall",
    0x9A: "Odieresissmall", 0x9B: "Otildesmall", 0x9C: "Uacutesmall", 0x9D: "Ugravesmall",
    0x9E: "Ucircumflexsmall", 0x9F: "Udieresissmall", 0xA1: "eightsuperior",
    0xA2: "fourinferior", 0xA3: "threeinferior", 0xA4: "sixinferior", 0xA5: "eightinferior",
    0xA6: "seveninferior", 0xA7: "Scaronsmall", 0xA9: "centinferior", 0xAA: "twoinferior",
    0xAC: "Dieresissmall", 0xAE: "Caronsmall", 0xAF: "osuperior", 0xB0: "fiveinferior",
    0xB2: "commainferior", 0xB3: "periodinferior", 0xB4: "Yacutesmall",
    0xB6: "dollarinferior", 0xB9: "Thornsmall", 0xBB: "nineinferior", 0xBC: "zeroinferior",
    0xBD: "Zcaronsmall", 0xBE: "AEsmall", 0xBF: "Oslashsmall", 0xC0: "questiondownsmall",
    0xC1: "oneinferior", 0xC2: "Lslashsmall", 0xC9: "Cedillasmall", 0xCF: "OEsmall",
    0xD0: "figuredash", 0xD1: "hyphensuperior", 0xD6: "exclamdownsmall",
    0xD8: "Ydieresissmall", 0xDA: "onesuperior", 0xDB: "twosuperior", 0xDC: "threesuperior",
    0xDD: "foursuperior", 0xDE: "fivesuperior", 0xDF: "sixsuperior", 0xE0: "sevensuperior",
    0xE1: "ninesuperior", 0xE2: "zerosuperior", 0xE4: "esuperior", 0xE5: "rsuperior",
    0xE6: "tsuperior", 0xE9: "isuperior", 0xEA: "ssuperior", 0xEB: "dsuperior",
    0xF1: "lsuperior", 0xF2: "Ogoneksmall", 0xF3: "Brevesmall", 0xF4: "Macronsmall",
    0xF5: "bsuperior", 0xF6: "nsuperior", 0xF7: "msuperior", 0xF8: "commasuperior",
    0xF9: "periodsuperior", 0xFA: "Dotaccentsmall", 0xFB: "Ringsmall",
}

# Names the encoding tables give where the sources name a glyph otherwise (ISO 32000-1,
# Annex D, and the Symbol font's built-in encoding): the Mac no-break space and the Symbol
# font's Delta and Omega, which the perl mapping sends to the Greek letters.
TYPED_NAMES = {
    MACROMAN: {0xCA: "space"},
    SYMBOL: {0x44: "Delta", 0x57: "Omega"},
}

# The system's own rows, applied over the sources: (names, values) per encoding id.
BULLETS = (0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D)
MAC_OS_EXTRAS = {0xAD: "notequal", 0xB0: "infinity", 0xB2: "lessequal", 0xB3: "greaterequal",
                 0xB6: "partialdiff", 0xB7: "summation", 0xB8: "product", 0xB9: "pi",
                 0xBA: "integral", 0xBD: "Omega", 0xC3: "radical", 0xC5: "approxequal",
                 0xC6: "Delta", 0xD7: "lozenge", 0xF0: "apple"}
OVERRIDES = {
    WINANSI: ({**{c: "bullet" for c in BULLETS}, 0xA0: "space", 0xAD: "hyphen"},
              {**{c: 0x2022 for c in BULLETS}, 0xA0: 0x20, 0xAD: 0x2D}),
    MACROMAN: (MAC_OS_EXTRAS, {c: 0 for c in MAC_OS_EXTRAS}),
    SYMBOL: ({0xA0: "Euro"}, {}),
    PDFDOC: ({0x80: "bullet3", 0xA0: "Euro"}, {0xA0: 0x20AC, 0xAD: 0}),
}
# Microsoft Symbol: the standard characters that stand in for Symbol's own glyphs.
MS_SYMBOL_SUBSTITUTES = {0x60: 0x203E, 0xA4: 0x2215, 0xD2: 0xAE, 0xD3: 0xA9, 0xD4: 0x2122,
                         0xA0: 0}

FIRST_CODE = {PDFDOC: 24}


def is_private_use(value):
    return 0xE000 <= value <= 0xF8FF


def glyph_list():
    """The one-code glyph list entries, name -> value, ZapfDingbats names included."""
    names = {n: v[0] for n, v in agl.LEGACY_AGL2UV.items() if len(v) == 1}
    for index, char in enumerate(agl._AGL_ZAPF_DINGBATS):
        if char != " ":
            names.setdefault("a%d" % index, ord(char))
    return names


def perl_decode(encoding):
    """Code -> value of one of perl Encode's single-byte encodings (0 for undefined)."""
    script = ('use Encode; for $c (0..255) { $s = decode($ARGV[0], chr($c));'
              ' print ord($s) == 0xFFFD ? 0 : ord($s), "\\n"; }')
    out = subprocess.run(["perl", "-e", script, encoding], check=True,
                         capture_output=True, text=True).stdout
    return [int(v) for v in out.split()]


def codec_decode(codec):
    values = []
    for code in range(256):
        try:
            values.append(ord(bytes([code]).decode(codec)))
        except UnicodeDecodeError:
            values.append(0)
    return values


def build_encodings(names_by_value):
    def new_font_name(value):
        return agl.UV2AGL.get(value) or (names_by_value.get(value) or [None])[0]

    names = {}
    values = {}
    cp1252 = codec_decode("cp1252")
    names[WINANSI] = [new_font_name(v) if v else None for v in cp1252]
    values[WINANSI] = cp1252
    names[MACROMAN] = [None if n in (".notdef", "DEL") else n for n in MacRoman]
    values[MACROMAN] = codec_decode("mac_roman")
    names[MACEXPERT] = [MAC_EXPERT.get(c) for c in range(256)]
    values[MACEXPERT] = [agl.LEGACY_AGL2UV[n][0] if n else 0 for n in names[MACEXPERT]]
    names[STANDARD] = [None if n == ".notdef" else n for n in StandardEncoding]
    values[STANDARD] = perl_decode("AdobeStandardEncoding")
    values[SYMBOL] = perl_decode("AdobeSymbol")
    names[SYMBOL] = [new_font_name(v) if v else None for v in values[SYMBOL]]
    zapf = {v: n for n, v in glyph_list().items() if n[0] == "a" and n[1:].isdigit()}
    values[DINGBATS] = perl_decode("AdobeZdingbat")
    names[DINGBATS] = [zapf.get(v) or new_font_name(v) if v else None for v in values[DINGBATS]]
    values[PDFDOC] = codec_decode("pdfdoc")
    names[PDFDOC] = [new_font_name(v) if v else None for v in values[PDFDOC]]

    known = glyph_list()
    for eid in names:
        for code, name in TYPED_NAMES.get(eid, {}).items():
            names[eid][code] = name
        first = FIRST_CODE.get(eid, 32)
        for code in range(256):
            if code < first or not names[eid][code]:
                names[eid][code] = None
                # PDFDocEncoding's first codes are characters without a glyph name.
                if not (eid == PDFDOC and 1 <= code < first):
                    values[eid][code] = 0
        if any(n and n not in known for n in names[eid]):
            raise SystemExit("encoding %d names a glyph outside the glyph list" % eid)
        row_names, row_values = OVERRIDES.get(eid, ({}, {}))
        for code, name in row_names.items():
            names[eid][code] = name
        for code, value in row_values.items():
            values[eid][code] = value

    values[MSSYMBOL] = [0 if is_private_use(v) else v for v in values[SYMBOL]]
    for code, value in MS_SYMBOL_SUBSTITUTES.items():
        values[MSSYMBOL][code] = value
    return names, values


def build_trie(entries):
    """The glyph list as a byte trie: per node its letters (bit 7: another letter follows),
    a count byte (low 7 bits: children; bit 7: a 16-bit value follows), the value and the
    children's 16-bit offsets, all big-endian; children sorted by byte value. The root has
    the single letter 0."""
    tree = {}
    for name, value in entries.items():
        node = tree
        for ch in name:
            node = node.setdefault(ch, {})
        node[None] = value

    def compress(letters, node):
        # A chain of valueless single-child nodes becomes one node of several letters.
        while None not in node and len(node) == 1:
            (ch, child), = node.items()
            letters += ch
            node = child
        kids = sorted((ch, child) for ch, child in node.items() if ch is not None)
        return (letters, node.get(None), [compress(ch, child) for ch, child in kids])

    root = ("\0", None, [compress(ch, child) for ch, child in sorted(tree.items())])
    out = bytearray()

    def emit(node):
        letters, value, kids = node
        start = len(out)
        for i, ch in enumerate(letters):
            out.append(ord(ch) | (0x80 if i + 1 < len(letters) else 0))
        if len(kids) > 127:
            raise SystemExit("a trie node has more than 127 children")
        out.append(len(kids) | (0x80 if value is not None else 0))
        if value is not None:
            out.extend(value.to_bytes(2, "big"))
        slots = len(out)
        out.extend(bytes(2 * len(kids)))
        for i, kid in enumerate(kids):
            offset = emit(kid)
            if offset > 0xFFFF:
                raise SystemExit("a trie offset does not fit 16 bits")
            out[slots + 2 * i:slots + 2 * i + 2] = offset.to_bytes(2, "big")
        return start

    emit(root)
    return bytes(out)


def c_name(name):
    return '"%s"' % name if name else "nullptr"


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else "src/kvge/fontdata/kv_font_tables.inc"
    entries = glyph_list()
    names_by_value = {}
    for name in sorted(entries):
        names_by_value.setdefault(entries[name], []).append(name)
    names, values = build_encodings(names_by_value)
    trie = build_trie(entries)
    lines = ["// Generated by tools/gen_font_tables.py; do not edit.",
             "// Glyph names of encodings 1-7 (null: no glyph), by id - 1 and code."]
    lines.append("static const char* const kEncodingGlyphNames[7][256] = {")
    for eid in range(WINANSI, MSSYMBOL):
        lines.append("    {")
        for row in range(0, 256, 8):
            cells = ", ".join(c_name(n) for n in names[eid][row:row + 8])
            lines.append("        %s,  // 0x%02X" % (cells, row))
        lines.append("    },")
    lines.append("};")
    lines.append("// Unicode values of encodings 1-8 (0: none), by id - 1 and code.")
    lines.append("static const uint16_t kEncodingUnicodes[8][256] = {")
    for eid in range(WINANSI, MSSYMBOL + 1):
        lines.append("    {")
        for row in range(0, 256, 8):
            cells = ", ".join("0x%04X" % v for v in values[eid][row:row + 8])
            lines.append("        %s,  // 0x%02X" % (cells, row))
        lines.append("    },")
    lines.append("};")
    lines.append("// The glyph list trie (%d names)." % len(entries))
    lines.append("static const uint8_t kGlyphNameTrie[%d] = {" % len(trie))
    for row in range(0, len(trie), 20):
        lines.append("    " + " ".join("%d," % b for b in trie[row:row + 20]))
    lines.append("};")
    with open(out_path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
