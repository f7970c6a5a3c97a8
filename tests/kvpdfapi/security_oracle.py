#!/usr/bin/python3
"""Encrypted files opened by pdfdump --password, against qpdf and the known plain text.

Usage: security_oracle.py PDFDUMP

1. Files qpdf encrypts at test time (R2 to R6, RC4 and AES, with and without cleartext metadata
   and object streams), each with an empty and a non-empty user password, opened with the user,
   owner, empty and a wrong password: the open result, the owner/user outcome and the file key
   against qpdf --show-encryption-key, the decrypted strings and streams against the plain text
   and against pdfdump of qpdf --decrypt's output.
2. Files of pdf_encrypt_writer.py for the cases qpdf does not write, and hostile Encrypt
   dictionaries: the open result and owner outcome the table gives, the plain text when opened,
   and qpdf's file key and outcome wherever qpdf accepts the password.
Exits 0 on success, 1 on failure, 77 without qpdf or python3-cryptography.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

if not shutil.which("qpdf"):
    print("qpdf not installed")
    sys.exit(77)
try:
    import pdf_encrypt_writer as writer
except ImportError:
    print("python3-cryptography not installed")
    sys.exit(77)

OPENED, REFUSED = 0, 3
failures = []


def dump(pdfdump, path, password):
    """pdfdump's view of the file; it must be the same opened through a reader and over the bytes
    in memory (where stream bodies are decrypted straight from the file's bytes)."""
    outputs = []
    for mode in ([], ["--in-memory"]):
        run = subprocess.run([pdfdump] + mode + ["--password=" + password.decode("latin-1"), path],
                             capture_output=True, timeout=60)
        if run.returncode != 0:
            raise RuntimeError("pdfdump exited with %d: %s" % (run.returncode, run.stderr[:200]))
        outputs.append(run.stdout)
    if outputs[0] != outputs[1]:
        raise RuntimeError("pdfdump --in-memory differs from the reader's view of %s" % path)
    return json.loads(outputs[0])


def qpdf_outcome(path, password):
    """(opened, owner flag, key hex) as qpdf sees the password."""
    shown = subprocess.run(["qpdf", b"--password=" + password, "--show-encryption-key", "--show-encryption", path],
                           capture_output=True).stdout.decode("latin-1")
    owner = "Supplied password is owner password" in shown
    user = "Supplied password is user password" in shown
    key = re.search(r"^Encryption key = ([0-9a-f]+)$", shown, re.M)
    return owner or user, int(owner), key.group(1) if key else None


def plain_values(ours):
    """The strings and decoded stream digests of every object, outside the Encrypt dictionary and
    cross-reference streams, as a sorted list."""
    found = []

    def walk(value):
        if isinstance(value, dict):
            if "s" in value:
                found.append(value["s"])
            if value.get("sha256"):
                found.append(value["sha256"])
            for item in value.values():
                walk(item)
        elif isinstance(value, list):
            for item in value:
                walk(item)

    for obj in ours["objects"].values():
        entries = obj.get("stream", obj) if isinstance(obj, dict) else None
        text = json.dumps(entries)
        if '"Filter": {"n": "%s"}' % b"Standard".hex() in text or '"Type": {"n": "%s"}' % b"XRef".hex() in text:
            continue
        walk(obj)
    return sorted(found)


def check(label, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (label, detail))
        print("FAIL %s %s" % (label, detail))


def check_plain_text(label, ours, metadata_encrypted=True):
    values = plain_values(ours)
    for name, plain in (("title", writer.PLAIN_TITLE.hex()),
                        ("content", hashlib.sha256(writer.PLAIN_CONTENT).hexdigest()),
                        ("metadata", hashlib.sha256(writer.PLAIN_METADATA).hexdigest())):
        check("%s %s" % (label, name), plain in values, "not decrypted")


QPDF_CASES = [
    # name, qpdf --encrypt options after the two passwords
    ("R2 RC4-40", ["40", "--allow-weak-crypto"]),
    ("R3 RC4-128", ["128", "--allow-weak-crypto", "--use-aes=n"]),
    ("R4 RC4", ["128", "--allow-weak-crypto", "--use-aes=n", "--force-V4"]),
    ("R4 AESV2", ["128", "--use-aes=y"]),
    ("R4 AESV2 cleartext metadata", ["128", "--use-aes=y", "--cleartext-metadata"]),
    ("R5", ["256", "--force-R5"]),
    ("R6", ["256"]),
    ("R6 cleartext metadata", ["256", "--cleartext-metadata"]),
    ("R6 object streams", ["256"], ["--object-streams=generate"]),
    ("R3 object streams", ["128", "--allow-weak-crypto", "--use-aes=n"], ["--object-streams=generate"]),
    # Unfiltered object streams (QDF mode), whose bodies are still encrypted.
    ("R6 unfiltered object streams", ["256"], ["--qdf", "--no-original-object-ids", "--object-streams=generate"]),
    ("R3 unfiltered object streams", ["128", "--allow-weak-crypto", "--use-aes=n"],
     ["--qdf", "--no-original-object-ids", "--object-streams=generate"]),
]


def qpdf_made(pdfdump, work):
    plain = os.path.join(work, "plain.pdf")
    writer.write(plain, encrypted=False)
    for case in QPDF_CASES:
        name, options = case[0], case[1]
        extra = case[2] if len(case) > 2 else []
        for user in (b"", b"user"):
            path = os.path.join(work, "qpdf.pdf")
            weak = [o for o in options if o == "--allow-weak-crypto"]
            encrypt = [o for o in options if o not in weak]
            subprocess.run(["qpdf", plain, path, *weak, *extra, "--encrypt", user, b"owner", *encrypt, "--"],
                           check=True)
            for password in sorted({user, b"owner", b"", b"wrong"}):
                label = "%s user %r password %r" % (name, user, password)
                ours = dump(pdfdump, path, password)
                opened, owner, key = qpdf_outcome(path, password)
                check(label, ours["open"] == (OPENED if opened else REFUSED), "open %d" % ours["open"])
                if not opened or ours["open"] != OPENED:
                    continue
                check(label, (ours["owner"], ours["key"]) == (owner, key),
                      "owner %d key %s, qpdf %d %s" % (ours["owner"], ours["key"], owner, key))
                check_plain_text(label, ours)
                decrypted = os.path.join(work, "decrypted.pdf")
                # A QDF file is decrypted into QDF as well, so that its streams keep their form.
                qdf = [o for o in extra if o in ("--qdf", "--no-original-object-ids")]
                subprocess.run(["qpdf", b"--password=" + password, "--decrypt", *qdf, path, decrypted], check=True)
                theirs = dump(pdfdump, decrypted, b"")
                check(label, plain_values(ours) == plain_values(theirs), "values differ from qpdf --decrypt")


R6 = dict(r=6, v=5, bits=256, cfm="AESV3", user=b"user", owner=b"owner")
R3 = dict(r=3, v=2, bits=128, user=b"user", owner=b"owner")
LONG_USER = b"0123456789abcdefghijklmnopqrstuvwxyz"

# name, writer options, [(password, expected open result, expected owner flag)]
WRITER_CASES = [
    ("R2 U whose last 16 bytes differ", dict(r=2, v=1, bits=40, user=b"user", u_tail=b"X" * 16),
     [(b"user", OPENED, 0), (b"owner", OPENED, 1), (b"", REFUSED, 0)]),
    ("R3 without P", dict(R3, p=None), [(b"user", OPENED, 0), (b"owner", OPENED, 1)]),
    ("R6 without P", dict(R6, p=None), [(b"user", OPENED, 0), (b"owner", OPENED, 1)]),
    ("R6 Perms byte 8 neither T nor F", dict(R6, perms_byte8=b"X"), [(b"user", OPENED, 0), (b"owner", OPENED, 1)]),
    ("R6 Perms F, metadata encrypted", dict(R6, perms_byte8=b"F"), [(b"user", REFUSED, 0), (b"owner", REFUSED, 0)]),
    ("R6 Perms T, metadata in the clear", dict(R6, perms_byte8=b"T", encrypt_metadata=False),
     [(b"user", REFUSED, 0)]),
    ("R6 metadata in the clear", dict(R6, encrypt_metadata=False), [(b"user", OPENED, 0), (b"owner", OPENED, 1)]),
    ("R5", dict(R6, r=5), [(b"user", OPENED, 0), (b"owner", OPENED, 1), (b"wrong", REFUSED, 0)]),
    ("V5 AESV2 with a 256-bit Length", dict(R6, cfm="AESV2"), [(b"user", OPENED, 0)]),
    ("V4 crypt filter Length 16", dict(r=4, v=4, bits=128, cfm="AESV2", user=b"user", owner=b"owner"),
     [(b"user", OPENED, 0), (b"owner", OPENED, 1)]),
    ("V4 crypt filter Length 128", dict(r=4, v=4, bits=128, cfm="V2", user=b"user", owner=b"owner",
                                        cf_entries={"Length": "128"}), [(b"user", OPENED, 0)]),
    ("R3 EncryptMetadata false", dict(R3, encrypt_metadata=False), [(b"user", OPENED, 0), (b"owner", OPENED, 1)]),
    ("R4 EncryptMetadata false", dict(R3, r=4, v=4, cfm="V2", encrypt_metadata=False), [(b"user", OPENED, 0)]),
    ("R3 without Length reads 40 bits", dict(R3, bits=40, entries={"Length": None}), [(b"user", OPENED, 0)]),
    ("empty owner password, user password set", dict(R3, owner=b""), [(b"", REFUSED, 0), (b"user", OPENED, 0)]),
    ("empty passwords", dict(R3, user=b"", owner=b""), [(b"", OPENED, 1), (b"x", REFUSED, 0)]),
    ("R3 user password of 36 bytes", dict(R3, user=LONG_USER),
     [(b"owner", OPENED, 1), (LONG_USER[:32] + b"zzzz", OPENED, 0), (LONG_USER[:31], REFUSED, 0)]),
    ("R6 user password of 36 bytes", dict(R6, user=LONG_USER), [(LONG_USER, OPENED, 0), (LONG_USER[:32], REFUSED, 0)]),
    ("Identity crypt filters", dict(r=4, v=4, bits=128, cfm="Identity", user=b"user"),
     [(b"", OPENED, 0), (b"owner", OPENED, 0), (b"anything", OPENED, 0)]),
]

# Hostile dictionaries: refused (or opened) without reading outside their strings.
HOSTILE_CASES = [
    ("V2 Length 0", dict(R3, entries={"Length": "0"}), REFUSED),
    ("V2 Length 256", dict(R3, entries={"Length": "256"}), REFUSED),
    ("V2 Length 136", dict(R3, entries={"Length": "136"}), REFUSED),
    ("V2 Length 32 bits", dict(R3, entries={"Length": "32"}), REFUSED),
    ("V5 Length 512", dict(R6, entries={"Length": "512"}), REFUSED),
    ("V4 without CF", dict(R3, r=4, v=4, cfm="V2", entries={"CF": None}), REFUSED),
    ("V4 StmF other than StrF", dict(R3, r=4, v=4, cfm="V2", entries={"StrF": "/Identity"}), REFUSED),
    ("V4 StmF names no crypt filter", dict(R3, r=4, v=4, cfm="V2", entries={"StmF": "/Other", "StrF": "/Other"}),
     REFUSED),
    ("R3 O of 10 bytes", dict(R3, entries={"O": "<00112233445566778899>"}), REFUSED),
    ("R3 U of 8 bytes", dict(R3, entries={"U": "<0011223344556677>"}), REFUSED),
    ("R6 O of 40 bytes", dict(R6, entries={"O": "<" + "00" * 40 + ">"}), REFUSED),
    ("R6 UE of 16 bytes", dict(R6, entries={"UE": "<" + "00" * 16 + ">", "OE": "<" + "00" * 16 + ">"}), REFUSED),
    ("R6 Perms of 8 bytes", dict(R6, entries={"Perms": "<0011223344556677>"}), REFUSED),
    ("R6 without Perms", dict(R6, entries={"Perms": None}), REFUSED),
    ("AES string of 5 bytes", dict(R6, title_raw=b"\x01\x02\x03\x04\x05"), OPENED),
    ("AES string of 16 bytes", dict(R6, title_raw=bytes(16)), OPENED),
    ("RC4 string of 0 bytes", dict(R3, title_raw=b""), OPENED),
]


def writer_made(pdfdump, work):
    path = os.path.join(work, "written.pdf")
    for name, options, trials in WRITER_CASES:
        key = writer.write(path, **options)
        for password, expected, owner in trials:
            label = "%s password %r" % (name, password)
            ours = dump(pdfdump, path, password)
            check(label, (ours["open"], ours["owner"]) == (expected, owner),
                  "open %d owner %d, expected %d %d" % (ours["open"], ours["owner"], expected, owner))
            if ours["open"] != OPENED:
                continue
            if options.get("cfm") != "Identity":
                check(label, ours["key"] == key.hex(), "key %s, written %s" % (ours["key"], key.hex()))
            check_plain_text(label, ours)
            opened, qpdf_owner, qpdf_key = qpdf_outcome(path, password)
            if opened and options.get("cfm") not in ("Identity",):
                check(label + " (qpdf)", (ours["owner"], ours["key"]) == (qpdf_owner, qpdf_key),
                      "qpdf %d %s" % (qpdf_owner, qpdf_key))
    for name, options, expected in HOSTILE_CASES:
        writer.write(path, **options)
        for password in (b"user", b"owner"):
            ours = dump(pdfdump, path, password)
            check("%s password %r" % (name, password), ours["open"] == expected, "open %d" % ours["open"])
            if "title_raw" in options and ours["open"] == OPENED:
                title = ours["objects"]["5"]["d"]["Title"]["s"]
                check(name, len(title) <= 2 * len(options["title_raw"]), "title %s" % title)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as work:
        qpdf_made(sys.argv[1], work)
        writer_made(sys.argv[1], work)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
