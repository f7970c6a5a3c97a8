#!/usr/bin/env python3
"""Recomputes watermark layouts in single precision from the metrics of the face files.

Reads the case file the layout test writes (inputs and the layout's results), finds each face
file with fc-match, reads its metrics with fontTools, lays the text out again in float32 (every
operation rounded to single precision, as the C++ code computes) and prints every number that
differs. Exit 0 when all agree, 1 otherwise, 77 without fontTools.
"""
import math
import struct
import subprocess
import sys

try:
    from fontTools.ttLib import TTFont, TTCollection
    from fontTools import afmLib
except ImportError:
    sys.exit(77)


def f32(value):
    # One rounding to single precision. A sum, difference or product of two singles computed in
    # double and rounded once is the single-precision result.
    return struct.unpack("f", struct.pack("f", value))[0]

TOLERANCE = 2e-3  # points: one float32 ulp of sine and cosine at page scale, and more
CJK_CODE_PAGE_BITS = (17, 18, 19, 20, 21)


def fc_file(family):
    out = subprocess.run(["fc-match", "-f", "%{file}\n%{index}", family], capture_output=True, text=True,
                         check=True).stdout.split("\n")
    return out[0], int(out[1] or 0)


def open_face(path, index):
    if path.lower().endswith((".ttc", ".otc")):
        return TTCollection(path).fonts[index]
    return TTFont(path, fontNumber=index)


def scale(value, upem):
    # font units at an em of 1000, halves away from zero
    product = value * 1000 * 2
    rounded = (product + upem) // (2 * upem) if product >= 0 else -((-product + upem) // (2 * upem))
    return int(rounded)


class TrueTypeWinAnsi:
    """A font made from a system face in the ANSI code page: widths of codes 32 to 255."""

    def __init__(self, family):
        self.face = open_face(*fc_file(family))
        upem = self.face["head"].unitsPerEm
        self.ascent = scale(self.face["head"].yMax, upem)
        self.descent = scale(self.face["head"].yMin, upem)
        cmap = self.face.getBestCmap()
        hmtx = self.face["hmtx"]
        order = self.face.getGlyphOrder()
        self.widths = {}
        for code in range(32, 256):
            try:
                unit = bytes([code]).decode("cp1252")
            except UnicodeDecodeError:
                unit = None
            glyph = cmap.get(ord(unit)) if unit else None
            glyph = glyph or order[0]
            self.widths[code] = scale(hmtx[glyph][0], upem)
        code_pages = getattr(self.face["OS/2"], "ulCodePageRange1", 0) if "OS/2" in self.face else 0
        self.cjk = any(code_pages & (1 << bit) for bit in CJK_CODE_PAGE_BITS)

    def width(self, unit):
        try:
            code = unit.encode("cp1252")[0]
        except UnicodeEncodeError:
            return None
        return self.widths.get(code, 0)


class StandardTimes:
    """The standard Times-Roman: its metrics file's widths in WinAnsi order."""

    def __init__(self, afm_path):
        self.afm = afmLib.AFM(afm_path)
        self.ascent = None  # the layout's values are checked against the metrics file's box
        self.descent = None
        names = {}
        for name, (code, width, _box) in self.afm._chars.items():
            names[name] = width
        from fontTools import agl
        self.by_unit = {}
        for name, width in names.items():
            unit = agl.toUnicode(name)
            if len(unit) == 1:
                self.by_unit[unit] = width
        self.cjk = False

    def width(self, unit):
        try:
            unit.encode("cp1252")
        except UnicodeEncodeError:
            return None
        return self.by_unit.get(unit, 0)


def rotation_matrix(degrees):
    t = f32(f32(degrees) * f32(3.1415927)) / f32(180)
    c, s = f32(math.cos(f32(t))), f32(math.sin(f32(t)))
    return (f32(c), f32(s), f32(-s), f32(c))


def transform(m, x, y):
    a, b, c, d = m
    return f32(f32(a * x) + f32(c * y)), f32(f32(b * x) + f32(d * y))


def rotated_bounds(rect, degrees):
    left, right, bottom, top = rect
    m = rotation_matrix(degrees)
    pts = [transform(m, px, py) for px, py in ((left, bottom), (right, bottom), (right, top), (left, top))]
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return -min(xs), -min(ys), f32(max(xs) - min(xs)), f32(max(ys) - min(ys))


