"""lumivox-host --convert on a LIF container and a CZI file, and on an ND2 file without an SDK.

The LIF and CZI files are written here with struct and numpy, after the file layouts alone
(a writer independent of the C++ tests' writers): two channels of 16-bit voxels, the LIF's
planes slice by slice, the CZI's Z stacks one sub-block per channel (czifixtures.py).
Each converts, the host finds a box of the project equal to the source and ends with exit
status 0, and the project stores the physical voxel size in micrometres, which --open prints. An ND2 file cannot be opened in a build without the vendor SDK: the host says the
format is not supported and ends with exit status 1.

usage: host_vendor_test.py HOST WORKDIR
"""

import os
import shutil
import struct
import subprocess
import sys

import numpy as np

import czifixtures
from hostfixtures import limit


def volume():
    z, y, x = np.mgrid[0:6, 0:20, 0:24]
    first = (x * 37 + y * 101 + z * 1009) % 65521
    second = (x * 7 + y * 3 + z * 11 + 500) % 4096
    return np.stack([first, second]).astype("<u2")  # channel, z, y, x


def write_lif(path, data):
    channels, depth, height, width = data.shape
    xml = ("<LMSDataContainerHeader Version=\"2\"><Element Name=\"s\"><Data><Image><ImageDescription><Channels>"
           + "<ChannelDescription Resolution=\"16\"/>" * channels + "</Channels><Dimensions>"
           + "".join("<DimensionDescription DimID=\"%d\" NumberOfElements=\"%d\" Length=\"%s\" Unit=\"m\"/>" % (i + 1, n, length)
                     for i, (n, length) in enumerate([(width, "2.3e-005"), (height, "1.9e-005"), (depth, "5e-006")]))
           + "</Dimensions></ImageDescription><TimeStampList>0a0b0c</TimeStampList></Image></Data>"
           "<Memory Size=\"%d\" MemoryBlockID=\"MemBlock_1\"/></Element></LMSDataContainerHeader>" % data.nbytes
           ).encode("utf-16-le")
    pixels = b"".join(data[c, z].tobytes() for z in range(depth) for c in range(channels))
    name = "MemBlock_1".encode("utf-16-le")
    with open(path, "wb") as f:
        f.write(struct.pack("<iiBI", 112, len(xml) + 5, 0x2A, len(xml) // 2) + xml)
        f.write(struct.pack("<IIBQBI", 112, 0, 0x2A, len(pixels), 0x2A, len(name) // 2) + name + pixels)


def write_czi(path, data):
    channels, depth, height, width = data.shape
    xml = czifixtures.image_xml("<SizeX>%d</SizeX><SizeY>%d</SizeY><SizeZ>%d</SizeZ><SizeC>%d</SizeC>"
                                "<PixelType>Gray16</PixelType>" % (width, height, depth, channels),
                                ("2.5E-07", "2.5E-07", "1.5E-06"))
    # One Z stack per channel, rows in the plane's order.
    blocks = [{"dims": [("X", 0, width), ("Y", 0, height), ("Z", 0, depth), ("C", c, 1)], "pixels": data[c].tobytes()}
              for c in range(channels)]
    czifixtures.write_czi(path, xml, blocks)


def run(host, work, path):
    out = os.path.join(work, os.path.basename(path) + "-job")
    return subprocess.run([host, "--convert", path, "--out", out, "--block-voxels", "4096"],
                          capture_output=True, text=True, timeout=limit(300))


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = volume()
    write_lif(os.path.join(work, "cells.lif"), data)
    write_czi(os.path.join(work, "cells.czi"), data)
    # The physical voxel size in micrometres: the LIF's lengths in metres over the steps between
    # the elements (23 um / 23, 19 um / 19, 5 um / 5), the CZI's distances in metres.
    sizes = {"cells.lif": "voxel size 1 x 1 x 1 \u03bcm", "cells.czi": "voxel size 0.25 x 0.25 x 1.5 \u03bcm"}
    for name in ("cells.lif", "cells.czi"):
        result = run(host, work, os.path.join(work, name))
        text = result.stdout + result.stderr
        if result.returncode != 0 or "equals the reader's voxels" not in text or "conversion job done" not in text:
            print("FAIL: %s did not convert\n%s" % (name, text))
            return 1
        project = os.path.join(work, name + "-job", "cells", "cells.lvg")
        opened = subprocess.run([host, "--open", project, "--out", os.path.join(work, name + "-open")],
                                capture_output=True, text=True, timeout=limit(300))
        for what, output in (("the conversion", result), ("--open", opened)):
            if output.returncode != 0 or sizes[name] not in output.stdout:
                print("FAIL: %s of %s does not say '%s'\n%s" % (what, name, sizes[name], output.stdout + output.stderr))
                return 1
        print("%s converted and matches, %s" % (name, sizes[name]))
    nd2 = os.path.join(work, "run.nd2")
    open(nd2, "wb").write(b"not readable without the SDK")
    result = run(host, work, nd2)
    if result.returncode != 1 or "the ND2 format is not supported" not in result.stdout + result.stderr:
        print("FAIL: an ND2 file without the SDK\n" + result.stdout + result.stderr)
        return 1
    print("host vendor conversions done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
