#!/usr/bin/env python3
"""Prints random valid texts of the CJK code pages with Python's codecs as the oracle.

Usage: codepage_oracle.py SEED COUNT
Each line: CODEPAGE HEX-BYTES HEX-UTF16LE. Characters are drawn from the double-byte areas
both the system's tables and the C library's agree on (the vendor extension rows of 932 and
the symbol rows of 950 are mapped differently by different tables), plus ASCII.
"""
import random
import sys

AREAS = {
    # lead byte ranges, trail byte ranges
    932: ([(0x81, 0x84), (0x88, 0x9F), (0xE0, 0xEA)], [(0x40, 0x7E), (0x80, 0xFC)]),
    936: ([(0x81, 0xFE)], [(0x40, 0x7E), (0x80, 0xFE)]),
    949: ([(0x81, 0xFE)], [(0x41, 0x5A), (0x61, 0x7A), (0x81, 0xFE)]),
    950: ([(0xA4, 0xC5), (0xC9, 0xF9)], [(0x40, 0x7E), (0xA1, 0xFE)]),
}


def characters(cp):
    leads, trails = AREAS[cp]
    chars = []
    for lo, hi in leads:
        for lead in range(lo, hi + 1):
            for tlo, thi in trails:
                for trail in range(tlo, thi + 1):
                    try:
                        text = bytes([lead, trail]).decode("cp%d" % cp)
                    except UnicodeDecodeError:
                        continue
                    if len(text) == 1 and text.encode("cp%d" % cp) == bytes([lead, trail]):
                        chars.append(text)
    chars += [chr(c) for c in range(0x20, 0x7F) if not (cp == 932 and c in (0x5C, 0x7E))]
    return chars


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    for cp in sorted(AREAS):
        chars = characters(cp)
        for _ in range(count):
            text = "".join(rng.choice(chars) for _ in range(rng.randint(1, 24)))
            print(cp, text.encode("cp%d" % cp).hex(), text.encode("utf-16le").hex())


main()
