#!/usr/bin/python3
"""Writes small password-encrypted PDF files following ISO 32000-1 (7.6.3, Algorithms 1 to 5) and
ISO 32000-2 (7.6.4.3, Algorithms 2.A, 2.B, 8 to 10), with hashlib and python3-cryptography, for
the cases qpdf does not write: damaged or unusual Encrypt dictionaries.

write(path, **options) writes a one-page file whose Info Title, page content and metadata stream
are PLAIN_TITLE, PLAIN_CONTENT and PLAIN_METADATA, encrypted as the options say:
  r, v, bits          revision, version, key length in bits (R5 and up always use 32 bytes)
  cfm                 crypt filter method for V 4 and up: "V2", "AESV2", "AESV3" or "Identity"
  user, owner         passwords (bytes); owner None takes the user password
  p                   permissions, None to leave P out (hashed as 0, compared in Perms as -1)
  encrypt_metadata    False writes EncryptMetadata false and leaves the metadata in the clear
  perms_byte8         byte 8 of the Perms block (default T or F from encrypt_metadata)
  u_tail              R2: bytes 16-31 of U replaced by these 16 bytes
  entries             Encrypt entries written in place of the computed ones ({key: text or None})
  cf_entries          crypt filter entries written in place of the computed ones
  title_raw           bytes written as the encrypted Title in place of the real encryption
"""
import hashlib
import os

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PADDING = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")
PLAIN_TITLE = b"Secret title (of the test)"
PLAIN_CONTENT = b"BT /F1 12 Tf 72 720 Td (Hello, encrypted world) Tj ET\n" * 3
PLAIN_METADATA = b"<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>"
ID0 = bytes.fromhex("0123456789abcdef0011223344556677")


def md5(*parts):
    return hashlib.md5(b"".join(parts)).digest()


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def aes_cbc(key, iv, data):
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def padded(password):
    return (password + PADDING)[:32]


def xor_key(key, n):
    return bytes(b ^ n for b in key)


def hash_r6(password, salt, udata):
    """Algorithm 2.B of ISO 32000-2."""
    k = hashlib.sha256(password + salt + udata).digest()
    i = 0
    while True:
        e = aes_cbc(k[:16], k[16:32], (password + k + udata) * 64)
        k = (hashlib.sha256, hashlib.sha384, hashlib.sha512)[int.from_bytes(e[:16], "big") % 3](e).digest()
        i += 1
        if i >= 64 and e[-1] <= i - 32:
            return k[:32]


def hex_string(data):
    return "<" + data.hex() + ">"


