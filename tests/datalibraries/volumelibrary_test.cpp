// The project library: its file layouts old and new, the safe save and the unreadable file,
// folders, entries, renames, hashes, mandatory projects and citations.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "../projectfileio/blocktesting.h"
#include "datalibraries/volumelibrary.h"
#include "datalibrariestesting.h"
#include "generated/csharpcallback.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectio.h"

namespace fs = std::filesystem;
using Entry = VolumeLibrary::LibraryEntry;

namespace
{

// Runs VolumeLibrary against real files and compares two views of it: what the object answers from
// memory and what the JSON file on disk holds. A typical test plants a library text or starts with
// none, calls ReloadLibrary, which reads and then saves, changes something through a call such as
// PutEntry or DeleteFolder, and parses the file again with ReadStored. GoogleTest builds a new
// fixture for each test, so the root folder and the dialog recorder are not shared between tests.
// The load has to come before the changes, since constructing a VolumeLibrary touches no file.
class VolumeLibraryTest : public ::testing::Test
{
protected:
    // The name the library is saved under, whichever older file it was loaded from. The sibling
    // paths with .tmp, .corrupt and .other are built from this one.
    fs::path LibraryFile() const { return LvTest::ProgramDataFolder() / "LumivoxProjectsLibrary.json"; }
    // Creates the folder first, because some tests have just removed it. The file name is a
    // parameter so that a layout can be planted under its older name too.
    void WriteLibrary(const std::string& name, const std::string& text)
    {
        fs::create_directories(LvTest::ProgramDataFolder());
        LvTest::WriteWholeFile(LvTest::ProgramDataFolder() / name, text);
    }
    // Parses the file anew at each call, so it shows what was really saved and not what a library
    // object still holds in memory. A parse error is recorded without ending the test; the caller
    // then goes on with whatever root contains.
    Json::Value ReadStored() const
    {
        Json::Value root;
        std::string error;
        Json::CharReaderBuilder builder;
        const std::string text = LvTest::ReadWholeFile(LibraryFile());
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &error)) << error;
        return root;
    }
    // The path follows from the name, so "a" gets /data/a.lvg, and entries with different names
    // have different paths unless a test overrides them. An empty displayPath files the entry at
    // the top level.
    static Entry MakeEntry(const std::string& name, const std::string& displayPath, bool mandatory = false)
    {
        Entry entry;
        entry.name = name;
        entry.path = "/data/" + name + ".lvg";
        entry.displayPath = displayPath;
        entry.mandatory = mandatory;
        return entry;
    }
    // Joins name and folder so that one comparison covers both: "Cells@Brain" is filed in Brain,
    // "Top@" at the top level. The order is the one GetLibraryEntries returns, and the expected
    // lists rely on it.
    static std::vector<std::string> Names(const VolumeLibrary& library)
    {
        std::vector<std::string> names;
        for (const Entry& entry : library.GetLibraryEntries())
            names.push_back(entry.name + "@" + entry.displayPath);
        return names;
    }

    // Members are destroyed in reverse order, so this root outlives the recorder below it as well
    // as the libraries that are local to a test body.
    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
};

TEST_F(VolumeLibraryTest, FirstStartWritesAnEmptyVersionOnePointTwoLibrary)
{
    VolumeLibrary library;
    EXPECT_FALSE(fs::exists(LibraryFile())); // nothing is touched before the load
    // The load saves even though it found nothing to read, which is what creates the file.
    library.ReloadLibrary();
    EXPECT_EQ(library.GetFilePath(), LibraryFile().string());
    const Json::Value root = ReadStored();
    EXPECT_EQ(root["Version"].asString(), "1.2");
    EXPECT_TRUE(root["Folders"].isArray() && root["Folders"].empty());
    EXPECT_TRUE(root["SyncedFolders"].isArray() && root["SyncedFolders"].empty());
    // Reading through a const Json::Value gives null for a stored null and for an absent member
    // alike, so this line accepts both. The isMember check on Hashes is stricter: it demands that
    // the member is absent.
    EXPECT_TRUE(root["Projects"].isNull());
    EXPECT_FALSE(root.isMember("Hashes"));
    // The save goes through a temporary sibling, which must not remain once the save is done.
    EXPECT_FALSE(fs::exists(LibraryFile().string() + ".tmp"));
    EXPECT_EQ(LvTest::ReadWholeFile(LibraryFile()).back(), '\n');
}

