#!/usr/bin/env python3
"""Prints, from CTest's JUnit file of a sanitizer run, the tests that failed and the tests
whose output holds a sanitizer report, with the report's first line. Exits 1 if any.

usage: sanitize_summary.py JUNIT_XML
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

# The first line of each sanitizer's report.
REPORT = re.compile(r"(ERROR: AddressSanitizer[^\n]*|ERROR: LeakSanitizer[^\n]*|"
                    r"[^\n]*runtime error:[^\n]*|WARNING: ThreadSanitizer[^\n]*)")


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
    print("%d tests run, %d failed, %d with a sanitizer report" % (len(cases), len(failed), len(reported)))
    for name, line in reported:
        print("  report  %s: %s" % (name, line[:200]))
    for name in failed:
        if name not in dict(reported):
            print("  failed  %s" % name)
    return 1 if failed or reported else 0


if __name__ == "__main__":
    sys.exit(main())
