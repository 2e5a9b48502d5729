"""What the host's volume tests share: failing with the host's output, running the host, a
fresh work folder holding the small synthetic project the host's own job converts, the
vendors' sample files beside the repository, a
shipped VR script copied beside it, the files of a folder with their bytes, a script of the
Python module that holds a project open, and an engine served over IPC."""

import functools
import http.server
import os
import queue
import re
import shutil
import stat
import subprocess
import sys
import textwrap
import threading


# The window of runs that play a VR script and check what the tools did rather than where
# pixels fall: both eyes are ray-cast at the window's size every frame, and under software GL the
# frames of such a script cost about in proportion to the pixels.
SCRIPT_WINDOW = "320x200"
# The window of runs whose pictures are measured pixel by pixel: the tests' thresholds (pixels of
# an outline, a marker, a surface) are set for this size.
PICTURE_WINDOW = "600x400"


# Sanitized builds run the host many times slower; their tests scale every time limit by this
# (tests/examples/CMakeLists.txt sets it).
TIME_SCALE = int(os.environ.get("LUMIVOX_TEST_TIME_SCALE", "1"))


def limit(seconds):
    """A time limit of the plain build, scaled for the build the test runs in."""
    return seconds * TIME_SCALE


def fail(message, result=None):
    print("FAIL:", message)
    if result is not None:
        print("--- exit status %d\n--- stdout\n" % result.returncode + result.stdout + "--- stderr\n" + result.stderr)
    sys.exit(1)


def skip_without_environment(test, why):
    """Skips (exit status 77, CTest's skip code here) when the machine cannot give the test
    what it needs; under CI=true that environment is part of the set-up, so it fails."""
    if os.environ.get("CI") == "true":
        print("FAIL: %s: %s (CI=true: the test environment must provide it)" % (test, why))
        sys.exit(1)
    print("%s: %s: skipped" % (test, why))
    sys.exit(77)


def vendor_samples(kind):
    """The folder of the vendors' sample files of a kind ("czi", "swc"): shared/vendor-samples/KIND
    next to the repository's folder or a folder above it, or in LUMIVOX_VENDOR_SAMPLES; None when
    there is none."""
    given = os.environ.get("LUMIVOX_VENDOR_SAMPLES")
    if given:
        return os.path.join(given, kind) if os.path.isdir(os.path.join(given, kind)) else None
    folder = os.path.dirname(os.path.abspath(__file__))
    while os.path.dirname(folder) != folder:
        candidate = os.path.join(os.path.dirname(folder), "shared", "vendor-samples", kind)
        if os.path.isdir(candidate):
            return candidate
        folder = os.path.dirname(folder)
    return None


def run(host, *arguments):
    return subprocess.run([host, *arguments], capture_output=True, text=True, timeout=limit(300))