// Each older layout loads into the same library and is saved as 1.2; Python's json reads
// the result.
TEST_F(VolumeLibraryTest, OlderLayoutsLoadAndAreSavedAsTheCurrentVersion)
{
    // One row: the text planted under a file name, then the folders, synced folders and entries
    // expected after the load.
    struct Case
    {
        const char* file;
        const char* text;
        std::vector<std::string> folders;
        std::vector<std::string> synced;
        std::vector<std::string> entries;
    };
    // In the first two files the leading "Library" is the root and is taken off: "Library\Brain"
    // becomes "Brain" and "Library" alone becomes the top level, so it disappears from the folder
    // list. The synced list keeps its prefix. Under the current file name nothing is stripped, so
    // "Library\Brain" stays as it is, and a missing Version is accepted. The first layout has no
    // Projects member: its root object is itself the map of entries.
    const Case cases[] = {
        {"ProjectLibrary.json",
         R"({"k": {"name": "Cells", "path": "/d/Cells.lvg", "displayPath": "Library\\Brain"},
             "m": {"name": "Top", "path": "/d/Top.lvg", "displayPath": "Library"}})",
         {},
         {},
         {"Cells@Brain", "Top@"}},
        {"LumivoxLibrary.json",
         R"({"Version": "1.1", "Folders": ["Library", "Library\\Brain", "Other"],
             "SyncedFolders": ["Library\\Shared"],
             "Projects": {"Cells": {"name": "Cells", "displayPath": "Library\\Brain\\Sessions"}}})",
         {"Brain", "Other"},
         {"Library\\Shared"},
         {"Cells@Brain\\Sessions"}},
        {"LumivoxProjectsLibrary.json",
         R"({"Version": "1.0", "Folders": ["Library\\Brain"],
             "Projects": {"Cells": {"name": "Cells", "displayPath": "Library\\Brain"}}})",
         {"Library\\Brain"},
         {},
         {"Cells@Library\\Brain"}},
        {"LumivoxProjectsLibrary.json",
         R"({"Folders": ["Brain"], "Hashes": {"h1": "Cells"},
             "Projects": {"Cells": {"name": "Cells", "displayPath": "Brain"}}})",
         {"Brain"},
         {},
         {"Cells@Brain"}},
    };
    for (const Case& c : cases)
    {
        // An earlier row has left a saved library under the current name, which could be loaded in
        // place of this row's file.
        fs::remove_all(LvTest::ProgramDataFolder());
        WriteLibrary(c.file, c.text);
        VolumeLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(library.GetFolders(), c.folders) << c.file;
        EXPECT_EQ(library.GetFolders(true), c.synced) << c.file;
        EXPECT_EQ(Names(library), c.entries) << c.file;
        EXPECT_EQ(ReadStored()["Version"].asString(), "1.2") << c.file;
        EXPECT_TRUE(fs::exists(LvTest::ProgramDataFolder() / c.file)) << c.file; // the old file stays

        // A second load reads the saved file alike.
        VolumeLibrary again;
        // After the first two rows the folder holds both the old file and the new one, and the
        // result must not change. For the third row this also shows that "Library\Brain" is not
        // shortened on a later load.
        again.ReloadLibrary();
        EXPECT_EQ(Names(again), c.entries) << c.file;
        EXPECT_EQ(again.GetFolders(), c.folders) << c.file;

        std::string output;
        // The script falls back to an empty dictionary for a null Projects, as a library without
        // entries may store it. A failing script ends the whole test, so later rows do not run.
        ASSERT_EQ(LvTest::RunPythonScript(m_root.Path(),
                                          "import json, sys\n"
                                          "d = json.load(open(sys.argv[1]))\n"
                                          "print(d['Version'], sorted((d['Projects'] or {}).keys()), d['Folders'])\n",
                                          "'" + LibraryFile().string() + "'", output),
                  0)
            << output;
        EXPECT_NE(output.find("1.2"), std::string::npos) << output;
    }
}

