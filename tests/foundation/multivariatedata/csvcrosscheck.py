"""Reads a multivariate CSV table independently of the engine and writes what the engine's
stored table must hold, one fact per line (tab-separated):
  count <accepted rows>
  column <j> <name> <float|text>
  value <j> <key> <float32 bits in hex | text>    (keys as the store gives them back)
  range <j> <min bits> <max bits>
Fields are split with Python's csv module, numbers told by the two patterns with `re` and
converted with numpy.float32.
"""
import csv
import re
import sys

import numpy

DECIMAL = re.compile(r"^[-+]?[0-9]*\.?[0-9]+$")
WHITE = " \t\n\v\f\r"
MISSING = numpy.float32(-3.4028235e38)


def bits(value):
    return "%08x" % numpy.array([value], dtype=numpy.float32).view(numpy.uint32)[0]


def fields(line):
    row = next(csv.reader([line.strip(WHITE)]), [])
    return [field.strip(WHITE) for field in row] if row else [""]


def main(source, target):
    with open(source, "rb") as handle:
        lines = handle.read().decode("utf-8").split("\n")
    names = fields(lines[0])
    data = lines[1:]
    first = fields(data[0])
    is_float = [bool(DECIMAL.match(field)) for field in first]
    columns = [dict() for _ in first]
    ranges = [[None, None] for _ in first]
    accepted = 0
    for i, line in enumerate(data):
        row = fields(line)
        if len(row) > len(columns):
            continue
        accepted += 1
        for j, field in enumerate(row):
            if not is_float[j]:
                columns[j][str(i)] = field
                continue
            value = numpy.float32(field) if DECIMAL.match(field) else MISSING
            if DECIMAL.match(field):
                low, high = ranges[j]
                ranges[j] = [value if low is None else min(low, value), value if high is None else max(high, value)]
            columns[j][str(i)] = value
    out = ["count\t%d" % accepted]
    for j in range(len(columns)):
        name = names[j] if j < len(names) else ""
        out.append("column\t%d\t%s\t%s" % (j, name, "float" if is_float[j] else "text"))
        # The store keeps values in byte-wise key order and gives them back keyed 0, 1, ...
        for k, key in enumerate(sorted(columns[j], key=lambda text: text.encode("utf-8"))):
            value = columns[j][key]
            out.append("value\t%d\t%d\t%s" % (j, k, bits(value) if is_float[j] else value))
        if is_float[j] and ranges[j][0] is not None:
            out.append("range\t%d\t%s\t%s" % (j, bits(ranges[j][0]), bits(ranges[j][1])))
    with open(target, "w", encoding="utf-8") as handle:
        handle.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
