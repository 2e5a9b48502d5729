// The supplemental library: file kinds, first-run numbering, pictures scaled on adding,
// renumbering, removal and renames, the active slide show, and paths that leave the library.
// The slide-show archives are in slideshowarchive_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibrariestesting.h"
#include "foundation/voxels/raster.h"

namespace fs = std::filesystem;
using Library = SupplementalLibrary;

namespace
{

glm::ivec2 PngSize(const fs::path& file)
{
    return LvTest::PngSize(LvTest::ReadWholeFile(file));
}

class SupplementalLibraryTest : public ::testing::Test
{
protected:
    // The setting is shared by the whole process and ReloadLibrary reads it, so each test begins
    // with the top folder active.
    void SetUp() override
    {
        ConfigManager::ResetVariable(Library::ACTIVE_SETTING);
        ConfigManager::SetStringVariable(Library::ACTIVE_SETTING, "");
    }
    static fs::path Root() { return LvTest::ProgramDataFolder(); }
    // The default single byte is no picture, which is enough wherever a test only lists, numbers,
    // moves or removes files. AddFile decodes pictures and needs MakePng.
    static void Touch(const fs::path& relative, const std::string& bytes = "x")
    {
        LvTest::TouchProgramData(relative, bytes);
    }
    // Pixels are left as constructed, since the tests look only at the size. Like any fatal
    // assertion in a helper, a failure here does not end the calling test.
    static void MakePng(const fs::path& file, int width, int height)
    {
        Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
        ASSERT_TRUE(WritePngFile(picture, file.string(), SB::Location::WorkingDir, false));
    }
    // Reads the index file from disk and not from a Library, so it shows what was really saved.
    static std::map<std::string, int> Stored() { return LvTest::StoredIndex(Library::FILE_NAME); }
    static std::vector<std::string> Texts(const std::vector<fs::path>& paths) { return LvTest::Texts(paths); }
    // A library over the given index (path, number) pairs.
    static void WriteIndex(const std::vector<std::pair<std::string, int>>& entries)
    {
        // Entries keep the order given, which decides between two files with the same number. The
        // file is read by ReloadLibrary, so it must be written before that call.
        Json::Value index(Json::arrayValue);
        for (const auto& [path, number] : entries)
        {
            Json::Value entry;
            entry["index"] = number;
            entry["path"] = path;
            index.append(entry);
        }
        LvTest::WriteWholeFile(Root() / Library::FILE_NAME, index.toStyledString());
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
};

TEST_F(SupplementalLibraryTest, FileKinds)
{
    // The format follows from the name alone; none of these files exist. Case is ignored and just
    // the last extension counts, so "a.png.bak" is not a PNG, and a name without an extension is
    // taken for a folder.
    const std::vector<std::pair<const char*, Library::SupplementalFileFormat>> cases = {
        {"a.Png", Library::SFF_PNG}, {"a.lvc", Library::SFF_LVC},    {"a.Lvc", Library::SFF_LVC},
        {"a.jpg", Library::SFF_OTHER}, {"slides", Library::SFF_FOLDER}, {"a.png.bak", Library::SFF_OTHER}};
    for (const auto& [name, format] : cases)
        EXPECT_EQ(Library::GetFileFormat(name), format) << name;
}

TEST_F(SupplementalLibraryTest, FirstStartNumbersTheTreeAndAnEmptyObjectReadsAsNothing)
{
    // Created out of order on purpose, so that the numbers below can only come from sorting.
    Touch("supplemental/b.png");
    Touch("supplemental/Talk/2.png");
    Touch("supplemental/Talk/1.lvc");
    Touch("supplemental/a.png");
    Library library;
    library.ReloadLibrary();
    // Each folder counts from 0, with files and sub-folders in one sequence sorted by name. "Talk"
    // comes first at the top because its capital sorts before "a.png", and its own content starts
    // again at 0.
    EXPECT_EQ(Stored(), (std::map<std::string, int>{{"supplemental/Talk", 0},
                                                     {"supplemental/Talk/1.lvc", 0},
                                                     {"supplemental/Talk/2.png", 1},
                                                     {"supplemental/a.png", 1},
                                                     {"supplemental/b.png", 2}}));
    EXPECT_EQ(Texts(library.GetFolders()), std::vector<std::string>{"supplemental/Talk"});
    // A bare file name is looked up through the whole tree, sub-folders included. An unknown name
    // gives an empty path.
    EXPECT_EQ(library.GetPath("2.png"), "supplemental/Talk/2.png");
    EXPECT_EQ(library.GetPath("9.png"), "");
    EXPECT_TRUE(library.HasFile("1.lvc"));
    // The active list: the top folder in slide order, the sub-folder expanded in place.
    EXPECT_EQ(Texts(library.GetActiveFilesList()),
              (std::vector<std::string>{"supplemental/Talk/1.lvc", "supplemental/Talk/2.png", "supplemental/a.png",
                                        "supplemental/b.png"}));
    EXPECT_TRUE(library.GetIsActiveDirectoryDirty());

    // This parses but is not a list. The library stays empty although the pictures are still on
    // disk, and the file is left as it was: the tree is not numbered again as it is when the index
    // is missing.
    LvTest::WriteWholeFile(Root() / Library::FILE_NAME, "{}");
    Library empty;
    empty.ReloadLibrary();
    EXPECT_TRUE(empty.GetFolders().empty());
    EXPECT_TRUE(empty.GetFiles().empty());
    EXPECT_EQ(LvTest::ReadWholeFile(Root() / Library::FILE_NAME), "{}");
}

TEST_F(SupplementalLibraryTest, AddedPicturesAreStoredAtMost1080OnTheLongerSide)
{
    LvTest::TempDir outside;
    struct Case
    {
        int width, height;
        glm::ivec2 stored;
    };
    // The longer side becomes 1080 and the other is scaled with it and rounded down: 3000 * 1080 /
    // 4000 = 810, and 500 * 1080 / 1081 = 499.5 gives 499. At 1080 or below the size is kept, so
    // small pictures are not enlarged.
    const std::vector<Case> cases = {{4000, 3000, {1080, 810}}, {1081, 500, {1080, 499}}, {1080, 1080, {1080, 1080}},
                                     {10, 7, {10, 7}}};
    Library library;
    library.ReloadLibrary();
    // Each added picture takes the next free number in the top folder, so the four cases get 0 to
    // 3 in turn.
    int expectedIndex = 0;
    for (const Case& c : cases)
    {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
        MakePng(outside / name, c.width, c.height);
        ASSERT_TRUE(library.AddFile(outside / name)) << name;
        EXPECT_EQ(PngSize(Root() / "supplemental" / name), c.stored) << name;
        EXPECT_EQ(library.GetIndexByPath("supplemental/" + name), expectedIndex++) << name;
    }
    // The content is no real card, which shows that cards are copied byte for byte and not decoded
    // on adding.
    LvTest::WriteWholeFile(outside / "card.lvc", "card bytes");
    ASSERT_TRUE(library.AddFile(outside / "card.lvc"));
    EXPECT_EQ(LvTest::ReadWholeFile(Root() / "supplemental/card.lvc"), "card bytes");
    EXPECT_EQ(library.GetFiles()[Library::SFF_PNG].size(), 4u);

    // An undecodable picture is not registered.
    LvTest::WriteWholeFile(outside / "broken.png", "not a png");
    EXPECT_FALSE(library.AddFile(outside / "broken.png"));
    EXPECT_FALSE(library.HasFile("broken.png"));
}

TEST_F(SupplementalLibraryTest, RenumberingRemovalAndRenames)
{
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"})
        Touch(std::string("supplemental/") + name);
    Library library;
    library.ReloadLibrary();
    // Gives the numbers of a to e in name order, with -1 for a file the index lacks. The map is
    // asked first so that the result does not rest on what a lookup of an absent path returns.
    const auto numbers = [&] {
        std::vector<int> result;
        for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"})
            result.push_back(library.GetIndexMap().count(fs::path("supplemental") / name)
                                 ? library.GetIndexByPath(std::string("supplemental/") + name)
                                 : -1);
        return result;
    };
    // The new number comes first and the old one second: d moves from 3 to 0, and a, b and c,
    // which lie between, each go up by one. The next call moves it back, and they go down again.
    library.UpdateIndex(0, 3, "supplemental/d.png");
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 0, 4}));
    library.UpdateIndex(3, 0, "supplemental/d.png");
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2, 3, 4}));
    // Removal closes the gap: d and e drop from 3 and 4 to 2 and 3, so the numbers stay
    // consecutive.
    EXPECT_TRUE(library.RemoveFile("supplemental/c.png"));
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, -1, 2, 3}));
    EXPECT_EQ(Texts(library.GetActiveFilesList()),
              (std::vector<std::string>{"supplemental/a.png", "supplemental/b.png", "supplemental/d.png",
                                        "supplemental/e.png"}));

    Touch("supplemental/A/x.png");
    Touch("supplemental/A/S/y.lvc");
    Library tree;
    // The index on disk does not list the new folders. Removing it before the reload makes the
    // library number the whole tree, nested folder included.
    fs::remove(Root() / Library::FILE_NAME);
    tree.ReloadLibrary();
    // Held as a copy, because the rename below changes the library's own map.
    const std::map<fs::path, int> before = tree.GetIndexMap();
    // Renaming a folder rewrites the paths of everything beneath it, at each depth, and keeps the
    // numbers, so the slide order survives.
    ASSERT_TRUE(tree.RenameFile("supplemental/A", "supplemental/B"));
    const std::map<fs::path, int> after = tree.GetIndexMap();
    EXPECT_EQ(after.at("supplemental/B/x.png"), before.at("supplemental/A/x.png"));
    EXPECT_EQ(after.at("supplemental/B/S"), before.at("supplemental/A/S"));
    EXPECT_EQ(after.at("supplemental/B/S/y.lvc"), before.at("supplemental/A/S/y.lvc"));
    EXPECT_EQ(after.count("supplemental/A"), 0u);
    const std::vector<std::string> folders = Texts(tree.GetFolders());
    // Stops the test here if the list is too short, since end() - 2 would otherwise point before
    // its start. A nested folder is expected ahead of its parent.
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(folders.end() - 2, folders.end()),
              (std::vector<std::string>{"supplemental/B/S", "supplemental/B"}));
    // A folder cannot be moved into its own subtree.
    EXPECT_FALSE(tree.RenameFile("supplemental/B", "supplemental/B/S/loop"));
}

