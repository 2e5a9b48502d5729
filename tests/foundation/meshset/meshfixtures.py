#!/usr/bin/python3
"""Writes the mesh importers' test models into a folder: binary FBX (versions 6100, 7400 and
7500, raw and zlib arrays, embedded content, damaged records), text FBX, binary glTF, ngmesh,
and OBJ with MTL libraries and PNG/JPEG textures.

Usage: meshfixtures.py OUTDIR
       meshfixtures.py --bench QUADS_X QUADS_Y OUTDIR   (one textured grid of 2 QUADS_X QUADS_Y
                                                       triangles as binary FBX, OBJ and GLB)
"""

import io
import json
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image

TICKS = 46186158000

# --- FBX records ---------------------------------------------------------------------------
# A record is (name, [properties], [children]); a property is (type code, value).


def S(v):
    return ("S", v)


def L(v):
    return ("L", v)


def I(v):
    return ("I", v)


def D(v):
    return ("D", v)


def R(v):
    return ("R", v)


def A(code, values):
    return (code, list(values))


def P(name, kind, *values):
    """A Properties70 entry: name, type, label, flags, values."""
    props = [S(name), S(kind), S(""), S("")]
    for v in values:
        props.append(I(v) if isinstance(v, int) and kind in ("enum", "int") else (L(v) if isinstance(v, int) else D(v)))
    return ("P", props, [])


SCALAR = {"C": "<B", "Y": "<h", "I": "<i", "F": "<f", "D": "<d", "L": "<q"}
ARRAY = {"b": "B", "c": "B", "i": "i", "f": "f", "d": "d", "l": "q"}


def binary_property(prop, compress, order="<"):
    code, value = prop
    if code == "S":
        data = value.encode() if isinstance(value, str) else value
        return b"S" + struct.pack(order + "I", len(data)) + data
    if code == "R":
        return b"R" + struct.pack(order + "I", len(value)) + value
    if code in SCALAR:
        return code.encode() + struct.pack(order + SCALAR[code][1:], value)
    if code in ARRAY:
        raw = struct.pack(order + "%d%s" % (len(value), ARRAY[code]), *value)
        if compress:
            data, encoding = zlib.compress(raw), 1
        else:
            data, encoding = raw, 0
        return code.encode() + struct.pack(order + "III", len(value), encoding, len(data)) + data
    if code == "raw":  # bytes written as they are (damaged properties)
        return value
    raise ValueError(code)


def binary_record(record, offset, version, compress, order="<"):
    name, props, children = record
    wide = version >= 7500
    head = 8 * 3 if wide else 4 * 3
    sentinel = 25 if wide else 13
    data = b"".join(binary_property(p, compress, order) for p in props)
    start = offset + head + 1 + len(name) + len(data)
    body = b""
    for child in children:
        body += binary_record(child, start + len(body), version, compress, order)
    if children:
        body += b"\0" * sentinel
    end = start + len(body)
    fmt = order + ("QQQ" if wide else "III")
    return struct.pack(fmt, end, len(props), len(data)) + bytes([len(name)]) + name.encode() + data + body


def binary_fbx(records, version=7400, compress=False, close=True, order="<"):
    """order ">": big-endian, the header's byte after 0x1A set to 1 as its flag."""
    flag = b"\x01" if order == ">" else b"\x00"
    out = b"Kaydara FBX Binary  \x00\x1a" + flag + struct.pack(order + "I", version)
    for record in records:
        out += binary_record(record, len(out), version, compress, order)
    if close:
        out += b"\0" * (25 if version >= 7500 else 13)
        out += b"footer bytes that the reader ignores" + b"\0" * 16
    return out


def text_number(v):
    return "%d" % v if isinstance(v, int) else "%.9f" % v


def text_property(prop):
    code, value = prop
    if code == "S":
        if "\x00\x01" in value:  # the binary form's "name NUL SOH class" is "class::name" in text
            name, kind = value.split("\x00\x01")
            value = kind + "::" + name
        return '"%s"' % value
    if code == "raw":
        return '"malformed"'
    if code in ("L", "I", "Y"):
        return "%d" % value
    if code in ("D", "F"):
        return "%.9f" % value
    if code in ARRAY:
        items = ",".join(text_number(v) if code in "dfl" or isinstance(v, float) else "%d" % v for v in value)
        return "*%d {\n\ta: %s\n}" % (len(value), items)
    raise ValueError(code)


def text_record(record, indent=""):
    name, props, children = record
    line = indent + name + ": " + ", ".join(text_property(p) for p in props)
    if children:
        line += " {\n" + "".join(text_record(c, indent + "\t") for c in children) + indent + "}\n"
    else:
        line += "\n"
    return line


def text_fbx(records):
    return ("; FBX 7.4.0 project file\n; written by the test fixtures\n" +
            "".join(text_record(r) for r in records)).encode()


# --- FBX scenes ----------------------------------------------------------------------------

CUBE_VERTICES = [-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1]
CUBE_QUADS = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]


def polygon_indices(polygons):
    out = []
    for polygon in polygons:
        out += polygon[:-1] + [~polygon[-1]]
    return out


def geometry(gid, name, vertices, polygons, layers=(), float_vertices=False):
    children = [("Vertices", [A("f" if float_vertices else "d", vertices)], []),
                ("PolygonVertexIndex", [A("i", polygon_indices(polygons))], [])]
    children += list(layers)
    return ("Geometry", [L(gid), S(name + "\x00\x01Geometry"), S("Mesh")], children)


def layer(name, number, mapping, reference, data_name, data, index_name=None, indices=None, code="d"):
    children = [("MappingInformationType", [S(mapping)], []), ("ReferenceInformationType", [S(reference)], []),
                (data_name, [A(code, data)], [])]
    if index_name is not None:
        children.append((index_name, [A("i", indices)], []))
    return (name, [I(number)], children)