TEST_F(VolumeLibraryTest, EntryMembersTakeTheirDefaultsAndWrongKindsReadAsAbsent)
{
    // Each entry tries another kind of mismatch: a type in the wrong case, numbers given as
    // strings, strings given as numbers, objects and arrays where text belongs, and an entry that
    // is no object. Folders and Hashes have the wrong kind too, and none of this may stop the
    // entries from loading.
    WriteLibrary("LumivoxProjectsLibrary.json", R"({"Version": "1.2", "Projects": {
        "a": {"name": "A", "type": "Sparse"},
        "b": {"name": "B", "type": "sparse", "grade": 4, "local": false, "mandatory": true, "notes": "n",
              "voxelSize": "1 1 2", "thumbnail": "t", "creationDate": "c", "dataType": "16-Bit"},
        "c": {"name": "C", "grade": "7", "local": "no", "notes": {"x": 1}, "path": ["p"], "voxelSize": 0.5},
        "d": {"name": 12, "grade": 2.9},
        "e": ["not", "an", "entry"],
        "f": {"name": {"x": 1}}
    }, "Folders": {"not": "a list"}, "Hashes": ["no"]})");
    VolumeLibrary library;
    library.ReloadLibrary();
    const Entry a = library.GetEntry("A");
    // The type is matched with its case: "Sparse" is not "sparse" and falls back to DENSE.
    EXPECT_EQ(a.type, VolumeLibrary::DENSE);
    EXPECT_TRUE(a.local);
    EXPECT_FALSE(a.mandatory);
    EXPECT_EQ(a.grade, 0);
    const Entry b = library.GetEntry("B");
    EXPECT_EQ(b.type, VolumeLibrary::SPARSE);
    EXPECT_EQ(b.grade, 4);
    EXPECT_FALSE(b.local);
    EXPECT_TRUE(b.mandatory);
    // Five text members checked at once: "n", "1 1 2", "t", "c" and "16-Bit" joined without
    // separators.
    EXPECT_EQ(b.notes + b.voxelSize + b.thumbnail + b.creationDate + b.dataType, "n1 1 2tc16-Bit");
    const Entry c = library.GetEntry("C");
    // The string "7" is not converted to a number, so the grade takes its default 0. In the same
    // way "no" is not read as false, and local stays true.
    EXPECT_EQ(c.grade, 0);
    EXPECT_TRUE(c.local);
    EXPECT_EQ(c.notes, "");
    EXPECT_EQ(c.path, "");
    // Text members are more lenient toward numbers: 0.5 becomes "0.5", whereas an object or an
    // array reads as empty.
    EXPECT_EQ(c.voxelSize, "0.5");
    // The numeric name 12 serves as the text "12", and the grade 2.9 is cut to 2, not rounded to
    // 3.
    EXPECT_EQ(library.GetEntry("12").grade, 2);
    // The object given as a name counts as no name: it is filed under the empty name.
    EXPECT_EQ(library.GetLibraryEntries().size(), 5u);
    EXPECT_TRUE(library.GetFolders().empty());
    EXPECT_EQ(ReadStored()["Projects"]["B"]["type"].asString(), "sparse");
}

TEST_F(VolumeLibraryTest, SameNameTwiceKeepsTheLaterMemberAndKeysFollowTheName)
{
    // The member keys differ from the names on purpose. "second" follows "first" both in the text
    // and in sorted key order, so it is the later one either way.
    WriteLibrary("LumivoxProjectsLibrary.json", R"({"Projects": {
        "first": {"name": "Cells", "notes": "early"},
        "second": {"name": "Cells", "notes": "late"},
        "zzz": {"name": "Renamed", "notes": "key differs"}}})");
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(library.GetEntry("Cells").notes, "late");
    const Json::Value projects = ReadStored()["Projects"];
    // Saving uses the name as the key: "first" and "second" collapse into "Cells", and "zzz"
    // becomes "Renamed".
    EXPECT_EQ(projects.getMemberNames(), (std::vector<std::string>{"Cells", "Renamed"}));
    EXPECT_EQ(projects["Renamed"]["name"].asString(), "Renamed");
}

