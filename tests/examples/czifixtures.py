"""CZI files for the host's tests, written with struct after the format's segment layout alone
(a writer independent of the C++ tests' writers): a file header segment ZISRAWFILE, a metadata
segment ZISRAWMETADATA holding the XML, one ZISRAWSUBBLOCK segment per sub-block and a
directory ZISRAWDIRECTORY of DirectoryEntryDV entries, each with its dimension entries. Rows
are stored in the order the plane is read (the first row first).

A block is a dict: "dims", a list of (letter, start, size) or (letter, start, size, stored);
"pixels", the bytes; and optionally "pixel_type" (the directory's code: 0 Gray8, 1 Gray16,
3 Bgr24, 4 Bgr48, 12 Gray32) and "compression" (0 none, 4 JPEG XR, 5 zstd ...)."""

import struct

from hostfixtures import vendor_samples

GRAY8, GRAY16, BGR24, BGR48 = 0, 1, 3, 4


def segment(name, data):
    return name.encode().ljust(16, b"\0") + struct.pack("<qq", len(data), len(data)) + data


def image_xml(image, scaling=None, before=""):
    """The metadata's XML: `image` the inner text of Information/Image, `scaling` the
    distances (x, y, z) in metres (None: not written), `before` elements ahead of Information."""
    items = "".join("<Distance Id=\"%s\"><Value>%s</Value><DefaultUnitFormat>\u00b5m</DefaultUnitFormat></Distance>"
                    % (axis, value) for axis, value in zip("XYZ", scaling or ()) if value is not None)
    return ("<ImageDocument><Metadata>%s<Information><Image>%s</Image></Information><Scaling><Items>%s</Items>"
            "</Scaling></Metadata></ImageDocument>" % (before, image, items))


def write_czi(path, xml, blocks, pixel_type=GRAY16):
    xml = xml.encode()
    metadata = segment("ZISRAWMETADATA", struct.pack("<I", len(xml)).ljust(256, b"\0") + xml)
    position = 32 + 512 + len(metadata)
    data, entries = b"", b""
    for block in blocks:
        dims = b""
        for dim in block["dims"]:
            letter, start, size = dim[:3]
            stored = dim[3] if len(dim) > 3 else size
            dims += struct.pack("<4siifi", letter.encode(), start, size, float(start), stored)
        entry = struct.pack("<2siqiiB5si", b"DV", block.get("pixel_type", pixel_type), position + len(data), 0,
                            block.get("compression", 0), 0, b"\0" * 5, len(block["dims"])) + dims
        entries += entry
        header = (struct.pack("<iiq", 0, 0, len(block["pixels"])) + entry).ljust(max(256, 16 + len(entry)), b"\0")
        data += segment("ZISRAWSUBBLOCK", header + block["pixels"])
    directory_position = position + len(data)
    directory = segment("ZISRAWDIRECTORY", struct.pack("<I", len(blocks)).ljust(128, b"\0") + entries)
    file_header = bytearray(512)
    struct.pack_into("<qq", file_header, 52, directory_position, 32 + 512)
    with open(path, "wb") as f:
        f.write(segment("ZISRAWFILE", bytes(file_header)) + metadata + data + directory)


def first_subblock(path):
    """The first directory entry's sub-block of a file: its X and Y sizes, pixel type code and
    pixel bytes, found by the file header's directory position and the entry's file position."""
    data = open(path, "rb").read()
    directory, = struct.unpack_from("<q", data, 32 + 52)
    entry = directory + 32 + 128
    pixel_type, position = struct.unpack_from("<iq", data, entry + 2)
    count, = struct.unpack_from("<i", data, entry + 28)
    sizes = {}
    for k in range(count):
        letter, start, size = struct.unpack_from("<4sii", data, entry + 32 + 20 * k)
        sizes[letter.rstrip(b"\0").decode()] = size
    metadata_size, _, data_size = struct.unpack_from("<iiq", data, position + 32)
    start = position + 32 + max(256, 16 + 32 + 20 * count) + metadata_size
    return sizes["X"], sizes["Y"], pixel_type, data[start:start + data_size]


def samples():
    """The folder of the vendors' CZI sample files (hostfixtures.vendor_samples); None when there
    is none."""
    return vendor_samples("czi")
