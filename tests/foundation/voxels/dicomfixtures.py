#!/usr/bin/python3
"""Writes the DICOM series of the reader tests into the folder given as argument.

Each case is a folder of files written by pydicom, DCMTK's tools and opj_compress, with
"expected.raw": the planes the reader must give, computed here independently of the reader
(pydicom's reading for uncompressed files, the encoded array for lossless syntaxes, dcmdjpeg
then pydicom for baseline JPEG), then transformed as the reader promises (signed series raised
by the series minimum, 12 bits scaled to 8). "cases.txt" lists one case a line:
name element channels width height depth voxelx voxely voxelz
where x is the column spacing (Pixel Spacing's second value) and y the row spacing (its first),
as GDCM's ImageReader gives them; the geometry cases take their whole voxel size from GDCM
(ImageReader for a multi-frame file, IPPSorter's z spacing for a series of files).
"""

import os
import subprocess
import sys
import warnings

import gdcm
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.encaps import encapsulate
from pydicom.pixel_data_handlers.util import apply_color_lut, apply_modality_lut, convert_color_space
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, JPEG2000Lossless, RLELossless, generate_uid

OUT = ""  # the output folder, set by main
gdcm.Trace.WarningOff()  # its sorter says why it refuses files at one position; the tests say it
W, H = 20, 14
rng = np.random.default_rng(28)
manifest = []


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def dataset(rows, columns, allocated, stored, signed, samples=1, planar=0, frames=None, number=None,
            position=None, location=None, thickness=None, spacing=(0.5, 0.75), syntax=ExplicitVRLittleEndian):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.StudyDescription = "lumivox test"
    if thickness is not None:
        ds.SliceThickness = thickness
    if number is not None:
        ds.InstanceNumber = number
    if position is not None:
        ds.ImagePositionPatient = list(position)
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    if location is not None:
        ds.SliceLocation = location
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = planar
    if frames is not None:
        ds.NumberOfFrames = frames
    ds.Rows = rows
    ds.Columns = columns
    ds.PixelSpacing = list(spacing)
    ds.BitsAllocated = allocated
    ds.BitsStored = stored
    ds.HighBit = stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    return ds


def save(ds, path, pixels):
    ds.PixelData = pixels
    ds.save_as(path, write_like_original=False)


def case(name, planes, voxel, element=None):
    """planes: the expected array (depth, height, width[, channels])."""
    folder = os.path.join(OUT, name)
    planes = np.ascontiguousarray(planes)
    element = element or ("u2" if planes.dtype.itemsize == 2 else "u1")
    planes.astype("<" + element).tofile(os.path.join(folder, "expected.raw"))
    channels = planes.shape[3] if planes.ndim == 4 else 1
    manifest.append("%s %s %d %d %d %d %g %g %g" % (name, element, channels, planes.shape[2], planes.shape[1],
                                                   planes.shape[0], *voxel))


def folder(name):
    path = os.path.join(OUT, name)
    os.makedirs(path, exist_ok=True)
    return path


def pydicom_planes(paths):
    """Planes as pydicom reads the files, in the given order."""
    planes = []
    for path in paths:
        array = pydicom.dcmread(path).pixel_array
        planes.extend(array if array.ndim == 3 and pydicom.dcmread(path).get("NumberOfFrames", 1) > 1 else [array])
    return np.array(planes)


def scale12(values):
    scaled = np.trunc(values.astype(np.float32) * np.float32(0.062271))
    return np.clip(scaled, 0, 255).astype(np.uint8)



# Localizer images as a scanner writes them: seven 16 x 16 files of three series that share the
# Series Number 1 (three Series Instance UIDs), one orientation each: three axial planes 2 mm
# apart (thickness 5), two coronal, two sagittal; the files' names interleave the series. Written
# with DCMTK's dump2dcm. Returns {orientation: planes (uint16, in position order)}.
LOCALIZER_ORIENTATIONS = (("axial", "1\\0\\0\\0\\1\\0", 3, (0, 0, 2)),
                          ("coronal", "1\\0\\0\\0\\0\\-1", 2, (0, 3, 0)),
                          ("sagittal", "0\\1\\0\\0\\0\\-1", 2, (4, 0, 0)))


def localizers(folder):
    os.makedirs(folder, exist_ok=True)
    generator = np.random.default_rng(61)
    planes = {}
    names = iter("loc%d" % n for n in (4, 1, 6, 2, 7, 3, 5))
    for kind, (name, orientation, count, step) in enumerate(LOCALIZER_ORIENTATIONS):
        planes[name] = generator.integers(kind * 1000, kind * 1000 + 900, size=(count, 16, 16)).astype(np.uint16)
        for index in range(count):
            position = "\\".join(str(s * index) for s in step)
            raw = os.path.join(folder, "pixels.raw")
            planes[name][index].astype("<u2").tofile(raw)
            dump = os.path.join(folder, "dump.txt")
            uid = "1.2.826.0.1.3680043.8.498.%d.%d" % (kind + 1, index + 1)
            with open(dump, "w") as f:
                f.write("(0002,0002) UI =SecondaryCaptureImageStorage\n(0002,0003) UI [%s]\n"
                        "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
                        "(0008,0018) UI [%s]\n(0008,0060) CS [CT]\n(0008,103e) LO [localizer]\n"
                        "(0018,0050) DS [5]\n(0020,000e) UI [1.2.826.0.1.3680043.8.498.%d]\n(0020,0011) IS [1]\n"
                        "(0020,0013) IS [%d]\n(0020,0032) DS [%s]\n(0020,0037) DS [%s]\n(0020,1041) DS [%d]\n"
                        "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 16\n"
                        "(0028,0011) US 16\n(0028,0030) DS [0.5\\0.5]\n(0028,0100) US 16\n(0028,0101) US 16\n"
                        "(0028,0102) US 15\n(0028,0103) US 0\n(7fe0,0010) OW =%s\n"
                        % (uid, uid, kind + 1, index + 1, position, orientation, sum(step) * index, raw))
            run("dump2dcm", "+te", dump, os.path.join(folder, next(names)))
            os.remove(dump)
            os.remove(raw)
    return planes

def dcm2pnm(path, bits):
    """The picture DCMTK's dcm2pnm renders of a file (no windowing), as (rows, columns[, 3]) values
    of the given bits."""
    out = os.path.join(OUT, "render.pnm")
    run("dcm2pnm", "+opn", str(bits), path, out)
    with open(out) as f:
        words = [w for line in f for w in line.split("#")[0].split()]
    columns, rows = int(words[1]), int(words[2])
    values = np.array(words[4:], dtype=np.int64)
    return values.reshape(rows, columns, 3) if words[0] == "P3" else values.reshape(rows, columns)