// An unreadable library is kept aside before the next save replaces it, whatever makes it
// unreadable; the library loads empty and nothing throws.
TEST_F(VolumeLibraryTest, AnUnreadableLibraryIsKeptAsideAndTheNextSaveHoldsOnlyTheNewEntry)
{
    // The first text is no JSON at all. The other two are valid JSON, but their root is an array
    // or a string instead of an object, and they must be treated the same.
    for (const std::string& text :
         {std::string("this is { not JSON"), std::string("[1, 2, 3]"), std::string("\"text\"")})
    {
        // Also removes the .corrupt copy of the previous text, so that the check for it below
        // speaks for this text alone.
        fs::remove_all(LvTest::ProgramDataFolder());
        WriteLibrary("LumivoxProjectsLibrary.json", text);
        LvTest::ScopedLogCapture log;
        VolumeLibrary library;
        library.ReloadLibrary();
        EXPECT_TRUE(library.GetLibraryEntries().empty()) << text;
        EXPECT_NE(log.Text().find("Failed to parse volume library"), std::string::npos) << text;
        // Unlike a first start, this load must not save its empty result, or the user's file would
        // be overwritten at once.
        EXPECT_EQ(LvTest::ReadWholeFile(LibraryFile()), text); // nothing written
        const fs::path aside = LibraryFile().string() + ".corrupt";
        // The copy exists right after the load while the original is still in place, so the
        // content is already kept before anything can replace it.
        ASSERT_TRUE(fs::exists(aside)) << text;

        library.PutEntry(MakeEntry("Fresh", ""));
        EXPECT_EQ(ReadStored()["Projects"].getMemberNames(), std::vector<std::string>{"Fresh"}) << text;
        // The save that has just replaced the library must leave the copy with its original bytes.
        EXPECT_EQ(LvTest::ReadWholeFile(aside), text);
    }
}

TEST_F(VolumeLibraryTest, AFailedTemporaryWriteLeavesTheOldLibraryAndKeepsTheChange)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    library.PutEntry(MakeEntry("Kept", ""));
    const std::string before = LvTest::ReadWholeFile(LibraryFile());
    LvTest::ScopedLogCapture log;
    {
        // A disk that fills while the library is written (a file-size limit, which fails the
        // write even for root).
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        // The limit applies to the whole process, so the old value is needed to undo it. SIGXFSZ
        // is ignored because its default action would end the process; ignored, the write fails
        // with an error instead.
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        // Sixteen bytes are fewer than any library with an entry needs. Just the soft limit is
        // lowered: a process without privileges could not raise the hard limit again.
        const rlimit limit{16, previous.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        library.PutEntry(MakeEntry("Lost", ""));
        // Lifted before the checks, since it would also cut short other files the process writes,
        // including the later save in this test.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
    }
    // The failed write hit the temporary file, so the library itself keeps its bytes, with "Kept"
    // in it and without "Lost".
    EXPECT_EQ(LvTest::ReadWholeFile(LibraryFile()), before);
    EXPECT_NE(log.Text().find("Cannot write the volume library"), std::string::npos);
    // The change stays in memory and reaches the file with the next save that works.
    EXPECT_TRUE(library.HasEntry("Lost"));
    EXPECT_TRUE(library.HasEntry("Kept"));
    // Saving again is enough; "Lost" does not have to be put a second time.
    library.SaveLibrary();
    EXPECT_EQ(ReadStored()["Projects"].getMemberNames(), (std::vector<std::string>{"Kept", "Lost"}));
}

// Every engine of the user shares the library file. One starting up saves what it read, which
// can land between another's save of a new entry and its reload; the entry must survive, since
// opening the project looks it up by name next.
TEST_F(VolumeLibraryTest, AnEntryPutWhileAnotherEngineSavesItsOlderLibraryStays)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    // Taken before any entry is put, so the other engine keeps writing back a library without
    // entries.
    const std::string older = LvTest::ReadWholeFile(LibraryFile());
    // Atomic because the thread reads it while the test body sets it. Until the join there must be
    // no ASSERT: returning early would destroy a joinable thread, which terminates the program.
    std::atomic<bool> done{false};
    std::thread other([&] {
        const fs::path temporary = LibraryFile().string() + ".other";
        while (!done)
        {
            LvTest::WriteWholeFile(temporary, older);
            // A rename within one folder replaces the file in a single step, so the library under
            // test reads a whole older file and not a half-written one.
            fs::rename(temporary, LibraryFile());
        }
    });
    int lost = 0;
    // Where the other save lands is a matter of timing, so many rounds are run to hit the moment
    // between save and reload.
    for (int i = 0; i < 150; ++i)
    {
        const std::string name = "Opened" + std::to_string(i);
        library.PutEntry(MakeEntry(name, ""));
        // Losses are counted and checked after the join. The question concerns the entry just put,
        // which the older file on disk lacks.
        lost += library.HasEntry(name) ? 0 : 1;
    }
    done = true;
    other.join();
    EXPECT_EQ(lost, 0);
    library.ReloadLibrary();
    // With the other engine stopped, a put must again reach the file. The earlier names are not
    // expected there, since the older library may have replaced them.
    library.PutEntry(MakeEntry("Last", ""));
    EXPECT_TRUE(ReadStored()["Projects"].isMember("Last"));
}

