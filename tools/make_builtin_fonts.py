#!/usr/bin/python3
"""Makes the four built-in font programs from Debian's fonts-urw-base35 (URW's fonts, AGPL with
a font exception) into OUTDIR:

- KelvoreSymbol.cff, KelvoreDingbats.cff: the bare CFF tables of Standard Symbols PS and D050000L;
- KelvoreSans.ttf, KelvoreSerif.ttf: variable fonts with a weight axis 'wght' and a width axis
  'wdth', made from Nimbus Sans and Nimbus Roman. Their masters are derived from the regular face
  by transforms that keep every point, so they are compatible by construction: weight moves the
  points along the outline's normals (and widens the advance by the same amount), width scales
  horizontally. The default instance is the regular face. The outlines are TrueType (each cubic
  curve split into the same quadratic pieces in every master), since the font engine varies
  CFF2 outlines only in scaled loads, and glyph advances are measured unscaled.

Without the package or fontTools the fonts are left out (the faces are then null); the build
goes on. The output depends on the input fonts only."""
import math
import os
import sys

URW = "/usr/share/fonts/opentype/urw-base35"
FILES = ("KelvoreSymbol.cff", "KelvoreDingbats.cff", "KelvoreSans.ttf", "KelvoreSerif.ttf")

# Per variable font: source, family, the weight axis (min, default, max) and the offsets of the
# weight masters (design weight -> x and y offset in font units), the width axis (min, default,
# max). The scale along the width axis is linear over the whole axis, 1 at the default, so a
# linear fit of the width coordinate to a target advance is exact.
VARIABLE_FONTS = (
    ("KelvoreSans.ttf", "NimbusSans-Regular.otf", "Kelvore Sans",
     (50, 400, 1450), {50: (-20, -16), 700: (28, 22), 1450: (70, 56)}, (50, 750, 1450)),
    ("KelvoreSerif.ttf", "NimbusRoman-Regular.otf", "Kelvore Serif",
     (110, 320, 790), {110: (-14, -5), 560: (25, 9), 790: (48, 17)}, (100, 500, 900)),
)

# Longest shift along a sharp corner's bisector, in offsets.
MITER_LIMIT = 2.0


def contours_of(recording):
    """The pen commands of a glyph split into contours of (command, points)."""
    contours, current = [], []
    for command, points in recording:
        current.append((command, list(points)))
        if command in ("closePath", "endPath"):
            contours.append(current)
            current = []
    if current:
        contours.append(current)
    return contours


def signed_area(contours):
    area = 0.0
    for contour in contours:
        points = [p for _, pts in contour for p in pts]
        for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
            area += x0 * y1 - x1 * y0
    return area


def embolden(contours, dx, dy):
    """Moves every point (on- and off-curve) along the bisector of its neighbours' directions,
    so that each edge of the control polygon moves outwards by (dx, dy)."""
    outward = 1.0 if signed_area(contours) >= 0 else -1.0  # counter-clockwise outer contours
    result = []
    for contour in contours:
        points = [p for _, pts in contour for p in pts]
        n = len(points)
        moved = []
        for i, (x, y) in enumerate(points):
            prev = next((points[(i - k) % n] for k in range(1, n) if points[(i - k) % n] != (x, y)), None)
            succ = next((points[(i + k) % n] for k in range(1, n) if points[(i + k) % n] != (x, y)), None)
            if prev is None or succ is None:
                moved.append((x, y))
                continue
            ax, ay = x - prev[0], y - prev[1]
            bx, by = succ[0] - x, succ[1] - y
            la, lb = math.hypot(ax, ay), math.hypot(bx, by)
            # Right-hand normals of the incoming and outgoing directions.
            n1 = (ay / la, -ax / la)
            n2 = (by / lb, -bx / lb)
            cos = n1[0] * n2[0] + n1[1] * n2[1]
            scale = 1.0 / max(1.0 + cos, 2.0 / (MITER_LIMIT * MITER_LIMIT))
            mx, my = (n1[0] + n2[0]) * scale, (n1[1] + n2[1]) * scale
            moved.append((x + outward * mx * dx, y + outward * my * dy))
        result.append(moved)
    return result


