// Slice export of a converted project with painted mask-octree blocks, read back with
// tifffile; mask boxes; the folders and a failed write.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "maskprojecttesting.h"

#include "core/core.h"
#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"
#include "foundation/voxels/tiffwriter.h"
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

// Every entry below a folder: its kind and bytes (a link's text), and its inode.
std::map<std::string, std::string> Tree(const std::filesystem::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        struct stat status{};
        ::lstat(entry.path().c_str(), &status);
        const std::string relative = entry.path().lexically_relative(root).string();
        tree[relative] = S_ISLNK(status.st_mode)  ? "link " + std::filesystem::read_symlink(entry.path()).string()
                         : S_ISREG(status.st_mode) ? "file " + std::to_string(status.st_ino) + " " +
                                                         LvTest::ReadWholeFile(entry.path())
                                                   : "folder";
    }
    return tree;
}

// A slice as an earlier export wrote it (the engine's own TIFF writer, which marks it).
void WriteEarlierSlice(const std::filesystem::path& path)
{
    const uint8_t pixels[4] = {1, 2, 3, 4};
    ASSERT_EQ(WriteTiffImage(pixels, 2, 2, 1, 1, path), 0);
}

// The export names its files itself: a user's file, a link or a slice with a second name at
// one of them refuses it before anything is written; once written, the earlier export's planes
// beyond the new last one go where the engine wrote them, and what stays is said.
TEST_F(ExtractorTest, AnExportWritesOverAndRemovesOnlyTheSlicesItWrote)
{
    OpenVolume("brain", Raster::R8, glm::ivec3(16), TwoChannels, 8 * 8 * 8);
    MaskOctreeRasterExtractor extractor(m_core.get());
    extractor.SetProject(File());
    const std::filesystem::path out = m_root.Path() / "slices";
    ASSERT_TRUE(extractor.ExportTiffFile(out.string()));
    EXPECT_TRUE(IsOwnTiff(out / "Image" / "brain_Image_Z-1.tiff"));

    const std::filesystem::path user = m_root.Path() / "user.tiff";
    LvTest::WriteWholeFile(user, "the user's own picture");
    // Each in place of (or beside) a slice the first export wrote.
    const struct
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } refusals[] = {
        {"Image/brain_Image_Z-3.tiff",
         [&](const std::filesystem::path& p)
         {
             std::filesystem::remove(p);
             LvTest::WriteWholeFile(p, "mine");
         }},
        {"Mask/brain_Mask_Z-1.tiff",
         [&](const std::filesystem::path& p)
         {
             std::filesystem::remove(p);
             std::filesystem::create_symlink(user, p);
         }},
        {"Mask/brain_Mask_Z-5.tiff",
         [&](const std::filesystem::path& p) { std::filesystem::create_hard_link(p, m_root.Path() / "second-name.tiff"); }},
    };
    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE(refusal.name);
        const std::filesystem::path path = out / refusal.name;
        refusal.make(path);
        const std::map<std::string, std::string> before = Tree(m_root.Path());
        LvTest::ScopedLogCapture log;
        EXPECT_FALSE(extractor.ExportTiffFile(out.string()));
        EXPECT_NE(log.Text().find(path.string() + "\" is not a slice this engine wrote"), std::string::npos)
            << log.Text();
        EXPECT_NE(log.Text().find("nothing was written"), std::string::npos);
        EXPECT_EQ(Tree(m_root.Path()), before) << "something was written";
        std::filesystem::remove(path);
        if (std::filesystem::exists(m_root.Path() / "second-name.tiff"))
            std::filesystem::remove(m_root.Path() / "second-name.tiff");
    }

    // An earlier export of a longer "brain", a user's files and another project's slices.
    for (const char* earlier : {"Image/brain_Image_Z-17.tiff", "Image/brain_Image_Z-18.tiff",
                                "Mask/brain_Mask_Z-17.tiff", "Image/other_Image_Z-1.tiff"})
        WriteEarlierSlice(out / earlier);
    LvTest::WriteWholeFile(out / "Image" / "brain_Image_Z-19.tiff", "mine");
    std::filesystem::create_symlink(user, out / "Mask" / "brain_Mask_Z-20.tiff");
    LvTest::WriteWholeFile(out / "Image" / "notes.txt", "my notes");
    LvTest::ScopedLogCapture log;
    ASSERT_TRUE(extractor.ExportTiffFile(out.string())) << log.Text();
    for (const char* gone : {"Image/brain_Image_Z-17.tiff", "Image/brain_Image_Z-18.tiff", "Mask/brain_Mask_Z-17.tiff"})
        EXPECT_FALSE(std::filesystem::exists(out / gone)) << gone;
    for (const char* made : {"Image/brain_Image_Z-16.tiff", "Mask/brain_Mask_Z-1.tiff", "Mask/brain_Mask_Z-5.tiff"})
        EXPECT_TRUE(IsOwnTiff(out / made)) << made;
    EXPECT_EQ(LvTest::ReadWholeFile(out / "Image" / "brain_Image_Z-19.tiff"), "mine");
    EXPECT_EQ(std::filesystem::read_symlink(out / "Mask" / "brain_Mask_Z-20.tiff"), user);
    EXPECT_EQ(LvTest::ReadWholeFile(user), "the user's own picture");
    EXPECT_EQ(LvTest::ReadWholeFile(out / "Image" / "notes.txt"), "my notes");
    EXPECT_TRUE(IsOwnTiff(out / "Image" / "other_Image_Z-1.tiff"));
    const std::string said = log.Text();
    EXPECT_NE(said.find("removed brain_Image_Z-17.tiff and brain_Image_Z-18.tiff from " + (out / "Image").string() +
                        ", the planes beyond 16 of an earlier export of \"brain\""),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("removed brain_Mask_Z-17.tiff from"), std::string::npos) << said;
    EXPECT_NE(said.find("kept brain_Image_Z-19.tiff in"), std::string::npos) << said;
    EXPECT_NE(said.find("kept brain_Mask_Z-20.tiff in"), std::string::npos) << said;
    EXPECT_NE(said.find("also holds 1 slice(s) of another export (other_Image_Z-1.tiff)"), std::string::npos) << said;
}

} // namespace