TEST_F(VolumeLibraryTest, FolderOperationsFollowTheContainmentRule)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    for (const char* folder : {"Brain", "Brain\\Sessions", "BrainStem"})
        library.AddFolder(folder);
    // BrainStem begins with the text "Brain" but lies outside that folder. Containment therefore
    // means the same folder or one below it after a backslash, and an entry is placed in both
    // kinds to tell them apart.
    library.PutEntry(MakeEntry("a", "Brain"), "", false);
    library.PutEntry(MakeEntry("b", "Brain\\Sessions"), "", false);
    library.PutEntry(MakeEntry("c", "BrainStem"), "", false);
    library.PutEntry(MakeEntry("m", "Brain\\Sessions", true), "", false);

    // Renaming Brain carries its subfolder and entries, not BrainStem.
    library.UpdateFolder("Brain", "Cortex");
    // A plain replacement of the leading text would have produced "CortexStem". The renamed
    // folders also keep their places in the list.
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"Cortex", "Cortex\\Sessions", "BrainStem"}));
    EXPECT_EQ(Names(library),
              (std::vector<std::string>{"a@Cortex", "b@Cortex\\Sessions", "c@BrainStem", "m@Cortex\\Sessions"}));
    // Renaming onto a listed folder changes nothing.
    library.UpdateFolder("Cortex", "BrainStem");
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"Cortex", "Cortex\\Sessions", "BrainStem"}));

    // Adding a folder replaces the folders it contains.
    library.AddFolder("Cortex");
    // Cortex and Cortex\Sessions are both taken out and Cortex is appended, which is why it now
    // stands after BrainStem.
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"BrainStem", "Cortex"}));

    // Deleting drops the entries filed in it; a mandatory one moves to the top level.
    library.DeleteFolder("Cortex");
    EXPECT_EQ(library.GetFolders(), std::vector<std::string>{"BrainStem"});
    // "b" and "m" were filed in Cortex\Sessions, which is no longer listed, yet the deletion
    // reaches them: it goes by where an entry is filed, not by the folder list.
    EXPECT_EQ(Names(library), (std::vector<std::string>{"c@BrainStem", "m@"}));
    const Json::Value stored = ReadStored();
    // The deletion has been saved without a separate call to SaveLibrary.
    EXPECT_EQ(stored["Projects"].getMemberNames(), (std::vector<std::string>{"c", "m"}));

    // In the synced list a mandatory entry goes too.
    library.PutEntry(MakeEntry("s", "Synced", true), "", false);
    library.AddFolder("Synced", true);
    library.DeleteFolder("Synced", true, true);
    // The mandatory flag that kept "m" above does not keep "s" here.
    EXPECT_FALSE(library.HasEntry("s"));
    EXPECT_TRUE(library.GetFolders(true).empty());
}

TEST_F(VolumeLibraryTest, CreateEntryFromPathListsItsFolderOnce)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    // The second round must find the folder already listed and add nothing.
    for (int i = 0; i < 2; ++i)
    {
        const Entry entry = library.CreateEntryFromPath("/d/x.lvg", "x");
        EXPECT_EQ(entry.displayPath, "");
        EXPECT_EQ(entry.path, "/d/x.lvg");
    }
    // Without a folder argument the entry belongs to the top level, and the empty path is itself
    // listed as a folder.
    EXPECT_EQ(library.GetFolders(), std::vector<std::string>{""});
    EXPECT_FALSE(library.HasEntry("x")); // returned, not stored
    EXPECT_EQ(ReadStored()["Folders"].size(), 1u);
    const Entry filed = library.CreateEntryFromPath("/d/y.lvg", "y", "Brain");
    EXPECT_EQ(filed.displayPath, "Brain");
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"", "Brain"}));
}

