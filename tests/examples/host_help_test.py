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

    # The whole help holds each topic's part under its title, and the parts together hold every
    # option the help names: none outside a topic.
    parts = {}
    for k, (name, title) in enumerate(topics):
        start = full.stdout.find("\n%s: %s\n" % (name, title))
        if start < 0:
            fail("the whole help has no part titled '%s: %s'" % (name, title), full)
        following = topics[k + 1] if k + 1 < len(topics) else None
        end = full.stdout.find("\n%s: %s\n" % following) if following else len(full.stdout)
        parts[name] = full.stdout[start + 1:end].rstrip("\n") + "\n"
        if not set(OPTION.findall(parts[name])) - {"--help"}:
            fail("the part of %s names no option" % name, full)
    everything = set(OPTION.findall(full.stdout)) - {"--help"}
    in_parts = set().union(*(OPTION.findall(part) for part in parts.values()))
    if everything - in_parts:
        fail("options outside every topic: %s" % sorted(everything - in_parts), full)

    # --help TOPIC prints that part alone: the first, a middle and the last topic.
    for name in (names[0], "rooms", names[-1]):
        part = run(host, "--help", name)
        if part.returncode != 0 or part.stderr or part.stdout != parts[name]:
            fail("--help %s is not its part of the whole help alone" % name, part)
    rooms = parts["rooms"]
    if "--join" not in rooms or "--serve-room" not in rooms or "--mesh" in rooms:
        fail("the rooms' part does not hold the room options alone", full)

    result = run(host, "--help", "nonsense")
    if (result.returncode != 2 or "no help topic 'nonsense'" not in result.stderr
            or topics_of(result.stdout) != topics or "--join" in result.stdout):
        fail("--help nonsense: expected the topics and exit status 2", result)

    # The host's page of options describes every option the help names.
    with open(os.path.join(docs, "host.md")) as page:
        described = set(OPTION.findall(page.read()))
    missing = sorted(everything - described)
    if missing:
        fail("docs/host.md does not describe %s" % ", ".join(missing))
    print("host help passed: %d topics, %d options" % (len(topics), len(everything)))


if __name__ == "__main__":
    main()
