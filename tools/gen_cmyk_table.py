#!/usr/bin/env python3
"""Generates the 9 x 9 x 9 x 9 CMYK-to-RGB grid used when no ICC transform applies.

Grid index i stands for ink i * 12.5 % (index 8 for full ink). The grid is a smooth
characterisation of SWOP printing on grade 3 coated paper, from the measured CGATS data set of
ANSI/CGATS/SWOP TR 003-2007 (IT8.7/4 target, CMYK to CIE XYZ; Debian's icc-profiles-free ships it
as TR003.ti3):

1. A lattice of 17 nodes per ink is fitted to the measurements in CIELAB by regularised least
   squares: the lattice's multilinear interpolation meets the patches, second differences along
   each ink keep it smooth where the target has no patches.
2. Its nodes at the grid's ink values go media-relative (paper white to D50) with black-point
   compensation, then to sRGB through Little CMS (relative colorimetric, double precision).
3. The entries in TELLING, which define the grid's character, are pinned by a smooth correction
   (Gaussian radial basis functions over the grid indices) that fades out away from them.

Needs Python 3 with numpy and Little CMS 2 (liblcms2). Usage:
    gen_cmyk_table.py [TR003.ti3] > src/kvcodec/codec/codec_cmyk_table.inc
"""

import os
import sys

# One BLAS thread: sums come out in the same order on every run, so the output is reproducible.
for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import ctypes  # noqa: E402
import itertools  # noqa: E402

import numpy as np  # noqa: E402

DEFAULT_DATA = "/usr/share/color/icc/TR003.ti3"

TELLING = {
    (0, 0, 0, 0): (255, 255, 255),
    (0, 0, 0, 1): (225, 226, 228),
    (0, 0, 0, 4): (147, 149, 152),
    (0, 0, 0, 8): (34, 30, 31),
    (4, 0, 0, 0): (107, 207, 246),
    (8, 0, 0, 0): (0, 174, 239),
    (0, 8, 0, 0): (237, 0, 140),
    (0, 0, 8, 0): (255, 241, 0),
    (8, 8, 0, 0): (46, 48, 146),
    (0, 8, 8, 0): (238, 28, 35),
    (8, 0, 8, 0): (0, 165, 79),
    (4, 4, 4, 0): (142, 128, 124),
    (8, 8, 8, 0): (54, 53, 57),
    (8, 8, 8, 8): (0, 0, 0),
}

D50 = np.array([0.9642, 1.0, 0.8249])
NODES = 17           # lattice nodes per ink; grid index i is node 2 i
SMOOTHNESS = 0.02    # weight of the second differences against the patches
ITERATIONS = 600    # conjugate-gradient steps (fixed, for a reproducible result)
PIN_RADIUS = 1.6     # width of the pinning correction, in grid steps


def read_ti3(path):
    """CMYK in 0..1 and XYZ (0..100 scale) of every patch; repeated patches are averaged."""
    fields, rows, inside = [], [], False
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "BEGIN_DATA_FORMAT":
                fields = next(f).split()
            elif words[0] == "BEGIN_DATA":
                inside = True
            elif words[0] == "END_DATA":
                break
            elif inside:
                rows.append(dict(zip(fields, map(float, words))))
    patches = {}
    for row in rows:
        key = tuple(row["CMYK_" + ink] for ink in "CMYK")
        patches.setdefault(key, []).append([row["XYZ_" + axis] for axis in "XYZ"])
    cmyk = np.array(list(patches), dtype=float) / 100.0
    xyz = np.array([np.mean(v, axis=0) for v in patches.values()])
    return cmyk, xyz


def xyz_to_lab(xyz):
    t = xyz / D50
    f = np.where(t > (6 / 29) ** 3, np.cbrt(t), t / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[:, 1] - 16, 500 * (f[:, 0] - f[:, 1]), 200 * (f[:, 1] - f[:, 2])], axis=1)


def lab_to_xyz(lab):
    fy = (lab[:, 0] + 16) / 116
    f = np.stack([fy + lab[:, 1] / 500, fy, fy - lab[:, 2] / 200], axis=1)
    t = np.where(f > 6 / 29, f ** 3, 3 * (6 / 29) ** 2 * (f - 4 / 29))
    return t * D50


def interpolation_weights(cmyk):
    """Lattice node indices and multilinear weights (16 each) of every point."""
    pos = cmyk * (NODES - 1)
    base = np.minimum(np.floor(pos).astype(int), NODES - 2)
    frac = pos - base
    indices, weights = [], []
    for corner in itertools.product((0, 1), repeat=4):
        node = base + np.array(corner)
        indices.append(np.ravel_multi_index(node.T, (NODES,) * 4))
        weights.append(np.prod(np.where(np.array(corner) == 1, frac, 1 - frac), axis=1))
    return np.stack(indices, axis=1), np.stack(weights, axis=1)


def second_differences(x):
    """D^T D x for the second differences along each ink of the lattice values x (nodes, 3)."""
    grid = x.reshape((NODES,) * 4 + (3,))
    out = np.zeros_like(grid)
    for axis in range(4):
        def part(start, stop):
            index = [slice(None)] * 5
            index[axis] = slice(start, stop)
            return tuple(index)
        d = np.diff(grid, n=2, axis=axis)
        # The transpose spreads each second difference back with the weights 1, -2, 1.
        out[part(0, NODES - 2)] += d
        out[part(1, NODES - 1)] -= 2 * d
        out[part(2, NODES)] += d
    return out.reshape(x.shape)


