#!/usr/bin/python3
"""Test data and checks of the image registration tests.

make FOLDER KIND SHIFT...: writes FOLDER/reference.tif (KIND int16 or uint8) and, per shift
"dz,dy,dx", FOLDER/moving<i>.tif, the reference's content moved by that many voxels.
check REFERENCE OUTPUT: prints "dtype min max shift_z shift_y shift_x correlation" of OUTPUT
against REFERENCE (both read with tifffile; the shift found by whitened cross-correlation
with sub-voxel refinement)."""
import sys

import numpy as np
import tifffile

SHAPE = (16, 32, 32)


def volume(shift=(0.0, 0.0, 0.0)):
    z, y, x = np.meshgrid(*[np.arange(n, dtype=np.float64) for n in SHAPE], indexing="ij")
    z, y, x = z - shift[0], y - shift[1], x - shift[2]
    v = np.zeros(SHAPE)
    for cz, cy, cx, r, a in [(8, 12, 14, 4.0, 1.0), (7, 20, 20, 3.0, 0.7), (9, 10, 22, 2.5, 0.5), (6, 22, 10, 3.5, 0.85)]:
        v += a * np.exp(-((z - cz) ** 2 + (y - cy) ** 2 + (x - cx) ** 2) / (2 * r * r))
    return v


def scaled(v, kind):
    if kind == "int16":
        return (v * 20000 - 12000).astype(np.int16)
    return (v * 200).clip(0, 255).astype(np.uint8)


def make(folder, kind, shifts):
    tifffile.imwrite(f"{folder}/reference.tif", scaled(volume(), kind))
    for i, text in enumerate(shifts):
        shift = tuple(float(s) for s in text.split(","))
        tifffile.imwrite(f"{folder}/moving{i}.tif", scaled(volume(shift), kind))


def phase_shift(a, b):
    # Cross-correlation of the mean-free volumes, with the spectrum only softly whitened: the
    # smooth test volumes carry little above the lowest frequencies.
    fa, fb = np.fft.fftn(a - a.mean()), np.fft.fftn(b - b.mean())
    r = np.conj(fa) * fb
    r /= np.sqrt(np.abs(r)) + 1e-12
    c = np.real(np.fft.ifftn(r))
    peak = np.unravel_index(np.argmax(c), c.shape)
    shift = []
    for axis, p in enumerate(peak):
        n = c.shape[axis]
        idx = list(peak)
        idx[axis] = (p - 1) % n
        lo = c[tuple(idx)]
        idx[axis] = (p + 1) % n
        hi = c[tuple(idx)]
        mid = c[peak]
        denom = lo - 2 * mid + hi
        frac = 0.5 * (lo - hi) / denom if denom != 0 else 0.0
        s = p + frac
        if s > n / 2:
            s -= n
        shift.append(s)
    return shift


def check(reference, output):
    ref = tifffile.imread(reference).astype(np.float64)
    out_raw = tifffile.imread(output)
    out = out_raw.astype(np.float64)
    shift = phase_shift(ref, out)
    corr = np.corrcoef(ref.ravel(), out.ravel())[0, 1]
    print(out_raw.dtype, int(out_raw.min()), int(out_raw.max()), *(f"{s:.4f}" for s in shift), f"{corr:.5f}")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        check(sys.argv[2], sys.argv[3])
