/*
 * Exercises the static file system functions against real files: lookup in a mounted archive and
 * search folders, known folders, listing, copying, deleting, times and the stdio-style calls. One
 * archive and two resource folders are built once and shared, with the same names placed in
 * several of them so that the text read back tells which source won. Each test then gets its own
 * root for the known folders and its own working directory, so what it writes there stays apart
 * from other tests. Shared resources must keep their content and names, because later tests read
 * them again.
 */
#include "sbframework/sbfilesystem/filesystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "scopedenv.h"
#include "testsupport.h"

using SB::FileHandle;
using SB::FileSystem;
using SB::IFile;
using SB::Location;
namespace fs = std::filesystem;

namespace
{

// Rewinds first, so the result does not depend on where the handle stood. Copies of a handle share
// one position, so the caller's handle ends up at the end of the file. An invalid handle reports
// size 0 and gives an empty string.
std::string ReadAll(FileHandle handle)
{
    std::string bytes(handle.GetSize(), '\0');
    handle.Seek(0);
    handle.Read(bytes.data(), bytes.size());
    return bytes;
}

FileHandle MemoryHandle(const std::string& bytes)
{
    return FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "");
}

// The resources every test of this process sees: the lists of the file system are
// process-wide and never shrink, so they are filled once.
//   archive:  shadow.txt, archiveonly.txt, shaders/{a.glsl, b.vert, inc/c.glsl}
//   folder 1: shadow.txt, folderonly.txt, dironly/ (a folder), emptydir/,
//             models/{m1.obj, m2.obj, sub/x.obj}
//   folder 2: folderonly.txt, second.txt, dironly (a file)
struct MountedResources
{
    // Declared first, so it exists before the paths built from it and is destroyed after them.
    LvTest::TempDir dir;
    fs::path archivePath;
    fs::path folder1;
    fs::path folder2;

    MountedResources()
    {
        archivePath = dir / "data.sb";
        {
            // The inner scope ends the writer and its handle before the archive is opened again
            // for reading.
            ZipWriter writer(FileHandle(new SB::DiskFile(archivePath, IFile::FILE_WRITE), archivePath));
            writer.AddFile("shadow.txt", MemoryHandle("from archive"), 8);
            writer.AddFile("archiveonly.txt", MemoryHandle("only here"), 0);
            writer.AddDirectory("shaders");
            writer.AddFile("shaders/a.glsl", MemoryHandle("void main() {}"), 30);
            writer.AddFile("shaders/b.vert", MemoryHandle("vertex"), 0);
            writer.AddDirectory("shaders/inc");
            writer.AddFile("shaders/inc/c.glsl", MemoryHandle("included"), 0);
            // EXPECT is used because a fatal gtest assertion cannot stand in a constructor. Finish
            // comes after the last member has been added.
            EXPECT_TRUE(writer.Finish());
        }
        auto reader =
            std::make_shared<SB::ZipReader>(FileHandle(new SB::DiskFile(archivePath, IFile::FILE_READ), archivePath));
        EXPECT_TRUE(reader->IsValid());

        folder1 = dir / "res1";
        folder2 = dir / "res2";
        // A folder here, while the second resource folder has a file of the same name; a lookup
        // must stop at this one.
        fs::create_directories(folder1 / "dironly");
        fs::create_directories(folder1 / "emptydir");
        fs::create_directories(folder1 / "models/sub");
        fs::create_directories(folder2);
        // The archive holds this name too, with other text.
        LvTest::WriteWholeFile(folder1 / "shadow.txt", "from folder");
        LvTest::WriteWholeFile(folder1 / "folderonly.txt", "first folder");
        LvTest::WriteWholeFile(folder1 / "models/m1.obj", "m1");
        LvTest::WriteWholeFile(folder1 / "models/m2.obj", "m2");
        LvTest::WriteWholeFile(folder1 / "models/sub/x.obj", "x");
        LvTest::WriteWholeFile(folder2 / "folderonly.txt", "second folder");
        LvTest::WriteWholeFile(folder2 / "second.txt", "second");
        LvTest::WriteWholeFile(folder2 / "dironly", "a file in the second folder");

        // The order of the two folders matters: folderonly.txt is in both, and the tests expect
        // the text of the first.
        FileSystem::AddArchive(reader);
        FileSystem::AddResourcesSearchPath(folder1);
        FileSystem::AddResourcesSearchPath(folder2);
    }
};

