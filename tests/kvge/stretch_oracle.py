"""Independent oracles for the stretch tests.

Usage: stretch_oracle.py JOBFILE
Each job line is one of
  weights OUT dl dmin dmax sl smin smax flags
      the weight table of the stretch, written from its rules in numpy float32/float64, as int32
      words: per destination pixel first, last, then the weights of the run
  pillow OUT IN filter sw sh dw dh
      Pillow's resize of an 8-bit gray image (filter: bilinear or nearest), rows unpadded
"""
import sys

import numpy as np
from PIL import Image

F32 = np.float32
BILINEAR = 0x20
BICUBIC = 0x80


def round_to_int(value):
    """Halves away from zero, of a single-precision value taken to double."""
    x = float(F32(value))
    return int(np.floor(x + 0.5)) if x >= 0 else int(np.ceil(x - 0.5))


def floor32(value):
    return int(np.floor(F32(value)))


def ceil32(value):
    return int(np.ceil(F32(value)))


def cubic(x):
    return x ** 3 - 2 * x ** 2 + 1 if x < 1 else -x ** 3 + 5 * x ** 2 - 8 * x + 4


CUBIC = [int(256 * cubic(i / 256.0) + 0.5) for i in range(513)]


def weights(dl, dmin, dmax, sl, smin, smax, flags):
    scale = float(F32(sl) / F32(dl))
    offset = float(sl) if dl < 0 else 0.0
    room = int(np.ceil(abs(F32(scale)))) + 1
    clamp = lambda p: min(max(p, smin), smax - 1)
    out = []
    for x in range(dmin, dmax):
        if abs(scale) < 1:
            u = x * scale + scale / 2 + offset
            v = F32(u)
            if flags & BILINEAR:
                first = clamp(floor32(v - F32(0.5)))
                last = max(first, clamp(floor32(v + F32(0.5))))
                if first == last:
                    w = [65536]
                else:
                    right = min(max(round_to_int((u - first - 0.5) * 65536), 0), 65536)
                    w = [65536 - right, right]
            elif flags & BICUBIC:
                base = floor32(v - F32(0.5))
                e = min(max(round_to_int((u - base - 0.5) * 256), 0), 256)
                taps = [CUBIC[256 + e], CUBIC[e], CUBIC[256 - e], CUBIC[512 - e]]
                first, last = clamp(base - 1), clamp(base + 2)
                w = [0] * (last - first + 1)
                for k in range(4):
                    w[clamp(base - 1 + k) - first] += taps[k] * 256
            else:
                first = last = clamp(floor32(v))
                w = [65536]
        else:
            t = x * scale + offset
            t2 = t + scale
            first = max(floor32(min(t, t2)), smin)
            last = min(ceil32(max(t, t2)), smax - 1)
            if first > smax - 1 or last < first:
                first = last = clamp(first)
                w = [65536]
            else:
                last = min(last, first + room - 1)
                w = []
                overlap = 0.0
                for i in range(first, last + 1):
                    lo, hi = sorted(((i - offset) / scale, (i + 1 - offset) / scale))
                    overlap = max(0.0, min(hi, x + 1.0) - max(lo, float(x)))
                    w.append(round_to_int(overlap * 65536))
                if overlap == 0 and last > first:
                    last -= 1
                    w.pop()
                elif overlap == 0:
                    w = [65536]
        out += [first, last] + w
    return np.array(out, dtype="<i4").tobytes()


def main():
    filters = {"bilinear": Image.BILINEAR, "nearest": Image.NEAREST}
    for line in open(sys.argv[1]):
        f = line.split()
        if f[0] == "weights":
            data = weights(*map(int, f[2:9]))
        else:
            sw, sh, dw, dh = map(int, f[4:8])
            img = Image.frombytes("L", (sw, sh), open(f[2], "rb").read())
            data = img.resize((dw, dh), filters[f[3]]).tobytes()
        open(f[1], "wb").write(data)


main()