class Encryption:
    def __init__(self, r=3, v=2, bits=128, cfm=None, user=b"", owner=b"owner", p=-4, encrypt_metadata=True,
                 perms_byte8=None, u_tail=None):
        self.r, self.v, self.cfm = r, v, cfm
        self.encrypt_metadata = encrypt_metadata
        self.aes = cfm in ("AESV2", "AESV3")
        p_hashed = 0 if p is None else p
        self.entries = {"Filter": "/Standard", "V": str(v), "R": str(r)}
        if p is not None:
            self.entries["P"] = str(p)
        if r >= 5:
            self.key = os.urandom(32)
            h = hash_r6 if r >= 6 else (lambda pw, salt, ud: hashlib.sha256(pw + salt + ud).digest())
            uvs, uks, ovs, oks = (os.urandom(8) for _ in range(4))
            u = h(user, uvs, b"") + uvs + uks
            o = h(owner, ovs, u) + ovs + oks
            zero = bytes(16)
            byte8 = perms_byte8 if perms_byte8 is not None else (b"T" if encrypt_metadata else b"F")
            perms = ((-1 if p is None else p) & 0xFFFFFFFF).to_bytes(4, "little") + b"\xff" * 4 + byte8 + b"adb"
            self.entries.update(O=hex_string(o), U=hex_string(u), Length=str(bits),
                                OE=hex_string(aes_cbc(h(owner, oks, u), zero, self.key)),
                                UE=hex_string(aes_cbc(h(user, uks, b""), zero, self.key)),
                                Perms=hex_string(aes_cbc(self.key, zero, perms + os.urandom(4))))
        else:
            n = bits // 8
            d = md5(padded(user if owner is None else owner))
            for _ in range(50 if r >= 3 else 0):
                d = md5(d)
            o = rc4(d[:n], padded(user))
            for i in range(1, 20 if r >= 3 else 1):
                o = rc4(xor_key(d[:n], i), o)
            marker = b"\xff" * 4 if r >= 4 and not encrypt_metadata else b""
            h = md5(padded(user), o, (p_hashed & 0xFFFFFFFF).to_bytes(4, "little"), ID0, marker)
            for _ in range(50 if r >= 3 else 0):
                h = md5(h[:n])
            self.key = h[:n]
            if r == 2:
                u = rc4(self.key, PADDING)
                if u_tail is not None:
                    u = u[:16] + u_tail
            else:
                u = rc4(self.key, md5(PADDING, ID0))
                for i in range(1, 20):
                    u = rc4(xor_key(self.key, i), u)
                u += os.urandom(16)
            self.entries.update(O=hex_string(o), U=hex_string(u))
            if v >= 2:
                self.entries["Length"] = str(bits)
        if v >= 4:
            self.cf_entries = {"CFM": "/" + (cfm or "V2"), "AuthEvent": "/DocOpen",
                               "Length": str(32 if r >= 5 else bits // 8)}
            name = "/Identity" if cfm == "Identity" else "/StdCF"
            self.entries.update(StmF=name, StrF=name)
        else:
            self.cf_entries = None
        if not encrypt_metadata:
            self.entries["EncryptMetadata"] = "false"

    def encrypt(self, objnum, data):
        if self.cfm == "Identity":
            return data
        if len(self.key) == 32 and self.aes:
            key = self.key
        else:
            key = md5(self.key, objnum.to_bytes(3, "little"), b"\0\0", b"sAlT" if self.aes else b"")
            key = key[:min(len(self.key) + 5, 16)]
        if not self.aes:
            return rc4(key, data)
        iv = os.urandom(16)
        pad = 16 - len(data) % 16
        return iv + aes_cbc(key, iv, data + bytes([pad]) * pad)

    def dictionary(self, entries=None, cf_entries=None):
        values = dict(self.entries)
        values.update(entries or {})
        if self.cf_entries is not None and "CF" not in values:
            cf = dict(self.cf_entries)
            cf.update(cf_entries or {})
            values["CF"] = "<< /StdCF << " + " ".join("/%s %s" % (k, t) for k, t in cf.items() if t is not None) + \
                " >> >>"
        return "<< " + " ".join("/%s %s" % (k, t) for k, t in values.items() if t is not None) + " >>"


def pdf_file(objects, trailer):
    """A classic file of the objects {number: body bytes}."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        out += b"%010d 00000 n \n" % offsets[number] if number in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d " % size + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def write(path, encrypted=True, entries=None, cf_entries=None, title_raw=None, enc=None, **options):
    """enc: an Encryption made by the caller in place of one made from the options."""
    enc = enc or (Encryption(**options) if encrypted else None)
    crypt = (lambda num, data: enc.encrypt(num, data)) if enc else (lambda num, data: data)
    metadata = crypt(6, PLAIN_METADATA) if not enc or enc.encrypt_metadata else PLAIN_METADATA
    title = title_raw if title_raw is not None else crypt(5, PLAIN_TITLE)
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        4: stream(b"", crypt(4, PLAIN_CONTENT)),
        5: b"<< /Title <" + title.hex().encode() + b"> >>",
        6: stream(b"/Type /Metadata /Subtype /XML", metadata),
    }
    trailer = b"/Root 1 0 R /Info 5 0 R /ID [<%s> <%s>]" % (ID0.hex().encode(), ID0.hex().encode())
    if enc:
        objects[7] = enc.dictionary(entries, cf_entries).encode()
        trailer += b" /Encrypt 7 0 R"
    with open(path, "wb") as f:
        f.write(pdf_file(objects, trailer))
    return enc.key if enc else None
