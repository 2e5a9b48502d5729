// The narration library: first-run numbering, saving under a free name, renumbering,
// removal, renames and moves, rewriting a narration and its thumbnail, the damaged index and
// paths that try to leave the narration folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "datalibraries/narrationlibrary.h"
#include "datalibrariestesting.h"
#include "foundation/voxels/raster.h"
#include "narration/narrationfile.h"
#include "sbframework/sbserialise.h"

namespace fs = std::filesystem;

namespace
{

// Runs the narration library against real files under a program data folder and checks the numbers
// it stores. A test usually lays out files, lets a library reload, calls one operation, then
// compares the index file on disk with the lists the library holds in memory. Numbers count from 0
// within one parent folder, so an entry and the contents of a sibling folder can both be 0.
// Several tests load a second library from the saved index, because the lists in memory must equal
// what a reload gives. Paths are relative to the program data folder and start with "narration/",
// except where a test passes a full one.
class NarrationLibraryTest : public ::testing::Test
{
protected:
    static fs::path Root() { return LvTest::ProgramDataFolder(); }
    static void Touch(const fs::path& relative, const std::string& bytes = "x")
    {
        LvTest::TouchProgramData(relative, bytes);
    }
    // Reads the index from disk, not from the library, so a change that was made only in memory
    // would be noticed.
    static std::map<std::string, int> Stored() { return LvTest::StoredIndex("narrationLibrary.json"); }
    static std::vector<std::string> Texts(const std::vector<fs::path>& paths) { return LvTest::Texts(paths); }
    // Saves a narration whose recording is the three bytes "rec", which the thumbnail test reads
    // back later. The result is the relative path actually used, which can differ from the name
    // asked for, and it is empty when the name is refused.
    fs::path Create(NarrationLibrary& library, const std::string& name)
    {
        SB::FileHandle recording = NewMemoryFileHandle();
        recording.Write("rec", 3);
        return library.CreateNarrationFile(3, name, recording, 4, {"Brain"}, {}, NewMemoryFileHandle());
    }

