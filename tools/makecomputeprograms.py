#!/usr/bin/env python3
"""Writes the mask and analysis compute programs: every "<name>.cs.in" of the input folder
becomes "<name>.cs" in the output folder, each line '#include "<piece>.glsl"' replaced by the
text of "<piece>.glsl.in" from the same input folder (pieces do not include others).

usage: makecomputeprograms.py INPUT_FOLDER OUTPUT_FOLDER
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#include\s+"([A-Za-z0-9_]+)\.glsl"\s*$')


def expand(path, folder):
    lines = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            match = INCLUDE.match(line)
            if not match:
                lines.append(line)
                continue
            piece = os.path.join(folder, match.group(1) + ".glsl.in")
            if not os.path.isfile(piece):
                sys.exit("%s: no piece %s" % (path, piece))
            with open(piece, encoding="utf-8") as text:
                lines.append(text.read())
    return "".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, output = sys.argv[1], sys.argv[2]
    os.makedirs(output, exist_ok=True)
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".cs.in"):
            continue
        text = expand(os.path.join(folder, name), folder)
        target = os.path.join(output, name[: -len(".in")])
        with open(target + ".tmp", "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()
