"""lumivox-host --convert over small TIFF files whose headers state counts and sizes the file
cannot hold (a tile of gigabytes for a page of 16 x 16 pixels, planes of 10^10 bytes behind a
few bytes, strips beyond the file's end, descriptions declaring billions of planes), each run
under a cap on the host's address space (prlimit --as) well below what the header claims: each
is refused with its true reason, or converted as far as the file holds, within the cap, never
by running out of memory. The files are written here byte by byte in TIFF's own layout.

usage: host_hostile_tiff_test.py HOST WORKDIR
"""

import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import converted_shape, fail, limit  # noqa: E402

# The host's address space: its libraries, its threads' stacks and heaps, and the conversion of
# a small volume fit in it; every header below claims more than this.
CAP = 3 << 30

SHORT, LONG, ASCII = 3, 4, 2
NONE, DEFLATE = 1, 8


def tiff(entries, payload=b"", next_page=None):
    """A little-endian TIFF file of one page: the header, the payload (the page's data, at
    offset 8), then the page's directory with `entries` ((tag, type, values) sorted by tag;
    values a list of numbers or a str) and the values that do not fit in an entry. next_page
    "self" links the directory to itself."""
    directory = 8 + len(payload) + (len(payload) & 1)
    extra_at = directory + 2 + 12 * len(entries) + 4
    body, extra = b"", b""
    for tag, kind, values in sorted(entries):
        if kind == ASCII:
            data = values.encode() + b"\0"
            count = len(data)
        else:
            data = b"".join(struct.pack("<H" if kind == SHORT else "<I", v) for v in values)
            count = len(values)
        if len(data) <= 4:
            field = data.ljust(4, b"\0")
        else:
            field = struct.pack("<I", extra_at + len(extra))
            extra += data + b"\0" * (len(data) & 1)
        body += struct.pack("<HHI", tag, kind, count) + field
    link = directory if next_page == "self" else 0
    return (b"II*\0" + struct.pack("<I", directory) + payload + b"\0" * (len(payload) & 1) +
            struct.pack("<H", len(entries)) + body + struct.pack("<I", link) + extra)


def page(width, height, payload, compression=NONE, samples=1, rows=None, tile=None, more=()):
    """The entries of an 8-bit grey page whose one strip (or tile) is `payload`."""
    entries = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [8] * samples),
               (259, SHORT, [compression]), (262, SHORT, [1]), (277, SHORT, [samples])]
    if tile is None:
        entries += [(273, LONG, [8]), (278, LONG, [rows or height]), (279, LONG, [len(payload)])]
    else:
        entries += [(322, LONG, [tile[0]]), (323, LONG, [tile[1]]), (324, LONG, [8]), (325, LONG, [len(payload)])]
    return tiff(entries + list(more), payload)


def ome(size_z, tiff_data=""):
    return ('<?xml version="1.0"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06"><Image ID="Image:0">'
            '<Pixels ID="Pixels:0" DimensionOrder="XYZCT" Type="uint8" SizeX="16" SizeY="16" SizeZ="%d" SizeC="1" '
            'SizeT="1">%s</Pixels></Image></OME>' % (size_z, tiff_data))


