#!/usr/bin/env python3
"""Splits one SWIG wrapper (C# or Python) into several translation units that build in parallel.

SWIG writes each binding as one file: its runtime and our inserted code (the preamble), then one
function per wrapped call. Compiled as one unit it is the longest step of the build. Every part
written here holds the whole preamble and a share of the wrapper functions; the last Python part
also holds the module's tables and its init function.

So that the parts behave as the single unit did, the preamble is rewritten the same way in every
part:
- everything the single unit kept to itself (file-level `static` variables and functions, and
  SWIG's internal and runtime functions) becomes `inline` and hidden, so the linker keeps one
  copy: one table of C# exception hooks, one Python type object per SWIG type, one cache;
- in every part but the first, a function or variable the preamble defines for the whole library
  (our exported helpers, SWIG's hook registration) becomes a declaration, defined by part 0.
The wrapper functions keep their names and linkage: the C# exports stay exported; the Python
wrappers, which the module's method table in the last part names, become hidden functions of the
module instead of file-local ones.

Usage: splitwrapper.py {csharp|python} PARTS INPUT OUTPUT_PREFIX
writes OUTPUT_PREFIX_0.cxx .. OUTPUT_PREFIX_<PARTS-1>.cxx (a file is rewritten only when it
changes, so an unchanged part is not rebuilt).
"""
import re
import sys

SHARED = '__attribute__((visibility("hidden"))) inline'
HEADER = (
    "/* One part of a SWIG wrapper, written by splitwrapper.py. */\n"
    "#define LV_SWIG_SHARED " + SHARED + "\n"
    "#define SWIGINTERN " + SHARED + " SWIGUNUSED\n"
    "#define SWIGINTERNINLINE " + SHARED + "\n"
    "#define SWIGRUNTIMEINLINE " + SHARED + "\n"
    '#define LV_SWIG_PART_FUNCTION __attribute__((visibility("hidden")))\n'
)


def skip_preprocessor(text, i):
    """End of the directive starting at i (with its continuation lines)."""
    n = len(text)
    while i < n:
        j = text.find("\n", i)
        if j < 0:
            return n
        if j > 0 and text[j - 1] == "\\":
            i = j + 1
            continue
        return j + 1
    return n


def skip_literal(text, i):
    """End of the string or character literal starting at i (a quote)."""
    quote = text[i]
    if quote == '"' and i > 0 and text[i - 1] == "R" and (i < 2 or not (text[i - 2].isalnum() or text[i - 2] == "_")
                                                          or text[i - 2] in "uUL8"):
        open_paren = text.index("(", i)
        delimiter = ")" + text[i + 1:open_paren] + '"'
        return text.index(delimiter, open_paren) + len(delimiter)
    j = i + 1
    while True:
        c = text[j]
        if c == "\\":
            j += 2
            continue
        if c == quote:
            return j + 1
        j += 1


def at_line_start(text, i):
    j = i - 1
    while j >= 0 and text[j] in " \t":
        j -= 1
    return j < 0 or text[j] == "\n"


def next_significant(text, i):
    """Position of the next character that is neither space nor inside a comment."""
    n = len(text)
    while i < n:
        if text[i].isspace():
            i += 1
        elif text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.index("*/", i) + 2
        else:
            return i
    return n


OPENER = re.compile(r'^(namespace(\s+[\w:]+)?|extern\s*"C(\+\+)?")\s*$')
CLASS_LIKE = re.compile(r"^(template\s*<.*?>\s*)?(typedef|struct|class|union|enum)\b", re.S)


def depth0_index(header, chars):
    """First position in header of one of chars outside parentheses and brackets."""
    depth = 0
    for k, c in enumerate(header):
        if depth == 0 and c in chars:
            return k
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
    return -1