const MountedResources& Mounted()
{
    // Built on the first call and kept until the process ends, so repeated calls never mount the
    // same resources twice.
    static MountedResources resources;
    return resources;
}

// Every test runs with its own known folders and an empty working directory. The resources
// are mounted before the test's root is set: they lie below the process's root, so that they
// outlive the first test.
class FileSystemTest : public ::testing::Test
{
protected:
    // Relies on m_work being declared before m_cwd: the folder exists when it is made the current
    // directory, and m_cwd is destroyed before the folder is.
    FileSystemTest() : m_cwd(m_work.Path()) {}

    // Must stay the first member. Members are initialised in declaration order, and the mounting
    // has to happen before m_root takes effect.
    const MountedResources& m_mounted = Mounted();
    LvTest::ScopedLumivoxRoot m_root;
    LvTest::TempDir m_work;
    LvTest::ScopedCurrentDirectory m_cwd;
};

// For listings whose order is not promised. It also hides duplicates, so compare the size as well
// where a name listed twice would be an error.
std::set<std::string> AsSet(const std::vector<std::string>& list)
{
    return {list.begin(), list.end()};
}

} // namespace

TEST_F(FileSystemTest, ResourcesComeFromArchivesFirstThenSearchFoldersInOrder)
{
    const MountedResources& res = Mounted();

    FileHandle shadow = FileSystem::OpenFile("shadow.txt");
    ASSERT_TRUE(shadow.Valid());
    EXPECT_EQ(ReadAll(shadow), "from archive");
    EXPECT_EQ(shadow.GetPath(), fs::path("shadow.txt")); // the member's name, not a disk path

    FileHandle first = FileSystem::OpenFile(std::string("folderonly.txt"));
    EXPECT_EQ(ReadAll(first), "first folder");
    // A file from a search folder carries its full path on disk, unlike the archive member above.
    EXPECT_EQ(first.GetPath(), res.folder1 / "folderonly.txt");
    EXPECT_EQ(ReadAll(FileSystem::OpenFile("second.txt")), "second");

    // The first folder has "dironly" as a folder: no later folder is tried.
    EXPECT_FALSE(FileSystem::OpenFile("dironly").Valid());

    FileHandle missing = FileSystem::OpenFile("missing.txt");
    EXPECT_FALSE(missing.Valid());
    // For resources a failed open leaves no path, whereas a failed open in a known folder keeps
    // the path it tried.
    EXPECT_TRUE(missing.GetPath().empty());

    EXPECT_TRUE(FileSystem::IsFile("shaders/a.glsl"));
    // Backslashes count as separators, so this finds the member shaders/b.vert.
    EXPECT_TRUE(FileSystem::IsFile("shaders\\b.vert"));
    EXPECT_FALSE(FileSystem::IsFile("Shaders/a.glsl")); // archive names are case-sensitive
    EXPECT_TRUE(FileSystem::IsDirectory("shaders/inc"));
    EXPECT_TRUE(FileSystem::IsDirectory("models/sub"));
    EXPECT_FALSE(FileSystem::IsFile("models"));
    EXPECT_FALSE(FileSystem::IsDirectory("missing"));

    // The three outcomes for resources: the member name for the archive, the full path for a
    // search folder, and an empty path when nothing matches.
    EXPECT_EQ(FileSystem::GetAbsolutePath("shadow.txt", Location::Resources), fs::path("shadow.txt"));
    EXPECT_EQ(FileSystem::GetAbsolutePath("models", Location::Resources), res.folder1 / "models");
    EXPECT_EQ(FileSystem::GetAbsolutePath("missing.txt", Location::Resources), fs::path());
    // An absolute path comes back unchanged, whatever the location.
    EXPECT_EQ(FileSystem::GetAbsolutePath("/abs/path.txt", Location::LocalAppData), fs::path("/abs/path.txt"));
}

