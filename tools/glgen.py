#!/usr/bin/python3
"""Generates the engine's OpenGL entry-point table from the Khronos registry (gl.xml).

The table holds every command of the OpenGL 4.6 core profile (657 names: every core command
of versions 1.0 to 4.6, none of the compatibility profile or of an extension), sorted in
ascending byte order; the entry point of the name at position i lives in slot i. The
generated header gives each command its standard name as a macro that calls through its
slot, together with the GL types, the core enumerants and a few extension enumerants the
engine names (S3TC texture formats, the video-memory queries).

usage: glgen.py GL_XML OUT_HEADER OUT_SOURCE

Standard library only; run with /usr/bin/python3 by the build.
"""

import os
import sys
import xml.etree.ElementTree as ET

API = "gl"
LAST_VERSION = (4, 6)
EXPECTED_COMMANDS = 657

# Extension enumerants that the engine uses beside the core ones. Add a name here when a
# caller needs one; the value comes from the registry.
EXTRA_ENUMS = [
    # EXT_texture_compression_s3tc and its sRGB forms (PVR textures)
    "GL_COMPRESSED_RGB_S3TC_DXT1_EXT",
    "GL_COMPRESSED_RGBA_S3TC_DXT1_EXT",
    "GL_COMPRESSED_RGBA_S3TC_DXT3_EXT",
    "GL_COMPRESSED_RGBA_S3TC_DXT5_EXT",
    "GL_COMPRESSED_SRGB_S3TC_DXT1_EXT",
    "GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT",
    "GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT",
    "GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT",
    # free video memory (NVX_gpu_memory_info, ATI_meminfo)
    "GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX",
    "GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX",
    "GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX",
    "GL_GPU_MEMORY_INFO_EVICTION_COUNT_NVX",
    "GL_GPU_MEMORY_INFO_EVICTED_MEMORY_NVX",
    "GL_VBO_FREE_MEMORY_ATI",
    "GL_TEXTURE_FREE_MEMORY_ATI",
    "GL_RENDERBUFFER_FREE_MEMORY_ATI",
]

# The fixed-width types behind the registry's khronos_* names on this platform (LP64).
KHRONOS_TYPES = {
    "khronos_int8_t": "std::int8_t",
    "khronos_uint8_t": "std::uint8_t",
    "khronos_int16_t": "std::int16_t",
    "khronos_uint16_t": "std::uint16_t",
    "khronos_int32_t": "std::int32_t",
    "khronos_uint32_t": "std::uint32_t",
    "khronos_int64_t": "std::int64_t",
    "khronos_uint64_t": "std::uint64_t",
    "khronos_float_t": "float",
    "khronos_intptr_t": "std::intptr_t",
    "khronos_ssize_t": "std::intptr_t",
}


def fail(message):
    sys.stderr.write("glgen.py: %s\n" % message)
    sys.exit(1)


def version_of(feature):
    number = feature.get("number", "")
    try:
        major, minor = number.split(".")
        return int(major), int(minor)
    except ValueError:
        fail("feature %s has no usable number" % feature.get("name"))


def core_profile(root):
    """The commands and enumerants of the core profile of the last version."""
    commands, enums = set(), set()
    features = [f for f in root.findall("feature") if f.get("api") == API]
    features.sort(key=version_of)
    for feature in features:
        if version_of(feature) > LAST_VERSION:
            continue
        for require in feature.findall("require"):
            if require.get("profile") == "compatibility":
                continue
            commands.update(c.get("name") for c in require.findall("command"))
            enums.update(e.get("name") for e in require.findall("enum"))
        for remove in feature.findall("remove"):
            if remove.get("profile") not in (None, "core"):
                continue
            commands.difference_update(c.get("name") for c in remove.findall("command"))
            enums.difference_update(e.get("name") for e in remove.findall("enum"))
    return commands, enums


def text_of(element):
    return "".join(element.itertext())


def declaration(command):
    """Return type and parameter list texts of a <command>, and the types it names."""
    proto = command.find("proto")
    name = proto.find("name").text
    result = text_of(proto)
    result = result[: result.rfind(name)].strip()
    types = {t.text for t in command.iter("ptype")}
    params = [" ".join(text_of(p).split()) for p in command.findall("param")]
    return result, ", ".join(params) if params else "void", types


def enum_values(root):
    values = {}
    for group in root.findall("enums"):
        for enum in group.findall("enum"):
            api = enum.get("api")
            if api is not None and api != API:
                continue
            suffix = {"u": "u", "ull": "ull"}.get(enum.get("type"), "")
            values[enum.get("name")] = enum.get("value") + suffix
    return values


def type_definitions(root, needed):
    """The registry's type definitions that the commands need, khronos names replaced."""
    definitions = []
    by_name = {}
    for entry in root.find("types").findall("type"):
        if entry.get("api") not in (None, API):
            continue
        name = entry.get("name") or (entry.find("name").text if entry.find("name") is not None else None)
        if name:
            by_name[name] = entry
    # Types referring to other types (GLvdpauSurfaceNV -> GLintptr) pull those in first.
    ordered = []

    def visit(name):
        entry = by_name.get(name)
        if entry is None or name in ordered:
            return
        requires = entry.get("requires")
        if requires and requires != "khrplatform":
            visit(requires)
        ordered.append(name)

    for name in sorted(needed):
        if name.startswith("struct "):
            continue
        if name not in by_name:
            fail("type %s is not in the registry" % name)
        visit(name)
    # Keep the registry's order, which defines every type before its users.
    registry_order = list(by_name)
    for name in sorted(ordered, key=registry_order.index):
        text = " ".join(text_of(by_name[name]).split())
        for khronos, plain in KHRONOS_TYPES.items():
            text = text.replace(khronos, plain)
        if "khronos_" in text:
            fail("type %s uses an unmapped khronos type: %s" % (name, text))
        definitions.append(text)
    return definitions


