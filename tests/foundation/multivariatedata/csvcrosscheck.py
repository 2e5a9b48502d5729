"""Reads a multivariate CSV table with pandas.read_csv and writes what the engine's table must
hold, one fact per line (tab-separated; texts as hex of their UTF-8 bytes, since a quoted field
may hold tabs and line breaks):
  count <rows>
  column <j> <name> <float|integer|text>
  value <j> <row> <float32 bits in hex | integer | text>    (rows in file order, from 0)
  range <j> <min bits> <max bits>                  (number columns holding a number)
or, when pandas refuses the file,
  refused <pandas' reason>
pandas gives the rows, the fields and the column types with its default reading: a column is
numeric (int64 or float64) when every field is a number or a missing value (empty, "NaN",
"NA", ...), else it holds texts (object, or bool for a column of True/False). The engine's
documented mappings are applied on top: a numeric column is a float column holding each value
as numpy.float32 (a missing one as the float sentinel), any other column a text column holding
each field as written; a numeric column of integers only (besides missing values) of which
distinct ones are one float32 (identifiers such as 10**9 + n, 2**40 + k, 2**53 + 1) keeps them
apart: an integer column (missing: INT32_MIN) when each lies above INT32_MIN and within int32,
else a text column of the fields as written; names and fields are trimmed of the white space outside their quotes (a
file whose writer quoted every text keeps the blanks at their ends); rows longer than the header
are left out (the engine skips them with a warning, where pandas refuses the file by default); an
index pandas takes from the first fields (a header one field shorter than the first data row, as
R's write.table writes its row names) is the first column, named ""; the range of a float column
is that of its finite values (infinity has no place on a plot's axis).

usage: csvcrosscheck.py [--no-header] TABLE OUT [[--no-header] TABLE OUT ...]
       csvcrosscheck.py --sweep DIR
(one run for many tables: importing pandas takes longer than reading them)

--sweep writes a table of CSV files with pandas' own writer (DataFrame.to_csv, each case one
set of writer options) into DIR, each with its facts beside it (<name>.txt), and DIR/cases.txt
listing the cases, one a line: the file name, a tab and the reason the engine's reading is
known to differ from pandas' ("" when it must agree).
"""
import csv
import re
import sys

import numpy
import pandas

WHITE = " \t\n\v\f\r"
MISSING = numpy.float32(-3.4028235e38)
INT_MISSING = -2**31
INTEGER = re.compile(r"[-+]?[0-9]+\Z")


def bits(value):
    return "%08x" % numpy.array([value], dtype=numpy.float32).view(numpy.uint32)[0]


def hexed(text):
    return text.encode("utf-8").hex()


def kept_apart(column, fields):
    """"integer" or "text" when the numeric column holds integers only, distinct ones of which
    are one float32, as the engine keeps them apart; else None."""
    integers = []
    for number, field in zip(column, fields):
        if pandas.isna(number):
            continue
        if not INTEGER.match(field.strip(WHITE)):
            return None
        integers.append(int(field.strip(WHITE)))
    if len(set(integers)) == len(set(numpy.float32(i) for i in integers)):
        return None
    return "integer" if all(INT_MISSING < i < 2**31 for i in integers) else "text"


def as_columns(table):
    """The table with an index pandas took from the first fields as its first column."""
    return table if len(table) == 0 or isinstance(table.index, pandas.RangeIndex) else table.reset_index(names="")


