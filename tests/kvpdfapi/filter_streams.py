"""Writes encoded stream data for the filter tests, one case a line: name, dictionary entries and
the hex of the encoded bytes, separated by tabs. The decoded bytes are what qpdf reports.

Usage: filter_streams.py
"""
import base64
import random
import zlib

rng = random.Random(20261219)


def text(n):
    words = [b"watermark", b"profile", b"page", b"\x00\xff", b"  ", b"zzzz", b"~>"]
    out = b""
    while len(out) < n:
        out += rng.choice(words) + bytes([rng.randrange(256)])
    return out[:n]


def png_predict(data, colors, bpc, columns):
    bpp = max(1, colors * bpc // 8)
    row = (colors * bpc * columns + 7) // 8
    out = b""
    prev = bytes(row)
    for start in range(0, len(data), row):
        cur = data[start:start + row]
        kind = rng.randrange(5)
        enc = bytearray()
        for i, x in enumerate(cur):
            a = cur[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            enc.append((x - p) & 0xFF)
        out += bytes([kind]) + bytes(enc)
        prev = cur
    return out


def tiff_predict(data, colors, columns):
    row = colors * columns
    out = bytearray()
    for start in range(0, len(data), row):
        cur = data[start:start + row]
        for i, x in enumerate(cur):
            out.append((x - (cur[i - colors] if i >= colors else 0)) & 0xFF)
    return bytes(out)


def run_length(data):
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run > 1:
            out += bytes([257 - run, data[i]])
            i += run
        else:
            j = i
            while j < len(data) and j - i < 128 and (j + 1 >= len(data) or data[j + 1] != data[j]):
                j += 1
            j = max(j, i + 1)
            out += bytes([j - i - 1]) + data[i:j]
            i = j
    return bytes(out) + b"\x80"


def a85(data):
    return base64.a85encode(data, adobe=True)[2:]  # PDF data has no leading "<~"


def main():
    plain = text(3000)
    image = bytes(rng.randrange(256) for _ in range(3 * 8 * 7 * 6))
    cases = [
        ("flate", "/Filter /FlateDecode", zlib.compress(plain)),
        ("flate-abbrev", "/Filter /Fl", zlib.compress(plain, 9)),
        ("png-predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 7 >>",
         zlib.compress(png_predict(image, 3, 8, 7))),
        ("tiff-predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 8 >>",
         zlib.compress(tiff_predict(image, 3, 8))),
        ("hex", "/Filter /ASCIIHexDecode", plain.hex().encode() + b">"),
        ("hex-spaced", "/Filter /AHx", b" ".join(plain[:200].hex().encode()[i:i + 7] for i in range(0, 400, 7)) + b">"),
        ("ascii85", "/Filter /ASCII85Decode", a85(plain)),
        ("ascii85-zeros", "/Filter /A85", a85(bytes(40) + plain[:101])),
        ("runlength", "/Filter /RunLengthDecode", run_length(plain + bytes(300) + b"x" * 129)),
        ("chain-hex-flate", "/Filter [/AHx /Fl]", zlib.compress(plain).hex().encode() + b">"),
        ("chain-a85-rl", "/Filter [/A85 /RL]", a85(run_length(plain))),
        ("chain-params", "/Filter [/A85 /FlateDecode] /DecodeParms [null << /Predictor 12 /Colors 3 /Columns 7 >>]",
         a85(zlib.compress(png_predict(image, 3, 8, 7)))),
    ]
    for name, entries, data in cases:
        print("%s\t%s\t%s" % (name, entries, data.hex()))


if __name__ == "__main__":
    main()
