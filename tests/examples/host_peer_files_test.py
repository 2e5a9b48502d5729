"""lumivox-host --convert on volume files other software writes, each made here by that software:
an ImageJ hyperstack and OME-TIFF stacks (tifffile) convert by their axes, time points as frames,
never flattened into z; a damaged Imaris file (h5py, one header byte changed) and an HDF5 file
that is not an Imaris file are refused with the reason, without the library's error stacks; a
JPEG DICOM file (DCMTK's img2dcm) damaged in three bytes is refused, naming the file and the
frame, instead of hanging; DICOM files the reader does not read (deflated, a private transfer
syntax, 32 and 1 bits allocated, a structured report, a DICOMDIR, a structure set without the
DICM prefix) are refused with the reason the reader knows, and so are folders of such files
alone (their last line naming every file with its reason, those the folder's plan refused
beside those the reader refused); an RLE file (pydicom's encoder) and a JPEG 2000 DICOM file
holding the JP2 file format convert.

usage: host_peer_files_test.py HOST WORKDIR MAKE_IMS
"""

import os
import shutil
import subprocess
import sys

import numpy as np
import pydicom
import tifffile
from PIL import Image
from pydicom.encaps import encapsulate
from pydicom.uid import (DeflatedExplicitVRLittleEndian, ExplicitVRLittleEndian, JPEG2000Lossless, RLELossless,
                         generate_uid)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "voxels"))
import dicomfixtures  # noqa: E402

from hostfixtures import fail, limit  # noqa: E402


def run(host, work, source, name):
    out = os.path.join(work, name + "-job")
    return subprocess.run([host, "--convert", source, "--out", out, "--block-voxels", "4096"],
                          capture_output=True, text=True, timeout=limit(120)), out


def converts(host, work, source, name, frames, slice_picture):
    """The source converts with that many frames, and its middle plane (of the depth its axes
    give) is the one pictured."""
    result, out = run(host, work, source, name)
    if result.returncode != 0:
        fail("%s did not convert" % source, result)
    if "equals the reader's voxels" not in result.stdout or " %d frame(s)" % frames not in result.stdout:
        fail("%s: expected %d frame(s) and the box equal to the reader's" % (source, frames), result)
    if not os.path.exists(os.path.join(out, slice_picture)):
        fail("%s: no picture %s (found %s)" % (source, slice_picture, sorted(os.listdir(out))), result)


def refused(host, work, source, name, *reasons):
    result, _ = run(host, work, source, name)
    text = result.stdout + result.stderr
    if result.returncode == 0:
        fail("%s converted" % source, result)
    for reason in reasons:
        if reason not in result.stderr:
            fail("%s: the refusal does not say '%s'" % (source, reason), result)
    for hidden in ("HDF5-DIAG", "holds no volume", "does not read as a DICOM file", "holds no DICOM or image files"):
        if hidden in text:
            fail("%s: the output holds '%s'" % (source, hidden), result)


def dicom(path, rows, columns, allocated, stored, pixels, syntax=ExplicitVRLittleEndian, signed=False):
    ds = dicomfixtures.dataset(rows, columns, allocated, stored, signed, syntax=syntax)
    ds.PixelData = pixels
    ds.save_as(path, write_like_original=False)
    return ds


def jpeg_dicom(work):
    """A JPEG baseline DICOM file made by DCMTK's img2dcm from a JPEG file Pillow writes."""
    jpeg = os.path.join(work, "plane.jpg")
    plane = (np.add.outer(np.arange(32) * 5, np.arange(40) * 3) % 256).astype(np.uint8)
    Image.fromarray(plane).save(jpeg, quality=90)
    path = os.path.join(work, "jpeg.dcm")
    subprocess.run(["img2dcm", jpeg, path], check=True, capture_output=True)
    return path