def run_together(host, *runs):
    """Runs the host once for each list of arguments, all at the same time, and returns their
    results in order: for runs that wait on the clock (a microphone paced in real time) rather
    than on the processor, so that the test waits once instead of once per run."""
    started = [subprocess.Popen([host, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for arguments in runs]
    results = []
    for process, arguments in zip(started, runs):
        try:
            stdout, stderr = process.communicate(timeout=limit(300))
        except subprocess.TimeoutExpired:
            for other in started:
                other.kill()
            raise
        results.append(subprocess.CompletedProcess([host, *arguments], process.returncode, stdout, stderr))
    return results


def synthetic_project(host, work, size="96x96x48", folder="job"):
    """Empties work, converts a synthetic volume of the size (blobs, filaments, a gradient)
    into work/folder and returns the project's path."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    job = os.path.join(work, folder)
    result = run(host, "--convert", "--size", size, "--out", job)
    if result.returncode != 0:
        fail("the conversion failed", result)
    return os.path.join(job, "synthetic", "synthetic.lvg")


def read_volume(lvg, shape, channels, frame=0):
    """The finest level of a project held in one block (frame 0, or the one given), as (z, y, x,
    channel); needs pylumivox on PYTHONPATH."""
    import numpy as np
    import pylumivox as p

    project = p.OpenProject(p.path(lvg))
    project.GetBlock(frame, 0, True)
    project.Wait()
    block = project.GetBlock(frame, 0, True)
    if not block.Valid() or project.GetPyramidHeight() != 0:
        fail("%s is not one readable block" % lvg)
    array = np.array(p.GetRasterAsNumpyArray(block))[: shape[0], : shape[1], : shape[2], :channels]
    project.Close()
    return array


def expect_voxel_size(result, name, wanted):
    """The voxel size a host conversion says it stored: `wanted` micrometres (x, y, z, to a
    millionth), or, where wanted is None, 1 x 1 x 1 with the unit unknown."""
    said = re.search(r"voxel size ([^ ,]+) x ([^ ,]+) x ([^ ,]+),? (.*)", result.stdout)
    if result.returncode != 0 or said is None:
        fail("%s: no voxel size said" % name, result)
    if wanted is None:
        if not said.group(4).startswith("unit unknown") or said.group(1, 2, 3) != ("1", "1", "1"):
            fail("%s: a voxel size was stored where the file gives none: %s" % (name, said.group(0)), result)
    elif said.group(4) not in ("\u00b5m", "\u03bcm") or \
            any(abs(float(said.group(i + 1)) - w) > 1e-5 * w for i, w in enumerate(wanted)):
        fail("%s: %s stored, the file's %s micrometres" % (name, said.group(0), wanted), result)
    return said.group(0)


def converted_shape(result):
    """The size (z, y, x) a host conversion says it converted, from the line naming the plane it
    pictured; None when it says none."""
    found = re.search(r"\(plane \d+ of (\d+), finest level, (\d+) x (\d+),", result.stdout)
    return None if found is None else (int(found.group(1)), int(found.group(3)), int(found.group(2)))


def mosaic_volume(ds):
    """pydicom's reading of a mosaic file (Image Type MOSAIC or VFRAME) as its slices (slice, row,
    column), the tiles row by row from the top left, ceil(sqrt(N)) to a row; None for any other
    file. N is the NumberOfImagesInMosaic of the CSA Image header as nibabel reads it (else the
    SIEMENS MR HEADER's), a UIH file's Image Private Header's count, else every tile of the
    Acquisition Matrix's size."""
    import math

    import numpy as np

    kinds = [str(v).strip() for v in ds.get("ImageType", [])]
    if "MOSAIC" not in kinds and "VFRAME" not in kinds:
        return None
    count = None
    if "MOSAIC" in kinds:
        from nibabel.nicom import csareader
        try:
            count = csareader.get_n_mosaic(csareader.get_csa_header(ds, "image"))
        except Exception:
            count = None
        if not count:
            try:
                count = int(ds.private_block(0x0019, "SIEMENS MR HEADER")[0x0A].value)
            except (KeyError, ValueError):
                count = None
    else:
        try:
            count = int(float(ds.private_block(0x0065, "Image Private Header")[0x50].value))
        except (KeyError, ValueError):
            count = None
    rows, columns = int(ds.Rows), int(ds.Columns)
    if count:
        per_row = math.isqrt(count - 1) + 1
        grid_rows = per_row if "MOSAIC" in kinds else -(-count // per_row)
        tile_rows, tile_columns = rows // grid_rows, columns // per_row
    else:
        matrix = [int(v) for v in ds.AcquisitionMatrix]
        tile_rows, tile_columns = max(matrix[0], matrix[2]), max(matrix[1], matrix[3])
        per_row = columns // tile_columns
        count = per_row * (rows // tile_rows)
    array = ds.pixel_array
    return np.array([array[(k // per_row) * tile_rows:(k // per_row + 1) * tile_rows,
                           (k % per_row) * tile_columns:(k % per_row + 1) * tile_columns] for k in range(count)])


def judge_refusal(listed, result):
    """A sweep's judgement of a host conversion against its table entry (None, or a tuple whose
    first item is the outcome, "refused" with the words the refusal must hold): (outcome,
    faults) where the host refused or the table expects a refusal, None where it converted as
    expected and its voxels are to be compared."""
    if result.returncode != 0:
        reason = " ".join(line for line in result.stderr.splitlines() if line.startswith("lumivox-host:"))
        outcome = "refused: " + reason
        if listed is None or listed[0] != "refused":
            return outcome, ["refused where it should convert: " + reason]
        if listed[1] not in result.stderr:
            return outcome, ["refused, but the reason does not say '%s': %s" % (listed[1], reason)]
        return outcome, []
    if listed is not None and listed[0] == "refused":
        return "converted", ["converted where the table expects a refusal (%s)" % listed[1]]
    return None


def copy_script(examples, work, name):
    """A shipped VR script (EXAMPLES/NAME.txt) and its steps (NAME.steps) copied into work, the
    script's pictures written there; returns the copied script."""
    for extension in (".txt", ".steps"):
        shutil.copy(os.path.join(examples, name + extension), work)
    script = os.path.join(work, name + ".txt")
    with open(script) as source:
        lines = source.readlines()
    with open(script, "w") as target:
        for line in lines:
            if line.startswith("snapshot "):
                line = "snapshot %s\n" % os.path.join(work, line.split()[1])
            target.write(line)
    return script


def serve(folder):
    """Serves the folder's files over HTTP on 127.0.0.1 (a port the system picks) from a
    daemon thread; returns the server."""
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def files_below(root):
    """Every file below root, by its path relative to root, with its bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, root)] = file.read()
    return found


def entries_below(root):
    """Every entry below root by its path relative to root: a file with its bytes, mode, owner
    and group, a folder with its mode, owner and group, a symbolic link with its target."""
    found = {}
    for folder, folders, names in os.walk(root):
        for name in folders + names:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                value = ("link", os.readlink(path))
            elif stat.S_ISDIR(status.st_mode):
                value = ("folder", status.st_mode, status.st_uid, status.st_gid)
            else:
                with open(path, "rb") as file:
                    value = ("file", file.read(), status.st_mode, status.st_uid, status.st_gid)
            found[os.path.relpath(path, root)] = value
    return found


def entries_changed(before, after):
    """What differs between two entries_below listings, in words; empty when nothing does."""
    lost = sorted(set(before) - set(after))
    changed = sorted(k for k in before if k in after and before[k] != after[k])
    added = sorted(set(after) - set(before))
    return "" if not (lost or changed or added) else "lost %s, changed %s, added %s" % (lost, changed, added)


class ProjectHolder:
    """A script of the Python module (on PYTHONPATH) that holds a project open, in a process of
    its own, until release."""

    def __init__(self, lvg):
        self.process = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
            import sys
            import pylumivox as p
            project = p.OpenProject(p.path(sys.argv[1]))
            assert project.GetPathToLvgFile().string() != ""
            print("holding", flush=True)
            sys.stdin.readline()
            project.Close()
            """), lvg], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "holding":
            self.process.kill()
            fail("the Python module did not hold %s open" % lvg)

    def release(self):
        self.process.stdin.close()
        if self.process.wait(timeout=limit(120)) != 0:
            fail("the holding script ended with %d" % self.process.returncode)


class IpcEngine:
    """A host that runs the engine with --ipc (its socket in runtime) and the further arguments,
    driven by --ipc-send runs of the same host."""

    def __init__(self, host, runtime, *arguments, env=None, cwd=None):
        self.host = host
        self.env = dict(env or os.environ, XDG_RUNTIME_DIR=runtime)
        self.cwd = cwd
        self.process = subprocess.Popen([host, "--window", SCRIPT_WINDOW, "--ipc", "--frames", "2", *arguments],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, env=self.env, cwd=cwd)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line) for line in self.process.stdout], daemon=True).start()
        self.seen = []

    def fail(self, message, result=None):
        self.process.kill()
        fail(message, result)

    def wait_for(self, prefix):
        """The first line printed from now on that begins with prefix."""
        while True:
            try:
                line = self.lines.get(timeout=limit(120))
            except queue.Empty:
                self.fail("the engine never printed %r; it printed:\n%s" % (prefix, "".join(self.seen)))
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def send(self, *arguments):
        """The engine's reply lines to one request."""
        result = subprocess.run([self.host, "--ipc-send", *arguments], capture_output=True, text=True, env=self.env,
                                cwd=self.cwd, timeout=limit(300))
        if result.returncode != 0:
            self.fail("--ipc-send %s failed" % " ".join(arguments), result)
        return [line for line in result.stdout.splitlines() if not line.startswith("lumivox-host:")]

    def end(self):
        """Ends the engine by ending its input; fails unless it ends by itself, with status 0."""
        self.process.stdin.close()
        try:
            self.process.wait(timeout=limit(120))
        except subprocess.TimeoutExpired:
            self.fail("the engine did not end when its input ended")
        if self.process.returncode != 0:
            fail("the engine ended with %d:\n%s" % (self.process.returncode, "".join(self.seen)))
