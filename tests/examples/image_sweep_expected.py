"""What the image sweep (host_image_sweep_test.py) expects of the cases that do not simply
convert to their writer's own reading. Keys are the cases' names; values are

    ("refused", words the host's refusal must hold).

A case listed here fails once it converts, so that its entry is dropped when the reader learns
the format.
"""

EXPECTED = {
    # 64-bit floating-point samples are not read (the project stores at most 32-bit floats,
    # and narrowing them would change values without a word).
    "tifffile/float64": ("refused", "Does not support 64 bits per sample"),
    # One page holding the whole volume in tiles that are volumes themselves (SGI's ImageDepth
    # and TileDepth, which tifffile writes when asked for volumetric tiles); libtiff decodes
    # such tiles, but the reader reads a page as one plane.
    "tifffile/tiled-volumetric": ("refused", "The tiles of page 0 are volumes 5 images deep, which is not read"),
    # CMYK of 16 bits: PIL reads only 8-bit inks, and no peer gives the RGB they show.
    # CIELab pixels: tifffile reads the stored L*a*b* samples, PIL converts them; neither reading
    # is a grey or RGB volume, and the reader does not guess.
    "tifffile/cielab": ("refused", "Does not support 8 PHOTOMETRIC"),
    # JPEG frames of 12-bit samples and lossless JPEG: libjpeg here (and so PIL) decodes
    # neither; the refusal gives libjpeg's reason.
    "handmade/jpeg-12-bit": ("refused", "The first file of the series cannot be decoded (libjpeg: Unsupported JPEG data precision 12)"),
    "handmade/jpeg-lossless": ("refused", "The first file of the series cannot be decoded (libjpeg: "),
    "tifffile/cmyk-uint16": ("refused", "inks (photometric separated) other than CMYK of 8 bits (4 inks of 16 bits)"),
}
