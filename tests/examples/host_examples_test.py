"""Every example command of README.md and docs/host.md runs as written.

The commands are read from the two pages themselves (README's indented `bash scripts/run.sh`
lines, host.md's "Example:" lines and indented command lines), so that a page and this table
cannot drift: a command of a page without a row here fails, and so does a row no page holds
(`bash scripts/test.sh`, which runs this very suite, is no example to run).
Each runs the host in a home folder of its own (HOME, LUMIVOX_ROOT and XDG_RUNTIME_DIR there)
holding the files the command names, written by this test: `~/scans/cells.tif` (a 16-bit stack
of values 62 to 3241), its project `~/lumivox/cells/cells.lvg` as the README's first step
converts it (also the pages' `P.lvg`), a DICOM folder of two series, an image folder, a
skeleton, a structure, a label stack, a textured box, a microphone take. A room or a service
the command names is played on 127.0.0.1: no room (`--join`), a stand-in of the data-sharing
service (its port for the page's 8080). Windowed runs draw in the small window
docs/testing.md names. Each row checks the exit status, the lines the page's text says the
command prints (in the order the host writes them), the files it writes and lines that must not
appear.

usage: host_examples_test.py HOST SOURCE OPENVR_RUNTIME WORK
"""

import concurrent.futures
import http.server
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time
import wave

import numpy as np
import tifffile
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "foundation", "voxels"))
sys.path.insert(0, os.path.join(HERE, "..", "foundation", "meshset"))
from hostfixtures import SCRIPT_WINDOW, IpcEngine, fail, limit  # noqa: E402
from host_sources_test import write_series  # noqa: E402
from host_web_test import Services, uploads  # noqa: E402
import meshfixtures  # noqa: E402

README_COMMAND = re.compile(r"^ {4,}(bash scripts/run\.sh.*)$")
HOST_COMMAND = re.compile(r"^Example[^`]*: `([^`]+)`|^ {4}((?:scripts/run\.sh|lumivox-host) .*)$")

# Lines no example may print: a second release of the engine, a colour switch of channels the
# source never listed, the cards database's lock in LevelDB's words.
NEVER = ["already been freed", "Colour switch", "LOCK: Resource temporarily unavailable"]

