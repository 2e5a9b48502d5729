// The facade's project creation: a TIFF series becomes a project with a library entry that
// the engine's own library keeps; unsupported files and failed conversions leave no entry, and
// an old project of that name as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "capture/saveimage.h"
#include "core/core.h"
#include "datalibraries/volumelibrary.h"
#include "driverfixture.h"
#include "facadefixtures.h"
#include "executiondriver/executiondriver.h"
#include "foundation/voxels/raster.h"
#include "labviewfacade/labviewfacade.h"
#include "labviewfacade/labviewfacadeproject.h"
#include "lvapplication/lvapplication.h"
#include "projectfileio/projectio.h"
#include "vendorfiles.h"
#include "vendortesthelpers.h"

namespace
{

// Slices "slice_000.tif" ... of size x size 8-bit voxels.
void WriteSeries(const std::filesystem::path& folder, int slices, int size)
{
    std::filesystem::create_directories(folder);
    for (int z = 0; z < slices; ++z)
    {
        Raster slice = Raster::ConstructEmpty(Raster::R8, glm::ivec3(size, size, 1));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                slice.GetScanLinePtr(y, 0)[x] = uint8_t(x + 2 * y + 3 * z);
        char name[32];
        std::snprintf(name, sizeof(name), "slice_%03d.tif", z);
        ASSERT_TRUE(WriteTiffFile(slice, 1, (folder / name).string(), false));
    }
}

// The files of a folder by name, with their bytes.
std::map<std::string, std::string> FilesOf(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = LvTest::ReadWholeFile(entry.path());
    return files;
}

} // namespace

TEST_F(FacadeDriverTest, CreateProjectConvertsATiffSeriesIntoAListedProject)
{
    LvTest::TempDir folder;
    WriteSeries(folder / "series", 4, 16);
    LabViewFacade_Init();
    ExecutionDriver& driver = GetLabViewExecutionDriver();
    const uint64_t framesBefore = driver.GetFrameCount();

    testing::internal::CaptureStdout();
    const bool created = LabViewFacade_CreateProject("fromLabView", (folder / "projects").c_str(),
                                                     (folder / "series" / "slice_001.tif").c_str(), false);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(created) << output;
    EXPECT_NE(output.find("Finished creating project!\n"), std::string::npos);
    // Frames ran on this thread while the conversion proceeded (one per progress line).
    size_t lines = 0;
    for (size_t at = output.find("Creating project...\n"); at != std::string::npos;
         at = output.find("Creating project...\n", at + 1))
        ++lines;
    EXPECT_EQ(driver.GetFrameCount() - framesBefore, lines);

    const std::filesystem::path lvg = folder / "projects" / "fromLabView" / "fromLabView.lvg";
    ProjectIO::Project project = ProjectIO::OpenProject(lvg);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    project.Close();

    // Listed in the library file, and in the engine's own library, which a later save of it
    // would otherwise overwrite without the entry.
    VolumeLibrary library;
    library.ReloadLibrary();
    ASSERT_TRUE(library.HasEntry("fromLabView"));
    EXPECT_EQ(std::filesystem::path(library.GetEntry("fromLabView").path), lvg);
    VolumeLibrary* engineLibrary = driver.GetApp()->GetCore().GetVolumeLibrary();
    ASSERT_NE(engineLibrary, nullptr);
    EXPECT_TRUE(engineLibrary->HasEntry("fromLabView"));
    engineLibrary->SaveLibrary();
    library.ReloadLibrary();
    EXPECT_TRUE(library.HasEntry("fromLabView"));
    LabViewFacade_Terminate();
}

// A CZI file converts through its own reader into a project of the file's extent and type.
TEST_F(FacadeHeadlessDriverTest, CreateProjectConvertsACziFile)
{
    LvTest::TempDir folder;
    VendorFiles::CziRecipe recipe;
    recipe.volume = VendorTest::MakeVolume(Raster::R16, {12, 10, 6}, 1);
    recipe.pieces = VendorFiles::Whole(recipe.volume, 3);
    LvTest::WriteWholeFile(folder / "scan.czi", VendorFiles::WriteCzi(recipe));
    LabViewFacade_Init();
    LvTest::ScopedLogCapture log;
    testing::internal::CaptureStdout();
    const bool created =
        LabViewFacade_CreateProject("fromCzi", (folder / "projects").c_str(), (folder / "scan.czi").c_str(), false);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(created) << log.Text();
    ProjectIO::Project project = ProjectIO::OpenProject(folder / "projects" / "fromCzi" / "fromCzi.lvg");
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // The extent covers the file's 12 x 10 x 6 voxels (rounded up to whole blocks).
    EXPECT_TRUE(glm::all(glm::greaterThanEqual(project.GetProjectDimensionsInUnitVoxels(), glm::ivec3(12, 10, 6))));
    EXPECT_EQ(project.GetDataType(), ProjectIO::UINT16);
    project.Close();
    LabViewFacade_Terminate();
}

