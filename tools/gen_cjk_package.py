#!/usr/bin/env python3
"""Writes the CJK data package KVPDFCJK.BIN from Adobe's CMap files.

The source is the cMap folder of poppler-data (Adobe's CMap resources under their BSD licence):
one folder per character collection (Adobe-GB1, Adobe-CNS1, Adobe-Japan1, Adobe-Korea1), one file
per CMap. The package holds the H and V CMap of every predefined CMap the reader knows that the
source ships, and the CID-to-Unicode tables CIDInfo_<Ordering> from Adobe-<Ordering>-UCS2.

    gen_cjk_package.py OUT [--source DIR] [--stored]

Rules: usecmap is resolved here (the reader ignores it); notdef ranges are not mappings and are
left out; codes and CIDs above 65535 are dropped, and so is code 65535, which the range format
cannot hold; Unicode values outside the Basic Multilingual Plane (and sequences of several
characters) are written as 0. CMap tables use the range format only. The output is
byte-reproducible. --stored writes the entries without compression.
"""

import argparse
import os
import re
import struct
import sys
import zlib

DEFAULT_SOURCE = "/usr/share/poppler/cMap"

# The predefined CMaps the reader knows, without their "-H"/"-V" ("H" and "V" are names of
# their own).
PREDEFINED = [
    "GB-EUC", "GBpc-EUC", "GBK-EUC", "GBKp-EUC", "GBK2K-EUC", "GBK2K", "UniGB-UCS2", "UniGB-UTF16",
    "B5pc", "HKscs-B5", "ETen-B5", "ETenms-B5", "UniCNS-UCS2", "UniCNS-UTF16",
    "83pv-RKSJ", "90ms-RKSJ", "90msp-RKSJ", "90pv-RKSJ", "Add-RKSJ", "EUC", "H", "V", "Ext-RKSJ",
    "UniJIS-UCS2", "UniJIS-UCS2-HW", "UniJIS-UTF16",
    "KSC-EUC", "KSCms-UHC", "KSCms-UHC-HW", "KSCpc-EUC", "UniKS-UCS2", "UniKS-UTF16",
]
ORDERINGS = ["GB1", "CNS1", "Japan1", "Korea1"]

RECORD_SIZE = 80
NAME_SIZE = 64
ENTRY_HEADER = 28
MAX_CODE = 0xFFFF

TOKEN = re.compile(rb"<[0-9A-Fa-f]*>|\[|\]|[^\s<>\[\]]+")


def entry_names():
    for short in PREDEFINED:
        if short in ("H", "V"):
            yield short
        else:
            yield short + "-H"
            yield short + "-V"


def tokens(text):
    text = re.sub(rb"%[^\r\n]*", b"", text)
    return TOKEN.findall(text)


def hex_value(token):
    return int(token[1:-1] or b"0", 16)


def find_file(source, name):
    for folder in sorted(os.listdir(source)):
        path = os.path.join(source, folder, name)
        if os.path.isfile(path):
            return path
    return None


def read_cmap(source, name, seen=()):
    """The code-to-CID mapping of a CMap, its usecmap base resolved first."""
    path = find_file(source, name)
    if path is None or name in seen:
        return None
    with open(path, "rb") as f:
        words = tokens(f.read())
    mapping = {}
    section = None
    numbers = []
    for i, word in enumerate(words):
        if word == b"usecmap" and i > 0 and words[i - 1].startswith(b"/"):
            base = read_cmap(source, words[i - 1][1:].decode("latin-1"), seen + (name,))
            if base:
                mapping.update(base)
        elif word in (b"begincidchar", b"begincidrange"):
            section, numbers = word, []
        elif word in (b"endcidchar", b"endcidrange"):
            section = None
        elif section is not None:
            numbers.append(hex_value(word) if word.startswith(b"<") else int(word))
            if section == b"begincidchar" and len(numbers) == 2:
                code, cid = numbers
                if code <= MAX_CODE and cid <= MAX_CODE:
                    mapping[code] = cid
                numbers = []
            elif section == b"begincidrange" and len(numbers) == 3:
                low, high, cid = numbers
                for code in range(low, min(high, MAX_CODE) + 1):
                    if cid + code - low <= MAX_CODE:
                        mapping[code] = cid + code - low
                numbers = []
    return mapping


