#!/usr/bin/env python3
"""lumivox-host --discover and --join against the protocol bot's test room.

Runs in a network namespace of its own (loopback up, a route for the limited broadcast), so
that the room may use port 80 and the broadcast meets nothing else. The room answers the
discovery with its name and this build's processor hash, gives the host slot 1 and names a
project in every world state it sends. The host must list the room as compatible, join it,
print slot 1 and the named project, and leave with exit status 0. Without the rights to make
a namespace the test is skipped (exit status 77), or fails under CI=true.

usage: host_room_test.py HOST ROOM   (run under an X server, as root)
"""

import os
import subprocess
import sys

from hostfixtures import SCRIPT_WINDOW, fail, limit, skip_without_environment


def main():
    host, room = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        skip_without_environment("host_room_test", "needs root for a network namespace")
    # The room lives until the script ends (its own limit is only the test's); the host starts
    # once the room is listening, however slowly either starts on a loaded machine.
    script = (
        "ip link set lo up && ip route add 255.255.255.255/32 dev lo || exit 77; "
        'log=$(mktemp); "$1" "Bot room" "Cells" 240 > "$log" 2>&1 & room=$!; '
        'until grep -q listening "$log"; do kill -0 $room 2> /dev/null || exit 1; sleep 0.05; done; '
        '"$2" --discover --window %s --frames 2 && "$2" --join 127.0.0.1 --window %s --frames 40; status=$?; '
        % (SCRIPT_WINDOW, SCRIPT_WINDOW) +
        'kill $room; rm -f "$log"; exit $status'
    )
    result = subprocess.run(["unshare", "--net", "/bin/bash", "-c", script, "room-test", room, host],
                            capture_output=True, text=True, timeout=limit(240))
    output = result.stdout + result.stderr
    print(output)
    if result.returncode == 77:
        skip_without_environment("host_room_test", "no network namespace")
    if result.returncode != 0:
        fail("the host ended with %d" % result.returncode)
    for expected in ['room "Bot room" at 127.0.0.1, compatible',
                     "joining the room at 127.0.0.1",
                     "user slot 1 in the room at 127.0.0.1",
                     'the room names the project "Cells"']:
        if expected not in output:
            fail("missing: " + expected)
    print("host room test passed")


if __name__ == "__main__":
    main()