def model(mid, name, properties=(), kind="Mesh"):
    children = [("Properties70", [], list(properties))] if properties else []
    return ("Model", [L(mid), S(name + "\x00\x01Model"), S(kind)], children)


def material(mid, name):
    return ("Material", [L(mid), S(name + "\x00\x01Material"), S("")],
            [("Properties70", [], [P("DiffuseColor", "Color", 0.5, 0.25, 1.0)])])


def document(objects, connections, extra=(), version=7400):
    header = ("FBXHeaderExtension", [], [("FBXHeaderVersion", [I(1003)], []), ("FBXVersion", [I(version)], [])])
    return [header] + list(extra) + [("Objects", [], objects), ("Connections", [], connections)]


def oo(child, parent):
    return ("C", [S("OO"), L(child), L(parent)], [])


def op(child, parent, prop):
    return ("C", [S("OP"), L(child), L(parent), S(prop)], [])


def cube_scene(with_material=True):
    corners = sum(len(q) for q in CUBE_QUADS)
    uv_data = [0, 0, 1, 0, 1, 1, 0, 1]
    uv_index = [i % 4 for i in range(corners)]
    layers = [
        layer("LayerElementNormal", 0, "ByPolygonVertex", "Direct", "Normals", [0, 0, 1] * corners),
        layer("LayerElementUV", 0, "ByPolygonVertex", "IndexToDirect", "UV", uv_data, "UVIndex", uv_index),
    ]
    if with_material:
        layers.append(("LayerElementMaterial", [I(0)], [("MappingInformationType", [S("AllSame")], []),
                                                        ("ReferenceInformationType", [S("IndexToDirect")], []),
                                                        ("Materials", [A("i", [0])], [])]))
    objects = [geometry(10, "cube", CUBE_VERTICES, CUBE_QUADS, layers), model(20, "cube")]
    connections = [oo(10, 20), oo(20, 0)]
    if with_material:
        objects.append(material(30, "plain"))
        connections.append(oo(30, 20))
    return document(objects, connections)


def blendshape_scene():
    """A cube with two blend-shape targets as Maya 2016 (7.7) writes them: each target a Shape
    geometry of Indexes and Vertices offsets and no Normals, in a channel of a BlendShape
    deformer of the cube's geometry."""
    doc = cube_scene(with_material=False)
    doc[0] = ("FBXHeaderExtension", [], [("FBXHeaderVersion", [I(1003)], []), ("FBXVersion", [I(7700)], [])])
    objects, connections = doc[1][2], doc[2][2]
    # The model as Maya writes it, with its version and properties (assimp reads no model
    # without them).
    objects[1] = ("Model", objects[1][1], [("Version", [I(232)], []),
                                           ("Properties70", [], [P("Lcl Translation", "Lcl Translation", 0.0, 0.0, 0.0)])])
    for n, (name, indexes, offsets) in enumerate((("up", [6], [0, 0, 1.5]), ("pinch", [0, 1], [0.5, 0, 0, -0.5, 0, 0]))):
        shape, channel = 101 + n, 111 + n
        objects.append(("Geometry", [L(shape), S(name + "\x00\x01Geometry"), S("Shape")],
                        [("Version", [I(100)], []), ("Indexes", [A("i", indexes)], []),
                         ("Vertices", [A("d", offsets)], [])]))
        objects.append(("Deformer", [L(channel), S(name + "\x00\x01SubDeformer"), S("BlendShapeChannel")],
                        [("Version", [I(100)], []), ("DeformPercent", [D(0.0)], []),
                         ("FullWeights", [A("d", [100.0])], [])]))
        connections += [oo(shape, channel), oo(channel, 110)]
    objects.append(("Deformer", [L(110), S("morph\x00\x01Deformer"), S("BlendShape")], [("Version", [I(100)], [])]))
    connections.append(oo(110, 10))
    return doc


def placed_scene():
    """Models that place their geometry, as Blender's and Maya's scenes do: a cube moved by its
    model, a quad inside a scaled parent, and the cube's geometry shown by a second model."""
    def placed_model(mid, name, kind="Mesh", **placement):
        properties = [P(key, key, *values) for key, values in placement.items()]
        return ("Model", [L(mid), S(name + "\x00\x01Model"), S(kind)],
                [("Version", [I(232)], []), ("Properties70", [], properties or [P("Visibility", "Visibility", 1.0)])])
    quad = geometry(11, "quad", [0, 0, 4, 1, 0, 4, 1, 1, 4, 0, 1, 4], [[0, 1, 2, 3]])
    objects = [geometry(10, "cube", CUBE_VERTICES, CUBE_QUADS), quad,
               placed_model(20, "moved", **{"Lcl Translation": (3.0, 0.0, 0.0)}),
               placed_model(21, "parent", "Null", **{"Lcl Scaling": (2.0, 2.0, 2.0)}), placed_model(22, "inner"),
               placed_model(23, "copy")]
    connections = [oo(10, 20), oo(20, 0), oo(21, 0), oo(22, 21), oo(11, 22), oo(10, 23), oo(23, 0)]
    return document(objects, connections)


