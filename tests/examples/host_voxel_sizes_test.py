"""lumivox-host --convert on stacks whose descriptions give voxel sizes in every unit, or none.

ImageJ stacks (tifffile's ImageJ writer) and OME-TIFF files (OME XML written here) give their
voxel sizes in units of every kind OME's UnitsLength names (SI prefixes, the angstrom, imperial
and typographic units) and ImageJ's words for them (inch, cm, mm): the project stores each in
micrometres, the factor of each unit taken from its definition here, the figures from tifffile's
reading of the file. A size that is no size (0, negative, NaN, infinite, 1e308 that no float
holds, a unit that is no length) counts as absent: the axis takes another's size (x and y each
other's, z one unit of the description or 1 micrometre), said in one line naming the axis, the
size taken and where it came from, and the other axes keep their own. Without a lateral size
the stack has no voxel size: "unit unknown".

usage: host_voxel_sizes_test.py HOST WORKDIR
"""

import math
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import tifffile

from hostfixtures import expect_voxel_size, fail, limit

INCH = 25400.0
# Micrometres a unit, by each unit's definition.
MICROMETRES = {
    "Ym": 1e30, "Zm": 1e27, "Em": 1e24, "Pm": 1e21, "Tm": 1e18, "Gm": 1e15, "Mm": 1e12, "km": 1e9, "hm": 1e8,
    "dam": 1e7, "m": 1e6, "dm": 1e5, "cm": 1e4, "mm": 1e3, "\u00b5m": 1.0, "nm": 1e-3, "pm": 1e-6, "fm": 1e-9,
    "am": 1e-12, "zm": 1e-15, "ym": 1e-18, "\u00c5": 1e-4, "thou": INCH / 1000, "li": INCH / 12, "in": INCH,
    "ft": 12 * INCH, "yd": 36 * INCH, "mi": 63360 * INCH, "ua": 1.495978707e17, "ly": 9.4607304725808e21,
    "pc": 3.0856775814913673e22, "pt": INCH / 72,
    # ImageJ's words
    "um": 1.0, "micron": 1.0, "inch": INCH,
}
# The float a project stores: a size beyond it, or below its normal range, is none.
FLOAT_MAX, FLOAT_MIN = 3.4028234663852886e38, 1.1754943508222875e-38


def size_of(value):
    """A figure in micrometres as a voxel size, or None when it is none."""
    ok = isinstance(value, float) and math.isfinite(value) and value > 0 and FLOAT_MIN <= value <= FLOAT_MAX
    return value if ok else None


def completed(x, y, z, z_taken):
    """The rule: x and y each take the other's, z z_taken; (None, lines) without x and y. The
    lines name each axis taken, its size and where it came from."""
    x, y, z = size_of(x), size_of(y), size_of(z)
    if x is None and y is None:
        return None, []
    lines = []
    if x is None:
        x = y
        lines.append(("x", y, "the y size"))
    if y is None:
        y = x
        lines.append(("y", x, "the x size"))
    if z is None:
        z = z_taken[0]
        lines.append(("z", z_taken[0], z_taken[1]))
    return (x, y, z), lines


def imagej(work, name, unit, spacing, resolution=(2.0, 4.0), truncate=False):
    """truncate: one directory, then every image after the first one's data, as ImageJ saves
    stacks past 4 GiB."""
    path = os.path.join(work, name)
    metadata = {"unit": unit, "axes": "ZYX"}
    if spacing is not None:
        metadata["spacing"] = spacing
    tifffile.imwrite(path, np.zeros((3, 4, 5), np.uint8), imagej=True, resolution=resolution, metadata=metadata,
                     truncate=truncate)
    # The figures as tifffile reads them: pixels a unit, and the spacing of its description.
    with tifffile.TiffFile(path) as tif:
        tags, meta = tif.pages[0].tags, tif.imagej_metadata
        per_unit = [tags[k].value[0] / tags[k].value[1] for k in ("XResolution", "YResolution")]
        micrometres = MICROMETRES.get(meta["unit"], 0.0)
        x, y = [micrometres / p if p > 0 and micrometres else 0.0 for p in per_unit]
        depth = float(meta["spacing"]) * micrometres if "spacing" in meta else 0.0
    return path, completed(x, y, depth, (micrometres, "one unit of its description, as ImageJ takes it"))


