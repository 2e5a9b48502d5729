"""The host and the IPC create command over layouts where a careless replacement destroys what
the engine did not write: the output is the source's parent, the source itself, inside the
source, or holds the source; the project's place holds a user's files, or a project with a user's file beside it; the
project is held open by another process (a script of the Python module, an engine's window) or
by the engine itself; nobody holds it (the control: replaced as before). What is left of a
project (an archive alone, with its backup, beside a damaged blocks file) is refused without
--force; a conversion that fails half-way, a second conversion at once, and a folder that the
engine may empty but not remove (a mount point in a namespace of the test's own, a colleague's
folder in a sticky shared folder, changed as the user nobody) keep the old project until a new
one is whole, in its own folder. After each refused row every file and folder is still there,
byte for byte, with its mode and owner, and the refusal names the reason.

The project's own files keep what the user made them: a private project (600, an access
control list) and one whose archive is a link to another folder or disk keep their modes, lists
and links through an open that saves and through --force; a blocks file that is a dangling link
is refused with nothing made where it leads; an archive that cannot be replaced (immutable)
leaves the old project whole with its backup. A --force killed at each change of a name in the
project folder (a preloaded library, fileopshim.c) leaves the next run one whole project; two
conversions into a new folder at once, its folders made slowly, are one converted and one
refused; links planted in a shared folder under the names a run would choose for its own files
are never followed; and "--convert ./" names the project after its folder.

usage: host_removal_test.py HOST WORK SHIM"""

import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "voxels"))
import dicomfixtures  # noqa: E402
from hostfixtures import (SCRIPT_WINDOW, IpcEngine, ProjectHolder, entries_below, entries_changed, fail,  # noqa: E402
                          files_below, limit, run)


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


def damage_page(path, page):
    """Garbles the compressed strip of a page of a TIFF file: the file opens, the page does
    not decode."""
    with tifffile.TiffFile(path) as tif:
        offset, count = tif.pages[page].dataoffsets[0], tif.pages[page].databytecounts[0]
    data = bytearray(open(path, "rb").read())
    for i in range(offset + 2, offset + count):
        data[i] ^= 0x5A
    open(path, "wb").write(bytes(data))


def broken_stack(path):
    """A stack of three pages whose second page does not decode: it opens, and its conversion
    fails half-way."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tifffile.imwrite(path, np.full((3, 8, 9), 7, dtype=np.uint16), compression="zlib", photometric="minisblack",
                     contiguous=False)
    damage_page(path, 1)


def sources(work):
    """Two stacks named stack.tif (a, b), one that fails half-way (broken), and a finished
    project of a (model/stack, with its archive, backup and log)."""
    found = {}
    for key, value in (("a", 300), ("b", 700)):
        found[key] = os.path.join(work, key, "stack.tif")
        write_stack(found[key], value)
    found["broken"] = os.path.join(work, "broken", "stack.tif")
    broken_stack(found["broken"])
    found["model"] = os.path.join(work, "model", "stack")
    return found


def lay_out(model, out, names, damage=False, mode=0o750):
    """The named files of the model project copied into out/stack (a folder of that mode),
    their modes kept; with damage, the blocks file's first word lost."""
    target = os.path.join(out, "stack")
    os.makedirs(target)
    os.chmod(target, mode)
    for name in names:
        shutil.copy2(os.path.join(model, name), target)
    os.chmod(os.path.join(target, names[0]), 0o640)
    if damage:
        with open(os.path.join(target, "stack.lvg"), "r+b") as file:
            file.write(b"\0\0\0\0")
    return target


def left_as_it_was(root, words, what, command):
    """Runs the command (a function giving a host's result): refused with the words, and every
    entry below root as it was."""
    before = entries_below(root)
    result = command()
    refused(result, words, what)
    changes = entries_changed(before, entries_below(root))
    if changes:
        fail("%s: %s" % (what, changes), result)
    return result


def replaced(result, target, what):
    """A --force run that must have put a whole new project into the kept folder target."""
    if result.returncode != 0 or "converted " not in result.stdout:
        fail("%s: the project was not replaced" % what, result)
    name = os.path.basename(target)
    if not os.path.isdir(target):
        fail("%s: there is no project folder %s" % (what, target), result)
    left = sorted(os.listdir(target))
    if not set(left) <= {name + ".lvg", name + ".lvm", name + ".bak", "log.txt"} or name + ".lvg" not in left:
        fail("%s: the project folder holds %s" % (what, left), result)


