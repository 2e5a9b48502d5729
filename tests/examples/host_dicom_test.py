"""lumivox-host --convert on DICOM sources: a folder holding a numbered series (written by
pydicom in shuffled order, beside a file that is not DICOM) and one multi-frame JPEG 2000 file
(code streams from opj_compress). Each converts with its pyramid, its box read back matches the
source, and PNG slices of two levels are written and open as images (Pillow). The pictures of a
CT whose JPEG 2000 code streams call its signed samples unsigned, and of a MONOCHROME1 file,
show pydicom's reading as the files intend it. The spacing a file states is the voxel size
stored, as GDCM reads it: an Enhanced CT file's Pixel Measures and frame positions, a legacy NM
file's Spacing Between Slices; files of two echoes at shared positions convert the given file's
echo and name the other, and a pair at one position that nothing tells apart is refused naming
both. One Enhanced MR file of two echoes, its frames interleaved at three positions, converts
its first frame's echo, voxel for voxel pydicom's reading of those frames along the normal with
the spacing of their positions; an enhanced file whose frames share a position with nothing to
tell them apart is refused naming them.

usage: host_dicom_test.py HOST WORKDIR    (pylumivox on PYTHONPATH)
"""

import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut
from PIL import Image
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, JPEG2000Lossless

# The DICOM dataset writer of the reader's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "voxels"))
import dicomfixtures  # noqa: E402

from hostfixtures import converted_shape, limit, read_volume  # noqa: E402


def dataset(rows, columns, signed, syntax, number=None, frames=None):
    ds = dicomfixtures.dataset(rows, columns, 16, 16, signed, frames=frames, number=number,
                               location=None if number is None else 2.0 * number, spacing=(0.5, 0.5),
                               syntax=syntax)
    ds.Modality = "CT"
    return ds


def fail(message, result=None):
    print("FAIL:", message)
    if result is not None:
        print("--- stdout\n" + result.stdout + "--- stderr\n" + result.stderr)
    sys.exit(1)


def convert(host, work, source, name):
    out = os.path.join(work, name + "-job")
    result = subprocess.run([host, "--convert", source, "--out", out, "--block-voxels", "4096"],
                            capture_output=True, text=True, timeout=limit(300))
    if result.returncode != 0:
        fail("the conversion of %s failed" % source, result)
    for expected in ("equals the reader's voxels", "converted", "conversion job done"):
        if expected not in result.stdout:
            fail("no line with '%s' for %s" % (expected, source), result)
    pngs = sorted(f for f in os.listdir(out) if f.endswith(".png"))
    if len(pngs) != 2:
        fail("expected PNG slices of two levels, found %s" % pngs, result)
    for png in pngs:
        with Image.open(os.path.join(out, png)) as image:
            image.load()
            if image.size[0] < 1:
                fail("%s is empty" % png)
    return result


def stored_voxel_size(result):
    found = re.findall(r"voxel size (\S+) x (\S+) x (\S+) mm", result.stdout)
    return [float(v) for v in found[-1]] if found else None


