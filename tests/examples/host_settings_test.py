#!/usr/bin/env python3
"""The user's settings survive the work the host does before the engine starts.

A config.xml is written in which every setting of the defaults holds another value than its
default (tokens, addresses, numbers, switches) and which also holds a setting the defaults lack.
The host then converts a volume (--convert) and imports a skeleton with --swc into it before the
engine opens it: both read settings before the engine has loaded them. Afterwards config.xml
must still hold every one of those settings with the user's value.

usage: host_settings_test.py HOST WORKDIR   (run under an X server, LUMIVOX_ROOT set)
"""

import os
import sys
import xml.etree.ElementTree as ET

from hostfixtures import SCRIPT_WINDOW, fail, run, synthetic_project

# Settings the engine itself sets whenever it starts or opens a project (the window's kind, the
# stress test off, the mesh creation's choices, the tracing and counting channels, the
# supplemental folder): they must be kept, with the engine's value.
ENGINE_SETS = {"childWindow", "dvrStressTest", "mcConnectedComponents", "mcHighestRes", "mcSegmentation", "mcSimpl",
               "mcDepth", "mcSmoothness", "assistedTracingCh.L", "assistedTracingCh.R", "autoCountChn",
               "activeSupplementalDirectory"}
DEFAULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "DefaultVarConfig.xml")


def changed(kind, name, value, work):
    """A value of the setting that differs from its default and that a run can live with."""
    if kind == "bool":
        return "False" if value == "True" else "True"
    if kind == "int":
        return str(int(value) + 1)
    if kind == "float":
        return "%f" % (float(value) + 0.25)
    if kind == "string":
        if name.endswith("Address") or name.endswith("URL"):
            # Port 9 on this machine: nothing listens, nothing leaves it.
            return "http://127.0.0.1:9/%s" % name
        if name.endswith("Path") or name.endswith("Folder") or name.endswith("Directory"):
            return os.path.join(work, "user-" + name)
        if name == "swcTypes":
            return value.replace("custom", "bouton")
        return "user-%s" % name
    # Vectors: every component moved.
    return " ".join("%f" % (float(v) + 0.25) for v in value.split())


def settings(path):
    """(type, name) -> value of a settings file; numbers as numbers."""
    found = {}
    for element in ET.parse(path).getroot():
        value = element.get("value")
        if element.tag in ("int",):
            value = int(value)
        elif element.tag in ("float", "vec2", "vec3", "vec4", "quat", "mat3", "mat4"):
            value = tuple(round(float(v), 4) for v in value.split())
        found[(element.tag, element.get("name"))] = value
    return found


def main():
    host, work = sys.argv[1], sys.argv[2]
    root = os.environ.get("LUMIVOX_ROOT")
    if not root:
        fail("LUMIVOX_ROOT is not set: the test would touch the real settings")
    config = os.path.join(root, "config", "Lumivox", "config.xml")
    os.makedirs(os.path.dirname(config), exist_ok=True)
    os.makedirs(work, exist_ok=True)

    user = ET.Element("config")
    for element in ET.parse(DEFAULTS).getroot():
        if element.get("name") is None:
            continue
        ET.SubElement(user, element.tag, name=element.get("name"),
                      value=changed(element.tag, element.get("name"), element.get("value"), work))
    ET.SubElement(user, "string", name="labNotebookToken", value="user-only-setting")
    ET.ElementTree(user).write(config, xml_declaration=True, encoding="utf-8")
    written = settings(config)
    print("config.xml: %d settings, every default changed" % len(written))

    project = synthetic_project(host, os.path.join(work, "job"))
    tree = os.path.join(work, "tree.swc")
    with open(tree, "w") as f:
        f.write("1 2 0 0 0 3 -1\n2 2 5 0 0 3 1\n3 2 10 0 0 3 2\n")
    result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--out", os.path.join(work, "out"), "--frames", "1",
                 "--no-hud", "--swc", tree)
    if result.returncode != 0 or "imported 1 skeleton file(s): 3 node(s) stored" not in result.stdout:
        fail("the --swc run failed", result)

    kept = settings(config)
    lost = sorted("%s %s" % key for key in written if key not in kept)
    differ = sorted("%s %s: %r, not %r" % (key + (kept[key], written[key])) for key in written
                    if key in kept and kept[key] != written[key] and key[1] not in ENGINE_SETS)
    if lost or differ:
        fail("config.xml lost %d setting(s) (%s) and changed %d (%s)" % (
            len(lost), ", ".join(lost), len(differ), "; ".join(differ)))
    print("config.xml kept all %d settings with the user's values" % len(written))


if __name__ == "__main__":
    main()
