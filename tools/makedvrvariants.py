#!/usr/bin/env python3
"""Writes the volume programs of the render scheme file: for every render, its vertex shader
"<vshader>.vs" and one fragment shader "<fshader><suffix>.fs" per combination of options that
the render's rules allow, each a complete GLSL source: the version line, the render's define
(RENDER_<FSHADER>), one #define per enabled option (its name), then the shared ray caster.

The combinations and suffixes are those the engine compiles when it reads the file: options
numbered from 0 (the render's own, then the file's global options), combinations in order of
the number whose bit k is option k, the suffix the default defines followed by "-<defines>" of
each enabled option, highest number first; a combination is dropped when an enabled option's
rule (keyed by its defines text) names an active option that is off or an inactive one that
is on.

usage: makedvrvariants.py SCHEMES.xml VERTEX_TEMPLATE FRAGMENT_TEMPLATE OUTPUT_FOLDER STAMP
"""
import os
import sys
import xml.etree.ElementTree as ET

VERSION = "#version 330\n"


def combinations(options):
    """The enabled-option lists in the engine's order (each list highest number first)."""
    result = []

    def walk(enabled, remaining):
        if remaining:
            last = remaining[-1]
            walk(list(enabled), remaining[:-1])
            walk(list(enabled) + [last], remaining[:-1])
            return
        result.append(enabled)

    walk([], list(options))
    return result


def allowed(enabled, rules):
    names = {o["name"] for o in enabled}
    for option in enabled:
        active, inactive = rules.get(option["defines"], ([], []))
        if any(n not in names for n in active) or any(n in names for n in inactive):
            return False
    return True


def variants(render, global_options):
    """(suffix, enabled options) of every variant of a render element."""
    options = [{"name": o.get("name", ""), "defines": o.get("defines", "")} for o in render.findall("option")]
    options += global_options
    rules = {}
    for rule in render.findall("option_rule"):
        rules[rule.get("condition", "")] = ([a.get("name", "") for a in rule.findall("active")],
                                             [i.get("name", "") for i in rule.findall("inactive")])
    default = render.find("defaultDefines")
    default_defines = default.get("list", "") if default is not None else ""
    out = []
    for enabled in combinations(options):
        if allowed(enabled, rules):
            out.append((default_defines + "".join("-" + o["defines"] for o in enabled), enabled))
    return out


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main():
    schemes, vertex_template, fragment_template, folder, stamp = sys.argv[1:6]
    root = ET.parse(schemes).getroot()
    with open(vertex_template, encoding="utf-8") as f:
        vertex_body = f.read()
    with open(fragment_template, encoding="utf-8") as f:
        fragment_body = f.read()
    global_options = [{"name": g.get("name", ""), "defines": g.get("defines", "")}
                      for g in root.findall("global_option")]

    os.makedirs(folder, exist_ok=True)
    written = set()
    for render in root.findall("render"):
        vshader = render.get("vshader", "")
        fshader = render.get("fshader", "")
        name = vshader + ".vs"
        write_if_changed(os.path.join(folder, name), VERSION + vertex_body)
        written.add(name)
        for suffix, enabled in variants(render, global_options):
            defines = "#define RENDER_%s\n" % fshader.upper()
            defines += "".join("#define %s\n" % o["name"] for o in enabled)
            name = fshader + suffix + ".fs"
            write_if_changed(os.path.join(folder, name), VERSION + defines + fragment_body)
            written.add(name)
    # Variants of options since removed must not linger in the archive.
    for entry in os.listdir(folder):
        if entry not in written and (entry.endswith(".fs") or entry.endswith(".vs")):
            os.remove(os.path.join(folder, entry))
    with open(stamp, "w", encoding="utf-8") as out:
        out.write("\n".join(sorted(written)) + "\n")


if __name__ == "__main__":
    main()
