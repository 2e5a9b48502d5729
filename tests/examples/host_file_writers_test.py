"""The host's file writers over the files and folders users really have. Where the user names
the path (--export-skeleton OUT), the file there is replaced as a careful editor saves it: a
symbolic link stays a link and its target gets the new text, a private file stays private, a
hard link is not split, and a refusal names its true reason. Where the host names the files
itself (the slice pictures, the meshes of --export-obj DIR), a user's file or link of that
name is kept byte for byte and the output takes the next free name, which the line names;
the engine's own files of an earlier run are written over.

The writers of paths the user names (--snapshot, --export-skeleton, --export-measurements) also
run over the rest of the engine's table of layouts that a run of the host can meet: a full disk
(a small file system of the test's own), a pipe no process reads (refused with the reason,
never a wait), a user's file named like a dead writer's temporary, a folder whose default
access control list opens new files, and an append-only folder. --export-slices, which names
its slices itself, refuses a user's file or link at one of its names and, after a shorter
project's export, removes only the earlier planes it wrote, saying so.

usage: host_file_writers_test.py HOST WORK"""

import os
import re
import shlex
import shutil
import stat
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import SCRIPT_WINDOW, fail, limit, run, synthetic_project  # noqa: E402

USER_TEXT = b"the user's own file, which must survive\n"