def geometry(host, work):
    """The voxel size a file states is stored as GDCM reads it; files, and frames of one file, at
    one position are split by their echo, or refused naming them."""
    def run(source, name, block_voxels=4096):
        return subprocess.run([host, "--convert", source, "--out", os.path.join(work, name + "-job"),
                               "--block-voxels", str(block_voxels)], capture_output=True, text=True,
                              timeout=limit(120))

    def own(name):
        os.makedirs(os.path.join(work, name))
        return os.path.join(work, name, name + ".dcm")

    enhanced = own("enhanced")
    dicomfixtures.enhanced(enhanced, [10, 12.5, 15, 17.5], per_frame=False)
    nm = own("nm")
    dicomfixtures.legacy_nm(nm)
    for source in (enhanced, nm):
        name = os.path.basename(source)[:-4]
        result = run(source, name)
        expected = dicomfixtures.gdcm_spacing(source)
        if result.returncode != 0 or stored_voxel_size(result) is None or \
                not np.allclose(stored_voxel_size(result), expected, atol=1e-4):
            fail("%s stores the voxel size %s, not GDCM's %s mm" % (name, stored_voxel_size(result), expected), result)

    # A file without Pixel Spacing: x and y take 1 mm, said in one line.
    bare = own("bare")
    ds = dicomfixtures.dataset(12, 10, 16, 16, False)
    del ds.PixelSpacing
    ds.PixelData = np.zeros((12, 10), np.uint16).tobytes()
    ds.save_as(bare, write_like_original=False)
    result = run(bare, "bare")
    said = [line for line in result.stdout.splitlines()
            if line.endswith("bare.dcm: the file gives no x and y size; x and y take 1 mm, the default.")]
    if result.returncode != 0 or len(said) != 1 or stored_voxel_size(result)[:2] != [1, 1]:
        fail("the pixel spacing a file does not give is not said once with the 1 mm taken", result)

    echoes = os.path.join(work, "echoes")
    os.makedirs(echoes)
    dicomfixtures.echo_series(echoes)
    # A file of the second echo converts its echo: two planes 2.5 mm apart; echo 1 is named.
    result = run(os.path.join(echoes, "e3.dcm"), "echo2")
    text = result.stdout + result.stderr
    if result.returncode != 0 or "converted" not in result.stdout or \
            "Echo Number 2 (2 file(s)) is read, and left out are Echo Number 1 (3 file(s): e0.dcm, e2.dcm, e4.dcm)" \
            not in text or stored_voxel_size(result) != [0.75, 0.5, 2.5]:
        fail("the second echo's file did not convert its echo alone, 2.5 mm apart, naming the first", result)
    if not re.search(r"DICOM series of 2 file\(s\)", result.stdout):
        fail("the second echo's series is not its two files", result)

    pair = os.path.join(work, "pair")
    os.makedirs(pair)
    dicomfixtures.shared_positions(pair, [("p1.dcm", 4, {}), ("p2.dcm", 4, {}), ("p3.dcm", 8, {})])
    result = run(pair, "pair")
    last = [line for line in result.stderr.splitlines() if "cannot convert" in line]
    if result.returncode == 0 or not last or "p1.dcm and p2.dcm at 4 mm" not in last[-1] or \
            "nothing tells them apart" not in last[-1]:
        fail("the pair at one position was not refused naming both files", result)

    # Frames of one file: the first frame's echo of three, the other named (its frames 2, 4, 6).
    multiecho = own("multiecho")
    planes, voxel = dicomfixtures.multi_echo(multiecho)
    result = run(multiecho, "multiecho", block_voxels=1 << 20)
    text = result.stdout + result.stderr
    if result.returncode != 0 or not re.search(r"\(plane \d+ of 3, finest level, 20 x 14,", result.stdout) or \
            "told apart by their Effective Echo Time, Effective Echo Time 12.5 (3 frame(s)) is read, and left out " \
            "are Effective Echo Time 30 (3 frame(s): 2, 4, 6)" not in text or \
            not np.allclose(stored_voxel_size(result), voxel, atol=1e-4):
        fail("the multi-echo file did not convert its first echo's 3 planes with the voxel size %s" % (voxel,), result)
    stored = read_volume(os.path.join(work, "multiecho-job", "multiecho", "multiecho.lvg"), planes.shape, 1)[..., 0]
    if not np.array_equal(stored, planes):
        fail("the multi-echo file's planes differ from pydicom's reading of its first echo (planes %s differ)"
             % [z for z in range(len(planes)) if not np.array_equal(stored[z], planes[z])], result)

    same = own("sameframes")
    dicomfixtures.enhanced(same, [4, 4, 8], per_frame=False)
    result = run(same, "sameframes")
    last = [line for line in result.stderr.splitlines() if "cannot convert" in line]
    if result.returncode == 0 or not last or "frames 1 and 2 at 4 mm" not in last[-1] or \
            "nothing tells them apart" not in last[-1]:
        fail("the enhanced file whose frames share a position was not refused naming them", result)


