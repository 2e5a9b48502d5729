#!/usr/bin/python3
"""Converts a folder of numbered 16-bit TIFF slices into a project and reads it back.

Run with the build tree's module folder on PYTHONPATH, for example
    PYTHONPATH=build/python /usr/bin/python3 examples/python/convert_stack.py [work folder]
The work folder (a new temporary one by default) receives the slices, written as ImageJ files
of 0.5 x 0.5 x 2 micrometre voxels, and three projects: "waited" (converted while the script
waits), "background" (converted while it polls the progress) and "frames" (the slices as the
frames of a time series, then one more frame added). Each project stores the slices' voxel
size and unit, as the reader gives them.
"""
import os
import sys
import tempfile
import time

import numpy
import tifffile

import pylumivox as lv


def read_block(project, t, path):
    """One block as a numpy array: ask for it, wait for the load, ask again."""
    raster = project.GetBlock(t, path, True)
    if not raster.Valid():
        project.Wait()
        raster = project.GetBlock(t, path, True)
    if not raster.Valid():
        raise RuntimeError(f"block {path} of frame {t} did not load")
    return lv.GetRasterAsNumpyArray(raster)


def voxel_size(project):
    """The project's voxel size and unit as text: "0.5 x 0.5 x 2 μm"."""
    v = project.GetVoxelSize()
    return f"{v.x:g} x {v.y:g} x {v.z:g} {project.GetVoxelUnit()}"


def check_project(lvg, volume):
    project = lv.OpenProject(lv.path(lvg))
    assert project.GetStatus() == lv.PS_VALID, project.GetStatus()
    assert voxel_size(project) == "0.5 x 0.5 x 2 \u03bcm", voxel_size(project)
    assert project.GetPyramidHeight() == 0, "the example volume fits one block level"
    block = project.GetBlockSize()
    data = read_block(project, 0, 0)
    depth, height, width = volume.shape
    assert data.shape[:3] == (block.z, block.y, block.x), data.shape
    assert numpy.array_equal(data[:depth, :height, :width, 0], volume)
    project.Close()


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="convert_stack_")
    slices = os.path.join(work, "slices")
    os.makedirs(slices, exist_ok=True)
    depth, height, width = 7, 24, 33
    rng = numpy.random.default_rng(7)
    volume = rng.integers(0, 65535, size=(depth, height, width), dtype=numpy.uint16)
    # ImageJ's calibration: pixels per micrometre and the spacing of the planes.
    for z in range(depth):
        tifffile.imwrite(os.path.join(slices, f"plane_{z:03d}.tif"), volume[z], imagej=True,
                         resolution=(1 / 0.5, 1 / 0.5), metadata={"spacing": 2.0, "unit": "um"})

    description = lv.DirectoryDescription()
    description.InspectByReferenceFile(os.path.join(slices, "plane_003.tif"))
    assert description.GetFileType() == lv.DirectoryDescription_TIFF
    assert description.GetTemplateString() == "plane_<0>", description.GetTemplateString()
    assert description.GetKeyPosCount() == 1
    files = description.GetFileList()
    assert [os.path.basename(f) for f in files] == [f"plane_{z:03d}.tif" for z in range(depth)]

    source = lv.OpenTIFFs(files, False)
    size = source.GetSize()
    assert (size.x, size.y, size.z) == (width, height, depth)
    assert source.GetDataType() == lv.UINT16
    spacing = source.GetVoxelDimensions()
    assert (spacing.x, spacing.y, spacing.z) == (0.5, 0.5, 2.0)

    driver = lv.ConversionDriver()
    driver.SetInput(source)
    first = lv.CreateProject(lv.path(os.path.join(work, "waited")), "waited")
    driver.SetOutput(first)
    driver.Start()
    assert driver.GetPercentage() == 100.0 and driver.GetError() == "", driver.GetError()
    first_lvg = first.GetPathToLvgFile().string()
    first.Close()

    second = lv.CreateProject(lv.path(os.path.join(work, "background")), "background")
    driver.SetOutput(second)
    driver.StartAsynchronous()
    started = driver.GetPercentage()
    assert started < 100.0 or driver.GetError() == "", started
    while driver.GetPercentage() < 100.0:
        assert driver.GetElapsedTime() >= 0.0 and driver.GetRemainingTime() >= 0.0
        time.sleep(0.01)
    assert driver.GetError() == "", driver.GetError()
    second_lvg = second.GetPathToLvgFile().string()
    second.Close()
    del driver

    for lvg in (first_lvg, second_lvg):
        assert lv.IsAProjectFile(lv.path(lvg), None)
        check_project(lvg, volume)

    # The same files as the frames of a time series, then one more frame added to the
    # reopened project.
    frames = lv.CreateProject(lv.path(os.path.join(work, "frames")), "frames")
    driver = lv.ConversionDriver()
    driver.SetInput(lv.OpenTIFFs(files, True))
    driver.SetOutput(frames)
    driver.Start()
    assert driver.GetError() == "", driver.GetError()
    frames_lvg = frames.GetPathToLvgFile().string()
    frames.Close()
    # The driver holds its output until it goes; the project is reopened after that.
    del driver
    reopened = lv.OpenProject(lv.path(frames_lvg))
    assert reopened.GetFrameCount() == depth
    driver = lv.ConversionDriver()
    driver.SetOutput(reopened)
    driver.SetInput(lv.OpenTIFF(files[0]))
    driver.AddTimepoint()
    assert driver.GetError() == "", driver.GetError()
    reopened.Close()
    del driver
    reopened = lv.OpenProject(lv.path(frames_lvg))
    assert reopened.GetFrameCount() == depth + 1
    for t in range(depth + 1):
        data = read_block(reopened, t, 0)
        assert numpy.array_equal(data[0, :height, :width, 0], volume[t % depth]), t
    measured = voxel_size(reopened)
    reopened.Close()
    print(f"converted {depth} planes of {width} x {height} (voxels of {measured}) into {first_lvg}, {second_lvg} "
          f"and {frames_lvg}")


if __name__ == "__main__":
    main()
