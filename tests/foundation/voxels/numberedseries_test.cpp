// Numbered series as users leave them, through the folder description's plane list and the
// readers: a number missing from a PNG, JPEG or TIFF series leaves its plane empty and every file
// at its number, as tifffile reads a sequence of files by the numbers of their names (PIL's
// reading of each file placed so for PNG and JPEG); numbered stacks are the time points of one
// series, a missing one empty; a file whose header differs from the first one's is refused
// naming it and how it differs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/tiffreader.h"
#include "testsupport.h"

namespace
{

// Writes the series; beside each, NAME.raw holds its peer's reading, planes one after another.
const char* const kScript = R"PY(
import os
import sys
import numpy as np
import tifffile
from PIL import Image

out = sys.argv[1]
y, x = np.mgrid[0:6, 0:7]

def write(folder, stem, numbers, ext, plane):
    os.makedirs(os.path.join(out, folder), exist_ok=True)
    paths = []
    for n in numbers:
        path = os.path.join(out, folder, '%s%03d.%s' % (stem, n, ext))
        if ext == 'tif':
            tifffile.imwrite(path, plane(n), photometric='minisblack')
        else:
            Image.fromarray(plane(n)).save(path, **({'quality': 95} if ext == 'jpg' else {}))
        paths.append(path)
    return paths

def placed(paths, numbers):
    planes = [np.asarray(Image.open(p)) for p in paths]
    volume = np.zeros((numbers[-1] - numbers[0] + 1,) + planes[0].shape, planes[0].dtype)
    for n, plane in zip(numbers, planes):
        volume[n - numbers[0]] = plane
    return volume

def save(name, volume):
    open(os.path.join(out, name + '.raw'), 'wb').write(np.ascontiguousarray(volume).astype(volume.dtype.newbyteorder('<')).tobytes())

grey = lambda n: ((y * 30 + x * 7 + n * 11) % 256).astype(np.uint8)
deep = lambda n: (y * 1000 + x * 10 + n * 7 + 300).astype(np.uint16)
numbers = [1, 2, 3, 5, 6]
save('gap_png', placed(write('gap_png', 'plane_', numbers, 'png', grey), numbers))
save('gap_jpg', placed(write('gap_jpg', 'plane_', numbers, 'jpg', grey), numbers))
# tifffile reads a sequence by the numbers its pattern finds: a missing number is zeros.
save('gap_tif', tifffile.TiffSequence(write('gap_tif', 'plane_', numbers, 'tif', deep), pattern=r'_(\d+)').asarray())
stack = lambda n: np.stack([deep(n * 10 + z) for z in range(3)])
save('stacks', tifffile.TiffSequence(write('stacks', 'tl_t', [0, 1, 3], 'tif', stack), pattern=r'_t(\d+)').asarray())
paths = write('differs', 's_', [0, 1, 3], 'tif', grey)
tifffile.imwrite(os.path.join(out, 'differs', 's_002.tif'), np.stack([grey(2)] * 3), photometric='minisblack')
)PY";

class NumberedSeriesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const LvTest::SharedFixture fixture = LvTest::WriteSharedFixture("numberedseries", kScript);
        s_folder = fixture.folder;
        s_status = fixture.status;
        s_output = fixture.output;
    }
    void SetUp() override
    {
        ASSERT_EQ(s_status, 0) << "tifffile and PIL could not write the series:\n" << s_output;
    }

    static std::string File(const std::string& name) { return (s_folder / name).string(); }

    // The planes the peer reads for `name`, `bytes` each.
    static std::vector<std::string> PeerPlanes(const std::string& name, size_t bytes)
    {
        const std::string all = LvTest::ReadWholeFile(File(name + ".raw"));
        std::vector<std::string> planes;
        for (size_t at = 0; at + bytes <= all.size(); at += bytes)
            planes.push_back(all.substr(at, bytes));
        return planes;
    }

    // The plane as packed rows.
    static std::string Packed(const Raster& raster)
    {
        std::string bytes;
        for (int y = 0; y < raster.GetSize().y; ++y)
            bytes.append(reinterpret_cast<const char*>(raster.GetScanLinePtr(y, 0)), raster.GetScanLineSize());
        return bytes;
    }

    static int WorstDifference(const std::string& a, const std::string& b)
    {
        if (a.size() != b.size())
            return 256;
        int worst = 0;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
        return worst;
    }

private:
    static inline std::filesystem::path s_folder;
    static inline int s_status = -1;
    static inline std::string s_output;
};

