#!/usr/bin/env python3
"""Independent reader of a mask octree file for the tests: checks the container layout
(docs/blocks-file.md, docs/mask-octree.md) with struct alone and prints one line per indexed
record, "entry timepoint node offset", then "ok". Any departure prints "bad: <reason>" and
exits 1.

usage: lvkcheck.py FILE.lvk BLOCK_PAYLOAD_BYTES
"""
import struct
import sys


def fail(reason):
    print("bad: " + reason)
    sys.exit(1)


def main():
    path, payload = sys.argv[1], int(sys.argv[2])
    data = open(path, "rb").read()
    if len(data) < 36 + 12:
        fail("too short")
    magic, version = struct.unpack_from("<II", data, 0)
    if magic != 0x5EDA8A6D or version != 2:
        fail("first header %x %d" % (magic, version))
    header = struct.unpack_from("<7i", data, 8)
    if header[5] != 1 or header[6] != 1:
        fail("main header %r" % (header,))
    if data[-4:] != b"INDX":
        fail("no trailer")
    (index_offset,) = struct.unpack_from("<Q", data, len(data) - 12)
    if index_offset < 36 or index_offset + 24 > len(data):
        fail("index position %d" % index_offset)
    capacity, per_frame, count = struct.unpack_from("<iii", data, index_offset)
    if count != capacity or index_offset + 24 + 8 * count != len(data):
        fail("index size %d %d at %d of %d" % (capacity, count, index_offset, len(data)))
    offsets = struct.unpack_from("<%dQ" % count, data, index_offset + 12)
    (table,) = struct.unpack_from("<Q", data, index_offset + 12 + 8 * count)
    if table != index_offset:
        fail("table position %d != %d" % (table, index_offset))
    lines = []
    for entry, offset in enumerate(offsets):
        if offset == 0:
            continue
        if offset < 36 or offset + 24 + payload > index_offset:
            fail("entry %d at %d" % (entry, offset))
        start, size, t, node, encoding = struct.unpack_from("<Iiiii", data, offset)
        (end,) = struct.unpack_from("<I", data, offset + 20 + size)
        if start != 0x75677666 or end != 0x46687869 or size != payload or encoding != 2:
            fail("record of entry %d" % entry)
        if node + t * per_frame != entry:
            fail("entry %d holds t %d node %d" % (entry, t, node))
        lines.append("%d %d %d %d" % (entry, t, node, offset))
    print("\n".join(lines + ["ok"]))


if __name__ == "__main__":
    main()
