#!/usr/bin/python3
"""The host's ray-cast measurement and image registration end to end.

usage: host_raycast_test.py OUTDIR REGISTRATION_DATA_SCRIPT COMMAND...
COMMAND runs lumivox-host (under Xvfb). A tilted porous sheet (12 voxels thick along z, slope
0.2 in x, 30 % pores) is written as a TIFF stack, converted, measured in a box and exported;
two shifted series are registered. Checks the printed values, the CSV bytes, the PNG size,
the ray map's picture and the registered files (read with tifffile and PIL)."""
import glob
import math
import os
import re
import subprocess
import sys

import numpy as np
import tifffile
from PIL import Image

from hostfixtures import SCRIPT_WINDOW, limit

out, data_script, command = sys.argv[1], sys.argv[2], sys.argv[3:]
os.makedirs(out, exist_ok=True)
Z, Y, X = 48, 64, 64
z, y, x = np.meshgrid(np.arange(Z), np.arange(Y), np.arange(X), indexing="ij")
top = 14 + 0.2 * x
sheet = (z >= top) & (z < top + 12)
pores = ((x * 7 + y * 13 + z * 29) % 10) < 3
tifffile.imwrite(f"{out}/sheet.tif", np.where(sheet & ~pores, 200, 0).astype(np.uint8))
subprocess.run(["/usr/bin/python3", data_script, "make", out, "int16", "1,2,-2"], check=True)

run = subprocess.run(command + ["--convert", f"{out}/sheet.tif", "--force", "--window", SCRIPT_WINDOW,
                                "--ray-cast", "8", "8", "2", "56", "56", "46",
                                "--register", f"{out}/registered", f"{out}/reference.tif", f"{out}/moving0.tif",
                                "--snapshot", f"{out}/snapshot.png"], capture_output=True, text=True, timeout=limit(600))
text = run.stdout + run.stderr
assert run.returncode == 0, text
match = re.search(r"site 1: thickness ([-\d.e+]+), porosity ([-\d.e+]+), gray level ([-\d.e+]+), density", text)
assert match, text
thickness, porosity, gray = (float(v) for v in match.groups())
assert abs(thickness - 12 / math.sqrt(1.04)) < 1.0, thickness
expected = (sheet & pores)[2:46, 8:56, 8:56].sum() / sheet[2:46, 8:56, 8:56].sum()
assert abs(porosity - expected) < 0.02, (porosity, expected)
assert abs(gray - 200 * (1 - porosity)) < 0.01, gray

csv = [p for p in re.findall(r"exported (\S+)", text) if p.endswith(".csv")][0]
data = open(csv, "rb").read()
assert data.startswith(b"Filename, Site Number, Basis Weight (g/m\xb2), "), data[:80]
assert data.count(b"\n") == 2 and b"\nsheet, 1, " in data, data
png = [p for p in re.findall(r"exported (\S+)", text) if p.endswith(".png")][0]
assert Image.open(png).size == (1024, 1024)
assert Image.open(f"{out}/snapshot.png").size == tuple(int(v) for v in SCRIPT_WINDOW.split("x"))

# The ray map: thickness, porosity and gray level side by side, one texel per ray. The sheet is
# equally thick everywhere (the thickest ray's pale yellow nearly throughout); each ray's
# porosity, read back from the ramp's green channel, averages the site's porosity.
match = re.search(r"ray map \(thickness \| porosity \| gray level, (\d+) x (\d+) rays\): (\S+)", text)
assert match, text
n, rows, path = int(match.group(1)), int(match.group(2)), match.group(3)
assert os.path.dirname(path) == os.path.dirname(png), (path, png)
ray_map = np.asarray(Image.open(path).convert("RGBA")).astype(float)
assert ray_map.shape == (rows, 3 * n, 4) and n >= 8 and rows == n, ray_map.shape
thickness_slice, porosity_slice, gray_slice = (ray_map[:, k * n:(k + 1) * n] for k in range(3))
measured = thickness_slice[..., 3] == 255
assert measured.mean() > 0.9, measured.mean()
assert np.median(thickness_slice[measured][:, 1]) > 0.85 * 255, thickness_slice[measured][:, 1]
ray_porosity = porosity_slice[measured][:, 1] / 255
assert abs(ray_porosity.mean() - porosity) < 0.05, (ray_porosity.mean(), porosity)
assert ray_porosity.std() > 0.02, ray_porosity.std()
assert (gray_slice[measured][:, 0] >= 63).all() and gray_slice[measured][:, 1].max() == 255

reference = tifffile.imread(f"{out}/registered/registered_0.tif")
moved = tifffile.imread(f"{out}/registered/registered_1.tif")
for volume in (reference, moved):
    assert volume.dtype == np.uint16 and volume.min() == 0 and volume.max() == 65535
assert np.corrcoef(reference.ravel().astype(float), moved.ravel().astype(float))[0, 1] > 0.95
print("host ray cast and registration: ok")
