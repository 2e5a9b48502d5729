#!/usr/bin/python3
"""Packs text glTF 2.0 files into binary glTF, as glTF's own binary layout holds them: every
buffer (a data URI or a file beside the text) joined into the one binary chunk, each 4-byte
aligned, the views' offsets moved with it, and every image of a URI placed in a view of the
chunk with its MIME type. Everything else of the JSON is kept as it is, so the binary file
says what the text said. A buffer whose file is missing keeps its URI (the binary file then
names the same missing file). A file that is no glTF 2.0 JSON is skipped.

usage: packgltf.py OUTDIR FILE...   (each FILE written as OUTDIR/<n>/<its name>.glb, n its place in
                                      the list)
"""

import base64
import json
import os
import struct
import sys
import urllib.parse


def uri_bytes(uri, folder):
    """The bytes a URI names, or None when they cannot be had."""
    if uri.startswith("data:"):
        head, _, data = uri.partition(",")
        return base64.b64decode(data) if head.endswith(";base64") else urllib.parse.unquote_to_bytes(data)
    path = os.path.join(folder, urllib.parse.unquote(uri))
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as file:
        return file.read()


def pack(gltf, folder):
    blob = bytearray()
    first = {}
    kept = []
    for index, buffer in enumerate(gltf.get("buffers", [])):
        data = uri_bytes(buffer["uri"], folder) if isinstance(buffer, dict) and "uri" in buffer else None
        if data is None:
            kept.append(index)
            continue
        blob += b"\0" * (-len(blob) % 4)
        first[index] = len(blob)
        blob += data
    # The binary chunk is buffer 0; buffers that keep their URI follow it.
    renumber = {index: 0 for index in first}
    for place, index in enumerate(kept):
        renumber[index] = place + 1
    for view in gltf.get("bufferViews", []):
        if isinstance(view, dict) and view.get("buffer") in first:
            view["byteOffset"] = view.get("byteOffset", 0) + first[view["buffer"]]
        if isinstance(view, dict) and view.get("buffer") in renumber:
            view["buffer"] = renumber[view["buffer"]]
    for image in gltf.get("images", []):
        if not isinstance(image, dict) or "uri" not in image:
            continue
        data = uri_bytes(image["uri"], folder)
        if data is None:
            continue
        blob += b"\0" * (-len(blob) % 4)
        gltf.setdefault("bufferViews", []).append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(data)})
        blob += data
        image["bufferView"] = len(gltf["bufferViews"]) - 1
        image["mimeType"] = "image/png" if data[:4] == b"\x89PNG" else "image/jpeg"
        del image["uri"]
    buffers = [gltf["buffers"][index] for index in kept]
    if first:
        buffers.insert(0, {"byteLength": len(blob)})
    if "buffers" in gltf:
        gltf["buffers"] = buffers
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    blob += b"\0" * (-len(blob) % 4)
    chunks = struct.pack("<II", len(text), 0x4E4F534A) + text
    if first:
        chunks += struct.pack("<II", len(blob), 0x004E4942) + bytes(blob)
    return struct.pack("<III", 0x46546C67, 2, 12 + len(chunks)) + chunks


def main():
    out = sys.argv[1]
    for number, path in enumerate(sys.argv[2:]):
        try:
            with open(path, encoding="utf-8") as file:
                gltf = json.load(file)
        except (OSError, ValueError):
            continue
        asset = gltf.get("asset") if isinstance(gltf, dict) else None
        if not isinstance(asset, dict) or not str(asset.get("version", "")).startswith("2"):
            continue
        folder = os.path.join(out, str(number))
        os.makedirs(folder, exist_ok=True)
        name = os.path.splitext(os.path.basename(path))[0] + ".glb"
        with open(os.path.join(folder, name), "wb") as file:
            file.write(pack(gltf, os.path.dirname(path)))


if __name__ == "__main__":
    main()
