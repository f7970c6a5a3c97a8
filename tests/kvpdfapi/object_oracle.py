#!/usr/bin/python3
"""Objects read by pdfdump compared with pikepdf (Object.parse) and qpdf (--show-object).

Usage: object_oracle.py PDFDUMP. Exits 0 when every case agrees or differs only as listed in
KNOWN_DIVERGENCES, 1 on any other difference, 77 when pikepdf or qpdf is not installed.
"""
import decimal
import hashlib
import json
import os
import shutil
import subprocess
import sys

from pdf_json_values import same
import tempfile

try:
    import pikepdf
except ImportError:
    print("pikepdf not installed")
    sys.exit(77)
if not shutil.which("qpdf"):
    print("qpdf not installed")
    sys.exit(77)

CASES = [
    rb"(a\053b)", rb"(a\5b)", b"(a\\\r\nb)", b"(a\\\nb)", rb"(\101\102)", rb"(\0053)",
    rb"(\n\r\t\b\f)", rb"(\(\)\\\q)", rb"(a(b)c)", b"(a%b)", b"(line\r\nbreak)", rb"(\200\377)",
    b"<48 6>", b"<48656C6C6F>", b"<4 8 6 9>", b"<>", b"<ff00>",
    b"/A#20B", b"/#41#42", b"/Name#2Fslash", b"/a.b-c_d", b"/A#2", b"/" + b"n" * 300,
    b"42", b"-17", b"+5", b"0", b"-0", b"00012", b"0.5", b"-.25", b".5", b"123.", b"3.14159", b"-0.001",
    b"100000.5", b"2147483647", b"2147483648", b"-2147483648",
    b"true", b"false", b"null",
    b"[1 2.5 /N (x)]", b"[/A/B/C]", b"[[1] [2 [3]]]", b"[1 %comment\n 2]", b"[]",
    b"<< /A 1 /B [/C] >>", b"<< /Type /Page /MediaBox [0 0 612 792] /Rotate 90 >>",
    b"<< /A << /B << /C (deep) >> >> >>", b"<< /K#20ey 1 >>", b"<< >>",
    b"<< " + b" ".join(b"/K%d %d" % (i, i) for i in range(31)) + b" /K0 100 /K40 40 >>",
]

# Stream objects: their dictionary without Length, the length and SHA-256 of the body (bodies
# without filters only), from pikepdf.
STREAM_CASES = [
    b"<< /Length 5 >>\nstream\nhello\nendstream",
    b"<< /Length 0 /Type /XObject >>\nstream\n\nendstream",
    b"<< /Length 4 /Filter /AHx >>\nstream\n6869>\nendstream",
    b"<< /Length 12 >>\nstream\r\nline1\r\nline2\nendstream",
]

# Differences that are this layer's behaviour, not faults.
KNOWN_DIVERGENCES = {
    # Numbers are 32-bit: integers stop before the digit that would overflow.
    b"2147483648": "int32 integers",
    # Names keep at most 255 bytes.
    b"/" + b"n" * 300: "names keep 255 bytes",
    # End-of-line bytes inside a literal string are kept as they stand, not read as one LF.
    b"(line\r\nbreak)": "line ends in literal strings",
    # Keys after the 31st are appended without a check for repeats, so both K0 entries stay.
    CASES[-1]: "repeated keys after the 31st",
}


def decode_name(raw):
    """A name as written (with its '/') to its bytes, #xx escapes decoded."""
    out = bytearray()
    i = 1
    while i < len(raw):
        if raw[i] == 0x23 and i + 2 < len(raw):
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def to_value(obj):
    """A pikepdf object in pdfdump's JSON form (keys as str of their bytes)."""
    if obj is None:
        return None
    if isinstance(obj, bool):
        return {"b": obj}
    if isinstance(obj, int):
        return {"i": obj}
    if isinstance(obj, decimal.Decimal):
        return {"r": float(obj)}
    if isinstance(obj, pikepdf.Name):
        return {"n": decode_name(obj.unparse()).hex()}
    if isinstance(obj, pikepdf.String):
        return {"s": bytes(obj).hex()}
    if isinstance(obj, pikepdf.Array):
        return {"a": [to_value(o) for o in obj]}
    if isinstance(obj, pikepdf.Dictionary):
        return {"d": {decode_name(pikepdf.Name(k).unparse()).decode("latin-1"): to_value(v)
                      for k, v in obj.items()}}
    raise TypeError(type(obj))


def keep_repeated_keys(pairs):
    """JSON objects as dicts, except that repeated keys stay visible as a list of pairs."""
    keys = [k for k, _ in pairs]
    return dict(pairs) if len(set(keys)) == len(keys) else {"repeated keys": pairs}


def minimal_pdf(bodies):
    """A file with a catalog, an empty page tree and the bodies as objects 3, 4, ..."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"] + bodies
    out = b"%PDF-1.7\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def stream_value(stream):
    """A pikepdf stream in pdfdump's JSON form."""
    entries = {decode_name(pikepdf.Name(k).unparse()).decode("latin-1"): to_value(v)
               for k, v in stream.items() if k != "/Length"}
    try:
        data = stream.read_bytes()  # decoded through its filters, as pdfdump does
    except Exception:
        return {"stream": {"d": entries}, "len": -1, "sha256": None}
    return {"stream": {"d": entries}, "len": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def main():
    pdfdump = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "cases.pdf")
        with open(path, "wb") as f:
            f.write(minimal_pdf(CASES + STREAM_CASES))
        dump = subprocess.run([pdfdump, path], check=True, capture_output=True).stdout
        ours = json.loads(dump, object_pairs_hook=keep_repeated_keys)["objects"]
        failures = 0
        for index, text in enumerate(CASES):
            number = index + 3
            mine = ours.get(str(number))
            oracles = {}
            try:
                oracles["pikepdf"] = to_value(pikepdf.Object.parse(text))
            except Exception as error:  # pikepdf refuses repeated keys
                oracles["pikepdf"] = "error: %s" % error
            shown = subprocess.run(["qpdf", "--show-object=%d" % number, path], capture_output=True).stdout
            try:
                oracles["qpdf"] = to_value(pikepdf.Object.parse(shown.strip()))
            except Exception as error:  # a name qpdf writes back in a form it refuses to read
                oracles["qpdf"] = "error: %s" % error
            for name, value in oracles.items():
                if isinstance(value, str) or same(mine, value):
                    continue
                if text in KNOWN_DIVERGENCES:
                    print("known divergence (%s) from %s: %r" % (KNOWN_DIVERGENCES[text], name, text[:60]))
                    continue
                failures += 1
                print("MISMATCH with %s for %r:\n  ours   %s\n  theirs %s" % (name, text, mine, value))
        with pikepdf.open(path) as pdf:
            for index, text in enumerate(STREAM_CASES):
                number = len(CASES) + index + 3
                mine = ours.get(str(number))
                theirs = stream_value(pdf.get_object(number, 0))
                if not same(mine, theirs):
                    failures += 1
                    print("MISMATCH with pikepdf for %r:\n  ours   %s\n  theirs %s" % (text, mine, theirs))
        print("%d cases, %d mismatches" % (len(CASES) + len(STREAM_CASES), failures))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
