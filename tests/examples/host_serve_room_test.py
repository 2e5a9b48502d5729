#!/usr/bin/env python3
"""lumivox-host --serve-room, --join, --rooms and --find-room.

Two hosts share one library in a network namespace of their own (port 80 and the TCP ports
27028 on). Host A opens the synthetic project, runs the engine's room server as "Lab" and
joins it itself (slot 1), in the small script window, since nothing of its picture is read;
host B joins A's room (slot 2), opens the project the room names and writes a snapshot,
which must show the volume's bright blobs where B's empty view is dark (read with PIL). A
serves until its one guest has been in the room and left it (--guests 1), then prints its
room's clients. Then --rooms and --find-room
ask a small directory served by Python's http.server on the loopback. Without the rights to
make a namespace the test is skipped (exit status 77), or fails under CI=true.

usage: host_serve_room_test.py HOST WORKDIR   (run under an X server, as root)
"""

import http.server
import json
import os
import subprocess
import sys
import threading

from PIL import Image

from hostfixtures import SCRIPT_WINDOW, fail, limit, run, skip_without_environment, synthetic_project


class Directory(http.server.BaseHTTPRequestHandler):
    rooms = [{"instance_id": "Lab", "public_ip": "10.0.0.7", "region": "eu", "usercount": 2, "proc_hash": "x"}]

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/serverApp/prepareAndSendRooms/":
            self.answer(200, self.rooms)
        elif self.path == "/serverApp/findPrivateInstance/a1b2c3/":
            self.answer(200, self.rooms[0])
        else:
            self.answer(404, {})

    def answer(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def luminance(path):
    image = Image.open(path).convert("L")
    return image.size, list(image.getdata())


def main():
    host, work = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        skip_without_environment("host_serve_room_test", "needs root for a network namespace")
    project = synthetic_project(host, work)
    empty_png = os.path.join(work, "empty.png")
    result = run(host, "--frames", "2", "--no-hud", "--snapshot", empty_png)
    if result.returncode != 0:
        fail("the empty run failed", result)

    a_log, b_log, b_png = (os.path.join(work, name) for name in ("a.log", "b.log", "b.png"))
    script = (
        "ip link set lo up || exit 77; "
        '"$1" --serve-room Lab --guests 1 --open "$2" --frames 1 --window "$6" --no-hud > "$3" 2>&1 & a=$!; '
        'for i in $(seq 1 600); do grep -q "serving room" "$3" && break; sleep 0.1; done; '
        '"$1" --join 127.0.0.1 --frames 5 --no-hud --snapshot "$5" > "$4" 2>&1; b=$?; '
        "wait $a; a=$?; echo \"A $a B $b\"; [ $a -eq 0 ] && [ $b -eq 0 ]"
    )
    result = subprocess.run(["unshare", "--net", "/bin/bash", "-c", script, "serve-room", host, project, a_log, b_log,
                             b_png, SCRIPT_WINDOW], capture_output=True, text=True, timeout=limit(540))
    if result.returncode == 77:
        skip_without_environment("host_serve_room_test", "no network namespace")
    a_out = open(a_log).read() if os.path.exists(a_log) else ""
    b_out = open(b_log).read() if os.path.exists(b_log) else ""
    print(result.stdout + "--- A\n" + a_out + "--- B\n" + b_out)
    if result.returncode != 0:
        fail("a host ended with an error: " + result.stdout)
    for text, expected in [(a_out, 'serving room "Lab"'), (a_out, "user slot 1 in the room at 127.0.0.1"),
                           (a_out, 'room "Lab" has '), (b_out, "user slot 2 in the room at 127.0.0.1"),
                           (b_out, 'the room names the project "synthetic"')]:
        if expected not in text:
            fail("missing: " + expected)

    (width, height), joined = luminance(b_png)
    size, empty = luminance(empty_png)
    if size != (width, height):
        fail("the snapshots differ in size: %s and %s" % (size, (width, height)))
    blobs = sum(1 for a, b in zip(joined, empty) if a >= 40 and b < 20)
    print("bright blob pixels in B's view: %d" % blobs)
    if blobs < 100:
        fail("B's view does not show the room's volume (%d bright pixels over the dark empty view)" % blobs)

    server = http.server.HTTPServer(("127.0.0.1", 0), Directory)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d" % server.server_address[1]
    result = run(host, "--window", SCRIPT_WINDOW, "--rooms", url, "--find-room", url, "a1b2c3", "--frames", "1", "--no-hud")
    server.shutdown()
    if result.returncode != 0:
        fail("the directory run failed", result)
    for expected in ["the directory lists 1 room(s)", 'room "Lab" at 10.0.0.7, eu, 2 user(s), incompatible',
                     'the access code "a1b2c3" opens room "Lab" at 10.0.0.7 (incompatible)']:
        if expected not in result.stdout:
            fail("missing: " + expected, result)
    # --guests counts the guests of a served room only, and at least one.
    for arguments, message in [(["--guests", "1"], "--guests goes with --serve-room"),
                               (["--serve-room", "Lab", "--guests", "0"], "--guests needs a number of guests"),
                               (["--serve-room", "Lab", "--guests", "x"], "--guests needs a number of guests")]:
        refused = run(host, *arguments, "--frames", "1")
        if refused.returncode == 0 or message not in refused.stderr:
            fail("%r must be refused with %r" % (arguments, message), refused)
    print("host room server test passed")


if __name__ == "__main__":
    main()
