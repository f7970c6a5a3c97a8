"""Crops and mirrors raw bitmap rows with Pillow, as an independent oracle for the bitmap code.

Usage: pillow_crop_mirror.py JOBFILE
Each job line: in_path out_path bpp width height pitch op args...
  op "crop" args: left top right bottom
  op "mirror" args: flip_x flip_y
  op "turn" args: flip_x flip_y (rows become columns, then the flips)
The output is the result's rows, each padded with zeros to a multiple of 4 bytes.
"""
import sys

from PIL import Image

MODES = {1: "1", 8: "L", 24: "RGB", 32: "RGBA"}


def padded(img, bpp):
    width, height = img.size
    row_bytes = (width * bpp + 7) // 8
    pitch = (width * bpp + 31) // 32 * 4
    data = img.tobytes("raw", MODES[bpp])
    out = bytearray()
    for y in range(height):
        out += data[y * row_bytes:(y + 1) * row_bytes]
        out += bytes(pitch - row_bytes)
    return bytes(out)


def main():
    for line in open(sys.argv[1]):
        fields = line.split()
        if not fields:
            continue
        src, dst, bpp, width, height, pitch, op = fields[:7]
        args = [int(a) for a in fields[7:]]
        bpp, width, height, pitch = int(bpp), int(width), int(height), int(pitch)
        raw = open(src, "rb").read()
        img = Image.frombytes(MODES[bpp], (width, height), raw, "raw", MODES[bpp], pitch)
        if op == "crop":
            result = img.crop(tuple(args))
        else:
            result = img.transpose(Image.Transpose.TRANSPOSE) if op == "turn" else img
            if args[0]:
                result = result.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
            if args[1]:
                result = result.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
        open(dst, "wb").write(padded(result, bpp))


if __name__ == "__main__":
    main()
