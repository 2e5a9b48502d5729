"""lumivox-host --convert over the image files users bring most: TIFF stacks written by tifffile,
by PIL (through libtiff), recompressed by libtiff's tiffcp and saved as tiled pyramids by
libvips, and PNG and JPEG files and numbered series written by PIL (and pypng, for what PIL does
not write: interlaced PNG; and jpegtran, for arithmetic coding and restart markers), and JPEG
frames written byte by byte. Each case is written into a folder of its own with the writer's
ordinary options and converted by the host; its project's finest level must equal the writer's
own reading (tifffile.imread, or PIL's Image.open and numpy, or pypng's for 16-bit colour PNG)
after the mappings the readers document: signed samples raised by the minimum of the whole
stack, 1-bit samples as 0 and 255, the alpha samples that end a TIFF pixel left out, a PNG
palette through its table (with its transparency as alpha), CMYK as PIL's convert("RGB"),
ImageJ, OME and tifffile axes with channels as channels, a pyramid's full-resolution pages; or
it is refused with the reason the table beside this test (image_sweep_expected.py) expects.
The feature tables in docs/format-features/ name the cases that show each feature.

The conversions run four at a time; the files are written and read back here, in this process.

usage: host_image_sweep_test.py HOST WORKDIR    (pylumivox on PYTHONPATH)
"""

import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import warnings

import numpy as np
import png
import tifffile
from PIL import Image, ImageSequence

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import converted_shape, judge_refusal, limit, read_volume  # noqa: E402
from image_sweep_expected import EXPECTED  # noqa: E402

# Five planes: tifffile writes a stack of three or four planes with its default options as one
# page of that many samples (its own cases below).
PLANES, ROWS, COLUMNS = 5, 20, 24


def ramp(dtype, shape=(PLANES, ROWS, COLUMNS), low=None, high=None):
    """Values over the type's range (or low..high), different in every voxel and plane."""
    count = int(np.prod(shape))
    if np.issubdtype(dtype, np.floating):
        values = np.linspace(-3.5 if low is None else low, 1000.25 if high is None else high, count)
        return values.astype(dtype).reshape(shape)
    info = np.iinfo(dtype)
    low = info.min if low is None else low
    high = info.max if high is None else high
    values = (np.arange(count, dtype=np.int64) * 7919) % (high - low + 1) + low
    return values.astype(dtype).reshape(shape)


def rgb(shape=(PLANES, ROWS, COLUMNS)):
    """A smooth colour picture (lossy codecs keep it close), different in every plane."""
    z, y, x = np.meshgrid(*(np.arange(n) for n in shape), indexing="ij")
    return np.stack([x * 10 + z * 5, y * 12, 255 - x * 5 - y * 4], axis=-1).clip(0, 255).astype(np.uint8)


# --- writers: each writes its case into folder and returns the file the host is given --------

def tiff(name="stack.tif", **options):
    data = options.pop("data")

    def write(folder):
        path = os.path.join(folder, name)
        tifffile.imwrite(path, data, **options)
        return path
    return write


def tiff_pages(data, **options):
    """A stack written page by page, each page appended to the file."""
    def write(folder):
        path = os.path.join(folder, "stack.tif")
        for plane in data:
            tifffile.imwrite(path, plane, append=True, **options)
        return path
    return write


def pyramid(data):
    """A stack whose pages each carry a level of half the size in a SubIFD, as tifffile writes
    pyramids."""
    def write(folder):
        path = os.path.join(folder, "stack.tif")
        with tifffile.TiffWriter(path) as tif:
            tif.write(data, subifds=1, photometric="minisblack")
            tif.write(data[:, ::2, ::2], subfiletype=1, photometric="minisblack")
        return path
    return write


def pyramid_pages(data):
    """A stack followed by a level of half the size as pages of their own (NewSubfileType 1:
    reduced resolution), as writers without SubIFDs store pyramids."""
    def write(folder):
        path = os.path.join(folder, "stack.tif")
        with tifffile.TiffWriter(path) as tif:
            tif.write(data, photometric="minisblack")
            tif.write(data[:, ::2, ::2], subfiletype=1, photometric="minisblack")
        return path
    return write


def run_writer(arguments):
    """Runs another program that writes a file of the sweep. A sanitized build preloads its
    runtime into this interpreter; the writers are no part of the engine and go without it
    (libvips' threads hang under it)."""
    environment = dict(os.environ)
    environment.pop("LD_PRELOAD", None)
    subprocess.run(arguments, check=True, capture_output=True, env=environment)


