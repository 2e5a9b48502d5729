#!/usr/bin/env python3
"""Writes a model file (.bdae) from a JSON description: the binary sections (text table,
material records, material bindings, geometries with their interleaved vertices and index
arrays) followed by the COLLADA document that places the geometries in a node tree. The
format is described in docs/model-file.md.

Description (every key optional but "nodes"):
  "scene":      id of the visual scene (default "Scene")
  "texts":      {key: value}                          the text table
  "materials":  {key: {channel: {...}, "value": int}} channel names: emission, ambient,
                diffuse, specular, shininess, reflective, reflectivity, transparent,
                transparency, index_of_refraction; each {"color": [r, g, b, a], "value": f,
                "texture": "file.png", "kind": k} (kind defaults to 2 with a texture, else 0)
  "bindings":   {COLLADA material id: material key}
  "geometries": {id: [sub-mesh, ...]} a sub-mesh is {"shape": ..., "symbol": text} plus the
                shape's fields:
                  sphere  "radius", "rings", "segments" (position, normal, uv)
                  box     "size": [x, y, z] (position, normal, uv; a face per axis side)
                  panel   "width", "height": a rectangle in the x-z plane facing -y
                          (position, normal, uv, uv2); "flip_v": true puts v = 0 at
                          the bottom (for frame-buffer textures, bottom row first)
                  pattern "vertices", "indices": vertex i at (i, 2i, 3i), index i is
                          i mod vertices (position only; for tests of large index arrays)
  "nodes":      [{"name", "geometry", "bind": {symbol: material id}, "matrix": [16 numbers,
                row by row], "translate": [3], "rotate": [axis x, y, z, degrees],
                "scale": [3], "children": [...]}] a node without "name" gets none in the file

  "base":       a description file beside this one that this one varies: its keys are taken
                first; a dictionary here ("materials", "geometries", ...) adds to or replaces
                the base's entries, any other value replaces the base's
  "mirror_x":   true negates the x of every node's "translate" (a left-hand variant of a
                right-hand model)

usage: writemodel.py DESCRIPTION.json OUTPUT.bdae
"""
import json
import math
import os
import struct
import sys
from xml.sax.saxutils import quoteattr

CHANNELS = ("emission", "ambient", "diffuse", "specular", "shininess", "reflective", "reflectivity",
            "transparent", "transparency", "index_of_refraction")
# The order of the channels in a material record of the file.
CHANNEL_FILE_ORDER = (1, 2, 0, 9, 5, 6, 4, 3, 8, 7)
# Index counts up to this one are stored as 16-bit indices.
SHORT_INDEX_LIMIT = 65535

# Vertex layouts: attribute offsets in the order position, alpha, colour, normal, uv, uv2
# (-1: absent), and the stride. Normals are three signed bytes padded to four.
LAYOUT_LIT = (0, -1, -1, 12, 16, -1, 24)
LAYOUT_PANEL = (0, -1, -1, 12, 16, 24, 32)
LAYOUT_POSITION = (0, -1, -1, -1, -1, -1, 12)


def text(value):
    data = value.encode("utf-8")
    return struct.pack("<i", len(data)) + data


def normal_bytes(n):
    length = math.sqrt(sum(c * c for c in n)) or 1.0
    return struct.pack("<bbbx", *(int(round(c / length * 127.0)) for c in n))


def sphere(desc):
    radius, rings, segments = desc.get("radius", 1.0), desc.get("rings", 12), desc.get("segments", 16)
    vertices, indices = [], []
    for ring in range(rings + 1):
        theta = math.pi * ring / rings
        for segment in range(segments + 1):
            phi = 2.0 * math.pi * segment / segments
            n = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
            vertices.append(struct.pack("<3f", *(radius * c for c in n)) + normal_bytes(n) +
                            struct.pack("<2f", segment / segments, ring / rings))
    for ring in range(rings):
        for segment in range(segments):
            a = ring * (segments + 1) + segment
            b = a + segments + 1
            # Counter-clockwise seen from outside.
            indices += [a, b, a + 1, a + 1, b, b + 1]
    return LAYOUT_LIT, vertices, indices


def box(desc):
    hx, hy, hz = (s / 2.0 for s in desc.get("size", (1.0, 1.0, 1.0)))
    vertices, indices = [], []
    for axis in range(3):
        for sign in (1.0, -1.0):
            n = [0.0, 0.0, 0.0]
            n[axis] = sign
            # Two axes spanning the face, so that u x v points along the normal.
            u = [0.0, 0.0, 0.0]
            v = [0.0, 0.0, 0.0]
            u[(axis + 1) % 3] = sign
            v[(axis + 2) % 3] = 1.0
            base = len(vertices)
            for cu, cv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [n[i] + cu * u[i] + cv * v[i] for i in range(3)]
                p = (p[0] * hx, p[1] * hy, p[2] * hz)
                vertices.append(struct.pack("<3f", *p) + normal_bytes(n) +
                                struct.pack("<2f", (cu + 1) / 2.0, (1 - cv) / 2.0))
            indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return LAYOUT_LIT, vertices, indices