def write(path, data=USER_TEXT, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def state(root):
    """Every entry below root as lstat and its bytes (or link text) see it; a pipe by its kind."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            body = (os.readlink(path) if stat.S_ISLNK(info.st_mode) else
                    read(path) if stat.S_ISREG(info.st_mode) else "special")
            found[os.path.relpath(path, root)] = (info.st_mode, info.st_uid, info.st_nlink, body)
    return found


def kept(root, before, changed, what, result):
    """Every entry of before but the changed ones is there as it was."""
    after = state(root)
    for name, was in before.items():
        if name in changed:
            continue
        if after.get(name) != was:
            fail("%s: %s was %s, is %s" % (what, name, was[:3], after.get(name, ("gone",))[:3]), result)


def written(result, verb):
    """The files the lines say were written."""
    return re.findall(r"^(?:lumivox-host: )?%s (\S+?)[: ]" % verb, result.stdout, re.MULTILINE)


def skeleton_rows(host, work, project):
    tree = "".join("%d 2 %d 0 0 3 %d\n" % (i, i * 5, i - 1 if i > 1 else -1) for i in range(1, 6))
    swc = write(os.path.join(work, "tree.swc"), tree.encode())
    out, keep = os.path.join(work, "skeleton", "out"), os.path.join(work, "skeleton", "keep")
    write(os.path.join(keep, "model-cell.hoc"), mode=0o640)
    os.makedirs(out, exist_ok=True)
    os.symlink("../keep/model-cell.hoc", os.path.join(out, "linked.hoc"))
    os.symlink("../keep/made.hoc", os.path.join(out, "dangling.hoc"))
    write(os.path.join(out, "private.hoc"), mode=0o600)
    write(os.path.join(out, "hard.hoc"))
    os.link(os.path.join(out, "hard.hoc"), os.path.join(keep, "hard-other.hoc"))
    root = os.path.join(work, "skeleton")
    before = state(root)
    names = ("linked.hoc", "dangling.hoc", "private.hoc", "hard.hoc")
    exports = [argument for name in names for argument in ("--export-skeleton", os.path.join(out, name))]
    result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--frames", "2", "--no-hud",
                 "--out", os.path.join(work, "o1"), "--swc", swc, *exports)
    if result.returncode != 0:
        fail("the skeleton exports failed", result)
    # The new text is where each name leads; links stay links, modes and links are kept.
    places = {"out/linked.hoc": "keep/model-cell.hoc", "out/dangling.hoc": "keep/made.hoc",
              "out/private.hoc": "out/private.hoc", "out/hard.hoc": "out/hard.hoc"}
    for name, place in places.items():
        text = read(os.path.join(root, place))
        if b"create" not in text or text == USER_TEXT:
            fail("%s: the new skeleton is not in %s" % (name, place), result)
    if read(os.path.join(keep, "hard-other.hoc")) != read(os.path.join(out, "hard.hoc")):
        fail("the hard link was split", result)
    kept(root, before, {"keep/model-cell.hoc", "out/private.hoc", "out/hard.hoc", "keep/hard-other.hoc"},
         "the skeleton exports", result)
    after = state(root)
    for name in ("keep/model-cell.hoc", "out/private.hoc", "out/hard.hoc"):
        if after[name][:3] != before[name][:3]:
            fail("%s lost its mode or links: %s, was %s" % (name, after[name][:3], before[name][:3]), result)
    if set(after) - set(before) != {"keep/made.hoc"}:
        fail("the exports left %s" % sorted(set(after) - set(before)), result)

    # A path that cannot be written: the reason reaches the console, and no line says a file
    # was written.
    os.makedirs(os.path.join(out, "folder.hoc"))
    result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--frames", "2", "--no-hud",
                 "--out", os.path.join(work, "o2"), "--swc", swc,
                 "--export-skeleton", os.path.join(out, "folder.hoc"))
    if result.returncode == 0 or "Is a directory" not in result.stdout + result.stderr:
        fail("a refused export did not say why", result)
    claimed = [path for path in written(result, "wrote") if path.startswith(out)]
    if claimed:
        fail("a refused export said it wrote %s" % claimed, result)
    print("ok: --export-skeleton through a link, a dangling link, a private file and a hard link; "
          "a refusal says why")


def picture_rows(host, work, project):
    first = run(host, "--open", project, "--out", os.path.join(work, "pictures0"))
    names = [os.path.basename(path) for path in written(first, "wrote")]
    if first.returncode != 0 or len(names) != 2:
        fail("the pictures of the opened project were not written", first)
    root = os.path.join(work, "pictures")
    pictures = os.path.join(root, "out")
    write(os.path.join(pictures, names[0]))
    write(os.path.join(root, "keep", "picture.png"))
    os.symlink("../keep/picture.png", os.path.join(pictures, names[1]))
    before = state(root)
    for attempt in range(2):
        result = run(host, "--open", project, "--out", pictures)
        if result.returncode != 0:
            fail("the pictures beside the user's files were not written", result)
        kept(root, before, set(), "the slice pictures", result)
        paths = written(result, "wrote")
        expected = [os.path.join(pictures, name[:-len(".png")] + "_2.png") for name in names]
        if paths != expected:
            fail("run %d wrote %s, not %s" % (attempt + 1, paths, expected), result)
        for path in paths:
            Image.open(path).load()
    if sorted(os.listdir(pictures)) != sorted(names + [os.path.basename(path) for path in expected]):
        fail("the pictures folder holds %s" % sorted(os.listdir(pictures)))
    print("ok: the slice pictures keep a user's picture and link of their name and take %s" %
          ", ".join(os.path.basename(path) for path in expected))


def mesh_rows(host, work, project):
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--mesh", "--keep-meshes")
    if result.returncode != 0 or "kept 1 mesh(es)" not in result.stdout:
        fail("no surface was kept", result)
    first = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--export-obj",
                os.path.join(work, "objs0"))
    names = [os.path.basename(path) for path in written(first, "exported")]
    if first.returncode != 0 or len(names) != 1 or not names[0].endswith(".obj"):
        fail("the surface was not exported alone", first)
    stem = names[0][:-len(".obj")]
    root = os.path.join(work, "meshes")
    objs = os.path.join(root, "objs")
    write(os.path.join(objs, names[0]), b"# the user's own model\nv 0 0 0\nvt 0 0\nvn 0 0 1\ng cell\n")
    write(os.path.join(root, "keep", "other.obj"))
    os.symlink("../keep/other.obj", os.path.join(objs, stem + "_2.obj"))
    before = state(root)
    for attempt in range(2):
        result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--export-obj", objs)
        if result.returncode != 0:
            fail("the export beside the user's files failed", result)
        kept(root, before, set(), "--export-obj", result)
        expected = [os.path.join(objs, stem + "_3.obj")]
        if written(result, "exported") != expected:
            fail("run %d said it exported %s, not %s" % (attempt + 1, written(result, "exported"), expected), result)
        if read(expected[0]) != read(os.path.join(work, "objs0", names[0])):
            fail("%s does not hold the surface" % expected[0], result)
    print("ok: --export-obj keeps a user's %s and a link of the next name, and writes %s_3.obj" % (names[0], stem))


def dead_process():
    """A process id that no process has here now."""
    child = subprocess.Popen(["/bin/true"])
    child.wait()
    return child.pid


def has_acl(path):
    return "system.posix_acl_access" in os.listxattr(path, follow_symlinks=False)


def append_only(folder, on):
    return subprocess.run(["chattr", "+a" if on else "-a", folder], capture_output=True).returncode == 0


# A writer of a path the user names: its option, the file's name, and what tells its text.
PATH_WRITERS = [
    ("--snapshot", "figure.png", lambda text: text.startswith(b"\x89PNG")),
    ("--export-skeleton", "cell.hoc", lambda text: b"create" in text),
    ("--export-measurements", "measurements.csv", lambda text: b"," in text and text != USER_TEXT),
]


def writer_arguments(common, folder, writers=None):
    """One run of the host that writes every path writer's file (or those given) into folder."""
    return [*common, *[a for option, name, _ in writers or PATH_WRITERS for a in (option, os.path.join(folder, name))]]


def full_disk_row(host, work, common):
    """The writers on a file system of the test's own that is full: the user's files there keep
    their bytes and mode, the run says why nothing was written, and nothing is left beside them."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skip: a full disk: a file system of the test's own needs root and unshare")
        return False
    import hashlib
    disk = os.path.join(work, "full-disk")
    os.makedirs(disk, exist_ok=True)
    names = [name for _, name, _ in PATH_WRITERS]
    user = bytes(range(256)) * 64
    # A refused write ends the run: one run for each writer.
    command = "\n".join(" ".join(shlex.quote(a) for a in [host, *writer_arguments(common, disk, [writer])]) +
                        " >> %s 2>&1; echo \"exit $?\" >> %s" % (shlex.quote(disk + ".out"), shlex.quote(disk + ".out"))
                        for writer in PATH_WRITERS)
    # Inside a mount namespace of its own: a small file system holding the user's files and a
    # filler that takes every block left; the state after the run is told on standard output.
    script = """set -e
mount -t tmpfs -o size=256k tmpfs {disk}
echo mounted
for name in {names}; do
    /usr/bin/python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes(range(256)) * 64)' {disk}/$name
    chmod 640 {disk}/$name