TEST_F(FacadeHeadlessDriverTest, CreateProjectRefusesFilesNoReaderOpens)
{
    LvTest::TempDir folder;
    LvTest::WriteWholeFile(folder / "scan.lif", std::string(64, 'L'));
    LvTest::WriteWholeFile(folder / "picture.bmp", std::string(64, 'B'));
    LabViewFacade_Init();
    for (const char* file : {"scan.lif", "picture.bmp"})
    {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(LabViewFacade_CreateProject("refused", (folder / "projects").c_str(), (folder / file).c_str(), false));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unsupported file type.\n") << file;
    }
    // Files of a known kind that their reader refuses (a PNG cut after its signature, a TIFF
    // whose first directory lies past its end): refused, the reader's exception kept inside.
    LvTest::WriteWholeFile(folder / "broken.png", std::string("\x89PNG\r\n\x1a\nbroken", 14));
    LvTest::WriteWholeFile(folder / "broken.tif", std::string("II*\0\xff\xff\0\0", 8));
    for (const char* file : {"broken.png", "broken.tif"})
    {
        LvTest::ScopedLogCapture log;
        EXPECT_FALSE(
            LabViewFacade_CreateProject("refused", (folder / "projects").c_str(), (folder / file).c_str(), false));
        EXPECT_NE(log.Text().find("cannot be read"), std::string::npos) << file << ": " << log.Text();
    }
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_FALSE(library.HasEntry("refused"));
    LabViewFacade_Terminate();
}

// A failed conversion, and a source that no reader opens, leave an old project of that name as
// it was: the new one replaces it only once whole.
TEST_F(FacadeHeadlessDriverTest, AFailedConversionIsReportedAndGetsNoEntry)
{
    LvTest::TempDir folder;
    WriteSeries(folder / "series", 4, 16);
    WriteSeries(folder / "old", 3, 16);
    LabViewFacade_Init();
    ASSERT_TRUE(LabViewFacade_CreateProject("broken", (folder / "projects").c_str(),
                                            (folder / "old" / "slice_000.tif").c_str(), false));
    VolumeLibrary library;
    library.ReloadLibrary();
    library.DeleteEntry("broken");
    const std::map<std::string, std::string> old = FilesOf(folder / "projects" / "broken");
    // One slice of another size: the series opens, but reading it fails.
    std::filesystem::remove(folder / "series" / "slice_002.tif");
    Raster small = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 3, 1));
    ASSERT_TRUE(WriteTiffFile(small, 1, (folder / "series" / "slice_002.tif").string(), false));
    LvTest::WriteWholeFile(folder / "broken.tif", std::string("II*\0\xff\xff\0\0", 8));
    for (const std::filesystem::path& source : {folder / "series" / "slice_000.tif", folder / "broken.tif"})
    {
        testing::internal::CaptureStdout();
        const bool created =
            LabViewFacade_CreateProject("broken", (folder / "projects").c_str(), source.c_str(), false);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(created) << output;
        EXPECT_TRUE(FilesOf(folder / "projects" / "broken") == old) << "the old project changed: " << source;
    }
    library.ReloadLibrary();
    EXPECT_FALSE(library.HasEntry("broken"));
    LabViewFacade_Terminate();
}

// The project's name is a folder of the folder given: a name that leads out of it is refused
// before anything is made, and what lies there stays as it was.
TEST_F(FacadeHeadlessDriverTest, CreateProjectTakesOnlyPlainNames)
{
    LvTest::TempDir folder;
    WriteSeries(folder / "series", 2, 8);
    std::filesystem::create_directories(folder / "projects");
    std::filesystem::create_directories(folder / "kept");
    LvTest::WriteWholeFile(folder / "kept" / "kept.lvg", "the user's own file");
    const std::map<std::string, std::string> kept = FilesOf(folder / "kept");
    LabViewFacade_Init();
    for (const std::string& name : {std::string("../elsewhere"), (folder / "elsewhere").string(), std::string("../kept"),
                                    std::string(".."), std::string("sub/kept")})
    {
        LvTest::ScopedLogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(LabViewFacade_CreateProject(name.c_str(), (folder / "projects").c_str(),
                                                 (folder / "series" / "slice_000.tif").c_str(), false))
            << name;
        testing::internal::GetCapturedStdout();
        EXPECT_NE(log.Text().find("is no plain project name"), std::string::npos) << name << ": " << log.Text();
        EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere")) << name;
        EXPECT_TRUE(FilesOf(folder / "kept") == kept) << name;
        EXPECT_TRUE(FilesOf(folder / "projects").empty()) << name;
    }
    LabViewFacade_Terminate();
}