def segments(text):
    """The file as a list of (kind, text): 'gap' (space and comments), 'pp' (a directive),
    'open'/'close' (the braces of a namespace or extern "C" block) and 'stmt' (a declaration or
    definition at file or namespace level, with its header: its text up to its first brace)."""
    out = []
    n = len(text)
    i = 0
    gap_start = 0
    start = None  # start of the current statement
    depth = 0
    body_open = None

    def flush_gap(upto):
        if upto > gap_start:
            out.append(("gap", text[gap_start:upto]))

    while i < n:
        c = text[i]
        if c == "#" and at_line_start(text, i):
            end = skip_preprocessor(text, i)
            if start is None:
                flush_gap(i)
                out.append(("pp", text[i:end]))
                gap_start = end
            i = end
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            i = text.index("*/", i) + 2
            continue
        if c.isspace():
            i += 1
            continue
        if start is None:
            flush_gap(i)
            start = i
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and re.search(r"\b\d[\w']*$", text[max(0, i - 40):i]):
                i += 1  # a digit separator
                continue
            i = skip_literal(text, i)
            continue
        if c == "{":
            if depth == 0:
                if OPENER.match(text[start:i].strip()):
                    out.append(("open", text[start:i + 1]))
                    start = None
                    gap_start = i + 1
                    i += 1
                    continue
                body_open = i
            depth += 1
        elif c == "}":
            if depth == 0:
                out.append(("close", text[start:i + 1]))
                start = None
                gap_start = i + 1
                i += 1
                continue
            depth -= 1
            if depth == 0:
                header = text[start:body_open]
                nxt = next_significant(text, i + 1)
                continues = (CLASS_LIKE.match(header.strip()) or depth0_index(header, "=") >= 0
                             or (nxt < n and text[nxt] == ";"))
                if not continues:
                    out.append(("stmt", text[start:i + 1], header))
                    start = None
                    gap_start = i + 1
        elif c == ";" and depth == 0:
            body = text[start:i + 1]
            brace = body.find("{")
            out.append(("stmt", body, body if brace < 0 else body[:brace]))
            start = None
            gap_start = i + 1
        i += 1
    if start is not None:
        raise SystemExit("splitwrapper: unterminated declaration at offset %d" % start)
    flush_gap(n)
    return out


LEAD = re.compile(r'^((\s*extern\s*"C(\+\+)?"\s*(#[^\n]*\n\s*)*)?)')
KEEP = re.compile(r"^(SWIGINTERN|SWIGRUNTIME|SWIGINTERNINLINE|SWIGRUNTIMEINLINE|inline|template|typedef|struct|"
                  r"class|union|enum|using|namespace|extern|constexpr|static_assert|friend)\b")


def shared_preamble(items, defining):
    """The preamble's text for one part (see the module's comment); defining: part 0."""
    out = []
    for item in items:
        kind, text = item[0], item[1]
        if kind != "stmt":
            out.append(text)
            continue
        header = item[2]
        lead = LEAD.match(text).group(1)
        body = text[len(lead):]
        head = header[len(lead):].strip()
        if re.match(r"static\s", body):
            out.append(lead + "LV_SWIG_SHARED" + body[len("static"):])
            continue
        if defining or KEEP.match(body):
            out.append(text)
            continue
        is_function = text.rstrip().endswith("}") and not CLASS_LIKE.match(head)
        first = depth0_index(head, "(={")
        if is_function and first >= 0 and head[first] == "(":
            name = head[:first].split()[-1] if head[:first].split() else ""
            # A member or qualified function is declared elsewhere already; a free one is
            # declared here, defined by part 0.
            out.append("" if "::" in name else lead + head.rstrip() + ";")
            continue
        if text.rstrip().endswith(";") and first >= 0 and head[first] in "={":
            declarator = head[:first].strip()
            if declarator.startswith("const ") and "*" not in declarator:
                out.append(text)  # a constant: internal to each part
            elif "::" in declarator.split()[-1]:
                out.append("")  # a class's static member, declared in its class
            else:
                out.append(lead + "extern " + declarator + ";")
            continue
        out.append(text)
    return "".join(out)