def photometric_cases():
    """Photometric Interpretations, each against pydicom's reading after its conversion
    (convert_color_space, apply_color_lut; MONOCHROME1 inverted against its stored bits' range),
    itself checked against DCMTK's dcm2pnm rendering."""
    # MONOCHROME1, 16 bits: shown the other way round, 65535 - v (dcm2pnm renders it so, to
    # within its rounding).
    d = folder("monochrome1")
    vol = rng.integers(0, 65536, (2, H, W), dtype=np.uint16)
    vol[0, 0, :2] = (0, 65535)
    for number in (1, 2):
        ds = dataset(H, W, 16, 16, False, number=number)
        ds.PhotometricInterpretation = "MONOCHROME1"
        save(ds, os.path.join(d, "m%d.dcm" % number), vol[number - 1].tobytes())
        assert np.abs(dcm2pnm(os.path.join(d, "m%d.dcm" % number), 16) - (65535 - vol[number - 1])).max() <= 1
    planes = pydicom_planes([os.path.join(d, "m%d.dcm" % n) for n in (1, 2)])
    case("monochrome1", 65535 - planes, (0.75, 0.5, 1))

    # MONOCHROME1 of 12 signed bits: -1 - v, then raised by the series minimum and scaled to 8 bits
    # as any signed 12-bit series.
    d = folder("monochrome1signed")
    vol = rng.integers(-1500, 2048, (1, H, W)).astype(np.int16)
    vol[0, 0, :2] = (-2048, 2047)
    ds = dataset(H, W, 16, 12, True)
    ds.PhotometricInterpretation = "MONOCHROME1"
    save(ds, os.path.join(d, "m.dcm"), vol.tobytes())
    inverted = -1 - pydicom_planes([os.path.join(d, "m.dcm")]).astype(np.int32)
    case("monochrome1signed", scale12(inverted - inverted.min()), (0.75, 0.5, 1))

    # YBR_FULL 8 bits, interleaved and planar: every pair of chrominance values (Cb the column,
    # Cr the row) over a random luminance; dcm2pnm agrees to within its integer rounding.
    d = folder("ybrfull")
    ybr = np.zeros((2, 256, 256, 3), np.uint8)
    ybr[..., 0] = rng.integers(0, 256, (2, 256, 256))
    ybr[0, ..., 1] = np.arange(256)[None, :]
    ybr[0, ..., 2] = np.arange(256)[:, None]
    ybr[1, ..., 1:] = rng.integers(0, 256, (256, 256, 2))
    for number, planar in ((1, 0), (2, 1)):
        ds = dataset(256, 256, 8, 8, False, samples=3, planar=planar, number=number)
        ds.PhotometricInterpretation = "YBR_FULL"
        plane = ybr[number - 1]
        save(ds, os.path.join(d, "y%d.dcm" % number), plane.transpose(2, 0, 1).tobytes() if planar else plane.tobytes())
    planes = pydicom_planes([os.path.join(d, "y%d.dcm" % n) for n in (1, 2)])
    assert np.array_equal(planes, ybr)
    rgb = convert_color_space(planes, "YBR_FULL", "RGB")
    for number in (1, 2):
        assert np.abs(dcm2pnm(os.path.join(d, "y%d.dcm" % number), 8) - rgb[number - 1]).max() <= 2
    case("ybrfull", rgb, (0.75, 0.5, 1))

    # YBR_FULL_422 8 bits uncompressed: Y1 Y2 Cb Cr for every two pixels.
    d = folder("ybrfull422")
    for number in (1, 2):
        ds = dataset(H, W, 8, 8, False, samples=3, number=number)
        ds.PhotometricInterpretation = "YBR_FULL_422"
        save(ds, os.path.join(d, "y%d.dcm" % number), rng.integers(0, 256, H * W * 2, dtype=np.uint8).tobytes())
    planes = pydicom_planes([os.path.join(d, "y%d.dcm" % n) for n in (1, 2)])
    rgb = convert_color_space(planes, "YBR_FULL_422", "RGB")
    for number in (1, 2):
        assert np.abs(dcm2pnm(os.path.join(d, "y%d.dcm" % number), 8) - rgb[number - 1]).max() <= 2
    case("ybrfull422", rgb, (0.75, 0.5, 1))

    # PALETTE COLOR: 8-bit indices through tables of 200 8-bit entries (packed two to a word) whose
    # first entry maps the value 10, so lower values take the first entry and higher than 209 the
    # last; 16-bit indices through tables of 16-bit entries whose descriptor's 0 means 65536.
    for name, bits, entries, first, descriptor in (("palette8", 8, 200, 10, 200), ("palette16", 16, 65536, 0, 0)):
        d = folder(name)
        dtype = np.uint8 if bits == 8 else np.uint16
        indices = rng.integers(0, 2 ** bits, (H, W)).astype(dtype)
        indices[0, :4] = (0, first, first + entries - 1, 2 ** bits - 1)
        ds = dataset(H, W, bits, bits, False)
        ds.PhotometricInterpretation = "PALETTE COLOR"
        for colour in ("Red", "Green", "Blue"):
            setattr(ds, colour + "PaletteColorLookupTableDescriptor", [descriptor, first, bits])
            table = rng.integers(0, 2 ** bits, entries).astype("<u%d" % (bits // 8))
            setattr(ds, colour + "PaletteColorLookupTableData", table.tobytes())
        save(ds, os.path.join(d, "p.dcm"), indices.tobytes())
        read = pydicom.dcmread(os.path.join(d, "p.dcm"))
        rgb = apply_color_lut(read.pixel_array, read)
        assert rgb.dtype == dtype
        assert np.array_equal(dcm2pnm(os.path.join(d, "p.dcm"), bits), rgb)
        case(name, rgb[None], (0.75, 0.5, 1))

    # A colour JPEG (YBR_FULL_422 in its header): DCMTK's decoder gives RGB and says so, and is
    # read once, as dcmdjpeg decodes it.
    d = folder("jpegcolour")
    from PIL import Image
    smooth = np.stack([(np.add.outer(np.arange(H) * 9, np.arange(W) * 6 + 40 * c) % 256) for c in range(3)], -1)
    Image.fromarray(smooth.astype(np.uint8)).save(os.path.join(OUT, "colour.jpg"), quality=90)
    run("img2dcm", os.path.join(OUT, "colour.jpg"), os.path.join(d, "c.dcm"))
    assert pydicom.dcmread(os.path.join(d, "c.dcm")).PhotometricInterpretation == "YBR_FULL_422"
    run("dcmdjpeg", os.path.join(d, "c.dcm"), os.path.join(OUT, "check.dcm"))
    decoded = pydicom.dcmread(os.path.join(OUT, "check.dcm"))
    assert decoded.PhotometricInterpretation == "RGB"
    case("jpegcolour", decoded.pixel_array[None], (1, 1, 1))

    # An interpretation the reader does not read (HSV, retired): refused by name.
    d = folder("hsv")
    ds = dataset(H, W, 8, 8, False, samples=3)
    ds.PhotometricInterpretation = "HSV"
    save(ds, os.path.join(d, "h.dcm"), rng.integers(0, 256, H * W * 3, dtype=np.uint8).tobytes())


def gdcm_spacing(path):
    """The voxel size GDCM's ImageReader reads from one file (z unsigned)."""
    reader = gdcm.ImageReader()
    reader.SetFileName(path)
    assert reader.Read(), path
    x, y, z = reader.GetImage().GetSpacing()
    return (x, y, abs(z))


def radiograph_cases():
    """Computed radiographs, whose spacing is the Imager Pixel Spacing at the detector (0.1 mm
    between rows, 0.2 between columns), GDCM's reading the oracle: one without Pixel Spacing, one
    whose Pixel Spacing is empty."""
    for name, pixel_spacing in (("imager", None), ("imagerempty", "")):
        d = folder(name)
        ds = dataset(H, W, 16, 12, False)
        ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.1"
        ds.Modality = "CR"
        ds.ImagerPixelSpacing = [0.1, 0.2]
        if pixel_spacing is None:
            del ds.PixelSpacing
        else:
            ds.PixelSpacing = pixel_spacing
        vol = rng.integers(0, 4096, (1, H, W), dtype=np.uint16)
        save(ds, os.path.join(d, "cr.dcm"), vol.tobytes())
        voxel = gdcm_spacing(os.path.join(d, "cr.dcm"))
        assert np.allclose(voxel, (0.2, 0.1, 1)), voxel
        case(name, scale12(pydicom_planes([os.path.join(d, "cr.dcm")])), voxel)


def unspaced_case():
    """A plane without Pixel Spacing (nor Imager Pixel Spacing): x and y take 1 mm."""
    d = folder("unspaced")
    ds = dataset(H, W, 16, 16, False)
    del ds.PixelSpacing
    save(ds, os.path.join(d, "plain.dcm"), rng.integers(0, 65536, (1, H, W), dtype=np.uint16).tobytes())
    case("unspaced", pydicom_planes([os.path.join(d, "plain.dcm")]), (1, 1, 1))
    # Planes that nothing places (no position, no Slice Location), ordered by Instance Number: z
    # takes the Slice Thickness, or 1 mm without one.
    for name, thickness in (("unplacedthick", 2.5), ("unplacedbare", None)):
        d = folder(name)
        paths = []
        for i in range(3):
            ds = dataset(H, W, 16, 16, False, number=i + 1, thickness=thickness)
            paths.append(os.path.join(d, "s%d.dcm" % (i + 1)))
            save(ds, paths[-1], rng.integers(0, 65536, (1, H, W), dtype=np.uint16).tobytes())
        case(name, pydicom_planes(paths), (0.75, 0.5, thickness or 1))


def rle_cases():
    """RLE Lossless, pydicom's reading the oracle: the 8-bit series and the signed 16-bit pair
    compressed by DCMTK's dcmcrle, and two frames of 8 and of 16-bit RGB compressed by pydicom
    (whose segments hold one colour each)."""
    for name, source, voxel in (("rle", "u8", (0.75, 0.5, 2.5)), ("rles16", "s16", (0.75, 0.5, 1))):
        d = folder(name)
        names = sorted(f for f in os.listdir(os.path.join(OUT, source)) if f.endswith(".dcm"))
        for file in names:
            run("dcmcrle", os.path.join(OUT, source, file), os.path.join(d, file))
            assert pydicom.dcmread(os.path.join(d, file)).file_meta.TransferSyntaxUID == RLELossless
        ordered = sorted(names, key=lambda f: int(pydicom.dcmread(os.path.join(d, f)).InstanceNumber))
        planes = pydicom_planes([os.path.join(d, f) for f in ordered])
        if planes.dtype == np.int16:
            planes = (planes.astype(np.int32) - min(0, int(planes.min()))).astype(np.uint16)
        case(name, planes, voxel)
    for name, bits in (("rlergb", 8), ("rlergb16", 16)):
        d = folder(name)
        vol = rng.integers(0, 1 << bits, (2, H, W, 3), dtype=np.uint8 if bits == 8 else np.uint16)
        ds = dataset(H, W, bits, bits, False, samples=3, frames=2)
        ds.PixelData = vol.tobytes()
        ds.compress(RLELossless, vol)
        ds.save_as(os.path.join(d, "c.dcm"), write_like_original=False)
        planes = pydicom.dcmread(os.path.join(d, "c.dcm")).pixel_array
        assert np.array_equal(planes, vol)
        case(name, planes, (0.75, 0.5, 1))


# A series whose slices are not evenly spaced, as a scanner writes one with a scout and a
# missing slice: seven 16-bit files of one series along an oblique normal, each shifted in its
# plane too (which the spacing must not see); file 1 (a scout of the same orientation) 202.5 mm
# before file 2, files 2 to 7 1.25 mm apart but for a missing slice between files 3 and 4.
# Image Position, Slice Location and a Slice Thickness of 1 are written. Returns the planes in
# the order of their numbers, the voxel size (Pixel Spacing, then the gap most gaps have along
# the normal as pydicom reads the positions and orientation) and the gaps.
def uneven_series(folder, spacing=(0.6, 0.7)):
    os.makedirs(folder, exist_ok=True)
    generator = np.random.default_rng(67)
    row, column = np.array([1.0, 0.0, 0.0]), np.array([0.0, 0.8, -0.6])
    along = [-202.5, 0.0, 1.25, 3.75, 5.0, 6.25, 7.5]
    planes = generator.integers(0, 4000, size=(len(along), 12, 10)).astype(np.uint16)
    normal_written = np.cross(row, column)
    for index, distance in enumerate(along):
        origin = np.array([-40.0, 12.5, 30.0]) + distance * normal_written + 0.3 * index * row
        ds = dataset(12, 10, 16, 16, False, number=index + 1, location=round(distance, 4), thickness=1.0,
                     spacing=spacing)
        ds.ImagePositionPatient = [round(float(v), 4) for v in origin]
        ds.ImageOrientationPatient = list(row) + list(column)
        ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.77"
        save(ds, os.path.join(folder, "u%d.dcm" % (index + 1)), planes[index].astype("<u2").tobytes())
    read = sorted((pydicom.dcmread(os.path.join(folder, name)) for name in os.listdir(folder)),
                  key=lambda ds: int(ds.InstanceNumber))
    orientation = np.array([float(v) for v in read[0].ImageOrientationPatient])
    normal = np.cross(orientation[:3], orientation[3:])
    positions = [float(np.dot([float(v) for v in ds.ImagePositionPatient], normal)) for ds in read]
    gaps = np.abs(np.diff(positions))
    values, counts = np.unique(np.round(gaps, 3), return_counts=True)
    assert np.array_equal(np.array([ds.pixel_array for ds in read]), planes)
    return planes, (spacing[1], spacing[0], float(values[np.argmax(counts)])), gaps


def gdcm_sorted(paths):
    """GDCM's IPPSorter over the files: (their order, z spacing), or None when it refuses them
    (files at one position)."""
    sorter = gdcm.IPPSorter()
    sorter.SetComputeZSpacing(True)
    sorter.SetZSpacingTolerance(1e-3)
    if not sorter.Sort(list(paths)):
        return None
    return [os.path.basename(p) for p in sorter.GetFilenames()], sorter.GetZSpacing()


def item(**elements):
    """A sequence of one item holding the elements."""
    ds = Dataset()
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    return Sequence([ds])


def enhanced(path, positions, per_frame, spacing=(0.4, 0.6), thickness=1.5, sop="1.2.840.10008.5.1.4.1.1.2.1",
             frame_macros=None, dimensions=None):
    """An enhanced multi-frame file (Enhanced CT by default): Pixel Measures (Pixel Spacing, Slice
    Thickness) in the Shared Functional Groups or in each frame's, Plane Orientation shared, one
    Plane Position (Patient) per frame along z; no Pixel Spacing outside the groups. frame_macros
    gives each frame's further macros ({sequence keyword: sequence}); dimensions the Dimension
    Index Sequence's (pointer, functional group pointer) pairs."""
    ds = dataset(H, W, 16, 16, False, frames=len(positions), spacing=spacing)
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = sop
    ds.Modality = "CT" if sop.endswith(".2.1") else "MR"
    del ds.PixelSpacing

    def measures():
        item = Dataset()
        item.PixelSpacing = list(spacing)
        item.SliceThickness = thickness
        return Sequence([item])

    shared = Dataset()
    orientation = Dataset()
    orientation.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    shared.PlaneOrientationSequence = Sequence([orientation])
    if not per_frame:
        shared.PixelMeasuresSequence = measures()
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    frames = []
    for index, z in enumerate(positions):
        frame = Dataset()
        position = Dataset()
        position.ImagePositionPatient = [-20.0, 10.0, z]
        frame.PlanePositionSequence = Sequence([position])
        if per_frame:
            frame.PixelMeasuresSequence = measures()
        for keyword, sequence in (frame_macros[index] if frame_macros else {}).items():
            setattr(frame, keyword, sequence)
        frames.append(frame)
    ds.PerFrameFunctionalGroupsSequence = Sequence(frames)
    if dimensions:
        ds.DimensionIndexSequence = Sequence([item(DimensionIndexPointer=pointer, FunctionalGroupPointer=group)[0]
                                              for pointer, group in dimensions])
    vol = rng.integers(0, 65536, (len(positions), H, W), dtype=np.uint16)
    save(ds, path, vol.tobytes())
    assert np.array_equal(pydicom_planes([path]), vol)
    return vol


def multi_echo(path, positions=(-4, -1.5, 1), echo_times=(12.5, 30.0)):
    """An Enhanced MR file of two echoes at three positions, its frames written as scanners write
    them, position by position and echo by echo: each frame's Plane Position, MR Echo (Effective
    Echo Time) and Frame Content (In-Stack Position Number, Dimension Index Values of position and
    echo, as its Dimension Index Sequence says). Returns pydicom's reading of the first frame's
    echo (its frames in order along the normal) and the voxel size pydicom reads: the first
    frame's Pixel Spacing (column spacing x, row spacing y), the z spacing of those frames'
    positions. (GDCM reads no geometry from an enhanced file whose frames share positions: it
    gives 1 x 1 x 1.)"""
    macros, places = [], []
    for stack, z in enumerate(positions, 1):
        for echo, time in enumerate(echo_times, 1):
            macros.append({"MREchoSequence": item(EffectiveEchoTime=time),
                           "FrameContentSequence": item(InStackPositionNumber=stack, DimensionIndexValues=[stack, echo])})
            places.append(z)
    enhanced(path, places, True, sop="1.2.840.10008.5.1.4.1.1.4.1", frame_macros=macros,
             dimensions=[(0x00209057, 0x00209111), (0x00189082, 0x00189114)])
    ds = pydicom.dcmread(path)
    frames = ds.PerFrameFunctionalGroupsSequence
    first = frames[0].MREchoSequence[0].EffectiveEchoTime
    chosen = [i for i, frame in enumerate(frames) if frame.MREchoSequence[0].EffectiveEchoTime == first]
    normal = np.cross(*np.reshape(ds.SharedFunctionalGroupsSequence[0].PlaneOrientationSequence[0]
                                  .ImageOrientationPatient, (2, 3)))
    along = {i: float(np.dot(normal, frames[i].PlanePositionSequence[0].ImagePositionPatient)) for i in chosen}
    chosen.sort(key=along.get)
    gaps = np.diff([along[i] for i in chosen])
    assert np.allclose(gaps, gaps[0]), gaps
    row, column = frames[0].PixelMeasuresSequence[0].PixelSpacing
    return ds.pixel_array[chosen], (float(column), float(row), float(gaps[0]))


def legacy_nm(path):
    """A legacy multi-frame NM file of four frames: Pixel Spacing 2 x 2, Spacing Between Slices 2,
    Slice Thickness 3, no position per frame."""
    vol = rng.integers(0, 65536, (4, H, W), dtype=np.uint16)
    ds = dataset(H, W, 16, 16, False, frames=4, spacing=(2, 2), thickness=3)
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.20"
    ds.Modality = "NM"
    ds.SpacingBetweenSlices = 2
    save(ds, path, vol.tobytes())
    return vol


def echo_series(d):
    """Two echoes at positions 0, 0, 2.5, 2.5, 5 (echo 1 at three, echo 2 at two): e0.dcm to
    e4.dcm, numbered 1 to 5. Returns {name: plane}."""
    return shared_positions(d, [("e%d.dcm" % i, z, {"EchoNumbers": echo})
                                for i, (z, echo) in enumerate(((0, 1), (0, 2), (2.5, 1), (2.5, 2), (5, 1)))])


def shared_positions(d, files):
    """MR files of one series, some at one Image Position: files is [(name, z, keys)] with keys the
    elements that tell acquisitions apart. Returns {name: plane}."""
    planes = {}
    for number, (name, z, keys) in enumerate(files, 1):
        ds = dataset(H, W, 16, 16, False, number=number, position=(0, 0, z), thickness=1.0)
        ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4"
        ds.Modality = "MR"
        ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.91"
        for keyword, value in keys.items():
            setattr(ds, keyword, value)
        planes[name] = rng.integers(0, 65536, (H, W), dtype=np.uint16)
        save(ds, os.path.join(d, name), planes[name].tobytes())
    return planes


def geometry_cases():
    """The spacing a file states, GDCM's reading the oracle: enhanced files (Pixel Measures shared
    or per frame, z from the frames' Plane Positions), a legacy multi-frame NM file (Spacing
    Between Slices), files that share positions told apart by Echo Number or b-value (the group
    of the most files is read; GDCM's sorter refuses the whole folder and sorts the group), a
    pair at one position that nothing tells apart (no case: refused), one Enhanced MR file of two
    echoes (the first frame's echo is read; pydicom's reading of its frames the oracle), and one
    enhanced file whose frames share a position with nothing to tell them apart (no case)."""
    for name, positions, per_frame, sop in (("enhancedshared", [10, 12.5, 15, 17.5], False, "1.2.840.10008.5.1.4.1.1.2.1"),
                                            ("enhancedperframe", [-5, -7, -9], True, "1.2.840.10008.5.1.4.1.1.4.1")):
        d = folder(name)
        vol = enhanced(os.path.join(d, "e.dcm"), positions, per_frame, sop=sop)
        voxel = gdcm_spacing(os.path.join(d, "e.dcm"))
        assert np.allclose(voxel, (0.6, 0.4, abs(positions[1] - positions[0]))), voxel
        case(name, vol[np.argsort(positions, kind="stable")], voxel)  # frames along the normal

    d = folder("nmlegacy")
    vol = legacy_nm(os.path.join(d, "nm.dcm"))
    voxel = gdcm_spacing(os.path.join(d, "nm.dcm"))
    assert np.allclose(voxel, (2, 2, 2)), voxel
    case("nmlegacy", vol, voxel)

    # Two echoes at positions 0, 0, 2.5, 2.5, 5 (echo 1 at three, echo 2 at two): echo 1 is read,
    # 2.5 mm apart; stacked, the zero gaps tied with the real one.
    d = folder("echoes")
    planes = echo_series(d)
    assert gdcm_sorted([os.path.join(d, n) for n in sorted(planes)]) is None
    order, z = gdcm_sorted([os.path.join(d, n) for n in ("e0.dcm", "e2.dcm", "e4.dcm")])
    voxel = gdcm_spacing(os.path.join(d, "e0.dcm"))[:2] + (z,)
    assert np.allclose(voxel, (0.75, 0.5, 2.5)), voxel
    case("echoes", np.array([planes[n] for n in order]), voxel)

    # Diffusion: b 0 at three positions 3 mm apart, b 1000 at two of them; every file its own
    # Acquisition Number (which also tells them apart, by five groups): the b-value splits them.
    d = folder("bvalues")
    files = [("s%db%d.dcm" % (z, b), z, {"DiffusionBValue": b, "AcquisitionNumber": i + 1})
             for i, (z, b) in enumerate(((0, 0), (0, 1000), (3, 0), (3, 1000), (6, 0)))]
    planes = shared_positions(d, files)
    assert gdcm_sorted([os.path.join(d, n) for n in sorted(planes)]) is None
    order, z = gdcm_sorted([os.path.join(d, n) for n in ("s0b0.dcm", "s3b0.dcm", "s6b0.dcm")])
    case("bvalues", np.array([planes[n] for n in order]), gdcm_spacing(os.path.join(d, "s0b0.dcm"))[:2] + (z,))

    # Two files at one position that nothing tells apart: GDCM's sorter refuses them; so does the
    # reader, naming them.
    d = folder("samepair")
    planes = shared_positions(d, [("p1.dcm", 4, {}), ("p2.dcm", 4, {}), ("p3.dcm", 8, {})])
    assert gdcm_sorted([os.path.join(d, n) for n in sorted(planes)]) is None

    # One Enhanced MR file of two echoes at three positions, its frames interleaved: the first
    # frame's echo is read, its frames along the normal 2.5 mm apart.
    d = folder("enhancedechoes")
    planes, voxel = multi_echo(os.path.join(d, "me.dcm"))
    assert np.allclose(voxel, (0.6, 0.4, 2.5)), voxel
    case("enhancedechoes", planes, voxel)
    # One enhanced file whose first two frames lie at one position with nothing to tell them apart
    # (no case: refused).
    enhanced(os.path.join(folder("enhancedsame"), "same.dcm"), [4, 4, 8], False)


def layout_cases():
    """Series as scanners write them, the reader read directly (the host's layout table,
    host_dicom_layout_test.py, holds the rest): sequential CT whose slice 2 was scanned again
    (each pair of slices its own Acquisition Number; every place kept once, the rescan read),
    a secondary capture without a position beside the slices (left out), slices 0.8 um apart,
    and PET slices of a Rescale Slope each (pydicom's modality lookup, mapped from the series'
    real range onto 0 to 65535). The planes in order along the normal."""
    vol = rng.integers(0, 4000, (6, H, W), dtype=np.uint16)
    rescan = rng.integers(0, 4000, (H, W), dtype=np.uint16)

    def slices(name, planes, along, **per_file):
        d = folder(name)
        for i, plane in enumerate(planes):
            ds = dataset(H, W, 16, 16, False, number=i + 1, position=None if along[i] is None else (0, 0, along[i]),
                         thickness=1.0)
            ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.62"
            for keyword, values in per_file.items():
                setattr(ds, keyword, values[i])
            save(ds, os.path.join(d, "l%02d.dcm" % i), plane.tobytes())
        return d

    slices("sequential", list(vol) + [rescan], [2.0 * i for i in range(6)] + [4.0],
           AcquisitionNumber=[1, 1, 2, 2, 3, 3, 4])
    case("sequential", np.array([vol[0], vol[1], rescan, vol[3], vol[4], vol[5]]), (0.75, 0.5, 2))
    slices("unplaced", list(vol) + [rescan], [2.0 * i for i in range(6)] + [None])
    case("unplaced", vol, (0.75, 0.5, 2))
    slices("microct", vol[::-1], [round(1.0 - 0.0008 * i, 6) for i in range(6)])
    case("microct", vol, (0.75, 0.5, 0.0008))
    slopes = [0.5 * (i + 1) for i in range(6)]
    d = slices("petslopes", vol, [2.0 * i for i in range(6)], RescaleSlope=slopes, RescaleIntercept=[0, 0, 0, 0, 0, -2])
    real = np.array([apply_modality_lut(pydicom.dcmread(os.path.join(d, "l%02d.dcm" % i)).pixel_array,
                                        pydicom.dcmread(os.path.join(d, "l%02d.dcm" % i))) for i in range(6)])
    step = (real.max() - real.min()) / 65535
    case("petslopes", np.clip(np.floor((real - real.min()) / step + 0.5), 0, 65535).astype(np.uint16), (0.75, 0.5, 2))


def main():
    global OUT
    OUT = sys.argv[1]
    # 8 bits, numbered 3, 1, 2 (written in another order), slice locations 10, 12.5, 15: z 2.5.
    d = folder("u8")
    vol = rng.integers(0, 256, (3, H, W), dtype=np.uint8)
    for number, name in ((3, "a.dcm"), (1, "b.dcm"), (2, "c.dcm")):
        save(dataset(H, W, 8, 8, False, number=number, location=10 + 2.5 * (number - 1), thickness=9),
             os.path.join(d, name), vol[number - 1].tobytes())
    assert np.array_equal(pydicom_planes([os.path.join(d, n) for n in ("b.dcm", "c.dcm", "a.dcm")]), vol)
    case("u8", vol, (0.75, 0.5, 2.5))

    # 16 bits without Instance Numbers, positions shuffled along the normal; no slice locations:
    # z is the 4 mm the positions lie apart along the normal, not the Slice Thickness (1.25).
    d = folder("u16")
    vol = rng.integers(0, 65536, (3, H, W), dtype=np.uint16)
    vol[0, 0, 0] = 65535
    for z, name in ((5.0, "a.dcm"), (-3.0, "b.dcm"), (1.0, "c.dcm")):
        index = {-3.0: 0, 1.0: 1, 5.0: 2}[z]
        save(dataset(H, W, 16, 16, False, position=(0, 0, z), thickness=1.25), os.path.join(d, name),
             vol[index].tobytes())
    assert np.array_equal(pydicom_planes([os.path.join(d, n) for n in ("b.dcm", "c.dcm", "a.dcm")]), vol)
    case("u16", vol, (0.75, 0.5, 4))

    # Equal Instance Numbers: every file stays, ordered by position.
    d = folder("duplicates")
    vol = rng.integers(0, 256, (3, H, W), dtype=np.uint8)
    for z, name in ((2.0, "a.dcm"), (0.0, "b.dcm"), (1.0, "c.dcm")):
        save(dataset(H, W, 8, 8, False, number=1, position=(0, 0, z)), os.path.join(d, name), vol[int(z)].tobytes())
    case("duplicates", vol, (0.75, 0.5, 1))

    # Signed 16 bits: planes of different minima are raised by the series minimum (-1024).
    d = folder("s16")
    vol = rng.integers(-500, 3000, (2, H, W), dtype=np.int16)
    vol[0, 3, 4] = -1024
    for number in (1, 2):
        save(dataset(H, W, 16, 16, True, number=number), os.path.join(d, "s%d.dcm" % number), vol[number - 1].tobytes())
    assert np.array_equal(pydicom_planes([os.path.join(d, "s%d.dcm" % n) for n in (1, 2)]), vol)
    case("s16", (vol.astype(np.int32) + 1024).astype(np.uint16), (0.75, 0.5, 1))

    # One signed file with the minimum -1024.
    d = folder("s16one")
    save(dataset(H, W, 16, 16, True), os.path.join(d, "one.dcm"), vol[0].tobytes())
    case("s16one", (vol[:1].astype(np.int32) + 1024).astype(np.uint16), (0.75, 0.5, 1))

    # The same signed series big endian and implicit little endian, through DCMTK's converter.
    for name, option in (("bigendian", "+tb"), ("implicit", "+ti")):
        d = folder(name)
        for number in (1, 2):
            run("dcmconv", option, os.path.join(OUT, "s16", "s%d.dcm" % number), os.path.join(d, "s%d.dcm" % number))
        assert np.array_equal(pydicom_planes([os.path.join(d, "s%d.dcm" % n) for n in (1, 2)]), vol)
        case(name, (vol.astype(np.int32) + 1024).astype(np.uint16), (0.75, 0.5, 1))

    # Data sets encoded otherwise than a file meta group would say, as pydicom writes them: no
    # preamble and no meta group, in explicit VR little and big endian; implicit VR under a meta
    # group naming explicit VR little endian. Each is read as its first element shows.
    for name, implicit, little, meta in (("nometa", False, True, False), ("nometabig", False, False, False),
                                         ("implicitdataset", True, True, True)):
        d = folder(name)
        vol = rng.integers(0, 65536, (1, H, W), dtype=np.uint16)
        ds = dataset(H, W, 16, 16, False)
        ds.PixelData = vol[0].astype("<u2" if little else ">u2").tobytes()
        ds.is_implicit_VR, ds.is_little_endian = implicit, little
        if meta:
            ds.preamble = b"\0" * 128
        else:
            del ds.file_meta
        path = os.path.join(d, "x.dcm")
        pydicom.dcmwrite(path, ds, write_like_original=True)
        with open(path, "rb") as f:
            head = f.read(132)
        assert (head[128:132] == b"DICM") == meta
        read = pydicom.dcmread(path, force=True)
        # (pydicom tells the encoding it found in the data set only without a meta group)
        assert meta or (read.is_implicit_VR == implicit and read.is_little_endian == little)
        if "TransferSyntaxUID" not in read.file_meta:  # pydicom decodes pixels by the syntax it detected
            read.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian if little else ExplicitVRBigEndian
        assert np.array_equal(read.pixel_array, vol[0])
        case(name, vol, (0.75, 0.5, 1))

    # 12 bits stored in 16: 8-bit planes, 4095 giving 254 and values beyond 4095 saturating.
    d = folder("u12")
    vol = rng.integers(0, 4096, (2, H, W), dtype=np.uint16)
    vol[0, 0, 0] = 4095
    vol[0, 0, 1] = 2048
    vol[1, 0, 0] = 5000
    for number in (1, 2):
        save(dataset(H, W, 16, 12, False, number=number), os.path.join(d, "t%d.dcm" % number), vol[number - 1].tobytes())
    expected = scale12(vol)
    assert expected[0, 0, 0] == 254 and expected[1, 0, 0] == 255
    case("u12", expected, (0.75, 0.5, 1))

    # RGB, interleaved and planar.
    for name, planar in (("rgb", 0), ("rgbplanar", 1)):
        d = folder(name)
        vol = rng.integers(0, 256, (2, H, W, 3), dtype=np.uint8)
        for number in (1, 2):
            pixels = vol[number - 1].transpose(2, 0, 1).tobytes() if planar else vol[number - 1].tobytes()
            save(dataset(H, W, 8, 8, False, samples=3, planar=planar, number=number),
                 os.path.join(d, "c%d.dcm" % number), pixels)
        assert np.array_equal(pydicom_planes([os.path.join(d, "c%d.dcm" % n) for n in (1, 2)]), vol)
        case(name, vol, (0.75, 0.5, 1))

    # One file of five frames; two files of three frames each (every frame of every file, in order).
    d = folder("multiframe")
    vol = rng.integers(0, 65536, (5, H, W), dtype=np.uint16)
    save(dataset(H, W, 16, 16, False, frames=5), os.path.join(d, "m.dcm"), vol.tobytes())
    assert np.array_equal(pydicom_planes([os.path.join(d, "m.dcm")]), vol)
    case("multiframe", vol, (0.75, 0.5, 1))
    d = folder("multifiles")
    vol = rng.integers(0, 65536, (6, H, W), dtype=np.uint16)
    for number in (1, 2):
        save(dataset(H, W, 16, 16, False, frames=3, number=number), os.path.join(d, "m%d.dcm" % number),
             vol[3 * (number - 1):3 * number].tobytes())
    case("multifiles", vol, (0.75, 0.5, 1))

    # Lossless JPEG, JPEG-LS (both cross-checked by DCMTK's decoders) and baseline JPEG.
    for name, tool, source in (("jpeglossless", ["dcmcjpeg"], "u16"), ("jpegls", ["dcmcjpls"], "u16"),
                               ("jpegls8", ["dcmcjpls"], "u8")):
        d = folder(name)
        sources = sorted(os.listdir(os.path.join(OUT, source)))
        for file in sources:
            if file.endswith(".dcm"):
                run(*tool, os.path.join(OUT, source, file), os.path.join(d, file))
                check = os.path.join(OUT, "check.dcm")
                run("dcmdjpls" if "jpls" in tool[0] else "dcmdjpeg", os.path.join(d, file), check)
                assert np.array_equal(pydicom.dcmread(check).pixel_array,
                                      pydicom.dcmread(os.path.join(OUT, source, file)).pixel_array)
        raw = np.fromfile(os.path.join(OUT, source, "expected.raw"), dtype=np.uint16 if source == "u16" else np.uint8)
        case(name, raw.reshape(3, H, W), (0.75, 0.5, 4 if source == "u16" else 2.5))

    d = folder("jpegbaseline")
    smooth = (np.add.outer(np.arange(H) * 9, np.arange(W) * 6) % 256).astype(np.uint8)
    planes = []
    for number in (1, 2):
        plain = os.path.join(OUT, "plain%d.dcm" % number)
        save(dataset(H, W, 8, 8, False, number=number), plain, np.roll(smooth, number, axis=1).tobytes())
        run("dcmcjpeg", "+eb", plain, os.path.join(d, "j%d.dcm" % number))
        run("dcmdjpeg", os.path.join(d, "j%d.dcm" % number), os.path.join(OUT, "check.dcm"))
        planes.append(pydicom.dcmread(os.path.join(OUT, "check.dcm")).pixel_array)
    case("jpegbaseline", np.array(planes), (0.75, 0.5, 1))

    # A JPEG baseline file made by DCMTK's img2dcm from a Pillow JPEG, then damaged in three bytes:
    # its quantisation table's marker becomes fill bytes followed by 0x01 (a TEM marker).
    d = folder("jpegtem")
    from PIL import Image
    Image.fromarray(smooth).save(os.path.join(OUT, "plane.jpg"), quality=90)
    run("img2dcm", os.path.join(OUT, "plane.jpg"), os.path.join(OUT, "jpeg.dcm"))
    # Plane 2 of the baseline series (no series UID, as there), for the test of a series.
    wrapped = pydicom.dcmread(os.path.join(OUT, "jpeg.dcm"))
    del wrapped.SeriesInstanceUID
    wrapped.InstanceNumber = 2
    wrapped.save_as(os.path.join(OUT, "jpeg.dcm"))
    with open(os.path.join(OUT, "jpeg.dcm"), "rb") as f:
        data = bytearray(f.read())
    soi = data.index(b"\xff\xd8\xff\xdb")
    data[soi + 3:soi + 6] = b"\xff\xff\x01"
    with open(os.path.join(d, "t.dcm"), "wb") as f:
        f.write(data)

    # A hierarchical JPEG file (the baseline stream relabelled): DCMTK has no decoder for it.
    d = folder("hierarchical")
    relabelled = pydicom.dcmread(os.path.join(OUT, "jpegbaseline", "j1.dcm"))
    relabelled.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.58"
    relabelled.save_as(os.path.join(d, "h.dcm"))

    # A deflated data set is not among the syntaxes read.
    d = folder("deflated")
    run("dcmconv", "+td", os.path.join(OUT, "u8", "b.dcm"), os.path.join(d, "r.dcm"))
    assert pydicom.dcmread(os.path.join(d, "r.dcm")).file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.1.99"


    def j2k(plane, bits, signed, extension="j2k"):
        """A lossless J2K code stream of the plane (in the JP2 file format for the extension
        "jp2"), cross-checked by opj_decompress."""
        raw = os.path.join(OUT, "plane.rawl")  # .rawl: little-endian samples
        stream = os.path.join(OUT, "plane." + extension)
        back = os.path.join(OUT, "back.rawl")
        dtype = ("<i2" if signed else "<u2") if bits > 8 else ("i1" if signed else "u1")
        plane.astype(dtype).tofile(raw)
        run("opj_compress", "-n", "3", "-i", raw, "-o", stream, "-F",
            "%d,%d,1,%d,%s@1x1" % (plane.shape[1], plane.shape[0], bits, "s" if signed else "u"))
        run("opj_decompress", "-i", stream, "-o", back)
        assert np.array_equal(np.fromfile(back, dtype=dtype).reshape(plane.shape), plane.astype(dtype))
        with open(stream, "rb") as f:
            return f.read()


    # JPEG 2000: unsigned 16 bits over two files, a multi-frame file of three frames (each its own
    # fragment), signed 16 bits of different minima, 12 bits.
    d = folder("j2k")
    vol = rng.integers(0, 65536, (2, H, W), dtype=np.uint16)
    for number in (1, 2):
        ds = dataset(H, W, 16, 16, False, number=number, syntax=JPEG2000Lossless)
        save(ds, os.path.join(d, "k%d.dcm" % number), encapsulate([j2k(vol[number - 1], 16, False)],
                                                                   fragments_per_frame=3, has_bot=False))
    case("j2k", vol, (0.75, 0.5, 1))

    d = folder("j2kframes")
    vol = rng.integers(0, 65536, (3, H, W), dtype=np.uint16)
    ds = dataset(H, W, 16, 16, False, frames=3, syntax=JPEG2000Lossless)
    save(ds, os.path.join(d, "k.dcm"), encapsulate([j2k(vol[i], 16, False) for i in range(3)]))
    case("j2kframes", vol, (0.75, 0.5, 1))

    # Frames split over two fragments each, told apart by the offset table.
    d = folder("j2kfragments")
    vol = rng.integers(0, 65536, (3, H, W), dtype=np.uint16)
    ds = dataset(H, W, 16, 16, False, frames=3, syntax=JPEG2000Lossless)
    save(ds, os.path.join(d, "k.dcm"), encapsulate([j2k(vol[i], 16, False) for i in range(3)], fragments_per_frame=2))
    case("j2kfragments", vol, (0.75, 0.5, 1))

    # Signed samples of different minima; then signed code streams in files whose Pixel
    # Representation says unsigned: the Pixel Representation holds, so their samples read as
    # the same 16 bits stored uncompressed would (numpy's unsigned view), never shifted.
    for name, header_signed, low, high, lowest in (("j2ksigned", True, -300, 2000, (1, 5, 5, -1000)),
                                                   ("j2kstreamsigned", False, -700, 900, (0, 2, 3, -800))):
        d = folder(name)
        vol = rng.integers(low, high, (2, H, W), dtype=np.int16)
        vol[lowest[:3]] = lowest[3]
        for number in (1, 2):
            ds = dataset(H, W, 16, 16, header_signed, number=number, syntax=JPEG2000Lossless)
            save(ds, os.path.join(d, "k%d.dcm" % number), encapsulate([j2k(vol[number - 1], 16, True)]))
        expected = (vol.astype(np.int32) - lowest[3]).astype(np.uint16) if header_signed else vol.view(np.uint16)
        case(name, expected, (0.75, 0.5, 1))

    # A JPEG 2000 file whose fragment holds the JP2 file format rather than a raw code stream.
    d = folder("j2kjp2")
    vol = rng.integers(0, 65536, (1, H, W), dtype=np.uint16)
    ds = dataset(H, W, 16, 16, False, syntax=JPEG2000Lossless)
    jp2 = j2k(vol[0], 16, False, "jp2")
    assert jp2[:12] == b"\x00\x00\x00\x0cjP  \r\n\x87\n"
    save(ds, os.path.join(d, "k.dcm"), encapsulate([jp2]))
    case("j2kjp2", vol, (0.75, 0.5, 1))

    d = folder("j2k12")
    vol = rng.integers(0, 4096, (1, H, W), dtype=np.uint16)
    vol[0, 0, 0] = 4095
    ds = dataset(H, W, 16, 12, False, syntax=JPEG2000Lossless)
    save(ds, os.path.join(d, "k.dcm"), encapsulate([j2k(vol[0], 12, False)]))
    case("j2k12", scale12(vol), (0.75, 0.5, 1))

    # A 12-bit series of one uncompressed plane and two JPEG 2000 planes of the same values, whose
    # code streams hold them in 10 and in 8 bits: every plane is values of the series' 12 bits.
    # pydicom reads the first two; its decoders misread an 8-bit code stream in a 16-bit file
    # (GDCM as 16-bit samples, Pillow as too few), so the third plane's oracle is the encoded
    # array, which opj_decompress gives back (see j2k).
    d = folder("j2k10in12")
    plane = rng.integers(0, 256, (H, W), dtype=np.uint16)
    plane[0, :2] = (255, 0)
    save(dataset(H, W, 16, 12, False, number=1), os.path.join(d, "k1.dcm"), plane.tobytes())
    for number, bits in ((2, 10), (3, 8)):
        ds = dataset(H, W, 16, 12, False, number=number, syntax=JPEG2000Lossless)
        save(ds, os.path.join(d, "k%d.dcm" % number), encapsulate([j2k(plane, bits, False)]))
    planes = pydicom_planes([os.path.join(d, "k%d.dcm" % n) for n in (1, 2)])
    assert all(np.array_equal(p, plane) for p in planes)
    case("j2k10in12", scale12(np.array([plane] * 3)), (0.75, 0.5, 1))

    # Bare code streams for the decoder: name, planar samples (component, height, width) or a list
    # of component planes of their own sizes, bits, signed. Each sample's source is kept beside it.
    d = folder("j2kstreams")
    gray12 = rng.integers(0, 4096, (1, H, W), dtype=np.uint16)
    gray12[0, 0, :3] = (4095, 2048, 0)
    signed16 = rng.integers(-1000, 5000, (1, H, W), dtype=np.int16)
    signed16[0, 1, 1] = -1000
    gray10 = rng.integers(0, 1024, (1, H, W), dtype=np.uint16)
    gray10[0, 0, :2] = (1023, 0)
    streams = (("g12", gray12, 12, False), ("s16", signed16, 16, True), ("g10", gray10, 10, False),
               ("rgb8", rng.integers(0, 256, (3, H, W), dtype=np.uint8), 8, False),
               ("five8", rng.integers(0, 256, (5, H, W), dtype=np.uint8), 8, False),
               ("sub8", [rng.integers(0, 256, (H, W), dtype=np.uint8), rng.integers(0, 256, (H // 2, W // 2), dtype=np.uint8)],
                8, False))
    for name, planes, bits, signed in streams:
        dtype = ("<i2" if signed else "<u2") if bits > 8 else ("i1" if signed else "u1")
        raw = os.path.join(d, name + ".rawl")
        with open(raw, "wb") as f:
            for plane in planes:
                f.write(np.ascontiguousarray(plane).astype(dtype).tobytes())
        factors = ":".join("%dx%d" % (W // p.shape[1], H // p.shape[0]) for p in planes)
        run("opj_compress", "-n", "3", "-i", raw, "-o", os.path.join(d, name + ".j2k"), "-F",
            "%d,%d,%d,%d,%s@%s" % (W, H, len(planes), bits, "s" if signed else "u", factors))

    # A CT of 12 signed bits whose JPEG 2000 code streams code the same bits as unsigned 12-bit
    # samples, in files whose Pixel Representation says signed: the header holds, so the padding
    # of -2000 stays the lowest value (pydicom's reading), and the series goes on as signed 12 bits.
    d = folder("j2kunsignedstream")
    vol = rng.integers(20, 80, (2, H, W)).astype(np.int16)
    vol[:, :3, :] = -2000
    vol[:, 7:10, 8:12] = rng.integers(700, 1500, (2, 3, 4))
    vol[1, :3, :] = -1000
    for number in (1, 2):
        ds = dataset(H, W, 16, 12, True, number=number, syntax=JPEG2000Lossless)
        stream = j2k((vol[number - 1].astype(np.int32) & 0xFFF).astype(np.uint16), 12, False)
        assert stream[42] & 0x80 == 0  # the code stream's first component says unsigned
        save(ds, os.path.join(d, "k%d.dcm" % number), encapsulate([stream]))
    planes = pydicom_planes([os.path.join(d, "k%d.dcm" % n) for n in (1, 2)])
    assert np.array_equal(planes, vol)
    case("j2kunsignedstream", scale12(planes.astype(np.int32) - planes.min()), (0.75, 0.5, 1))

    photometric_cases()
    radiograph_cases()
    unspaced_case()
    rle_cases()

    planes = localizers(os.path.join(OUT, "localizer"))
    planes["axial"].astype("<u2").tofile(os.path.join(OUT, "localizer-axial.raw"))

    planes, voxel, _ = uneven_series(folder("uneven"))
    case("uneven", planes, voxel)

    geometry_cases()
    layout_cases()

    # Two of twenty files place themselves at "nan" (pydicom writes and reads it as a float):
    # the other files' 2.5 mm is the spacing, and every file stays in its numbered place.
    d = folder("nanposition")
    vol = rng.integers(0, 65536, (20, H, W), dtype=np.uint16)
    paths = [os.path.join(d, "n%02d.dcm" % (index + 1)) for index in range(20)]
    writing = pydicom.config.settings.writing_validation_mode
    pydicom.config.settings.writing_validation_mode = pydicom.config.IGNORE
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pydicom's note that "nan" is no valid DS value
        for index in range(20):
            ds = dataset(H, W, 16, 16, False, number=index + 1, position=(0, 0, 2.5 * index), thickness=1.0)
            if index in (6, 13):
                ds.ImagePositionPatient = ["0", "0", "nan"]
            save(ds, paths[index], vol[index].tobytes())
        assert np.isnan(float(pydicom.dcmread(paths[6]).ImagePositionPatient[2]))
        assert np.array_equal(pydicom_planes(paths), vol)
    pydicom.config.settings.writing_validation_mode = writing
    case("nanposition", vol, (0.75, 0.5, 2.5))

    with open(os.path.join(OUT, "cases.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