    // Members are built in this order and destroyed in reverse, so the root is there before the
    // dialog recorder and outlasts it.
    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
};

TEST_F(NarrationLibraryTest, FirstStartNumbersEachFolderInNameOrder)
{
    {
        // With nothing to number, the reload still writes an index: a JSON null and a line break,
        // not an empty array.
        NarrationLibrary empty;
        empty.ReloadLibrary();
        EXPECT_EQ(LvTest::ReadWholeFile(Root() / "narrationLibrary.json"), "null\n");
        EXPECT_TRUE(empty.GetFiles().empty());
        EXPECT_TRUE(empty.GetFolders().empty());
    }
    // The index of the empty start has to go, so that the next reload finds none and numbers the
    // files from scratch.
    fs::remove(Root() / "narrationLibrary.json");
    Touch("narration/D.lvn");
    Touch("narration/B/C.lvn");
    Touch("narration/A.lvn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // A.lvn, B and D.lvn share a parent and get 0, 1 and 2, folders and files mixed in name order.
    // C.lvn is alone in B and starts again at 0.
    const std::map<std::string, int> expected = {
        {"narration/A.lvn", 0}, {"narration/B", 1}, {"narration/B/C.lvn", 0}, {"narration/D.lvn", 2}};
    EXPECT_EQ(Stored(), expected);
    // This time the index exists, so the lists must come out the same from the stored numbers.
    library.ReloadLibrary();
    EXPECT_EQ(Texts(library.GetFolders()), std::vector<std::string>{"narration/B"});
    EXPECT_EQ(Texts(library.GetFiles()),
              (std::vector<std::string>{"narration/A.lvn", "narration/B/C.lvn", "narration/D.lvn"}));
    // The listed names have no extension, yet the lookups below need it: "C.lvn" finds the file
    // inside B while "C" finds nothing.
    EXPECT_EQ(library.GetFileNames(), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(library.GetPathFromFilename("C.lvn"), fs::path("narration/B/C.lvn"));
    EXPECT_TRUE(library.GetPathFromFilename("C").empty());
    EXPECT_FALSE(library.HasFile("C"));
}

TEST_F(NarrationLibraryTest, SavingPicksAFreeNameTakesNumberZeroAndCallsBack)
{
    // The name is taken at the top and Intro2 is taken inside Sub. Names must be free across the
    // whole library and not just in the target folder, so the next save of "Intro" has to become
    // Intro3.
    Touch("narration/Intro.lvn");
    Touch("narration/Old/intro.lvn");
    Touch("narration/Sub/Intro2.lvn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // Collects the path texts handed to the callback. One entry is expected, with the name finally
    // chosen and not the one asked for.
    LvTest::RecordingCallback saved;
    library.SetNarrationStrSavedCallback(&saved);
    // Entries the library has not seen yet take part and are listed from then on.
    Touch("narration/Late.lvn");
    // Has another extension, so it must stay out of the file list compared below.
    Touch("narration/notes.txt");

    EXPECT_EQ(Create(library, "Intro"), fs::path("narration/Intro3.lvn"));
    EXPECT_EQ(saved.texts, std::vector<std::string>{"narration/Intro3.lvn"});
    // The reload gave Intro.lvn, Old and Sub the numbers 0, 1 and 2. The new narration takes 0 and
    // pushes each of them up by one. The map is kept to show later that refused names add no row.
    const std::map<std::string, int> numbers = Stored();
    EXPECT_EQ(numbers.at("narration/Intro3.lvn"), 0);
    EXPECT_EQ(numbers.at("narration/Intro.lvn"), 1);
    EXPECT_EQ(numbers.at("narration/Old"), 2);
    EXPECT_EQ(numbers.at("narration/Sub"), 3);
    // The lists are those a reload of the saved index gives.
    NarrationLibrary reloaded;
    reloaded.ReloadLibrary();
    EXPECT_EQ(Texts(library.GetFiles()), Texts(reloaded.GetFiles()));
    EXPECT_EQ(Texts(library.GetFolders()), Texts(reloaded.GetFolders()));
    EXPECT_EQ(Texts(library.GetFiles()), (std::vector<std::string>{"narration/Intro.lvn", "narration/Intro3.lvn",
                                                                    "narration/Late.lvn", "narration/Old/intro.lvn",
                                                                    "narration/Sub/Intro2.lvn"}));
    // Takes a name without its extension and compares case, so "intro3" is still free.
    EXPECT_TRUE(library.HasCollision("Intro3"));
    EXPECT_FALSE(library.HasCollision("intro3"));

    // A name that is no file name writes nothing and indexes nothing.
    for (const char* name : {"", "..", "../Escape", "a/b", "a\\b"})
        EXPECT_TRUE(Create(library, name).empty()) << name;
    EXPECT_EQ(Stored().size(), numbers.size());
    // "../Escape" taken from the narration folder would have landed here, one level up.
    EXPECT_FALSE(fs::exists(Root() / "Escape.lvn"));
}

TEST_F(NarrationLibraryTest, SavingRenumbersSiblingsWhoseNameOrderDiffersFromTheIndexOrder)
{
    // Byte order of the names ("q" < "q r.lvn" < "q-1.lvn" < "q.lvn" < "w/x.lvn") is not the
    // index's path order: the entries inside "q" lie between "q" and "q r.lvn", and a name
    // with a backslash is listed as "w/x.lvn", a path that sorts before "w.lvn" but after it by
    // name.
    Touch("narration/Q.lvn");
    // The folder "q" stands beside "Q.lvn", "q r.lvn" and "q.lvn", so its contents come between
    // siblings in the index. They belong to another parent and must keep their numbers when the
    // top level shifts.
    Touch("narration/q/r.lvn");
    Touch("narration/q/s/t.lvn");
    Touch("narration/q r.lvn");
    Touch("narration/q.lvn");
    Touch("narration/w.lvn");
    Touch("narration/y.lvn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // Entries without a number yet; a folder that has none although an entry inside it has.
    Touch("narration/q-1.lvn");
    Touch("narration/w\\x.lvn");
    Touch("narration/z/inner.lvn");
    // This lookup is part of the set-up: it numbers the inner narration while narration/z itself
    // still has no number, the state the save must cope with.
    EXPECT_EQ(library.GetIndexByPath("narration/z/inner.lvn"), 0);

    EXPECT_EQ(Create(library, "New"), fs::path("narration/New.lvn"));
    // The numbered siblings Q.lvn, q, "q r.lvn", q.lvn, w.lvn and y.lvn held 0 to 5 and move to 1
    // to 6. Entries new to the index, such as q-1.lvn and z, count as 0 and are pushed to 1 with
    // the rest, so numbers may repeat. Entries inside q and z are not siblings of the new file and
    // stay as they were.
    const std::map<std::string, int> expected = {
        {"narration/New.lvn", 0}, {"narration/Q.lvn", 1},   {"narration/q", 2},       {"narration/q/r.lvn", 0},
        {"narration/q/s", 1},     {"narration/q/s/t.lvn", 0}, {"narration/q r.lvn", 3}, {"narration/q-1.lvn", 1},
        {"narration/q.lvn", 4},   {"narration/w.lvn", 5},   {"narration/w/x.lvn", 1}, {"narration/y.lvn", 6},
        {"narration/z", 1},       {"narration/z/inner.lvn", 0}};
    EXPECT_EQ(Stored(), expected);
    NarrationLibrary reloaded;
    reloaded.ReloadLibrary();
    EXPECT_EQ(Texts(library.GetFiles()), Texts(reloaded.GetFiles()));
    EXPECT_EQ(Texts(library.GetFolders()), Texts(reloaded.GetFolders()));
}

// A file that is still open for writing must get no number, since it may be incomplete. It has to
// be looked at again on each save, not dismissed for good the first time.
TEST_F(NarrationLibraryTest, SavingLeavesOutANarrationAnotherProgramIsStillWriting)
{
    Touch("narration/A.lvn");
    NarrationLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Create(library, "First"), fs::path("narration/First.lvn"));
    {
        // A narration copied in by another program, still open for writing over two saves.
        std::ofstream copying(Root() / "narration/Copied.lvn", std::ios::binary);
        for (const char* name : {"Second", "Third"})
        {
            copying << "part";
            // Without the flush the bytes could stay in the stream's buffer, and the file on disk
            // would not grow between the two saves.
            copying.flush();
            EXPECT_EQ(Create(library, name), fs::path("narration") / (std::string(name) + ".lvn"));
            EXPECT_EQ(Stored().count("narration/Copied.lvn"), 0u) << name;
        }
    }
    // Each save puts the new narration at 0 and raises the others by one. A.lvn goes 0, 1, 2, 3
    // over three saves, and First.lvn 0, 1, 2. Copied.lvn has no row and has shifted nothing.
    const std::map<std::string, int> expected = {
        {"narration/A.lvn", 3}, {"narration/First.lvn", 2}, {"narration/Second.lvn", 1}, {"narration/Third.lvn", 0}};
    EXPECT_EQ(Stored(), expected);

    // Complete, it takes part in the next save like any entry the library has not seen yet,
    // and so does a folder made meanwhile; the lists stay those a reload gives.
    fs::create_directories(Root() / "narration/Made/Inner");
    // The stream was closed at the end of the block above, so this save is the first to find the
    // copy complete. Both the copy and the new folder enter at 0 and are pushed to 1, while A.lvn
    // moves from 3 to 4.
    EXPECT_EQ(Create(library, "Fourth"), fs::path("narration/Fourth.lvn"));
    EXPECT_EQ(Stored().at("narration/Copied.lvn"), 1);
    EXPECT_EQ(Stored().at("narration/Made"), 1);
    EXPECT_EQ(Stored().at("narration/A.lvn"), 4);
    EXPECT_EQ(library.GetPathFromFilename("Copied.lvn"), fs::path("narration/Copied.lvn"));
    NarrationLibrary reloaded;
    reloaded.ReloadLibrary();
    EXPECT_EQ(Texts(library.GetFiles()), Texts(reloaded.GetFiles()));
    // Only Made is listed. The empty folder Inner inside it is in neither this library's list nor
    // the one a reload gives.
    EXPECT_EQ(Texts(library.GetFolders()), (std::vector<std::string>{"narration/Made"}));
    EXPECT_EQ(Texts(library.GetFolders()), Texts(reloaded.GetFolders()));
}

TEST_F(NarrationLibraryTest, CollisionsCompareStemsAsPathsGiveThem)
{
    // Names in which dots are easy to miscount. The stem ends at the last dot, so "...lvn" has the
    // stem "..", "..lvn" has "." and "a.b.lvn" has "a.b".
    const std::vector<std::string> files = {"narration/...lvn", "narration/..lvn", "narration/a.b.lvn",
                                            "narration/Sub/c.lvn"};
    for (const std::string& file : files)
        Touch(file);
    NarrationLibrary library;
    library.ReloadLibrary();
    // The library must know all four files first, or the comparison below would say nothing about
    // stems.
    ASSERT_EQ(library.GetFiles().size(), files.size());
    for (const char* name : {"...lvn", "..lvn", ".", "..", "a.b", "a", "c", "Sub/c", "lvn", ""})
    {
        // The expected answer comes from std::filesystem itself. Here ".", "..", "a.b" and "c"
        // collide; "a", "lvn", "Sub/c" and the empty name do not.
        bool expected = false;
        for (const std::string& file : files)
            expected = expected || fs::path(file).stem() == name;
        EXPECT_EQ(library.HasCollision(name), expected) << name;
    }
}

TEST_F(NarrationLibraryTest, RenumberingWithinAFolder)
{
    struct Case
    {
        int newIndex;
        int oldIndex;
        std::vector<int> before; // numbers of a.lvn .. e.lvn; the moved item is c.lvn
        std::vector<int> after;
    };
    // In the first case c goes from 3 to 0, so a, b and d, which held 0, 1 and 2, each move up one
    // while e stays at 4. The second case is the exact reverse, and the third moves c onto its own
    // number and must change nothing.
    const std::vector<Case> cases = {
        {0, 3, {0, 1, 3, 2, 4}, {1, 2, 0, 3, 4}},
        {3, 0, {1, 2, 0, 3, 4}, {0, 1, 3, 2, 4}},
        {2, 2, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        // A separate root for each case, so that no file or index is carried over from the one
        // before.
        LvTest::ScopedLumivoxRoot root;
        const char* names[] = {"a", "b", "c", "d", "e"};
        Json::Value index(Json::arrayValue);
        for (int i = 0; i < 5; ++i)
        {
            Touch(std::string("narration/") + names[i] + ".lvn");
            Json::Value entry;
            entry["index"] = c.before[size_t(i)];
            entry["path"] = std::string("narration/") + names[i] + ".lvn";
            index.append(entry);
        }
        // The index is written by hand before the reload, because numbering from scratch would
        // always give name order and never the starting numbers of the case.
        LvTest::WriteWholeFile(Root() / "narrationLibrary.json", index.toStyledString());
        NarrationLibrary library;
        library.ReloadLibrary();
        // The new number comes first and the old one second. Both are plain integers, so swapping
        // them would compile.
        library.UpdateIndex(c.newIndex, c.oldIndex, "narration/c.lvn");
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(library.GetIndexByPath(std::string("narration/") + names[i] + ".lvn"), c.after[size_t(i)])
                << c.newIndex << " from " << c.oldIndex << ": " << names[i];
    }
}

TEST_F(NarrationLibraryTest, RemovingClosesTheGapAndTakesFoldersWholeButOnlyNumberedPaths)
{
    Touch("narration/a.lvn");
    Touch("narration/b.lvn");
    Touch("narration/c.lvn");
    Touch("narration/d/e.lvn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // Before this, a, b, c and d held 0 to 3. With b gone, c drops to 1 and d to 2, while d/e.lvn
    // is counted inside d and stays 0.
    EXPECT_TRUE(library.RemoveFile("narration/b.lvn"));
    EXPECT_FALSE(fs::exists(Root() / "narration/b.lvn"));
    EXPECT_EQ(Stored(), (std::map<std::string, int>{{"narration/a.lvn", 0},
                                                     {"narration/c.lvn", 1},
                                                     {"narration/d", 2},
                                                     {"narration/d/e.lvn", 0}}));
    // Removing a folder takes its contents from the disk, the file list and the folder list in one
    // call.
    EXPECT_TRUE(library.RemoveFile("narration\\d")); // a backslash separates too
    EXPECT_FALSE(fs::exists(Root() / "narration/d"));
    EXPECT_EQ(Texts(library.GetFiles()), (std::vector<std::string>{"narration/a.lvn", "narration/c.lvn"}));
    EXPECT_TRUE(library.GetFolders().empty());

    // Created after the last reload, so it has no number. Removal works only on paths in the
    // index, and the file must survive the refusal.
    Touch("narration/loose.lvn");
    EXPECT_FALSE(library.RemoveFile("narration/loose.lvn"));
    EXPECT_TRUE(fs::exists(Root() / "narration/loose.lvn"));
}

TEST_F(NarrationLibraryTest, RenameAndMoveCarryTheNumbers)
{
    Touch("narration/a.lvn");
    Touch("narration/f/x.lvn");
    Touch("narration/f/y.lvn");
    Touch("narration/g/z.lvn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // The top level is a 0, f 1, g 2. A renamed folder keeps its number, and the paths below it
    // are rewritten with theirs, so y.lvn is still 1 under h.
    ASSERT_TRUE(library.RenameFile("narration/f", "narration/h"));
    EXPECT_TRUE(fs::exists(Root() / "narration/h/y.lvn"));
    std::map<std::string, int> numbers = Stored();
    EXPECT_EQ(numbers.at("narration/h"), 1);
    EXPECT_EQ(numbers.at("narration/h/y.lvn"), 1);
    EXPECT_EQ(numbers.count("narration/f/y.lvn"), 0u);

    // Moving a.lvn into g as its first entry: the old folder closes up, the new one opens.
    ASSERT_TRUE(library.RenameFile("narration/a.lvn", "narration/g/a.lvn"));
    // The move takes two calls: RenameFile moves the file on disk, then this one places it at
    // number 0 in the new folder. On the old side h drops from 1 to 0 and g from 2 to 1; inside g,
    // z.lvn makes room and goes from 0 to 1.
    library.MoveFilePath("narration/a.lvn", "narration/g/a.lvn", 0);
    numbers = Stored();
    EXPECT_EQ(numbers.at("narration/g/a.lvn"), 0);
    EXPECT_EQ(numbers.at("narration/g/z.lvn"), 1);
    EXPECT_EQ(numbers.at("narration/g"), 1);
    EXPECT_EQ(numbers.at("narration/h"), 0);

    // A folder cannot be moved into itself.
    EXPECT_FALSE(library.RenameFile("narration/h", "narration/h/inside"));
}

TEST_F(NarrationLibraryTest, RewritingANarrationKeepsItsPlaceAndNumber)
{
    Touch("narration/a.lvn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // CreateFolder is given the full path, unlike the rename and move calls, which take paths
    // relative to the program data folder.
    ASSERT_TRUE(library.CreateFolder(Root() / "narration/Week"));
    ASSERT_TRUE(library.RenameFile(Create(library, "Talk"), "narration/Week/Talk.lvn"));
    library.MoveFilePath("narration/Talk.lvn", "narration/Week/Talk.lvn", 0);
    const int before = library.GetIndexByPath("narration/Week/Talk.lvn");

    NarrationFile record;
    record.narration.narrationDurationSeconds = 77;
    // Only the bare name is passed, so the library has to find the narration in Week. Writing to
    // the top folder, where new narrations go, would leave a second Talk.lvn, which the next check
    // rules out.
    ASSERT_TRUE(library.UpdateNarrationFile(record, "Talk"));
    EXPECT_FALSE(fs::exists(Root() / "narration/Talk.lvn"));
    library.ReloadLibrary();
    EXPECT_EQ(library.GetIndexByPath("narration/Week/Talk.lvn"), before);
    EXPECT_EQ(library.GetPathFromFilename("Talk.lvn"), fs::path("narration/Week/Talk.lvn"));
    NarrationFile read;
    // Opened directly from disk, so the check does not depend on anything the library may
    // remember.
    SB::Deserialise(SB::FileSystem::OpenFile(Root() / "narration/Week/Talk.lvn", SB::IFile::FILE_READ,
                                             SB::Location::WorkingDir),
                    read);
    EXPECT_EQ(read.narration.narrationDurationSeconds, 77);
}

TEST_F(NarrationLibraryTest, ThumbnailsAreReplacedWithoutTouchingTheRecording)
{
    NarrationLibrary library;
    library.ReloadLibrary();
    const fs::path path = Create(library, "Thumb");
    EXPECT_FALSE(library.GetThumbnailImage(path).Valid());

    // Unequal sides show swapped dimensions, and byte values rising in steps of 7 show shifted or
    // reordered data.
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 1));
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = uint8_t(7 * i);
    ASSERT_TRUE(library.SetThumbnailImage(path, picture));
    // No temporary file may be left beside the narration after a successful replacement.
    EXPECT_FALSE(fs::exists(Root() / (path.string() + ".tmp")));
    const Raster read = library.GetThumbnailImage(path);
    ASSERT_EQ(read.GetSize(), glm::ivec3(3, 2, 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.GetData()), read.GetDataSize()),
              std::string(reinterpret_cast<const char*>(picture.GetData()), picture.GetDataSize()));
    // The thumbnail and the recording share one file, so replacing the first rewrites the second.
    // The three bytes stored by Create must come back unchanged.
    NarrationFile record;
    SB::Deserialise(SB::FileSystem::OpenFile(Root() / path, SB::IFile::FILE_READ, SB::Location::WorkingDir), record);
    EXPECT_EQ(record.narration.recording.ReadWholeFile(), "rec");

    // Setting a thumbnail on a narration that does not exist must fail without creating a file for
    // it.
    EXPECT_FALSE(library.SetThumbnailImage("narration/Missing.lvn", picture));
    EXPECT_FALSE(fs::exists(Root() / "narration/Missing.lvn"));
}

TEST_F(NarrationLibraryTest, AnUnparsableIndexIsKeptAsideAndChangesNothing)
{
    Touch("narration/a.lvn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // Cut off in the middle of an entry, so the parser must fail on it.
    LvTest::WriteWholeFile(Root() / "narrationLibrary.json", "[ {\"index\": 0, ");
    LvTest::ScopedLogCapture log;
    library.ReloadLibrary();
    EXPECT_NE(log.Text().find("Failed to parse narration library"), std::string::npos);
    EXPECT_EQ(LvTest::ReadWholeFile(Root() / "narrationLibrary.json.corrupt"), "[ {\"index\": 0, ");
    // The failed reload must leave the list of the earlier one standing.
    EXPECT_EQ(Texts(library.GetFiles()), std::vector<std::string>{"narration/a.lvn"});
    // This save writes a new index with a.lvn and b.lvn. The damaged text set aside must outlive
    // it, as it is the only copy left.
    Create(library, "b");
    EXPECT_EQ(Stored().size(), 2u);
    EXPECT_TRUE(fs::exists(Root() / "narrationLibrary.json.corrupt"));
}

TEST_F(NarrationLibraryTest, PathsLeavingTheNarrationFolderAreRefused)
{
    Touch("narration/a.lvn");
    Touch("outside.lvn", "keep");
    // Only the first row may be taken in. The others climb out with "..", are absolute, climb out
    // with backslashes, or name a different library's folder.
    LvTest::WriteWholeFile(Root() / "narrationLibrary.json",
                           R"([{"index": 0, "path": "narration/a.lvn"}, {"index": 1, "path": "../../etc/passwd"},
                               {"index": 2, "path": "/tmp/x.lvn"}, {"index": 3, "path": "narration\\..\\outside.lvn"},
                               {"index": 4, "path": "supplemental/s.lvn"}])");
    NarrationLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Texts(library.GetFiles()), std::vector<std::string>{"narration/a.lvn"});

    EXPECT_FALSE(library.RemoveFile("../outside.lvn"));
    EXPECT_FALSE(library.RemoveFile("narration/../outside.lvn"));
    // The target of a rename is checked as well as the source, which the next call covers.
    EXPECT_FALSE(library.RenameFile("narration/a.lvn", "narration/../moved.lvn"));
    EXPECT_FALSE(library.RenameFile("/tmp", "narration/tmp"));
    EXPECT_FALSE(library.CreateFolder(Root() / "elsewhere"));
    EXPECT_FALSE(library.CreateFolder(Root() / "narration/../elsewhere"));
    LvTest::TempDir out;
    // An export restricts only its source. The destination is outside the data folder in both
    // calls, and the second one succeeds.
    EXPECT_FALSE(library.ExportNarration("narration/../outside.lvn", out / "copy.lvn"));
    EXPECT_TRUE(library.ExportNarration("narration/a.lvn", out / "copy.lvn"));
    EXPECT_EQ(LvTest::ReadWholeFile(Root() / "outside.lvn"), "keep");
    EXPECT_TRUE(fs::exists(Root() / "narration/a.lvn"));
    EXPECT_FALSE(fs::exists(Root() / "elsewhere"));
    EXPECT_FALSE(fs::exists(Root() / "moved.lvn"));

    // Called for its side effect of writing the index: rows refused on loading must not find their
    // way back into the file.
    library.UpdateIndex(0, 1, "narration/a.lvn"); // saves
    for (const auto& [path, index] : Stored())
        EXPECT_EQ(path.rfind("narration/", 0), 0u) << path;
}
} // namespace