def balanced(items, parts):
    """Splits items into `parts` runs of about equal text size, in order."""
    total = sum(len(item[1]) for item in items)
    runs = [[] for _ in range(parts)]
    size = 0
    for item in items:
        index = min(parts - 1, size * parts // max(total, 1))
        runs[index].append(item)
        size += len(item[1])
    return runs


def lines(*sections):
    """The sections joined, each starting on a line of its own."""
    return "".join(section if section.endswith("\n") else section + "\n" for section in sections)


def write(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def find(items, predicate, start=0, what="item"):
    for k in range(start, len(items)):
        if predicate(items[k]):
            return k
    raise SystemExit("splitwrapper: the wrapper has no " + what)


def split_csharp(items, parts):
    # The preamble ends where the director methods (or, without directors, the exports) begin.
    block = None
    for k, item in enumerate(items):
        if item[0] == "open" and "extern" in item[1]:
            following = next((it for it in items[k + 1:] if it[0] == "stmt"), ("", ""))
            if following[1].startswith("SWIGEXPORT"):
                block = k
                break
    if block is None:
        raise SystemExit("splitwrapper: the wrapper has no exports block")
    opening_at = before(items, block)
    marker = opening_at
    for k, item in enumerate(items[:opening_at]):
        if item[0] == "gap" and "C++ director class methods" in item[1]:
            marker = k
            break
    first = find(items, lambda it: it[0] == "stmt", block, "export")
    close = find(items, lambda it: it[0] == "close", block + 1, "end of the exports block")
    closing_at = before(items, close)
    preamble, directors = items[:marker], items[marker:opening_at]
    opening = "".join(it[1] for it in items[opening_at:first])
    exports = items[first:closing_at]
    closing = "".join(it[1] for it in items[closing_at:])
    # The director classes' declarations, which some exports name.
    director_header = "".join(it[1] for it in directors if it[0] == "pp") + "\n"
    texts = []
    for index, run in enumerate(balanced(exports, parts)):
        texts.append(lines(HEADER, shared_preamble(preamble, index == 0),
                           "".join(it[1] for it in directors) if index == 0 else director_header,
                           opening, "".join(it[1] for it in run), closing))
    return texts


def before(items, k):
    """The index of the `#ifdef __cplusplus` just before the brace of item k."""
    j = k - 1
    while j >= 0 and items[j][0] == "gap":
        j -= 1
    if j < 0 or items[j][0] != "pp" or "__cplusplus" not in items[j][1]:
        raise SystemExit("splitwrapper: a block's brace is not guarded by __cplusplus")
    return j


WRAPPER = re.compile(r"^SWIGINTERN (PyObject \*\w+\(.*?\)) \{", re.S)


def split_python(items, parts, tail):
    block = None
    for k, item in enumerate(items):
        if item[0] == "stmt" and item[1].startswith("SWIGINTERN PyObject *_wrap_"):
            block = k
            break
    if block is None:
        raise SystemExit("splitwrapper: the wrapper has no wrapper functions")
    brace = max(k for k in range(block) if items[k][0] == "open")
    opening_at = before(items, brace)
    end = block
    while end < len(items) and (items[end][0] != "stmt" or WRAPPER.match(items[end][1])):
        end += 1
    wrappers = [it for it in items[block:end] if it[0] == "stmt"]
    preamble = items[:opening_at]
    opening = "".join(it[1] for it in items[opening_at:block])
    declarations = "".join("LV_SWIG_PART_FUNCTION " + WRAPPER.match(it[1]).group(1) + ";\n" for it in wrappers)
    tail = "".join(it[1] for it in items[end:]) + tail
    texts = []
    runs = balanced(wrappers, parts)
    for index, run in enumerate(runs):
        texts.append(lines(HEADER, shared_preamble(preamble, index == 0), opening, declarations,
                           "".join("LV_SWIG_PART_FUNCTION" + it[1][len("SWIGINTERN"):] + "\n\n" for it in run),
                           tail if index == parts - 1 else "#ifdef __cplusplus\n}\n#endif\n"))
    return texts


def main():
    language, parts, source, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    if language == "csharp":
        texts = split_csharp(segments(text), parts)
    else:
        # The module's tables and init function stay together in the last part, as written
        # (the init function's braces are only balanced per Python version).
        tables = text.find("\nstatic PyMethodDef SwigMethods[]")
        if tables < 0:
            raise SystemExit("splitwrapper: the wrapper has no method table")
        texts = split_python(segments(text[:tables + 1]), parts, text[tables + 1:])
    for index, text in enumerate(texts):
        write("%s_%d.cxx" % (prefix, index), text)


if __name__ == "__main__":
    main()
