// Slide-show archives: the export's entries checked with unzip and Python's zipfile, the
// round trip through an import, single files, and hostile or broken archives that must
// change nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibrariestesting.h"
#include "filelayouts.h"

namespace fs = std::filesystem;
using Library = SupplementalLibrary;

namespace
{

// Takes slide shows out of the supplemental library into archives and back in, using outside tools
// to judge the format. Exports are read with Python's zipfile and unzip, and the awkward archives
// for importing are built with zipfile, so the library is not just tested against itself. An
// archive carries the files of one show plus indices.json, which holds each entry's number with a
// path relative to the show. Importing turns those back into library paths and numbers.
class SlideShowArchiveTest : public ::testing::Test
{
protected:
    // The setting is held by ConfigManager and not by the library object, so it is reset before
    // each test.
    void SetUp() override { ConfigManager::SetStringVariable(Library::ACTIVE_SETTING, ""); }
    static fs::path Root() { return LvTest::ProgramDataFolder(); }
    static void Touch(const fs::path& relative, const std::string& bytes) { LvTest::TouchProgramData(relative, bytes); }
    // A script that fails is reported with its output, but the test goes on and gets that output
    // back.
    std::string Python(const std::string& script, const std::string& arguments)
    {
        std::string output;
        EXPECT_EQ(LvTest::RunPythonScript(m_work.Path(), script, arguments, output), 0) << output;
        return output;
    }
    static std::vector<std::string> Texts(const std::vector<fs::path>& paths) { return LvTest::Texts(paths); }
    // An archive written by Python's zipfile: entry name and bytes pairs.
    fs::path PythonArchive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // The entries become writestr calls in a generated script. zipfile stores names as given,
        // which allows entries with ".." or a leading slash.
        std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
        for (const auto& [entry, bytes] : entries)
            script += "z.writestr(" + Quote(entry) + ", " + Quote(bytes) + ")\n";
        script += "z.close()\n";
        const fs::path archive = m_work / name;
        Python(script, "'" + archive.string() + "'");
        return archive;
    }
    // Makes a Python string literal by putting a backslash before each backslash and single quote:
    // a\b becomes 'a\\b'. Line breaks are not escaped, so texts passed here must not contain any.
    static std::string Quote(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text)
        {
            if (c == '\\' || c == '\'')
                quoted += '\\';
            quoted += c;
        }
        return quoted + "'";
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
    LvTest::TempDir m_work;
};

TEST_F(SlideShowArchiveTest, ExportWritesStoredEntriesFoldersFilesThenIndices)
{
    Touch("supplemental/Talk/a.png", "AAAA");
    Touch("supplemental/Talk/b.png", "BB");
    Touch("supplemental/Talk/sub/c.png", "C");
    Library library;
    library.ReloadLibrary();
    // Gives b.png 0 and a.png 1, so the exported numbers differ from name order and cannot be
    // mistaken for it.
    library.UpdateIndex(0, 1, "supplemental/Talk/b.png");
    const fs::path destination = m_work / "out";
    ASSERT_TRUE(library.ExportSlideShow("supplemental/Talk", destination));
    // The export was given "out" and adds the extension itself.
    const fs::path archive = m_work / "out.lvSlides";
    EXPECT_FALSE(fs::exists(Root() / "supplemental/Talk/indices.json"));

    // testzip compares the checksums and returns None if all entries match; compression type 0
    // means stored. The index rows are relative to the show, and sub/c.png is 0 because it is
    // counted within sub.
    const std::string listing = Python(
        "import sys, zipfile, json\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print(','.join(i.filename + ':' + str(i.compress_type) for i in z.infolist()))\n"
        "print(json.dumps(json.loads(z.read('indices.json')), sort_keys=True))\n",
        "'" + archive.string() + "'");
    EXPECT_EQ(listing, "sub/:0,a.png:0,b.png:0,sub/c.png:0,indices.json:0\n"
                       "[{\"index\": 1, \"path\": \"a.png\"}, {\"index\": 0, \"path\": \"b.png\"}, "
                       "{\"index\": 0, \"path\": \"sub/c.png\"}, {\"index\": 2, \"path\": \"sub\"}]\n");
    // A second, independent reader has to accept the archive too.
    const std::string command = "unzip -t -qq '" + archive.string() + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);

    // A single file is copied as named, without an extension added.
    ASSERT_TRUE(library.ExportSlideShow("supplemental/Talk/a.png", m_work / "single"));
    EXPECT_EQ(LvTest::ReadWholeFile(m_work / "single"), "AAAA");
    EXPECT_FALSE(library.ExportSlideShow("supplemental/../keep", m_work / "x"));
}

// The archive, and a single file, go to where the user asked as a careful editor saves them.
TEST_F(SlideShowArchiveTest, AnExportKeepsWhatTheUserHasWhereverTheFileStands)
{
    // Longer than sixteen bytes, so that the layout with the small full disk cannot hold it.
    Touch("supplemental/Talk/a.png", "a picture longer than the full disk's sixteen bytes");
    Touch("supplemental/Talk/b.png", "BB");
    Library library;
    library.ReloadLibrary();
    {
        SCOPED_TRACE("a slide show");
        // The extension is taken off the path before the call, since exporting a show puts
        // .lvSlides on again. The single file below is passed its path whole, as nothing is added
        // there.
        LvTest::CheckWriterOverFileLayouts("show.lvSlides", [&](const fs::path& path)
        { return library.ExportSlideShow("supplemental/Talk", path.parent_path() / path.stem()); });
    }
    {
        SCOPED_TRACE("a single file");
        LvTest::CheckWriterOverFileLayouts("picture.png", [&](const fs::path& path)
                                           { return library.ExportSlideShow("supplemental/Talk/a.png", path); });
    }
}