TEST_F(FileSystemTest, EveryKnownFolderLocationLiesBelowTheRoot)
{
    const std::pair<Location::Type, fs::path> expected[] = {
        {Location::RoamingAppData, "config/Lumivox"}, {Location::LocalAppData, "data/Lumivox"},
        {Location::UserPictures, "Pictures/Lumivox"}, {Location::UserVideos, "Videos/Lumivox"},
        {Location::ProgramData, "state/Lumivox"},     {Location::ProgramFiles, "programs"},
        {Location::Documents, "Documents/Lumivox"},   {Location::Temp, "tmp/Lumivox"},
        {Location::UserMusic, "Music/Lumivox"},
    };
    for (const auto& [location, relative] : expected)
    {
        SCOPED_TRACE(relative.string());
        const fs::path base = m_root.Path() / relative;
        EXPECT_EQ(FileSystem::GetAbsolutePath("notes/x.txt", location), base / "notes/x.txt");
        // The location path stops at the first part: for config/Lumivox it is the root plus
        // config, without the application's own folder that GetAbsolutePath adds.
        EXPECT_EQ(FileSystem::GetLocationPath(location), m_root.Path() / *relative.begin());

        // The notes folder does not exist yet; opening the file creates it along with the base
        // folder.
        FileHandle file = FileSystem::OpenFile("notes/x.txt", IFile::FILE_WRITE, location);
        ASSERT_TRUE(file.Valid());
        EXPECT_EQ(file.GetPath(), base / "notes/x.txt");
        ASSERT_TRUE(file.WriteString("hello"));
        // Dropping the only handle closes the file, so that the text is on disk before it is read
        // by other means.
        file = FileHandle();
        EXPECT_EQ(LvTest::ReadWholeFile(base / "notes/x.txt"), "hello");
        EXPECT_TRUE(FileSystem::IsFile("notes/x.txt", location));
        EXPECT_TRUE(FileSystem::IsDirectory("notes", location));

        // The folder still holds x.txt, so Delete has to remove content as well.
        EXPECT_TRUE(FileSystem::Delete("notes", location));
        EXPECT_FALSE(fs::exists(base / "notes"));
    }
    EXPECT_EQ(FileSystem::GetInstallationPath(), m_root.Path() / "programs");
    EXPECT_TRUE(fs::is_empty(m_work.Path())); // nothing landed in the working directory
}

TEST_F(FileSystemTest, OpeningInAKnownFolderCreatesItsFolders)
{
    const fs::path base = m_root.Path() / "data/Lumivox";

    // Even a read of a file that is not there creates its parent folder. The handle is invalid but
    // still says where the file was looked for.
    FileHandle absent = FileSystem::OpenFile("sub/settings.ini", IFile::FILE_READ, Location::LocalAppData);
    EXPECT_FALSE(absent.Valid());
    EXPECT_EQ(absent.GetPath(), base / "sub/settings.ini");
    EXPECT_TRUE(fs::is_directory(base / "sub"));
    EXPECT_FALSE(fs::exists(base / "sub/settings.ini"));

    // A name without an extension leaves a folder of that name behind.
    EXPECT_FALSE(FileSystem::OpenFile("cache", IFile::FILE_READ, Location::LocalAppData).Valid());
    EXPECT_TRUE(fs::is_directory(base / "cache"));
}

TEST_F(FileSystemTest, OpenFileAutoTriesResourcesThenWorkingDirThenLocalAppData)
{
    // No shadow.txt is in this test's working directory, so the resources have to answer.
    EXPECT_EQ(ReadAll(FileSystem::OpenFileAuto("shadow.txt")), "from archive");

    LvTest::WriteWholeFile(m_work / "local.txt", "working dir");
    EXPECT_EQ(ReadAll(FileSystem::OpenFileAuto("local.txt")), "working dir");

    FileHandle nowhere = FileSystem::OpenFileAuto("nowhere.txt");
    EXPECT_FALSE(nowhere.Valid());
    // The path is that of the last place tried.
    EXPECT_EQ(nowhere.GetPath(), m_root.Path() / "data/Lumivox/nowhere.txt");
}

