"""The host's file writers over the files and folders users really have. Where the user names
the path (--export-skeleton OUT), the file there is replaced as a careful editor saves it: a
symbolic link stays a link and its target gets the new text, a private file stays private, a
hard link is not split, and a refusal names its true reason. Where the host names the files
itself (the slice pictures, the meshes of --export-obj DIR), a user's file or link of that
name is kept byte for byte and the output takes the next free name, which the line names;
the engine's own files of an earlier run are written over.

usage: host_file_writers_test.py HOST WORK"""

import os
import re
import stat
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import SCRIPT_WINDOW, fail, files_below, run, synthetic_project  # noqa: E402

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
    """Every entry below root as lstat and its bytes (or link text) see it."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            body = os.readlink(path) if stat.S_ISLNK(info.st_mode) else read(path)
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


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work, size="48x48x24")
    skeleton_rows(host, work, project)
    picture_rows(host, work, project)
    mesh_rows(host, work, project)


if __name__ == "__main__":
    main()