def kept_rows(host, work):
    """What is left of a project is the user's, and an old project stays until a new one is
    whole: each layout is refused without --force naming what is there, a failed --force and
    a second conversion at once leave every file as it was, and what this run made goes."""
    paths = sources(work)
    if run(host, "--convert", paths["a"], "--out", os.path.dirname(paths["model"])).returncode != 0:
        fail("the model project could not be converted")
    rows = [
        # (what, the model's files laid out, their blocks file damaged, the source, --force, words)
        ("an archive alone", ["stack.lvm"], False, "b", False, 'already holds the project "stack" (stack.lvm); give '
         "--force"),
        ("an archive and its backup", ["stack.lvm", "stack.bak"], False, "b", False,
         'already holds the project "stack" (stack.bak, stack.lvm)'),
        ("a damaged blocks file beside its archive", ["stack.lvg", "stack.lvm"], True, "b", False,
         'already holds the project "stack" (stack.lvg, stack.lvm)'),
        ("a --force that fails half-way", ["stack.lvg", "stack.lvm", "stack.bak", "log.txt"], False, "broken", True,
         "could not be replaced and was left as it was"),
        ("a --force that fails half-way over an archive alone", ["stack.lvm"], False, "broken", True,
         "could not be replaced and was left as it was"),
    ]
    for number, (what, names, damage, source, force, words) in enumerate(rows):
        out = os.path.join(work, "row%d" % number)
        target = lay_out(paths["model"], out, names, damage)
        before = entries_below(out)
        result = left_as_it_was(out, words, what,
                                lambda: run(host, "--convert", paths[source], "--out", out,
                                            *(["--force"] if force else [])))
        if "nothing was kept" in result.stderr:
            fail("%s: the host says it removed a project it kept" % what, result)
        if not force:
            # Asked for, the replacement keeps the folder (its mode too).
            result = run(host, "--convert", paths["b"], "--out", out, "--force")
            replaced(result, target, what + " --force")
            if entries_below(out)["stack"] != before["stack"]:
                fail("%s --force: the project folder was not kept" % what, result)

    # A conversion that fails into a place of its own keeps nothing, the folders it made
    # neither; one whose source fails while its header is read neither.
    for what, source in (("a failure half-way", paths["broken"]), ("a failure in the header", None)):
        out = os.path.join(work, "fresh", what.replace(" ", "-"), "deeper")
        if source is None:
            source = os.path.join(work, "header", "stack.tif")
            os.makedirs(os.path.dirname(source))
            with open(source, "wb") as file:
                file.write(b"II*\0" + b"\xff" * 60)
        result = run(host, "--convert", source, "--out", out)
        if result.returncode != 1 or os.path.exists(os.path.join(work, "fresh", what.replace(" ", "-"))):
            fail("%s: the folders the run made are left" % what, result)

    # "." names the folder it stands for: a series converted from inside its own folder.
    series = os.path.join(work, "dot", "scan")
    os.makedirs(series)
    for z in range(3):
        tifffile.imwrite(os.path.join(series, "plane_%03d.tif" % z), np.full((8, 9), z + 5, dtype=np.uint16))
    out = os.path.join(work, "dot-out")
    result = subprocess.run([host, "--convert", ".", "--out", out], cwd=series, capture_output=True, text=True,
                            timeout=limit(300))
    replaced(result, os.path.join(out, "scan"), "--convert . inside a series folder")
    # "./" is "." given as a folder: the project is named after the folder too, never ".".
    out = os.path.join(work, "dot-slash-out")
    result = subprocess.run([host, "--convert", "./", "--out", out], cwd=series, capture_output=True, text=True,
                            timeout=limit(300))
    replaced(result, os.path.join(out, "scan"), "--convert ./ inside a series folder")
    if sorted(name for name in os.listdir(out) if not name.endswith(".png")) != ["scan"]:
        fail("--convert ./ left %s in the output folder" % sorted(os.listdir(out)), result)

    # Two conversions at once: the second is refused naming the first, which then finishes.
    out = os.path.join(work, "twice")
    target = lay_out(paths["model"], out, ["stack.lvg", "stack.lvm", "stack.bak", "log.txt"])

    def second(pid):
        left_as_it_was(out, "the project is open in process %d" % pid, "a second conversion at once",
                       lambda: run(host, "--convert", paths["b"], "--out", out, "--force"))

    replaced(while_converting(host, slow_stack(work), out, second), target, "the first of two conversions at once")

    # A conversion killed half-way leaves the old project as it was; the next --force takes
    # its hidden folder for the engine's own and leaves nothing of it.
    before = entries_below(out)
    killed = while_converting(host, slow_stack(work), out, lambda pid: os.kill(pid, signal.SIGKILL))
    after = entries_below(out)
    unfinished = [name for name in set(after) - set(before) if not name.startswith("stack/.stack.")]
    if killed.returncode != -signal.SIGKILL or unfinished or any(after[k] != v for k, v in before.items()):
        fail("a conversion killed half-way: %s" % entries_changed(before, after), killed)
    replaced(run(host, "--convert", paths["b"], "--out", out, "--force"), target, "a --force after a killed one")


