"""The host and the IPC create command over layouts where a careless replacement destroys what
the engine did not write: the output is the source's parent, the source itself, inside the
source, or holds the source; the project's place holds a user's files, or a project with a user's file beside it; the
project is held open by another process (a script of the Python module, an engine's window) or
by the engine itself; nobody holds it (the control: replaced as before). After each refused row
every file is still there, byte for byte, and the refusal names the reason.

usage: host_removal_test.py HOST WORK"""

import os
import shutil
import sys

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "voxels"))
import dicomfixtures  # noqa: E402
from hostfixtures import IpcEngine, ProjectHolder, fail, files_below, run  # noqa: E402


def unchanged(root, before, what, result=None):
    after = files_below(root)
    if after != before:
        lost = sorted(set(before) - set(after))
        changed = sorted(k for k in before if k in after and before[k] != after[k])
        added = sorted(set(after) - set(before))
        fail("%s: files lost %s, changed %s, added %s" % (what, lost, changed, added), result)


def write_dicom(folder, planes=3):
    os.makedirs(folder)
    for z in range(planes):
        ds = dicomfixtures.dataset(6, 7, 16, 16, False, number=z + 1, location=2.0 * z, thickness=2.0)
        ds.PixelData = np.full((6, 7), 100 * (z + 1), dtype="<u2").tobytes()
        ds.save_as(os.path.join(folder, "slice%03d.dcm" % z), write_like_original=False)