def read_cid_to_unicode(path):
    """CID -> Unicode value (0 where it is not one BMP character) from a UCS2 CMap."""
    with open(path, "rb") as f:
        words = tokens(f.read())
    table = {}
    section = None
    args = []

    def unicode_of(token, step=0):
        if len(token) != 6:  # "<XXXX>": one 16-bit unit
            return 0
        value = hex_value(token) + step
        return value if value <= 0xFFFF and not 0xD800 <= value <= 0xDFFF else 0

    i = 0
    while i < len(words):
        word = words[i]
        if word in (b"beginbfchar", b"beginbfrange"):
            section, args = word, []
        elif word in (b"endbfchar", b"endbfrange"):
            section = None
        elif section == b"beginbfchar":
            args.append(word)
            if len(args) == 2:
                table[hex_value(args[0])] = unicode_of(args[1])
                args = []
        elif section == b"beginbfrange":
            if word == b"[":
                low, high = hex_value(args[0]), hex_value(args[1])
                j = i + 1
                items = []
                while j < len(words) and words[j] != b"]":
                    items.append(words[j])
                    j += 1
                for k, token in enumerate(items[: high - low + 1]):
                    table[low + k] = unicode_of(token)
                i, args = j, []
            else:
                args.append(word)
                if len(args) == 3:
                    low, high = hex_value(args[0]), hex_value(args[1])
                    for cid in range(low, high + 1):
                        table[cid] = unicode_of(args[2], cid - low)
                    args = []
        i += 1
    return {cid: u for cid, u in table.items() if cid <= MAX_CODE}


def entry_header(fmt, first, last, count, item_size):
    return b"KVMP" + struct.pack("<BBH", 0, fmt, 0) + struct.pack("<IIIII", first, last, count, ENTRY_HEADER,
                                                                    item_size)


def cmap_entry(mapping):
    """Format 2: runs of consecutive codes with consecutive CIDs."""
    runs = []
    for code in sorted(c for c in mapping if c < MAX_CODE):
        cid = mapping[code]
        if runs:
            start, count, first_cid = runs[-1]
            if code == start + count and cid == first_cid + count and count < MAX_CODE:
                runs[-1] = (start, count + 1, first_cid)
                continue
        runs.append((code, 1, cid))
    body = b"".join(struct.pack("<HHH", *run) for run in runs)
    return entry_header(2, 0, 0, len(runs), 0) + body


def cid_to_unicode_entry(table):
    last = max(table) if table else 0
    body = b"".join(struct.pack("<H", table.get(cid, 0)) for cid in range(last + 1))
    return entry_header(0, 0, last, last + 1, 2) + body


def write_package(path, entries, compress=True):
    """entries: (name, data) pairs, written in that order."""
    directory = bytearray()
    data = bytearray()
    data_start = 20 + RECORD_SIZE * len(entries)
    for name, raw in entries:
        stored = zlib.compress(raw, 9) if compress else raw
        record = name.encode("ascii")[: NAME_SIZE - 1].ljust(NAME_SIZE, b"\0")
        record += struct.pack("<IIB", data_start + len(data), len(stored), 1 if compress else 0)
        directory += record.ljust(RECORD_SIZE, b"\0")
        data += stored
    header = b"KVFC" + struct.pack("<IIII", 1, len(entries), RECORD_SIZE, 20)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(header + bytes(directory) + bytes(data))
    os.replace(path + ".tmp", path)


def package_entries(source):
    entries = []
    for name in entry_names():
        mapping = read_cmap(source, name)
        if mapping is not None:
            entries.append((name, cmap_entry(mapping)))
    for ordering in ORDERINGS:
        path = find_file(source, "Adobe-%s-UCS2" % ordering)
        if path:
            entries.append(("CIDInfo_" + ordering, cid_to_unicode_entry(read_cid_to_unicode(path))))
    return entries


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--stored", action="store_true")
    args = parser.parse_args()
    if not os.path.isdir(args.source):
        sys.exit("gen_cjk_package: no CMap folder at %s (install poppler-data)" % args.source)
    write_package(args.out, package_entries(args.source), compress=not args.stored)


if __name__ == "__main__":
    main()