# What each command of the pages must do: exit status, texts of its output (both streams as
# written, in this order), files it writes in its home folder, texts it must not print, and the
# host's arguments the test adds (the small window, fewer frames where only waiting would fill
# them). The README's first step runs first: the others start from the project it writes.
W = ["--window", SCRIPT_WINDOW]
# Video frames are drawn at the video's size: a small one.
VIDEO = ["--video-height", "144"]
EXAMPLES = {
    # README.md
    "bash scripts/run.sh": (0, ["conversion job done", "automatic window: values", "host done"], [], [], []),
    "bash scripts/run.sh --convert ~/scans/cells.tif --out ~/lumivox":
        (0, ["voxel size 1 x 1 x 1, unit unknown", "cells-z0016-finest.png"],
         ["lumivox/cells/cells.lvg", "lumivox/cells-z0016-finest.png"], [], []),
    "bash scripts/run.sh --open ~/lumivox/cells/cells.lvg --view 35 30 1.8 --snapshot look.png":
        (0, ["automatic window: values", "wrote look.png"], ["look.png"], [], W),
    "bash scripts/run.sh --convert ~/scans/ct --out ~/lumivox":
        (0, ["series 2:", "series 5:", "voxel size 0.5 x 0.5 x 2 mm"], ["lumivox/ct/ct.lvg"], [], []),
    "bash scripts/run.sh --open ~/lumivox/cells/cells.lvg --mask labels.tif --mesh-mask --snapshot mask.png":
        (0, ["mesh 1:", "mesh 2:", "mesh set: 2 mesh(es)"], ["mask.png"], [], W),
    "bash scripts/run.sh --open ~/lumivox/cells/cells.lvg --import-mesh textured_box.obj --snapshot mesh.png":
        (0, ["textured_box"], ["mesh.png"], [], W),
    "bash scripts/run.sh --open ~/lumivox/cells/cells.lvg --count --snapshot count.png":
        (0, [" candidates", "committed ", "counting point(s)"], ["count.png"], [], W),
    "bash scripts/run.sh --open ~/lumivox/cells/cells.lvg --swc neuron.swc --component-colors --snapshot neuron.png":
        (0, ["wrote neuron.png"], ["neuron.png"], [], W),
    "bash scripts/run.sh --open ~/lumivox/cells/cells.lvg --structure helix.pdb --snapshot structure.png":
        (0, ["1 chains, 6 residues, 6 atoms", "wrote structure.png"], ["structure.png"], [], W),
    "bash scripts/run.sh --open ~/lumivox/cells/cells.lvg --keyframe-demo --record-video turn.mp4 --video-height 480 "
    "--frames 30 --snapshot video.png": (0, ["wrote video.png"], ["turn.mp4", "video.png"], [], W + VIDEO),
    "bash scripts/run.sh --join 192.168.1.20 --access-code 4711 --frames 600":
        (1, ["joining the room at 127.0.0.1", "no room answered at 127.0.0.1"], [], ["gave no slot"],
         W + ["--frames", "4"]),
    # docs/host.md
    "scripts/run.sh --convert ~/scans/brain --out ~/lumivox --snapshot ~/lumivox/brain.png":
        (0, ["automatic window: values"], ["lumivox/brain/brain.lvg", "lumivox/brain.png"], [], W),
    "lumivox-host --mode async --frames 30 --runs 2 --skybox 1 --fxaa --snapshot sky.png":
        (0, ["sky 1, FXAA on", "run 2 of 2 (async)"], ["sky.png"], [], ["--frames", "3"]),
    "lumivox-host --convert ~/scans/ct --series 2 --voxel-size 0.5 0.5 2 mm --out ~/lumivox":
        (0, ["voxel size 0.5 x 0.5 x 2 mm"], ["lumivox/ct/ct.lvg"], [], []),
    "lumivox-host --open P.lvg --window 960x540 --view 30 20 1.5 --snapshot view.png":
        (0, ["wrote view.png (960 x 540)"], ["view.png"], [], []),
    "lumivox-host --open P.lvg --roi 10 10 4 60 60 28 --extract ~/lumivox/part --channels 0":
        (0, ["50 x 50 x 24 voxels, 1 channel(s), 1 frame(s)", "wrote "], ["lumivox/part/region/region.lvg"], [], W),
    "lumivox-host --open P.lvg --mesh --mesh-components --mesh-smooth 2 --keep-meshes --export-obj meshes":
        (0, ["mesh threshold: values 1016 and up (30 % of the data range 62 to 3241)", "mesh set:", "kept "],
         ["meshes"], ["No mesh"], W),
    "lumivox-host --open P.lvg --count --count-kernel 4 --count-csv cells.csv --snapshot count.png":
        (0, ["candidates"], ["cells.csv", "count.png"], [], W),
    "lumivox-host --swc neuron.swc --component-colors --export-skeleton out.swc --snapshot neuron.png":
        (0, ["exported the skeleton to 1 file(s)"], ["out00000.swc", "neuron.png"], [], W),
    "lumivox-host --open P.lvg --annotate --export-measurements m.csv --coordinate-frame corner":
        (0, ["wrote m.csv", "distance 1:", "angle 1: 90.00"], ["m.csv"], [], W),
    "lumivox-host --plot examples/host/cells.csv --snapshot plot.png": (0, ["cells.csv: 24 rows, 6 columns", "wrote plot.png"],
                                                                         ["plot.png"], [], W),
    "lumivox-host --open P.lvg --keyframe-demo --record-video turn.mp4 --frames 120": (0, [], ["turn.mp4"], [], W + VIDEO),
    "lumivox-host --open P.lvg --record-narration tour --frames 120": (0, ["tour.lvn"], [], [], W),
    "lumivox-host --microphone take.wav --record-mp3": (0, [".mp3"], [], [], W),
    "lumivox-host --open P.lvg --vr-script examples/vr/cut-plane.txt":
        (0, [], ["cut-plane-before.png", "cut-plane-after.png"], [], W),
    "lumivox-host --open P.lvg --headset openvr --openvr-library $F/lv_fake_openvr/libopenvr_api.so --split-eye "
    "--snapshot eyes.png": (0, ["display state 3 (OpenVR headset)"], ["eyes.png"], [], W),
    "lumivox-host --menu main --menu-action icon_view --snapshot projects.png": (0, [], ["projects.png"], [], W),
    "lumivox-host --join 192.168.1.20 --access-code 4711 --frames 200":
        (1, ["joining the room at 127.0.0.1", "no room answered at 127.0.0.1"], [], ["gave no slot"],
         W + ["--frames", "4"]),
    "lumivox-host --setting dataCoveApiAddress=http://127.0.0.1:8080/api --setting "
    'dataCoveFrontEndAddress=http://127.0.0.1:8080 --upload P.lvg --notes "first scan"':
        (0, ["upload link: http://127.0.0.1:"], [], ["are empty"], W),
}
# The two processes of docs/host.md's ipc section, as one row: the first serves, the others are
# sent to it in order.
IPC = ["lumivox-host --ipc --frames 2", "lumivox-host --ipc-send create /data/series/plane_000.tif /data/projects "
       "Cells 8 0.5,0.5,2", "lumivox-host --ipc-send open Cells", "lumivox-host --ipc-send export settings.bin",
       "lumivox-host --ipc-send import settings.bin"]