TEST_F(SupplementalLibraryTest, TheActiveSlideShowFollowsNumbersAndItsSetting)
{
    Touch("supplemental/Show/x.png");
    Touch("supplemental/Show/y.png");
    Touch("supplemental/Show/z.png");
    Touch("supplemental/Show/Sub/s1.png");
    // Both x and y claim number 2, and Sub sits at 1 between z and them, so the test covers a
    // clash and a nested folder at once.
    WriteIndex({{"supplemental/Show", 0},
                {"supplemental/Show/x.png", 2},
                {"supplemental/Show/y.png", 2},
                {"supplemental/Show/z.png", 0},
                {"supplemental/Show/Sub", 1},
                {"supplemental/Show/Sub/s1.png", 0}});
    Library library;
    library.ReloadLibrary();
    ASSERT_TRUE(library.SetActiveFilesList("Show"));
    // Two files at number 2: the one listed later (y) wins.
    EXPECT_EQ(Texts(library.GetActiveFilesList()),
              (std::vector<std::string>{"supplemental/Show/z.png", "supplemental/Show/Sub/s1.png",
                                        "supplemental/Show/y.png"}));
    EXPECT_EQ(ConfigManager::GetStringVariable(Library::ACTIVE_SETTING), "Show");

    // A second object finds the choice through the setting and not through the first object, as
    // after a restart.
    Library reloaded;
    reloaded.ReloadLibrary();
    EXPECT_EQ(reloaded.GetActivePath(), fs::path("Show"));
    EXPECT_EQ(reloaded.GetActiveFilesList().size(), 3u);

    // A refused path leaves the previous choice in place.
    EXPECT_FALSE(library.SetActiveFilesList("../../etc"));
    EXPECT_EQ(library.GetActivePath(), fs::path("Show"));
    // The setting is checked on loading as well, since it can hold a value that did not pass
    // through SetActiveFilesList. A path that leaves the library falls back to the empty one, the
    // top folder.
    ConfigManager::SetStringVariable(Library::ACTIVE_SETTING, "../..");
    Library hostile;
    hostile.ReloadLibrary();
    EXPECT_EQ(hostile.GetActivePath(), fs::path());

    // A folder that does not exist but lies within the library is accepted, with an empty list.
    ASSERT_TRUE(library.SetActiveFilesList("Gone"));
    EXPECT_TRUE(library.GetActiveFilesList().empty());
}