def vips_pyramid(plane, **options):
    """One plane saved by libvips as a tiled pyramid: the full image, then each level of half
    the size as a reduced-resolution page (vips tiffsave --tile --pyramid)."""
    def write(folder):
        source = os.path.join(folder, "plane.png.in")
        Image.fromarray(plane).save(source, format="PNG")
        path = os.path.join(folder, "stack.tif")
        arguments = ["--%s=%s" % (key.replace("_", "-"), value) for key, value in options.items()]
        run_writer(["vips", "tiffsave", source, path, "--tile", "--pyramid", *arguments])
        os.remove(source)
        return path
    return write


def tiff_series(data, **options):
    """A numbered series of single-page files."""
    def write(folder):
        for z, plane in enumerate(data):
            tifffile.imwrite(os.path.join(folder, "t_%03d.tif" % z), plane, **options)
        return os.path.join(folder, "t_000.tif")
    return write


def tiffcp(data, codec, *arguments, **options):
    """tifffile's file recompressed by libtiff's tiffcp (for the codecs tifffile writes only with
    a codec package Debian lacks), with tiffcp's further arguments."""
    def write(folder):
        plain = os.path.join(folder, "plain.tif.in")
        tifffile.imwrite(plain, data, **options)
        path = os.path.join(folder, "stack.tif")
        run_writer(["tiffcp", "-c", codec, *arguments, plain, path])
        os.remove(plain)
        return path
    return write


def pil_tiff(images, **options):
    """A multi-page TIFF written by PIL (libtiff for its compressed pages)."""
    def write(folder):
        path = os.path.join(folder, "stack.tif")
        images[0].save(path, save_all=True, append_images=images[1:], **options)
        return path
    return write


def pil_series(images, extension, **options):
    """A numbered series of files written by PIL, one plane each."""
    def write(folder):
        for z, image in enumerate(images):
            image.save(os.path.join(folder, "p_%03d.%s" % (z, extension)), **options)
        return os.path.join(folder, "p_000." + extension)
    return write


def pypng_series(data, **options):
    """A numbered series of PNG files written by pypng (greyscale planes, RGB, or RGBA with
    alpha=True), of the samples' bit depth unless the options give one."""
    def write(folder):
        for z, plane in enumerate(data):
            channels = plane.shape[2] if plane.ndim == 3 else 1
            settings = dict({"bitdepth": 8 * plane.dtype.itemsize}, **options)
            writer = png.Writer(plane.shape[1], plane.shape[0], greyscale=channels in (1, 2), **settings)
            with open(os.path.join(folder, "p_%03d.png" % z), "wb") as target:
                writer.write(target, plane.reshape(plane.shape[0], -1))
        return os.path.join(folder, "p_000.png")
    return write


def palette_some_transparent(transparent):
    """A numbered PNG series of palette planes where only the planes `transparent` lists carry
    a transparency table (tRNS)."""
    table = (np.arange(256 * 3, dtype=np.int64) * 37 % 256).astype(np.uint8)

    def write(folder):
        for z, plane in enumerate(ramp(np.uint8)):
            image = Image.fromarray(plane, "P")
            image.putpalette(table.tobytes())
            options = {"transparency": bytes(range(0, 250, 25))} if z in transparent else {}
            image.save(os.path.join(folder, "p_%03d.png" % z), **options)
        return os.path.join(folder, "p_000.png")
    return write


def jpegtran(images, *arguments):
    """A numbered JPEG series written by PIL and rewritten by libjpeg's jpegtran (its arithmetic
    coding, restart markers), losslessly."""
    def write(folder):
        for z, image in enumerate(images):
            plain = os.path.join(folder, "plain.jpg.in")
            image.save(plain, format="JPEG", quality=90)
            run_writer(["jpegtran", *arguments, "-outfile", os.path.join(folder, "p_%03d.jpg" % z), plain])
            os.remove(plain)
        return os.path.join(folder, "p_000.jpg")
    return write