def ome(work, name, sizes):
    """sizes: (value text, unit) for X, Y and Z; a value of None leaves the size out."""
    path = os.path.join(work, name)
    attributes = "".join(' PhysicalSize%s="%s"' % (axis, value) + (' PhysicalSize%sUnit="%s"' % (axis, unit)
                                                                    if unit else "")
                         for axis, (value, unit) in zip("XYZ", sizes) if value is not None)
    xml = ('<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06" '
           'UUID="urn:uuid:1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b"><Image ID="Image:0" Name="sized"><Pixels ID="Pixels:0" '
           'DimensionOrder="XYZCT" Type="uint8" SizeX="5" SizeY="4" SizeZ="3" SizeC="1" SizeT="1"%s>'
           '<Channel ID="Channel:0:0" SamplesPerPixel="1"/></Pixels></Image></OME>' % attributes)
    tifffile.imwrite(path, np.zeros((3, 4, 5), np.uint8), description=xml.encode("utf-8"), metadata=None,
                     photometric="minisblack")
    with tifffile.TiffFile(path) as tif:
        pixels = re.search(r"<Pixels [^>]*>", tif.ome_metadata).group(0)
    figures = []
    for axis in "XYZ":
        value = re.search(r' PhysicalSize%s="([^"]*)"' % axis, pixels)
        unit = re.search(r' PhysicalSize%sUnit="([^"]*)"' % axis, pixels)
        figures.append(float(value.group(1)) * MICROMETRES.get(unit.group(1) if unit else "\u00b5m", 0.0)
                       if value else 0.0)
    return path, completed(*figures, (1.0, "the default"))


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    files = []
    # ImageJ: a depth that is no size is one unit, as a depth not given; ImageJ's units of length.
    for name, spacing in (("ij_spacing_0.tif", 0), ("ij_spacing_nan.tif", float("nan")),
                          ("ij_spacing_negative.tif", -2.0), ("ij_spacing_1e308.tif", 1e308),
                          ("ij_spacing_inf.tif", float("inf")), ("ij_spacing_none.tif", None)):
        files.append(imagej(work, name, "um", spacing))
    for unit, spacing in (("inch", 0.01), ("cm", 0.002), ("mm", 0.5), ("nm", 250.0), ("micron", 1.5)):
        files.append(imagej(work, "ij_unit_%s.tif" % unit, unit, spacing))
    # An x resolution of zero pixels a unit gives no x size: x takes y's, z keeps its own.
    files.append(imagej(work, "ij_no_x.tif", "um", 2.0, resolution=((0, 1), (4, 1))))
    files.append(imagej(work, "ij_pixel.tif", "pixel", 2.0))
    # One directory for all three planes: its depth is still said where the file gives none.
    files.append(imagej(work, "ij_one_directory_no_spacing.tif", "um", None, truncate=True))
    # OME: every kind of unit of length, each axis in its own.
    for unit in ("\u00c5", "pm", "nm", "mm", "cm", "dm", "m", "km", "in", "ft", "yd", "mi", "thou", "li", "pt"):
        files.append(ome(work, "ome_%s.ome.tif" % unit.encode("unicode_escape").decode().replace("\\", ""),
                         [("0.5", unit), ("0.25", unit), ("2.0", "\u00b5m" if unit == "pt" else unit)]))
    # OME: an axis that is no size takes another's; the others keep theirs.
    for name, sizes in (("ome_x_nan", [("NaN", "\u00b5m"), ("0.4", None), ("2.0", None)]),
                        ("ome_x_negative", [("-1.0", None), ("0.4", None), ("2.0", None)]),
                        ("ome_x_pixel", [("3.0", "pixel"), ("0.3", "nm"), ("2.0", None)]),
                        ("ome_y_1e308", [("0.5", None), ("1e308", None), ("2.0", None)]),
                        ("ome_z_inf", [("0.5", None), ("0.5", None), ("INF", None)]),
                        ("ome_z_zero", [("0.5", None), ("0.5", None), ("0", None)]),
                        ("ome_x_y_nan", [("NaN", None), ("NaN", None), ("2.0", None)]),
                        ("ome_none", [(None, None), (None, None), (None, None)])):
        files.append(ome(work, name + ".ome.tif", sizes))

    for path, (expected, lines) in files:
        name = os.path.basename(path)
        out = os.path.join(work, "job-" + name)
        result = subprocess.run([host, "--convert", path, "--out", out, "--block-voxels", "4096"],
                                capture_output=True, text=True, timeout=limit(300))
        stored = expect_voxel_size(result, name, expected)
        # Each axis taken is said once, with the size it takes and where from; nothing else is.
        taken = [line for line in result.stdout.splitlines() if "the file gives no" in line]
        wanted = ["%s: the file gives no %s size; %s takes %g \u00b5m, %s." % (name, axis, axis, value, source)
                  for axis, value, source in lines]
        if len(taken) != len(wanted) or any(not line.endswith(w) for line, w in zip(taken, wanted)):
            fail("%s: said %s, not %s" % (name, taken, wanted), result)
        print("%s: %s%s" % (name, stored, "".join("; " + w.split(": ", 1)[1] for w in wanted)))


main()
