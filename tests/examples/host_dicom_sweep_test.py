"""lumivox-host --convert over the DICOM files other programs' test sets ship: every file of
pydicom's test set that pydicom reads as DICOM, and nibabel's DICOM files. Each file is copied
alone into a folder of its own (so that it stands for itself, not for a series of its folder)
and converted by the host; its project's finest level must equal pydicom's reading of the
file after the mappings the reader documents (signed samples raised by the minimum, 9 to 15
stored bits scaled to 8, MONOCHROME1 inverted, YCbCr into RGB as pydicom's convert_color_space,
palettes through their tables, a mosaic's tiles its slices) and its voxel size the spacing GDCM
reads, or it is refused
with the reason the table beside this test (dicom_sweep_expected.py) expects. Lossy syntaxes
too must give pydicom's voxels exactly, as they do with the decoders Debian installs.

The conversions run four at a time; GDCM reads every file's spacing in one process of its own
beside them (restarted past a file it aborts on), and pydicom and the project reads run here.

usage: host_dicom_sweep_test.py HOST WORKDIR    (pylumivox on PYTHONPATH)
"""

import concurrent.futures
import fnmatch
import os
import shutil
import subprocess
import sys
import warnings

import gdcm
import nibabel
import numpy as np
import pydicom
from pydicom.errors import InvalidDicomError
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dicom_sweep_expected import EXPECTED  # noqa: E402
from hostfixtures import converted_shape, judge_refusal, limit, mosaic_volume, read_volume  # noqa: E402


# GDCM's spacing, one file a line; run in a process of its own, since GDCM aborts on some files.
GDCM_SCRIPT = r"""
import sys
import gdcm
gdcm.Trace.SetWarning(False)
gdcm.Trace.SetError(False)
for path in sys.argv[1:]:
    reader = gdcm.ImageReader()
    reader.SetFileName(path)
    spacing = reader.GetImage().GetSpacing() if reader.Read() else ()
    print(path + "\t" + " ".join(repr(float(v)) for v in spacing), flush=True)
"""


def corpus():
    """(name, path) of every file of the test sets, by name."""
    files = []
    pydicom_set = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
    for folder, _, names in os.walk(pydicom_set):
        for name in names:
            path = os.path.join(folder, name)
            files.append(("pydicom/" + os.path.relpath(path, pydicom_set), path))
    nibabel_root = os.path.dirname(nibabel.__file__)
    for label, folder in (("nibabel/", os.path.join(nibabel_root, "tests", "data")),
                          ("nibabel/nicom/", os.path.join(nibabel_root, "nicom", "tests", "data"))):
        for name in os.listdir(folder):
            if name.endswith(".dcm"):
                files.append((label + name, os.path.join(folder, name)))
    return sorted(files)


def read_dicom(path):
    """pydicom's data set of the file, or None when pydicom does not read it as DICOM: a file
    without the DICM prefix counts when pydicom, forced, finds a data set starting at group 0008."""
    try:
        return pydicom.dcmread(path)
    except InvalidDicomError:
        pass
    except Exception:
        return None
    try:
        ds = pydicom.dcmread(path, force=True)
    except Exception:
        return None
    tags = [element.tag for element in ds]
    return ds if tags and tags[0].group == 0x0008 else None


def gdcm_spacings(paths):
    """{path: (x, y, z) or None} as GDCM's ImageReader reads them; a file GDCM aborts on is None."""
    spacings = {}
    left = list(paths)
    while left:
        result = subprocess.run([sys.executable, "-c", GDCM_SCRIPT, *left], capture_output=True, text=True,
                                timeout=limit(300))
        for line in result.stdout.splitlines():
            path, _, values = line.partition("\t")
            spacings[path] = tuple(float(v) for v in values.split()) or None
        left = [path for path in left if path not in spacings]
        if result.returncode == 0 or not left:
            break
        spacings[left.pop(0)] = None  # the file it stopped on
    return spacings


def expected_volume(ds):
    """pydicom's reading as the reader stores it: (z, y, x, channels) of uint8 or uint16."""
    # The header as the file gives it: pydicom's decoders may change the data set they decode.
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    samples = int(ds.SamplesPerPixel)
    bits = int(ds.BitsStored)
    signed = int(ds.PixelRepresentation) == 1
    array = ds.pixel_array
    if frames == 1:
        array = array[np.newaxis]
    tiles = mosaic_volume(ds)  # a mosaic's slices, each a plane
    if tiles is not None:
        array = tiles
    # The interpretation of pydicom's array (its decoders may have turned YCbCr into RGB).
    interpretation = str(ds.get("PhotometricInterpretation", "")).strip()
    if interpretation in ("YBR_FULL", "YBR_FULL_422") and samples == 3:
        array = convert_color_space(array, interpretation, "RGB", per_frame=True)
        signed = False
    elif interpretation == "MONOCHROME1":
        array = array.astype(np.int64)
        array = -1 - array if signed else (1 << bits) - 1 - array
    elif interpretation == "PALETTE COLOR":
        array = apply_color_lut(array, ds)
        bits = int(ds.RedPaletteColorLookupTableDescriptor[2])
        signed = False
    values = array.astype(np.int64)
    if signed:
        values = values - min(0, int(values.min()))
    if bits == 16:
        stored = values.astype(np.uint16)
    elif bits > 8:
        scale = np.float32(0.062271) if bits == 12 else np.float32(255.0) / np.float32((1 << bits) - 1)
        stored = np.clip(np.trunc(values.astype(np.float32) * scale), 0, 255).astype(np.uint8)
    else:
        stored = np.clip(values, 0, 255).astype(np.uint8)
    if stored.ndim == 3:
        stored = stored[..., np.newaxis]
    return stored