TEST_F(SlideShowArchiveTest, ImportRegistersTheNumbersAndMakesTheShowTheLastTopLevelEntry)
{
    Touch("supplemental/Talk/a.png", "AAAA");
    Touch("supplemental/Talk/b.png", "BB");
    Touch("supplemental/Talk/sub/c.png", "C");
    Touch("supplemental/z.png", "Z");
    Library library;
    library.ReloadLibrary();
    library.UpdateIndex(0, 1, "supplemental/Talk/b.png");
    ASSERT_TRUE(library.ExportSlideShow("supplemental/Talk", m_work / "Copy"));

    // The show is named after the archive, Copy, not after the folder it came from. The result
    // starts with the show's folder, followed by the entries in the order of the archive's index.
    const std::vector<fs::path> result = library.ImportSlideShow(m_work / "Copy.lvSlides");
    EXPECT_EQ(Texts(result), (std::vector<std::string>{"supplemental/Copy", "supplemental/Copy/a.png",
                                                       "supplemental/Copy/b.png", "supplemental/Copy/sub/c.png",
                                                       "supplemental/Copy/sub"}));
    EXPECT_EQ(LvTest::ReadWholeFile(Root() / "supplemental/Copy/sub/c.png"), "C");
    // The index is read from the archive but must not be left among the show's files.
    EXPECT_FALSE(fs::exists(Root() / "supplemental/Copy/indices.json"));
    EXPECT_EQ(library.GetIndexByPath("supplemental/Copy/b.png"), 0);
    EXPECT_EQ(library.GetIndexByPath("supplemental/Copy/a.png"), 1);
    // Talk and z.png hold 0 and 1, so the new show gets 2, although Copy would come first by name.
    EXPECT_EQ(library.GetIndexByPath("supplemental/Copy"), 2); // Copy, Talk, z.png
    // A fresh library shows that the imported numbers were saved and not only held in memory.
    Library reloaded;
    reloaded.ReloadLibrary();
    EXPECT_EQ(reloaded.GetIndexByPath("supplemental/Copy/sub/c.png"), 0);
}

TEST_F(SlideShowArchiveTest, HostileAndBrokenArchivesChangeNothing)
{
    Touch("supplemental/a.png", "A");
    Touch("keep.png", "keep");
    Library library;
    library.ReloadLibrary();
    const std::string indexBefore = LvTest::ReadWholeFile(Root() / Library::FILE_NAME);

    LvTest::WriteWholeFile(m_work / "NotZip.lvSlides", "this is not an archive");
    // Text that is no archive, a file that does not exist, and a valid archive with the stem "..".
    // The last is refused for its name alone, since a show of that name would be the folder above.
    const std::vector<fs::path> broken[] = {
        library.ImportSlideShow(m_work / "NotZip.lvSlides"),
        library.ImportSlideShow(m_work / "Missing.lvSlides"),
        library.ImportSlideShow(PythonArchive("...lvSlides", {{"a.png", "A"}})),
    };
    for (const std::vector<fs::path>& result : broken)
        EXPECT_TRUE(result.empty());
    // Compared byte for byte: a failed import may not even rewrite the index.
    EXPECT_EQ(LvTest::ReadWholeFile(Root() / Library::FILE_NAME), indexBefore);
    EXPECT_FALSE(fs::exists(Root() / "supplemental/NotZip"));

    // Entries and index paths that climb out are neither written nor registered.
    const fs::path hostile = PythonArchive(
        "Evil.lvSlides",
        {{"../../keep.png", "overwritten"},
         {"/tmp/lumivox-absolute-entry.png", "abs"},
         {"good.png", "G"},
         {"indices.json",
          "[{\"index\": 0, \"path\": \"good.png\"}, {\"index\": 1, \"path\": \"../../keep.png\"},"
          " {\"index\": 2, \"path\": \"/etc/passwd\"}, {\"index\": 3, \"path\": \"..\\\\..\\\\keep.png\"}, 7]"}});
    const std::vector<fs::path> result = library.ImportSlideShow(hostile);
    // The valid entry is still imported, so one bad entry does not spoil the archive. The index
    // row that is a plain 7 and no object is passed over in the same way.
    EXPECT_EQ(Texts(result), (std::vector<std::string>{"supplemental/Evil", "supplemental/Evil/good.png"}));
    EXPECT_EQ(LvTest::ReadWholeFile(Root() / "keep.png"), "keep");
    EXPECT_FALSE(fs::exists("/tmp/lumivox-absolute-entry.png"));
    // Checks the map in memory as well: no path from outside the supplemental folder may have been
    // given a number.
    for (const auto& [path, index] : library.GetIndexMap())
        EXPECT_EQ(path.string().rfind("supplemental", 0), 0u) << path;
}

} // namespace