done
dd if=/dev/zero of={disk}/filler bs=4k 2>/dev/null || true
set +e
rm -f {disk}.out
{command}
rm -f {disk}/filler
/usr/bin/python3 -c 'import os, sys, hashlib
for t in sys.argv[2:]:
    if not os.path.exists(t):
        print("gone", t)
        continue
    print("kept", hashlib.sha256(open(t, "rb").read()).hexdigest(), oct(os.stat(t).st_mode & 0o777))
print("listed", sorted(os.listdir(sys.argv[1])))' {disk} {targets}
""".format(disk=shlex.quote(disk), names=" ".join(shlex.quote(n) for n in names), command=command,
           targets=" ".join(shlex.quote(os.path.join(disk, n)) for n in names))
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script],
                            capture_output=True, text=True, timeout=limit(300))
    if "mounted" not in result.stdout:
        print("skip: a full disk: no file system of the test's own (%s)" % result.stderr.strip())
        return False
    said = read(disk + ".out").decode(errors="replace") if os.path.exists(disk + ".out") else ""
    expected = ["kept %s 0o640" % hashlib.sha256(user).hexdigest()] * len(names) + ["listed %s" % sorted(names)]
    if result.stdout.strip().splitlines()[-len(expected):] != expected:
        fail("a full disk: %s, not %s\n%s" % (result.stdout.strip(), expected, said))
    for option, name, _ in PATH_WRITERS:
        if not re.search(r"%s.*No space left on device" % re.escape(name), said):
            fail("%s on a full disk did not say why nothing was written:\n%s" % (option, said))
    if "exit 0" in said:
        fail("a run on a full disk said it succeeded:\n%s" % said)
    return True


def path_layout_rows(host, work, common):
    """The rest of the table's layouts for the writers of paths the user names, all of them in
    each run of the host."""
    root = os.path.join(work, "layouts")
    out = os.path.join(root, "out")
    paths = {name: os.path.join(out, name) for _, name, _ in PATH_WRITERS}

    def fresh():
        if os.path.isdir(out):
            append_only(out, False)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(out)

    def run_writers(what, writers=None):
        try:
            return subprocess.run([host, *writer_arguments(common, out, writers)], capture_output=True, text=True,
                                  timeout=limit(120))
        except subprocess.TimeoutExpired:
            fail("%s: the run still waited after %d s" % (what, limit(120)))

    def succeeds(what):
        result = run_writers(what)
        if result.returncode != 0:
            fail("%s: a write failed" % what, result)
        return result

    def refused(what, reason):
        # A refused write ends the run: one run for each writer.
        for writer in PATH_WRITERS:
            result = run_writers(what, [writer])
            said = result.stdout + result.stderr
            if result.returncode == 0 or "%s for writing: %s" % (paths[writer[1]], reason) not in said:
                fail("%s: %s did not refuse saying \"%s\"" % (what, writer[0], reason), result)

    def written(what, result):
        for option, name, valid in PATH_WRITERS:
            if not valid(read(paths[name])):
                fail("%s: %s does not hold the new text of %s" % (what, paths[name], option), result)

    dead = dead_process()
    rows = []

    what = "a pipe no process reads"
    fresh()
    for path in paths.values():
        os.mkfifo(path)
    before = state(root)
    refused(what, "it is a pipe that no process reads")
    kept(root, before, set(), what, None)
    rows.append(what)

    what = "a user's file named as a dead writer's temporary"
    fresh()
    for name, path in paths.items():
        write(os.path.join(out, ".%s.%d-1.tmp" % (name, dead)))
        write(path)
    before = state(root)
    result = succeeds(what)
    kept(root, before, {"out/" + name for name in paths}, what, result)
    written(what, result)
    rows.append(what)

    what = "a folder whose default access control list opens new files"
    fresh()
    for path in paths.values():
        write(path, mode=0o660)
    if subprocess.run(["setfacl", "-d", "-m", "u:65534:rw-", out]).returncode != 0:
        fail("setfacl (Debian's acl) could not give the folder a default list")
    result = succeeds(what)
    written(what, result)
    for path in paths.values():
        mode = stat.S_IMODE(os.lstat(path).st_mode)
        if has_acl(path) or mode != 0o660:
            fail("%s: %s took its folder's default list (mode %o, list %s)" % (what, path, mode, has_acl(path)),
                 result)
    rows.append(what)

    what = "an append-only folder"
    fresh()
    for path in paths.values():
        write(path)
    if append_only(out, True):
        result = succeeds(what)
        names = sorted(os.listdir(out))
        append_only(out, False)
        if names != sorted(paths):
            fail("%s holds %s" % (what, names), result)
        written(what, result)
        rows.append(what)
    else:
        print("skip: an append-only folder: chattr +a needs root and a file system that keeps the flag")
    fresh()
    if full_disk_row(host, work, common):
        rows.append("a full disk")
    print("ok: %s over %s" % (", ".join(option for option, _, _ in PATH_WRITERS), "; ".join(rows)))


def slice_rows(host, work, project):
    """--export-slices names its files itself: a user's file or link at one of its names
    refuses it with nothing written; an export of a shorter project of the name removes the
    earlier planes beyond its last that the engine wrote, and says what it removed and kept."""
    out = os.path.join(work, "slices")

    def exported(result):
        found = re.search(r"(\d+) image and mask slice\(s\) written to", result.stdout)
        if result.returncode != 0 or found is None:
            fail("a slice export failed", result)
        return int(found.group(1))

    first = run(host, "--open", project, "--export-slices", out)
    count = exported(first)
    planes = sorted(os.listdir(os.path.join(out, "Image")))
    if planes != sorted("synthetic_Image_Z-%d.tiff" % n for n in range(1, count + 1)):
        fail("the first export wrote %s" % planes, first)
    keep = os.path.join(work, "slices-keep")
    write(os.path.join(keep, "mine.tiff"))
    user = os.path.join(out, "Image", "synthetic_Image_Z-3.tiff")
    link = os.path.join(out, "Mask", "synthetic_Mask_Z-1.tiff")
    for made in (user, link):
        os.remove(made)
        if made == user:
            write(made)
        else:
            os.symlink(os.path.join(keep, "mine.tiff"), made)
        before = state(work + "/slices") , state(keep)
        result = run(host, "--open", project, "--export-slices", out)
        said = result.stdout + result.stderr
        if result.returncode == 0 or '"%s" is not a slice this engine wrote' % made not in said:
            fail("a user's %s at %s did not refuse the export" % ("link" if made == link else "file", made), result)
        if (state(work + "/slices"), state(keep)) != before:
            fail("a refused export changed the folder", result)
        os.remove(made)
    # A shorter project of the same name into the same folder, beside a user's file at a plane
    # beyond its last.
    shorter = synthetic_project(host, os.path.join(work, "shorter"), size="48x48x8")
    beyond = "synthetic_Image_Z-%d.tiff" % (count + 5)
    write(os.path.join(out, "Image", beyond))
    result = run(host, "--open", shorter, "--export-slices", out)
    said = result.stdout + result.stderr
    fewer = exported(result)
    if fewer >= count:
        fail("the shorter project has %d planes, the first %d" % (fewer, count), result)
    planes = sorted(os.listdir(os.path.join(out, "Image")))
    expected = sorted(["synthetic_Image_Z-%d.tiff" % n for n in range(1, fewer + 1)] + [beyond])
    if planes != expected:
        fail("after the shorter export Image/ holds %s" % planes, result)
    if read(os.path.join(out, "Image", beyond)) != USER_TEXT:
        fail("the user's file beyond the last plane was changed", result)
    gone = sorted("synthetic_Image_Z-%d.tiff" % n for n in range(fewer + 1, count + 1))
    for line in ("removed %s, %s, %s and %d more" % (gone[0], gone[1], gone[2], len(gone) - 3),
                 "the planes beyond %d of an earlier export of \"synthetic\"" % fewer, "kept %s in" % beyond):
        if line not in said:
            fail("the shorter export did not say: %s" % line, result)
    print("ok: --export-slices refuses a user's file and link of its names, and a shorter export removes "
          "only its own earlier planes, saying so")


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work, size="48x48x24")
    skeleton_rows(host, work, project)
    picture_rows(host, work, project)
    mesh_rows(host, work, project)
    slice_rows(host, work, project)
    tree = "".join("%d 2 %d 0 0 3 %d\n" % (i, i * 5, i - 1 if i > 1 else -1) for i in range(1, 6))
    swc = write(os.path.join(work, "layout-tree.swc"), tree.encode())
    path_layout_rows(host, work, ["--window", SCRIPT_WINDOW, "--open", project, "--frames", "2", "--no-hud", "--swc",
                                  swc, "--annotate"])


if __name__ == "__main__":
    main()