def fit_lattice(cmyk, lab):
    """Regularised least-squares lattice over the inks, by conjugate gradients on the normal equations."""
    indices, weights = interpolation_weights(cmyk)
    size = NODES ** 4

    def apply(x):
        at_points = np.einsum("pk,pkc->pc", weights, x[indices])
        back = np.zeros_like(x)
        for c in range(3):
            back[:, c] = np.bincount(indices.ravel(), (weights[:, :, None] * at_points[:, None, :])[..., c].ravel(),
                                     minlength=size)
        return back + SMOOTHNESS * second_differences(x)

    rhs = np.zeros((size, 3))
    for c in range(3):
        rhs[:, c] = np.bincount(indices.ravel(), (weights * lab[:, None, c]).ravel(), minlength=size)
    # Start from the paper colour everywhere; each channel is its own system.
    x = np.tile(lab[np.argmin(cmyk.sum(axis=1))], (size, 1))
    r = rhs - apply(x)
    p = r.copy()
    rr = np.einsum("nc,nc->c", r, r)
    for _ in range(ITERATIONS):
        ap = apply(p)
        alpha = rr / np.einsum("nc,nc->c", p, ap)
        x += alpha * p
        r -= alpha * ap
        rr_new = np.einsum("nc,nc->c", r, r)
        p = r + (rr_new / rr) * p
        rr = rr_new
    return x.reshape((NODES,) * 4 + (3,))


def black_point_compensation(xyz, black):
    """Scales XYZ so that the black point goes to zero and D50 stays."""
    scale = D50 / (D50 - black)
    return (xyz - black) * scale


class LittleCms:
    TYPE_XYZ_DBL = (1 << 22) | (9 << 16) | (3 << 3)
    TYPE_RGB_DBL = (1 << 22) | (4 << 16) | (3 << 3)
    INTENT_RELATIVE_COLORIMETRIC = 1

    def __init__(self):
        lib = ctypes.CDLL("liblcms2.so.2")
        for name in ("cmsCreateXYZProfile", "cmsCreate_sRGBProfile", "cmsCreateTransform"):
            getattr(lib, name).restype = ctypes.c_void_p
        lib.cmsCreateTransform.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32,
                                           ctypes.c_uint32, ctypes.c_uint32]
        lib.cmsDoTransform.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
        lib.cmsDeleteTransform.argtypes = [ctypes.c_void_p]
        lib.cmsCloseProfile.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def xyz_to_srgb(self, xyz):
        """XYZ (D50, white Y = 1) to sRGB in 0..1, relative colorimetric, unclipped."""
        lib = self.lib
        src, dst = lib.cmsCreateXYZProfile(), lib.cmsCreate_sRGBProfile()
        transform = lib.cmsCreateTransform(src, self.TYPE_XYZ_DBL, dst, self.TYPE_RGB_DBL,
                                           self.INTENT_RELATIVE_COLORIMETRIC, 0)
        lib.cmsCloseProfile(src)
        lib.cmsCloseProfile(dst)
        if not transform:
            sys.exit("gen_cmyk_table.py: Little CMS refused the XYZ to sRGB transform")
        inp = np.ascontiguousarray(xyz, dtype=np.float64)
        out = np.zeros_like(inp)
        lib.cmsDoTransform(transform, inp.ctypes.data, out.ctypes.data, len(inp))
        lib.cmsDeleteTransform(transform)
        return out


def pin_telling(rgb):
    """Adds a smooth correction that makes the telling entries exact."""
    keys = np.array(list(TELLING), dtype=float)
    residual = np.array(list(TELLING.values()), dtype=float) - rgb[tuple(keys.astype(int).T)]

    def kernel(a, b):
        d2 = ((a[:, None, :] - b[None, :, :]) ** 2).sum(axis=2)
        return np.exp(-d2 / (2 * PIN_RADIUS ** 2))

    coefficients = np.linalg.solve(kernel(keys, keys), residual)
    grid = np.array(list(itertools.product(range(9), repeat=4)), dtype=float)
    return rgb + (kernel(grid, keys) @ coefficients).reshape(rgb.shape)


def build_table(data_path):
    cmyk, xyz = read_ti3(data_path)
    paper = xyz[np.argmin(cmyk.sum(axis=1))]
    relative = xyz / paper * D50
    lattice = fit_lattice(cmyk, xyz_to_lab(relative))
    nodes = lattice[::2, ::2, ::2, ::2].reshape(-1, 3)
    # The black point as Little CMS takes it for a CMYK profile: the darkest colorant, made neutral.
    black_l = min(lattice[-1, -1, -1, -1, 0], 50.0)
    black = lab_to_xyz(np.array([[black_l, 0.0, 0.0]]))[0]
    srgb = LittleCms().xyz_to_srgb(black_point_compensation(lab_to_xyz(nodes), black))
    rgb = pin_telling(np.clip(srgb, 0.0, 1.0).reshape((9,) * 4 + (3,)) * 255.0)
    table = np.clip(np.floor(rgb + 0.5), 0, 255).astype(int)
    for key, value in TELLING.items():
        assert tuple(table[key]) == value, key
    return table.reshape(-1, 3)


def main():
    data_path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_DATA
    entries = build_table(data_path)
    print("// Generated by tools/gen_cmyk_table.py; do not edit.")
    print("// Derived from the characterisation data of ANSI/CGATS/SWOP TR 003-2007 (TR003.ti3).")
    for i in range(0, len(entries), 6):
        print("    " + " ".join("%d, %d, %d," % tuple(e) for e in entries[i:i + 6]))


if __name__ == "__main__":
    main()