def damage_jpeg(path, damaged):
    """The first quantisation table's marker becomes fill bytes followed by 0x01 (a TEM marker):
    three bytes changed."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    soi = data.index(b"\xff\xd8\xff\xdb")
    data[soi + 3:soi + 6] = b"\xff\xff\x01"
    with open(damaged, "wb") as f:
        f.write(data)


def main():
    host, work, make_ims = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    # ImageJ: 2 time points x 4 slices x 2 channels; tifffile reads it as TZCYX.
    hyper = os.path.join(work, "hyper.tif")
    data = np.fromfunction(lambda t, z, c, y, x: t * 100 + z * 10 + c + x, (2, 4, 2, 24, 32)).astype(np.uint16)
    tifffile.imwrite(hyper, data, imagej=True, metadata={"axes": "TZCYX"})
    with tifffile.TiffFile(hyper) as tif:
        assert tif.series[0].axes == "TZCYX" and tif.series[0].shape == data.shape
    converts(host, work, hyper, "hyper", 2, "hyper-z0002-finest.png")
    # OME-TIFF: 5 slices x 3 channels, read as ZCYX.
    ome = os.path.join(work, "zc.ome.tif")
    data = np.fromfunction(lambda z, c, y, x: z * 10 + c + y, (5, 3, 24, 32)).astype(np.uint8)
    tifffile.imwrite(ome, data, metadata={"axes": "ZCYX"})
    with tifffile.TiffFile(ome) as tif:
        assert tif.is_ome and tif.series[0].axes == "ZCYX" and tif.series[0].shape == data.shape
    converts(host, work, ome, "zc", 1, "zc-z0002-finest.png")

    # Imaris: a damaged full-resolution data set, and HDF5 without the Imaris layout.
    damaged = os.path.join(work, "damaged.ims")
    subprocess.run(["/usr/bin/python3", make_ims, damaged, "damaged", "u2"], check=True)
    refused(host, work, damaged, "damaged", "cannot read " + damaged,
            "the data set DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data does not open")
    plain = os.path.join(work, "plain.ims")
    subprocess.run(["/usr/bin/python3", make_ims, plain, "notims", "u2"], check=True)
    refused(host, work, plain, "plain", "it is not an Imaris file: the attribute X of DataSetInfo/Image")

    # DICOM. Each file in a folder of its own: a file stands for its series in its folder.
    def own(name):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        return os.path.join(folder, name + ".dcm")

    source = jpeg_dicom(work)
    bad = own("tem")
    damage_jpeg(source, bad)
    refused(host, work, bad, "tem", bad, "frame 1 of 1", "TEM marker")

    pixels = np.arange(16 * 20, dtype=np.uint16).reshape(16, 20)
    rle = dicom(own("rle"), 16, 20, 16, 16, pixels.tobytes())
    rle.compress(RLELossless, pixels)
    rle.save_as(os.path.join(work, "rle", "rle.dcm"), write_like_original=False)
    converts(host, work, os.path.join(work, "rle", "rle.dcm"), "rle", 1, "rle-z0000-finest.png")
    dicom(own("deflated"), 16, 20, 16, 16, pixels.tobytes(), syntax=DeflatedExplicitVRLittleEndian)
    refused(host, work, os.path.join(work, "deflated", "deflated.dcm"), "deflated", "1.2.840.10008.1.2.1.99")
    # A transfer syntax of a private root, which no decoder knows.
    private = "1.2.826.0.1.3680043.8.498.7.1"
    dicom(own("private"), 16, 20, 16, 16, pixels.tobytes(), syntax=private)
    refused(host, work, os.path.join(work, "private", "private.dcm"), "private",
            "the transfer syntax %s" % private, "is not supported")
    # Folders whose DICOM files are all refused say why, naming the reasons of their files.
    for name, syntaxes, reasons in (("deflatedfolder", [DeflatedExplicitVRLittleEndian] * 3,
                                     ["1.2.840.10008.1.2.1.99 (Deflated Explicit VR Little Endian)"]),
                                    ("mixedfolder", [private, DeflatedExplicitVRLittleEndian] * 2,
                                     [private, "1.2.840.10008.1.2.1.99"])):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        for index, syntax in enumerate(syntaxes):
            dicom(os.path.join(folder, "f%d.dcm" % index), 16, 20, 16, 16, pixels.tobytes(), syntax=syntax)
        refused(host, work, folder, name, "none of its %d file(s) holds a readable image" % len(syntaxes), *reasons)
    dicom(own("wide"), 16, 20, 32, 32, pixels.astype(np.uint32).tobytes())
    refused(host, work, os.path.join(work, "wide", "wide.dcm"), "wide", "32 bits allocated (8 or 16 are read)")
    dicom(own("bits"), 16, 24, 1, 1, np.packbits(np.arange(16 * 24) % 2, bitorder="little").tobytes())
    refused(host, work, os.path.join(work, "bits", "bits.dcm"), "bits", "1 bits allocated (8 or 16 are read)")

    report = dicomfixtures.dataset(1, 1, 8, 8, False)
    report.file_meta.MediaStorageSOPClassUID = report.SOPClassUID = "1.2.840.10008.5.1.4.1.1.88.11"
    for element in ("Rows", "Columns", "BitsAllocated", "BitsStored", "HighBit", "PixelRepresentation",
                    "SamplesPerPixel", "PhotometricInterpretation", "PixelSpacing"):
        delattr(report, element)
    report.Modality = "SR"
    report.save_as(own("report"), write_like_original=False)
    refused(host, work, os.path.join(work, "report", "report.dcm"), "report",
            "it holds no image: its SOP class is BasicTextSRStorage", "ends before its pixel data")
    # A structure set written as a bare data set (implicit VR, no preamble, prefix or meta group),
    # as old tools wrote them: a DICOM file holding no image, alone and in a folder of its own.
    structure = own("bare")
    bare = dicomfixtures.dataset(1, 1, 8, 8, False)
    for element in ("Rows", "Columns", "BitsAllocated", "BitsStored", "HighBit", "PixelRepresentation",
                    "SamplesPerPixel", "PhotometricInterpretation", "PixelSpacing"):
        delattr(bare, element)
    bare.SOPClassUID = "1.2.840.10008.5.1.4.1.1.481.3"
    bare.Modality = "RTSTRUCT"
    bare.StructureSetLabel = "peer"
    del bare.file_meta
    bare.is_implicit_VR = True
    bare.save_as(structure, write_like_original=True)
    with open(structure, "rb") as f:
        assert f.read(2) == b"\x08\x00"
    assert pydicom.dcmread(structure, force=True).Modality == "RTSTRUCT"
    refused(host, work, structure, "bare", "it is a DICOM data set without the DICM prefix, and it holds no image: "
            "its SOP class is RTStructureSetStorage", "ends before its pixel data")
    refused(host, work, os.path.dirname(structure), "barefolder",
            "it holds no image: its SOP class is RTStructureSetStorage")
    # A folder of a report, a deflated file (both refused by the folder's plan) and a file of 32 bits
    # allocated (refused by the reader): the last line names every file with its reason.
    folder = os.path.join(work, "refusedmix")
    os.makedirs(folder)
    shutil.copy(os.path.join(work, "report", "report.dcm"), os.path.join(folder, "a-report.dcm"))
    shutil.copy(os.path.join(work, "deflated", "deflated.dcm"), os.path.join(folder, "b-deflated.dcm"))
    shutil.copy(os.path.join(work, "wide", "wide.dcm"), os.path.join(folder, "c-wide.dcm"))
    result, _ = run(host, work, folder, "refusedmix")
    last = [line for line in result.stderr.splitlines() if "cannot convert" in line]
    expected = ["none of its 3 file(s) holds a readable image (",
                "a-report.dcm: it holds no image: its SOP class is BasicTextSRStorage",
                "b-deflated.dcm: the transfer syntax 1.2.840.10008.1.2.1.99",
                "c-wide.dcm: 32 bits allocated (8 or 16 are read)"]
    if result.returncode == 0 or not last or any(e not in last[-1] for e in expected):
        fail("the last line does not name every refused file with its reason", result)

    # A DICOMDIR that DCMTK's dcmmkdir writes for one image.
    folder = os.path.join(work, "media")
    os.makedirs(folder)
    image = dicom(os.path.join(folder, "IMAGE1"), 16, 20, 16, 16, pixels.tobytes())
    image.PatientName, image.PatientID = "Test^Peer", "1"
    image.StudyInstanceUID, image.SeriesInstanceUID = generate_uid(), generate_uid()
    image.save_as(os.path.join(folder, "IMAGE1"), write_like_original=False)
    subprocess.run(["dcmmkdir", "-ll", "error", "+I", "+D", os.path.join(folder, "DICOMDIR"), "+id", folder,
                    "IMAGE1"], check=True)
    refused(host, work, os.path.join(folder, "DICOMDIR"), "media",
            "it holds no image: its SOP class is MediaStorageDirectoryStorage")
    # The folder converts its image; the DICOMDIR is left out with the reason.
    result, _ = run(host, work, folder, "mediafolder")
    if result.returncode != 0 or "DICOMDIR is left out: it holds no image: its SOP class is" not in result.stderr:
        fail("the folder's DICOMDIR was not left out with its reason", result)

    # JPEG 2000 in the JP2 file format converts.
    jp2 = own("jp2")
    raw = os.path.join(work, "plane.rawl")
    plane = (np.arange(24 * 32, dtype=np.uint16).reshape(24, 32) * 37)
    plane.astype("<u2").tofile(raw)
    stream = os.path.join(work, "plane.jp2")
    subprocess.run(["opj_compress", "-n", "3", "-i", raw, "-o", stream, "-F", "32,24,1,16,u@1x1"], check=True,
                   capture_output=True)
    with open(stream, "rb") as f:
        dicom(jp2, 24, 32, 16, 16, encapsulate([f.read()]), syntax=JPEG2000Lossless)
    converts(host, work, jp2, "jp2", 1, "jp2-z0000-finest.png")
    print("peer files: converted by their axes or refused with the reason")


if __name__ == "__main__":
    main()
