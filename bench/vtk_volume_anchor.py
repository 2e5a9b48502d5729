#!/usr/bin/env python3
"""Frames per second of VTK's GPU ray-cast volume mapper on volumedraw_bench's ball: 50000 at
the centre of an edge^3 16-bit volume, falling to 0 at 0.45 of the edge; a ramp from
transparent black at 0 to opaque white at 65535; 50 degrees vertical view from the bench's eye;
a width x height window. Each ray is sampled every SPACING voxels (the benchmark passes the
spacing its own rays use), with the mapper's automatic adjustment of the spacing and of the
image sampling off, so both sides take the same samples. Each frame ends with glFinish, as the
benchmark's own do. Prints "fps N cpu_ms C": frames per second and the processor time (all
threads of the process, in milliseconds) per frame, which a machine shared with other work
disturbs much less than the frame rate.

usage: vtk_volume_anchor.py EDGE WIDTH HEIGHT [SPACING]
"""
import sys
import time

import numpy as np
import vtk
from vtk.util import numpy_support


def main():
    edge, width, height = (int(a) for a in sys.argv[1:4])
    spacing = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    axis = np.arange(edge, dtype=np.float32) + 0.5 - edge / 2.0
    # Broadcast the axes (z slowest) rather than building three full grids.
    r = np.sqrt(axis[None, None, :] ** 2 + axis[None, :, None] ** 2 + axis[:, None, None] ** 2)
    ball = (np.maximum(0.0, 1.0 - r / (0.45 * edge)) * 50000.0).astype(np.uint16)

    image = vtk.vtkImageData()
    image.SetDimensions(edge, edge, edge)
    image.SetOrigin(-edge / 2.0 + 0.5, -edge / 2.0 + 0.5, -edge / 2.0 + 0.5)
    data = numpy_support.numpy_to_vtk(ball.ravel(), deep=True, array_type=vtk.VTK_UNSIGNED_SHORT)
    image.GetPointData().SetScalars(data)

    colour = vtk.vtkColorTransferFunction()
    colour.AddRGBPoint(0.0, 0.0, 0.0, 0.0)
    colour.AddRGBPoint(65535.0, 1.0, 1.0, 1.0)
    opacity = vtk.vtkPiecewiseFunction()
    opacity.AddPoint(0.0, 0.0)
    opacity.AddPoint(65535.0, 1.0)
    prop = vtk.vtkVolumeProperty()
    prop.SetColor(colour)
    prop.SetScalarOpacity(opacity)
    prop.SetInterpolationTypeToLinear()

    mapper = vtk.vtkGPUVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetSampleDistance(spacing)
    mapper.SetImageSampleDistance(1.0)
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)

    renderer = vtk.vtkRenderer()
    renderer.AddVolume(volume)
    camera = renderer.GetActiveCamera()
    camera.SetPosition(1.1 * edge, -1.6 * edge, 0.9 * edge)
    camera.SetFocalPoint(0.0, 0.0, 0.0)
    camera.SetViewUp(0.0, 0.0, 1.0)
    camera.SetViewAngle(50.0)
    camera.SetClippingRange(0.05 * edge, 20.0 * edge)
    window = vtk.vtkRenderWindow()
    window.SetSize(width, height)
    window.AddRenderer(renderer)
    window.Render()  # uploads the volume

    frames = 0
    start = time.perf_counter()
    start_cpu = time.process_time()
    while frames < 5 or time.perf_counter() - start < 5.0:
        window.Render()
        # glFinish, as the benchmark ends each of its own frames.
        window.WaitForCompletion()
        frames += 1
    cpu_ms = (time.process_time() - start_cpu) * 1000.0 / frames
    print("fps %.3f cpu_ms %.3f" % (frames / (time.perf_counter() - start), cpu_ms))


if __name__ == "__main__":
    main()