TEST_F(VolumeLibraryTest, LookupsHashesAndDeletion)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    // Put in the reverse of their name order and then given one shared path, so the lookup by path
    // has two candidates to choose from.
    Entry first = MakeEntry("b-first", "");
    Entry second = MakeEntry("a-second", "");
    second.path = first.path;
    library.PutEntry(first, "h2");
    library.PutEntry(second, "h1");
    library.PutEntry(MakeEntry("", "")); // no name: ignored
    EXPECT_EQ(library.GetLibraryEntries().size(), 2u);
    // "a-second" comes first by name, although "b-first" was put first.
    EXPECT_EQ(library.GetEntryFromPath(first.path).name, "a-second");
    EXPECT_TRUE(library.HasProjectFile(first.path));
    // Paths are compared with their case: the stored one is /data/b-first.lvg.
    EXPECT_FALSE(library.HasProjectFile("/data/B-FIRST.lvg"));
    // A failed lookup returns a default entry, so a caller recognises it by the empty name. Its
    // other members hold defaults, such as local being true.
    EXPECT_EQ(library.GetEntry("missing").name, "");
    EXPECT_TRUE(library.GetEntry("missing").local);
    EXPECT_EQ(library.GetHashByProject("b-first"), "h2");
    EXPECT_EQ(library.GetProjectByHash("h1").name, "a-second");
    EXPECT_EQ(library.GetProjectByHash("h3").name, "");
    EXPECT_EQ(ReadStored()["Hashes"]["h2"].asString(), "b-first");

    library.DeleteEntry("a-second");
    EXPECT_FALSE(library.HasEntry("a-second"));
    // The hash "h1" goes together with its entry.
    EXPECT_EQ(library.GetHashByProject("a-second"), "");
    // None of the failed lookups above counts as an error; deleting an unknown entry below does
    // report one, and leaves the library as it was.
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u);
    library.DeleteEntry("never");
    EXPECT_EQ(m_dialogs->CountAssertions("No such entry in the volume library: never"), 1u);
    EXPECT_EQ(library.GetLibraryEntries().size(), 1u);

    LvTest::RecordingCallback callback;
    // Triggering with no callback set must do nothing, so "nobody listens" does not turn up in the
    // recorded texts.
    library.TriggerRemoteProjectOpenedCallback("nobody listens");
    library.SetRemoteProjectOpenedCallback(&callback);
    library.TriggerRemoteProjectOpenedCallback("Remote");
    EXPECT_EQ(callback.texts, std::vector<std::string>{"Remote"});
}

TEST_F(VolumeLibraryTest, RenameEntryRenamesTheProjectFilesAndRefusesNamesThatLeadElsewhere)
{
    LvTest::TempDir data;
    const fs::path lvg = data / "Old.lvg";
    LvTest::WriteWholeFile(lvg, "blocks");
    // The companion file with the same stem has to move along with the blocks.
    LvTest::WriteWholeFile(data / "Old.lvm", "meta");
    VolumeLibrary library;
    library.ReloadLibrary();
    Entry entry = MakeEntry("Old", "Brain", true);
    entry.path = lvg.string();
    entry.notes = "kept";
    library.PutEntry(entry, "hash-old");
    Entry ims = MakeEntry("Scan", "");
    ims.path = (data / "Scan.ims").string();
    library.PutEntry(ims);
    library.PutEntry(MakeEntry("Taken", ""));

    // Empty names, dot names and names with a separator of either kind would lead to no file name
    // or into another folder. They are refused with an empty result before any file is touched.
    for (const char* refused : {"", ".", "..", "../Escaped", "a/b", "a\\b", "/abs"})
    {
        EXPECT_EQ(library.RenameEntry(refused, lvg.string()), "") << refused;
        EXPECT_TRUE(fs::exists(lvg)) << refused;
    }
    EXPECT_TRUE(library.HasEntry("Old"));
    // The name is acceptable here, but no entry has this path, so there is nothing to rename.
    EXPECT_EQ(library.RenameEntry("New", "/no/such.lvg"), "");

    // "Taken" is already the name of another entry. That entry is replaced, which is why three
    // entries end up as two at the end of the test.
    const std::string newPath = library.RenameEntry("Taken", lvg.string());
    EXPECT_EQ(newPath, (data / "Taken.lvg").string());
    EXPECT_FALSE(fs::exists(lvg));
    EXPECT_EQ(LvTest::ReadWholeFile(data / "Taken.lvg"), "blocks");
    EXPECT_EQ(LvTest::ReadWholeFile(data / "Taken.lvm"), "meta");
    const Entry renamed = library.GetEntry("Taken");
    EXPECT_EQ(renamed.path, newPath);
    // The renamed project is no longer mandatory, while its notes and folder are carried over.
    EXPECT_FALSE(renamed.mandatory);
    EXPECT_EQ(renamed.notes, "kept");
    EXPECT_EQ(renamed.displayPath, "Brain");
    EXPECT_FALSE(library.HasEntry("Old"));
    // The hash was stored for "Old" and must now lead to the new name.
    EXPECT_EQ(library.GetHashByProject("Taken"), "hash-old");

    // An Imaris file keeps its path; only the name changes.
    EXPECT_EQ(library.RenameEntry("Scan2", ims.path), ims.path);
    EXPECT_EQ(library.GetEntry("Scan2").path, ims.path);
    EXPECT_EQ(ReadStored()["Projects"].getMemberNames(), (std::vector<std::string>{"Scan2", "Taken"}));
}