def facts(source, header, quoted=False, encoding=None):
    """The facts of the table, as lines; quoted when the writer quoted every text. pandas reads
    it in the encoding given (for UTF-16 without a mark, which it cannot tell), else UTF-8."""
    options = dict(header=0 if header else None, on_bad_lines="skip", encoding=encoding)
    try:
        typed = as_columns(pandas.read_csv(source, **options))
    except (pandas.errors.ParserError, pandas.errors.EmptyDataError, UnicodeDecodeError) as error:
        return ["refused\t%s" % str(error).replace("\n", " ")]
    # The fields as written, for the text columns (pandas reads a missing-value text as NaN).
    raw = as_columns(pandas.read_csv(source, dtype=str, keep_default_na=False, **options))
    trim = (lambda field: field) if quoted else (lambda field: field.strip(WHITE))
    rows = [[trim(field) for field in row] for row in raw.itertuples(index=False, name=None)]
    names = [str(name).strip(WHITE) if header else "" for name in raw.columns]
    out = ["count\t%d" % len(rows)]
    for j, name in enumerate(names):
        column = typed.iloc[:, j]
        is_float = len(rows) > 0 and column.dtype.kind in "iuf"
        kind = "float" if is_float else "text"
        if is_float:
            kind = kept_apart(column, [row[j] for row in rows]) or kind
            is_float = kind == "float"
        out.append("column\t%d\t%s\t%s" % (j, hexed(name), kind))
        numbers = []
        for r, row in enumerate(rows):
            if kind == "integer":
                number = INT_MISSING if pandas.isna(column.iloc[r]) else int(row[j].strip(WHITE))
                if number != INT_MISSING:
                    numbers.append(numpy.float32(number))
                out.append("value\t%d\t%d\t%d" % (j, r, number))
            elif is_float:
                number = column.iloc[r]
                value = MISSING if pandas.isna(number) else numpy.float32(number)
                if not pandas.isna(number) and numpy.isfinite(value):
                    numbers.append(value)
                out.append("value\t%d\t%d\t%s" % (j, r, bits(value)))
            else:
                out.append("value\t%d\t%d\t%s" % (j, r, hexed(row[j])))
        if numbers:
            out.append("range\t%d\t%s\t%s" % (j, bits(min(numbers)), bits(max(numbers))))
    return out


def write_facts(source, target, header, quoted=False, encoding=None):
    with open(target, "w", encoding="utf-8") as handle:
        handle.write("\n".join(facts(source, header, quoted, encoding)) + "\n")


# The frame the sweep writes: integers, floats (small ones that pandas writes in exponent form,
# a first value missing), a column of missing values only, booleans, and texts holding commas,
# quotes, line breaks, blanks and non-ASCII letters.
def frame(plain_text=False):
    rows = 12
    rng = numpy.random.default_rng(7)
    small = rng.uniform(1e-9, 1e-5, rows)
    small[3] = -2.5e-12
    measure = rng.normal(100.0, 40.0, rows)
    measure[[0, 5]] = numpy.nan
    notes = ["plain", "with, comma", 'say "hi"', "two\nlines", "", "trailing  ", "caf\u00e9 \u00fcber", "a,b\r\nc",
             '"quoted"', "x", None, "last"]
    if plain_text:
        notes = ["word%d" % (i % 4) if i % 5 else None for i in range(rows)]
    return pandas.DataFrame({
        "id": numpy.arange(rows, dtype=numpy.int64) * 7 - 20,
        "small": small,
        "measure": measure,
        "count": [3, None, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377],
        "empty": [numpy.nan] * rows,
        "flag": [bool(i % 3) for i in range(rows)],
        "note": notes,
        "kind": ["round", "long", "flat"] * 4,
    })


UNNAMED = ("an empty header field names its column \"\" (pandas makes up the name \"Unnamed: 0\" for the "
           "written index)")
LATIN = ("pandas' default reading (UTF-8) refuses Latin-1 bytes; the engine keeps every text's bytes as "
         "they are")

