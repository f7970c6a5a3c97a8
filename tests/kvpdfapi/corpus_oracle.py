#!/usr/bin/python3
"""Objects of the shared PDF corpus read by pdfdump, compared with qpdf's JSON of the same files.

Usage: corpus_oracle.py PDFDUMP SOURCE_DIR [CORPUS_DIR]. The corpus is ../shared/corpus/pdf/qpdf
beside the checkout unless given. Every file is read; objects of
generation 0 that both sides have, other than streams, are compared. Exits 77 when the corpus
or qpdf is missing, 1 on a difference not listed in KNOWN.

pdfdump opens the files with the file parser; where qpdf recovers an object its cross-reference
entry does not lead to, or the page count repairs a Count, the two readings differ.
"""
import glob
import json
import os
import shutil
import subprocess
import sys

from pdf_json_values import same

# (file, object number): why the two readings differ.
KNOWN = {
    ("append-page-content.pdf", "107"): "incremental update (the scan takes the newest header)",
    ("append-page-content-damaged.pdf", "107"): "incremental update",
    ("append-xref-loop.pdf", "107"): "incremental update",
    ("delete-and-reuse.pdf", "107"): "incremental update",
    ("lin-delete-and-reuse.pdf", "60"): "incremental update",
    ("gen1.pdf", "8"): "two objects with the number 8 in the file",
    ("gen1-no-dangling.pdf", "8"): "two objects with the number 8 in the file",
    ("issue-117.pdf", "7"): "an unknown keyword is null here, a string in qpdf",
    ("lin-special.pdf", "2"): "qpdf drops keys whose value is null",
    ("various-updates-updated.pdf", "2"): "qpdf writes name keys as UTF-8 text",
    ("name-pound-images.pdf", "3"): "qpdf writes name keys with their escapes",
    ("bad-xref-entry.pdf", "5"): "qpdf recovers an object its entry does not lead to",
    ("bad34.pdf", "3"): "qpdf recovers an object its entry does not lead to",
    ("dangling-bad-xref.pdf", "7"): "qpdf recovers an object its entry does not lead to",
    ("many-nulls.pdf", "3"): "the page count writes the Count of a node it repairs",
}


def known_kind(theirs):
    """Why qpdf's reading differs for reasons of its own, or None."""
    if theirs is None:
        return "free in the cross-reference qpdf reads"
    if "QPDFFake" in json.dumps(theirs):
        return "qpdf repaired the dictionary"
    return None


def value(v):
    """qpdf's JSON value (version 2) in pdfdump's form; text strings match any string."""
    if v is None:
        return None
    if isinstance(v, bool):
        return {"b": v}
    if isinstance(v, int):
        return {"i": v}
    if isinstance(v, float):
        return {"r": v}
    if isinstance(v, str):
        if v.startswith("u:"):
            return {"s": "*"}  # decoded from PDFDocEncoding or UTF-16; the bytes are not given
        if v.startswith("b:"):
            return {"s": v[2:].lower()}
        if v.startswith("/"):
            return {"n": v[1:].encode("utf-8").hex()}
        if v.endswith(" R"):
            return {"ref": int(v.split()[0])}
        try:
            return {"i": int(v)}
        except ValueError:
            return {"r": float(v)}
    if isinstance(v, list):
        return {"a": [value(x) for x in v]}
    return {"d": {k[1:]: value(x) for k, x in v.items()}}


def main():
    pdfdump, source = sys.argv[1], sys.argv[2]
    corpus = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
        os.path.dirname(os.path.abspath(source)), "shared", "corpus", "pdf", "qpdf")
    if not os.path.isdir(corpus) or not shutil.which("qpdf"):
        print("corpus or qpdf not available")
        return 77
    files = sorted(glob.glob(os.path.join(corpus, "**", "*.pdf"), recursive=True))
    compared = failures = 0
    for path in files:
        with open(path, "rb") as f:
            if b"/Encrypt" in f.read():
                continue
        run = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", "--decode-level=none", path],
                             capture_output=True)
        try:
            theirs_all = json.loads(run.stdout)["qpdf"][1]
        except (ValueError, KeyError, IndexError):
            continue  # a file qpdf cannot read at all
        dump = subprocess.run([pdfdump, path], capture_output=True, check=True).stdout
        ours_all = json.loads(dump)["objects"]
        name = os.path.basename(path)
        for key, entry in theirs_all.items():
            parts = key[4:].split() if key.startswith("obj:") else []
            if len(parts) != 3 or parts[1] != "0" or parts[0] not in ours_all or "value" not in entry:
                continue
            compared += 1
            if same(ours_all[parts[0]], value(entry["value"]), loose=True):
                continue
            reason = KNOWN.get((name, parts[0])) or known_kind(value(entry["value"]))
            if reason:
                print("known: %s object %s: %s" % (name, parts[0], reason))
                continue
            failures += 1
            print("MISMATCH %s object %s\n  ours   %s\n  qpdf   %s" % (
                name, parts[0], json.dumps(ours_all[parts[0]])[:300], json.dumps(value(entry["value"]))[:300]))
    print("%d files, %d objects compared, %d mismatches" % (len(files), compared, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