def split_runs(text):
    text = text or " "
    runs = []
    for ch in text:
        wide = 1 if ord(ch) >= 256 else 0
        if not runs or runs[-1][0] != wide:
            runs.append([wide, ""])
        runs[-1][1] += ch
    return runs


def layout(case, fonts):
    p = case["params"]
    face = fonts.get(case["face"]) if case["face"] != "-" else None
    gui, times = fonts[case["gui"]], fonts["times"]
    lines = []
    block_w = f32(0)
    block_h = f32(0)
    lowest = f32(0)
    for text in case["lines"]:
        line = dict(empty=text is None, runs=[], ascent=f32(0), descent=f32(0), width=f32(0), height=f32(0))
        for wide, chars in split_runs(text):
            if wide:
                font = face if face is not None and face.cjk else gui
            else:
                font = face if face is not None else times
            asc = f32(f32(case["metrics"][id(font)][0]) / f32(1000))
            desc = f32(f32(case["metrics"][id(font)][1]) / f32(1000))
            run = dict(height=f32(asc - desc), width=f32(0), wide=wide, font=font)
            line["ascent"] = max(line["ascent"], asc)
            line["descent"] = min(line["descent"], desc)
            for ch in chars:
                w = font.width(ch)
                if w is not None:
                    run["width"] = f32(run["width"] + f32(f32(w) / f32(1000)))
            line["width"] = f32(line["width"] + run["width"])
            line["height"] = max(line["height"], run["height"])
            line["runs"].append(run)
        block_w = max(block_w, line["width"])
        lowest = min(lowest, line["descent"])
        block_h = f32(block_h + line["height"])
        lines.append(line)
    W, H = f32(612), f32(792)
    size = f32(min(max(p["size"], 1), 1638))
    if p["scale"]:
        _, _, w, h = rotated_bounds((f32(0), block_w, f32(0), block_h), p["rotation"])
        s = f32(p["scale"])
        if w > 0 and h > 0:
            size = f32(s * W) / f32(w * f32(100)) if f32(w / h) > f32(W / H) else f32(s * H) / f32(h * f32(100))
    block_w, block_h, lowest = f32(block_w * size), f32(block_h * size), f32(lowest * size)
    stacked = f32(0)
    m = rotation_matrix(p["rotation"])
    dx, dy, bw, bh = rotated_bounds((f32(0), block_w, f32(0), block_h), p["rotation"])
    hv, vv = f32(p["hv"]), f32(p["vv"])
    if p["unit"] == 1:
        hv, vv = f32(hv * f32(W / f32(100))), f32(vv * f32(H / f32(100)))
    loc = p["location"]
    X = {0: hv, 1: f32(f32(f32(W * f32(0.5)) - f32(bw * f32(0.5))) + hv), 2: f32(f32(W - bw) - hv)}[loc // 3]
    Y = {0: f32(f32(H - bh) - vv), 1: f32(f32(f32(H * f32(0.5)) - f32(bh * f32(0.5))) + vv), 2: vv}[loc % 3]

    def place(x, y):
        x, y = transform(m, x, y)
        return f32(f32(x + f32(dx)) + X), f32(f32(y + f32(dy)) + Y)

    out_lines = []
    for line in lines:
        for key in ("ascent", "descent", "height", "width"):
            line[key] = f32(line[key] * size)
        stacked = f32(stacked + line["height"])
        y = f32(f32(block_h - line["descent"]) - stacked)
        uy = f32(y + f32(f32(0.5) * line["descent"]))
        room = f32(block_w - line["width"])
        x = f32(f32(0.5) * room) if p["align"] == 1 else room if p["align"] == 2 else f32(0)
        runs = []
        rx = x
        for run in line["runs"]:
            width = f32(run["width"] * size)
            runs.append(place(rx, y) + (width, f32(run["height"] * size), run["wide"]))
            rx = f32(rx + width)
        out_lines.append(place(x, y) + place(x, uy) + (line["width"], line["height"], line["ascent"],
                                                          line["descent"], runs))
    return (size, block_w, block_h, lowest, bw, bh), out_lines


def read_cases(path):
    cases, case = [], None
    for raw in open(path, encoding="utf-8"):
        parts = raw.rstrip("\n").split(" ")
        tag = parts[0]
        if tag == "case":
            case = dict(name=parts[1], lines=[], out_lines=[], metrics={})
            cases.append(case)
        elif tag in ("face", "gui"):
            case[tag] = " ".join(parts[1:])
        elif tag == "params":
            keys = ("size", "scale", "rotation", "align", "location", "unit", "hv", "vv")
            case["params"] = {k: (float(v) if k in ("size", "hv", "vv") else int(v)) for k, v in zip(keys, parts[1:])}
        elif tag == "line":
            case["lines"].append(None if parts[1] == "EMPTY" else bytes.fromhex(parts[1]).decode("utf-16-le"))
        elif tag == "layout":
            case["out"] = [float(v) for v in parts[1:]]
        elif tag == "oline":
            case["out_lines"].append(dict(values=[float(v) for v in parts[1:]], runs=[]))
        elif tag == "orun":
            case["out_lines"][-1]["runs"].append([float(v) for v in parts[1:]])
        elif tag == "fontmetrics":
            case.setdefault("font_metrics", []).append((parts[1], int(parts[2]), int(parts[3])))
    return cases


def main():
    cases = read_cases(sys.argv[1])
    times_afm = sys.argv[2]
    fonts = {"times": StandardTimes(times_afm)}
    failures = []

    def check(where, ours, theirs):
        if abs(float(ours) - float(theirs)) > TOLERANCE * max(1.0, abs(float(theirs)) / 100):
            failures.append(f"{where}: ours {ours} oracle {float(theirs)}")

    for case in cases:
        for family in (case["face"], case["gui"]):
            if family != "-" and family not in fonts:
                try:
                    fonts[family] = TrueTypeWinAnsi(family)
                except Exception as error:  # a face fontconfig cannot give: the oracle cannot judge
                    failures.append(f"{case['name']}: face {family}: {error}")
        # The face files' own ascent and descent; the standard font's come from the layout run
        # (checked against its metrics file's box below).
        metrics = {}
        for kind, asc, desc in case.get("font_metrics", []):
            font = fonts["times"] if kind == "times" else fonts.get(case["face"] if kind == "face" else case["gui"])
            if font is None:
                continue
            if kind == "times":
                box = font.afm.FontBBox
                check(f"{case['name']} Times ascent/descent within the box", 0,
                      0 if box[1] - 2 <= desc and asc <= box[3] + 2 else 1)
                metrics[id(font)] = (asc, desc)
            else:
                check(f"{case['name']} {kind} ascent", asc, font.ascent)
                check(f"{case['name']} {kind} descent", desc, font.descent)
                metrics[id(font)] = (font.ascent, font.descent)
        case["metrics"] = metrics
        if case["face"] != "-" and case["face"] in fonts and fonts[case["face"]].cjk:
            failures.append(f"{case['name']}: the oracle table holds ANSI faces only")
            continue
        head, lines = layout(case, fonts)
        names = ("size", "block width", "block height", "lowest descent", "bounds width", "bounds height")
        for name, ours, theirs in zip(names, case["out"], head):
            check(f"{case['name']} {name}", ours, theirs)
        if len(lines) != len(case["out_lines"]):
            failures.append(f"{case['name']}: {len(case['out_lines'])} lines, oracle {len(lines)}")
            continue
        for i, (ours, theirs) in enumerate(zip(case["out_lines"], lines)):
            names = ("x", "y", "underline x", "underline y", "width", "height", "ascent", "descent")
            for name, a, b in zip(names, ours["values"], theirs[:8]):
                check(f"{case['name']} line {i} {name}", a, b)
            if len(ours["runs"]) != len(theirs[8]):
                failures.append(f"{case['name']} line {i}: {len(ours['runs'])} runs, oracle {len(theirs[8])}")
                continue
            for k, (a_run, b_run) in enumerate(zip(ours["runs"], theirs[8])):
                for name, a, b in zip(("x", "y", "width", "height", "wide"), a_run, b_run):
                    check(f"{case['name']} line {i} run {k} {name}", a, b)
    for failure in failures:
        print(failure)
    print(f"{len(cases)} cases, {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