def slow_stack(work):
    """A stack of 6 MiB of voxels in zlib-compressed pages, named stack.tif: long enough a
    conversion to be caught at work."""
    slow = os.path.join(work, "slow", "stack.tif")
    if not os.path.exists(slow):
        os.makedirs(os.path.dirname(slow))
        z = np.arange(48 * 256 * 256, dtype=np.uint32).reshape(48, 256, 256)
        tifffile.imwrite(slow, ((z * 2654435761) >> 20).astype(np.uint16), compression="zlib",
                         photometric="minisblack")
    return slow


def while_converting(host, source, out, action):
    """Converts the source into out with --force and, while its new project is being written
    beside the old one (its hidden folder is there), stops it, calls action with its process
    id and lets it go on; the finished run's result."""
    name = os.path.splitext(os.path.basename(source))[0]
    target = os.path.join(out, name)
    for attempt in range(5):
        first = subprocess.Popen([host, "--convert", source, "--out", out, "--force"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        caught = False
        while first.poll() is None and not caught:
            caught = any(entry.startswith("." + name + ".") and entry.endswith(".tmp") for entry in os.listdir(target))
        if caught:
            os.kill(first.pid, signal.SIGSTOP)
            try:
                action(first.pid)
            finally:
                os.kill(first.pid, signal.SIGCONT)
        stdout, stderr = first.communicate(timeout=limit(300))
        if caught:
            return subprocess.CompletedProcess(first.args, first.returncode, stdout, stderr)
    fail("no conversion was seen at work in five runs")


# --- The project's own files: kept what the user made them, put in place in one step ----------

def shimmed(shim, below, **settings):
    """The environment of a host run with the file-operation library preloaded (after the
    runtimes a sanitized build preloads), watching the folder below: kill_at=N kills the run
    at the N-th change of a name there, slow_mkdir_ms=T pauses after each folder made there."""
    env = dict(os.environ)
    env["LD_PRELOAD"] = ":".join(part for part in (env.get("LD_PRELOAD"), shim) if part)
    env["LUMIVOX_SHIM_BELOW"] = os.path.abspath(below)
    env.update({"LUMIVOX_SHIM_" + key.upper(): str(value) for key, value in settings.items()})
    return env


def run_with(env, host, *arguments, cwd=None):
    return subprocess.run([host, *arguments], capture_output=True, text=True, timeout=limit(300), env=env, cwd=cwd)


def reading(target):
    """The project in the folder target as a later run reads it through the Python module (an
    open finishes a replacement a killed run left): the value of its first voxel, its voxel
    size and its skeleton's nodes; None when it does not open."""
    import pylumivox as p
    project = p.OpenProject(p.path(os.path.join(target, os.path.basename(target) + ".lvg")))
    if project.GetStatus() != p.PS_VALID:
        project.Close()
        return None
    project.GetBlock(0, 0, True)
    project.Wait()
    block = project.GetBlock(0, 0, True)
    value = int(np.array(p.GetRasterAsNumpyArray(block))[0, 0, 0, 0]) if block.Valid() else None
    size = project.GetVoxelSize()
    nodes = project.GetNumberOfSkeletonNodes(project.GetCurrentExperiment())
    project.Close()
    return value, round(size.x, 3), nodes


def access_list(path):
    try:
        return os.getxattr(path, "system.posix_acl_access", follow_symlinks=False)
    except OSError:
        return None


def kept_what_they_were(root, before, names, what, result=None):
    """The named entries below root (changed in content by the run) keep what they were: a
    file its mode, owner, group and access control list, a link its target; every other entry
    is as it was, byte for byte."""
    after = entries_below(root)
    for name, old in before.items():
        new = after.get(name)
        if new is None:
            fail("%s: %s is gone" % (what, name), result)
        if name not in names:
            if new != old:
                fail("%s: %s changed: %s, was %s" % (what, name, new[:1] + new[2:], old[:1] + old[2:]), result)
        elif new[0] != old[0] or (old[0] == "link" and new != old) or \
                (old[0] == "file" and (new[2:] != old[2:] or access_list(os.path.join(root, name)) != names[name])):
            fail("%s: %s lost what it was: %s, was %s" % (what, name, new[:1] + new[2:], old[:1] + old[2:]), result)


def tree_swc(work):
    path = os.path.join(work, "tree.swc")
    if not os.path.exists(path):
        with open(path, "w") as file:
            file.write("".join("%d 2 %d 1 1 1 %d\n" % (i, i, i - 1 if i > 1 else -1) for i in range(1, 5)))
    return path


def window_environment(work):
    """A root of the engine's own for runs that open a window: the window lists the projects it
    opens in the engine's project library, which a root shared with earlier runs of this test
    fills with projects of the same name."""
    return dict(os.environ, LUMIVOX_ROOT=os.path.join(work, "window-root"))


def open_that_saves(host, target, work):
    """Opens the project, imports a skeleton into it (its archive packed at the close) and shows
    it for two frames."""
    return run_with(window_environment(work), host, "--window", SCRIPT_WINDOW, "--frames", "2", "--no-hud", "--open",
                    target, "--out", os.path.join(work, "pictures"), "--swc", tree_swc(work))


def backup_is_the_archive_opened(target, what, result):
    """An open of the project (which refreshes its backup) and its close (which packs a new
    archive): the backup is then the archive that was opened, and the project holds the
    skeleton an open that saved imported."""
    archive = os.path.join(target, "stack.lvm")
    opened = open(archive, "rb").read()
    found = reading(target)
    if found is None or found[2] == 0 or open(os.path.join(target, "stack.bak"), "rb").read() != opened:
        fail("%s: the backup is not the archive that was opened, or the project reads %s" % (what, found), result)
    return found


def linked_archive_row(host, work, model, elsewhere, what):
    """A project whose archive is a link into the folder elsewhere (which may be another disk),
    through an open that saves and through --force: the link stays, the file it names gets the
    new archive and keeps its mode, the backup is the archive that was opened."""
    out = os.path.join(work, "linked-" + what.replace(" ", "-"))
    target = lay_out(model, out, ["stack.lvg", "stack.bak", "log.txt"])
    os.makedirs(elsewhere, exist_ok=True)
    shutil.copy2(os.path.join(model, "stack.lvm"), elsewhere)
    os.chmod(os.path.join(elsewhere, "stack.lvm"), 0o640)
    link = os.path.relpath(os.path.join(elsewhere, "stack.lvm"), target)
    os.symlink(link, os.path.join(target, "stack.lvm"))
    for run_it, words in ((lambda: open_that_saves(host, target, work), "an open that saves"),
                          (lambda: run(host, "--convert", os.path.join(work, "b", "stack.tif"), "--out", out, "--force",
                                       "--voxel-size", "2", "2", "2", "um"), "--force")):
        before = entries_below(elsewhere)
        result = run_it()
        after = entries_below(elsewhere)
        if result.returncode != 0 or not os.path.islink(os.path.join(target, "stack.lvm")) or \
                os.readlink(os.path.join(target, "stack.lvm")) != link or \
                after["stack.lvm"][1] == before["stack.lvm"][1] or after["stack.lvm"][2:] != before["stack.lvm"][2:]:
            fail("%s, %s: the link was not kept, or its file not written as it was" % (what, words), result)
        found = backup_is_the_archive_opened(target, what + ", " + words, result) if words != "--force" else \
            reading(target)
        if found[:2] != ((300, 3.0) if words != "--force" else (700, 2.0)):
            fail("%s, %s: the project reads %s" % (what, words, found), result)


def own_files_rows(host, work):
    """The project's own files over the layouts a user keeps them in: each row below on a copy
    of one model project (converted with voxel size 3)."""
    paths = sources(work)
    model = os.path.dirname(paths["model"])
    if run(host, "--convert", paths["a"], "--out", model, "--voxel-size", "3", "3", "3", "um").returncode != 0:
        fail("the model project could not be converted")
    private_project_row(host, work, paths)
    linked_archive_row(host, work, paths["model"], os.path.join(work, "elsewhere"), "an archive linked to a folder")
    dangling_blocks_link_row(host, work, paths)
    immutable_archive_row(host, work, paths)


def private_project_row(host, work, paths):
    """A private project (every file 600, the archive's group shut out by an access control
    list that lets one other user read, its folder 700) through an open that saves and through
    --force: each file keeps its mode, owner, group and list, the backup is the archive that
    was opened, and the project reads whole."""
    private = os.path.join(work, "private")
    target = lay_out(paths["model"], private, ["stack.lvg", "stack.lvm", "stack.bak", "log.txt"], mode=0o700)
    for name in os.listdir(target):
        os.chmod(os.path.join(target, name), 0o600)
    if subprocess.run(["setfacl", "-m", "u:65534:r,g::-,m::r", os.path.join(target, "stack.lvm")]).returncode:
        fail("setfacl failed")
    lists = {"stack/" + name: access_list(os.path.join(target, name)) for name in os.listdir(target)}
    before = entries_below(private)
    result = open_that_saves(host, target, work)
    if result.returncode != 0 or "node(s) stored" not in result.stdout:
        fail("an open that saves a private project failed", result)
    kept_what_they_were(private, before, lists, "an open that saves a private project", result)
    backup_is_the_archive_opened(target, "a private project", result)
    # The new project has no backup of its own: the old one goes, the others keep what they were.
    before = {name: entry for name, entry in entries_below(private).items() if name != "stack/stack.bak"}
    result = run(host, "--convert", paths["b"], "--out", private, "--force", "--voxel-size", "2", "2", "2", "um")
    replaced(result, target, "a --force over a private project")
    kept_what_they_were(private, before, lists, "a --force over a private project", result)
    found = reading(target)
    if found != (700, 2.0, 0):
        fail("the private project reads %s after --force" % (found,), result)


def dangling_blocks_link_row(host, work, paths):
    """A blocks file that is a dangling link, under --force: refused, nothing made where it
    leads, and the link stays."""
    dangling = os.path.join(work, "dangling")
    target = lay_out(paths["model"], dangling, ["stack.lvm"])
    os.symlink("../../outside/made.lvg", os.path.join(target, "stack.lvg"))
    os.makedirs(os.path.join(work, "outside"), exist_ok=True)
    left_as_it_was(work, "stack.lvg is a symbolic link", "a --force over a dangling blocks-file link",
                   lambda: run(host, "--convert", paths["b"], "--out", dangling, "--force"))


def immutable_archive_row(host, work, paths):
    """An archive the system will not let be replaced (immutable), under --force: the old
    project stays whole, its backup too, and the run says so."""
    immutable = os.path.join(work, "immutable")
    target = lay_out(paths["model"], immutable, ["stack.lvg", "stack.lvm", "stack.bak", "log.txt"])
    if subprocess.run(["chattr", "+i", os.path.join(target, "stack.lvm")], capture_output=True).returncode != 0:
        print("immutable_archive_row: chattr +i is refused here: skipped")
        return
    try:
        left_as_it_was(immutable, "could not be replaced and was left as it was", "a --force over an immutable archive",
                       lambda: run(host, "--convert", paths["b"], "--out", immutable, "--force"))
    finally:
        subprocess.run(["chattr", "-i", os.path.join(target, "stack.lvm")])


def crash_rows(host, work, shim):
    """A --force killed at each change of a name in the project folder, from the conversion's
    own through the commit to the reopened project's close: the next run finds either the old
    project whole or the new one, never the old voxels with the new archive or the old backup
    beside the new voxels."""
    paths = sources(work)
    model = os.path.dirname(paths["model"])
    if run(host, "--convert", paths["a"], "--out", model, "--voxel-size", "3", "3", "3", "um").returncode != 0 or \
            run(host, "--open", paths["model"], "--out", os.path.join(work, "pictures")).returncode != 0:
        fail("the model project could not be converted")
    out = os.path.join(work, "crash")
    target = os.path.join(out, "stack")
    seen = set()
    for point in range(1, 200):
        shutil.rmtree(out, ignore_errors=True)
        lay_out(paths["model"], out, ["stack.lvg", "stack.lvm", "stack.bak", "log.txt"])
        result = run_with(shimmed(shim, target, kill_at=point), host, "--convert", paths["b"], "--out", out, "--force",
                          "--voxel-size", "2", "2", "2", "um")
        found = reading(target)
        # The old project (its voxels, its archive's voxel size), or the new one (with the size
        # it was converted with, or the given one once the run had stored it).
        if found not in ((300, 3.0, 0), (700, 1.0, 0), (700, 2.0, 0)):
            fail("killed at change %d of the project folder: the next run reads %s" % (point, found), result)
        seen.add(found[0])
        if result.returncode != -signal.SIGKILL:
            if result.returncode != 0 or found != (700, 2.0, 0) or seen != {300, 700}:
                fail("the run let go at change %d did not replace the project (%s)" % (point, seen), result)
            print("ok: a --force killed at each of %d changes of the project folder leaves one whole project"
                  % (point - 1))
            return
    fail("a --force was still killed after 200 changes of the project folder")


def race_rows(host, work, shim):
    """Two conversions into one new folder at once without --force, the folders made slowly
    (each pause lets the other run look): one converts, the other is refused, and the project is
    the one that said it converted."""
    paths = sources(work)
    out = os.path.join(work, "race")
    env = shimmed(shim, out, slow_mkdir_ms=1500)  # the work folder and the project folder
    first = subprocess.Popen([host, "--convert", paths["a"], "--out", out], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    time.sleep(0.5)
    second = subprocess.Popen([host, "--convert", paths["b"], "--out", out], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)
    results = []
    for process in (first, second):
        stdout, stderr = process.communicate(timeout=limit(300))
        results.append(subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr))
    converted = [value for value, result in zip((300, 700), results) if result.returncode == 0]
    losers = [result for result in results if result.returncode != 0]
    if len(converted) != 1 or len(losers) != 1:
        fail("two conversions into a new folder at once: %d said they converted" % len(converted), results[1])
    # Refused once the place is held (or, started late, before: the other's project is there).
    if losers[0].returncode != 1 or ("already holds the project" not in losers[0].stderr and
                                     "is open in process" not in losers[0].stderr):
        fail("the second of two conversions at once does not say why it was refused", losers[0])
    found = reading(os.path.join(out, "stack"))
    if found is None or found[0] != converted[0]:
        fail("two conversions at once: the project reads %s, the run that converted wrote %d" %
             (found, converted[0]), results[0])


def planted_rows(host, work):
    """A shared folder where another user planted links under the names a run would choose
    for its own files, knowing its process id: the probe of the work folder, the archive's and
    backup's temporaries, a replacement's hidden folder. Every file a link names stays as it
    was, the links too, and the project is written whole where the user looks."""
    paths = sources(work)
    shared = os.path.join(work, "shared")
    os.makedirs(shared)
    os.chmod(shared, 0o1777)
    victim = os.path.join(work, "victim")
    os.makedirs(victim)
    for name, text in (("thesis.tex", b"\\chapter{Results}\n"), ("notes.txt", b"the user's notes\n")):
        with open(os.path.join(victim, name), "wb") as file:
            file.write(text)
    if run(host, "--convert", paths["a"], "--out", shared, "--voxel-size", "3", "3", "3", "um").returncode != 0:
        fail("the shared project could not be converted")
    target = os.path.join(shared, "stack")

    def plant(pid):
        os.symlink(os.path.join(victim, "thesis.tex"), os.path.join(shared, ".lumivox-host-%d" % pid))
        for n in range(32):
            for name in ("stack.lvm", "stack.bak"):
                os.symlink(os.path.join(victim, "notes.txt"), os.path.join(target, ".%s.%d-%d.tmp" % (name, pid, n)))

    for what, arguments in (("an open that saves", ["--window", SCRIPT_WINDOW, "--frames", "2", "--no-hud", "--open",
                                                    target, "--swc", tree_swc(work)]),
                            ("a --force", ["--convert", paths["b"], "--force"])):
        # The run waits, stopped, until its links are planted: its process id is then known.
        process = subprocess.Popen(["sh", "-c", 'kill -STOP $$; exec "$@"', "sh", host, *arguments, "--out", shared],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=window_environment(work))
        while open("/proc/%d/stat" % process.pid).read().split(") ")[1][0] != "T":
            time.sleep(0.01)
        plant(process.pid)
        planted = entries_below(work)
        os.kill(process.pid, signal.SIGCONT)
        stdout, stderr = process.communicate(timeout=limit(300))
        result = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
        if result.returncode != 0:
            fail("%s in a shared folder with planted links failed" % what, result)
        after = entries_below(work)
        changed = [name for name, entry in planted.items()
                   if not name.startswith(("shared/stack/stack.", "shared/stack/log.txt", "shared/stack-", "pictures"))
                   and after.get(name) != entry]
        if changed:
            fail("%s in a shared folder with planted links changed %s" % (what, changed), result)
        if any(after[name][0] != "file" for name in ("shared/stack/stack.lvm", "shared/stack/stack.lvg")):
            fail("%s in a shared folder with planted links made the project's files links" % what, result)
        for name in planted:
            if os.path.islink(os.path.join(work, name)):
                os.remove(os.path.join(work, name))
    found = reading(target)
    if found is None or found[0] != 700:
        fail("the project in the shared folder reads %s" % (found,))


def in_namespace(row, host, work):
    """Runs this script's row in a mount namespace of its own (the test runs as root), so that
    its mounts are nobody else's; False with the reason printed where none can be made."""
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                             os.path.abspath(__file__), "--row", row, host, work],
                            capture_output=True, text=True, timeout=limit(300))
    if result.returncode == 77 or "unshare failed" in result.stderr:
        print("%s: no mount namespace can be made here: skipped (%s)" % (row, result.stderr.strip()[-200:]))
        return
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        fail("%s: the row in its mount namespace failed" % row, result)