def panel(desc):
    hw, hh = desc.get("width", 1.0) / 2.0, desc.get("height", 1.0) / 2.0
    vertices = []
    for x, z, u, v in ((-hw, -hh, 0.0, 1.0), (hw, -hh, 1.0, 1.0), (hw, hh, 1.0, 0.0), (-hw, hh, 0.0, 0.0)):
        if desc.get("flip_v", False):
            v = 1.0 - v
        vertices.append(struct.pack("<3f", x, 0.0, z) + normal_bytes((0.0, -1.0, 0.0)) +
                        struct.pack("<2f", u, v) + struct.pack("<2f", u, v))
    # Counter-clockwise seen from -y.
    return LAYOUT_PANEL, vertices, [0, 1, 2, 0, 2, 3]


def pattern(desc):
    count, index_count = desc["vertices"], desc["indices"]
    vertices = [struct.pack("<3f", i, 2 * i, 3 * i) for i in range(count)]
    return LAYOUT_POSITION, vertices, [i % count for i in range(index_count)]


SHAPES = {"sphere": sphere, "box": box, "panel": panel, "pattern": pattern}


def sub_mesh(desc):
    layout, vertices, indices = SHAPES[desc["shape"]](desc)
    offsets, stride = layout[:6], layout[6]
    out = struct.pack("<6i", *offsets)
    out += struct.pack("<3i", len(vertices), len(indices), stride)
    width = "H" if len(indices) <= SHORT_INDEX_LIMIT else "i"
    out += struct.pack("<%d%s" % (len(indices), width), *indices)
    out += b"".join(vertices)
    return out + text(desc.get("symbol", ""))


def material(desc):
    out = b""
    for channel in CHANNEL_FILE_ORDER:
        c = desc.get(CHANNELS[channel], {})
        kind = c.get("kind", 2 if "texture" in c else 0)
        out += struct.pack("<5f", *c.get("color", (0.0, 0.0, 0.0, 0.0)), c.get("value", 0.0))
        out += text(c.get("texture", "")) + struct.pack("<i", kind)
    return out + struct.pack("<i", desc.get("value", 0))


def numbers(values):
    return " ".join(repr(float(v)) for v in values)


def node_xml(node, depth):
    pad = "  " * depth
    name = " name=%s" % quoteattr(node["name"]) if "name" in node else ""
    lines = ["%s<node%s>" % (pad, name)]
    if "matrix" in node:
        lines.append("%s  <matrix>%s</matrix>" % (pad, numbers(node["matrix"])))
    for key in ("translate", "rotate", "scale"):
        if key in node:
            lines.append("%s  <%s>%s</%s>" % (pad, key, numbers(node[key]), key))
    if "geometry" in node:
        lines.append("%s  <instance_geometry url=%s>" % (pad, quoteattr("#" + node["geometry"])))
        lines.append("%s    <bind_material><technique_common>" % pad)
        for symbol, target in node.get("bind", {}).items():
            lines.append("%s      <instance_material symbol=%s target=%s/>" %
                         (pad, quoteattr(symbol), quoteattr("#" + target)))
        lines.append("%s    </technique_common></bind_material>" % pad)
        lines.append("%s  </instance_geometry>" % pad)
    for child in node.get("children", []):
        lines += node_xml(child, depth + 1)
    lines.append("%s</node>" % pad)
    return lines


def collada(desc):
    scene = desc.get("scene", "Scene")
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">',
             '  <library_visual_scenes>',
             '    <visual_scene id=%s>' % quoteattr(scene)]
    for node in desc["nodes"]:
        lines += node_xml(node, 3)
    lines += ['    </visual_scene>', '  </library_visual_scenes>',
              '  <scene><instance_visual_scene url=%s/></scene>' % quoteattr("#" + scene),
              '</COLLADA>', '']
    return "\n".join(lines)


def model(desc):
    out = struct.pack("<i", len(desc.get("texts", {})))
    for key, value in desc.get("texts", {}).items():
        out += text(key) + text(value)
    out += struct.pack("<i", len(desc.get("materials", {})))
    for key, value in desc.get("materials", {}).items():
        out += text(key) + material(value)
    out += struct.pack("<i", len(desc.get("bindings", {})))
    for key, value in desc.get("bindings", {}).items():
        out += text(key) + text(value)
    out += struct.pack("<i", len(desc.get("geometries", {})))
    for key, meshes in desc.get("geometries", {}).items():
        out += text(key) + struct.pack("<i", len(meshes)) + b"".join(sub_mesh(m) for m in meshes)
    return out + text(collada(desc))


def load_description(path):
    with open(path, encoding="utf-8") as source:
        desc = json.load(source)
    if "base" not in desc:
        return desc
    merged = load_description(os.path.join(os.path.dirname(os.path.abspath(path)), desc.pop("base")))
    for key, value in desc.items():
        if isinstance(value, dict) and isinstance(merged.get(key), dict):
            merged[key].update(value)
        else:
            merged[key] = value
    if merged.pop("mirror_x", False):
        def mirror(nodes):
            for node in nodes:
                if "translate" in node:
                    node["translate"] = [-node["translate"][0]] + list(node["translate"][1:])
                mirror(node.get("children", []))
        mirror(merged["nodes"])
    return merged


def main():
    desc = load_description(sys.argv[1])
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[2])), exist_ok=True)
    with open(sys.argv[2], "wb") as out:
        out.write(model(desc))


if __name__ == "__main__":
    main()