FIRST = ["bash scripts/run.sh --convert ~/scans/cells.tif --out ~/lumivox"]


def page_commands(source):
    """The example commands of README.md and docs/host.md, in the pages' order."""
    commands = []
    for page, pattern in (("README.md", README_COMMAND), (os.path.join("docs", "host.md"), HOST_COMMAND)):
        with open(os.path.join(source, page)) as text:
            for line in text:
                found = pattern.match(line.rstrip("\n"))
                if found:
                    command = next(group for group in found.groups() if group)
                    commands.append(command.split("  #")[0].strip())
    return commands


def write_home(home):
    """The files the pages' commands name, below home."""
    scans = os.path.join(home, "scans")
    os.makedirs(os.path.join(scans, "brain"))
    os.makedirs(os.path.join(scans, "ct"))
    z, y, x = np.mgrid[0:32, 0:64, 0:64]
    # Two bright blobs over a dim gradient: 62 to 3241.
    cells = 62 + (x + y + z) // 4
    for centre in ((10, 20, 20), (22, 44, 40)):
        cells = np.where((z - centre[0]) ** 2 + (y - centre[1]) ** 2 + (x - centre[2]) ** 2 < 36, 3241, cells)
    tifffile.imwrite(os.path.join(scans, "cells.tif"), cells.astype(np.uint16), photometric="minisblack")
    labels = np.zeros((32, 64, 64), np.uint8)
    labels[4:12, 8:24, 8:24] = 1
    labels[18:28, 36:56, 30:50] = 2
    tifffile.imwrite(os.path.join(home, "labels.tif"), labels, photometric="minisblack")
    for k in range(8):
        Image.fromarray(((x[0] * 3 + y[0] * 2 + k * 20) % 256).astype(np.uint8)).save(
            os.path.join(scans, "brain", "brain_%02d.png" % k))
    rng = np.random.default_rng(149)
    write_series(os.path.join(scans, "ct"), 2, "larger", rng.integers(0, 4000, size=(8, 16, 20)), (0.5, 0.5), 2.0, "a")
    write_series(os.path.join(scans, "ct"), 5, "smaller", rng.integers(0, 4000, size=(4, 12, 14)), (0.7, 0.7), 1.0,
                 "b")
    with open(os.path.join(home, "neuron.swc"), "w") as swc:
        swc.write("# a small neuron\n1 1 32 32 16 3 -1\n2 3 40 32 16 1 1\n3 3 48 36 16 1 2\n4 4 24 28 16 1 1\n")
    with open(os.path.join(home, "helix.pdb"), "w") as pdb:
        for k in range(6):
            pdb.write("ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n"
                      % (k + 1, k + 1, 2.3 * np.cos(k * 1.75), 2.3 * np.sin(k * 1.75), 1.5 * k))
        pdb.write("END\n")
    meshfixtures.write_textured_box(pathlib.Path(home), (8.0, 8.0, 4.0), (56.0, 56.0, 28.0))
    with wave.open(os.path.join(home, "take.wav"), "wb") as take:
        take.setnchannels(1)
        take.setsampwidth(2)
        take.setframerate(16000)
        tone = (8000 * np.sin(np.arange(8000) * 2 * np.pi * 440 / 16000)).astype("<i2")
        take.writeframes(tone.tobytes())
    series = os.path.join(home, "data", "series")
    os.makedirs(series)
    for k in range(4):
        tifffile.imwrite(os.path.join(series, "plane_%03d.tif" % k), (cells[k] * 10).astype(np.uint16))


def arguments(command, host, home, source, openvr, port):
    """The host's arguments for a page's command run in home."""
    words = shlex.split(command.replace("$F", os.path.dirname(os.path.dirname(openvr))).replace(":8080", ":%d" % port))
    if words[:2] == ["bash", "scripts/run.sh"]:
        words = words[2:]
    elif words[0] in ("scripts/run.sh", "lumivox-host"):
        words = words[1:]
    mapped = []
    for word in words:
        if word.startswith("~/"):
            word = os.path.join(home, word[2:])
        elif word == "P.lvg":
            word = os.path.join(home, "lumivox", "cells", "cells.lvg")
        elif word.startswith("/data/"):
            word = os.path.join(home, word[1:])
        elif word.startswith("examples/"):
            word = os.path.join(source, word)
        elif word == "192.168.1.20":
            word = "127.0.0.1"
        mapped.append(word)
    return [host] + mapped


def environment(home):
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return dict(os.environ, HOME=home, LUMIVOX_ROOT=os.path.join(home, "root"), XDG_RUNTIME_DIR=runtime)