def master_points(contours, dx, dy, scale):
    """The points of a glyph's contours in one master: emboldened by (dx, dy) and shifted by dx,
    then scaled horizontally."""
    moved = embolden(contours, dx, dy) if dx or dy else [
        [p for _, pts in contour for p in pts] for contour in contours]
    return [[(scale * (x + dx), y) for x, y in points] for points in moved]


def quadratic_glyphs(contours, masters):
    """The glyph in every master as TrueType outlines with the same points: each cubic curve is
    split into the same quadratic pieces in all masters."""
    from fontTools.cu2qu import curves_to_quadratic
    from fontTools.ttLib.tables import ttProgram
    from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphCoordinates

    per_master = [master_points(contours, *m) for m in masters]
    coordinates = [[] for _ in masters]
    flags = []
    end_points = []
    for index, contour in enumerate(contours):
        points = [iter(pm[index]) for pm in per_master]
        current = None
        segments = [(c, len(pts)) for c, pts in contour if c in ("moveTo", "lineTo", "curveTo")]
        # The implicit closing line makes a last line back to the start redundant.
        drop_last = (len(segments) > 1 and segments[-1][0] == "lineTo"
                     and contour[-2][1][0] == contour[0][1][0])
        start = len(flags)
        for number, (command, count) in enumerate(segments):
            new = [[next(it) for _ in range(count)] for it in points]
            if command == "curveTo":
                splines = curves_to_quadratic([[c] + n for c, n in zip(current, new)],
                                              [1.0] * len(masters))
                for m, spline in enumerate(splines):
                    coordinates[m].extend(spline[1:])
                flags.extend([0] * (len(splines[0]) - 2) + [1])
            elif not (drop_last and number == len(segments) - 1):
                for m in range(len(masters)):
                    coordinates[m].append(new[m][0])
                flags.append(1)
            current = [n[-1] for n in new]
        if len(flags) > start:
            end_points.append(len(flags) - 1)
    glyphs = []
    for m in range(len(masters)):
        glyph = Glyph()
        glyph.numberOfContours = len(end_points)
        rounded = [(round(x), round(y)) for x, y in coordinates[m]]
        glyph.coordinates = GlyphCoordinates(rounded)
        if rounded:
            xs, ys = [x for x, _ in rounded], [y for _, y in rounded]
            glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax = min(xs), min(ys), max(xs), max(ys)
        glyph.flags = bytearray(flags)
        glyph.endPtsOfContours = end_points
        glyph.program = ttProgram.Program()
        glyph.program.fromBytecode(b"")
        if not end_points:
            glyph = Glyph()
            glyph.numberOfContours = 0
        glyphs.append(glyph)
    return glyphs