def jpeg_frame(marker, precision):
    """A JPEG file in the format's own layout whose frame header no baseline decoder reads: a
    quantisation table, a frame (`marker`: 0xc1 extended, 0xc3 lossless) of 8 x 8 samples of
    `precision` bits, and a scan of one component."""
    def segment(code, body):
        return b"\xff" + bytes([code]) + struct.pack(">H", len(body) + 2) + body

    def write(folder):
        frame = bytes([precision]) + struct.pack(">HH", 8, 8) + bytes([1, 1, 0x11, 0])
        huffman = bytes([0x00]) + bytes([0, 1] + [0] * 14) + bytes([0])
        scan = bytes([1, 1, 0x00, 0, 63 if marker != 0xc3 else 1, 0])
        data = (b"\xff\xd8" + segment(0xdb, bytes([0x10 if precision > 8 else 0]) + bytes(64 * (2 if precision > 8 else 1)))
                + segment(marker, frame) + segment(0xc4, huffman) + segment(0xda, scan) + bytes(16) + b"\xff\xd9")
        path = os.path.join(folder, "p_000.jpg")
        with open(path, "wb") as target:
            target.write(data)
        return path
    return write


def exif_orientation(value):
    """EXIF data whose Orientation tag is `value` (6: the picture is to be turned a quarter)."""
    exif = Image.Exif()
    exif[0x0112] = value
    return exif.tobytes()


def srgb_profile():
    from PIL import ImageCms
    return ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


def images(array, mode=None):
    return [Image.fromarray(plane, mode) if mode else Image.fromarray(plane) for plane in array]


def palette_series(transparency=None, bits=8):
    """A numbered PNG series of palette planes of 2^bits colours (indices from a ramp), the
    index `transparency` transparent."""
    count = 1 << bits
    table = (np.arange(count * 3, dtype=np.int64) * 37 % 256).astype(np.uint8)
    result = []
    for plane in ramp(np.uint8, high=count - 1):
        image = Image.fromarray(plane, "P")
        image.putpalette(table.tobytes())
        result.append(image)
    options = {"bits": bits} if bits != 8 else {}
    if transparency is not None:
        options["transparency"] = transparency
    return pil_series(result, "png", **options)


# --- the peers' readings, as (z, y, x, channels) ----------------------------------------------

def tifffile_reading(path):
    """tifffile's reading of the file (or of the numbered series it belongs to): planes, rows,
    columns, then samples and channels, without the alpha samples that end a pixel (the reader
    leaves them out unless a channel selection asks for them). Pages appended one by one are
    series of their own in tifffile's reading; those of the first one's shape follow it as
    planes."""
    files = sorted(os.path.join(os.path.dirname(path), name) for name in os.listdir(os.path.dirname(path))
                   if name.endswith(".tif"))
    planes = []
    for name in files:
        with tifffile.TiffFile(name) as tif:
            first = tif.series[0]
            axes = first.axes
            alike = [s for s in tif.series if s.axes == axes and s.shape == first.shape]
            array = np.concatenate([s.asarray()[np.newaxis] for s in alike])
            axes = "Q" + axes
            extra = [int(kind) for kind in tif.pages[0].extrasamples]
            cmyk = tif.pages[0].photometric == tifffile.PHOTOMETRIC.SEPARATED
        alpha = 0
        while alpha < len(extra) and extra[-1 - alpha] in (1, 2):  # associated or unassociated alpha
            alpha += 1
        if alpha:
            samples = axes.index("S")
            array = np.take(array, range(array.shape[samples] - alpha), axis=samples)
        if cmyk:  # the RGB the inks show, as PIL converts them
            rgb = [np.array(Image.fromarray(p, "CMYK").convert("RGB")) for p in array.reshape(-1, *array.shape[-3:])]
            array, axes = np.stack(rgb), "QYXS"
        channel_axes = [i for i, a in enumerate(axes) if a in "SC"]
        plane_axes = [i for i, a in enumerate(axes) if a not in "SCYX"]
        order = plane_axes + [axes.index("Y"), axes.index("X")] + channel_axes
        array = array.transpose(order)
        channels = int(np.prod([array.shape[i] for i in range(len(order) - len(channel_axes), len(order))]))
        planes.append(array.reshape(-1, array.shape[len(plane_axes)], array.shape[len(plane_axes) + 1], channels))
    return np.concatenate(planes)


def pil_plane(image, tiff=False):
    """One plane as PIL reads it, in the mapping the readers document (a TIFF page's alpha
    left out)."""
    if image.mode == "P":
        image = image.convert("RGBA" if "transparency" in image.info else "RGB")
    elif image.mode == "CMYK":
        image = image.convert("RGB")
    array = np.array(image)
    if image.mode in ("I;16", "I;16B") or (image.mode == "I" and not tiff):  # PIL's 16-bit PNG is "I"
        array = array.astype(np.uint16)
    if tiff and image.mode in ("LA", "RGBA"):
        array = array[..., :-1]
    return array if array.ndim == 3 else array[..., np.newaxis]


