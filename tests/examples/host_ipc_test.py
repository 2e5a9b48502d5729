"""Two host processes: one runs the engine with --ipc, the other drives it with --ipc-send.
A 64 x 48 x 5 uint16 TIFF series becomes a library project (8-bit, with a voxel size), which
is opened; the shader settings are exported (a count and JSON that Python's json reads) and
imported back. A data-sharing launch link reaches the front end's side.

usage: host_ipc_test.py HOST WORK"""

import json
import os
import shutil
import struct
import sys

import numpy
import tifffile

from hostfixtures import IpcEngine, fail, run


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    series = os.path.join(work, "series")
    os.makedirs(series)
    for z in range(5):
        plane = (numpy.arange(64, dtype=numpy.uint16)[None, :] * 300 + numpy.arange(48, dtype=numpy.uint16)[:, None] * 7
                 + z * 1000).astype(numpy.uint16)
        tifffile.imwrite(os.path.join(series, "plane_%03d.tif" % z), plane)
    ipc = IpcEngine(host, runtime, "--launch-link", "web::datacove::item42")
    wait_for, send = ipc.wait_for, ipc.send

    socket = wait_for("lumivox-host: IPC socket ").split(" ", 3)[3].strip()
    if socket != os.path.join(runtime, "Lumivox") or oct(os.stat(socket).st_mode & 0o777) != "0o600":
        fail("the socket is %s (mode %o)" % (socket, os.stat(socket).st_mode & 0o777))
    wait_for('lumivox-host: data-sharing link "web::datacove::item42"')

    projects = os.path.join(work, "projects")
    reply = send("create", os.path.join(series, "plane_000.tif"), projects, "IpcHost", "8", "0.5,0.5,2")
    expected_end = ["Finished creating project.", 'Added project "IpcHost" to library.',
                    "Voxel size set to (0.5, 0.5, 2)."]
    if reply[:2] != ["Found 5 file(s) from which to create the project.", "Marked for downsampling to 8-bit."] \
            or reply[-3:] != expected_end or not any(l.startswith("Creating project: ") for l in reply):
        fail("create replied %r" % reply)
    if not os.path.isfile(os.path.join(projects, "IpcHost", "IpcHost.lvg")):
        fail("no project was written")

    if send("open", "IpcHost") != ["Opened project IpcHost."]:
        fail("open did not open the project")
    if send("open", "IpcMissing", "IpcHost") != ["No project named IpcMissing was found."]:
        fail("a missing name was not reported")

    settings = os.path.join(work, "settings.bin")
    if send("export", settings) != ['Exported shader settings to "%s".' % settings]:
        fail("export failed")
    data = open(settings, "rb").read()
    (count,) = struct.unpack("<i", data[:4])
    if count != len(data) - 4:
        fail("the count %d does not match the %d bytes" % (count, len(data) - 4))
    schemes = json.loads(data[4:].decode())
    if "Renders" not in schemes or "ActiveRenderer" not in schemes:
        fail("the settings hold %r" % sorted(schemes))
    if send("import", settings) != ['Loaded shader settings from "%s".' % settings]:
        fail("import failed")

    ipc.end()

    # A socket path longer than a local socket's address holds is refused for its length.
    long_socket = os.path.join(work, "d" * (120 - len(work)), "Lumivox")
    result = run(host, "--ipc-socket", long_socket, "--ipc-send", "open", "IpcHost")
    if result.returncode != 1 or "%d bytes long" % len(long_socket) not in result.stderr:
        fail("a socket path of %d bytes was not refused for its length" % len(long_socket), result)
    print("ok")


if __name__ == "__main__":
    main()