TEST_F(FileSystemTest, ListingADiskFolderFiltersSortsByCreationAndSkipsFilesBeingWritten)
{
    const fs::path folder = m_work / "shots";
    fs::create_directory(folder);
    // Creation times tick coarsely; a short pause keeps them apart.
    for (const char* name : {"c.png", "a.png", "b.png"})
    {
        LvTest::WriteWholeFile(folder / name, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    LvTest::WriteWholeFile(folder / "notes.txt", "not a picture");
    std::ofstream writing(folder / "writing.png", std::ios::binary); // still open for writing
    writing << "partial";
    // Pushes the bytes out, so the file has content on disk and is left out for being open, not
    // for being empty.
    writing.flush();
    // A name holding a backslash is listed with a slash, but checked as it is on disk.
    std::ofstream backslashed(folder / "half\\written.png", std::ios::binary);
    backslashed << "partial";
    backslashed.flush();

    std::vector<std::string> sorted;
    // A relative pattern is taken from the working directory. The two files still held open match
    // it too but must not appear.
    ASSERT_TRUE(FileSystem::GetFileList("shots/*.png", sorted, true));
    EXPECT_EQ(sorted, (std::vector<std::string>{"c.png", "a.png", "b.png"}));

    // The entry already in the list must survive: results are added to it and do not replace it.
    std::vector<std::string> listed{"kept"};
    // An absolute pattern works as well, and ? stands for exactly one character, so only the three
    // short names match.
    ASSERT_TRUE(FileSystem::GetFileList((folder / "?.png").string(), listed));
    EXPECT_EQ(AsSet(listed), (std::set<std::string>{"kept", "a.png", "b.png", "c.png"}));

    // Once closed, both files have to show up in the next listing.
    writing.close();
    backslashed.close();
    std::vector<std::string> all;
    ASSERT_TRUE(FileSystem::GetFileList("shots/*", all));
    EXPECT_EQ(AsSet(all),
              (std::set<std::string>{"a.png", "b.png", "c.png", "half/written.png", "notes.txt", "writing.png"}));

    std::vector<std::string> untouched{"x"};
    // A folder that does not exist is a failure, and the caller's list keeps its content.
    EXPECT_FALSE(FileSystem::GetFileList("no-such-folder/*", untouched));
    EXPECT_EQ(untouched, std::vector<std::string>{"x"});
}

TEST_F(FileSystemTest, ALargeFolderSkipsExactlyTheFilesBeingWritten)
{
    // Enough names that the writer checks are shared among threads: files held open for
    // writing anywhere in the listing, the first and the last included, are left out, and
    // every other name is listed once.
    const fs::path folder = m_work / "many";
    fs::create_directory(folder);
    std::set<std::string> expected;
    // Holds the streams so that they stay open until the test ends; the listing below depends on
    // that.
    std::vector<std::ofstream> open;
    for (int i = 0; i < 3000; ++i)
    {
        const std::string name = "n" + std::to_string(i) + ".lvn";
        // Picks i = 0, 701, 1402, 2103, 2804 and 2999: six files stay open and 2994 names are
        // expected.
        if (i % 701 == 0 || i == 2999)
            open.emplace_back(folder / name, std::ios::binary) << "partial";
        else
        {
            LvTest::WriteWholeFile(folder / name, "x");
            expected.insert(name);
        }
    }
    for (std::ofstream& file : open)
        file.flush();
    std::vector<std::string> listed;
    ASSERT_TRUE(FileSystem::GetFileList("many/*.lvn", listed));
    // The set comparison below would not notice a name listed twice; the count does.
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_EQ(AsSet(listed), expected);
}

TEST_F(FileSystemTest, ListingArchiveAndSearchFolders)
{
    std::vector<std::string> shaders;
    ASSERT_TRUE(FileSystem::GetFileList("shaders/*", shaders));
    // The subfolder inc is not listed, and the order is checked here because archive listings come
    // in name order.
    EXPECT_EQ(shaders, (std::vector<std::string>{"a.glsl", "b.vert"})); // files only, name order

    std::vector<std::string> glsl;
    ASSERT_TRUE(FileSystem::GetFileList("shaders/*.glsl", glsl, true));
    EXPECT_EQ(glsl, std::vector<std::string>{"a.glsl"});

    std::vector<std::string> models;
    ASSERT_TRUE(FileSystem::GetFileList("models/*", models, true));
    // On disk the subfolder is listed among the files, unlike in the archive.
    EXPECT_EQ(AsSet(models), (std::set<std::string>{"m1.obj", "m2.obj", "sub"}));
}

TEST_F(FileSystemTest, CopyingAFileOutOfTheArchive)
{
    EXPECT_TRUE(FileSystem::Copy("shadow.txt", Location::Resources, "copy.txt"));
    EXPECT_EQ(LvTest::ReadWholeFile(m_work / "copy.txt"), "from archive"); // default: working dir

    // The folder again is created on the way, because the destination is a known folder. In the
    // working directory, as the next case shows, missing folders are not created.
    EXPECT_TRUE(FileSystem::Copy("copy.txt", Location::WorkingDir, "again/copy.txt", Location::Temp));
    EXPECT_EQ(LvTest::ReadWholeFile(m_root.Path() / "tmp/Lumivox/again/copy.txt"), "from archive");

    // A destination that cannot be opened is not written, and the copy reports it.
    EXPECT_FALSE(FileSystem::Copy("shadow.txt", Location::Resources, m_work / "missing/dir/copy.txt"));
    EXPECT_FALSE(fs::exists(m_work / "missing"));
    // A missing source fails too.
    EXPECT_FALSE(FileSystem::Copy("missing.txt", Location::Resources, "x.txt"));
}

TEST_F(FileSystemTest, CopyingAFolderCreatesItsFoldersInTheDestinationLocation)
{
    // Neither copied nor copied/models exists beforehand, and the files in sub must come along.
    EXPECT_TRUE(FileSystem::Copy("models", Location::Resources, "copied/models", Location::LocalAppData));
    const fs::path target = m_root.Path() / "data/Lumivox/copied/models";
    EXPECT_EQ(LvTest::ReadWholeFile(target / "m1.obj"), "m1");
    EXPECT_EQ(LvTest::ReadWholeFile(target / "m2.obj"), "m2");
    EXPECT_EQ(LvTest::ReadWholeFile(target / "sub/x.obj"), "x");

    // A folder without files still counts as copied and must appear at the destination.
    EXPECT_TRUE(FileSystem::Copy("emptydir", Location::Resources, "empty", Location::Documents));
    EXPECT_TRUE(fs::is_directory(m_root.Path() / "Documents/Lumivox/empty"));

    // An archive folder copies its files, not its subfolders.
    EXPECT_TRUE(FileSystem::Copy("shaders", Location::Resources, "sh", Location::ProgramData));
    const fs::path shaders = m_root.Path() / "state/Lumivox/sh";
    EXPECT_EQ(LvTest::ReadWholeFile(shaders / "a.glsl"), "void main() {}");
    EXPECT_TRUE(fs::exists(shaders / "b.vert"));
    EXPECT_FALSE(fs::exists(shaders / "inc"));

    // Guards against relative destination folders being created in the current directory instead
    // of the requested location.
    EXPECT_TRUE(fs::is_empty(m_work.Path())); // nothing below the working directory

    // Into the working directory, and into a folder of itself without running away.
    EXPECT_TRUE(FileSystem::Copy("models", Location::Resources, "here"));
    EXPECT_TRUE(fs::exists(m_work / "here/sub/x.obj"));
    // The destination lies inside the source. The copy must take what was there before and not
    // descend into the folder it is creating, so inner exists once and holds no inner of its own.
    EXPECT_TRUE(FileSystem::Copy("here", Location::WorkingDir, "here/inner"));
    EXPECT_TRUE(fs::exists(m_work / "here/inner/sub/x.obj"));
    EXPECT_FALSE(fs::exists(m_work / "here/inner/inner"));
}

TEST_F(FileSystemTest, DeleteRenameAndMkDir)
{
    // Resources cannot be deleted or renamed, whether they come from the archive or from a search
    // folder.
    EXPECT_FALSE(FileSystem::Delete("shadow.txt", Location::Resources));
    EXPECT_FALSE(FileSystem::Rename("folderonly.txt", "renamed.txt", Location::Resources));
    EXPECT_TRUE(fs::exists(Mounted().folder1 / "folderonly.txt"));

    // The temporary handle dies at the end of the statement, so the file is closed before it is
    // renamed below.
    ASSERT_TRUE(FileSystem::OpenFile("a.txt", IFile::FILE_WRITE, Location::LocalAppData).WriteString("a"));
    ASSERT_TRUE(FileSystem::OpenFile("b.txt", IFile::FILE_WRITE, Location::LocalAppData).WriteString("b"));
    EXPECT_TRUE(FileSystem::Rename("a.txt", "b.txt", Location::LocalAppData)); // replaces b.txt
    EXPECT_EQ(LvTest::ReadWholeFile(m_root.Path() / "data/Lumivox/b.txt"), "a");
    // The rename above moved a.txt away, so both this and the delete have nothing to act on.
    EXPECT_FALSE(FileSystem::Rename("a.txt", "c.txt", Location::LocalAppData));
    EXPECT_FALSE(FileSystem::Delete("a.txt", Location::LocalAppData));

    EXPECT_TRUE(FileSystem::MkDir("made"));
    EXPECT_FALSE(FileSystem::MkDir("made"));          // exists already
    EXPECT_FALSE(FileSystem::MkDir("missing/child")); // parents are not created
    EXPECT_TRUE(FileSystem::Rename("made", "moved", Location::WorkingDir));
    // Gives the folder some content, so that deleting it has to work on a folder that is not
    // empty.
    LvTest::WriteWholeFile(m_work / "moved/file", "x");
    EXPECT_TRUE(FileSystem::Delete("moved", Location::WorkingDir));
    EXPECT_TRUE(fs::is_empty(m_work.Path()));
}

TEST_F(FileSystemTest, TimesOfResources)
{
    // The word struct is needed, since stat is also the name of the function called below.
    struct stat archive
    {
    };
    ASSERT_EQ(stat(Mounted().archivePath.c_str(), &archive), 0);
    // Three different starting values, so an output left unset would show up.
    time_t a = 1, b = 2, c = 3;
    // A folder inside the archive has no times of its own here: all three outputs take the
    // modification time of the archive file.
    FileSystem::GetTimes("shaders/inc", a, b, c);
    EXPECT_EQ(a, archive.st_mtime);
    EXPECT_EQ(b, archive.st_mtime);
    EXPECT_EQ(c, archive.st_mtime);

    const fs::path second = Mounted().folder2 / "second.txt";
    // Moved back a day, so that the write time cannot be mistaken for the time the file was
    // created.
    fs::last_write_time(second, fs::file_time_type::clock::now() - std::chrono::hours(24));
    struct stat folder
    {
    };
    ASSERT_EQ(stat(second.c_str(), &folder), 0);
    FileSystem::GetTimes("second.txt", a, b, c);
    EXPECT_EQ(a, folder.st_mtime);

    a = b = c = 7;
    FileSystem::GetTimes("missing.txt", a, b, c);
    // With nothing found the values stay as they were: 7 + 7 + 7.
    EXPECT_EQ(a + b + c, 21);
}

TEST_F(FileSystemTest, StdioShimReadsResources)
{
    std::FILE* stream = FileSystem::StdioOpen("shaders/a.glsl", "wb"); // any other mode reads
    ASSERT_NE(stream, nullptr);
    char buffer[64] = {};
    EXPECT_EQ(FileSystem::StdioRead(buffer, 1, 4, stream), 4u);
    EXPECT_EQ(std::string(buffer, 4), "void");
    EXPECT_EQ(FileSystem::StdioTell(stream), 4);
    // Origins are 0 for the start, 1 for the current position and 2 for the end. The text has 14
    // bytes, so -2 from the end is offset 12, where {} begins.
    EXPECT_EQ(FileSystem::StdioSeek(stream, -2, 2), 0);
    EXPECT_EQ(FileSystem::StdioRead(buffer, 1, 2, stream), 2u);
    EXPECT_EQ(std::string(buffer, 2), "{}");
    EXPECT_EQ(FileSystem::StdioSeek(stream, 1, 0), 0);
    // Relative to offset 1 set just above, which gives 5.
    EXPECT_EQ(FileSystem::StdioSeek(stream, 4, 1), 0);
    EXPECT_EQ(FileSystem::StdioTell(stream), 5);
    // An unknown origin is refused with a nonzero result, and the position does not move.
    EXPECT_EQ(FileSystem::StdioSeek(stream, 0, 3), 1);
    EXPECT_EQ(FileSystem::StdioTell(stream), 5);
    // At offset 5 of 14, nine bytes remain: two elements of 4 and one byte over, which is not
    // counted.
    EXPECT_EQ(FileSystem::StdioRead(buffer, 4, 10, stream), 2u); // whole elements: 9 bytes are left
    EXPECT_EQ(FileSystem::StdioClose(stream), 0);

    EXPECT_EQ(FileSystem::StdioOpen("missing.ttf", "rb"), nullptr);

    // No mode cuts a file on disk: the shim cannot write it again.
    LvTest::WriteWholeFile(m_work / "font.ttf", "a font");
    // In plain C, w and w+ would empty the file on opening. The content is checked after each mode
    // to show that this does not happen here.
    for (const char* mode : {"w", "w+", "a", "a+", "r+"})
    {
        std::FILE* opened = FileSystem::StdioOpen((m_work / "font.ttf").c_str(), mode);
        ASSERT_NE(opened, nullptr) << mode;
        EXPECT_EQ(FileSystem::StdioRead(buffer, 1, 6, opened), 6u) << mode;
        EXPECT_EQ(FileSystem::StdioClose(opened), 0);
        EXPECT_EQ(LvTest::ReadWholeFile(m_work / "font.ttf"), "a font") << mode;
    }

    // Real C streams pass through.
    LvTest::WriteWholeFile(m_work / "real.bin", "real");
    // Opened by the C library and not by StdioOpen, so the read and close functions must tell the
    // two kinds of stream apart.
    std::FILE* real = std::fopen((m_work / "real.bin").c_str(), "rb");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(FileSystem::StdioRead(buffer, 1, 4, real), 4u);
    EXPECT_EQ(FileSystem::StdioClose(real), 0);
}

TEST_F(FileSystemTest, DumpSystemPathsListsTheKnownFolders)
{
    LvTest::ScopedLogCapture log;
    FileSystem::DumpSystemPaths();
    const std::string text = log.Text();
    const std::string dashes(74, '-');
    // Position 0 means that the dashed line opens the log.
    EXPECT_EQ(text.find("I: " + dashes + "\n"), 0u);
    EXPECT_NE(text.find("I: RoamingAppData: " + (m_root.Path() / "config").string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("ProgramFiles: " + (m_root.Path() / "programs").string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("Temp: " + (m_root.Path() / "tmp").string() + "\n"), std::string::npos);
    // Not every known folder is printed; Documents is one that is left out.
    EXPECT_EQ(text.find("Documents"), std::string::npos);
    // The last dashed line starts 75 characters before the end, 74 dashes and the line break, so
    // nothing follows it.
    EXPECT_EQ(text.rfind(dashes + "\n"), text.size() - dashes.size() - 1);
}

TEST_F(FileSystemTest, PathAndTimeHelpers)
{
    // Only the shape is checked, as the time itself changes from run to run; the leading 20 ties
    // it to this century.
    EXPECT_TRUE(std::regex_match(FileSystem::GenDateTimeSecStr(),
                                 std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]_[0-2][0-9]-[0-5][0-9]-[0-6][0-9]")));
    EXPECT_EQ(FileSystem::GetNativeParentPathString("a/b/c.txt"), "a/b/");
    // A bare name has an empty parent, and the separator is still added.
    EXPECT_EQ(FileSystem::GetNativeParentPathString("c.txt"), "/");
    EXPECT_EQ(FileSystem::GetNativePathString("dir/\xC3\xA9.txt"), "dir/\xC3\xA9.txt");
    EXPECT_EQ(FileSystem::GetPathFromBytes("\xC3\xA9t\xC3\xA9"), fs::path(u8"\u00E9t\u00E9"));
    // A null pointer is accepted and gives an empty path.
    EXPECT_EQ(FileSystem::GetPathFromBytes(nullptr), fs::path());

    EXPECT_TRUE(FileSystem::IsLocal("folderonly.txt"));
    EXPECT_FALSE(FileSystem::IsLocal("missing.txt"));

    const fs::path shared = m_work / "shared.json";
    LvTest::WriteWholeFile(shared, "{}");
    // Starts with access for the owner alone, so the group and other bits checked below must come
    // from the grant.
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write);
    FileSystem::GrantAllUsersFilePermission(shared);
    const fs::perms all = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    // The mask asks for these six bits to be set and ignores further ones.
    EXPECT_EQ(fs::status(shared).permissions() & all, all);
}

// Many paths at once say what IsFile says for each, whether their folder is read once (many
// paths in it), asked one by one (few), or read only in part (few among many files); links
// are followed, and a name the listing does not hold is still looked up.
TEST_F(FileSystemTest, ManyPathsAtOnceAreFilesExactlyWhenIsFileSaysSo)
{
    const fs::path work = m_work.Path();
    // Creates the folder if needed and fills it with f0, f1 and so on, up to count files.
    auto files = [&](const std::string& folder, int count)
    {
        fs::create_directories(work / folder);
        for (int i = 0; i < count; ++i)
            LvTest::WriteWholeFile(work / folder / ("f" + std::to_string(i)), "x");
    };
    files("many", 40);
    files("few", 2);
    files("crowded", 400);
    // The dot puts these directly into the working directory, so paths without a folder part are
    // covered too.
    files(".", 20);
    fs::create_directories(work / "many/sub");
    // The three links lead to a file, to nothing and to a folder; only the first may count as a
    // file.
    fs::create_symlink(work / "many/f0", work / "many/link");
    fs::create_symlink(work / "many/gone", work / "many/dangling");
    fs::create_symlink(work / "many/sub", work / "many/folderlink");

    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back("many/f" + std::to_string(i));
    for (int i = 0; i < 20; ++i)
        paths.push_back("f" + std::to_string(i));
    // Twenty names spread from f0 to f361 among the 400 files, so few of them are asked for.
    for (int i = 0; i < 20; ++i)
        paths.push_back("crowded/f" + std::to_string(i * 19));
    // Odd spellings and misses: wrong case, a path ending in a slash, an absolute path, many/f7
    // for the second time, a folder that does not exist and a leading dot. The absolute path must
    // stay at index 7, since a check below refers to it by number.
    const std::vector<std::string> special = {"many/link",  "many/dangling", "many/folderlink", "many/sub",
                                              "many/F3",    "many/missing",  "many/",           (work / "many/f7").string(),
                                              "many/f7",    "few/f1",        "few/f9",          "crowded/f399",
                                              "nowhere/f1", "./many/f2"};
    paths.insert(paths.end(), special.begin(), special.end());

    // The answers come in the order of the paths, one for each, duplicates included.
    const std::vector<uint8_t> onDisk = FileSystem::AreFilesOnDisk({paths.begin(), paths.end()});
    ASSERT_EQ(onDisk.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(onDisk[i] != 0, FileSystem::IsFile(paths[i], Location::WorkingDir)) << paths[i];
    // Looks up the answer by the first match. The path must be in the list, otherwise the index
    // runs past the end of the answers.
    const auto said = [&](const std::string& path)
    { return onDisk[size_t(std::find(paths.begin(), paths.end(), path) - paths.begin())] != 0; };
    // Fixed expectations from here on: the loop above only shows that both functions agree, which
    // they would also do if both were wrong.
    EXPECT_TRUE(said("many/link"));
    EXPECT_TRUE(said("crowded/f399"));
    EXPECT_TRUE(said(special[7]));
    for (const char* absent : {"many/dangling", "many/folderlink", "many/sub", "many/F3", "many/", "few/f9"})
        EXPECT_FALSE(said(absent)) << absent;
}