def colored_scene():
    """A quad with a colour per polygon vertex, its colour layer listed in the geometry's Layer as
    writers list it (assimp reads no layer that no Layer names), beside a triangle whose colours
    are by file vertex."""
    quad = geometry(10, "quad", [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], [[0, 1, 2, 3]], [
        layer("LayerElementColor", 0, "ByPolygonVertex", "Direct", "Colors",
              [1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.5, 0.5, 0.5, 1]),
        ("Layer", [I(0)], [("Version", [I(100)], []),
                           ("LayerElement", [], [("Type", [S("LayerElementColor")], []), ("TypedIndex", [I(0)], [])])])])
    triangle = geometry(11, "triangle", [2, 0, 0, 3, 0, 0, 2, 1, 0], [[0, 1, 2]], [
        layer("LayerElementColor", 0, "ByVertice", "Direct", "Colors", [0.2, 0.4, 0.6, 1, 1, 1, 0, 1, 0, 0, 0, 1]),
        ("Layer", [I(0)], [("Version", [I(100)], []),
                           ("LayerElement", [], [("Type", [S("LayerElementColor")], []), ("TypedIndex", [I(0)], [])])])])
    models = [("Model", [L(mid), S(name + "\x00\x01Model"), S("Mesh")],
               [("Version", [I(232)], []), ("Properties70", [], [P("Visibility", "Visibility", 1.0)])])
              for mid, name in ((20, "quad"), (21, "triangle"))]
    return document([quad, triangle] + models, [oo(10, 20), oo(20, 0), oo(11, 21), oo(21, 0)])


def text_fbx_6100():
    """The cube as a 6.1 text file lays it out (Maya, Blender 2.79, 3ds Max): the geometry inside
    its Model, arrays without a count, continued on lines that begin with a comma."""
    polygons = ",".join("%d" % v for v in polygon_indices(CUBE_QUADS))
    first = ",".join("%d" % v for v in CUBE_VERTICES[:12])
    rest = ",".join("%d" % v for v in CUBE_VERTICES[12:])
    return ("; FBX 6.1.0 project file\n; Copyright (C) 1997-2008 Autodesk Inc. and/or its licensors.\n\n"
            "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n}\n\n"
            "Objects:  {\n\tModel: \"Model::cube\", \"Mesh\" {\n\t\tVersion: 232\n"
            "\t\tVertices: %s\n\t\t,%s\n\t\tPolygonVertexIndex: %s\n\t}\n}\n"
            % (first, rest, polygons)).encode()


def big_endian_fbx(records, version=7400):
    """The binary form with the header's byte-order flag set and every number big-endian."""
    return binary_fbx(records, version, order=">")


def polygons_scene():
    # A triangle, a polygon of two corners, a quad and a pentagon over six file vertices (the
    # last unused), with materials 3, 5, 7 and 9 by polygon.
    vertices = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 1.5, 0, 9, 9, 9]
    polygons = [[0, 1, 2], [0, 1], [0, 1, 2, 3], [0, 1, 2, 4, 3]]
    corners = sum(len(p) for p in polygons)
    layers = [
        ("LayerElementMaterial", [I(0)], [("MappingInformationType", [S("ByPolygon")], []),
                                          ("ReferenceInformationType", [S("IndexToDirect")], []),
                                          ("Materials", [A("i", [3, 5, 7, 9])], [])]),
        # Set 0 twice (the second wins), set 5 malformed and skipped unread.
        layer("LayerElementUV", 0, "ByPolygonVertex", "Direct", "UV", [0.0, 0.0] * corners),
        layer("LayerElementUV", 0, "ByPolygonVertex", "IndexToDirect", "UV", [0.25, 0.5, 0.75, 1.0], "UVIndex",
              [i % 2 for i in range(corners)]),
        ("LayerElementUV", [I(5)], [("UV", [("raw", b"d\xff\xff\xff\x7f\x01\x00\x00\x00\x04\x00\x00\x00abcd")], [])]),
        # Normals by polygon vertex through an index list whose last entry is past the data.
        layer("LayerElementNormal", 0, "ByPolygonVertex", "IndexToDirect", "Normals", [0, 0, 1, 0, 1, 0],
              "NormalsIndex", [0] * (corners - 1) + [7]),
        # Colours by file vertex.
        layer("LayerElementColor", 0, "ByVertice", "Direct", "Colors",
              [v / 10.0 for v in range(24)]),
    ]
    return document([geometry(11, "shapes", vertices, polygons, layers), model(21, "shapes")],
                    [oo(11, 21), oo(21, 0)])


def png_bytes(width, height, colors, mode="RGB"):
    image = Image.new(mode, (width, height))
    image.putdata([colors[i % len(colors)] for i in range(width * height)])
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def textured_scene(embedded=True):
    quad_vertices = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0]
    layers = [layer("LayerElementUV", 0, "ByPolygonVertex", "Direct", "UV", [0, 0, 1, 0, 1, 1, 0, 1])]
    texture = ("Texture", [L(40), S("red\x00\x01Texture"), S("")],
               [("FileName", [S("C:\\textures\\red.png")], []), ("RelativeFilename", [S("..\\textures\\red.png")], []),
                ("Media", [S("red\x00\x01Video")], [])])
    objects = [geometry(12, "quad", quad_vertices, [[0, 1, 2, 3]], layers), model(22, "quad"), material(32, "red"),
               texture]
    if embedded:
        content = png_bytes(4, 2, [(255, 0, 0), (0, 0, 255)])
        objects.append(("Video", [L(50), S("red\x00\x01Video"), S("Clip")],
                        [("Filename", [S("C:\\textures\\red.png")], []), ("Content", [R(content)], [])]))
    return document(objects, [oo(12, 22), oo(22, 0), oo(32, 22), op(40, 32, "DiffuseColor"), oo(50, 40)])


