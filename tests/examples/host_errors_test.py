"""Every failure of lumivox-host a newcomer meets is one plain line on the console naming the
real cause, exit status 1, with no assertion report, source file or progress line on the
console; with --verbose the engine's own report of a failed assertion is shown.

usage: host_errors_test.py HOST WORKDIR
"""

import gzip
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import fail, run  # noqa: E402

INTERNALS = re.compile(r"LVASSERT|\.cpp\(\d+\)|File:|converting +\d")


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    nifti = os.path.join(work, "brain.nii.gz")
    with gzip.open(nifti, "wb") as f:
        f.write(b"\x5c\x01\x00\x00" + bytes(344))
    unknown = os.path.join(work, "volume.xyz")
    with open(unknown, "wb") as f:
        f.write(bytes(100))
    a_file = os.path.join(work, "a-file")
    with open(a_file, "w") as f:
        f.write("not a folder\n")
    stack = os.path.join(work, "good")
    if run(host, "--convert", "--size", "16x16x8", "--out", stack).returncode != 0:
        fail("the synthetic stack did not convert")
    source = os.path.join(stack, "synthetic.tif")
    # A project whose blocks file was cut short: the engine's check fails as an assertion.
    broken = os.path.join(work, "broken", "broken")
    os.makedirs(broken)
    with open(os.path.join(stack, "synthetic", "synthetic.lvg"), "rb") as f:
        head = f.read(60)
    with open(os.path.join(broken, "broken.lvg"), "wb") as f:
        f.write(head)

    cases = [
        (["--convert", os.path.join(work, "missing.tif")], "no such file or folder"),
        (["--convert", nifti], "NIfTI files are not read"),
        (["--convert", unknown], "not a format that is read"),
        (["--open", os.path.join(work, "missing.lvg")], "no such file or folder"),
        (["--open", source], "did not open as a project"),
        (["--convert", source, "--out", os.path.join(a_file, "out")], "Not a directory"),
        (["--open", os.path.join(broken, "broken.lvg")], "did not open as a project"),
        (["--open", os.path.join(stack, "synthetic", "synthetic.lvg"), "--mode", "manual", "--tag-meshes", "cell"],
         "the project stores no mesh"),
    ]
    if os.geteuid() != 0:
        read_only = os.path.join(work, "read-only")
        os.makedirs(read_only)
        os.chmod(read_only, 0o555)
        cases.append((["--convert", source, "--out", read_only], "Permission denied"))
    for arguments, cause in cases:
        out = [] if "--out" in arguments else ["--out", os.path.join(work, "out")]
        result = run(host, *arguments, *out)
        lines = [line for line in result.stderr.splitlines() if line.strip()]
        shown = result.stdout + result.stderr
        if result.returncode != 1 or len(lines) != 1 or cause not in lines[0] or INTERNALS.search(shown):
            fail("%s: expected exit status 1 and the one line '... %s'" % (" ".join(arguments), cause), result)
        if "formats" in cause or "not read" in cause or "format that" in cause:
            if "TIFF stacks" not in lines[0]:
                fail("the refusal of %s does not list the formats read" % arguments[1], result)
        print("refused:", lines[0])

    # The engine's assertion report stays out of the console, and --verbose shows it.
    broken_open = ["--open", os.path.join(broken, "broken.lvg"), "--out", os.path.join(work, "out")]
    verbose = run(host, *broken_open, "--verbose")
    if verbose.returncode != 1 or "LVASSERT" not in verbose.stdout:
        fail("--verbose does not show the assertion report", verbose)
    print("host errors passed")


if __name__ == "__main__":
    main()
