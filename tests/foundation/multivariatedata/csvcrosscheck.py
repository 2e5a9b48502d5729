"""Reads a multivariate CSV table with pandas.read_csv and writes what the engine's table must
hold, one fact per line (tab-separated; texts as hex of their UTF-8 bytes, since a quoted field
may hold tabs and line breaks):
  count <rows>
  column <j> <name> <float|text>
  value <j> <row> <float32 bits in hex | text>    (rows in file order, from 0)
  range <j> <min bits> <max bits>                  (float columns holding a number)
pandas gives the rows and the fields: quotes as RFC 4180 reads them, the header naming the
columns, a short row's missing fields empty, blank lines and rows longer than the header left
out. The engine's own rules are applied on top: every name and field trimmed of white space,
a column's type told by its field in the first row (a decimal number by the pattern, with
`re`), numbers converted with numpy.float32, other texts in a float column missing.

usage: csvcrosscheck.py [--no-header] TABLE OUT [[--no-header] TABLE OUT ...]
(one run for many tables: importing pandas takes longer than reading them)
"""
import re
import sys

import numpy
import pandas

DECIMAL = re.compile(r"^[-+]?[0-9]*\.?[0-9]+$")
WHITE = " \t\n\v\f\r"
MISSING = numpy.float32(-3.4028235e38)


def bits(value):
    return "%08x" % numpy.array([value], dtype=numpy.float32).view(numpy.uint32)[0]


def hexed(text):
    return text.encode("utf-8").hex()


def main(source, target, header):
    table = pandas.read_csv(source, header=0 if header else None, dtype=str, keep_default_na=False,
                            on_bad_lines="skip", index_col=False, encoding="utf-8")
    rows = [[field.strip(WHITE) for field in row] for row in table.itertuples(index=False, name=None)]
    names = [str(name).strip(WHITE) if header else "" for name in table.columns]
    is_float = [bool(DECIMAL.match(field)) for field in rows[0]] if rows else [False] * len(names)
    out = ["count\t%d" % len(rows)]
    for j, name in enumerate(names):
        out.append("column\t%d\t%s\t%s" % (j, hexed(name), "float" if is_float[j] else "text"))
        for r, row in enumerate(rows):
            field = row[j]
            if is_float[j]:
                value = bits(numpy.float32(field) if DECIMAL.match(field) else MISSING)
            else:
                value = hexed(field)
            out.append("value\t%d\t%d\t%s" % (j, r, value))
        numbers = [numpy.float32(row[j]) for row in rows if is_float[j] and DECIMAL.match(row[j])]
        if numbers:
            out.append("range\t%d\t%s\t%s" % (j, bits(min(numbers)), bits(max(numbers))))
    with open(target, "w", encoding="utf-8") as handle:
        handle.write("\n".join(out) + "\n")


if __name__ == "__main__":
    arguments = sys.argv[1:]
    while arguments:
        header = arguments[0] != "--no-header"
        if not header:
            arguments.pop(0)
        main(arguments[0], arguments[1], header)
        arguments = arguments[2:]