def img2dcm(work, name, plane, damage=None):
    """A JPEG Baseline DICOM file of the plane made by DCMTK's img2dcm from Pillow's JPEG file,
    in a folder of its own; damage(bytes) breaks its JPEG data in place."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    jpeg = os.path.join(work, name + ".jpg")
    Image.fromarray(plane).save(jpeg, quality=90)
    path = os.path.join(folder, name + ".dcm")
    subprocess.run(["img2dcm", jpeg, path], check=True, capture_output=True)
    if damage is not None:
        data = bytearray(open(path, "rb").read())
        damage(data)
        open(path, "wb").write(bytes(data))
    return path


def reasons(host, work):
    """What the host says is true: a refusal gives the reason the file or series has (the keys
    that differ at shared positions yet leave files together; Float Pixel Data by name; the JPEG
    decoder's own error), a folder of several series converts the largest that reads and says
    why a larger one is passed over, and DCMTK's lines appear once per fact, none for a valid
    enhanced file."""
    def run(source, name):
        return subprocess.run([host, "--convert", source, "--out", os.path.join(work, name + "-job"),
                               "--block-voxels", str(1 << 20)], capture_output=True, text=True, timeout=limit(120))

    def refusal(result):
        lines = [line for line in result.stderr.splitlines() if "cannot convert" in line]
        return lines[-1] if result.returncode != 0 and lines else ""

    # A diffusion set: b = 0 and two directions at b = 1000 at each of three positions, numbered
    # place by place. Its directions tell the files apart: three volumes (the project's frames),
    # each of the files n % 3 along the normal, as dcm2niix makes one 4-D image of them. Without
    # the directions and the Instance Numbers, nothing tells the two of b = 1000 apart: refused.
    uid = pydicom.uid.generate_uid()
    for name, directions in (("dwi", True), ("dwibare", False)):
        dwi = os.path.join(work, name)
        os.makedirs(dwi)
        for n in range(9):
            ds = dicomfixtures.dataset(8, 8, 16, 16, False, position=(0, 0, 2.0 * (n // 3)),
                                       number=n + 1 if directions else None)
            ds.Modality = "MR"
            ds.SeriesInstanceUID = uid
            ds.DiffusionBValue = 0 if n % 3 == 0 else 1000
            if n % 3 and directions:
                ds.DiffusionGradientOrientation = [1, 0, 0] if n % 3 == 1 else [0, 1, 0]
            dicomfixtures.save(ds, os.path.join(dwi, "d%d.dcm" % n), (np.arange(64, dtype=np.uint16) + n).tobytes())
    result = run(os.path.join(work, "dwi"), "dwi")
    if result.returncode != 0 or "3 frame(s)" not in result.stdout:
        fail("the diffusion set was not converted as its three volumes", result)
    for t in range(3):
        stored = read_volume(os.path.join(work, "dwi-job", "dwi", "dwi.lvg"), (3, 8, 8), 1, frame=t)[..., 0]
        expected = np.array([pydicom.dcmread(os.path.join(work, "dwi", "d%d.dcm" % (3 * i + t))).pixel_array
                             for i in range(3)])
        if not np.array_equal(stored, expected):
            fail("volume %d of the diffusion set is not its direction's files along the normal" % t, result)
    result = run(os.path.join(work, "dwibare"), "dwibare")
    if "their Diffusion b-value differs, but d1.dcm and d2.dcm both have Diffusion b-value 1000" not in \
            refusal(result) or "no Acquisition Number, Echo Number, Temporal Position Identifier or Diffusion " \
            "Gradient Orientation differs" not in refusal(result):
        fail("the diffusion set without directions and numbers was not refused saying its b-values differ but "
             "leave d1.dcm and d2.dcm together", result)

    # A Parametric Map of two frames: its Float Pixel Data convert to the float32 values pydicom reads.
    os.makedirs(os.path.join(work, "pmap"))
    pmap = os.path.join(work, "pmap", "pmap.dcm")
    ds = dicomfixtures.dataset(8, 6, 32, 32, False, frames=2)
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.30"
    del ds.BitsStored, ds.HighBit, ds.PixelRepresentation
    ds.FloatPixelData = (np.linspace(-1, 1, 96, dtype=np.float32) * np.float32(1e3)).tobytes()
    ds.save_as(pmap, write_like_original=False)
    expected = pydicom.dcmread(pmap).pixel_array
    result = run(pmap, "pmap")
    if result.returncode != 0 or expected.dtype != np.float32:
        fail("the Parametric Map's Float Pixel Data did not convert", result)
    stored = read_volume(os.path.join(work, "pmap-job", "pmap", "pmap.lvg"), expected.shape, 1)[..., 0]
    if stored.dtype != np.float32 or not np.array_equal(stored, expected):
        fail("the Parametric Map's values differ from pydicom's float32 reading", result)
    # The same map without an Instance Number, given by name in a folder of three other series
    # of larger planes: the file given is the one converted.
    maps = os.path.join(work, "maps")
    os.makedirs(maps)
    for s in range(3):
        uid = pydicom.uid.generate_uid()
        for n in range(4):
            other = dicomfixtures.dataset(12, 10, 16, 16, False, position=(0, 0, 2.0 * n), number=n + 1)
            other.SeriesInstanceUID, other.SeriesNumber = uid, s + 2
            dicomfixtures.save(other, os.path.join(maps, "s%d_%d.dcm" % (s, n)),
                               (np.arange(120, dtype=np.uint16) * (s + 1) + n).tobytes())
    ds.SeriesInstanceUID, ds.SeriesNumber = pydicom.uid.generate_uid(), 9
    fmap = os.path.join(maps, "fmap.dcm")
    ds.save_as(fmap, write_like_original=False)
    result = run(fmap, "fmap")
    stored = read_volume(os.path.join(work, "fmap-job", "fmap", "fmap.lvg"), expected.shape, 1)[..., 0] \
        if result.returncode == 0 and converted_shape(result) == expected.shape else None
    if stored is None or stored.dtype != np.float32 or not np.array_equal(stored, expected):
        fail("the Parametric Map given by name in a folder of other series did not convert as pydicom reads it",
             result)

    # Series whose files carry Rescale Slopes 1 and 2: MONOCHROME1 samples, and Float Pixel Data.
    # The project's map gives pydicom's apply_modality_lut of every voxel (within the map's step),
    # MONOCHROME1 stored from its highest real value down; floats are stored as the real values.
    stored_values = (np.arange(48, dtype=np.uint16).reshape(8, 6) * 50 + 100)
    for name, floats in (("mono1slopes", False), ("floatslopes", True)):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        uid = pydicom.uid.generate_uid()
        for n, slope in enumerate((1, 2, 1, 2)):
            ds = dicomfixtures.dataset(8, 6, 32 if floats else 16, 32 if floats else 16, False,
                                       position=(0, 0, 2.0 * n), number=n + 1)
            ds.SeriesInstanceUID = uid
            ds.RescaleSlope, ds.RescaleIntercept = slope, -10
            if floats:
                ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.30"
                del ds.BitsStored, ds.HighBit, ds.PixelRepresentation
                ds.FloatPixelData = (stored_values.astype(np.float32) * np.float32(n + 1) / 4).tobytes()
                ds.save_as(os.path.join(folder, "f%d.dcm" % n), write_like_original=False)
            else:
                ds.PhotometricInterpretation = "MONOCHROME1"
                dicomfixtures.save(ds, os.path.join(folder, "f%d.dcm" % n), (stored_values * (n + 1)).tobytes())
        real = np.array([apply_modality_lut(d.pixel_array, d) for d in
                         (pydicom.dcmread(os.path.join(folder, "f%d.dcm" % n)) for n in range(4))])
        result = run(folder, name)
        mapped = re.findall(r"values: real value = (\S+) x stored value \+ (\S+)", result.stdout)
        if result.returncode != 0 or converted_shape(result) != real.shape or not mapped:
            fail("the %s series did not convert onto one map of its real values" % name, result)
        slope, intercept = (float(v) for v in mapped[-1])
        stored = read_volume(os.path.join(work, name + "-job", name, name + ".lvg"), real.shape, 1)[..., 0]
        if floats and (stored.dtype != np.float32 or not np.allclose(stored * slope + intercept, real, rtol=1e-6)):
            fail("the %s series' floats are not pydicom's real values %s" % (name, real[:, 0, :3]), result)
        if not floats and (not np.allclose(stored * slope + intercept, real, atol=abs(slope)) or slope >= 0):
            fail("the %s series' map (real value = %g x stored + %g) does not give pydicom's real values, from "
                 "the highest down" % (name, slope, intercept), result)

    # A JPEG Baseline file whose Huffman table is broken: the decoder's own error, as dcmdjpeg says it.
    plane = (np.arange(64 * 64) % 251).astype(np.uint8).reshape(64, 64)

    def bogus_table(data):
        at = data.find(b"\xff\xc4")
        data[at + 5:at + 21] = b"\xff" * 16

    broken = img2dcm(work, "broken", plane, bogus_table)
    peer = subprocess.run(["dcmdjpeg", broken, os.path.join(work, "broken-decoded.dcm")], capture_output=True,
                          text=True)
    if peer.returncode == 0 or "Bogus Huffman table definition" not in peer.stderr:
        fail("dcmdjpeg does not refuse the broken JPEG file as expected: " + peer.stderr)
    result = run(broken, "broken")
    if "the JPEG Baseline decoder fails: Bogus Huffman table definition" not in refusal(result) or \
            len([line for line in (result.stdout + result.stderr).splitlines() if "Bogus Huffman" in line]) != 1:
        fail("the broken JPEG file was not refused with the decoder's error, in one line", result)

    # A disc export as dcmmkdir makes it: a DICOMDIR at the top, two series in DICOM/ST000001/SE00000N.
    # The top folder offers both series; each converts as pydicom reads its files.
    disc = os.path.join(work, "disc")
    volumes = {}
    for number, (size, count) in ((1, (12, 4)), (2, (8, 2))):
        folder = os.path.join(disc, "DICOM", "ST000001", "SE%06d" % number)
        os.makedirs(folder)
        uid = pydicom.uid.generate_uid()
        for n in range(count):
            ds = dicomfixtures.dataset(size, size, 16, 16, False, position=(0, 0, 2.0 * n), number=n + 1)
            ds.SeriesInstanceUID, ds.SeriesNumber, ds.StudyInstanceUID = uid, number, "1.2.826.0.1.3680043.8.498.9"
            ds.PatientID, ds.PatientName, ds.StudyDate, ds.StudyTime, ds.StudyID = "P1", "Test", "20260101", "1200", "1"
            dicomfixtures.save(ds, os.path.join(folder, "IM%06d" % (n + 1)),
                               (np.arange(size * size, dtype=np.uint16) * (number + 2) + n).tobytes())
        volumes[number] = np.array([pydicom.dcmread(os.path.join(folder, "IM%06d" % (n + 1))).pixel_array
                                    for n in range(count)])
    made = subprocess.run(["dcmmkdir", "+r", "-Pgp", "+id", disc, "+D", os.path.join(disc, "DICOMDIR"), "DICOM"],
                          capture_output=True, text=True, cwd=disc)
    if made.returncode != 0:
        fail("dcmmkdir did not write the disc's DICOMDIR: " + made.stderr)
    for number in (1, 2):
        name = "disc%d" % number
        result = subprocess.run([host, "--convert", disc, "--series", str(number), "--out",
                                 os.path.join(work, name + "-job"), "--block-voxels", str(1 << 20)],
                                capture_output=True, text=True, timeout=limit(120))
        lvg = os.path.join(work, name + "-job", "disc", "disc.lvg")
        stored = read_volume(lvg, volumes[number].shape, 1)[..., 0] \
            if result.returncode == 0 and converted_shape(result) == volumes[number].shape else None
        if stored is None or not np.array_equal(stored, volumes[number]) or \
                "holds 2 DICOM series" not in result.stdout:
            fail("series %d of the disc export did not convert from its top folder as pydicom reads it" % number,
                 result)

    # A JPEG Baseline file whose fragment is no JPEG stream: the decoder's reason, as dcmdjpeg logs it.
    os.makedirs(os.path.join(work, "nojpeg"))
    nojpeg = os.path.join(work, "nojpeg", "nojpeg.dcm")
    ds = dicomfixtures.dataset(64, 64, 8, 8, False, syntax=pydicom.uid.JPEGBaseline8Bit)
    ds.PixelData = encapsulate([b"not a JPEG stream at all" * 10])
    ds.save_as(nojpeg, write_like_original=False)
    peer = subprocess.run(["dcmdjpeg", nojpeg, os.path.join(work, "nojpeg-decoded.dcm")], capture_output=True,
                          text=True)
    reason = "found invalid marker in JPEG stream while scanning for bit depth: 0x6e6f"
    if peer.returncode == 0 or reason not in peer.stderr:
        fail("dcmdjpeg does not refuse the fragment that is no JPEG stream as expected: " + peer.stderr)
    result = run(nojpeg, "nojpeg")
    if "the JPEG Baseline decoder fails: " + reason not in refusal(result) or \
            len([line for line in (result.stdout + result.stderr).splitlines() if reason in line]) != 1:
        fail("the fragment that is no JPEG stream was not refused with the decoder's reason, in one line", result)
    # A fragment of a start of image, an APP0 segment of 90 bytes that are no JPEG and an end of
    # image, as a damaged transfer leaves it: the stream codes no image, and the refusal says so.
    os.makedirs(os.path.join(work, "noimage"))
    noimage = os.path.join(work, "noimage", "noimage.dcm")
    junk = bytes((i * 37 + 11) % 256 for i in range(90))
    ds.PixelData = encapsulate([b"\xff\xd8\xff\xe0" + (2 + len(junk)).to_bytes(2, "big") + junk + b"\xff\xd9"])
    ds.save_as(noimage, write_like_original=False)
    result = run(noimage, "noimage")
    if "the JPEG data of frame 1 of 1 end (EOI at byte 96) before any frame header: they code no image" not in \
            refusal(result):
        fail("the JPEG stream that codes no image was not refused saying so", result)

    # A folder of three series: series 0 the largest (80 x 80 x 4) but of 12 bits allocated, which
    # the reader does not read; series 1 (64 x 64 x 3, its planes 1 and 2 mm apart) reads and is
    # converted, voxel for voxel pydicom's, its uneven gaps said once. Series 2 is listed at the
    # size of most of its files (16 x 16), not of its first (a 10 x 10 thumbnail).
    scans = os.path.join(work, "scans")
    os.makedirs(scans)
    for number, size, allocated, places in ((0, 80, 12, (0, 1, 2, 3)), (1, 64, 8, (0, 1, 3)), (2, 16, 8, (0, 1, 2))):
        uid = pydicom.uid.generate_uid()
        for n, z in enumerate(places):
            side = 10 if number == 2 and n == 0 else size
            ds = dicomfixtures.dataset(side, side, allocated, allocated, False, number=n + 1, position=(0, 0, z))
            ds.SeriesNumber = number
            ds.SeriesInstanceUID = uid
            pixels = (np.arange(side * side) * (number + 3 + n) % 256).astype(np.uint8).tobytes()
            dicomfixtures.save(ds, os.path.join(scans, "s%d-%d.dcm" % (number, n)),
                               pixels if allocated == 8 else pixels * 2)
    result = run(scans, "scans")
    if result.returncode != 0 or "warning: series 0 (80 x 80 x 4) cannot be read: none of its 4 file(s) holds a " \
            "readable image (s0-0.dcm, s0-1.dcm, s0-2.dcm, s0-3.dcm: 12 bits allocated" not in result.stderr or \
            "converting series 1, the largest that reads" not in result.stderr:
        fail("the folder did not convert series 1, naming why the larger series 0 cannot be read", result)
    if 'series 2: "", 3 file(s), 16 x 16 x 3, axial' not in result.stdout:
        fail("series 2 is not listed at the size of most of its files", result)
    if len([line for line in result.stdout.splitlines() if "not evenly spaced" in line]) != 1:
        fail("the uneven gaps of series 1 were not said once", result)
    stored = read_volume(os.path.join(work, "scans-job", "scans", "scans.lvg"), (3, 64, 64), 1)[..., 0]
    expected = [pydicom.dcmread(os.path.join(scans, "s1-%d.dcm" % n)).pixel_array for n in range(3)]
    if not np.array_equal(stored, np.array(expected)):
        fail("the converted series differs from pydicom's reading of series 1", result)

    # DCMTK's lines: none for a valid enhanced file; a JPEG file cut short inside its scan
    # converts with the decoder's warning once, naming the file.
    enhanced = os.path.join(work, "quiet", "quiet.dcm")
    os.makedirs(os.path.dirname(enhanced))
    dicomfixtures.enhanced(enhanced, [10, 12.5, 15, 17.5], per_frame=True)
    result = run(enhanced, "quiet")
    if result.returncode != 0 or "DcmItem" in result.stdout + result.stderr or "W: " in result.stdout + result.stderr:
        fail("the valid enhanced file's conversion shows DCMTK's or other warnings", result)

    def cut_scan(data):
        at = data.find(b"\xff\xda")
        for k in range(at + 20, at + 60):
            data[k] = 0xFF if k % 2 else 0xD9

    # A data set in implicit VR under a meta group naming explicit VR (as pydicom writes it): read
    # as pydicom reads it, said once though the host's look at the folder and the reader each
    # read its header.
    os.makedirs(os.path.join(work, "mislaid"))
    mislaid = os.path.join(work, "mislaid", "mislaid.dcm")
    ds = dicomfixtures.dataset(12, 10, 16, 16, False)
    ds.PixelData = np.arange(120, dtype="<u2").tobytes()
    ds.is_implicit_VR, ds.is_little_endian, ds.preamble = True, True, b"\0" * 128
    pydicom.dcmwrite(mislaid, ds, write_like_original=True)
    result = run(mislaid, "mislaid")
    said = [line for line in (result.stdout + result.stderr).splitlines() if "encoded in implicit VR" in line]
    if result.returncode != 0 or len(said) != 1:
        fail("the data set in implicit VR did not convert with one line saying so", result)
    stored = read_volume(os.path.join(work, "mislaid-job", "mislaid", "mislaid.lvg"), (1, 12, 10), 1)[0, ..., 0]
    if not np.array_equal(stored, pydicom.dcmread(mislaid).pixel_array):
        fail("the data set in implicit VR differs from pydicom's reading", result)

    # A progressive JPEG (Pillow's, wrapped by img2dcm as JPEG Full Progression): pydicom has no
    # decoder for it, so DCMTK's dcmdjpeg, then pydicom, is the oracle.
    folder = os.path.join(work, "progressive")
    os.makedirs(folder)
    Image.fromarray(plane).save(os.path.join(work, "progressive.jpg"), quality=90, progressive=True)
    progressive = os.path.join(folder, "progressive.dcm")
    subprocess.run(["img2dcm", os.path.join(work, "progressive.jpg"), progressive], check=True, capture_output=True)
    assert pydicom.dcmread(progressive).file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.4.55"
    subprocess.run(["dcmdjpeg", progressive, os.path.join(work, "progressive-decoded.dcm")], check=True)
    expected = pydicom.dcmread(os.path.join(work, "progressive-decoded.dcm")).pixel_array
    result = run(progressive, "progressive")
    stored = read_volume(os.path.join(work, "progressive-job", "progressive", "progressive.lvg"), (1, 64, 64), 1)
    if result.returncode != 0 or not np.array_equal(stored[0, ..., 0], expected):
        fail("the progressive JPEG file did not convert to dcmdjpeg's reading", result)

    # JPEG 2000 frames of two fragments each behind an empty Basic Offset Table, found by the
    # Extended Offset Table (as pydicom's encapsulate_extended writes one, here of the fragments'
    # items): every frame the code stream opj_compress encoded.
    planes = [((np.arange(48 * 40) * (7 + f)) % 60000).astype("<u2").reshape(40, 48) for f in range(3)]
    streams = []
    for f, frame in enumerate(planes):
        raw, stream = os.path.join(work, "eot.rawl"), os.path.join(work, "eot.j2k")
        frame.tofile(raw)
        subprocess.run(["opj_compress", "-i", raw, "-o", stream, "-F", "48,40,1,16,u@1x1"], check=True,
                       stdout=subprocess.DEVNULL)
        streams.append(open(stream, "rb").read())
    ds = dicomfixtures.dataset(40, 48, 16, 16, False, frames=3, syntax=JPEG2000Lossless)
    ds.PixelData = encapsulate(streams, fragments_per_frame=2, has_bot=False)
    # Each frame's first item: the items after the empty offset table whose fragment opens a code
    # stream (SOC), counted from the first of them.
    offsets, at = [], 8
    while at < len(ds.PixelData):
        length = int.from_bytes(ds.PixelData[at + 4:at + 8], "little")
        if ds.PixelData[at + 8:at + 10] == b"\xff\x4f":
            offsets.append(at - 8)
        at += 8 + length
    assert len(offsets) == 3
    ds.ExtendedOffsetTable = np.array(offsets, "<u8").tobytes()
    ds.ExtendedOffsetTableLengths = np.array([len(s) + len(s) % 2 for s in streams], "<u8").tobytes()
    os.makedirs(os.path.join(work, "eot"))
    eot = os.path.join(work, "eot", "eot.dcm")
    ds.save_as(eot, write_like_original=False)
    result = run(eot, "eot")
    if result.returncode != 0:
        fail("the frames found by the Extended Offset Table did not convert", result)
    stored = read_volume(os.path.join(work, "eot-job", "eot", "eot.lvg"), (3, 40, 48), 1)[..., 0]
    if not np.array_equal(stored, np.array(planes)):
        fail("the frames found by the Extended Offset Table differ from their code streams' planes", result)

    cut = img2dcm(work, "cut", plane, cut_scan)
    result = run(cut, "cut")
    said = [line for line in (result.stdout + result.stderr).splitlines() if "Corrupt JPEG data" in line]
    if result.returncode != 0 or len(said) != 1 or "cut.dcm" not in said[0]:
        fail("the JPEG file cut short did not convert with the decoder's warning once, naming it", result)


def features(host, work):
    """Features of the image objects, a table of small files pydicom writes: those the reader
    reads convert to pydicom's pixel_array (the modality and VOI transforms, overlays, an icon
    image and padding values leave the stored values as pixel_array gives them); the others are
    refused naming the feature."""
    plane = (np.arange(12 * 10) * 37 % 4000).astype(np.uint16).reshape(12, 10)

    def base():
        return dicomfixtures.dataset(12, 10, 16, 16, False)

    def windowed(ds):
        ds.WindowCenter, ds.WindowWidth = 2000, 1000
        ds.RescaleSlope, ds.RescaleIntercept, ds.RescaleType = 1, -1024, "HU"

    def overlay(ds):
        ds.add_new(0x60000010, "US", 12)
        ds.add_new(0x60000011, "US", 10)
        ds.add_new(0x60000040, "CS", "G")
        ds.add_new(0x60000050, "SS", [1, 1])
        ds.add_new(0x60000100, "US", 1)
        ds.add_new(0x60000102, "US", 0)
        ds.add_new(0x60003000, "OW", np.packbits(np.arange(120) % 3 == 0, bitorder="little").tobytes())

    def icon(ds):
        thumbnail = Dataset()
        thumbnail.SamplesPerPixel, thumbnail.PhotometricInterpretation = 1, "MONOCHROME2"
        thumbnail.Rows = thumbnail.Columns = 4
        thumbnail.BitsAllocated = thumbnail.BitsStored = 8
        thumbnail.HighBit, thumbnail.PixelRepresentation = 7, 0
        thumbnail.PixelData = bytes(range(16))
        ds.IconImageSequence = Sequence([thumbnail])

    def padding(ds):
        ds.PixelPaddingValue = 0

    def lookup_tables(ds):
        # A Modality LUT and a VOI LUT Sequence (a table of 4096 entries of 16 bits each).
        for sequence in ("ModalityLUTSequence", "VOILUTSequence"):
            table = Dataset()
            table.LUTDescriptor = [4096, 0, 16]
            table.LUTData = np.arange(0, 65536, 16, dtype="<u2").tobytes()
            if sequence == "ModalityLUTSequence":
                table.ModalityLUTType = "HU"
            setattr(ds, sequence, Sequence([table]))

    def signed8(ds):
        ds.BitsAllocated = ds.BitsStored = 8
        ds.HighBit, ds.PixelRepresentation = 7, 1
        ds.PixelData = (np.arange(120) % 200 - 100).astype(np.int8).tobytes()

    def overstored(ds):
        ds.BitsStored, ds.HighBit = 20, 19

    def aspect(ds):
        del ds.PixelSpacing
        ds.PixelAspectRatio = [2, 1]

    def samples2(ds):
        ds.SamplesPerPixel = 2
        ds.PlanarConfiguration = 0

    def partial420(ds):
        ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "YBR_PARTIAL_420", 0

    def double_float(ds):
        del ds.BitsStored, ds.HighBit, ds.PixelRepresentation
        ds.BitsAllocated = 64
        ds.DoubleFloatPixelData = np.linspace(-1, 1, 120).tobytes()

    def segmented(ds):
        # Descriptors of 256 8-bit entries, the tables given only as segments (one linear segment).
        ds.PhotometricInterpretation = "PALETTE COLOR"
        for colour in ("Red", "Green", "Blue"):
            setattr(ds, colour + "PaletteColorLookupTableDescriptor", [256, 0, 8])
            setattr(ds, "Segmented" + colour + "PaletteColorLookupTableData", np.array([0, 1, 0, 2, 255, 255],
                                                                                        "<u2").tobytes())

    table = [
        ("segmented", segmented, "PALETTE COLOR whose red table is Segmented Palette Color Lookup Table Data "
                                 "(0028,1221) of 12 bytes: segmented tables are not read"),
        ("windowed", windowed, None),
        ("overlay", overlay, None),
        ("icon", icon, None),
        ("padding", padding, None),
        ("lookuptables", lookup_tables, None),
        ("aspect", aspect, None),
        ("signed8", signed8, None),
        ("overstored", overstored, "20 bits stored in 16 allocated"),
        ("samples2", samples2, "2 samples per pixel (1 or 3 are read)"),
        ("partial420", partial420, "the Photometric Interpretation YBR_PARTIAL_420 is not read"),
        ("doublefloat", double_float, "Double Float Pixel Data (7FE0,0009)"),
    ]
    failures = []
    for name, change, refusal in table:
        os.makedirs(os.path.join(work, "feature-" + name))
        path = os.path.join(work, "feature-" + name, name + ".dcm")
        ds = base()
        ds.PixelData = plane.tobytes() * (3 if name == "partial420" else 2 if name == "samples2" else 1)
        change(ds)
        if name == "doublefloat":
            del ds.PixelData
        ds.save_as(path, write_like_original=False)
        result = subprocess.run([host, "--convert", path, "--out", os.path.join(work, name + "-job"),
                                 "--block-voxels", str(1 << 20)], capture_output=True, text=True, timeout=limit(120))
        lines = [line for line in result.stderr.splitlines() if "cannot convert" in line]
        if refusal is not None:
            if result.returncode == 0 or not lines or refusal not in lines[-1]:
                failures.append("%s was not refused with '%s'" % (name, refusal))
            continue
        if result.returncode != 0:
            failures.append("%s did not convert: %s" % (name, lines[-1] if lines else result.stderr[-300:]))
            continue
        stored = read_volume(os.path.join(work, name + "-job", name, name + ".lvg"), (1, 12, 10), 1)[0, ..., 0]
        expected = pydicom.dcmread(path).pixel_array.astype(np.int64)
        if expected.min() < 0:  # signed samples are raised by the minimum of the series
            expected -= expected.min()
        if not np.array_equal(stored, expected):
            failures.append("%s differs from pydicom's pixel_array" % name)
    if failures:
        fail("DICOM features: " + "; ".join(failures))


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    series = os.path.join(work, "series")
    os.makedirs(series)

    z, y, x = np.mgrid[0:12, 0:40, 0:48]
    volume = (np.sin(x / 5.0) * np.cos(y / 3.0) * 900 + z * 20 - 400).astype(np.int16)
    for index, number in enumerate(np.random.default_rng(5).permutation(12) + 1):
        ds = dataset(40, 48, True, ExplicitVRLittleEndian, number=int(number))
        ds.PixelData = volume[number - 1].tobytes()
        ds.save_as(os.path.join(series, "slice%02d.dcm" % index), write_like_original=False)
    with open(os.path.join(series, "README.txt"), "w") as f:
        f.write("not an image\n" * 20)
    result = convert(host, work, series, "series")
    if "README.txt is left out" not in result.stdout + result.stderr:
        fail("the file that is not DICOM was not named", result)

    frames = []
    for f in range(10):
        plane = ((x[0] * 97 + y[0] * 31 + f * 1000) % 65536).astype(np.uint16)
        raw = os.path.join(work, "plane.rawl")
        stream = os.path.join(work, "plane.j2k")
        plane.astype("<u2").tofile(raw)
        subprocess.run(["opj_compress", "-n", "3", "-i", raw, "-o", stream, "-F", "48,40,1,16,u@1x1"], check=True,
                       stdout=subprocess.DEVNULL)
        frames.append(open(stream, "rb").read())
    ds = dataset(40, 48, False, JPEG2000Lossless, frames=10)
    ds.PixelData = encapsulate(frames)
    single = os.path.join(work, "frames.dcm")
    ds.save_as(single, write_like_original=False)
    convert(host, work, single, "frames")

    # Signed code streams in a file whose header says unsigned: the Pixel Representation holds,
    # as for the same samples stored uncompressed, so the plane picture is the samples read as
    # unsigned 16 bits (numpy's unsigned view), scaled from their own range, and the log says so.
    signed_frames = []
    planes = []
    for f in range(4):
        plane = ((x[0] * 37 + y[0] * 11 + f * 300) % 2000 - 1000).astype(np.int16)
        planes.append(plane)
        raw = os.path.join(work, "signed.rawl")
        stream = os.path.join(work, "signed.j2k")
        plane.astype("<i2").tofile(raw)
        subprocess.run(["opj_compress", "-i", raw, "-o", stream, "-F", "48,40,1,16,s@1x1"], check=True,
                       stdout=subprocess.DEVNULL)
        signed_frames.append(open(stream, "rb").read())
    ds = dataset(40, 48, False, JPEG2000Lossless, frames=4)
    ds.PixelData = encapsulate(signed_frames)
    os.makedirs(os.path.join(work, "mislabelled"))
    mislabelled = os.path.join(work, "mislabelled", "mislabelled.dcm")
    ds.save_as(mislabelled, write_like_original=False)
    result = convert(host, work, mislabelled, "mislabelled")
    picture = np.array(Image.open(os.path.join(work, "mislabelled-job", "mislabelled-z0002-finest.png"))).astype(float)
    plane = planes[2].view(np.uint16).astype(float)
    expected = np.round((plane - plane.min()) * 65535.0 / (plane.max() - plane.min()))
    if np.abs(picture - expected).max() > 1:
        fail("the mislabelled signed J2K plane differs from its samples read as unsigned (correlation %.3f)"
             % np.corrcoef(picture.ravel(), plane.ravel())[0, 1], result)
    if "the Pixel Representation is followed" not in result.stdout + result.stderr:
        fail("the disagreement of header and code stream was not said", result)
    # Pictures as the files intend them, against pydicom's reading: a CT of 12 signed bits whose
    # JPEG 2000 code streams call the same bits unsigned (the padding of -2000 stays black), and a
    # MONOCHROME1 file (its lowest value shows white). The planes are stored as 8 bits (12-bit
    # samples raised by the series minimum and scaled by 255/4095) and 16 bits (65535 - v).
    ct = np.where(np.hypot(x[:4] - 24, y[:4] - 20) < 15, 30 + z[:4] * 40 + (x[:4] % 7) * 90, -2000).astype(np.int16)
    streams = []
    for plane in ct:
        raw = os.path.join(work, "ct.rawl")
        stream = os.path.join(work, "ct.j2k")
        (plane.astype(np.int32) & 0xFFF).astype("<u2").tofile(raw)
        subprocess.run(["opj_compress", "-i", raw, "-o", stream, "-F", "48,40,1,12,u@1x1"], check=True,
                       stdout=subprocess.DEVNULL)
        streams.append(open(stream, "rb").read())
    ds = dicomfixtures.dataset(40, 48, 16, 12, True, frames=4, spacing=(0.5, 0.5), syntax=JPEG2000Lossless)
    ds.Modality = "CT"
    ds.PixelData = encapsulate(streams)
    os.makedirs(os.path.join(work, "ct"))
    ds.save_as(os.path.join(work, "ct", "ct.dcm"), write_like_original=False)

    inverted = ((x[:4] * 1500 + y[:4] * 300 + z[:4] * 5000) % 60000 + 1000).astype(np.uint16)
    ds = dicomfixtures.dataset(40, 48, 16, 16, False, frames=4, spacing=(0.5, 0.5))
    ds.PhotometricInterpretation = "MONOCHROME1"
    ds.PixelData = inverted.tobytes()
    os.makedirs(os.path.join(work, "mono1"))
    ds.save_as(os.path.join(work, "mono1", "mono1.dcm"), write_like_original=False)

    for name, stored in (("ct", lambda v: np.trunc((v[2].astype(np.float32) - v.min()) * np.float32(0.062271))),
                         ("mono1", lambda v: 65535.0 - v[2])):
        source = os.path.join(work, name, name + ".dcm")
        read = pydicom.dcmread(source).pixel_array
        result = convert(host, work, source, name)
        picture = np.array(Image.open(os.path.join(work, name + "-job", name + "-z0002-finest.png"))).astype(float)
        plane = stored(read).astype(float)
        expected = np.round((plane - plane.min()) * 65535.0 / (plane.max() - plane.min()))
        if np.abs(picture - expected).max() > 1:
            fail("the %s plane's picture differs from pydicom's reading (correlation %.3f)"
                 % (name, np.corrcoef(picture.ravel(), expected.ravel())[0, 1]), result)
    geometry(host, work)
    reasons(host, work)
    features(host, work)
    print("host DICOM conversions passed")


if __name__ == "__main__":
    main()