def pil_files(path, planes_of):
    """The planes planes_of(image, extension) gives of each file PIL opens of the numbered
    series the file belongs to (or of the file alone)."""
    folder = os.path.dirname(path)
    extension = os.path.splitext(path)[1]
    planes = []
    for name in sorted(n for n in os.listdir(folder) if n.endswith(extension)):
        with Image.open(os.path.join(folder, name)) as image:
            planes += planes_of(image, extension)
    return np.stack(planes)


def pil_reading(path):
    """PIL's reading of the file's pages, or of the numbered series it belongs to."""
    return pil_files(path, lambda image, extension: [pil_plane(page, extension == ".tif")
                                                     for page in ImageSequence.Iterator(image)])


def pil_rgba_reading(path):
    """PIL's reading of a numbered series with every file converted to RGBA (alpha 255 where a
    file has none), as a series of files of which some are transparent is read."""
    return pil_files(path, lambda image, extension: [np.array(image.convert("RGBA"))])


def pil_first_frames(path):
    """PIL's Image.open of each file of the numbered series: an animated file's default image."""
    return pil_files(path, lambda image, extension: [pil_plane(image)])


def text_chunks():
    from PIL import PngImagePlugin
    info = PngImagePlugin.PngInfo()
    info.add_text("Description", "a plane")
    info.add_itxt("Comment", "a plane of a series", zip=True)
    return info


def pypng_reading(path):
    """pypng's reading of the numbered series (PIL reads 16-bit colour as 8 bits)."""
    folder = os.path.dirname(path)
    planes = []
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".png")):
        width, height, rows, info = png.Reader(filename=os.path.join(folder, name)).read()
        dtype = np.uint16 if info["bitdepth"] > 8 else np.uint8
        planes.append(np.array([np.array(row, dtype) for row in rows]).reshape(height, width, info["planes"]))
    return np.stack(planes)


def stored(array):
    """The reading as the reader stores it: signed samples raised by the stack's minimum (so
    that none is lost and their order stays), into the unsigned type of their width."""
    if array.dtype == bool:
        return array.astype(np.uint8) * 255
    if array.dtype.kind == "i":
        raised = array.astype(np.int64) - min(0, int(array.min()))
        return raised.astype(np.dtype("u%d" % array.dtype.itemsize))
    return array


# --- the cases ---------------------------------------------------------------------------------

