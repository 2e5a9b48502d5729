"""The example host's --dvid-slice against the tests' DVID-like server: a 512 x 512 PNG of an
oblique plane is written, showing the volume's voxels; once the server is gone the job ends
with one "DVID Error" line and a failure, not a hang."""

import os
import struct
import subprocess
import sys
import zlib

from hostfixtures import limit

host, server_program, work = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)


def png_gray(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 0, (depth, colour)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    return width, height, zlib.decompress(idat)


server = subprocess.Popen([server_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
try:
    address = server.stdout.readline().strip()
    run = subprocess.run([host, "--dvid-slice", address, "abc123", "gray"], cwd=work, capture_output=True,
                         text=True, timeout=limit(120))
    print(run.stdout, run.stderr)
    assert run.returncode == 0, run.returncode
    assert "wrote dvid-slice.png (512 x 512) through (0, 0, 0)" in run.stdout
    width, height, raw = png_gray(os.path.join(work, "dvid-slice.png"))
    assert (width, height) == (512, 512), (width, height)
    assert len(set(raw[1::7])) > 100, "the plane shows the volume's voxels"
finally:
    server.stdin.close()
    server.wait(timeout=limit(30))

# Nothing listens on the server's port any more.
run = subprocess.run([host, "--dvid-slice", address, "abc123", "gray"], cwd=work, capture_output=True, text=True,
                     timeout=limit(120))
print(run.stdout, run.stderr)
assert run.returncode == 1, run.returncode
assert run.stdout.count("DVID Error: DVID Error (0): DVIDConnection error (CURLE_COULDNT_CONNECT)") == 1
print("dvid slice test done")