def settings_scene():
    settings = ("GlobalSettings", [], [("Version", [I(1000)], []), ("Properties70", [], [
        P("UpAxis", "int", 2), P("UnitScaleFactor", "double", 2.54), P("TimeMode", "enum", 14),
        P("CustomFrameRate", "double", 12.5), P("TimeSpanStop", "KTime", TICKS)])])
    takes = ("Takes", [], [("Current", [S("Walk")], []),
                           ("Take", [S("Walk")], [("FileName", [S("Walk.tak")], []),
                                                  ("LocalTime", [L(0), L(TICKS)], []),
                                                  ("ReferenceTime", [L(TICKS // 2), L(2 * TICKS)], [])])])
    limb = model(60, "bone", kind="LimbNode")
    mesh = model(23, "moved", [P("GeometricTranslation", "Vector3D", 1.0, 0.0, 0.0),
                               P("GeometricScaling", "Vector3D", 2.0, 2.0, 2.0)])
    vertices = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 5]
    cluster = ("Deformer", [L(71), S("c\x00\x01SubDeformer"), S("Cluster")],
               [("Indexes", [A("i", [0, 4, 2])], []), ("Weights", [A("d", [0.5, 0.25, 1.0])], []),
                ("Transform", [A("d", [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1])], [])])
    objects = [
        geometry(13, "skinned", vertices, [[0, 1, 2], [0, 2, 3]]), mesh, limb,
        ("Deformer", [L(70), S("s\x00\x01Deformer"), S("Skin")], []), cluster,
        ("NodeAttribute", [L(80), S("a\x00\x01NodeAttribute"), S("LimbNode")], [("TypeFlags", [S("Skeleton")], [])]),
        ("AnimationStack", [L(90), S("Walk\x00\x01AnimStack"), S("")], []),
        ("AnimationLayer", [L(91), S("Base\x00\x01AnimLayer"), S("")], []),
        ("AnimationCurveNode", [L(92), S("T\x00\x01AnimCurveNode"), S("")],
         [("Properties70", [], [P("d|X", "Number", 5.0), P("d|Y", "Number", 6.0), P("d|Z", "Number", 7.0)])]),
        ("AnimationCurve", [L(93), S("\x00\x01AnimCurve"), S("")],
         [("KeyTime", [A("l", [0, TICKS, 2 * TICKS])], []), ("KeyValueFloat", [A("f", [0.0, 10.0, 30.0])], [])]),
    ]
    connections = [oo(13, 23), oo(23, 0), oo(60, 0), oo(70, 13), oo(71, 70), oo(60, 71), oo(80, 60),
                   oo(91, 90), oo(92, 91), op(92, 60, "Lcl Translation"), op(93, 92, "d|X")]
    return [settings, takes] + document(objects, connections)


def write_fbx_fixtures(out):
    cube = cube_scene()
    (out / "cube_7400.fbx").write_bytes(binary_fbx(cube, 7400))
    (out / "cube_7500_zlib.fbx").write_bytes(binary_fbx(cube, 7500, compress=True))
    (out / "cube_text.fbx").write_bytes(text_fbx(cube))
    # What other writers add: a byte array ('c') and a UV set declared without coordinates.
    extras = cube_scene()
    cube_geometry = extras[1][2][0]
    cube_geometry[2].append(("EdgeCrease", [A("c", [1, 0, 1])], []))
    cube_geometry[2].append(("LayerElementUV", [I(1)], [("MappingInformationType", [S("ByVertice")], []),
                                                        ("ReferenceInformationType", [S("Direct")], [])]))
    (out / "cube_writer_extras.fbx").write_bytes(binary_fbx(extras, 7400))
    (out / "cube_6100.fbx").write_bytes(binary_fbx(cube, 6100))
    (out / "cube_6100_text.fbx").write_bytes(text_fbx_6100())
    (out / "placed.fbx").write_bytes(binary_fbx(placed_scene(), 7400))
    (out / "colored.fbx").write_bytes(binary_fbx(colored_scene(), 7400))
    (out / "colored_text.fbx").write_bytes(text_fbx(colored_scene()))
    (out / "placed_text.fbx").write_bytes(text_fbx(placed_scene()))
    (out / "cube_7400_big_endian.fbx").write_bytes(big_endian_fbx(cube))
    (out / "blendshapes_7700.fbx").write_bytes(binary_fbx(blendshape_scene(), 7700))
    (out / "blendshapes_7700_text.fbx").write_bytes(text_fbx(blendshape_scene()).replace(b"FBX 7.4.0", b"FBX 7.7.0"))
    (out / "cube_6100_truncated.fbx").write_bytes(binary_fbx(cube, 6100)[:200])
    (out / "cube_unclosed.fbx").write_bytes(binary_fbx(cube, 7400, close=False))
    (out / "polygons.fbx").write_bytes(binary_fbx(polygons_scene(), 7400))
    (out / "polygons_text.fbx").write_bytes(text_fbx(polygons_scene()))
    (out / "textured.fbx").write_bytes(binary_fbx(textured_scene(), 7500, compress=True))
    (out / "textured_missing.fbx").write_bytes(binary_fbx(textured_scene(embedded=False), 7400))
    (out / "settings.fbx").write_bytes(binary_fbx(settings_scene(), 7400))
    (out / "settings_text.fbx").write_bytes(text_fbx(settings_scene()))
    # Damaged records: an unknown property type; an array that claims more than it stores;
    # a zlib array whose count exceeds what its bytes can inflate to.
    bad_type = [("Objects", [], [("Geometry", [L(1), ("raw", b"x\x01\x02")], [])])]
    (out / "bad_type.fbx").write_bytes(binary_fbx(bad_type, 7400))
    def lying_vertices(name, header, data):
        polygons = [("PolygonVertexIndex", [A("i", [0, 1, -3])], [])]
        vertices = ("Vertices", [("raw", b"d" + header + data)], [])
        return [("Objects", [], [("Geometry", [L(1), S(name), S("Mesh")], [vertices] + polygons), model(2, name)]),
                ("Connections", [], [oo(1, 2)])]
    # A raw array claiming 2^28 doubles in 8 stored bytes; a zlib one claiming as many from 8.
    (out / "count_lie.fbx").write_bytes(binary_fbx(lying_vertices("lie", struct.pack("<III", 1 << 28, 0, 8), b"\0" * 8)))
    (out / "zlib_lie.fbx").write_bytes(binary_fbx(lying_vertices("z", struct.pack("<III", 1 << 28, 1, 8),
                                                                 zlib.compress(b"\0" * 64)[:8])))
    deep = ("Leaf", [I(1)], [])
    for _ in range(200):
        deep = ("Nest", [], [deep])
    (out / "deep.fbx").write_bytes(binary_fbx([deep], 7400))


# --- binary glTF ---------------------------------------------------------------------------


def glb(gltf, binary):
    while len(binary) % 4:
        binary += b"\0"
    text = json.dumps(gltf).encode()
    while len(text) % 4:
        text += b" "
    total = 12 + 8 + len(text) + 8 + len(binary)
    return (struct.pack("<III", 0x46546C67, 2, total) + struct.pack("<II", len(text), 0x4E4F534A) + text +
            struct.pack("<II", len(binary), 0x004E4942) + binary)


class GltfBuilder:
    def __init__(self):
        self.binary = b""
        self.gltf = {"asset": {"version": "2.0"}, "buffers": [], "bufferViews": [], "accessors": [], "meshes": [],
                     "materials": [], "textures": [], "images": []}

    def view(self, data):
        while len(self.binary) % 4:
            self.binary += b"\0"
        self.gltf["bufferViews"].append({"buffer": 0, "byteOffset": len(self.binary), "byteLength": len(data)})
        self.binary += data
        return len(self.gltf["bufferViews"]) - 1

    def accessor(self, fmt, values, component, kind, count, normalized=False):
        view = self.view(struct.pack("<%d%s" % (len(values), fmt), *values))
        accessor = {"bufferView": view, "componentType": component, "count": count, "type": kind}
        if normalized:
            accessor["normalized"] = True
        self.gltf["accessors"].append(accessor)
        return len(self.gltf["accessors"]) - 1

    def image(self, data):
        view = self.view(data)
        self.gltf["images"].append({"bufferView": view, "mimeType": "image/png"})
        self.gltf["textures"].append({"source": len(self.gltf["images"]) - 1})
        self.gltf["materials"].append({"pbrMetallicRoughness": {"baseColorTexture": {"index":
                                                                                     len(self.gltf["textures"]) - 1}}})
        return len(self.gltf["materials"]) - 1

    def mesh(self, positions, indices, index_fmt=("I", 5125), uvs=None, colors=None, material=None, mode=None):
        """A mesh of one primitive; indices None writes none (the vertices in turn), mode None
        none (triangles)."""
        attributes = {"POSITION": self.accessor("f", positions, 5126, "VEC3", len(positions) // 3)}
        if uvs is not None:
            attributes["TEXCOORD_0"] = self.accessor("f", uvs, 5126, "VEC2", len(uvs) // 2)
        if colors is not None:
            fmt, component = colors[0]
            attributes["COLOR_0"] = self.accessor(fmt, colors[1], component, "VEC3", len(colors[1]) // 3,
                                                  normalized=component != 5126)
        primitive = {"attributes": attributes}
        if indices is not None:
            primitive["indices"] = self.accessor(index_fmt[0], indices, index_fmt[1], "SCALAR", len(indices))
        if mode is not None:
            primitive["mode"] = mode
        if material is not None:
            primitive["material"] = material
        self.gltf["meshes"].append({"primitives": [primitive]})

    def scene(self):
        """Puts every mesh in one node of the default scene, as exporters place them."""
        self.gltf["nodes"] = [{"mesh": m} for m in range(len(self.gltf["meshes"]))]
        self.gltf["scenes"] = [{"nodes": list(range(len(self.gltf["nodes"])))}]
        self.gltf["scene"] = 0

    def bytes(self):
        self.gltf["buffers"] = [{"byteLength": len(self.binary) + (-len(self.binary)) % 4}]
        return glb(self.gltf, self.binary)


def grid(n, x0):
    positions = []
    for i in range(n):
        positions += [x0 + (i % 10), float(i // 10), 0.0]
    return positions


def write_glb_fixtures(out):
    # Two meshes of 40,002 indices each (u16 and u8 indices), colours as floats and as bytes,
    # textures of two images 5 and 3 wide of different pixel types.
    g = GltfBuilder()
    first = g.image(png_bytes(5, 4, [(255, 0, 0)]))
    second = g.image(png_bytes(3, 2, [(0, 255, 0, 128)], mode="RGBA"))
    n = 100
    indices = [(i * 7) % n for i in range(40002)]
    g.mesh(grid(n, 0.0), indices, ("H", 5123), uvs=[0.5, 0.25] * n, colors=(("f", 5126), [1.0, 0.5, 0.0] * n),
           material=first)
    g.mesh(grid(n, 20.0), indices, ("B", 5121), uvs=[0.5, 0.25] * n, colors=(("B", 5121), [0, 128, 255] * n),
           material=second)
    (out / "two_meshes.glb").write_bytes(g.bytes())

    # One textured triangle and one plain one: the first texture's image alone, RGB8 5 x 3.
    g = GltfBuilder()
    textured = g.image(png_bytes(5, 3, [(10, 20, 30)]))
    g.mesh([0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 2], uvs=[0.0, 0.25, 1.0, 0.25, 0.0, 1.0], material=textured)
    g.mesh([0, 0, 1, 1, 0, 1, 0, 1, 1], [0, 1, 2], uvs=[0.0, 0.0, 1.0, 0.0, 0.0, 1.0])
    (out / "uv.glb").write_bytes(g.bytes())

    # One mesh of three primitives, as a part of several materials is exported: a quad, a
    # triangle, and a primitive of lines between them.
    g = GltfBuilder()
    g.mesh([0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0], [0, 1, 2, 1, 3, 2], ("H", 5123))
    g.mesh([0, 0, 1, 1, 0, 1, 0, 1, 1], [0, 1, 2], ("H", 5123))
    g.mesh([2, 2, 2, 3, 3, 3], [0, 1], ("H", 5123))
    parts = [mesh["primitives"][0] for mesh in g.gltf["meshes"]]
    parts[2]["mode"] = 1
    g.gltf["meshes"] = [{"primitives": parts}]
    (out / "primitives.glb").write_bytes(g.bytes())

    write_unindexed_glb(out)
    write_features_glb(out)
    write_second_uv_set_glb(out)
    write_placed_glbs(out)
    write_extension_glbs(out)
    write_version_glbs(out)

    # Triangle strips (mode 5) and fans (mode 6), with indices and without: not read.
    square = [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0]
    for name, mode, indices in (("strip", 5, None), ("strip_indexed", 5, [0, 1, 2, 3]), ("fan", 6, None),
                                ("fan_indexed", 6, [0, 1, 3, 2])):
        g = GltfBuilder()
        g.mesh(square, indices, ("H", 5123), mode=mode)
        g.scene()
        (out / (name + ".glb")).write_bytes(g.bytes())

    # Damaged: indices that start past their buffer; float indices; an index past the vertices.
    g = GltfBuilder()
    g.mesh([0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 2])
    g.gltf["accessors"][1]["byteOffset"] = 4096
    (out / "index_offset.glb").write_bytes(g.bytes())
    g = GltfBuilder()
    g.mesh([0, 0, 0, 1, 0, 0, 0, 1, 0], [0.0, 1.0, 2.0], ("f", 5126))
    (out / "float_indices.glb").write_bytes(g.bytes())
    g = GltfBuilder()
    g.mesh([0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 9])
    (out / "index_past.glb").write_bytes(g.bytes())


def write_extension_glbs(out):
    """One quad (two triangles) each, as the extensions' own texts lay such files out:
    draco_required.glb: KHR_draco_mesh_compression required, its accessors without views (the
      compressed stream in a view of its own);
    meshopt_required.glb: EXT_meshopt_compression required, the views in a fallback buffer
      without bytes, the compressed bytes in the binary chunk;
    quantized_required.glb: KHR_mesh_quantization required, positions as 16-bit integers;
    draco_used.glb: KHR_draco_mesh_compression only used, the accessors holding the
      uncompressed quad beside the compressed stream, as the extension allows;
    draco_used_stripped.glb: the same quad without the extension (the oracle's reading)."""
    square = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0]
    quad = [0, 1, 2, 1, 3, 2]
    # Bytes in the compressed stream's place: no reader here decodes them.
    stream = b"DRACO" + bytes(range(27))

    g = GltfBuilder()
    g.mesh(square, quad, ("H", 5123))
    g.scene()
    (out / "draco_used_stripped.glb").write_bytes(g.bytes())
    compressed = g.view(stream)
    g.gltf["meshes"][0]["primitives"][0]["extensions"] = {
        "KHR_draco_mesh_compression": {"bufferView": compressed, "attributes": {"POSITION": 0}}}
    g.gltf["extensionsUsed"] = ["KHR_draco_mesh_compression"]
    (out / "draco_used.glb").write_bytes(g.bytes())
    for accessor in g.gltf["accessors"]:
        del accessor["bufferView"]
    g.gltf["accessors"][0].update(min=[0.0, 0.0, 0.0], max=[1.0, 1.0, 0.0])
    g.gltf["extensionsRequired"] = ["KHR_draco_mesh_compression"]
    (out / "draco_required.glb").write_bytes(g.bytes())

    g = GltfBuilder()
    g.mesh(square, quad, ("H", 5123))
    g.scene()
    fallback = len(g.binary)
    g.binary = b""
    for view in g.gltf["bufferViews"]:
        offset = len(g.binary)
        g.binary += stream
        view["extensions"] = {"EXT_meshopt_compression": {
            "buffer": 0, "byteOffset": offset, "byteLength": len(stream), "byteStride": 12 if view["byteOffset"] == 0
            else 2, "count": 4 if view["byteOffset"] == 0 else 6, "mode": "ATTRIBUTES" if view["byteOffset"] == 0
            else "TRIANGLES"}}
        view["buffer"] = 1
    g.gltf["extensionsUsed"] = g.gltf["extensionsRequired"] = ["EXT_meshopt_compression"]
    g.bytes()  # sets buffers[0], the binary chunk; the fallback buffer follows it
    g.gltf["buffers"].append({"byteLength": fallback, "extensions": {"EXT_meshopt_compression": {"fallback": True}}})
    (out / "meshopt_required.glb").write_bytes(glb(g.gltf, g.binary))

    g = GltfBuilder()
    g.gltf["accessors"].append({"bufferView": g.view(struct.pack("<12h", *[int(v) for v in square])),
                                "componentType": 5122, "count": 4, "type": "VEC3", "min": [0, 0, 0],
                                "max": [1, 1, 0]})
    g.gltf["accessors"].append({"bufferView": g.view(struct.pack("<6H", *quad)), "componentType": 5123, "count": 6,
                                "type": "SCALAR"})
    g.gltf["meshes"].append({"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]})
    g.scene()
    g.gltf["extensionsUsed"] = g.gltf["extensionsRequired"] = ["KHR_mesh_quantization"]
    (out / "quantized_required.glb").write_bytes(g.bytes())


def write_version_glbs(out):
    """One quad each, the asset naming its version: version_3.glb "3.0" (another major version),
    min_version_2_1.glb "2.0" with minVersion "2.1" (a 2.0 reader must not load it),
    min_version_2_0.glb "2.0" with minVersion "2.0" (read)."""
    square = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0]
    for name, asset in (("version_3.glb", {"version": "3.0"}),
                        ("min_version_2_1.glb", {"version": "2.0", "minVersion": "2.1"}),
                        ("min_version_2_0.glb", {"version": "2.0", "minVersion": "2.0"})):
        g = GltfBuilder()
        g.mesh(square, [0, 1, 2, 1, 3, 2], ("H", 5123))
        g.scene()
        g.gltf["asset"] = asset
        (out / name).write_bytes(g.bytes())


def write_features_glb(out):
    """features.glb: what core glTF 2.0 allows beside plain triangles. A triangle with colours of
    normalized unsigned bytes with alpha (VEC4) and two morph targets; a second triangle with
    colours of normalized unsigned shorts (VEC3), texture coordinates of normalized unsigned
    shorts and a skin (JOINTS_0, WEIGHTS_0); an animation of a node's translation; a material
    with a normal map."""
    g = GltfBuilder()
    corners = [0, 0, 0, 1, 0, 0, 0, 1, 0]
    colors8 = g.accessor("B", [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 51, 255], 5121, "VEC4", 3, normalized=True)
    targets = [{"POSITION": g.accessor("f", [0, 0, 1] * 3, 5126, "VEC3", 3)},
               {"POSITION": g.accessor("f", [0, 0, -1] * 3, 5126, "VEC3", 3)}]
    first = {"attributes": {"POSITION": g.accessor("f", corners, 5126, "VEC3", 3), "COLOR_0": colors8},
             "targets": targets}
    second = {"attributes": {
        "POSITION": g.accessor("f", [2, 0, 0, 3, 0, 0, 2, 1, 0], 5126, "VEC3", 3),
        "COLOR_0": g.accessor("H", [65535, 0, 0, 0, 65535, 0, 0, 0, 13107], 5123, "VEC3", 3, normalized=True),
        "TEXCOORD_0": g.accessor("H", [0, 65535, 65535, 65535, 0, 0], 5123, "VEC2", 3, normalized=True),
        "JOINTS_0": g.accessor("B", [0, 0, 0, 0] * 3, 5121, "VEC4", 3),
        "WEIGHTS_0": g.accessor("f", [1, 0, 0, 0] * 3, 5126, "VEC4", 3)}, "material": 0}
    g.gltf["meshes"] = [{"primitives": [first], "weights": [0, 0]}, {"primitives": [second]}]
    g.gltf["materials"] = [{"normalTexture": {"index": 0}}]
    g.gltf["textures"] = [{}]
    g.gltf["nodes"] = [{"mesh": 0}, {"mesh": 1, "skin": 0}, {}]
    identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
    g.gltf["skins"] = [{"joints": [2], "inverseBindMatrices": g.accessor("f", identity, 5126, "MAT4", 1)}]
    g.gltf["scenes"] = [{"nodes": [0, 1, 2]}]
    g.gltf["scene"] = 0
    times = g.accessor("f", [0, 1], 5126, "SCALAR", 2)
    g.gltf["accessors"][times].update({"min": [0], "max": [1]})
    moves = g.accessor("f", [0, 0, 0, 1, 0, 0], 5126, "VEC3", 2)
    g.gltf["animations"] = [{"samplers": [{"input": times, "output": moves}],
                             "channels": [{"sampler": 0, "target": {"node": 2, "path": "translation"}}]}]
    (out / "features.glb").write_bytes(g.bytes())


def write_second_uv_set_glb(out):
    """uv_set1.glb: a textured quad whose base colour texture is laid out with its second set of
    texture coordinates (texCoord 1); the first set is all zeros."""
    g = GltfBuilder()
    material = g.image(png_bytes(2, 2, [(255, 0, 0), (0, 255, 0)]))
    g.gltf["materials"][material]["pbrMetallicRoughness"]["baseColorTexture"]["texCoord"] = 1
    g.mesh([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], [0, 1, 2, 0, 2, 3], uvs=[0.0] * 8, material=material)
    primitive = g.gltf["meshes"][0]["primitives"][0]
    primitive["attributes"]["TEXCOORD_1"] = g.accessor("f", [0, 0.25, 1, 0.25, 1, 0.75, 0, 0.75], 5126, "VEC2", 4)
    g.scene()
    (out / "uv_set1.glb").write_bytes(g.bytes())


def write_placed_glbs(out):
    """placed.glb: a triangle moved by its node and shown again by a second node; sparse.glb: a
    square whose POSITION accessor has no view, zeros but for its four sparse elements."""
    g = GltfBuilder()
    g.mesh([0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 2])
    g.gltf["nodes"] = [{"mesh": 0, "translation": [5, 0, 0]}, {"mesh": 0}]
    g.gltf["scenes"] = [{"nodes": [0, 1]}]
    g.gltf["scene"] = 0
    (out / "placed.glb").write_bytes(g.bytes())
    g = GltfBuilder()
    g.mesh([0] * 12, [0, 1, 2, 1, 3, 2])
    position = g.gltf["meshes"][0]["primitives"][0]["attributes"]["POSITION"]
    accessor = g.gltf["accessors"][position]
    del accessor["bufferView"]
    accessor["sparse"] = {"count": 3, "indices": {"bufferView": g.view(struct.pack("<3H", 1, 2, 3)), "componentType": 5123},
                          "values": {"bufferView": g.view(struct.pack("<9f", 2, 0, 0, 0, 2, 0, 2, 2, 0))}}
    g.scene()
    (out / "sparse.glb").write_bytes(g.bytes())


def write_unindexed_glb(out, low=(0.0, 0.0, 0.0), size=1.0):
    """unindexed.glb: one mesh of two primitives, as exporters write triangle lists: two
    triangles without indices (six vertices in turn), then one indexed triangle; placed from
    the corner low, size wide."""
    x, y, z = low
    g = GltfBuilder()
    g.mesh([x, y, z, x + size, y, z, x, y + size, z, x + size, y, z, x + size, y + size, z, x, y + size, z], None)
    g.mesh([x, y, z + size, x + size, y, z + size, x, y + size, z + size], [0, 1, 2], ("H", 5123))
    g.gltf["meshes"] = [{"primitives": [mesh["primitives"][0] for mesh in g.gltf["meshes"]]}]
    g.scene()
    (out / "unindexed.glb").write_bytes(g.bytes())


# --- ngmesh --------------------------------------------------------------------------------


def write_ngmesh_fixtures(out):
    vertices = [(8.0, 16.0, 24.0), (8.0, 0.0, 0.0), (0.0, 8.0, 0.0)]
    body = struct.pack("<I", len(vertices)) + b"".join(struct.pack("<3f", *v) for v in vertices)
    (out / "triangle.ng").write_bytes(body + struct.pack("<3I", 0, 1, 2) + b"\x07\x07")
    (out / "short.ng").write_bytes(struct.pack("<I", 1000) + body[4:])
    (out / "index_past.ng").write_bytes(body + struct.pack("<3I", 0, 1, 3))


# --- OBJ -----------------------------------------------------------------------------------


def write_obj_fixtures(out):
    Image.new("RGB", (5, 4), (255, 0, 0)).save(out / "red.png")
    Image.new("RGB", (4, 4), (0, 0, 255)).save(out / "blue.jpg", quality=95)
    (out / "three.mtl").write_text("newmtl red\nKd 1 0 0\nmap_Kd red.png\n\nnewmtl none\nKd 0 1 0\n\n"
                                   "newmtl blue\nmap_Kd -s 1 1 1 blue.jpg\n")
    (out / "colors.obj").write_text(
        "# vertex colours, texture coordinates, fans, negative numbers, groups, materials\n"
        "mtllib three.mtl\n"
        "v 0 0 0 255 128 0\nv 1 0 0 1.0 0.5 0.0\nv 1 1 0 0 0 255\nv 0 1 0 0.0 0.0 0.0\nv 0.5 1.5 0 1 1 1\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 1\n"
        "o first\nusemtl red\nf 1/1 2/2 3/3 4/4\n"
        "g second\nusemtl blue\nf -5/-5 -4/-4 -3/-3 -1/-1 -2/-2\n"
        "f 1/1 2/2\n")
    (out / "plain.obj").write_text("v 0 0 0\nv 2 0 0\nv 0 3 0\nv 0 0 4\nf 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n")
    (out / "bad_index.obj").write_text("v 0 0 0\nv 1 0 0\nf 1 2 7\n")
    write_textured_box(out, (48.0, 48.0, 24.0), (208.0, 208.0, 104.0))


def write_textured_box(out, low, high):
    """A box with a red and yellow checker texture on every face, sized to sit inside the host's
    synthetic volume (256 x 256 x 128)."""
    checker = Image.new("RGB", (8, 8))
    checker.putdata([(255, 40, 40) if (x // 4 + y // 4) % 2 else (255, 220, 0) for y in range(8) for x in range(8)])
    checker.save(out / "checker.png")
    (out / "textured_box.mtl").write_text("newmtl checker\nmap_Kd checker.png\n")
    lines = ["mtllib textured_box.mtl", "usemtl checker"]
    for k in range(8):
        corner = [high[a] if k >> a & 1 else low[a] for a in range(3)]
        lines.append("v %g %g %g" % tuple(corner))
    lines += ["vt 0 0", "vt 1 0", "vt 1 1", "vt 0 1"]
    for face in ([0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]):
        lines.append("f " + " ".join("%d/%d" % (v + 1, t + 1) for t, v in enumerate(face)))
    (out / "textured_box.obj").write_text("\n".join(lines) + "\n")


# --- The importer benchmarks' models --------------------------------------------------------


def grid_surface(nx, ny):
    """A wavy grid of nx x ny quads: positions (three per vertex), texture coordinates (two per
    vertex) and quads of vertex numbers."""
    positions, uvs, quads = [], [], []
    for j in range(ny + 1):
        for i in range(nx + 1):
            positions += [float(i), float(j), float((i * 7 + j * 3) % 11) * 0.1]
            uvs += [i / nx, j / ny]
    for j in range(ny):
        for i in range(nx):
            a = j * (nx + 1) + i
            quads.append([a, a + 1, a + nx + 2, a + nx + 1])
    return positions, uvs, quads


def write_bench_models(out, nx, ny):
    positions, uvs, quads = grid_surface(nx, ny)
    corners = [v for q in quads for v in q]
    layers = [layer("LayerElementNormal", 0, "ByPolygonVertex", "Direct", "Normals", [0.0, 0.0, 1.0] * len(corners)),
              layer("LayerElementUV", 0, "ByPolygonVertex", "IndexToDirect", "UV", uvs, "UVIndex", corners)]
    # The model carries a property table: the peer's reader skips models without one.
    placed = model(20, "grid", [P("Lcl Translation", "Lcl Translation", 0.0, 0.0, 0.0)])
    scene = document([geometry(10, "grid", positions, quads, layers), placed], [oo(10, 20), oo(20, 0)])
    (out / "grid.fbx").write_bytes(binary_fbx(scene, 7400))
    lines = ["v %g %g %g" % tuple(positions[k:k + 3]) for k in range(0, len(positions), 3)]
    lines += ["vt %g %g" % tuple(uvs[k:k + 2]) for k in range(0, len(uvs), 2)]
    lines += ["f " + " ".join("%d/%d" % (v + 1, v + 1) for v in q) for q in quads]
    (out / "grid.obj").write_text("\n".join(lines) + "\n")
    g = GltfBuilder()
    triangles = [v for a, b, c, d in quads for v in (a, b, c, a, c, d)]
    g.mesh(positions, triangles, uvs=uvs)
    (out / "grid.glb").write_bytes(g.bytes())


def main():
    if sys.argv[1] == "--bench":
        out = Path(sys.argv[4])
        out.mkdir(parents=True, exist_ok=True)
        write_bench_models(out, int(sys.argv[2]), int(sys.argv[3]))
        return
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    write_fbx_fixtures(out)
    write_glb_fixtures(out)
    write_ngmesh_fixtures(out)
    write_obj_fixtures(out)


if __name__ == "__main__":
    main()