// Every mandatory project is filed in one pass; a file without a name and a file that is no
// project do not stop the load.
TEST_F(VolumeLibraryTest, MandatoryProjectsAreAddedInOnePass)
{
    const fs::path folder = LvTest::ProgramDataFolder() / "mandatory";
    fs::create_directories(folder);
    // Built outside the mandatory folder and then copied in, so that the scan meets one file that
    // is a genuine project.
    const fs::path real =
        LvTest::CreateFinishedProject(m_root.Path() / "made", "Real", Raster::R16, glm::ivec3(8), 1, 0);
    fs::copy_file(real, folder / "Real.lvg");
    LvTest::WriteWholeFile(folder / ".lvg", "nameless");
    LvTest::WriteWholeFile(folder / "Broken.lvg", "not a project");
    LvTest::WriteWholeFile(folder / "notes.txt", "ignored");
    fs::create_directories(folder / "sub");
    LvTest::WriteWholeFile(folder / "sub" / "Deep.lvg", "not listed");

    VolumeLibrary library;
    library.ReloadLibrary();
    // Of the five files two are filed: the nameless one, the text file and the one in the
    // subfolder are passed over, while Broken.lvg is filed by its name although it is no project.
    EXPECT_EQ(Names(library), (std::vector<std::string>{"Broken@", "Real@"}));
    const Entry entry = library.GetEntry("Real");
    EXPECT_TRUE(entry.mandatory);
    EXPECT_EQ(entry.path, (folder / "Real.lvg").string());
    // Read from the project itself, which was created as R16; the library had no earlier record of
    // it.
    EXPECT_EQ(entry.dataType, "16-Bit");
    EXPECT_TRUE(library.GetEntry("Broken").mandatory);
    EXPECT_EQ(m_dialogs->AssertionCount(), 0u); // a file that is no project is not opened
    // Removed from the library, a mandatory project comes back at the next load.
    library.DeleteEntry("Broken");
    // No ReloadLibrary stands between the two calls: DeleteEntry itself ends in a load that files
    // the project again.
    EXPECT_TRUE(library.HasEntry("Broken"));
}

TEST_F(VolumeLibraryTest, ACitationMovesIntoTheProject)
{
    const fs::path lvg =
        LvTest::CreateFinishedProject(m_root.Path() / "made", "Cited", Raster::R8, glm::ivec3(8), 1, 0);
    Json::Value root;
    root["Projects"]["Cited"]["name"] = "Cited";
    root["Projects"]["Cited"]["path"] = lvg.string();
    // The older place for a citation: a member of the library entry. The load moves it into the
    // project's own database.
    root["Projects"]["Cited"]["citation"] = "Doe et al., 2024";
    WriteLibrary("LumivoxProjectsLibrary.json", root.toStyledString());
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_FALSE(ReadStored()["Projects"]["Cited"].isMember("citation"));
    ProjectIO::Project project = ProjectIO::OpenProject(lvg);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // The default is empty, so a citation that never arrived in the project fails here.
    EXPECT_EQ(project.GetDBAccessor().GetValue<std::string>("citation", ""), "Doe et al., 2024");
    project.Close();
}

} // namespace
