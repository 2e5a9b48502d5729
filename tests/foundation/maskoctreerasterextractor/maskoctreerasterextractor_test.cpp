// Slice export of a converted project with painted mask-octree blocks, read back with
// tifffile; mask boxes; the folders and a failed write.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "maskprojecttesting.h"

#include "core/core.h"
#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"
#include "vrwidgets/roommanager.h"

namespace
{

// Compares every slice file with the raw arrays; prints "ok" or what differs.
const char* kTiffCheck = R"PY(
import sys, numpy as np, tifffile
folder, name, vol, lab, nx, ny, nz, nc, dt = sys.argv[1:3] + sys.argv[3:5] + [int(a) for a in sys.argv[5:9]] + [sys.argv[9]]
v = np.fromfile(vol, dtype=dt).reshape(nz, ny, nx, nc)
l = np.fromfile(lab, dtype="uint16").reshape(nz, ny, nx)
bad = []
for z in range(nz):
    m = tifffile.imread(f"{folder}/Mask/{name}_Mask_Z-{z + 1}.tiff")
    i = tifffile.imread(f"{folder}/Image/{name}_Image_Z-{z + 1}.tiff")
    if m.dtype != np.uint16 or not np.array_equal(m, l[z]):
        bad.append(f"mask {z}")
    if not np.array_equal(i.reshape(ny, nx, nc), v[z]):
        bad.append(f"image {z} {i.shape} {i.dtype}")
print("ok" if not bad else " ".join(bad))
)PY";

uint32_t TwoChannels(int x, int y, int z, int c, int)
{
    return c == 0 ? uint32_t(x * 9 + y + z * 3) : uint32_t(255 - x * y);
}

uint16_t Painted(int x, int y, int z)
{
    return x >= 8 && z < 8 ? uint16_t(100 + x + y) : (x == 1 && y == 2 && z == 12 ? 7 : 0);
}

using ExtractorTest = MaskTest::MaskProjectTest;

TEST_F(ExtractorTest, SlicesOfATwoChannelProjectEqualTheSourceAndThePaintedBlocks)
{
    OpenVolume("brain", Raster::RG8, glm::ivec3(16), TwoChannels, 8 * 8 * 8);
    PaintBlocks(Painted);
    MaskOctreeRasterExtractor& extractor = *m_core->GetMaskOctreeExtractor();
    extractor.SetProject(File());
    const std::filesystem::path out = m_root.Path() / "export";
    ASSERT_TRUE(extractor.ExportTiffFile(out.string()));
    EXPECT_FALSE(m_core->GetRoom()->HasProgressBar()) << "closed at the end";
    EXPECT_TRUE(std::filesystem::exists(out / "Mask" / "brain_Mask_Z-16.tiff"));
    EXPECT_FALSE(std::filesystem::exists(out / "Mask" / "brain_Mask_Z-17.tiff"));
    EXPECT_FALSE(std::filesystem::exists(out / "Mask" / "brain_Mask_Z-01.tiff")) << "no leading zeros";

    const std::filesystem::path volume = m_root.Path() / "v.raw", labels = m_root.Path() / "l.raw";
    WriteRaw(volume, labels, Painted);
    std::ostringstream args;
    args << out << " brain " << volume << " " << labels << " 16 16 16 2 uint8";
    EXPECT_EQ(Python(kTiffCheck, args.str()), "ok\n");

    // A box reaching beyond the volume: the requested size, zeros outside.
    const Raster box = extractor.GetCustomBlock(File(), 0, 1, glm::vec3(12, 0, 4), glm::vec3(8, 2, 1));
    ASSERT_EQ(box.GetSize(), glm::ivec3(8, 2, 1));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const uint16_t v = reinterpret_cast<const uint16_t*>(box.GetScanLinePtr(y, 0))[x];
            EXPECT_EQ(v, x + 12 < 16 ? Painted(x + 12, y, 4) : 0) << x << "," << y;
        }
}

TEST_F(ExtractorTest, MaskBoxesAreReadFromTheProjectAskedAbout)
{
    // The extractor exported nothing yet (its reader is closed): a box of this project still
    // shows its masks; then a second project's box shows the second's.
    OpenVolume("first", Raster::R8, glm::ivec3(16), TwoChannels, 8 * 8 * 8);
    PaintBlocks([](int, int, int) { return uint16_t(5); });
    ProjectIO::Project first = File();
    MaskOctreeRasterExtractor extractor(nullptr);
    Raster box = extractor.GetCustomBlock(first, 0, 1, glm::vec3(0), glm::vec3(2, 1, 1));
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(box.GetData())[1], 5);
    m_core->SetProject(nullptr);
    OpenVolume("second", Raster::R8, glm::ivec3(16), TwoChannels, 8 * 8 * 8);
    PaintBlocks([](int, int, int) { return uint16_t(9); });
    box = extractor.GetCustomBlock(File(), 0, 1, glm::vec3(0), glm::vec3(2, 1, 1));
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(box.GetData())[1], 9);
}

TEST_F(ExtractorTest, TheExportStopsAtTheFirstFileItCannotWrite)
{
    OpenVolume("stop", Raster::R8, glm::ivec3(16), TwoChannels, 8 * 8 * 8);
    MaskOctreeRasterExtractor extractor(m_core.get());
    extractor.SetProject(File());
    const std::filesystem::path out = m_root.Path() / "blocked";
    std::filesystem::create_directories(out / "Mask");
    // A folder where the first mask slice should go.
    std::filesystem::create_directories(out / "Mask" / "stop_Mask_Z-1.tiff");
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(extractor.ExportTiffFile(out.string()));
    EXPECT_NE(log.Text().find("stop_Mask_Z-1.tiff"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out / "Mask" / "stop_Mask_Z-2.tiff"));
    EXPECT_FALSE(std::filesystem::exists(out / "Image" / "stop_Image_Z-1.tiff"));
    // Without masks the mask slices are all 0, and the folders are made.
    const std::filesystem::path fresh = m_root.Path() / "fresh";
    ASSERT_TRUE(extractor.ExportTiffFile(fresh.string()));
    EXPECT_TRUE(std::filesystem::is_directory(fresh / "Image"));
}

} // namespace
