"""libtiff's tools and tifffile as oracles of the fax tests.

fax_oracle.py JOBS runs the jobs of the file JOBS, one a line:

  tiffcp PAGE WIDTH HEIGHT
      PAGE.bin holds rows of (WIDTH + 7) / 8 bytes, 1 white. Writes for each of the tiffcp
      codings g3, g3:2d, g3:fill and g4 the raw bytes of the one strip (PAGE.MODE.raw, located
      by tifffile) and the rows that `tiffcp -c none` reads back (PAGE.MODE.rows).
  fax2tiff RAW WIDTH HEIGHT OPTION...
      Decodes the raw stream with fax2tiff and the options; writes its first HEIGHT rows to
      RAW.rows.
Rows are written as in PAGE.bin. Exits with 77 when tifffile or numpy is missing.
"""
import subprocess
import sys

try:
    import numpy as np
    import tifffile
except ImportError:
    sys.exit(77)


def pack(black, width):
    """Rows of black flags to bytes, 1 white, padding white."""
    padded = np.ones((black.shape[0], (width + 7) // 8 * 8), dtype=bool)
    padded[:, :width] = ~black
    return np.packbits(padded, axis=1).tobytes()


def plain_rows(tif, width, height):
    subprocess.run(["tiffcp", "-c", "none", tif, tif + ".none.tif"], check=True)
    page = tifffile.TiffFile(tif + ".none.tif").pages[0]
    black = page.asarray().astype(bool)
    if page.photometric != 0:  # min-is-black
        black = ~black
    return pack(black[:height], width)


def tiffcp(name, width, height):
    rows = np.unpackbits(np.frombuffer(open(name + ".bin", "rb").read(), dtype=np.uint8))
    black = ~rows.reshape(height, -1)[:, :width].astype(bool)
    tifffile.imwrite(name + ".tif", black, photometric="miniswhite")
    for mode in ("g3", "g3:2d", "g3:fill", "g4"):
        out = f"{name}.{mode}.tif"
        subprocess.run(["tiffcp", "-c", mode, "-r", str(height), name + ".tif", out], check=True)
        with tifffile.TiffFile(out) as tif:
            page = tif.pages[0]
            assert len(page.dataoffsets) == 1
            tif.filehandle.seek(page.dataoffsets[0])
            strip = tif.filehandle.read(page.databytecounts[0])
        open(f"{name}.{mode}.raw", "wb").write(strip)
        open(f"{name}.{mode}.rows", "wb").write(plain_rows(out, width, height))


def fax2tiff(raw, width, height, options):
    subprocess.run(["fax2tiff", "-M", "-X", str(width), *options, "-o", raw + ".tif", raw], check=True,
                   stderr=subprocess.DEVNULL)
    open(raw + ".rows", "wb").write(plain_rows(raw + ".tif", width, height))


if __name__ == "__main__":
    for line in open(sys.argv[1]):
        command, name, width, height, *options = line.split()
        if command == "tiffcp":
            tiffcp(name, int(width), int(height))
        else:
            fax2tiff(name, int(width), int(height), options)
