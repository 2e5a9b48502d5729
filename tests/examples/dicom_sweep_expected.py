"""What the DICOM sweep (host_dicom_sweep_test.py) expects of the files that do not simply
convert to pydicom's reading with the spacing GDCM reads. Keys are patterns of the files' names
in the sweep ("pydicom/..." under pydicom's test set, "nibabel/..." and "nibabel/nicom/..."
under nibabel's test data); values are

    ("refused", words the host's refusal must hold), or
    ("spacing", why the voxel size differs from GDCM's, GDCM's spacing x, y, z):
        the voxels must still equal pydicom's reading, and the entry fails once the spacing
        agrees with GDCM's, so that it is dropped when the difference is mended.
"""

NO_IMAGE = ("refused", "it holds no image")
BITS32 = ("refused", "32 bits allocated (8 or 16 are read)")

EXPECTED = {
    # Objects without pixel data: directories, reports, plans, structure sets, waveforms, and
    # data sets cut down to a few elements for pydicom's parser tests.
    "pydicom/dicomdirtests/DICOMDIR*": NO_IMAGE,
    "pydicom/dicomdirtests/TINY_ALPHA/DICOMDIR": NO_IMAGE,
    "pydicom/dicomdirtests/TINY_ALPHA/PT000000/ST000000/SE000000/IM0000*": NO_IMAGE,
    "pydicom/ExplVR_BigEndNoMeta.dcm": NO_IMAGE,
    "pydicom/ExplVR_LitEndNoMeta.dcm": NO_IMAGE,
    "pydicom/UN_sequence.dcm": NO_IMAGE,
    "pydicom/empty_charset_LEI.dcm": NO_IMAGE,
    "pydicom/no_meta_group_length.dcm": NO_IMAGE,
    "pydicom/priv_SQ.dcm": NO_IMAGE,
    "pydicom/reportsi*.dcm": NO_IMAGE,
    "pydicom/rtplan.dcm": NO_IMAGE,
    "pydicom/rtstruct.dcm": NO_IMAGE,
    "pydicom/test-SR.dcm": NO_IMAGE,
    "pydicom/waveform_ecg.dcm": NO_IMAGE,
    "nibabel/nicom/csa_slice_norm.dcm": NO_IMAGE,
    # A plan cut short inside an element (pydicom's test of a truncated file; no pixel data).
    "pydicom/rtplan_truncated.dcm": ("refused", "runs past the end of the file"),
    # Pixel data shorter than the image needs (pydicom refuses its pixels too).
    "pydicom/MR_truncated.dcm": ("refused", "the file is cut short or its header is wrong"),
    # Pixel data without Rows, Columns or Bits Allocated (pydicom refuses its pixels too).
    "pydicom/nested_priv_SQ.dcm": ("refused", "the image has 0 columns, 0 rows"),
    "pydicom/meta_missing_tsyntax.dcm": ("refused", "the image has 0 columns, 0 rows"),
    # Formats the reader does not read, refused by name: deflated data sets, 32-bit dose grids
    # and colour images (some of them RLE) and 1-bit segmentations.
    "pydicom/image_dfl.dcm": ("refused", "(Deflated Explicit VR Little Endian) is not supported"),
    "pydicom/rtdose.dcm": BITS32,
    "pydicom/rtdose_1frame.dcm": BITS32,
    "pydicom/rtdose_rle*.dcm": BITS32,
    "pydicom/SC_rgb_rle_32bit*.dcm": BITS32,
    "pydicom/rtdose_expb*.dcm": BITS32,
    "pydicom/badVR.dcm": BITS32,
    "pydicom/liver*_1frame.dcm": ("refused", "1 bits allocated (8 or 16 are read)"),
    # A JPEG 2000 code stream damaged on purpose (four bytes of its size segment replaced by a
    # sequence delimiter, as the test set's README says): the size it codes is not the header's,
    # and the file is refused so before the decoder sizes an image by it.
    "pydicom/JPEG2000-embedded-sequence-delimiter.dcm": ("refused", "codes 3722445056 x 1024 pixels of 1 "
                                                         "component(s), where the header gives 256 x 1024 of 1"),
    # A data set written in implicit VR under the explicit JPEG Baseline syntax: pydicom guesses
    # the encoding, DCMTK's JPEG decoders (and its dcmdjpeg) read it as the syntax says and fail.
    "pydicom/SC_rgb_jpeg.dcm": ("refused", "its data set is encoded in implicit VR, but its transfer syntax"),
    # Spacings that differ from GDCM's. GDCM leaves some aside: the Pixel Spacing of Secondary
    # Capture images, and every spacing of NM files that name a Frame Increment Pointer (it says
    # it does not know how to handle them); the reader takes the Pixel Spacing the files state.
    "pydicom/SC_rgb_small_odd*.dcm": ("spacing", "GDCM leaves a Secondary Capture's Pixel Spacing (33.3) aside",
                                      (1.0, 1.0, 1.0)),
    "pydicom/JPEG-lossy.dcm": ("spacing", "GDCM leaves NM spacing aside (Frame Increment Pointer); Pixel Spacing "
                               "is 2.26", (1.0, 1.0, 1.0)),
    "pydicom/JPEG2000.dcm": ("spacing", "GDCM leaves NM spacing aside (Frame Increment Pointer); Pixel Spacing is 2.26",
                             (1.0, 1.0, 1.0)),
    "pydicom/JPGExtended.dcm": ("spacing", "GDCM leaves NM spacing aside (Frame Increment Pointer); Pixel Spacing "
                                "is 2.26", (1.0, 1.0, 1.0)),
}
