// The presentation library: the folder listing, reading by stem, file formats, imports,
// removals, thumbnails written aside, and paths that leave the presentation folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datalibraries/presentationlibrary.h"
#include "datalibrariestesting.h"
#include "foundation/voxels/raster.h"

namespace fs = std::filesystem;

namespace
{

// Exercises the presentation library on a real folder of files. A reload rebuilds the list from
// the folder, while creating and importing add to that list directly, so the two can differ until
// the next reload. Records are read by bare name, but thumbnails, exports and removals take the
// path relative to the program data folder. The tests compare the library's answers with the files
// on disk, including what must remain untouched after a refusal.
class PresentationLibraryTest : public ::testing::Test
{
protected:
    static fs::path Folder() { return LvTest::ProgramDataFolder() / "presentation"; }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
};

TEST_F(PresentationLibraryTest, ReloadListsExactLvpFilesAndCreatesAMissingFolder)
{
    PresentationLibrary library;
    // The folder does not exist yet; the reload has to create it and not fail.
    library.ReloadLibrary();
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_TRUE(library.GetFiles().empty());
    for (const char* name : {"b.lvp", "a.lvp", "b.LVP", "c.txt"})
        LvTest::WriteWholeFile(Folder() / name, "x");
    library.ReloadLibrary();
    // The extension must match exactly, so b.LVP is left out along with c.txt. The list is sorted,
    // although b.lvp was written first.
    EXPECT_EQ(library.GetFiles(), (std::vector<fs::path>{"presentation/a.lvp", "presentation/b.lvp"}));
    EXPECT_TRUE(library.HasFile("a.lvp"));
    EXPECT_FALSE(library.HasFile("a"));
}

TEST_F(PresentationLibraryTest, CreateReadByStemAndReplaceTheThumbnail)
{
    PresentationLibrary library;
    library.ReloadLibrary();
    PresentationFile::NarrationProject project{"Brain", "hash", ""};
    ASSERT_TRUE(library.CreatePresentationFile("Talk", "Ann", "About", 17, {project}, {}, {}));
    // Creating under a name in use replaces the file, which is why the author read back below is
    // Bob.
    ASSERT_TRUE(library.CreatePresentationFile("Talk", "Bob", "Again", 18, {}, {}, {}));
    EXPECT_EQ(library.GetFiles().size(), 2u); // the same entry twice, one file

    const PresentationFile read = library.GetPresentationFile("Talk");
    EXPECT_EQ(read.header.author, "Bob");
    EXPECT_EQ(read.header.formatVersion, 2);
    EXPECT_EQ(read.header.creationDateString.back(), 'Z');
    EXPECT_EQ(library.GetPresentationFile("Talk.lvp").header.formatVersion, 0); // empty record
    EXPECT_FALSE(library.GetThumbnailImage("presentation/Talk.lvp").Valid());

    // Four bytes a voxel, so byte 5 is the second channel of the second voxel. One value off the
    // start is enough to show that pixel data survives.
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(2, 2, 1));
    picture.GetData()[5] = 200;
    ASSERT_TRUE(library.SetThumbnailImage("presentation/Talk.lvp", picture));
    EXPECT_FALSE(fs::exists(Folder() / "Talk.lvp.tmp"));
    const Raster thumbnail = library.GetThumbnailImage("presentation/Talk.lvp");
    ASSERT_EQ(thumbnail.GetSize(), glm::ivec3(2, 2, 1));
    EXPECT_EQ(thumbnail.GetData()[5], 200);
    // Replacing the thumbnail rewrites the file. The rest of the record, above all the creation
    // date, must be carried over and not made anew.
    const PresentationFile again = library.GetPresentationFile("Talk");
    EXPECT_EQ(again.header.author, "Bob");
    EXPECT_EQ(again.header.creationDateString, read.header.creationDateString);

    EXPECT_FALSE(library.SetThumbnailImage("presentation/None.lvp", picture));
    EXPECT_FALSE(fs::exists(Folder() / "None.lvp"));
}

TEST_F(PresentationLibraryTest, FileFormatsByUpperCasedExtension)
{
    // Case does not matter, but the spelling does: "jpg" gives 1, while "jpeg", unknown extensions
    // and a missing one all give 4.
    const std::vector<std::pair<const char*, int>> cases = {{"x.png", 0}, {"x.JpG", 1}, {"x.pdf", 2}, {"x.lvc", 3},
                                                            {"x.Png", 0}, {"x.jpeg", 4}, {"x.tiff", 4}, {"x", 4}};
    for (const auto& [name, code] : cases)
        EXPECT_EQ(PresentationLibrary::GetFileFormat(name), code) << name;
}

TEST_F(PresentationLibraryTest, ImportExportRemoveAndEscapingPaths)
{
    PresentationLibrary library;
    library.ReloadLibrary();
    LvTest::TempDir outside;
    LvTest::WriteWholeFile(outside / "notes.txt", "n");
    // An import accepts any extension and lists the file at once. The next reload lists only .lvp
    // files, so the entry disappears although the file stays on disk.
    ASSERT_TRUE(library.ImportFile(outside / "notes.txt"));
    EXPECT_EQ(library.GetFiles(), std::vector<fs::path>{"presentation/notes.txt"});
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetFiles().empty());
    EXPECT_TRUE(fs::exists(Folder() / "notes.txt"));

    EXPECT_TRUE(library.ExportPresentation("presentation/notes.txt", outside / "back.txt"));
    EXPECT_EQ(LvTest::ReadWholeFile(outside / "back.txt"), "n");
    // Stands one level above the presentation folder as the target for the paths with "..".
    // Neither exporting, removing nor creating may reach it, and its content is compared at the
    // end.
    LvTest::WriteWholeFile(LvTest::ProgramDataFolder() / "keep.lvp", "k");
    EXPECT_FALSE(library.ExportPresentation("presentation/../keep.lvp", outside / "stolen.lvp"));
    library.RemoveFile("presentation/../keep.lvp");
    library.RemoveFile("/etc/hostname");
    EXPECT_TRUE(fs::exists(LvTest::ProgramDataFolder() / "keep.lvp"));
    EXPECT_FALSE(library.CreatePresentationFile("../keep", "", "", 1, {}, {}, {}));
    EXPECT_EQ(LvTest::ReadWholeFile(LvTest::ProgramDataFolder() / "keep.lvp"), "k");

    library.RemoveFile("presentation/notes.txt");
    EXPECT_FALSE(fs::exists(Folder() / "notes.txt"));
}

} // namespace
