#!/usr/bin/python3
"""Writes certificate-encrypted ("Adobe.PubSec") PDF files, their plain originals and the
certificates, keys and envelopes they use, without any code of ours: certificates and
enveloped data come from the openssl command, the files from pdf_encrypt_writer.py (hashlib and
python3-cryptography) with the key of ISO 32000-1 7.6.4.3 (SHA-256 for 256-bit keys).

Usage: pubsec_fixtures.py OUTDIR
OUTDIR receives:
  ours.pem, ours.key, other.pem, other.key   the test user's and someone else's certificate and key
  ours.p12                                   the test user's pair as PKCS #12 without a password
  envelope-CIPHER.der, envelope-CIPHER.bin   a 24-byte content enveloped for ours (aes256, des3, rc2-40)
  NAME.pdf, plain.pdf                        the variants and the plain original
  manifest.txt                               one line per variant: NAME RESULT PERMISSIONS KEYHEX
Exits 0 on success, 77 without openssl or python3-cryptography.
"""
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import pdf_encrypt_writer as writer
except ImportError:
    print("python3-cryptography not installed")
    sys.exit(77)

OPENED, CERT_ERROR = 0, 5
PERMISSIONS = -3904  # 0xFFFFF0C0


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def make_pair(out, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=%s" % name,
            "-keyout", os.path.join(out, name + ".key"), "-out", os.path.join(out, name + ".pem"))


def envelope(out, content, recipients, cipher="aes256"):
    """DER enveloped data of the content for the named certificates, in order."""
    plain = os.path.join(out, "content.tmp")
    with open(plain, "wb") as f:
        f.write(content)
    args = ["cms", "-encrypt", "-binary", "-outform", "DER", "-in", plain, "-" + cipher]
    if cipher == "rc2-40":
        args += ["-provider", "legacy", "-provider", "default"]
    for name in recipients:
        args += ["-recip", os.path.join(out, name + ".pem")]
    run = subprocess.run(["openssl"] + args, check=True, capture_output=True)
    os.remove(plain)
    return run.stdout


def recipient_content(seed, permissions):
    return seed + (permissions & 0xFFFFFFFF).to_bytes(4, "big")


class PubSecEncryption(writer.Encryption):
    """The writer's object encryption under a file key made from recipient blobs."""

    def __init__(self, v, cfm, bits, blobs, seed, encrypt_metadata=True, length_bits=None):
        self.v, self.cfm, self.encrypt_metadata = v, cfm, encrypt_metadata
        self.aes = cfm in ("AESV2", "AESV3")
        n = bits // 8
        digest = (hashlib.sha256 if n == 32 else hashlib.sha1)(
            seed + b"".join(blobs) + (b"" if encrypt_metadata else b"\xff" * 4)).digest()
        self.key = digest[:n]
        recipients = "[" + " ".join(writer.hex_string(b) for b in blobs) + "]"
        length = str(length_bits or bits)
        self.entries = {"Filter": "/Adobe.PubSec", "V": str(v), "R": "2"}
        metadata = {} if encrypt_metadata else {"EncryptMetadata": "false"}
        if v < 4:
            self.entries.update(SubFilter="/adbe.pkcs7.s4", Length=length, Recipients=recipients, **metadata)
            self.cf_entries = None
        else:
            self.entries.update(SubFilter="/adbe.pkcs7.s5", Length=length)
            name = "/Identity" if cfm == "Identity" else "/StdCF"
            self.entries.update(StmF=name, StrF=name)
            self.cf_entries = {"CFM": "/" + cfm, "Length": str(n), "Recipients": recipients, **metadata}


def variants(out):
    """(name, options, expected result) of every variant."""
    seed = bytes(range(1, 21))
    ours = envelope(out, recipient_content(seed, PERMISSIONS), ["ours"])
    theirs = envelope(out, recipient_content(bytes(20), -1), ["other"])
    return [
        ("v2-rc4", dict(v=2, cfm=None, bits=128, blobs=[ours]), OPENED),
        ("v4-aesv2", dict(v=4, cfm="AESV2", bits=128, blobs=[ours]), OPENED),
        ("v5-aesv3", dict(v=5, cfm="AESV3", bits=256, blobs=[ours]), OPENED),
        ("third-blob", dict(v=4, cfm="AESV2", bits=128, blobs=[theirs, theirs[:40], ours]), OPENED),
        ("two-recipients", dict(v=4, cfm="AESV2", bits=128,
                                blobs=[envelope(out, recipient_content(seed, PERMISSIONS), ["other", "ours"])]),
         OPENED),
        ("v4-clear-metadata", dict(v=4, cfm="AESV2", bits=128, blobs=[ours], encrypt_metadata=False), OPENED),
        ("v2-clear-metadata", dict(v=2, cfm=None, bits=40, blobs=[ours], encrypt_metadata=False), OPENED),
        ("identity", dict(v=4, cfm="Identity", bits=128, blobs=[ours]), OPENED),
        ("foreign-only", dict(v=4, cfm="AESV2", bits=128, blobs=[theirs]), CERT_ERROR),
        ("content-25", dict(v=4, cfm="AESV2", bits=128,
                            blobs=[envelope(out, recipient_content(seed, PERMISSIONS) + b"x", ["ours"])]),
         CERT_ERROR),
        ("key-24", dict(v=2, cfm=None, bits=192, blobs=[ours]), CERT_ERROR),
        ("key-0", dict(v=2, cfm=None, bits=0, blobs=[ours]), CERT_ERROR),
    ]


def main(out):
    if not shutil.which("openssl"):
        print("openssl not installed")
        return 77
    os.makedirs(out, exist_ok=True)
    for name in ("ours", "other"):
        make_pair(out, name)
    openssl("pkcs12", "-export", "-passout", "pass:", "-in", os.path.join(out, "ours.pem"),
            "-inkey", os.path.join(out, "ours.key"), "-out", os.path.join(out, "ours.p12"))
    for cipher in ("aes256", "des3", "rc2-40"):
        content = os.urandom(20) + b"\x80\x00\x0f\x3c"
        with open(os.path.join(out, "envelope-%s.bin" % cipher), "wb") as f:
            f.write(content)
        with open(os.path.join(out, "envelope-%s.der" % cipher), "wb") as f:
            f.write(envelope(out, content, ["ours"], cipher))
    writer.write(os.path.join(out, "plain.pdf"), encrypted=False)
    lines = []
    for name, options, result in variants(out):
        seed = bytes(range(1, 21))
        enc = PubSecEncryption(seed=seed, **options)
        writer.write(os.path.join(out, name + ".pdf"), enc=enc)
        key = enc.key.hex() if options["cfm"] != "Identity" else ""
        opened = result == OPENED and options["cfm"] != "Identity"
        lines.append("%s %d %d %s\n" % (name, result, PERMISSIONS if opened else -1, key or "-"))
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.writelines(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
