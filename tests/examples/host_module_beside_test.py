"""A script of the Python module beside the host that holds a project open: the host converts a
small volume and keeps it open in its window (driven over IPC, so that it stays until told); the
script's OpenProject of it warns, naming the host's process, reads it, and is refused every
write with that reason (metadata, a label, a mask, a frame added by a driver), so that none of
the project's files changes while the host holds it; once the host has ended, the project reads
whole and the script may write it.

usage: host_module_beside_test.py HOST WORK   (the module on PYTHONPATH)
"""

import os
import shutil
import sys
import warnings

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import IpcEngine, fail, files_below, run  # noqa: E402

import pylumivox as p  # noqa: E402


def root_block(project):
    raster = project.GetBlock(0, 0, True)
    if not raster.Valid():
        project.Wait()
        raster = project.GetBlock(0, 0, True)
    if not raster.Valid():
        fail("the root block of %s did not load" % project.GetPathToLvgFile().string())
    return np.array(p.GetRasterAsNumpyArray(raster))


def refused_writes(project, plane, transform):
    """What each write raised, by name (None for a write that went through)."""
    fragment = p.OpenTIFF(plane).ReadBlock(p.ivec3(0, 0, 0), p.ivec3(32, 32, 1), 0)

    def driver_of(target):
        driver = p.ConversionDriver()
        driver.SetInput(p.OpenTIFF(plane))
        driver.SetOutput(target)
        return driver

    told = {}
    for name, call in [
        ("Project_SetVoxelSize", lambda: project.SetVoxelSize(p.vec3(0.5, 0.5, 2))),
        ("Project_SetCitation", lambda: project.SetCitation("the script's citation")),
        ("Project_CreateLabel", lambda: project.CreateLabel("default", "the script's label")),
        ("Project_SetMaskRaster", lambda: project.SetMaskRaster(fragment, 1, "default")),
        ("ConversionDriver_AddTimepoint", lambda: driver_of(project).AddTimepoint()),
        ("ConversionDriver_AddImageFragment", lambda: driver_of(project).AddImageFragment(fragment, transform, 0)),
    ]:
        try:
            call()
            told[name] = None
        except Exception as error:  # noqa: BLE001 - the row compares any kind
            told[name] = (type(error).__name__, str(error))
    return told


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    result = run(host, "--convert", "--size", "32x32x8", "--out", os.path.join(work, "job"))
    if result.returncode != 0:
        fail("the conversion failed", result)
    lvg = os.path.join(work, "job", "synthetic", "synthetic.lvg")
    plane = os.path.join(work, "plane.tif")
    tifffile.imwrite(plane, np.full((32, 32), 9, dtype=np.uint16))
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)

    ipc = IpcEngine(host, runtime, "--open", lvg)
    ipc.wait_for("lumivox-host: IPC socket ")
    before = files_below(os.path.join(work, "job"))
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        beside = p.OpenProject(p.path(lvg))
    said = "%s is open in process %d; it is opened read-only here" % (lvg, ipc.process.pid)
    messages = [str(warning.message) for warning in warned]
    if len(messages) != 1 or not messages[0].startswith(said + ": every change is refused"):
        ipc.fail("the script's open beside the host: expected one warning %r, got %r" % (said, messages))
    if not beside.IsReadOnly() or beside.GetStatus() != p.PS_VALID:
        ipc.fail("the script's open beside the host is not a readable, read-only project")
    block = root_block(beside)
    transform = beside.GetSWCTransform()
    told = refused_writes(beside, plane, transform)
    expected = "%s: nothing is written to it until it is opened again once that process has closed it" % said
    for name, answer in told.items():
        if answer != ("PermissionError", "in method '%s', %s" % (name, expected)):
            ipc.fail("%s beside the host: expected the refusal %r, got %r" % (name, expected, answer))
    beside.Close()
    if files_below(os.path.join(work, "job")) != before:
        ipc.fail("the project's files changed while the host held it")
    ipc.end()

    reopened = p.OpenProject(p.path(lvg))
    if reopened.IsReadOnly() or reopened.GetStatus() != p.PS_VALID or reopened.GetFrameCount() != 1:
        fail("after the host ended, the project does not open whole and writable")
    if not np.array_equal(root_block(reopened), block):
        fail("after the host ended, the project's root block differs from what the script read")
    if reopened.GetCitation() == "the script's citation" or list(reopened.GetLabels("default")):
        fail("a refused write of the script reached the project")
    reopened.SetCitation("the script's citation, once the host had closed it")
    reopened.Close()
    if p.OpenProject(p.path(lvg)).GetCitation() != "the script's citation, once the host had closed it":
        fail("the script's write after the host ended was not kept")
    print("the module beside the host: read-only with the host's process named, every write refused, the project "
          "whole and writable once the host ended")


if __name__ == "__main__":
    main()