# name: (writer options, plain texts only, the reason a difference is expected or "").
CASES = {
    "default": ({}, False, ""),
    "index": ({"index": True}, False, UNNAMED),
    "index-label": ({"index": True, "index_label": "row"}, False, ""),
    "quote-all": ({"quoting": csv.QUOTE_ALL}, False, ""),
    "quote-nonnumeric": ({"quoting": csv.QUOTE_NONNUMERIC}, False, ""),
    "quote-minimal": ({"quoting": csv.QUOTE_MINIMAL}, False, ""),
    "quote-none": ({"quoting": csv.QUOTE_NONE, "escapechar": "\\"}, True, ""),
    "na-NA": ({"na_rep": "NA"}, False, ""),
    "na-NaN": ({"na_rep": "NaN"}, False, ""),
    "na-nan": ({"na_rep": "nan"}, False, ""),
    "na-NULL": ({"na_rep": "NULL"}, False, ""),
    "na-n-a": ({"na_rep": "n/a"}, False, ""),
    "na-dash": ({"na_rep": "-"}, False, ""),
    "float-e": ({"float_format": "%.3e"}, False, ""),
    "float-E": ({"float_format": "%.6E"}, False, ""),
    "float-2f": ({"float_format": "%.2f"}, False, ""),
    "float-g": ({"float_format": "%g"}, False, ""),
    "float-17g": ({"float_format": "%.17g"}, False, ""),
    "utf-8": ({"encoding": "utf-8"}, False, ""),
    "utf-8-sig": ({"encoding": "utf-8-sig"}, False, ""),
    "latin-1": ({"encoding": "latin-1"}, False, LATIN),
    # Without a byte-order mark (as R's fileEncoding = "UTF-16LE" writes too).
    "utf-16-le": ({"encoding": "utf-16-le"}, False, ""),
    "utf-16-be": ({"encoding": "utf-16-be"}, False, ""),
    "latin-1-ascii": ({"encoding": "latin-1"}, True, ""),
    "crlf": ({"lineterminator": "\r\n"}, False, ""),
    "crlf-quote-all": ({"lineterminator": "\r\n", "quoting": csv.QUOTE_ALL, "na_rep": "NA"}, False, ""),
    # pandas misreads its own lone-"\r" file when a quoted text holds a line feed: plain texts.
    "cr": ({"lineterminator": "\r"}, True, ""),
    "exponent-crlf-index": ({"lineterminator": "\r\n", "float_format": "%.3e", "index": True,
                             "index_label": "i"}, False, ""),
}


def sweep(folder):
    listed = []
    quoted = set()
    encodings = {}
    for name, (options, plain, reason) in CASES.items():
        if options.get("quoting") in (csv.QUOTE_ALL, csv.QUOTE_NONNUMERIC):
            quoted.add(name + ".csv")
        if options.get("encoding", "").startswith("utf-16"):
            encodings[name + ".csv"] = options["encoding"]
        path = "%s/%s.csv" % (folder, name)
        written = dict(options)
        written.setdefault("index", False)
        frame(plain).to_csv(path, **written)
        listed.append((name + ".csv", reason))
    # A header alone keeps its columns; a frame without columns writes a blank line, which
    # pandas refuses.
    frame().iloc[0:0].to_csv("%s/header-only.csv" % folder, index=False)
    listed.append(("header-only.csv", ""))
    # Identifiers past float32's exact integers, as trackers (10**9 + n), csvkit (2**40 + k) and
    # databases' bigint (2**53 + 1) write them, beside integers past 2**24 that stay apart as
    # floats and negative ones.
    n = numpy.arange(16, dtype=numpy.int64)
    pandas.DataFrame({
        "TrackID": 10**9 + n % 10,
        "key": 2**40 + n % 8,
        "bigint": 2**53 + n % 2,
        "stamp": 10**9 * n,
        "below": -(10**9) - n % 3,
        "speed": n * 0.25,
    }).to_csv("%s/big-integers.csv" % folder, index=False)
    listed.append(("big-integers.csv", ""))
    pandas.DataFrame().to_csv("%s/no-columns.csv" % folder, index=False)
    listed.append(("no-columns.csv", ""))
    open("%s/empty.csv" % folder, "w").close()
    listed.append(("empty.csv", ""))
    for name, _ in listed:
        write_facts("%s/%s" % (folder, name), "%s/%s.txt" % (folder, name), True, name in quoted,
                    encodings.get(name))
    with open("%s/cases.txt" % folder, "w", encoding="utf-8") as handle:
        handle.write("".join("%s\t%s\n" % entry for entry in listed))


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if arguments[:1] == ["--sweep"]:
        sweep(arguments[1])
        sys.exit(0)
    while arguments:
        header = arguments[0] != "--no-header"
        if not header:
            arguments.pop(0)
        write_facts(arguments[0], arguments[1], header)
        arguments = arguments[2:]