// plane_001 ... 003, 005, 006: the fourth plane is empty and the files after it lie at their
// numbers, as the peers read them; one warning names the missing number.
TEST_F(NumberedSeriesTest, AMissingNumberLeavesItsPlaneEmpty)
{
    struct Case
    {
        const char* folder;
        size_t planeBytes;
        // libjpeg decodes for PIL as for the reader; a step of one is left to rounding.
        int tolerance;
    };
    for (const Case& c : {Case{"gap_png", 42, 0}, Case{"gap_jpg", 42, 1}, Case{"gap_tif", 84, 0}})
    {
        SCOPED_TRACE(c.folder);
        LvTest::ScopedLogCapture log;
        DirectoryDescription description;
        const std::string extension = std::string(c.folder).substr(4);
        description.InspectByReferenceFile(File(std::string(c.folder) + "/plane_001." + extension));
        const std::vector<std::string> planes = description.GetPlaneList();
        ASSERT_EQ(planes.size(), 6u);
        EXPECT_TRUE(planes[3].empty());
        EXPECT_NE(log.Text().find("misses 1 number(s) among its 5 files numbered 1 to 6: 4; each stands empty"),
                  std::string::npos)
            << log.Text();
        DataProvider source = extension == "png"   ? OpenPNGs(planes)
                              : extension == "jpg" ? OpenJPEGs(planes)
                                                   : OpenTIFFs(planes, false);
        ASSERT_EQ(source.GetSize(), glm::ivec3(7, 6, 6));
        const std::vector<std::string> peer = PeerPlanes(c.folder, c.planeBytes);
        ASSERT_EQ(peer.size(), 6u);
        for (int z = 0; z < 6; ++z)
        {
            const Raster plane = source.ReadBlock({0, 0, z}, {7, 6, 1}, 0);
            ASSERT_TRUE(plane.Valid()) << z;
            EXPECT_LE(WorstDifference(Packed(plane), peer[size_t(z)]), c.tolerance) << "plane " << z;
        }
        // The files alone, for callers that take them so.
        EXPECT_EQ(description.GetFileList().size(), 5u);
    }
}

// A time-lapse saved one stack a time point, tl_t000, 001 and 003: four time points of three
// slices, the third empty, as tifffile reads the sequence.
TEST_F(NumberedSeriesTest, NumberedStacksAreTimePoints)
{
    DirectoryDescription description;
    description.InspectByReferenceFile(File("stacks/tl_t001.tif"));
    DataProvider source = OpenTIFFs(description.GetPlaneList(), true);
    ASSERT_EQ(source.GetSize(), glm::ivec3(7, 6, 3));
    ASSERT_EQ(source.GetFrameCount(), 4);
    const std::vector<std::string> peer = PeerPlanes("stacks", 84);
    ASSERT_EQ(peer.size(), 12u);
    for (int t = 0; t < 4; ++t)
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ(Packed(source.ReadBlock({0, 0, z}, {7, 6, 1}, t)), peer[size_t(t * 3 + z)])
                << "time point " << t << ", slice " << z;
}

// s_002 of a series of single planes holds three pages: its plane is refused, and the reason
// names it and how it differs from the first file; the header comparison says the same.
TEST_F(NumberedSeriesTest, AFileThatDiffersIsRefusedNamingItAndHow)
{
    LvTest::ScopedDialogRecorder recorder;
    DirectoryDescription description;
    description.InspectByReferenceFile(File("differs/s_000.tif"));
    const std::vector<std::string> planes = description.GetPlaneList();
    ASSERT_EQ(planes.size(), 4u);
    DataProvider source = OpenTIFFs(planes, false);
    ASSERT_EQ(source.GetSize(), glm::ivec3(7, 6, 4));
    EXPECT_TRUE(source.ReadBlock({0, 0, 1}, {7, 6, 1}, 0).Valid());
    EXPECT_FALSE(source.ReadBlock({0, 0, 2}, {7, 6, 1}, 0).Valid());
    const auto* reader = dynamic_cast<const TIFFReader*>(source.GetReader().get());
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(reader->GetReadFailure().find(
                  "TIFF file s_002.tif is inconsistent with the series' first file s_000.tif: it has 3 pages, "
                  "s_000.tif 1"),
              std::string::npos)
        << reader->GetReadFailure();
    EXPECT_EQ(recorder->CountAssertions("s_002.tif is inconsistent"), 1u);
    const TIFFReader::TIFFDescriptor first = reader->GetDescriptor();
    EXPECT_EQ(TIFFReader::HeaderDifference(planes[2], first, "s_000.tif"), "it has 3 pages, s_000.tif 1");
    EXPECT_EQ(TIFFReader::HeaderDifference(planes[1], first, "s_000.tif"), "");
}

} // namespace
