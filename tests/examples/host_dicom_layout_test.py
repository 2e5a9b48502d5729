"""The series layout table: lumivox-host --convert on one known volume written by pydicom (and
DCMTK's converters) in the layouts scanners and exporters produce, each project compared voxel
for voxel, and its voxel size, with a reference reading this test computes with pydicom by the
rules other readers use: files without an Image Position left out, the acquisition the keys
select, one plane at each place (the later acquisition), planes sorted along the slice normal,
the z spacing the gap most neighbouring planes have, and where the planes' rescales differ,
the modality lookup applied and the series' real range mapped onto 0 to 65535 (the project
keeping that map). Layouts: files sorted, reversed, shuffled, numbered in interleaved order; a
missing slice; slices 0.8 um apart; a repeated position (sequential CT, one rotation scanned
again; one slice of a single acquisition scanned again); a file without a place; two echoes, and
two echoes beside a derived picture without an Echo Number; two phases; mixed transfer syntaxes; one file given
alone beside copies of it at its place; one Rescale Slope for all, one per file (PET); enhanced
files whose frames are sorted, shuffled, interleaved, repeat a place (each frame its own Frame
Acquisition Number), make two stacks of two orientations, or carry a Pixel Value Transformation
each (Legacy Converted Enhanced); two Enhanced files of one Effective Echo Time each; and a stack
whose orientation changes, refused naming it. Files as a PACS and anonymisers leave them: named
by their UIDs and given by name; Image Position and Slice Location blanked (zero length); every
order key blanked, or erased (natural order of the names, said); echoes with a third echo at a
place of its own (three volumes, as dcm2niix makes them); a study folder of series folders beside
a viewer program's files (one line for them); forty files at one place, refused in a short line;
RT Dose grids placed by their Grid Frame Offset Vector (5 mm apart as GDCM reads them, and
unevenly, the gaps named); a radiograph under an INVERSE Presentation LUT Shape and its
MONOCHROME1 twin, stored turned round as dcm2pnm renders them.

4-D series (volumes_4d): files, or an enhanced file's frames, at shared places that diffusion
directions, b-values, time points, acquisition numbers, Instance Numbers with times or the
dimensions of a Dimension Index Sequence tell apart, each project frame against the volume
written and dcm2niix's volume of the same index; their listing, and --series N.K of one volume.

Mosaics (../shared/vendor-samples/dicom beside the repository, or the vendor sample folder
LUMIVOX_VENDOR_SAMPLES names): the scanners' samples and copies without the headers that state
the slice count, and mosaics written here (one slice each; a slice count beyond the plane), each
against dcm2niix's reading of its size, voxel size, volumes and order of slices, and pydicom's of
its voxels.

usage: host_dicom_layout_test.py HOST WORKDIR [VENDOR_SAMPLES]    (pylumivox on PYTHONPATH)
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys

import nibabel
import numpy as np
import pydicom
from pydicom.dataset import Dataset
from pydicom.pixel_data_handlers.util import apply_modality_lut
from pydicom.sequence import Sequence

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "voxels"))
import dicomfixtures  # noqa: E402

from hostfixtures import converted_shape, fail, limit, mosaic_volume, read_volume  # noqa: E402

H, W, D = 12, 10, 8
SPACING = 2.5
rng = np.random.default_rng(83)
VOLUME = rng.integers(0, 4000, (D, H, W), dtype=np.uint16)
AXIAL = [1, 0, 0, 0, 1, 0]
CORONAL = [1, 0, 0, 0, 0, -1]


def single(path, plane, z=None, number=None, orientation=AXIAL, **elements):
    """One MR file of the series (one Series Instance UID) at z along the axial normal."""
    ds = dicomfixtures.dataset(H, W, 16, 16, False, number=number, thickness=1.0,
                               position=None if z is None else (-10.0, 5.0, z))
    ds.Modality = "MR"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.61"
    if z is not None:
        ds.ImageOrientationPatient = orientation
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    dicomfixtures.save(ds, path, np.ascontiguousarray(plane).astype("<u2").tobytes())


def enhanced(path, frames, rescales=None, sop="1.2.840.10008.5.1.4.1.1.4.1", echo=None):
    """An Enhanced MR file of the frames: [(plane, position, orientation, {keyword: value} of
    the Frame Content)], each frame's Plane Position, Plane Orientation and Frame Content, with
    rescales [(slope, intercept)] its Pixel Value Transformation, and with echo every frame's
    Effective Echo Time."""
    ds = dicomfixtures.dataset(H, W, 16, 16, False, frames=len(frames))
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = sop
    ds.Modality = "MR"
    del ds.PixelSpacing
    shared = Dataset()
    shared.PixelMeasuresSequence = dicomfixtures.item(PixelSpacing=[0.5, 0.75], SliceThickness=1.0)
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    groups = []
    for index, (_, position, orientation, content) in enumerate(frames):
        frame = Dataset()
        if rescales:
            frame.PixelValueTransformationSequence = dicomfixtures.item(
                RescaleSlope=rescales[index][0], RescaleIntercept=rescales[index][1], RescaleType="US")
        frame.PlanePositionSequence = dicomfixtures.item(ImagePositionPatient=list(position))
        frame.PlaneOrientationSequence = dicomfixtures.item(ImageOrientationPatient=list(orientation))
        if content:
            frame.FrameContentSequence = dicomfixtures.item(**content)
        if echo is not None:
            frame.MREchoSequence = dicomfixtures.item(EffectiveEchoTime=echo)
        groups.append(frame)
    ds.PerFrameFunctionalGroupsSequence = Sequence(groups)
    dicomfixtures.save(ds, path, np.array([f[0] for f in frames]).astype("<u2").tobytes())


def enhanced_dimensions(path, frames, dimensions, manufacturer="Philips Medical Systems"):
    """An Enhanced MR file as a scanner of the manufacturer writes one whose frames a Dimension
    Index Sequence orders: frames [(plane, z, {keyword: value} of the Frame Content, {keyword:
    value} of the frame's group)], dimensions [(pointer, functional group pointer)], private ones
    too; Pixel Measures and Plane Orientation shared."""
    ds = dicomfixtures.dataset(H, W, 16, 16, False, frames=len(frames))
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4.1"
    ds.Modality, ds.Manufacturer = "MR", manufacturer
    ds.SeriesInstanceUID, ds.SeriesNumber = "1.2.826.0.1.3680043.8.498.63", 4
    del ds.PixelSpacing
    shared = Dataset()
    shared.PixelMeasuresSequence = dicomfixtures.item(PixelSpacing=[0.5, 0.75], SliceThickness=1.0)
    shared.PlaneOrientationSequence = dicomfixtures.item(ImageOrientationPatient=AXIAL)
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    groups = []
    for _, z, content, macros in frames:
        frame = Dataset()
        frame.PlanePositionSequence = dicomfixtures.item(ImagePositionPatient=[-10.0, 5.0, z])
        frame.FrameContentSequence = dicomfixtures.item(**content)
        for keyword, value in macros.items():
            setattr(frame, keyword, value)
        groups.append(frame)
    ds.PerFrameFunctionalGroupsSequence = Sequence(groups)
    ds.DimensionIndexSequence = Sequence([dicomfixtures.item(DimensionIndexPointer=pointer,
                                                             FunctionalGroupPointer=group)[0]
                                          for pointer, group in dimensions])
    dicomfixtures.save(ds, path, np.array([f[0] for f in frames]).astype("<u2").tobytes())


def series_4d(d, volumes, number, keys, manufacturer, z=None):
    """MR files of one series as a scanner of the manufacturer exports a 4-D acquisition: plane s
    of volume t at the place z[s] (SPACING apart), named v<t>_<s>.dcm, numbered number(t, s),
    with the elements keys(t, s) (the keys that tell the volumes apart, or none)."""
    z = z or [SPACING * s for s in range(len(volumes[0]))]
    for t, volume in enumerate(volumes):
        for s, plane in enumerate(volume):
            path = os.path.join(d, "v%d_%02d.dcm" % (t, s))
            single(path, plane, z[s], number=number(t, s), Manufacturer=manufacturer, SeriesNumber=3,
                   **keys(t, s))


def csa_header(elements):
    """A CSA header of the second form (SV10) holding the elements [(name, VR, [values as text])],
    as nibabel's reader reads it."""
    out = b"SV10\x04\x03\x02\x01" + struct.pack("<2I", len(elements), 77)
    for name, vr, values in elements:
        out += struct.pack("<64si4s3i", name.encode(), len(values), vr.encode(), 0, len(values), 77)
        for value in values:
            data = value.encode() + b"\0"
            out += struct.pack("<4i", len(data), len(data), 77, len(data)) + data + b"\0" * (-len(data) % 4)
    return out


def siemens_mosaic(path, plane, count, number, time):
    """A Siemens mosaic file of one tiled plane whose CSA Image header states `count` slices
    (NumberOfImagesInMosaic), its tiles the Acquisition Matrix's 8 x 8; Slice Thickness 3 and
    Spacing Between Slices 4, Pixel Spacing 2 x 2, acquired at `time`."""
    ds = dicomfixtures.dataset(plane.shape[0], plane.shape[1], 16, 16, False, number=number, thickness=3.0,
                               position=(-10.0, 5.0, 20.0), spacing=(2.0, 2.0))
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4"
    ds.Modality, ds.Manufacturer, ds.SeriesNumber = "MR", "SIEMENS", 5
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.64"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "M", "ND", "MOSAIC"]
    ds.SpacingBetweenSlices = 4.0
    ds.AcquisitionMatrix = [8, 0, 0, 8]
    ds.AcquisitionDate, ds.AcquisitionTime = "20220711", time
    ds.add_new(0x00290010, "LO", "SIEMENS CSA HEADER")
    ds.add_new(0x00291010, "OB", csa_header([("NumberOfImagesInMosaic", "US", [str(count)]),
                                             ("SliceNormalVector", "FD", ["0", "0", "1"])]))
    dicomfixtures.save(ds, path, plane.astype("<u2").tobytes())


def rt_dose(path, offsets, planes):
    """An RT Dose grid of 16-bit planes whose Frame Increment Pointer names the Grid Frame Offset
    Vector: the planes lie at the offsets from the Image Position along the normal."""
    ds = dicomfixtures.dataset(H, W, 16, 16, False, frames=len(offsets), thickness=None,
                               position=(-10.0, 5.0, 30.0))
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.481.2"
    ds.Modality = "RTDOSE"
    ds.DoseUnits, ds.DoseType, ds.DoseSummationType, ds.DoseGridScaling = "GY", "PHYSICAL", "PLAN", 0.001
    ds.FrameIncrementPointer = 0x3004000C
    ds.GridFrameOffsetVector = list(offsets)
    dicomfixtures.save(ds, path, np.ascontiguousarray(planes).astype("<u2").tobytes())


def normal_of(orientation):
    o = np.array([float(v) for v in orientation])
    return np.cross(o[:3], o[3:])


def natural(name):
    """A name's sort key in natural order: runs of digits as numbers (I10 before I100)."""
    return [(0, int(run), "") if run.isdigit() else (1, 0, run) for run in re.findall(r"\d+|\D+", name)]


def reference(planes):
    """The reference reading of planes [(array, position, orientation, keys, name)] that the
    layout's keys selected: planes without a position left out; at one place (1e-4 of the
    spacing) the later acquisition (Acquisition Number, Frame Acquisition Number) kept; the rest
    sorted along the first plane's normal; where the planes' rescales differ, each plane's real
    values (the modality lookup) mapped from the series' real range onto 0 to 65535. Planes of
    which none has a position go by Instance Number, then by name in natural order, at their
    Slice Thickness. Returns (volume, z spacing, the real range or None)."""
    if all(p[1] is None for p in planes):
        ordered = sorted(planes, key=lambda p: (p[3]["number"] is None, p[3]["number"] or 0, natural(p[4])))
        return np.array([p[0] for p in ordered]), ordered[0][3]["thickness"], None
    placed = [p for p in planes if p[1] is not None]
    normal = normal_of(placed[0][2])
    along = [float(np.dot(normal, p[1])) for p in placed]
    order = np.argsort(along, kind="stable")
    kept = []
    for index in order:
        if kept and abs(along[index] - along[kept[-1]]) < 1e-7:
            if placed[index][3].get("acquisition", 0) >= placed[kept[-1]][3].get("acquisition", 0):
                kept[-1] = index
            continue
        kept.append(index)
    gaps = np.round(np.diff([along[i] for i in kept]), 9)
    values, counts = np.unique(gaps, return_counts=True)
    spacing = float(values[np.argmax(counts)]) if len(gaps) else 1.0
    volume = np.array([placed[i][0] for i in kept])
    if len({placed[i][3]["rescale"] for i in kept}) == 1:
        return volume, spacing, None
    real = np.array([placed[i][5] for i in kept])
    low, high = real.min(), real.max()
    return np.clip(np.floor((real - low) / ((high - low) / 65535) + 0.5), 0, 65535), spacing, (low, high)


def files_of(folder):
    """pydicom's reading of every DICOM file of a folder and the folders below it as planes (see
    reference)."""
    planes = []
    paths = sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names)
    for path in paths:
        name = os.path.relpath(path, folder)
        try:
            ds = pydicom.dcmread(path)
        except pydicom.errors.InvalidDicomError:
            continue
        frames = int(ds.get("NumberOfFrames", 1))
        array = ds.pixel_array if frames > 1 else ds.pixel_array[None]
        # Pictures whose lowest value shows white (MONOCHROME1, or MONOCHROME2 under an INVERSE
        # Presentation LUT Shape) are stored turned round, as dcm2pnm renders them.
        if ds.PhotometricInterpretation == "MONOCHROME1" or ds.get("PresentationLUTShape") == "INVERSE":
            array = (1 << int(ds.BitsStored)) - 1 - array
        for f in range(frames):
            if frames > 1 and "GridFrameOffsetVector" in ds:
                # A dose grid: each frame at the Image Position moved along the normal by its offset.
                orientation = ds.ImageOrientationPatient
                offset = float(ds.GridFrameOffsetVector[f]) - float(ds.GridFrameOffsetVector[0])
                position = list(np.array([float(v) for v in ds.ImagePositionPatient]) + offset * normal_of(orientation))
                keys = {"acquisition": 0, "stack": "", "rescale": (1.0, 0.0)}
                real = array[f]
            elif frames > 1:
                group = ds.PerFrameFunctionalGroupsSequence[f]
                position = [float(v) for v in group.PlanePositionSequence[0].ImagePositionPatient]
                orientation = group.PlaneOrientationSequence[0].ImageOrientationPatient
                content = group.FrameContentSequence[0] if "FrameContentSequence" in group else Dataset()
                keys = {"acquisition": int(content.get("FrameAcquisitionNumber", 0)),
                        "stack": content.get("StackID", "")}
                transform = group.PixelValueTransformationSequence[0] if "PixelValueTransformationSequence" in group \
                    else Dataset()
                keys["rescale"] = (float(transform.get("RescaleSlope", 1)), float(transform.get("RescaleIntercept", 0)))
                real = array[f] * keys["rescale"][0] + keys["rescale"][1]
            else:
                position = [float(v) for v in ds.ImagePositionPatient] if ds.get("ImagePositionPatient") else None
                orientation = ds.get("ImageOrientationPatient")
                keys = {"acquisition": int(ds.get("AcquisitionNumber", 0)), "echo": int(ds.get("EchoNumbers", 0)),
                        "number": int(ds.InstanceNumber) if ds.get("InstanceNumber") not in (None, "") else None,
                        "thickness": float(ds.get("SliceThickness") or 1),
                        "phase": int(ds.get("TemporalPositionIdentifier", 0)),
                        "rescale": (float(ds.get("RescaleSlope", 1)), float(ds.get("RescaleIntercept", 0)))}
                real = apply_modality_lut(array[f], ds)
            planes.append((array[f], position, orientation, keys, name, real))
    return planes


def dcm2niix_volumes(folder, work):
    """The volumes Debian's dcm2niix makes of a folder, as their sizes ("10x12x8x1"), sorted."""
    out = os.path.join(work, "dcm2niix", os.path.basename(folder))
    os.makedirs(out)
    result = subprocess.run(["dcm2niix", "-z", "n", "-f", "%s_%e_%j", "-o", out, folder], capture_output=True,
                            text=True, timeout=limit(60))
    return sorted(re.findall(r"Convert \d+ DICOM as \S+ \((\S+)\)", result.stdout))


def layouts(work):
    """Writes every layout; yields (name, source to convert, the planes the keys select or None
    for a refusal, words the host's output must hold)."""
    def folder(name):
        path = os.path.join(work, "layouts", name)
        os.makedirs(path)
        return path

    z = [SPACING * i for i in range(D)]
    d = folder("sorted")
    for i in range(D):
        single(os.path.join(d, "s%02d.dcm" % i), VOLUME[i], z[i], number=i + 1)
    yield "sorted", d, None, []
    d = folder("reversed")  # numbered from the top, as many scanners number head to feet
    for i in range(D):
        single(os.path.join(d, "r%02d.dcm" % i), VOLUME[i], z[i], number=D - i)
    yield "reversed", d, None, []
    d = folder("shuffled")  # no numbers, names in no order
    for n, i in enumerate(rng.permutation(D)):
        single(os.path.join(d, "x%02d.dcm" % n), VOLUME[i], z[i])
    yield "shuffled", d, None, []
    d = folder("interleaved")  # numbered in acquisition order 0, 2, 4, ..., 1, 3, ...
    for n, i in enumerate(list(range(0, D, 2)) + list(range(1, D, 2))):
        single(os.path.join(d, "i%02d.dcm" % i), VOLUME[i], z[i], number=n + 1)
    yield "interleaved", d, None, []
    d = folder("gap")  # one slice missing: the spacing stays the common gap
    for i in range(D):
        if i != 5:
            single(os.path.join(d, "g%02d.dcm" % i), VOLUME[i], z[i], number=i + 1)
    yield "gap", d, None, ["not evenly spaced"]
    d = folder("microct")  # slices 0.8 um apart
    for i in range(D):
        single(os.path.join(d, "m%02d.dcm" % i), VOLUME[i], round(3.0 + 0.0008 * i, 6), number=i + 1)
    yield "microct", d, None, []
    d = folder("repeated")  # Acquisition Number 1, 1, 2, 2, 3, 3, 4, 4 and slice 3 scanned again as 5
    rescan = rng.integers(0, 4000, (H, W), dtype=np.uint16)
    for i in range(D):
        single(os.path.join(d, "q%02d.dcm" % i), VOLUME[i], z[i], number=i + 1, AcquisitionNumber=i // 2 + 1)
    single(os.path.join(d, "q08.dcm"), rescan, z[3], number=9, AcquisitionNumber=5)
    yield "repeated", d, None, ["repeat places of one volume, told apart by their Acquisition Number",
                                "q03.dcm at 7.5 mm (q08.dcm read)"]
    d = folder("rescan")  # six slices of Acquisition Number 1, slice 4 scanned again as Acquisition Number 2
    for i in range(6):
        single(os.path.join(d, "a%02d.dcm" % i), VOLUME[i], z[i], number=i + 1, AcquisitionNumber=1)
    single(os.path.join(d, "a06.dcm"), rescan, z[3], number=7, AcquisitionNumber=2)
    yield "rescan", d, None, ["told apart by their Acquisition Number", "a03.dcm at 7.5 mm (a06.dcm read)"]
    d = folder("stray")  # two echoes and a derived picture at another place without an Echo Number
    for i in range(D):
        for echo in (1, 2):
            single(os.path.join(d, "e%d_%02d.dcm" % (echo, i)), VOLUME[i] if echo == 1 else VOLUME[i] // 2,
                   z[i], number=2 * i + echo, EchoNumbers=echo)
    single(os.path.join(d, "derived.dcm"), VOLUME[0] // 3, 40.0, number=99)
    yield "stray", d, lambda p: p[3]["echo"] == 1, ["derived.dcm has no Echo Number",
                                                    "told apart by their Echo Number"]
    d = folder("unplaced")  # two echoes at every position and a secondary capture of the series
    for i in range(D):
        for echo in (1, 2):
            single(os.path.join(d, "e%d_%02d.dcm" % (echo, i)), VOLUME[i] if echo == 1 else VOLUME[i] // 2,
                   z[i], number=2 * i + echo, EchoNumbers=echo)
    single(os.path.join(d, "capture.dcm"), VOLUME[0] // 3, None, number=99)
    yield "unplaced", d, lambda p: p[3]["echo"] == 1, ["capture.dcm has no Image Position",
                                                       "told apart by their Echo Number"]
    d = folder("phases")
    for i in range(D):
        for phase in (1, 2):
            if phase == 2 and i == 0:
                continue  # the second phase misses a slice: the first is the larger
            single(os.path.join(d, "t%d_%02d.dcm" % (phase, i)), VOLUME[i] if phase == 1 else VOLUME[i] // 4,
                   z[i], number=2 * i + phase, TemporalPositionIdentifier=phase)
    yield "phases", d, lambda p: p[3]["phase"] == 1, ["told apart by their Temporal Position Identifier"]
    d = folder("syntaxes")  # explicit little endian, implicit, big endian and lossless JPEG files of one series
    for i in range(D):
        plain = os.path.join(d, "p%02d.dcm" % i)
        single(plain, VOLUME[i], z[i], number=i + 1)
        option = [None, ["dcmconv", "+ti"], ["dcmconv", "+tb"], ["dcmcjpeg"]][i % 4]
        if option:
            subprocess.run(option + [plain, plain + ".tmp"], check=True, capture_output=True)
            os.replace(plain + ".tmp", plain)
    yield "syntaxes", d, None, []
    d = folder("copies")  # one image in several encodings under one series UID, given alone
    for n, option in enumerate((None, ["dcmconv", "+ti"], ["dcmconv", "+tb"])):
        path = os.path.join(d, "c%d.dcm" % n)
        single(path, VOLUME[n], z[2], number=1)
        if option:
            subprocess.run(option + [path, path + ".tmp"], check=True, capture_output=True)
            os.replace(path + ".tmp", path)
    yield "copies", os.path.join(d, "c1.dcm"), lambda p: p[4] == "c1.dcm", \
        ["c0.dcm at 5 mm (c1.dcm read), c2.dcm at 5 mm (c1.dcm read)"]

    # Files as a PACS names them and as anonymisers leave them; dcm2niix makes one volume of each.
    def one_volume(d):
        if dcm2niix_volumes(d, work) != ["%dx%dx%dx1" % (W, H, D)]:
            fail("dcm2niix does not make one volume of %s: %s" % (d, dcm2niix_volumes(d, work + "-again")))

    d = folder("uidnamed")  # named by their UIDs, given by name: the DICM prefix decides, not the name
    for i in range(D):
        single(os.path.join(d, "MR.1.3.12.2.1107.5.2.32.%d" % (1000 + 7 * i)), VOLUME[i], z[i], number=i + 1)
    yield "uidnamed", os.path.join(d, "MR.1.3.12.2.1107.5.2.32.1014"), None, \
        ["belongs to a DICOM series of 8 file(s)"]
    d = folder("blanked")  # Image Position and Slice Location emptied, not erased: the Instance Numbers order them
    for n, i in enumerate(rng.permutation(D)):
        single(os.path.join(d, "b%02d.dcm" % n), VOLUME[i], z[i], number=i + 1, ImagePositionPatient=None,
               SliceLocation=None)
    one_volume(d)
    yield "blanked", d, None, []
    names = ["I10", "I100", "I110", "I120", "I20", "I30", "I40", "I50"]
    d = folder("blankedall")  # position, orientation, Slice Location and Instance Number emptied
    for n, name in enumerate(names):
        single(os.path.join(d, name), VOLUME[n], z[n], number=n + 1, ImagePositionPatient=None,
               ImageOrientationPatient=None, SliceLocation=None, InstanceNumber=None)
    one_volume(d)
    yield "blankedall", d, None, ["stacked in the natural order of their names (I10 first, I120 last)"]
    d = folder("erased")  # no order key at all, named as a GE scanner names its files
    for n in range(D):
        single(os.path.join(d, "i%d.MRDC.%d" % (97 + n, n + 1)), VOLUME[n])
    one_volume(d)
    yield "erased", d, None, ["stacked in the natural order of their names (i97.MRDC.1 first, i104.MRDC.8 last)"]
    d = folder("ownecho")  # echoes 1 and 2 at every place, and echo 3 at a place of its own: three volumes
    for i in range(D):
        for echo in (1, 2):
            single(os.path.join(d, "e%d_%02d.dcm" % (echo, i)), VOLUME[i] if echo == 1 else VOLUME[i] // 2,
                   z[i], number=2 * i + echo, EchoNumbers=echo)
    single(os.path.join(d, "e3_40.dcm"), VOLUME[0] // 3, 40.0, number=99, EchoNumbers=3)
    if dcm2niix_volumes(d, work) != ["10x12x1x1", "10x12x8x1", "10x12x8x1"]:
        fail("dcm2niix does not make the three volumes of the echoes: %s" % dcm2niix_volumes(d, work + "-again"))
    yield "ownecho", d, lambda p: p[3]["echo"] == 1, \
        ["Echo Number 1 (8 file(s)) is read", "Echo Number 3 (1 file(s): e3_40.dcm)"]
    d = folder("naturalechoes")  # echoes 1, 2 and 10: the groups left out named 2 before 10, not as text sorts
    for echo in (1, 2, 10):
        for i in range(D if echo == 1 else 3):
            single(os.path.join(d, "e%d_%02d.dcm" % (echo, i)), VOLUME[i] // echo, z[i], number=20 * echo + i,
                   EchoNumbers=echo)
    yield "naturalechoes", d, lambda p: p[3]["echo"] == 1, \
        ["left out are Echo Number 2 (3 file(s): e2_00.dcm, e2_01.dcm, e2_02.dcm); Echo Number 10 (3 file(s): "
         "e10_00.dcm, e10_01.dcm, e10_02.dcm)"]
    d = folder("zipstudy")  # a PACS's archive: study/series/files, beside a viewer program's files
    os.makedirs(os.path.join(d, "SERIES1"))
    os.makedirs(os.path.join(d, "VIEWER"))
    for i in range(D):
        single(os.path.join(d, "SERIES1", "IM%d" % i), VOLUME[i], z[i], number=i + 1)
    for n in range(1200):
        with open(os.path.join(d, "VIEWER", "f%04d.dll" % n), "wb") as f:
            f.write(b"MZ" + bytes(200))
    yield "zipstudy", d, None, ["its DICOM series are read from the 1208 file(s) in the folders below it (SERIES1, "
                                "VIEWER)", "1,200 files are no DICOM files, such as VIEWER/f0000.dll"]
    d = folder("crowded")  # forty files at one place that nothing tells apart: the refusal names a few
    for n in range(40):
        single(os.path.join(d, "d%02d.dcm" % n), VOLUME[n % D], z[2], number=n + 1)
    yield "crowded", d, "refused", ["(d00.dcm, d01.dcm, d02.dcm, d03.dcm and 36 more at 5 mm) and nothing tells them"]

    d = folder("oneslope")  # one Rescale Slope for every file: the stored values stay
    for i in range(D):
        single(os.path.join(d, "o%02d.dcm" % i), VOLUME[i], z[i], number=i + 1, RescaleSlope=2.5,
               RescaleIntercept=-1000)
    yield "oneslope", d, None, []
    d = folder("petslopes")  # PET: every file its own Rescale Slope (and one another intercept), in Bq/ml
    for i in range(D):
        single(os.path.join(d, "p%02d.dcm" % i), VOLUME[i], z[i], number=i + 1, RescaleSlope=0.25 * (i + 1) ** 2,
               RescaleIntercept=-3.5 if i == 4 else 0, Units="BQML")
    yield "petslopes", d, None, ["carry 8 different Rescale Slopes and Intercepts",
                                 " BQML (the source's planes of several scales, stored on one)"]

    def frames(order, **content):
        return [(VOLUME[i], (-10.0, 5.0, z[i]), AXIAL, dict(content)) for i in order]

    for name, order in (("framessorted", range(D)), ("framesshuffled", rng.permutation(D)),
                        ("framesinterleaved", list(range(0, D, 2)) + list(range(1, D, 2)))):
        d = folder(name)
        enhanced(os.path.join(d, name + ".dcm"), frames(order))
        yield name, os.path.join(d, name + ".dcm"), None, []
    d = folder("framesrepeated")  # 6 frames at 5 positions, each its own Frame Acquisition Number
    listed = [(VOLUME[i], (-10.0, 5.0, z[i]), AXIAL, {"FrameAcquisitionNumber": i + 1}) for i in range(5)]
    listed.append((rescan, (-10.0, 5.0, z[2]), AXIAL, {"FrameAcquisitionNumber": 6}))
    enhanced(os.path.join(d, "fr.dcm"), listed)
    yield "framesrepeated", os.path.join(d, "fr.dcm"), None, ["told apart by their Frame Acquisition Number",
                                                             "3 at 5 mm (6 read)"]
    d = folder("stacks")  # a localizer: Stack ID 1 axial (5 frames), Stack ID 2 coronal (3 frames)
    listed = [(VOLUME[i], (-10.0, 5.0, z[i]), AXIAL, {"StackID": "1"}) for i in range(5)]
    listed += [(VOLUME[i] // 2, (-10.0, 3.0 * i, 20.0), CORONAL, {"StackID": "2"}) for i in range(3)]
    enhanced(os.path.join(d, "loc.dcm"), listed)
    yield "stacks", os.path.join(d, "loc.dcm"), lambda p: p[3]["stack"] == "1", \
        ["belong to 2 stacks: its first frame's, Stack ID 1 (5 frame(s)), is read, and left out are Stack ID 2 " \
         "(3 frame(s): 6, 7 and 8)"]
    d = folder("framesrescale")  # a Legacy Converted Enhanced MR file of a Pixel Value Transformation per frame
    enhanced(os.path.join(d, "lc.dcm"), frames(range(D)), rescales=[(0.5 + 0.3 * i, 10.0 * i) for i in range(D)],
             sop="1.2.840.10008.5.1.4.1.1.4.4")
    yield "framesrescale", os.path.join(d, "lc.dcm"), None, ["carry 8 different Rescale Slopes and Intercepts"]
    d = folder("enhancedechoes")  # a field map of two Enhanced files, one Effective Echo Time each
    enhanced(os.path.join(d, "te10.dcm"), frames(range(D)), echo=10.0)
    enhanced(os.path.join(d, "te12.dcm"), [(p // 2, *rest) for p, *rest in frames(range(D))], echo=12.46)
    if dcm2niix_volumes(d, work) != ["10x12x8x1", "10x12x8x1"]:
        fail("dcm2niix does not make the two volumes of the echoes: %s" % dcm2niix_volumes(d, work + "-again"))
    yield "enhancedechoes", d, lambda p: p[4] == "te10.dcm", \
        ["told apart by their Effective Echo Time, Effective Echo Time 10 (1 file(s)) is read, and left out are "
         "Effective Echo Time 12.46 (1 file(s): te12.dcm)"]
    d = folder("dosegrid")  # an RT Dose grid whose planes its Grid Frame Offset Vector places 5 mm apart
    rt_dose(os.path.join(d, "dose.dcm"), [5.0 * i for i in range(D)], VOLUME)
    if not np.isclose(dicomfixtures.gdcm_spacing(os.path.join(d, "dose.dcm"))[2], 5.0):
        fail("GDCM does not read the dose grid's planes 5 mm apart: %s"
             % (dicomfixtures.gdcm_spacing(os.path.join(d, "dose.dcm")),))
    yield "dosegrid", os.path.join(d, "dose.dcm"), None, []
    d = folder("dosegriduneven")  # offsets 0, 5, 10, 20, 30 ...: the common gap, the others named
    rt_dose(os.path.join(d, "dose.dcm"), [0.0, 5.0] + [10.0 * i for i in range(1, D - 1)], VOLUME)
    yield "dosegriduneven", os.path.join(d, "dose.dcm"), None, \
        ["not evenly spaced along the slice normal, as their Grid Frame Offset Vectors place them: 5 of its 7 gaps "
         "are 10 mm, the others 5 mm between dose.dcm frame 1 and dose.dcm frame 2, 5 mm between dose.dcm frame 2 "
         "and dose.dcm frame 3"]
    # A radiograph that a Presentation LUT Shape of INVERSE turns round, and its MONOCHROME1 twin
    # of the same stored values: dcm2pnm renders them alike, the negative of the plain picture;
    # both are stored so.
    pictures = {}
    for name, photometric, shape in (("inverse", "MONOCHROME2", "INVERSE"), ("inversetwin", "MONOCHROME1", None),
                                     ("inverseplain", "MONOCHROME2", None)):
        d = folder(name)
        ds = dicomfixtures.dataset(H, W, 16, 16, False, spacing=(0.1, 0.1))
        ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1"
        ds.Modality, ds.PhotometricInterpretation = "DX", photometric
        if shape:
            ds.PresentationLUTShape = shape
        dicomfixtures.save(ds, os.path.join(d, name + ".dcm"), VOLUME[0].astype("<u2").tobytes())
        subprocess.run(["dcm2pnm", "--write-16-bit-pnm", "--no-windowing", os.path.join(d, name + ".dcm"),
                        os.path.join(work, name + ".pgm")], check=True, capture_output=True)
        pictures[name] = open(os.path.join(work, name + ".pgm"), "rb").read()
    if pictures["inverse"] != pictures["inversetwin"] or pictures["inverse"] == pictures["inverseplain"]:
        fail("dcm2pnm does not render the INVERSE radiograph as its MONOCHROME1 twin, turned round from the plain one")
    yield "inverse", os.path.join(work, "layouts", "inverse", "inverse.dcm"), None, []
    yield "inversetwin", os.path.join(work, "layouts", "inversetwin", "inversetwin.dcm"), None, []
    d = folder("enhancedalike")  # three frames at one place that a private dimension tells partly apart: refused,
    # saying that it differs and which two it leaves alike, naming as not differing only the keys that do not
    frames = [(VOLUME[i], 5.0, dict(StackID="1", InStackPositionNumber=1, DimensionIndexValues=[1, 1, index]), {})
              for i, index in enumerate((1, 2, 2))]
    enhanced_dimensions(os.path.join(d, "alike.dcm"), frames,
                        [(0x00209056, 0x00209111), (0x00209057, 0x00209111), (0x20051011, 0x20051020)])
    yield "enhancedalike", os.path.join(d, "alike.dcm"), "refused", \
        ["nothing tells them all apart: their dimension (2005,1011) differs, but frames 2 and 3 both have dimension "
         "(2005,1011) 2 (no Frame Acquisition Number, Effective Echo Time, Diffusion b-value, Temporal Position "
         "Index, Stack ID, Frame Type or Diffusion Gradient Orientation differs)"]
    d = folder("turning")  # one stack whose last frame is coronal: refused naming the orientation
    listed = [(VOLUME[i], (-10.0, 5.0, z[i]), AXIAL, {}) for i in range(3)]
    listed.append((VOLUME[3], (-10.0, 5.0, 20.0), CORONAL, {}))
    enhanced(os.path.join(d, "turn.dcm"), listed)
    yield "turning", os.path.join(d, "turn.dcm"), "refused", \
        ["change orientation within one stack: frame 1 is axial (normal 0, 0, 1), frame 4 coronal"]


def volumes_4d(work):
    """Writes the 4-D layouts: series whose files (or an enhanced file's frames) at shared places
    are the volumes of one series; yields (name, source, the volumes the project's frames must be
    [(z, y, x)] in their order, words the host's output must hold, the NIfTI file of dcm2niix's
    output they equal). Classic files as their scanners export them: a diffusion set of b-values
    and gradient directions (numbered volume by volume), one whose directions are private
    (numbered place by place), an fMRI run told apart by nothing but its Instance Numbers and
    times, one by its Temporal Position Identifier, a diffusion set of an Acquisition Number a
    volume; enhanced files whose frames a Dimension Index Sequence orders: an fMRI run, a
    labelling series told apart by a private dimension, and magnitude and phase frames (their
    Frame Type and a private dimension) of two dynamics, whose magnitude is read."""
    places, times = 4, 3
    volumes = [rng.integers(0, 4000, (places, H, W), dtype=np.uint16) for _ in range(4)]

    def folder(name):
        path = os.path.join(work, "volumes", name)
        os.makedirs(path)
        return path

    directions = [None, [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]

    def diffusion(t, _):
        keys = {"DiffusionBValue": 0.0 if t == 0 else 1000.0}
        if directions[t]:
            keys["DiffusionGradientOrientation"] = directions[t]
        return keys

    d = folder("dwi")
    series_4d(d, volumes, lambda t, s: t * places + s + 1, diffusion, "CANON_MEC")
    yield "dwi", d, volumes, ["told apart by their Diffusion Gradient Orientation, 4 volumes of 4 file(s) each"], \
        "out.nii"

    def private_directions(t, _):
        keys = {"DiffusionBValue": 0.0 if t == 0 else 1000.0}
        if directions[t]:
            keys.update({"GradientOutputType": "MM", "PulseSequenceName": "epi2"})
        return keys

    d = folder("dwiprivate")
    series_4d(d, volumes, lambda t, s: s * 4 + t + 1, private_directions, "GE MEDICAL SYSTEMS")
    yield "dwiprivate", d, volumes, ["told apart by their order of acquisition (their Instance Numbers, place by "
                                     "place), 4 volumes"], "out.nii"
    d = folder("fmritimes")
    series_4d(d, volumes[:times], lambda t, s: t * places + s + 1,
              lambda t, s: {"AcquisitionDate": "20220711", "AcquisitionTime": "1210%02d.%d" % (10 + 2 * t, s)},
              "GE MEDICAL SYSTEMS")
    yield "fmritimes", d, volumes[:times], ["3 volumes of 4 file(s) each are read as the project's frames"], "out.nii"
    d = folder("fmritemporal")
    series_4d(d, volumes[:times], lambda t, s: s * times + t + 1,
              lambda t, s: {"TemporalPositionIdentifier": t + 1, "NumberOfTemporalPositions": times},
              "Philips Medical Systems")
    yield "fmritemporal", d, volumes[:times], ["told apart by their Temporal Position Identifier, 3 volumes"], "out.nii"
    d = folder("dwiacquisitions")
    series_4d(d, volumes[:times], lambda t, s: t * places + s + 1,
              lambda t, s: {"AcquisitionNumber": t + 1, "DiffusionBValue": 0.0 if t == 0 else 1000.0}, "SIEMENS")
    yield "dwiacquisitions", d, volumes[:times], ["told apart by their Acquisition Number, 3 volumes"], "out.nii"

    # Enhanced files: Stack ID, In-Stack Position, then the dimensions that tell the volumes apart.
    stack = [(0x00209056, 0x00209111), (0x00209057, 0x00209111)]
    temporal, private = (0x00209128, 0x00209111), (0x20051011, 0x20051020)

    def content(s, *indices, **more):
        return dict(StackID="1", InStackPositionNumber=s + 1, DimensionIndexValues=[1, s + 1, *indices], **more)

    d = folder("enhancedfmri")  # three time points written place by place
    frames = [(volumes[t][s], SPACING * s, content(s, t + 1, TemporalPositionIndex=t + 1), {})
              for s in range(places) for t in range(times)]
    enhanced_dimensions(os.path.join(d, "bold.dcm"), frames, stack + [temporal])
    yield "enhancedfmri", os.path.join(d, "bold.dcm"), volumes[:times], \
        ["told apart by their Temporal Position Index, 3 volumes of 4 frame(s) each"], "out.nii"
    d = folder("enhancedlabels")  # two dynamics of label and control, the label a private dimension
    frames = [(volumes[2 * label + t][s], SPACING * s, content(s, t + 1, label + 1, TemporalPositionIndex=t + 1), {})
              for t in range(2) for label in range(2) for s in range(places)]
    enhanced_dimensions(os.path.join(d, "asl.dcm"), frames, stack + [temporal, private])
    yield "enhancedlabels", os.path.join(d, "asl.dcm"), volumes, \
        ["told apart by their Temporal Position Index and dimension (2005,1011) together, 4 volumes of 4 frame(s) "
         "each are read as the project's frames, in the order of their Dimension Index Values"], "out.nii"
    d = folder("enhancedphase")  # magnitude and phase of two dynamics, the type a private dimension too
    frames = []
    for kind, flavour in ((0, "M_FFE"), (1, "P_FFE")):
        for t in range(2):
            for s in range(places):
                frame_type = dicomfixtures.item(FrameType=["ORIGINAL", "PRIMARY", flavour, "NONE"],
                                                ComplexImageComponent=["MAGNITUDE", "PHASE"][kind])
                frames.append((volumes[2 * kind + t][s], SPACING * s, content(s, t + 1, kind + 1,
                                                                              TemporalPositionIndex=t + 1),
                               {"MRImageFrameTypeSequence": frame_type}))
    enhanced_dimensions(os.path.join(d, "mp.dcm"), frames, stack + [temporal, private])
    yield "enhancedphase", os.path.join(d, "mp.dcm"), volumes[:2], \
        ["told apart by their Frame Type, Frame Type ORIGINAL\\PRIMARY\\M_FFE\\NONE MAGNITUDE (8 frame(s)) is read, "
         "and left out are Frame Type ORIGINAL\\PRIMARY\\P_FFE\\NONE PHASE (8 frame(s)",
         "told apart by their Temporal Position Index, 2 volumes of 4 frame(s) each"], "out.nii"


def dcm2niix_frames(folder, work, name, file):
    """dcm2niix's reading of a folder as (volume, z, y, x), rows turned back to DICOM's order, and
    its voxel size; the NIfTI file it writes as `file` ("out.nii", "out_ph.nii")."""
    nifti = os.path.join(work, name + "-nifti")
    os.makedirs(nifti)
    subprocess.run(["dcm2niix", "-z", "n", "-b", "n", "-f", "out", "-o", nifti, folder], check=True,
                   capture_output=True, timeout=limit(60))
    image = nibabel.load(os.path.join(nifti, file))
    oracle = np.asarray(image.dataobj)
    if oracle.ndim == 3:
        oracle = oracle[..., np.newaxis]
    # (x, y, z, t) with rows from the bottom, as NIfTI stores them: (t, z, y, x) from the top.
    return np.transpose(oracle, (3, 2, 1, 0))[:, :, ::-1, :], image.header.get_zooms()[:3]


def check_volumes(host, work, name, source, volumes, words, file):
    """The host's conversion of a 4-D layout: its frames the volumes written, in their order, each
    along the normal, as dcm2niix's volumes of the same index are, at dcm2niix's voxel size;
    returns the faults."""
    job = os.path.join(work, name + "-job")
    result = subprocess.run([host, "--convert", source, "--out", job, "--block-voxels", str(1 << 20)],
                            capture_output=True, text=True, timeout=limit(120))
    text = result.stdout + result.stderr
    if result.returncode != 0:
        return ["%s: the conversion failed:\n%s" % (name, text)]
    folder = source if os.path.isdir(source) else os.path.dirname(source)
    oracle, zooms = dcm2niix_frames(folder, work, name, file)
    expected = np.array(volumes)
    if oracle.shape != expected.shape or not np.array_equal(oracle, expected):
        return ["%s: dcm2niix does not read the volumes written (%s, written %s)" % (name, oracle.shape,
                                                                                   expected.shape)]
    faults = []
    shape = converted_shape(result)
    frames = re.findall(r"(\d+) frame\(s\)", result.stdout)
    if shape != expected.shape[1:] or not frames or int(frames[-1]) != len(expected):
        return ["%s: %s planes in %s frame(s), dcm2niix %s in %d:\n%s" % (name, shape, frames, expected.shape[1:],
                                                                        len(expected), text)]
    voxel = re.findall(r"voxel size (\S+) x (\S+) x (\S+) mm", result.stdout)
    if not voxel or not np.allclose([float(v) for v in voxel[-1]], zooms, rtol=1e-3):
        faults.append("%s: voxel size %s, dcm2niix %s" % (name, voxel, zooms))
    lvg = glob.glob(os.path.join(job, "*", "*.lvg"))
    for t in range(len(expected)):
        if not np.array_equal(read_volume(lvg[0], shape, 1, frame=t)[..., 0], expected[t]):
            faults.append("%s: frame %d is not dcm2niix's volume %d" % (name, t, t))
    missing = [w for w in words if w not in text]
    if missing:
        faults.append("%s: the output lacks %s:\n%s" % (name, missing, text))
    return faults


def synthetic_mosaics(work):
    """Mosaics written here (yields as mosaics does): a run of two mosaics of one slice each
    (NumberOfImagesInMosaic 1), as thick as their Spacing Between Slices; and a copy whose CSA
    header states 70000 slices, refused naming that count."""
    rows = rng.integers(0, 4000, (2, 8, 8), dtype=np.uint16)
    for name, count in (("mosaiconeslice", 1), ("mosaiccount", 70000)):
        folder = os.path.join(work, "mosaics", name)
        os.makedirs(folder)
        for t in range(2):
            siemens_mosaic(os.path.join(folder, "m%d.dcm" % t), rows[t], count, t + 1, "1210%02d" % (10 + t))
    yield "mosaiconeslice", os.path.join(work, "mosaics", "mosaiconeslice"), \
        os.path.join(work, "mosaics", "mosaiconeslice"), [], False
    yield "mosaiccount", os.path.join(work, "mosaics", "mosaiccount"), None, \
        ["its 70000 slices (by the NumberOfImagesInMosaic of its CSA Image header) are more than its pixels"], True


def mosaics(work, samples):
    """Writes the mosaic layouts from the scanners' samples; yields (name, folder or file converted,
    folder whose files pydicom reads for the values, words the host's output must hold, whether
    it is refused): the Siemens EPI run (two files of 35 slices in one 384 x 384 plane each), the
    UIH diffusion set (17 files of 20 slices in 5 x 4 tiles), the Siemens run given by one file, in
    lossless JPEG, in implicit VR beside RLE, without its CSA Image header (the SIEMENS MR HEADER's count), without any private header (the
    Acquisition Matrix's tiles) and without the Acquisition Matrix too, refused."""
    siemens = os.path.join(samples, "dicom", "siemens_mosaic_axasc35")
    uih = os.path.join(samples, "dicom", "uih_vframe_dti")
    if not os.path.isdir(siemens) or not os.path.isdir(uih):
        print("the scanners' mosaic samples: %r is absent; skipped" % os.path.join(samples, "dicom"))
        return

    def copy(name, source, change=None, commands=None, suffix=""):
        """The source's files in a folder of the name (their names followed by the suffix),
        changed by pydicom, or each rewritten by the commands in turn."""
        folder = os.path.join(work, "mosaics", name)
        os.makedirs(folder)
        for index, file in enumerate(sorted(os.listdir(source))):
            target = os.path.join(folder, file + suffix)
            if commands:
                subprocess.run(commands[index % len(commands)] + [os.path.join(source, file), target], check=True,
                               capture_output=True)
            elif change:
                ds = pydicom.dcmread(os.path.join(source, file))
                change(ds)
                ds.save_as(target)
            else:
                shutil.copyfile(os.path.join(source, file), target)
        return folder

    def without(*groups, matrix=True):
        def change(ds):
            for tag in [t for t in ds.keys() if (t.group, t.element) in groups or t.group in groups]:
                del ds[tag]
            if not matrix:
                del ds.AcquisitionMatrix
        return change

    yield "mosaic", copy("mosaic", siemens), siemens, [], False
    yield "vframe", copy("vframe", uih), uih, [], False
    yield "mosaicjpeg", copy("mosaicjpeg", siemens, commands=[["dcmcjpeg"]]), siemens, [], False
    yield "mosaicsyntaxes", copy("mosaicsyntaxes", siemens, commands=[["dcmconv", "+ti"], ["dcmcrle"]]), siemens, \
        [], False
    given = copy("mosaicgiven", siemens, suffix=".dcm")
    yield "mosaicgiven", os.path.join(given, sorted(os.listdir(given))[1]), siemens, [], False
    yield "mosaicnocsa", copy("mosaicnocsa", siemens, without((0x0029, 0x1010))), siemens, [], False
    plain = copy("mosaicmatrix", siemens, without(0x0019, 0x0029, 0x0051))
    yield "mosaicmatrix", plain, plain, ["state no number of slices"], False
    yield "mosaicuntold", copy("mosaicuntold", siemens, without(0x0019, 0x0029, 0x0051, matrix=False)), None, \
        ["whose number of slices cannot be told"], True


def check_mosaic(host, work, name, source, values, words, refused):
    """The host's conversion of a mosaic folder (or a file of it, which stands for its series)
    against dcm2niix's reading of the folder (the size, voxel
    size, number of volumes and the order of slices and volumes: its NIfTI's voxels, rows turned
    back to DICOM's order) and pydicom's (the voxels: each file's tiles, as the sweep maps them);
    returns the faults."""
    from host_dicom_sweep_test import expected_volume

    job = os.path.join(work, name + "-job")
    folder = source if os.path.isdir(source) else os.path.dirname(source)
    result = subprocess.run([host, "--convert", source, "--out", job, "--block-voxels", str(1 << 20)],
                            capture_output=True, text=True, timeout=limit(120))
    text = result.stdout + result.stderr
    missing = [w for w in words if w not in text]
    if refused:
        return [] if result.returncode != 0 and not missing else ["%s: not refused with %s:\n%s" % (name, words, text)]
    if result.returncode != 0 or missing:
        return ["%s: the conversion failed or lacks %s:\n%s" % (name, missing, text)]
    nifti = os.path.join(work, name + "-nifti")
    os.makedirs(nifti)
    subprocess.run(["dcm2niix", "-z", "n", "-b", "n", "-f", "out", "-o", nifti, folder], check=True,
                   capture_output=True)
    image = nibabel.load(os.path.join(nifti, "out.nii"))
    oracle = np.asarray(image.dataobj)
    if oracle.ndim == 3:
        oracle = oracle[..., np.newaxis]
    # (x, y, z, t) with rows from the bottom, as NIfTI stores them: (t, z, y, x) from the top.
    oracle = np.transpose(oracle, (3, 2, 1, 0))[:, :, ::-1, :]
    faults = []
    shape = converted_shape(result)
    frames = re.findall(r"(\d+) frame\(s\)", result.stdout)
    voxel = re.findall(r"voxel size (\S+) x (\S+) x (\S+) mm", result.stdout)
    if shape != oracle.shape[1:] or not frames or int(frames[-1]) != oracle.shape[0]:
        return ["%s: %s planes in %s volume(s), dcm2niix %s in %d:\n%s"
                % (name, shape, frames, oracle.shape[1:], oracle.shape[0], text)]
    if not voxel or not np.allclose([float(v) for v in voxel[-1]], image.header.get_zooms()[:3], rtol=1e-3):
        faults.append("%s: voxel size %s, dcm2niix %s" % (name, voxel, image.header.get_zooms()[:3]))
    # pydicom's tiles of the files, in the order of time, are dcm2niix's volumes.
    files = sorted((pydicom.dcmread(os.path.join(values, f)) for f in os.listdir(values)),
                   key=lambda ds: int(ds.InstanceNumber))
    raw = np.array([mosaic_volume(ds) for ds in files])
    if not np.array_equal(raw, oracle):
        faults.append("%s: pydicom's tiles are not dcm2niix's slices" % name)
    lvg = glob.glob(os.path.join(job, "*", "*.lvg"))
    for t, ds in enumerate(files):
        stored = read_volume(lvg[0], shape, 1, frame=t)[..., 0]
        if not np.array_equal(stored, expected_volume(ds)[..., 0]):
            faults.append("%s: volume %d is not pydicom's reading of %s" % (name, t, ds.filename))
    return faults


def check_mosaic_listing(host, work, samples):
    """A folder of both scanners' runs lists each as it converts: the slices of one file and how
    many volumes the files make (not the slices of every file added up); returns the faults."""
    folder = os.path.join(work, "mosaics", "both")
    if not os.path.isdir(os.path.join(samples, "dicom", "uih_vframe_dti")):
        return []
    os.makedirs(folder)
    for kind in ("siemens_mosaic_axasc35", "uih_vframe_dti"):
        for file in os.listdir(os.path.join(samples, "dicom", kind)):
            shutil.copyfile(os.path.join(samples, "dicom", kind, file), os.path.join(folder, file))
    result = subprocess.run([host, "--convert", folder, "--out", os.path.join(work, "both-job")],
                            capture_output=True, text=True, timeout=limit(120))
    missing = [w for w in ('"ax_asc_35sl", 2 file(s), 64 x 64 x 35 in 2 volumes',
                           '"dti_tra_dir16_PA_rot_SaveBySlc", 17 file(s), 64 x 64 x 20 in 17 volumes')
               if w not in result.stdout]
    return ["the listing of both runs lacks %s:\n%s" % (missing, result.stdout + result.stderr)] if missing else []


# Whole slide images (VL Whole Slide Microscopy): slides written with pydicom from a synthetic slide
# whose every pixel tells its place, and by the peers' converters from a TIFF of it.
SLIDE_CLASS = "1.2.840.10008.5.1.4.1.1.77.1.6"
SLIDE_SERIES = "1.2.826.0.1.3680043.8.498.90"


def slide_image(columns, rows, planes=1, paths=1, colour=True):
    """A slide of planes x paths images (rows, columns[, RGB]) whose every pixel tells its place:
    uint8 RGB of x, y and the 16 x 16 block, else uint16 grey of its place, plane and path."""
    y, x = np.mgrid[0:rows, 0:columns]
    if colour:
        one = np.stack([x % 251, y % 241, (x // 16 + 5 * (y // 16)) % 256], -1).astype(np.uint8)
        return np.broadcast_to(one, (planes, paths) + one.shape).copy()
    return np.array([[(y * columns + x + 7919 * (p * paths + c)) % 65536 for c in range(paths)]
                     for p in range(planes)], dtype=np.uint16)


def write_slide(path, image, tile, places, organization="TILED_FULL", flavour="VOLUME", spacing=(0.0005, 0.00025),
                z_spacing=0.002, paths=("1",), uid=None, **elements):
    """A VL Whole Slide Microscopy file of the tiles of `image` (see slide_image) at `places`, a frame
    each in that order: (plane, path, tile row, tile column); TILED_SPARSE files give each frame's
    Plane Position (Slide) and Optical Path Identification. A tile reaching past the slide holds
    values of none of its pixels there. spacing: x and y in mm."""
    planes, _, rows, columns = image.shape[:4]
    colour = image.ndim == 5
    padded = np.full((planes, len(paths), -(-rows // tile) * tile, -(-columns // tile) * tile) + image.shape[4:],
                     77, image.dtype)
    padded[:, :, :rows, :columns] = image
    ds = dicomfixtures.dataset(tile, tile, 8 if colour else 16, 8 if colour else 16, False,
                               samples=3 if colour else 1, frames=len(places))
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = SLIDE_CLASS
    if uid:
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = uid
    del ds.PixelSpacing
    ds.Modality = "SM"
    ds.SeriesInstanceUID = SLIDE_SERIES
    ds.SeriesNumber = 3
    ds.ImageType = ["ORIGINAL", "PRIMARY", flavour, "NONE"]
    ds.TotalPixelMatrixColumns, ds.TotalPixelMatrixRows = columns, rows
    ds.TotalPixelMatrixFocalPlanes = planes
    ds.NumberOfOpticalPaths = len(paths)
    ds.DimensionOrganizationType = organization
    ds.ImagedVolumeWidth, ds.ImagedVolumeHeight = columns * spacing[0], rows * spacing[1]
    optical = []
    for identifier in paths:
        optical.append(Dataset())
        optical[-1].OpticalPathIdentifier = identifier
    ds.OpticalPathSequence = Sequence(optical)
    shared = Dataset()
    shared.PixelMeasuresSequence = dicomfixtures.item(PixelSpacing=[spacing[1], spacing[0]], SliceThickness=0.004,
                                                      SpacingBetweenSlices=z_spacing)
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    if organization != "TILED_FULL":
        groups = []
        for p, c, ty, tx in places:
            group = Dataset()
            group.PlanePositionSlideSequence = dicomfixtures.item(
                XOffsetInSlideCoordinateSystem=20.0, YOffsetInSlideCoordinateSystem=40.0,
                ZOffsetInSlideCoordinateSystem=1000.0 * z_spacing * p, ColumnPositionInTotalImagePixelMatrix=tx * tile + 1,
                RowPositionInTotalImagePixelMatrix=ty * tile + 1)
            group.OpticalPathIdentificationSequence = dicomfixtures.item(OpticalPathIdentifier=paths[c])
            groups.append(group)
        ds.PerFrameFunctionalGroupsSequence = Sequence(groups)
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    frames = [padded[p, c, ty * tile:(ty + 1) * tile, tx * tile:(tx + 1) * tile] for p, c, ty, tx in places]
    dicomfixtures.save(ds, path, np.ascontiguousarray(frames).astype("<u1" if colour else "<u2").tobytes())


def tiled_full(image, tile):
    """Every tile place of the image in TILED_FULL order: a row of tiles after the other, then the
    focal planes, then the optical paths."""
    planes, paths, rows, columns = image.shape[:4]
    return [(p, c, ty, tx) for c in range(paths) for p in range(planes) for ty in range(-(-rows // tile))
            for tx in range(-(-columns // tile))]


def slide_reference(paths):
    """pydicom's reading of a level's files placed as the standard says: the frames of a TILED_FULL
    image (counted across a concatenation from its Concatenation Frame Offset Number) a row of
    tiles after the other, then the focal planes, then the Optical Path Sequence's paths; any other
    image's frames at their Plane Position (Slide) (Column and Row Position In Total Image Pixel
    Matrix, Z Offset) and Optical Path Identification. JPEG tiles as dcmdjpeg decodes them, JPEG
    2000 tiles as pydicom does (OpenJPEG, its component transform undone). Places
    without a tile take the Recommended Absent Pixel CIELab Value (scikit-image's lab2rgb), else 0.
    Returns (planes, rows, columns, channels) and the voxel size (x, y, z) in mm."""
    from skimage.color import lab2rgb

    tiles, paths_seen = [], []
    for path in paths:
        ds = pydicom.dcmread(path)
        if ds.file_meta.TransferSyntaxUID.is_compressed and "4.90" not in ds.file_meta.TransferSyntaxUID and \
                "4.91" not in ds.file_meta.TransferSyntaxUID:
            plain = path + ".plain"
            subprocess.run(["dcmdjpeg", path, plain], check=True, capture_output=True)
            ds = pydicom.dcmread(plain)
            os.remove(plain)
        frames = ds.pixel_array.reshape((int(ds.NumberOfFrames), ds.Rows, ds.Columns, -1))
        identifiers = [str(o.OpticalPathIdentifier) for o in ds.get("OpticalPathSequence", [])] or ["1"]
        across = -(-int(ds.TotalPixelMatrixColumns) // ds.Columns)
        down = -(-int(ds.TotalPixelMatrixRows) // ds.Rows)
        planes = int(ds.get("TotalPixelMatrixFocalPlanes", 1))
        measures = ds.SharedFunctionalGroupsSequence[0].PixelMeasuresSequence[0]
        between = float(measures.get("SpacingBetweenSlices", 0) or 0)
        for i, frame in enumerate(frames):
            if ds.get("DimensionOrganizationType") == "TILED_FULL":
                g = int(ds.get("ConcatenationFrameOffsetNumber", 0)) + i
                x, y = g % across * ds.Columns, g // across % down * ds.Rows
                z = g // (across * down) % planes * between * 1000
                path_id = identifiers[g // (across * down * planes)]
            else:
                group = ds.PerFrameFunctionalGroupsSequence[i]
                place = group.PlanePositionSlideSequence[0]
                x, y = place.ColumnPositionInTotalImagePixelMatrix - 1, place.RowPositionInTotalImagePixelMatrix - 1
                z = float(place.get("ZOffsetInSlideCoordinateSystem", 0))
                path_id = str(group.OpticalPathIdentificationSequence[0].OpticalPathIdentifier) \
                    if "OpticalPathIdentificationSequence" in group else identifiers[0]
            for identifier in identifiers + [path_id]:
                if identifier not in paths_seen:
                    paths_seen.append(identifier)
            tiles.append((round(z, 3), path_id, x, y, frame))
    first = pydicom.dcmread(paths[0], stop_before_pixels=True)
    columns, rows = int(first.TotalPixelMatrixColumns), int(first.TotalPixelMatrixRows)
    zs = sorted({t[0] for t in tiles})
    samples = tiles[0][4].shape[-1]
    channels = samples if samples == 3 else len(paths_seen)
    out = np.zeros((len(zs), rows, columns, channels), tiles[0][4].dtype)
    lab = first.get("RecommendedAbsentPixelCIELabValue")
    if lab is not None:
        rgb = lab2rgb(np.array([[[lab[0] * 100 / 65535, lab[1] * 255 / 65535 - 128, lab[2] * 255 / 65535 - 128]]]))
        top = 255 if out.dtype == np.uint8 else 65535
        out[...] = np.round(rgb[0, 0, :channels] * top) if samples == 3 else round(rgb[0, 0, 0] * top)
    for z, path_id, x, y, frame in tiles:
        part = frame[:rows - y, :columns - x]
        target = out[zs.index(z), y:y + part.shape[0], x:x + part.shape[1]]
        if samples == 3:
            target[...] = part
        else:
            target[..., paths_seen.index(path_id)] = part[..., 0]
    measures = first.SharedFunctionalGroupsSequence[0].PixelMeasuresSequence[0]
    if "PixelSpacing" in measures:
        voxel = [float(measures.PixelSpacing[1]), float(measures.PixelSpacing[0])]
    else:
        voxel = [float(first.ImagedVolumeWidth) / columns, float(first.ImagedVolumeHeight) / rows]
    between = float(measures.get("SpacingBetweenSlices", 0) or 0)
    thickness = float(measures.get("SliceThickness", 0) or 0)
    voxel.append(between if len(zs) > 1 and between > 0 else thickness if thickness > 0 else 1.0)
    return out, voxel


def slides(work, samples):
    """Writes the slide layouts; yields (name, source converted, the files of the level whose
    reading the project must equal or None for a refusal, words the host's output must hold,
    further host options)."""
    def folder(name):
        path = os.path.join(work, "slides", name)
        os.makedirs(path)
        return path

    image = slide_image(100, 70)
    d = folder("slidefull")  # TILED_FULL, with the slide's label, overview and thumbnail beside it
    write_slide(os.path.join(d, "slide.dcm"), image, 32, tiled_full(image, 32))
    for flavour, size in (("LABEL", (40, 30)), ("OVERVIEW", (60, 40)), ("THUMBNAIL", (50, 35))):
        small = slide_image(*size)
        write_slide(os.path.join(d, flavour.lower() + ".dcm"), small, 64, tiled_full(small, 64), flavour=flavour)
    yield "slidefull", d, [os.path.join(d, "slide.dcm")], \
        ["label.dcm is left out: it is the slide's label", "overview.dcm is left out: it is an overview of the slide",
         "thumbnail.dcm is left out: it is a thumbnail of the slide"], []
    d = folder("slidesparse")  # TILED_SPARSE, frames shuffled, two places without a tile (white)
    places = [place for place in tiled_full(image, 32) if place[2:] not in ((1, 1), (2, 3))]
    places = [places[i] for i in rng.permutation(len(places))]
    write_slide(os.path.join(d, "sparse.dcm"), image, 32, places, organization="TILED_SPARSE",
                RecommendedAbsentPixelCIELabValue=[65535, 32896, 32896])
    yield "slidesparse", d, [os.path.join(d, "sparse.dcm")], \
        ["2 of the 12 tile places", "they take its Recommended Absent Pixel CIELab Value (65535, 32896, 32896: "
                                    "RGB 255, 255, 255 in 8 bits)"], []
    d = folder("slidepyramid")  # three levels; the finest converts, --series picks another
    for level, size in enumerate(((100, 70), (50, 35), (25, 18))):
        layer = slide_image(*size)
        write_slide(os.path.join(d, "level%d.dcm" % level), layer, 16, tiled_full(layer, 16),
                    spacing=(0.0005 * 2 ** level, 0.00025 * 2 ** level))
    yield "slidepyramid", d, [os.path.join(d, "level0.dcm")], \
        ["series 3.1: \"\", 1 file(s), 100 x 70 x 1, level 1 of 3 of a whole slide image",
         "series 3.3: \"\", 1 file(s), 25 x 18 x 1, level 3 of 3 of a whole slide image",
         "converting series 3.1, the finest level of the whole slide image"], []
    yield "slidelevel", d, [os.path.join(d, "level1.dcm")], ["converting DICOM series 3.2 (1 file(s))"], \
        ["--series", "3.2"]
    d = folder("slideconcatenation")  # one TILED_FULL image in two files, the second's frames after the first's
    full = tiled_full(image, 32)
    for part, (start, end) in enumerate(((0, 7), (7, 12))):
        write_slide(os.path.join(d, "part%d.dcm" % (part + 1)), image, 32, full[start:end],
                    ConcatenationUID="1.2.826.0.1.3680043.8.498.91", ConcatenationFrameOffsetNumber=start,
                    InConcatenationNumber=part + 1, InConcatenationTotalNumber=2,
                    SOPInstanceUIDOfConcatenationSource="1.2.826.0.1.3680043.8.498.92")
    yield "slideconcatenation", d, [os.path.join(d, "part1.dcm"), os.path.join(d, "part2.dcm")], [], []
    d = folder("slidepaths")  # fluorescence: two optical paths, two focal planes, tiles placed frame by frame
    grey = slide_image(60, 45, planes=2, paths=2, colour=False)
    places = tiled_full(grey, 16)
    write_slide(os.path.join(d, "fluorescence.dcm"), grey, 16, [places[i] for i in rng.permutation(len(places))],
                organization="TILED_SPARSE", paths=("DAPI", "FITC"))
    yield "slidepaths", d, [os.path.join(d, "fluorescence.dcm")], [], []
    d = folder("slideoffgrid")  # a tile placed between the grid's places: refused naming it
    write_slide(os.path.join(d, "offgrid.dcm"), image, 32, [(0, 0, 0, 0)], organization="TILED_SPARSE")
    ds = pydicom.dcmread(os.path.join(d, "offgrid.dcm"))
    ds.PerFrameFunctionalGroupsSequence[0].PlanePositionSlideSequence[0].ColumnPositionInTotalImagePixelMatrix = 9
    ds.save_as(os.path.join(d, "offgrid.dcm"))
    yield "slideoffgrid", d, None, ["frame 1 of", "places its tile at column 9, row 1, off the grid of its 32 x 32 "
                                                 "tiles"], []
    d = folder("slideoneplace")  # two files' tiles at one place of one path: refused naming both
    write_slide(os.path.join(d, "a.dcm"), image, 32, tiled_full(image, 32))
    write_slide(os.path.join(d, "b.dcm"), image, 32, [(0, 0, 1, 2)], organization="TILED_SPARSE")
    yield "slideoneplace", d, None, ["both place a tile at column 65, row 33 of the focal plane at 0 um, optical "
                                     "path 1: which one holds is not told"], []

    sample = os.path.join(samples, "dicom", "wsi_highdicom", "sm_image.dcm")
    if os.path.exists(sample):
        d = folder("highdicom")
        shutil.copyfile(sample, os.path.join(d, "sm_image.dcm"))
        yield "highdicom", d, [os.path.join(d, "sm_image.dcm")], [], []
    else:
        print("highdicom's whole slide sample: %r is absent; skipped" % sample)
    # The peers' converters write pyramids from a tiled TIFF of a slide.
    from PIL import Image
    picture = os.path.join(work, "slides", "slide.png")
    Image.fromarray(np.random.default_rng(5).integers(0, 256, (600, 900, 3), dtype=np.uint8)).save(picture)
    pyramid = os.path.join(work, "slides", "pyramid.tif")
    subprocess.run(["vips", "tiffsave", picture, pyramid, "--tile", "--tile-width", "128", "--tile-height", "128",
                    "--pyramid", "--compression", "jpeg", "--Q", "95"], check=True, capture_output=True)
    if shutil.which("OrthancWSIDicomizer"):
        # JPEG tiles placed frame by frame, level 0 in two files of a concatenation (1 MB each at most).
        d = folder("orthanc")
        subprocess.run(["OrthancWSIDicomizer", "--folder", d, "--max-size", "1", "--threads", "2", pyramid],
                       check=True, capture_output=True, timeout=limit(120))
        level = sorted(os.path.join(d, f) for f in os.listdir(d)
                       if pydicom.dcmread(os.path.join(d, f), stop_before_pixels=True).TotalPixelMatrixColumns == 900)
        if len(level) < 2:
            fail("OrthancWSIDicomizer wrote level 0 in %d file(s), not a concatenation" % len(level))
        yield "orthanc", d, level, ["2 file(s), 900 x 600 x 1, level 1 of", "the finest level of the whole slide "
                                                                             "image"], []
        # JPEG 2000 tiles the dicomizer codes anew: RGB samples without the code stream's component
        # transform, which it calls YBR_FULL_422.
        d = folder("orthancj2k")
        subprocess.run(["OrthancWSIDicomizer", "--folder", d, "--compression", "jpeg2000", "--reencode", "1",
                        "--threads", "2", pyramid], check=True, capture_output=True, timeout=limit(120))
        level = [os.path.join(d, f) for f in sorted(os.listdir(d))
                 if pydicom.dcmread(os.path.join(d, f), stop_before_pixels=True).TotalPixelMatrixColumns == 900]
        yield "orthancj2k", d, level, ["which JPEG 2000 data cannot hold, and its code stream applies no component "
                                       "transform: its samples are read as RGB"], []
    else:
        print("OrthancWSIDicomizer (orthanc-wsi) is not installed; its slide is skipped")
    if shutil.which("TIFFToDicom"):
        # Uncompressed tiles in TILED_FULL order, a level of the pyramid's each page, no Series
        # Instance UID.
        d = folder("pixelmed")
        tiled = os.path.join(work, "slides", "tiled.tif")
        subprocess.run(["vips", "tiffsave", picture, tiled, "--tile", "--tile-width", "128", "--tile-height", "128",
                        "--pyramid", "--xres", "200", "--yres", "200"], check=True, capture_output=True)
        settings = os.path.join(work, "slides", "pixelmed.json")
        with open(settings, "w") as out:
            out.write("{}")
        subprocess.run(["TIFFToDicom", settings, tiled, os.path.join(d, "pm"), "SM", SLIDE_CLASS,
                        "1.2.840.10008.1.2.1", "DONOTADDTIFF", "ALWAYSWSI", "ADDPYRAMID", "ADDDCMSUFFIX"],
                       check=True, capture_output=True, timeout=limit(300))
        yield "pixelmed", d, [os.path.join(d, "pm_0.dcm")], ["1 file(s), 900 x 600 x 1, level 1 of 4 of a whole slide "
                                                             "image"], []
    else:
        print("TIFFToDicom (pixelmed-apps) is not installed; its slide is skipped")


def check_slides(host, work, samples):
    """Converts every slide layout through the host; returns the faults: a project that is not the
    reference reading of its level's files (size, voxels, voxel size), words missing, a refusal
    that did not happen."""
    faults = []
    for name, source, level, words, options in slides(work, samples):
        job = os.path.join(work, name + "-job")
        result = subprocess.run([host, "--convert", source, "--out", job, "--block-voxels", str(1 << 22)] + options,
                                capture_output=True, text=True, timeout=limit(120))
        text = result.stdout + result.stderr
        missing = [w for w in words if w not in text]
        if level is None:
            if result.returncode == 0 or missing:
                faults.append("%s: not refused with %s:\n%s" % (name, missing or words, text))
            continue
        if result.returncode != 0 or missing:
            faults.append("%s: the conversion failed or lacks %s:\n%s" % (name, missing, text))
            continue
        expected, voxel = slide_reference(level)
        shape = converted_shape(result)
        lvg = glob.glob(os.path.join(job, "*", "*.lvg"))
        if shape != expected.shape[:3] or len(lvg) != 1:
            faults.append("%s: the project is %s, the reference %s:\n%s" % (name, shape, expected.shape, text))
            continue
        stored = read_volume(lvg[0], expected.shape[:3], expected.shape[3])
        if stored.shape != expected.shape or not np.array_equal(stored, expected):
            wrong = np.argwhere(stored != expected) if stored.shape == expected.shape else []
            faults.append("%s: the project is not the tiles placed (%d voxel samples differ, first %s)"
                          % (name, len(wrong), wrong[0].tolist() if len(wrong) else stored.shape))
        found = re.findall(r"voxel size (\S+) x (\S+) x (\S+) mm", result.stdout)
        if not found or not np.allclose([float(v) for v in found[-1]], voxel, rtol=1e-4):
            faults.append("%s: the voxel size %s is not the files' %s" % (name, found, voxel))
    return faults


def check_volumes_listing(host, work):
    """A folder of a 4-D series beside a plain one lists the 4-D series as it converts (the planes
    of one volume, in how many volumes) and converts it, the largest, as its frames; --series N.K
    converts its volume K alone, and refuses a K it does not hold; returns the faults."""
    folder = os.path.join(work, "volumes", "listed")
    os.makedirs(folder)
    for kind, source in (("t", os.path.join(work, "volumes", "fmritemporal")), ("s", os.path.join(work, "layouts",
                                                                                               "sorted"))):
        for file in os.listdir(source):
            shutil.copyfile(os.path.join(source, file), os.path.join(folder, kind + file))
    result = subprocess.run([host, "--convert", folder, "--out", os.path.join(work, "listed-job")],
                            capture_output=True, text=True, timeout=limit(120))
    missing = [w for w in ("series 3: \"\", 12 file(s), 10 x 12 x 4 in 3 volumes", "converting series 3",
                           "3 frame(s)") if w not in result.stdout + result.stderr]
    faults = ["the listing of a 4-D series lacks %s:\n%s" % (missing, result.stdout + result.stderr)] if missing else []
    # --series 3.2 converts its second volume alone, as it was read before its volumes were read together.
    job = os.path.join(work, "listed-volume-job")
    result = subprocess.run([host, "--convert", folder, "--series", "3.2", "--out", job, "--block-voxels",
                             str(1 << 20)], capture_output=True, text=True, timeout=limit(120))
    second = np.array([pydicom.dcmread(os.path.join(folder, "tv1_%02d.dcm" % i)).pixel_array for i in range(4)])
    lvg = glob.glob(os.path.join(job, "*", "*.lvg"))
    if "1 frame(s)" not in result.stdout or len(lvg) != 1 or \
            not np.array_equal(read_volume(lvg[0], second.shape, 1)[..., 0], second):
        faults.append("--series 3.2 does not convert the 4-D series' second volume alone:\n%s"
                      % (result.stdout + result.stderr))
    result = subprocess.run([host, "--convert", folder, "--series", "3.4", "--out", job + "-4"], capture_output=True,
                            text=True, timeout=limit(120))
    if result.returncode == 0 or "holds 3 volumes: --series 3.K picks volume K, 1 to 3" not in result.stderr:
        faults.append("--series 3.4 is not refused naming the 3 volumes:\n%s" % (result.stdout + result.stderr))
    return faults


def main():
    host, work = sys.argv[1], sys.argv[2]
    # A sanitized build preloads its runtime into this interpreter, which loads the module; the
    # host carries its own, and the peers' converters are no part of the engine (libvips' threads
    # hang under it): the programs this test starts go without it.
    os.environ.pop("LD_PRELOAD", None)
    samples = os.environ.get("LUMIVOX_VENDOR_SAMPLES", sys.argv[3] if len(sys.argv) > 3 else "")
    shutil.rmtree(work, ignore_errors=True)
    failures = []
    for name, source, values, words, refused in list(synthetic_mosaics(work)) + list(mosaics(work, samples)):
        failures += check_mosaic(host, work, name, source, values, words, refused)
    for name, source, volumes, words, file in volumes_4d(work):
        failures += check_volumes(host, work, name, source, volumes, words, file)
    failures += check_mosaic_listing(host, work, samples)
    failures += check_slides(host, work, samples)
    for name, source, keep, words in layouts(work):
        job = os.path.join(work, name + "-job")
        result = subprocess.run([host, "--convert", source, "--out", job, "--block-voxels", str(1 << 20)],
                                capture_output=True, text=True, timeout=limit(120))
        text = result.stdout + result.stderr
        missing = [w for w in words if w not in text]
        if keep == "refused":
            if result.returncode == 0 or missing:
                failures.append("%s: not refused with %s" % (name, missing or words))
            continue
        if result.returncode != 0:
            failures.append("%s: the conversion failed:\n%s" % (name, text))
            continue
        if missing:
            failures.append("%s: the output lacks %s" % (name, missing))
        folder = source if os.path.isdir(source) else os.path.dirname(source)
        planes = [p for p in files_of(folder) if keep is None or keep(p)]
        expected, spacing, real = reference(planes)
        lvg = glob.glob(os.path.join(job, "*", "*.lvg"))
        shape = converted_shape(result)
        stored = read_volume(lvg[0], expected.shape, 1)[..., 0] if len(lvg) == 1 and shape == expected.shape else None
        found = re.findall(r"voxel size (\S+) x (\S+) x (\S+) mm", result.stdout)
        voxel = [float(v) for v in found[-1]] if found else None
        mapped = re.findall(r"values: real value = (\S+) x stored value \+ (\S+)", result.stdout)
        if (real is None) != (not mapped) or (mapped and not np.allclose(
                [float(v) for v in mapped[-1]], [(real[1] - real[0]) / 65535, real[0]], rtol=1e-6)):
            failures.append("%s: the project's value map %s is not the reference's range %s" % (name, mapped, real))
        if real is not None and len(lvg) == 1:
            opened = subprocess.run([host, "--open", lvg[0], "--out", job + "-open"], capture_output=True, text=True,
                                    timeout=limit(120))
            said = re.findall(r"values: real value = .*", result.stdout)
            if re.findall(r"values: real value = .*", opened.stdout) != said[-1:]:
                failures.append("%s: the reopened project does not keep the value map %s:\n%s"
                                % (name, said, opened.stdout + opened.stderr))
        if real is not None and stored is not None and stored.shape == expected.shape:
            close = np.abs(stored.astype(float) - expected) <= 1  # rounding of the one map
            stored = np.where(close, expected, stored)
        if stored is None or stored.shape != expected.shape or not np.array_equal(stored, expected):
            wrong = [] if stored is None or stored.shape != expected.shape else \
                [i for i in range(len(expected)) if not np.array_equal(stored[i], expected[i])]
            failures.append("%s: the project (%s) is not the reference reading (%s), planes %s differ:\n%s"
                            % (name, shape, expected.shape, wrong, text))
        elif voxel is None or not np.isclose(voxel[2], spacing, rtol=1e-3):
            failures.append("%s: the voxel size %s is not the reference's z spacing %g" % (name, voxel, spacing))
    failures += check_volumes_listing(host, work)
    if failures:
        fail("%d layout(s) differ from the reference reading:\n%s" % (len(failures), "\n".join(failures)))
    print("host DICOM series layouts passed")


if __name__ == "__main__":
    main()
