"""lumivox-host --help lists its topics, one line each, then every option under its topic;
--help TOPIC prints that topic's part alone; an unknown topic lists the topics (exit status 2).
Every option the help names is in the host's page of options, docs/host.md.

usage: host_help_test.py HOST DOCS
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import fail, run  # noqa: E402

OPTION = re.compile(r"(?<![\w-])--[a-z0-9][a-z0-9-]*")
TOPIC_LINE = re.compile(r"^  ([a-z]+) +(\S.*)$")


def topics_of(text):
    """The topic names and titles listed after 'topics', in order."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("topics"))
    topics = []
    for line in lines[start + 1:]:
        match = TOPIC_LINE.match(line)
        if not match:
            break
        topics.append((match.group(1), match.group(2)))
    return topics


def main():
    host, docs = sys.argv[1], sys.argv[2]
    full = run(host, "--help")
    if full.returncode != 0 or full.stderr:
        fail("--help did not print the help alone with exit status 0", full)
    topics = topics_of(full.stdout)
    names = [name for name, _ in topics]
    if len(topics) < 10 or len(set(names)) != len(names):
        fail("--help lists %d topics, names %s" % (len(topics), names), full)

    # Each topic's part is the same text alone and in the whole help, and the parts together
    # hold every option the help names: no option outside a topic, none in two.
    options_seen = {}
    for name, title in topics:
        part = run(host, "--help", name)
        if part.returncode != 0 or part.stderr:
            fail("--help %s did not print its part with exit status 0" % name, part)
        if not part.stdout.startswith("%s: %s\n" % (name, title)):
            fail("--help %s does not start with its title" % name, part)
        if "\n" + part.stdout not in full.stdout:
            fail("--help %s is not the whole help's part for it" % name, part)
        options = set(OPTION.findall(part.stdout)) - {"--help"}
        if not options:
            fail("--help %s names no option" % name, part)
        for option in options:
            options_seen.setdefault(option, name)
    everything = set(OPTION.findall(full.stdout)) - {"--help"}
    if everything != set(options_seen):
        fail("options outside every topic: %s" % sorted(everything - set(options_seen)), full)

    # A topic prints its own options and no other topic's (the rooms' part has --join, not --mesh).
    rooms = run(host, "--help", "rooms").stdout
    if "--join" not in rooms or "--serve-room" not in rooms or "--mesh" in rooms or "topics" in rooms:
        fail("--help rooms is not the rooms' part alone")

    for unknown in ["nonsense", "ROOMS"]:
        result = run(host, "--help", unknown)
        if (result.returncode != 2 or "no help topic '%s'" % unknown not in result.stderr
                or topics_of(result.stdout) != topics or "--join" in result.stdout):
            fail("--help %s: expected the topics and exit status 2" % unknown, result)

    # The host's page of options describes every option the help names.
    with open(os.path.join(docs, "host.md")) as page:
        described = set(OPTION.findall(page.read()))
    missing = sorted(everything - described)
    if missing:
        fail("docs/host.md does not describe %s" % ", ".join(missing))
    print("host help passed: %d topics, %d options" % (len(topics), len(everything)))


if __name__ == "__main__":
    main()