def mount_rows(host, work):
    """A project folder that is a mount point (a file system of its own, which the engine can
    empty but never remove): an empty one takes a project, one with a project is replaced
    in it with --force, and a --force that fails half-way leaves it as it was."""
    paths = sources(work)
    out = os.path.join(work, "mounted")
    target = os.path.join(out, "stack")
    os.makedirs(target)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,mode=0751", "lumivox-test", target]).returncode != 0:
        print("mount_rows: tmpfs cannot be mounted here: skipped")
        sys.exit(77)
    try:
        result = run(host, "--convert", paths["a"], "--out", out)
        if result.returncode != 0 or not os.path.ismount(target):
            fail("an empty mount point did not take the project", result)
        replaced(result, target, "an empty mount point")
        before = entries_below(out)
        left_as_it_was(out, "could not be replaced and was left as it was", "a failed --force into a mount point",
                       lambda: run(host, "--convert", paths["broken"], "--out", out, "--force"))
        result = run(host, "--convert", paths["b"], "--out", out, "--force")
        replaced(result, target, "a --force into a mount point")
        if not os.path.ismount(target) or entries_below(out)["stack"] != before["stack"]:
            fail("a --force into a mount point: the mount point was not kept", result)
        if files_below(target)["stack.lvg"] == before["stack/stack.lvg"][1]:
            fail("a --force into a mount point: the blocks file is the old one", result)
        # The IPC create command replaces the project in the mount point too.
        ipc, series = ipc_engine(host, work, work)
        before = entries_below(out)
        reply = ipc.send("create", os.path.join(series, "plane_000.tif"), out, "stack", "16", "1,1,1")
        if "Finished creating project." not in reply or not os.path.ismount(target) or \
                entries_below(out)["stack"] != before["stack"]:
            ipc.fail("an IPC creation into a mount point replied %r" % reply)
        replaced(subprocess.CompletedProcess([], 0, "converted ", ""), target, "an IPC creation into a mount point")
        ipc.end()
    finally:
        subprocess.run(["umount", target])

    # An archive kept on another disk through a link: the new archive is written there.
    disk = os.path.join(work, "disk2")
    os.makedirs(disk)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "lumivox-test", disk]).returncode != 0:
        fail("a second tmpfs cannot be mounted")
    try:
        model = os.path.dirname(paths["model"])
        if run(host, "--convert", paths["a"], "--out", model, "--voxel-size", "3", "3", "3", "um").returncode != 0:
            fail("the model project could not be converted")
        linked_archive_row(host, work, paths["model"], disk, "an archive linked to another disk")
    finally:
        subprocess.run(["umount", disk])


