#!/usr/bin/env python3
"""Prints, from CTest's JUnit file of a sanitizer run, the tests that failed and the tests
whose output holds a sanitizer report, with the report's first line, and every report in the
sanitizer's own log files of the run (LOG_FOLDER, written where the run sets log_path) with the
program it names. Exits 1 if any.

usage: sanitize_summary.py JUNIT_XML [LOG_FOLDER]
"""

import collections
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# The first line of each sanitizer's report.
REPORT = re.compile(r"(ERROR: AddressSanitizer[^\n]*|ERROR: LeakSanitizer[^\n]*|"
                    r"[^\n]*runtime error:[^\n]*|WARNING: ThreadSanitizer[^\n]*)")


# The program a report's stack names first: "(crashdump_tests+0x79048)".
PROGRAM = re.compile(r"\(([^()+\s]+)\+0x[0-9a-f]+\)")


def LoggedReports(folder):
    """(file and program, first line) of each report in the log files below folder."""
    found = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), errors="replace") as log:
            text = log.read()
        for match in REPORT.finditer(text):
            end = text.find("SUMMARY:", match.end())
            programs = [program for program in PROGRAM.findall(text, match.end(), end if end >= 0 else len(text))
                        if not program.startswith(("libtsan", "libasan", "libubsan", "libc.so", "libstdc++"))]
            label = "%s (%s)" % (name, programs[0]) if programs else name
            found.append((label, match.group(1).strip()))
    return found


def main():
    cases = list(ElementTree.parse(sys.argv[1]).getroot().iter("testcase"))
    failed, reported = [], []
    for case in cases:
        name = case.get("name")
        if case.find("failure") is not None or case.find("error") is not None:
            failed.append(name)
        match = REPORT.search(case.findtext("system-out") or "")
        if match:
            reported.append((name, match.group(1).strip()))
    logged = LoggedReports(sys.argv[2]) if len(sys.argv) > 2 else []
    print("%d tests run, %d failed, %d with a sanitizer report, %d in log files"
          % (len(cases), len(failed), len(reported), len(logged)))
    for name, line in reported:
        print("  report  %s: %s" % (name, line[:200]))
    for name in failed:
        if name not in dict(reported):
            print("  failed  %s" % name)
    # A file repeats one report many times (one per allocation of a path): each once, counted.
    for (name, line), count in sorted(collections.Counter(logged).items()):
        print("  logged  %s: %s%s" % (name, line[:200], " (%d times)" % count if count > 1 else ""))
    return 1 if failed or reported or logged else 0


if __name__ == "__main__":
    sys.exit(main())
