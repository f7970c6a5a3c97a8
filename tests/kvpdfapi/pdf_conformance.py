#!/usr/bin/python3
"""Whole files opened by pdfdump compared with pikepdf, and with qpdf --show-xref.

Usage: pdf_conformance.py PDFDUMP CORPUS_DIR DIVERGENCES_FILE PASSWORDS_FILE

Per file and password (none, and those PASSWORDS_FILE lists: "name: password ..." lines): the
same open result (a password that does not open the file gives 3), for an encrypted file the
file key and the owner/user outcome of qpdf --show-encryption-key, the same page list, per object the same kind and
structure (names and strings byte for byte, numbers within float32 precision, streams by
their dictionary and the sha256 of their decoded data where both sides decoded it). For
files qpdf checks without a warning, every cross-reference entry matches qpdf --show-xref.

Files listed in DIVERGENCES_FILE ("name: reason" lines) may differ; every other file must
agree, and the pass rate over all files must stay at or above the floor written there as
"floor: RATE". Exits 0 on success, 1 on failure, 77 without pikepdf, qpdf or the corpus.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import pikepdf
except ImportError:
    print("pikepdf not installed")
    sys.exit(77)
if not shutil.which("qpdf"):
    print("qpdf not installed")
    sys.exit(77)

from object_oracle import decode_name  # noqa: E402
from pdf_json_values import same  # noqa: E402

OPEN_SUCCESS = 0
OPEN_FORMAT = 2
OPEN_PASSWORD = 3


def to_value(obj, top=False):
    """A pikepdf object in pdfdump's JSON form; nested indirect objects become references."""
    if isinstance(obj, pikepdf.Object) and obj.is_indirect and not top:
        return {"ref": obj.objgen[0]}
    if isinstance(obj, pikepdf.Stream):
        entries = {decode_name(pikepdf.Name(k).unparse()).decode("latin-1"): to_value(v)
                   for k, v in obj.stream_dict.items() if k != "/Length"}
        try:
            data = obj.read_bytes()
            return {"stream": {"d": entries}, "len": len(data), "sha256": hashlib.sha256(data).hexdigest()}
        except Exception:
            return {"stream": {"d": entries}, "len": -1, "sha256": None}
    if isinstance(obj, pikepdf.Object) and obj._type_code == pikepdf.ObjectType.null:
        return None
    import object_oracle
    if isinstance(obj, pikepdf.Name):
        return {"n": decode_name(obj.unparse(resolved=True)).hex()}
    if isinstance(obj, pikepdf.Array):
        return {"a": [to_value(o) for o in obj]}
    if isinstance(obj, pikepdf.Dictionary):
        return {"d": {decode_name(pikepdf.Name(k).unparse()).decode("latin-1"): to_value(v)
                      for k, v in obj.items()}}
    return object_oracle.to_value(obj)


# Opening pushes inherited page attributes from the page tree's nodes down into its pages;
# our open writes the page counts it finds into nodes whose Count the tree cannot back.
INHERITED = ("Resources", "MediaBox", "CropBox", "Rotate")
PAGE_TYPES = ({"n": b"Page".hex()}, {"n": b"Pages".hex()})


def without_inherited(value):
    if isinstance(value, dict) and "d" in value and value["d"].get("Type") in PAGE_TYPES:
        dropped = INHERITED + (("Count",) if value["d"].get("Type") == PAGE_TYPES[1] else ())
        return {"d": {k: v for k, v in value["d"].items() if k not in dropped}}
    return value


def same_object(ours, theirs, objects=None):
    """Like same(), but a stream's data is compared only where both sides decoded it, and where
    pikepdf shows the value of a reference (a scalar, or null for an object it cannot load),
    our reference is compared by the object it names."""
    if isinstance(ours, dict) and "ref" in ours and not (isinstance(theirs, dict) and "ref" in theirs):
        target = (objects or {}).get(str(ours["ref"]))
        return same_object(target, theirs) if not (isinstance(target, dict) and "ref" in target) else False
    if isinstance(ours, dict) and isinstance(theirs, dict) and "stream" in ours and "stream" in theirs:
        if not same(ours["stream"], theirs["stream"]):
            return False
        if ours["sha256"] is None or theirs["sha256"] is None:
            return True
        return ours["sha256"] == theirs["sha256"]
    if isinstance(ours, dict) and isinstance(theirs, dict) and ours.keys() == theirs.keys() \
            and ("a" in ours or "d" in ours):
        key = "a" if "a" in ours else "d"
        a, b = ours[key], theirs[key]
        if key == "a":
            return len(a) == len(b) and all(same_object(x, y, objects) for x, y in zip(a, b))
        return a.keys() == b.keys() and all(same_object(a[k], b[k], objects) for k in a)
    return same(ours, theirs)