def generate(gl_xml, out_header, out_source):
    root = ET.parse(gl_xml).getroot()
    command_names, enum_names = core_profile(root)
    names = sorted(command_names, key=lambda n: n.encode("ascii"))
    if len(names) != EXPECTED_COMMANDS:
        fail("expected %d core commands, found %d" % (EXPECTED_COMMANDS, len(names)))

    commands = {c.find("proto/name").text: c for c in root.find("commands").findall("command")}
    declarations = {}
    needed_types = set()
    for name in names:
        result, params, types = declaration(commands[name])
        declarations[name] = (result, params)
        needed_types.update(types)

    values = enum_values(root)
    missing = [e for e in EXTRA_ENUMS if e not in values]
    if missing:
        fail("extension enumerants not in the registry: %s" % ", ".join(missing))
    all_enums = sorted(enum_names | set(EXTRA_ENUMS))

    header = []
    w = header.append
    w("#pragma once")
    w("// Generated by tools/glgen.py from %s. Do not edit." % os.path.basename(gl_xml))
    w("//")
    w("// The OpenGL %d.%d core commands, each called by its standard name through its slot of the" % LAST_VERSION)
    w("// process-wide entry-point table (filled by LoadGLFunctions, sbframework/sbgl/glloader.h);")
    w("// the GL types; the core enumerants and the few extension enumerants the engine names.")
    w("// Include sbframework/sbgl/gl.h rather than this file.")
    w("")
    w("#if defined(__gl_h_) || defined(__GL_H__) || defined(__glcorearb_h_) || defined(__gl_glcorearb_h_) || \\")
    w("    defined(__glext_h_) || defined(__gl_glext_h_)")
    w("#error \"a system OpenGL header was included before sbframework/sbgl/gl.h\"")
    w("#endif")
    w("// Keep the system's OpenGL headers out: their prototypes would clash with the macros below.")
    for guard in ("__gl_h_", "__GL_H__", "__glcorearb_h_", "__gl_glcorearb_h_", "__glext_h_", "__gl_glext_h_"):
        w("#define %s 1" % guard)
    w("")
    w("#include <cstddef>")
    w("#include <cstdint>")
    w("")
    w("#ifndef APIENTRY")
    w("#define APIENTRY")
    w("#endif")
    w("#ifndef APIENTRYP")
    w("#define APIENTRYP APIENTRY *")
    w("#endif")
    w("")
    w("extern \"C\" {")
    for definition in type_definitions(root, needed_types):
        w(definition)
    w("}")
    w("")
    for name in all_enums:
        w("#define %s %s" % (name, values[name]))
    w("")
    w("namespace SB::GL {")
    w("")
    w("// A resolved entry point before it is cast to its command's type.")
    w("using Proc = void (*)();")
    w("")
    w("// Number of slots of the table.")
    w("inline constexpr int ENTRY_POINT_COUNT = %d;" % len(names))
    w("")
    w("// The slots, indexed by the position of the command's name in EntryPointNames.")
    w("extern Proc EntryPoints[ENTRY_POINT_COUNT];")
    w("// The names of the slots, in ascending byte order.")
    w("extern const char* const EntryPointNames[ENTRY_POINT_COUNT];")
    w("")
    w("// Slot index of each command.")
    w("enum EntryPointIndex : int")
    w("{")
    for index, name in enumerate(names):
        w("    SLOT_%s = %d," % (name, index))
    w("};")
    w("")
    w("} // namespace SB::GL")
    w("")
    w("extern \"C\" {")
    for name in names:
        result, params = declarations[name]
        w("typedef %s(APIENTRYP PFN%sPROC)(%s);" % (result + " " if not result.endswith("*") else result, name.upper(), params))
    w("}")
    w("")
    for name in names:
        w("#define %s (reinterpret_cast<PFN%sPROC>(::SB::GL::EntryPoints[::SB::GL::SLOT_%s]))" % (name, name.upper(), name))
    w("")

    source = []
    s = source.append
    s("// Generated by tools/glgen.py from %s. Do not edit." % os.path.basename(gl_xml))
    s("#include \"sbframework/sbgl/glcommands.h\"")
    s("")
    s("namespace SB::GL {")
    s("")
    s("Proc EntryPoints[ENTRY_POINT_COUNT] = {};")
    s("")
    s("const char* const EntryPointNames[ENTRY_POINT_COUNT] = {")
    for name in names:
        s("    \"%s\"," % name)
    s("};")
    s("")
    s("} // namespace SB::GL")
    s("")

    write_if_changed(out_header, "\n".join(header))
    write_if_changed(out_source, "\n".join(source))


def write_if_changed(path, text):
    # Rewriting an unchanged file would rebuild everything that includes it.
    try:
        with open(path, "r", encoding="utf-8") as existing:
            if existing.read() == text:
                os.utime(path)
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    generate(argv[1], argv[2], argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
