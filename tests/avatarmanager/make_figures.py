#!/usr/bin/python3
"""Writes the test figures of the avatar tests into a folder.

figure.glb: a small figure laid out like the room's avatars: a root with three children, a
"Head" mesh (an opaque quad with 43 "POSITION" morph targets; target 0 lowers the top edge,
target 1 is a sparse accessor over a zero view, target 2 shifts everything sideways), a
"Hair" mesh with a "BLEND" material whose node has both a matrix and a translation, and a
"Wolf3D_Hands" mesh. The head's base colour is a 5 x 3 RGB PNG, the hair's a 3 x 3 grey one
(odd widths, unpadded rows).

hostile-*.glb: the same figure with one index, range or count broken each, a truncated file
and a file that is no glTF at all.

draco-required.glb, draco-used.glb: the figure with its head's geometry Draco-compressed as
the extension lays it out (the stream in a view of its own): required, its accessors without
views; only used, the accessors keeping their uncompressed views beside the stream.

Usage: make_figures.py FOLDER
"""

import copy
import json
import struct
import sys
import zlib
from pathlib import Path

TARGETS = 43


def png(width, height, channels, pixel):
    kind = {1: 0, 3: 2, 4: 6}[channels]
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, kind, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Builder:
    def __init__(self):
        self.blob = bytearray()
        self.views = []
        self.accessors = []

    def view(self, data, target=None):
        while len(self.blob) % 4:
            self.blob.append(0)
        entry = {"buffer": 0, "byteOffset": len(self.blob), "byteLength": len(data)}
        if target:
            entry["target"] = target
        self.blob += data
        self.views.append(entry)
        return len(self.views) - 1

    def accessor(self, view, component, count, kind, **extra):
        entry = {"bufferView": view, "componentType": component, "count": count, "type": kind}
        entry.update(extra)
        self.accessors.append(entry)
        return len(self.accessors) - 1


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def figure():
    b = Builder()
    # The head: a quad of four vertices facing +z.
    positions = [-0.1, 0.0, 0.0, 0.1, 0.0, 0.0, 0.1, 0.2, 0.0, -0.1, 0.2, 0.0]
    normals = [0.0, 0.0, 1.0] * 4
    uvs = [0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0]
    position = b.accessor(b.view(floats(positions), 34962), 5126, 4, "VEC3", min=[-0.1, 0.0, 0.0], max=[0.1, 0.2, 0.0])
    normal = b.accessor(b.view(floats(normals), 34962), 5126, 4, "VEC3")
    uv = b.accessor(b.view(floats(uvs), 34962), 5126, 4, "VEC2")
    indices = b.accessor(b.view(struct.pack("<6H", 0, 1, 2, 0, 2, 3) + b"\x00\x00", 34963), 5123, 6, "SCALAR")
    zero_view = b.view(floats([0.0] * 12), 34962)
    targets = []
    for t in range(TARGETS):
        if t == 1:
            # Sparse: vertex 2 moves up by 0.05 over a view of zeros.
            sparse = {
                "count": 1,
                "indices": {"bufferView": b.view(struct.pack("<I", 2)), "componentType": 5125},
                "values": {"bufferView": b.view(floats([0.0, 0.05, 0.0]))},
            }
            targets.append({"POSITION": b.accessor(b.view(floats([0.0] * 12), 34962), 5126, 4, "VEC3", sparse=sparse)})
        elif t == 0:
            # The mouth: the top edge comes down.
            moved = [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -0.1, 0.0, 0.0, -0.1, 0.0]
            targets.append({"POSITION": b.accessor(b.view(floats(moved), 34962), 5126, 4, "VEC3")})
        elif t == 2:
            targets.append({"POSITION": b.accessor(b.view(floats([0.05, 0.0, 0.0] * 4), 34962), 5126, 4, "VEC3")})
        else:
            targets.append({"POSITION": b.accessor(zero_view, 5126, 4, "VEC3")})
    head_png = b.view(png(5, 3, 3, lambda x, y: (200, 40 + 40 * x, 20 * y)))
    hair_png = b.view(png(3, 3, 1, lambda x, y: (60 + 50 * x,)))
    hands_indices = b.accessor(b.view(struct.pack("<3H", 0, 1, 2) + b"\x00\x00", 34963), 5123, 3, "SCALAR")
    gltf = {
        "asset": {"version": "2.0", "generator": "lumivox test figures"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [
            {"name": "Root", "children": [1, 2, 3]},
            {"name": "HeadNode", "mesh": 0, "translation": [0.0, 0.5, 0.0]},
            {
                "name": "HairNode",
                "mesh": 1,
                "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.6, 0, 1],
                "translation": [5.0, 5.0, 5.0],
            },
            {"name": "HandsNode", "mesh": 2},
        ],
        "meshes": [
            {
                "name": "Head",
                "primitives": [
                    {
                        "attributes": {"POSITION": position, "NORMAL": normal, "TEXCOORD_0": uv},
                        "indices": indices,
                        "material": 0,
                        "targets": targets,
                    }
                ],
                "weights": [0.0] * TARGETS,
            },
            {
                "name": "Hair",
                "primitives": [{"attributes": {"POSITION": position, "TEXCOORD_0": uv}, "indices": indices, "material": 1}],
            },
            {"name": "Wolf3D_Hands", "primitives": [{"attributes": {"POSITION": position}, "indices": hands_indices}]},
        ],
        "materials": [
            {"name": "Skin", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}},
            {"name": "HairMaterial", "alphaMode": "BLEND", "pbrMetallicRoughness": {"baseColorTexture": {"index": 1}}},
        ],
        "textures": [{"source": 0}, {"source": 1}],
        "images": [{"bufferView": head_png, "mimeType": "image/png"}, {"bufferView": hair_png, "mimeType": "image/png"}],
        "accessors": b.accessors,
        "bufferViews": b.views,
        "buffers": [{"byteLength": len(b.blob)}],
    }
    return gltf, bytes(b.blob)