def as_nobody(command, work):
    """The command run as the user nobody, with an engine root of that user's own."""
    root = os.path.join(work, "root-nobody")
    os.makedirs(root, exist_ok=True)
    os.chown(root, 65534, 65534)
    return subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command],
                          capture_output=True, text=True, timeout=limit(300),
                          env=dict(os.environ, LUMIVOX_ROOT=root, HOME=root))


def sticky_rows(host, work):
    """A colleague's project folder in a shared folder with the sticky bit: this user may change
    what is in it but never remove it. --force replaces the project and keeps the folder, its
    owner and mode; a --force that fails half-way leaves everything as it was."""
    paths = sources(work)
    for folder in (work, os.path.dirname(paths["a"]), os.path.dirname(paths["b"]),
                   os.path.dirname(paths["broken"])):
        os.chmod(folder, 0o755)
    shared = os.path.join(work, "shared")
    os.makedirs(shared)
    os.chmod(shared, 0o1777)
    if run(host, "--convert", paths["a"], "--out", shared).returncode != 0:
        fail("the colleague's project could not be converted")
    target = os.path.join(shared, "stack")
    for name in os.listdir(shared):
        if name.endswith(".png"):
            os.remove(os.path.join(shared, name))  # the colleague's pictures are not in question
    for folder, _, names in os.walk(target):
        for name in [""] + names:
            os.chown(os.path.join(folder, name), 1000, 1000)
    os.chmod(target, 0o777)
    # Files the colleague keeps to themselves are not replaced, as a careful saver would not.
    left_as_it_was(shared, "stack.lvg may not be written by this user", "a colleague's own project in a sticky folder",
                   lambda: as_nobody([host, "--convert", paths["b"], "--out", shared, "--force"], work))
    for name in os.listdir(target):
        os.chmod(os.path.join(target, name), 0o666)
    before = entries_below(shared)
    left_as_it_was(shared, "could not be replaced and was left as it was", "a failed --force in a sticky shared folder",
                   lambda: as_nobody([host, "--convert", paths["broken"], "--out", shared, "--force"], work))
    result = as_nobody([host, "--convert", paths["b"], "--out", shared, "--force"], work)
    replaced(result, target, "a --force in a sticky shared folder")
    if entries_below(shared)["stack"] != before["stack"]:
        fail("a --force in a sticky shared folder: the colleague's folder was not kept", result)