TEST_F(SupplementalLibraryTest, DamagedIndexAndEscapingPaths)
{
    Touch("supplemental/a.png");
    // A real file just above the library folder, so the paths below lead to something that exists
    // and must be refused for where they point.
    Touch("keep.png", "keep");
    // Only the first entry stays inside the library. The others leave it by a parent step, by an
    // absolute path and by a parent step written with backslashes, and all three are dropped on
    // loading.
    WriteIndex({{"supplemental/a.png", 0}, {"../keep.png", 1}, {"/etc/passwd", 2}, {"supplemental\\..\\keep.png", 3}});
    Library library;
    library.ReloadLibrary();
    EXPECT_EQ(Texts(library.GetFiles()[Library::SFF_PNG]), std::vector<std::string>{"supplemental/a.png"});
    // Removing, adding and renaming each check the path themselves. The file and folder checks
    // after them confirm that a refused call also left the disk alone.
    EXPECT_FALSE(library.RemoveFile("supplemental/../keep.png"));
    EXPECT_FALSE(library.RemoveFile("/etc/passwd"));
    EXPECT_FALSE(library.AddPath("../keep.png"));
    EXPECT_FALSE(library.AddFolder(Root() / "elsewhere"));
    EXPECT_FALSE(library.RenameFile("supplemental/a.png", "supplemental/../moved.png"));
    EXPECT_EQ(LvTest::ReadWholeFile(Root() / "keep.png"), "keep");
    EXPECT_FALSE(fs::exists(Root() / "elsewhere"));

    // Cut off in mid-entry, so unlike "{}" it does not parse at all.
    LvTest::WriteWholeFile(Root() / Library::FILE_NAME, "[{\"index\": ");
    // Has to exist before the reload, whose message it collects.
    LvTest::ScopedLogCapture log;
    library.ReloadLibrary();
    EXPECT_NE(log.Text().find("Failed to parse supplemental library"), std::string::npos);
    // The damaged index is set aside under a new name, and the library is built again from the
    // folder: a.png is back although the index could not supply it.
    EXPECT_TRUE(fs::exists(Root() / (std::string(Library::FILE_NAME) + ".corrupt")));
    EXPECT_EQ(Texts(library.GetFiles()[Library::SFF_PNG]), std::vector<std::string>{"supplemental/a.png"});
}

} // namespace