def judge(command, result, home):
    """The faults of one row's run."""
    status, texts, files, absent, _ = EXAMPLES[command]
    output = result.stdout
    faults = []
    if result.returncode != status:
        faults.append("exit status %d, not %d" % (result.returncode, status))
    position = 0
    for text in texts:
        found = output.find(text, position)
        if found < 0:
            faults.append("no '%s'%s" % (text, " after the lines before" if text in output else ""))
        else:
            position = found
    faults += ["no file %s" % name for name in files if not os.path.exists(os.path.join(home, name))]
    faults += ["printed '%s'" % text for text in absent + NEVER if text in output]
    return faults


def run_row(command, host, home, source, openvr, port):
    extra = EXAMPLES[command][4]
    words = arguments(command, host, home, source, openvr, port)
    # An added option replaces the page's own of the same name (the frames to wait).
    for option in ("--frames", "--video-height"):
        if option in extra and option in words:
            at = words.index(option)
            del words[at:at + 2]
    started = time.monotonic()
    # Both streams in one, in the order the host wrote them, as a console shows them.
    result = subprocess.run(words + extra, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=home,
                            env=environment(home), timeout=limit(300))
    print("%.1f s %s" % (time.monotonic() - started, command), flush=True)
    return command, result, judge(command, result, home)


def run_ipc(host, home):
    """The ipc section's processes: an engine serving, requests sent to it in order."""
    env = environment(home)
    engine = IpcEngine(host, env["XDG_RUNTIME_DIR"], env=env, cwd=home)
    engine.wait_for("lumivox-host: IPC socket ")
    faults = []
    # A second engine of the same user beside it, as README's second step has it: the cards
    # database is the first one's, and the second says whose it is.
    second = subprocess.run([host, "--window", SCRIPT_WINDOW, "--frames", "2"], capture_output=True, text=True,
                            cwd=home, env=env, timeout=limit(300))
    held = "The cards database is held by process %d" % engine.process.pid
    if second.returncode != 0 or held not in second.stdout + second.stderr:
        faults.append("a second engine does not say '%s': %s" % (held, second.stdout + second.stderr))
    expected = [["Finished creating project.", 'Added project "Cells" to library.', "Voxel size set to (0.5, 0.5, 2)."],
                ["Opened project Cells."], ['Exported shader settings to "settings.bin".'],
                ['Loaded shader settings from "settings.bin".']]
    for command, wanted in zip(IPC[1:], expected):
        words = arguments(command, host, home, "", "", 0)[2:]
        reply = engine.send(*words)
        if reply[-len(wanted):] != wanted:
            faults.append("%s replied %r" % (command, reply))
    engine.end()
    if not os.path.isfile(os.path.join(home, "data", "projects", "Cells", "Cells.lvg")):
        faults.append("no project data/projects/Cells")
    return faults


def main():
    host, source, openvr = sys.argv[1:4]
    work = sys.argv[4]
    commands = page_commands(source)
    unknown = [c for c in commands if c not in EXAMPLES and c not in IPC]
    missing = [c for c in list(EXAMPLES) + IPC if c not in commands]
    if unknown or missing:
        fail("the pages and the table differ: commands without a row %s, rows no page holds %s" % (unknown, missing))

    shutil.rmtree(work, ignore_errors=True)
    first = os.path.join(work, "first")
    write_home(first)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Services)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    failures = []
    for command in FIRST:
        _, result, faults = run_row(command, host, first, source, openvr, port)
        if faults:
            failures.append((command, faults, result))
    if failures:
        fail("; ".join("%s: %s" % (c, ", ".join(f)) for c, f, _ in failures) + "\n" + failures[0][2].stdout)
    shutil.rmtree(os.path.join(first, "root"))

    # Every other row starts from a copy of that home, four at a time.
    rows = [c for c in commands if c in EXAMPLES and c not in FIRST]
    homes = {}
    for k, command in enumerate(rows + ["ipc"]):
        homes[command] = os.path.join(work, "row%02d" % k)
        shutil.copytree(first, homes[command], symlinks=True)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        ipc = pool.submit(run_ipc, host, homes["ipc"])
        done = list(pool.map(lambda c: run_row(c, host, homes[c], source, openvr, port), rows))
    results = {}
    for command, result, faults in done:
        results[command] = result
        if faults:
            failures.append((command, faults, result))
        print("%s: %s" % (command, "; ".join(faults) if faults else "as the page says"))
    if ipc.result():
        failures.append(("the ipc section", ipc.result(), None))
    if failures:
        for command, faults, result in failures:
            print("--- %s: %s" % (command, "; ".join(faults)))
            if result is not None:
                print(result.stdout[-6000:])
        fail("%d example(s) of %d do not run as their page says" % (len(failures), len(commands)))
    if not any(path.startswith("/bucket/projects/cells") for path in uploads):
        fail("the upload example sent no project: %s" % sorted(uploads))
    shutil.rmtree(work, ignore_errors=True)
    print("host examples passed: %d commands of README.md and docs/host.md" % len(commands))


if __name__ == "__main__":
    main()
