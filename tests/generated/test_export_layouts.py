# A script's exports of annotations to the paths it names, over the layouts of the engine's
# table that a script meets beside its own files: a pipe that no process reads (refused with the
# reason at once, never a wait), a pipe a process reads (it gets the text), a user's file named
# like a dead writer's temporary (kept), and a folder whose default access control list opens
# new files (the file, which has none, gets none).
import os
import signal
import stat
import subprocess
import threading

import pytest

from test_annotation_files import KINDS
from test_annotations import E, project  # noqa: F401 - the project fixture

USER_TEXT = b"the user's own file, which must survive\n"

# The exports of a file the script names (the numbered skeleton files have their own table).
EXPORTS = {kind: (seed, export) for kind, (seed, export, *_) in KINDS.items()}


@pytest.fixture
def guarded():
    """Ends a call that waits for good (SIGALRM fails the test) instead of holding the run."""
    def waited(*_):
        raise TimeoutError("the export still waited after 60 s")
    previous = signal.signal(signal.SIGALRM, waited)
    signal.alarm(60)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


def exported_text(project, tmp_path, kind):
    seed, export = EXPORTS[kind]
    assert seed(project, tmp_path)
    control = tmp_path / "control"
    assert getattr(project, export)(E, str(control))
    return export, control.read_bytes()


@pytest.mark.parametrize("kind", EXPORTS)
def test_a_pipe_is_written_only_when_a_process_reads_it(project, tmp_path, kind, guarded):
    export, text = exported_text(project, tmp_path, kind)
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    assert not getattr(project, export)(E, str(pipe))
    assert stat.S_ISFIFO(os.lstat(pipe).st_mode)

    received = []
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)

    def drain():
        os.set_blocking(reader, True)
        while chunk := os.read(reader, 65536):
            received.append(chunk)

    assert getattr(project, export)(E, str(pipe))
    drainer = threading.Thread(target=drain)
    drainer.start()
    drainer.join(30)
    os.close(reader)
    # A HOC file carries the second it was written in.
    if kind != "skeleton hoc":
        assert b"".join(received) == text
    else:
        assert b"".join(received).count(b"create") == text.count(b"create")


@pytest.mark.parametrize("kind", EXPORTS)
def test_a_users_file_named_as_a_temporary_and_a_default_list_stay_the_users(project, tmp_path, kind):
    export, text = exported_text(project, tmp_path, kind)
    folder = tmp_path / "out"
    folder.mkdir()
    target = folder / "export.txt"
    target.write_bytes(USER_TEXT)
    os.chmod(target, 0o660)
    child = subprocess.Popen(["/bin/true"])
    child.wait()
    forged = folder / (".export.txt.%d-1.tmp" % child.pid)
    forged.write_bytes(USER_TEXT)
    assert subprocess.run(["setfacl", "-d", "-m", "u:65534:rw-", str(folder)]).returncode == 0
    assert getattr(project, export)(E, str(target))
    assert target.read_bytes() != USER_TEXT and len(target.read_bytes()) > 0
    assert stat.S_IMODE(os.lstat(target).st_mode) == 0o660
    assert "system.posix_acl_access" not in os.listxattr(target), "the file took its folder's default list"
    assert forged.read_bytes() == USER_TEXT
    assert sorted(os.listdir(folder)) == sorted([target.name, forged.name])