def make_masters(source, family, masters):
    """Copies of the source face with TrueType outlines, one per master (dx, dy, scale), every
    outline and advance transformed."""
    from fontTools.pens.recordingPen import DecomposingRecordingPen
    from fontTools.ttLib import TTFont, newTable
    from fontTools.ttLib.tables._g_l_y_f import table__g_l_y_f

    source_font = TTFont(os.path.join(URW, source))
    glyph_set = source_font.getGlyphSet()
    order = source_font.getGlyphOrder()
    outlines = {}
    for name in order:
        pen = DecomposingRecordingPen(glyph_set)
        glyph_set[name].draw(pen)
        outlines[name] = quadratic_glyphs(contours_of(pen.value), masters)
    postscript = family.replace(" ", "") + "-Regular"
    fonts = []
    for m, (dx, dy, scale) in enumerate(masters):
        font = TTFont(os.path.join(URW, source), recalcTimestamp=False)
        font.setGlyphOrder(order)
        for tag in ("hmtx", "cmap", "post", "OS/2", "hhea", "head", "name"):
            font[tag]  # decompiled while the glyph order is the source's
        for tag in ("GPOS", "GSUB", "PCLT", "CFF "):
            if tag in font:
                del font[tag]
        font.sfntVersion = "\0\1\0\0"
        glyf = font["glyf"] = table__g_l_y_f()
        glyf.glyphOrder = order
        glyf.glyphs = {name: outlines[name][m] for name in order}
        font["loca"] = newTable("loca")
        for name in order:
            glyph = glyf.glyphs[name]
            advance, _ = font["hmtx"][name]
            font["hmtx"][name] = (max(0, round(scale * advance + 2 * dx)),
                                  glyph.xMin if glyph.numberOfContours else 0)
        maxp = font["maxp"] = newTable("maxp")
        maxp.tableVersion = 0x00010000
        for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
                      "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
                      "maxComponentElements"):
            setattr(maxp, field, 1 if field == "maxZones" else 0)
        font["head"].glyphDataFormat = 0
        post = font["post"]
        post.formatType = 2.0
        post.extraNames = []
        post.mapping = {}
        post.glyphOrder = order
        name_table = font["name"]
        name_table.names = []
        for name_id, text in ((1, family), (2, "Regular"), (3, postscript), (4, family),
                              (6, postscript)):
            name_table.setName(text, name_id, 3, 1, 0x409)
            name_table.setName(text, name_id, 1, 0, 0)
        fonts.append(font)
    return fonts


def make_variable(out_path, source, family, weight_axis, weight_offsets, width_axis):
    from fontTools.designspaceLib import AxisDescriptor, DesignSpaceDocument, SourceDescriptor
    from fontTools import varLib

    doc = DesignSpaceDocument()
    for tag, name, (low, default, high) in (("wght", "Weight", weight_axis),
                                            ("wdth", "Width", width_axis)):
        axis = AxisDescriptor()
        axis.tag, axis.name = tag, name
        axis.minimum, axis.default, axis.maximum = low, default, high
        doc.addAxis(axis)
    wmin, wdef, wmax = width_axis

    def width_scale(w):
        return 1.0 + (w - wdef) / (wmax - wmin)

    # (location, dx, dy, scale) per master; the first is the default.
    masters = [((weight_axis[1], wdef), 0, 0, 1.0)]
    masters += [((w, wdef), dx, dy, 1.0) for w, (dx, dy) in sorted(weight_offsets.items())]
    masters += [((weight_axis[1], w), 0, 0, width_scale(w)) for w in (wmin, wmax)]
    fonts = make_masters(source, family, [m[1:] for m in masters])
    for index, (((weight, width), _, _, _), font) in enumerate(zip(masters, fonts)):
        master = SourceDescriptor()
        master.font = font
        master.name = "master%d" % index
        master.location = {"Weight": weight, "Width": width}
        doc.addSource(master)
    font, _, _ = varLib.build(doc, optimize=False)
    font.recalcTimestamp = False
    font.save(out_path)


def bare_cff(source, out_path):
    from fontTools.ttLib import TTFont

    data = TTFont(os.path.join(URW, source)).reader["CFF "]
    with open(out_path, "wb") as f:
        f.write(data)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name in FILES:
        path = os.path.join(out_dir, name)
        if os.path.exists(path):
            os.remove(path)
    try:
        import fontTools  # noqa: F401
    except ImportError:
        print("make_builtin_fonts: python3-fonttools is missing; no built-in fonts")
        return
    if not os.path.isdir(URW):
        print("make_builtin_fonts: fonts-urw-base35 is missing; no built-in fonts")
        return
    bare_cff("StandardSymbolsPS.otf", os.path.join(out_dir, "KelvoreSymbol.cff"))
    bare_cff("D050000L.otf", os.path.join(out_dir, "KelvoreDingbats.cff"))
    for out_name, source, family, weight_axis, weight_offsets, width_axis in VARIABLE_FONTS:
        make_variable(os.path.join(out_dir, out_name), source, family, weight_axis,
                      weight_offsets, width_axis)


if __name__ == "__main__":
    main()
