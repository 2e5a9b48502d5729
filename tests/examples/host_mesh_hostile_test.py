#!/usr/bin/env python3
"""lumivox-host --open PROJECT --no-engine --import-mesh on small binary glTF files whose
accessors announce more elements than the file holds, each run under a cap on the host's
address space (prlimit --as): a POSITION accessor that is sparse and has no buffer view is
zeros but for its sparse elements, so nothing in the file bounds its count. Files of under a
two kilobytes name 22 million such vertices, used by one primitive or by eight, or 80,000 used by
eight primitives (each use small, the eight together past what the file's sparse elements
allow), and each is refused naming the accessor, with status 1 and no abort, instead of sizing
gigabytes of zeros.
The mesh tests' square of sparse positions without a view is stored under the same cap
(assimp's two triangles), so the cap is one the host works in.

usage: host_mesh_hostile_test.py HOST WORKDIR MESHFIXTURES
"""

import os
import re
import struct
import subprocess
import sys
from pathlib import Path

from hostfixtures import TIME_SCALE, fail, limit, synthetic_project

# The host's libraries, its threads' stacks and a small import fit well inside; 22 million
# vertices made dense (264 MB a copy) do not.
CAP_MB = 512 + 16 * (os.cpu_count() or 1)

STORED = re.compile(r"mesh (\S+): stored as \"[^\"]+\" \(\d+ vertices, (\d+) triangles\)")


def hostile_glb(meshfixtures, primitives, count, indexed):
    """A POSITION accessor without a view, count vertices of zeros but for three sparse ones,
    shared by the primitives (with three indices each, or without indices)."""
    g = meshfixtures.GltfBuilder()
    g.mesh([0.0] * 9, [0, 1, 2] if indexed else None)
    primitive = g.gltf["meshes"][0]["primitives"][0]
    accessor = g.gltf["accessors"][primitive["attributes"]["POSITION"]]
    del accessor["bufferView"]
    accessor["count"] = count
    accessor["sparse"] = {"count": 3,
                          "indices": {"bufferView": g.view(struct.pack("<3H", 0, 1, 2)), "componentType": 5123},
                          "values": {"bufferView": g.view(struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0))}}
    g.gltf["meshes"][0]["primitives"] = [dict(primitive) for _ in range(primitives)]
    g.scene()
    return g.bytes()


def main():
    host, work, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
    project = synthetic_project(host, work, size="16x16x8")
    sys.path.insert(0, os.path.dirname(fixtures))
    import meshfixtures

    models = Path(work) / "models"
    models.mkdir()
    meshfixtures.write_placed_glbs(models)
    cases = [("eight-uses.glb", hostile_glb(meshfixtures, 8, 22_000_000, True), None),
             ("one-use-unindexed.glb", hostile_glb(meshfixtures, 1, 22_000_000, False), None),
             # Each use within the bound, the eight together past it: the bound is the file's.
             ("eight-uses-each-within.glb", hostile_glb(meshfixtures, 8, 80_000, True), None),
             ("sparse.glb", None, 2)]
    # One malloc arena: the cap then bounds what the host allocates, not how many arenas its
    # threads reserve address space for. A sanitized host reserves terabytes of shadow memory:
    # there the outcomes are checked without the cap.
    environment = dict(os.environ, MALLOC_ARENA_MAX="1")
    cap = ["prlimit", "--as=%d" % (CAP_MB << 20)] if TIME_SCALE == 1 else []
    failures = []
    for name, data, triangles in cases:
        path = models / name
        if data is not None:
            path.write_bytes(data)
            if len(data) > 2048:
                fail("%s is %d bytes, not a small file" % (name, len(data)))
        result = subprocess.run(cap + [host, "--open", project, "--no-engine", "--import-mesh", str(path)],
                                capture_output=True, text=True, timeout=limit(120), env=environment)
        stored = {Path(file).name: int(count) for file, count in STORED.findall(result.stdout)}
        if triangles is not None:
            if result.returncode != 0 or stored != {name: triangles}:
                failures.append("%s was not stored with %d triangles within %d MB (exit status %d)" %
                                (name, triangles, CAP_MB, result.returncode))
            continue
        refusal = [line for line in result.stdout.splitlines() if "Failed reading GLB file: %s ;" % name in line]
        if (result.returncode != 1 or stored or len(refusal) != 1 or "accessor 0" not in refusal[0] or
                "no buffer view" not in refusal[0]):
            failures.append("%s (%d bytes): exit status %d, expected one refusal naming accessor 0; got: %s" %
                            (name, len(data), result.returncode,
                             (refusal or (result.stdout + result.stderr).strip().splitlines() or [""])[-1]))
    if failures:
        fail("\n  ".join(["binary glTF files of viewless sparse accessors under a %d MB cap:" % CAP_MB] + failures))
    print("every viewless sparse accessor past its file's bound was refused naming it within %d MB" % CAP_MB)


if __name__ == "__main__":
    main()