def cases():
    """(name, writer, peer reading) of every case."""
    u8, u16 = ramp(np.uint8), ramp(np.uint16)
    i16, f32 = ramp(np.int16), ramp(np.float32)
    colour = rgb()
    T, P = tifffile_reading, pil_reading
    table = [
        # tifffile: sample types.
        ("tifffile/uint8", tiff(data=u8), T),
        ("tifffile/uint16", tiff(data=u16), T),
        ("tifffile/int8", tiff(data=ramp(np.int8)), T),
        ("tifffile/int16", tiff(data=i16), T),
        ("tifffile/int16-positive", tiff(data=ramp(np.int16, low=5, high=3000)), T),
        ("tifffile/uint32", tiff(data=ramp(np.uint32)), T),
        ("tifffile/int32", tiff(data=ramp(np.int32)), T),
        ("tifffile/float32", tiff(data=f32), T),
        ("tifffile/float16", tiff(data=ramp(np.float16, high=60000.0)), T),
        ("tifffile/float64", tiff(data=ramp(np.float64)), T),
        # tifffile: layouts of pages, strips and tiles.
        ("tifffile/2d", tiff(data=u16[0]), T),
        ("tifffile/3-planes-default", tiff(data=u8[:3]), T),  # tifffile's default: one RGB page
        ("tifffile/4-planes-default", tiff(data=u8[:4]), T),  # and one RGBA page
        ("tifffile/appended-pages", tiff_pages(u16), T),
        ("tifffile/rowsperstrip-1", tiff(data=u8, rowsperstrip=1), T),
        ("tifffile/rowsperstrip-7", tiff(data=u16, rowsperstrip=7), T),
        ("tifffile/tiled", tiff(data=u8, tile=(16, 16)), T),
        ("tifffile/tiled-zlib", tiff(data=u16, tile=(16, 16), compression="zlib"), T),
        ("tifffile/tiled-rgb", tiff(data=colour, tile=(16, 16), photometric="rgb"), T),
        ("tifffile/tiled-rgb-separate", tiff(data=np.moveaxis(colour, -1, 1), tile=(16, 16), photometric="rgb",
                                             planarconfig="separate", compression="zlib", predictor=True), T),
        ("tifffile/tiled-bilevel", tiff(data=u8 > 100, tile=(16, 16)), T),
        ("tifffile/tiled-volumetric", tiff(data=u8, tile=(PLANES, 16, 16), volumetric=True), T),
        ("tifffile/bigtiff", tiff(data=u16, bigtiff=True), T),
        ("tifffile/big-endian", tiff(data=u16, byteorder=">"), T),
        ("tifffile/big-endian-float32", tiff(data=f32, byteorder=">"), T),
        ("tifffile/big-endian-int16", tiff(data=i16, byteorder=">"), T),
        # tifffile: compression.
        ("tifffile/zlib", tiff(data=u16, compression="zlib"), T),
        ("tifffile/zlib-predictor", tiff(data=u16, compression="zlib", predictor=True), T),
        ("tifffile/zlib-predictor-rowsperstrip-3", tiff(data=u8, compression="zlib", predictor=True,
                                                        rowsperstrip=3), T),
        ("tifffile/deflate", tiff(data=u8, compression="deflate"), T),
        ("tifffile/deflate-predictor-int16", tiff(data=i16, compression="deflate", predictor=True), T),
        ("tifffile/lzma-float32", tiff(data=f32, compression="lzma"), T),
        ("tifffile/zlib-float32", tiff(data=f32, compression="zlib"), T),
        # libtiff's codecs that tifffile writes only with a codec package Debian lacks (PIL
        # reads them through libtiff).
        ("tiffcp/lzw-float-predictor", tiffcp(f32, "lzw:3"), P),
        ("tiffcp/zip-float-predictor", tiffcp(f32, "zip:3"), P),
        ("tiffcp/lzw-predictor-uint16", tiffcp(u16, "lzw:2"), P),
        ("tiffcp/jpeg-ycbcr", tiffcp(colour, "jpeg", photometric="rgb"), P),
        ("tiffcp/jpeg-rgb", tiffcp(colour, "jpeg:r", photometric="rgb"), P),
        ("tiffcp/jpeg-ycbcr-tiled", tiffcp(colour, "jpeg", photometric="rgb", tile=(16, 16)), P),
        ("tiffcp/zstd", tiffcp(u16, "zstd"), P),
        ("tiffcp/zstd-predictor", tiffcp(u8, "zstd:2"), P),
        ("tiffcp/webp-rgb", tiffcp(colour, "webp", photometric="rgb"), P),
        # Bilevel pages of CCITT's codecs (min-is-black: PIL turns min-is-white over, tifffile
        # reads it as stored; see tifffile/miniswhite).
        ("tiffcp/ccitt-g3-1d", tiffcp(u8 > 100, "g3", photometric="minisblack"), P),
        ("tiffcp/ccitt-g3-2d", tiffcp(u8 > 100, "g3:2d", photometric="minisblack"), P),
        ("tiffcp/ccitt-g4", tiffcp(u8 > 100, "g4", photometric="minisblack"), P),
        ("tiffcp/fillorder-lsb-bilevel", tiffcp(u8 > 100, "none", "-f", "lsb2msb", photometric="minisblack"), P),
        ("tiffcp/packbits-rgb", tiffcp(colour, "packbits", photometric="rgb"), P),
        # tifffile: colour and photometric interpretations.
        ("tifffile/rgb", tiff(data=colour, photometric="rgb"), T),
        ("tifffile/rgb-separate", tiff(data=np.moveaxis(colour, -1, 1), photometric="rgb", planarconfig="separate"), T),
        ("tifffile/rgb-separate-uint16-zlib", tiff(data=np.moveaxis(colour.astype(np.uint16) * 257, -1, 1),
                                                   photometric="rgb", planarconfig="separate", compression="zlib",
                                                   rowsperstrip=7), T),
        ("tifffile/rgb-zlib-predictor", tiff(data=colour, photometric="rgb", compression="zlib", predictor=True), T),
        ("tifffile/rgba", tiff(data=np.concatenate([colour, u8[..., np.newaxis]], axis=-1), photometric="rgb"), T),
        ("tifffile/rgba-associated", tiff(data=np.concatenate([colour, u8[..., np.newaxis]], axis=-1),
                                          photometric="rgb", extrasamples=["assocalpha"]), T),
        ("tifffile/two-samples", tiff(data=np.stack([u8, 255 - u8], axis=-1), photometric="minisblack",
                                      planarconfig="contig"), T),
        ("tifffile/rgb-and-sample", tiff(data=np.concatenate([colour, u8[..., np.newaxis]], axis=-1),
                                         photometric="rgb", extrasamples=["unspecified"]), T),
        ("tifffile/cmyk", tiff(data=np.array([np.array(i.convert("CMYK")) for i in images(colour)]),
                               photometric="separated"), T),
        ("tifffile/cmyk-uint16", tiff(data=np.stack([u16] * 4, axis=-1), photometric="separated"), T),
        ("tifffile/miniswhite", tiff(data=u8, photometric="miniswhite"), T),
        ("tifffile/cielab", tiff(data=colour, photometric="cielab"), T),
        # The Orientation tag and the resolution: the pages are read as stored, as tifffile and
        # PIL read them.
        ("tifffile/orientation-bottom-right", tiff(data=u8, extratags=[(274, 3, 1, 3, True)]), T),
        ("tifffile/resolution", tiff(data=u8, resolution=(4.0, 2.0), resolutionunit="CENTIMETER"), T),
        ("tifffile/bilevel", tiff(data=u8 > 100), T),
        ("tifffile/palette", tiff(data=u8, photometric="palette",
                                  colormap=np.tile(np.arange(256, dtype=np.uint16) * 257, (3, 1))), T),
        # tifffile: ImageJ stacks.
        # tifffile: OME-TIFF (by the file's name), and a pyramid of reduced levels in SubIFDs.
        ("tifffile/ome-zcyx", tiff("stack.ome.tif", data=np.stack([u16, u16 // 5], axis=1),
                                   metadata={"axes": "ZCYX"}), T),
        ("tifffile/pyramid-subifds", pyramid(u16), T),
        ("tifffile/pyramid-pages", pyramid_pages(u16), T),
        # libvips' tiled pyramids: the full image, then its reduced-resolution pages.
        ("vips/pyramid", vips_pyramid(ramp(np.uint8, shape=(1, 70, 90))[0], tile_width=32, tile_height=32), T),
        ("vips/pyramid-rgb-deflate", vips_pyramid(rgb(shape=(1, 70, 90))[0], tile_width=16, tile_height=16,
                                                  compression="deflate"), T),
        ("tifffile/imagej-uint8", tiff(data=u8, imagej=True, metadata={"axes": "ZYX"}), T),
        ("tifffile/imagej-float32", tiff(data=f32, imagej=True, metadata={"axes": "ZYX"}), T),
        ("tifffile/imagej-channels", tiff(data=np.stack([u16, u16 // 3], axis=1), imagej=True,
                                          metadata={"axes": "ZCYX"}), T),
        ("tifffile/imagej-rgb", tiff(data=colour, imagej=True, photometric="rgb", metadata={"axes": "ZYXS"}), T),
        # tifffile: numbered series of single-page files.
        ("tifffile/series-uint8", tiff_series(u8), T),
        ("tifffile/series-int16", tiff_series(i16), T),
        # PIL's TIFF writer (libtiff for compressed pages).
        ("pil/tiff-L-lzw", pil_tiff(images(u8), compression="tiff_lzw"), P),
        ("pil/tiff-L-packbits", pil_tiff(images(u8), compression="packbits"), P),
        ("pil/tiff-L-jpeg", pil_tiff(images(u8), compression="jpeg"), P),
        ("pil/tiff-RGB-jpeg", pil_tiff(images(colour), compression="jpeg"), P),
        ("pil/tiff-RGB-lzw", pil_tiff(images(colour), compression="tiff_lzw"), P),
        ("pil/tiff-I16", pil_tiff(images(u16, "I;16")), P),
        ("pil/tiff-F", pil_tiff(images(f32)), P),
        ("pil/tiff-CMYK", pil_tiff([image.convert("CMYK") for image in images(colour)]), P),
        ("pil/tiff-CMYK-lzw", pil_tiff([image.convert("CMYK") for image in images(colour)], compression="tiff_lzw"), P),
        ("pil/tiff-I32", pil_tiff(images(ramp(np.int32), "I")), P),
        ("pil/tiff-RGBA", pil_tiff(images(np.concatenate([colour, u8[..., np.newaxis]], axis=-1))), P),
        ("pil/tiff-LA-deflate", pil_tiff([i.convert("LA") for i in images(u8)], compression="tiff_adobe_deflate"), P),
        # Pages of one file in different colour models, each read by its own.
        ("pil/tiff-CMYK-then-RGBA", pil_tiff([i.convert("CMYK") if z % 2 == 0 else i.convert("RGBA")
                                              for z, i in enumerate(images(colour))]), P),
        ("pil/tiff-RGBA-then-CMYK", pil_tiff([i.convert("RGBA") if z % 2 == 0 else i.convert("CMYK")
                                              for z, i in enumerate(images(colour))]), P),
        ("pil/tiff-1-ccitt-rle", pil_tiff(images(u8 > 100), compression="tiff_ccitt"), P),
        ("pil/tiff-1-group4", pil_tiff(images(u8 > 100), compression="group4"), P),
        # PIL's PNG writer: numbered series.
        ("pil/png-L", pil_series(images(u8), "png"), P),
        ("pil/png-single-L", pil_series(images(u8[:1]), "png"), P),
        ("pil/png-I16", pil_series(images(u16, "I;16"), "png"), P),
        ("pil/png-LA", pil_series([i.convert("LA") for i in images(u8)], "png"), P),
        ("pil/png-RGB", pil_series(images(colour), "png"), P),
        ("pil/png-RGBA", pil_series(images(np.concatenate([colour, u8[..., np.newaxis]], axis=-1)), "png"), P),
        ("pil/png-P", palette_series(), P),
        ("pil/png-P-4bit", palette_series(bits=4), P),
        ("pil/png-P-transparency", palette_series(transparency=3), P),
        ("pil/png-P-4bit-transparency", palette_series(transparency=bytes(range(0, 160, 10)), bits=4), P),
        ("pil/png-P-some-transparency", palette_some_transparent({0, 3}), pil_rgba_reading),
        ("pil/png-P-later-transparency", palette_some_transparent({2}), pil_rgba_reading),
        ("pil/png-L-transparency", pil_series(images(u8), "png", transparency=7), P),
        ("pil/png-RGB-icc", pil_series(images(colour), "png", icc_profile=srgb_profile()), P),
        ("pypng/png-grey-2bit", pypng_series(ramp(np.uint8, high=3), bitdepth=2), P),
        ("pypng/png-grey-4bit", pypng_series(ramp(np.uint8, high=15), bitdepth=4), P),
        ("pypng/png-gamma", pypng_series(u8, gamma=0.45), P),
        ("pypng/png-RGBA-16", pypng_series(np.concatenate([colour.astype(np.uint16) * 257, u16[..., np.newaxis]],
                                                          axis=-1), alpha=True), pypng_reading),
        ("pypng/png-LA-16", pypng_series(np.stack([u16, 65535 - u16], axis=-1), alpha=True), pypng_reading),
        ("pil/png-L-dpi", pil_series(images(u8), "png", dpi=(300, 150)), P),
        ("pil/png-L-text", pil_series(images(u8), "png", pnginfo=text_chunks()), P),
        ("pil/png-RGB-exif-orientation", pil_series(images(colour), "png", exif=exif_orientation(6)), P),
        ("pypng/png-background", pypng_series(colour, background=(1, 2, 3)), P),
        # An animated PNG (acTL, fcTL, fdAT): its default image, as PIL's Image.open reads it.
        ("pil/png-animated", pil_series([Image.fromarray(plane) for plane in u8[:2]], "png", save_all=True,
                                        append_images=images(u8[2:])), pil_first_frames),
        ("pil/png-RGB-transparency", pil_series(images(colour), "png", transparency=(10, 12, 255)), P),
        ("pil/png-1", pil_series(images(u8 > 100), "png"), P),
        ("pypng/png-interlaced-L", pypng_series(u8, interlace=True), P),
        ("pypng/png-interlaced-16", pypng_series(u16, interlace=True), P),
        ("pypng/png-RGB-16", pypng_series(colour.astype(np.uint16) * 257 + 3), pypng_reading),
        ("pypng/png-RGB-16-interlaced", pypng_series(colour.astype(np.uint16) * 250, interlace=True), pypng_reading),
        # PIL's JPEG writer: numbered series.
        ("pil/jpeg-L", pil_series(images(u8), "jpg"), P),
        ("pil/jpeg-RGB", pil_series(images(colour), "jpg"), P),
        ("pil/jpeg-RGB-444", pil_series(images(colour), "jpg", subsampling=0, quality=95), P),
        ("pil/jpeg-CMYK", pil_series([i.convert("CMYK") for i in images(colour)], "jpg"), P),
        ("pil/jpeg-progressive", pil_series(images(colour), "jpg", progressive=True), P),
        ("pil/jpeg-L-progressive", pil_series(images(u8), "jpg", progressive=True), P),
        ("pil/jpeg-RGB-422", pil_series(images(colour), "jpg", subsampling=1), P),
        ("pil/jpeg-RGB-icc", pil_series(images(colour), "jpg", icc_profile=srgb_profile()), P),
        # EXIF's Orientation: the file is read as stored, as PIL's Image.open reads it.
        ("pil/jpeg-exif-orientation", pil_series(images(colour), "jpg", exif=exif_orientation(6)), P),
        ("jpegtran/arithmetic", jpegtran(images(colour), "-arithmetic"), P),
        ("jpegtran/restart-markers", jpegtran(images(colour), "-restart", "1"), P),
        ("jpegtran/progressive-arithmetic", jpegtran(images(colour), "-progressive", "-arithmetic"), P),
        # Frames no decoder here reads (nor PIL): 12-bit samples, lossless coding.
        ("handmade/jpeg-12-bit", jpeg_frame(0xc1, 12), None),
        ("handmade/jpeg-lossless", jpeg_frame(0xc3, 8), None),
    ]
    return table


# --- conversion and judgement -------------------------------------------------------------------

def convert(host, work, index, path):
    out = os.path.join(work, "out", "%03d" % index)
    result = subprocess.run([host, "--convert", path, "--out", out, "--block-voxels", "67108864"],
                            capture_output=True, text=True, timeout=limit(120))
    return result, out


def read_project(result, out, path):
    """The size the host says it converted (z, y, x) and the project's finest level (one block)
    as (z, y, x, channels) cut to that size."""
    shape = converted_shape(result)
    if shape is None:
        return None, None
    stem = re.sub(r"\.ome$", "", os.path.splitext(os.path.basename(path))[0])  # the project leaves out ".ome"
    return shape, read_volume(os.path.join(out, stem, stem + ".lvg"), shape, 4)


def judge(name, path, wanted, result, out):
    """The case's outcome in words and its faults against the table (empty: as expected)."""
    judged = judge_refusal(EXPECTED.get(name), result)
    if judged is not None:
        return judged
    if wanted is None:
        return "converted", ["converted a file no peer reads"]
    shape, actual = read_project(result, out, path)
    if shape is None:
        return "converted", ["the host did not say the size of the plane it pictured"]
    wanted = stored(wanted)
    if shape != wanted.shape[:3] or actual.shape[3] != wanted.shape[3]:
        return "differs", ["size %s with %d channel(s), the peer's %s" % (shape, actual.shape[3], wanted.shape)]
    if actual.dtype != wanted.dtype:
        return "differs", ["stored as %s, the peer's %s" % (actual.dtype, wanted.dtype)]
    if wanted.dtype.kind == "f":
        difference = np.abs(actual.astype(np.float64) - wanted.astype(np.float64))
    else:
        difference = np.abs(actual.astype(np.int64) - wanted.astype(np.int64))
    if difference.max() != 0:
        return "differs", ["voxels differ from the peer's reading by up to %g (%.1f %% of them)"
                           % (difference.max(), 100.0 * np.count_nonzero(difference) / difference.size)]
    return "equal", []


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    warnings.simplefilter("ignore")  # tifffile's notes on its future defaults
    table = cases()
    names = [name for name, _, _ in table]
    files = []
    for index, (name, write, read) in enumerate(table):
        folder = os.path.join(work, "files", "%03d" % index)
        os.makedirs(folder)
        path = write(folder)
        try:
            # No peer reads the files of some refused cases.
            wanted = read(path) if read else None
        except Exception as error:
            fail_early = "%s: the writer's own reader does not read it (%s)" % (name, error)
            print("FAIL:", fail_early)
            sys.exit(1)
        files.append((name, path, wanted))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda item: convert(host, work, item[0], item[1][1]), enumerate(files)))
    faults = []
    for (name, path, wanted), (result, out) in zip(files, results):
        outcome, wrong = judge(name, path, wanted, result, out)
        print("%-45s %s" % (name, outcome))
        faults += ["%s: %s" % (name, fault) for fault in wrong]
    faults += ["the table's entry %s names no case" % name for name in EXPECTED if name not in names]
    if faults:
        print("FAIL: %d fault(s) over %d image cases:\n  %s" % (len(faults), len(files), "\n  ".join(faults)))
        sys.exit(1)
    print("host image sweep passed: %d cases" % len(files))


if __name__ == "__main__":
    main()
