"""Pillow as the independent reader and scaler of the GDI layer's bitmaps.

Usage: pillow_gdi.py read BMP            prints "width height" and the RGB bytes in hex, rows top down
       pillow_gdi.py resize BMP W H MODE the same for the picture resized (MODE nearest or box)
"""
import sys

from PIL import Image


def show(img):
    rgb = img.convert("RGB")
    print(rgb.size[0], rgb.size[1])
    print(rgb.tobytes().hex())


def main():
    img = Image.open(sys.argv[2])
    img.load()
    if sys.argv[1] == "read":
        show(img)
    else:
        mode = {"nearest": Image.NEAREST, "box": Image.BOX}[sys.argv[5]]
        show(img.convert("RGB").resize((int(sys.argv[3]), int(sys.argv[4])), mode))


main()