def write_stack(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tifffile.imwrite(path, np.full((4, 8, 9), value, dtype=np.uint16))


def refused(result, words, what):
    if result.returncode != 1 or words not in result.stderr:
        fail("%s: expected exit status 1 and '%s'" % (what, words), result)
    if "--force" in result.stderr and "already holds the project" not in result.stderr:
        fail("%s: --force is offered for what is no project of the host's" % what, result)


def host_rows(host, work):
    data = os.path.join(work, "data")
    ct = os.path.join(data, "ct")
    write_dicom(ct)
    # The source's parent, the source itself, a folder inside the source; with --force too.
    for what, out, words in (("the output is the source's parent", data, "would be the source"),
                             ("the output is the source", ct, "would lie inside the source"),
                             ("the output is inside the source", os.path.join(ct, "deeper"),
                              "would lie inside the source")):
        for force in ([], ["--force"]):
            before = files_below(work)
            result = run(host, "--convert", ct, "--out", out, *force)
            refused(result, words, what + " " + " ".join(force))
            unchanged(work, before, what, result)

    # A stack in a folder of its own name, converted into that folder's parent.
    scan = os.path.join(work, "data2", "scan", "scan.tif")
    write_stack(scan, 40)
    for force in ([], ["--force"]):
        before = files_below(work)
        result = run(host, "--convert", scan, "--out", os.path.join(work, "data2"), *force)
        refused(result, "would hold the source", "the output holds the source " + " ".join(force))
        unchanged(work, before, "the output holds the source", result)

    # A project of the host's with a user's file beside it is not replaced, even with --force.
    a, b = os.path.join(work, "a", "stack.tif"), os.path.join(work, "b", "stack.tif")
    write_stack(a, 300)
    write_stack(b, 700)
    out = os.path.join(work, "out")
    first = run(host, "--convert", a, "--out", out)
    if first.returncode != 0:
        fail("the first conversion failed", first)
    with open(os.path.join(out, "stack", "notes.txt"), "wb") as file:
        file.write(b"the user's notes on the stack\n")
    before = files_below(work)
    result = run(host, "--convert", b, "--out", out, "--force")
    refused(result, 'holds the project "stack" and files of other kinds (notes.txt)', "a project and a user's file")
    unchanged(work, before, "a project and a user's file", result)
    os.remove(os.path.join(out, "stack", "notes.txt"))

    # The project's place holds only a user's files: no project, and no --force offered.
    mine = os.path.join(work, "mine")
    os.makedirs(os.path.join(mine, "stack", "day2"))
    for name in ("scan_000.tif", "scan_001.tif", "scan_002.tif", "protocol.pdf"):
        with open(os.path.join(mine, "stack", name), "wb") as file:
            file.write(name.encode() * 3)
    for force in ([], ["--force"]):
        before = files_below(work)
        result = run(host, "--convert", a, "--out", mine, *force)
        refused(result, "holds no project but day2/, protocol.pdf, scan_000.tif and 2 more",
                "only a user's files " + " ".join(force))
        unchanged(work, before, "only a user's files", result)

    # Held by another process: the store refuses, and the clean-up keeps the earlier project.
    lvg = os.path.join(out, "stack", "stack.lvg")
    holder = ProjectHolder(lvg)
    before = files_below(work)
    result = run(host, "--convert", b, "--out", out, "--force")
    holder_pid = holder.process.pid
    if result.returncode != 1 or "the project is open in process %d" % holder_pid not in result.stderr \
            or "could not be replaced and was left as it was" not in result.stderr \
            or "nothing was kept" in result.stderr:
        holder.release()
        fail("a project held by process %d: expected the refusal naming it" % holder_pid, result)
    unchanged(work, before, "a project held by another process", result)
    holder.release()

    # Nobody holds it: replaced as before.
    result = run(host, "--convert", b, "--out", out, "--force")
    if result.returncode != 0 or "replacing the project" not in result.stdout:
        fail("the control: the project nobody holds was not replaced", result)
    if sorted(os.listdir(os.path.join(work, "b"))) != ["stack.tif"]:
        fail("the control's source changed")


def ipc_rows(host, work):
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    projects = os.path.join(work, "projects")
    series = os.path.join(projects, "series")
    os.makedirs(series)
    for z in range(3):
        tifffile.imwrite(os.path.join(series, "plane_%03d.tif" % z), np.full((8, 9), z + 5, dtype=np.uint16))
    ipc = IpcEngine(host, runtime)
    ipc.wait_for("lumivox-host: IPC socket ")
    send = ipc.send

    def create(name):
        return send("create", os.path.join(series, "plane_000.tif"), projects, name, "16", "1,1,1")

    def created(name):
        reply = create(name)
        if "Finished creating project." not in reply:
            ipc.fail("create %s replied %r" % (name, reply))

    def refused_create(name, words, what):
        before = files_below(projects)
        reply = create(name)
        if not reply or words not in reply[-1] or "Finished creating project." in reply:
            ipc.fail("%s: create replied %r, not '%s'" % (what, reply, words))
        after = files_below(projects)
        if after != before:
            ipc.fail("%s: files lost %s" % (what, sorted(set(before) - set(after))))

    # The project's place is the source's folder.
    refused_create("series", "holds the source file", "the target holds the source")
    # The project's place holds a user's files.
    os.makedirs(os.path.join(projects, "mine"))
    with open(os.path.join(projects, "mine", "notes.txt"), "wb") as file:
        file.write(b"mine")
    refused_create("mine", 'holds no project "mine" but notes.txt', "the target holds a user's file")
    # A project with a user's file beside it.
    created("IpcA")
    with open(os.path.join(projects, "IpcA", "notes.txt"), "wb") as file:
        file.write(b"beside")
    refused_create("IpcA", 'holds files that are no part of the project "IpcA": notes.txt',
                   "a project and a user's file")
    # Held by another process.
    created("IpcB")
    holder = ProjectHolder(os.path.join(projects, "IpcB", "IpcB.lvg"))
    refused_create("IpcB", "the project is open in process %d" % holder.process.pid, "held by another process")
    holder.release()
    # Held in the engine's window: another host's --force is refused, naming the engine.
    if send("open", "IpcB") != ["Opened project IpcB."]:
        ipc.fail("the engine did not open IpcB")
    stack = os.path.join(work, "IpcB.tif")
    write_stack(stack, 900)
    before = files_below(projects)
    result = run(host, "--convert", stack, "--out", projects, "--force")
    if result.returncode != 1 or "the project is open in process %d" % ipc.process.pid not in result.stderr:
        ipc.fail("a project held in the engine's window: expected the refusal naming process %d" % ipc.process.pid,
                 result)
    if files_below(projects) != before:
        ipc.fail("a project held in the engine's window lost files")
    # Held by the engine itself: its projects are closed and the project is replaced.
    created("IpcB")
    # Nobody holds it: replaced.
    created("IpcB")

    ipc.end()


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    host_rows(host, os.path.join(work, "host"))
    ipc_rows(host, os.path.join(work, "ipc"))
    print("ok")


if __name__ == "__main__":
    main()