def cases():
    """(name, file bytes, expected): expected is ("refused", words of the reason) or
    ("converted", planes)."""
    # Deflate of zeros: about 68 KB that decode to 70 MB, a stream a hostile tile might carry.
    zeros = zlib.compress(bytes(70_000_000), 9)
    plane = bytes(range(256))
    return [
        ("a tile of 4 GB for a page of 16 x 16",
         page(16, 16, zeros, DEFLATE, tile=(65536, 65536)),
         ("refused", "The tiles of page 0 are 65536 x 65536 pixels (4294967296 bytes each), far more than its "
                     "16 x 16 pixels need")),
        ("an uncompressed tile larger than the file",
         page(16, 16, plane, tile=(4096, 4096)),
         ("refused", "a tile of page 0 needs more data than the file holds")),
        ("an uncompressed plane of 10^10 bytes",
         page(100000, 100000, plane),
         ("refused", "page 0 needs more data than the file holds")),
        ("a deflated plane of 4 * 10^10 bytes",
         page(200000, 200000, zeros[:64], DEFLATE),
         ("refused", "page 0 needs more data than the file holds")),
        ("16 million tiles",
         page(1 << 20, 1 << 20, zeros[:64], DEFLATE, tile=(256, 256)),
         ("refused", 'Incorrect count for "TileOffsets"')),
        ("16 million strips of one row",
         page(16, 1 << 24, zeros, DEFLATE, rows=1),
         ("refused", 'Incorrect count for "StripOffsets"')),
        ("a deflated strip beyond the end of the file",
         tiff([(256, LONG, [16]), (257, LONG, [16]), (258, SHORT, [8]), (259, SHORT, [DEFLATE]), (262, SHORT, [1]),
               (273, LONG, [8]), (277, SHORT, [1]), (278, LONG, [16]), (279, LONG, [1 << 31])], zeros[:64]),
         ("refused", "strip 0 of page 0 lies beyond the end of the file")),
        ("pages as deep as two billion images",
         page(16, 16, plane, more=[(32997, LONG, [1 << 31])]),
         ("refused", "Page 0 is a volume 2147483648 images deep")),
        ("an OME description of two billion planes",
         page(16, 16, plane, more=[(270, ASCII, ome(2147483647))]),
         ("refused", "declares 2147483647 planes")),
        ("OME TiffData of four billion planes",
         page(16, 16, plane, more=[(270, ASCII, ome(2, '<TiffData IFD="0" PlaneCount="4294967295"/>'))]),
         ("refused", "Its OME TiffData maps 4294967295 plane(s) to the pages from 0")),
        ("OME TiffData that start far past the image",
         page(16, 16, plane, more=[(270, ASCII, ome(1, '<TiffData FirstZ="9223372036854775807"/>'))]),
         ("refused", "Its OME TiffData start at a plane outside its image")),
        # Counts that are only large, not false: the file is read as far as it holds.
        ("a pixel of 4000 samples",
         page(16, 16, zlib.compress(bytes(16 * 16 * 4000), 9), DEFLATE, samples=4000),
         ("converted", 1)),
        ("rows per strip of four billion",
         page(16, 16, plane, rows=4000000000),
         ("converted", 1)),
        # A compressed page is no run of images: the one plane the file holds converts.
        ("an ImageJ description of a billion images over a deflated page",
         page(16, 16, zlib.compress(plane), DEFLATE,
              more=[(270, ASCII, "ImageJ=1.11a\nimages=1000000000\nslices=1000000000\n")]),
         ("converted", 1)),
        # A stack of one directory whose images would follow its first page's data: the file
        # ends long before them.
        ("an ImageJ description of a billion images",
         page(16, 16, plane, more=[(270, ASCII, "ImageJ=1.11a\nimages=1000000000\nslices=1000000000\n")]),
         ("refused", "its ImageJ description declares 1000000000 images of 256 bytes each from byte 8 on, which "
                     "end at byte 256000000008")),
        # libtiff takes the one strip of an uncompressed page for as long as the page needs
        # when its byte count is beyond the file, as tifffile reads it.
        ("an uncompressed strip counted beyond the end of the file",
         tiff([(256, LONG, [16]), (257, LONG, [16]), (258, SHORT, [8]), (259, SHORT, [NONE]), (262, SHORT, [1]),
               (273, LONG, [8]), (277, SHORT, [1]), (278, LONG, [16]), (279, LONG, [1 << 31])], plane),
         ("converted", 1)),
        ("a chain of pages that loops",
         tiff([(256, LONG, [16]), (257, LONG, [16]), (258, SHORT, [8]), (259, SHORT, [NONE]), (262, SHORT, [1]),
               (273, LONG, [8]), (277, SHORT, [1]), (278, LONG, [16]), (279, LONG, [256])], plane, "self"),
         ("converted", 1)),
    ]


def sanitized():
    """True in the sanitized build, whose shadow memory needs far more address space than any
    cap: its allocator's own limit on one allocation stands in for the cap there."""
    return "ASAN_OPTIONS" in os.environ


def capped():
    return [] if sanitized() else ["prlimit", "--as=%d" % CAP]


def environment():
    if not sanitized():
        return None
    options = os.environ["ASAN_OPTIONS"] + ":max_allocation_size_mb=%d:allocator_may_return_null=1" % (CAP >> 20)
    return dict(os.environ, ASAN_OPTIONS=options)


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    faults = []
    for index, (name, data, (outcome, detail)) in enumerate(cases()):
        # A folder each: numbered files side by side would be taken for one series.
        os.makedirs(os.path.join(work, "%02d" % index))
        path = os.path.join(work, "%02d" % index, "hostile.tif")
        with open(path, "wb") as target:
            target.write(data)
        out = os.path.join(work, "out_%02d" % index)
        result = subprocess.run([*capped(), host, "--convert", path, "--out", out], capture_output=True, text=True,
                                timeout=limit(60), env=environment())
        reason = " ".join(line for line in result.stderr.splitlines() if line.startswith("lumivox-host:"))
        said = result.stdout + result.stderr
        if "bad_alloc" in said or "out of memory" in said.lower() or result.returncode < 0:
            faults.append("%s: ran out of memory or died (exit %d): %s" % (name, result.returncode, said[-400:]))
        elif outcome == "refused" and result.returncode == 0:
            faults.append("%s: converted where it should be refused (%s)" % (name, detail))
        elif outcome == "refused" and detail not in result.stderr:
            faults.append("%s: refused, but the reason does not say '%s': %s" % (name, detail, reason))
        elif outcome == "converted" and result.returncode != 0:
            faults.append("%s: refused where it should convert: %s" % (name, reason))
        elif outcome == "converted" and (converted_shape(result) or (0,))[0] != detail:
            faults.append("%s: converted %s, not %d plane(s)" % (name, converted_shape(result), detail))
        elif outcome == "refused" and os.path.exists(out) and os.listdir(out):
            faults.append("%s: the refusal left %s behind" % (name, os.listdir(out)))
        print("%-45s %s" % (name, "refused: " + reason if result.returncode else "converted"))
    if faults:
        print("FAIL: %d fault(s):\n  %s" % (len(faults), "\n  ".join(faults)))
        sys.exit(1)
    print("host hostile TIFF test passed: %d files under a cap of %d MiB" % (len(cases()), CAP >> 20))


if __name__ == "__main__":
    main()