def qpdf_xref(path):
    """{number: [type, field, generation]} from qpdf --show-xref of a file qpdf checks cleanly."""
    check = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True, errors="replace")
    if check.returncode != 0 or "WARNING" in check.stdout + check.stderr:
        return None
    shown = subprocess.run(["qpdf", "--show-xref", path], capture_output=True, text=True, errors="replace")
    if shown.returncode != 0:
        return None
    table = {}
    for line in shown.stdout.splitlines():
        m = re.match(r"(\d+)/(\d+): uncompressed; offset = (\d+)", line)
        if m:
            table[int(m.group(1))] = [1, int(m.group(3)), int(m.group(2))]
            continue
        m = re.match(r"(\d+)/(\d+): compressed; stream = (\d+), index = (\d+)", line)
        if m:
            table[int(m.group(1))] = [2, int(m.group(3)), 0]
    return table


def qpdf_key(path, password):
    """(file key in hex, owner flag) as qpdf reports them for the password."""
    shown = subprocess.run(["qpdf", "--password=" + password, "--show-encryption-key", "--show-encryption", path],
                           capture_output=True, text=True, errors="replace").stdout
    key = re.search(r"^Encryption key = ([0-9a-f]*)$", shown, re.M)
    return (key.group(1) if key else None), int("Supplied password is owner password" in shown)


def compare(pdfdump, path, password=""):
    """None when the file agrees, else the first difference found."""
    run = subprocess.run([pdfdump, "--password=" + password, path], capture_output=True, timeout=60)
    if run.returncode != 0:
        return "pdfdump exited with %d" % run.returncode
    ours = json.loads(run.stdout)
    try:
        pdf = pikepdf.open(path, password=password)
    except pikepdf.PasswordError:
        return None if ours["open"] == OPEN_PASSWORD else "open %d, pikepdf wants a password" % ours["open"]
    except Exception:
        return None if ours["open"] == OPEN_FORMAT else "open %d, pikepdf fails" % ours["open"]
    with pdf:
        if pdf.is_encrypted and ours["open"] == OPEN_SUCCESS:
            key, owner = qpdf_key(path, password)
            if (ours["key"], ours["owner"]) != (key, owner):
                return "key %s owner %d, qpdf %s %d" % (ours["key"], ours["owner"], key, owner)
        if ours["open"] != OPEN_SUCCESS:
            return "open %d, pikepdf opens" % ours["open"]
        for key, mine in ours["objects"].items():
            gen = ours["xref"][key][2] if ours["xref"][key][0] == 1 else 0
            try:
                theirs = to_value(pdf.get_object((int(key), gen)), top=True)
            except Exception as error:
                return "object %s: pikepdf: %s" % (key, error)
            if not same_object(without_inherited(mine), without_inherited(theirs), ours["objects"]):
                return "object %s differs: %s / %s" % (key, json.dumps(mine)[:200], json.dumps(theirs)[:200])
        # Last: pikepdf's page list pushes inherited attributes down into the pages.
        pages = [p.objgen[0] for p in pdf.pages]
        if ours["pages"] != pages:
            return "pages %s, pikepdf %s" % (ours["pages"][:10], pages[:10])
    xref = qpdf_xref(path)
    if xref is not None:
        # An object stream (255) is an object in the file like any other.
        mine = {int(k): [1 if v[0] == 255 else v[0]] + v[1:] for k, v in ours["xref"].items() if v[0] != 0}
        for number, entry in xref.items():
            if mine.get(number) != entry:
                return "xref %d: %s, qpdf %s" % (number, mine.get(number), entry)
    return None


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    pdfdump, corpus, divergences_file, passwords_file = sys.argv[1:]
    if not os.path.isdir(corpus):
        print("corpus not available")
        return 77
    known = {}
    floor = 0.0
    with open(divergences_file, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, _, reason = line.partition(":")
            if name == "floor":
                floor = float(reason)
            else:
                known[name.strip()] = reason.strip()
    passwords = {}
    with open(passwords_file, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, _, listed = line.rstrip("\n").partition(": ")
                passwords[name] = listed.split(" ")
    names = sorted(n for n in os.listdir(corpus) if n.endswith(".pdf"))
    passed = 0
    unexpected = []
    for name in names:
        difference = None
        for password in [""] + passwords.get(name, []):
            try:
                difference = compare(pdfdump, os.path.join(corpus, name), password)
            except Exception as error:
                difference = "error: %s" % error
            if difference is not None:
                difference = "password %r: %s" % (password, difference)
                break
        if difference is None:
            passed += 1
        elif name in known:
            print("known divergence %s (%s): %s" % (name, known[name], difference))
        else:
            unexpected.append(name)
            print("DIFFERENT %s: %s" % (name, difference))
    rate = passed / len(names) if names else 1.0
    print("pass rate %.4f (%d of %d files), floor %.4f" % (rate, passed, len(names), floor))
    if unexpected or rate < floor:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