def convert(host, work, index, name, path):
    """Copies the file alone into a folder and converts it; returns the host's result and out folder."""
    folder = os.path.join(work, "files", "%03d" % index)
    os.makedirs(folder)
    source = os.path.join(folder, os.path.basename(path))
    shutil.copyfile(path, source)
    out = os.path.join(work, "out", "%03d" % index)
    result = subprocess.run([host, "--convert", source, "--out", out, "--block-voxels", "67108864"],
                            capture_output=True, text=True, timeout=limit(120))
    return result, out, os.path.splitext(os.path.basename(path))[0]


def read_project(result, out, stem):
    """The size the host says it converted (z, y, x), the project's finest level (one block) as
    (z, y, x, channels) cut to that size, and the project's voxel size."""
    import pylumivox as p

    shape = converted_shape(result)
    if shape is None:
        return None, None, None
    lvg = os.path.join(out, stem, stem + ".lvg")
    project = p.OpenProject(p.path(lvg))
    voxel = project.GetVoxelSize()
    spacing = (voxel.x, voxel.y, voxel.z)
    project.Close()
    return shape, read_volume(lvg, shape, 4), spacing


def expectation(name):
    for pattern, outcome in EXPECTED.items():
        if fnmatch.fnmatchcase(name, pattern):
            return outcome
    return None


def same_spacing(a, b):
    return b is not None and all(abs(x - y) <= 1e-4 * max(abs(y), 1.0) for x, y in zip(a, b))


def judge(name, ds, result, out, stem, spacing):
    """The file's outcome in words, and the faults against its expectation (empty: as expected);
    spacing is GDCM's."""
    listed = expectation(name)
    judged = judge_refusal(listed, result)
    if judged is not None:
        return judged
    faults = []
    shape, actual, stored_spacing = read_project(result, out, stem)
    if shape is None:
        return "converted", ["the host did not say the size of the plane it pictured"]
    try:
        wanted = expected_volume(ds)
    except Exception as error:  # pydicom gives no reading to compare with
        return "converted", ["converted, but pydicom reads no pixels (%s)" % error]
    outcome = "converted"
    if shape != wanted.shape[:3] or actual.shape[3] < wanted.shape[3]:
        faults.append("size %s with %d channel(s), pydicom %s" % (shape, actual.shape[3], wanted.shape))
    else:
        actual = actual[..., :wanted.shape[3]]
        if actual.dtype != wanted.dtype:
            faults.append("stored as %s, expected %s" % (actual.dtype, wanted.dtype))
        difference = np.abs(actual.astype(np.int64) - wanted.astype(np.int64))
        if difference.max() != 0:
            faults.append("voxels differ from pydicom's reading by up to %d (%.1f %% of them)"
                          % (difference.max(), 100.0 * np.count_nonzero(difference) / difference.size))
        outcome = "equal" if difference.max() == 0 else "differs"
    if not same_spacing(stored_spacing, spacing):
        text = "spacing %s, GDCM %s" % (" x ".join("%g" % v for v in stored_spacing),
                                        "none" if spacing is None else " x ".join("%g" % v for v in spacing))
        outcome += "; " + text
        if listed is None or listed[0] != "spacing":
            faults.append(text)
        elif spacing is not None and not same_spacing(listed[2], spacing):
            faults.append("%s; the table lists GDCM's as %s" % (text, listed[2]))
    elif listed is not None and listed[0] == "spacing":
        faults.append("the spacing now equals GDCM's (%s): the table's entry '%s' is stale" % (spacing, listed[1]))
    return outcome, faults


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    warnings.simplefilter("ignore")
    gdcm.Trace.SetWarning(False)  # pydicom decodes some syntaxes through GDCM, which would chatter
    gdcm.Trace.SetError(False)
    files = [(name, path, ds) for name, path in corpus() for ds in [read_dicom(path)] if ds is not None]
    if len(files) < 150:
        print("FAIL: only %d DICOM files in the test sets; is python3-pydicom or python3-nibabel missing?"
              % len(files))
        sys.exit(1)
    unused = [pattern for pattern in EXPECTED if not any(fnmatch.fnmatchcase(n, pattern) for n, _, _ in files)]
    with concurrent.futures.ThreadPoolExecutor(5) as pool:
        spacings = pool.submit(gdcm_spacings, [path for _, path, _ in files])
        runs = [pool.submit(convert, host, work, i, name, path) for i, (name, path, _) in enumerate(files)]
        results = [run.result() for run in runs]
        spacings = spacings.result()
    faults = []
    for (name, path, ds), (result, out, stem) in zip(files, results):
        outcome, wrong = judge(name, ds, result, out, stem, spacings.get(path))
        print("%-70s %s" % (name, outcome))
        faults += ["%s: %s" % (name, fault) for fault in wrong]
    faults += ["the table's entry %s matches no file" % pattern for pattern in unused]
    if faults:
        print("FAIL: %d fault(s) over %d DICOM files:\n  %s" % (len(faults), len(files), "\n  ".join(faults)))
        sys.exit(1)
    print("host DICOM sweep passed: %d files" % len(files))


if __name__ == "__main__":
    main()
