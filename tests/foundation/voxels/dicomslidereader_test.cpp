// Whole slide images written by pydicom (and their JPEG tiles by PIL) read through the DICOM
// reader: one plane a focal plane, the optical paths its channels, any box of it read by the
// tiles it overlaps, equal to the tiles placed as the standard says (a TILED_SPARSE file's by
// each frame's Plane Position (Slide); a TILED_FULL file's by frame number), the places without a
// tile its Recommended Absent Pixel CIELab Value, the voxels past the slide zero; JPEG tiles as
// dcmdjpeg decodes them, also read from several threads at once.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/voxels/dicomreader.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

// sparse.dcm: 23 x 17 pixels of 16-bit grey in 8 x 8 tiles, two focal planes 2 um apart, optical
// paths "1" and "2" (described "green"), TILED_SPARSE, frames shuffled, three tile places empty,
// white absent pixels; sparse.raw its reference (plane, path, row, column). full.dcm: 100 x 70 RGB
// in 32 x 32 JPEG baseline tiles, TILED_FULL; full.raw the tiles as dcmdjpeg decodes them, placed.
// j2kmct.dcm, j2k422.dcm: 64 x 32 RGB in two lossless JPEG 2000 tiles; j2k.raw the RGB pixels.
constexpr const char* kWriter = R"(
import os, subprocess, sys
from io import BytesIO
import numpy as np
import pydicom
from PIL import Image
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, JPEGBaseline8Bit

folder = sys.argv[1]
rng = np.random.default_rng(29)

def item(**elements):
    ds = Dataset()
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    return Sequence([ds])