def ipc_engine(host, work, parent):
    """An engine serving IPC (its socket below work) and a TIFF series parent/series of three
    planes."""
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    series = os.path.join(parent, "series")
    os.makedirs(series)
    for z in range(3):
        tifffile.imwrite(os.path.join(series, "plane_%03d.tif" % z), np.full((8, 9), z + 5, dtype=np.uint16))
    ipc = IpcEngine(host, runtime)
    ipc.wait_for("lumivox-host: IPC socket ")
    return ipc, series


def ipc_rows(host, work):
    projects = os.path.join(work, "projects")
    ipc, series = ipc_engine(host, work, projects)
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

    # A creation that fails half-way leaves the old project as it was, and says so truly.
    bad = os.path.join(work, "bad")
    os.makedirs(bad)
    for z in range(3):
        tifffile.imwrite(os.path.join(bad, "plane_%03d.tif" % z), np.full((8, 9), z + 5, dtype=np.uint16),
                         compression="zlib", photometric="minisblack")
    damage_page(os.path.join(bad, "plane_001.tif"), 0)
    os.chmod(os.path.join(projects, "IpcB"), 0o750)
    before = entries_below(projects)
    reply = send("create", os.path.join(bad, "plane_000.tif"), projects, "IpcB", "16", "1,1,1")
    if not reply or "Creating the project failed" not in reply[-1] or "Finished creating project." in reply:
        ipc.fail("a creation that fails half-way replied %r" % reply)
    changes = entries_changed(before, entries_below(projects))
    if changes:
        ipc.fail("a creation that fails half-way: %s" % changes)
    # An archive alone is the project's own: the creation replaces it in its kept folder.
    for name in os.listdir(os.path.join(projects, "IpcB")):
        if name != "IpcB.lvm":
            os.remove(os.path.join(projects, "IpcB", name))
    created("IpcB")
    if entries_below(projects)["IpcB"] != before["IpcB"] or \
            not os.path.isfile(os.path.join(projects, "IpcB", "IpcB.lvg")):
        ipc.fail("a creation over an archive alone did not keep the folder")
    # A creation while the host converts into the project is refused naming the host.
    stack = os.path.join(work, "converting", "IpcB.tif")
    os.makedirs(os.path.dirname(stack))
    os.symlink(slow_stack(work), stack)

    def create_meanwhile(pid):
        refused_create("IpcB", "the project is open in process %d" % pid, "a creation while the host converts")

    result = while_converting(host, stack, projects, create_meanwhile)
    if result.returncode != 0:
        ipc.fail("the host's conversion caught at work failed", result)

    ipc.end()


def main():
    if sys.argv[1] == "--row":
        globals()[sys.argv[2]](sys.argv[3], sys.argv[4])
        return
    host, work, shim = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    host_rows(host, os.path.join(work, "host"))
    kept_rows(host, os.path.join(work, "kept"))
    own_files_rows(host, os.path.join(work, "own"))
    crash_rows(host, os.path.join(work, "crash"), shim)
    race_rows(host, os.path.join(work, "race"), shim)
    planted_rows(host, os.path.join(work, "planted"))
    in_namespace("mount_rows", host, os.path.join(work, "mount"))
    sticky_rows(host, os.path.join(work, "sticky"))
    ipc_rows(host, os.path.join(work, "ipc"))
    print("ok")


if __name__ == "__main__":
    main()