def glb(gltf, blob):
    text = json.dumps(gltf, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    blob += b"\x00" * (-len(blob) % 4)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(blob), 0x004E4942) + blob
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def hostile(gltf, blob):
    """Each case breaks one thing the drawing path relies on."""
    cases = {}

    def case(name, change, data=None):
        broken = copy.deepcopy(gltf)
        change(broken)
        cases[name] = glb(broken, bytearray(data if data is not None else blob))

    head = lambda g: g["meshes"][0]["primitives"][0]
    indices_view = lambda g: g["bufferViews"][g["accessors"][head(g)["indices"]]["bufferView"]]

    # An index value past the four vertices: the index bytes say 99.
    big = bytearray(blob)
    offset = indices_view(gltf)["byteOffset"]
    big[offset : offset + 2] = struct.pack("<H", 99)
    cases["index-past-vertices"] = glb(gltf, big)
    case("accessor-past-view", lambda g: g["accessors"][head(g)["attributes"]["POSITION"]].update(byteOffset=40))
    case("view-past-buffer", lambda g: g["bufferViews"][0].update(byteLength=1 << 20))
    case("sparse-index-past-count", lambda g: g["accessors"][head(g)["targets"][1]["POSITION"]]["sparse"].update(count=5))
    case("node-cycle", lambda g: g["nodes"][1].update(children=[0]))
    case("node-mesh-missing", lambda g: g["nodes"][1].update(mesh=7))
    case("child-missing", lambda g: g["nodes"][0].update(children=[1, 2, 30]))
    case("material-missing", lambda g: head(g).update(material=9))
    case("texture-missing", lambda g: g["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"].update(index=4))
    case("attribute-missing", lambda g: head(g)["attributes"].update(NORMAL=999))
    case("float-indices", lambda g: g["accessors"][head(g)["indices"]].update(componentType=5126))
    case("no-scene", lambda g: (g.pop("scenes"), g.pop("scene")))
    case("matrix-attribute", lambda g: g["accessors"][head(g)["attributes"]["NORMAL"]].update(type="MAT4", count=0))
    good = glb(gltf, bytearray(blob))
    cases["truncated"] = good[: len(good) // 2]
    cases["not-gltf"] = b"this is not a binary glTF file at all"
    return cases


def draco(gltf, blob, required):
    compressed = copy.deepcopy(gltf)
    stream = b"DRACO" + bytes(range(27))
    blob = bytearray(blob) + b"\x00" * (-len(blob) % 4)
    compressed["bufferViews"].append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(stream)})
    blob += stream
    compressed["buffers"][0]["byteLength"] = len(blob)
    head = compressed["meshes"][0]["primitives"][0]
    head["extensions"] = {"KHR_draco_mesh_compression": {"bufferView": len(compressed["bufferViews"]) - 1,
                                                          "attributes": {"POSITION": 0}}}
    compressed["extensionsUsed"] = compressed.get("extensionsUsed", []) + ["KHR_draco_mesh_compression"]
    if required:
        compressed["extensionsRequired"] = ["KHR_draco_mesh_compression"]
        for accessor in [head["indices"]] + list(head["attributes"].values()):
            compressed["accessors"][accessor].pop("bufferView", None)
    return glb(compressed, blob)


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    gltf, blob = figure()
    (folder / "figure.glb").write_bytes(glb(gltf, bytearray(blob)))
    for name, data in hostile(gltf, blob).items():
        (folder / ("hostile-%s.glb" % name)).write_bytes(data)
    (folder / "draco-required.glb").write_bytes(draco(gltf, blob, True))
    (folder / "draco-used.glb").write_bytes(draco(gltf, blob, False))


if __name__ == "__main__":
    main()
