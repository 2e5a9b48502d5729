"""lumivox-host --convert on CZI files in the layouts ZEN writes them (czifixtures.py), each
compared with the numbers written, as the format's peers read them: the planes' pictures equal
the written rows in their order (no mirror), for tiles at stage coordinates placed from the
corner of their bounding box and for a 16-bit file whose first PixelType element (a display
setting's) says Gray8; a file of two well scenes far apart converts its first scene with a
warning naming the other, and --series 1 converts the other; a file of zstd-compressed
sub-blocks is refused naming the compression, exit status 1, with no project left behind;
time points without sub-blocks are named by a few and a count, and a file that counts far more
of them than it holds is refused at once in one short line.
Where the vendors' sample files are beside the repository, each converts with the peer's size
and voxel size, or is refused naming why, and a file of one sub-block is pictured as its rows.

usage: host_vendor_czi_test.py HOST WORKDIR
"""

import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

import czifixtures
from hostfixtures import fail, limit


def run(host, work, path, *extra):
    out = os.path.join(work, os.path.basename(path) + "-job")
    result = subprocess.run([host, "--convert", path, "--out", out, "--block-voxels", "4096", "--force"] + list(extra),
                            capture_output=True, text=True, timeout=limit(300))
    return result, out


def expect_picture(result, out, name, plane):
    """The finest picture of plane z 0 equals the plane, scaled to 16 bits as the host scales it."""
    picture = np.array(Image.open(os.path.join(out, name + "-z0000-finest.png"))).astype(float)
    plane = plane.astype(float)
    expected = np.round((plane - plane.min()) * 65535.0 / (plane.max() - plane.min()))
    if picture.shape != expected.shape or np.abs(picture - expected).max() > 1:
        fail("%s: the picture differs from the rows written (shape %s, expected %s)"
             % (name, picture.shape, expected.shape), result)


