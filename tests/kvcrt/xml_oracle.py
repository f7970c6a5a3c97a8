#!/usr/bin/env python3
"""Independent reference for the XML tests, on Python's own XML package.

  xml_oracle.py generate COUNT SEED   random documents written by xml.etree, one per line:
                                      hex of the UTF-8 document, a tab, and the tree as the
                                      core's reader gives it without keeping whitespace
  xml_oracle.py dump                  parses the document on stdin and prints its tree, texts
                                      exact but whitespace-only texts left out

Tree form: name{attr="value" ...}[child,child,...], a text child as "text"; in values every
unit outside printable ASCII, and \\ " [ ] , { }, is written as \\uXXXX of its UTF-16 units.
"""
import random
import sys
import xml.etree.ElementTree as ET


def quote(text):
    out = []
    for unit in utf16_units(text):
        ch = chr(unit)
        if 0x20 <= unit <= 0x7E and ch not in '\\"[],{}':
            out.append(ch)
        else:
            out.append("\\u%04X" % unit)
    return '"' + "".join(out) + '"'


def utf16_units(text):
    data = text.encode("utf-16-be", "surrogatepass")
    return [(data[i] << 8) | data[i + 1] for i in range(0, len(data), 2)]


def dump(element, texts):
    attrs = " ".join("%s=%s" % (name, quote(value)) for name, value in element.attrib.items())
    items = []
    if texts(element.text):
        items.append(quote(texts(element.text)))
    for child in element:
        items.append(dump(child, texts))
        if texts(child.tail):
            items.append(quote(texts(child.tail)))
    return "%s{%s}[%s]" % (element.tag, attrs, ",".join(items))


def reader_text(segment):
    # The core's reader skips leading whitespace bytes and, without keep-whitespace, drops
    # trailing space, tab, CR and LF.
    if not segment:
        return ""
    return segment.lstrip("".join(chr(c) for c in range(0x21))).rstrip(" \t\r\n")


def exact_text(segment):
    # Whitespace-only text is the writer's line break after a tag.
    if not segment or not segment.strip(" \t\r\n"):
        return ""
    return segment


ALPHABET = list("abcxyz ABC 0123 <>&\"' \t\n") + ["\u00e9", "\u20ac", "\u4e2d", "\U0001F600", "]]>", "  "]
NAMES = ["a", "b", "Font", "TextMarkup", "x-y", "n.m", "_u", "\u00e9t\u00e9", "a1"]


def random_text(rng, limit=12):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, limit)))


def random_element(rng, depth):
    element = ET.Element(rng.choice(NAMES))
    for name in rng.sample(["k", "name", "size", "v-1", "\u00fc"], rng.randint(0, 3)):
        element.set(name, random_text(rng, 8))
    element.text = random_text(rng) if rng.random() < 0.6 else None
    if depth < 4:
        for _ in range(rng.randint(0, 3)):
            child = random_element(rng, depth + 1)
            child.tail = random_text(rng) if rng.random() < 0.5 else None
            element.append(child)
    return element


def generate(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        root = random_element(rng, 0)
        document = ET.tostring(root, encoding="utf-8", xml_declaration=rng.random() < 0.5)
        parsed = ET.fromstring(document)
        print(document.hex() + "\t" + dump(parsed, reader_text))


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    if sys.argv[1] == "generate":
        generate(int(sys.argv[2]), int(sys.argv[3]))
    else:
        print(dump(ET.fromstring(sys.stdin.buffer.read()), exact_text))


if __name__ == "__main__":
    main()