def slide(name, columns, rows, tile, frames, syntax, samples, bits, photometric, **elements):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.77.1.6"
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.498.7" + str(len(name))
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "SM"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "VOLUME", "NONE"]
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.70"
    ds.SeriesNumber = 1
    ds.InstanceNumber = 1
    ds.TotalPixelMatrixColumns = columns
    ds.TotalPixelMatrixRows = rows
    ds.Columns = ds.Rows = tile
    ds.NumberOfFrames = len(frames)
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated = ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    if syntax == ExplicitVRLittleEndian:
        ds.PixelData = b"".join(np.ascontiguousarray(f).astype("<u%d" % (bits // 8)).tobytes() for f in frames)
    else:
        ds.PixelData = encapsulate(frames)
        ds["PixelData"].VR = "OB"
        ds["PixelData"].is_undefined_length = True
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(os.path.join(folder, name), write_like_original=False)

# The sparse slide: every (plane, path) its own image; a tile reaches past the slide with values
# the reader must cut off.
C, R, T = 23, 17, 8
image = rng.integers(0, 65535, (2, 2, 24, 24), dtype=np.uint16)
empty = {(0, 0, 1, 1), (1, 1, 0, 2), (1, 1, 2, 0)}
places = [(p, c, y, x) for p in range(2) for c in range(2) for y in range(3) for x in range(3)
          if (p, c, y, x) not in empty]
order = rng.permutation(len(places))
frames, groups = [], []
for i in order:
    p, c, y, x = places[i]
    frames.append(image[p, c, y * T:(y + 1) * T, x * T:(x + 1) * T])
    group = Dataset()
    group.PlanePositionSlideSequence = item(XOffsetInSlideCoordinateSystem=1.0, YOffsetInSlideCoordinateSystem=2.0,
                                            ZOffsetInSlideCoordinateSystem=2.0 * p,
                                            ColumnPositionInTotalImagePixelMatrix=x * T + 1,
                                            RowPositionInTotalImagePixelMatrix=y * T + 1)
    group.OpticalPathIdentificationSequence = item(OpticalPathIdentifier=str(c + 1))
    groups.append(group)
shared = Dataset()
shared.PixelMeasuresSequence = item(PixelSpacing=[0.00025, 0.0005], SliceThickness=0.004, SpacingBetweenSlices=0.002)
paths = [Dataset(), Dataset()]
paths[0].OpticalPathIdentifier = "1"
paths[1].OpticalPathIdentifier = "2"
paths[1].OpticalPathDescription = "green"
slide("sparse.dcm", C, R, T, frames, ExplicitVRLittleEndian, 1, 16, "MONOCHROME2", DimensionOrganizationType="TILED_SPARSE",
      TotalPixelMatrixFocalPlanes=2, NumberOfOpticalPaths=2, OpticalPathSequence=Sequence(paths),
      SharedFunctionalGroupsSequence=Sequence([shared]), PerFrameFunctionalGroupsSequence=Sequence(groups),
      RecommendedAbsentPixelCIELabValue=[65535, 32896, 32896])
reference = image[:, :, :R, :C].copy()
for p, c, y, x in empty:
    reference[p, c, y * T:(y + 1) * T, x * T:(x + 1) * T] = 65535
reference[:, :, :R, :C].astype("<u2").tofile(os.path.join(folder, "sparse.raw"))

# The JPEG slide, TILED_FULL: a row of tiles after the other.
C, R, T = 100, 70, 32
y, x = np.mgrid[0:96, 0:128]
colour = np.stack([(x * 2 + y) % 256, (y * 3) % 256, ((x // 8 + y // 8) % 2) * 200 + 20], -1).astype(np.uint8)
frames = []
for ty in range(3):
    for tx in range(4):
        stream = BytesIO()
        Image.fromarray(colour[ty * T:(ty + 1) * T, tx * T:(tx + 1) * T]).save(stream, "JPEG", quality=90,
                                                                             subsampling=1)
        frames.append(stream.getvalue())
shared = Dataset()
shared.PixelMeasuresSequence = item(PixelSpacing=[0.0005, 0.0005], SliceThickness=0.004)
slide("full.dcm", C, R, T, frames, JPEGBaseline8Bit, 3, 8, "YBR_FULL_422", DimensionOrganizationType="TILED_FULL",
      TotalPixelMatrixFocalPlanes=1, SharedFunctionalGroupsSequence=Sequence([shared]))
subprocess.run(["dcmdjpeg", os.path.join(folder, "full.dcm"), os.path.join(folder, "full-raw.dcm")], check=True)
decoded = pydicom.dcmread(os.path.join(folder, "full-raw.dcm")).pixel_array
placed = np.zeros((96, 128, 3), np.uint8)
for i, tile in enumerate(decoded):
    placed[(i // 4) * T:(i // 4 + 1) * T, (i % 4) * T:(i % 4 + 1) * T] = tile
np.ascontiguousarray(placed[:R, :C]).tofile(os.path.join(folder, "full.raw"))

# JPEG 2000 tiles (lossless, opj_compress) of RGB samples: through the code stream's component
# transform under YBR_FULL, and without it under YBR_FULL_422 (as Orthanc's dicomizer labels them).
C, R, T = 64, 32, 32
picture = colour[:R, :C]
for name, mct, photometric in (("j2kmct.dcm", "1", "YBR_FULL"), ("j2k422.dcm", "0", "YBR_FULL_422")):
    frames = []
    for tx in range(2):
        ppm, stream = os.path.join(folder, "tile.ppm"), os.path.join(folder, "tile.j2k")
        Image.fromarray(np.ascontiguousarray(picture[:, tx * T:(tx + 1) * T])).save(ppm)
        subprocess.run(["opj_compress", "-i", ppm, "-o", stream, "-mct", mct], check=True, capture_output=True)
        with open(stream, "rb") as coded:
            frames.append(coded.read())
    slide(name, C, R, T, frames, "1.2.840.10008.1.2.4.90", 3, 8, photometric, DimensionOrganizationType="TILED_FULL",
          TotalPixelMatrixFocalPlanes=1, SharedFunctionalGroupsSequence=Sequence([shared]))
np.ascontiguousarray(picture).tofile(os.path.join(folder, "j2k.raw"))
)";

class DicomSlideReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const LvTest::SharedFixture fixture = LvTest::WriteSharedFixture("dicomslides", kWriter);
        s_folder = fixture.folder;
        s_status = fixture.status;
        s_output = fixture.output;
    }

    void SetUp() override
    {
        ASSERT_EQ(s_status, 0) << "the slides (pydicom, PIL, dcmdjpeg) could not be written:\n" << s_output;
    }

    static std::string Path(const std::string& name) { return (s_folder / name).string(); }

    // The reference's samples, little-endian, of `width` bytes each.
    static std::vector<uint8_t> Reference(const std::string& name) { return ToBytes(LvTest::ReadWholeFile(s_folder / name)); }

    static std::vector<uint8_t> ToBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

    // Whether the box read equals the reference (planes x channels x rows x columns of `sample`
    // bytes each; zero past the slide), voxel by voxel; the first voxel that differs otherwise.
    static std::string Compare(const Raster& box, glm::ivec3 offset, const std::vector<uint8_t>& reference,
                               glm::ivec3 slide, const std::vector<int>& channels, int sample, bool interleaved)
    {
        if (!box.Valid())
            return "the box read is no raster";
        const int voxel = int(box.GetBytesPerVoxel());
        for (int z = 0; z < box.GetSize().z; ++z)
            for (int y = 0; y < box.GetSize().y; ++y)
                for (int x = 0; x < box.GetSize().x; ++x)
                    for (size_t c = 0; c < channels.size(); ++c)
                    {
                        const glm::ivec3 at = offset + glm::ivec3(x, y, z);
                        const bool inside = at.x < slide.x && at.y < slide.y && at.z < slide.z;
                        uint32_t want = 0, got = 0;
                        if (inside)
                        {
                            const size_t index =
                                interleaved ? (size_t(at.y) * size_t(slide.x) + size_t(at.x)) * channels.size() + c
                                            : ((size_t(at.z) * 2 + size_t(channels[c])) * size_t(slide.y) + size_t(at.y)) *
                                                      size_t(slide.x) +
                                                  size_t(at.x);
                            std::memcpy(&want, reference.data() + index * size_t(sample), size_t(sample));
                        }
                        std::memcpy(&got, box.GetScanLinePtr(y, z) + size_t(x) * size_t(voxel) + c * size_t(sample),
                                    size_t(sample));
                        if (got != want)
                            return "voxel (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ", " +
                                   std::to_string(at.z) + ") channel " + std::to_string(c) + " is " +
                                   std::to_string(got) + ", the reference " + std::to_string(want);
                    }
        return std::string();
    }

    static fs::path s_folder;
    static int s_status;
    static std::string s_output;
};

fs::path DicomSlideReaderTest::s_folder;
int DicomSlideReaderTest::s_status = -1;
std::string DicomSlideReaderTest::s_output;

// Boxes of the sparse slide: the whole of it, boxes across tile edges, one reaching past the slide.
const std::vector<std::pair<glm::ivec3, glm::ivec3>> kSparseBoxes = {
    {{0, 0, 0}, {23, 17, 2}}, {{5, 3, 1}, {9, 11, 1}}, {{7, 7, 0}, {2, 2, 2}}, {{20, 14, 0}, {12, 12, 2}},
    {{8, 8, 0}, {8, 8, 1}}};

TEST_F(DicomSlideReaderTest, SparseTilesMakeAPlaneOfEachFocalPlaneAndAChannelOfEachPath)
{
    DICOMReader reader;
    reader.OpenFiles({Path("sparse.dcm")});
    ASSERT_EQ(reader.GetRefusal(), "");
    EXPECT_EQ(reader.GetSize(), glm::ivec3(23, 17, 2));
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader.GetChannelsCount(), 2);
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"Optical path 1", "green"}));
    EXPECT_TRUE(reader.HasSupportOfArbitraryReads());
    const glm::vec3 voxel = reader.GetVoxelDimensions();
    EXPECT_FLOAT_EQ(voxel.x, 0.0005f);
    EXPECT_FLOAT_EQ(voxel.y, 0.00025f);
    EXPECT_FLOAT_EQ(voxel.z, 0.002f);
    const std::vector<uint8_t> reference = Reference("sparse.raw");
    for (const auto& [offset, size] : kSparseBoxes)
    {
        const Raster box = reader.ReadBlock(offset, size, 0);
        ASSERT_TRUE(box.Valid());
        ASSERT_EQ(box.GetSize(), size);
        EXPECT_EQ(Compare(box, offset, reference, {23, 17, 2}, {0, 1}, 2, false), "")
            << "box at (" << offset.x << ", " << offset.y << ", " << offset.z << ")";
    }
}

TEST_F(DicomSlideReaderTest, TheOpticalPathIncludedIsTheOneChannelRead)
{
    DICOMReader reader;
    reader.OpenFiles({Path("sparse.dcm")});
    reader.SetIncludedChannels({1});
    EXPECT_EQ(reader.GetChannelsCount(), 1);
    EXPECT_EQ(reader.GetIncludedChannels(), std::vector<int>{1});
    const std::vector<uint8_t> reference = Reference("sparse.raw");
    for (const auto& [offset, size] : kSparseBoxes)
        EXPECT_EQ(Compare(reader.ReadBlock(offset, size, 0), offset, reference, {23, 17, 2}, {1}, 2, false), "");
    // A path the slide does not hold is no selection: the one made stays.
    reader.SetIncludedChannels({0, 2});
    EXPECT_EQ(reader.GetIncludedChannels(), std::vector<int>{1});
}

TEST_F(DicomSlideReaderTest, JpegTilesReadFromSeveralThreadsAsDcmdjpegDecodesThem)
{
    DICOMReader reader;
    reader.OpenFiles({Path("full.dcm")});
    ASSERT_EQ(reader.GetRefusal(), "");
    ASSERT_EQ(reader.GetSize(), glm::ivec3(100, 70, 1));
    ASSERT_EQ(reader.GetChannelsCount(), 3);
    const std::vector<uint8_t> reference = Reference("full.raw");
    std::vector<std::pair<glm::ivec3, glm::ivec3>> boxes;
    for (int y = 0; y < 70; y += 20)
        for (int x = 0; x < 100; x += 24)
            boxes.push_back({{x, y, 0}, {28, 24, 1}});
    std::vector<std::string> faults(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < faults.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                for (size_t b = t; b < boxes.size() + t; ++b)
                {
                    const auto& [offset, size] = boxes[b % boxes.size()];
                    const std::string fault =
                        Compare(reader.ReadBlock(offset, size, 0), offset, reference, {100, 70, 1}, {0, 1, 2}, 1, true);
                    if (!fault.empty() && faults[t].empty())
                        faults[t] = fault;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& fault : faults)
        EXPECT_EQ(fault, "");
}

// A JPEG 2000 code stream tells its components: RGB samples read as RGB whether its component
// transform made them YCbCr inside the stream (under YBR_FULL) or the data set calls them
// YBR_FULL_422, which JPEG 2000 data cannot hold; never turned into RGB a second time.
TEST_F(DicomSlideReaderTest, Jpeg2000TilesAreTheColoursTheirCodeStreamHolds)
{
    const std::vector<uint8_t> reference = Reference("j2k.raw");
    for (const char* name : {"j2kmct.dcm", "j2k422.dcm"})
    {
        DICOMReader reader;
        reader.OpenFiles({Path(name)});
        ASSERT_EQ(reader.GetRefusal(), "") << name;
        EXPECT_EQ(Compare(reader.ReadBlock({0, 0, 0}, {64, 32, 1}, 0), {0, 0, 0}, reference, {64, 32, 1}, {0, 1, 2}, 1,
                          true),
                  "")
            << name;
    }
}

} // namespace