def converted(result, name):
    if result.returncode != 0 or "conversion job done" not in result.stdout:
        fail("%s did not convert" % name, result)


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    y, x = np.mgrid[0:40, 0:50]
    plane = ((x * 131 + y * 977 + (x * y) % 89) % 60000 + 100).astype("<u2")

    # 2 x 2 tiles of 25 x 20 at stage coordinates, each its own M index; Information/Image gives
    # one tile's size.
    tiles = []
    for m, (ty, tx) in enumerate([(0, 0), (0, 25), (20, 0), (20, 25)]):
        tiles.append({"dims": [("X", 118583 + tx, 25), ("Y", 88865 + ty, 20), ("C", 0, 1), ("M", m, 1)],
                      "pixels": np.ascontiguousarray(plane[ty:ty + 20, tx:tx + 25]).tobytes()})
    xml = czifixtures.image_xml("<SizeX>25</SizeX><SizeY>20</SizeY><SizeC>1</SizeC><SizeM>4</SizeM>"
                                "<PixelType>Gray16</PixelType>", ("2.5E-07", "2.5E-07", None))
    path = os.path.join(work, "tiles.czi")
    czifixtures.write_czi(path, xml, tiles)
    result, out = run(host, work, path)
    converted(result, "tiles.czi")
    expect_picture(result, out, "tiles", plane)
    if "voxel size 0.25 x 0.25 x 0.25 \u03bcm" not in result.stdout or "the file gives no Z size; Z takes 0.25 \u00b5m, the X size." \
            not in result.stdout + result.stderr:
        fail("tiles.czi: the x/y voxel size was not kept, or the Z distance it lacks not said", result)
    print("tiles at stage coordinates: the picture equals the rows written")

    # A display setting's Gray8 before Information/Image's Gray16.
    xml = czifixtures.image_xml("<SizeX>50</SizeX><SizeY>40</SizeY><SizeC>1</SizeC><PixelType>Gray16</PixelType>",
                                ("1E-07", "1E-07", "5E-07"),
                                before="<DisplaySetting><Channels><Channel><PixelType>Gray8</PixelType></Channel>"
                                       "</Channels></DisplaySetting>")
    path = os.path.join(work, "display.czi")
    czifixtures.write_czi(path, xml, [{"dims": [("X", 0, 50), ("Y", 0, 40), ("C", 0, 1)], "pixels": plane.tobytes()}])
    result, out = run(host, work, path)
    converted(result, "display.czi")
    expect_picture(result, out, "display", plane)
    print("a display setting's Gray8 first: 16-bit pixels as Information/Image says")

    # Two well scenes 90,000 pixels apart; scene 1 holds other values and another size.
    other = (plane[:30, :35] // 3 + 7).astype("<u2")
    xml = czifixtures.image_xml("<SizeX>90050</SizeX><SizeY>40</SizeY><SizeC>1</SizeC><SizeS>2</SizeS>"
                                "<PixelType>Gray16</PixelType><Dimensions><S><Scenes><Scene Index=\"0\" Name=\"A1\"/>"
                                "<Scene Index=\"1\" Name=\"A2\"/></Scenes></S></Dimensions>")
    path = os.path.join(work, "wells.czi")
    czifixtures.write_czi(path, xml, [
        {"dims": [("X", 1000, 50), ("Y", 200, 40), ("C", 0, 1), ("S", 0, 1)], "pixels": plane.tobytes()},
        {"dims": [("X", 91000, 35), ("Y", 200, 30), ("C", 0, 1), ("S", 1, 1)], "pixels": other.tobytes()}])
    result, out = run(host, work, path)
    converted(result, "wells.czi")
    expect_picture(result, out, "wells", plane)
    if "W: CZI: the file holds 2 scenes; scene 0 is read, scene(s) 1 are left out." not in result.stdout or \
            "converting scene 0, the first; --series N converts another (scene 1)" not in result.stdout or \
            "scene 1 \"A2\": 35 x 30 x 1" not in result.stdout:
        fail("wells.czi: the other scene was not named", result)
    result, out = run(host, work, path, "--series", "1")
    converted(result, "wells.czi --series 1")
    expect_picture(result, out, "wells", other)
    result, out = run(host, work, path, "--series", "3")
    if result.returncode != 1 or "the file holds no scene 3 (its scenes: 0, 1)" not in result.stderr:
        fail("wells.czi --series 3 was not refused naming the scenes", result)
    print("two scenes: the first converted with a warning, --series 1 the other")

    # zstd-compressed sub-blocks: refused before anything is written.
    xml = czifixtures.image_xml("<SizeX>50</SizeX><SizeY>40</SizeY><PixelType>Gray16</PixelType>")
    path = os.path.join(work, "zstd.czi")
    czifixtures.write_czi(path, xml, [{"dims": [("X", 0, 50), ("Y", 0, 40)], "pixels": plane.tobytes()[:3000],
                                       "compression": 5}])
    result, out = run(host, work, path)
    if result.returncode != 1 or "compressed (zstd); only uncompressed sub-blocks are read" not in result.stderr:
        fail("zstd.czi was not refused naming the compression", result)
    if os.path.exists(os.path.join(out, "zstd")):
        fail("zstd.czi left a project behind", result)
    print("zstd sub-blocks: refused, no project")

    # Time points counted without a sub-block read zero, named by their first few and a count;
    # a file counting far more than its sub-blocks fill (the fuzzer's 3.7 kB file of 134 million
    # time points) is refused with its counts, in one short line, before anything loops over them.
    xml = czifixtures.image_xml("<SizeX>50</SizeX><SizeY>40</SizeY><SizeC>1</SizeC><PixelType>Gray16</PixelType>")
    path = os.path.join(work, "sparse-times.czi")
    czifixtures.write_czi(path, xml, [{"dims": [("X", 0, 50), ("Y", 0, 40), ("C", 0, 1), ("T", t, 1)],
                                       "pixels": plane.tobytes()} for t in (0, 99)])
    result, out = run(host, work, path)
    converted(result, "sparse-times.czi")
    if "100 frame(s)" not in result.stdout or \
            "W: CZI: time point(s) 1, 2, 3, 4, 5 and 93 more of the 100 have no sub-block; they read zero." \
            not in result.stdout:
        fail("sparse-times.czi: the empty time points are not said in one bounded line", result)
    finding = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "crashes", "czi",
                           "czi-time-points-without-blocks.czi")
    result, out = run(host, work, finding)
    if result.returncode != 1 or len(result.stdout + result.stderr) > 2000 or \
            "cover less than 1/256 of its 134217730 time point(s)" not in result.stderr:
        fail("the fuzzer's file of 134 million time points is not refused in a short line", result)
    print("time points without sub-blocks: named by a few and a count; a file of 134 million refused:",
          result.stderr.strip().splitlines()[-1][:160])

    samples = czifixtures.samples()
    if samples is None:
        print("SKIP the vendors' sample files: shared/vendor-samples/ is not beside the repository")
    else:
        # The peer's shape (z, then x by y, as the host's picture line gives it), frames and voxel
        # size, or the refusal.
        expected = {
            "CellDivision_T3_Z5_CH2_X240_Y170.czi": ("of 5, finest level, 240 x 170", "3 frame(s)", "voxel size 0.0905767 x 0.0905767 x 0.32"),
            "aics_s_1_t_1_c_1_z_1.czi": ("of 1, finest level, 475 x 325", "1 frame(s)", "voxel size 1.08333 x 1.08333 x 1.08333"),
            "nuc_small.czi": ("of 1, finest level, 320 x 240", "1 frame(s)", "voxel size 0.457151 x 0.457151 x 0.457151"),
            "aics_tiles.czi": ("of 1, finest level, 510 x 512", "1 frame(s)", "voxel size 0.830266 x 0.830266 x 0.830266"),
            "aics_RGB-8bit.czi": ("of 1, finest level, 924 x 624", "1 frame(s)", "voxel size 1.08333 x 1.08333 x 1.08333"),
            "LSM880_AiryScan.czi": ("of 1, finest level, 38 x 36", "1 frame(s)", "voxel size 0.035298 x 0.035298 x 0.159452"),
            "DAPI_GFP.czi": ("of 1, finest level, 640 x 640", "1 frame(s)", "unit unknown"),
            "FOV7_HV110_P0500510000.czi": ("of 1, finest level, 512 x 512", "1 frame(s)", "unit unknown"),
        }
        for name, (shape, frames, voxel) in sorted(expected.items()):
            result, out = run(host, work, os.path.join(samples, name))
            converted(result, name)
            if shape not in result.stdout or frames not in result.stdout or voxel not in result.stdout:
                fail("%s: expected %s, %s, %s" % (name, shape, frames, voxel), result)
        # Files of one grey sub-block: the picture is its rows in the file's order, as czifile
        # reads them (no mirror), wherever the stage put the sub-block.
        for name in ("nuc_small.czi", "aics_s_1_t_1_c_1_z_1.czi"):
            width, height, pixel_type, pixels = czifixtures.first_subblock(os.path.join(samples, name))
            plane = np.frombuffer(pixels, "<u2" if pixel_type == czifixtures.GRAY16 else "u1",
                                  width * height).reshape(height, width)
            result, out = run(host, work, os.path.join(samples, name))
            converted(result, name)
            expect_picture(result, out, name[:-4], plane)
        result, out = run(host, work, os.path.join(samples, "newCZI_compressed.czi"))
        if result.returncode != 1 or "compressed (zstd)" not in result.stderr or \
                os.path.exists(os.path.join(out, "newCZI_compressed")):
            fail("newCZI_compressed.czi was not refused naming zstd", result)
        print("the vendors' sample files convert as their peer reads them")
    print("host CZI conversions done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
