// The Python and teleprompter script libraries: the first scan, the records file's bytes,
// ordering, teleprompter texts, damaged records and scripts, and names that are no file names.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datalibraries/scriptlibraries.h"
#include "datalibrariestesting.h"

namespace fs = std::filesystem;

namespace
{

// Checks the two script libraries through the files they keep: one file per script and a records
// file that fixes which scripts are listed and in what order. The folder is scanned only when
// there is no records file; once one exists, it alone decides. Adding, moving, renaming and
// removing scripts works on these records, and some tests compare the resulting bytes exactly.
class ScriptLibrariesTest : public ::testing::Test
{
protected:
    static fs::path Python() { return LvTest::ProgramDataFolder() / "pythonScripts"; }
    static fs::path Scripts() { return LvTest::ProgramDataFolder() / "scripts"; }
    static std::vector<std::string> Names(const ScriptLibrary& library)
    {
        std::vector<std::string> names;
        for (const fs::path& name : library.GetScriptNames())
            names.push_back(name.string());
        return names;
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_dialogs;
};

TEST_F(ScriptLibrariesTest, FirstScanWritesRecordsThatThenDecide)
{
    {
        // A missing folder is created but gets no records file, and the library does not count as
        // changed.
        PythonScriptLibrary missing;
        missing.ReloadLibrary();
        EXPECT_TRUE(fs::is_directory(Python()));
        EXPECT_FALSE(fs::exists(Python() / "PythonScriptRecords.bin"));
        EXPECT_FALSE(missing.GetIsDirty());
    }
    for (const char* name : {"b.py", "a.py", "c.txt", "D.PY"})
        LvTest::WriteWholeFile(Python() / name, "#");
    PythonScriptLibrary library;
    library.ReloadLibrary();
    // Only the exact extension .py counts, so D.PY is left out. Names are listed sorted and
    // without the extension.
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(library.GetIsDirty());

    // Added after the records were written, so a reload does not see it. Only removing the records
    // file brings on a new scan.
    LvTest::WriteWholeFile(Python() / "d.py", "#");
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b"}));
    fs::remove(Python() / "PythonScriptRecords.bin");
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(ScriptLibrariesTest, ARecordsFileOfOneScriptIsTwentyEightBytes)
{
    fs::create_directories(Python());
    PythonScriptLibrary library;
    library.ReloadLibrary();
    // An empty library is a count of zero in four bytes.
    EXPECT_EQ(LvTest::ReadWholeFile(Python() / "PythonScriptRecords.bin"), std::string(4, '\0'));
    library.AddScript("a", "pythonScripts/a");
    // Four bytes for the count, four for the length 1, "a", four for the length 15, then the 15
    // characters of the path: 4 + 4 + 1 + 4 + 15 = 28. The literal is split before "a" because it
    // would otherwise be read as another hex digit, and the size is given because the text
    // contains zero bytes.
    EXPECT_EQ(LvTest::ReadWholeFile(Python() / "PythonScriptRecords.bin"),
              std::string("\x01\x00\x00\x00\x01\x00\x00\x00" "a\x0f\x00\x00\x00" "pythonScripts/a", 28));
}

TEST_F(ScriptLibrariesTest, OrderingAndRemoval)
{
    fs::create_directories(Python());
    PythonScriptLibrary library;
    library.ReloadLibrary();
    // The same name may be added twice; both records are kept.
    for (const char* name : {"x", "y", "x", "z"})
        library.AddScript(name, std::string("pythonScripts/") + name);
    LvTest::WriteWholeFile(Python() / "x.py", "#");
    library.SetIsDirty(false);
    // None of these three calls can move anything: z is already last, the first x is already
    // first, and the third name is unknown. The changed flag must therefore stay false.
    library.IncreasePosition("z");
    library.DecreasePosition("x");
    library.IncreasePosition("nobody");
    EXPECT_FALSE(library.GetIsDirty());
    // Moves the first x one place towards the end, past y.
    library.IncreasePosition("x");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"y", "x", "x", "z"}));
    // One record goes and the other x remains, yet the script file itself is deleted.
    library.RemoveScript("x");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"y", "x", "z"}));
    EXPECT_FALSE(fs::exists(Python() / "x.py"));
    PythonScriptLibrary reread;
    reread.ReloadLibrary();
    EXPECT_EQ(Names(reread), Names(library));
}

TEST_F(ScriptLibrariesTest, TeleprompterTextsAreSerialisedStrings)
{
    fs::create_directories(Scripts());
    TeleprompterScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(library.CreateScript("intro", "Hello"));
    EXPECT_EQ(LvTest::ReadWholeFile(Scripts() / "intro.txt"), std::string("\x05\x00\x00\x00Hello", 9));
    EXPECT_EQ(library.GetScript("intro"), "Hello");
    // False says that the name existed already, not that nothing happened: the text is replaced
    // and no second record is added.
    EXPECT_FALSE(library.CreateScript("intro", "Bye"));
    EXPECT_EQ(library.GetScript("intro"), "Bye");
    EXPECT_EQ(Names(library), std::vector<std::string>{"intro"});

    EXPECT_TRUE(library.RenameScript("intro", "opening"));
    EXPECT_EQ(library.GetScript("opening"), "Bye");
    // Renaming changes only the name in the record. The file keeps its old path, so later reads
    // and writes of "opening" must go through that path.
    EXPECT_EQ(library.GetRecords()[0].path, "scripts/intro.txt");
    EXPECT_TRUE(library.ReplaceScriptText("opening", "Again"));
    EXPECT_EQ(library.GetScript("opening"), "Again");
    EXPECT_FALSE(library.ReplaceScriptText("nobody", "x"));
    EXPECT_FALSE(fs::exists(Scripts() / "nobody.txt"));
}

TEST_F(ScriptLibrariesTest, DamagedFilesAndUnsafeNames)
{
    fs::create_directories(Scripts());
    // A plain text file and a records file whose count cannot fit.
    LvTest::WriteWholeFile(Scripts() / "plain.txt", "Just some words");
    // A count of 2147483647 followed by just two bytes. It must be refused before any attempt to
    // read or reserve that many records.
    std::string records(4, '\0');
    const int32_t huge = 0x7fffffff;
    std::memcpy(records.data(), &huge, 4);
    LvTest::WriteWholeFile(Scripts() / "ScriptRecords.bin", records + "xx");
    TeleprompterScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetScriptNames().empty());
    // The first four letters, "Just", are read as a length of 0x7473754a, far beyond the 11 bytes
    // that follow, so the result is an empty text.
    EXPECT_EQ(library.GetScript("plain"), "");
    EXPECT_EQ(library.GetScript("missing"), "");
    EXPECT_GT(m_dialogs->CountAssertions("IO Error"), 0u);

    // This is a well-formed script text, length 2 and "hi". An empty answer for it can only come
    // from the name being refused, not from a failed read.
    LvTest::WriteWholeFile(LvTest::ProgramDataFolder() / "secret.txt", std::string("\x02\x00\x00\x00hi", 6));
    EXPECT_EQ(library.GetScript("../secret"), "");
    EXPECT_FALSE(library.CreateScript("../secret", "overwritten"));
    EXPECT_FALSE(library.CreateScript("a/b", "x"));
    EXPECT_EQ(LvTest::ReadWholeFile(LvTest::ProgramDataFolder() / "secret.txt"), std::string("\x02\x00\x00\x00hi", 6));
    ASSERT_TRUE(library.CreateScript("ok", "x"));
    EXPECT_FALSE(library.RenameScript("ok", "../secret"));
    EXPECT_TRUE(fs::exists(Scripts() / "ok.txt"));
}

} // namespace
