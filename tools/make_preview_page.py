#!/usr/bin/env python3
"""Writes the blank letter-size page the preview draws on: one page, 612 x 792 points, no
content, CR LF line ends, with a classic cross-reference table. Usage: make_preview_page.py OUT"""
import sys

objects = {
    1: b"<< /Type /Catalog /Pages 4 0 R /AcroForm << /Fields [] >> >>",
    2: b"<< /Type /Pages /Count 0 /Kids [] >>",
    3: b"<< /Title (Preview page) >>",
    4: b"<< /Type /Pages /Kids 5 0 R /Count 1 >>",
    5: b"[6 0 R]",
    6: b"<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /CropBox [0 0 612 792] /Resources << >> >>",
}

out = bytearray(b"%PDF-1.7\r\n%\xe2\xe3\xcf\xd3\r\n")
offsets = {}
for number in sorted(objects):
    offsets[number] = len(out)
    out += b"%d 0 obj\r\n%s\r\nendobj\r\n" % (number, objects[number])
xref = len(out)
out += b"xref\r\n0 1\r\n0000000000 65535 f\r\n1 6\r\n"
for number in sorted(objects):
    out += b"%010d 00000 n\r\n" % offsets[number]
out += b"trailer\r\n<< /Root 1 0 R /Info 3 0 R /Size 7 >>\r\nstartxref\r\n%d\r\n%%%%EOF\r\n" % xref
with open(sys.argv[1], "wb") as f:
    f.write(out)
