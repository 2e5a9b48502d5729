#!/usr/bin/env python3
"""Prints what a contributor wants after a whole run, from CTest's JUnit file: the ten
slowest tests and how many tests were skipped, grouped by the reason they gave.

usage: test_summary.py JUNIT_XML
"""

import collections
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(case):
    """The reason a skipped test printed: GoogleTest's line after "...: Skipped", or a
    script's own "...: skipped" line; else what CTest recorded."""
    lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1]:
            return lines[i + 1]
    for line in reversed(lines):
        if line.endswith(": skipped"):
            return line[: -len(": skipped")]
    skipped = case.find("skipped")
    return skipped.get("message", "no reason given") if skipped is not None else "no reason given"


def main():
    cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    timed, reasons = [], collections.Counter()
    for case in cases:
        if case.find("skipped") is not None or case.get("status") == "notrun":
            reasons[skip_reason(case)] += 1
        else:
            timed.append((float(case.get("time", "0")), case.get("name")))
    timed.sort(reverse=True)
    print("The ten slowest tests:")
    for seconds, name in timed[:10]:
        print("  %7.1f s  %s" % (seconds, name))
    total = sum(reasons.values())
    print("Skipped: %d test%s" % (total, "" if total == 1 else "s") + (":" if total else ""))
    for reason, count in reasons.most_common():
        print("  %4d  %s" % (count, reason))


if __name__ == "__main__":
    main()
