#!/usr/bin/env python3
"""lumivox-host --avatar-url URL: the own figure is downloaded, versioned and loaded.

A figure served by the test's own server on 127.0.0.1 is downloaded twice: the host prints
version 0, then 1, and that the figure loaded. A hostile figure (an index past its vertices)
downloads but does not load (status 1); a file address is refused (status 1); the option
without a value is refused with status 2.

usage: host_avatar_test.py HOST WORKDIR FIGURE_SCRIPT   (run under an X server)
"""

import os
import subprocess
import sys

from hostfixtures import SCRIPT_WINDOW, fail, run, serve, synthetic_project



def main():
    host, work, script = sys.argv[1], sys.argv[2], sys.argv[3]
    project = synthetic_project(host, work)
    figures = os.path.join(work, "figures")
    subprocess.run(["/usr/bin/python3", script, figures], check=True)
    server = serve(figures)
    address = "http://127.0.0.1:%d/" % server.server_address[1]

    def avatar(url, name):
        return run(host, "--window", SCRIPT_WINDOW, "--open", project, "--out", os.path.join(work, "open-" + name),
                   "--frames", "2", "--no-hud", "--avatar-url", url)

    url = address + "figure.glb"
    for version in (0, 1):
        result = avatar(url, "v%d" % version)
        expected = "avatar: %s, version %d, loaded" % (url, version)
        if result.returncode != 0 or expected not in result.stdout:
            fail("expected '%s'" % expected, result)

    hostile = avatar(address + "hostile-index-past-vertices.glb", "hostile")
    if hostile.returncode != 1 or "not a usable binary glTF file" not in hostile.stderr:
        fail("a hostile figure must download but not load", hostile)
    refused = avatar("file:///etc/passwd", "file")
    if refused.returncode != 1 or "could not download" not in refused.stderr:
        fail("a file address must be refused", refused)
    missing = run(host, "--avatar-url")
    if missing.returncode != 2:
        fail("--avatar-url without a value must be refused", missing)
    server.shutdown()
    print("PASS")


if __name__ == "__main__":
    main()
